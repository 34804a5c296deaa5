/*
 * A chain of fixed-size byte blocks that text is appended to, linked from a head pointer the
 * caller owns. AddTextCacheBlock links a new zero-filled block at the tail, AppendToTextCache
 * fills the tail block and adds blocks as it runs out of room, and FreeTextCache frees the whole
 * chain and leaves the head null.
 */
#include "corvel/text_cache.h"

#include <cstring>
#include <new>

#include "corvel/memory_tracker.h"

namespace corvel {

// A null head, a forced failure or a failed allocation gives kStatusNoMemory and leaves the chain
// as it was.
ZarnoStatus AddTextCacheBlock(TextCacheBlock **head) {
  if (head == nullptr) return kStatusNoMemory;
  if (AllocationMustFail()) return kStatusNoMemory;
  TextCacheBlock *block = new (std::nothrow) TextCacheBlock();
  if (block == nullptr) return kStatusNoMemory;
  block->buffer = new (std::nothrow) uint8_t[kTextCacheBlockSize]();
  if (block->buffer == nullptr) {
    delete block;
    return kStatusNoMemory;
  }
  block->capacity = static_cast<uint16_t>(kTextCacheBlockSize);
  TextCacheBlock **link = head;
  while (*link != nullptr) link = &(*link)->next;
  *link = block;
  return kOk;
}

void FreeTextCache(TextCacheBlock **head) {
  if (head == nullptr) return;
  while (TextCacheBlock *block = *head) {
    *head = block->next;
    delete[] block->buffer;
    delete block;
  }
}

ZarnoStatus AppendToTextCache(TextCacheBlock **head, const char *text, size_t length) {
  if (head == nullptr) return kStatusNoMemory;
  // A null text appends nothing, but an empty chain still gets its first block.
  if (text == nullptr) length = 0;
  TextCacheBlock *last = *head;
  while (last != nullptr && last->next != nullptr) last = last->next;
  if (last == nullptr) {
    ZarnoStatus status = AddTextCacheBlock(head);
    if (status != kOk) return status;
    last = *head;
  }
  while (length > 0) {
    // With capacity 100 and 90 used, a 25-byte text puts 10 bytes here, adds a block and puts 15
    // there.
    size_t room = last->capacity - last->used;
    if (room == 0) {
      ZarnoStatus status = AddTextCacheBlock(head);
      // Bytes already copied stay, so on failure the text is only partly appended.
      if (status != kOk) return status;
      // The old tail's next is the block just added.
      last = last->next;
      continue;
    }
    size_t take = length < room ? length : room;
    std::memcpy(last->buffer + last->used, text, take);
    last->used = static_cast<uint16_t>(last->used + take);
    text += take;
    length -= take;
  }
  return kOk;
}

}  // namespace corvel
