// The engine run through chunk methods on items of stand-in notes: rewrites
// that change nothing reproduce the item byte for byte, reading actions find
// and count, and failures leave the item as it was.
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvel/chunk_process.h"
#include "corvel/memory_tracker.h"
#include "corvel/row_sort.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/xml_generation.h"
#include "engine_records.h"
#include "stored_item.h"
#include "test_env.h"

namespace {

using namespace engine_test;

// The bytes of platform memory in use, found by asking for one more byte
// under a shrinking limit.
uint32_t ChargedPlatformMemory() {
  uint32_t low = 0;
  uint32_t high = 0x7FFFFFFF;
  while (low < high) {
    uint32_t limit = low + (high - low) / 2;
    NotesStandInSetIniText("StandInMemoryLimit", std::to_string(limit).c_str());
    NotesHandle handle = 0;
    if (limit > 0 && NotesAllocateMemory(0, 1, &handle) == 0) {
      NotesFreeMemory(handle);
      high = limit;
    } else {
      low = limit + 1;
    }
  }
  NotesStandInSetIniText("StandInMemoryLimit", nullptr);
  return low - 1;
}

// A note in a fresh database with one rich-text item "Body" stored as one
// value, and an item object connected to it (the note stays the test's).
class EngineTest : public StoredItemTest {
 protected:
  void TearDown() override {
    NotesStandInSetIniText("StandInMemoryLimit", nullptr);
    StoredItemTest::TearDown();
  }

  void Store(const std::string &value) {
    ASSERT_EQ(NotesAppendItem(note_, 0, "Body", 4, corvel::ReadU16(value.data(), 0), value.data() + 2,
                              static_cast<uint32_t>(value.size() - 2)),
              0);
  }

  ZarnoRTChunk *Connect(const std::string &value, const char *definition) {
    Store(value);
    item_ = std::make_unique<ZarnoRTItem>(&session_);
    EXPECT_EQ(item_->ConnectBackend(note_, "Body", 0), 0);
    return Define(definition);
  }

