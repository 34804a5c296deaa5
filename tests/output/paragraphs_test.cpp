// sources: output_test_support.cpp
// Paragraph records and paragraph-definition references in the walk: blocks,
// their classes and inline styles, the skip switch, and the step before a
// table.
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

// Walks record lists through a new context and returns the output. Every list is kept in records
// and freed in TearDown.
class ParagraphsTest : public OutputTest {
 protected:
  void TearDown() override {
    output_test::FreeRecords(records);
    OutputTest::TearDown();
  }
  // Keeps the records for the end of the test.
  std::vector<CDRecordNode *> Keep(std::vector<CDRecordNode *> list) {
    records.insert(records.end(), list.begin(), list.end());
    return list;
  }
  // A failed Make flags the test and returns "". With prologue set, the DXL output starts with the
  // pardef elements; without it, they are absent.
  std::string Render(const char *format, const char *options, const std::vector<CDRecordNode *> &list,
                     bool prologue = false) {
    XMLGenerationContext *context = Make(format, options);
    EXPECT_NE(context, nullptr);
    if (context == nullptr) return "";
    EXPECT_EQ(Walk(context, Keep(list), prologue), 0);
    return Output(context);
  }
  std::vector<CDRecordNode *> records;
};

// A definition with only an id and a justification. The expectations show 1 as right, 2 as justify
// and 3 as center.
Definition Def(uint16_t id, uint16_t justification = 0) {
  Definition d;
  d.id = id;
  d.justification = justification;
  return d;
}

TEST_F(ParagraphsTest, ParagraphsOfOneDefinitionShareABlock) {
  std::string html = Render("HTML", nullptr,
                            {Text("lead"), PabDefinition(Def(1)), PabDefinition(Def(2, 3)), Paragraph(),
                             PabReference(1), Text("one"), Paragraph(), Text("two"), Paragraph(), PabReference(2),
                             Text("three")});
  EXPECT_EQ(html, "lead<div class=\"pabid1\">one<br>two</div><div align='center' class=\"pabid2\">three</div>");
  EXPECT_EQ(output_test::HtmlParserEvents(html),
            "T lead\nS div class=pabid1\nT one\nS br\nT two\nE div\nS div align=center class=pabid2\nT three\nE div");
  EXPECT_EQ(output_test::Html5Text(html), "leadonetwothree");
}

// The same records under four settings. SuppressDivInfo drops the class and UsePTags uses p.
// StandardFontTags writes a line break for the first paragraph and a block only for the aligned
// one. DXL wraps the runs in par elements.
TEST_F(ParagraphsTest, OptionsShapeTheBlock) {
  struct Case {
    const char *name;
    const char *format;
    const char *options;
    const char *expected;
  };
  const Case kCases[] = {
      {"suppressed class", "HTML", "SuppressDivInfo=Yes", "x<div>a</div><div align='right'>b</div>"},
      {"p tags", "HTML", "UsePTags=Yes", "x<p class=\"pabid1\">a</p><p align='right' class=\"pabid2\">b</p>"},
      {"standard font tags", "HTML", "StandardFontTags=Yes", "x<br>a<div align='right'>b</div>"},
      {"XML par elements", "DXL", nullptr, "<run>x</run><par def='1'><run>a</run></par><par def='2'><run>b</run></par>"},
  };
  for (const Case &test : kCases) {
    SCOPED_TRACE(test.name);
    std::string out = Render(test.format, test.options,
                             {Text("x"), PabDefinition(Def(1)), PabDefinition(Def(2, 1)), Paragraph(), PabReference(1),
                              Text("a"), Paragraph(), PabReference(2), Text("b")});
    EXPECT_EQ(out, test.expected);
  }
}

// Each alignment of a definition reaches each shape of block: the classed
// block, p tags, standard font tags, and the block opened before a table.
TEST_F(ParagraphsTest, EveryAlignmentReachesItsBlock) {
  struct Case {
    uint16_t justification;
    const char *align;
  };
  const Case kCases[] = {{1, "right"}, {2, "justify"}, {3, "center"}};
  for (const Case &test : kCases) {
    SCOPED_TRACE(test.align);
    const std::string align = std::string("align='") + test.align + "'";
    // Makes a fresh list for each call, since each Render keeps its own nodes and frees them at
    // the end.
    auto records = [&] {
      return std::vector<CDRecordNode *>{Text("x"), PabDefinition(Def(1)), PabDefinition(Def(2, test.justification)),
                                         Paragraph(), PabReference(1), Text("a"), Paragraph(), PabReference(2),
                                         Text("b")};
    };
    EXPECT_EQ(Render("HTML", nullptr, records()),
              "x<div class=\"pabid1\">a</div><div " + align + " class=\"pabid2\">b</div>");
    EXPECT_EQ(Render("HTML", "UsePTags=Yes", records()),
              "x<p class=\"pabid1\">a</p><p " + align + " class=\"pabid2\">b</p>");
    EXPECT_EQ(Render("HTML", "StandardFontTags=Yes", records()), "x<br>a<div " + align + ">b</div>");

    XMLGenerationContext *context = Make("HTML", nullptr);
    ASSERT_NE(context, nullptr);
    // After the walk, ProcessXMLBeforeTable appends a block opened with the current definition's
    // alignment.
    ASSERT_EQ(Walk(context, Keep(records()), false), 0);
    const std::string before = Output(context);
    ASSERT_EQ(corvel::ProcessXMLBeforeTable(context), 0);
    EXPECT_EQ(Output(context), before + "<div " + align + ">");
  }
}

