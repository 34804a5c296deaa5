// The locale-independent readers of digits that the colour, font, link,
// reference and option readers share.
#include "foundation/format_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace {

TEST(DigitReaders, DigitsOfEitherBaseAndOnlyASCIIOnes) {
  struct Case {
    uint32_t c;
    int decimal, hex;
  } cases[] = {
      {'0', 0, 0},    {'9', 9, 9},     {'a', -1, 10},  {'F', -1, 15},     {'f', -1, 15},   {'g', -1, -1},
      {'G', -1, -1},  {'/', -1, -1},   {':', -1, -1},  {'@', -1, -1},     {'`', -1, -1},   {0, -1, -1},
      // Code points whose low byte is a digit are none.
      {0x130, -1, -1}, {0x161, -1, -1}, {0xFF10, -1, -1}, {0x80 + '1', -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(corvel::DigitValue(c.c, false), c.decimal);
    EXPECT_EQ(corvel::DigitValue(c.c, true), c.hex);
    if (c.c < 0x80) {
      EXPECT_EQ(corvel::HexDigitValue(static_cast<char>(c.c)), c.hex);
    }
  }
}

// Hexadecimal numbers read up to the first character that is no digit, and
// never past the count asked for or the end of the text.
TEST(DigitReaders, LeadingHexStopsAtTheFirstCharacterThatIsNone) {
  struct Case {
    const char *text;
    size_t most;
    uint32_t value;
    size_t digits;
  } cases[] = {
      {"ff", 2, 0xFF, 2},           {"aB9", 2, 0xAB, 2},        {"1g", 2, 0x1, 1},
      {"g1", 2, 0, 0},              {"", 8, 0, 0},              {"DEADbeef12", 8, 0xDEADBEEF, 8},
      {"0000001", 8, 1, 7},         {"FFFFFFFF", 8, 0xFFFFFFFF, 8}, {"12 34", 8, 0x12, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    size_t digits = 99;
    EXPECT_EQ(corvel::LeadingHex(c.text, c.most, &digits), c.value);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(corvel::AllHexDigits(c.text, c.most), c.digits == c.most);
  }
}

// Numbers lead texts as atof and atol read them: white space of every kind
// and one sign first; whole numbers held inside the 32-bit range.
TEST(NumberReaders, LeadingNumbersAsTheCLibraryReadsThem) {
  struct Case {
    const char *text;
    double real;
    int32_t whole;
  } cases[] = {
      {"12.5px", 12.5, 12},         {" \t\n\r\f\v-3.25", -3.25, -3}, {"+7", 7, 7},
      {"--7", 0, 0},                {"1e3", 1000, 1},                 {"px", 0, 0},
      {"99999999999", 99999999999.0, 2147483647},                    {"-99999999999", -99999999999.0, INT32_MIN},
      {"", 0, 0},                   {"\n\n42", 42, 42},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(corvel::LeadingReal(c.text), c.real);
    EXPECT_EQ(corvel::LeadingWhole(c.text), c.whole);
  }
}

}  // namespace
