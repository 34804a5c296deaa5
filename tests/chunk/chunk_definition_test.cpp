// labels: chunk foundation
//
// The chunk definition language: parsing into clause chains, rendering back,
// and the rendering parsing into the same chain again.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "corvel/database_helpers.h"
#include "corvel/rt_chunk.h"
#include "corvel/session.h"

namespace {

// A chain as text: per clause "R<relation> T<type> <ranges>" and, with a
// match part, " M<mode> '<text>'"; ranges "*", or "start" or "start:end" as
// stored, joined by ",".
std::string Describe(const chunkdef_info *chain, bool normalized = false) {
  // Renders a chain for comparison. With normalized set, an end not above its start prints as a
  // single instance, because rendering drops such an end. For example, "Graphic 4-2" is stored as
  // 4:2 but parses back from "Graphic 4" as 4 with end 0, and both print "4". Without normalizing,
  // only an end of 0 counts as single, and start 2 with end 4 prints "2:4".
  std::string out;
  for (const chunkdef_info *c = chain; c != nullptr; c = c->next) {
    if (c != chain) out += "; ";
    out += "R" + std::to_string(c->relation) + " T" + std::to_string(c->targetType) + " ";
    if (c->rangeCount == 0) out += "*";
    for (uint16_t i = 0; i < c->rangeCount; ++i) {
      if (i > 0) out += ",";
      out += std::to_string(c->rangeStart[i]);
      // Normalized, an end not above its start (a single instance) is left out.
      const bool single = normalized ? c->rangeEnd[i] <= c->rangeStart[i] : c->rangeEnd[i] == 0;
      if (!single) out += ":" + std::to_string(c->rangeEnd[i]);
    }
    // The match part is printed when either the mode or the text is set, so HTML clauses with mode
    // 0 still show their text.
    if (c->matchMode != 0 || c->matchText != nullptr) {
      out += " M" + std::to_string(c->matchMode);
      if (c->matchText != nullptr) out += " '" + std::string(c->matchText) + "'";
    }
  }
  return out;
}

// The rendered text is returned even when rendering fails; the status is only checked through
// EXPECT_EQ.
std::string Render(const chunkdef_info *chain) {
  std::string text;
  EXPECT_EQ(corvel::RenderDefinition(chain, &text), 0);
  return text;
}

// In every row of kCases, simple is 1 exactly when each clause is a Contains clause with a single
// instance. Such a clause may have a match part, and a reversed range like "4-2" also counts as
// single.
struct Case {
  const char *definition;
  const char *clauses;    // nullptr: the definition does not parse
  const char *rendering;
  uint32_t simple;
};

// The rows show several defaults and limits. A missing instance after a blank defaults to 1, but a
// bare keyword or a digit stuck to it fails. A list holding "*" collapses to "*", and an open end
// like "2-" is dropped. Instances above 65535 are refused.
const Case kCases[] = {
    // Letter case, blanks and instance defaults.
    {"table 1", "R2 T1 1", "Table 1", 1},
    {"TABLE 1", "R2 T1 1", "Table 1", 1},
    {"Table", nullptr, nullptr, 0},
    {"Table ", "R2 T1 1", "Table 1", 1},
    {"Table2", nullptr, nullptr, 0},
    {"Tables 2", "R2 T1 2", "Table 2", 1},
    {"  Graphic   3", "R2 T15 3", "Graphic 3", 1},
    {"Everything", "R1 T0 *", "Everything", 0},
    {"everything else entirely", "R1 T0 *", "Everything", 0},
    {"Contains Everything 2", "R2 T0 2", "Contains Everything 2", 1},
    {"Everything; Table 1", "R1 T0 *; R2 T1 1", "Everything; Table 1", 0},
    // Instance lists.
    {"Graphic *", "R2 T15 *", "Graphic *", 0},
    {"Graphic 2,*", "R2 T15 *", "Graphic *", 0},
    {"Graphic 2", "R2 T15 2", "Graphic 2", 1},
    {"Graphic 2-4", "R2 T15 2:4", "Graphic 2-4", 0},
    {"Graphic 4-2", "R2 T15 4:2", "Graphic 4", 1},
    {"Graphic 2-4,7", "R2 T15 2:4,7", "Graphic 2-4,7", 0},
    {"Graphic 2-,7", "R2 T15 2,7", "Graphic 2,7", 0},
    {"Graphic 0", "R2 T15 0", "Graphic 0", 1},
    {"Graphic 65535", "R2 T15 65535", "Graphic 65535", 1},
    {"Graphic 70000", nullptr, nullptr, 0},
    {"Graphic 1-70000", nullptr, nullptr, 0},
    {"Graphic 99999999999", nullptr, nullptr, 0},
    // Relations.
    {"Inside Section 1", "R3 T4 1", "Inside Section 1", 0},
    {"Outside Table 2", "R4 T1 2", "Outside Table 2", 0},
    {"Before Table 2", "R5 T1 2", "Before Table 2", 0},
    {"After Table 2; Paragraph 1", "R6 T1 2; R2 T21 1", "After Table 2; Paragraph 1", 0},
    {"Starts With Table 1", "R7 T1 1", "Starts With Table 1", 0},
    {"Start Table 1", "R7 T1 1", "Starts With Table 1", 0},
    {"Ends With Table 1", "R8 T1 1", "Ends With Table 1", 0},
    {"End Table 1", "R8 T1 1", "Ends With Table 1", 0},
    {"Contains Table 1", "R2 T1 1", "Table 1", 1},
    {"Inside", nullptr, nullptr, 0},
    {"Inside ", nullptr, nullptr, 0},
    {"Inside Nonsense 1", nullptr, nullptr, 0},
    // Rows and columns need a plain table or row before them.
    {"Table 2; Row 1-3,5; Column 2", "R2 T1 2; R2 T5 1:3,5; R2 T6 2", "Table 2; Row 1-3,5; Column 2", 0},
    {"Table 1; Column 3", "R2 T1 1; R2 T6 3", "Table 1; Column 3", 1},
    {"Table 1; Column 3; Row 2", "R2 T1 1; R2 T6 3; R2 T5 2", "Table 1; Column 3; Row 2", 1},
    {"Row 1", nullptr, nullptr, 0},
    {"Inside Table 2; Row 1", nullptr, nullptr, 0},
    {"Section 1; Column 1", nullptr, nullptr, 0},
    // Clause separation.
    {"Table 1;", "R2 T1 1", "Table 1", 1},
    {";;Table 1;;Graphic 2", "R2 T1 1; R2 T15 2", "Table 1; Graphic 2", 1},
    {"Table 1; ", nullptr, nullptr, 0},
    {"", nullptr, nullptr, 0},
    {"   ", nullptr, nullptr, 0},
    {"Nonsense 1", nullptr, nullptr, 0},
    // Target keywords and the names they render as.
    {"GraphicHotspot 1", "R2 T15 1", "Graphic 1", 1},
    {"ImageHotspot 1", "R2 T33 1", "ImageHotspot 1", 1},
    {"HorizontalRule 2", "R2 T27 2", "HorizontalRule 2", 1},
    {"ParagraphList 1", "R2 T36 1", "ParagraphList 1", 1},
    {"Paragraphs 1", "R2 T21 1", "Paragraph 1", 1},
    {"Layout 1", "R2 T30 1", "LayoutRegion 1", 1},
    {"Ignore 1", "R2 T34 1", "Ignored 1", 1},
    {"urllink 1", "R2 T31 1", "URLLink 1", 1},
    {"NonBlankText *", "R2 T35 *", "NonBlankText *", 0},
    {"Text 'Total'", "R2 T9 1 M1 'Total'", "Text \"Total\" 1", 1},
    // Match parts: the text keeps the caller's letter case.
    {"Section 'Intro Text' 2", "R2 T4 2 M1 'Intro Text'", "Section \"Intro Text\" 2", 1},
    {"Section Starts 2", "R2 T4 2", "Section 2", 1},
    {"inside section substr 'Intro'", "R3 T4 1 M4 'Intro'", "Inside Section Substring \"Intro\" 1", 0},
    {"Section Starts |MiXeD| 3", "R2 T4 3 M2 'MiXeD'", "Section Starts \"MiXeD\" 3", 1},
    {"Section Ends \"end\" *", "R2 T4 * M3 'end'", "Section Ends \"end\" *", 0},
    {"Table ID 'main'", "R2 T1 1 M6 'main'", "Table ID \"main\" 1", 1},
    {"Table Name 'Prices' 2", "R2 T1 2 M7 'Prices'", "Table NAME \"Prices\" 2", 1},
    {"Section Whatever 'x' 1", "R2 T4 1 M1 'x'", "Section \"x\" 1", 1},
    {"Section 'unterminated", "R2 T4 1 M1 'unterminated'", "Section \"unterminated\" 1", 1},
    {"Section '' 4", "R2 T4 4 M1 ''", "Section \"\" 4", 1},
    // Quoting: a text is enclosed in a quote character it does not hold.
    {"Section \"it's\" 1", "R2 T4 1 M1 'it's'", "Section \"it's\" 1", 1},
    {"Section 'say \"hi\"' 1", "R2 T4 1 M1 'say \"hi\"'", "Section 'say \"hi\"' 1", 1},
    {"Section |it's \"x\"| 1", "R2 T4 1 M1 'it's \"x\"'", "Section |it's \"x\"| 1", 1},
};

// Lets googletest print the definition text in failure messages instead of the raw bytes of the
// struct.
void PrintTo(const Case &c, std::ostream *os) { *os << '"' << c.definition << '"'; }

class ChunkDefinitionTest : public ::testing::TestWithParam<Case> {
 protected:
  LSXLsiSession session;
};

TEST_P(ChunkDefinitionTest, ParsesRendersAndParsesBack) {
  const Case &c = GetParam();
  // Starts at 7 so a parser that never writes the flag cannot pass by leaving a 0 or 1 that
  // happened to be there.
  uint32_t simple = 7;
  chunkdef_info *chain = ParseDefinition(&session, nullptr, nullptr, c.definition, &simple);
  if (c.clauses == nullptr) {
    EXPECT_EQ(chain, nullptr) << Describe(chain);
    FreeDefinitionChain(chain);
    return;
  }
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(Describe(chain), c.clauses);
  EXPECT_EQ(simple, c.simple);
  const std::string rendering = Render(chain);
  EXPECT_EQ(rendering, c.rendering);

  // The rendering is canonical: it parses into the same chain and renders
  // into itself.
  uint32_t again = 7;
  chunkdef_info *reparsed = ParseDefinition(&session, nullptr, nullptr, rendering.c_str(), &again);
  ASSERT_NE(reparsed, nullptr) << rendering;
  // Compared normalized, because a dropped reversed end changes the stored range without changing
  // its meaning.
  EXPECT_EQ(Describe(reparsed, true), Describe(chain, true));
  EXPECT_EQ(Render(reparsed), rendering);
  EXPECT_EQ(again, simple);
  FreeDefinitionChain(reparsed);
  FreeDefinitionChain(chain);
}

// googletest names allow only letters, digits and underscores. The name is built from the index
// plus up to 40 characters of the definition's letters and digits, so "Table 1" as row 0 becomes
// "Case0_Table1". The index keeps rows with the same letters distinct.
INSTANTIATE_TEST_SUITE_P(Definitions, ChunkDefinitionTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           std::string name = "Case" + std::to_string(info.index) + "_";
                           for (const char *p = info.param.definition; *p != '\0' && name.size() < 40; ++p) {
                             if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')) {
                               name += *p;
                             }
                           }
                           return name;
                         });