// With prologue set, the pardef elements come first. The list definition (flags 0x400) prints
// bullets='yes', and & in text is escaped; xmllint's check and text extraction both confirm this.
TEST_F(ParagraphsTest, ParElementsAreWellFormed) {
  Definition list;
  list.id = 3;
  list.flags = 0x400;
  std::string xml = Render("DXL", nullptr,
                           {Text("x"), PabDefinition(Def(1)), PabDefinition(list), Paragraph(), PabReference(1),
                            Text("a & b"), Paragraph(), PabReference(3), Text("c"), Paragraph(), Text("d")},
                           true);
  EXPECT_EQ(xml, "<pardef id='1' firstlineleftmargin='1.00in'/><pardef id='3' firstlineleftmargin='1.00in' "
                 "bullets='yes'/><run>x</run><par def='1'><run>a &amp; b</run></par>"
                 "<par def='3'><run>c</run><br /><run>d</run></par>");
  EXPECT_EQ(output_test::XmlErrors("<doc>" + xml + "</doc>"), "");
  EXPECT_EQ(output_test::XmlText("<doc>" + xml + "</doc>"), "xa & bcd");
}

// An empty text and two references only: no empty div is written, and any div that is opened is
// closed.
TEST_F(ParagraphsTest, AnOutputOfOnlyAnEmptyBlockIsDropped) {
  std::string html = Render("HTML", nullptr,
                            {Text(""), PabDefinition(Def(1)), PabDefinition(Def(2)), Paragraph(), PabReference(1),
                             PabReference(2)});
  EXPECT_THAT(html, Not(HasSubstr("<div></div>")));
  EXPECT_EQ(Count(html, "<div"), Count(html, "</div>"));
}

// 2880 twips print as 1.00in and spacing 2 as 1em. With styles inline, no style element is
// written.
TEST_F(ParagraphsTest, InlineStylesCarryTheRuleWithUnits) {
  Definition indented = Def(1);
  indented.leftMargin = 2880;
  indented.spacingAfter = 2;
  indented.firstLine = 0;
  std::string html = Render("HTML", "MoveStylesInline=Yes",
                            {Text("x"), PabDefinition(indented), Paragraph(), PabReference(1), Text("a")}, true);
  EXPECT_THAT(html, HasSubstr("<div style=\"margin-left: 1.00in; margin-bottom: 1em;\">a</div>"));
  EXPECT_THAT(html, Not(HasSubstr("<style")));
}

// A paragraph inside the skip switch starts no block, so b joins a's block. Once the switch is
// off, the next paragraph opens pabid2.
TEST_F(ParagraphsTest, TheSkipSwitchKeepsTextButStartsNoBlocks) {
  std::string html = Render("HTML", nullptr,
                            {Text("x"), PabDefinition(Def(1)), PabDefinition(Def(2)), Paragraph(), PabReference(1),
                             Text("a"), SkipSwitch(true), Paragraph(), PabReference(2), Text("b"), SkipSwitch(false),
                             Paragraph(), PabReference(2), Text("c")});
  EXPECT_EQ(html, "x<div class=\"pabid1\">ab</div><div class=\"pabid2\">c</div>");
}

