// labels: generate
#include "corvel/buffer_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/session.h"
#include "lmbcs.h"

namespace {

struct Options {
  bool wildcards = false;
  bool caseSensitive = false;
  bool accentSensitive = false;
  bool wholeWords = false;
};

int32_t Find(const std::string &data, const std::string &pattern, Options options, uint16_t *matchLength = nullptr) {
  return FindStringInBuffer(data.data(), static_cast<uint16_t>(data.size()), pattern.data(),
                            static_cast<uint16_t>(pattern.size()), options.wildcards, options.caseSensitive,
                            options.accentSensitive, options.wholeWords, 0, matchLength, 0);
}

constexpr Options kPlain{};
constexpr Options kWild{true, false, false, false};
constexpr Options kWildCase{true, true, false, false};
constexpr Options kWords{false, false, false, true};
constexpr Options kWildWords{true, false, false, true};
constexpr Options kCase{false, true, false, false};
constexpr Options kAccent{false, false, true, false};

// LMBCS: 0x82 alone is e acute; 14 20 AC is the euro sign, whose second byte
// is a blank.
const std::string kCafe = "caf\x82";
const std::string kEuro = "\x14\x20\xAC";

struct FindCase {
  std::string data;
  std::string pattern;
  Options options;
  int32_t offset;
  uint16_t length;  // expected match length when found
};

const FindCase kFindCases[] = {
    {"concatenate", "cat", kPlain, 3, 3},
    {"concatenate", "cat", kWords, -1, 0},
    {"a cat.", "cat", kWords, 2, 3},
    {"the cat", "cat", kWords, 4, 3},
    {"cat", "cat", kWords, 0, 3},
    {"cats cat", "cat", kWords, 5, 3},
    {"xcat", "cat", kWords, -1, 0},
    {"ca cat", "cat", kWords, 3, 3},
    // Wildcards.
    {"cut", "c?t", kWild, 0, 3},
    {"cut", "c?t", kPlain, -1, 0},
    {"a c?t", "c?t", kPlain, 2, 3},
    {"xxabcdef", "ab*", kWild, 2, 6},
    {"xaBcd", "a*D", kWild, 1, 4},
    {"xaBcd", "a*D", kWildCase, -1, 0},     // the suffix keeps the search's case rule
    {"xaBcD", "a*D", kWildCase, 1, 4},
    {"abXYcd", "ab*c?", kWild, 0, 6},
    {"one two", "*two", kWild, 0, 7},
    {"catalog", "c*t", kWildWords, -1, 0},      // the only "t" is followed by a letter
    {"catalog cat", "c*t", kWildWords, 0, 11},  // the star runs on to the last "t"
    {"xcat cat", "c*t", kWildWords, 5, 3},      // a letter before the first "c"
    {"ab", "abc*", kWild, -1, 0},
    // Case and accents.
    {"the cat", "CAT", kPlain, 4, 3},
    {"the cat", "CAT", kCase, -1, 0},
    {"le " + kCafe, "cafe", kPlain, 3, 4},
    {"le " + kCafe, "cafe", kAccent, -1, 0},
    {"le " + kCafe, kCafe, kAccent, 3, 4},
    // Multi-byte characters: no match starts or ends inside one.
    {"x" + kEuro + "y", " ", kPlain, -1, 0},
    {"x" + kEuro + "y y", " ", kPlain, 5, 1},
    {"x" + kEuro + "y", kEuro, kPlain, 1, 3},
    {"x" + kEuro + "y", "x?y", kWild, 0, 5},
    // Whole words with question marks: a "?" never starts a match inside a word.
    {"concatenate", "?at", kWildWords, -1, 0},
    {"scat cat", "?at", kWildWords, 5, 3},
    {"xcat", "??at", kWildWords, 0, 4},
    {"a cat", "??at", kWildWords, -1, 0},
    {"cats", "ca?", kWildWords, -1, 0},
    {"cat's", "ca?", kWildWords, 0, 3},
    {"xcat", "?cat", kWildWords, 0, 4},
    {"x cat", "?cat", kWildWords, -1, 0},
    {"x, cat", "?cat", kWildWords, 2, 4},
    // Case and accents together.
    {"CAF\x82", kCafe, kPlain, 0, 4},
    {"CAF\x82", kCafe, kAccent, 0, 4},
    {"CAF\x82", kCafe, kCase, -1, 0},
    {"CAFE", kCafe, kCase, -1, 0},
    {"cafe", kCafe, kCase, 0, 4},      // the accent is ignored unless asked for
    {"x" + kCafe + "s", "?AF\x82", kWild, 1, 4},
    {"x" + kCafe + "s", "?AF\x82", kWildWords, -1, 0},
    {"The Caf\x82 is", "c*\x82", kWildWords, 4, 4},
    // Refusals.
    {"", "a", kPlain, -1, 0},
    {"a", "", kPlain, -1, 0},
    {"ab", "abc", kPlain, -1, 0},
};

TEST(BufferSearch, FindTable) {
  for (const FindCase &c : kFindCases) {
    uint16_t length = 0xBEEF;
    int32_t offset = Find(c.data, c.pattern, c.options, &length);
    EXPECT_EQ(offset, c.offset) << c.data << " / " << c.pattern;
    if (c.offset >= 0) {
      EXPECT_EQ(length, c.length) << c.data << " / " << c.pattern;
    }
  }
}

TEST(BufferSearch, MatchLengthOnFailureIsThePatternLength) {
  uint16_t length = 0;
  EXPECT_EQ(Find("abcdef", "xyz", kPlain, &length), -1);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(FindStringInBuffer(nullptr, 3, "a", 1, 0, 0, 0, 0, 0, &length, 0), -1);
  EXPECT_EQ(FindStringInBuffer("abc", 3, nullptr, 1, 0, 0, 0, 0, 0, &length, 0), -1);
}

TEST(BufferSearch, CountedDataNeedsNoTerminator) {
  char data[4] = {'a', 'b', 'c', 'd'};
  uint16_t length = 0;
  EXPECT_EQ(FindStringInBuffer(data, 3, "cd", 2, 0, 0, 0, 0, 0, &length, 0), -1);
  EXPECT_EQ(FindStringInBuffer(data, 4, "cd", 2, 0, 0, 0, 0, 0, &length, 0), 2);
  // A lead byte cut off by the data's end is a character of its own.
  const char cut[] = {'a', '\x14'};
  EXPECT_EQ(FindStringInBuffer(cut, 2, "a", 1, 0, 0, 0, 1, 0, &length, 0), 0);
}

// Printable ASCII characters are compared without the platform's collation:
// the answer must be the one the platform gives, for every pair and option.
TEST(BufferSearch, AsciiComparisonsAgreeWithThePlatform) {
  for (uint16_t options = 0; options < 4; ++options) {
    for (int a = 0x20; a <= 0x7E; ++a) {
      for (int b = 0x20; b <= 0x7E; ++b) {
        const char pattern = static_cast<char>(a);
        const char data = static_cast<char>(b);
        bool platform = NotesCompareText(&pattern, 1, &data, 1, options, 0) == 0;
        uint16_t length = 0;
        bool found = FindStringInBuffer(&data, 1, &pattern, 1, 0, (options & 2) != 0, (options & 1) != 0, 0, 0,
                                        &length, 0) == 0;
        ASSERT_EQ(found, platform) << "pattern " << a << " data " << b << " options " << options;
      }
    }
  }
}

// Long texts of near-matches: the same answers as a short text gives, with
// a long pattern, accented and case-folded characters, and whole words.
TEST(BufferSearch, LongPatternOverNearMatches) {
  struct Case {
    std::string unit;     // repeated to fill the text
    std::string pattern;  // the unit's near-match: all but the last character
    std::string last;     // what completes the pattern at the text's end
    Options options;
  };
  const Case cases[] = {
      {"ab", std::string(200, 'a'), "b", kPlain},
      {"a", std::string(200, 'a'), "b", kCase},
      {"\x82", std::string(100, 'e'), "x", kPlain},        // e acute matches "e" without accents
      {kCafe + " ", "", "cafe!", kWords},
      {"aB", std::string(200, 'A'), "b", kWild},
  };
  for (const Case &c : cases) {
    std::string data;
    while (data.size() + c.unit.size() < 60000) data += c.unit;
    std::string pattern = c.pattern.empty() ? c.last : c.pattern + c.last;
    uint16_t length = 0;
    EXPECT_EQ(Find(data, pattern, c.options, &length), -1) << c.pattern.size();
    const std::string ending = std::string(c.pattern.size(), c.pattern.empty() ? ' ' : c.pattern[0]) + c.last;
    std::string withMatch = data + (c.pattern.empty() ? " " + c.last : ending);
    int32_t at = Find(withMatch, pattern, c.options, &length);
    EXPECT_EQ(at, static_cast<int32_t>(withMatch.size() - pattern.size())) << c.pattern.size();
    EXPECT_EQ(length, pattern.size());
  }
}

TEST(BufferSearch, LongTextWithoutMatchStaysFast) {
  std::string data(20000, 'a');
  EXPECT_EQ(Find(data, "a*b", kWild), -1);
  data.back() = 'b';
  uint16_t length = 0;
  EXPECT_EQ(Find(data, "a*b", kWild, &length), 0);
  EXPECT_EQ(length, 20000);
}

// Texts of pieces drawn at random, the same on every run.
class RandomTexts {
 public:
  RandomTexts(std::vector<std::string> pieces, uint32_t seed) : pieces_(std::move(pieces)), seed_(seed) {}
  uint32_t Next(uint32_t bound) {
    seed_ = seed_ * 1103515245u + 12345u;
    return (seed_ >> 16) % bound;
  }
  std::string Text(size_t pieceCount) {
    std::string out;
    for (size_t i = 0; i < pieceCount; ++i) out += pieces_[Next(static_cast<uint32_t>(pieces_.size()))];
    return out;
  }

