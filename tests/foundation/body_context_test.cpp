// labels: records
// The record list of a body: node primitives, walks, reading item values into
// nodes and writing nodes back into item values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "record_builders.h"

using namespace record_test;
using corvel::kStatusRecordDamaged;

namespace {

// Owns a BodyContext and frees its nodes at the end of a test.
struct Body {
  BodyContext context;
  // Runs on every exit from a test, including after a failed ASSERT, so nodes still linked into
  // the list are released; a node a test unlinks itself is no longer reached from here and the
  // test must free it.
  ~Body() { corvel::FreeRecordList(&context); }
  BodyContext *operator->() { return &context; }
  BodyContext *get() { return &context; }
};

// Builds a node from the signature and length in the record's own header and appends it.
// AppendNumbersAndWalks checks that the node owns a copy of the bytes, so the temporary passed as
// record may go away after the call.
CDRecordNode *Append(Body &body, const Bytes &record) {
  corvel::CDRecordHeader header;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(corvel::ReadCDHeader(record.data(), record.size(), &header));
  CDRecordNode *node = corvel::MakeRecordNode(record.data(), header.signature, header.length, 0);
  corvel::AppendRecordNode(body.get(), node);
  return node;
}

// The chain from first to last through next must be the reverse of the chain
// from last to first through previous; returns the record numbers in order.
std::vector<uint16_t> CheckedNumbers(Body &body) {
  std::vector<CDRecordNode *> forward;
  // Passing nullptr as the current node asks for the first node, so this walks the list the way
  // library callers do rather than through firstNode.
  for (CDRecordNode *n = GetNextCDRecord(body.get(), nullptr); n != nullptr; n = GetNextCDRecord(body.get(), n)) {
    forward.push_back(n);
  }
  std::vector<CDRecordNode *> backward;
  // Inserting at the front turns the walk from the last node back into first-to-last order, so the
  // two vectors compare element by element.
  for (CDRecordNode *n = body->lastNode; n != nullptr; n = n->previous) backward.insert(backward.begin(), n);
  EXPECT_EQ(forward, backward);
  if (!forward.empty()) {
    // Both ends must be closed: nothing before the first node, and the body's lastNode must be the
    // node the forward walk ended on.
    EXPECT_EQ(forward.front()->previous, nullptr);
    EXPECT_EQ(forward.back(), body->lastNode);
  }
  std::vector<uint16_t> numbers;
  for (CDRecordNode *n : forward) numbers.push_back(n->recordNumber);
  return numbers;
}

// Drops the 2-byte type word that opens every value, leaving only the record bytes so values can
// be joined and compared.
std::string Records(const std::string &value) { return value.substr(2); }

// ---- Nodes and the list -------------------------------------------------

TEST(RecordList, AppendNumbersAndWalks) {
  Body body;
  // An empty body walks to nothing rather than failing.
  EXPECT_EQ(GetNextCDRecord(body.get(), nullptr), nullptr);
  // Appended nodes are numbered 1, 2, 3 in append order.
  CDRecordNode *a = Append(body, Byte(CDPARAGRAPH, 2));
  CDRecordNode *b = Append(body, Word(CDTEXT, 11));
  CDRecordNode *c = Append(body, Byte(CDPABREFERENCE, 4));
  EXPECT_EQ(CheckedNumbers(body), (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(GetNextCDRecord(body.get(), nullptr), a);
  EXPECT_EQ(GetNextCDRecord(body.get(), c), nullptr);
  // A null body gives null instead of being dereferenced.
  EXPECT_EQ(GetNextCDRecord(nullptr, nullptr), nullptr);
  EXPECT_EQ(GetPreviousCDRecord(body.get(), nullptr), nullptr) << "a null node is not the last node";
  EXPECT_EQ(GetPreviousCDRecord(body.get(), a), nullptr);
  EXPECT_EQ(GetPreviousCDRecord(body.get(), b), a);
  EXPECT_EQ(GetPreviousCDRecord(nullptr, b), nullptr);
  EXPECT_EQ(b->flags, corvel::kNodeOwnsData);
  EXPECT_EQ(b->length, 11u);
  // Word(CDTEXT, 11) has an odd length, so index 11 is just past the record, where the copy keeps
  // one pad byte set to zero.
  EXPECT_EQ(b->data[11], 0) << "an odd record's copy carries a zero pad byte";
}

TEST(RecordList, InsertKeepsNumbersAndEnds) {
  Body body;
  CDRecordNode *a = Append(body, Byte(CDPARAGRAPH, 2));
  CDRecordNode *b = Append(body, Byte(CDPARAGRAPH, 2));
  CDRecordNode *front = corvel::MakeRecordNode(Byte(CDBEGIN, 6).data(), CDBEGIN, 6, 0);
  CDRecordNode *middle = corvel::MakeRecordNode(Byte(CDEND, 6).data(), CDEND, 6, 0);
  CDRecordNode *back = corvel::MakeRecordNode(Byte(CDEND, 6).data(), CDEND, 6, 0);
  // Preset numbers show that inserting never renumbers: the expected order 40, 1, 41, 2, 42 keeps
  // every node's own number.
  front->recordNumber = 40;
  middle->recordNumber = 41;
  back->recordNumber = 42;
  // Inserting before the first node and after the last must also move the body's firstNode and
  // lastNode, as checked below.
  corvel::InsertRecordNodeBefore(body.get(), a, front);
  corvel::InsertRecordNodeAfter(body.get(), a, middle);
  corvel::InsertRecordNodeAfter(body.get(), b, back);
  EXPECT_EQ(body->firstNode, front);
  EXPECT_EQ(body->lastNode, back);
  EXPECT_EQ(CheckedNumbers(body), (std::vector<uint16_t>{40, 1, 41, 2, 42}));
}

TEST(RecordList, BareNodeInsertLeavesTheBodyToTheCaller) {
  Body body;
  Append(body, Byte(CDPARAGRAPH, 2));
  CDRecordNode *b = Append(body, Byte(CDPARAGRAPH, 2));
  CDRecordNode *tail = corvel::MakeRecordNode(Byte(CDEND, 6).data(), CDEND, 6, 0);
  tail->recordNumber = 7;
  // The node's own InsertAfter only links the two nodes, so the body's lastNode goes stale and
  // still points at b.
  b->InsertAfter(tail);
  EXPECT_EQ(body->lastNode, b) << "the node method does not touch the body";
  // Appending finds the true end first and numbers after it.
  CDRecordNode *next = Append(body, Byte(CDPARAGRAPH, 2));
  EXPECT_EQ(tail->next, next);
  // Append numbers the new node as one past the true last node: tail is 7, so the new node is 8.
  EXPECT_EQ(next->recordNumber, 8);
  EXPECT_EQ(CheckedNumbers(body), (std::vector<uint16_t>{1, 2, 7, 8}));
}

TEST(RecordList, UnlinkFromEveryPosition) {
  Body body;
  CDRecordNode *nodes[4];
  for (CDRecordNode *&node : nodes) node = Append(body, Byte(CDPARAGRAPH, 2));
  // Unlinking the node the body is currently on must also clear currentNode so it never points at
  // a node outside the list.
  body->currentNode = nodes[1];
  // Unlinks a middle node, then the first node, then the last node, then the only node left,
  // covering every position.
  corvel::UnlinkRecordNode(body.get(), nodes[1]);
  EXPECT_EQ(body->currentNode, nullptr);
  corvel::UnlinkRecordNode(body.get(), nodes[0]);
  corvel::UnlinkRecordNode(body.get(), nodes[3]);
  EXPECT_EQ(CheckedNumbers(body), (std::vector<uint16_t>{3}));
  EXPECT_EQ(body->firstNode, nodes[2]);
  for (int i : {0, 1, 3}) {
    // Unlinked nodes come back with both links cleared and no longer belong to the body, so the
    // test frees them itself.
    EXPECT_EQ(nodes[i]->next, nullptr);
    EXPECT_EQ(nodes[i]->previous, nullptr);
    corvel::FreeRecordNode(nodes[i]);
  }
  // Removing the only remaining node empties the body, so both ends become null.
  corvel::UnlinkRecordNode(body.get(), nodes[2]);
  EXPECT_EQ(body->firstNode, nullptr);
  EXPECT_EQ(body->lastNode, nullptr);
  corvel::FreeRecordNode(nodes[2]);
}

TEST(RecordList, FreeingReleasesOwnedDataAndPayloads) {
  // Run under the leak checker: every payload kind, an owned text block, and
  // a node that only borrows its data.
  Body body;
  CDRecordNode *text = Append(body, Word(CDTEXT, 12));
  auto *converted = new corvel::TextPayload;
  converted->text = new char[20];
  converted->length = 20;
  text->payload = converted;
  // The flag marks the converted text as belonging to the payload, so freeing the node also
  // releases that array.
  text->flags |= corvel::kNodePayloadOwnsText;

  CDRecordNode *inner = Append(body, Word(CDTEXT, 12));
  auto *borrowed = new corvel::TextPayload;
  // This text points into the node's own data, 8 bytes in, and no owns-text flag is set, so only
  // the payload object itself is to be released.
  borrowed->text = inner->data + 8;
  borrowed->length = 4;
  inner->payload = borrowed;

  CDRecordNode *table = Append(body, Byte(CDTABLEBEGIN, 14));
  table->payload = new corvel::TablePayload;
  CDRecordNode *cell = Append(body, Byte(CDNESTEDTABLECELL, 18));
  // The cell payload refers back to the table node; both stay in the list after the partial free
  // below.
  cell->payload = new corvel::CellPayload{nullptr, table};
  Append(body, Long(CDGRAPHIC, 28))->payload = new corvel::ImageOffsetPayload;
  Append(body, Long(CDBITMAPHEADER, 38))->payload = new corvel::ImageOffsetPayload;

  Bytes stackRecord = Byte(CDPARAGRAPH, 2);
  // Built by hand rather than through MakeRecordNode, with data pointing into stackRecord's
  // buffer, which the vector owns.
  CDRecordNode *loan = new CDRecordNode;
  loan->signature = CDPARAGRAPH;
  loan->length = 2;
  loan->data = stackRecord.data();
  corvel::AppendRecordNode(body.get(), loan);

  // Frees the nodes after cell (the two image nodes and the hand-built node), leaving nodes 1 to 4
  // and making cell the last node.
  corvel::FreeRecordNodesAfter(body.get(), cell);
  EXPECT_EQ(body->lastNode, cell);
  EXPECT_EQ(CheckedNumbers(body), (std::vector<uint16_t>{1, 2, 3, 4}));
  corvel::FreeRecordList(body.get());
  EXPECT_EQ(body->firstNode, nullptr);
  EXPECT_EQ(body->lastNode, nullptr);
  // Reading stackRecord after the list is freed shows that its buffer was not released along with
  // the node.
  EXPECT_EQ(stackRecord[0], static_cast<char>(CDPARAGRAPH)) << "borrowed data is left alone";
}

TEST(RecordList, GetBodyRecordReadsTheThreeForms) {
  const Bytes byteForm = {static_cast<char>(0x85), 0x0A};
  // The second byte picks the form here: 0xFF gives a 16-bit signature 0xFF85 and a 16-bit length
  // of 30.
  const Bytes wordForm = {static_cast<char>(0x85), static_cast<char>(0xFF), 30, 0};
  // A zero second byte gives signature 0x85 and a 32-bit length from the next four bytes,
  // 0x00011170 = 70000; in byteForm the second byte, 0x0A, is itself the length.
  const Bytes longForm = {static_cast<char>(0x85), 0, 0x70, 0x11, 0x01, 0};
  const Bytes zeroLength = {static_cast<char>(0x85), static_cast<char>(0xFF), 0, 0};
  const Bytes zeroSignature = {0, 0, 8, 0, 0, 0};
  uint32_t length = 99;
  uint16_t signature = 99;
  EXPECT_EQ(GetBodyRecord(byteForm.data(), &length, &signature), 0);
  EXPECT_EQ(signature, 0x85);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(GetBodyRecord(wordForm.data(), &length, &signature), 0);
  EXPECT_EQ(signature, 0xFF85);
  EXPECT_EQ(length, 30u);
  EXPECT_EQ(GetBodyRecord(longForm.data(), &length, &signature), 0);
  EXPECT_EQ(signature, 0x85);
  EXPECT_EQ(length, 70000u);
  // A zero length or a zero signature is reported as not found.
  EXPECT_EQ(GetBodyRecord(zeroLength.data(), &length, &signature), corvel::kStatusItemNotFound);
  EXPECT_EQ(GetBodyRecord(zeroSignature.data(), &length, &signature), corvel::kStatusItemNotFound);
  EXPECT_EQ(length, 70000u) << "outputs are left alone on failure";
}

// ---- Item values --------------------------------------------------------

struct Collected {
  std::vector<std::string> values;
  // -1 never matches a values count, so by default every hand-over succeeds.
  int failAt = -1;  // index of the value whose hand-over fails
};

// Sink callback: stores each value it is handed, or returns a nonzero status at failAt before
// storing, so values holds only what was accepted.
ZarnoStatus Collect(const char *value, size_t length, void *context) {
  Collected *collected = static_cast<Collected *>(context);
  if (static_cast<int>(collected->values.size()) == collected->failAt) return 3081;
  collected->values.emplace_back(value, length);
  return 0;
}

ZarnoStatus WriteAll(Body &body, Collected *out, size_t rollOverAt = corvel::kItemValueLimit,
                     const CDRecordNode **bad = nullptr, size_t *count = nullptr) {
  // The scratch buffer is one full value long, and by default the roll-over threshold equals that
  // limit. The library takes count before bad, the reverse of this helper's parameter order.
  std::vector<char> buffer(corvel::kItemValueLimit);
  return corvel::WriteRecordValues(body.get(), buffer.data(), buffer.size(), rollOverAt, Collect, out, count, bad);
}

std::vector<Placed> MixedRecords() {
  // All three forms, odd lengths with whatever pad byte a platform left, and
  // records at the edges of the byte form.
  return {
      {Word(CDPABDEFINITION, 90)},
      {Byte(CDPABREFERENCE, 4)},
      {Byte(CDPARAGRAPH, 2)},
      {Word(CDTEXT, 13, 40), 0xFF},
      {Byte(CDTEXTCOLOR, 8)},
      {Byte(CDSTYLENAME, 253), 0x3F},
      {Byte(CDSTYLENAME, 254)},
      {Long(CDGRAPHIC, 28)},
      {Long(CDIMAGESEGMENT, 1001), 0x01},
      {Word(CDTEXT, 9, 90), 0x00},
      {Word(0xFF87, 6)},
  };
}

TEST(BodyValues, ReadAndWriteBackByteExact) {
  const std::vector<Placed> records = MixedRecords();
  const std::string value = MakeValue(records);
  Body body;
  BodyItemSegment segment;
  size_t errorOffset = 0;
  ASSERT_EQ(corvel::ReadValueRecords(body.get(), value.data(), value.size(), &segment, &errorOffset), 0);

  std::vector<uint16_t> expectedNumbers;
  size_t i = 0;
  for (CDRecordNode *n = body->firstNode; n != nullptr; n = n->next, ++i) {
    ASSERT_LT(i, records.size());
    corvel::CDRecordHeader header;
    // Reads the header from the expected record bytes to get the signature the node should carry.
    corvel::ReadCDHeader(records[i].record.data(), records[i].record.size(), &header);
    EXPECT_EQ(n->signature, header.signature) << i;
    EXPECT_EQ(n->length, records[i].record.size()) << i;
    EXPECT_EQ(0, std::memcmp(n->data, records[i].record.data(), n->length)) << i;
    // Reading keeps each odd record's pad byte as found in the value, which lets the write-back
    // reproduce it byte for byte.
    EXPECT_EQ(n->padByte, records[i].pad) << i;
    EXPECT_TRUE(n->flags & corvel::kNodeOwnsData);
    expectedNumbers.push_back(static_cast<uint16_t>(i + 1));
  }
  EXPECT_EQ(i, records.size());
  EXPECT_EQ(CheckedNumbers(body), expectedNumbers);
  // The segment records the first and last record numbers read from this value: 1 and 11 here.
  EXPECT_EQ(segment.firstRecordNumber, 1);
  EXPECT_EQ(segment.lastRecordNumber, records.size());

  Collected out;
  ASSERT_EQ(WriteAll(body, &out), 0);
  ASSERT_EQ(out.values.size(), 1u);
  // All eleven records fit below the limit, so exactly one value is written, equal to the input.
  EXPECT_EQ(out.values[0], value);
}

TEST(BodyValues, SecondValueContinuesTheNumbers) {
  const std::string first = MakeValue({{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 10)}});
  const std::string second = MakeValue({{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 11)}, {Byte(CDPARAGRAPH, 2)}});
  Body body;
  BodyItemSegment segments[2];
  segments[1].itemNumber = 1;
  ASSERT_EQ(corvel::ReadValueRecords(body.get(), first.data(), first.size(), &segments[0], nullptr), 0);
  // The second read numbers on from the body's last node, so its records become 3 to 5 rather than
  // 1 to 3.
  ASSERT_EQ(corvel::ReadValueRecords(body.get(), second.data(), second.size(), &segments[1], nullptr), 0);
  EXPECT_EQ(CheckedNumbers(body), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(segments[0].firstRecordNumber, 1);
  EXPECT_EQ(segments[0].lastRecordNumber, 2);
  EXPECT_EQ(segments[1].firstRecordNumber, 3);
  EXPECT_EQ(segments[1].lastRecordNumber, 5);

  // Just past node 4 inside the second value: type word, 2-byte paragraph,
  // 11-byte text and its pad.
  CDRecordNode *fourth = body->firstNode->next->next->next;
  // The offset is counted within the segment's own value: 2 + 2 + 12 = 16.
  EXPECT_EQ(CalculateImageOffsetWord(nullptr, &segments[1], fourth), 2 + 2 + 12);
  // After the last node the offset reaches the end of the value: 2 + 2 + 12 + 2 = 18 bytes.
  EXPECT_EQ(CalculateImageOffsetWord(nullptr, &segments[1], body->lastNode), second.size());
  EXPECT_EQ(CalculateImageOffsetWord(nullptr, &segments[0], body->firstNode->next), first.size());
}

TEST(BodyValues, EmptyValueReadsNothing) {
  const std::string value = MakeValue({});
  Body body;
  // Both the segment and the error offset may be null.
  EXPECT_EQ(corvel::ReadValueRecords(body.get(), value.data(), value.size(), nullptr, nullptr), 0);
  EXPECT_EQ(body->firstNode, nullptr);
}

// Zero bytes after the last record end the walk: the records before them are
// read and nothing else is.
TEST(BodyValues, TrailingZeroWordEndsTheRecords) {
  const std::string good = MakeValue({{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 10)}});
  // Even a single stray zero byte is accepted as an end, unlike the single 0x81 byte in the damage
  // cases below.
  for (size_t zeros : {size_t{1}, size_t{2}, size_t{3}, size_t{8}}) {
    std::string value = good + std::string(zeros, '\0');
    Body body;
    size_t offset = 999;
    EXPECT_EQ(corvel::ReadValueRecords(body.get(), value.data(), value.size(), nullptr, &offset), 0) << zeros;
    ASSERT_NE(body->firstNode, nullptr);
    EXPECT_EQ(body->firstNode->signature, CDPARAGRAPH);
    ASSERT_NE(body->firstNode->next, nullptr);
    EXPECT_EQ(body->firstNode->next->signature, CDTEXT);
    EXPECT_EQ(body->firstNode->next->next, nullptr);
  }
}

TEST(BodyValues, DamagedValuesGiveTheOffsetAndKeepTheList) {
  // Type word 2 + paragraph 2 + text 10 = 14, so every damaged tail starts at offset 14.
  const std::string good = MakeValue({{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 10)}});  // 14 bytes
  auto withTail = [&good](std::vector<uint8_t> tail) {
    std::string value = good;
    value.append(tail.begin(), tail.end());
    return value;
  };
  std::string badType = good;
  // Changing the type word makes the whole value refused as not rich text, reported at offset 0.
  badType[0] = 5;
  std::string tooLongForLimit = good;
  {
    // A long-form record two bytes over kMaxRecordLength is refused even though its header is well
    // formed.
    Bytes huge = Long(CDIMAGESEGMENT, corvel::kMaxRecordLength + 2);
    tooLongForLimit.append(huge.begin(), huge.end());
  }
  struct DamageCase {
    const char *name;
    std::string value;
    ZarnoStatus status;
    size_t offset;
  };
  const DamageCase cases[] = {
      {"zero length, word form", withTail({0x85, 0xFF, 0, 0}), kStatusRecordDamaged, 14},
      {"zero signature, long form", withTail({0, 0, 6, 0, 0, 0}), kStatusRecordDamaged, 14},
      {"zero signature, byte form", withTail({0x00, 0x04, 1, 2}), kStatusRecordDamaged, 14},
      {"length shorter than header", withTail({0x85, 0xFF, 2, 0}), kStatusRecordDamaged, 14},
      {"past the end", withTail({0x85, 0xFF, 12, 0, 1, 2, 3, 4}), kStatusRecordDamaged, 14},
      {"one stray byte", withTail({0x81}), kStatusRecordDamaged, 14},
      {"word header cut", withTail({0x85, 0xFF, 12}), kStatusRecordDamaged, 14},
      {"long header cut", withTail({0x99, 0x00, 30, 0, 0}), kStatusRecordDamaged, 14},
      {"above the record limit", tooLongForLimit, kStatusRecordDamaged, 14},
      {"not composite", badType, corvel::kStatusNotRichText, 0},
      {"no type word", std::string(1, '\1'), corvel::kStatusNotRichText, 0},
  };
  for (const DamageCase &c : cases) {
    Body body;
    // The body already holds a node, so each case also shows that a failed read leaves earlier
    // nodes alone and appends none of the good records before the damage.
    CDRecordNode *kept = Append(body, Byte(CDPARAGRAPH, 2));
    BodyItemSegment segment;
    segment.firstRecordNumber = 1;
    segment.lastRecordNumber = 1;
    size_t offset = 999;
    EXPECT_EQ(corvel::ReadValueRecords(body.get(), c.value.data(), c.value.size(), &segment, &offset), c.status)
        << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
    EXPECT_EQ(body->firstNode, kept) << c.name;
    EXPECT_EQ(body->lastNode, kept) << c.name << ": a failed read appends nothing";
    EXPECT_EQ(kept->next, nullptr) << c.name;
    // The segment is not updated when the read fails.
    EXPECT_EQ(segment.lastRecordNumber, 1) << c.name;
  }
}

