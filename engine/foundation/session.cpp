#include "corvel/session.h"

#include <atomic>
#include <cstring>
#include <new>

#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"

namespace {

// The storage of the last work area to be released, kept for the next
// session: a work area is large (several 64 KB buffers), and one fresh from
// the allocator each time costs its page faults, and under memory checkers a
// mapping of its own, on every short session. Holds no live object.
std::atomic<void *> g_spareWorkArea{nullptr};

SessionData *NewWorkArea() {
  if (void *spare = g_spareWorkArea.exchange(nullptr)) return new (spare) SessionData();
  return new (std::nothrow) SessionData();
}

// The spare goes back to the allocator when the library is unloaded (the
// hosts load the engine as an add-in and may unload it) or the process ends.
struct SpareWorkAreaRelease {
  ~SpareWorkAreaRelease() { ::operator delete(g_spareWorkArea.exchange(nullptr)); }
} g_spareWorkAreaRelease;

void ReleaseWorkArea(SessionData *area) {
  area->~SessionData();
  void *none = nullptr;
  if (!g_spareWorkArea.compare_exchange_strong(none, area)) ::operator delete(area);
}

}  // namespace

LSXLsiSession::LSXLsiSession() {
  if (!corvel::AllocationMustFail()) data = NewWorkArea();
  if (data == nullptr) {
    NotesLogMessage("Corvel: Unable to allocate the session work area", corvel::kStatusNoMemory);
  }
}

LSXLsiSession::~LSXLsiSession() {
  // Items first: an item's destructor also deletes the chunks defined on it.
  while (items != nullptr) {
    ZarnoRTItem *item = items;
    ZarnoRTItem *after = item->next;
    delete item;
    if (items == item) items = after;   // an item that did not unlink itself
  }
  while (chunks != nullptr) {
    ZarnoRTChunk *chunk = chunks;
    ZarnoRTChunk *after = chunk->next;
    delete chunk;
    if (chunks == chunk) chunks = after;
  }
  if (data == nullptr) return;

  if (matchcache_info *cache = data->matchCache) {
    // Each handle is cleared as it is freed, so that the context's own
    // destructor, which frees whatever is left, never frees one twice.
    for (NotesHandle &list : cache->keywordLists) {
      if (list != 0) NotesFreeMemory(list);
      list = 0;
    }
    if (cache->keywordTextBuffer != 0) NotesFreeMemory(cache->keywordTextBuffer);
    cache->keywordTextBuffer = 0;
    cache->keywordText = nullptr;
    delete cache;
    data->matchCache = nullptr;
  }

  if (data->cachedView != 0) NotesCloseView(data->cachedView);
  data->cachedView = 0;
  data->cachedViewDatabase = 0;
  data->cachedViewDatabasePath[0] = '\0';
  data->cachedViewTitle[0] = '\0';
  data->cachedServer[0] = '\0';
  data->cachedDatabase[0] = '\0';
  data->cachedViewName[0] = '\0';
  data->cachedKeys[0][0] = '\0';
  data->cachedKeys[1][0] = '\0';
  data->cachedKeywordCount = 0;
  data->cacheTime = 0;

  CleanUpCachedStuff();
  ZarnoDeallocateAll(this, 0);
  ReleaseWorkArea(data);
  data = nullptr;
}

ZarnoStatus LSXLsiSession::CreateCachedStuff() {
  if (data == nullptr) return corvel::kStatusNoMemory;
  return corvel::AddTextCacheBlock(&data->textCache);
}

void LSXLsiSession::CleanUpCachedStuff() {
  if (data != nullptr) corvel::FreeTextCache(&data->textCache);
}

ZarnoStatus LSXLsiSession::AppendToTextCache(const char *text, size_t length) {
  if (data == nullptr) return corvel::kStatusNoMemory;
  return corvel::AppendToTextCache(&data->textCache, text, length);
}

void LSXLsiSession::AddToRTITEMList(ZarnoRTItem *item) {
  if (item == nullptr) return;
  item->next = items;
  items = item;
}

void LSXLsiSession::RemoveFromRTITEMList(ZarnoRTItem *item) {
  for (ZarnoRTItem **link = &items; *link != nullptr; link = &(*link)->next) {
    if (*link == item) {
      *link = item->next;
      item->next = nullptr;
      return;
    }
  }
}

void LSXLsiSession::AddToRTCHUNKList(ZarnoRTChunk *chunk) {
  if (chunk == nullptr) return;
  chunk->next = chunks;
  chunks = chunk;
}

void LSXLsiSession::RemoveFromRTCHUNKList(ZarnoRTChunk *chunk) {
  for (ZarnoRTChunk **link = &chunks; *link != nullptr; link = &(*link)->next) {
    if (*link == chunk) {
      *link = chunk->next;
      chunk->next = nullptr;
      return;
    }
  }
}

SessionData::~SessionData() {
  for (uint8_t *&definition : obsoleteDefinitions) {
    delete[] definition;
    definition = nullptr;
  }
}

matchcache_info::matchcache_info(LSXLsiSession *owner) : session(owner) {}

matchcache_info::~matchcache_info() {
  for (NotesHandle &list : keywordLists) {
    if (list == 0) break;
    NotesFreeMemory(list);
    list = 0;
  }
  if (keywordTextBuffer != 0) NotesFreeMemory(keywordTextBuffer);
  keywordTextBuffer = 0;
  keywordText = nullptr;
  ZarnoDeallocate(session, keywordBuffer);
  keywordBuffer = nullptr;
  ZarnoDeallocate(session, workBuffer);
  workBuffer = nullptr;
}
