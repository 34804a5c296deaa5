// The text search of the engine: finding a pattern in one counted LMBCS text
// under a chunk's search options, and replacing every match in one text run.
//
// Characters are measured and compared through the platform's character-set
// operations with the session's character-set information, so a match always
// starts and ends on whole characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"
#include "notes_standin.h"


// Byte offset of the first match of the pattern in data[0, dataLength), or
// -1 (also for NULL or empty texts).
//
// wildcards: "?" matches any one character and the first "*" any run of
//   characters (up to the end of the data when nothing follows it);
// caseSensitive, accentSensitive: the comparison's options, for every part of
//   the pattern, the part after "*" included;
// wholeWords: the character before the match and the one after it must not
//   be a letter or digit;
// regularExpression: not used.
// *matchLength (may be NULL) receives the bytes the match covers; when
// nothing is found it holds the pattern's length.
int32_t FindStringInBuffer(const char *data, uint16_t dataLength, const char *pattern, uint16_t patternLength,
                           uint32_t wildcards, uint32_t caseSensitive, uint32_t accentSensitive,
                           uint32_t wholeWords, uint32_t regularExpression, uint16_t *matchLength,
                           NotesHandle charsetInfo);

namespace corvel {

// The options of one replacement run (what ReplaceStringInBuffer takes from
// the running chunk operation).
struct ReplaceOptions {
  const char *search = nullptr;          // borrowed
  uint16_t searchLength = 0;             // 0: up to its NUL
  const char *replacement = nullptr;     // borrowed; NULL counts as empty
  uint16_t replacementLength = 0;        // 0: up to its NUL
  // Action 2399: each replacement takes the place of exactly its match's
  // bytes, as far as the replacement reaches; a shorter replacement is never
  // read past its end.
  bool sameLength = false;
  uint32_t wildcards = 0;
  uint32_t caseSensitive = 0;
  uint32_t accentSensitive = 0;
  uint32_t wholeWords = 0;
  uint32_t regularExpression = 0;
};

// Replaces every match of the search text in text[0, length) and writes the
// result into `output` (NUL-terminated) and the text of the last match into
// `lastMatch` (NUL-terminated; untouched when nothing matched). Neither is
// ever written past its capacity: a result that does not fit is cut before
// the first character that would not fit and *truncated (may be NULL) is set.
// Returns the length of the result without its NUL.
size_t ReplaceStringInText(const char *text, uint16_t length, const ReplaceOptions &options,
                           NotesHandle charsetInfo, char *output, size_t outputCapacity, char *lastMatch,
                           size_t lastMatchCapacity, bool *truncated);

// The bytes of the character that starts at `at`, at most `available`.
uint16_t CharacterBytes(const char *at, size_t available, NotesHandle charsetInfo);

}  // namespace corvel
