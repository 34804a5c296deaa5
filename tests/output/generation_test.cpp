// sources: output_test_support.cpp
// Whole generations of documents built record by record: the frame of each
// output kind judged by real parsers, the text of the document kept, pass-thru
// and plain text, the entry points' sinks, and item to HTML into each target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../foundation/item_fixture.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/file_paths.h"
#include "corvel/html_generation.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/xml_writers.h"
#include "output_test_support.h"
#include "test_env.h"

namespace {

using output_test::Lmbcs;
using output_test::Output;
using output_test::Utf8;
using ::testing::HasSubstr;
using ::testing::Not;

const uint8_t kPlain[4] = {1, 0, 0, 10};
const uint8_t kBoldRed[4] = {0, 1, 2, 14};

// The records of a document, appended in order and stored as the note's
// "Body" item.
class Document {
 public:
  Document() = default;
  ~Document() { corvel::FreeRecordList(&body_); }
  Document(const Document &) = delete;
  Document &operator=(const Document &) = delete;

  Document &ParagraphDefinition(uint16_t id) {
    using L = corvel::CDPabDefinitionLayout;
    uint8_t record[L::kFixedSize] = {};
    corvel::WriteU16(record, 0, CDPABDEFINITION);
    corvel::WriteU16(record, 2, static_cast<uint16_t>(sizeof record));
    corvel::WriteU16(record, L::kId, id);
    corvel::WriteU16(record, L::kLeftMargin, 1440);
    corvel::WriteU16(record, L::kFirstLineLeftMargin, 1440);
    return Add(record, CDPABDEFINITION, sizeof record);
  }
  Document &Paragraph(uint16_t definition = 1) {
    uint8_t paragraph[2] = {static_cast<uint8_t>(CDPARAGRAPH), 2};
    uint8_t reference[4] = {static_cast<uint8_t>(CDPABREFERENCE), 4, 0, 0};
    corvel::WriteU16(reference, 2, definition);
    Add(paragraph, CDPARAGRAPH, sizeof paragraph);
    return Add(reference, CDPABREFERENCE, sizeof reference);
  }
  // UTF-8 text in the font; the text of the document grows by it.
  Document &Text(const std::string &utf8, const uint8_t font[4] = kPlain) { return LmbcsText(Lmbcs(utf8), utf8, font); }
  // LMBCS text as it stands (in forms the translation from UTF-8 never
  // writes); the text of the document grows by `shown`.
  Document &LmbcsText(const std::string &lmbcs, const std::string &shown, const uint8_t font[4] = kPlain) {
    std::string record(8, '\0');
    corvel::WriteU16(record.data(), 0, CDTEXT);
    corvel::WriteU16(record.data(), 2, static_cast<uint16_t>(8 + lmbcs.size()));
    std::memcpy(record.data() + 4, font, 4);
    record += lmbcs;
    text_ += shown;
    return Add(record.data(), CDTEXT, record.size());
  }
  Document &Bracket(uint16_t signature) {
    uint8_t record[8] = {};
    corvel::WriteU16(record, 0, signature);
    corvel::WriteU16(record, 2, 8);
    return Add(record, signature, sizeof record);
  }
  // Pass-thru HTML: copied as it stands; its text is what the markup shows.
  Document &Passthru(const std::string &markup, const std::string &shown, bool markupInLmbcs = false) {
    Bracket(CDHTMLBEGIN);
    std::string before = text_;
    if (markupInLmbcs) {
      LmbcsText(markup, shown);
    } else {
      Text(markup);
    }
    text_ = before + shown;
    return Bracket(CDHTMLEND);
  }

  // Stores the records as the note's item of the name.
  void Store(NotesHandle note, const char *name) {
    body_.note = note;
    body_.itemName = name;
    ASSERT_EQ(corvel::ReplaceBodyItems(&body_, 0), 0);
  }
  BodyContext *body() { return &body_; }
  const std::string &text() const { return text_; }

 Document &Add(const void *record, uint16_t signature, size_t length) {
    CDRecordNode *node = corvel::MakeRecordNode(record, signature, static_cast<uint32_t>(length), 0);
    EXPECT_NE(node, nullptr);
    if (node != nullptr) corvel::AppendRecordNode(&body_, node);
    return *this;
  }

