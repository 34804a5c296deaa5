// HTML into records: the walk, the text import, paragraph styles, lists,
// headings, rules, colours, pass-thru, character sets, text files, and what
// a failed import leaves in the item.
// sources: import_fixture.cpp parsed_tree_text.cpp corpus_documents.cpp
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "corpus_documents.h"
#include "corvel/bytes.h"
#include "corvel/chunk_process.h"
#include "corvel/html_import.h"
#include "corvel/cd_records.h"
#include "import/html_body_source.h"
#include "import/html_import_internal.h"
#include "import/html_tree_search.h"
#include "import/html_import_internal.h"
#include "import/import_buffer.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"
#include "import_fixture.h"
#include "notes_standin.h"
#include "parsed_tree_text.h"
#include "test_env.h"

namespace {

using corvel::CDPabDefinitionLayout;
using corvel::ReadU16;
using import_test::ImportHarness;

constexpr ZarnoStatus kParserErrorStatus = 257;
constexpr ZarnoStatus kMissingInput = 259;
constexpr ZarnoStatus kNoMemory = 263;

std::string Repeat(const std::string &piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<std::string> Words(const std::string &text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// The paragraph definitions the import wrote, in order.
std::vector<std::string> Definitions(const ImportHarness &h) {
  std::vector<std::string> out;
  for (const auto &record : h.Records()) {
    if (record.signature == CDPABDEFINITION) out.push_back(record.bytes);
  }
  return out;
}

// The definition without its id, for comparing the style two definitions give.
std::string Style(const std::string &definition) {
  std::string copy = definition;
  if (copy.size() >= 6) copy[4] = copy[5] = '\0';
  return copy;
}

uint16_t Word(const std::string &definition, size_t offset) {
  return definition.size() >= offset + 2 ? ReadU16(definition.data(), offset) : 0xFFFF;
}

// ---- Snippets to records -------------------------------------------------------

struct RecordCase {
  const char *name;
  std::string html;
  const char *records;  // ImportHarness::Describe
};

void PrintTo(const RecordCase &c, std::ostream *out) { *out << c.name; }

class SnippetRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SnippetRecords, GivesTheRecords) {
  const RecordCase &c = GetParam();
  ImportHarness h;
  ASSERT_EQ(h.Inline(c.html), 0);
  EXPECT_EQ(h.Describe(), c.records) << c.html;
}

// The item here has no note, so a named face that is not a generic family
// cannot be added to a font table and comes out as face 0.
const RecordCase kRecordCases[] = {
    {"plain paragraph", "<p>plain text</p>", "D R \"\" \"plain text\" R \"\""},
    {"empty input", "", ""},
    {"font effects",
     "<p>a <b>b</b> <i>i</i> <u>u</u> <s>s</s> <sub>sub</sub> <sup>sup</sup> <strong>st</strong> <em>em</em></p>",
     "D R \"\" \"a \" \"b\"{B} \" \" \"i\"{I} \" \" \"u\"{U} \" \" \"s\"{S} \" \" \"sub\"{_} \" \" \"sup\"{^} \" \" "
     "\"st\"{B} \" \" \"em\"{I} R \"\""},
    {"nested effects add up and end with their element", "<p><b>x<i>y</i>z</b></p>",
     "D R \"\" \"x\"{B} \"y\"{B I} \"z\"{B} R \"\""},
    {"font element with face, size and colour", "<p><font face='Courier' size='5' color='red'>font</font> after</p>",
     "D R \"\" [ \"font\"{f4 c2 s18} C(255,0,0,0001) ] \" after\" R \"\""},
    {"colour ends with its font element",
     "<p><font color=\"#ff0000\">red</font> <b>bold</b> plain</p><p>next</p>",
     "D R \"\" [ \"red \"{c2} C(255,0,0,0001) ] \"bold\"{B} \" plain\" R \"\" P D R \"\" \"next\" P R \"\""},
    {"relative font sizes", "<p><font size='+2'>big</font><font size='-1'>small</font></p>",
     "D R \"\" \"big\"{s24} \"small\"{s8} R \"\""},
    {"css colour by name", "<p><span style='color: red'>red</span></p>",
     "D R \"\" [ \"red\"{c2} C(255,0,0,0001) ] R \"\""},
    {"css colour in hex", "<p><span style='color: #00ff00'>g</span></p>",
     "D R \"\" [ \"g\"{c3} C(0,255,0,0001) ] R \"\""},
    {"css background colour", "<p><span style='background-color: yellow'>hi</span></p>",
     "D R \"\" [ \"hi\" C(0,0,0,8000) ] R \"\""},
    {"css size in pixels", "<p><span style='font-size: 16px'>sz</span></p>", "D R \"\" \"sz\"{s12} R \"\""},
    {"css size in points", "<p><span style='font-size: 14pt'>sz</span></p>", "D R \"\" \"sz\"{s14} R \"\""},
    {"css weight, style and decoration",
     "<p><span style='font-weight: bold'>w</span> <span style='font-style: italic'>i</span> "
     "<span style='text-decoration: underline'>u</span></p>",
     "D R \"\" \"w \"{B} \"i \"{I} \"u\"{U} R \"\""},
    {"css lighter weight ends the bold around it",
     "<p><b>x<span style='font-weight: lighter'>y</span>z</b></p>", "D R \"\" \"x\"{B} \"y\" \"z\"{B} R \"\""},
    {"style element rule by class",
     "<html><head><style>p.note { color: blue }</style></head><body><p class='note'>n</p></body></html>",
     "D R \"\" [ \"n\"{c4} C(0,0,255,0001) ] R \"\""},
    {"style element of another type is no css",
     "<html><head><style type='text/plain'>p { x }</style></head><body><p>s</p><style>p{color:red}</style></body>"
     "</html>",
     "D R \"\" [ \"s\"{c2} C(255,0,0,0001) ] R \"\""},
    {"headings", "<h1>one</h1><h3>three</h3><p>after</p>",
     "P R BR{B s20} \"one\"{B s20} P R \"\" P R BR{B s12} \"three\"{B s12} P R \"\" P D R \"\" \"after\" P R \"\""},
    {"smallest heading", "<h6>six</h6>", "P R BR{B s7} \"six\"{B s7} P R \"\""},
    {"bulleted list", "<ul><li>a</li><li>b</li></ul>", "D P R \"a\" P R \"b\" P D R \"\""},
    // The end of the inner list opens no paragraph of its own: that would
    // be an empty item of the outer list.
    {"nested list", "<ul><li>a<ul><li>b</li></ul></li></ul>", "D P R \"a\" D P R \"b\" P D R \"\""},
    {"nested list then an item", "<ol><li>a<ol><li>b</li></ol></li><li>c</li></ol>",
     "D P R \"a\" D P R \"b\" P R \"c\" P D R \"\""},
    {"line breaks", "<p>a<br>b</p><div><br>c</div>", "D R \"\" \"a\" BR \"b\" R \"\" P D R \"\" \"c\""},
    {"blockquote", "<blockquote>q</blockquote>", "P D R \"\" \"q\" D R \"\""},
    {"pre keeps line ends and blanks", "<pre>x\ny  z</pre>", "P R \"\" \"x\\ny  z\"{f4}"},
    {"line end in text is a blank", "<p>two\nlines</p>", "D R \"\" \"two lines\" R \"\""},
    {"right to left paragraph", "<p dir='rtl'>rtl</p>", "D R \"\"{RTL} \"rtl\"{RTL} R \"\"{RTL}"},
    {"script and comments are no text", "<p>x<script>var a=1;</script><!-- c -->y</p>", "D R \"\" \"x\" \"y\" R \"\""},
    {"entities", "<p>&amp; &lt; &gt; &quot;</p>", "D R \"\" \"& < > \"\" R \"\""},
    {"rule", "<hr>", "\"\" HR \"\""},
    {"rule between paragraphs", "<p>a</p><hr><p>b</p>", "D R \"\" \"a\" R \"\" HR \"\" P D R \"\" \"b\" P R \"\""},
    // A table's skeleton comes first; each cell's text follows its cell's
    // empty text. Links and images have their own writers; until then the
    // walk keeps their text.
    {"table text", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
     "P R PRE T[ CELL0,0 P D R \"\" \"a\" CELL0,1 P D R \"\" \"b\" CELL1,0 P D R \"\" \"c\" CELL1,1 P D R \"\" ]T P R \"\""},
    {"link text", "<p><a href='http://x/'>link</a> text</p>", "D R \"\" \"link\"{U} \" text\" R \"\""},
    {"image between words", "<p>a<img src='x.gif' alt='pic'>b</p>", "D R \"\" \"a\" \"b\" R \"\""},
    // The pass-thru stretch ends where its span closes.
    {"pass-thru span", "<p>x<span class='NotesPassthruHTML'>pt</span>y</p>",
     "D R \"\" \"x\" PT[ \"pt\" PT] \"y\" R \"\""},
};

INSTANTIATE_TEST_SUITE_P(Cases, SnippetRecords, ::testing::ValuesIn(kRecordCases), import_test::CaseName());

// The text import on its own reads the weight from the node's ancestors: a
// heading makes its text bold, a weight property that says "lighter" clears
// that again, one that says "normal" does not. (Inside the walk the heading
// being imported makes its text bold whatever the CSS says.)
TEST(TextImport, WeightOfTheAncestors) {
  struct Case {
    const char *span;
    uint8_t attributes;
  };
  const Case kCases[] = {{"<span>", 0x01},
                         {"<span style='font-weight: lighter'>", 0x00},
                         {"<span style='font-weight: normal'>", 0x01},
                         {"<span style='font-weight: bold'>", 0x01},
                         {"<span style='font-weight: lighter'><b>", 0x01}};
  for (const Case &test : kCases) {
    import_test::Parsed parsed;
    import_test::ParseInto(&parsed, std::string("<h3>") + test.span + "t</h3>");
    ASSERT_EQ(parsed.status, 0) << test.span;
    ParsedHTMLNode *text = import_test::FindElement(parsed.document, "span")->firstChild;
    if (text->type != kHTMLNodeText) text = text->firstChild;
    ASSERT_EQ(import_test::TextOf(parsed.document, text), "t") << test.span;
    HTMLImportState state{};
    state.document = parsed.document;
    EXPECT_EQ(corvel::ImportHTMLText(&state, text), 0) << test.span;
    ASSERT_NE(state.listTail, nullptr) << test.span;
    ASSERT_EQ(state.listTail->signature, CDTEXT) << test.span;
    const auto *font = reinterpret_cast<const uint8_t *>(state.listTail->data) + corvel::CDTextLayout::kFontId;
    EXPECT_EQ(font[1], test.attributes) << test.span;
    EXPECT_EQ(font[3], 12) << test.span;
    FreeImportRecordList(&state);
  }
}

// Every text node under and after the first node gets its own text record;
// nodes before it and the rest of the tree keep none.
TEST(InitialRecords, EveryTextNodeOfTheChainGetsItsRecord) {
  import_test::Parsed parsed;
  import_test::ParseInto(&parsed, "<p id=a>one</p><p id=b>two <b>three</b></p><p id=c>four</p>");
  ASSERT_EQ(parsed.status, 0);
  HTMLImportState state{};
  state.document = parsed.document;
  for (uint32_t rightToLeft : {0u, 1u}) {
    state.rightToLeft = rightToLeft;
    RecurseOnHTMLCreatingInitialRecords(nullptr, &state, import_test::FindById(parsed.document, "b"), 1);
    std::vector<std::string> texts;
    for (const char *id : {"a", "b", "c"}) {
      std::vector<ParsedHTMLNode *> stack{import_test::FindById(parsed.document, id)};
      while (!stack.empty()) {
        ParsedHTMLNode *node = stack.back();
        stack.pop_back();
        for (ParsedHTMLNode *child = node->lastChild; child != nullptr; child = child->previous) stack.push_back(child);
        if (node->type != kHTMLNodeText) continue;
        const CDRecordNode *record = node->textRecord;
        if (record == nullptr) {
          texts.push_back("-");
          continue;
        }
        EXPECT_EQ(record->signature, rightToLeft ? 0xFFE4 : CDTEXT);
        const auto *bytes = reinterpret_cast<const uint8_t *>(record->data);
        EXPECT_EQ(bytes[corvel::CDTextLayout::kFontId], 1);      // face
        EXPECT_EQ(bytes[corvel::CDTextLayout::kFontId + 3], 10);  // point size
        texts.emplace_back(record->data + corvel::CDTextLayout::kText, record->length - corvel::CDTextLayout::kText);
      }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"-", "two ", "three", "four"})) << rightToLeft;
  }
}

