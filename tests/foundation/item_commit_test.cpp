// labels: records
// Writing an item's records back into its note (Commit, Save), exporting it,
// formula and header items, and the item's on-disk conversion.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/file_paths.h"
#include "corvel/memory_tracker.h"
#include "corvel/record_primitives.h"
#include "corvel/record_writer.h"
#include "foundation/record_values.h"
#include "records_fixture.h"
#include "test_env.h"

namespace {

using corvel::ReadU16;
using corvel::WriteU16;
using corvel::WriteU8;
using record_test::AllItems;
using record_test::BoundItem;
using record_test::Byte;
using record_test::Bytes;
using record_test::Long;
using record_test::MakeValue;
using record_test::StoredItem;
using record_test::ValuesOf;
using record_test::Word;

// Each message text the platform's message routine shows is appended here. SetUp clears the list,
// and tests count its entries.
std::vector<std::string> g_shown;
NotesStatus CollectShown(const char *text, uint16_t) {
  g_shown.emplace_back(text);
  return 0;
}

class CommitTest : public record_test::NoteTest {
 protected:
  void SetUp() override {
    NoteTest::SetUp();
    // Each test's item is bound to the "Body" field of the fixture's note.
    bound.reset(new BoundItem(&session, note, "Body"));
    g_shown.clear();
    NotesStandInSetMessageRoutine(CollectShown);
  }
  void TearDown() override {
    // The routine and the memory-limit setting are cleared so a test that fails midway leaves
    // neither to the next test. The item goes before the note it is bound to.
    NotesStandInSetMessageRoutine(nullptr);
    NotesStandInSetIniText("StandInMemoryLimit", nullptr);
    bound.reset();
    NoteTest::TearDown();
  }
  ZarnoRTItem &Item() { return bound->item; }
  // Reads the field into the item's cached list.
  void Load() {
    ZarnoStatus status = 0;
    // All "Body" items are read into a record list that becomes the item's cached list. The status
    // is printed if nothing is returned.
    Item().context->cachedBody = StoreItemsAndRecords(&Item(), 0, 0, nullptr, 0, 0, 0, nullptr, &status);
    ASSERT_NE(Item().context->cachedBody, nullptr) << status;
  }
  // A rewrite: a writer for the item, the output becoming the cached list.
  std::unique_ptr<WriterContext> StartRewrite() {
    std::unique_ptr<WriterContext> writer(new WriterContext{});
    writer->session = &session;
    writer->item = &Item();
    // CreateBodyItem readies the writer's output for the item.
    EXPECT_EQ(CreateBodyItem(writer.get()), 0);
    return writer;
  }
  void FinishRewrite(WriterContext *writer) {
    // StoreBodyItem completes the writer's output list.
    EXPECT_EQ(StoreBodyItem(writer), 0);
    ItemContext *context = Item().context;
    // The old cached list is cleaned and deleted before the output replaces it.
    if (context->cachedBody != nullptr) {
      CleanupBodyContext(&session, context->cachedBody);
      delete context->cachedBody;
    }
    context->cachedBody = context->outputBody;
    // The output list now belongs to cachedBody alone.
    context->outputBody = nullptr;
  }