 private:
  BodyContext body_{};
  std::string text_;
};

// A document of two paragraphs with fonts, colours and characters that must
// be escaped.
void StandardDocument(Document &doc) {
  doc.ParagraphDefinition(1).Paragraph().Text("Hello ").Text("bold red", kBoldRed).Text(" & <tags> \"quoted\"");
  doc.Paragraph().Text("Zweite Zeile: Grüße, café");
}

class GenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = std::make_unique<vortan_test::ItemOnNote>("gen");
    item = fixture->item.get();
    delete[] item->itemName;
    item->itemName = new char[5];
    std::memcpy(item->itemName, "Body", 5);
  }
  void TearDown() override {
    // What the chunk and item own is released here, so that nothing is left
    // over whichever destructors this build has.
    if (ZarnoRTChunk *chunk = item->defaultChunk) {
      if (chunk->state != nullptr) {
        FreeDefinitionChain(chunk->state->chain);
        chunk->state->chain = nullptr;
        delete chunk->state;
        chunk->state = nullptr;
      }
      delete[] chunk->definition;
      chunk->definition = nullptr;
      corvel::ClearEventReturnStrings(chunk);
      delete chunk;
    }
    item->defaultChunk = nullptr;
    delete[] item->itemName;
    item->itemName = nullptr;
    if (item->context != nullptr && item->context->cachedBody != nullptr) {
      CleanupBodyContext(&fixture->session, item->context->cachedBody);
      delete item->context->cachedBody;
      item->context->cachedBody = nullptr;
    }
    fixture.reset();
  }
  ZarnoRTChunk *Chunk() {
    if (item->defaultChunk == nullptr) item->defaultChunk = item->DefineChunk("Everything");
    return item->defaultChunk;
  }
  // The output of GenerateHTML.
  std::string Render(const char *format, const char *options = nullptr, ActOnTextProc act = nullptr) {
    ZarnoRTChunk *chunk = Chunk();
    if (chunk == nullptr) return "<no chunk>";
    char *text = chunk->GenerateHTML("", format, options, options != nullptr ? std::strlen(options) : 0, act,
                                     nullptr);
    if (text == nullptr) return "<null>";
    std::string result(text);
    ZarnoDeallocate(&fixture->session, text);
    return result;
  }

  std::unique_ptr<vortan_test::ItemOnNote> fixture;
  ZarnoRTItem *item = nullptr;
};

// What html5lib makes of a whole document: "lang|title|head children|body
// text", each part as the tree holds it, and the parse errors it reported.
std::string HtmlDocument(const std::string &html) {
  static const char kScript[] = R"PY(
import sys
try:
    import html5lib
except ImportError:
    print("<no html5lib>", end="")
    sys.exit(0)
data = open(sys.argv[1], "rb").read().decode("latin-1")
parser = html5lib.HTMLParser(strict=False, namespaceHTMLElements=False)
root = parser.parse(data)
head = root.find("head")
body = root.find("body")
title = head.find("title") if head is not None else None
parts = [root.get("lang") or "", "".join(title.itertext()) if title is not None else "<no title>",
         ",".join(child.tag for child in head) if head is not None else "<no head>",
         "".join(body.itertext()) if body is not None else "<no body>"]
sys.stdout.buffer.write("|".join(parts).encode("utf-8"))
# The document types of HTML 4.01 are older than the parser's standard.
errors = [(e[0], e[1]) for e in parser.errors if e[1] != "unknown-doctype" and not e[1].startswith("expected-doctype")]
if errors:
    sys.stdout.buffer.write(("|errors %r" % (errors,)).encode("utf-8"))
)PY";
  int status = 0;
  return output_test::RunPython(kScript, html, &status);
}

// The text of the body of a whole HTML document, as html5lib parses it.
std::string BodyText(const std::string &html) {
  std::string parsed = HtmlDocument(html);
  if (parsed == "<no html5lib>") return parsed;
  size_t errors = parsed.find("|errors ");
  if (errors != std::string::npos) parsed.erase(errors);
  return parsed.substr(parsed.find('|', parsed.find('|', parsed.find('|') + 1) + 1) + 1);
}

std::string WithoutBlanks(const std::string &text) {
  std::string result;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') result += c;
  }
  return result;
}

// The text of every text record of the note's item, as UTF-8.
std::string ItemText(ZarnoRTItem *item, NotesHandle note, const char *name, std::vector<uint16_t> *signatures = nullptr) {
  BodyContext body{};
  body.note = note;
  body.itemName = name;
  EXPECT_EQ(StoreBodyRecords(item, 0, 0, 0, 0, &body), 0);
  std::string text;
  for (CDRecordNode *node = body.firstNode; node != nullptr; node = node->next) {
    if (signatures != nullptr) signatures->push_back(node->signature);
    if (node->signature == CDTEXT && node->length > 8) text.append(node->data + 8, node->length - 8);
  }
  CleanupBodyContext(item->session, &body);
  return text;
}

std::vector<std::string> *g_pieces = nullptr;
bool g_eventStringsClear = true;
uint16_t CollectPiece(ZarnoRTChunk *chunk, const char *text, uint16_t length) {
  for (char *slot : chunk->eventStrings) g_eventStringsClear = g_eventStringsClear && slot == nullptr;
  // An answer left behind, as a link callback would set it.
  delete[] chunk->eventStrings[0];
  chunk->eventStrings[0] = new char[6];
  std::memcpy(chunk->eventStrings[0], "stale", 6);
  if (g_pieces != nullptr) g_pieces->emplace_back(text, length);
  return 0;
}