// ---- Paragraph styles ----------------------------------------------------------

std::string OnlyDefinition(const std::string &html) {
  ImportHarness h;
  EXPECT_EQ(h.Inline(html), 0) << html;
  std::vector<std::string> definitions = Definitions(h);
  EXPECT_FALSE(definitions.empty()) << html;
  return definitions.empty() ? std::string() : definitions.front();
}

TEST(ParagraphStyles, AlignmentAndMargins) {
  std::string plain = OnlyDefinition("<p>x</p>");
  ASSERT_GE(plain.size(), 70u);
  EXPECT_EQ(Word(OnlyDefinition("<p align='center'>x</p>"), CDPabDefinitionLayout::kJustification), 3);
  EXPECT_EQ(Word(OnlyDefinition("<p align='right'>x</p>"), CDPabDefinitionLayout::kJustification), 1);
  EXPECT_EQ(Word(OnlyDefinition("<p style='text-align: center'>x</p>"), CDPabDefinitionLayout::kJustification), 3);

  std::string indented = OnlyDefinition("<p style='margin-left: 1in'>x</p>");
  EXPECT_EQ(Word(indented, CDPabDefinitionLayout::kLeftMargin), Word(plain, CDPabDefinitionLayout::kLeftMargin) + 1440);
  // Only the sides the CSS names move.
  std::string right = OnlyDefinition("<p style='margin-right: 1in'>x</p>");
  EXPECT_EQ(Word(right, CDPabDefinitionLayout::kLeftMargin), Word(plain, CDPabDefinitionLayout::kLeftMargin));
  EXPECT_EQ(Word(right, CDPabDefinitionLayout::kFirstLineLeftMargin),
            Word(plain, CDPabDefinitionLayout::kFirstLineLeftMargin));
}

// Each CSS unit of a margin moves the paragraph by its own measure; ex is
// read as the em (the import knows no x-height of its own).
TEST(ParagraphStyles, MarginUnits) {
  struct Case {
    const char *margin;
    int twips;
  };
  const Case kCases[] = {{"1in", 1440}, {"2.54cm", 1440}, {"25.4mm", 1440}, {"72pt", 1440},
                         {"2em", 432},  {"2ex", 432},     {"20px", 300}};
  const int plain = Word(OnlyDefinition("<p>x</p>"), CDPabDefinitionLayout::kLeftMargin);
  for (const Case &test : kCases) {
    std::string definition = OnlyDefinition(std::string("<p style='margin-left: ") + test.margin + "'>x</p>");
    EXPECT_NEAR(Word(definition, CDPabDefinitionLayout::kLeftMargin) - plain, test.twips, 2) << test.margin;
  }
}