  LSXLsiSession session;
  std::unique_ptr<BoundItem> bound;
};

// A text, a table of two rows and a hotspot, built with the primitives.
void BuildSampleBody(WriterContext *writer) {
  auto write = [writer](const Bytes &record) {
    corvel::CDRecordHeader header;
    // The header is parsed only to get the signature that CopyCDUpdated needs.
    corvel::ReadCDHeader(record.data(), record.size(), &header);
    ASSERT_EQ(CopyCDUpdated(record.data(), header.signature, static_cast<uint32_t>(record.size()), writer), 0);
  };
  Bytes definition(90, 0);
  corvel::WriteCDHeader(definition.data(), corvel::CDHeaderForm::kWord, CDPABDEFINITION, 90);
  Bytes reference(4, 0);
  corvel::WriteCDHeader(reference.data(), corvel::CDHeaderForm::kByte, CDPABREFERENCE, 4);
  write(definition);
  write(reference);
  ASSERT_EQ(GenerateCDBegin(CDTEXT, 0, writer), 0);
  ASSERT_EQ(GenerateCDText("Hello, world", 12, nullptr, writer), 0);
  ASSERT_EQ(GenerateCDColorValue(CDTEXTCOLOR, 0x0000FF, 0, writer), 0);
  ASSERT_EQ(GenerateCDEnd(CDTEXT, 0, writer), 0);
  Bytes begin(14, 0);
  corvel::WriteCDHeader(begin.data(), corvel::CDHeaderForm::kByte, CDTABLEBEGIN, 14);
  write(begin);
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 2; ++column) {
      Bytes cell(18, 0);
      corvel::WriteCDHeader(cell.data(), corvel::CDHeaderForm::kByte, CDTABLECELL, 18);
      // Byte 3 of each cell record is set to its column, 0 or 1.
      cell[3] = static_cast<char>(column);
      write(cell);
      ASSERT_EQ(GenerateTableCellData(CDCELLDATAFLAGS, 1, 2, writer), 0);
      ASSERT_EQ(GenerateCDText("odd", 3, nullptr, writer), 0);
      ASSERT_EQ(GenerateCDColorValue(CDCELLCOLOR, 0x00FF00, 0, writer), 0);
    }
  }
  Bytes end(6, 0);
  corvel::WriteCDHeader(end.data(), corvel::CDHeaderForm::kByte, CDTABLEEND, 6);
  write(end);
  Bytes hotspot(15, 0);
  corvel::WriteCDHeader(hotspot.data(), corvel::CDHeaderForm::kWord, CDHOTSPOTBEGIN, 15);
  // The hotspot's 16-bit field at offset 4 is set to 1.
  WriteU16(hotspot.data(), 4, 1);
  write(hotspot);
  ASSERT_EQ(GenerateCDText("link", 4, nullptr, writer), 0);
  Bytes hotspotEnd(2, 0);
  corvel::WriteCDHeader(hotspotEnd.data(), corvel::CDHeaderForm::kByte, CDHOTSPOTEND, 2);
  write(hotspotEnd);
}

TEST_F(CommitTest, BuiltItemRoundTripsByteExact) {
  std::unique_ptr<WriterContext> writer = StartRewrite();
  BuildSampleBody(writer.get());
  FinishRewrite(writer.get());
  const std::vector<std::string> written = record_test::NodeRecords(Item().context->cachedBody);
  ASSERT_GT(written.size(), 20u);

  // Commit writes the cached records into the note and drops the cached list.
  ASSERT_EQ(Item().Commit(), 0);
  EXPECT_EQ(Item().context->cachedBody, nullptr);
  const std::vector<std::string> values = ValuesOf(note, "Body");
  ASSERT_EQ(values.size(), 1u);
  // The expected value is the composite type word followed by each record, with a zero byte after
  // every odd-length one: a 13-byte record takes 14 bytes.
  std::string expected(2, '\0');
  WriteU16(expected.data(), 0, NOTES_TYPE_COMPOSITE);
  for (const std::string &record : written) {
    expected += record;
    if (record.size() & 1) expected.push_back('\0');
  }
  EXPECT_EQ(values[0], expected);

  Load();
  // Reading the field back yields the same records in the same order.
  EXPECT_EQ(record_test::NodeRecords(Item().context->cachedBody), written);
}

TEST_F(CommitTest, UnchangedItemIsRewrittenByteForByte) {
  // Odd records with whatever pad byte the platform left, a field split over
  // two items at a place of its own, signed and sealed.
  Append("Title", NOTES_TYPE_TEXT, "before");
  // The odd records carry non-zero pad bytes (0xEE, 0x3F, 0x01). The Body is split over two items,
  // both signed and sealed. The unchanged items must come back identical in bytes, flags and
  // split.
  AppendValue("Body", MakeValue({{Word(CDPABDEFINITION, 90)}, {Byte(CDPABREFERENCE, 4)}, {Word(CDTEXT, 13), 0xEE},
                                 {Byte(CDSTYLENAME, 253), 0x3F}}),
              corvel::kItemFlagSign | corvel::kItemFlagSeal);
  AppendValue("Body", MakeValue({{Byte(CDPARAGRAPH, 2)}, {Long(CDIMAGESEGMENT, 1001), 0x01}, {Word(CDTEXT, 9)}}),
              corvel::kItemFlagSign | corvel::kItemFlagSeal);
  const std::vector<StoredItem> before = AllItems(note);
  Load();
  ASSERT_EQ(Item().Commit(), 0);
  EXPECT_EQ(AllItems(note), before);
}

