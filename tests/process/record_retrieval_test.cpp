// Paragraph definitions and table cells found in a record list.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/record_retrieval.h"

using corvel::ReadU16;
using L = corvel::CDPabDefinitionLayout;

namespace {

using Bytes = std::vector<char>;

// Builds a zero-filled record of the given length with only its header written, so each helper
// sets just the fields its test reads.
Bytes Record(corvel::CDHeaderForm form, uint16_t signature, uint32_t length) {
  Bytes record(length, 0);
  corvel::WriteCDHeader(record.data(), form, signature, length);
  return record;
}

// The id is always written, but the left margin only when the record is long enough to hold it. A
// 12-byte definition therefore carries no margin, which the clamping test relies on.
Bytes Definition(uint16_t id, uint16_t leftMargin = 1440, uint32_t length = 70) {
  Bytes record = Record(corvel::CDHeaderForm::kWord, CDPABDEFINITION, length);
  corvel::WriteU16(record.data(), L::kId, id);
  if (length >= L::kLeftMargin + 2) corvel::WriteU16(record.data(), L::kLeftMargin, leftMargin);
  return record;
}

// An 8-byte text record with nothing past its header.
Bytes Text() { return Record(corvel::CDHeaderForm::kWord, CDTEXT, 8); }

// Row and column go in bytes 2 and 3, and the spans in bytes 14 and 15, all zero-based as stored.
// FindTargetCell reports them 1-based, so Cell(2, 3) comes back as row 3, column 4.
Bytes Cell(uint8_t row, uint8_t column, uint8_t rowSpan = 0, uint8_t columnSpan = 0) {
  Bytes record = Record(corvel::CDHeaderForm::kByte, CDTABLECELL, 18);
  record[2] = static_cast<char>(row);
  record[3] = static_cast<char>(column);
  record[14] = static_cast<char>(rowSpan);
  record[15] = static_cast<char>(columnSpan);
  return record;
}

// Turns a list of record byte vectors into a BodyContext node list, taking each node's signature
// from the record's own header.
class List {
 public:
  explicit List(const std::vector<Bytes> &records) {
    for (const Bytes &record : records) {
      corvel::CDRecordHeader header;
      corvel::ReadCDHeader(record.data(), record.size(), &header);
      corvel::AppendRecordNode(&body_, corvel::MakeRecordNode(record.data(), header.signature,
                                                              static_cast<uint32_t>(record.size()), 0));
    }
  }
  // The node list is freed here, so a List must outlive every pointer taken from body() or node().
  ~List() { corvel::FreeRecordList(&body_); }
  BodyContext *body() { return &body_; }
  // Walks index steps from the first node and yields nullptr when the list is shorter than that.
  CDRecordNode *node(int index) {
    CDRecordNode *node = body_.firstNode;
    while (index-- > 0 && node != nullptr) node = node->next;
    return node;
  }

