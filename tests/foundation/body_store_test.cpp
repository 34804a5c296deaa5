// labels: records
// Reading the items of a field into a record list: numbering across items,
// segments, payloads, options, and fields that cannot be read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "records_fixture.h"

namespace {

using corvel::ReadU16;
using corvel::WriteU16;
using record_test::BoundItem;
using record_test::Byte;
using record_test::Bytes;
using record_test::Long;
using record_test::MakeValue;
using record_test::Placed;
using record_test::Word;

// Builds a 6-byte begin or end record: the word at offset 2 is zero and the word at offset 4 names
// the signature of the records it brackets, which is what the colour test varies.
Bytes Bracket(uint8_t signature, uint16_t bracketed) {
  Bytes record = Byte(signature, 6);
  WriteU16(record.data(), 2, 0);
  WriteU16(record.data(), 4, bracketed);
  return record;
}
// Builds a CDTEXT record whose length is 8 plus the text, with the text copied in at offset 8;
// Text("abc") gives an 11-byte, odd record.
Bytes Text(const std::string &text) {
  Bytes record = Word(CDTEXT, static_cast<uint32_t>(8 + text.size()));
  std::copy(text.begin(), text.end(), record.begin() + 8);
  return record;
}
// Builds an 18-byte cell record with its row in byte 2 and its column in byte 3; passing another
// signature makes a nested-table cell.
Bytes Cell(uint8_t row, uint8_t column, uint8_t signature = CDTABLECELL) {
  Bytes record = Byte(signature, 18);
  record[2] = static_cast<char>(row);
  record[3] = static_cast<char>(column);
  return record;
}

class StoreTest : public record_test::NoteTest {
 protected:
  // Reads the bound item's field into a new record list with the given drop-colour, text and
  // entity options; a status pointer, when given, receives the reason a read fails.
  BodyContext *Read(uint32_t dropColors = 0, uint32_t textOption = 0, uint32_t entityOption = 0,
                    ZarnoStatus *status = nullptr) {
    return StoreItemsAndRecords(&bound->item, dropColors, 0, nullptr, textOption, entityOption, 0, nullptr, status);
  }
  // CleanupBodyContext releases what the body holds before the body itself is deleted, so every
  // body passed here has to come from new.
  void Release(BodyContext *body) {
    CleanupBodyContext(&session, body);
    delete body;
  }
  // Rebinds to the named field of the current note; tests that replace the note call it again so
  // the bound item refers to the new one.
  void Bind(const char *name = "Body") { bound.reset(new BoundItem(&session, note, name)); }
  void SetUp() override {
    NoteTest::SetUp();
    Bind();
  }
  void TearDown() override {
    bound.reset();
    NoteTest::TearDown();
  }

  // Session handed to CleanupBodyContext and OwnBodyValues.
  LSXLsiSession session;
  // Item that every read starts from; reset in TearDown before the note is closed.
  std::unique_ptr<BoundItem> bound;
};

// Only items named Body count, whatever their letter case: the "Other" item between them is
// skipped and "body" becomes the third segment.
TEST_F(StoreTest, FieldOfSeveralItemsIsOneList) {
  AppendValue("Body", MakeValue({{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 11), 0x7F}}));
  Append("Other", NOTES_TYPE_TEXT, "between");
  AppendValue("Body", MakeValue({{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 12)}, {Byte(CDPARAGRAPH, 2)}}));
  AppendValue("body", MakeValue({{Word(CDTEXT, 9)}}));
  BodyContext *body = Read();
  ASSERT_NE(body, nullptr);
  std::vector<uint32_t> numbers;
  std::vector<bool> starts;
  for (CDRecordNode *n = GetNextCDRecord(body, nullptr); n != nullptr; n = GetNextCDRecord(body, n)) {
    numbers.push_back(n->recordNumber);
    starts.push_back((n->flags & corvel::kNodeValueStart) != 0);
  }
  // Record numbers run on across items, 1 to 6, instead of restarting in each item.
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  // The value-start flag marks the first record of each item after the first, records 3 and 6;
  // record 1 carries no flag.
  EXPECT_EQ(starts, (std::vector<bool>{false, false, true, false, false, true}));
  // The second node is the 11-byte text record, and the 0x7F byte stored after it is kept as its
  // pad.
  EXPECT_EQ(body->firstNode->next->padByte, 0x7F);
  std::vector<std::vector<uint32_t>> segments;
  for (BodyItemSegment *s = body->firstSegment; s != nullptr; s = s->next) {
    segments.push_back({s->itemNumber, s->firstRecordNumber, s->lastRecordNumber});
  }
  // Each entry is item number, first and last record number: the first item holds records 1-2, the
  // second 3-5, the third 6.
  EXPECT_EQ(segments, (std::vector<std::vector<uint32_t>>{{0, 1, 2}, {1, 3, 5}, {2, 6, 6}}));
  EXPECT_EQ(body->valueDataType, NOTES_TYPE_COMPOSITE);
  Release(body);
}