TEST_F(CommitTest, FieldOver64KRollsOverAndReadsBackWhole) {
  std::unique_ptr<WriterContext> writer = StartRewrite();
  std::string all;
  // 140 text records of 991 characters, each followed by a graphic begin record, exceed what one
  // value holds, so the field rolls over into three values.
  for (int i = 0; i < 140; ++i) {
    const std::string text(991, static_cast<char>('A' + i % 26));
    ASSERT_EQ(GenerateCDText(text.data(), static_cast<uint32_t>(text.size()), nullptr, writer.get()), 0);
    ASSERT_EQ(GenerateCDBegin(CDGRAPHIC, 1, writer.get()), 0);
  }
  FinishRewrite(writer.get());
  const std::vector<std::string> written = record_test::NodeRecords(Item().context->cachedBody);
  std::vector<uint32_t> segmentLengths;
  // The writer's segment lengths are recorded before Commit drops the cached list.
  for (BodyItemSegment *s = Item().context->cachedBody->firstSegment; s != nullptr; s = s->next) {
    segmentLengths.push_back(s->length);
  }
  ASSERT_EQ(Item().Commit(), 0);

  const std::vector<std::string> values = ValuesOf(note, "Body");
  ASSERT_EQ(values.size(), 3u);
  std::vector<uint32_t> valueLengths;
  for (const std::string &value : values) {
    // No value may exceed kBodyValueRollOver.
    EXPECT_LE(value.size(), corvel::kBodyValueRollOver);
    valueLengths.push_back(static_cast<uint32_t>(value.size()));
  }
  EXPECT_EQ(valueLengths, segmentLengths) << "the items are split where the writer's segments say";
  Load();
  EXPECT_EQ(record_test::NodeRecords(Item().context->cachedBody), written);
}

TEST_F(CommitTest, SaveBodyItemsWritesEveryNonEmptyList) {
  BodyContext body;
  body.note = note;
  body.itemName = "Saved";
  // The empty list returns 0 and adds no item.
  EXPECT_EQ(SaveBodyItems(&body, nullptr), 0) << "an empty list writes nothing";
  EXPECT_TRUE(AllItems(note).empty());

  // 60,000 bytes of 1,000-byte records: two items, the first of 49,000 bytes.
  for (int i = 0; i < 60; ++i) {
    // 60 records of 1,000 bytes: 49 fit in the first value (2 + 49,000 bytes) and 11 go in the
    // second.
    Bytes record = Word(CDTEXT, 1000, static_cast<uint8_t>(i));
    corvel::AppendRecordNode(&body, corvel::MakeRecordNode(record.data(), CDTEXT, 1000, 0));
  }
  ASSERT_EQ(SaveBodyItems(&body, nullptr), 0);
  std::vector<std::string> values = ValuesOf(note, "Saved");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].size(), 2u + 49000u);
  EXPECT_EQ(values[1].size(), 2u + 11000u);

  // A failure appends nothing: the values are all built before the first goes in.
  NotesDeleteItem(note, "Saved", 5);
  // A memory limit of "1" makes building the values fail with NOTES_ERR_NO_MEMORY.
  NotesStandInSetIniText("StandInMemoryLimit", "1");
  EXPECT_EQ(SaveBodyItems(&body, nullptr), NOTES_ERR_NO_MEMORY);
  NotesStandInSetIniText("StandInMemoryLimit", nullptr);
  EXPECT_TRUE(AllItems(note).empty());

  // A list of one 2-byte record is a field too.
  corvel::FreeRecordList(&body);
  corvel::AppendRecordNode(&body, corvel::MakeRecordNode(Byte(CDPARAGRAPH, 2).data(), CDPARAGRAPH, 2, 0));
  ASSERT_EQ(SaveBodyItems(&body, nullptr), 0);
  values = ValuesOf(note, "Saved");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], MakeValue({{Byte(CDPARAGRAPH, 2)}}));
  corvel::FreeRecordList(&body);
}

