// labels: append
//
// Appending another item, a chunk's range, a file of records or a row
// template into the item being rewritten: paragraph ids move past the
// target's, equal definitions share one id, links come with their entry.

#include <gtest/gtest.h>
#include <notes_standin.h>

#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "../foundation/corpus_items.h"
#include "../process/engine_records.h"
#include "../process/stored_item.h"
#include "carry_records.h"
#include "corvel/bytes.h"
#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/record_copy.h"
#include "corvel/record_writer.h"
#include "corvel/session.h"
#include "test_env.h"

namespace {

using namespace engine_test;
using carry_test::FileHotspot;
using carry_test::LinkByIndex;
using corvel::ReadU16;
using corvel::WriteU16;


// A definition told apart from the default one by its left margin.
Bytes Styled(uint16_t id, uint16_t leftMargin) {
  Bytes record = Definition(id);
  WriteU16(record.data(), 14, leftMargin);
  return record;
}

uint16_t Id(const Record &record) {
  return record.Word(record.signature == CDPABREFERENCE ? 2 : 4);
}

// The ids of the definitions and references from the nth text on.
std::vector<uint16_t> IdsOf(const std::vector<Record> &records, uint16_t signature) {
  std::vector<uint16_t> ids;
  for (const Record &record : records) {
    if (record.signature == signature) ids.push_back(Id(record));
  }
  return ids;
}

class AppendChunkTest : public StoredItemTest {
 protected:
  void SetUp() override {
    StoredItemTest::SetUp();
    carry_test::Shown().clear();
    NotesStandInSetMessageRoutine(carry_test::CollectShown);
  }
  void TearDown() override {
    NotesStandInSetMessageRoutine(nullptr);
    if (source_ != 0) NotesCloseNote(source_);
    StoredItemTest::TearDown();
  }
  // A saved note of the database holding "Source" and the given items.
  NotesNoteId SaveSource(const std::vector<Bytes> &records, size_t linkEntries = 0) {
    EXPECT_EQ(NotesCreateNote(db_, &source_), 0);
    const std::string value = ItemValue(records);
    EXPECT_EQ(NotesAppendItem(source_, 0, "Source", 6, 1, value.data() + 2, static_cast<uint32_t>(value.size() - 2)),
              0);
    if (linkEntries > 0) {
      const std::string table = carry_test::LinkTable(linkEntries, 0x60);
      EXPECT_EQ(NotesAppendItem(source_, 0, "$Links", 6, 0x0200, table.data(), static_cast<uint32_t>(table.size())),
                0);
    }
    EXPECT_EQ(NotesUpdateNote(source_, 0), 0);
    NotesNoteId id = 0;
    NotesGetNoteInfo(source_, NOTES_INFO_ID, &id);
    return id;
  }
  NotesNoteId SaveTarget() {
    EXPECT_EQ(NotesUpdateNote(note_, 0), 0);
    NotesNoteId id = 0;
    NotesGetNoteInfo(note_, NOTES_INFO_ID, &id);
    return id;
  }

  NotesHandle source_ = 0;
};

// Another item: its definitions get ids past the target's; two equal ones
// share one id, and one equal to a target definition takes the target's (each
// is written where it stood, under the id it took).
TEST_F(AppendChunkTest, ItemDefinitionsMovePastTheTargets) {
  const NotesNoteId id = SaveSource({Styled(1, 100), Reference(1), Text("a"), Styled(2, 100), Reference(2), Text("b"),
                                     Definition(3), Reference(3), Text("c")});
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("t")}, "Everything");
  ASSERT_EQ(chunk->AppendRTItem(nullptr, path_.c_str(), id, "Source"), 0);
  const std::vector<Record> body = Body();
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"t", "a", "b", "c"}));
  // Highest target id 1: new ids start at 1 + 2.
  EXPECT_EQ(IdsOf(body, CDPABREFERENCE), (std::vector<uint16_t>{1, 3, 3, 1}));
  EXPECT_EQ(IdsOf(body, CDPABDEFINITION), (std::vector<uint16_t>{1, 3, 3, 1}));
}

