// labels: records
// Record primitives and text envelopes, written through the record writer.
#include "corvel/record_primitives.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/chunk_process.h"
#include "corvel/cd_records.h"
#include "corvel/memory_tracker.h"
#include "records_fixture.h"

namespace {

using corvel::ReadU16;
using corvel::ReadU32;
using record_test::BoundItem;
using record_test::Bytes;

// Each test gets a fresh session, a body item bound to "Body" and a writer pointing at both. SetUp
// creates the output body before any record is generated. If CreateBodyItem fails, the ASSERT ends
// the test before any Generate call runs.
class PrimitivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writer->session = &session;
    writer->item = &bound.item;
    ASSERT_EQ(CreateBodyItem(writer.get()), 0);
  }
  // Returns the records of the item's output body as byte strings, in the order they were written.
  // The expectations below compare these with hex strings.
  std::vector<std::string> Written() { return record_test::NodeRecords(bound.item.context->outputBody); }

  // Members are built in declaration order, so the session already exists when bound and writer
  // are constructed from its address.
  LSXLsiSession session;
  BoundItem bound{&session, 0, "Body"};
  std::unique_ptr<WriterContext> writer{new WriterContext{}};
};

// Renders each byte as two uppercase hex digits, high nibble first; for example 0x0D gives "0D".
// This lets expected records be written as readable strings.
std::string Hex(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST_F(PrimitivesTest, TextRecords) {
  ASSERT_EQ(GenerateCDText("Hello", 5, nullptr, writer.get()), 0);
  ASSERT_EQ(GenerateCDText(nullptr, 0, nullptr, writer.get()), 0);
  // Only the template's font id counts; its signature and length are rewritten.
  const uint8_t templateHeader[8] = {0x12, 0x34, 0x56, 0x78, 4, 0x03, 2, 14};
  ASSERT_EQ(GenerateCDText("ab", 2, templateHeader, writer.get()), 0);
  const std::vector<std::string> written = Written();
  ASSERT_EQ(written.size(), 3u);
  // The length word 0D00 is 13: eight fixed bytes plus the five letters. With no template, the
  // four font bytes are 01 00 00 0A, the same ones TextRecord writes.
  EXPECT_EQ(Hex(written[0]), "85FF0D00" "0100000A" "48656C6C6F");
  // A null, zero-length text still yields a record of the eight fixed bytes.
  EXPECT_EQ(Hex(written[1]), "85FF0800" "0100000A");
  // Template bytes 4 to 7 (04 03 02 0E) pass through unchanged, while the length becomes 0A: 8 +
  // 2.
  EXPECT_EQ(Hex(written[2]), "85FF0A00" "0403020E" "6162");

  // A text that does not fit one record is refused, not cut.
  std::string huge(corvel::kMaxTextRecordText + 1, 'x');
  // The limit is inclusive: kMaxTextRecordText + 1 characters return kStatusArgument, and exactly
  // kMaxTextRecordText characters succeed.
  EXPECT_EQ(GenerateCDText(huge.data(), static_cast<uint32_t>(huge.size()), nullptr, writer.get()),
            corvel::kStatusArgument);
  huge.pop_back();
  EXPECT_EQ(GenerateCDText(huge.data(), static_cast<uint32_t>(huge.size()), nullptr, writer.get()), 0);

  // Allocation failure is armed only around this one call and switched off again before any other
  // write.
  corvel::FailAllocationsAfter(0);
  EXPECT_EQ(GenerateCDText("a", 1, nullptr, writer.get()), corvel::kStatusNoMemory);
  corvel::StopFailingAllocations();
  // Four records: the three above plus the text at the limit. The refused text and the failed
  // allocation add nothing.
  EXPECT_EQ(Written().size(), 4u);
}

TEST_F(PrimitivesTest, BracketColourAndCellFlagRecords) {
  ASSERT_EQ(GenerateCDBegin(CDTEXT, 0, writer.get()), 0);
  // The colour 0x00332211 appears least significant byte first as 11 22 33 00. The word before it
  // reads 0100 for flags 0 and 0300 for flags 0x0002, so the written flags word has its low bit
  // set.
  ASSERT_EQ(GenerateCDColorValue(CDTEXTCOLOR, 0x00332211, 0, writer.get()), 0);
  ASSERT_EQ(GenerateCDColorValue(0x12D3, 0x00FFFFFF, 0x0002, writer.get()), 0);
  ASSERT_EQ(GenerateCDEnd(CDTEXT, 0, writer.get()), 0);
  ASSERT_EQ(GenerateCDBegin(CDPRETABLE, 1, writer.get()), 0);
  ASSERT_EQ(GenerateTableCellData(CDCELLDATAFLAGS, 0x11223344, 0x55667788, writer.get()), 0);
  const std::vector<std::string> written = Written();
  ASSERT_EQ(written.size(), 6u);
  EXPECT_EQ(Hex(written[0]), "DD06000085FF");
  EXPECT_EQ(Hex(written[1]), "D208010011223300");
  EXPECT_EQ(Hex(written[2]), "D3080300FFFFFF00") << "only the signature's low byte is used";
  EXPECT_EQ(Hex(written[3]), "DE06000085FF");
  // The begin's second argument lands in bytes 2 to 3: 0100 here, where 0 gave 0000 above.
  EXPECT_EQ(Hex(written[4]), "DD060100FBFF");
  // The two 32-bit arguments close the record, each least significant byte first: 44332211 and
  // then 88776655.
  EXPECT_EQ(Hex(written[5]), "5712020083000000000044332211" "88776655");
}

// A list of records to replay envelopes from.
struct Envelope {
  // Owns the node list built by Add; the destructor frees it, so each case's source records go
  // when the Envelope leaves scope.
  BodyContext body;
  ~Envelope() { corvel::FreeRecordList(&body); }
  // Reads the record's own header to get its signature and length, then appends a node made from
  // those bytes with no flags.
  void Add(const Bytes &record) {
    corvel::CDRecordHeader header;
    corvel::ReadCDHeader(record.data(), record.size(), &header);
    corvel::AppendRecordNode(&body, corvel::MakeRecordNode(record.data(), header.signature, header.length, 0));
  }
};

// A word-header text record of 8 + text size bytes; for example, "old" gives length 11. Its font
// bytes are 1 and 10, and the text starts at byte 8.
Bytes TextRecord(const std::string &text) {
  Bytes record(8 + text.size(), 0);
  corvel::WriteU16(record.data(), 0, CDTEXT);
  corvel::WriteU16(record.data(), 2, static_cast<uint16_t>(record.size()));
  record[4] = 1;
  record[7] = 10;
  std::copy(text.begin(), text.end(), record.begin() + 8);
  return record;
}
// A six-byte byte-form record: signature in byte 0, length in byte 1, and the bracketed signature
// as a word at offset 4.
Bytes Bracket(uint8_t signature, uint16_t bracketed) {
  Bytes record(6, 0);
  record[0] = static_cast<char>(signature);
  record[1] = 6;
  corvel::WriteU16(record.data(), 4, bracketed);
  return record;
}
// An eight-byte byte-form colour record whose body is all zero.
Bytes Color() {
  Bytes record(8, 0);
  record[0] = static_cast<char>(CDTEXTCOLOR);
  record[1] = 8;
  return record;
}

// Summarises records as letters: T(text), B, E and C, with ? for anything else. The signature is
// read as a word when the second byte is 0xFF, otherwise as the first byte alone.
std::string TextsOf(const std::vector<std::string> &records) {
  std::string out;
  for (const std::string &record : records) {
    const uint16_t signature = static_cast<uint8_t>(record[1]) == 0xFF ? ReadU16(record.data(), 0)
                                                                       : static_cast<uint8_t>(record[0]);
    if (signature == CDTEXT) {
      // substr(8) drops the eight fixed bytes, leaving only the text.
      out += "T(" + record.substr(8) + ")";
    } else if (signature == CDBEGIN) {
      out += "B";
    } else if (signature == CDEND) {
      out += "E";
    } else if (signature == CDTEXTCOLOR) {
      out += "C";
    } else {
      out += "?";
    }
  }
  return out;
}

// WriteTextEnvelopeData writes the given text in place of the envelope's old texts. Records before
// the first text are copied, and the bracket's end is written only when a begin opened it.
TEST_F(PrimitivesTest, EnvelopeAroundNewText) {
  struct Case {
    const char *name;
    std::vector<Bytes> envelope;
    const char *expected;
  };
  const Case cases[] = {
      {"no envelope", {}, "T(new)"},
      {"bracketed text", {Bracket(CDBEGIN, CDTEXT), TextRecord("old"), Color(), Bracket(CDEND, CDTEXT)}, "BT(new)CE"},
      {"several old texts", {Bracket(CDBEGIN, CDTEXT), TextRecord("a"), TextRecord("b"), Color(), Bracket(CDEND, CDTEXT)},
       "BT(new)CE"},
      {"no begin", {Color(), TextRecord("old"), Color(), Bracket(CDEND, CDTEXT)}, "CT(new)"},
  };
  // Each case builds its own session, item and writer, so no output carries over between cases.
  for (const Case &c : cases) {
    LSXLsiSession session;
    BoundItem bound(&session, 0, "Body");
    std::unique_ptr<WriterContext> writer(new WriterContext{});
    writer->session = &session;
    writer->item = &bound.item;
    ASSERT_EQ(CreateBodyItem(writer.get()), 0);
    Envelope envelope;
    for (const Bytes &record : c.envelope) envelope.Add(record);
    // A text header with font bytes 1 and 10, the same as TextRecord uses.
    const uint8_t header[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
    EXPECT_EQ(corvel::WriteTextEnvelopeData(envelope.body.firstNode, "new", 3, header, writer.get()), 0) << c.name;
    EXPECT_EQ(TextsOf(record_test::NodeRecords(bound.item.context->outputBody)), c.expected) << c.name;
  }
}

// WriteTextEnvelope replays the envelope with its own old texts. Everything past the bracket's end
// is left out, as the trailing "z" shows.
TEST_F(PrimitivesTest, EnvelopeAroundItsOldText) {
  struct Case {
    const char *name;
    std::vector<Bytes> envelope;
    const char *expected;
  };
  const Case cases[] = {
      {"every old text is written again",
       {Bracket(CDBEGIN, CDTEXT), TextRecord("a"), TextRecord("b"), Color(), Bracket(CDEND, CDTEXT), TextRecord("z")},
       "BT(a)T(b)CE"},
      {"no begin: the run of texts", {Color(), TextRecord("a"), TextRecord("b"), Color()}, "CT(a)T(b)"},
      {"envelope without text", {Bracket(CDBEGIN, CDTEXT), Color(), Bracket(CDEND, CDTEXT)}, "BCE"},
  };
  for (const Case &c : cases) {
    LSXLsiSession session;
    BoundItem bound(&session, 0, "Body");
    std::unique_ptr<WriterContext> writer(new WriterContext{});
    writer->session = &session;
    writer->item = &bound.item;
    ASSERT_EQ(CreateBodyItem(writer.get()), 0);
    Envelope envelope;
    for (const Bytes &record : c.envelope) envelope.Add(record);
    EXPECT_EQ(corvel::WriteTextEnvelope(envelope.body.firstNode, writer.get()), 0) << c.name;
    EXPECT_EQ(TextsOf(record_test::NodeRecords(bound.item.context->outputBody)), c.expected) << c.name;
  }
  // A null envelope start writes nothing and returns 0. This call uses the fixture's writer, which
  // the cases above never touched, so its output stays empty.
  EXPECT_EQ(corvel::WriteTextEnvelope(nullptr, writer.get()), 0);
  EXPECT_TRUE(Written().empty());
}

// The engine's named forms take the envelope start and the writer from the
// running operation's state.
TEST_F(PrimitivesTest, EnvelopesOfTheRunningOperation) {
  // The same source envelope serves both passes; only the state's envelopeStart changes.
  Envelope envelope;
  envelope.Add(Bracket(CDBEGIN, CDTEXT));
  envelope.Add(TextRecord("old"));
  envelope.Add(Color());
  envelope.Add(Bracket(CDEND, CDTEXT));
  for (bool withStart : {true, false}) {
    LSXLsiSession session;
    BoundItem bound(&session, 0, "Body");
    // The operation state carries its own writer, wired up the same way as the fixture's.
    std::unique_ptr<ChunkProcessState> state(new ChunkProcessState{});
    state->session = &session;
    state->writer.session = &session;
    state->writer.item = &bound.item;
    ASSERT_EQ(CreateBodyItem(&state->writer), 0);
    state->envelopeStart = withStart ? envelope.body.firstNode : nullptr;
    EXPECT_EQ(GenerateTextEnvelopeData("new", 3, nullptr, state.get()), 0);
    // Without a start, the data form writes the bare new text and the replay writes nothing, which
    // gives "T(new)".
    EXPECT_EQ(GenerateTextEnvelope(nullptr, state.get()), 0);
    EXPECT_EQ(TextsOf(record_test::NodeRecords(bound.item.context->outputBody)),
              withStart ? "BT(new)CEBT(old)CE" : "T(new)");
  }
  // Both named forms refuse a null state with kStatusArgument.
  EXPECT_EQ(GenerateTextEnvelopeData("x", 1, nullptr, nullptr), corvel::kStatusArgument);
  EXPECT_EQ(GenerateTextEnvelope(nullptr, nullptr), corvel::kStatusArgument);
}

TEST_F(PrimitivesTest, EnvelopeStopsAtTheFirstFailure) {
  // The leading table end is refused by the writer: nothing after it is written.
  Envelope envelope;
  // A bare table end is refused because no table is open.
  Bytes tableEnd(6, 0);
  tableEnd[0] = static_cast<char>(CDTABLEEND);
  tableEnd[1] = 6;
  envelope.Add(tableEnd);
  envelope.Add(Bracket(CDBEGIN, CDTEXT));
  envelope.Add(TextRecord("old"));
  envelope.Add(Bracket(CDEND, CDTEXT));
  // The message routine is replaced with one that shows nothing and returns 0 while the refusals
  // happen. It is reset to null afterwards so later tests use the default.
  NotesStandInSetMessageRoutine([](const char *, uint16_t) -> NotesStatus { return 0; });
  EXPECT_EQ(corvel::WriteTextEnvelopeData(envelope.body.firstNode, "x", 1, nullptr, writer.get()), corvel::kStatusNesting);
  EXPECT_EQ(corvel::WriteTextEnvelope(envelope.body.firstNode, writer.get()), corvel::kStatusNesting);
  NotesStandInSetMessageRoutine(nullptr);
  // Neither call wrote anything: the records after the refused table end never reached the output.
  EXPECT_TRUE(Written().empty());
}

}  // namespace