// The last paragraph definition written before the text record that holds
// `text`; empty when there is none.
std::string DefinitionBefore(const ImportHarness &h, const std::string &text) {
  std::string definition;
  for (const auto &record : h.Records()) {
    if (record.signature == CDPABDEFINITION) definition = record.bytes;
    if (record.signature == CDTEXT && record.bytes.substr(8) == text) return definition;
  }
  return "";
}

// A dd is indented by the 40 pixels a browser's default style sheet gives
// it, a dd in a dd by twice that; a margin of its own wins; a dt is not
// indented.
TEST(ParagraphStyles, DefinitionsAreIndentedAsABrowserIndentsThem) {
  const struct {
    const char *html;
    const char *text;
    int twips;  // beyond the plain left margin
  } cases[] = {
      {"<dl><dt>term</dt><dd>def</dd></dl>", "term", 0},
      {"<dl><dt>term</dt><dd>def</dd></dl>", "def", 600},
      {"<dl><dd>outer<dl><dd>inner</dd></dl></dd></dl>", "inner", 1200},
      {"<dl><dd style='margin-left: 1in'>own</dd></dl>", "own", 1440},
      {"<html><head><style>dd { margin-left: 0 }</style></head><body><dl><dd>flush</dd></dl></body></html>",
       "flush", 0},
  };
  const int plain = Word(OnlyDefinition("<p>x</p>"), CDPabDefinitionLayout::kLeftMargin);
  for (const auto &c : cases) {
    ImportHarness h;
    ASSERT_EQ(h.Inline(c.html), 0) << c.html;
    const std::string definition = DefinitionBefore(h, c.text);
    ASSERT_FALSE(definition.empty()) << c.html << "\n" << h.Describe();
    // Margins reach the definition in hundredths of an inch (14.4 twips).
    EXPECT_NEAR(Word(definition, CDPabDefinitionLayout::kLeftMargin) - plain, c.twips, 7.2) << c.html;
  }
}

TEST(ParagraphStyles, ApostropheInACssValueEndsNothing) {
  std::string plain = OnlyDefinition("<p>x</p>");
  std::string quoted = OnlyDefinition("<p style=\"font-family: 'it''s'; margin-left: 1in\">q</p>");
  EXPECT_EQ(Word(quoted, CDPabDefinitionLayout::kLeftMargin), Word(plain, CDPabDefinitionLayout::kLeftMargin) + 1440);
  std::string odd = OnlyDefinition("<p style=\"margin-left: 1in; text-align: 'x' RIGHT_MARGIN='9'\">q</p>");
  EXPECT_EQ(Word(odd, CDPabDefinitionLayout::kLeftMargin), Word(plain, CDPabDefinitionLayout::kLeftMargin) + 1440);
  EXPECT_EQ(Word(odd, CDPabDefinitionLayout::kRightMargin), Word(plain, CDPabDefinitionLayout::kRightMargin));
}

TEST(ParagraphStyles, ListKindsDiffer) {
  const char *lists[] = {
      "<ul><li>x</li></ul>",         "<ol><li>x</li></ol>",
      "<ol type='A'><li>x</li></ol>", "<ol type='i'><li>x</li></ol>",
      "<ul type='square'><li>x</li></ul>", "<ul style='list-style-type: circle'><li>x</li></ul>",
  };
  std::vector<std::string> styles;
  styles.push_back(Style(OnlyDefinition("<p>x</p>")));
  for (const char *html : lists) {
    std::string style = Style(OnlyDefinition(html));
    for (const std::string &earlier : styles) EXPECT_NE(style, earlier) << html;
    styles.push_back(style);
  }
  // The same list written twice gives the same style.
  EXPECT_EQ(Style(OnlyDefinition(lists[1])), styles[2]);
}

TEST(ParagraphStyles, NestedListIsIndentedFurther) {
  ImportHarness h;
  ASSERT_EQ(h.Inline("<ul><li>a<ul><li>b</li></ul></li></ul>"), 0);
  std::vector<std::string> definitions = Definitions(h);
  ASSERT_GE(definitions.size(), 2u);
  auto indent = [](const std::string &d) {
    return Word(d, CDPabDefinitionLayout::kLeftMargin) + Word(d, CDPabDefinitionLayout::kLeftMarginOffset);
  };
  EXPECT_GT(indent(definitions[1]), indent(definitions[0]));
}

// Each new paragraph style takes a new id above every id the rewrite used.
// Lists closed by the block after them end all the same: a nested list
// after many of them still goes back to its outer list without an empty item.
TEST(ParagraphStyles, NestedListAfterManyListsEndsWithoutAnEmptyItem) {
  ImportHarness h;
  ASSERT_EQ(h.Inline(Repeat("<ul><li>x</li></ul><div>d</div>", 40) + "<ol><li>a<ol><li>b</li></ol></li><li>c</li></ol>"),
            0);
  const std::string records = h.Describe();
  const std::string tail = "\"b\" P R \"c\" P D R \"\"";
  ASSERT_GE(records.size(), tail.size());
  EXPECT_EQ(records.substr(records.size() - tail.size()), tail) << records.substr(records.size() - 200);
}

TEST(ParagraphStyles, IdsRiseAndReachTheCounter) {
  ImportHarness h;
  h.definitionCounter = 7;
  ASSERT_EQ(h.Inline("<p>a</p><p align='center'>b</p>"), 0);
  std::vector<std::string> definitions = Definitions(h);
  ASSERT_EQ(definitions.size(), 2u);
  EXPECT_EQ(Word(definitions[0], CDPabDefinitionLayout::kId), 8);
  EXPECT_EQ(Word(definitions[1], CDPabDefinitionLayout::kId), 9);
  EXPECT_EQ(h.definitionCounter, 9);
}

// ---- The item after the import -------------------------------------------------

TEST(ImportEnd, DefaultTextRecordIsRestored) {
  ImportHarness h;
  std::string before(reinterpret_cast<const char *>(h.item->context->defaultTextRecord), 8);
  ASSERT_EQ(h.Inline("<h1>big</h1><p><font face='Courier' size='7'><b>x</b></font></p>"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(h.item->context->defaultTextRecord), 8), before);
}

// What browser editors and mail produce (unknown elements, a URL in angle
// brackets, broken comments) makes the parser report errors, yet it builds a
// tree: the document imports with its words.
TEST(ImportEnd, RepairedDocumentsImport) {
  const struct {
    const char *html;
    std::vector<std::string> words;
  } cases[] = {
      {"<p>Hello <foo>world</foo> again</p>", {"Hello", "world", "again"}},
      {"<p>See <http://example.com/a?b=c> for more</p><p>Regards</p>", {"See", "for", "more", "Regards"}},
      {"<p>a <!-- broken -- comment --> b</p>", {"a", "b"}},
  };
  for (const auto &c : cases) {
    ImportHarness h;
    EXPECT_EQ(h.Inline(c.html), 0) << c.html;
    EXPECT_EQ(Words(h.TextUtf8()), c.words) << c.html;
  }
}

