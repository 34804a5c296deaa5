// Paragraph definitions matched, updated, compared and written out.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/paragraph_definition.h"

using corvel::ReadU16;
using corvel::ReadU32;
using corvel::WriteU16;
using corvel::WriteU32;
using L = corvel::CDPabDefinitionLayout;

namespace {

using Definition = std::array<uint8_t, 90>;
using Criteria = std::array<int, 21>;

// The default definition: left and first-line margins of one inch, no tabs
// and an interval of half an inch, flags 0x0100, length 70.
Definition Plain(uint16_t id = 1) {
  // Zero-filled, so every field not written below starts at 0, including the right margin, tab
  // count, justification and spacing.
  Definition d{};
  WriteU16(d.data(), 0, CDPABDEFINITION);
  WriteU16(d.data(), 2, 70);
  WriteU16(d.data(), L::kId, id);
  WriteU16(d.data(), L::kLeftMargin, 1440);
  WriteU16(d.data(), L::kFirstLineLeftMargin, 1440);
  // With no tab count, the first tab slot holds the interval: 720 is half of the 1440 used for one
  // inch.
  WriteU16(d.data(), L::kTabPositions, 720);
  WriteU16(d.data(), L::kFlags, 0x0100);
  return d;
}

// List kinds are told apart by bits spread over both flag words, so each case sets the pair
// together.
void SetLists(Definition &d, uint16_t flags, uint16_t flags2) {
  WriteU16(d.data(), L::kFlags, flags);
  WriteU16(d.data(), L::kFlags2, flags2);
}

// Updates with no flag words, no shifts.
void Update(Definition &d, Definition &t, Criteria &m, uint32_t set, uint32_t clear, uint32_t implied,
            uint32_t shiftLeft = 0) {
  // Passes zero for the flag words and shifts this helper leaves out. m selects which fields of t
  // are copied into d. The call may also change m, as the implied-list test checks.
  UpdateParagraph(d.data(), t.data(), 0, 0, 0, 0, 0, 0, set, clear, shiftLeft, 0, 0, 0, m.data(), implied, 0);
}

std::string Dump(int form, const Definition &d, int skip) {
  // DumpParagraph gets the buffer size, and the tests rely on it stopping there; the result is
  // read back as a C string.
  char out[4096];
  DumpParagraph(form, d.data(), out, skip, sizeof out);
  return out;
}

// With every criterion zero and no wanted list bits, nothing is compared, so even an all-zero
// template matches.
TEST(MatchParagraph, EmptyCriteriaMatchEveryDefinition) {
  Definition d = Plain();
  Definition t{};
  Criteria m{};
  EXPECT_EQ(MatchParagraph(d.data(), t.data(), 0, 0, m.data()), 1);
}

TEST(MatchParagraph, ListKindsByTheirBits) {
  struct Case {
    uint16_t flags, flags2;
    uint32_t wanted;
    int expected;
  } cases[] = {
      {0x0400, 0x0000, 0x010, 0},  // a bullet is not a circle list
      {0x0400, 0x0800, 0x010, 1},  // circle
      {0x0400, 0x0000, 0x002, 1},  // bullet
      {0x1000, 0x1002, 0x100, 1},  // lower roman
      {0x1000, 0x1002, 0x004, 0},  // not plain numbered
      {0x1000, 0x1802, 0x080, 1},  // lower alpha
      {0x0100, 0x0000, 0x001, 0},  // no list at all
      {0x1000, 0x0000, 0x001, 1},  // any list
  };
  for (const Case &c : cases) {
    Definition d = Plain();
    SetLists(d, c.flags, c.flags2);
    Definition t{};
    Criteria m{};
    // Criterion 19 makes the wanted list kind count. For example, wanted 0x010 (circle) needs
    // 0x0800 in the second flags word besides 0x0400 in the first.
    m[19] = 1;
    EXPECT_EQ(MatchParagraph(d.data(), t.data(), c.wanted, 0, m.data()), c.expected)
        << std::hex << c.flags << " " << c.flags2 << " " << c.wanted;
  }
}

TEST(MatchParagraph, EachGivenAttributeMustBeEqual) {
  Definition d = Plain();
  Definition t = Plain();
  WriteU16(t.data(), L::kLeftMargin, 2880);
  WriteU16(t.data(), L::kJustification, 3);
  Criteria m{};
  m[1] = 1;  // right margins are both 0
  EXPECT_EQ(MatchParagraph(d.data(), t.data(), 0, 0, m.data()), 1);
  // Left margins differ, 1440 against 2880, so the match now fails.
  m[0] = 1;
  EXPECT_EQ(MatchParagraph(d.data(), t.data(), 0, 0, m.data()), 0);
  m[0] = 0;
  // The left margin is no longer tested, and criterion 8 fails on the other field t changed.
  m[8] = 1;
  EXPECT_EQ(MatchParagraph(d.data(), t.data(), 0, 0, m.data()), 0);
  m[8] = 0;
  m[7] = 1;  // same first tab, no tab count
  EXPECT_EQ(MatchParagraph(d.data(), t.data(), 0, 0, m.data()), 1);
}

TEST(MatchParagraph, TabCountsAboveTwentyReadNoFurther) {
  Definition d = Plain();
  Definition t = Plain();
  // Both counts are 500. The test name holds that counts above twenty read no further than twenty
  // slots, so equal counts still match inside the 90-byte buffers.
  WriteU16(d.data(), L::kTabCount, 500);
  WriteU16(t.data(), L::kTabCount, 500);
  Criteria m{};
  m[6] = 1;
  EXPECT_EQ(MatchParagraph(d.data(), t.data(), 0, 0, m.data()), 1);
}

TEST(UpdateParagraph, ImpliedListShiftsTheMarginsAndBack) {
  Definition d = Plain();
  Definition t{};
  Criteria m{};
  m[19] = 1;
  // Setting list bit 0x004 with implied on moves both margins from 1440 to 1800, 360 further in.
  // It sets 0x1000 but not 0x0400 in the flags.
  Update(d, t, m, 0x004, 0, 1);
  EXPECT_EQ(ReadU16(d.data(), L::kLeftMargin), 1800);
  EXPECT_EQ(ReadU16(d.data(), L::kFirstLineLeftMargin), 1800);
  EXPECT_EQ(ReadU16(d.data(), L::kFlags) & 0x1400, 0x1000);
  EXPECT_EQ(m[15], 0) << "the implied markers are given back";

  Definition t2{};
  Criteria clear{};
  clear[20] = 1;
  // Clearing the same bit under criterion 20 takes 1800 back to 1440 and drops both list flag
  // bits, so the shift is undone exactly.
  Update(d, t2, clear, 0, 0x004, 1);
  EXPECT_EQ(ReadU16(d.data(), L::kLeftMargin), 1440);
  EXPECT_EQ(ReadU16(d.data(), L::kFirstLineLeftMargin), 1440);
  EXPECT_EQ(ReadU16(d.data(), L::kFlags) & 0x1400, 0);
}

TEST(UpdateParagraph, ImpliedLeftMarginSetsTheOffsetFormAndTheFirstLine) {
  Definition d = Plain();
  Definition t{};
  WriteU16(t.data(), L::kLeftMargin, 2880);
  Criteria m{};
  m[0] = 1;
  // Implied mode copies t's 2880 into the left margin and also into the first-line margin and both
  // offset fields. It marks them with 0x0014 in the second flags.
  Update(d, t, m, 0, 0, 1);
  EXPECT_EQ(ReadU16(d.data(), L::kLeftMargin), 2880);
  EXPECT_EQ(ReadU16(d.data(), L::kFirstLineLeftMargin), 2880);
  EXPECT_EQ(ReadU16(d.data(), L::kLeftMarginOffset), 2880);
  EXPECT_EQ(ReadU16(d.data(), L::kFirstLineOffset), 2880);
  EXPECT_EQ(ReadU16(d.data(), L::kFlags2) & 0x0014, 0x0014);
  // The length is the word at offset 2, the same word Plain writes as 70.
  EXPECT_EQ(ReadU16(d.data(), 2), 82) << "a 70-byte definition that uses the offset fields grows to 82";
  EXPECT_EQ(ReadU16(d.data(), L::kFlags2) & 0x8000, 0);
}

TEST(UpdateParagraph, WithoutImpliedOnlyTheGivenFieldsChange) {
  Definition d = Plain();
  Definition t{};
  WriteU16(t.data(), L::kLeftMargin, 2880);
  WriteU16(t.data(), L::kSpacingAbove, 2);
  Criteria m{};
  m[0] = 1;
  m[3] = 1;
  // Without implied only the chosen fields change: the first-line margin stays 1440 and the length
  // stays 70.
  Update(d, t, m, 0, 0, 0);
  EXPECT_EQ(ReadU16(d.data(), L::kLeftMargin), 2880);
  EXPECT_EQ(ReadU16(d.data(), L::kFirstLineLeftMargin), 1440);
  EXPECT_EQ(ReadU16(d.data(), L::kSpacingAbove), 2);
  EXPECT_EQ(ReadU16(d.data(), 2), 70);
}

TEST(UpdateParagraph, ThirdFlagsExtendTheDefinitionTo90Bytes) {
  Definition d = Plain();
  Definition t{};
  Criteria m{};
  m[10] = 1;
  // A third-flags value of 2 is written at kFlags3, which lies past 70 and 82 bytes, so the length
  // becomes 90. It also sets 0x8000 in the second flags and the low bit of the extra word.
  UpdateParagraph(d.data(), t.data(), 0x0010, 0, 0, 0, 0x0002, 0, 0, 0, 0, 0, 0, 0, m.data(), 0, 0);
  EXPECT_EQ(ReadU16(d.data(), 2), 90);
  EXPECT_EQ(ReadU16(d.data(), L::kFlags) & 0x0010, 0x0010);
  EXPECT_EQ(ReadU16(d.data(), L::kFlags2) & 0x8000, 0x8000);
  EXPECT_EQ(ReadU32(d.data(), L::kExtraWord) & 1, 1u);
  EXPECT_EQ(ReadU32(d.data(), L::kFlags3), 2u);
}

TEST(UpdateParagraph, TabsCopiedAtMostTwenty) {
  Definition d = Plain();
  Definition t{};
  WriteU16(t.data(), L::kTabCount, 60);
  for (int i = 0; i < 20; ++i) WriteU16(t.data(), L::kTabPositions + 2 * i, static_cast<uint16_t>(100 + i));
  WriteU16(t.data(), L::kFlags, 0x7777);  // right behind the tab positions
  Criteria m{};
  m[6] = 1;
  // t claims 60 tabs, but only twenty positions (100 through 119) are copied. The copy stops
  // before t's flags word, so d keeps 0x0100.
  Update(d, t, m, 0, 0, 0);
  EXPECT_EQ(ReadU16(d.data(), L::kTabCount), 20);
  // Offset 38 is the twentieth slot, 2 * 19, holding 100 + 19.
  EXPECT_EQ(ReadU16(d.data(), L::kTabPositions + 38), 119);
  EXPECT_EQ(ReadU16(d.data(), L::kFlags), 0x0100);
}

TEST(CompareParagraphs, IdsAndUnusedTabsDoNotCount) {
  Definition a = Plain(3);
  Definition b = Plain(9);
  // Tab slot 5 lies past Plain's tab count of 0, so it is not compared, and ids 3 and 9 are
  // ignored too.
  WriteU16(b.data(), L::kTabPositions + 10, 4000);  // beyond the tab count
  EXPECT_EQ(CompareParagraphs(nullptr, a.data(), b.data(), 1), 1);
  WriteU16(b.data(), L::kRightMargin, 10);
  EXPECT_EQ(CompareParagraphs(nullptr, a.data(), b.data(), 1), 0);
}

TEST(CompareParagraphs, LengthsCountOnlyWhenAsked) {
  Definition a = Plain();
  Definition b = Plain();
  WriteU16(b.data(), 2, 82);
  // With the last argument 1, the lengths 70 and 82 count and the definitions differ; with 0 they
  // are equal.
  EXPECT_EQ(CompareParagraphs(nullptr, a.data(), b.data(), 1), 0);
  EXPECT_EQ(CompareParagraphs(nullptr, a.data(), b.data(), 0), 1);
  // A length word that claims more than the buffer holds reads no further.
  WriteU16(b.data(), 2, 60000);
  // Lengths are not counted here, so the oversized word only has to leave the comparison inside
  // the buffers.
  EXPECT_EQ(CompareParagraphs(nullptr, a.data(), b.data(), 0), 1);
}

TEST(DumpParagraph, DefaultDefinitionSkipsToNothing) {
  // Skip 1 leaves out each value equal to its default, and Plain holds only defaults, so nothing
  // is written; skip 0 writes them all.
  EXPECT_EQ(Dump(0, Plain(), 1), "");
  EXPECT_EQ(Dump(0, Plain(), 0),
            "LeftMargin=\"1.00\" RightMargin=\"0.00\" LeftMarginFirst=\"1.00\" Above=\"SINGLE\" Below=\"SINGLE\" "
            "InterLine=\"SINGLE\" TabInterval=\"0.50\" Justify=\"LEFT\"");
}

TEST(DumpParagraph, PropertyFormItems) {
  struct Case {
    const char *name;
    void (*change)(Definition &);
    const char *expected;
  } cases[] = {
      {"lower roman", [](Definition &d) { SetLists(d, 0x1000, 0x1002); }, "Lower_Roman_List"},
      {"tabs",
       [](Definition &d) {
         WriteU16(d.data(), L::kTabCount, 2);
         WriteU16(d.data(), L::kTabPositions, 720);
         WriteU16(d.data(), L::kTabPositions + 2, 2880);
         // Tab types take two bits each. The value 2 shifted by 2 lands in the second tab's field,
         // so the first tab prints as L and the second as D at 2880, that is 2.00.
         WriteU32(d.data(), L::kTabTypes, 2u << 2);
       },
       "Tabs=\"L0.50;D2.00\""},
      {"no flags", [](Definition &d) { WriteU16(d.data(), L::kFlags, 0); }, "NO_FLAGS"},
      {"hide and web",
       [](Definition &d) {
         WriteU16(d.data(), L::kFlags, 0x0110);
         WriteU16(d.data(), L::kFlags2, 0x4001);
       },
       "HIDE_READ HIDE_WEB RTL"},
      {"percent margin",
       [](Definition &d) {
         WriteU16(d.data(), L::kFlags2, 0x0008);
         WriteU16(d.data(), L::kLeftMarginPercent, 25);
       },
       "LeftMarginPercent=\"25%\""},
      {"spacing and justification",
       [](Definition &d) {
         WriteU16(d.data(), L::kSpacingAbove, 2);
         WriteU16(d.data(), L::kLineSpacing, 1);
         WriteU16(d.data(), L::kJustification, 3);
       },
       "Above=\"DOUBLE\" InterLine=\"1.5\" Justify=\"CENTER\""},
  };
  for (const Case &c : cases) {
    Definition d = Plain();
    // Each case starts from Plain and dumps with skip 1, so only the changed fields appear.
    c.change(d);
    EXPECT_EQ(Dump(0, d, 1), c.expected) << c.name;
  }
}

TEST(DumpParagraph, AttributeFormCarriesUnitsOnEveryMargin) {
  Definition d = Plain();
  // Form 1 writes every margin with an inch unit: 720 gives 0.50in and 1440 gives 1.00in.
  WriteU16(d.data(), L::kRightMargin, 720);
  EXPECT_EQ(Dump(1, d, 0),
            " leftmargin='1.00in' rightmargin='0.50in' firstlineleftmargin='1.00in'TabInterval=0.50 Justify=LEFT");
  // Second-flags bit 0x0080 makes the right margin come from its percent field, printed padded to
  // three places.
  WriteU16(d.data(), L::kFlags2, 0x0080);
  WriteU16(d.data(), L::kRightMarginPercent, 5);
  EXPECT_NE(Dump(1, d, 0).find(" rightmargin='  5%'"), std::string::npos);
}

TEST(DumpParagraph, ManyTabsStayInsideTheOutput) {
  Definition d = Plain();
  // A count of 0xFFFF still yields exactly twenty tabs, as the count checked below shows.
  WriteU16(d.data(), L::kTabCount, 0xFFFF);
  // -1440 is stored as an unsigned word yet prints as the signed -1.000000in.
  for (int i = 0; i < 20; ++i) WriteU16(d.data(), L::kTabPositions + 2 * i, static_cast<uint16_t>(-1440));
  char small[40];
  DumpParagraph(1, d.data(), small, 0, sizeof small);
  // The output is cut at the given size: 39 characters and the terminator fill the 40 bytes.
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
  const std::string all = Dump(1, d, 0);
  size_t tabs = 0;
  for (size_t at = all.find("L-1.000000in"); at != std::string::npos; at = all.find("L-1.000000in", at + 1)) ++tabs;
  EXPECT_EQ(tabs, 20u);
}

}  // namespace