// A text list read with the text option set becomes a single CDTEXT record whose payload joins the
// entries with ';': entries "a" and "b" give "a;b".
TEST_F(StoreTest, ItemThatIsNotRichTextIsOneTextRecord) {
  std::string list(2, '\0');
  WriteU16(list.data(), 0, 2);
  list += std::string("\x01\x00\x01\x00", 4) + "ab";
  Append("Body", NOTES_TYPE_TEXT_LIST, list);
  BodyContext *body = Read(0, 1);
  ASSERT_NE(body, nullptr);
  ASSERT_NE(body->firstNode, nullptr);
  ASSERT_EQ(body->firstNode->next, nullptr);
  EXPECT_EQ(body->firstNode->signature, CDTEXT);
  EXPECT_EQ(std::string(body->firstNode->data, body->firstNode->length),
            std::string("\x85\xFF\x0B\x00\x01\x00\x00\x0A", 8) + "a;b");
  // The payload addresses the joined text inside the node's record data.
  auto *payload = static_cast<corvel::TextPayload *>(body->firstNode->payload);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(std::string(payload->text, payload->length), "a;b");
  // The list's own type is reported, not composite.
  EXPECT_EQ(body->valueDataType, NOTES_TYPE_TEXT_LIST);
  Release(body);
}

