// The locale-independent readers of digits that the colour, font, link,
// reference and option readers share, and the writers of numbers.
#include "foundation/format_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "test_env.h"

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

// Numbers written into output, properties and headers: the text printf gives
// in the C locale, whatever locale the program has set.
TEST(FormatText, NumbersAreWrittenAsTheCLocaleWritesThem) {
  const double values[] = {0,     -0.0,   1.5,     -2.25,   1.0 / 3, 123456,  1234567, 1e-5,
                           1e21,  0.0001, 2.5e-300, 1e300,  -7.125,  100,     0.1,     99999.95};
  auto expected = [](const char *format, double value, int decimals) {
    char text[64];
    if (decimals < 0) {
      std::snprintf(text, sizeof text, format, value);
    } else {
      std::snprintf(text, sizeof text, format, decimals, value);
    }
    return std::string(text);
  };
  std::vector<std::string> inC;
  for (const double value : values) {
    char buffer[32];
    inC.push_back(corvel::FormatGeneral(value, buffer));
    EXPECT_EQ(inC.back(), expected("%g", value, -1)) << value;
    if (std::fabs(value) < 1e15) {
      EXPECT_STREQ(corvel::FormatFixed(value, 3, buffer), expected("%.*f", value, 3).c_str()) << value;
    }
  }
  char buffer[32];
  EXPECT_STREQ(corvel::FormatGeneral(std::numeric_limits<double>::infinity(), buffer), "inf");

  // A program that writes a decimal comma gets the same texts.
  const std::string comma = vortan_test::CommaLocale();
  if (comma.empty()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  vortan_test::ScopedLocale locale(comma);
  ASSERT_TRUE(locale.ok);
  char printed[16];
  std::snprintf(printed, sizeof printed, "%g", 1.5);
  ASSERT_STREQ(printed, "1,5") << "the locale writes no comma";
  for (size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(corvel::FormatGeneral(values[i], buffer), inC[i]) << values[i];
  }
  EXPECT_STREQ(corvel::FormatFixed(1.5, 2, buffer), "1.50");
}

}  // namespace
