// The whole text of an item: text records, and stored files whose records
// claim more than they hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <notes_standin.h>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/record_retrieval.h"
#include "corvel/status.h"

namespace {

using Bytes = std::vector<char>;

// Builds a zero-filled record of exactly `length` bytes with its header written in `form`, so
// callers only fill the body after the header.
Bytes Record(corvel::CDHeaderForm form, uint16_t signature, uint32_t length) {
  Bytes record(length, 0);
  corvel::WriteCDHeader(record.data(), form, signature, length);
  return record;
}

Bytes Text(const std::string &text) {
  // Eight fixed bytes come before the text, so Text("ab") is a 10-byte record. Bytes 4 and 7 set
  // face 1 and size 10, and the text is copied in from offset 8.
  Bytes record = Record(corvel::CDHeaderForm::kWord, CDTEXT, static_cast<uint32_t>(8 + text.size()));
  record[4] = 1;
  record[7] = 10;
  std::memcpy(record.data() + 8, text.data(), text.size());
  return record;
}

Bytes Paragraph() { return Record(corvel::CDHeaderForm::kByte, CDPARAGRAPH, 2); }

// A stored file's header record naming the file's length.
Bytes FileHeader(uint32_t fileLength) {
  // A 20-byte header record whose file length sits at offset 8. The tests set that value above,
  // equal to or below the bytes the segments actually hold.
  Bytes record = Record(corvel::CDHeaderForm::kLong, 0x61, 20);
  corvel::WriteU32(record.data(), 8, fileLength);
  return record;
}

// A segment holding `data`, whose length word says `claimed`.
Bytes Segment(const std::string &data, uint16_t claimed) {
  // The data starts at offset 18. The length word at offset 6 is written separately from the
  // data's real size, so a segment can claim more or less than it holds.
  Bytes record = Record(corvel::CDHeaderForm::kLong, 0x60, static_cast<uint32_t>(18 + data.size()));
  corvel::WriteU16(record.data(), 6, claimed);
  std::memcpy(record.data() + 18, data.data(), data.size());
  return record;
}

// The type word comes first, then each record is padded to an even length. For example, a 9-byte
// segment gets one zero pad byte, so the next record starts on an even offset.
std::string Value(const std::vector<Bytes> &records) {
  std::string value(2, '\0');
  corvel::WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
  for (const Bytes &record : records) {
    value.append(record.begin(), record.end());
    if (record.size() & 1) value.push_back('\0');
  }
  return value;
}

class AllTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh file name on every SetUp matters because LyingLengthsTakeOnlyWhatTheRecordsHold
    // calls SetUp again inside one test.
    static int counter = 0;
    const std::string path = "alltext" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path.c_str(), "All text"), 0);
    ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
  }
  void TearDown() override {
    if (note != 0) NotesCloseNote(note);
    if (db != 0) NotesCloseDatabase(db);
    // Zeroing the handles makes the explicit TearDown in the loop and gtest's own final TearDown
    // close each handle only once.
    note = db = 0;
  }
  void Append(const char *name, const std::vector<Bytes> &records) {
    const std::string value = Value(records);
    // The type word is passed as NOTES_TYPE_COMPOSITE, so the value handed over skips Value's
    // first 2 bytes.
    ASSERT_EQ(NotesAppendItem(note, 0, name, static_cast<uint16_t>(std::strlen(name)), NOTES_TYPE_COMPOSITE,
                              value.data() + 2, static_cast<uint32_t>(value.size() - 2)),
              0);
  }
  // The text read, or the status as text when the read failed.
  std::string Read(const char *name, uint16_t mode, uint16_t blank, ZarnoStatus *status = nullptr) {
    char *text = nullptr;
    uint32_t length = 0;
    ZarnoStatus result = RetrieveAllText(note, name, &text, &length, mode, blank);
    if (status != nullptr) *status = result;
    // No buffer means nothing was read, which is told apart from an empty read.
    if (text == nullptr) return "<none>";
    // The returned buffer must hold a NUL one past `length` and must be released with free.
    EXPECT_EQ(text[length], '\0');
    std::string read(text, length);
    std::free(text);
    return read;
  }

  NotesHandle db = 0;
  NotesHandle note = 0;
};