 private:
  BodyContext body_{};
};

// With kAnyParagraphId and a forward search, the highest id wins. Of ids 3, 1 and 7, it is 7 with
// margin 2880, and HighestParagraphId gives the same 7.
TEST(FindParagraphDefinition, HighestIdForAny) {
  List list({Definition(3), Text(), Definition(1), Definition(7, 2880), Text()});
  std::array<uint8_t, 90> out{};
  EXPECT_TRUE(corvel::FindParagraphDefinition(list.body(), nullptr, corvel::kAnyParagraphId, corvel::kSearchForwards,
                                              out.data()));
  EXPECT_EQ(ReadU16(out.data(), L::kId), 7);
  EXPECT_EQ(ReadU16(out.data(), L::kLeftMargin), 2880);
  EXPECT_EQ(corvel::HighestParagraphId(list.body(), 0), 7);
}

// Filling with 0xEE first shows that every one of the 90 bytes is overwritten even though the
// search fails.
TEST(FindParagraphDefinition, DefaultWithoutDefinitions) {
  List list({Text()});
  std::array<uint8_t, 90> out{};
  out.fill(0xEE);
  EXPECT_FALSE(corvel::FindParagraphDefinition(list.body(), nullptr, corvel::kAnyParagraphId,
                                               corvel::kSearchBackwards | corvel::kSearchForwards, out.data()));
  EXPECT_EQ(ReadU16(out.data(), 0), CDPABDEFINITION);
  EXPECT_EQ(ReadU16(out.data(), L::kId), 0);
  EXPECT_EQ(ReadU16(out.data(), L::kLeftMargin), 1440);
  EXPECT_EQ(ReadU16(out.data(), L::kTabPositions), 720);
  EXPECT_EQ(ReadU16(out.data(), 2), 70);
  EXPECT_EQ(out[89], 0) << "the default is zero-filled";
}

// Node 3 is the second Text. Searching backwards from it with first-match stops at the definition
// just before it (margin 200), not the one at the list's start (margin 100).
TEST(FindParagraphDefinition, ByIdBackwardsFromCurrentStopsAtFirst) {
  List list({Definition(2, 100), Text(), Definition(2, 200), Text(), Definition(2, 300)});
  std::array<uint8_t, 90> out{};
  EXPECT_TRUE(corvel::FindParagraphDefinition(
      list.body(), list.node(3), 2,
      corvel::kSearchBackwards | corvel::kSearchFromCurrent | corvel::kSearchFirstMatch, out.data()));
  EXPECT_EQ(ReadU16(out.data(), L::kLeftMargin), 200);
  // Without "first" the last of equal ids forward wins.
  EXPECT_TRUE(corvel::FindParagraphDefinition(list.body(), nullptr, 2, corvel::kSearchForwards, out.data()));
  EXPECT_EQ(ReadU16(out.data(), L::kLeftMargin), 300);
}

TEST(FindParagraphDefinition, CopiesAreClampedToTheRecordAndTheField) {
  // A short definition brings no bytes from beyond its end; a long one no
  // more than 90.
  List list({Definition(5, 1440, 12), Definition(6, 1440, 200)});
  std::array<uint8_t, 90> out{};
  corvel::FindParagraphDefinition(list.body(), nullptr, 5, corvel::kSearchForwards, out.data());
  EXPECT_EQ(ReadU16(out.data(), L::kId), 5);
  // The 12-byte record ends before the margin field, so those bytes stay zero in the output.
  EXPECT_EQ(ReadU16(out.data(), L::kLeftMargin), 0);
  corvel::FindParagraphDefinition(list.body(), nullptr, 6, corvel::kSearchForwards, out.data());
  EXPECT_EQ(ReadU16(out.data(), L::kId), 6);
  // The 200-byte record is copied only up to the 90-byte buffer, yet its length word still reads
  // 200.
  EXPECT_EQ(ReadU16(out.data(), 2), 200) << "the length word is kept as it stands";
}

// The number counts records from 1. Record 4 is Cell(0, 1), reported as row 1, column 2, and with
// no spanning cell the covering fields stay 0.
TEST(FindTargetCell, PlainCellHasNoCoveringCell) {
  List list({Record(corvel::CDHeaderForm::kByte, CDTABLEBEGIN, 14), Cell(0, 0), Text(), Cell(0, 1), Text(), Cell(1, 0),
             Record(corvel::CDHeaderForm::kByte, CDTABLEEND, 4)});
  corvel::TargetCell cell;
  ASSERT_TRUE(corvel::FindTargetCell(list.body(), 4, &cell));
  EXPECT_EQ(cell.row, 1);
  EXPECT_EQ(cell.column, 2);
  EXPECT_EQ(cell.coveringRow, 0);
  EXPECT_EQ(cell.coveringColumn, 0);
}

// Record 2 is Cell(0, 0), so row 1, column 1. The later spanning Cell(0, 1, 1, 2) shows up as the
// covering cell at row 1, column 2.
TEST(FindTargetCell, SpanningCellStoredLaterCoversTheTarget) {
  // A cell spanning two columns stored at row 0, column 1 covers column 1
  // and column 2 (1-based) of row 1.
  List list({Record(corvel::CDHeaderForm::kByte, CDTABLEBEGIN, 14), Cell(0, 0), Cell(0, 1, 1, 2),
             Record(corvel::CDHeaderForm::kByte, CDTABLEEND, 4)});
  corvel::TargetCell cell;
  ASSERT_TRUE(corvel::FindTargetCell(list.body(), 2, &cell));
  EXPECT_EQ(cell.row, 1);
  EXPECT_EQ(cell.column, 1);
  EXPECT_EQ(cell.coveringRow, 1);
  EXPECT_EQ(cell.coveringColumn, 2);
}

// Record 1 is a 3-byte cell too short to hold row and column, and record 9 lies past the
// two-record list, so both fail.
TEST(FindTargetCell, ShortCellRecordsAndMissingTargets) {
  Bytes tiny = Record(corvel::CDHeaderForm::kByte, CDTABLECELL, 3);
  List list({tiny, Cell(2, 3)});
  corvel::TargetCell cell;
  EXPECT_FALSE(corvel::FindTargetCell(list.body(), 1, &cell));
  EXPECT_FALSE(corvel::FindTargetCell(list.body(), 9, &cell));
  ASSERT_TRUE(corvel::FindTargetCell(list.body(), 2, &cell));
  EXPECT_EQ(cell.row, 3);
  EXPECT_EQ(cell.column, 4);
}

}  // namespace