// Builds the list "1,2,...,count"; for example, RangeList(3) is "1,2,3".
std::string RangeList(size_t count) {
  std::string list;
  for (size_t i = 1; i <= count; ++i) list += (i > 1 ? "," : "") + std::to_string(i);
  return list;
}

// A clause takes at most 100 ranges. A 101st is refused even in a later clause, and so is a
// trailing comma after the hundredth range.
TEST(ChunkDefinitionLimits, HundredRangesParseAndMoreAreRefused) {
  LSXLsiSession session;
  const std::string hundred = "Graphic " + RangeList(100);
  chunkdef_info *chain = ParseDefinition(&session, nullptr, nullptr, hundred.c_str(), nullptr);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->rangeCount, 100);
  EXPECT_EQ(chain->rangeStart[99], 100);
  EXPECT_EQ(Render(chain), hundred);
  FreeDefinitionChain(chain);

  const std::string more = "Table 1; Graphic " + RangeList(101);
  EXPECT_EQ(ParseDefinition(&session, nullptr, nullptr, more.c_str(), nullptr), nullptr);
  EXPECT_EQ(ParseDefinition(&session, nullptr, nullptr, (hundred + ",").c_str(), nullptr), nullptr);
}

// Six hundred clauses parse into a chain of 600 whose rendering is longer than kTextAreaSize.
// CalculateDefinition, which writes into a fixed buffer, then refuses and leaves an empty string.
TEST(ChunkDefinitionLimits, LongDefinitionsNeedNoFixedArea) {
  LSXLsiSession session;
  std::string definition;
  for (int i = 0; i < 600; ++i) definition += "table 1;";
  chunkdef_info *chain = ParseDefinition(&session, nullptr, nullptr, definition.c_str(), nullptr);
  ASSERT_NE(chain, nullptr);
  size_t clauses = 0;
  for (chunkdef_info *c = chain; c != nullptr; c = c->next) ++clauses;
  EXPECT_EQ(clauses, 600u);
  const std::string rendering = Render(chain);
  EXPECT_GT(rendering.size(), corvel::kTextAreaSize);

  ZarnoRTChunk chunk(&session, nullptr);
  char area[corvel::kTextAreaSize];
  EXPECT_EQ(chunk.CalculateDefinition(chain, area, sizeof area), corvel::kStatusBadDefinition);
  EXPECT_STREQ(area, "");
  FreeDefinitionChain(chain);
}

