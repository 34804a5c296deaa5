// The text search of the engine: finding a pattern in one counted LMBCS text
// under a chunk's search options, and replacing every match in one text run.
//
// Characters are measured and compared through the platform's character-set
// operations with the session's character-set information, so a match always
// starts and ends on whole characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "corvel/status.h"
#include "notes_standin.h"

struct ChunkProcessState;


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

// Options of the platform's character comparison.
constexpr uint16_t kCompareAccentSensitive = 0x0001;
constexpr uint16_t kCompareCaseSensitive = 0x0002;

// The bytes of text the searches of the calling thread have prepared
// (measured and numbered) so far: what a search costs before it compares.
uint64_t BufferSearchBytesPrepared();

// One pattern prepared for one counted text, so that several searches of the
// same pair (from successive places) measure and compare each character only
// once. The text and the pattern are borrowed and must outlive the object.
// FindStringInBuffer is Find(0) of a new one.
class BufferSearch {
 public:
  BufferSearch(const char *data, uint16_t dataLength, const char *pattern, uint16_t patternLength,
               uint32_t wildcards, uint32_t caseSensitive, uint32_t accentSensitive, uint32_t wholeWords,
               NotesHandle charsetInfo);
  ~BufferSearch();
  BufferSearch(const BufferSearch &) = delete;
  BufferSearch &operator=(const BufferSearch &) = delete;

  // The first match that starts at a character start at or after byte
  // `from`, as FindStringInBuffer gives it (the characters before `from`
  // still count as what precedes a match under whole words).
  int32_t Find(size_t from, uint16_t *matchLength);
  // The first match in the text that starts at byte `from`, as
  // FindStringInBuffer gives it for that text alone (under whole words no
  // character before `from` counts), as an offset from the start of the
  // whole text; -1 also when `from` is no character start here. Searching
  // on after each match so costs one preparation of the text, not one for
  // each match.
  int32_t FindInRest(size_t from, uint16_t *matchLength);
  // Whether a character starts at byte `at` (always false when the texts
  // failed the length tests: nothing is searched then).
  bool StartsCharacter(size_t at) const;

 private:
  class Characters;
  struct PatternCharacter {
    size_t offset;  // in the pattern's bytes
    uint32_t id;
    bool question;  // a one-byte "?"
  };
  size_t PatternIndexAt(size_t patternByte) const;
  bool WordAt(size_t at) const;
  long MatchPart(size_t first, size_t last, size_t at, bool alwaysQuestion, bool previousIsWord, bool prefix) const;
  int32_t SuffixEndAt(size_t at) const;
  int32_t FirstSuffixEndFrom(size_t from);
  int32_t Scan(size_t start, size_t from, uint16_t *matchLength);

  const char *data_;
  size_t dataLength_;
  const char *pattern_;
  size_t patternLength_;
  bool wildcards_;
  bool wholeWords_;
  std::unique_ptr<Characters> characters_;
  bool searchable_ = false;     // the texts passed the length tests
  bool star_ = false;
  bool questionMarks_ = false;  // "?" matches any character before a "*"
  size_t prefixEnd_ = 0;        // pattern bytes before the "*"
  size_t suffixStart_ = 0;      // pattern byte after it
  size_t prefixChars_ = 0;      // pattern characters before the "*" (all without one)
  size_t suffixFirst_ = 0;      // index of the first pattern character after it
  std::vector<PatternCharacter> patternChars_;
  std::vector<uint16_t> dataBytes_;  // at each character start its size, else 0
  std::vector<uint32_t> dataIds_;    // at each character start its number
  bool suffixesBuilt_ = false;
  std::vector<int32_t> firstSuffixEnd_;
};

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

// The options of the running text action (2392, 2399): its search and
// replacement texts and lengths, wildcards and the chunk's search settings.
ReplaceOptions ReplaceOptionsOf(const ChunkProcessState *state);

// The bytes of the character that starts at `at`, at most `available`.
uint16_t CharacterBytes(const char *at, size_t available, NotesHandle charsetInfo);

}  // namespace corvel

// Replaces every match of the running text action's search text (text2,
// length word2, 0: up to its NUL) in text[0, length) by its replacement
// (text1, length word1, 0: up to its NUL; NULL counts as empty; action 2399
// replaces each match by as many bytes), under the call's wildcard flag and
// the chunk's case, accent, whole-word and regular-expression settings. The
// result goes into the session's text area 2 and the last match into text
// area 1, both NUL-terminated and cut to their 4,096 bytes. Returns the
// result's length without its NUL (0 without a state or session).
size_t ReplaceStringInBuffer(const char *text, uint16_t length, ChunkProcessState *state);