TEST_F(StoreTest, TextFieldOfSeveralItemsIsReadWholeInOrder) {
  // Items hold "T<text>" (a text) or "L<entries separated by |>" (a text list).
  const std::string words = [] {
    std::string page;
    for (int i = 0; page.size() < 200000; ++i) page += "w" + std::to_string(i) + " ";
    return page;
  }();
  // 65,340 bytes, a character and "y": the records show the character would cross the 65,341 text
  // bytes a record can hold, so the first record stops at 65,340 and the next holds the last 3
  // bytes.
  const std::string cut = std::string(65340, 'x') + "\x04\xB0" + "y";
  struct Case {
    const char *name;
    std::vector<std::string> items;
    std::string text;
    std::vector<uint32_t> recordLengths;
  };
  // Lengths are 8 header bytes plus text, at most 65,341 text bytes a record: 65,500 splits as
  // 65,341 and 159, 180,000 as 65,341, 65,341 and 49,318, while items that fit together merge into
  // one record (60,000 + 2,530 = 62,530; 59,999 + 6 = 60,005; "a;b" + "c" = 4). An empty text
  // still gives one 8-byte record.
  const Case cases[] = {
      {"a page stored as items of 60,000 and 2,530 bytes",
       {"T" + words.substr(0, 60000), "T" + words.substr(60000, 2530)},
       words.substr(0, 62530),
       {8 + 62530}},
      {"one item past the session's text area", {"T" + words.substr(0, 65500)}, words.substr(0, 65500),
       {8 + 65341, 8 + 159}},
      {"three items of 60,000 bytes",
       {"T" + words.substr(0, 60000), "T" + words.substr(60000, 60000), "T" + words.substr(120000, 60000)},
       words.substr(0, 180000),
       {8 + 65341, 8 + 65341, 8 + 49318}},
      {"a character cut between two items", {"T" + std::string(59999, 'x') + "\x04", "T\xB0tail"},
       std::string(59999, 'x') + "\x04\xB0tail", {8 + 60005}},
      {"a record never ends inside a character", {"T" + cut}, cut, {8 + 65340, 8 + 3}},
      {"a character cut short by the field's end", {"T" + std::string("BAR\x02", 4)}, std::string("BAR\x02", 4),
       {8 + 4}},
      {"a text list, then a text", {"La|b", "Tc"}, "a;bc", {8 + 4}},
      {"an empty text", {"T"}, "", {8}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NotesCloseNote(note);
    // Each case starts from a fresh note so earlier cases' items are not read.
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
    Bind();
    for (const std::string &item : c.items) {
      if (item[0] == 'T') {
        Append("Body", NOTES_TYPE_TEXT, item.substr(1));
        continue;
      }
      std::vector<std::string> entries;
      // Splits the text after "L" at each '|', keeping empty entries; "La|b" gives "a" and "b",
      // and the loop ends once the last piece reaches the string's end.
      for (size_t at = 1; at <= item.size();) {
        const size_t bar = std::min(item.find('|', at), item.size());
        entries.push_back(item.substr(at, bar - at));
        at = bar + 1;
      }
      // Builds the list value: a count word, one length word per entry, then the entries' bytes in
      // order.
      std::string list(2 + 2 * entries.size(), '\0');
      WriteU16(list.data(), 0, static_cast<uint16_t>(entries.size()));
      for (size_t i = 0; i < entries.size(); ++i) {
        WriteU16(list.data(), 2 + 2 * i, static_cast<uint16_t>(entries[i].size()));
        list += entries[i];
      }
      Append("Body", NOTES_TYPE_TEXT_LIST, list);
    }
    BodyContext *body = Read(0, 1);
    ASSERT_NE(body, nullptr);
    std::string text;
    std::vector<uint32_t> lengths;
    for (CDRecordNode *n = GetNextCDRecord(body, nullptr); n != nullptr; n = GetNextCDRecord(body, n)) {
      EXPECT_EQ(n->signature, CDTEXT);
      // The length word at offset 2 of each record equals the node's length, so every record of a
      // split text carries its own length.
      EXPECT_EQ(ReadU16(n->data, 2), n->length);
      lengths.push_back(n->length);
      auto *payload = static_cast<corvel::TextPayload *>(n->payload);
      ASSERT_NE(payload, nullptr);
      text.append(payload->text, payload->length);
    }
    EXPECT_EQ(text.size(), c.text.size());
    EXPECT_TRUE(text == c.text);
    EXPECT_EQ(lengths, c.recordLengths);
    ASSERT_NE(body->firstSegment, nullptr);
    // However many items the text came from, all its records form one segment.
    EXPECT_EQ(body->firstSegment->next, nullptr);
    // The reported type is that of the first item.
    EXPECT_EQ(body->valueDataType, c.items[0][0] == 'T' ? NOTES_TYPE_TEXT : NOTES_TYPE_TEXT_LIST);
    Release(body);
  }
}

TEST_F(StoreTest, MissingItemIsAnEmptyList) {
  // Status starts at 99 so the test shows that a missing item sets it to 0 and still yields an
  // empty list.
  ZarnoStatus status = 99;
  BodyContext *body = Read(0, 0, 0, &status);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(body->firstNode, nullptr);
  Release(body);
  // Without a note or a name there is nothing to read.
  EXPECT_EQ(StoreItemsAndRecords(nullptr, 0, 0, nullptr, 0, 0, note, "Body"), nullptr);
  // An empty field name also reads nothing and returns null.
  Bind("");
  EXPECT_EQ(Read(), nullptr);
}

TEST_F(StoreTest, PictureRecordsAddressTheirImageData) {
  Bytes bitmap = Long(CDBITMAPHEADER, 38);
  AppendValue("Body", MakeValue({{Byte(CDPARAGRAPH, 2)}, {Long(CDGRAPHIC, 28)}, {Long(CDIMAGEHEADER, 28)},
                                 {Word(CDTEXT, 9)}, {bitmap}, {Long(CDGRAPHIC, 28)}}));
  AppendValue("Body", MakeValue({{Long(CDIMAGEHEADER, 28)}}));
  BodyContext *body = Read();
  ASSERT_NE(body, nullptr);
  // Collects, for each node carrying an image-offset payload, its signature, the offset it holds
  // and the item it refers to; nodes without a payload are skipped.
  std::vector<std::vector<uint32_t>> payloads;
  for (CDRecordNode *n = body->firstNode; n != nullptr; n = n->next) {
    if (auto *p = static_cast<corvel::ImageOffsetPayload *>(n->payload)) payloads.push_back({n->signature, p->offset, p->itemNumber});
  }
  // Offsets count from the value's start, its 2-byte word included: the graphic at 4 ends at 32;
  // the bitmap header starts at 70, past two 28-byte records and the 9-byte text with its pad; in
  // item 1, 30 is where its one 28-byte image header ends.
  EXPECT_EQ(payloads, (std::vector<std::vector<uint32_t>>{
                          {CDGRAPHIC, 2 + 2 + 28, 0},             // the image header follows it
                          {CDBITMAPHEADER, 2 + 2 + 28 + 28 + 10, 0},  // where the record stands
                          {CDGRAPHIC, 2 + 28, 1},                 // the last of its item: data in the next
                      }));
  Release(body);
}

TEST_F(StoreTest, TablesGetTheirPayloads) {
  AppendValue("Body", MakeValue({{Word(CDPRETABLE, 44)}, {Byte(CDTABLEBEGIN, 14)}, {Cell(0, 0)}, {Cell(0, 1)},
                                 {Cell(1, 0)}, {Byte(CDTABLEEND, 6)}, {Cell(4, 0, CDNESTEDTABLECELL)}}));
  BodyContext *body = Read();
  ASSERT_NE(body, nullptr);
  CDRecordNode *prefix = body->firstNode;
  CDRecordNode *begin = prefix->next;
  // The table payload hangs on the begin record; the pre-table record before it holds none.
  auto *table = static_cast<corvel::TablePayload *>(begin->payload);
  ASSERT_NE(table, nullptr);
  // Cells at rows 0-1 and columns 0-1 give two rows and two columns.
  EXPECT_EQ(table->rowCount, 2);
  EXPECT_EQ(table->columnCount, 2);
  // Walks the cells up to the end record; each cell's payload points back to its table's pre-table
  // and begin records.
  for (CDRecordNode *cell = begin->next; cell->signature == CDTABLECELL && cell->payload != nullptr; cell = cell->next) {
    auto *payload = static_cast<corvel::CellPayload *>(cell->payload);
    EXPECT_EQ(payload->preTable, prefix);
    EXPECT_EQ(payload->tableBegin, begin);
  }
  EXPECT_EQ(body->lastNode->signature, CDTABLECELL) << "a cell outside any table is kept as a table cell";
  EXPECT_EQ(body->lastNode->payload, nullptr);
  Release(body);
}

TEST_F(StoreTest, ColourBracketsCanBeDropped) {
  Bytes color = Byte(CDTEXTCOLOR, 8);
  AppendValue("Body", MakeValue({{Bracket(CDBEGIN, CDTEXT)}, {Text("red")}, {color}, {Bracket(CDEND, CDTEXT)},
                                 {Bracket(CDBEGIN, CDGRAPHIC)}}));
  // Without the option all five records are read.
  BodyContext *all = Read();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(record_test::NodeRecords(all).size(), 5u);
  Release(all);
  BodyContext *dropped = Read(1);
  ASSERT_NE(dropped, nullptr);
  std::vector<uint16_t> kept;
  for (CDRecordNode *n = dropped->firstNode; n != nullptr; n = n->next) kept.push_back(n->signature);
  // With the drop-colour option the begin and end records around the text go, and so does the
  // colour record, while the text and the begin record bracketing a graphic stay.
  EXPECT_EQ(kept, (std::vector<uint16_t>{CDTEXT, CDBEGIN}));
  EXPECT_EQ(dropped->firstSegment->lastRecordNumber, 2) << "segments count the records kept";
  Release(dropped);
}

TEST_F(StoreTest, EntityOptionWritesMultiByteCharactersAsReferences) {
  // LMBCS 01 07 is the bullet, U+2022.
  const std::string text = std::string("a\x01\x07", 3) + "b";
  AppendValue("Body", MakeValue({{Text(text)}, {Text("plain")}}));
  // Entity option only, with the text option off.
  BodyContext *body = Read(0, 0, 1);
  ASSERT_NE(body, nullptr);
  auto *converted = static_cast<corvel::TextPayload *>(body->firstNode->payload);
  ASSERT_NE(converted, nullptr);
  // The multi-byte character becomes a 7-byte reference, so the payload holds new text, and the
  // node is flagged as owning it.
  EXPECT_EQ(std::string(converted->text, converted->length), "a&#8226;b");
  EXPECT_TRUE(body->firstNode->flags & corvel::kNodePayloadOwnsText);
  EXPECT_EQ(body->lastNode->payload, nullptr) << "nothing to convert and no text option";
  Release(body);

  // A long text of multi-byte characters: the converted text outgrows 16 bits.
  std::string many;
  // 10,000 two-byte characters fill 20,000 bytes of record text, but each becomes "&#8226;", 7
  // bytes, 70,000 in all, more than 65,535.
  for (int i = 0; i < 10000; ++i) many += std::string("\x01\x07", 2);
  AppendValue("Long", MakeValue({{Text(many)}}));
  // The Long field was appended to the same note, so only the binding changes.
  Bind("Long");
  BodyContext *longBody = Read(0, 1, 1);
  ASSERT_NE(longBody, nullptr);
  auto *longText = static_cast<corvel::TextPayload *>(longBody->firstNode->payload);
  ASSERT_NE(longText, nullptr);
  EXPECT_EQ(longText->length, 10000u * 7u);
  Release(longBody);
}

TEST_F(StoreTest, FieldThatCannotBeReadGivesAStatusAndNoList) {
  // A valid value: a paragraph and a 10-byte text record.
  const std::string good = MakeValue({{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 10)}});
  std::string truncated = good;
  // Cutting 3 bytes leaves the last record shorter than its length says.
  truncated.resize(truncated.size() - 3);
  std::string zeroLength = good;
  // Appends a record that states a length of zero.
  zeroLength += std::string("\x85\xFF\x00\x00", 4);
  std::string pastEnd = good;
  // Appends a record whose stated length runs past the value's end.
  pastEnd += std::string("\x85\xFF\x40\x00\x01\x02", 6);
  struct Case {
    const char *name;
    // Values of "Body": rich text; starting "T" a text item, "L" a text list.
    std::vector<std::string> values;
    ZarnoStatus status;
  };
  const Case cases[] = {
      {"truncated item", {truncated}, corvel::kStatusRecordDamaged},
      {"zero length", {zeroLength}, corvel::kStatusRecordDamaged},
      {"length past the end", {pastEnd}, corvel::kStatusRecordDamaged},
      {"damage in the second item", {good, truncated}, corvel::kStatusRecordDamaged},
      {"second item not rich text", {good, "Ttext"}, corvel::kStatusNotRichText},
      {"second item of a text field not text", {"Ttext", good}, corvel::kStatusNotRichText},
      {"text list past its value", {std::string("L\x02\x00\x01\x00\x09\x00" "ab", 8)}, corvel::kStatusRecordDamaged},
  };
  for (const Case &c : cases) {
    NotesCloseNote(note);
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
    Bind();
    // An unrelated item is added so the later comparison shows that a failed read leaves the
    // note's other items as they were too.
    Append("Title", NOTES_TYPE_TEXT, "kept");
    for (const std::string &value : c.values) {
      if (value[0] == 'T') {
        Append("Body", NOTES_TYPE_TEXT, value.substr(1));
      } else if (value[0] == 'L') {
        Append("Body", NOTES_TYPE_TEXT_LIST, value.substr(1));
      } else {
        AppendValue("Body", value);
      }
    }
    // Snapshot of every item, compared after both failed reads.
    const std::vector<record_test::StoredItem> before = record_test::AllItems(note);
    ZarnoStatus status = 0;
    EXPECT_EQ(Read(0, 0, 0, &status), nullptr) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    // A given context is left empty, never holding part of the field.
    BodyContext given;
    EXPECT_EQ(StoreItemsAndRecords(&bound->item, 0, 0, &given, 0, 0, 0, nullptr, &status), nullptr) << c.name;
    EXPECT_EQ(given.firstNode, nullptr) << c.name;
    EXPECT_EQ(given.firstSegment, nullptr) << c.name;
    EXPECT_EQ(record_test::AllItems(note), before) << c.name << ": the note is unchanged";
  }
}

