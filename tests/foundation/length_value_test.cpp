/*
 * Tests how LengthValue text is read and written. ParseLengthValue fills a LengthValue from text:
 * it sets keyword flags for auto and inherit, or an amount and a unit, and its last argument
 * decides what happens to a bare number and to the amount and unit under "auto". FormatLengthValue
 * appends the value's text to whatever the buffer already holds. IsNumericAttributeValue and
 * NumericAttributeText decide whether a value may stand as a page attribute. WriteLengthValue and
 * ReadLengthValue store a value at a byte offset in a record.
 */
#include "corvel/length_value.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Sets every field, so a test can start from a known earlier state and see which fields a call
// overwrites.
LengthValue Value(uint16_t flags, double amount, uint8_t unit) {
  LengthValue v;
  v.flags = flags;
  v.amount = amount;
  v.unit = unit;
  return v;
}

TEST(LengthValue, ParsesNumbersAndUnits) {
  struct Case {
    const char *text;
    double amount;
    uint8_t unit;
  } cases[] = {
      {"10px", 10, corvel::kUnitPixels},   {"50%", 50, corvel::kUnitPercent},  {"1.5in", 2160, corvel::kUnitTwips},
      {"2em", 2, corvel::kUnitEm},         {"3ex", 3, corvel::kUnitEx},        {"4ch", 4, corvel::kUnitCh},
      {"1inch", 1440, corvel::kUnitTwips}, {"12", 12, corvel::kUnitPixels},    {"12PX", 12, corvel::kUnitPixels},
      {"-2.5em", -2.5, corvel::kUnitEm},   {"+3px", 3, corvel::kUnitPixels},   {"px", 0, corvel::kUnitPixels},
      {"  7px", 7, corvel::kUnitPixels},   {"1e2px", 100, corvel::kUnitPixels}, {"inf px", 0, corvel::kUnitPixels},
  };
  for (const Case &c : cases) {
    // Amount 99 and unit ex are set first so that each case must overwrite both, while flags must
    // stay 0.
    LengthValue v = Value(0, 99, corvel::kUnitEx);
    ParseLengthValue(&v, c.text, 0);
    EXPECT_DOUBLE_EQ(v.amount, c.amount) << c.text;
    EXPECT_EQ(v.unit, c.unit) << c.text;
    EXPECT_EQ(v.flags, 0) << c.text;
  }
}

// With the last argument 1, a bare "12" keeps the unit already held, where 0 would give pixels; an
// explicit unit still replaces it.
TEST(LengthValue, KeepUnitLeavesTheDefaultForABareNumber) {
  LengthValue v = Value(0, 0, corvel::kUnitPercent);
  ParseLengthValue(&v, "12", 1);
  EXPECT_EQ(v.amount, 12);
  EXPECT_EQ(v.unit, corvel::kUnitPercent);
  ParseLengthValue(&v, "12em", 1);
  EXPECT_EQ(v.unit, corvel::kUnitEm);
}

// Keywords are matched without regard to case. With 0, a single keyword sets only its flag. With
// 1, or when both keywords appear, the amount is zeroed and the unit cleared.
TEST(LengthValue, AutoAndInherit) {
  LengthValue v = Value(0, 5, corvel::kUnitEm);
  ParseLengthValue(&v, "auto", 0);
  EXPECT_EQ(v.flags, corvel::kLengthAuto);
  EXPECT_EQ(v.amount, 5) << "amount and unit untouched";
  EXPECT_EQ(v.unit, corvel::kUnitEm);

  v = Value(0, 5, corvel::kUnitEm);
  ParseLengthValue(&v, "auto", 1);
  EXPECT_EQ(v.flags, corvel::kLengthAuto);
  EXPECT_EQ(v.amount, 0);
  EXPECT_EQ(v.unit, corvel::kUnitNone);

  v = Value(0, 5, corvel::kUnitEm);
  ParseLengthValue(&v, "INHERIT", 0);
  EXPECT_EQ(v.flags, corvel::kLengthInherit);
  EXPECT_EQ(v.unit, corvel::kUnitEm);

  v = Value(0, 5, corvel::kUnitEm);
  ParseLengthValue(&v, "auto inherit", 0);
  EXPECT_EQ(v.flags, corvel::kLengthAuto | corvel::kLengthInherit);
  EXPECT_EQ(v.unit, corvel::kUnitNone);
}

