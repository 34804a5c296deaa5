/*
 * stristr finds a pattern in a NUL-terminated text, folding only ASCII letters; the non-const
 * overload forwards to the const one. MatchStringInBuffer decides whether a pattern matches a
 * counted text under one match mode, using BufferSearch for the matching itself and reporting the
 * match's length.
 */
#include "corvel/text_match.h"

#include <cstring>
#include <optional>

#include "corvel/buffer_search.h"

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// An empty pattern is found at the start of a non-empty text, but an empty text matches nothing,
// not even an empty pattern.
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
                        uint16_t matchMode, uint32_t wildcards, uint32_t caseSensitive, uint32_t accentSensitive,
                        uint32_t wholeWords, uint32_t regularExpression, uint16_t *matchLength,
                        NotesHandle charsetInfo) {
  (void)regularExpression;  // not used by the search either
  if (matchLength != nullptr) *matchLength = 0;
  // Any text matches kMatchAny, and no search is made.
  if (matchMode == corvel::kMatchAny) return 1;
  if (text == nullptr) textLength = 0;
  if (pattern == nullptr) patternLength = 0;
  int32_t found = 0;
  uint16_t length = 0;
  // An empty pattern is found at the start with length 0.
  std::optional<corvel::BufferSearch> search;
  if (patternLength > 0) {
    search.emplace(text, textLength, pattern, patternLength, wildcards, caseSensitive, accentSensitive, wholeWords,
                   charsetInfo);
    found = search->Find(0, &length);
  }
  // The length is reported only when there is a match.
  if (found >= 0 && matchLength != nullptr) *matchLength = length;
  switch (matchMode) {
    case corvel::kMatchEqual:
      // With an empty pattern, found is 0 and length 0, so only an empty text is equal.
      return found == 0 && length == textLength;
    case corvel::kMatchStarts:
      return found == 0;
    case corvel::kMatchEnds:
      // The first match need not be the one that ends the text.
      while (found >= 0) {
        if (static_cast<size_t>(found) + length == textLength) {
          if (matchLength != nullptr) *matchLength = length;
          return 1;
        }
        // An empty pattern has no search, so it ends only an empty text.
        if (!search) return 0;
        found = search->Find(static_cast<size_t>(found) + 1, &length);
      }
      return 0;
    case corvel::kMatchContains:
      return found >= 0;
    default:
      // Unknown modes count as a match.
      return 1;
  }
}
