#include "corvel/rt_item.h"

#include "corvel/rt_chunk.h"
#include "corvel/session.h"

ZarnoRTItem::ZarnoRTItem(LSXLsiSession *owner) : session(owner) {
  if (session != nullptr) session->AddToRTITEMList(this);
}

ZarnoRTItem::~ZarnoRTItem() {
  // The default chunk clears defaultChunk from its own destructor.
  delete defaultChunk;
  if (session != nullptr) {
    // Each deletion unlinks the chunk, so the walk starts again from the head.
    bool deleted = true;
    while (deleted) {
      deleted = false;
      for (ZarnoRTChunk *chunk = session->chunks; chunk != nullptr; chunk = chunk->next) {
        if (chunk->item == this) {
          delete chunk;
          deleted = true;
          break;
        }
      }
    }
    session->RemoveFromRTITEMList(this);
  }
}

ItemContext::ItemContext() = default;
