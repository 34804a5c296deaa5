// sources: output_test_support.cpp
// The prologue of a generation: the style element with the rules of
// paragraph definitions and table-cell borders, the body style of the
// dominant font, the head part and the body tag, and the font markup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "corvel/xml_style_rules.h"
#include "writer_records.h"

namespace {

using output_test::Output;
using output_test::OutputTest;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace writer_test;

// Keeps each test's records in records for TearDown to free after the run.
class StyleSheetTest : public OutputTest {
 protected:
  void TearDown() override {
    output_test::FreeRecords(records);
    OutputTest::TearDown();
  }
  // Runs the prologue over the records after the frame text `before`.
  std::string Prologue(const char *format, const char *options, std::vector<CDRecordNode *> list,
                       const std::string &before = "", XMLGenerationContext **made = nullptr) {
    // An empty list gets one empty text record, so front and back always name a record.
    if (list.empty()) list.push_back(Text(""));
    records.insert(records.end(), list.begin(), list.end());
    output_test::LinkRecords(list);
    XMLGenerationContext *context = Make(format, options);
    EXPECT_NE(context, nullptr);
    if (context == nullptr) return "";
    if (made != nullptr) *made = context;
    if (!before.empty()) corvel::AppendOutputText(context, before.c_str());
    context->currentRecord = list.front();
    context->lastRecord = list.back();
    EXPECT_EQ(corvel::ProcessXMLPrologue(context), 0);
    EXPECT_EQ(context->currentRecord, list.front()) << "the prologue does not move the walk";
    return Output(context).substr(before.size());
  }
  std::vector<CDRecordNode *> records;
};

// A definition whose first line starts at its left margin, given in twips, where 1440 is one inch.
Definition Indented(uint16_t id, uint16_t left) {
  Definition d;
  d.id = id;
  d.leftMargin = left;
  d.firstLine = 0;
  return d;
}

TEST_F(StyleSheetTest, NothingToStyleLeavesNoStyleElement) {
  // A single plain text run gives no style element: the prologue closes the head and opens the
  // body with default text and background colours. StandardFontTags leaves the text colour off the
  // body tag, a fragment gets no head or body at all, and OpeningBody replaces the body tag.
  EXPECT_EQ(Prologue("HTML", nullptr, {Text("plain")}), "</head><body text='#000000' bgcolor='#ffffff'>");
  EXPECT_EQ(Prologue("XHTML", nullptr, {Text("plain")}), "</head><body text='#000000' bgcolor='#ffffff'>");
  EXPECT_EQ(Prologue("HTML", "StandardFontTags=Yes", {Text("plain")}), "</head><body bgcolor='#ffffff'>");
  EXPECT_EQ(Prologue("HTML", "Generation=Fragment", {Text("plain")}), "");
  EXPECT_EQ(Prologue("HTML", "OpeningBody='<body class=\"doc\">'", {Text("plain")}), "</head><body class=\"doc\">");
}

TEST_F(StyleSheetTest, ParagraphDefinitionsBecomeRulesOfTheStyleElement) {
  // In HTML the margins are written past one inch: 1440 twips give an empty rule, and 2160 give
  // 0.50in, the 720 twips beyond. The parser events show the style element inside the head, after
  // the frame's title.
  std::string html = Prologue("HTML", nullptr,
                              {PabDefinition(Indented(1, 1440)), PabDefinition(Indented(2, 2160)), Text("t")},
                              "<html><head><title>t</title>");
  EXPECT_EQ(html,
            "<style type=\"text/css\">div.pabid1 {} div.pabid2 {margin-left: 0.50in; } </style></head>"
            "<body text='#000000' bgcolor='#ffffff'>");
  EXPECT_EQ(output_test::HtmlParserEvents("<html><head><title>t</title>" + html),
            "S html\nS head\nS title\nT t\nE title\nS style type=text/css\nT div.pabid1 {} div.pabid2 {margin-left: "
            "0.50in; } \nE style\nE head\nS body text=#000000 bgcolor=#ffffff");
}

TEST_F(StyleSheetTest, RulesOptionsAndTheirPlaces) {
  const std::vector<Definition> defs = {Indented(1, 2160)};
  // Builds fresh nodes for each call, since each Prologue run links its list and keeps the nodes
  // for TearDown. The name hides the fixture's records member here.
  auto records = [&defs]() {
    std::vector<CDRecordNode *> list;
    for (const Definition &d : defs) list.push_back(PabDefinition(d));
    list.push_back(Text("t"));
    return list;
  };
  // Inline styles: no style element; the extra style text still comes.
  std::string inlined = Prologue("HTML", "MoveStylesInline=Yes AddStyleSheetInfo='<link rel=\"x\">'", records());
  EXPECT_EQ(inlined, "<link rel=\"x\"></head><body text='#000000' bgcolor='#ffffff'>");
  // Standard font tags: the rules are not written.
  EXPECT_EQ(Prologue("HTML", "StandardFontTags=Yes", records()), "</head><body bgcolor='#ffffff'>");
  // The XML vocabulary: pardef elements, no head part, no body tag.
  std::string xml = Prologue("DXL", nullptr, records());
  // DXL writes the whole margin, 2160 / 1440 = 1.50in, and with firstLine 0 the first line starts
  // at the same place.
  EXPECT_EQ(xml, "<pardef id='1' leftmargin='1.50in' firstlineleftmargin='1.50in'/>");
  EXPECT_EQ(output_test::XmlErrors("<doc>" + xml + "</doc>"), "");
  // Line feeds after the rules when line breaks are added.
  // Line feeds when line breaks are added.
  EXPECT_THAT(Prologue("HTML", "AddNewlines=Yes", records()), StartsWith("<style type=\"text/css\">\ndiv.pabid1 {"));
}

TEST_F(StyleSheetTest, BorderRulesAreKeyedByAllFourWidths) {
  struct Widths {
    uint16_t left, right, top, bottom;
  };
  // top 12 / right 1 / bottom 1 / left 1 and top 1 / right 2 / bottom 1 /
  // left 1 must not share a rule; 25 distinct sets all get theirs.
  std::vector<Widths> sets = {{1, 1, 12, 1}, {1, 2, 1, 1}, {1, 2, 1, 1}, {0, 0, 0, 0}, {3, 3, 3, 3}};
  for (uint16_t i = 0; sets.size() < 27; ++i)
    sets.push_back({static_cast<uint16_t>(i % 16), static_cast<uint16_t>(4 + i / 16), 5, 6});
  std::vector<CDRecordNode *> list = {TableBegin()};
  for (size_t i = 0; i < sets.size(); ++i) {
    const uint16_t w[4] = {sets[i].left, sets[i].right, sets[i].top, sets[i].bottom};
    // Each cell takes its widths ordered left, right, top, bottom, as w is built above.
    list.push_back(TableCell(static_cast<uint8_t>(i), w, true));
  }
  list.push_back(TableEnd());
  XMLGenerationContext *context = nullptr;
  std::string html = Prologue("HTML", "CSSBorders=Yes", list, "", &context);
  ASSERT_NE(context, nullptr);
  // A class name orders the widths top, right, bottom, left. A two-digit width makes it use
  // underscores, as in brdr12_1_1_1, while single digits run together, as in brdr1211. All-zero
  // widths become border:none, and four equal ones become the border shorthand.
  EXPECT_THAT(html, StartsWith("<style type=\"text/css\">td.brdr12_1_1_1 {border-top:12px solid black; "
                               "border-left:1px solid black; border-right: 1px solid black; border-bottom: 1px solid "
                               "black} td.brdr1211 {"));
  EXPECT_THAT(html, HasSubstr("td.brdr0000 {border:none; } td.brdr3333 {border:3px solid black} "));
  for (const Widths &set : sets) {
    corvel::BorderWidths widths;
    widths.top = set.top;
    widths.right = set.right;
    widths.bottom = set.bottom;
    widths.left = set.left;
    char name[32];
    corvel::BorderRuleClassName(widths, name, sizeof name);
    // Each set is named once in the style element and found by FindBorderRule, the duplicate
    // included.
    EXPECT_EQ(Count(html, std::string("td.") + name + " {"), 1u) << name;
    EXPECT_GE(corvel::FindBorderRule(context, widths), 0) << name;
  }
  EXPECT_EQ(Count(html, "td.brdr"), 26u) << "one rule for each distinct set";
  // Inline: the stored rule holds the declarations alone.
  XMLGenerationContext *inlined = nullptr;
  std::vector<CDRecordNode *> one = {TableBegin(), TableCell(0, std::array<uint16_t, 4>{1, 2, 1, 1}.data(), true),
                                     TableEnd()};
  // Moving styles inline writes no style element, but the rule is still kept on the context,
  // declarations only, in the order top, left, right, bottom.
  EXPECT_EQ(Prologue("HTML", "CSSBorders=Yes MoveStylesInline=Yes", one, "", &inlined),
            "</head><body text='#000000' bgcolor='#ffffff'>");
  ASSERT_NE(inlined, nullptr);
  ASSERT_EQ(inlined->borderRuleCount, 1u);
  EXPECT_STREQ(inlined->borderRules[0],
               "border-top:1px solid black; border-left:1px solid black; border-right: 2px solid black; "
               "border-bottom: 1px solid black");
}

TEST_F(StyleSheetTest, TheDominantFontStylesTheBody) {
  // Red (palette 2), 12 point, face 0 in most runs.
  auto red = []() {
    std::vector<CDRecordNode *> list;
    for (int i = 0; i < 60; ++i) list.push_back(Text("red text", 0, 0, 2, 12));
    return list;
  };
  XMLGenerationContext *context = nullptr;
  // Sixty runs in the same font make it dominant: its colour sets the body's text attribute to
  // #ff0000, and its size gives the 12pt of the body rule.
  std::string html = Prologue("HTML", nullptr, red(), "", &context);
  EXPECT_THAT(html, StartsWith("<style type=\"text/css\">body {"));
  EXPECT_THAT(html, HasSubstr("}</style></head><body text='#ff0000' bgcolor='#ffffff'>"));
  EXPECT_THAT(html, HasSubstr("12pt"));
  // Offset 7 is the length of "S head\n", so the style element is the first thing in the head.
  EXPECT_EQ(output_test::HtmlParserEvents("<head>" + html).find("S style"), 7u);
  ASSERT_NE(context, nullptr);
  // The context's current font takes the dominant font's colour and size bytes, at indexes 2 and
  // 3, in the order Text's arguments give them.
  EXPECT_EQ(context->currentFontID[2], 2);
  EXPECT_EQ(context->currentFontID[3], 12);
  // The option's text replaces the built body style.
  std::string given = Prologue("HTML", "OpeningGlobalStyle='<style>body{}</style>'", red());
  EXPECT_THAT(given, StartsWith("<style>body{}</style></head>"));
  // A document mostly in the default font gets none, but the option's text.
  EXPECT_EQ(Prologue("HTML", "OpeningGlobalStyle='<!--g-->'", {Text("x")}),
            "<!--g--></head><body text='#000000' bgcolor='#ffffff'>");
}

TEST_F(StyleSheetTest, AFragmentWithStandardTagsOpensTheDominantFontWhole) {
  std::vector<CDRecordNode *> list;
  // All four low attribute bits are set, so the opening the fragment writes may open several
  // elements; the closing text kept in fragmentClosingText must close each of them.
  for (int i = 0; i < 60; ++i) list.push_back(Text("loud", 0, 0x01 | 0x02 | 0x04 | 0x08, 2, 12));
  XMLGenerationContext *context = nullptr;
  std::string html = Prologue("HTML", "Generation=Fragment StandardFontTags=Yes", list, "", &context);
  ASSERT_NE(context, nullptr);
  ASSERT_NE(context->fragmentClosingText, nullptr);
  // Every element the opening opened is closed by the closing text.
  std::string closing = context->fragmentClosingText;
  EXPECT_EQ(output_test::XmlErrors("<p>" + html + "x" + closing + "</p>"), "") << html << closing;
}

TEST_F(StyleSheetTest, EveryFontOfTheTextGetsItsMarkupWhole) {
  // Three fonts differing in face, attributes, colour and size, each of which must get a mapping.
  std::vector<CDRecordNode *> list = {Text("a", 1, 0, 0, 10), Text("b", 0, 0x1F, 5, 18), Text("c", 2, 0x02, 9, 8)};
  XMLGenerationContext *context = nullptr;
  Prologue("HTML", "StandardFontTags=Yes", list, "", &context);
  ASSERT_NE(context, nullptr);
  XMLGenerationContext *styled = nullptr;
  const uint8_t busyFont[4] = {0, 0x1F, 5, 18};
  std::vector<CDRecordNode *> busyList = {output_test::TextRecord("b", busyFont, CDRTLTEXT)};
  Prologue("HTML", nullptr, busyList, "", &styled);
  ASSERT_NE(styled, nullptr);
  const corvel::GenerationFontMapping *span =
      corvel::FindFontMapping(styled, reinterpret_cast<const uint8_t *>(busyList[0]->data) + 4);
  ASSERT_NE(span, nullptr);
  EXPECT_GT(std::string(span->opening).size(), 127u) << span->opening;
  EXPECT_EQ(output_test::XmlErrors(std::string("<p>") + span->opening + "x" + span->closing + "</p>"), "");
  for (CDRecordNode *record : list) {
    const uint8_t *font = reinterpret_cast<const uint8_t *>(record->data) + 4;
    const corvel::GenerationFontMapping *mapping = corvel::FindFontMapping(context, font);
    ASSERT_NE(mapping, nullptr);
    // The opening and the closing make a whole element tree.
    std::string whole = std::string("<p>") + mapping->opening + "x" + mapping->closing + "</p>";
    EXPECT_EQ(output_test::XmlErrors(whole), "") << whole;
  }
}

TEST_F(StyleSheetTest, TheHeadIsClosedWhateverHeadTagHolds) {
  struct Case {
    const char *name;
    const char *options;
    const char *frame;  // what the frame left
    const char *expected;
  };
  // The frame's text decides the close: a frame that opened head gets </head> before the body tag,
  // while a HeadTag that opens no head, as in the last case, leaves only the body tag.
  const Case kCases[] = {
      {"no HeadTag", nullptr, "<html><head><title></title>", "</head><body text='#000000' bgcolor='#ffffff'>"},
      {"opening only", "HeadTag='<head><title>x</title>'", "<html><head><title>x</title>",
       "</head><body text='#000000' bgcolor='#ffffff'>"},
      // The frame took the value's "</head>" off to let the style sheet in.
      {"opening and closing", "HeadTag='<head><title>x</title></head>'", "<html><head><title>x</title>",
       "</head><body text='#000000' bgcolor='#ffffff'>"},
      {"neither", "HeadTag='<!-- none -->'", "<html><!-- none -->", "<body text='#000000' bgcolor='#ffffff'>"},
  };
  for (const Case &test : kCases) {
    SCOPED_TRACE(test.name);
    std::string html = Prologue("HTML", test.options, {Text("x")}, test.frame);
    EXPECT_EQ(html, test.expected);
  }
}

TEST_F(StyleSheetTest, HeadScriptsOfSectionsAndTabbedTables) {
  // The colour option's quote, <, / and > are dropped, leaving redscript, so it cannot end the
  // script early. The events show two whole scripts and a single head end.
  std::string html = Prologue("HTML", "SectionsInCSS=Yes TabbedTablesInCSS=Yes CSSTabSelTextColor='red\"</script>'",
                              {Text("x")}, "<html><head>");
  EXPECT_THAT(html, HasSubstr("function expandCollapseSection(i,ch){\n"));
  EXPECT_THAT(html, HasSubstr("function switchTab(numberOfTabs, tbl, i){\n"));
  EXPECT_THAT(html, HasSubstr("style.color='redscript';\n")) << "only the characters of a colour";
  EXPECT_THAT(html, HasSubstr("</style>\n</head><body"));
  std::string events = output_test::HtmlParserEvents("<html><head>" + html);
  EXPECT_EQ(Count(events, "S script"), 2u);
  EXPECT_EQ(Count(events, "E script"), 2u);
  EXPECT_EQ(Count(events, "E head"), 1u);
  // The options' own texts replace the scripts.
  EXPECT_EQ(Prologue("HTML", "SectionsInCSS=Yes SectionCSSHeader='<!--s-->'", {Text("x")}),
            "<!--s--></head><body text='#000000' bgcolor='#ffffff'>");
}

}  // namespace
