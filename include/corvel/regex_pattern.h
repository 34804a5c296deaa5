// Regular-expression matches of the text pattern actions: a bounded match
// and the replacement text built from a match and a template.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct pcre2_real_code_8;  // pcre2_code of the 8-bit library

namespace corvel {

// Capture pairs a match reports: the whole match and ten groups.
constexpr int kRegexPairs = 11;
// Patterns come from documents, so every match runs under these limits; a
// match that reaches one is reported as kRegexLimitHit, never as no match,
// so that a caller cannot take a stopped search for a finished one.
constexpr uint32_t kRegexMatchLimit = 1000000;
constexpr uint32_t kRegexDepthLimit = 10000;
constexpr uint32_t kRegexHeapLimitKiB = 20000;

// The limits above hold for one starting place of one match, and PCRE2
// counts afresh at every place of the text: a run of a document's expression
// over every text record of an item has this many matching steps in all (a
// step is one item of the pattern tried at one place), about a fifth of a
// second of matching; a run past it ends as a match past the limits does.
constexpr uint64_t kRegexRunSteps = 10000000;
// One step can scan a whole record (a repeated class runs to its end in one
// step, and again from each following place), so a run is also charged the
// bytes of text its steps scan, up to this many (about a tenth of a second
// of scanning); past it the run ends the same way.
constexpr uint64_t kRegexRunBytes = 200000000;

// What is left to one run of a document's expression.
struct RegexBudget {
  uint64_t stepsLeft = kRegexRunSteps;
  uint64_t bytesLeft = kRegexRunBytes;
};

// An item of a pattern that can scan more than one character of the text and
// still fail, so that no later step shows how far it went: a repeat with a
// least count ("a{500}" fails after up to 499 characters) or a back reference
// (up to the text it refers to, at each repeat).
struct RegexLongItem {
  size_t position;  // where the item starts in the UTF-8 expression
  uint32_t repeat;  // its least count, 1 when it has none
  bool reference;
};

// The long items of one pattern, in the order of their positions.
struct RegexLongItems {
  std::vector<RegexLongItem> items;
  // \X: one cluster can take the rest of a record, and giving clusters back
  // scans them again, so every failure may have scanned the rest.
  bool clusters = false;
};

// Results of RegexMatch besides a match.
constexpr int kRegexNoMatch = -1;
constexpr int kRegexLimitHit = -2;  // the match, depth or heap limit or the run's budget was reached
constexpr int kRegexFailed = -3;    // bad arguments, no memory or another matching error

// Matches the compiled pattern against subject[0, length) from `startOffset`.
// offsets receives kRegexPairs start/end pairs (2 * kRegexPairs values).
// Returns the number of pairs set (at least 1) on a match, 0 when the pattern
// has more groups than the pairs hold (a match: the first kRegexPairs pairs
// are set), or one of the negative results above. With a budget, the steps
// the pattern reports (a DocumentRegex reports every one) are taken from it,
// and the bytes of the subject they scan: the distance between the places of
// two steps, and after a failure what the item that failed may have scanned
// (one character, or what `longItems` says of it).
// A UTF pattern's subject is checked to be UTF-8 unless `subjectChecked`
// says an earlier call on the same subject did so; `startOffset` must then
// be a character boundary.
int RegexMatch(const pcre2_real_code_8 *pattern, const char *subject, size_t length, size_t startOffset,
               size_t offsets[2 * kRegexPairs], RegexBudget *budget = nullptr, bool subjectChecked = false,
               const RegexLongItems *longItems = nullptr);

// Why an expression did not compile: PCRE2's message and the offset in the
// expression (in its LMBCS bytes) where it stopped.
struct RegexError {
  size_t offset = 0;
  char message[128] = {};
};

// A document's regular expression, compiled to match text in UTF-8: the
// expression (LMBCS, as every text the engine is given) is read as
// characters; \w, \d, \b and the POSIX classes know the letters and digits
// of every script; \C, which would match half a character, is refused. The
// pattern reports each matching step, and a run's steps and the bytes they
// scan count against its budget.
class DocumentRegex {
 public:
  // null when the expression does not compile (*error says why).
  static std::unique_ptr<DocumentRegex> Compile(const char *expression, RegexError *error);
  ~DocumentRegex();
  DocumentRegex(const DocumentRegex &) = delete;
  DocumentRegex &operator=(const DocumentRegex &) = delete;

  // RegexMatch on UTF-8 text, under this run's budget.
  int Match(const char *subject, size_t length, size_t startOffset, bool subjectChecked,
            size_t offsets[2 * kRegexPairs]) {
    return RegexMatch(code_, subject, length, startOffset, offsets, &budget_, subjectChecked, &longItems_);
  }
  uint64_t stepsLeft() const { return budget_.stepsLeft; }
  uint64_t bytesLeft() const { return budget_.bytesLeft; }

 private:
  explicit DocumentRegex(pcre2_real_code_8 *code) : code_(code) {}
  pcre2_real_code_8 *code_;  // owned
  RegexBudget budget_;
  RegexLongItems longItems_;
};

}  // namespace corvel

// Builds the replacement text of one match into output (capacity bytes,
// NUL-terminated; a text that does not fit is cut on a character boundary).
// `offsets` holds `count` start/end pairs into subject[0, length), as
// RegexMatch returns them; pairs outside the subject or unset count as empty.
// Without a template (null or empty) the whole match is the result.
// Otherwise the template is copied, and "$n" (n a decimal number of at most
// 33 and below count, not after a backslash) stands for group n: the '$' and
// one digit (two when n is above 9) are replaced by the group. A '$' not
// followed by a digit, or at the end, stays as written. `start` is not used.
// Returns the length written (NUL excluded).
size_t GenerateBufferFromRegexPattern(char *output, size_t capacity, const char *subject, size_t start, size_t length,
                                      const size_t *offsets, int count, const char *pattern);