// Records handed over as a head and bytes borrowed from elsewhere replace
// the field as a body's records do: an odd record padded with a zero byte,
// the values rolled over at the same place. Pieces that do not make the
// record their header describes replace nothing.
TEST_F(CommitTest, RecordsInPiecesReplaceTheFieldWholeOrNotAtAll) {
  AppendValue("Body", MakeValue({{Byte(CDPARAGRAPH, 2)}}), corvel::kItemFlagSeal);
  const std::vector<StoredItem> before = AllItems(note);
  const Bytes text = Word(CDTEXT, 8 + 5);
  const Bytes paragraph = Byte(CDPARAGRAPH, 2);
  // A piece can be a single head holding a whole record, with no rest.
  const corvel::RecordPieces whole = {paragraph.data(), paragraph.size(), nullptr, 0};
  const struct {
    const char *what;
    corvel::RecordPieces pieces;
  } refused[] = {
      {"no head", {nullptr, 8, text.data() + 8, 5}},
      {"a head without its whole header", {text.data(), 1, text.data() + 1, 12}},
      {"a rest the header does not count", {text.data(), 8, text.data() + 8, 4}},
      {"no rest", {text.data(), 8, nullptr, 5}},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.what);
    const corvel::RecordPieces records[] = {whole, c.pieces};
    EXPECT_EQ(corvel::ReplaceItemRecords(note, "Body", 0, records, 2), corvel::kStatusArgument);
    EXPECT_EQ(AllItems(note), before);
  }

  // The 13-byte text record is odd, so it gets a zero pad byte before the paragraph.
  const corvel::RecordPieces records[] = {{text.data(), 8, text.data() + 8, 5}, whole};
  ASSERT_EQ(corvel::ReplaceItemRecords(note, "Body", 0, records, 2), 0);
  EXPECT_EQ(ValuesOf(note, "Body"), std::vector<std::string>{MakeValue({{text, 0}, {paragraph}})});

  // 60,000 bytes of 1,000-byte records: two items, the first of 49,000 bytes.
  const Bytes long1000 = Word(CDTEXT, 1000);
  // 60 records of 8 + 992 bytes split at the same place as SaveBodyItems above.
  const std::vector<corvel::RecordPieces> many(60, corvel::RecordPieces{long1000.data(), 8, long1000.data() + 8, 992});
  ASSERT_EQ(corvel::ReplaceItemRecords(note, "Body", 0, many.data(), many.size()), 0);
  const std::vector<std::string> values = ValuesOf(note, "Body");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].size(), 2u + 49000u);
  EXPECT_EQ(values[1].size(), 2u + 11000u);
}

TEST_F(CommitTest, FailedCommitKeepsTheOldItem) {
  AppendValue("Body", MakeValue({{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 12)}}), corvel::kItemFlagSeal);
  const std::vector<StoredItem> before = AllItems(note);

  // A record whose header no longer agrees with its node.
  Load();
  // The length field of the last record's header is set to 40, which no longer matches its node.
  // Commit fails, the note is untouched and the cached list is still dropped.
  Item().context->cachedBody->lastNode->data[2] = 40;
  EXPECT_EQ(Item().Commit(), corvel::kStatusRecordDamaged);
  EXPECT_EQ(AllItems(note), before);
  EXPECT_EQ(Item().context->cachedBody, nullptr);

  // The platform runs out of memory for the new values.
  Load();
  // With the memory limit at "1", Commit returns NOTES_ERR_NO_MEMORY and the old items stay.
  NotesStandInSetIniText("StandInMemoryLimit", "1");
  EXPECT_EQ(Item().Commit(), NOTES_ERR_NO_MEMORY);
  NotesStandInSetIniText("StandInMemoryLimit", nullptr);
  EXPECT_EQ(AllItems(note), before);

  // An item name the platform cannot hold.
  Load();
  std::string longName(300, 'n');
  // A 300-character item name gives NOTES_ERR_NAME_TOO_LONG and leaves the old items.
  Item().context->cachedBody->itemName = longName.c_str();
  EXPECT_EQ(Item().Commit(), NOTES_ERR_NAME_TOO_LONG);
  EXPECT_EQ(AllItems(note), before);
}

TEST_F(CommitTest, RewrittenItemsKeepTheirFlags) {
  const uint16_t flags = corvel::kItemFlagSign | corvel::kItemFlagSeal | corvel::kItemFlagSummary;
  AppendValue("Body", MakeValue({{Word(CDTEXT, 10)}}), flags);
  Load();
  std::unique_ptr<WriterContext> writer = StartRewrite();
  ASSERT_EQ(GenerateCDText("new text", 8, nullptr, writer.get()), 0);
  FinishRewrite(writer.get());
  ASSERT_EQ(Item().Commit(), 0);
  const std::vector<StoredItem> items = AllItems(note);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].flags, flags);
  // Offset 10 skips the 2-byte type word and the 8-byte text header.
  EXPECT_EQ(items[0].value.substr(10), "new text");

  // A new field gets flags 0.
  BoundItem other(&session, note, "Other");
  // "Other" has no items yet, so the field is new and its Commit writes flags 0.
  other.item.context->cachedBody = StoreItemsAndRecords(&other.item, 0, 0, nullptr, 0, 0, 0, nullptr);
  ASSERT_NE(other.item.context->cachedBody, nullptr);
  corvel::AppendRecordNode(other.item.context->cachedBody,
                           corvel::MakeRecordNode(Byte(CDPARAGRAPH, 2).data(), CDPARAGRAPH, 2, 0));
  ASSERT_EQ(other.item.Commit(), 0);
  EXPECT_EQ(AllItems(note).back().flags, 0);
}