// An import that runs out of memory at any point fails with 263 and copies
// nothing into the item; one that succeeds has written everything.
TEST(ImportEnd, FailedImportLeavesTheItemUnchanged) {
  const std::string html =
      "<html><head><style>p.c { color: blue; margin-left: 1in }</style></head><body>"
      "<h2>Title</h2><p class='c'>one <b>two</b> <font color='red'>three</font></p>"
      "<ul><li>four</li><li>five</li></ul><hr><pre>six\nseven</pre>"
      "<table border='1'><tr><td bgcolor='red'>t1<table><tr><th>t2</th></tr></table></td><td rowspan='2'>t3</td>"
      "</tr><tr><td>t4</td></tr></table></body></html>";
  std::string complete;
  {
    ImportHarness h;
    ASSERT_EQ(h.Inline(html), 0);
    complete = h.Describe();
  }
  bool succeeded = false;
  for (int64_t n = 0; n < 20000 && !succeeded; n += (n < 400 ? 1 : 37)) {
    ImportHarness h;
    ASSERT_EQ(h.Inline("<p>kept</p>"), 0);
    std::string before = h.Describe();
    corvel::SetImportAllocationFailure(n);
    ZarnoStatus status = h.Inline(html);
    corvel::SetImportAllocationFailure(-1);
    if (status == 0) {
      succeeded = true;
      EXPECT_EQ(h.Describe(), before + " " + complete) << "after " << n << " allocations";
    } else {
      EXPECT_EQ(status, kNoMemory) << "after " << n << " allocations";
      EXPECT_EQ(h.Describe(), before) << "after " << n << " allocations";
    }
  }
  EXPECT_TRUE(succeeded);
}

TEST(ImportRecordList, AllocationFailureIsReported) {
  HTMLImportState state{};
  const uint8_t paragraph[2] = {static_cast<uint8_t>(CDPARAGRAPH), 2};
  corvel::SetImportAllocationFailure(0);
  EXPECT_EQ(CopyCDUpdatedToRec(paragraph, CDPARAGRAPH, 2, &state), kNoMemory);
  corvel::SetImportAllocationFailure(-1);
  EXPECT_EQ(state.listHead, nullptr);
  EXPECT_EQ(state.listTail, nullptr);
  EXPECT_EQ(CopyCDUpdatedToRec(paragraph, CDPARAGRAPH, 2, &state), 0);
  EXPECT_NE(state.listTail, nullptr);
  FreeImportRecordList(&state);
}

// As the list grows, the records the walk can no longer reach leave their
// nodes for packed blocks. They reach the item byte for byte and in order,
// ahead of the records still in nodes; while a table is open nothing is
// packed, since the table's cells and skeleton point into the list.
TEST(ImportRecordList, PackedRecordsReachTheItemUnchanged) {
  auto fill = [](HTMLImportState *state) {
    const uint8_t paragraph[2] = {static_cast<uint8_t>(CDPARAGRAPH), 2};
    for (int i = 0; i < 3000; ++i) {
      const std::string text = "t" + std::to_string(i);
      ASSERT_EQ(GenerateCDTextToRec(text.data(), text.size(), nullptr, nullptr, state), 0);
      ASSERT_EQ(CopyCDUpdatedToRec(paragraph, CDPARAGRAPH, 2, state), 0);
    }
  };
  auto nodes = [](const HTMLImportState &state) {
    size_t count = 0;
    for (const CDRecordNode *node = state.listTail; node != nullptr; node = node->previous) ++count;
    return count;
  };
  HTMLImportState packing{};
  HTMLImportState open{};
  open.tableDepth = 1;
  fill(&packing);
  fill(&open);
  EXPECT_LT(nodes(packing), 600u);
  EXPECT_EQ(nodes(open), 6000u);
  open.tableDepth = 0;
  ImportHarness packed;
  ImportHarness kept;
  ASSERT_EQ(CopyImportRecordList(&packing, &packed.writer), 0);
  ASSERT_EQ(CopyImportRecordList(&open, &kept.writer), 0);
  EXPECT_EQ(packing.listHead, nullptr);
  EXPECT_EQ(packing.packedFirst, nullptr);
  EXPECT_EQ(packing.packedLast, nullptr);
  const std::vector<import_test::CopiedRecord> got = packed.Records();
  const std::vector<import_test::CopiedRecord> want = kept.Records();
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.size(), 6000u);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].signature, want[i].signature) << "record " << i;
    ASSERT_EQ(got[i].bytes, want[i].bytes) << "record " << i;
  }
  EXPECT_EQ(packed.Text().substr(0, 9), "t0\nt1\nt2\n");
}

// The body's colour becomes the note's paper colour; a second import
// replaces it rather than adding another item.
TEST(ImportEnd, PaperColourIsReplaced) {
  ASSERT_EQ(NotesStandInCreateDatabase("paper.nsf", "Paper"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("paper.nsf", &db), 0);
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(db, &note), 0);
  auto count = [note]() {
    int found = 0;
    NotesBlockRef item{}, value{};
    uint16_t type = 0;
    uint32_t length = 0;
    for (NotesStatus status = NotesFindItem(note, "$PaperColorEx", 13, &item, &type, &value, &length); status == 0;
         status = NotesFindNextItem(note, item, "$PaperColorEx", 13, &item, &type, &value, &length)) {
      ++found;
    }
    return found;
  };
  for (const char *html : {"<body bgcolor='#ff0000'><p>x</p></body>", "<body bgcolor='#00ff00'><p>y</p></body>"}) {
    ImportHarness h;
    h.item->noteHandle = note;
    ASSERT_EQ(h.Inline(html), 0);
    h.item->noteHandle = 0;
    EXPECT_EQ(count(), 1) << html;
  }
  NotesCloseNote(note);
  NotesCloseDatabase(db);
}

// ---- Text ------------------------------------------------------------------------

// Latin-1 is the parser's input encoding for files and strings.
TEST(CharacterSets, Latin1DocumentKeepsItsText) {
  ImportHarness h;
  ASSERT_EQ(h.Inline("<p>caf\xE9 na\xEFve \xFC\xDF \xA9 &eacute;&#233;&#x20AC;</p><pre>\xE0 \xE8</pre>"), 0);
  EXPECT_EQ(Words(h.TextUtf8()), (std::vector<std::string>{"café", "naïve", "üß", "©", "éé€", "à", "è"}));
}

TEST(CharacterSets, NoRawUtf8InTextRecords) {
  ImportHarness h;
  ASSERT_EQ(h.Inline("<pre>\xE9t\xE9</pre><p>&#x4E2D;&#x1F600;</p>"), 0);
  std::string text = h.Text();
  // LMBCS text never holds a UTF-8 lead byte followed by a continuation byte
  // of the same character as plain bytes.
  EXPECT_EQ(text.find("\xC3\xA9"), std::string::npos);
  EXPECT_EQ(Words(h.TextUtf8()).front(), "été");
}

TEST(LongText, SplitsOverSeveralTextRecords) {
  std::string words;
  for (int i = 0; i < 12000; ++i) words += "w" + std::to_string(i) + " ";
  ImportHarness h;
  ASSERT_EQ(h.Inline("<p>" + words + "</p>"), 0);
  size_t textRecords = 0;
  for (const auto &record : h.Records()) {
    EXPECT_LE(record.bytes.size(), 65532u);
    if (record.signature == CDTEXT) ++textRecords;
  }
  EXPECT_GT(textRecords, 2u);
  EXPECT_EQ(Words(h.Text()), Words(words));
}

// The text without any white space (a no-break space counts as one), so that
// texts compare whatever blanks the joins of nodes put between words.
std::string Squeezed(const std::string &utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte <= ' ') continue;
    if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    out += utf8[i];
  }
  return out;
}

