// labels: records
// The record writer: numbering, nesting checks, cells, modes, output items.
#include "corvel/record_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/messages.h"
#include "records_fixture.h"

namespace {

using record_test::BoundItem;
using record_test::Bytes;
using corvel::ReadU16;
using corvel::ReadU8;
using corvel::WriteU16;
using corvel::WriteU8;

// Every message text handed to CollectShown is stored here, in order. It is cleared before each
// test and each nesting case.
std::vector<std::string> g_shown;
NotesStatus CollectShown(const char *text, uint16_t) {
  g_shown.emplace_back(text);
  return 0;
}

// Zero-filled records of the layouts the writer reads.
Bytes Record(corvel::CDHeaderForm form, uint16_t signature, uint32_t length) {
  // A record of exactly `length` bytes, zero-filled apart from its header.
  Bytes record(length, 0);
  corvel::WriteCDHeader(record.data(), form, signature, length);
  return record;
}
Bytes ByteRecord(uint16_t signature, uint32_t length) { return Record(corvel::CDHeaderForm::kByte, signature, length); }
Bytes WordRecord(uint16_t signature, uint32_t length) { return Record(corvel::CDHeaderForm::kWord, signature, length); }

// A paragraph definition, 90 bytes by default, with its id word at the layout's id offset.
Bytes PabDef(uint16_t id, uint32_t length = 90) {
  Bytes record = WordRecord(CDPABDEFINITION, length);
  WriteU16(record.data(), corvel::CDPabDefinitionLayout::kId, id);
  return record;
}
// A four-byte byte-form paragraph reference carrying `id`.
Bytes Ref(uint16_t id) {
  Bytes record = ByteRecord(CDPABREFERENCE, 4);
  WriteU16(record.data(), corvel::CDPabReferenceLayout::kId, id);
  return record;
}
Bytes Text(const std::string &text) {
  Bytes record = WordRecord(CDTEXT, static_cast<uint32_t>(8 + text.size()));
  record[4] = 1;
  record[7] = 10;
  std::copy(text.begin(), text.end(), record.begin() + 8);
  return record;
}
Bytes Paragraph() { return ByteRecord(CDPARAGRAPH, 2); }
// The signature parameter lets the same builder make the nested table begin.
Bytes TableBegin(uint16_t padding = 0, uint32_t length = 14, uint16_t signature = CDTABLEBEGIN) {
  Bytes record = ByteRecord(signature, length);
  WriteU16(record.data(), corvel::CDTableBeginLayout::kCellPadding, padding);
  return record;
}
// Brace initialisation follows field order, so Cell({0, 1, 1000, 5000}) sets row 0, column 1, left
// 1000 and right 5000. span defaults to 1.
struct CellFields {
  uint8_t row = 0;
  uint8_t column = 0;
  uint16_t left = 0;
  uint16_t right = 0;
  uint8_t flags = 0;
  uint8_t borderByte = 0;
  uint16_t borderWord = 0;
  uint8_t span = 1;
};
Bytes Cell(const CellFields &fields, uint16_t signature = CDTABLECELL, uint32_t length = 18) {
  Bytes record = ByteRecord(signature, length);
  WriteU8(record.data(), corvel::CDTableCellLayout::kRow, fields.row);
  WriteU8(record.data(), corvel::CDTableCellLayout::kColumn, fields.column);
  WriteU16(record.data(), corvel::CDTableCellLayout::kLeftMargin, fields.left);
  WriteU16(record.data(), corvel::CDTableCellLayout::kRightMargin, fields.right);
  WriteU8(record.data(), corvel::CDTableCellLayout::kBorderByte, fields.borderByte);
  WriteU8(record.data(), corvel::CDTableCellLayout::kFlags, fields.flags);
  WriteU16(record.data(), corvel::CDTableCellLayout::kBorderWord, fields.borderWord);
  WriteU8(record.data(), corvel::CDTableCellLayout::kColumnSpan, fields.span);
  return record;
}
Bytes TableEnd(uint16_t signature = CDTABLEEND) { return ByteRecord(signature, 6); }
Bytes Hotspot(uint16_t signature, uint16_t type) {
  Bytes record = WordRecord(signature, 12);
  WriteU16(record.data(), corvel::CDHotspotBeginLayout::kType, type);
  return record;
}
Bytes Bracket(uint16_t signature, uint16_t bracketed) {
  Bytes record = ByteRecord(signature, 6);
  WriteU16(record.data(), corvel::CDBeginEndLayout::kBracketedSignature, bracketed);
  return record;
}

// Takes the signature from the record's own header, so Write needs only the bytes.
uint16_t SignatureOf(const Bytes &record) {
  corvel::CDRecordHeader header;
  corvel::ReadCDHeader(record.data(), record.size(), &header);
  return header.signature;
}

// The same wiring as the primitives fixture, plus message capture into g_shown, which TearDown
// removes.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writer->session = &session;
    writer->item = &bound.item;
    ASSERT_EQ(CreateBodyItem(writer.get()), 0);
    g_shown.clear();
    NotesStandInSetMessageRoutine(CollectShown);
  }
  void TearDown() override { NotesStandInSetMessageRoutine(nullptr); }

  // Passes the whole buffer size as the length. LengthsAndHeaders relies on this to hand over an
  // odd record with its pad byte.
  ZarnoStatus Write(const Bytes &record) {
    return CopyCDUpdated(record.data(), SignatureOf(record), static_cast<uint32_t>(record.size()), writer.get());
  }
  // Writes each record and expects success.
  void WriteAll(const std::vector<Bytes> &records) {
    for (const Bytes &record : records) ASSERT_EQ(Write(record), 0) << std::hex << SignatureOf(record);
  }
  BodyContext *Output() { return bound.item.context->outputBody; }
  std::vector<uint16_t> Signatures() {
    std::vector<uint16_t> signatures;
    for (CDRecordNode *n = Output()->firstNode; n != nullptr; n = n->next) signatures.push_back(n->signature);
    return signatures;
  }
  // Steps `index` nodes from the first and returns null if the list is shorter.
  CDRecordNode *Node(size_t index) {
    CDRecordNode *n = Output()->firstNode;
    while (n != nullptr && index-- > 0) n = n->next;
    return n;
  }

  LSXLsiSession session;
  BoundItem bound{&session, 0, "Body"};
  std::unique_ptr<WriterContext> writer{new WriterContext{}};
};

