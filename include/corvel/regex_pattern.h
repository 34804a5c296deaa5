// Regular-expression matches of the text pattern actions: a bounded match
// and the replacement text built from a match and a template.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Results of RegexMatch besides a match.
constexpr int kRegexNoMatch = -1;
constexpr int kRegexLimitHit = -2;  // the match, depth or heap limit was reached
constexpr int kRegexFailed = -3;    // bad arguments, no memory or another matching error

// Matches the compiled pattern against subject[0, length) from `startOffset`.
// offsets receives kRegexPairs start/end pairs (2 * kRegexPairs values).
// Returns the number of pairs set (at least 1) on a match, 0 when the pattern
// has more groups than the pairs hold (a match: the first kRegexPairs pairs
// are set), or one of the negative results above.
int RegexMatch(const pcre2_real_code_8 *pattern, const char *subject, size_t length, size_t startOffset,
               size_t offsets[2 * kRegexPairs]);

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
