// Case-insensitive substring search and pattern matching of counted texts.
#pragma once

#include <cstdint>

#include "notes_standin.h"

// The first case-insensitive occurrence (ASCII letters) of the pattern in the
// text; NULL for a NULL text or pattern or when there is none. An empty
// pattern is found at the start of a non-empty text.
const char *stristr(const char *text, const char *pattern);
char *stristr(char *text, const char *pattern);

// Match modes of MatchStringInBuffer (the chunk match modes 1 to 4).
namespace corvel {
constexpr uint16_t kMatchAny = 0;
constexpr uint16_t kMatchEqual = 1;
constexpr uint16_t kMatchStarts = 2;
constexpr uint16_t kMatchEnds = 3;
constexpr uint16_t kMatchContains = 4;
}  // namespace corvel

// 1 when the text matches the pattern under the mode, else 0: 0 always
// matches; 1 a match covers the whole text; 2 a match starts the text; 3 a
// match ends it; 4 there is a match anywhere; higher modes always match. The
// pattern is searched with FindStringInBuffer under the five search options
// given (wildcards, case, accents, whole words; regular expressions are not
// used). An empty pattern is found at offset 0 with length 0. *matchLength
// (may be NULL) receives the length of the match that decided.
int MatchStringInBuffer(const char *text, uint16_t textLength, const char *pattern, uint16_t patternLength,
                        uint16_t matchMode, uint32_t wildcards, uint32_t caseSensitive, uint32_t accentSensitive,
                        uint32_t wholeWords, uint32_t regularExpression, uint16_t *matchLength,
                        NotesHandle charsetInfo);
