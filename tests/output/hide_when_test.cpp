// sources: output_test_support.cpp
// Hide-when rules of paragraph definitions in the walk: the flags, the
// hide-when formula run by the platform, and whole tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "notes_standin.h"
#include "output/paragraph_support.h"
#include "writer_records.h"

namespace {

using output_test::Output;
using output_test::OutputTest;
using output_test::Compile;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace writer_test;

constexpr uint16_t kHideFromWebClient = 0x8000;
constexpr uint16_t kHideByFormula = 0x800;
constexpr uint16_t kHideRead = 0x10;

Definition Hidden(uint16_t id, uint16_t flags, uint16_t flags2 = 0) {
  Definition d;
  d.id = id;
  d.flags = flags;
  d.flags2 = flags2;
  return d;
}

class HideWhenTest : public OutputTest {
 protected:
  void TearDown() override {
    output_test::FreeRecords(records);
    OutputTest::TearDown();
  }
  // A visible paragraph, a paragraph of definition 2 (its text "secret")
  // with an optional hide-when formula, and a visible paragraph again.
  std::string Render(const char *options, const Definition &hidden, const std::string &formula = "") {
    std::vector<CDRecordNode *> list = {Text("x"), PabDefinition(Definition()), PabDefinition(hidden)};
    if (!formula.empty()) list.push_back(HideFormula(hidden.id, Compile(formula)));
    std::vector<CDRecordNode *> rest = {Paragraph(), PabReference(1), Text("open"),   Paragraph(),
                                        PabReference(hidden.id), Text("secret"), Paragraph(), Text("more secret"),
                                        Paragraph(), PabReference(1), Text("end")};
    list.insert(list.end(), rest.begin(), rest.end());
    records.insert(records.end(), list.begin(), list.end());
    XMLGenerationContext *context = Make("HTML", options);
    EXPECT_NE(context, nullptr);
    if (context == nullptr) return "";
    EXPECT_EQ(Walk(context, list), 0);
    return Output(context);
  }
  struct IndexCase {
    uint16_t at;     // the reference's record number
    uint16_t id;     // the definition id it asks for
    uint16_t index;  // the answer: 1-based place in the list, 0 for none
  };
  void ExpectDefinitionIndexes(XMLGenerationContext *context, CDRecordNode *reference,
                               std::initializer_list<IndexCase> cases) {
    for (const IndexCase &c : cases) {
      reference->recordNumber = c.at;
      EXPECT_EQ(corvel::DefinitionIndexBefore(context, reference, c.id), c.index) << c.at << " " << c.id;
    }
  }
  // A node kept for TearDown, standing at the given record number.
  CDRecordNode *Numbered(CDRecordNode *node, uint16_t number) {
    node->recordNumber = number;
    records.push_back(node);
    return node;
  }
  std::vector<CDRecordNode *> records;
};

TEST_F(HideWhenTest, FlagsHideParagraphsOnlyWhenHiddenFormulasAreRespected) {
  struct Case {
    const char *name;
    const char *options;
    Definition definition;
    bool hidden;
  };
  const Case kCases[] = {
      {"hidden from clients, not respected", nullptr, Hidden(2, kHideFromWebClient), false},
      {"hidden from clients", "RespectHiddenFormulas=Yes", Hidden(2, kHideFromWebClient), true},
      {"hidden from clients, web mode", "RespectHiddenFormulas=Yes WebMode=Yes", Hidden(2, kHideFromWebClient), false},
      {"hidden from the web, web mode", "RespectHiddenFormulas=Yes WebMode=Yes", Hidden(2, 0, 0x1), true},
      {"hidden from the web", "RespectHiddenFormulas=Yes", Hidden(2, 0, 0x1), false},
      {"hidden when read", "RespectHiddenFormulas=Yes", Hidden(2, kHideRead), true},
      {"hidden when read, preview", "RespectHiddenFormulas=Yes PreviewMode=Yes", Hidden(2, kHideRead), false},
      {"hidden in preview", "RespectHiddenFormulas=Yes PreviewMode=Yes", Hidden(2, 0x40), true},
  };
  for (const Case &test : kCases) {
    SCOPED_TRACE(test.name);
    std::string html = Render(test.options, test.definition);
    if (test.hidden) {
      EXPECT_EQ(html, "x<div class=\"pabid1\">open</div><div class=\"pabid1\">end</div>");
    } else {
      EXPECT_EQ(html, "x<div class=\"pabid1\">open</div><div class=\"pabid2\">secret<br>more secret</div>"
                      "<div class=\"pabid1\">end</div>");
    }
  }
}

TEST_F(HideWhenTest, TheFormulaDecides) {
  struct Case {
    const char *formula;
    bool hidden;
  };
  const Case kCases[] = {{"1", true}, {"0", false}, {"1 + 1", true}, {"\"text\"", false}, {"2 - 2", false}};
  for (const Case &test : kCases) {
    SCOPED_TRACE(test.formula);
    std::string html = Render("RespectHiddenFormulas=Yes", Hidden(2, kHideByFormula), test.formula);
    EXPECT_EQ(html.find("secret") == std::string::npos, test.hidden) << html;
    EXPECT_THAT(html, HasSubstr("open"));
    EXPECT_THAT(html, HasSubstr("end"));
  }
  // A formula flag without a formula record shows the paragraph.
  EXPECT_THAT(Render("RespectHiddenFormulas=Yes", Hidden(2, kHideByFormula)), HasSubstr("secret"));
}

TEST_F(HideWhenTest, TablesAreHiddenOnlyWhenEverythingSeenIsHidden) {
  const uint16_t none[4] = {0, 0, 0, 0};
  XMLGenerationContext *context = Make("HTML", "RespectHiddenFormulas=Yes");
  ASSERT_NE(context, nullptr);
  std::vector<CDRecordNode *> list = {
      PabDefinition(Definition()), PabDefinition(Hidden(2, kHideFromWebClient)),
      // 2: a table without any paragraph reference
      TableBegin(), TableCell(0, none, false), Text("plain"), TableEnd(),
      // 6: a table of hidden paragraphs, with a nested one
      TableBegin(), TableCell(0, none, false), PabReference(2), Text("h"), TableBegin(), TableCell(0, none, false),
      PabReference(2), TableEnd(), TableEnd(), Text("after"),
      // 16: a table with one visible paragraph
      TableBegin(), TableCell(0, none, false), PabReference(2), TableCell(1, none, false), PabReference(1),
      TableEnd()};
  records.insert(records.end(), list.begin(), list.end());
  output_test::LinkRecords(list);
  CollectDefinitions(context, list);

  CDRecordNode *node = list[2];
  EXPECT_EQ(TableAllHidden(context, &node), 0);
  EXPECT_EQ(node, list[2]);
  node = list[6];
  EXPECT_EQ(TableAllHidden(context, &node), 1);
  EXPECT_EQ(node, list[15]) << "moved past the table's end";
  node = list[16];
  EXPECT_EQ(TableAllHidden(context, &node), 0);
  EXPECT_EQ(node, list[16]);

  XMLGenerationContext *plain = Make("HTML", nullptr);
  ASSERT_NE(plain, nullptr);
  CollectDefinitions(plain, list);
  node = list[6];
  EXPECT_EQ(TableAllHidden(plain, &node), 0) << "hidden formulas not respected";
  EXPECT_EQ(TableAllHidden(context, nullptr), 0);
}

}  // namespace

