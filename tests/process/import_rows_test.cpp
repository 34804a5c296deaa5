// Imports run through the chunk methods on items of stand-in notes: HTML and
// text appended to an item, the HTML conversion of a backend item, and
// failed imports that leave the item as it was.
// labels: import
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/database_helpers.h"
#include "corvel/html_import.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/status.h"
#include "engine_records.h"
#include "test_env.h"

namespace {

using namespace engine_test;

constexpr ZarnoStatus kMissingFile = 259;
constexpr uint16_t kFileRead = 20032;

// The value of the first item of the name, type word included.
std::string ValueOf(NotesHandle note, const char *name) {
  NotesBlockRef item = {0, 0};
  NotesBlockRef value = {0, 0};
  uint16_t type = 0;
  uint32_t length = 0;
  if (NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), &item, &type, &value, &length) != 0) {
    return std::string();
  }
  const char *data = static_cast<const char *>(NotesLockMemory(value.pool));
  std::string bytes(data + value.block, length);
  NotesUnlockMemory(value.pool);
  return bytes;
}

// The texts of the text records of a rich-text value (type word first), one
// entry per record.
std::vector<std::string> TextsOf(const std::string &value) {
  std::vector<std::string> texts;
  size_t at = 2;
  while (at + 2 <= value.size()) {
    const uint16_t signature = corvel::ReadU16(value.data(), at);
    size_t length = 0;
    if ((signature >> 8) == 0xFF) {
      if (at + 4 > value.size()) break;
      length = corvel::ReadU16(value.data(), at + 2);
    } else if ((signature >> 8) == 0xFE) {
      if (at + 6 > value.size()) break;
      length = corvel::ReadU32(value.data(), at + 2);
    } else {
      length = signature >> 8;
    }
    if (length < 2 || at + length > value.size()) break;
    if (signature == CDTEXT && length >= 8) texts.emplace_back(value.data() + at + 8, length - 8);
    at += length + (length & 1);
  }
  return texts;
}

std::string Joined(const std::vector<std::string> &texts) {
  std::string out;
  for (const std::string &text : texts) out += text + "|";
  return out;
}

class ImportRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    path_ = "imports" + std::to_string(++counter) + ".nsf";
    folder_ = vortan_test::MakeTempFolder("imports");
    ASSERT_EQ(NotesStandInCreateDatabase(path_.c_str(), "Imports"), 0);
    ASSERT_EQ(NotesOpenDatabase(path_.c_str(), &db_), 0);
    ASSERT_EQ(NotesCreateNote(db_, &note_), 0);
    const std::string value = ItemValue({Definition(1), Reference(1), Text("Intro"), Paragraph(), Text("end")});
    ASSERT_EQ(NotesAppendItem(note_, 0, "Body", 4, corvel::ReadU16(value.data(), 0), value.data() + 2,
                              static_cast<uint32_t>(value.size() - 2)),
              0);
    item_ = std::make_unique<ZarnoRTItem>(&session_);
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), 0);
  }
  void TearDown() override {
    chunks_.clear();
    item_.reset();
    if (note_ != 0) NotesCloseNote(note_);
    if (db_ != 0) NotesCloseDatabase(db_);
  }

  ZarnoRTChunk *Define(const char *definition) {
    ZarnoRTChunk *chunk = item_->DefineChunk(definition);
    EXPECT_NE(chunk, nullptr) << definition;
    chunks_.emplace_back(chunk);
    return chunk;
  }

  std::string File(const std::string &name, const std::string &bytes) {
    const std::string path = folder_ + "/" + name;
    EXPECT_TRUE(vortan_test::WriteFile(path, bytes));
    return path;
  }

  std::string Body() { return ValueOf(note_, "Body"); }

  LSXLsiSession session_;
  std::string path_;
  std::string folder_;
  NotesHandle db_ = 0;
  NotesHandle note_ = 0;
  std::unique_ptr<ZarnoRTItem> item_;
  std::vector<std::unique_ptr<ZarnoRTChunk>> chunks_;
};

