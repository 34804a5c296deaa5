#include "corvel/text_match.h"

#include <cstring>

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameBytes(const char *a, const char *b, size_t length, bool caseSensitive) {
  if (caseSensitive) return std::memcmp(a, b, length) == 0;
  for (size_t i = 0; i < length; ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Byte offset of the first occurrence of the pattern in text[from, length),
// or -1; the match length is the pattern's. An empty pattern is found at
// `from` with length 0.
long FindPlain(const char *text, size_t length, size_t from, const char *pattern, size_t patternLength,
               bool caseSensitive) {
  if (patternLength == 0) return from <= length ? static_cast<long>(from) : -1;
  for (size_t at = from; at + patternLength <= length; ++at) {
    if (SameBytes(text + at, pattern, patternLength, caseSensitive)) return static_cast<long>(at);
  }
  return -1;
}

}  // namespace

const char *stristr(const char *text, const char *pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  size_t patternLength = std::strlen(pattern);
  for (const char *at = text; *at != '\0'; ++at) {
    size_t i = 0;
    while (i < patternLength && at[i] != '\0' && AsciiLower(at[i]) == AsciiLower(pattern[i])) ++i;
    if (i == patternLength) return at;
  }
  return nullptr;
}

char *stristr(char *text, const char *pattern) {
  return const_cast<char *>(stristr(static_cast<const char *>(text), pattern));
}

int MatchStringInBuffer(const char *text, uint16_t textLength, const char *pattern, uint16_t patternLength,
                        uint16_t matchMode, uint32_t, uint32_t caseSensitive, uint32_t, uint32_t, uint32_t,
                        uint16_t *matchLength, NotesHandle) {
  if (matchLength != nullptr) *matchLength = 0;
  if (matchMode == corvel::kMatchAny) return 1;
  if (text == nullptr) textLength = 0;
  if (pattern == nullptr) patternLength = 0;
  bool sensitive = caseSensitive != 0;
  long found = FindPlain(text, textLength, 0, pattern, patternLength, sensitive);
  if (found >= 0 && matchLength != nullptr) *matchLength = patternLength;
  switch (matchMode) {
    case corvel::kMatchEqual:
      return found == 0 && patternLength == textLength;
    case corvel::kMatchStarts:
      return found == 0;
    case corvel::kMatchEnds:
      // The first occurrence need not be the one that ends the text.
      while (found >= 0) {
        if (static_cast<size_t>(found) + patternLength == textLength) return 1;
        found = FindPlain(text, textLength, static_cast<size_t>(found) + 1, pattern, patternLength, sensitive);
      }
      return 0;
    case corvel::kMatchContains:
      return found >= 0;
    default:
      return 1;
  }
}
