// The chunk object and its state record: construction, registration with the
// session, and the release of everything a chunk owns.

#include <new>

#include "corvel/mime.h"
#include "corvel/database_helpers.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

ZarnoRTChunk::ZarnoRTChunk(LSXLsiSession *owner, ZarnoRTItem *target) : session(owner), item(target) {
  state = new (std::nothrow) chunkstate_info();
  if (state == nullptr) {
    NotesLogMessage("Corvel: Unable to allocate the state of a chunk", corvel::kStatusNoMemory);
  }
  if (session != nullptr) session->AddToRTCHUNKList(this);
}

ZarnoRTChunk::~ZarnoRTChunk() {
  if (item != nullptr && item->defaultChunk == this) item->defaultChunk = nullptr;
  // A default chunk detached from its item (CleanupTraces) no longer knows
  // the item, which still names it as its default chunk.
  if (session != nullptr) {
    for (ZarnoRTItem *owner = session->items; owner != nullptr; owner = owner->next) {
      if (owner->defaultChunk == this) owner->defaultChunk = nullptr;
    }
  }
  if (state != nullptr) {
    FreeDefinitionChain(state->chain);
    state->chain = nullptr;
  }
  delete[] definition;
  definition = nullptr;
  delete[] unzoomedDefinition;
  unzoomedDefinition = nullptr;
  if (state != nullptr && state->sortRows != nullptr && session != nullptr) {
    for (uint16_t i = 0; i < state->sortRowCount; ++i) ZarnoDeallocate(session, state->sortRows[i].key);
    ZarnoDeallocate(session, state->sortRows);
    state->sortRows = nullptr;
    state->sortRowCount = 0;
  }
  // The event strings belong to the chunk alone; nothing else could free
  // them once it is gone.
  for (char *&text : eventStrings) {
    delete[] text;
    text = nullptr;
  }
  delete state;
  state = nullptr;
  if (session != nullptr) session->RemoveFromRTCHUNKList(this);
}

chunkstate_info::chunkstate_info() { Initialize(); }

chunkstate_info::~chunkstate_info() {
  FreeImageList();
  FreeEngineCaches();
}

void chunkstate_info::Initialize() {
  signature = corvel::kChunkStateSignature;
  passRequest = 0;
  chain = nullptr;
  for (size_t i = 0; i < corvel::kEngineCacheSlots; ++i) {
    engineCaches[i] = 0;
    engineCacheAddresses[i] = nullptr;
  }
  mimeImages = nullptr;
  generationContext = nullptr;
  simpleDefinition = 0;
  actOnText = nullptr;
  queryLinkData = nullptr;
  sortRowCount = 0;
  sortRows = nullptr;
  compiledPattern = nullptr;
  preloadedCss = nullptr;
  preloadedCssLength = 0;
  passthruSpansRefused = 0;
  survey = nullptr;
}

void chunkstate_info::FreeImageList() {
  corvel::FreeMimeImages(mimeImages);
  mimeImages = nullptr;
}

void chunkstate_info::FreeEngineCaches() {
  for (size_t i = 0; i < corvel::kEngineCacheSlots; ++i) {
    if (engineCaches[i] != 0) {
      if (engineCacheAddresses[i] != nullptr) NotesUnlockMemory(engineCaches[i]);
      NotesFreeMemory(engineCaches[i]);
    }
    engineCaches[i] = 0;
    engineCacheAddresses[i] = nullptr;
  }
}

chunkdef_info *GetChunkDefFromChunk(ZarnoRTChunk *chunk) {
  if (chunk == nullptr || chunk->state == nullptr) return nullptr;
  return chunk->state->chain;
}
