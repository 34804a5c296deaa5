// The session's text cache: a list of 65,406-byte blocks that the MIME output
// fills and the item reads back.
#include <cstring>
#include <new>

#include "corvel/memory_tracker.h"
#include "corvel/session.h"

ZarnoStatus LSXLsiSession::CreateCachedStuff() {
  if (data == nullptr) return corvel::kStatusNoMemory;
  if (corvel::AllocationMustFail()) return corvel::kStatusNoMemory;
  TextCacheBlock *block = new (std::nothrow) TextCacheBlock();
  if (block == nullptr) return corvel::kStatusNoMemory;
  block->buffer = new (std::nothrow) uint8_t[corvel::kWorkBufferSize]();
  if (block->buffer == nullptr) {
    delete block;
    return corvel::kStatusNoMemory;
  }
  block->capacity = static_cast<uint16_t>(corvel::kWorkBufferSize);
  TextCacheBlock **link = &data->textCache;
  while (*link != nullptr) link = &(*link)->next;
  *link = block;
  return corvel::kOk;
}

void LSXLsiSession::CleanUpCachedStuff() {
  if (data == nullptr) return;
  while (TextCacheBlock *block = data->textCache) {
    data->textCache = block->next;
    delete[] block->buffer;
    delete block;
  }
}

ZarnoStatus LSXLsiSession::AppendToTextCache(const char *text, size_t length) {
  if (data == nullptr) return corvel::kStatusNoMemory;
  if (text == nullptr) length = 0;
  TextCacheBlock *last = data->textCache;
  while (last != nullptr && last->next != nullptr) last = last->next;
  if (last == nullptr) {
    ZarnoStatus status = CreateCachedStuff();
    if (status != corvel::kOk) return status;
    last = data->textCache;
  }
  while (length > 0) {
    size_t room = last->capacity - last->used;
    if (room == 0) {
      ZarnoStatus status = CreateCachedStuff();
      if (status != corvel::kOk) return status;
      last = last->next;
      continue;
    }
    size_t take = length < room ? length : room;
    std::memcpy(last->buffer + last->used, text, take);
    last->used = static_cast<uint16_t>(last->used + take);
    text += take;
    length -= take;
  }
  return corvel::kOk;
}
