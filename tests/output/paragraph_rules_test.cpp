// sources: output_test_support.cpp
// Paragraph definitions as CSS rules and pardef elements.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvel/xml_style_rules.h"
#include "writer_records.h"

namespace {

using output_test::OutputTest;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace writer_test;

// Definition flags whose rules come out as ul and ol lists in the expectations below.
constexpr uint16_t kBulleted = 0x400;
constexpr uint16_t kNumbered = 0x1000;

class ParagraphRulesTest : public OutputTest {
 protected:
  // Frees the records before the base releases the contexts and the session.
  void TearDown() override {
    output_test::FreeRecords(records);
    OutputTest::TearDown();
  }
  // Builds one rule from a new definition record and keeps the node for TearDown. A caller's
  // setting carries state between calls, such as imageUsed; otherwise a fresh local setting is
  // used. The buffer is read as a C string, so the result stops at its terminator.
  std::string Rule(XMLGenerationContext *context, const Definition &d, corvel::ParagraphRuleSetting *setting = nullptr) {
    CDRecordNode *node = PabDefinition(d);
    records.push_back(node);
    corvel::ParagraphRuleSetting local;
    char buffer[corvel::kRuleTextSize];
    EXPECT_TRUE(corvel::BuildParagraphRule(context, node, setting != nullptr ? setting : &local, buffer, sizeof buffer));
    return buffer;
  }
  // Makes a new context per call, so each case starts from its own options, and the fixture
  // releases it in TearDown. A failed Make flags the test and returns "".
  std::string Rule(const char *format, const char *options, const Definition &d, uint16_t tableDepth = 0) {
    XMLGenerationContext *context = Make(format, options);
    EXPECT_NE(context, nullptr);
    if (context == nullptr) return "";
    corvel::ParagraphRuleSetting setting;
    setting.tableDepth = tableDepth;
    return Rule(context, d, &setting);
  }
  std::vector<CDRecordNode *> records;
};

// Id 7 gives the pabid7 class in every expected rule. The default left margin of 1440 twips prints
// no margin-left, and the expectations measure margin-left beyond it: 2160 gives (2160 - 1440) /
// 1440 = 0.50in.
Definition Def(uint16_t left = 1440, uint16_t flags = 0, uint16_t flags2 = 0) {
  Definition d;
  d.id = 7;
  d.leftMargin = left;
  d.firstLine = 0;
  d.flags = flags;
  d.flags2 = flags2;
  return d;
}

// Each case builds one HTML rule at the given table depth. The "first line" case has left 2880,
// which prints as 1.00in, and firstLine 2160, whose text-indent is 2160 - 2880 = -720 twips =
// -0.50in. "Spacing" shows line spacing 2 as 2em and spacing steps 1 and 2 as 0.5em and 1em. A
// bulleted list at left 1600 gets 0.20in outside a table and 0.30in inside one.
TEST_F(ParagraphRulesTest, RulesOfDefinitions) {
  struct Case {
    const char *name;
    Definition definition;
    uint16_t tableDepth;
    const char *expected;
  };
  Definition spaced = Def();
  spaced.lineSpacing = 2;
  spaced.spacingBefore = 1;
  spaced.spacingAfter = 2;
  Definition firstLine = Def(2880);
  firstLine.firstLine = 2160;
  Definition right = Def();
  right.rightMargin = 9000;
  Definition far = Def();
  far.rightMargin = 30000;
  // Sets two flags2 bits and extension words 1 and 5; the expected rule prints 10% on both sides.
  Definition percent = Def(1440, 0, 0x8 | 0x80);
  percent.extension[1] = 10;
  percent.extension[5] = 90;
  // A cell's paragraph as the HTML import writes it: the right margin word
  // at the cell's right edge, the width at 100%.
  Definition fullWidth = Def(1440, 0, 0x80);
  fullWidth.rightMargin = 11640;
  fullWidth.extension[5] = 100;
  // A CSS right margin of half an inch as the HTML import writes it.
  Definition rightOffset = Def(1440, 0, 0x40);
  rightOffset.extension[4] = 2160;
  Definition offset = Def(1440, 0, 0x4);
  offset.extension[0] = 720;
  Definition spacedList = Def(1440, kBulleted);
  spacedList.spacingAfter = 1;
  const Case kCases[] = {
      {"nothing to say", Def(), 0, "div.pabid7 {} "},
      {"left margin", Def(2160), 0, "div.pabid7 {margin-left: 0.50in; } "},
      {"spacing", spaced, 0, "div.pabid7 {line-height: 2em; margin-top: 0.5em; margin-bottom: 1em; } "},
      {"first line", firstLine, 0, "div.pabid7 {margin-left: 1.00in; text-indent: -0.50in; } "},
      {"right margin", right, 0, "div.pabid7 {margin-right: 1.25in; } "},
      {"right margin beyond the table", far, 0, "div.pabid7 {margin-right: 0.50in; } "},
      {"percents", percent, 0, "div.pabid7 {margin-left:  10%; margin-right:  10%; } "},
      {"full width in a cell", fullWidth, 1, "div.pabid7 {} "},
      {"right offset", rightOffset, 0, "div.pabid7 {margin-right: 0.50in; } "},
      {"right offset in a cell", rightOffset, 1, "div.pabid7 {margin-right: 0.50in; } "},
      {"left offset below an inch", offset, 0, "div.pabid7 {margin-left: 0.50in; } "},
      {"bulleted, small margin", Def(1600, kBulleted), 0,
       "ul.pabid7 {margin-left: 0.20in; list-style-type: disc; margin-top: 0; margin-bottom: 0; } "},
      {"bulleted in a table", Def(1600, kBulleted), 1,
       "ul.pabid7 {margin-left: 0.30in; list-style-type: disc; margin-top: 0; margin-bottom: 0; } "},
      {"lower roman", Def(2160, kNumbered, 0x1002), 0,
       "ol.pabid7 {margin-left: 0.50in; list-style-type: lower-roman; margin-top: 0; margin-bottom: 0; } "},
      {"upper alpha", Def(1440, kNumbered, 0x1800), 0,
       "ol.pabid7 {list-style-type: upper-alpha; margin-top: 0; margin-bottom: 0; } "},
      {"square", Def(1440, kBulleted, 0x1000), 0,
       "ul.pabid7 {list-style-type: square; margin-top: 0; margin-bottom: 0; } "},
      {"list items take the spacing", spacedList, 0,
       "ul.pabid7 {list-style-type: disc; margin-top: 0; margin-bottom: 0; } ul.pabid7 LI {margin-bottom: 0.5em; } "},
      {"right to left", Def(1440, 0, 0x4000), 0, "div.pabid7 { direction: rtl;} "},
  };
  // SCOPED_TRACE names the failing case, since all cases share one assertion.
  for (const Case &test : kCases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(Rule("HTML", nullptr, test.definition, test.tableDepth), test.expected);
  }
}

// Inside a table cell the margins a definition stores from the page's edge
// are measured from the cell's edges: stored items put a cell's paragraph
// 90 twips inside the cell and at its right edge, tables made by AppendTable
// 40 twips inside on both sides.
TEST_F(ParagraphRulesTest, MarginsInsideACellAreTheCells) {
  struct Case {
    const char *name;
    uint16_t cellLeft, cellRight;
    Definition definition;
    const char *expected;
  };
  // A definition with both margins set and everything else from Def.
  auto def = [](uint16_t left, uint16_t right, uint16_t flags = 0, uint16_t flags2 = 0) {
    Definition d = Def(left, flags, flags2);
    d.rightMargin = right;
    return d;
  };
  const Case cases[] = {
      {"first column", 1500, 4044, def(1590, 4044), "div.pabid7 {margin-left: 0.06in; } "},
      {"second column", 4164, 18060, def(4254, 18060), "div.pabid7 {margin-left: 0.06in; } "},
      {"appended table", 5760, 8640, def(5800, 8600, 0, 0x0440), "div.pabid7 {margin-left: 0.03in; margin-right: 0.03in; } "},
      {"at the cell's edges", 1440, 2880, def(1440, 2880), "div.pabid7 {} "},
      {"past the cell's right edge", 1440, 2880, def(1440, 3000), "div.pabid7 {} "},
      {"a list keeps its floor", 1500, 4044, def(1600, 4044, kBulleted),
       "ul.pabid7 {margin-left: 0.30in; list-style-type: disc; margin-top: 0; margin-bottom: 0; } "},
      {"a list indented in the cell", 1440, 8640, def(2160, 8640, kBulleted),
       "ul.pabid7 {margin-left: 0.50in; list-style-type: disc; margin-top: 0; margin-bottom: 0; } "},
  };
  // Each case passes the cell's edges in the setting, and the margins printed are the stored ones
  // measured from those edges. First column: 1590 - 1500 = 90 twips, printed as 0.06in. Appended
  // table: 5800 - 5760 and 8640 - 8600 are both 40 twips, or 0.03in. Margins on or beyond the
  // cell's edges print nothing.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    XMLGenerationContext *context = Make("HTML", nullptr);
    ASSERT_NE(context, nullptr);
    corvel::ParagraphRuleSetting setting;
    setting.tableDepth = 1;
    setting.cellLeft = c.cellLeft;
    setting.cellRight = c.cellRight;
    EXPECT_EQ(Rule(context, c.definition, &setting), c.expected);
  }
  // The XML vocabulary keeps the stored margins.
  XMLGenerationContext *xml = Make("DXL", nullptr);
  ASSERT_NE(xml, nullptr);
  corvel::ParagraphRuleSetting setting;
  setting.tableDepth = 1;
  setting.cellLeft = 1500;
  setting.cellRight = 4044;
  // Margins print in inches from the page: 1590 / 1440 = 1.10in and 4044 / 1440 = 2.81in, with the
  // cell's edges ignored.
  EXPECT_EQ(Rule(xml, def(1590, 4044), &setting),
            "<pardef id='7' leftmargin='1.10in' rightmargin='2.81in' firstlineleftmargin='1.10in'/>");
}