TEST(ChunkDefinitionRendering, EveryTargetTypeParsesBackToItself) {
  LSXLsiSession session;
  // Every target number 0 to 37 is tried as the second clause after "Table 1", so Row and Column
  // (types 5 and 6) have the plain table they need before them.
  for (uint16_t type = 0; type < 38; ++type) {
    chunkdef_info table;
    table.relation = kRelationContains;
    table.targetType = 1;
    table.rangeCount = 1;
    table.rangeStart[0] = 1;
    chunkdef_info clause;
    clause.relation = kRelationContains;
    clause.targetType = type;
    clause.rangeCount = 1;
    clause.rangeStart[0] = 3;
    table.next = &clause;
    const std::string text = Render(&table);
    chunkdef_info *parsed = ParseDefinition(&session, nullptr, nullptr, text.c_str(), nullptr);
    ASSERT_NE(parsed, nullptr) << text;
    ASSERT_NE(parsed->next, nullptr) << text;
    EXPECT_EQ(parsed->next->targetType, type) << text;
    EXPECT_EQ(parsed->next->relation, kRelationContains) << text;
    EXPECT_EQ(Render(parsed), text);
    FreeDefinitionChain(parsed);
  }
}

TEST(ChunkDefinitionRendering, NullChainIsEverythingAndUnknownNumbersAreMarked) {
  LSXLsiSession session;
  ZarnoRTChunk chunk(&session, nullptr);
  char area[64];
  EXPECT_EQ(chunk.CalculateDefinition(nullptr, area, sizeof area), 0);
  EXPECT_STREQ(area, "Everything");
  // "Everything" has 10 characters and needs 11 bytes with its NUL, so a 10-byte area is refused.
  EXPECT_EQ(chunk.CalculateDefinition(nullptr, area, 10), corvel::kStatusBadDefinition);  // no room for the NUL

  // Relation 9 and type 40 have no keyword, and each renders as "Error".
  chunkdef_info odd;
  odd.relation = 9;
  odd.targetType = 40;
  odd.rangeCount = 1;
  odd.rangeStart[0] = 2;
  EXPECT_EQ(chunk.CalculateDefinition(&odd, area, sizeof area), 0);
  EXPECT_STREQ(area, "Error Error 2");
}

