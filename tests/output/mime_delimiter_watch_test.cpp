// labels: mime
// The choice of a MIME message's boundary token as the message's text streams
// past: which lines decide it, the token chosen, and what the choice keeps
// of the text (its numbers, never its lines).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "output/mime_internal.h"

namespace {

constexpr char kToken[] = "00AB12CD34EF5678";

// Feeds `text` to the watch: '^' starts a new stretch (a part's header or
// body), '|' ends one feed of a stretch and starts the next (an attachment's
// bytes come in several). With `byByte` every byte is a feed of its own.
void FeedText(corvel::DelimiterWatch *watch, const std::string &text, bool byByte) {
  std::string feed;
  auto flush = [&]() {
    if (byByte) {
      for (char c : feed) watch->Feed(&c, 1);
    } else {
      watch->Feed(feed);
    }
    feed.clear();
  };
  watch->Begin();
  for (char c : text) {
    if (c == '^' || c == '|') {
      flush();
      if (c == '^') watch->Begin();
    } else {
      feed += c;
    }
  }
  flush();
}

// A line of the level's delimiter with kToken, then `tail` and `eol`.
std::string Line(const char *level, const std::string &tail, const char *eol) {
  return std::string("--=_") + level + " " + kToken + tail + eol;
}

// The token the watch chooses and the numbers it keeps, for lines that decide
// the choice, lines that only look as if they could, and the line ends and
// cuts of the text.
TEST(MimeDelimiterWatch, ChoosesTheTokenOfTheLinesThatDecide) {
  const std::string t = kToken;
  struct Row {
    const char *name;
    std::string text;
    std::string suffix;  // after the preferred token
    size_t kept;
  };
  std::string ascending, descending;
  for (int n = 1; n <= 130; ++n) ascending += "--=_related " + t + "-" + std::to_string(n) + "_=\n";
  for (int n = 200; n >= 1; --n) descending += "--=_mixed " + t + "-" + std::to_string(n) + "_=\r\n";
  const Row rows[] = {
      {"no text", "", "", 0},
      {"ordinary lines", "one\ntwo\r\nthree\rfour", "", 0},
      {"numbers without the token taken", "--=_mixed " + t + "-1_=\n", "", 1},
      {"the token taken by mixed", "--=_mixed " + t + "_=\n", "-1", 0},
      {"the token taken by related", "--=_related " + t + "_=\n", "-1", 0},
      {"the token taken by alternative", "--=_alternative " + t + "_=\n", "-1", 0},
      {"a closing delimiter", "--=_alternative " + t + "_=--\n", "-1", 0},
      {"a closing delimiter with a number", "--=_mixed " + t + "_=\n--=_mixed " + t + "-1_=--\n", "-2", 1},
      {"the least number free",
       "--=_mixed " + t + "_=\n--=_mixed " + t + "-2_=\n--=_mixed " + t + "-1_=\n--=_mixed " + t + "-4_=\n", "-3", 3},
      {"a number free below those held", "--=_mixed " + t + "_=\n--=_mixed " + t + "-2_=\n--=_mixed " + t + "-3_=\n",
       "-1", 2},
      {"numbers of every level count",
       "--=_mixed " + t + "_=\n--=_related " + t + "-1_=\n--=_alternative " + t + "-2_=\n", "-3", 2},
      {"past the first 64 numbers", "--=_related " + t + "_=\n" + ascending, "-131", 130},
      {"numbers that come before the lower ones", "--=_mixed " + t + "_=\n" + descending, "-201", 200},
      {"18 digits", "--=_mixed " + t + "_=\n--=_mixed " + t + "-999999999999999999_=\n", "-1", 1},
      {"19 digits", "--=_mixed " + t + "_=\n--=_mixed " + t + "-1000000000000000000_=\n", "-1", 0},
      {"a leading zero", "--=_mixed " + t + "_=\n--=_mixed " + t + "-01_=\n", "-1", 0},
      {"zero", "--=_mixed " + t + "_=\n--=_mixed " + t + "-0_=\n", "-1", 0},
      {"no digits", "--=_mixed " + t + "_=\n--=_mixed " + t + "-_=\n", "-1", 0},
      {"digits not ended by _=",
       "--=_mixed " + t + "_=\n--=_mixed " + t + "-1_\n--=_mixed " + t + "-1x_=\n--=_mixed " + t + "-1=\n", "-1", 0},
      {"a line that stops short", "--=_mixed " + t + "_\n--=_mixed " + t + "\n--=_mixed\n--=_\n--=\n-\n", "", 0},
      {"another token", "--=_mixed 10AB12CD34EF5678_=\n--=_mixed " + t + "0_=\n--=_mixed " + t.substr(1) + "_=\n", "",
       0},
      {"another level name", "--=_Mixed " + t + "_=\n--=_parallel " + t + "_=\n--=_mixed  " + t + "_=\n", "", 0},
      {"not at the line's start", " --=_mixed " + t + "_=\nx--=_related " + t + "_=\n", "", 0},
      {"CR LF line ends", "x\r\n--=_mixed " + t + "_=\r\n--=_mixed " + t + "-1_=\r\n", "-2", 1},
      {"lone CRs", "x\r--=_mixed " + t + "_=\r--=_mixed " + t + "-1_=\r", "-2", 1},
      {"a line the stretch ends", "x\n--=_mixed " + t + "_=^--=_mixed " + t + "-1_=", "-2", 1},
      {"each stretch starts a line", "x^--=_mixed " + t + "_=", "-1", 0},
      {"a line cut by a part boundary", "x\n--=_mixed " + t + "^_=\n", "", 0},
      {"a number cut by a part boundary", "--=_related " + t + "_=\n--=_mixed " + t + "-1^_=\n", "-1", 0},
      {"a line cut between feeds", "x\n--=_mi|xed " + t + "_|=\n--=_mixed " + t + "-1|2_=\n", "-1", 1},
  };
  for (const Row &row : rows) {
    for (const bool byByte : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (byByte ? ", byte by byte" : ""));
      corvel::DelimiterWatch watch(kToken);
      FeedText(&watch, row.text, byByte);
      EXPECT_EQ(watch.Token(), t + row.suffix);
      EXPECT_EQ(watch.KeptNumbers(), row.kept);
    }
  }
}

