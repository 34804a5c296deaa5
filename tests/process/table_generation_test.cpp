// labels: tables
// AppendTable and the table generator: the records of a new table, its
// widths, borders and cell flags, the refusals, and the table as it renders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/memory_tracker.h"
#include "stored_item.h"

namespace {

using namespace engine_test;
using ::testing::HasSubstr;

class TableGenerationTest : public StoredItemTest {
 protected:
  // Connects a chunk over the whole of a one-paragraph item holding "lead", then sets the item's
  // default table width. The width is set after Connect so it is in force for the AppendTable call
  // that follows. The default of 8640 splits into 4320 for each of two columns.
  ZarnoRTChunk *Fresh(uint16_t tableWidth = 8640) {
    ZarnoRTChunk *chunk = Connect({Definition(1), Paragraph(), Reference(1), Text("lead")}, "Everything");
    item_->defaultTableWidth = tableWidth;
    return chunk;
  }
  // Keeps only the table cell records, in body order, so index 0 is the first cell written.
  std::vector<Record> Cells() {
    std::vector<Record> cells;
    for (const Record &record : Body()) {
      if (record.signature == CDTABLECELL) cells.push_back(record);
    }
    return cells;
  }
  // Renders the item to HTML and frees the returned buffer through the session. A null result
  // becomes "<null>", so a failed rendering shows up in the assertion text instead of crashing.
  std::string Render(ZarnoRTChunk *chunk) {
    char *text = chunk->GenerateHTML("", "HTML", nullptr, 0, nullptr, nullptr);
    if (text == nullptr) return "<null>";
    std::string html(text);
    ZarnoDeallocate(&session_, text);
    return html;
  }
};

TEST_F(TableGenerationTest, PlainTableHasItsRecordsInOrder) {
  ZarnoRTChunk *chunk = Fresh();
  // One row, two columns and no table or column properties: with nothing to store, the body gets
  // no pre-table record.
  ASSERT_EQ(chunk->AppendTable(1, 2, 0, nullptr, nullptr), 0);
  std::vector<Record> body = Body();
  std::vector<uint16_t> signatures;
  for (const Record &record : body) signatures.push_back(record.signature);
  auto begin = std::find(signatures.begin(), signatures.end(), CDTABLEBEGIN);
  ASSERT_NE(begin, signatures.end());
  EXPECT_EQ(Count(body, CDPRETABLE), 0u);
  EXPECT_EQ(Count(body, CDTABLECELL), 2u);
  EXPECT_EQ(Count(body, CDTABLEEND), 1u);
  const Record *table = Find(body, CDTABLEBEGIN);
  EXPECT_EQ(table->Word(2), 1440);
  EXPECT_EQ(table->Word(12), 2);
  std::vector<Record> cells = Cells();
  ASSERT_EQ(cells.size(), 2u);
  // The first cell starts at 1440 and ends 4320 later, which is half of the 8640 width. The second
  // cell starts where the first ends.
  EXPECT_EQ(cells[0].Word(4), 1440);
  EXPECT_EQ(cells[0].Word(6), 1440 + 4320);
  EXPECT_EQ(cells[1].Word(4), 1440 + 4320);
  EXPECT_EQ(static_cast<uint8_t>(cells[0].bytes[10]), 0x55);
  EXPECT_EQ(static_cast<uint8_t>(cells[0].bytes[11]), 0x02);
  // The item ends with the paragraph after the table, and renders.
  EXPECT_EQ(body.back().signature, CDTEXT);
  std::string html = Render(chunk);
  EXPECT_THAT(html, HasSubstr("<table"));
  EXPECT_EQ(std::count(html.begin(), html.end(), '<') > 0, true);
  size_t cellsShown = 0;
  // Counts the "<td" occurrences, stepping 3 past each hit so the same one is not found twice.
  for (size_t at = html.find("<td"); at != std::string::npos; at = html.find("<td", at + 3)) ++cellsShown;
  EXPECT_EQ(cellsShown, 2u) << html;
}

TEST_F(TableGenerationTest, SizesOutOfRangeAreRefused) {
  // Zero rows, zero columns, 256 rows and 65 columns are each refused with 20017, and each refusal
  // must leave the body as it was.
  const struct {
    uint16_t rows, columns;
  } cases[] = {{3, 0}, {0, 3}, {256, 1}, {1, 65}};
  for (const auto &c : cases) {
    ZarnoRTChunk *chunk = Fresh();
    const size_t before = Body().size();
    EXPECT_EQ(chunk->AppendTable(c.rows, c.columns, 0, nullptr, nullptr), 20017) << c.rows << "x" << c.columns;
    EXPECT_EQ(Body().size(), before);
    // Resets the fixture so every case starts from a fresh item.
    TearDown();
    SetUp();
  }
}

// Column widths: percent of the table width, inches, pixels; negative and
// zero widths set the column's sizing bit (columns from 32 on in the second
// word of the pre-table record).
TEST_F(TableGenerationTest, ColumnWidthsAndSizingBits) {
  ZarnoRTChunk *chunk = Fresh(10080);
  const char *columns[] = {"Width=50% Text=a", "Width=-2 Text=b", "Width=120px Text=c"};
  ASSERT_EQ(chunk->AppendTable(1, 3, 0, "TableName=t", columns), 0);
  std::vector<Record> cells = Cells();
  ASSERT_EQ(cells.size(), 3u);
  // With a table width of 10080, 50% gives 5040. Width=-2 gives 2 × 1440 = 2880. 120 pixels give
  // 1800, which is 15 per pixel.
  EXPECT_EQ(cells[0].Word(6) - cells[0].Word(4), 5040);
  EXPECT_EQ(cells[1].Word(6) - cells[1].Word(4), 2880);
  EXPECT_EQ(cells[2].Word(6) - cells[2].Word(4), 1800);
  std::vector<Record> body = Body();
  const Record *preTable = Find(body, CDPRETABLE);
  ASSERT_NE(preTable, nullptr);
  // Bit 1 of the first sizing word marks the second column, the one with the negative width. No
  // other column sets a bit.
  EXPECT_EQ(corvel::ReadU32(preTable->bytes.data(), 10), 0x2u);
  EXPECT_NE(Find(body, CDIDNAME), nullptr);
  const Record *cellName = Find(body, CDCELLIDNAME);
  ASSERT_NE(cellName, nullptr);
  // The cell's own HTML width text is kept as written, and the rendering passes it on.
  EXPECT_NE(cellName->bytes.find("width='50%'"), std::string::npos);
  EXPECT_THAT(Render(chunk), HasSubstr("width=\"50%\""));
}

// CellBorder= sides, one column's vertical alignment kept to its column,
// relative widths of a window-wide table, and a table width of 0.
TEST_F(TableGenerationTest, CellBordersFlagsAndRelativeWidths) {
  ZarnoRTChunk *chunk = Fresh(10200);
  const char *columns[] = {"Width=170px VertAlign=Center Text=x", "Text=y"};
  ASSERT_EQ(chunk->AppendTable(2, 2, 1, "CellBorder=SDNN PixelMultiplier=96", columns), 0);
  std::vector<Record> cells = Cells();
  ASSERT_EQ(cells.size(), 4u);
  // These are the flag byte and word expected from CellBorder=SDNN with a pixel multiplier of 96.
  EXPECT_EQ(static_cast<uint8_t>(cells[0].bytes[10]), 0x90);
  EXPECT_EQ(cells[0].Word(12), 0x2100);
  EXPECT_EQ(cells[0].Word(8), 7200);
  // Only the first cell carries the 0x20 bit from VertAlign=Center; cells 1 and 3 of the 2x2 table
  // must not carry it.
  EXPECT_EQ(static_cast<uint8_t>(cells[0].bytes[11]) & 0x20, 0x20);
  EXPECT_EQ(static_cast<uint8_t>(cells[1].bytes[11]) & 0x20, 0);
  EXPECT_EQ(static_cast<uint8_t>(cells[3].bytes[11]) & 0x20, 0);

  TearDown();
  SetUp();
  ZarnoRTChunk *zero = Fresh(0);
  // A table width of 0 still gives each of the two columns 4320, the same split as the 8640
  // default.
  ASSERT_EQ(zero->AppendTable(1, 2, 1, nullptr, nullptr), 0);
  std::vector<Record> defaults = Cells();
  ASSERT_EQ(defaults.size(), 2u);
  EXPECT_EQ(defaults[0].Word(6) - defaults[0].Word(4), 4320);
  EXPECT_EQ(defaults[0].Word(8), 14400);
}

// A label longer than the record holds is cut; the cell texts are those the
// columns give.
TEST_F(TableGenerationTest, RowLabelsAndTexts) {
  ZarnoRTChunk *chunk = Fresh();
  // A row name of 200 characters, with a Text= entry after it for the first column.
  const std::string label = "RowName=" + std::string(200, 'L') + " Text=first";
  const char *columns[] = {label.c_str(), "second column text"};
  ASSERT_EQ(chunk->AppendTable(1, 2, 0, nullptr, columns), 0);
  std::vector<Record> body = Body();
  const Record *row = Find(body, CDROWLABEL);
  ASSERT_NE(row, nullptr);
  // strlen stops at the label's terminator, so a result of 127 shows that the name was cut and
  // ended inside the record.
  EXPECT_EQ(std::strlen(row->bytes.data() + 4), 127u);
  EXPECT_EQ(row->Word(138), 1);
  std::vector<std::string> texts = TextsOf(body);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "first"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "second column text"), texts.end());
}