TEST_F(GenerationTest, FrameOfEachKindHoldsTheWholeText) {
  Document doc;
  StandardDocument(doc);
  doc.Store(fixture->note, "Body");
  const std::string expected = WithoutBlanks(doc.text());

  // HTML 4.01: html5lib finds the language, the title and the meta element
  // in the head, and the document's text in the body.
  std::string html = Render("HTML", Lmbcs("Title='Grüße & <mehr>'").c_str());
  ASSERT_EQ(Chunk()->status, 0);
  EXPECT_THAT(html, ::testing::StartsWith("<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">"));
  EXPECT_THAT(html, ::testing::EndsWith("</body></html>"));
  std::string parsed = HtmlDocument(html);
  if (parsed != "<no html5lib>") {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t bar = parsed.find('|'); bar != std::string::npos; bar = parsed.find('|', start = bar + 1), start = bar + 1)
      parts.push_back(parsed.substr(start, bar - start));
    ASSERT_GE(parts.size(), 3u) << parsed;
    EXPECT_EQ(parsed.substr(0, parsed.find('|')), "en") << parsed;
    EXPECT_THAT(parsed, HasSubstr("|Grüße & <mehr>|title,meta")) << parsed;
    EXPECT_EQ(WithoutBlanks(parsed.substr(parsed.rfind('|') + 1)), expected) << parsed;
    EXPECT_THAT(parsed, Not(HasSubstr("errors"))) << parsed;
  }

  // XHTML 1.0: well-formed, in the XHTML namespace, the meta element closed.
  std::string xhtml = Render("XHTML");
  ASSERT_EQ(Chunk()->status, 0);
  EXPECT_EQ(output_test::XmlErrors(xhtml), "") << xhtml;
  EXPECT_THAT(xhtml, HasSubstr("<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">"));
  EXPECT_THAT(xhtml, HasSubstr("content=\"text/css\" />"));
  // The text of the head's style sheet comes first.
  EXPECT_THAT(WithoutBlanks(output_test::XmlText(xhtml)), ::testing::EndsWith(expected));

  // The XML vocabulary: well-formed, declared and written as UTF-8.
  std::string xml = Render("DXL");
  ASSERT_EQ(Chunk()->status, 0);
  EXPECT_THAT(xml, ::testing::StartsWith("<?xml version='1.0' encoding='utf-8'?>"));
  EXPECT_THAT(xml, ::testing::EndsWith("</corvelchunk>"));
  EXPECT_EQ(output_test::XmlErrors(xml), "") << xml;
  EXPECT_EQ(WithoutBlanks(output_test::XmlText(xml)), expected);

  // Plain text: the characters alone, paragraphs as CR LF when asked.
  EXPECT_EQ(Utf8(Render("Plain Text")), "Hello bold red & <tags> \"quoted\"Zweite Zeile: Grüße, café");
  EXPECT_EQ(Utf8(Render("Plain Text", "NewlineOnParagraph=Yes")),
            "\r\nHello bold red & <tags> \"quoted\"\r\nZweite Zeile: Grüße, café");
}

// Line ends asked for as NUL never cut the returned text short: in a
// NUL-terminated result they are line feeds, in every output kind.
TEST_F(GenerationTest, AddedNewlinesKeepTheWholeResult) {
  Document doc;
  StandardDocument(doc);
  for (int i = 0; i < 6; ++i) doc.Paragraph().Text("Another paragraph of several words, long enough to be cut.");
  doc.Store(fixture->note, "Body");
  for (const char *format : {"HTML", "XHTML", "DXL", "Plain Text"}) {
    SCOPED_TRACE(format);
    std::string plain = Render(format);
    ASSERT_EQ(Chunk()->status, 0);
    std::string lines = Render(format, "AddNewlines=Yes");
    ASSERT_EQ(Chunk()->status, 0);
    EXPECT_EQ(WithoutBlanks(lines), WithoutBlanks(plain));
    if (std::string(format) != "Plain Text") {
      EXPECT_GT(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    }
  }
}

TEST_F(GenerationTest, NonAsciiXMLIsUTF8) {
  Document doc;
  doc.ParagraphDefinition(1).Paragraph().Text("café Grüße");
  doc.Store(fixture->note, "Body");
  std::string xml = Render("DXL", "UseXMLEntities=No");
  EXPECT_EQ(output_test::XmlErrors(xml), "") << xml;
  EXPECT_EQ(output_test::XmlText(xml), "café Grüße");
}

TEST_F(GenerationTest, FramePiecesFromTheOptionsReachTheOutput) {
  Document doc;
  doc.ParagraphDefinition(1).Paragraph().Text("body text");
  doc.Store(fixture->note, "Body");
  std::string html =
      Render("HTML", "Preface='<!-- pre -->' ClosingBody='</body><!-- cb -->' ClosingTag='</html><!-- ct -->' "
                     "Postscript='<!-- post -->'");
  EXPECT_THAT(html, ::testing::StartsWith("<!-- pre --><!DOCTYPE"));
  EXPECT_THAT(html, ::testing::EndsWith("</body><!-- cb --></html><!-- ct --><!-- post -->"));

  // A head given whole is closed all the same, and only once.
  html = Render("HTML", "HeadTag='<head><title>Own</title></head>'");
  EXPECT_EQ(html.find("</head>"), html.rfind("</head>")) << html;
  EXPECT_THAT(html, HasSubstr("<head><title>Own</title>"));
  EXPECT_THAT(html, HasSubstr("</head><body"));

  // Texts of the frame that stand in attributes are escaped there.
  std::string xhtml = Render("XHTML", "LanguageAbbrev='de\"x' BaseHREF='http://h/a?b=1&c=2'");
  EXPECT_EQ(output_test::XmlErrors(xhtml), "") << xhtml;
}

TEST_F(GenerationTest, PassthruIsCopiedUnescaped) {
  Document doc;
  doc.ParagraphDefinition(1).Paragraph().Text("a < b ");
  doc.Passthru(std::string("<b>raw</b>\0<i>x</i>", 19), "rawx");
  doc.Paragraph().Text("after");
  doc.Store(fixture->note, "Body");
  std::string html = Render("HTML");
  EXPECT_THAT(html, HasSubstr("a &lt; b "));
  EXPECT_THAT(html, HasSubstr("<b>raw</b>\r\n<i>x</i>"));
  EXPECT_EQ(WithoutBlanks(BodyText(html)), WithoutBlanks(doc.text()));

  // SkipPassthru=Yes writes the same text as ordinary, escaped text.
  html = Render("HTML", "SkipPassthru=Yes");
  EXPECT_THAT(html, HasSubstr("&lt;b&gt;raw&lt;/b&gt;"));

  // In the XML vocabulary the markup is character data.
  std::string xml = Render("DXL");
  EXPECT_EQ(output_test::XmlErrors(xml), "") << xml;
  EXPECT_THAT(output_test::XmlText(xml), HasSubstr("<b>raw</b>"));

  // A "]]>" in the markup ends no section, whatever form of several bytes
  // its characters take.
  for (const char ascii : {']', '>'}) {
    for (const std::string &form : vortan_test::AsciiForms(ascii)) {
      SCOPED_TRACE(std::string("'") + ascii + "' as " + ::testing::PrintToString(form));
      std::string end = "a]]>";
      end.replace(end.find(ascii), 1, form);
      Document cut;
      cut.ParagraphDefinition(1).Paragraph();
      cut.Passthru(end + "<evil/>", "a]]><evil/>", true);
      cut.Store(fixture->note, "Body");
      xml = Render("DXL");
      EXPECT_EQ(output_test::XmlErrors(xml), "") << xml;
      EXPECT_THAT(output_test::XmlText(xml), HasSubstr("a]]><evil/>")) << xml;
    }
  }
}

TEST_F(GenerationTest, PassthruRunningToTheEndKeepsItsLastRecord) {
  Document doc;
  doc.ParagraphDefinition(1).Paragraph().Bracket(CDHTMLBEGIN).Text("<em>one</em>").Text("<em>two</em>");
  doc.Store(fixture->note, "Body");
  std::string html = Render("HTML");
  EXPECT_THAT(html, HasSubstr("<em>one</em><em>two</em>"));
  EXPECT_THAT(html, ::testing::EndsWith("</body></html>"));
}

TEST_F(GenerationTest, OutputOverAMegabyteComesWholeToEverySink) {
  Document doc;
  doc.ParagraphDefinition(1);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    std::string run(60000, static_cast<char>('a' + i));
    run += "<&>";
    doc.Paragraph().Text(run);
  }
  doc.Store(fixture->note, "Body");

  std::string html = Render("HTML");
  ASSERT_EQ(Chunk()->status, 0);
  EXPECT_GT(html.size(), 1u << 20);
  EXPECT_TRUE(WithoutBlanks(BodyText(html)) == WithoutBlanks(doc.text()));

  // Through ActOnText: every piece fits the callback's length, the pieces
  // make the same document, and the closing frame and the postscript are in
  // the last of them.
  std::vector<std::string> pieces;
  g_pieces = &pieces;
  g_eventStringsClear = true;
  std::string rest = Render("HTML", "OutputToEvent=Yes OutputAllToEvent=Yes Postscript='<!--end-->'", CollectPiece);
  g_pieces = nullptr;
  EXPECT_EQ(Chunk()->status, 0);
  EXPECT_EQ(rest, "");
  ASSERT_GT(pieces.size(), 16u);
  std::string joined;
  for (const std::string &piece : pieces) joined += piece;
  EXPECT_TRUE(joined == html + "<!--end-->");
  EXPECT_THAT(pieces.back(), ::testing::EndsWith("</html><!--end-->"));
  // Each callback found the answers of the one before cleared.
  EXPECT_TRUE(g_eventStringsClear);
  // The callbacks do not outlive the generation.
  ASSERT_NE(Chunk()->state, nullptr);
  EXPECT_EQ(Chunk()->state->actOnText, nullptr);
  EXPECT_EQ(Chunk()->state->queryLinkData, nullptr);
  EXPECT_EQ(Chunk()->state->generationContext, nullptr);

  // Into a stream the same text.
  FILE *stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  uint32_t length = 0;
  Chunk()->GenerateHTMLToMime(0, 0, "HTML", nullptr, 0, nullptr, &length, 0, nullptr, stream, nullptr, nullptr,
                              nullptr);
  EXPECT_EQ(Chunk()->status, 0);
  std::rewind(stream);
  std::string streamed;
  char block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof block, stream)) > 0;) streamed.append(block, n);
  std::fclose(stream);
  EXPECT_TRUE(streamed == html);
}