TEST(ChunkDefinitionRendering, TextThatCannotBeQuotedIsRefused) {
  LSXLsiSession session;
  ZarnoRTChunk chunk(&session, nullptr);
  // The text holds every one of the three quote characters ', " and |, so no enclosing quote is
  // left for it.
  char text[] = "a'b\"c|d";
  chunkdef_info clause;
  clause.relation = kRelationContains;
  clause.targetType = 4;
  clause.rangeCount = 1;
  clause.rangeStart[0] = 1;
  clause.matchMode = kMatchExact;
  clause.matchText = text;
  char area[64] = "previous";
  EXPECT_EQ(chunk.CalculateDefinition(&clause, area, sizeof area), corvel::kStatusBadDefinition);
  EXPECT_STREQ(area, "");
  std::string rendering = "previous";
  EXPECT_EQ(corvel::RenderDefinition(&clause, &rendering), corvel::kStatusBadDefinition);
  EXPECT_EQ(rendering, "");

  // A semicolon would split the clause when parsed back, so it is refused too.
  char semicolon[] = "a;b";
  clause.matchText = semicolon;
  EXPECT_EQ(chunk.CalculateDefinition(&clause, area, sizeof area), corvel::kStatusBadDefinition);
  clause.matchText = nullptr;
}

TEST(ChunkDefinitionParsing, PreviousClauseDecidesRowsAndColumns) {
  LSXLsiSession session;
  chunkdef_info *table = ParseDefinition(&session, nullptr, nullptr, "Table 2", nullptr);
  ASSERT_NE(table, nullptr);
  // The previous clause only decides whether Row is allowed. The result is a separate chain, and
  // the previous clause's next stays null.
  chunkdef_info *row = ParseDefinition(&session, nullptr, table, "Row 3", nullptr);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Describe(row), "R2 T5 3");
  EXPECT_EQ(table->next, nullptr);  // the previous clause is not changed
  chunkdef_info *inside = ParseDefinition(&session, nullptr, nullptr, "Inside Table 2", nullptr);
  // "Inside Table 2" is not a plain table clause, so Column after it is refused.
  EXPECT_EQ(ParseDefinition(&session, nullptr, inside, "Column 1", nullptr), nullptr);
  FreeDefinitionChain(inside);
  FreeDefinitionChain(row);
  FreeDefinitionChain(table);
  EXPECT_EQ(ParseDefinition(&session, nullptr, nullptr, nullptr, nullptr), nullptr);
}