// Ids are read at offset 4. A definition with id 0 after one with id 7 is numbered 8, one past the
// last. A forced id applies once and is then reset to 0, and numbering continues from it: 3, then
// 4.
TEST_F(WriterTest, ParagraphDefinitionsAreNumbered) {
  WriteAll({PabDef(7), PabDef(0)});
  EXPECT_EQ(ReadU16(Node(1)->data, 4), 8);
  writer->forcedParagraphId = 3;
  WriteAll({PabDef(12), PabDef(0)});
  EXPECT_EQ(ReadU16(Node(2)->data, 4), 3) << "a forced id overrides the record's once";
  EXPECT_EQ(ReadU16(Node(3)->data, 4), 4);
  EXPECT_EQ(writer->forcedParagraphId, 0);
  EXPECT_EQ(writer->lastParagraphId, 4);
}

// References carry their id at offset 2.
TEST_F(WriterTest, ReferencesTakeTheLastIdAndCollapse) {
  WriteAll({Ref(0)});
  EXPECT_EQ(ReadU16(Node(0)->data, 2), 1) << "a reference with id 0 at the start refers to 1";
  WriteAll({Ref(5)});
  ASSERT_EQ(Signatures(), (std::vector<uint16_t>{CDPABREFERENCE}));
  EXPECT_EQ(ReadU16(Node(0)->data, 2), 5) << "two references in a row leave one, carrying the second id";

  // The collapse sees the id the reference is given, not the one it brought.
  writer->forcedParagraphId = 9;
  WriteAll({Ref(6)});
  ASSERT_EQ(Signatures().size(), 1u);
  EXPECT_EQ(ReadU16(Node(0)->data, 2), 9);
  EXPECT_EQ(writer->forcedParagraphId, 0);
}

