// Bounded text outputs of the store's operations: the size argument is the
// buffer's capacity with the NUL, the text is cut at an LMBCS character
// boundary and always NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace standin {

// Bytes of the LMBCS character that starts with this byte.
inline size_t LmbcsCharLength(uint8_t lead) {
  if ((lead >= 0x01 && lead <= 0x06) || lead == 0x08 || lead == 0x0B || lead == 0x0F) return 2;
  if (lead >= 0x10 && lead <= 0x14) return 3;
  return 1;
}

// The longest prefix of text no longer than limit that ends on a character boundary.
inline size_t LmbcsCut(const char *text, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t pos = 0;
  while (pos < limit) {
    size_t step = LmbcsCharLength(static_cast<uint8_t>(text[pos]));
    if (pos + step > limit) break;
    pos += step;
  }
  return pos;
}

// Copies text into buffer of the given capacity; returns the length written
// (without the NUL). Nothing is written when buffer is NULL or capacity 0.
inline size_t CopyTextOut(const char *text, size_t length, char *buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  size_t n = LmbcsCut(text, length, capacity - 1);
  if (n > 0) std::memmove(buffer, text, n);
  buffer[n] = '\0';
  return n;
}

inline size_t CopyTextOut(const std::string &text, char *buffer, size_t capacity) {
  return CopyTextOut(text.data(), text.size(), buffer, capacity);
}

}  // namespace standin