// The watch keeps no line: lines that begin as a delimiter does without being
// one leave nothing kept however many there are, and delimiters that repeat
// their numbers keep each number, not each line (the numbers past the bits
// wait in a list that is made unique whenever it doubles).
TEST(MimeDelimiterWatch, KeepsNumbersNotLines) {
  const std::string t = kToken;
  const std::string nearMisses = "--=_\n--=_mixed\r\n--=_related " + t + "\r--=_alternative " + t + " _=\n--=_mixed " +
                                 t + "-\n--=_mixed " + t + "-0_=\n--=_related " + t + "-12_\n" +
                                 "--=_mixed 00AB12CD34EF5679_=\n";
  corvel::DelimiterWatch misses(kToken);
  for (int n = 0; n < 20000; ++n) {
    misses.Begin();
    misses.Feed(nearMisses);
  }
  EXPECT_EQ(misses.KeptNumbers(), 0u);
  EXPECT_EQ(misses.Token(), t);

  // 50 small numbers and 3 past any count of these lines, over and over.
  const std::vector<std::string> numbers = {"1000000000000", "999999999999999999", "123456789012"};
  corvel::DelimiterWatch repeats(kToken);
  repeats.Feed(Line("mixed", "_=", "\n"));
  size_t most = 0;
  for (int round = 0; round < 5000; ++round) {
    repeats.Feed(Line("related", "-" + std::to_string(round % 50 + 1) + "_=", "\r\n"));
    repeats.Feed(Line("alternative", "-" + numbers[round % 3] + "_=", "\r"));
    most = std::max(most, repeats.KeptNumbers());
  }
  const size_t distinct = 50 + numbers.size();
  EXPECT_LE(most, distinct + 64);
  EXPECT_EQ(repeats.Token(), t + "-51");
  EXPECT_EQ(repeats.KeptNumbers(), distinct);
}

}  // namespace