TEST_F(StoreTest, RefillingAContextReplacesItsRecords) {
  AppendValue("Body", MakeValue({{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 10)}}));
  BodyContext *body = Read();
  ASSERT_NE(body, nullptr);
  // Reading into a context that already holds records returns that context with its old records
  // and segment replaced, not added to: two records, numbered 1-2, in one segment.
  ASSERT_EQ(StoreItemsAndRecords(&bound->item, 0, 0, body, 0, 0, 0, nullptr), body);
  EXPECT_EQ(record_test::NodeRecords(body).size(), 2u);
  EXPECT_EQ(body->lastNode->recordNumber, 2);
  EXPECT_EQ(body->firstSegment, body->lastSegment);
  Release(body);
}

// The nodes of a read item point into its segments' buffers where they can;
// whatever a node holds, it reads as the record followed by a zero when the
// record is odd, and saving gives back the value as it was stored.
TEST_F(StoreTest, ReadRecordsKeepTheirBytesWhereverTheyAreHeld) {
  struct Case {
    const char *name;
    std::vector<Placed> records;
    bool dropLastPad;  // the value ends right after its last, odd record
  };
  const std::vector<Case> cases = {
      {"even records", {{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 12)}}, false},
      {"odd record with a zero after it", {{Word(CDTEXT, 11)}, {Byte(CDPARAGRAPH, 2)}}, false},
      {"odd record with another byte after it", {{Word(CDTEXT, 11), 0x7F}, {Byte(CDPARAGRAPH, 2)}}, false},
      {"odd record ending the value", {{Byte(CDPARAGRAPH, 2)}, {Word(CDTEXT, 13)}}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string value = MakeValue(c.records);
    // Dropping the last byte removes the pad that would follow the final odd record.
    if (c.dropLastPad) value.pop_back();
    // The bound item is released before its note is closed and a new one made.
    bound.reset();
    NotesCloseNote(note);
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
    Bind();
    AppendValue("Body", value);
    BodyContext *body = Read();
    ASSERT_NE(body, nullptr);
    std::vector<std::string> expected;
    // Expected records are the records alone, without pads.
    for (const Placed &placed : c.records) expected.emplace_back(placed.record.begin(), placed.record.end());
    EXPECT_EQ(record_test::NodeRecords(body), expected);
    size_t i = 0;
    for (const CDRecordNode *n = body->firstNode; n != nullptr; n = n->next, ++i) {
      // An odd node's data reads a zero after its last byte, even where the stored value held
      // another pad byte or none.
      if (n->length % 2 != 0) {
        EXPECT_EQ(n->data[n->length], 0);
      }
      // Skipped for a final record whose pad was dropped; elsewhere an odd record keeps the pad
      // byte stored after it and an even record reads 0.
      if (i < c.records.size() && !(c.dropLastPad && i + 1 == c.records.size())) {
        EXPECT_EQ(n->padByte, c.records[i].record.size() % 2 != 0 ? c.records[i].pad : 0);
      }
    }
    std::string saved;
    // Sink appending each written value to the string passed in.
    auto sink = [](const char *bytes, size_t length, void *out) -> ZarnoStatus {
      static_cast<std::string *>(out)->append(bytes, length);
      return 0;
    };
    std::vector<char> buffer(65536);
    ASSERT_EQ(corvel::WriteRecordValues(body, buffer.data(), buffer.size(), corvel::kBodyValueRollOver, sink, &saved,
                                        nullptr, nullptr),
              0);
    // Writing gives back the full value, with the pad restored where it had been dropped.
    EXPECT_EQ(saved, MakeValue(c.records));
    Release(body);
  }
}