// Ten empty text records come before the definition, paragraph, reference and table begin, which
// sit at indices 10 to 13.
TEST_F(ParagraphsTest, AParagraphThatCarriesATableGetsNoBlock) {
  std::vector<CDRecordNode *> list;
  for (int i = 0; i < 10; ++i) list.push_back(Text(""));
  std::vector<CDRecordNode *> rest = {PabDefinition(Def(1)), Paragraph(), PabReference(1), TableBegin()};
  list.insert(list.end(), rest.begin(), rest.end());
  XMLGenerationContext *context = Make("HTML", nullptr);
  ASSERT_NE(context, nullptr);
  Keep(list);
  output_test::LinkRecords(list);
  CollectDefinitions(context, list);
  // Starts at the reference (index 12), which is followed by the table. Nothing is written, and
  // the paragraph is marked uncontained.
  context->currentRecord = list[12];
  context->lastRecord = list.back();
  ASSERT_EQ(corvel::ProcessXMLParagraphStart(context), 0);
  EXPECT_EQ(Output(context), "");
  EXPECT_TRUE(context->lastParagraphUncontained);
  // Before the table: no line break after a paragraph without a block.
  context->currentRecord = list.back();
  ASSERT_EQ(corvel::ProcessXMLBeforeTable(context), 0);
  EXPECT_EQ(Output(context), "");
  // Clearing the mark takes the other branch: a contained paragraph gets <br> before the table.
  context->lastParagraphUncontained = false;
  ASSERT_EQ(corvel::ProcessXMLBeforeTable(context), 0);
  EXPECT_EQ(Output(context), "<br>");
}

// Two definitions with flags2 bit 0x4 and extension[0] set to 20 and 400. In the list below,
// indices 3, 6 and 9 are the cells and 4 is a reference.
TEST_F(ParagraphsTest, FirstCellParagraphNeedsNoBlockForASmallOffset) {
  const uint16_t none[4] = {0, 0, 0, 0};
  Definition small = Def(1);
  small.flags2 = 0x4;
  small.extension[0] = 20;
  Definition wide = Def(2);
  wide.flags2 = 0x4;
  wide.extension[0] = 400;
  std::vector<CDRecordNode *> list = Keep({PabDefinition(small), PabDefinition(wide), TableBegin(),
                                           TableCell(0, none, false), PabReference(1), Text("a"),
                                           TableCell(1, none, false), PabReference(2), Text("b"),
                                           TableCell(2, none, false), Text("c"), TableEnd()});
  output_test::LinkRecords(list);
  XMLGenerationContext *context = Make("HTML", nullptr);
  ASSERT_NE(context, nullptr);
  CollectDefinitions(context, list);
  // The cell followed by the definition with offset 20 needs no block; the cell followed by the
  // one with offset 400 does.
  EXPECT_EQ(FirstTablecellParagraphUseless(context, list[3]), 1);
  EXPECT_EQ(FirstTablecellParagraphUseless(context, list[6]), 0);
  EXPECT_EQ(FirstTablecellParagraphUseless(context, list[9]), 1) << "no definition follows";
  EXPECT_EQ(FirstTablecellParagraphUseless(context, list[4]), 0) << "not a cell";
}

}  // namespace

namespace {

// Holds every record made in the test until TearDown frees them.
class TruncatedRecordsTest : public output_test::OutputTest {
 protected:
  void TearDown() override {
    output_test::FreeRecords(records);
    OutputTest::TearDown();
  }
  std::vector<CDRecordNode *> records;
};

// Records cut short anywhere: every writer reads only what the record holds.
TEST_F(TruncatedRecordsTest, ShortRecordsAreHarmless) {
  // Ten signatures times eleven lengths, starting from zero. Each record is followed by a Zq text,
  // so every Zq must reach the output: 110 per format.
  const uint16_t kSignatures[] = {CDPABDEFINITION, CDPABREFERENCE, CDPARAGRAPH, 0xFF68, CDBAR, 0xFFC9,
                                  0xFFCB,          CDPABHIDE,      CDTABLECELL, CDTABLEBEGIN};
  const uint32_t kLengths[] = {0, 1, 2, 4, 6, 9, 13, 14, 15, 69, 71};
  for (const char *format : {"HTML", "XHTML", "DXL"}) {
    std::vector<CDRecordNode *> list = {writer_test::Text("x")};
    for (uint16_t signature : kSignatures) {
      for (uint32_t length : kLengths) {
        list.push_back(writer_test::Record(signature, length));
        list.push_back(writer_test::Text("Zq"));
      }
    }
    records.insert(records.end(), list.begin(), list.end());
    XMLGenerationContext *context = Make(format, "RespectHiddenFormulas=Yes CSSBorders=Yes SectionsInCSS=Yes");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(writer_test::Walk(context, list, true), 0) << format;
    std::string out = output_test::Output(context);
    EXPECT_EQ(writer_test::Count(out, "Zq"), std::size(kSignatures) * std::size(kLengths)) << format;
    // The CDTABLEBEGIN record of length 0. list[0] is x, and the record for signature s and length
    // l sits at 1 + 2 * (11 * s + l); with s = 9 and l = 0 that is 199.
    CDRecordNode *table = list[1 + 2 * std::size(kLengths) * (std::size(kSignatures) - 1)];
    // TableAllHidden gets the cut table record and must return zero.
    EXPECT_EQ(TableAllHidden(context, &table), 0);
  }
}

}  // namespace