// A definition queued in the session's obsolete list is written just before the first reference
// whose id matches it. A reference to id 2 matches nothing. After the match, the slot is set to
// null and the count drops to 0.
TEST_F(WriterTest, QueuedDefinitionIsWrittenAheadOfItsReference) {
  SessionData *data = session.data;
  ASSERT_NE(data, nullptr);
  Bytes definition = PabDef(9);
  data->obsoleteDefinitions[0] = new uint8_t[definition.size()];
  std::copy(definition.begin(), definition.end(), data->obsoleteDefinitions[0]);
  data->obsoleteCount = 1;
  WriteAll({Ref(2), Ref(9)});
  EXPECT_EQ(Signatures(), (std::vector<uint16_t>{CDPABREFERENCE, CDPABDEFINITION, CDPABREFERENCE}));
  EXPECT_EQ(ReadU16(Node(1)->data, 4), 9);
  EXPECT_EQ(data->obsoleteCount, 0u);
  EXPECT_EQ(data->obsoleteDefinitions[0], nullptr);

  // A definition written with a queued id takes the queued one's place.
  Bytes again = PabDef(11);
  data->obsoleteDefinitions[0] = new uint8_t[again.size()];
  std::copy(again.begin(), again.end(), data->obsoleteDefinitions[0]);
  data->obsoleteCount = 1;
  WriteAll({PabDef(11)});
  EXPECT_EQ(data->obsoleteCount, 0u);
}

// A table begin that does not follow a paragraph gets one inserted ahead of it. That happens at
// the very start and after the text, but not after the explicit Paragraph().
TEST_F(WriterTest, TableBeginFollowsAParagraph) {
  WriteAll({TableBegin(), Cell({}), TableEnd()});
  EXPECT_EQ(Signatures().front(), CDPARAGRAPH) << "a rewrite that opens with a table gets its paragraph";
  WriteAll({Text("x"), TableBegin(), Cell({}), TableEnd(), Paragraph(), TableBegin(), Cell({}), TableEnd()});
  EXPECT_EQ(Signatures(), (std::vector<uint16_t>{CDPARAGRAPH, CDTABLEBEGIN, CDTABLECELL, CDTABLEEND, CDTEXT,
                                                 CDPARAGRAPH, CDTABLEBEGIN, CDTABLECELL, CDTABLEEND, CDPARAGRAPH,
                                                 CDTABLEBEGIN, CDTABLECELL, CDTABLEEND}));
}