// Every way of appending HTML or text lands its words after the item's own
// text, in order.
TEST_F(ImportRowsTest, AppendsLandAfterTheItemsText) {
  const std::string html = File("page.htm", "<html><body><p>From a <b>file</b> page</p></body></html>");
  const std::string text = File("notes.txt", "first line\nsecond line\n");
  struct Case {
    const char *name;
    std::function<ZarnoStatus(ZarnoRTChunk *)> append;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"inline", [](ZarnoRTChunk *c) { return c->AppendHTML("Inline", "<p>Hello <i>new</i> world</p>", ""); },
       {"Hello", "new", "world"}},
      {"inline without options",
       [](ZarnoRTChunk *c) { return c->AppendHTML("IN", "<p>No options</p>", nullptr); }, {"No options"}},
      {"HTML file", [&](ZarnoRTChunk *c) { return c->AppendHTML("FILE", html.c_str(), ""); }, {"From a", "file", "page"}},
      {"HTML file, default kind", [&](ZarnoRTChunk *c) { return c->AppendHTML(nullptr, html.c_str(), ""); },
       {"From a", "file", "page"}},
      {"imported .htm", [&](ZarnoRTChunk *c) { return c->AppendImportFile(html.c_str(), "Zarno"); },
       {"From a", "file", "page"}},
      {"imported .txt", [&](ZarnoRTChunk *c) { return c->AppendImportFile(text.c_str(), "zarno LineLength=80"); },
       {"first line", "second line"}},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    TearDown();
    SetUp();
    ZarnoRTChunk *chunk = Define("Everything");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(test.append(chunk), 0);
    EXPECT_EQ(chunk->secondaryStatus, 0);
    const std::string texts = Joined(TextsOf(Body()));
    size_t at = texts.find("Intro|");
    ASSERT_NE(at, std::string::npos) << texts;
    ASSERT_NE(texts.find("end|"), std::string::npos) << texts;
    for (const std::string &word : test.words) {
      const size_t found = texts.find(word, at);
      ASSERT_NE(found, std::string::npos) << word << " in " << texts;
      at = found + word.size();
    }
  }
}

// A text file's lines longer than LineLength= are cut over several records;
// a value out of range falls back to the default.
TEST_F(ImportRowsTest, TextImportLineLength) {
  const std::string line(100, 'x');
  const std::string path = File("long.txt", line + "\n");
  for (const char *options : {"Zarno LineLength=40", "Zarno LineLength=0", "Zarno LineLength=99999"}) {
    SCOPED_TRACE(options);
    TearDown();
    SetUp();
    ZarnoRTChunk *chunk = Define("Everything");
    ASSERT_EQ(chunk->AppendImportFile(path.c_str(), options), 0);
    size_t longest = 0;
    std::string all;
    for (const std::string &text : TextsOf(Body())) {
      if (text.find('x') != std::string::npos) longest = std::max(longest, text.size());
      all += text;
    }
    EXPECT_EQ(std::count(all.begin(), all.end(), 'x'), 100);
    if (std::strcmp(options, "Zarno LineLength=40") == 0) {
      EXPECT_LE(longest, 40u);
    } else {
      EXPECT_EQ(longest, 100u);
    }
  }
}

// A failed import returns its status, keeps the internal error code the
// import set (20014 when it set none) and leaves the stored item byte for
// byte as it was.
TEST_F(ImportRowsTest, FailedImportsLeaveTheItem) {
  const std::string missing = folder_ + "/missing";
  struct Case {
    const char *name;
    std::function<ZarnoStatus(ZarnoRTChunk *)> append;
    ZarnoStatus status;
    uint16_t secondary;
  };
  const std::vector<Case> cases = {
      {"missing HTML file", [&](ZarnoRTChunk *c) { return c->AppendHTML("FILE", (missing + ".htm").c_str(), ""); },
       kMissingFile, kFileRead},
      {"missing .htm import",
       [&](ZarnoRTChunk *c) { return c->AppendImportFile((missing + ".htm").c_str(), "Zarno"); }, kMissingFile,
       kFileRead},
      {"missing .txt import",
       [&](ZarnoRTChunk *c) { return c->AppendImportFile((missing + ".TXT").c_str(), "ZARNO"); }, kMissingFile,
       kFileRead},
      // A foreign file without a registered filter library is refused at once.
      {"no filter", [&](ZarnoRTChunk *c) { return c->AppendImportFile((missing + ".doc").c_str(), ""); },
       corvel::kStatusBadDefinition, 0},
      // A body import without the bodies ConvertFromHTMLBackend sets up.
      {"body without bodies", [](ZarnoRTChunk *c) { return c->AppendHTML("BodyContext", nullptr, ""); },
       kMissingFile, kFileRead},
      {"URL", [](ZarnoRTChunk *c) { return c->AppendHTML("URL", "http://example.invalid/", ""); },
       corvel::kStatusBadDefinition, 0},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    TearDown();
    SetUp();
    const std::string before = Body();
    ZarnoRTChunk *chunk = Define("Everything");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(test.append(chunk), test.status);
    EXPECT_EQ(chunk->secondaryStatus, test.secondary);
    EXPECT_EQ(Body(), before);
    // The item still takes a working append afterwards.
    EXPECT_EQ(chunk->AppendHTML("Inline", "<p>After</p>", ""), 0);
    EXPECT_NE(Joined(TextsOf(Body())).find("After"), std::string::npos);
  }
}

