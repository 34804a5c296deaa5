// Replacement texts built from regular-expression matches, and bounded matches.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "corvel/regex_pattern.h"

#include <gtest/gtest.h>
#include <pcre2.h>

#include <string>

namespace {

// Owns one compiled expression for a test. Compile errors are not reported; they leave code null,
// which the RegexMatch tests assert against before matching.
struct Compiled {
  explicit Compiled(const char *expression) {
    int error = 0;
    PCRE2_SIZE where = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression), PCRE2_ZERO_TERMINATED, 0, &error, &where, nullptr);
  }
  ~Compiled() { pcre2_code_free(code); }
  pcre2_code *code = nullptr;
};

// Matches from offset 0 and expands `pattern` over that match; any count of 0 or below comes back
// as "<no match>". The output is prefilled with 'X' so bytes the expansion did not write stay
// visible. The NUL check proves the function terminates at the length it returns. The capacity
// counts that NUL: with 100, at most 99 characters come back.
std::string Replace(const char *expression, const std::string &subject, const char *pattern, size_t capacity = 256) {
  Compiled compiled(expression);
  size_t offsets[2 * corvel::kRegexPairs] = {};
  // The returned count bounds which "$n" are groups. In "$10$1" over ten groups the count is 11,
  // so 10 is below it and reads as group 10, "j", followed by group 1, "a".
  int count = corvel::RegexMatch(compiled.code, subject.data(), subject.size(), 0, offsets);
  if (count <= 0) return "<no match>";
  std::string output(capacity, 'X');
  size_t length = GenerateBufferFromRegexPattern(output.data(), capacity, subject.data(), 0, subject.size(), offsets,
                                                 count, pattern);
  EXPECT_EQ(output[length], '\0');
  return output.substr(0, length);
}

TEST(RegexTemplate, GroupsAndLiterals) {
  struct Case {
    const char *expression;
    const char *subject;
    const char *pattern;
    const char *expected;
  } cases[] = {
      {"(\\w+)@(\\w+)", "mail joe@host now", "$1-$2", "joe-host"},
      {"(\\w+)@(\\w+)", "mail joe@host now", "$3", "$3"},        // no third group: stays as written
      {"(\\w+)@(\\w+)", "mail joe@host now", "end$", "end$"},    // '$' at the end
      {"(\\w+)@(\\w+)", "mail joe@host now", "$x", "$x"},        // '$' before a non-digit stays, 'x' kept
      {"(\\w+)@(\\w+)", "mail joe@host now", "a\\$1", "a\\$1"},  // escaped
      {"(\\w+)@(\\w+)", "mail joe@host now", "$0!", "joe@host!"},
      {"(\\w+)@(\\w+)", "mail joe@host now", nullptr, "joe@host"},
      {"(\\w+)@(\\w+)", "mail joe@host now", "", "joe@host"},
      {"(\\w+)@(\\w+)", "mail joe@host now", "$12", "$12"},  // 12 is not below the count
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$10$1", "ja"},
      {"(x)?(y)", "y", "[$1$2]", "[y]"},  // unset group is empty
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Replace(c.expression, c.subject, c.pattern), c.expected) << c.pattern;
  }
}

// Traced: group 1 is all 5000 'a's, so "<$1$1$1>" at capacity 100 yields '<', 98 'a's and the NUL,
// and the '>' never fits. Capacity 1 holds only the NUL. Capacity 0 writes nothing at all, which
// `one` staying 'Z' shows.
TEST(RegexTemplate, OutputIsCutAtItsCapacity) {
  std::string subject(5000, 'a');
  EXPECT_EQ(Replace("(a+)", subject, "<$1$1$1>", 100), "<" + std::string(98, 'a'));
  EXPECT_EQ(Replace("(a+)", subject, "$1", 1), "");
  char one = 'Z';
  size_t offsets[2] = {0, 1};
  EXPECT_EQ(GenerateBufferFromRegexPattern(&one, 0, "a", 0, 1, offsets, 1, nullptr), 0u);
  EXPECT_EQ(one, 'Z');
  // A multi-byte character that does not fit whole is left out.
  const char lmbcs[] = "ab\x10\x41\x42";
  // One pair covers all five bytes, so a null pattern copies the whole subject, and the five-byte
  // buffer leaves room for four bytes of text before the NUL.
  size_t pair[2] = {0, 5};
  char small[5];
  EXPECT_EQ(GenerateBufferFromRegexPattern(small, sizeof small, lmbcs, 0, 5, pair, 1, nullptr), 2u);
  EXPECT_STREQ(small, "ab");
}

TEST(RegexTemplate, OffsetsOutsideTheSubjectCopyNothing) {
  // Group 1 is {2, 900}, ending far past the three-byte subject, so "$1" adds no bytes and only
  // the two brackets are written.
  size_t offsets[4] = {0, 3, 2, 900};
  char output[16];
  EXPECT_EQ(GenerateBufferFromRegexPattern(output, sizeof output, "abc", 0, 3, offsets, 2, "[$1]"), 2u);
  EXPECT_STREQ(output, "[]");
}

// The nested quantifier over 40 'a's followed by 'b' backtracks until RegexMatch gives up with
// kRegexLimitHit. A null code and a start offset past the one-byte subject both come back as
// kRegexFailed.
TEST(RegexMatch, CatastrophicPatternStopsAtTheLimit) {
  Compiled compiled("(a+)+$");
  ASSERT_NE(compiled.code, nullptr);
  std::string subject(40, 'a');
  subject += 'b';
  size_t offsets[2 * corvel::kRegexPairs] = {};
  EXPECT_EQ(corvel::RegexMatch(compiled.code, subject.data(), subject.size(), 0, offsets), corvel::kRegexLimitHit);
  EXPECT_EQ(corvel::RegexMatch(compiled.code, "ab", 2, 0, offsets), corvel::kRegexNoMatch);
  EXPECT_EQ(corvel::RegexMatch(nullptr, "a", 1, 0, offsets), corvel::kRegexFailed);
  EXPECT_EQ(corvel::RegexMatch(compiled.code, "a", 1, 2, offsets), corvel::kRegexFailed);
}

// Twelve groups are more than the pairs hold. RegexMatch reports 0 and still fills the first
// pairs: the whole match spans 1 to 13, and group 10 starts at 10, the 'j' after "xabcdefghi".
// Replace above would read that 0 as no match.
TEST(RegexMatch, MoreGroupsThanPairsIsAMatchWithTheFirstPairs) {
  Compiled compiled("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)");
  ASSERT_NE(compiled.code, nullptr);
  const std::string subject = "xabcdefghijkl";
  size_t offsets[2 * corvel::kRegexPairs] = {};
  EXPECT_EQ(corvel::RegexMatch(compiled.code, subject.data(), subject.size(), 0, offsets), 0);
  EXPECT_EQ(offsets[0], 1u);
  EXPECT_EQ(offsets[1], 13u);
  EXPECT_EQ(offsets[2 * 10], 10u);  // group 10 ("j")
}

}  // namespace
