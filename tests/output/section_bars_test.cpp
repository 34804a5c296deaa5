// sources: output_test_support.cpp
// Section bars, horizontal rules and named anchors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writer_records.h"

namespace {

using output_test::Lmbcs;
using output_test::Output;
using output_test::OutputTest;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace writer_test;

// Section bar flag that starts a bar expanded: with it a bar's sctnNe block is shown and its
// sctnNc block hidden, as the second bar below expects.
constexpr uint32_t kExpanded = 0x10;

// Keeps every record a test renders in records, so TearDown frees them before the base fixture's
// own teardown runs, even when an assertion ends the test early.
class SectionBarsTest : public OutputTest {
 protected:
  void TearDown() override {
    output_test::FreeRecords(records);
    OutputTest::TearDown();
  }
  // Walks list through a new context of the given format and options and returns all of its
  // output. If Make fails, it returns an empty string after the failure is recorded. When made is
  // given, it receives the context so the test can check its state.
  std::string Render(const char *format, const char *options, const std::vector<CDRecordNode *> &list,
                     XMLGenerationContext **made = nullptr) {
    records.insert(records.end(), list.begin(), list.end());
    XMLGenerationContext *context = Make(format, options);
    EXPECT_NE(context, nullptr);
    if (context == nullptr) return "";
    if (made != nullptr) *made = context;
    EXPECT_EQ(Walk(context, list), 0);
    return Output(context);
  }
  std::vector<CDRecordNode *> records;
};

TEST_F(SectionBarsTest, SectionsAsRulesWithOrWithoutTitles) {
  // With no options a bar becomes a bare rule and its title is dropped. SectionIncludeTitle adds
  // the title as an h3 with &, < and > escaped. The open and close tag options replace the rule,
  // and the title stays out without SectionIncludeTitle.
  EXPECT_EQ(Render("HTML", nullptr, {SectionBar("Plans", 0), Text("body")}), "<hr />body");
  EXPECT_EQ(Render("HTML", "SectionIncludeTitle=yes", {SectionBar("Q&A <1>", 0), Text("body")}),
            "<hr /><h3>Q&amp;A &lt;1&gt;</h3>body");
  EXPECT_EQ(Render("HTML", "SectionOpenTag='<details><summary>' SectionCloseTag='</summary>'",
                   {SectionBar("T", 0), Text("body")}),
            "<details><summary></summary>body");
}

TEST_F(SectionBarsTest, CollapsibleSectionsSwitchBetweenTwoBlocks) {
  XMLGenerationContext *context = nullptr;
  std::string title = Lmbcs("Résumé «2»");
  // Bar N gets a collapsed block sctnNc and an expanded block sctnNe. The first bar, without
  // kExpanded, shows its c block; the second, with it, shows its e block. The LMBCS title comes
  // out as UTF-8 text, never percent-encoded, once in each block.
  std::string xhtml = Render("XHTML", "SectionsInCSS=Yes",
                             {SectionBar(title, 0), Text("first"), SectionBar("Second", kExpanded), Text("second")},
                             &context);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->sectionCount, 2u);
  EXPECT_THAT(xhtml, HasSubstr("<div id=\"sctn1c\" style=\"display: block\">"));
  EXPECT_THAT(xhtml, HasSubstr("<div id=\"sctn1e\" style=\"display: none\">"));
  EXPECT_THAT(xhtml, HasSubstr("<div id=\"sctn2c\" style=\"display: none\">"));
  EXPECT_THAT(xhtml, HasSubstr("<div id=\"sctn2e\" style=\"display: block\">"));
  EXPECT_THAT(xhtml, HasSubstr("expandCollapseSection(2,'c')"));
  EXPECT_THAT(xhtml, HasSubstr("<img src='/icons/expand.gif' alt='expand section' border='0' />"));
  EXPECT_THAT(xhtml, Not(HasSubstr("%")));
  // The second section closes the first one's contents block.
  std::string document = "<body>" + xhtml + "</body>";
  EXPECT_EQ(output_test::XmlErrors(document), "");
  std::string text = output_test::XmlText(document);
  EXPECT_EQ(Count(text, "Résumé «2»"), 2u) << text;
  EXPECT_THAT(text, HasSubstr("first"));
  EXPECT_THAT(text, HasSubstr("second"));
  // The first section's text lies before the second section's blocks open.
  EXPECT_LT(xhtml.find("first"), xhtml.find("sctn2c"));

  // Own graphics, escaped for their attribute; a short bar has no title.
  std::string html = Render("HTML", "SectionsInCSS=Yes ExpandGraphic='/e.gif?a=1&b=2'",
                            {Record(CDBAR, 14), Text("x")});
  // The given graphic's & becomes &amp; in the src attribute, and HTML output ends the img without
  // the slash that XHTML output gives it.
  EXPECT_THAT(html, HasSubstr("<img src='/e.gif?a=1&amp;b=2' alt='expand section' border='0'>"));
  EXPECT_THAT(html, HasSubstr("<h3><img src='/icons/collapse.gif' alt='collapse section' border='0'>\n</h3></a>"));
}

