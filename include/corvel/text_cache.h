// The text cache: a chain of 65,406-byte blocks that the MIME output fills and
// the item reads back. It knows nothing of its owner; the session keeps the
// head of the chain in its work area and frees it with the session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"

// One block of the text cache (heap, owned by whoever holds the chain's head).
struct TextCacheBlock {
  uint16_t capacity = 0;            // always 65,406
  uint16_t used = 0;                // bytes of the buffer in use
  uint8_t *buffer = nullptr;        // owned, zero-filled when created
  TextCacheBlock *next = nullptr;
};

namespace corvel {

constexpr size_t kTextCacheBlockSize = 65406;  // the size of the platform's largest value buffers

// Appends one empty block at the end of the chain: 0, or 263 when the block
// cannot be had.
ZarnoStatus AddTextCacheBlock(TextCacheBlock **head);
// Frees every block of the chain and leaves it empty.
void FreeTextCache(TextCacheBlock **head);
// Copies the bytes behind the used part of the last block, starting new
// blocks as each fills, so that no byte is dropped. An empty chain gets its
// first block here. 0, or 263 when a block cannot be had (the bytes copied
// before stay in the chain).
ZarnoStatus AppendToTextCache(TextCacheBlock **head, const char *text, size_t length);

}  // namespace corvel