// All records but the last must be accepted. A case with a message expects the last record to be
// refused: kStatusNesting, the writer's errorCode set, no node added and exactly one message
// shown. A case with a null message expects the last record to be accepted with no message.
TEST(WriterNesting, RefusedSequences) {
  struct Case {
    const char *name;
    std::vector<Bytes> records;  // the last one is refused unless message is null
    const char *message;
  };
  const Case cases[] = {
      {"text before the first cell", {TableBegin(), Text("x")}, "CORVEL: Invalid table format.  Operation failed!"},
      {"nested table before the first cell", {TableBegin(), TableBegin(0, 14, CDNESTEDTABLEBEGIN)}, nullptr},
      {"row height before the first cell", {TableBegin(), ByteRecord(CDROWHEIGHT, 4), Cell({})}, nullptr},
      {"table without a cell", {TableBegin(), TableEnd()}, "CORVEL: Table must contain at least one cell. Operation failed!"},
      {"table end outside a table", {TableEnd()}, "CORVEL: Table end outside of table.  Operation failed!"},
      {"cell outside a table", {Cell({})}, "CORVEL: Table cell outside of table.  Operation failed!"},
      {"nested cell outside a table", {Cell({}, CDNESTEDTABLECELL)}, nullptr},
      {"layout inside a table", {TableBegin(), Cell({}), ByteRecord(CDLAYOUT, 28)},
       "CORVEL: Layout region cannot be inside table.  Operation failed!"},
      {"layout outside a table", {ByteRecord(CDLAYOUT, 28)}, nullptr},
      {"file hotspot in a file hotspot", {Hotspot(CDHOTSPOTBEGIN, 4), Hotspot(CDHOTSPOTBEGIN, 4)},
       "CORVEL: Non-nestable file hotspot.  Operation failed!"},
      {"file popup in a file hotspot", {Hotspot(CDHOTSPOTBEGIN, 4), Hotspot(CDPOPUPHOTSPOTBEGIN, 4)},
       "CORVEL: Non-nestable file hotspot.  Operation failed!"},
      {"file hotspots one after the other",
       {Hotspot(CDHOTSPOTBEGIN, 4), ByteRecord(CDHOTSPOTEND, 2), Hotspot(CDHOTSPOTBEGIN, 4)}, nullptr},
  };
  for (const Case &c : cases) {
    LSXLsiSession session;
    BoundItem bound(&session, 0, "Body");
    std::unique_ptr<WriterContext> writer(new WriterContext{});
    writer->session = &session;
    writer->item = &bound.item;
    ASSERT_EQ(CreateBodyItem(writer.get()), 0);
    g_shown.clear();
    NotesStandInSetMessageRoutine(CollectShown);
    for (size_t i = 0; i + 1 < c.records.size(); ++i) {
      ASSERT_EQ(CopyCDUpdated(c.records[i].data(), SignatureOf(c.records[i]),
                              static_cast<uint32_t>(c.records[i].size()), writer.get()),
                0)
          << c.name;
    }
    // Counts output nodes before and after the last record, to show that a refused record adds
    // none.
    size_t before = 0;
    for (CDRecordNode *n = bound.item.context->outputBody->firstNode; n != nullptr; n = n->next) ++before;
    const Bytes &last = c.records.back();
    const ZarnoStatus status = CopyCDUpdated(last.data(), SignatureOf(last), static_cast<uint32_t>(last.size()),
                                             writer.get());
    size_t after = 0;
    for (CDRecordNode *n = bound.item.context->outputBody->firstNode; n != nullptr; n = n->next) ++after;
    NotesStandInSetMessageRoutine(nullptr);
    if (c.message == nullptr) {
      EXPECT_EQ(status, 0) << c.name;
      EXPECT_TRUE(g_shown.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(status, corvel::kStatusNesting) << c.name;
    EXPECT_EQ(writer->errorCode, corvel::kErrorNesting) << c.name;
    EXPECT_EQ(after, before) << c.name << ": a refused record is not written";
    ASSERT_EQ(g_shown.size(), 1u) << c.name;
    EXPECT_EQ(g_shown[0], c.message) << c.name;
  }
}

// Each column-0 cell after the first starts a new row, so rows 5, 5, 9 become 0, 0, 1 (row byte at
// offset 2). tableJustEnded stays 1 after the end until the next record, here the paragraph.
TEST_F(WriterTest, RowsAreRenumberedByColumnZeroCells) {
  WriteAll({TableBegin(), Cell({5, 0}), Cell({5, 1}), Cell({9, 0}), TableEnd()});
  std::vector<uint8_t> rows;
  for (CDRecordNode *n = Output()->firstNode; n != nullptr; n = n->next) {
    if (n->signature == CDTABLECELL) rows.push_back(ReadU8(n->data, 2));
  }
  EXPECT_EQ(rows, (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(writer->tableLevel, 0u);
  EXPECT_EQ(writer->tableJustEnded, 1u);
  WriteAll({Paragraph()});
  EXPECT_EQ(writer->tableJustEnded, 0u);
}

// Ten tables are opened one inside another, but tableLevel stops counting at 9.
TEST_F(WriterTest, NestingDepthStopsAtNine) {
  for (int i = 0; i < 10; ++i) {
    WriteAll({TableBegin(0, 14, i == 0 ? CDTABLEBEGIN : CDNESTEDTABLEBEGIN), Cell({0, 0}, CDNESTEDTABLECELL)});
  }
  EXPECT_EQ(writer->tableLevel, 9u);
}

// The length byte at offset 1 must match each node's length, including the 16- and 20-byte forms.
TEST_F(WriterTest, TableRecordsKeepTheirOwnLength) {
  // A table begin and a cell longer than their fixed parts: the header keeps
  // the record's length, so the saved item agrees with itself.
  WriteAll({TableBegin(0, 16), Cell({}, CDTABLECELL, 20), TableEnd()});
  for (CDRecordNode *n = Output()->firstNode; n != nullptr; n = n->next) {
    EXPECT_EQ(ReadU8(n->data, 1), n->length) << std::hex << n->signature;
  }
}

// Of the four texts, the second empty one is dropped, leaving 3. textState ends as kTextStateEmpty
// after the final empty text.
TEST_F(WriterTest, EmptyTextAfterEmptyTextIsDropped) {
  WriteAll({Text(""), Text(""), Text("a"), Text("")});
  EXPECT_EQ(Signatures().size(), 3u);
  EXPECT_EQ(writer->textState, corvel::kTextStateEmpty);
}

// The empty text between the brackets sets the item's emptyEnvelopeMark, and the end bracket
// closes the envelope state.
TEST_F(WriterTest, EmptyTextInsideAnEnvelopeIsMarked) {
  WriteAll({Bracket(CDBEGIN, CDTEXT)});
  EXPECT_EQ(writer->inTextEnvelope, 1u);
  WriteAll({Text("")});
  EXPECT_EQ(bound.item.context->emptyEnvelopeMark, 1u);
  WriteAll({Bracket(CDEND, CDTEXT)});
  EXPECT_EQ(writer->inTextEnvelope, 0u);
  EXPECT_EQ(writer->textState, corvel::kTextStateEnvelopeEnd);
}

// Node 0 is the paragraph inserted ahead of the table, so nodes 4 and 5 are below and wordBelow.
// The byte-form border sits at offset 10; the word form, selected by flag 0x02, sits at offset 12.
TEST_F(WriterTest, CellBordersAreHarmonised) {
  writer->harmoniseBorders = 1;
  CellFields top;
  top.borderByte = 0x40;  // bottom single
  CellFields below;
  below.borderByte = 0x20;  // top double
  CellFields wordTop;
  wordTop.column = 1;
  wordTop.flags = 0x02;
  wordTop.borderWord = 0x2000;  // bottom double
  CellFields wordBelow;
  wordBelow.column = 1;
  wordBelow.flags = 0x02;
  wordBelow.borderWord = 0x1111;  // every side single
  WriteAll({TableBegin(), Cell(top), Cell(wordTop), Cell(below), Cell(wordBelow), TableEnd()});
  EXPECT_EQ(ReadU8(Node(4)->data, 10), 0x10) << "the top border takes the bottom border above";
  EXPECT_EQ(ReadU16(Node(5)->data, 12), 0x1211) << "the other sides keep their values";
}

TEST_F(WriterTest, ParagraphMarginsAreFittedIntoCells) {
  CellFields cell;
  cell.left = 1000;
  cell.right = 5000;
  Bytes definition = PabDef(0);
  WriteU16(definition.data(), 14, 200);   // left
  WriteU16(definition.data(), 16, 9000);  // right
  WriteU16(definition.data(), 18, 300);   // first line
  WriteAll({TableBegin(100), Cell(cell), definition});
  CDRecordNode *fitted = Output()->lastNode;
  EXPECT_EQ(ReadU16(fitted->data, 14), 1100);
  EXPECT_EQ(ReadU16(fitted->data, 16), 4900);
  EXPECT_EQ(ReadU16(fitted->data, 18), 1100);
  EXPECT_EQ(ReadU16(fitted->data, 62) & 0x0184, 0x0184);
  // Slot [1][0] is table level 1, column 0. It keeps a copy of the fitted definition, and after it
  // is filled the level's expected flag reads 0.
  const uint8_t *slot = writer->cellDefinitions[1][0];
  EXPECT_EQ(ReadU16(slot, 4), ReadU16(fitted->data, 4)) << "the column's first definition is kept";
  EXPECT_EQ(ReadU16(slot, 14), 1100);
  EXPECT_EQ(writer->cellDefinitionExpected[1], 0u);

  // With margins restricted to levels that ask for exact ones, nothing moves.
  writer->restrictCellMargins = 1;
  WriteAll({Cell({0, 1, 1000, 5000}), definition});
  EXPECT_EQ(ReadU16(Output()->lastNode->data, 14), 200);
  writer->exactCellMargins[1] = 1;
  WriteAll({Cell({0, 2, 1000, 5000}), definition});
  EXPECT_EQ(ReadU16(Output()->lastNode->data, 14), 1100);
  EXPECT_EQ(ReadU16(Output()->lastNode->data, 16), 4900);
}

// A cell at column 70 and its definition are accepted. The 120-byte definition fills only the
// first 90 bytes of its slot, so bytes 88 and 89 hold 0x5A, while the node keeps all 120.
TEST_F(WriterTest, CellSlotsStayInTheirBounds) {
  // A column past the 64 slots, and a definition longer than a slot.
  Bytes longDefinition = PabDef(0, 120);
  for (size_t i = 88; i < longDefinition.size(); ++i) longDefinition[i] = 0x5A;
  WriteAll({TableBegin(), Cell({0, 70, 10, 20}), PabDef(0), Cell({0, 3, 10, 20}), longDefinition});
  const uint8_t *slot = writer->cellDefinitions[1][3];
  EXPECT_EQ(ReadU16(slot, 0), CDPABDEFINITION);
  EXPECT_EQ(slot[88], 0x5A);
  EXPECT_EQ(slot[89], 0x5A) << "the slot takes the first 90 bytes";
  EXPECT_EQ(Output()->lastNode->length, 120u) << "the record itself is written whole";
  WriteAll({TableEnd()});
  EXPECT_EQ(writer->cellDefinitions[1][3][0], 0) << "the level's slots are cleared with its table";
}

// With imageDataMode set, only the graphic and the begin bracketing a graphic are written.
// Definitions, references, text, the text effect and the text brackets are all dropped.
TEST_F(WriterTest, ImageDataItemsGetNoTextOrParagraphs) {
  bound.item.context->imageDataMode = 1;
  Bytes effect = WordRecord(CDTEXTEFFECT, 8);
  Bytes graphic = Record(corvel::CDHeaderForm::kLong, CDGRAPHIC, 28);
  WriteAll({PabDef(1), Ref(1), Bracket(CDBEGIN, CDTEXT), Text("a"), effect, Bracket(CDEND, CDTEXT), graphic,
            Bracket(CDBEGIN, CDGRAPHIC)});
  EXPECT_EQ(Signatures(), (std::vector<uint16_t>{CDGRAPHIC, CDBEGIN}));
}

// The record with signature 0xFF68 is dropped while recordFilter holds its default value; with the
// filter set to 0, the same record is written.
TEST_F(WriterTest, RecordFilterDropsFilteredRecords) {
  Bytes filtered = WordRecord(0xFF68, 16);
  WriteAll({filtered});
  EXPECT_EQ(Output()->firstNode, nullptr);
  bound.item.context->recordFilter = 0;
  WriteAll({filtered});
  EXPECT_EQ(Signatures(), (std::vector<uint16_t>{0xFF68}));
}

// The hotspot types 1 and 11 raise and clear their flags through begin and end. A resource with
// the word 2 at offset 8 raises the type-11 flag too, and the HTML begin and end toggle
// markerRecordOpen.
TEST_F(WriterTest, HotspotFlags) {
  WriteAll({PabDef(4), Hotspot(CDHOTSPOTBEGIN, 1)});
  EXPECT_EQ(writer->hotspotType1Or22Open, 1u);
  EXPECT_EQ(writer->hotspotParagraphId, 3);
  WriteAll({ByteRecord(CDHOTSPOTEND, 2), Hotspot(CDPOPUPHOTSPOTBEGIN, 11)});
  EXPECT_EQ(writer->hotspotType1Or22Open, 0u);
  EXPECT_EQ(writer->hotspotType11Open, 1u);
  WriteAll({ByteRecord(CDPOPUPHOTSPOTEND, 2)});
  EXPECT_EQ(writer->hotspotType11Open, 0u);
  Bytes resource = WordRecord(CDRESOURCE, 26);
  WriteU16(resource.data(), 8, 2);
  WriteAll({resource});
  EXPECT_EQ(writer->hotspotType11Open, 1u);
  WriteAll({WordRecord(CDHTMLBEGIN, 8)});
  EXPECT_EQ(writer->markerRecordOpen, 1u);
  WriteAll({WordRecord(CDHTMLEND, 8)});
  EXPECT_EQ(writer->markerRecordOpen, 0u);
}

TEST_F(WriterTest, LengthsAndHeaders) {
  // An odd record handed over with its pad byte is kept at its own length.
  Bytes odd = Text("abc");
  odd.push_back(0);
  ASSERT_EQ(Write(odd), 0);
  EXPECT_EQ(Node(0)->length, 11u);
  EXPECT_EQ(Node(0)->padByte, 0);

  // A length that disagrees with the header is refused.
  Bytes bad = Text("abcdef");
  // The header claims 12 while the record is 14 bytes long. Passing 10 or 14 disagrees with it,
  // and both are refused with kStatusRecordDamaged.
  WriteU16(bad.data(), 2, 12);
  EXPECT_EQ(CopyCDUpdated(bad.data(), CDTEXT, 10, writer.get()), corvel::kStatusRecordDamaged);
  EXPECT_EQ(CopyCDUpdated(bad.data(), CDTEXT, 14, writer.get()), corvel::kStatusRecordDamaged);

  // Records up to the engine's one limit pass; past it they are refused.
  Bytes largest = Record(corvel::CDHeaderForm::kLong, CDIMAGESEGMENT, corvel::kMaxRecordLength);
  EXPECT_EQ(Write(largest), 0);
  Bytes tooLarge = Record(corvel::CDHeaderForm::kLong, CDIMAGESEGMENT, corvel::kMaxRecordLength + 2);
  EXPECT_EQ(Write(tooLarge), corvel::kStatusRecordDamaged);
  // Two nodes: the odd text and the record at kMaxRecordLength.
  EXPECT_EQ(Signatures().size(), 2u);

  // Without an item or output the writer has nowhere to write.
  WriterContext *empty = new WriterContext{};
  EXPECT_EQ(CopyCDUpdated(odd.data(), CDTEXT, 11, empty), corvel::kStatusArgument);
  EXPECT_EQ(CopyCDUpdated(odd.data(), CDTEXT, 11, nullptr), corvel::kStatusArgument);
  delete empty;
}

// The session's newRecordMark at write time decides whether the node is flagged, so only the first
// paragraph carries kNodeNewRecord.
TEST_F(WriterTest, NewRecordMarkFlagsNodes) {
  session.data->newRecordMark = 1;
  WriteAll({Paragraph()});
  session.data->newRecordMark = 0;
  WriteAll({Paragraph()});
  EXPECT_TRUE(Node(0)->flags & corvel::kNodeNewRecord);
  EXPECT_FALSE(Node(1)->flags & corvel::kNodeNewRecord);
  // The record copy goes with the node: its own block or a pooled slot.
  EXPECT_TRUE(Node(1)->flags & (corvel::kNodeOwnsData | corvel::kNodePooled));
}

// Each text is 992 + 8 = 1000 bytes. The first stored item holds records 1 to 49, for 2 + 49 ×
// 1000 bytes. Node 49, the fiftieth record, starts the next value, and three items are stored in
// all. CleanupBodyItems resets the stored count to 0.
TEST_F(WriterTest, OutputRollsOverIntoNewItems) {
  for (int i = 0; i < 120; ++i) WriteAll({Text(std::string(992, 'a' + i % 26))});
  ASSERT_EQ(StoreBodyItem(writer.get()), 0);
  BodyContext *output = Output();
  ASSERT_NE(output->firstSegment, nullptr);
  std::vector<BodyItemSegment *> segments;
  for (BodyItemSegment *s = output->firstSegment; s != nullptr; s = s->next) segments.push_back(s);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0]->itemNumber, 0);
  EXPECT_EQ(segments[0]->firstRecordNumber, 1);
  EXPECT_EQ(segments[0]->lastRecordNumber, 49);
  EXPECT_EQ(segments[0]->length, 2u + 49 * 1000);
  EXPECT_EQ(segments[1]->itemNumber, 1);
  EXPECT_EQ(segments[1]->firstRecordNumber, 50);
  EXPECT_EQ(segments[2]->lastRecordNumber, 120);
  EXPECT_TRUE(Node(49)->flags & corvel::kNodeValueStart);
  EXPECT_FALSE(Node(48)->flags & corvel::kNodeValueStart);
  EXPECT_EQ(writer->storedItemCount, 3u);
  EXPECT_EQ(CleanupBodyItems(writer.get(), 0), 0);
  EXPECT_EQ(writer->storedItemCount, 0u);
}

// The cached body holds three paragraphs, with the second as current. With restart set, the
// reference marks the nodes from the current one back to the first with kNodeDrop and leaves the
// later ones unmarked.
TEST_F(WriterTest, RestartMarksTheCachedBodyBackFromItsCurrentRecord) {
  BodyContext *cached = new BodyContext;
  bound.item.context->cachedBody = cached;
  for (int i = 0; i < 3; ++i) corvel::AppendRecordNode(cached, corvel::MakeRecordNode(Paragraph().data(), CDPARAGRAPH, 2, 0));
  cached->currentNode = cached->firstNode->next;
  writer->restart = 1;
  WriteAll({Text("a")});
  EXPECT_FALSE(cached->firstNode->flags & corvel::kNodeDrop) << "only a paragraph reference restarts";
  WriteAll({Ref(1)});
  EXPECT_TRUE(cached->firstNode->flags & corvel::kNodeDrop);
  EXPECT_TRUE(cached->firstNode->next->flags & corvel::kNodeDrop);
  EXPECT_FALSE(cached->lastNode->flags & corvel::kNodeDrop);
}

// The import pointer really points at this, and DivertRecord casts it back to record each
// signature it receives.
struct Diverted {
  std::vector<uint16_t> signatures;
};
ZarnoStatus DivertRecord(const void *, uint16_t signature, uint32_t, HTMLImportState *import) {
  reinterpret_cast<Diverted *>(import)->signatures.push_back(signature);
  return 0;
}

// While writer->import is set, records go to the registered import writer. With none registered,
// Write returns kStatusArgument. The output body stays empty throughout, and the registration is
// reset to null at the end.
TEST_F(WriterTest, ImportSlotDivertsEveryRecord) {
  Diverted diverted;
  writer->import = reinterpret_cast<HTMLImportState *>(&diverted);
  EXPECT_EQ(Write(Paragraph()), corvel::kStatusArgument) << "no import writer registered";
  corvel::SetImportRecordWriter(DivertRecord);
  EXPECT_EQ(Write(Paragraph()), 0);
  EXPECT_EQ(Write(TableEnd()), 0) << "the import's records are not checked here";
  corvel::SetImportRecordWriter(nullptr);
  EXPECT_EQ(diverted.signatures, (std::vector<uint16_t>{CDPARAGRAPH, CDTABLEEND}));
  EXPECT_EQ(Output()->firstNode, nullptr);
}

}  // namespace