TEST_F(SectionBarsTest, SectionBlocksCloseAtTheirHotspotEnd) {
  XMLGenerationContext *context = Make("HTML", "SectionsInCSS=Yes");
  ASSERT_NE(context, nullptr);
  std::vector<CDRecordNode *> list = {SectionBar("S", 0)};
  records.insert(records.end(), list.begin(), list.end());
  output_test::LinkRecords(list);
  // Sets a hotspot depth of 1 and points the walk at the bar, then runs ProcessXMLSection alone;
  // its </div> is left on the XML stack with ID 1.
  context->hotspotDepth = 1;
  context->currentRecord = list[0];
  ASSERT_EQ(corvel::ProcessXMLSection(context), 0);
  ASSERT_EQ(TagOnXMLStackWithID(context, 0, "</div>", 1), 1u);
  PushXMLStack(context, 0, "</div>");  // a paragraph's block inside
  context->linkOpen = true;
  ASSERT_EQ(corvel::CloseXMLSections(context), 0);
  EXPECT_EQ(TagOnXMLStackWithID(context, 0, "</div>", 0), 1u) << "an open link keeps the section";
  context->linkOpen = false;
  // With the link closed, CloseXMLSections pops both entries, the paragraph's block first, leaving
  // no </div> on the stack and two in the output.
  ASSERT_EQ(corvel::CloseXMLSections(context), 0);
  EXPECT_EQ(TagOnXMLStack(context, 0, "</div>", 0), 0);
  EXPECT_THAT(Output(context), ::testing::EndsWith("</div></div>"));
}

TEST_F(SectionBarsTest, HorizontalRules) {
  struct Case {
    const char *name;
    const char *format;
    uint32_t flags;
    uint16_t width;
    uint16_t justification;
    const char *expected;
  };
  // Widths are twips unless flag 0x4 marks a percentage: 7200 / 15 gives 480 px, 1440 gives 96,
  // and the height 2880 gives size 192. Justification 0, 1 and 3 give left, right and center,
  // while the XHTML case's 2 gives no align. Flag 0x8 adds noshade, written noshade="noshade" in
  // XHTML, and colour 2 gives rgb(255,0,0).
  const Case kCases[] = {
      {"percent", "HTML", 0x4, 50, 0, "<hr width=\"50%\" size=\"192\" align='left' style=\"color: rgb(255,0,0);\">"},
      {"twips", "HTML", 0, 7200, 3, "<hr width=\"480\" size=\"192\" align='center' style=\"color: rgb(255,0,0);\">"},
      {"no shade", "HTML", 0x8, 1440, 1,
       "<hr width=\"96\" size=\"192\" align='right' noshade style=\"color: rgb(255,0,0);\">"},
      {"XHTML", "XHTML", 0x8, 1440, 2,
       "<hr width=\"96\" size=\"192\" noshade=\"noshade\" style=\"color: rgb(255,0,0);\" />"},
  };
  for (const Case &test : kCases) {
    SCOPED_TRACE(test.name);
    Definition d;
    d.justification = test.justification;
    std::string out = Render(test.format, nullptr,
                             {Text("x"), PabDefinition(d), PabReference(1), HorizontalRule(test.flags, test.width, 2880, 2)});
    size_t rule = out.find("<hr");
    ASSERT_NE(rule, std::string::npos) << out;
    // Compares only the rule's tag, from <hr to its first >.
    EXPECT_EQ(out.substr(rule, out.find('>', rule) + 1 - rule), test.expected);
    if (std::string(test.format) == "XHTML") {
      EXPECT_EQ(output_test::XmlErrors("<body>" + out + "</body>"), "");
    }
  }
  // No paragraph before it: no alignment.
  EXPECT_EQ(Render("HTML", nullptr, {HorizontalRule(0, 1440, 1440, 0)}),
            "<hr width=\"96\" size=\"96\" style=\"color: rgb(0,0,0);\">");
}

// With p elements a rule ends the open paragraph first: nothing is left for
// a browser to take as a stray end tag.
TEST_F(SectionBarsTest, HorizontalRuleClosesTheParagraphOfPTags) {
  Definition d;
  std::string out = Render("HTML", "UsePTags=Yes",
                           {Text("x"), PabDefinition(d), Paragraph(), PabReference(1), Text("before"),
                            HorizontalRule(0, 1440, 1440, 0), Text("after"), Paragraph(), PabReference(1),
                            Text("next")});
  // Html5Text showing every text run proves the early close loses no text, and no two p end tags
  // follow each other in the parser's events.
  EXPECT_THAT(out, HasSubstr("before</p><hr")) << out;
  EXPECT_EQ(output_test::HtmlParserEvents(out).find("E p\nE p"), std::string::npos) << out;
  EXPECT_EQ(output_test::Html5Text(out), "xbeforeafternext");
}

TEST_F(SectionBarsTest, AnchorsAreEscapedNotPercentEncoded) {
  // The name is entity-escaped, and an LMBCS name reaches the parser as plain UTF-8 text.
  EXPECT_EQ(Render("HTML", nullptr, {Anchor("Q&A \"1\"")}), "<a name=\"Q&amp;A &quot;1&quot;\"></a>");
  std::string out = Render("XHTML", nullptr, {Anchor(Lmbcs("Übersicht")), Text("x")});
  EXPECT_THAT(out, Not(HasSubstr("%")));
  EXPECT_EQ(output_test::XmlErrors("<p>" + out + "</p>"), "");
  EXPECT_EQ(output_test::HtmlParserEvents(out), "S a name=Übersicht\nE a\nT x");
  // A name longer than its record is cut at the record's end.
  CDRecordNode *cut = Anchor("abc");
  // Puts 200 into the 16-bit field at byte 4 of the anchor record, more than the record holds;
  // only abc is written.
  corvel::WriteU16(cut->data, 4, 200);
  EXPECT_EQ(Render("HTML", nullptr, {cut}), "<a name=\"abc\"></a>");
}

}  // namespace