// Option forms of one rule. Inline gives the declarations alone, with no selector or braces.
// UsePTags switches the selector to p and adds a bottom margin. RelativeIndents prints firstLine
// as 2160 / 1440 = 1.50in instead of its offset from the left margin. DXL prints 2880 as 2.00in.
TEST_F(ParagraphRulesTest, InlineXmlAndOptionForms) {
  EXPECT_EQ(Rule("HTML", "MoveStylesInline=Yes", Def(2160)), "margin-left: 0.50in; ");
  EXPECT_EQ(Rule("HTML", "UsePTags=Yes", Def(2160)), "p.pabid7 {margin-left: 0.50in; margin-bottom: 0.5em; } ");
  Definition firstLine = Def(2880);
  firstLine.firstLine = 2160;
  EXPECT_EQ(Rule("HTML", "RelativeIndents=Yes", firstLine), "div.pabid7 {margin-left: 1.00in; text-indent: 1.50in; } ");
  std::string xml = Rule("DXL", nullptr, firstLine);
  EXPECT_EQ(xml, "<pardef id='7' leftmargin='2.00in' firstlineleftmargin='1.50in'/>");
  Definition list = Def(1440, kNumbered);
  list.lineSpacing = 1;
  list.rightMargin = 720;
  std::string numbered = Rule("DXL", nullptr, list);
  EXPECT_EQ(numbered, "<pardef id='7' rightmargin='0.50in' firstlineleftmargin='1.00in' numberlist='yes' "
                      "linespacing='1.5'/>");
  // Wraps both pardef elements in one root so xmllint checks them together.
  EXPECT_EQ(output_test::XmlErrors("<doc>" + xml + numbered + "</doc>"), "");
  // XHTML is read as XML, where selectors are case-sensitive.
  Definition spacedList = Def(1440, kBulleted);
  spacedList.spacingAfter = 1;
  // The list-item selector is lowercase li here, where the HTML expectation above uses LI.
  EXPECT_THAT(Rule("XHTML", nullptr, spacedList), HasSubstr("ul.pabid7 li {margin-bottom: 0.5em; } "));
}