TEST_F(CommitTest, SaveCommitsCachedRecordsOnlyWhenCaching) {
  AppendValue("Body", MakeValue({{Word(CDTEXT, 10)}}));
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  Load();
  std::unique_ptr<WriterContext> writer = StartRewrite();
  ASSERT_EQ(GenerateCDText("saved", 5, nullptr, writer.get()), 0);
  FinishRewrite(writer.get());

  // With cacheRecords at 0, Save leaves the cached list in place. With 1, it commits the list,
  // drops it and gives the item a note id.
  Item().cacheRecords = 0;
  ASSERT_EQ(Item().Save(), 0);
  EXPECT_NE(Item().context->cachedBody, nullptr) << "without CacheRecords Save leaves the records alone";
  Item().cacheRecords = 1;
  ASSERT_EQ(Item().Save(), 0);
  EXPECT_EQ(Item().context->cachedBody, nullptr);
  EXPECT_NE(Item().noteId, 0u);

  NotesHandle reopened = 0;
  ASSERT_EQ(NotesOpenNote(db, Item().noteId, 0, &reopened), 0);
  const std::vector<std::string> values = ValuesOf(reopened, "Body");
  NotesCloseNote(reopened);
  ASSERT_EQ(values.size(), 1u);
  // Offset 10 skips the type word and the text header. The 5-byte text keeps its zero pad byte.
  EXPECT_EQ(values[0].substr(10), std::string("saved\0", 6)) << "with the pad byte of the odd record";

  // A note that cannot be written: the status is returned and shown.
  BoundItem orphan(&session, 0, "Body");
  EXPECT_NE(orphan.item.Save(), 0);
  EXPECT_FALSE(g_shown.empty());
}

TEST_F(CommitTest, ExportWritesCompositeDataFiles) {
  const std::string fonts = MakeValue({{Word(CDFONTTABLE, 6)}});
  AppendValue("$Fonts", fonts);
  const std::string first = MakeValue({{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 11), 0x00}});
  const std::string second = MakeValue({{Word(CDTEXT, 10)}});
  AppendValue("Body", first);
  AppendValue("Body", second);
  const std::string folder = vortan_test::MakeTempFolder("export");
  const std::string cdFile = folder + "/out.Cd";
  ASSERT_EQ(Item().Export(cdFile.c_str(), nullptr), 0);
  // The file is the two bytes 0x01 0x00, then the "$Fonts" value and both Body values, each
  // without its 2-byte type word.
  const std::string expected = std::string("\x01\x00", 2) + fonts.substr(2) + first.substr(2) + second.substr(2);
  EXPECT_EQ(vortan_test::ReadFile(cdFile), expected);

  // A filter name that is a ".cd" name writes the file under the file name.
  const std::string named = folder + "/named.out";
  // The "X.CD" filter name is matched without case and the file is written under the given path.
  ASSERT_EQ(Item().Export(named.c_str(), "X.CD"), 0);
  EXPECT_EQ(vortan_test::ReadFile(named), expected);

  // Anything that needs a filter library is refused and writes nothing; the
  // caller's text is left as it was.
  char rtfName[256];
  std::snprintf(rtfName, sizeof rtfName, "%s/out.rtf", folder.c_str());
  const std::string copy = rtfName;
  // An ".rtf" name needs a filter library: NOTES_ERR_LIBRARY is returned, the name buffer is
  // unchanged and no file is made. The two refusals show two messages.
  EXPECT_EQ(Item().Export(rtfName, nullptr), NOTES_ERR_LIBRARY);
  EXPECT_EQ(copy, rtfName);
  EXPECT_EQ(Item().Export(cdFile.c_str() + 0, "Microsoft Word"), NOTES_ERR_LIBRARY);
  EXPECT_TRUE(vortan_test::ReadFile(rtfName).empty());
  EXPECT_EQ(g_shown.size(), 2u);

  // A part of the field that is not rich text: the item's error code.
  Append("Body", NOTES_TYPE_TEXT, "plain");
  const std::string broken = folder + "/broken.cd";
  // A text-typed Body item makes the export return kErrorNotRichText, and no file is left behind.
  EXPECT_EQ(Item().Export(broken.c_str(), nullptr), corvel::kErrorNotRichText);
  FILE *left = std::fopen(broken.c_str(), "rb");
  EXPECT_EQ(left, nullptr) << "a failed export leaves no file";
  if (left != nullptr) std::fclose(left);

  // A path through folders that do not exist returns kStatusNotFound.
  EXPECT_EQ(Item().Export((folder + "/missing/dir/x.cd").c_str(), nullptr), corvel::kStatusNotFound);
}