// Record numbers run past 65,535: an item of more records renders every
// paragraph, in order.
TEST_F(GenerationTest, ItemOfMoreThan65535RecordsRendersEveryParagraph) {
  Document doc;
  doc.ParagraphDefinition(1);
  constexpr int kParagraphs = 23334;  // three records each: 70,003 records
  for (int i = 0; i < kParagraphs; ++i) doc.Paragraph().Text("[" + std::to_string(i) + "]");
  doc.Store(fixture->note, "Body");

  const std::string html = Render("HTML");
  ASSERT_EQ(Chunk()->status, 0);
  size_t at = 0;
  int missing = -1;
  for (int i = 0; i < kParagraphs && missing < 0; ++i) {
    at = html.find("[" + std::to_string(i) + "]", at);
    if (at == std::string::npos) missing = i;
  }
  EXPECT_EQ(missing, -1) << "the first paragraph missing from the output";
  EXPECT_THAT(html, ::testing::EndsWith("</body></html>"));
}

// A sub-definition narrows the rendering to its chunks, written as stretches
// of one document.
TEST_F(GenerationTest, SubDefinitionRendersOnlyItsChunks) {
  Document doc;
  // As stored rich text starts: the first paragraph has no paragraph record.
  uint8_t reference[4] = {static_cast<uint8_t>(CDPABREFERENCE), 4, 1, 0};
  doc.ParagraphDefinition(1).Add(reference, CDPABREFERENCE, sizeof reference).Text("first");
  doc.Paragraph().Text("second").Paragraph().Text("third");
  doc.Store(fixture->note, "Body");
  ZarnoRTChunk *chunk = Chunk();
  ASSERT_NE(chunk, nullptr);
  char *text = chunk->GenerateHTML("Paragraph 2", "HTML", nullptr, 0, nullptr, nullptr);
  ASSERT_NE(text, nullptr);
  std::string html(text);
  ZarnoDeallocate(&fixture->session, text);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_EQ(WithoutBlanks(BodyText(html)), "second") << html;
  EXPECT_EQ(html.find("<body>"), html.rfind("<body>"));
  EXPECT_THAT(html, ::testing::EndsWith("</body></html>"));
}