// The text nodes of the tree the walk imports: all but those of the head, of
// scripts and of style sheets.
std::string ImportedTreeText(const ParsedHTMLDocument *document) {
  std::string out;
  std::vector<const ParsedHTMLNode *> stack{document->root};
  while (!stack.empty()) {
    const ParsedHTMLNode *node = stack.back();
    stack.pop_back();
    if (node->type == kHTMLNodeText) {
      out += import_test::TextOf(document, node);
      continue;
    }
    if (corvel::NodeIsNamed(node, "head") || corvel::NodeIsNamed(node, "script") ||
        corvel::NodeIsNamed(node, "style")) {
      continue;
    }
    for (const ParsedHTMLNode *c = node->lastChild; c != nullptr; c = c->previous) stack.push_back(c);
  }
  return out;
}

// A cell of the tree spans more than one row.
bool HoldsRowSpan(const ParsedHTMLNode *root) {
  std::vector<const ParsedHTMLNode *> stack{root};
  while (!stack.empty()) {
    const ParsedHTMLNode *node = stack.back();
    stack.pop_back();
    if (corvel::NodeIsNamed(node, "td") || corvel::NodeIsNamed(node, "th")) {
      const ParsedHTMLAttribute *span = FindAttr(node, "rowspan");
      if (span != nullptr && span->value != nullptr && std::atoi(span->value) > 1) return true;
    }
    for (const ParsedHTMLNode *c = node->firstChild; c != nullptr; c = c->next) stack.push_back(c);
  }
  return false;
}

// Everything the parsed tree holds as text reaches the text records, in order.
// Returns the imported text in UTF-8.
std::string ExpectAllText(const std::string &html, const char *what) {
  ImportHarness h;
  ZarnoStatus status = h.Inline(html);
  // Whatever the document holds, it imports or fails as a whole.
  EXPECT_TRUE(status == 0 || status == kParserErrorStatus) << what << ": " << status;
  if (status != 0) return "";
  import_test::Parsed parsed;
  import_test::ParseInto(&parsed, html);
  EXPECT_EQ(parsed.status, 0) << what;
  if (parsed.status != 0) return "";
  std::string expected = Squeezed(ImportedTreeText(parsed.document));
  std::string text = h.TextUtf8();
  std::string got = Squeezed(text);
  // The text of a cell spanning rows follows the cells of the span's last
  // row, where its visible cell is: there only nothing may be lost.
  if (got != expected && HoldsRowSpan(parsed.document->root)) {
    std::string sortedGot = got;
    std::string sortedExpected = expected;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedGot, sortedExpected) << what << ": text of a table with row spans lost or added";
    return text;
  }
  if (got != expected) {
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    ADD_FAILURE() << what << ": differs at " << at << ": got \"" << got.substr(at > 20 ? at - 20 : 0, 60)
                  << "\" expected \"" << expected.substr(at > 20 ? at - 20 : 0, 60) << "\"";
  }
  return text;
}

TEST(WordOrder, GeneratedPageOfSeveralHundredKilobytes) {
  std::string html = "<html><head><title>t</title><style>p.x { color: green } .y { font-weight: bold }</style>"
                     "</head><body>";
  int n = 0;
  while (html.size() < 400000) {
    std::string w = "word" + std::to_string(n++);
    html += "<h2>" + w + "a</h2><p class='x'>" + w + "b <b>" + w + "c</b> <span class='y'>" + w + "d</span>\n" + w +
            "e</p><ul><li>" + w + "f</li><li>" + w + "g <i>" + w + "h</i></li></ul><table><tr><td>" + w +
            "i</td><td>" + w + "j</td></tr></table><blockquote>" + w + "k</blockquote><pre>" + w + "l\n" + w +
            "m</pre><div>" + w + "n<br>" + w + "o</div><hr>\n";
  }
  html += "</body></html>";
  std::vector<std::string> words = Words(ExpectAllText(html, "generated page"));
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.front(), "word0a");
  EXPECT_EQ(words.back(), "word" + std::to_string(n - 1) + "o");
}

// A block that ends, or one left out past the nesting the import keeps,
// still parts the words on either side.
TEST(WordOrder, BlocksPartWords) {
  const struct {
    const char *name;
    std::string html;
    std::vector<std::string> words;
  } cases[] = {
      {"text after the first paragraph", "<p>one</p>two", {"one", "two"}},
      {"text after the document's end", "<html><body><p>one</p></body></html>\ntwo", {"one", "two"}},
      {"text after a listing", "<listing><p>foo</listing>bar", {"foo", "bar"}},
      {"text after pre", "<pre>foo</pre>bar", {"foo", "bar"}},
      {"paragraph past the nesting kept", "<p>alpha " + Repeat("<b><i>", 20000) + "beta<p>gamma</p>",
       {"alpha", "beta", "gamma"}},
  };
  for (const auto &c : cases) {
    ImportHarness h;
    ASSERT_EQ(h.Inline(c.html), 0) << c.name;
    EXPECT_EQ(Words(h.Text()), c.words) << c.name;
  }
}

// The paragraphs of a text that hold words, each with its words parted by
// one blank.
std::vector<std::string> ParagraphsWithWords(const std::string &text) {
  std::vector<std::string> paragraphs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string joined;
    for (const std::string &word : Words(text.substr(start, end - start))) joined += (joined.empty() ? "" : " ") + word;
    if (!joined.empty()) paragraphs.push_back(joined);
    start = end + 1;
  }
  return paragraphs;
}

// Elements a browser lays out as blocks of their own start and end a
// paragraph as div does: their words never run into their neighbours'.
TEST(WordOrder, BlockElementsAreParagraphs) {
  const struct {
    const char *html;
    std::vector<std::string> paragraphs;
  } cases[] = {
      {"<dl><dt>term</dt><dd>def</dd><dt>t2</dt><dd>d2</dd></dl>after", {"term", "def", "t2", "d2", "after"}},
      {"<section>s1</section><section>s2</section>", {"s1", "s2"}},
      {"<header>h</header><main>m</main><footer>f</footer>", {"h", "m", "f"}},
      {"<figure><img src='x.gif' alt='pic'><figcaption>cap</figcaption></figure>after", {"cap", "after"}},
      {"<fieldset><legend>L</legend>F</fieldset>", {"L", "F"}},
      {"a<article>b</article>c", {"a", "b", "c"}},
      {"<nav>n</nav><aside>as</aside><address>ad</address>", {"n", "as", "ad"}},
      {"<details><summary>sum</summary>more</details>", {"sum", "more"}},
      {"<hgroup>title</hgroup>x", {"title", "x"}},
      {"<dialog open>d</dialog>e", {"d", "e"}},
      {"<p>one <b>bold</b></p><section><div>inner</div>tail</section><p>two</p>", {"one bold", "inner", "tail", "two"}},
      // The elements the walk always knew, first in the body, followed by
      // inline content, and center and pre anywhere.
      {"<blockquote>q</blockquote>after", {"q", "after"}},
      {"<blockquote>q</blockquote><b>after</b>", {"q", "after"}},
      {"<p>p</p><b>after</b>", {"p", "after"}},
      {"<p>p</p><span>after</span> more", {"p", "after more"}},
      {"<center>c</center>after", {"c", "after"}},
      {"x<center>c</center><b>after</b>", {"x", "c", "after"}},
      {"<div><center>c</center>b</div>", {"c", "b"}},
      {"x<pre>p</pre><b>after</b>", {"x", "p", "after"}},
      {"<pre>p</pre><img src='x.gif' alt='pic'>after", {"p", "after"}},
      {"<p>p</p><input value='v'>after", {"p", "after"}},
      {"<p>p</p><del>gone</del> <ins>new</ins>", {"p", "gone new"}},
      {"<blockquote>q</blockquote><nobr>after</nobr>", {"q", "after"}},
      {"x<pre>p</pre><ruby>after</ruby>", {"x", "p", "after"}},
      {"<p>p</p><br>after", {"p", "after"}},
      {"<p>p</p><wbr>after", {"p", "after"}},
      {"<p>p</p><meter>after</meter>", {"p", "after"}},
      {"<p>p</p><object>after</object>", {"p", "after"}},
      {"<p>p</p><embed src='x.swf'>after", {"p", "after"}},
      {"<p>p</p><svg><text>after</text></svg>", {"p", "after"}},
  };
  for (const auto &c : cases) {
    ImportHarness h;
    ASSERT_EQ(h.Inline(c.html), 0) << c.html;
    EXPECT_EQ(ParagraphsWithWords(h.Text()), c.paragraphs) << c.html << "\n" << h.Describe();
  }
  // Around text, blocks, lists and tables, and in a cell, each element
  // gives the records of a div. (The parser repairs dl, dt and dd standing
  // alone into lists of its own, so they take the cases above.)
  auto named = [](std::string shape, const char *name) {
    for (size_t at; (at = shape.find('X')) != std::string::npos;) shape.replace(at, 1, name);
    return shape;
  };
  for (const char *element : {"address", "article", "aside", "details", "dialog", "fieldset", "figcaption", "figure",
                              "footer", "form", "header", "hgroup", "legend", "main", "nav", "section", "summary"}) {
    for (const char *shape : {"a<X>b</X>c", "<X>a</X><X>b</X>", "<table><tr><td>a</td></tr></table><X>b</X>c",
                              "<ul><li>a</li></ul><X>b</X>", "<X>a</X><ul><li>b</li></ul>",
                              "<table><tr><td><X>a</X>b</td></tr></table>"}) {
      ImportHarness block, div;
      ASSERT_EQ(block.Inline(named(shape, element)), 0);
      ASSERT_EQ(div.Inline(named(shape, "div")), 0);
      EXPECT_EQ(block.Describe(), div.Describe()) << named(shape, element);
    }
  }
}

