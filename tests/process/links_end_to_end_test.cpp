// labels: links
// A URL link, a doclink, a JavaScript button and a collapsible section around
// a paragraph appended to a stored document through the chunk's action codes
// (staged as the chunk methods stage them); the committed Body walks exactly
// with notesdb, each construct's records follow the order and fixed fields of
// real items, and the section shows its title in a browser.
#include <gtest/gtest.h>
#include <notes_standin.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/chunk_actions.h"
#include "corvel/chunk_tables.h"
#include "corvel/link_generators.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "engine_records.h"
#include "test_env.h"

namespace {

using namespace engine_test;
using corvel::ReadU16;
using corvel::ReadU32;

using Stored = StoredRecord;

// The index of the first record of the signature whose WORD at `offset` is
// `value`; the record count when there is none.
size_t Find(const std::vector<Stored> &records, uint16_t signature, size_t offset, uint16_t value) {
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string &bytes = records[i].bytes;
    if (records[i].signature == signature && bytes.size() >= offset + 2 && ReadU16(bytes.data(), offset) == value) {
      return i;
    }
  }
  return records.size();
}

// The signatures of `count` records from `first`.
std::vector<uint16_t> Signatures(const std::vector<Stored> &records, size_t first, size_t count) {
  std::vector<uint16_t> run;
  for (size_t j = first; j < records.size() && run.size() < count; ++j) run.push_back(records[j].signature);
  return run;
}

// A record of the corpus (base64 item values of real notes), or empty.
std::string CorpusRecord(const std::string &file, uint16_t signature) {
  const std::string path = vortan_test::CorpusDir() + "/cd/jnx-fixtures/b64/" + file;
  std::ifstream in(path);
  if (!in) return std::string();
  std::stringstream text;
  text << in.rdbuf();
  std::string value;
  int bits = 0;
  uint32_t buffer = 0;
  for (char c : text.str()) {
    const char *table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char *at = std::strchr(table, c);
    if (at == nullptr || c == '\0') continue;
    buffer = (buffer << 6) | static_cast<uint32_t>(at - table);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      value.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  for (const Stored &record : StoredRecords(value, 0)) {
    if (record.signature == signature) return record.bytes;
  }
  return std::string();
}

class LinksEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // One database per test: a program may run every test in one process.
    static int counter = 0;
    path_ = "links_e2e" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path_.c_str(), "Links"), 0);
    ASSERT_EQ(NotesOpenDatabase(path_.c_str(), &db_), 0);
    ASSERT_EQ(NotesCreateNote(db_, &note_), 0);
    const std::string value = ItemValue({Paragraph(), Text("Intro")});
    ASSERT_EQ(NotesAppendItem(note_, 0, "Body", 4, ReadU16(value.data(), 0), value.data() + 2,
                              static_cast<uint32_t>(value.size() - 2)),
              0);
    item_ = std::make_unique<ZarnoRTItem>(&session_);
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), 0);
  }
  void TearDown() override {
    item_.reset();
    if (note_ != 0) NotesCloseNote(note_);
    if (db_ != 0) NotesCloseDatabase(db_);
  }
  std::unique_ptr<ZarnoRTChunk> Define(const char *definition) {
    return std::unique_ptr<ZarnoRTChunk>(item_->DefineChunk(definition));
  }
  std::string BodyValue() {
    std::vector<std::string> values = ValuesOf(note_, "Body");
    return values.empty() ? std::string() : values[0];
  }

  std::string path_;
  LSXLsiSession session_;
  NotesHandle db_ = 0;
  NotesHandle note_ = 0;
  std::unique_ptr<ZarnoRTItem> item_;
};