  std::vector<std::string> Body() { return Values(); }
};

// An item as the engine itself writes it: text, paragraphs, a table, a
// hotspot, ending with text.
std::vector<Bytes> SampleRecords() {
  return {Definition(1), Reference(1),          Text("Intro"), Paragraph(),   Reference(1), Text("second"),
          Paragraph(),   TableBegin(),          Cell(0, 0),    Definition(2), Reference(2), Text("a"),
          Cell(0, 1),    Definition(3),         Reference(3),  Text("b"),     TableEnd(),   Paragraph(),
          Reference(1),  HotspotBegin(2, 0x10), Text("click"), HotspotEnd(),  Text("end")};
}

TEST_F(EngineTest, ModifyingIdentityReproducesTheItem) {
  const std::string value = ItemValue(SampleRecords());
  for (const char *definition : {"Everything", "Table 1", "Text 2", "Paragraph 2", "Hotspot 1", "Table 5"}) {
    SCOPED_TRACE(definition);
    TearDown();
    SetUp();
    ZarnoRTChunk *chunk = Connect(value, definition);
    ASSERT_NE(chunk, nullptr);
    chunk->AlterRichText(kActionTextCleanup, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    EXPECT_EQ(Body(), std::vector<std::string>{value});
  }
}

TEST_F(EngineTest, RecordPositionsAndExistence) {
  ZarnoRTChunk *chunk = Connect(ItemValue(SampleRecords()), "Table 1");
  Data()->firstRecordNumber = 0;
  Data()->lastRecordNumber = 0;
  chunk->AlterRichText(kActionRecordPositions, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_EQ(Data()->firstRecordNumber, 8);
  EXPECT_EQ(Data()->lastRecordNumber, 17);

  // FirstRecord and Exists stop at the chunk's first record.
  Data()->firstRecordNumber = 0;
  Data()->lastRecordNumber = 0;
  chunk->AlterRichText(kActionRecordPositions, kPropertyExists, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_EQ(Data()->firstRecordNumber, 8);
  EXPECT_EQ(Data()->lastRecordNumber, 0);

  ZarnoRTChunk *missing = Define("Table 2");
  Data()->firstRecordNumber = 0;
  missing->AlterRichText(kActionRecordPositions, kPropertyExists, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(missing->status, 0);
  EXPECT_EQ(Data()->firstRecordNumber, 0);

  // A sub-definition narrows the chunk for one call.
  Data()->firstRecordNumber = 0;
  Data()->lastRecordNumber = 0;
  chunk->AlterRichText(kActionRecordPositions, 0, 0, 0, 0, nullptr, nullptr, "Row 1; Column 2", nullptr);
  EXPECT_EQ(Data()->firstRecordNumber, 13);
  EXPECT_EQ(Data()->lastRecordNumber, 16);
}

// Values the engine keeps process-wide are those of the running operation,
// not what an earlier operation (of any item) left behind.
TEST_F(EngineTest, ProcessWideValuesStartAfreshForEachOperation) {
  ZarnoRTChunk *chunk = Connect(ItemValue(SampleRecords()), "Table 1");
  corvel::SetClientPreference(0);
  item_->context->clientPreference = 1;
  chunk->AlterRichText(kActionContainsText, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_EQ(corvel::ClientPreference(), 1u);
  // ContainsText stops the walk inside the table, at its first text record.
  EXPECT_EQ(corvel::LastRecordWalked(), CDTEXT);
  chunk->AlterRichText(kActionRecordPositions, kPropertyExists, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(corvel::LastRecordWalked(), CDTABLEBEGIN);
}

TEST_F(EngineTest, CountsWhatTheChunkContains) {
  std::vector<Bytes> records = {Paragraph(),   Definition(2), Reference(2), Text(""),
                                Begin(CDTEXT), End(CDTEXT),   Paragraph(),  Text("words")};
  ZarnoRTChunk *chunk = Connect(ItemValue(records), "Paragraph 1");
  Data()->foundCount = 0;
  chunk->AlterRichText(kActionContainsSomething, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_EQ(Data()->foundCount, 0);
  chunk->AlterRichText(kActionContainsText, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Data()->foundCount, 0);

  ZarnoRTChunk *second = Define("Paragraph 2");
  second->AlterRichText(kActionContainsText, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Data()->foundCount, 1);
  second->AlterRichText(kActionContainsSomething, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Data()->foundCount, 2);
}

TEST_F(EngineTest, DroppingTheChunkRewritesTheRest) {
  std::vector<Bytes> records = SampleRecords();
  ZarnoRTChunk *chunk = Connect(ItemValue(records), "Table 1");
  chunk->AlterRichText(kActionDropRecords, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  std::vector<Bytes> expected(records.begin(), records.begin() + 7);
  expected.insert(expected.end(), records.begin() + 17, records.end());
  EXPECT_EQ(Body(), std::vector<std::string>{ItemValue(expected)});
}

TEST_F(EngineTest, FailuresLeaveTheItemAsItWas) {
  const std::string value = ItemValue(SampleRecords());
  ZarnoRTChunk *chunk = Connect(value, "Everything");
  // A sort with nothing to sort.
  chunk->AlterRichText(kActionSortRows, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, corvel::kStatusNothingToSort);
  EXPECT_EQ(Body(), std::vector<std::string>{value});

  EXPECT_EQ(ProcessChunk(nullptr, 0, nullptr, kActionTextCleanup, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr),
            corvel::kStatusBadDefinition);
}

TEST_F(EngineTest, DamagedItemIsNotRewritten) {
  std::vector<Bytes> records = {Text("fine"), Text("cut")};
  std::string value = ItemValue(records);
  // The second record claims more bytes than the value holds.
  corvel::WriteU16(value.data(), 2 + records[0].size() + 2, 200);
  ZarnoRTChunk *chunk = Connect(value, "Everything");
  chunk->AlterRichText(kActionTextCleanup, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(chunk->status, 0);
  EXPECT_EQ(Body(), std::vector<std::string>{value});
}

TEST_F(EngineTest, MissingItemIsReported) {
  ZarnoRTChunk *chunk = Connect(ItemValue(SampleRecords()), "Everything");
  ASSERT_EQ(NotesDeleteItem(note_, "Body", 4), 0);
  chunk->AlterRichText(kActionContainsText, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, corvel::kStatusNotFound);
}

// The field rebuild needs all five cache blocks; when one cannot be had the
// action fails and the blocks it did get go back to the platform.
TEST_F(EngineTest, FieldRebuildNeedsEveryCacheBlock) {
  ZarnoRTChunk *chunk = Connect(ItemValue(SampleRecords()), "Everything");
  NotesStandInStats before{};
  NotesStandInMemoryStats(&before);
  // Room for two of the five blocks.
  std::string limit = std::to_string(ChargedPlatformMemory() + 2 * 65406 + 1000);
  NotesStandInSetIniText("StandInMemoryLimit", limit.c_str());
  chunk->AlterRichText(kActionFieldRebuild, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, corvel::kStatusNoMemory);
  for (NotesHandle handle : chunk->state->engineCaches) EXPECT_EQ(handle, 0u);
  NotesStandInSetIniText("StandInMemoryLimit", nullptr);
  NotesStandInStats after{};
  NotesStandInMemoryStats(&after);
  EXPECT_EQ(after.memory, before.memory);
  EXPECT_EQ(after.lockedMemory, before.lockedMemory);
}

TEST_F(EngineTest, ArgumentRefusalsOfChunkMethods) {
  ZarnoRTChunk *chunk = Connect(ItemValue(SampleRecords()), "Everything");
  chunk->status = 77;
  EXPECT_EQ(chunk->AppendHTML("URL", "http://example.invalid/", nullptr), corvel::kStatusBadDefinition);
  EXPECT_EQ(chunk->AppendHTML("gopher", "x", nullptr), corvel::kStatusBadDefinition);
  EXPECT_EQ(chunk->HighlightText(nullptr, 0), corvel::kErrorBadArgument);
  EXPECT_EQ(chunk->ReplaceTextQuick(nullptr, 0, "x", 1, nullptr), corvel::kErrorBadArgument);
  EXPECT_EQ(chunk->ExportGraphic(nullptr, nullptr), corvel::kStatusBadDefinition);
  EXPECT_EQ(chunk->status, 77);

  // The caller's string is passed on as a copy cut at the length: a text in
  // read-only memory, or shorter than the length, stays as it is.
  const char *readOnly = "TableWidth=3 BorderStyle=Solid";
  chunk->ChangeTable(const_cast<char *>(readOnly), 7);
  EXPECT_STREQ(readOnly, "TableWidth=3 BorderStyle=Solid");
  char shortText[] = "ab";
  chunk->ChangeTable(shortText, 500);
  EXPECT_STREQ(shortText, "ab");

  // GetText never copies into a missing or empty buffer.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(chunk->GetText(nullptr, buffer, 0, 0, nullptr), 0u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(chunk->GetText(nullptr, nullptr, 100, 0, nullptr), 0u);
}

// The generate action hands the generation the item's paragraph records and
// the chunk's target; at most 255 of each kind are remembered.
TEST_F(EngineTest, GenerationGetsParagraphRecordsAndTarget) {
  std::vector<Bytes> records;
  for (uint16_t id = 1; id <= 300; ++id) {
    records.push_back(Definition(id));
    records.push_back(Raw(CDSTYLENAME, 44, corvel::CDHeaderForm::kByte));
  }
  records.push_back(TableBegin());
  records.push_back(Cell(0, 0));
  records.push_back(Text("x"));
  records.push_back(TableEnd());
  records.push_back(Text("end"));
  ZarnoRTChunk *chunk = Connect(ItemValue(records), "Table 1");
  auto generation = std::make_unique<XMLGenerationContext>();
  chunk->state->generationContext = generation.get();
  chunk->AlterRichText(kActionGenerateXML, 0, 0, 0, 0, "", "", nullptr, nullptr);
  chunk->state->generationContext = nullptr;
  EXPECT_EQ(generation->paragraphDefinitionCount, 255);
  EXPECT_EQ(generation->styleNameRecordCount, 255);
  EXPECT_EQ(generation->paragraphDefinitions[0], nullptr);
  ASSERT_NE(generation->paragraphDefinitions[1], nullptr);
  EXPECT_EQ(generation->paragraphDefinitions[1]->signature, CDPABDEFINITION);
  EXPECT_EQ(generation->chunkTargetType, kTargetTable);
  EXPECT_FALSE(generation->subDefinition);
  ASSERT_NE(generation->lastRecord, nullptr);
  EXPECT_EQ(generation->lastRecord->signature, CDTABLEEND);
  EXPECT_FALSE(generation->moreStretchesFollow);

  // A sub-definition makes every instance one stretch of the same output.
  generation = std::make_unique<XMLGenerationContext>();
  chunk->state->generationContext = generation.get();
  chunk->AlterRichText(kActionGenerateXML, 0, 0, 0, 0, "", "", "Row 1", nullptr);
  chunk->state->generationContext = nullptr;
  EXPECT_TRUE(generation->subDefinition);
  EXPECT_TRUE(generation->moreStretchesFollow);
}

// A generation in several stretches whose output character set cannot be
// loaded was never finished: the operation fails.
TEST_F(EngineTest, UnfinishedGenerationIsAFailure) {
  ZarnoRTChunk *chunk = Connect(ItemValue(SampleRecords()), "Table 5");
  auto generation = std::make_unique<XMLGenerationContext>();
  generation->charset = 0xFFF0;
  chunk->state->generationContext = generation.get();
  chunk->AlterRichText(kActionGenerateXML, 0, 0, 0, 0, "", "", "Row 1", nullptr);
  chunk->state->generationContext = nullptr;
  EXPECT_TRUE(generation->subDefinition);
  EXPECT_EQ(chunk->status, NOTES_ERR_CHARSET_UNKNOWN);
}

NotesStatus RefuseUpdates(NotesEMRecord *) { return NOTES_ERR_DB_IO; }

TEST_F(EngineTest, AutoSaveReportsTheSave) {
  const std::string value = ItemValue(SampleRecords());
  ZarnoRTChunk *chunk = Connect(value, "Everything");
  item_->autoSave = 1;
  chunk->AlterRichText(kActionTextCleanup, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  NotesNoteId id = 0;
  NotesGetNoteInfo(note_, NOTES_INFO_ID, &id);
  EXPECT_NE(id, 0u);

  // A save the platform refuses is the operation's status.
  NotesHandle registration = 0;
  ASSERT_EQ(NotesRegisterHook(NOTES_EM_UPDATE_NOTE, NOTES_EM_BEFORE, RefuseUpdates, 0, &registration), 0);
  chunk->AlterRichText(kActionTextCleanup, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, NOTES_ERR_DB_IO);
  NotesDeregisterHook(registration);

  // A reading action does not save.
  ASSERT_EQ(NotesRegisterHook(NOTES_EM_UPDATE_NOTE, NOTES_EM_BEFORE, RefuseUpdates, 0, &registration), 0);
  chunk->AlterRichText(kActionContainsText, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  NotesDeregisterHook(registration);
}

TEST(ChunkMethodArguments, ReplaceScopeBits) {
  struct Case {
    const char *scope;
    uint16_t bits;
  } cases[] = {
      {nullptr, 1}, {"", 1},        {"NONTEXT", 2},           {"TEXT,URL", 17},         {"EVERYTHING", 31},
      {"text", 0},  {"nothing", 0}, {"FORMULA HIDEWHEN", 12}, {"URL NONTEXT TEXT", 18},
  };
  for (const Case &c : cases) EXPECT_EQ(corvel::ReplaceScopeBits(c.scope), c.bits) << (c.scope ? c.scope : "null");
}

TEST(ChunkMethodArguments, TextByteCounts) {
  // Length 0 is the whole text in bytes, multi-byte characters included.
  const char text[] =
      "a\x10\x41\x42"
      "b";
  EXPECT_EQ(corvel::TextByteCount(text, 0), 5);
  EXPECT_EQ(corvel::TextByteCount(text, 2), 4);
  EXPECT_EQ(corvel::TextByteCount(text, 100), 5);
  EXPECT_EQ(corvel::TextByteCount("", 0), 0);
}

}  // namespace