// More definitions than the old 100-pair table held: every one keeps an id
// of its own, none of them one the target already uses.
TEST_F(AppendChunkTest, ManyDefinitionsNeverReuseTargetIds) {
  std::vector<Bytes> records;
  for (uint16_t i = 1; i <= 130; ++i) {
    records.push_back(Styled(i, static_cast<uint16_t>(2000 + i)));
    records.push_back(Reference(i));
    records.push_back(Text("p"));
  }
  const NotesNoteId id = SaveSource(records);
  ZarnoRTChunk *chunk =
      Connect({Styled(1, 10), Reference(1), Text("t"), Styled(2, 20), Reference(2), Text("u")}, "Everything");
  ASSERT_EQ(chunk->AppendRTItem(nullptr, path_.c_str(), id, "Source"), 0);
  const std::vector<uint16_t> references = IdsOf(Body(), CDPABREFERENCE);
  ASSERT_EQ(references.size(), 132u);
  std::set<uint16_t> appended(references.begin() + 2, references.end());
  EXPECT_EQ(appended.size(), 130u);
  EXPECT_EQ(appended.count(1) + appended.count(2), 0u);
}

// A chunk's range: only its records, and a reference whose definition lies
// before the range gets a copy of it under a new id, reused by a later one.
TEST_F(AppendChunkTest, ChunkRangeCopiesDefinitionsBeforeIt) {
  const NotesNoteId id = SaveSource({Styled(1, 300), Reference(1), Text("first"), Paragraph(), Reference(1),
                                     Text("second"), Paragraph(), Reference(1), Text("third")});
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("t")}, "Everything");
  ASSERT_EQ(chunk->AppendRTChunk(nullptr, path_.c_str(), id, "Source", "Paragraph 2", 0), 0);
  const std::vector<Record> body = Body();
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"t", "second"}));
  const std::vector<uint16_t> definitions = IdsOf(body, CDPABDEFINITION);
  ASSERT_EQ(definitions.size(), 2u);
  EXPECT_EQ(definitions[1], 3);
  EXPECT_EQ(IdsOf(body, CDPABREFERENCE).back(), 3);
  EXPECT_EQ(Find(body, CDPABDEFINITION, 1)->Word(14), 300);
}

// An item appended to itself reads the item's own records.
TEST_F(AppendChunkTest, ItemAppendedToItself) {
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("self")}, "Everything");
  const NotesNoteId id = SaveTarget();
  ASSERT_EQ(chunk->AppendRTItem(nullptr, path_.c_str(), id, "Body"), 0);
  EXPECT_EQ(TextsOf(Body()), (std::vector<std::string>{"self", "self"}));
}

// Links come with their table entry; one whose index equals the entry count
// is shown and dropped.
TEST_F(AppendChunkTest, LinksAreEmbeddedAndBrokenOnesDropped) {
  const NotesNoteId id = SaveSource({Text("a"), LinkByIndex(1), LinkByIndex(2), Text("b")}, 2);
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("t")}, "Everything");
  ASSERT_EQ(chunk->AppendRTItem(nullptr, path_.c_str(), id, "Source"), 0);
  const std::vector<Record> body = Body();
  EXPECT_EQ(Count(body, 0xFF91), 0u);
  ASSERT_EQ(Count(body, 0xFF92), 1u);
  EXPECT_EQ(Find(body, 0xFF92)->bytes[4], 0x61);
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"t", "a", "b"}));
  EXPECT_EQ(carry_test::Shown(), (std::vector<std::string>{"CORVEL: Broken $Links reference"}));
}