// The letters and digits of a text (bytes from 0x80, UTF-8 of other scripts,
// count as letters; a no-break space does not): what must survive an import
// whatever becomes of blanks, line ends and punctuation.
std::string Letters(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      ++i;
    } else if (std::isalnum(byte) || byte >= 0x80) {
      out += text[i];
    }
  }
  return out;
}

// What html5lib makes of each document: the body's text nodes (script, style
// and template contents left out), and whether the parser moved content out
// of a table (foster parenting), which changes the order of the text. One
// entry per document, in order: "F" or "-", then the nodes, each after a
// 0x1E; the entries are separated by 0x1D. Empty when html5lib is missing.
std::vector<std::string> Html5libTextNodes(const std::vector<vortan_test::CorpusDocument> &documents) {
  static const char kScript[] = R"PY(
import sys
try:
    import html5lib
except ImportError:
    sys.exit(3)
skipped = {"script", "style", "template", "noscript", "noframes", "xmp", "iframe", "noembed"}
def nodes(element, out):
    if element.tag in skipped:
        return
    if element.text:
        out.append(element.text)
    for child in element:
        if isinstance(child.tag, str):
            nodes(child, out)
        if child.tail:
            out.append(child.tail)
entries = []
for path in open(sys.argv[1]).read().split("\n"):
    if not path:
        continue
    parser = html5lib.HTMLParser(strict=False, namespaceHTMLElements=False)
    root = parser.parse(open(path, "rb").read())
    fostered = any("table-voodoo" in e[1] or "foster" in e[1] for e in parser.errors)
    body = root.find("body")
    out = []
    if body is not None:
        nodes(body, out)
    entries.append(("F" if fostered else "-") + "".join("\x1e" + t for t in out))
sys.stdout.buffer.write("\x1d".join(entries).encode("utf-8"))
)PY";
  const std::string folder = vortan_test::MakeTempFolder("html5lib");
  std::string list;
  for (size_t i = 0; i < documents.size(); ++i) {
    const std::string path = folder + "/" + std::to_string(i) + ".html";
    vortan_test::WriteFile(path, documents[i].html);
    list += path + "\n";
  }
  vortan_test::WriteFile(folder + "/parse.py", kScript);
  vortan_test::WriteFile(folder + "/list", list);
  std::string output;
  if (vortan_test::RunCommand(vortan_test::Python3() + " " + folder + "/parse.py " + folder + "/list", &output) != 0) return {};
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t end; (end = output.find('\x1d', start)) != std::string::npos; start = end + 1) {
    entries.push_back(output.substr(start, end - start));
  }
  entries.push_back(output.substr(start));
  return entries.size() == documents.size() ? entries : std::vector<std::string>();
}

// The first text node of html5lib's parse that the import's text lacks ("" when
// it has them all): in order, or anywhere when the parser moved content.
std::string FirstMissingNode(const std::string &entry, const std::string &imported) {
  const bool anyOrder = !entry.empty() && entry[0] == 'F';
  const std::string have = Letters(imported);
  size_t at = 0;
  size_t start = entry.find('\x1e');
  while (start != std::string::npos) {
    const size_t end = entry.find('\x1e', start + 1);
    const std::string node = entry.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    start = end;
    const std::string letters = Letters(node);
    if (letters.empty()) continue;
    const size_t found = have.find(letters, anyOrder ? 0 : at);
    if (found == std::string::npos) return node.size() > 60 ? node.substr(0, 60) + "..." : node;
    if (!anyOrder) at = found + letters.size();
  }
  return "";
}

