/*
 * Keeps rich-text chunks registered with their session and cleans up their per-chunk state. A
 * chunk built with a session adds itself to the session's chunk list, and on destruction it
 * removes itself after clearing its item's defaultChunk if that points at it. chunkstate_info
 * starts with null pointers and zero counts through Initialize, and its destructor frees the MIME
 * image list.
 */
#include "corvel/rt_chunk.h"

#include "corvel/rt_item.h"
#include "corvel/session.h"

ZarnoRTChunk::ZarnoRTChunk(LSXLsiSession *owner, ZarnoRTItem *target) : session(owner), item(target) {
  if (session != nullptr) session->AddToRTCHUNKList(this);
}

ZarnoRTChunk::~ZarnoRTChunk() {
  if (item != nullptr && item->defaultChunk == this) item->defaultChunk = nullptr;
  if (session != nullptr) session->RemoveFromRTCHUNKList(this);
}

chunkstate_info::chunkstate_info() { Initialize(); }

chunkstate_info::~chunkstate_info() { FreeImageList(); }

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
}

void chunkstate_info::FreeImageList() {
  while (mimeImages != nullptr) {
    // The next link is read before the entry is freed.
    MimeImageEntry *after = mimeImages->next;
    delete[] mimeImages->picture;
    delete[] mimeImages->contentId;
    delete mimeImages;
    mimeImages = after;
  }
}
