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