 private:
  std::vector<std::string> pieces_;
  uint32_t seed_;
};

// Random texts of letters, blanks, wildcards and multi-byte characters, some
// cut off by the text's end: every match starts and ends on a character
// boundary inside the data, and nothing is read outside it (the sanitizer
// build checks the reads).
TEST(BufferSearch, RandomTextsStayInsideTheirCharacters) {
  RandomTexts random({"a", "b", "A", " ", "*", "?", "\x82", "\x14\x20\xAC", "\x01\x07", "\x14", "\x01"}, 12345);
  auto next = [&random](uint32_t bound) { return random.Next(bound); };
  auto text = [&random](size_t pieceCount) { return random.Text(pieceCount); };
  auto boundaries = [](const std::string &data) {
    std::vector<bool> at(data.size() + 1, false);
    for (size_t i = 0; i < data.size();) {
      at[i] = true;
      i += corvel::CharacterBytes(data.data() + i, data.size() - i, 0);
    }
    at[data.size()] = true;
    return at;
  };
  for (int round = 0; round < 1500; ++round) {
    std::string data = text(1 + next(12));
    std::string pattern = text(1 + next(3));
    std::vector<char> heapData(data.begin(), data.end());
    std::vector<char> heapPattern(pattern.begin(), pattern.end());
    std::vector<bool> at = boundaries(data);
    Options options{next(2) == 1, next(2) == 1, next(2) == 1, next(2) == 1};
    uint16_t length = 0;
    int32_t offset = FindStringInBuffer(heapData.data(), static_cast<uint16_t>(heapData.size()), heapPattern.data(),
                                        static_cast<uint16_t>(heapPattern.size()), options.wildcards,
                                        options.caseSensitive, options.accentSensitive, options.wholeWords, 0,
                                        &length, 0);
    if (offset < 0) continue;
    ASSERT_LE(static_cast<size_t>(offset) + length, data.size()) << round;
    EXPECT_TRUE(at[static_cast<size_t>(offset)]) << round;
    EXPECT_TRUE(at[static_cast<size_t>(offset) + length]) << round;
  }
}

// A text searched on after each match is prepared once; each search from a
// place then answers exactly what a new search of the text from there would
// (whole words: nothing before the place is a word), for random texts and
// patterns of letters, blanks, wildcards, multi-byte characters and the
// forms of several bytes of ASCII characters, some cut off by the text's
// end, under every combination of options.
TEST(BufferSearch, SearchesFromEachPlaceAnswerAsANewSearchOfTheRest) {
  std::vector<std::string> pieces = {"a",  "b",  "A",  " ",  "*",    "?",    "\x82", "\x14\x20\xAC",
                                     "\x01\x07", "\x14", "\x01", "((", "))", "x", "\x0F\x41"};
  for (const char ascii : {'a', '(', '*', '?', ' '}) {
    for (const std::string &form : vortan_test::AsciiForms(ascii)) pieces.push_back(form);
  }
  RandomTexts random(pieces, 4321);
  auto next = [&random](uint32_t bound) { return random.Next(bound); };
  auto text = [&random](size_t pieceCount) { return random.Text(pieceCount); };
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string data = text(1 + next(24));
    const std::string pattern = text(1 + next(4));
    const Options options{next(2) == 1, next(2) == 1, next(2) == 1, next(2) == 1};
    corvel::BufferSearch search(data.data(), static_cast<uint16_t>(data.size()), pattern.data(),
                                static_cast<uint16_t>(pattern.size()), options.wildcards, options.caseSensitive,
                                options.accentSensitive, options.wholeWords, 0);
    for (size_t from = 0; from < data.size(); from += corvel::CharacterBytes(data.data() + from, data.size() - from, 0)) {
      if (data.size() - from < pattern.size() || !search.StartsCharacter(from)) continue;
      SCOPED_TRACE(::testing::PrintToString(data) + " from " + std::to_string(from) + " pattern " +
                   ::testing::PrintToString(pattern) + " options " + std::to_string(options.wildcards) +
                   std::to_string(options.caseSensitive) + std::to_string(options.accentSensitive) +
                   std::to_string(options.wholeWords));
      const std::string rest = data.substr(from);
      uint16_t restLength = 0;
      const int32_t alone = Find(rest, pattern, options, &restLength);
      uint16_t length = 0;
      int32_t found = search.FindInRest(from, &length);
      if (found >= 0) found -= static_cast<int32_t>(from);
      ASSERT_EQ(found, alone);
      if (found >= 0) {
        ASSERT_EQ(length, restLength);
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 10000);
}

// The engine's named form reads the search, the replacement, the action and
// the chunk's options from the running operation and answers in the
// session's text areas.
TEST(BufferSearch, ReplaceStringInBufferOfTheRunningOperation) {
  LSXLsiSession session;
  ZarnoRTChunk chunk(nullptr, nullptr);
  std::unique_ptr<ChunkProcessState> state(new ChunkProcessState{});
  state->session = &session;
  state->chunk = &chunk;
  state->text2 = "cat";
  state->text1 = "dog";
  const std::string text = "Cat scat cat.";
  EXPECT_EQ(ReplaceStringInBuffer(text.data(), static_cast<uint16_t>(text.size()), state.get()), 13u);
  EXPECT_STREQ(session.textArea2, "dog sdog dog.");
  EXPECT_STREQ(session.textArea1, "cat");

  chunk.caseSensitive = 1;
  chunk.searchWordBoundaries = 1;
  EXPECT_EQ(ReplaceStringInBuffer(text.data(), static_cast<uint16_t>(text.size()), state.get()), 13u);
  EXPECT_STREQ(session.textArea2, "Cat scat dog.");

  // Action 2399: each match keeps its length; counted search and replacement.
  chunk.caseSensitive = 0;
  chunk.searchWordBoundaries = 0;
  state->action = kActionReplaceText2;
  state->text2 = "c?tXX";
  state->word2 = 3;
  state->wildcards = 1;
  state->text1 = "horse";
  state->word1 = 0;
  EXPECT_EQ(ReplaceStringInBuffer(text.data(), static_cast<uint16_t>(text.size()), state.get()), 13u);
  EXPECT_STREQ(session.textArea2, "hor shor hor.");
  EXPECT_STREQ(session.textArea1, "cat");
  EXPECT_EQ(ReplaceStringInBuffer(text.data(), 3, nullptr), 0u);
}

std::string Replace(const std::string &text, const char *search, const char *replacement, bool sameLength,
                    size_t capacity = 4096, std::string *lastMatch = nullptr, bool *truncated = nullptr,
                    Options options = kPlain) {
  corvel::ReplaceOptions replace;
  replace.search = search;
  replace.replacement = replacement;
  replace.sameLength = sameLength;
  replace.wildcards = options.wildcards;
  replace.caseSensitive = options.caseSensitive;
  replace.wholeWords = options.wholeWords;
  std::string output(capacity + 8, '#');
  char match[64];
  std::strcpy(match, "none");
  size_t length = corvel::ReplaceStringInText(text.data(), static_cast<uint16_t>(text.size()), replace, 0,
                                              output.data(), capacity, match, sizeof match, truncated);
  EXPECT_EQ(output[length], '\0');
  for (size_t i = capacity; i < output.size(); ++i) EXPECT_EQ(output[i], '#') << "written past the output";
  if (lastMatch != nullptr) *lastMatch = match;
  return std::string(output.data(), length);
}

TEST(BufferSearch, ReplaceEveryMatch) {
  std::string match;
  EXPECT_EQ(Replace("a cat and a cat", "cat", "dog", false, 4096, &match), "a dog and a dog");
  EXPECT_EQ(match, "cat");
  EXPECT_EQ(Replace("a Cat", "cat", "lion", false, 4096, &match), "a lion");
  EXPECT_EQ(match, "Cat");
  EXPECT_EQ(Replace("nothing here", "cat", "dog", false, 4096, &match), "nothing here");
  EXPECT_EQ(match, "none");
  EXPECT_EQ(Replace("a cat", "cat", nullptr, false), "a ");
  EXPECT_EQ(Replace("concatenate cat", "cat", "dog", false, 4096, nullptr, nullptr, kWords), "concatenate dog");
  EXPECT_EQ(Replace("x1y x22y", "x*y", "Z", false, 4096, nullptr, nullptr, kWild), "Z Z");
}

TEST(BufferSearch, SameLengthReplacementNeverReadsPastItsEnd) {
  // The replacement takes the place of the match's bytes as far as it
  // reaches: longer ones are cut to the match, shorter ones stay short.
  EXPECT_EQ(Replace("a cat b", "cat", "lions", true), "a lio b");
  EXPECT_EQ(Replace("a cat b", "cat", "ox", true), "a ox b");
  EXPECT_EQ(Replace("a cat b", "cat", "", true), "a  b");
}

TEST(BufferSearch, ReplaceNeverWritesPastItsOutput) {
  bool truncated = false;
  std::string result = Replace("aaaa", "a", "bbb", false, 8, nullptr, &truncated);
  EXPECT_EQ(result, "bbbbbbb");
  EXPECT_TRUE(truncated);
  result = Replace("ab", "a", "x", false, 8, nullptr, &truncated);
  EXPECT_EQ(result, "xb");
  EXPECT_FALSE(truncated);
  // A multi-byte character that does not fit whole is left out.
  result = Replace("a", "a", ("xxxxx" + kEuro).c_str(), false, 8, nullptr, &truncated);
  EXPECT_EQ(result, "xxxxx");
  EXPECT_TRUE(truncated);
  // Large texts: the result is cut at the capacity.
  std::string big(3000, 'a');
  result = Replace(big, "a", "bb", false, 4096, nullptr, &truncated);
  EXPECT_EQ(result.size(), 4095u);
  EXPECT_TRUE(truncated);
}

}  // namespace
