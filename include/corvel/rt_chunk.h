// ZarnoRTChunk: a part of one rich-text item selected by a chunk definition.
//
// Every live chunk is registered in its session's chunk list from its
// construction to its deletion.
#pragma once

class LSXLsiSession;
class ZarnoRTItem;

class ZarnoRTChunk {
 public:
  // Either pointer may be NULL: the chunk then skips the registration or the
  // item's bookkeeping.
  ZarnoRTChunk(LSXLsiSession *session, ZarnoRTItem *item);
  ~ZarnoRTChunk();
  ZarnoRTChunk(const ZarnoRTChunk &) = delete;
  ZarnoRTChunk &operator=(const ZarnoRTChunk &) = delete;

  LSXLsiSession *session;        // owning session
  ZarnoRTItem *item;             // the item whose records the chunk selects (borrowed)
  ZarnoRTChunk *next = nullptr;  // link of the session's live-chunk list
};