// Nodes freed one at a time, a list cut short and refilled, all before the
// body is released: each node is freed once, whichever memory holds it.
TEST_F(StoreTest, NodesOfAReadItemCanBeFreedBeforeTheBody) {
  std::vector<Placed> records;
  // 300 text records of 1 to 5 letters, so odd and even lengths alternate through the list.
  for (int i = 0; i < 300; ++i) records.push_back({Text(std::string(1 + i % 5, static_cast<char>('a' + i % 26)))});
  AppendValue("Body", MakeValue(records));
  BodyContext *body = Read();
  ASSERT_NE(body, nullptr);
  std::vector<std::string> expected;
  for (const Placed &placed : records) expected.emplace_back(placed.record.begin(), placed.record.end());
  EXPECT_EQ(record_test::NodeRecords(body), expected);
  EXPECT_EQ(body->lastNode->recordNumber, 300u);

  CDRecordNode *second = body->firstNode->next;
  // The node is unlinked from the body before it is freed, so the list does not keep a pointer to
  // freed memory.
  corvel::UnlinkRecordNode(body, second);
  corvel::FreeRecordNode(second);
  expected.erase(expected.begin() + 1);
  CDRecordNode *keep = body->firstNode;
  // After 99 steps keep is the 100th node; every node after it is freed, leaving 100.
  for (int i = 0; i < 99; ++i) keep = keep->next;
  corvel::FreeRecordNodesAfter(body, keep);
  expected.resize(100);
  // A new node built from record 7's bytes is appended to the shortened list.
  corvel::AppendRecordNode(body, corvel::MakeRecordNode(records[7].record.data(), CDTEXT,
                                                        static_cast<uint32_t>(records[7].record.size()), 0));
  expected.emplace_back(records[7].record.begin(), records[7].record.end());
  EXPECT_EQ(record_test::NodeRecords(body), expected);

  // Refilling the same body after these changes reads all 300 records again.
  ASSERT_EQ(StoreItemsAndRecords(&bound->item, 0, 0, body, 0, 0, 0, nullptr), body);
  expected.clear();
  for (const Placed &placed : records) expected.emplace_back(placed.record.begin(), placed.record.end());
  EXPECT_EQ(record_test::NodeRecords(body), expected);
  Release(body);
}