TEST_F(GenerationTest, CallersBufferGetsTheTextOrAFailure) {
  Document doc;
  doc.ParagraphDefinition(1).Paragraph().Text("short text");
  doc.Store(fixture->note, "Body");
  std::string html = Render("HTML");
  std::vector<char> buffer(html.size() + 1, 'x');
  uint32_t length = static_cast<uint32_t>(buffer.size());
  Chunk()->GenerateHTMLToMime(0, 0, "HTML", nullptr, 0, buffer.data(), &length, 0, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
  EXPECT_EQ(Chunk()->status, 0);
  EXPECT_EQ(length, html.size());
  EXPECT_EQ(std::string(buffer.data()), html);

  // Too small: what fits, and a failure rather than silent truncation.
  length = 20;
  Chunk()->GenerateHTMLToMime(0, 0, "HTML", nullptr, 0, buffer.data(), &length, 0, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
  EXPECT_NE(Chunk()->status, 0);
  EXPECT_EQ(length, 19u);
}

// ---- The walk on its own ---------------------------------------------------

class WalkTest : public output_test::OutputTest {
 protected:
  void TearDown() override {
    corvel::FreeRecordList(doc.body());
    OutputTest::TearDown();
  }
  // Walks the records from `first` to `last` (1-based record numbers).
  ZarnoStatus Walk(XMLGenerationContext *context, uint16_t first, uint16_t last, uint32_t mode) {
    CDRecordNode *node = doc.body()->firstNode;
    while (node != nullptr && node->recordNumber < first) node = node->next;
    context->currentRecord = node;
    while (node != nullptr && node->recordNumber < last) node = node->next;
    context->lastRecord = node;
    return ProcessXMLStream(context, 0, 0, mode);
  }
  Document doc;
};

TEST_F(WalkTest, PrologueOncePerGenerationOverSeveralStretches) {
  doc.ParagraphDefinition(1).Paragraph().Text("one").Paragraph().Text("two").Paragraph().Text("three");
  XMLGenerationContext *context = Make("HTML", nullptr);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(Walk(context, 1, 4, 1), 0);
  ASSERT_EQ(Walk(context, 5, 7, 1), 0);
  ASSERT_EQ(Walk(context, 8, 10, 1), 0);
  ASSERT_EQ(ProcessXMLStream(context, 0, 0, 2), 0);
  std::string out = Output(context);
  EXPECT_EQ(out.find("<body>"), out.rfind("<body>")) << out;
  EXPECT_EQ(WithoutBlanks(BodyText(out)), "onetwothree");
}

TEST_F(WalkTest, DeepNestingIsWalkedFlatAndKeepsTheText) {
  doc.ParagraphDefinition(1).Paragraph();
  constexpr int kDepth = 300;
  for (int i = 0; i < kDepth; ++i) {
    uint8_t begin[corvel::CDBeginEndLayout::kSize] = {static_cast<uint8_t>(CDBEGIN), sizeof begin};
    corvel::WriteU16(begin, corvel::CDBeginEndLayout::kBracketedSignature, CDHOTSPOTBEGIN);
    doc.Add(begin, CDBEGIN, sizeof begin);
  }
  doc.Text("deep");
  XMLGenerationContext *context = Make("DXL", nullptr);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(Walk(context, 1, 0xFFFF, 0), 0);
  EXPECT_THAT(Output(context), HasSubstr("deep"));
}

TEST_F(WalkTest, LayersAreSkippedAndStrayEndsPassedOver) {
  uint8_t layerBegin[2] = {static_cast<uint8_t>(CDLAYOUT), 2};
  uint8_t layerEnd[2] = {0xB9, 2};
  uint8_t strayEnd[corvel::CDBeginEndLayout::kSize] = {static_cast<uint8_t>(CDEND), sizeof strayEnd};
  doc.ParagraphDefinition(1).Paragraph().Text("shown ");
  doc.Add(layerBegin, CDLAYOUT, sizeof layerBegin).Text("hidden").Add(layerEnd, 0xB9, sizeof layerEnd);
  doc.Add(strayEnd, CDEND, sizeof strayEnd).Text("after");
  XMLGenerationContext *context = Make("DXL", nullptr);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(Walk(context, 1, 0xFFFF, 0), 0);
  EXPECT_EQ(output_test::XmlText("<r>" + Output(context) + "</r>"), "shown after");

  // A layer without an end skips the rest of the stretch.
  uint8_t more[2] = {static_cast<uint8_t>(CDLAYOUT), 2};
  doc.Add(more, CDLAYOUT, sizeof more).Text("never");
  XMLGenerationContext *open = Make("DXL", nullptr);
  ASSERT_EQ(Walk(open, 1, 0xFFFF, 0), 0);
  EXPECT_EQ(output_test::XmlText("<r>" + Output(open) + "</r>"), "shown after");
}

TEST_F(WalkTest, RecordsOfNoWriterAreCDRecordElementsInXML) {
  doc.ParagraphDefinition(1).Paragraph().Bracket(0xFFF0).Text("after");
  XMLGenerationContext *context = Make("DXL", nullptr);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(Walk(context, 1, 0xFFFF, 0), 0);
  EXPECT_THAT(Output(context), HasSubstr("<CDRECORD signature='65520' nesteddatatype='0' nestinglevel='0'/>"));
  XMLGenerationContext *html = Make("HTML", nullptr);
  ASSERT_EQ(Walk(html, 1, 0xFFFF, 0), 0);
  EXPECT_THAT(Output(html), Not(HasSubstr("CDRECORD")));
}

TEST_F(WalkTest, AFailingBufferIsReturnedByTheWalk) {
  doc.ParagraphDefinition(1).Paragraph().Text(std::string(60000, 'x')).Text(std::string(60000, 'y'));
  XMLGenerationContext *context = Make("HTML", nullptr);
  ASSERT_NE(context, nullptr);
  corvel::FailAllocationsAfter(0);
  ZarnoStatus status = Walk(context, 1, 0xFFFF, 0);
  corvel::StopFailingAllocations();
  EXPECT_EQ(status, corvel::kStatusNoMemory);
}

// ---- Text lists ------------------------------------------------------------

std::string TextList(const std::vector<std::string> &entries) {
  std::string list(2 + 2 * entries.size(), '\0');
  corvel::WriteU16(list.data(), 0, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    corvel::WriteU16(list.data(), 2 + 2 * i, static_cast<uint16_t>(entries[i].size()));
  }
  for (const std::string &entry : entries) list += entry;
  return list;
}

TEST(ExtractTextListTest, EntriesAreJoinedWithinTheBuffer) {
  struct Case {
    std::vector<std::string> entries;
    size_t capacity;
    const char *joined;
  } cases[] = {
      {{"a", "b", "c"}, 64, "a, b, c"},
      {{"only"}, 64, "only"},
      {{}, 64, ""},
      {{"abc", "def"}, 6, "abc, "},  // the second entry does not fit: cut, no separator left over
      {{"abc", "def"}, 4, "abc"},
  };
  for (const Case &c : cases) {
    std::string list = TextList(c.entries);
    char output[64];
    std::memset(output, 'x', sizeof output);
    uint16_t length = ExtractTextList(list.data(), output, c.capacity, ", ");
    EXPECT_STREQ(output, c.joined);
    EXPECT_EQ(length, std::strlen(c.joined));
  }
}

// ---- Item to HTML ------------------------------------------------------------

TEST_F(GenerationTest, ConvertToHTMLIntoARichTextItem) {
  Document doc;
  StandardDocument(doc);
  doc.Store(fixture->note, "Body");
  std::vector<uint16_t> before;
  std::string sourceText = ItemText(item, fixture->note, "Body", &before);
  std::string html = Render("HTML");

  item->ConvertToHTML("HTMLBody", "HTML", nullptr, 0, nullptr);
  EXPECT_EQ(item->lastStatus, 0);
  std::vector<uint16_t> signatures;
  EXPECT_EQ(ItemText(item, fixture->note, "HTMLBody", &signatures), html);
  ASSERT_FALSE(signatures.empty());
  EXPECT_EQ(signatures.front(), CDPABDEFINITION);

  // The source item is as it was.
  std::vector<uint16_t> after;
  EXPECT_EQ(ItemText(item, fixture->note, "Body", &after), sourceText);
  EXPECT_EQ(after, before);

  // An existing target is kept unless Overwrite=Yes.
  item->ConvertToHTML("HTMLBody", "XHTML", nullptr, 0, nullptr);
  EXPECT_EQ(item->lastStatus, 260);
  EXPECT_EQ(ItemText(item, fixture->note, "HTMLBody"), html);
  item->ConvertToHTML("HTMLBody", "XHTML", "Overwrite=Yes", 0, nullptr);
  EXPECT_EQ(item->lastStatus, 0);
  EXPECT_EQ(output_test::XmlErrors(ItemText(item, fixture->note, "HTMLBody")), "");
}

TEST_F(GenerationTest, ConvertToHTMLAsOneValueFramedAsPassthru) {
  Document doc;
  doc.ParagraphDefinition(1).Paragraph().Text("odd");
  doc.Store(fixture->note, "Body");
  std::string html = Render("HTML");
  item->ConvertToHTML("HTMLValue", "HTML", "CreateRTItem=No PassthruHTML=Yes", 0, nullptr);
  EXPECT_EQ(item->lastStatus, 0);
  std::vector<uint16_t> signatures;
  EXPECT_EQ(ItemText(item, fixture->note, "HTMLValue", &signatures), html);
  ASSERT_GE(signatures.size(), 3u);
  EXPECT_EQ(signatures.front(), CDHTMLBEGIN);
  EXPECT_EQ(signatures.back(), CDHTMLEND);

  // The hosts' options send the output to the event: with no event the
  // whole text still reaches the item.
  item->ConvertToHTML("HTMLEvent", "HTML", "OutputToEvent='Yes' OutputAllToEvent='Yes'", 0, nullptr);
  EXPECT_EQ(item->lastStatus, 0);
  EXPECT_EQ(ItemText(item, fixture->note, "HTMLEvent"), html);

  item->ConvertToHTML("HTMLPlain", "HTML", "CreateRTItem=No", 0, nullptr);
  signatures.clear();
  EXPECT_EQ(ItemText(item, fixture->note, "HTMLPlain", &signatures), html);
  EXPECT_EQ(signatures, std::vector<uint16_t>{CDTEXT});
}

TEST_F(GenerationTest, ExportToHTMLWritesTheFileOrReportsWhy) {
  Document doc;
  StandardDocument(doc);
  doc.Store(fixture->note, "Body");
  std::string html = Render("HTML");
  std::string folder = vortan_test::MakeTempFolder("export");
  std::string path = folder + "/page.htm";
  item->ExportToHTML(path.c_str(), "HTML", nullptr, 0, nullptr);
  EXPECT_EQ(item->lastStatus, 0);
  EXPECT_EQ(vortan_test::ReadFile(path), html);

  std::string missing = folder + "/no/such/folder/page.htm";
  item->ExportToHTML(missing.c_str(), "HTML", nullptr, 0, nullptr);
  EXPECT_NE(item->lastStatus, 0);
  EXPECT_EQ(item->errorCode, 546);
}

// MIME output without a stream goes to a part file attached to the note; a
// part that cannot be attached is reported, its name not returned, and its
// file removed.
TEST_F(GenerationTest, MimePartFileIsAttachedOrReportedAndRemoved) {
  Document doc;
  doc.ParagraphDefinition(1);
  for (int i = 0; i < 6; ++i) doc.Paragraph().Text(std::string(5000, static_cast<char>('k' + i)));
  doc.Store(fixture->note, "Body");
  uint16_t folderLength = 0;
  const std::string folder = TempFolderText(&folderLength);

  std::vector<char> buffer(100000);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  char partName[256];
  std::memset(partName, 'x', sizeof partName);
  Chunk()->GenerateHTMLToMime(0, 1, "HTML", nullptr, 0, buffer.data(), &length, 1, partName, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_EQ(Chunk()->status, 0);
  EXPECT_THAT(std::string(partName), ::testing::MatchesRegex("MP1_[0-9]+\\.htm"));
  NotesBlockRef found = {0, 0};
  NotesBlockRef value = {0, 0};
  uint16_t type = 0;
  uint32_t valueLength = 0;
  EXPECT_EQ(NotesFindItem(fixture->note, "$FILE", 5, &found, &type, &value, &valueLength), 0);
  EXPECT_NE(access((folder + partName).c_str(), F_OK), 0);

  // Without a note to attach to: the records are the item's own, in memory
  // only, as the MIME output leaves them.
  if (item->context->cachedBody == nullptr) {
    item->context->cachedBody = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
  }
  ASSERT_NE(item->context->cachedBody, nullptr);
  item->context->recordSource = corvel::kRecordsInMemory;
  NotesHandle note = item->noteHandle;
  item->noteHandle = 0;
  std::memset(partName, 'x', sizeof partName);
  length = static_cast<uint32_t>(buffer.size());
  Chunk()->GenerateHTMLToMime(0, 1, "HTML", nullptr, 0, buffer.data(), &length, 1, partName, nullptr, nullptr,
                              nullptr, nullptr);
  item->noteHandle = note;
  EXPECT_NE(Chunk()->status, 0);
  EXPECT_EQ(std::memcmp(partName, "\0\0\0\0", 4), 0);
  std::string leftovers;
  vortan_test::RunCommand("ls " + folder + " 2>&1", &leftovers);
  EXPECT_THAT(leftovers, Not(HasSubstr("MP1_"))) << leftovers;
}

// Markers in ordinary text make pass-thru HTML of what they enclose, in the
// rendering only.
TEST_F(GenerationTest, DelimitedHTMLBecomesPassthruInTheRenderingOnly) {
  Document doc;
  doc.ParagraphDefinition(1).Paragraph().Text("before [<b>bold</b>] after");
  doc.Store(fixture->note, "Body");
  std::vector<uint16_t> before;
  std::string sourceText = ItemText(item, fixture->note, "Body", &before);

  item->ConvertToHTML("HTMLBody", "HTML", "MarkDelimitedHTML=Yes", 0, nullptr);
  ASSERT_EQ(item->lastStatus, 0);
  std::string html = ItemText(item, fixture->note, "HTMLBody");
  EXPECT_THAT(html, HasSubstr("<!--DelimitedStart--><b>bold</b><!--DelimitedEnd-->")) << html;
  EXPECT_THAT(html, HasSubstr("before "));
  EXPECT_THAT(html, HasSubstr(" after"));

  std::vector<uint16_t> after;
  EXPECT_EQ(ItemText(item, fixture->note, "Body", &after), sourceText);
  EXPECT_EQ(after, before);
  // Without the option the markers are text like any other.
  EXPECT_THAT(Render("HTML"), HasSubstr("[&lt;b&gt;bold&lt;/b&gt;]"));
}

// A rendered page as a browser shows it.
TEST_F(GenerationTest, ChromiumShowsTheRenderedText) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  Document doc;
  StandardDocument(doc);
  doc.Store(fixture->note, "Body");
  std::string folder = vortan_test::MakeTempFolder("chromium");
  std::string path = folder + "/page.htm";
  item->ExportToHTML(path.c_str(), "HTML", nullptr, 0, nullptr);
  ASSERT_EQ(item->lastStatus, 0);
  std::string dom;
  int code = vortan_test::RunCommand("timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu "
                                     "--user-data-dir=" + folder + "/profile --dump-dom file://" + path +
                                         " 2>/dev/null",
                                     &dom);
  ASSERT_EQ(code, 0) << dom;
  EXPECT_THAT(dom, HasSubstr("bold red</b>"));
  EXPECT_THAT(dom, HasSubstr("Zweite Zeile: Grüße, café"));
  EXPECT_THAT(dom, HasSubstr("&amp; &lt;tags&gt; \"quoted\""));
}
}  // namespace