TEST_F(AllTextTest, TextRecordsWithParagraphBlanks) {
  Append("Body", {Paragraph(), Text("ab"), Paragraph(), Text("cd")});
  // With blank 1 each paragraph adds a space, giving " ab cd", where the first paragraph makes the
  // leading space. With blank 0, paragraphs add nothing.
  EXPECT_EQ(Read("Body", 0, 1), " ab cd");
  EXPECT_EQ(Read("Body", 0, 0), "abcd");
}

TEST_F(AllTextTest, EveryItemOfTheNameInOrder) {
  Append("Body", {Text("one ")});
  Append("Body", {Text("two")});
  // Items of the same name are read in append order and joined with no separator.
  EXPECT_EQ(Read("Body", 0, 0), "one two");
}

TEST_F(AllTextTest, FileSegmentsInOrder) {
  const std::string first(600, 'a');
  const std::string second(400, 'b');
  Append("$FileData", {FileHeader(1000), Segment(first, 600), Segment(second, 400)});
  // Mode 1 reads the stored file's segments: 600 'a' then 400 'b', 1000 bytes in all.
  EXPECT_EQ(Read("$FileData", 1, 0), first + second);
}

TEST_F(AllTextTest, LyingLengthsTakeOnlyWhatTheRecordsHold) {
  struct Case {
    const char *name;
    uint32_t declared;
    uint16_t claimed;
    std::string expected;
  } cases[] = {
      {"header wraps", 0xFFFFFFFFu, 4, "wxyz"},
      {"segment claims more", 4, 0xFFFF, "wxyz"},
      {"header claims less", 2, 4, "wx"},
  };
  for (const Case &c : cases) {
    // Each case gets a new database and note, so its $FileData item stands alone.
    TearDown();
    SetUp();
    Append("$FileData", {FileHeader(c.declared), Segment("wxyz", c.claimed)});
    EXPECT_EQ(Read("$FileData", 1, 0), c.expected) << c.name;
  }
}

TEST_F(AllTextTest, ShortTextRecordGivesNothing) {
  // This 6-byte text record is shorter than the 8-byte fixed part, so it adds no text, yet the
  // reading carries on to Text("x").
  Bytes shortText = Record(corvel::CDHeaderForm::kWord, CDTEXT, 6);
  Append("Body", {shortText, Text("x")});
  EXPECT_EQ(Read("Body", 0, 0), "x");
}

TEST_F(AllTextTest, MissingItemLeavesTheCallersPointer) {
  char sentinel = 0;
  char *text = &sentinel;
  uint32_t length = 77;
  // A missing item returns status 0 and leaves both outputs untouched.
  EXPECT_EQ(RetrieveAllText(note, "Nothing", &text, &length, 0, 0), 0);
  EXPECT_EQ(text, &sentinel);
  EXPECT_EQ(length, 77u);
}

TEST_F(AllTextTest, RefusalsAndNonRichText) {
  uint32_t length = 0;
  char *text = nullptr;
  // A null output pointer is refused with kStatusNoMemory before any item is looked for.
  EXPECT_EQ(RetrieveAllText(note, "Body", nullptr, &length, 0, 0), corvel::kStatusNoMemory);
  EXPECT_EQ(RetrieveAllText(note, "Body", &text, nullptr, 0, 0), corvel::kStatusNoMemory);
  ASSERT_EQ(NotesSetTextItem(note, "Plain", "words", 5), 0);
  // An item that is not rich text gives kStatusArgument and leaves `text` null.
  EXPECT_EQ(RetrieveAllText(note, "Plain", &text, &length, 0, 0), corvel::kStatusArgument);
  EXPECT_EQ(text, nullptr);
}

}  // namespace