TEST_F(CommitTest, FormulaItems) {
  char buffer[64] = "junk";
  ASSERT_EQ(Item().SetFormulaItem("WindowTitle", "\"Hello\" + Subject", 17), 0);
  // GetFormulaItem returns the text's length. With a 5-byte buffer it keeps 4 characters and a
  // NUL.
  EXPECT_EQ(Item().GetFormulaItem("WindowTitle", buffer, sizeof buffer), 17);
  EXPECT_STREQ(buffer, "\"Hello\" + Subject");
  EXPECT_EQ(Item().GetFormulaItem("WindowTitle", buffer, 5), 4) << "the text is cut at the buffer's capacity";
  EXPECT_STREQ(buffer, "\"Hel");

  // Replacing keeps one item; a formula that does not compile leaves the old one.
  ASSERT_EQ(Item().SetFormulaItem("WindowTitle", "Subject", 7), 0);
  const std::vector<StoredItem> before = AllItems(note);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].type, NOTES_TYPE_FORMULA);
  // The stored formula value has an even length.
  EXPECT_EQ(before[0].value.size() % 2, 0u);
  // A formula that does not compile returns kStatusArgument, sets errorCode and shows one message
  // starting with "Corvel: ".
  EXPECT_EQ(Item().SetFormulaItem("WindowTitle", "@NoSuchFunction(1)", 18), corvel::kStatusArgument);
  EXPECT_EQ(Item().errorCode, corvel::kErrorBadArgument);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].rfind("Corvel: ", 0), 0u);
  EXPECT_EQ(AllItems(note), before);

  // Length 0 removes the item, also when there is none.
  EXPECT_EQ(Item().SetFormulaItem("WindowTitle", "", 0), 0);
  EXPECT_EQ(Item().SetFormulaItem("WindowTitle", "", 0), 0);
  EXPECT_TRUE(AllItems(note).empty());

  Append("Subject", NOTES_TYPE_TEXT, "text");
  std::strcpy(buffer, "junk");
  // A text item read as a formula, like a missing item, returns 0 and an empty text.
  EXPECT_EQ(Item().GetFormulaItem("Subject", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(Item().GetFormulaItem("Missing", buffer, sizeof buffer), 0);
}

TEST_F(CommitTest, HeaderAndFooterItems) {
  const uint32_t fontId = 0x0C010203;
  // 1 writes "$Header" and 0 writes "$Footer". The second header call replaces the first, so each
  // name has one item.
  ASSERT_EQ(Item().ResetHeaderFooter(1, "Page", fontId, "Arial"), 0);
  ASSERT_EQ(Item().ResetHeaderFooter(0, "Odd", fontId, std::string(40, 'F').c_str()), 0);
  ASSERT_EQ(Item().ResetHeaderFooter(1, "Pages", fontId, "Arial"), 0);
  const std::vector<std::string> headers = ValuesOf(note, "$Header");
  const std::vector<std::string> footers = ValuesOf(note, "$Footer");
  ASSERT_EQ(headers.size(), 1u);
  ASSERT_EQ(footers.size(), 1u);
  const std::string &header = headers[0];
  EXPECT_EQ(ReadU16(header.data(), 0), NOTES_TYPE_COMPOSITE);
  const char *record = header.data() + 2;
  // Header record layout: signature 0xFF8E, byte 4 is 0x20, the face name at 5, the 32-bit font id
  // at 37, the text length at 41 and the text at 43. "Pages" plus its NUL is 6, so the length is
  // 49, padded to 50.
  EXPECT_EQ(ReadU16(record, 0), 0xFF8E);
  EXPECT_EQ(ReadU16(record, 2), 43 + 6);
  EXPECT_EQ(header.size(), 2u + 50u) << "an odd record length gets its pad byte";
  EXPECT_EQ(static_cast<uint8_t>(record[4]), 0x20);
  EXPECT_STREQ(record + 5, "Arial");
  EXPECT_EQ(corvel::ReadU32(record, 37), fontId);
  EXPECT_EQ(ReadU16(record, 41), 6);
  EXPECT_STREQ(record + 43, "Pages");

  const char *footer = footers[0].data() + 2;
  // "Odd" plus its NUL makes 43 + 4 = 47 bytes, padded to 48.
  EXPECT_EQ(ReadU16(footer, 2), 43 + 4);
  EXPECT_EQ(footers[0].size(), 2u + 48u);
  EXPECT_EQ(std::string(footer + 5), std::string(31, 'F')) << "the face name is cut to its field";

  // A text that the record's 16-bit length cannot carry is refused.
  const std::vector<StoredItem> before = AllItems(note);
  const std::string huge(70000, 'x');
  // A 70,000-character text gives kStatusArgument. A failed allocation gives kStatusNoMemory.
  // Neither changes the stored items.
  EXPECT_EQ(Item().ResetHeaderFooter(1, huge.c_str(), fontId, "Arial"), corvel::kStatusArgument);
  corvel::FailAllocationsAfter(0);
  EXPECT_EQ(Item().ResetHeaderFooter(1, "x", fontId, "Arial"), corvel::kStatusNoMemory);
  corvel::StopFailingAllocations();
  EXPECT_EQ(AllItems(note), before);
}

TEST_F(CommitTest, ConversionUsesTheItemsBlocks) {
  // 26 fixed bytes plus a 3-byte server hint, a 4-byte file hint and 5 bytes of trailing text give
  // 38.
  Bytes resource = Word(CDRESOURCE, 26 + 3 + 4 + 5);
  WriteU16(resource.data(), 8, 1);   // URL
  WriteU16(resource.data(), 12, 5);  // trailing text
  WriteU16(resource.data(), 14, 3);  // server hint
  WriteU16(resource.data(), 16, 4);  // file hint
  uint32_t length = static_cast<uint32_t>(resource.size());
  // The converted copy keeps the record's length and bytes.
  char *host = Item().ConvertFromCanonicalData(resource.data(), CDRESOURCE, &length);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(length, resource.size());
  EXPECT_EQ(0, std::memcmp(host, resource.data(), length));
  // The block's own result can be converted again; the same block comes back.
  char *disk = Item().ConvertToCanonicalData(host, CDRESOURCE, &length);
  EXPECT_EQ(disk, host);
  EXPECT_EQ(0, std::memcmp(disk, resource.data(), length));

  // A resource whose trailing text runs past the record is refused.
  WriteU16(resource.data(), 12, 50);
  length = static_cast<uint32_t>(resource.size());
  EXPECT_EQ(Item().ConvertFromCanonicalData(resource.data(), CDRESOURCE, &length), nullptr);
  EXPECT_EQ(length, resource.size());

  // One limit: the engine's record limit, above the old 64,382.
  Bytes big = Long(CDIMAGESEGMENT, corvel::kMaxRecordLength);
  length = corvel::kMaxRecordLength;
  // A record of exactly kMaxRecordLength converts, while one 2 bytes longer returns nullptr.
  EXPECT_NE(Item().ConvertToCanonicalData(big.data(), CDIMAGESEGMENT, &length), nullptr);
  Bytes bigger = Long(CDIMAGESEGMENT, corvel::kMaxRecordLength + 2);
  length = corvel::kMaxRecordLength + 2;
  EXPECT_EQ(Item().ConvertToCanonicalData(bigger.data(), CDIMAGESEGMENT, &length), nullptr);

  // CDPABDEFINITION of 90 bytes gives 70. CDGRAPHIC of 40 gives 28. Signature 0xFF87 keeps its 40.
  EXPECT_EQ(Item().CanonicalLength(CDPABDEFINITION, 90), 70);
  EXPECT_EQ(Item().NonCanonicalLength(CDGRAPHIC, 40), 28);
  EXPECT_EQ(Item().NonCanonicalLength(0xFF87, 40), 40);
}

}  // namespace
