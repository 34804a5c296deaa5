// Bounded writes into fixed-size text areas.
//
// The session's text areas, record scratch areas and name fields keep their
// historical sizes, because where a text is cut is behaviour callers see. Every
// write into such an area goes through these helpers: the result is always
// NUL-terminated inside the area, and a text that does not fit is cut before
// the first LMBCS character that would cross the end, never inside one.
//
// All helpers accept a NULL text (treated as empty), tolerate a source that
// overlaps the area (they copy with memmove or through a temporary), write
// nothing when the capacity is 0, and return the length of the text the area
// holds afterwards (NUL excluded).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace corvel {

// Bytes of the LMBCS character whose first byte is `lead`: group bytes 0x01-0x06,
// 0x08, 0x0B and 0x0F start 2-byte characters, 0x10-0x14 start 3-byte ones,
// every other byte is a character of its own.
constexpr size_t LmbcsCharLength(uint8_t lead) {
  if ((lead >= 0x01 && lead <= 0x06) || lead == 0x08 || lead == 0x0B || lead == 0x0F) return 2;
  if (lead >= 0x10 && lead <= 0x14) return 3;
  return 1;
}

// Bytes of the character at text[0, length) (length > 0): LmbcsCharLength of
// its first byte, cut by the end of the text. A character outside the Basic
// Multilingual Plane is two characters of group 0x14, its high and its low
// surrogate, and counts as one of both (6 bytes).
size_t LmbcsCharacterBytes(const char *text, size_t length);

// Length of the longest prefix of text[0, length) that is at most `limit` bytes
// and ends on a character boundary (LmbcsCharacterBytes: a surrogate pair
// goes whole or not at all). A character cut short by `length` itself counts
// as not fitting.
size_t LmbcsFitLength(const char *text, size_t length, size_t limit);

// Copies the NUL-terminated text into the area.
size_t BoundedCopy(char *area, size_t capacity, const char *text);
// Copies `length` bytes of text (NULs included, no terminator needed); a
// character that `length` cuts in two is dropped.
size_t BoundedCopyN(char *area, size_t capacity, const char *text, size_t length);
// Appends behind the text the area already holds. An area without a NUL inside
// its capacity is first terminated at the last character boundary that fits.
size_t BoundedAppend(char *area, size_t capacity, const char *text);
size_t BoundedAppendN(char *area, size_t capacity, const char *text, size_t length);

// printf into the area (or behind its text), cut like the others. Arguments may
// point into the area itself. Conversions of floating values follow the C
// locale only while the process keeps it; format numbers for stored texts with
// locale-free code instead.
size_t BoundedFormat(char *area, size_t capacity, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
size_t BoundedAppendFormat(char *area, size_t capacity, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
size_t BoundedFormatV(char *area, size_t capacity, const char *format, va_list args);
size_t BoundedAppendFormatV(char *area, size_t capacity, const char *format, va_list args);

// The same for arrays whose size the compiler knows.
template <size_t N>
size_t BoundedCopy(char (&area)[N], const char *text) {
  return BoundedCopy(area, N, text);
}
template <size_t N>
size_t BoundedCopyN(char (&area)[N], const char *text, size_t length) {
  return BoundedCopyN(area, N, text, length);
}
template <size_t N>
size_t BoundedAppend(char (&area)[N], const char *text) {
  return BoundedAppend(area, N, text);
}
template <size_t N>
size_t BoundedAppendN(char (&area)[N], const char *text, size_t length) {
  return BoundedAppendN(area, N, text, length);
}

}  // namespace corvel
