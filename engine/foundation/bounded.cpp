#include "corvel/bounded.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace corvel {

namespace {

// The group byte of LMBCS characters that carry one UTF-16 code unit in their
// two following bytes (high byte first).
constexpr uint8_t kUnicodeGroup = 0x14;
constexpr size_t kUnicodeUnitLength = 3;
// In place of the high byte: the unit is the next byte followed by 00. LMBCS
// writers use it so that no character holds a zero byte (U+1F600 ends in
// 14 F6 DE); units with the high byte F6 are written in other groups.
constexpr uint8_t kZeroLowByte = 0xF6;

// The UTF-16 code unit of a group-0x14 character at text[0, 3), or 0.
uint16_t UnicodeUnit(const char *text, size_t length) {
  if (length < kUnicodeUnitLength || static_cast<uint8_t>(text[0]) != kUnicodeGroup) return 0;
  const auto first = static_cast<uint8_t>(text[1]);
  const auto second = static_cast<uint8_t>(text[2]);
  if (first == kZeroLowByte) return static_cast<uint16_t>(second << 8);
  return static_cast<uint16_t>(first << 8 | second);
}

}  // namespace

size_t LmbcsCharacterBytes(const char *text, size_t length) {
  size_t bytes = LmbcsCharLength(static_cast<uint8_t>(text[0]));
  if (bytes > length) bytes = length;
  const uint16_t high = UnicodeUnit(text, bytes);
  if (high < 0xD800 || high > 0xDBFF) return bytes;
  const uint16_t low = UnicodeUnit(text + bytes, length - bytes);
  if (low >= 0xDC00 && low <= 0xDFFF) return 2 * kUnicodeUnitLength;
  return bytes;
}

size_t LmbcsFitLength(const char *text, size_t length, size_t limit) {
  if (text == nullptr) return 0;
  if (length <= limit) {
    // Never past the text itself; a character cut short by its end is dropped.
    limit = length;
  }
  size_t at = 0;
  size_t last = 0;  // where the last character taken starts
  // Runs of eight bytes of which none is below 0x20 are eight characters of
  // one byte (only bytes below 0x20 start longer ones).
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  while (limit - at >= 8) {
    uint64_t word;
    std::memcpy(&word, text + at, sizeof word);
    if (((word - kOnes * 0x20) & ~word & kOnes * 0x80) != 0) break;
    at += 8;
    last = at - 1;
  }
  while (at < limit) {
    const size_t step = LmbcsCharLength(static_cast<uint8_t>(text[at]));
    if (step > limit - at) break;
    last = at;
    at += step;
  }
  // A high surrogate goes only with its low one: a cut between them takes
  // neither.
  if (at - last == kUnicodeUnitLength && static_cast<uint8_t>(text[last]) == kUnicodeGroup &&
      LmbcsCharacterBytes(text + last, length - last) > kUnicodeUnitLength) {
    at = last;
  }
  return at;
}

namespace {

size_t CopyAt(char *area, size_t capacity, size_t start, const char *text, size_t length) {
  size_t room = capacity - 1 - start;
  size_t take = LmbcsFitLength(text, length, room);
  if (take > 0) std::memmove(area + start, text, take);
  area[start + take] = '\0';
  return start + take;
}

// Length of the text the area holds, terminating an unterminated area first.
size_t CurrentLength(char *area, size_t capacity) {
  size_t used = strnlen(area, capacity);
  if (used < capacity) return used;
  used = LmbcsFitLength(area, capacity, capacity - 1);
  area[used] = '\0';
  return used;
}

size_t FormatAt(char *area, size_t capacity, size_t start, const char *format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed < 0) {
    area[start] = '\0';
    return start;
  }
  // Only the bytes that can reach the area are formatted.
  size_t room = capacity - 1 - start;
  size_t keep = static_cast<size_t>(needed) < room ? static_cast<size_t>(needed) : room;
  char small[512];
  std::unique_ptr<char[]> large;
  char *scratch = small;
  if (keep + 1 > sizeof small) {
    large.reset(new (std::nothrow) char[keep + 1]);
    if (!large) {
      area[start] = '\0';
      return start;
    }
    scratch = large.get();
  }
  std::vsnprintf(scratch, keep + 1, format, args);
  // A character that the formatter cut in two at `keep` bytes is dropped here.
  return CopyAt(area, capacity, start, scratch, keep);
}

}  // namespace

size_t BoundedCopy(char *area, size_t capacity, const char *text) {
  return BoundedCopyN(area, capacity, text, text ? std::strlen(text) : 0);
}

size_t BoundedCopyN(char *area, size_t capacity, const char *text, size_t length) {
  if (area == nullptr || capacity == 0) return 0;
  if (text == nullptr) length = 0;
  return CopyAt(area, capacity, 0, text, length);
}

size_t BoundedAppend(char *area, size_t capacity, const char *text) {
  return BoundedAppendN(area, capacity, text, text ? std::strlen(text) : 0);
}

size_t BoundedAppendN(char *area, size_t capacity, const char *text, size_t length) {
  if (area == nullptr || capacity == 0) return 0;
  size_t used = CurrentLength(area, capacity);
  if (text == nullptr) length = 0;
  return CopyAt(area, capacity, used, text, length);
}

size_t BoundedFormatV(char *area, size_t capacity, const char *format, va_list args) {
  if (area == nullptr || capacity == 0) return 0;
  if (format == nullptr) {
    area[0] = '\0';
    return 0;
  }
  return FormatAt(area, capacity, 0, format, args);
}

size_t BoundedAppendFormatV(char *area, size_t capacity, const char *format, va_list args) {
  if (area == nullptr || capacity == 0) return 0;
  size_t used = CurrentLength(area, capacity);
  if (format == nullptr) return used;
  return FormatAt(area, capacity, used, format, args);
}

size_t BoundedFormat(char *area, size_t capacity, const char *format, ...) {
  va_list args;
  va_start(args, format);
  size_t length = BoundedFormatV(area, capacity, format, args);
  va_end(args);
  return length;
}

size_t BoundedAppendFormat(char *area, size_t capacity, const char *format, ...) {
  va_list args;
  va_start(args, format);
  size_t length = BoundedAppendFormatV(area, capacity, format, args);
  va_end(args);
  return length;
}

}  // namespace corvel