TEST(BodyValues, WalkStopsAtACallbackResult) {
  const std::string value = MakeValue({{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 10)}, {Byte(CDPARAGRAPH, 2)}});
  int seen = 0;
  auto stopAtText = [](const corvel::ValueRecord &record, void *context) -> ZarnoStatus {
    ++*static_cast<int *>(context);
    // Returns zero for the paragraph and kStatusArgument for the text: the walk stops there,
    // returns that status, and never reaches the third record.
    return record.signature == CDTEXT ? corvel::kStatusArgument : 0;
  };
  EXPECT_EQ(corvel::WalkValueRecords(value.data(), value.size(), stopAtText, &seen, nullptr), corvel::kStatusArgument);
  EXPECT_EQ(seen, 2);
}

TEST(BodyValues, EmptyListWritesNothingAndAnyRecordIsWritten) {
  Body body;
  Collected out;
  // An empty list never calls the sink.
  EXPECT_EQ(WriteAll(body, &out), 0);
  EXPECT_TRUE(out.values.empty());

  // A list of one 2-byte record is a real field and is written.
  Append(body, Byte(CDPARAGRAPH, 2));
  ASSERT_EQ(WriteAll(body, &out), 0);
  ASSERT_EQ(out.values.size(), 1u);
  EXPECT_EQ(out.values[0], MakeValue({{Byte(CDPARAGRAPH, 2)}}));
}

