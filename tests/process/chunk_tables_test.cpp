// The engine's vocabulary tables and their look-ups.
#include "corvel/chunk_tables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(TargetTypes, NamesByNumberAndFallback) {
  // Type 0 is named "Everything". Type 38 has no name, so the caller's fallback comes back, and
  // with a null fallback the result is null.
  EXPECT_STREQ(LookupTargetTypeName(0, "x"), "Everything");
  EXPECT_STREQ(LookupTargetTypeName(33, "x"), "GraphicHotspot");
  EXPECT_STREQ(LookupTargetTypeName(37, "x"), "DelimitedHTML");
  EXPECT_STREQ(LookupTargetTypeName(38, "fallback"), "fallback");
  EXPECT_EQ(LookupTargetTypeName(0xFFFF, nullptr), nullptr);
}

TEST(TargetTypes, LookupByNamePrefix) {
  struct Case {
    const char *name;
    uint16_t type;
  } cases[] = {
      {"table", 1},         {"Tables", 1},          {"Tabl", 0},           {"", 0},
      {"TABLE 2", 1},       {"GraphicHotspot", 15}, {"ParagraphList", 21}, {"delimitedhtml", 37},
      {"NonBlankText", 35}, {"Record", 12},         {"XHTML", 26},         {"Nothing", 0},
  };
  // Matching ignores case and accepts names that run past a table entry, such as "Tables" or
  // "TABLE 2". A name shorter than any entry, like "Tabl", or an empty name gives 0.
  for (const Case &c : cases) EXPECT_EQ(LookupTargetType(c.name), c.type) << c.name;
  EXPECT_EQ(LookupTargetType(nullptr), 0);
}

TEST(TargetSignatures, RowsCarryTheRecognitionData) {
  // Type 0 and type 38 have no signature row.
  EXPECT_EQ(TargetSignaturesOf(0), nullptr);
  EXPECT_EQ(TargetSignaturesOf(38), nullptr);

  const TargetSignatureRow *text = TargetSignaturesOf(kTargetText);
  ASSERT_NE(text, nullptr);
  // Text does not begin at right-to-left text; StylizedText does.
  for (uint16_t s : text->beginSignatures) EXPECT_NE(s, 0xFFE4);
  bool stylizedHasRtl = false;
  for (uint16_t s : TargetSignaturesOf(kTargetStylizedText)->beginSignatures) stylizedHasRtl |= s == 0xFFE4;
  EXPECT_TRUE(stylizedHasRtl);
  // Text both takes a single record and ends before the next record.
  EXPECT_EQ(text->oneRecord, 1u);
  EXPECT_EQ(text->endsBefore, 1u);

  const TargetSignatureRow *popup = TargetSignaturesOf(kTargetPopup);
  // For Popup the kind word is read at offset 4 and must be one of two values, 1 or 22. A flag
  // mask read at offset 6 rules a record out.
  EXPECT_EQ(popup->kindPosition, 4);
  EXPECT_EQ(popup->kindCount, 2);
  EXPECT_EQ(popup->kinds[0], 1);
  EXPECT_EQ(popup->kinds[1], 22);
  EXPECT_EQ(popup->excludedPosition, 6u);
  EXPECT_EQ(popup->excludedMasks[0], 0x40000u);
  EXPECT_EQ(TargetSignaturesOf(kTargetComputedText)->requiredMasks[0], 0x40000u);
  EXPECT_EQ(TargetSignaturesOf(kTargetURLLink)->requiredMasks[0], 0x1000u);

  const TargetSignatureRow *section = TargetSignaturesOf(kTargetSection);
  EXPECT_EQ(section->kindCount, 3);
  EXPECT_EQ(section->memberSignatures[4], 0xFFAC);
  // Section's extra member must not leak into the other hotspot rows.
  EXPECT_EQ(TargetSignaturesOf(kTargetButton)->memberSignatures[4], 0);

  // Rows and columns differ only in which cell axis they select: 2 for rows, 3 for columns.
  EXPECT_EQ(TargetSignaturesOf(kTargetRow)->cellAxis, 2);
  EXPECT_EQ(TargetSignaturesOf(kTargetColumn)->cellAxis, 3);
  EXPECT_STREQ(TargetSignaturesOf(kTargetXML)->textInitiator, "<?xml");
  EXPECT_STREQ(TargetSignaturesOf(kTargetXML)->textTerminators[1], "</xml>");
  // Terminator lists end at a null entry. DelimitedHTML has only ">]".
  EXPECT_STREQ(TargetSignaturesOf(kTargetDelimitedHTML)->textTerminators[0], ">]");
  EXPECT_EQ(TargetSignaturesOf(kTargetDelimitedHTML)->textTerminators[1], nullptr);
  // A zero first entry means an empty signature list.
  EXPECT_EQ(TargetSignaturesOf(kTargetParagraph)->bracketSignatures[0], 0);
  EXPECT_EQ(TargetSignaturesOf(kTargetRecord)->beginSignatures[0], 0);
  EXPECT_EQ(TargetSignaturesOf(kTargetRecord)->oneRecord, 1u);
}

