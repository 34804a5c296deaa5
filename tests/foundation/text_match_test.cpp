/*
 * Checks stristr, a case-insensitive substring search that returns a pointer into the text it was
 * given, and MatchStringInBuffer, which compares a counted text with a counted pattern under a
 * match mode and search options, returning 1 or 0 and writing a matched length.
 */
#include "corvel/text_match.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(TextMatch, StristrFindsTheFirstOccurrenceInAnyCase) {
  const char *text = "MaxWIDTH=5 width=7";
  EXPECT_EQ(stristr(text, "Width="), text + 3);
  EXPECT_EQ(stristr(text, "width=7"), text + 11);
  EXPECT_EQ(stristr(text, "height"), nullptr);
  EXPECT_EQ(stristr(text, ""), text);
  // An empty pattern finds the start of a non-empty text but nothing in an empty one, and a null
  // text or pattern gives null.
  EXPECT_EQ(stristr("", ""), nullptr);
  EXPECT_EQ(stristr("", "a"), nullptr);
  EXPECT_EQ(stristr(static_cast<const char *>(nullptr), "a"), nullptr);
  EXPECT_EQ(stristr(text, nullptr), nullptr);
  EXPECT_EQ(stristr("ab", "abc"), nullptr) << "a pattern longer than the rest of the text";
  // A writable text gets a writable result, so the found characters can be changed through it.
  char writable[] = "xYz";
  char *found = stristr(writable, "yz");
  ASSERT_EQ(found, writable + 1);
  *found = 'Q';
  EXPECT_STREQ(writable, "xQz");
}

// One expectation: the mode is a kMatch constant or any other number, matches is the expected
// return value, and length is what the call is expected to write.
struct MatchCase {
  const char *text;
  const char *pattern;
  uint16_t mode;
  uint32_t caseSensitive;
  int matches;
  uint16_t length;
};

TEST(TextMatch, MatchStringInBufferModes) {
  const MatchCase cases[] = {
      {"abc", "ab", corvel::kMatchEqual, 0, 0, 2},
      {"abc", "abc", corvel::kMatchEqual, 0, 1, 3},
      {"abc", "ABC", corvel::kMatchEqual, 0, 1, 3},
      {"abc", "ABC", corvel::kMatchEqual, 1, 0, 0},
      {"abc", "ab", corvel::kMatchStarts, 0, 1, 2},
      {"abc", "bc", corvel::kMatchStarts, 0, 0, 2},
      {"abc", "bc", corvel::kMatchEnds, 0, 1, 2},
      {"abc", "ab", corvel::kMatchEnds, 0, 0, 2},
      {"abab", "ab", corvel::kMatchEnds, 0, 1, 2},   // a later occurrence ends the text
      {"abc", "b", corvel::kMatchContains, 0, 1, 1},
      {"abc", "x", corvel::kMatchContains, 0, 0, 0},
      {"abc", "x", corvel::kMatchAny, 0, 1, 0},
      {"abc", "x", 9, 0, 1, 0},
      {"abc", "", corvel::kMatchStarts, 0, 1, 0},
      {"abc", "", corvel::kMatchEqual, 0, 0, 0},
      {"", "", corvel::kMatchEqual, 0, 1, 0},
  };
  // Length starts at 77 so every case shows what the call writes, also when nothing matches;
  // kMatchAny and the unlisted mode 9 match with length 0, and an empty pattern starts any text
  // but equals only an empty one.
  for (const MatchCase &c : cases) {
    uint16_t length = 77;
    // After the mode come wildcards, case sensitivity, accent sensitivity and whole words, in the
    // order the option test below passes them; here accents always count.
    int result = MatchStringInBuffer(c.text, static_cast<uint16_t>(std::strlen(c.text)), c.pattern,
                                     static_cast<uint16_t>(std::strlen(c.pattern)), c.mode, 0, c.caseSensitive, 1,
                                     0, 0, &length, 0);
    EXPECT_EQ(result, c.matches) << c.text << " / " << c.pattern << " mode " << c.mode;
    EXPECT_EQ(length, c.length) << c.text << " / " << c.pattern << " mode " << c.mode;
  }
  // Counted texts: nothing past the given lengths is looked at.
  EXPECT_EQ(MatchStringInBuffer("abcdef", 3, "cd", 2, corvel::kMatchContains, 0, 0, 1, 0, 0, nullptr, 0), 0);
}

// The search options reach the search: wildcards, whole words, case and
// accents decide the match as they do in FindStringInBuffer.
TEST(TextMatch, MatchStringInBufferSearchOptions) {
  struct OptionCase {
    const char *text;
    const char *pattern;
    uint16_t mode;
    uint32_t wildcards, caseSensitive, accentSensitive, wholeWords;
    int matches;
    uint16_t length;
  };
  // With wildcards the length is the span the pattern covered, such as 10 for "rep*" over all of
  // "report.txt" and 10 for "report*c" over "report.doc"; with whole words, "cat" inside
  // "concatenate" or ending "concat" does not match.
  const OptionCase cases[] = {
      {"cut", "c?t", corvel::kMatchEqual, 1, 0, 0, 0, 1, 3},
      {"cut", "c?t", corvel::kMatchEqual, 0, 0, 0, 0, 0, 0},
      {"report.txt", "*.txt", corvel::kMatchEqual, 1, 0, 0, 0, 1, 10},
      {"report.txt", "rep*", corvel::kMatchStarts, 1, 0, 0, 0, 1, 10},
      {"my report.doc", "report*c", corvel::kMatchEnds, 1, 0, 0, 0, 1, 10},
      {"concatenate", "cat", corvel::kMatchContains, 0, 0, 0, 1, 0, 0},
      {"a cat sat", "cat", corvel::kMatchContains, 0, 0, 0, 1, 1, 3},
      {"concat", "cat", corvel::kMatchEnds, 0, 0, 0, 1, 0, 0},
      {"the cat", "cat", corvel::kMatchEnds, 0, 0, 0, 1, 1, 3},
      {"caf\x82", "cafe", corvel::kMatchEqual, 0, 0, 0, 0, 1, 4},   // e acute under accent-insensitive
      {"caf\x82", "cafe", corvel::kMatchEqual, 0, 0, 1, 0, 0, 0},
      {"CAF\x82", "caf\x82", corvel::kMatchEqual, 0, 1, 1, 0, 0, 0},
  };
  for (const OptionCase &c : cases) {
    uint16_t length = 77;
    int result = MatchStringInBuffer(c.text, static_cast<uint16_t>(std::strlen(c.text)), c.pattern,
                                     static_cast<uint16_t>(std::strlen(c.pattern)), c.mode, c.wildcards,
                                     c.caseSensitive, c.accentSensitive, c.wholeWords, 0, &length, 0);
    EXPECT_EQ(result, c.matches) << c.text << " / " << c.pattern << " mode " << c.mode;
    // The length is only compared when a match is expected.
    if (c.matches != 0) {
      EXPECT_EQ(length, c.length) << c.text << " / " << c.pattern << " mode " << c.mode;
    }
  }
}

}  // namespace