TEST(BodyValues, ListOver64KRollsOverAndReadsBackWhole) {
  Body body;
  std::vector<Placed> placed;
  for (int i = 0; i < 90; ++i) {
    // Every third record uses the long form with an odd length, 1001 bytes padded to 1002, so
    // rolling over has to count pads; the rest use the word form. Together they take 30 × 1002 +
    // 60 × 1000 = 90,060 bytes.
    Bytes record = i % 3 == 0 ? Long(CDIMAGESEGMENT, 1001, static_cast<uint8_t>(i)) : Word(CDTEXT, 1000, static_cast<uint8_t>(i));
    placed.push_back({record});
    Append(body, record);
  }
  Collected out;
  size_t count = 0;
  ASSERT_EQ(WriteAll(body, &out, corvel::kItemValueLimit, nullptr, &count), 0);
  ASSERT_EQ(out.values.size(), 2u);
  EXPECT_EQ(count, 2u);
  std::string joined;
  for (const std::string &value : out.values) {
    EXPECT_LE(value.size(), corvel::kItemValueLimit);
    // Each value opens with the type word 1.
    EXPECT_EQ(corvel::ReadU16(value.data(), 0), 1);
    joined += Records(value);
  }
  // Joining the values without their type words gives the single-value image, so splits fall only
  // between records and no bytes are lost or repeated.
  EXPECT_EQ(joined, Records(MakeValue(placed)));
  // Adding 1002, the largest padded record, must overflow the limit, which shows the writer did
  // not roll over while another record still fitted.
  EXPECT_GT(out.values[0].size() + 1002, corvel::kItemValueLimit) << "the first value is filled before rolling over";

  Body reread;
  BodyItemSegment segments[2];
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(corvel::ReadValueRecords(reread.get(), out.values[i].data(), out.values[i].size(), &segments[i], nullptr), 0);
  }
  std::vector<uint16_t> numbers = CheckedNumbers(reread);
  ASSERT_EQ(numbers.size(), 90u);
  EXPECT_EQ(numbers.back(), 90);
  // The second value's numbers continue from the first, so rereading both gives 1 to 90.
  EXPECT_EQ(segments[1].firstRecordNumber, segments[0].lastRecordNumber + 1);
  for (CDRecordNode *a = body->firstNode, *b = reread->firstNode; a != nullptr; a = a->next, b = b->next) {
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->length, b->length);
    EXPECT_EQ(0, std::memcmp(a->data, b->data, a->length));
  }
}