namespace {

// A reference's definition is the last definition of its id before it; the
// ids are read once for the list and read again when the list changes.
TEST_F(HideWhenTest, ReferenceFindsTheLastEarlierDefinitionOfItsId) {
  std::vector<CDRecordNode *> definitions = {
      Numbered(PabDefinition(Hidden(1, 0)), 1), Numbered(PabDefinition(Hidden(2, 0)), 2),
      Numbered(PabDefinition(Hidden(1, 0)), 5), Numbered(PabDefinition(Hidden(3, 0)), 7),
      Numbered(PabDefinition(Hidden(2, 0)), 9)};
  XMLGenerationContext *context = Make("HTML", "");
  ASSERT_NE(context, nullptr);
  CollectDefinitions(context, definitions);
  CDRecordNode *reference = Numbered(PabReference(1), 3);
  ExpectDefinitionIndexes(context, reference,
                          {{3, 1, 1}, {6, 1, 3}, {20, 1, 3}, {8, 2, 2}, {10, 2, 5}, {8, 3, 4}, {4, 3, 0}, {20, 4, 0}, {1, 1, 0}});
  EXPECT_EQ(corvel::DefinitionIndexBefore(context, nullptr, 1), 0);
  // The list is filled again with fewer definitions.
  definitions.resize(3);
  CollectDefinitions(context, definitions);
  reference->recordNumber = 20;
  EXPECT_EQ(corvel::DefinitionIndexBefore(context, reference, 2), 2);
  EXPECT_EQ(corvel::DefinitionIndexBefore(context, reference, 3), 0);
}

// Ids of any size, ids interleaved, and record numbers that do not follow
// the list's order: the answer is the last entry of the id, in list order,
// whose record comes before the reference.
TEST_F(HideWhenTest, ReferenceWalksOnlyTheDefinitionsOfItsIdInListOrder) {
  const std::vector<CDRecordNode *> definitions = {
      Numbered(PabDefinition(Hidden(0xFFFF, 0)), 2), Numbered(PabDefinition(Hidden(300, 0)), 4),
      Numbered(PabDefinition(Hidden(0xFFFF, 0)), 12), Numbered(PabDefinition(Hidden(300, 0)), 3),
      Numbered(PabDefinition(Hidden(0, 0)), 6),      Numbered(PabDefinition(Hidden(0xFFFF, 0)), 8),
      Numbered(PabDefinition(Hidden(299, 0)), 1)};
  XMLGenerationContext *context = Make("HTML", "");
  ASSERT_NE(context, nullptr);
  CollectDefinitions(context, definitions);
  CDRecordNode *reference = Numbered(PabReference(1), 3);
  ExpectDefinitionIndexes(context, reference,
                          {{20, 0xFFFF, 6}, {9, 0xFFFF, 6}, {8, 0xFFFF, 1}, {13, 0xFFFF, 6}, {2, 0xFFFF, 0},
                           {20, 300, 4},    {4, 300, 4},    {3, 300, 0},    {5, 300, 4},     {20, 0, 5},
                           {6, 0, 0},       {2, 299, 7},    {20, 301, 0},   {20, 1, 0},      {20, 298, 0}});
}

}  // namespace