// A body that borrows the values reads the same records from the note's own
// values, kept locked; OwnBodyValues gives it copies of its own, moves data,
// text payloads and the reading position there byte for byte, and unlocks
// the values, so that a record written in place no longer reaches the note.
TEST_F(StoreTest, BorrowedValuesBecomeTheBodysOwnBeforeAWrite) {
  // Records of even length, odd length with a zero pad ("odd" gives 11 bytes), even length, and
  // odd length with a 0x7F pad.
  std::vector<Placed> first = {{Byte(CDPARAGRAPH, 2)}, {Text("odd")}, {Text("even")}, {Word(CDTEXT, 11), 0x7F}};
  std::vector<Placed> second = {{Text("second value")}, {Byte(CDPARAGRAPH, 2)}};
  AppendValue("Body", MakeValue(first));
  AppendValue("Body", MakeValue(second));
  std::vector<std::string> expected;
  for (const auto *records : {&first, &second}) {
    for (const Placed &placed : *records) expected.emplace_back(placed.record.begin(), placed.record.end());
  }
  // Locked-memory count before reading, compared after borrowing and after owning.
  NotesStandInStats before = {};
  NotesStandInMemoryStats(&before);

  auto *given = new BodyContext;
  // With borrowing asked for, each segment keeps its value locked in the note instead of copying
  // it.
  given->borrowValues = true;
  // The text option is set so each CDTEXT node gets a text payload, checked after ownership
  // changes.
  BodyContext *body = StoreItemsAndRecords(&bound->item, 0, 0, given, 1, 0, 0, nullptr);
  ASSERT_EQ(body, given);
  EXPECT_EQ(record_test::NodeRecords(body), expected);
  NotesStandInStats borrowing = {};
  NotesStandInMemoryStats(&borrowing);
  // Two values borrowed, two more locks.
  EXPECT_EQ(borrowing.lockedMemory, before.lockedMemory + 2);
  std::vector<const char *> values;
  std::vector<uint32_t> lengths;
  // Locks each value briefly to learn its address: the segment's buffer must be that address, and
  // the lengths bound the ranges checked after owning.
  for (BodyItemSegment *s = body->firstSegment; s != nullptr; s = s->next) {
    ASSERT_NE(s->lockedValue, 0u);
    values.push_back(static_cast<const char *>(NotesLockMemory(s->lockedValue)));
    lengths.push_back(s->length);
    NotesUnlockMemory(s->lockedValue);
    EXPECT_EQ(s->buffer, values.back());
  }
  CDRecordNode *text = body->firstNode->next;
  // The reading position is set 9 bytes into the "odd" record to check that it follows the data
  // into the copy.
  body->currentNode = text;
  body->readPosition = text->data + 9;

  ASSERT_EQ(OwnBodyValues(&session, body), 0);
  EXPECT_FALSE(body->borrowValues);
  EXPECT_EQ(record_test::NodeRecords(body), expected);
  NotesStandInStats owning = {};
  NotesStandInMemoryStats(&owning);
  // Owning releases both locks.
  EXPECT_EQ(owning.lockedMemory, before.lockedMemory);
  size_t i = 0;
  for (BodyItemSegment *s = body->firstSegment; s != nullptr; s = s->next, ++i) {
    EXPECT_EQ(s->lockedValue, 0u);
    EXPECT_NE(s->buffer, values[i]);
  }
  for (const CDRecordNode *n = body->firstNode; n != nullptr; n = n->next) {
    for (size_t v = 0; v < values.size(); ++v) {
      // No node's data may still lie inside any of the note's values.
      EXPECT_FALSE(n->data >= values[v] && n->data < values[v] + lengths[v]) << n->recordNumber;
    }
    if (n->length % 2 != 0) {
      EXPECT_EQ(n->data[n->length], 0);
    }
    if (n->signature == CDTEXT) {
      const auto *payload = static_cast<const corvel::TextPayload *>(n->payload);
      ASSERT_NE(payload, nullptr);
      // Each text payload now points 8 bytes into its node's copied data.
      EXPECT_EQ(payload->text, n->data + 8);
    }
  }
  EXPECT_EQ(body->readPosition, text->data + 9);

  const std::string stored = MakeValue(first);
  // Writes into the owned copy of the "odd" record; the value stored in the note must keep its
  // original bytes.
  text->data[8] = 'X';
  NotesBlockRef item = {0, 0}, value = {0, 0};
  uint16_t type = 0;
  uint32_t length = 0;
  ASSERT_EQ(NotesFindItem(note, "Body", 4, &item, &type, &value, &length), 0);
  const char *held = static_cast<const char *>(NotesLockMemory(value.pool));
  EXPECT_EQ(std::string(held + value.block, length), stored);
  NotesUnlockMemory(value.pool);
  // Calling OwnBodyValues on a body that already owns its values also returns 0.
  EXPECT_EQ(OwnBodyValues(&session, body), 0);
  Release(body);
}

}  // namespace