// The HTML parser keeps a match text only for Text clauses. It upper-cases the text with mode 0
// and takes it from braces, quotes or trailing words. A Text clause without an instance gets "*".
// A Section clause keeps no text and gets instance 0, and an empty brace pair adds no match part.
TEST(ChunkDefinitionParsing, HTMLDefinitionsTakeTextsOnlyForText) {
  LSXLsiSession session;
  struct HtmlCase {
    const char *definition;
    const char *clauses;
  };
  const HtmlCase cases[] = {
      {"Text 2 {Total sum}", "R2 T9 2 M0 'TOTAL SUM'"},
      {"Text 'Total '", "R2 T9 * M0 'TOTAL '"},
      {"Text {Total}", "R2 T9 * M0 'TOTAL'"},
      {"Text 3 plain words  ", "R2 T9 3 M0 'PLAIN WORDS'"},
      {"Text 3", "R2 T9 3"},
      {"Text 3 {}", "R2 T9 3"},
      {"Section 'Intro' 2", "R2 T4 0"},
      {"Table 1; Row 2", "R2 T1 1; R2 T5 2"},
      {"Row 2", nullptr},
  };
  for (const HtmlCase &c : cases) {
    chunkdef_info *chain = ParseHTMLDefinition(&session, nullptr, nullptr, c.definition, nullptr);
    if (c.clauses == nullptr) {
      EXPECT_EQ(chain, nullptr) << c.definition;
    } else {
      EXPECT_EQ(Describe(chain), c.clauses) << c.definition;
    }
    FreeDefinitionChain(chain);
  }
}

}  // namespace
