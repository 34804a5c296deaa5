/*
 * Checks that ParseParagraphStrings turns one or two text strings of paragraph settings into two
 * paragraph-definition records, the add and remove flag words, the list words and the four shift
 * values. The `Parsed` fixture fills every output with a known start value, so each test can tell
 * which outputs a string wrote and which it left alone. Lengths are given in inches and stored as
 * 16-bit twips at 1440 per inch; for example 1.5 is 2160 and .25 is 360. The markers record which
 * settings each string gave.
 */
#include "corvel/paragraph_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/session.h"

namespace {

using corvel::ReadU16;
using corvel::ReadU32;
using P = corvel::CDPabDefinitionLayout;

// Everything one call produces, starting from recognisable values.
struct Parsed {
  // Index 0 is filled from the first string and index 1 from the second; the constructor zeroes
  // both.
  _CDPABDEFEXT definitions[2];
  uint16_t flagsAdd = 0, flagsRemove = 0, flags2Add = 0, flags2Remove = 0, flags3Add = 0, flags3Remove = 0;
  // 0xAAAA and the shift value 7 are start values no string produces, so a value that still equals
  // them was not written.
  uint32_t listSet[2] = {0xAAAA, 0xAAAA};
  uint32_t listClear[2] = {0xAAAA, 0xAAAA};
  uint32_t shiftLeftOffset = 7, shiftRightOffset = 7, shiftLeftPercent = 7, shiftRightPercent = 7;
  corvel::ParagraphCriteria markers[2];
  ZarnoStatus status = 0;

