#include "corvel/bounded.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using corvel::BoundedAppend;
using corvel::BoundedAppendFormat;
using corvel::BoundedCopy;
using corvel::BoundedCopyN;
using corvel::BoundedFormat;

TEST(Bounded, CharacterLengthsOfLmbcsLeadBytes) {
  for (int b = 0; b < 256; ++b) {
    size_t expected = 1;
    if ((b >= 0x01 && b <= 0x06) || b == 0x08 || b == 0x0B || b == 0x0F) expected = 2;
    if (b >= 0x10 && b <= 0x14) expected = 3;
    EXPECT_EQ(corvel::LmbcsCharLength(static_cast<uint8_t>(b)), expected) << b;
  }
}

// A text of 1-, 2- and 3-byte characters: "ab", 01 80, "c", 14 20 AC, "d".
const char kMixed[] = "ab\x01\x80" "c\x14\x20\xAC" "d";

// A character outside the Basic Multilingual Plane is two LMBCS characters of
// group 0x14, its high and its low surrogate: a cut never parts them. A lone
// surrogate is a character of its own.
TEST(Bounded, FitLengthKeepsSurrogatePairsWhole) {
  // "a", U+1F601 (D83D DE01), "b", a lone high surrogate, "c".
  const std::string text = std::string("a\x14\xD8\x3D\x14\xDE\x01" "b\x14\xD8\x3D" "c", 12);
  const size_t expected[] = {0, 1, 1, 1, 1, 1, 1, 7, 8, 8, 8, 11, 12};
  for (size_t limit = 0; limit <= text.size(); ++limit) {
    EXPECT_EQ(corvel::LmbcsFitLength(text.data(), text.size(), limit), expected[limit]) << limit;
  }
  // The text's end cuts the pair: the high surrogate stands alone.
  EXPECT_EQ(corvel::LmbcsFitLength(text.data(), 4, 4), 4u);
  EXPECT_EQ(corvel::LmbcsFitLength(text.data(), 6, 6), 4u);
  EXPECT_EQ(corvel::LmbcsCharacterBytes(text.data() + 1, text.size() - 1), 6u);
  EXPECT_EQ(corvel::LmbcsCharacterBytes(text.data() + 1, 3), 3u);
  EXPECT_EQ(corvel::LmbcsCharacterBytes(text.data() + 1, 2), 2u);
  EXPECT_EQ(corvel::LmbcsCharacterBytes(text.data() + 8, 4), 3u);
  // A low surrogate first, and a high one before another high one, are no pairs.
  const char lowFirst[] = "\x14\xDE\x01\x14\xD8\x3D";
  EXPECT_EQ(corvel::LmbcsCharacterBytes(lowFirst, 6), 3u);
  EXPECT_EQ(corvel::LmbcsFitLength(lowFirst, 6, 5), 3u);
  const char twoHigh[] = "\x14\xD8\x3D\x14\xD8\x3D";
  EXPECT_EQ(corvel::LmbcsFitLength(twoHigh, 6, 5), 3u);
  // A unit whose low byte is zero is written 14 F6 <high>: U+1F600, U+10000,
  // and a pair as earlier writers stored U+1F600.
  for (const char *pair : {"\x14\xD8\x3D\x14\xF6\xDE", "\x14\xF6\xD8\x14\xF6\xDC", "\x14\xD8\x3D\x14\xDE"}) {
    const std::string bytes(pair, 6);
    SCOPED_TRACE(bytes);
    EXPECT_EQ(corvel::LmbcsCharacterBytes(bytes.data(), bytes.size()), 6u);
    EXPECT_EQ(corvel::LmbcsFitLength(bytes.data(), bytes.size(), 5), 0u);
  }
  // The bounded writes cut as the fit does.
  char area[6];
  EXPECT_EQ(BoundedCopyN(area, sizeof area, text.data(), text.size()), 1u);
  EXPECT_STREQ(area, "a");
}