TEST_F(TableGenerationTest, CellBackgroundPictures) {
  struct Case {
    const char *properties;
    size_t images;          // cell image records naming bg.gif
    uint8_t repeat;         // the repeat byte of the first repeat record, 0 when there is none
  } cases[] = {
      {"BackgroundImage=bg.gif", 1, 4},
      {"BackgroundImage=bg.gif Repeat=CENTER", 1, 6},
      {"BackgroundImage= Text=x", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.properties);
    ZarnoRTChunk *chunk = Fresh();
    // Only the first column gets properties; the null entry leaves the second column plain.
    const char *columns[] = {c.properties, nullptr};
    ASSERT_EQ(chunk->AppendTable(1, 2, 0, nullptr, columns), 0);
    const std::vector<Record> body = Body();
    size_t images = 0;
    for (const Record &record : body) {
      // Counts the image records that name bg.gif; each comparison adds 0 or 1.
      images += record.signature == CDCELLIMAGE && record.bytes.find("bg.gif") != std::string::npos;
    }
    EXPECT_EQ(images, c.images);
    const Record *repeat = Find(body, CDIMAGEREPEAT);
    // A missing repeat record reads as 0. That matches the empty-name case, where neither an image
    // record nor a repeat record is written.
    EXPECT_EQ(repeat != nullptr ? static_cast<uint8_t>(repeat->bytes[4]) : 0, c.repeat);
    TearDown();
    SetUp();
  }
}

}  // namespace