// A form's body looks its links up in "$FormLinks", even beside "$Links",
// and its faces come along.
TEST_F(AppendChunkTest, FormBodyLinksComeFromFormLinks) {
  ASSERT_EQ(NotesCreateNote(db_, &source_), 0);
  const uint16_t formClass = NOTES_CLASS_FORM;
  NotesSetNoteInfo(source_, NOTES_INFO_CLASS, &formClass);
  ASSERT_EQ(NotesSetTextItem(source_, "$TITLE", "Memo", 0xFFFF), 0);
  const std::string value = ItemValue({Text("form"), LinkByIndex(0)});
  ASSERT_EQ(NotesAppendItem(source_, 0, "$Body", 5, 1, value.data() + 2, static_cast<uint32_t>(value.size() - 2)), 0);
  for (const auto &[name, first] : {std::pair<const char *, char>{"$Links", 0x70}, {"$FormLinks", 0x50}}) {
    const std::string table = carry_test::LinkTable(1, first);
    ASSERT_EQ(NotesAppendItem(source_, 0, name, static_cast<uint16_t>(std::strlen(name)), 0x0200, table.data(), 42),
              0);
  }
  ASSERT_EQ(NotesUpdateNote(source_, 0), 0);
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("t")}, "Everything");
  ASSERT_EQ(chunk->AppendFormBody("Memo"), 0);
  const std::vector<Record> body = Body();
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"t", "form"}));
  ASSERT_NE(Find(body, 0xFF92), nullptr);
  EXPECT_EQ(Find(body, 0xFF92)->bytes[4], 0x50);
}

// Another note's attachments come along: the one a file hotspot names, once
// however many hotspots name it, and the one a picture's storage link names.
TEST_F(AppendChunkTest, AttachmentsComeAlongFromAnotherNote) {
  const NotesNoteId id =
      SaveSource({FileHotspot("a.txt"), Text("file"), HotspotEnd(), FileHotspot("a.txt"), Text("again"), HotspotEnd(),
                  Graphic(), carry_test::StorageLink("picture.gif"), Text("after")});
  const std::string folder = vortan_test::MakeTempFolder("appendfile");
  for (const char *name : {"a.txt", "picture.gif"}) {
    ASSERT_TRUE(vortan_test::WriteFile(folder + "/" + name, name));
    ASSERT_EQ(NotesAttachFile(source_, "$FILE", 5, (folder + "/" + name).c_str(), name, 0), 0);
  }
  ASSERT_EQ(NotesUpdateNote(source_, 0), 0);
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("t")}, "Everything");
  ASSERT_EQ(chunk->AppendRTItem(nullptr, path_.c_str(), id, "Source"), 0);
  EXPECT_EQ(TextsOf(Body()), (std::vector<std::string>{"t", "file", "again", "after"}));
  std::vector<std::string> names;
  NotesBlockRef item = {}, value = {};
  uint32_t length = 0;
  for (NotesStatus status = NotesFindItem(note_, "$FILE", 5, &item, nullptr, &value, &length); status == 0;
       status = NotesFindNextItem(note_, item, "$FILE", 5, &item, nullptr, &value, &length)) {
    const char *bytes = static_cast<const char *>(NotesLockMemory(value.pool)) + value.block;
    names.emplace_back(bytes + 2 + 36, corvel::ReadU16(bytes, 2 + 6));
    NotesUnlockMemory(value.pool);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "picture.gif"}));
}

// Fields appended from another note are written again under names of their
// own in the target note, each listed in "$Fields": appending the same form
// twice gives every field a second, different name.
TEST_F(AppendChunkTest, FieldsOfAnotherNoteGetNamesOfTheirOwn) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found";
  size_t checked = 0;
  for (const record_test::CorpusItem &item : record_test::LoadCorpusItems(dir)) {
    if (!carry_test::HasCorpusFields(item.name)) continue;
    SCOPED_TRACE(item.name);
    TearDown();
    SetUp();
    std::string value(2, '\0');
    WriteU16(value.data(), 0, 1);
    value += item.records;
    const size_t fields = Count(RecordsOf({value}), CDFIELD);
    ASSERT_GT(fields, 0u);
    ASSERT_EQ(NotesCreateNote(db_, &source_), 0);
    ASSERT_EQ(NotesAppendItem(source_, 0, "Source", 6, 1, item.records.data(),
                              static_cast<uint32_t>(item.records.size())),
              0);
    ASSERT_EQ(NotesUpdateNote(source_, 0), 0);
    NotesNoteId id = 0;
    NotesGetNoteInfo(source_, NOTES_INFO_ID, &id);

    ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("t")}, "Everything");
    ASSERT_EQ(chunk->AppendRTItem(nullptr, path_.c_str(), id, "Source"), 0);
    ASSERT_EQ(chunk->AppendRTItem(nullptr, path_.c_str(), id, "Source"), 0);
    const std::vector<Record> body = Body();
    EXPECT_EQ(Count(body, CDFIELD), 2 * fields);
    EXPECT_EQ(Count(body, CDBEGIN), Count(body, CDEND));
    ASSERT_EQ(NotesCountTextListItem(note_, "$Fields"), 2 * fields);
    std::set<std::string> names;
    for (uint16_t i = 0; i < 2 * fields; ++i) {
      char name[80] = {};
      NotesGetTextListItemEntry(note_, "$Fields", i, name, sizeof name);
      names.insert(name);
      EXPECT_EQ(NotesFindItem(note_, name, static_cast<uint16_t>(std::strlen(name)), nullptr, nullptr, nullptr,
                              nullptr),
                0)
          << name;
    }
    EXPECT_EQ(names.size(), 2 * fields);
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no form with fields in the corpus";
}