// Paragraph-definition ids are 16 bits. Once they have run out, a paragraph
// style takes the id of an identical definition outside tables, one the
// import wrote or one the item already holds; a style or a table that finds
// none fails the import and the item keeps its records. No id goes to two
// definitions, so every paragraph keeps its own alignment.
TEST_F(ImportRowsTest, ParagraphStylesShareIdsOnceTheIdsRunOut) {
  // The item's Body replaced by `value`, and a chunk of it.
  auto restart = [&](const std::string &value, const char *definition) -> ZarnoRTChunk * {
    chunks_.clear();
    item_.reset();
    EXPECT_EQ(NotesDeleteItem(note_, "Body", 4), 0);
    EXPECT_EQ(NotesAppendItem(note_, 0, "Body", 4, corvel::ReadU16(value.data(), 0), value.data() + 2,
                              static_cast<uint32_t>(value.size() - 2)),
              0);
    item_ = std::make_unique<ZarnoRTItem>(&session_);
    EXPECT_EQ(item_->ConnectBackend(note_, "Body", 0), 0);
    return Define(definition);
  };
  ZarnoRTChunk *chunk = restart(ItemValue({Definition(0xFFF8), Reference(0xFFF8), Text("Intro")}), "Everything");
  ASSERT_NE(chunk, nullptr);

  // Seven ids are left for ten styles.
  std::string page;
  for (int i = 1; i <= 5; ++i) {
    page += "<p>left" + std::to_string(i) + "</p><p align='center'>centre" + std::to_string(i) + "</p>";
  }
  ASSERT_EQ(chunk->AppendHTML("Inline", page.c_str(), ""), 0);
  const std::string filled = Body();
  // None left: both styles are found among the definitions the item holds.
  ASSERT_EQ(chunk->AppendHTML("Inline", "<p>left6</p><p align='center'>centre6</p>", ""), 0);
  const std::string kept = Body();
  for (const char *refused : {"<p align='right'>right</p>", "<table><tr><td>cell</td></tr></table>"}) {
    EXPECT_EQ(chunk->AppendHTML("Inline", refused, ""), corvel::kStatusArgument) << refused;
    EXPECT_TRUE(Body() == kept) << refused;
  }

  std::map<uint16_t, std::string> definitions;
  uint16_t reference = 0;
  std::set<uint16_t> leftIds;  // the ids of the left-aligned style
  std::vector<std::string> texts;
  for (const StoredRecord &record : StoredRecords(kept)) {
    if (record.signature == CDPABDEFINITION) {
      const uint16_t id = corvel::ReadU16(record.bytes.data(), corvel::CDPabDefinitionLayout::kId);
      EXPECT_TRUE(definitions.emplace(id, record.bytes).second) << "id " << id << " defined twice";
    } else if (record.signature == CDPABREFERENCE) {
      reference = corvel::ReadU16(record.bytes.data(), corvel::CDPabReferenceLayout::kId);
    } else if (record.signature == CDTEXT && record.bytes.size() > 8) {
      const std::string text = record.bytes.substr(8);
      texts.push_back(text);
      if (text == "Intro") continue;
      if (text.rfind("left", 0) == 0) leftIds.insert(reference);
      auto definition = definitions.find(reference);
      ASSERT_NE(definition, definitions.end()) << text;
      const uint16_t justification =
          corvel::ReadU16(definition->second.data(), corvel::CDPabDefinitionLayout::kJustification);
      EXPECT_EQ(justification, text.rfind("centre", 0) == 0 ? 3 : 0) << text;
    }
  }
  EXPECT_EQ(texts.size(), 13u) << Joined(texts);
  EXPECT_LE(definitions.size(), 8u);

  // What else the item holds under the left style's ids keeps their
  // definitions from standing in for "<p>left</p>": a paragraph that took an
  // id would take that too. So does a rewrite inside a table, whose writer
  // fits a definition to its cell.
  ASSERT_FALSE(leftIds.empty());
  std::vector<Bytes> twice, inTable, hides, styleNames;
  for (uint16_t id : leftIds) {
    const std::string &definition = definitions[id];
    Bytes rightAligned(definition.begin(), definition.end());
    corvel::WriteU16(rightAligned.data(), corvel::CDPabDefinitionLayout::kJustification, 1);
    for (const Bytes &record : {rightAligned, Reference(id), Text("right"), Paragraph()}) twice.push_back(record);
    for (const Bytes &record : {TableBegin(), Cell(0, 0), Bytes(definition.begin(), definition.end()), Reference(id),
                                Text("cell"), TableEnd()}) {
      inTable.push_back(record);
    }
    Bytes hide = Raw(CDPABHIDE, 24, corvel::CDHeaderForm::kWord);
    corvel::WriteU16(hide.data(), 4, id);
    hides.push_back(hide);
    Bytes styleName = Raw(CDSTYLENAME, 44, corvel::CDHeaderForm::kByte);
    corvel::WriteU16(styleName.data(), corvel::CDStyleNameLayout::kDefinitionId, id);
    styleNames.push_back(styleName);
  }
  const struct {
    const char *name;
    std::vector<Bytes> after;  // records added after the filled item's own
    const char *chunk;
  } cases[] = {
      {"nothing else", {}, "Everything"},
      {"a second definition of the id", twice, "Everything"},
      {"a second definition in a table", inTable, "Everything"},
      {"a hide-when formula", hides, "Everything"},
      {"a style name", styleNames, "Everything"},
      {"a rewrite inside a table", {TableBegin(), Cell(0, 0), Reference(*leftIds.begin()), Text("cell"), TableEnd()},
       "Table 1; Row 1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string value = filled;
    for (const Bytes &record : c.after) {
      value.append(record.begin(), record.end());
      if (record.size() & 1) value.push_back('\0');
    }
    chunk = restart(value, c.chunk);
    ASSERT_NE(chunk, nullptr);
    const std::string before = Body();
    const ZarnoStatus status = chunk->AppendHTML("Inline", "<p>left</p>", "");
    if (c.after.empty()) {
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_EQ(status, corvel::kStatusArgument);
      EXPECT_TRUE(Body() == before);
    }
  }
}

// The HTML field of the note replaces the item's rich text; a field that
// cannot be imported keeps the old records.
TEST_F(ImportRowsTest, ConversionFromTheHtmlField) {
  const char html[] = "<p>Converted <b>from</b> HTML</p><p>second paragraph</p>";
  ASSERT_EQ(NotesSetTextItem(note_, "BodyHTML", html, static_cast<uint16_t>(std::strlen(html))), 0);
  ASSERT_EQ(item_->ConvertFromHTMLBackend(nullptr, "BodyHTML", "", 0, nullptr, 0), 0);
  const std::string texts = Joined(TextsOf(Body()));
  EXPECT_EQ(texts.find("Intro"), std::string::npos) << texts;
  size_t at = 0;
  for (const char *word : {"Converted", "from", "HTML", "second paragraph"}) {
    const size_t found = texts.find(word, at);
    ASSERT_NE(found, std::string::npos) << word << " in " << texts;
    at = found;
  }
  // The item object serves the new records afterwards.
  ZarnoRTChunk *chunk = Define("Everything");
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->AppendHTML("Inline", "<p>tail</p>", ""), 0);
  EXPECT_NE(Joined(TextsOf(Body())).find("tail"), std::string::npos);
}

