// ZarnoRTItem: one rich-text item of one note.
//
// The item registers itself in its session's live-item list when it is made
// and leaves it when it is deleted; deleting it also deletes its default chunk
// and every live chunk defined on it.
#pragma once

class LSXLsiSession;
class ZarnoRTChunk;

class ZarnoRTItem {
 public:
  // A NULL session makes an item that belongs to no list.
  explicit ZarnoRTItem(LSXLsiSession *session);
  ~ZarnoRTItem();
  ZarnoRTItem(const ZarnoRTItem &) = delete;
  ZarnoRTItem &operator=(const ZarnoRTItem &) = delete;

  LSXLsiSession *session;                 // owner of the live-item list
  ZarnoRTItem *next = nullptr;            // link of the session's live-item list
  ZarnoRTChunk *defaultChunk = nullptr;   // owned: the chunk "Everything" of backend connections
};