// An append that fails takes out of the target note what it added: the
// attachment already copied and the faces merged into its font table.
TEST_F(AppendChunkTest, FailedAppendLeavesTheTargetNote) {
  const NotesNoteId id = SaveSource({Text("alpha", 5), FileHotspot("a.txt"), Text("file"), HotspotEnd(),
                                     carry_test::ObjectRecord("Missing")});
  const std::string fonts = carry_test::FontTable({{5, "Alpha"}});
  ASSERT_EQ(NotesAppendItem(source_, 0, "$Fonts", 6, 1, fonts.data(), static_cast<uint32_t>(fonts.size())), 0);
  const std::string file = vortan_test::MakeTempFolder("appendfail") + "/a";
  ASSERT_TRUE(vortan_test::WriteFile(file, "attached"));
  ASSERT_EQ(NotesAttachFile(source_, "$FILE", 5, file.c_str(), "a.txt", 0), 0);
  ASSERT_EQ(NotesUpdateNote(source_, 0), 0);
  const std::string targetFonts = carry_test::FontTable({{5, "Beta"}});
  ASSERT_EQ(NotesAppendItem(note_, 0, "$Fonts", 6, 1, targetFonts.data(), static_cast<uint32_t>(targetFonts.size())),
            0);
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("t")}, "Everything");
  const auto before = carry_test::ItemsByName(note_);
  EXPECT_NE(chunk->AppendRTItem(nullptr, path_.c_str(), id, "Source"), 0);
  EXPECT_EQ(carry_test::ItemsByName(note_), before);
}

// An append from another note that fails after it wrote a field: "$Fields"
// and the field's name item go back to what they were.
TEST_F(AppendChunkTest, FailedAppendTakesBackItsFields) {
  Bytes field = Header(corvel::CDHeaderForm::kWord, CDFIELD, 36 + 7);
  WriteU16(field.data(), 30, 7);
  std::memcpy(field.data() + 36, "Subject", 7);
  const NotesNoteId id =
      SaveSource({Begin(CDFIELD), field, End(CDFIELD), Text("after"), carry_test::ObjectRecord("Missing")});
  ASSERT_EQ(NotesAppendTextListEntry(note_, "$Fields", "Subject", 7, 0), 0);
  ASSERT_EQ(NotesAppendItem(note_, 0, "Subject", 7, 0x0500, "own", 3), 0);
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("t")}, "Everything");
  const auto before = carry_test::ItemsByName(note_);
  EXPECT_NE(chunk->AppendRTItem(nullptr, path_.c_str(), id, "Source"), 0);
  EXPECT_EQ(carry_test::ItemsByName(note_), before);
}