TEST(BodyValues, RollOverThresholdCountsPadding) {
  // 60 records of 1,000 bytes with a threshold of 49,022 value bytes: the
  // first value holds 49 records.
  Body body;
  for (int i = 0; i < 60; ++i) Append(body, Word(CDTEXT, 1000));
  Collected out;
  // Type word 2 + 49 × 1000 = 49,002 fits within 49,022, while a 50th record would make 50,002, so
  // 49 records go in the first value and 11 in the second.
  ASSERT_EQ(WriteAll(body, &out, 49022), 0);
  ASSERT_EQ(out.values.size(), 2u);
  EXPECT_EQ(out.values[0].size(), 2u + 49000u);
  EXPECT_EQ(out.values[1].size(), 2u + 11000u);

  // Odd records take their pad byte into the count: two records of 24,509
  // bytes fit 49,021 bytes only without their pads.
  Body odd;
  for (int i = 0; i < 2; ++i) Append(odd, Word(CDTEXT, 24509));
  Collected oddOut;
  // With pads: 2 + 2 × 24,510 = 49,022 > 49,021, so two values. Without pads it would be 49,020
  // and fit.
  ASSERT_EQ(WriteAll(odd, &oddOut, 49021), 0);
  EXPECT_EQ(oddOut.values.size(), 2u);

  // Records that fill the threshold to the byte stay in one value, pads
  // included.
  Collected exact;
  // The threshold equals 49 records exactly (49,002), so the first value is filled to the byte and
  // still holds all 49.
  ASSERT_EQ(WriteAll(body, &exact, 2 + 49000), 0);
  ASSERT_EQ(exact.values.size(), 2u);
  EXPECT_EQ(exact.values[0].size(), 2u + 49000u);
  Collected oddExact;
  // 2 + 49,020 = 49,022 exactly, so both padded records stay in one value.
  ASSERT_EQ(WriteAll(odd, &oddExact, 2 + 2 * 24510), 0);
  EXPECT_EQ(oddExact.values.size(), 1u);

  // A record longer than the threshold alone still goes into one value.
  Body big;
  Append(big, Byte(CDPARAGRAPH, 2));
  // 4 + 60,000 passes 49,022, so the big record starts a second value of its own, 60,002 bytes,
  // even though that alone is over the threshold.
  Append(big, Word(CDTEXT, 60000));
  Collected bigOut;
  ASSERT_EQ(WriteAll(big, &bigOut, 49022), 0);
  ASSERT_EQ(bigOut.values.size(), 2u);
  EXPECT_EQ(bigOut.values[1].size(), 60002u);
}