TEST(ActionInfo, ModifyingCodes) {
  struct Case {
    uint16_t action;
    uint16_t word1;
    bool modifies;
  } cases[] = {
      {1, 0, false},       {4, 0, true},       {10, 0, true},       {9, 0, false},      {49, 0, true},
      {69, 0, true},       {70, 0, false},     {2304, 0, false},    {2350, 0, false},   {2351, 0, true},
      {2365, 0, false},    {2366, 0, true},    {2371, 0, false},    {2396, 0, true},    {2419, 0, false},
      {2444, 0, false},    {2449, 0, true},    {2450, 0, false},    {2601, 0, false},   {2800, 0, false},
      {2801, 0, true},     {2804, 0, false},   {2818, 0, false},    {2821, 0, true},    {2822, 0, false},
      {2386, 2804, false}, {2386, 2801, true}, {2819, 2818, false}, {2819, 2817, true}, {0, 0, false},
  };
  // For actions 2386 and 2819 the answer comes from `word1`'s own entry. For example, 2386 with
  // 2801 modifies the item, while 2386 with 2804 does not.
  for (const Case &c : cases) {
    EXPECT_EQ(ActionModifiesItem(c.action, c.word1), c.modifies) << c.action << " " << c.word1;
  }
  // Index 2449 - 2351 + 1 + 3 = 102 holds 2804. This shows the table runs from 2351 through 2449
  // and then continues at 2801.
  EXPECT_EQ(ActionInfoTable[0].modifies, 1);                    // 2351
  EXPECT_EQ(ActionInfoTable[2449 - 2351 + 1 + 3].modifies, 0);  // 2804
}

TEST(PropertyRows, SortedScanStopsEarly) {
  struct Row {
    const char *name;
    int id;
  };
  static const Row rows[] = {{"AccentSensitive", 1}, {"CaseSensitive", 2}, {"Text", 3}, {nullptr, 0}};
  // Matching ignores case and returns a pointer to the row.
  EXPECT_EQ(corvel::LookupSortedPropertyRow(rows, "accentsensitive")->id, 1);
  EXPECT_EQ(corvel::LookupSortedPropertyRow(rows, "TEXT")->id, 3);
  // "Aaa" sorts before the first row, so the scan stops at once. "Zzz" runs to the null
  // terminator. Both give null.
  EXPECT_EQ(corvel::LookupSortedPropertyRow(rows, "Aaa"), nullptr);
  EXPECT_EQ(corvel::LookupSortedPropertyRow(rows, "Zzz"), nullptr);
  EXPECT_EQ(corvel::LookupSortedPropertyRow(rows, nullptr), nullptr);
  // An unsorted table is not searched past the first row that sorts after the
  // name.
  static const Row unsorted[] = {{"Text", 3}, {"AccentSensitive", 1}, {nullptr, 0}};
  // "Text" already sorts after "AccentSensitive", so the scan stops at row 0.
  EXPECT_EQ(corvel::LookupSortedPropertyRow(unsorted, "AccentSensitive"), nullptr);
}

}  // namespace