  Parsed() {
    std::memset(definitions, 0, sizeof definitions);
    // Each marker element ends up as 0x55555555, not 1, so `Marked` reports false for any marker
    // that a run did not set or clear.
    std::memset(markers, 0x55, sizeof markers);
  }
  // Passes every output by address, so one call fills the whole fixture; `session` may be null, as
  // in most tests.
  ZarnoStatus Run(const char *first, const char *second = nullptr, LSXLsiSession *session = nullptr) {
    status = corvel::ParseParagraphStrings(session, first, second, definitions, &flagsAdd, &flagsRemove, &flags2Add,
                                           &flags2Remove, &flags3Add, &flags3Remove, listSet, listClear,
                                           &shiftLeftOffset, &shiftRightOffset, &shiftLeftPercent,
                                           &shiftRightPercent, markers);
    return status;
  }
  // Reads a 16-bit word at a byte offset taken from the `CDPabDefinitionLayout` constants, so the
  // tests follow the record layout and not fixed numbers.
  uint16_t Word(int i, size_t offset) const { return ReadU16(definitions[i].bytes, offset); }
  bool Marked(int i, int marker) const { return markers[i][marker] == 1; }
};

TEST(ParagraphStrings, Margins) {
  Parsed p;
  ASSERT_EQ(p.Run("LEFTMARGIN=1.5 RIGHTMARGIN=0 LEFTMARGINFIRST=.25"), 0);
  EXPECT_EQ(p.Word(0, P::kLeftMargin), 2160);
  EXPECT_EQ(p.Word(0, P::kRightMargin), 0);
  EXPECT_EQ(p.Word(0, P::kFirstLineLeftMargin), 360);
  EXPECT_TRUE(p.Marked(0, corvel::kGivenLeftMargin));
  EXPECT_TRUE(p.Marked(0, corvel::kGivenRightMargin));
  EXPECT_TRUE(p.Marked(0, corvel::kGivenFirstLineMargin));
  EXPECT_FALSE(p.Marked(0, corvel::kGivenAbove));
  EXPECT_FALSE(p.Marked(1, corvel::kGivenLeftMargin));
}

// A length outside what a 16-bit twips field holds is held at its nearer
// end instead of wrapping into an unrelated value.
TEST(ParagraphStrings, InchValuesOutsideTheFieldAreClamped) {
  struct Case {
    const char *text;
    size_t field;
    uint16_t twips;
  };
  // Lengths below zero give 0 and lengths too large give 65535; 45.5 inches is exactly 65520
  // twips, so it fits and is kept as it is. A negative tab stop ("L-2") is clamped too.
  const Case cases[] = {
      {"RIGHTMARGIN=-5", P::kRightMargin, 0},
      {"LEFTMARGIN=-0.01", P::kLeftMargin, 0},
      {"LEFTMARGIN=100", P::kLeftMargin, 65535},
      {"LEFTMARGINFIRST=45.5", P::kFirstLineLeftMargin, 65520},
      {"LeftMarginOffset=-1", P::kLeftMarginOffset, 0},
      {"TabInterval=1e9", P::kTabPositions, 65535},
      {"Tabs=L-2", P::kTabPositions, 0},
  };
  for (const Case &c : cases) {
    Parsed p;
    ASSERT_EQ(p.Run(c.text), 0) << c.text;
    EXPECT_EQ(p.Word(0, c.field), c.twips) << c.text;
  }
}

TEST(ParagraphStrings, RelativeMarginsAndShifts) {
  Parsed p;
  p.Run("LeftMarginOffset=0.5 RightMarginPercent=0 FirstLineLeftMarginPercent=30 ShiftLeftOffset=-1 "
        "ShiftRightPercent=12");
  EXPECT_EQ(p.Word(0, P::kLeftMarginOffset), 720);
  // The test expects a right-margin percent written as 0 to be stored as 100.
  EXPECT_EQ(p.Word(0, P::kRightMarginPercent), 100);
  EXPECT_EQ(p.Word(0, P::kFirstLinePercent), 30);
  // Each relative setting sets one bit in the second flag word and puts its counterpart in the
  // remove word: 0x0004 against 0x0008 for the left margin, 0x0080 against 0x0040 for the right,
  // 0x0020 against 0x0010 for the first line.
  EXPECT_EQ(p.Word(0, P::kFlags2), 0x0004 | 0x0080 | 0x0020);
  EXPECT_EQ(p.flags2Add, 0x0004 | 0x0080 | 0x0020);
  EXPECT_EQ(p.flags2Remove, 0x0008 | 0x0040 | 0x0010);
  EXPECT_TRUE(p.Marked(0, corvel::kGivenLeftMarginRelative));
  EXPECT_TRUE(p.Marked(0, corvel::kGivenRightMarginRelative));
  EXPECT_TRUE(p.Marked(0, corvel::kGivenFirstLineRelative));
  EXPECT_TRUE(p.Marked(0, corvel::kGivenFlagsAdd));
  // The shifts are 32-bit unsigned, so -1 inch, which is -1440 twips, is stored as its
  // two's-complement bit pattern.
  EXPECT_EQ(p.shiftLeftOffset, static_cast<uint32_t>(-1440));
  EXPECT_EQ(p.shiftRightPercent, 12u);
  EXPECT_EQ(p.shiftRightOffset, 7u);   // not given: untouched
  EXPECT_EQ(p.shiftLeftPercent, 7u);
  EXPECT_TRUE(p.Marked(0, corvel::kGivenShiftLeftOffset));
  EXPECT_TRUE(p.Marked(0, corvel::kGivenShiftRightPercent));
  EXPECT_FALSE(p.Marked(0, corvel::kGivenShiftRightOffset));
}

TEST(ParagraphStrings, SpacingAndJustification) {
  struct Case {
    const char *text;
    size_t field;
    uint16_t value;
  };
  // Spacing names map to small codes: single is 0, 1.5 is 1, double is 2. Case is ignored, and an
  // unknown justification such as "sideways" gives 0.
  const Case cases[] = {
      {"Above=single", P::kSpacingAbove, 0}, {"Below=DOUBLE", P::kSpacingBelow, 2},
      {"InterLine=1.5", P::kLineSpacing, 1}, {"Justify=right", P::kJustification, 1},
      {"Justify=Full", P::kJustification, 2}, {"Justify=CENTER", P::kJustification, 3},
      {"Justify=none", P::kJustification, 4}, {"Justify=sideways", P::kJustification, 0},
  };
  for (const Case &c : cases) {
    Parsed p;
    // Filling the record with 0x77 shows that a run writes only the field it names.
    std::memset(p.definitions, 0x77, sizeof p.definitions);
    p.Run(c.text);
    EXPECT_EQ(p.Word(0, c.field), c.value) << c.text;
    EXPECT_EQ(p.Word(0, P::kLeftMargin), 0x7777) << "fields not named keep their values";
  }
}

TEST(ParagraphStrings, Tabs) {
  Parsed p;
  p.Run("Tabs=L1,R2.5;C4");
  EXPECT_EQ(p.Word(0, P::kTabCount), 3);
  EXPECT_EQ(p.Word(0, P::kTabPositions), 1440);
  EXPECT_EQ(p.Word(0, P::kTabPositions + 2), 3600);
  EXPECT_EQ(p.Word(0, P::kTabPositions + 4), 5760);
  // Each tab stop has two bits of type, and stop i uses bits 2i and 2i+1. Here R in the second
  // stop gives 1<<2 and C in the third gives 3<<4; L is 0.
  EXPECT_EQ(ReadU32(p.definitions[0].bytes, P::kTabTypes), (1u << 2) | (3u << 4));
  EXPECT_TRUE(p.Marked(0, corvel::kGivenTabs));

  Parsed two;
  // The quoted list holds three words but only two tab stops come out, so "x" gives no stop.
  two.Run("Tabs='1 2 x'");
  EXPECT_EQ(two.Word(0, P::kTabCount), 2);

  Parsed interval;
  interval.Run("TabInterval=0.5");
  EXPECT_EQ(interval.Word(0, P::kTabCount), 0);
  EXPECT_EQ(interval.Word(0, P::kTabPositions), 720);
  EXPECT_TRUE(interval.Marked(0, corvel::kGivenTabInterval));

  Parsed empty;
  std::memset(empty.definitions, 0x77, sizeof empty.definitions);
  // An empty Tabs value writes zero for both the count and the first position over the 0x77 fill.
  // The Justify that follows it is still read.
  empty.Run("Tabs= Justify=LEFT");
  EXPECT_EQ(empty.Word(0, P::kTabCount), 0);
  EXPECT_EQ(empty.Word(0, P::kTabPositions), 0);
}

TEST(ParagraphStrings, TwentyTabStopsFitTheDefinition) {
  std::string tabs = "Tabs=\"";
  // Asks for 22 stops; only 20 fit, and the right margin after the quoted list is still read,
  // giving 3 × 1440 = 4320.
  for (int i = 1; i <= 22; ++i) tabs += "D" + std::to_string(i) + " ";
  tabs += "\" RIGHTMARGIN=3";
  Parsed p;
  std::memset(p.definitions, 0x77, sizeof p.definitions);
  p.Run(tabs.c_str());
  EXPECT_EQ(p.Word(0, P::kTabCount), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p.Word(0, P::kTabPositions + 2 * i), (i + 1) * 1440) << i;
  // The tab-type word holds sixteen stops; the fields after the positions are intact.
  EXPECT_EQ(ReadU32(p.definitions[0].bytes, P::kTabTypes), 0xAAAAAAAAu);
  EXPECT_EQ(p.Word(0, P::kFlags), 0);
  EXPECT_EQ(p.Word(0, P::kRightMargin), 4320);
  EXPECT_EQ(p.Word(0, P::kLeftMarginOffset), 0x7777);
  EXPECT_EQ(p.Word(1, P::kTabCount), 0x7777);
}

TEST(ParagraphStrings, FlagWords) {
  Parsed p;
  // Flag words with a sign go only to the add or remove words, leave the definition's flag word at
  // 0, and set the FlagsAdd or FlagsRemove markers instead of kGivenFlags.
  p.Run("+HIDE_READ -HIDE_PRINT");
  EXPECT_EQ(p.Word(0, P::kFlags), 0);
  EXPECT_EQ(p.flagsAdd, 0x0010);
  EXPECT_EQ(p.flagsRemove, 0x0040);
  EXPECT_TRUE(p.Marked(0, corvel::kGivenFlagsAdd));
  EXPECT_TRUE(p.Marked(0, corvel::kGivenFlagsRemove));
  EXPECT_FALSE(p.Marked(0, corvel::kGivenFlags));

  Parsed bare;
  bare.Run("KEEP_TOGETHER HIDE_WEB RTL HIDE_MOBILE");
  // Bare words are written straight into the definition; the three words here land in three
  // different flag fields.
  EXPECT_EQ(bare.Word(0, P::kFlags), 0x0004);
  EXPECT_EQ(bare.Word(0, P::kFlags2), 0x0001 | 0x4000);
  EXPECT_EQ(ReadU32(bare.definitions[0].bytes, P::kFlags3), 0x0002u);
  EXPECT_TRUE(bare.Marked(0, corvel::kGivenFlags));

  Parsed none;
  // NO_FLAGS leaves the flag word at 0 even though HIDE_READ comes before it in the string.
  none.Run("HIDE_READ NO_FLAGS");
  EXPECT_EQ(none.Word(0, P::kFlags), 0);
  EXPECT_TRUE(none.Marked(0, corvel::kGivenFlags));

  Parsed margin;
  // A bare margin-mode word sets its bit and also puts the opposite mode's bit in the remove word.
  margin.Run("LM_PERCENT");
  EXPECT_EQ(margin.Word(0, P::kFlags2), 0x0008);
  EXPECT_EQ(margin.flags2Remove, 0x0004);
  EXPECT_TRUE(margin.Marked(0, corvel::kGivenFlagsRemove));
  Parsed minus;
  minus.Run("-RM_OFFSET");
  EXPECT_EQ(minus.flags2Remove, 0x0040);
  Parsed plus;
  plus.Run("+LMF_OFFSET");
  EXPECT_EQ(plus.flags2Add, 0x0010);
  EXPECT_EQ(plus.flags2Remove, 0x0020);

  Parsed embedded;
  embedded.Run("HIDE_PREVIEW_READ");
  EXPECT_EQ(embedded.Word(0, P::kFlags), 0x2000);  // HIDE_READ is not read out of it
}

TEST(ParagraphStrings, ListWords) {
  struct Case {
    const char *text;
    uint32_t set;
    uint32_t clear;
  };
  // Set and clear values come from a table walked in its own order, so "NUMBERED_LIST BULLET" and
  // "BULLET NUMBERED_LIST" give the same result.
  const Case cases[] = {
      {"BULLET +NUMBERED_LIST", 6, 0},
      {"NUMBERED_LIST BULLET", 4, 0},   // the table's order, not the string's
      {"BULLET NUMBERED_LIST", 4, 0},
      {"LIST_TYPE +SQUARE_LIST", 33, 0},
      {"-LIST_TYPE -CHECKED_LIST", 0, 9},
      {"Justify=LEFT", 0, 0},
  };
  for (const Case &c : cases) {
    Parsed p;
    p.Run(c.text);
    EXPECT_EQ(p.listSet[0], c.set) << c.text;
    EXPECT_EQ(p.listClear[0], c.clear) << c.text;
    EXPECT_EQ(p.listSet[1], 0xAAAAu) << c.text;
  }
}

TEST(ParagraphStrings, SecondStringFillsTheSecondDefinition) {
  Parsed p;
  // The add word is ORed into and not reset, so this start bit survives both strings.
  p.flagsAdd = 0x0100;
  std::memset(p.definitions, 0x77, sizeof p.definitions);
  p.Run("LEFTMARGIN=1 +HIDE_READ", "LEFTMARGIN=2 +HIDE_EDIT BULLET ShiftLeftOffset=3");
  EXPECT_EQ(p.Word(0, P::kLeftMargin), 1440);
  EXPECT_EQ(p.Word(1, P::kLeftMargin), 2880);
  EXPECT_EQ(p.flagsAdd, 0x0100 | 0x0010 | 0x0020);
  EXPECT_EQ(p.listSet[1], corvel::kListBullet);
  EXPECT_EQ(p.listSet[0], 0u);
  EXPECT_EQ(p.shiftLeftOffset, 7u);  // only the first string gives shifts
  EXPECT_TRUE(p.Marked(1, corvel::kGivenLeftMargin));
  EXPECT_TRUE(p.Marked(1, corvel::kGivenFlagsAdd));
}

TEST(ParagraphStrings, MissingFirstStringChangesNothing) {
  Parsed p;
  std::memset(p.definitions, 0x77, sizeof p.definitions);
  // With a null first string the call fails and the outputs for the second string stay untouched,
  // markers included.
  EXPECT_EQ(p.Run(nullptr, "LEFTMARGIN=1"), corvel::kStatusBadDefinition);
  EXPECT_EQ(p.Word(1, P::kLeftMargin), 0x7777);
  EXPECT_EQ(p.markers[1][0], 0x55555555);
  Parsed empty;
  std::memset(empty.definitions, 0x77, sizeof empty.definitions);
  // An empty first string succeeds and leaves the definition as it was, but clears the markers.
  EXPECT_EQ(empty.Run("", nullptr), 0);
  EXPECT_EQ(empty.Word(0, P::kFlags), 0x7777);  // an empty string is skipped
  EXPECT_EQ(empty.markers[0][0], 0);
}

TEST(ParagraphStrings, ValuesPassThroughTheSessionsTextArea) {
  LSXLsiSession session;
  Parsed p;
  // With a session given, the value is still read as CENTER, justification code 3.
  p.Run("Justify=CENTER", nullptr, &session);
  EXPECT_EQ(p.Word(0, P::kJustification), 3);
}

}  // namespace