// A plain length clears any earlier flags; 2in gives 2 × 1440 = 2880 twips.
TEST(LengthValue, APlainLengthClearsAnEarlierAutoOrInherit) {
  LengthValue v = Value(corvel::kLengthInherit, 0, corvel::kUnitNone);
  ParseLengthValue(&v, "10px", 0);
  EXPECT_EQ(v.flags, 0);
  EXPECT_EQ(v.amount, 10);
  EXPECT_EQ(v.unit, corvel::kUnitPixels);
  v = Value(corvel::kLengthAuto, 0, corvel::kUnitNone);
  ParseLengthValue(&v, "2in", 1);
  EXPECT_EQ(v.flags, 0);
  EXPECT_EQ(v.amount, 2880);
  EXPECT_EQ(v.unit, corvel::kUnitTwips);
}

TEST(LengthValue, FormatsAndAppends) {
  struct Case {
    LengthValue value;
    const char *text;
  } cases[] = {
      {Value(0, 2160, corvel::kUnitTwips), "1.500000in"},
      {Value(0, 12.9, corvel::kUnitPixels), "12px"},
      {Value(0, -12.9, corvel::kUnitPixels), "-12px"},
      {Value(0, 50, corvel::kUnitPercent), "50%"},
      {Value(0, 2.7, corvel::kUnitEm), "2em"},
      {Value(0, 3, corvel::kUnitEx), "3ex"},
      {Value(0, 4, corvel::kUnitCh), "4ch"},
      {Value(0, 4, 9), ""},
      {Value(corvel::kLengthAuto, 0, corvel::kUnitNone), "auto"},
      {Value(corvel::kLengthAuto | corvel::kLengthInherit, 0, corvel::kUnitNone), "auto inherit"},
      {Value(0, 1e30, corvel::kUnitPixels), "2147483647px"},
  };
  for (const Case &c : cases) {
    char buffer[64] = "";
    FormatLengthValue(&c.value, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text);
  }
  char buffer[64] = "left: ";
  LengthValue v = Value(0, 10, corvel::kUnitPixels);
  FormatLengthValue(&v, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "left: 10px");
  // The text is appended after "w:", and the six-byte capacity leaves room for three digits and
  // the terminator.
  char small[6] = "w:";
  v = Value(0, 12345, corvel::kUnitPixels);
  FormatLengthValue(&v, small, sizeof small);
  EXPECT_STREQ(small, "w:123") << "cut at the capacity";
}

// Only a number with an optional unit may stand as a size or spacing
// attribute of a page.
TEST(LengthValue, NumericAttributeValues) {
  const struct {
    const char *text;
    bool numeric;
  } cases[] = {
      {"5", true},     {"5.5", true},   {"5px", true},    {"50%", true},
      {"1.5em", true}, {"123456789012345", true},          {"1234567890123456", false},
      {nullptr, false}, {"", false},    {"px", false},    {".5", false},
      {"-5", false},   {"5 px", false}, {"5%px", false},  {"5'", false},
      {"5\" x=\"", false}, {"5\n", false}, {"5>", false}, {"5&#39;", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(IsNumericAttributeValue(c.text), c.numeric) << (c.text != nullptr ? c.text : "NULL");
  }
}

// The spacing attributes of pictures, in the quotes each writer of id-name
// records uses; a value that is no number gives nothing.
TEST(LengthValue, NumericAttributeTextTakesNumbersOnly) {
  // Builds name, '=', the value in the given quote character and a trailing space.
  EXPECT_EQ(NumericAttributeText("hspace", "4", '\''), "hspace='4' ");
  EXPECT_EQ(NumericAttributeText("vspace", "5.5px", '"'), "vspace=\"5.5px\" ");
  EXPECT_EQ(NumericAttributeText("hspace", "5\"><x", '"'), "");
  EXPECT_EQ(NumericAttributeText("vspace", nullptr, '\''), "");
}

TEST(LengthValue, RecordFormRoundTrips) {
  uint8_t record[16];
  // The 0xEE fill shows which bytes the write leaves alone: everything before offset 2 and from
  // offset 14 on.
  std::memset(record, 0xEE, sizeof record);
  LengthValue v = Value(corvel::kLengthInherit, 1.25, corvel::kUnitEm);
  corvel::WriteLengthValue(record, 2, v);
  EXPECT_EQ(record[0], 0xEE);
  // The flags take bytes 2 and 3 and the unit byte 12, with byte 13 zero; the amount between them
  // is checked by reading it back as 1.25.
  EXPECT_EQ(record[2], 0x02);
  EXPECT_EQ(record[3], 0x00);
  EXPECT_EQ(record[12], corvel::kUnitEm);
  EXPECT_EQ(record[13], 0);
  EXPECT_EQ(record[14], 0xEE);
  LengthValue back = corvel::ReadLengthValue(record, 2);
  EXPECT_EQ(back.flags, v.flags);
  EXPECT_EQ(back.amount, 1.25);
  EXPECT_EQ(back.unit, v.unit);
}

}  // namespace
