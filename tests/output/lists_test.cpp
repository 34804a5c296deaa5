// sources: output_test_support.cpp
// Lists in the walk: ordered and unordered lists opened by list paragraphs,
// their items, nesting by first-line margin and its bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvel/xml_style_rules.h"
#include "writer_records.h"

namespace {

using output_test::Output;
using output_test::OutputTest;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace writer_test;

// Flag values passed as a definition's flags; the expected output shows kBulleted opening a <ul>
// and kNumbered opening an <ol>, while a definition with neither (flags 0) renders as a plain div.
constexpr uint16_t kBulleted = 0x400;
constexpr uint16_t kNumbered = 0x1000;

// Sets leftMargin and firstLine to the same margin, so the first-line margin that decides nesting
// moves with the one argument; flags2 defaults to 0, which the tests pair with the default item
// type (disc).
Definition ListDef(uint16_t id, uint16_t flags, uint16_t margin, uint16_t flags2 = 0) {
  Definition d;
  d.id = id;
  d.flags = flags;
  d.flags2 = flags2;
  d.leftMargin = margin;
  d.firstLine = margin;
  return d;
}

// Each test pushes every record it builds into records, so TearDown can free them even when an
// ASSERT ends the test early.
class ListsTest : public OutputTest {
 protected:
  void TearDown() override {
    // Frees the records before the base TearDown runs.
    output_test::FreeRecords(records);
    OutputTest::TearDown();
  }
  // The definitions, then for each (id, text) a paragraph of that id. The
  // style sheet runs first so that the list definitions are known.
  std::string Render(const char *format, const char *options, const std::vector<Definition> &definitions,
                     const std::vector<std::pair<uint16_t, std::string>> &paragraphs,
                     XMLGenerationContext **made = nullptr) {
    // The leading Text("x") comes before any definition, so every expected body starts with "x"
    // ahead of the first list.
    std::vector<CDRecordNode *> list = {Text("x")};
    for (const Definition &d : definitions) list.push_back(PabDefinition(d));
    for (const auto &[id, text] : paragraphs) {
      list.push_back(Paragraph());
      list.push_back(PabReference(id));
      list.push_back(Text(text));
    }
    // Hands the nodes to records for freeing before anything can fail.
    records.insert(records.end(), list.begin(), list.end());
    XMLGenerationContext *context = Make(format, options);
    EXPECT_NE(context, nullptr);
    // On a failed Make the caller gets "" and its string expectations fail, instead of the walk
    // running on null.
    if (context == nullptr) return "";
    // Lets a caller keep the context; NestingPastTheBoundIsFlattened uses it to assert that Make
    // succeeded.
    if (made != nullptr) *made = context;
    EXPECT_EQ(Walk(context, list, true), 0);
    std::string out = Output(context);
    // The body: what follows the body tag.
    size_t body = out.find("<body");
    // Cuts at the '>' closing the body tag; with no "<body" the whole output is kept.
    if (body != std::string::npos) out = out.substr(out.find('>', body) + 1);
    return out;
  }
  // The records every test made, freed in TearDown.
  std::vector<CDRecordNode *> records;
};

TEST_F(ListsTest, ItemsOfOneListAndTheirClosing) {
  const std::vector<Definition> defs = {ListDef(1, kBulleted, 1440), ListDef(2, 0, 1440)};
  const std::vector<std::pair<uint16_t, std::string>> paragraphs = {{1, "a"}, {1, "b"}, {2, "after"}};
  std::string html = Render("HTML", nullptr, defs, paragraphs);
  // Every item of a list names the type of its list.
  EXPECT_EQ(html,
            "x<ul class=\"pabid1\"><li style=\"list-style-type: disc;\">a<li style=\"list-style-type: disc;\">b</ul>"
            "<div class=\"pabid2\">after</div>");
  // The HTML form leaves <li> and the last item unclosed, so its text is checked through an HTML5
  // parser rather than as XML.
  EXPECT_EQ(output_test::Html5Text(html), "xabafter");

  std::string xhtml = Render("XHTML", nullptr, defs, paragraphs);
  EXPECT_EQ(xhtml,
            "x<ul class=\"pabid1\"><li style=\"list-style-type: disc;\">a</li><li style=\"list-style-type: disc;\">b</li>"
            "</ul><div class=\"pabid2\">after</div>");
  // Wrapping in a body element gives the XHTML fragment a single root, so it can be checked as
  // well-formed XML.
  EXPECT_EQ(output_test::XmlErrors("<body>" + xhtml + "</body>"), "");
  EXPECT_EQ(output_test::XmlText("<body>" + xhtml + "</body>"), "xabafter");
}

TEST_F(ListsTest, ANumberedListNestsInsideABulletedOneAndCloses) {
  // The second definition's margin of 2160 is deeper than 1440, so its <ol> opens inside the open
  // <ul>; the expected output shows its flags2 of 0x1002 giving lower-roman items.
  std::string xhtml = Render("XHTML", nullptr,
                             {ListDef(1, kBulleted, 1440), ListDef(2, kNumbered, 2160, 0x1002)},
                             {{1, "outer"}, {2, "inner one"}, {2, "inner two"}, {1, "outer again"}});
  EXPECT_EQ(xhtml,
            "x<ul class=\"pabid1\"><li style=\"list-style-type: disc;\">outer</li><ol class=\"pabid2\" "
            "style=\"margin-left: 0.2in; \"><li style=\"list-style-type: lower-roman;\">inner one</li><li "
            "style=\"list-style-type: lower-roman;\">inner two</li></ol><li style=\"list-style-type: disc;\">outer "
            "again</li></ul>");
  EXPECT_EQ(output_test::XmlErrors("<body>" + xhtml + "</body>"), "");
}

TEST_F(ListsTest, AListItemTakesOnlyTheTypeWordOfItsRule) {
  // Two bulleted definitions at one margin: the second opens a list of its
  // own whose items name its bullet; two numbered ones share the list.
  std::string bulleted = Render("XHTML", nullptr,
                                {ListDef(1, kBulleted, 1800), ListDef(2, kBulleted, 1800, 0x800)},
                                {{1, "disc"}, {2, "circle"}});
  // The expected output shows flags2 0x800 on the second bulleted definition giving circle items.
  EXPECT_THAT(bulleted, HasSubstr("<li style=\"list-style-type: circle;\">circle</li>"));
  std::string numbered = Render("XHTML", nullptr,
                                {ListDef(1, kNumbered, 1800), ListDef(2, kNumbered, 1800, 0x1002)},
                                {{1, "one"}, {2, "two"}});
  EXPECT_THAT(numbered, HasSubstr("<li style=\"list-style-type: lower-roman;\">two</li>"));
  // Both numbered definitions share the margin 1800, so the second continues the first <ol>
  // instead of opening another.
  EXPECT_EQ(Count(numbered, "<ol"), 1u);
  for (const std::string &out : {bulleted, numbered}) {
    EXPECT_EQ(output_test::XmlErrors("<body>" + out + "</body>"), "") << out;
  }
  // With standard font tags the type is an attribute.
  std::string tags = Render("HTML", "StandardFontTags=Yes",
                            {ListDef(1, kNumbered, 1800), ListDef(2, kNumbered, 1800, 0x1800)}, {{1, "one"}, {2, "two"}});
  // The expected output shows flags2 0x1800 written as type="A" here; in the inline test it
  // appears as upper-alpha.
  EXPECT_THAT(tags, HasSubstr("<li type=\"A\">"));
}

TEST_F(ListsTest, NestingPastTheBoundIsFlattened) {
  std::vector<Definition> defs;
  std::vector<std::pair<uint16_t, std::string>> paragraphs;
  std::string expectedText = "x";
  // Twenty levels past the bound, each with a margin 100 deeper than the last (1540, 1640, ...),
  // so that every paragraph asks for a new nesting level.
  const uint16_t levels = static_cast<uint16_t>(corvel::kMaxListDepth + 20);
  for (uint16_t i = 1; i <= levels; ++i) {
    defs.push_back(ListDef(i, kBulleted, static_cast<uint16_t>(1440 + 100 * i)));
    paragraphs.push_back({i, "level" + std::to_string(i)});
    expectedText += "level" + std::to_string(i);
  }
  XMLGenerationContext *context = nullptr;
  std::string xhtml = Render("XHTML", nullptr, defs, paragraphs, &context);
  ASSERT_NE(context, nullptr);
  // Lists open only up to kMaxListDepth, but every paragraph still gets its own item, so the extra
  // levels go into the deepest list and no text is lost.
  EXPECT_EQ(Count(xhtml, "<ul"), corvel::kMaxListDepth);
  EXPECT_EQ(Count(xhtml, "<li"), levels);
  EXPECT_EQ(output_test::XmlErrors("<body>" + xhtml + "</body>"), "");
  EXPECT_EQ(output_test::XmlText("<body>" + xhtml + "</body>"), expectedText);
}

TEST_F(ListsTest, ListsInlineAndWithStandardTags) {
  std::string inlined = Render("HTML", "MoveStylesInline=Yes", {ListDef(1, kNumbered, 2880, 0x1800)}, {{1, "a"}});
  // With MoveStylesInline the list's margin and type move onto the <ol> itself, and the item
  // repeats the type.
  EXPECT_THAT(inlined, HasSubstr("<ol style=\"margin-left: 1.00in; list-style-type: upper-alpha; margin-top: 0; "
                                 "margin-bottom: 0;\"><li style=\"list-style-type: upper-alpha;\">a</ol>"));
  std::string tags = Render("HTML", "StandardFontTags=Yes", {ListDef(1, kNumbered, 2880, 0x1800)}, {{1, "a"}});
  EXPECT_THAT(tags, HasSubstr("<ol type=\"A\"><li type=\"A\">a</ol>"));
}

TEST_F(ListsTest, AnEmptyListParagraphIsAnEmptyItem) {
  // The middle paragraph has a reference but no text, so it must yield an empty <li></li> between
  // the items "a" and "b".
  std::vector<CDRecordNode *> list = {Text("x"), PabDefinition(ListDef(1, kBulleted, 1440)), Paragraph(),
                                      PabReference(1), Text("a"), Paragraph(), PabReference(1), Paragraph(),
                                      PabReference(1), Text("b")};
  records.insert(records.end(), list.begin(), list.end());
  XMLGenerationContext *context = Make("XHTML", nullptr);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(Walk(context, list, true), 0);
  std::string out = Output(context);
  const std::string item = "<li style=\"list-style-type: disc;\">";
  EXPECT_THAT(out, HasSubstr(item + "a</li>" + item + "</li>" + item + "b</li></ul>"));
  // The body is wrapped in <html> and closed by hand, so the whole document can be checked as XML.
  EXPECT_EQ(output_test::XmlErrors("<html>" + out.substr(out.find("<body")) + "</body></html>"), "");
}

TEST_F(ListsTest, ListDefinitionsAreRememberedUpToTheirTable) {
  XMLGenerationContext *context = Make("HTML", nullptr);
  ASSERT_NE(context, nullptr);
  std::vector<CDRecordNode *> list;
  // kListDefinitionSlots + 1 definitions with ids 1 and up: odd ids are bulleted and even ids
  // numbered, so one definition more than the table holds.
  for (uint16_t i = 1; i <= corvel::kListDefinitionSlots + 1; ++i)
    list.push_back(PabDefinition(ListDef(i, i % 2 != 0 ? kBulleted : kNumbered, 1440)));
  // A later numbered definition with the id of a bulleted one.
  list.push_back(PabDefinition(ListDef(1, kNumbered, 1440)));
  records.insert(records.end(), list.begin(), list.end());
  output_test::LinkRecords(list);
  for (CDRecordNode *node : list) RememberParagraphDefinition(context, node);
  // Remembering a node already held must not take a second slot.
  RememberParagraphDefinition(context, list[0]);  // already held: not again
  EXPECT_EQ(FindBulletedListDefinition(context, 1), list[0]);
  // Id 1 stays bulleted because its first definition was bulleted.
  EXPECT_EQ(FindNumberedListDefinition(context, 1), nullptr) << "the first definition of the id decides";
  EXPECT_EQ(FindNumberedListDefinition(context, 2), list[1]);
  EXPECT_EQ(FindBulletedListDefinition(context, 2), nullptr);
  // Id 100 is even, so numbered, at list[99]; id 101 is odd and would be bulleted, and the test
  // expects it not to be found as the definition past the table.
  EXPECT_EQ(FindNumberedListDefinition(context, 100), list[99]);
  EXPECT_EQ(FindBulletedListDefinition(context, 101), nullptr) << "the 101st is not remembered";
}

// A look-up asked before a definition is remembered, and asked again after,
// finds it; ids that share their low bits keep their own answers.
TEST_F(ListsTest, ADefinitionRememberedAfterALookUpIsFound) {
  XMLGenerationContext *context = Make("HTML", nullptr);
  ASSERT_NE(context, nullptr);
  // 3, 19 and 35 differ by 16, and the 51 looked up later follows the same step but is never
  // defined.
  std::vector<CDRecordNode *> list = {PabDefinition(ListDef(3, kBulleted, 1440)),
                                      PabDefinition(ListDef(19, kNumbered, 1440)),
                                      PabDefinition(ListDef(35, kBulleted, 1440))};
  records.insert(records.end(), list.begin(), list.end());
  output_test::LinkRecords(list);
  // A miss before the definition is remembered must not be kept as the answer, or the next look-up
  // would still return null.
  EXPECT_EQ(FindListDefinitionOf(context, 3), nullptr);
  RememberParagraphDefinition(context, list[0]);
  EXPECT_EQ(FindListDefinitionOf(context, 3), list[0]);
  // Id 19 shares its low bits with the remembered id 3 but must not be answered by it.
  EXPECT_EQ(FindListDefinitionOf(context, 19), nullptr);
  RememberParagraphDefinition(context, list[1]);
  RememberParagraphDefinition(context, list[2]);
  // Two rounds check that an answer found once, or a miss for 51, gives the same result when asked
  // again.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(FindListDefinitionOf(context, 19), list[1]) << round;
    EXPECT_EQ(FindNumberedListDefinition(context, 19), list[1]) << round;
    EXPECT_EQ(FindBulletedListDefinition(context, 19), nullptr) << round;
    EXPECT_EQ(FindListDefinitionOf(context, 35), list[2]) << round;
    EXPECT_EQ(FindListDefinitionOf(context, 3), list[0]) << round;
    EXPECT_EQ(FindListDefinitionOf(context, 51), nullptr) << round;
  }
}

}  // namespace