// Characters in the option that could end the string or the style element come out as CSS hex
// escapes, each closed by a space: & as \26, " as \22, < as \3C and > as \3E.
TEST_F(ParagraphRulesTest, BulletImagesAreEscapedForCss) {
  XMLGenerationContext *context =
      Make("HTML", "CSSBulletGraphic='/img/dot.gif?a=1&b=\"2\"</style><script>x()</script>'");
  ASSERT_NE(context, nullptr);
  corvel::ParagraphRuleSetting setting;
  // The same setting is passed to both calls, so the second call sees the state the first one
  // left.
  std::string first = Rule(context, Def(1440, kBulleted), &setting);
  EXPECT_TRUE(setting.imageUsed);
  EXPECT_THAT(first, HasSubstr("list-style: url('/img/dot.gif?a=1\\26 b=\\22 2\\22 \\3C /style\\3E \\3C "
                               "script\\3E x()\\3C /script\\3E ') disc; "));
  EXPECT_THAT(first, Not(HasSubstr("<")));
  // A later list without an image resets the image.
  std::string later = Rule(context, Def(1440, kNumbered), &setting);
  EXPECT_THAT(later, HasSubstr("list-style: url('') decimal; "));
  // The style element that holds the rule still parses as one element.
  std::string events = output_test::HtmlParserEvents("<style type=\"text/css\">" + first + "</style><p>after</p>");
  EXPECT_EQ(events.substr(0, events.find('\n')), "S style type=text/css");
  EXPECT_THAT(events, HasSubstr("E style\nS p\nT after\nE p"));

  // The address is read by its characters: a quote, backslash or angle
  // bracket in a form of several bytes is escaped as its byte is, and a
  // character outside ASCII is percent-encoded as UTF-8.
  auto bullet = [&](const std::string &address) {
    // Tilde delimiters let the address hold quotes, and each call makes its own context.
    XMLGenerationContext *own = Make("HTML", ("CSSBulletGraphic=~" + address + "~").c_str());
    return own != nullptr ? Rule(own, Def(1440, kBulleted)) : "<no context>";
  };
  for (const char ascii : {'\'', '"', '\\', '<'}) {
    // Every multi-byte form of the character must give exactly the rule the plain ASCII byte
    // gives.
    for (const std::string &form : vortan_test::AsciiForms(ascii, false)) {
      SCOPED_TRACE(std::string("'") + ascii + "' as " + ::testing::PrintToString(form));
      EXPECT_EQ(bullet("/a" + form + "b.gif"), bullet(std::string("/a") + ascii + "b.gif"));
    }
  }
  // The expected output percent-encodes the character's UTF-8 bytes.
  EXPECT_THAT(bullet("/caf\x82.gif"), HasSubstr("url('/caf%C3%A9.gif')"));

  // An image too long for a rule is left out.
  std::string huge = "CSSBulletGraphic='/" + std::string(corvel::kMaxBulletURLLength + 10, 'a') + "'";
  XMLGenerationContext *big = Make("HTML", huge.c_str());
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(Rule(big, Def(1440, kBulleted)), "ul.pabid7 {list-style-type: disc; margin-top: 0; margin-bottom: 0; } ");
}

// A text record is not a definition: BuildParagraphRule returns false and empties a buffer that
// held "junk".
TEST_F(ParagraphRulesTest, NoRuleForOtherRecords) {
  XMLGenerationContext *context = Make("HTML", nullptr);
  ASSERT_NE(context, nullptr);
  CDRecordNode *text = Text("x");
  records.push_back(text);
  corvel::ParagraphRuleSetting setting;
  char buffer[64] = "junk";
  EXPECT_FALSE(corvel::BuildParagraphRule(context, text, &setting, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  // A rule cut at the buffer's room stays terminated.
  char small[12];
  // emplace_back keeps the new node for TearDown and hands it to the call in one step.
  EXPECT_TRUE(corvel::BuildParagraphRule(context, records.emplace_back(PabDefinition(Def(2160))), &setting, small,
                                         sizeof small));
  // "div.pabid7 " is 11 characters, so the 12-byte buffer holds it plus the terminator and the
  // rule stops there.
  EXPECT_EQ(std::string(small), "div.pabid7 ");
}

}  // namespace