TEST(Bounded, CopyCutsBeforeACharacterThatWouldCrossTheEnd) {
  struct Case {
    size_t capacity;
    const char *expected;
  } cases[] = {
      {1, ""},                               // room for the NUL only
      {3, "ab"},
      {4, "ab"},                             // 01 80 would need bytes 2-3 and the NUL
      {5, "ab\x01\x80"},
      {6, "ab\x01\x80" "c"},
      {8, "ab\x01\x80" "c"},                 // the 3-byte character needs 9 bytes in all
      {9, "ab\x01\x80" "c\x14\x20\xAC"},
      {10, kMixed},
      {64, kMixed},
  };
  for (const Case &c : cases) {
    char area[64];
    std::memset(area, 'X', sizeof area);
    size_t length = BoundedCopy(area, c.capacity, kMixed);
    EXPECT_STREQ(area, c.expected) << c.capacity;
    EXPECT_EQ(length, std::strlen(c.expected)) << c.capacity;
    if (c.capacity < sizeof area) {
      EXPECT_EQ(area[c.capacity], 'X') << "wrote past the capacity";
    }
  }
}

TEST(Bounded, ZeroCapacityAndNullTextsWriteNothingHarmful) {
  char area[4] = {'X', 'X', 'X', 'X'};
  EXPECT_EQ(BoundedCopy(area, 0, "abc"), 0u);
  EXPECT_EQ(area[0], 'X');
  EXPECT_EQ(BoundedCopy(area, sizeof area, nullptr), 0u);
  EXPECT_STREQ(area, "");
  EXPECT_EQ(BoundedAppend(area, sizeof area, nullptr), 0u);
}

TEST(Bounded, CountedCopyTakesTheGivenBytesOnly) {
  char area[16];
  EXPECT_EQ(BoundedCopyN(area, "abcdef", 3), 3u);
  EXPECT_STREQ(area, "abc");
  // A count that ends inside a 2-byte character drops that character.
  EXPECT_EQ(BoundedCopyN(area, "a\x02\x41z", 2), 1u);
  EXPECT_STREQ(area, "a");
}

TEST(Bounded, AppendKeepsWhatIsThereAndCutsTheRest) {
  char area[8];
  BoundedCopy(area, "abc");
  EXPECT_EQ(BoundedAppend(area, "de"), 5u);
  EXPECT_STREQ(area, "abcde");
  EXPECT_EQ(BoundedAppend(area, "\x10\x20\x21" "f"), 5u);   // 3 bytes would need 9
  EXPECT_STREQ(area, "abcde");
  EXPECT_EQ(BoundedAppend(area, "fgh"), 7u);
  EXPECT_STREQ(area, "abcdefg");
}

TEST(Bounded, AppendTerminatesAnAreaThatHasNoNul) {
  char area[6];
  std::memcpy(area, "abcd\x01\x80", 6);
  EXPECT_EQ(BoundedAppend(area, "z"), 5u);
  EXPECT_STREQ(area, "abcdz");
}

TEST(Bounded, OverlappingSourceIsCopiedIntact) {
  char area[32];
  BoundedCopy(area, "0123456789");
  BoundedCopy(area, area + 3);
  EXPECT_STREQ(area, "3456789");
  BoundedCopy(area, "name");
  BoundedFormat(area, sizeof area, "[%s] %s", area, area);
  EXPECT_STREQ(area, "[name] name");
}

TEST(Bounded, FormatCutsAtACharacterBoundary) {
  char area[6];
  EXPECT_EQ(BoundedFormat(area, sizeof area, "%s%d", "ab\x01\x80", 7), 5u);
  EXPECT_STREQ(area, "ab\x01\x80" "7");
  EXPECT_EQ(BoundedFormat(area, 5, "%s", "abc\x01\x80"), 3u);
  EXPECT_STREQ(area, "abc");
  BoundedCopy(area, "ab");
  EXPECT_EQ(BoundedAppendFormat(area, sizeof area, "%u", 12345u), 5u);
  EXPECT_STREQ(area, "ab123");
}

TEST(Bounded, LongFormattedTextsUseTheWholeArea) {
  static char area[70000];
  std::string big(69000, 'x');
  EXPECT_EQ(BoundedFormat(area, sizeof area, "%s!", big.c_str()), 69001u);
  EXPECT_EQ(BoundedFormat(area, 1000, "%s!", big.c_str()), 999u);
  EXPECT_EQ(std::strlen(area), 999u);
}

}  // namespace