// The style sheet of the file resource named by UseCSSFile= (by default
// "fck_editorarea.css") applies to the converted HTML; an empty name turns
// it off.
TEST_F(ImportRowsTest, ConversionUsesThePreloadedStyleSheet) {
  ASSERT_EQ(NotesUpdateNote(note_, 0), 0);
  ASSERT_EQ(CreateDesignNote(&session_, "File Resource", "", path_.c_str(), "site.css", "", "$FileData", 0), 0);
  {
    ZarnoRTItem resource(&session_);
    ASSERT_EQ(resource.ConnectFileResource("", path_.c_str(), "site.css", nullptr), 0);
    // A stored file: its header record (0x61) and one segment (0x60).
    const std::string css = "p {\r\n font-weight: bold }\t";
    Bytes header(20, 0);
    corvel::WriteCDHeader(header.data(), corvel::CDHeaderForm::kLong, 0x61, 20);
    corvel::WriteU32(header.data(), 8, static_cast<uint32_t>(css.size()));
    Bytes segment(18 + css.size(), 0);
    corvel::WriteCDHeader(segment.data(), corvel::CDHeaderForm::kLong, 0x60, static_cast<uint32_t>(segment.size()));
    corvel::WriteU16(segment.data(), 6, static_cast<uint16_t>(css.size()));
    std::memcpy(segment.data() + 18, css.data(), css.size());
    const std::string value = ItemValue({header, segment});
    while (NotesDeleteItem(resource.noteHandle, "$FileData", 9) == 0) {
    }
    ASSERT_EQ(NotesAppendItem(resource.noteHandle, 0, "$FileData", 9, NOTES_TYPE_COMPOSITE, value.data() + 2,
                              static_cast<uint32_t>(value.size() - 2)),
              0);
    ASSERT_EQ(NotesUpdateNote(resource.noteHandle, 0), 0);
  }
  const char html[] = "<p>styled</p>";
  ASSERT_EQ(NotesSetTextItem(note_, "BodyHTML", html, static_cast<uint16_t>(std::strlen(html))), 0);
  // The attributes byte of the text record that holds the word.
  auto styledAttributes = [this]() -> int {
    const std::string value = Body();
    const size_t at = value.find("styled");
    if (at == std::string::npos || at < 8) return -1;
    return static_cast<unsigned char>(value[at - 3]);
  };
  for (const char *options : {"UseCSSFile='site.css'", "UseCSSFile=''", "", "UseCSSFile='none.css'"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(item_->ConvertFromHTMLBackend(nullptr, "BodyHTML", options, 0, nullptr, 0), 0);
    const int attributes = styledAttributes();
    ASSERT_GE(attributes, 0);
    EXPECT_EQ((attributes & 1) != 0, std::strcmp(options, "UseCSSFile='site.css'") == 0) << attributes;
  }
}

TEST_F(ImportRowsTest, FailedConversionKeepsTheRichText) {
  const std::string before = Body();
  const char html[] = "<p>Never stored</p>";
  ASSERT_EQ(NotesSetTextItem(note_, "BodyHTML", html, static_cast<uint16_t>(std::strlen(html))), 0);
  // Memory running out at any point of the conversion keeps the old records.
  bool converted = false;
  int failures = 0;
  for (uint32_t successes = 0; successes < 400 && !converted; ++successes) {
    SCOPED_TRACE(successes);
    corvel::FailAllocationsAfter(successes, 1000000);
    const ZarnoStatus status = item_->ConvertFromHTMLBackend(nullptr, "BodyHTML", "", 0, nullptr, 0);
    corvel::StopFailingAllocations();
    converted = status == 0;
    if (!converted) {
      ++failures;
      EXPECT_EQ(Body(), before);
    }
  }
  EXPECT_TRUE(converted);
  EXPECT_GT(failures, 1);
  item_ = std::make_unique<ZarnoRTItem>(&session_);
  ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), 0);
  const std::string after = Body();
  ASSERT_NE(after, before);
  EXPECT_NE(item_->ConvertFromHTMLBackend(nullptr, "NoSuchField", "", 0, nullptr, 0), 0);
  EXPECT_EQ(Body(), after);
}

}  // namespace