// Files of records: a good one is appended with ids moved 125 past the
// target's; a bad one changes nothing and says why.
TEST_F(AppendChunkTest, FilesOfRecords) {
  const std::string folder = vortan_test::MakeTempFolder("cdfiles");
  const std::string good = ItemValue({Styled(1, 500), Reference(1), Text("filed")});
  std::string notOne = good;
  WriteU16(notOne.data(), 0, 2);
  std::string damaged = good;
  WriteU16(damaged.data(), 2 + 2, 0);
  struct Case {
    const char *name;
    std::string bytes;
    ZarnoStatus status;
  };
  const Case cases[] = {{"good", good, 0}, {"first word not 1", notOne, 3086}, {"damaged", damaged, 3108}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder + "/" + std::to_string(&c - cases) + ".cd";
    ASSERT_TRUE(vortan_test::WriteFile(file, c.bytes));
    chunks_.clear();
    ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("t")}, "Everything");
    const std::vector<std::string> before = Values();
    EXPECT_EQ(chunk->AppendImportFile(file.c_str(), ""), c.status);
    if (c.status != 0) {
      EXPECT_EQ(chunk->secondaryStatus, corvel::kErrorFileRead);
      EXPECT_EQ(Values(), before);
      continue;
    }
    const std::vector<Record> body = Body();
    EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"t", "filed"}));
    EXPECT_EQ(IdsOf(body, CDPABREFERENCE).back(), 1 + 125 + 1);
  }
}

// The row template, record by record through a state of its own.
class RowTemplateTest : public StoredItemTest {
 protected:
  void SetUp() override {
    StoredItemTest::SetUp();
    Connect({Definition(1), Reference(1), Text("t")}, "Everything");
    state_ = std::make_unique<ChunkProcessState>();
    state_->session = &session_;
    state_->action = kActionAppendRow;
    state_->writer.session = &session_;
    state_->writer.item = item_.get();
    state_->appendWorkFields[2] = 7;  // every per-cell flag set, as AppendChunk starts a template
    ASSERT_EQ(CreateBodyItem(&state_->writer), 0);
    // The rows go into a table of the target.
    const Bytes table = TableBegin();
    ASSERT_EQ(CopyCDUpdated(table.data(), CDTABLEBEGIN, static_cast<uint32_t>(table.size()), &state_->writer), 0);
  }
  void TearDown() override {
    for (const char *&column : Data()->tableColumnProperties) column = nullptr;
    state_.reset();
    StoredItemTest::TearDown();
  }
  ZarnoStatus Step(const Bytes &record) {
    return AppendChunk_OneCDRecord(record.data(), RecordList::ReadSignature(record),
                                   static_cast<uint32_t>(record.size()), state_.get());
  }
  std::vector<Record> Output() {
    std::vector<Record> records;
    for (const CDRecordNode *node = item_->context->outputBody->firstNode; node != nullptr; node = node->next) {
      records.push_back({node->signature, std::string(node->data, node->length)});
    }
    return records;
  }
  std::unique_ptr<ChunkProcessState> state_;
};

TEST_F(RowTemplateTest, MergedOrSpanningCellStopsTheAppend) {
  Bytes cell = Cell(0, 0);
  cell[14] = 2;
  EXPECT_EQ(Step(cell), corvel::kStatusArgument);
  EXPECT_EQ(state_->writer.errorCode, corvel::kErrorBadArgument);
}

// Without a column string the template's text is cut to its header; with
// one, its text and the CellHTML texts (however long) are written.
TEST_F(RowTemplateTest, CellTextComesFromTheColumnString) {
  const std::string longText(10000, 'x');
  const std::string column1 = "Text=filled CellHTMLID=" + longText + " CellHTMLClass=" + longText;
  Data()->tableColumnProperties[1] = column1.c_str();
  for (uint8_t column : {0, 1}) {
    ASSERT_EQ(Step(Cell(0, column)), 0);
    ASSERT_EQ(Step(Paragraph()), 0);
    ASSERT_EQ(Step(Reference(1)), 0);
    ASSERT_EQ(Step(Text("template")), 0);
  }
  const std::vector<Record> out = Output();
  EXPECT_EQ(TextsOf(out), (std::vector<std::string>{"filled"}));
  ASSERT_NE(Find(out, CDTEXT), nullptr);
  EXPECT_EQ(Find(out, CDTEXT)->bytes.size(), 8u);
  const Record *html = Find(out, 0xFF7B);
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(html->Word(4), 10000);
  EXPECT_EQ(html->Word(6), 10000);
  EXPECT_EQ(html->bytes.size(), 26u + 20000u);
}

}  // namespace