// The documents that do not import whole today, each with its reason
// (import_corpus_known_failures.txt: a name, a tab, the reason).
std::map<std::string, std::string> KnownImportFailures() {
  std::map<std::string, std::string> known;
  const std::string list =
      vortan_test::ReadFile(vortan_test::SourceDir() + "/tests/import/import_corpus_known_failures.txt");
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(start, end - start);
    start = end + 1;
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    known[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return known;
}

// Every HTML document of the corpus, and every HTML part of its messages,
// imports with all the text html5lib finds in it, in order where the parser
// moved nothing. Documents that fail today are listed with their reason; a
// listed document that imports whole is reported so that the list shrinks,
// and any other document that fails fails the test.
TEST(WordOrder, RealWorldDocuments) {
  const std::vector<vortan_test::CorpusDocument> documents = vortan_test::CorpusHtmlDocuments();
  if (documents.empty()) GTEST_SKIP() << "corpus folder absent: no real-world HTML to import";
  const std::vector<std::string> parsed = Html5libTextNodes(documents);
  const std::map<std::string, std::string> known = KnownImportFailures();
  size_t imported = 0;
  std::string failing;
  std::string mended;
  for (size_t i = 0; i < documents.size(); ++i) {
    const vortan_test::CorpusDocument &document = documents[i];
    std::string problem;
    {
      ImportHarness h;
      const ZarnoStatus status = h.Inline(document.html);
      if (status != 0) problem = "refused with status " + std::to_string(status);
    }
    // The import's text against the import's own tree: nothing of the tree is lost.
    const std::string text = ExpectAllText(document.html, document.name.c_str());
    if (problem.empty()) {
      ++imported;
      if (!parsed.empty()) {
        const std::string missing = FirstMissingNode(parsed[i], text);
        if (!missing.empty()) problem = "loses \"" + missing + "\"";
      }
    }
    const bool listed = known.count(document.name) != 0;
    if (!problem.empty() && !listed) failing += "\n" + document.name + "\t" + problem;
    if (problem.empty() && listed) mended += "\n" + document.name;
  }
  EXPECT_EQ(failing, "") << "documents that no longer import whole (name, what went wrong)";
  if (!mended.empty()) std::printf("These documents import whole now and may leave the list:%s\n", mended.c_str());
  std::printf("%zu of %zu documents imported; %zu listed as failing today\n", imported, documents.size(),
              known.size());
  if (parsed.empty()) GTEST_SKIP() << "Python's html5lib is not installed: the imports were not compared with it";
}

// ---- Hostile input ---------------------------------------------------------------

TEST(HostileInput, NeverCrashes) {
  static const char kBinary[] = "<p>\x00\x01\x02\xFF\xFE<\x00>bin\x7F</p>";
  const std::string inputs[] = {
      Repeat("<b>", 16384) + "deep" + Repeat("</b>", 16384),
      Repeat("<table><tr><td>", 3000) + "cell" + Repeat("</td></tr></table>", 3000),
      Repeat("<ul><li>", 3000) + "item" + Repeat("</li></ul>", 3000),
      Repeat("<div>", 5000) + "div",
      "<p title='" + std::string(200000, 'a') + "'>x</p>",
      std::string(kBinary, sizeof kBinary - 1),
      "<p style='" + Repeat("color: red; ", 20000) + "'>s</p>",
      "<style>" + Repeat("p { margin-left: 1in } ", 5000) + "</style><p>x</p>",
      "<p><span style=\"font-family: '" + std::string(5000, '\'') + "'\">q</span></p>",
      "<span class='NotesPassthruHTML'>" + Repeat("<span>", 200) + "x",
  };
  for (const std::string &html : inputs) {
    ImportHarness h;
    ZarnoStatus status = h.Inline(html);
    EXPECT_TRUE(status == 0 || status == kParserErrorStatus) << html.substr(0, 40) << " " << status;
  }
}

// ---- Files -----------------------------------------------------------------------

TEST(Files, HtmlFile) {
  std::string folder = vortan_test::MakeTempFolder("htmlfile");
  std::string path = folder + "/page.html";
  ASSERT_TRUE(vortan_test::WriteFile(path, "<html><body><p>from <b>file</b></p></body></html>"));
  ImportHarness h;
  ASSERT_EQ(h.File(path), 0);
  EXPECT_EQ(h.Describe(), "D R \"\" \"from \" \"file\"{B} R \"\"");
  ImportHarness missing;
  EXPECT_EQ(missing.File(folder + "/none.html"), kMissingInput);
  EXPECT_EQ(missing.Describe(), "");
}

// A linked style sheet is read from the imported file's folder, never from
// outside it.
TEST(Files, LinkedStyleSheetOnlyFromTheFilesFolder) {
  std::string root = vortan_test::MakeTempFolder("sheets");
  ASSERT_TRUE(vortan_test::WriteFile(root + "/outside.css", "p { color: red }"));
  ASSERT_TRUE(vortan_test::WriteFile(root + "/doc/inside.css", "p { color: blue }"));
  ASSERT_TRUE(vortan_test::WriteFile(root + "/doc/in.html",
                                     "<html><head><link rel='stylesheet' href='inside.css'></head><body><p>x</p>"
                                     "</body></html>"));
  ASSERT_TRUE(vortan_test::WriteFile(root + "/doc/out.html",
                                     "<html><head><link rel='stylesheet' href='../outside.css'></head><body><p>x</p>"
                                     "</body></html>"));
  ImportHarness inside;
  ASSERT_EQ(inside.File(root + "/doc/in.html"), 0);
  EXPECT_NE(inside.Describe().find("C(0,0,255,0001)"), std::string::npos) << inside.Describe();
  ImportHarness outside;
  ASSERT_EQ(outside.File(root + "/doc/out.html"), 0);
  EXPECT_EQ(outside.Describe().find("C("), std::string::npos) << outside.Describe();
  // An inline import reads no local files at all.
  ImportHarness inlined;
  ASSERT_EQ(inlined.Inline("<html><head><link rel='stylesheet' href='" + root +
                           "/doc/inside.css'></head><body><p>x</p></body></html>"),
            0);
  EXPECT_EQ(inlined.Describe().find("C("), std::string::npos) << inlined.Describe();
  // unless the caller names the folder.
  const std::string options = "ResourceFolder='" + root + "/doc' BasePathname='" + root + "/doc/'";
  ImportHarness named;
  ASSERT_EQ(named.Inline("<html><head><link rel='stylesheet' href='inside.css'></head><body><p>x</p></body></html>",
                         options.c_str()),
            0);
  EXPECT_NE(named.Describe().find("C(0,0,255,0001)"), std::string::npos) << named.Describe();
  ImportHarness escaping;
  ASSERT_EQ(escaping.Inline("<html><head><link rel='stylesheet' href='../outside.css'></head><body><p>x</p></body>"
                            "</html>",
                            options.c_str()),
            0);
  EXPECT_EQ(escaping.Describe().find("C("), std::string::npos) << escaping.Describe();
}

TEST(Files, TextFile) {
  std::string folder = vortan_test::MakeTempFolder("textfile");
  std::string path = folder + "/a.txt";
  ASSERT_TRUE(vortan_test::WriteFile(path, "first line\nsecond \xC3\xA9\n\nlast caf\xE9"));
  ImportHarness h;
  ASSERT_EQ(h.TextFile(path), 0);
  EXPECT_EQ(h.Describe(), "\"first line\" P R \"second \x82\" P R \"\" P R \"last caf\x82\"");
  EXPECT_EQ(h.TextUtf8(), "first line\nsecond é\n\nlast café");

  // Lines longer than the line length continue in the next record.
  ASSERT_TRUE(vortan_test::WriteFile(path, "abcdefghij\n"));
  ImportHarness cut;
  ASSERT_EQ(cut.TextFile(path, 5), 0);
  EXPECT_EQ(Words(cut.Text()), (std::vector<std::string>{"abcd", "efgh", "ij"}));

  ImportHarness missing;
  EXPECT_EQ(missing.TextFile(folder + "/none.txt"), kMissingInput);
  EXPECT_EQ(missing.Describe(), "");
}

// ---- Entry points of the engine -------------------------------------------------

// The exported entry points write into the rewrite of the engine state they
// are given.
TEST(EntryPoints, WriteIntoTheEnginesRewrite) {
  std::string folder = vortan_test::MakeTempFolder("entry");
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/a.html", "<p>file</p>"));
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/a.txt", "text\nfile"));
  ImportHarness h;
  auto engine = std::make_unique<ChunkProcessState>();
  engine->session = &h.session;
  engine->writer = h.writer;
  const char html[] = "<p>inline</p>ignored";
  EXPECT_EQ(GenerateCDRecordsFromHTMLInline(html, 13, "", engine.get()), 0);
  EXPECT_EQ(GenerateCDRecordsFromHTMLFile((folder + "/a.html").c_str(), "", engine.get()), 0);
  EXPECT_EQ(GenerateCDRecordsFromTextFile((folder + "/a.txt").c_str(), 0, engine.get()), 0);
  // Each import goes on where the one before ended.
  EXPECT_EQ(h.Text(), "inlinefiletext\nfile");
  EXPECT_EQ(GenerateCDRecordsFromHTMLFile((folder + "/none.html").c_str(), "", engine.get()), kMissingInput);
  EXPECT_EQ(GenerateCDRecordsFromHTMLBodyContext(nullptr, nullptr, "", engine.get()), kMissingInput);
  EXPECT_EQ(GenerateCDRecordsFromHTMLInline("<p>x</p>", 0, "", nullptr), corvel::kStatusArgument);
}

// The HTML conversion of a backend item fails with 257 and leaves the item's
// records alone when the HTML field is missing.
TEST(EntryPoints, ConversionWithoutTheHtmlField) {
  ASSERT_EQ(NotesStandInCreateDatabase("convert.nsf", "Convert"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("convert.nsf", &db), 0);
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(db, &note), 0);
  {
    LSXLsiSession session;
    ZarnoRTItem item(&session);
    ASSERT_EQ(item.CreateBackend(note, "Body", 1), 0);
    ASSERT_EQ(item.CreateBlankRichTextItem(), 0);
    auto value = [note]() {
      NotesBlockRef found{}, block{};
      uint16_t type = 0;
      uint32_t length = 0;
      if (NotesFindItem(note, "Body", 4, &found, &type, &block, &length) != 0) return std::string();
      const char *locked = static_cast<const char *>(NotesLockMemory(block.pool));
      std::string bytes(locked + block.block, length);
      NotesUnlockMemory(block.pool);
      return bytes;
    };
    const std::string before = value();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(item.ConvertFromHTMLBackend(nullptr, "NoSuchField", "", 0, nullptr, 0), kParserErrorStatus);
    EXPECT_EQ(value(), before);
    EXPECT_EQ(item.ConvertFromHTMLBackend(nullptr, "", "", 0, nullptr, 0), kParserErrorStatus);
  }
  NotesCloseNote(note);
  NotesCloseDatabase(db);
}

// ---- Body-held HTML --------------------------------------------------------------

struct Body {
  BodyContext context;
  ~Body() { corvel::FreeRecordList(&context); }
  void AddText(const std::string &text) {
    std::string record(8, '\0');
    record += text;
    corvel::WriteU16(record.data(), 0, CDTEXT);
    corvel::WriteU16(record.data(), 2, static_cast<uint16_t>(record.size()));
    record[4] = 1;
    record[7] = 10;
    corvel::AppendRecordNode(&context, corvel::MakeRecordNode(record.data(), CDTEXT, static_cast<uint32_t>(record.size()), 0));
  }
  void AddMarker(uint16_t signature) {
    uint8_t record[6] = {};
    corvel::WriteU16(record, 0, signature);
    corvel::WriteU16(record, 2, 6);
    corvel::AppendRecordNode(&context, corvel::MakeRecordNode(record, signature, 6, 0));
  }
};

TEST(BodyImport, HtmlHeldInTextRecords) {
  Body body;
  body.AddText("<p>Hello <b>wor");
  body.AddText("ld</b> caf\x82</p>");
  ImportHarness h;
  ASSERT_EQ(corvel::ImportHTMLBodyInto(h.Target(), &body.context, nullptr, ""), 0);
  EXPECT_EQ(Words(h.TextUtf8()), (std::vector<std::string>{"Hello", "world", "café"}));
  EXPECT_NE(h.Describe().find("\"world\"{B}"), std::string::npos) << h.Describe();
}

TEST(BodyImport, MissingBody) {
  ImportHarness h;
  EXPECT_EQ(corvel::ImportHTMLBodyInto(h.Target(), nullptr, nullptr, ""), kMissingInput);
}

// Marked pass-thru stretches become visible, escaped text; escaping makes
// a record's text longer, so a long stretch is spread over several records.
TEST(BodyImport, PassthruStretchesAreEscaped) {
  const char *options = "MarkPassthruHTML=Yes PassthruHTMLStart='{{' PassthruHTMLEnd='}}'";
  Body body;
  body.AddText("<p>a {{<i>x</i>}} b</p>");
  ImportHarness h;
  ASSERT_EQ(corvel::ImportHTMLBodyInto(h.Target(), &body.context, nullptr, options), 0);
  EXPECT_NE(h.TextUtf8().find("[<i>x</i>]"), std::string::npos) << h.TextUtf8();

  Body large;
  std::string markup = Repeat("<>", 20000);
  large.AddText("{{" + markup + "}}");
  ImportHarness big;
  ASSERT_EQ(corvel::ImportHTMLBodyInto(big.Target(), &large.context, nullptr, options), 0);
  for (CDRecordNode *node = large.context.firstNode; node != nullptr; node = node->next) {
    EXPECT_LE(node->length, 65532u);
  }
  std::string text = big.Text();
  EXPECT_EQ(text.find("<><>"), 1u) << text.substr(0, 20);
  EXPECT_EQ(std::count(text.begin(), text.end(), '<'), 20000);
}

// The parser's input reads a body a record's text at a time; the bytes are
// those read one at a time: text across records, a paragraph as a blank,
// records without text passed over, LMBCS turned into UTF-8 or kept.
TEST(BodyImport, BlockReadingGivesTheBytesOfByteReading) {
  auto fill = [](Body *body) {
    body->AddText("<p>one <b>tw");
    body->AddText("o</b></p>");
    body->AddMarker(CDPARAGRAPH);
    body->AddMarker(CDPARAGRAPH);
    body->AddText("");
    body->AddText("caf\x82 " + Repeat("x", 3000));
    body->AddMarker(CDPARAGRAPH);
  };
  for (bool toUtf8 : {true, false}) {
    Body byBytes;
    fill(&byBytes);
    corvel::BodyInputSource byteSource(&byBytes.context, toUtf8);
    std::string bytes;
    for (int c = byteSource.NextByte(); c >= 0; c = byteSource.NextByte()) bytes.push_back(static_cast<char>(c));

    Body byBlocks;
    fill(&byBlocks);
    corvel::BodyInputSource blockSource(&byBlocks.context, toUtf8);
    std::string blocks;
    const uint8_t *block = nullptr;
    for (size_t n = blockSource.NextBlock(&block); n > 0; n = blockSource.NextBlock(&block)) {
      blocks.append(reinterpret_cast<const char *>(block), n);
    }
    EXPECT_EQ(blocks, bytes) << "toUtf8=" << toUtf8;
    const std::string start = toUtf8 ? "<p>one <b>two</b></p>  caf\xC3\xA9 x" : "<p>one <b>two</b></p>  caf\x82 x";
    EXPECT_EQ(bytes.substr(0, start.size()), start);
    EXPECT_EQ(blocks.back(), ' ');
    EXPECT_FALSE(blockSource.Failed());
  }
}

}  // namespace

namespace {

// Text of printable ASCII alone is copied without the charset table; it must
// come out as the table writes it, and text with any other character still
// goes through the table.
TEST(TextTranslation, PrintableAsciiMatchesTheTable) {
  constexpr uint16_t kUtf8Charset = 171;
  std::string ascii;
  for (char c = 0x20; c < 0x7F; ++c) ascii.push_back(c);
  NotesHandle table = 0;
  ASSERT_EQ(NotesLoadCharsetTable(kUtf8Charset, &table), 0);
  for (const std::string &text : {ascii, ascii + "\t\x01" + ascii, std::string("caf\xC3\xA9 \xE2\x80\xA2")}) {
    char expected[1024];
    uint16_t written = sizeof expected;
    ASSERT_EQ(NotesTranslateCharset(text.data(), static_cast<uint16_t>(text.size()), expected, &written,
                                    NOTES_TRANSLATE_TO_LMBCS, table),
              0);
    corvel::ImportBuffer out;
    ASSERT_TRUE(corvel::TranslateUtf8ToLmbcs(text.data(), text.size(), &out));
    EXPECT_EQ(std::string(out.Data(), out.Size()), std::string(expected, written)) << text;
  }
  NotesUnloadCharsetTable(table);
}

}  // namespace