TEST(BodyValues, BadNodesAreRefusedBeforeAnyValue) {
  struct BadCase {
    const char *name;
    void (*spoil)(CDRecordNode *node);
  };
  const BadCase cases[] = {
      {"length above the limit", [](CDRecordNode *n) { n->length = corvel::kMaxRecordLength + 1; }},
      // A table begin whose length byte was changed while the node kept its own.
      {"header disagrees", [](CDRecordNode *n) { n->data[1] = 14; }},
      {"no data", [](CDRecordNode *n) {
         // The data was allocated as an array for the node, so it is released with delete[] before
         // being cleared.
         delete[] n->data;
         n->data = nullptr;
       }},
  };
  for (const BadCase &c : cases) {
    Body body;
    // 80,000 bytes of good records come before the bad node, yet no value reaches the sink: all
    // nodes are checked before writing starts.
    for (int i = 0; i < 40; ++i) Append(body, Word(CDTEXT, 2000));
    CDRecordNode *bad = Append(body, Byte(CDTABLEBEGIN, 16));
    Append(body, Byte(CDPARAGRAPH, 2));
    c.spoil(bad);
    Collected out;
    const CDRecordNode *reported = nullptr;
    EXPECT_EQ(WriteAll(body, &out, corvel::kItemValueLimit, &reported), kStatusRecordDamaged) << c.name;
    EXPECT_EQ(reported, bad) << c.name;
    EXPECT_TRUE(out.values.empty()) << c.name;
    // Restores the length the first case changed before the list is freed.
    bad->length = 16;
  }
}

TEST(BodyValues, RecordLongerThanTheBufferIsRefused) {
  Body body;
  Append(body, Word(CDTEXT, 5000));
  std::vector<char> buffer(4096);
  Collected out;
  const CDRecordNode *reported = nullptr;
  // The value would need 2 + 5000 bytes but the buffer holds 4096, so the node is refused and
  // reported.
  EXPECT_EQ(corvel::WriteRecordValues(body.get(), buffer.data(), buffer.size(), 0, Collect, &out, nullptr, &reported),
            kStatusRecordDamaged);
  EXPECT_EQ(reported, body->firstNode);
}

TEST(BodyValues, SinkFailureStopsTheWriting) {
  Body body;
  // 200,000 bytes need several values; the sink fails on the second one.
  for (int i = 0; i < 200; ++i) Append(body, Word(CDTEXT, 1000));
  Collected out;
  out.failAt = 1;
  size_t count = 99;
  EXPECT_EQ(WriteAll(body, &out, corvel::kItemValueLimit, nullptr, &count), 3081);
  EXPECT_EQ(out.values.size(), 1u);
  // The writer returns the sink's own status, and count holds only the one value the sink
  // accepted.
  EXPECT_EQ(count, 1u);
}

}  // namespace