TEST_F(LinksEndToEnd, AppendedConstructsWalkAndMatchRealItems) {
  const std::string url = "http://tools.ietf.org/html/rfc2616";
  {
    // A URL link as AppendLink stages it: the target in slot 1, kind 4.
    auto chunk = Define("Everything");
    chunk->eventKind = 4;
    chunk->SetEventRetString(1, url.c_str(), static_cast<uint16_t>(url.size()));
    chunk->AlterRichText(corvel::kActionAppendLink, 4, 0, 0, 0, "spec", nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
  }
  {
    // A doclink hotspot: replica, view, note, link text, hint, anchor; kind 3.
    auto chunk = Define("Everything");
    chunk->eventKind = 3;
    const char *texts[6] = {"0123456789ABCDEF", "11111111222222223333333344444444",
                            "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD", "Other document", "*NONE*", ""};
    for (uint16_t slot = 0; slot < 6; ++slot) {
      chunk->SetEventRetString(slot + 1, texts[slot], static_cast<uint16_t>(std::strlen(texts[slot])));
    }
    chunk->AlterRichText(corvel::kActionAppendLink, 3, 0, 0, 0, "see", nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
  }
  {
    // A JavaScript button as AppendHotspot stages it: kind and code in the session.
    auto chunk = Define("Everything");
    const std::string code = "alert('hi');";
    session_.data->operationResults[3] = 3;
    session_.data->hotspotCodeKind = 0x200000;
    std::memcpy(session_.textArea0 + 12, code.data(), code.size());
    session_.textArea0Length = static_cast<uint16_t>(code.size());
    chunk->AlterRichText(corvel::kActionAppendHotspot, 0, 0, 0, 9, "ButtonWidth=2", "I am a JS", nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    session_.textArea0Length = 0;
  }
  {
    // A section around the first paragraph.
    auto chunk = Define("Paragraph 1");
    ASSERT_NE(chunk, nullptr);
    chunk->AlterRichText(corvel::kActionSection, 0, 0, 0, 0, "Details", nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
  }
  ASSERT_EQ(NotesUpdateNote(note_, 0), 0);

  // notesdb walks the stored Body to its end and sees every record.
  const std::string value = BodyValue();
  const std::vector<Stored> records = StoredRecords(value);
  NotesNoteId id = 0;
  NotesGetNoteInfo(note_, NOTES_INFO_ID, &id);
  std::string listing;
  ASSERT_EQ(vortan_test::RunCommand(vortan_test::BinaryDir() + "/notesdb records " + path_ + " " + std::to_string(id) +
                                        " Body",
                                    &listing),
            0)
      << listing;
  std::istringstream lines(listing);
  std::string line;
  size_t walked = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("0x", 0) != 0) continue;
    ASSERT_LT(walked, records.size());
    EXPECT_EQ(std::stoul(line.substr(2, 4), nullptr, 16), records[walked].signature) << line;
    ++walked;
  }
  EXPECT_EQ(walked, records.size());

  // The URL link: the order of real items, the hotspot one of URL + 15 bytes.
  const size_t urlAt = Find(records, CDRESOURCE, 8, 1);
  ASSERT_GE(urlAt, 2u);
  EXPECT_EQ(Signatures(records, urlAt - 2, 10),
            (std::vector<uint16_t>{CDBEGIN, CDLINKBEGIN, CDRESOURCE, CDHOTSPOTBEGIN, CDBEGIN, CDTEXT, CDTEXTCOLOR,
                                   CDEND, CDHOTSPOTEND, CDEND}));
  const std::string &resource = records[urlAt].bytes;
  EXPECT_EQ(ReadU16(resource.data(), 10), 0);
  EXPECT_EQ(resource.substr(26), url);
  const std::string &hotspot = records[urlAt + 1].bytes;
  EXPECT_EQ(ReadU16(hotspot.data(), 4), 11);
  EXPECT_EQ(ReadU32(hotspot.data(), 6), 0x1008u);
  EXPECT_EQ(ReadU16(hotspot.data(), 10), url.size() + 1);
  EXPECT_EQ(hotspot.size(), url.size() + 15);

  // The doclink hotspot: as real items, with an inline doclink in place of
  // the link table's indexed one.
  const size_t docAt = Find(records, CDRESOURCE, 8, 2);
  ASSERT_GE(docAt, 2u);
  EXPECT_EQ(Signatures(records, docAt - 2, 13),
            (std::vector<uint16_t>{CDBEGIN, CDLINKBEGIN, CDRESOURCE, CDHOTSPOTBEGIN, CDBEGIN, CDDOCLINK, CDEND,
                                   CDBEGIN, CDTEXT, CDTEXTCOLOR, CDEND, CDHOTSPOTEND, CDEND}));
  EXPECT_EQ(ReadU16(records[docAt].bytes.data(), 10), 1);
  EXPECT_EQ(ReadU16(records[docAt + 1].bytes.data(), 4), 11);
  EXPECT_EQ(ReadU32(records[docAt + 1].bytes.data(), 6), 8u);

  // The button: hotspot, JavaScript event, button; width, font and label
  // fields as real buttons have them.
  const size_t buttonAt = Find(records, CDHOTSPOTBEGIN, 4, 3);
  EXPECT_EQ(Signatures(records, buttonAt, 6),
            (std::vector<uint16_t>{CDHOTSPOTBEGIN, CDEVENT, CDACTIONTEXT, CDBUTTON, CDHOTSPOTEND, CDEND}));
  ASSERT_LT(buttonAt + 3, records.size());
  const std::string &button = records[buttonAt + 3].bytes;
  EXPECT_EQ(ReadU16(button.data(), 6), 2880);
  EXPECT_EQ(button.substr(16), "I am a JS");
  const std::string real = CorpusRecord("dxl_testDbDesignForms_form-buttonform.xml__Body_1.b64", CDBUTTON);
  if (!real.empty()) {
    EXPECT_EQ(ReadU16(button.data(), 6), ReadU16(real.data(), 6));
    EXPECT_EQ(button.substr(12, 4), real.substr(12, 4));
    EXPECT_EQ(ReadU16(button.data(), 2), 16 + 9);
  }

  // The section: hotspot of type 12 and its bar, around the paragraph.
  const size_t sectionAt = Find(records, CDHOTSPOTBEGIN, 4, 12);
  EXPECT_EQ(Signatures(records, sectionAt, 5),
            (std::vector<uint16_t>{CDHOTSPOTBEGIN, CDBEGIN, CDBAR, CDTEXTCOLOR, CDEND}));
  ASSERT_LT(sectionAt + 2, records.size());
  const std::string &bar = records[sectionAt + 2].bytes;
  EXPECT_EQ(ReadU32(bar.data(), 4), 0x14000000u);
  EXPECT_EQ(bar.substr(14), std::string("Details\0", 8));

  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  std::string folder = vortan_test::MakeTempFolder("chromium");
  std::string path = folder + "/page.htm";
  const char options[] = "SectionIncludeTitle=Yes";
  item_->ExportToHTML(path.c_str(), "HTML", options, sizeof options - 1, nullptr);
  ASSERT_EQ(item_->lastStatus, 0);
  std::string dom;
  ASSERT_EQ(vortan_test::RunCommand("timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu "
                                    "--user-data-dir=" + folder + "/profile --dump-dom file://" + path + " 2>/dev/null",
                                    &dom),
            0);
  EXPECT_NE(dom.find("Details"), std::string::npos) << dom;
  EXPECT_NE(dom.find("Intro"), std::string::npos) << dom;
}

}  // namespace

namespace {

// A file appended to a document: attached to the note and shown by a file
// hotspot with the built-in icon and the file's name.
TEST_F(LinksEndToEnd, AppendedFileShowsItsHotspot) {
  const std::string path = vortan_test::MakeTempFolder("attach") + "/report.txt";
  ASSERT_TRUE(vortan_test::WriteFile(path, "twenty bytes of text"));
  auto chunk = Define("Everything");
  ASSERT_EQ(chunk->AppendFileAttachment(path.c_str(), "Report.txt", 0, ""), 0);
  ASSERT_EQ(NotesFindItem(note_, "$FILE", 5, nullptr, nullptr, nullptr, nullptr), 0);
  const std::vector<Stored> records = StoredRecords(BodyValue());
  const size_t at = Find(records, CDPOPUPHOTSPOTBEGIN, 4, 4);
  ASSERT_LT(at, records.size());
  // The captioned icon carries the name: no text follows it.
  EXPECT_EQ(Signatures(records, at, 6), (std::vector<uint16_t>{CDPOPUPHOTSPOTBEGIN, CDGRAPHIC, CDIMAGEHEADER,
                                                               CDIMAGESEGMENT, CDPOPUPHOTSPOTEND, CDEND}));
  EXPECT_EQ(records[at].bytes.substr(12), std::string("Report.txt\0Report.txt\0", 22));
  EXPECT_EQ(records[at + 3].bytes.substr(10, 6), "GIF89a");
  EXPECT_NE(records[at + 3].bytes.substr(10, corvel::kFileIconSize),
            std::string(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize));
}

}  // namespace
