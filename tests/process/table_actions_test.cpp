// labels: tables
// Table and cell actions on a stored table: cell borders read and written,
// merged cells undone, HTML attribute texts, fit to window and row labels
// read, ChangeTable on the table records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../foundation/corpus_items.h"
#include "corvel/chunk_tables.h"
#include "corvel/memory_tracker.h"
#include "corvel/row_sort.h"
#include "stored_item.h"

namespace {

using namespace engine_test;

Bytes CellWith(uint8_t row, uint8_t column, uint8_t borderByte, uint8_t flags, uint16_t borderWord) {
  Bytes cell = Cell(row, column);
  cell[10] = static_cast<char>(borderByte);
  cell[11] = static_cast<char>(flags);
  corvel::WriteU16(cell.data(), 12, borderWord);
  return cell;
}

class TableActionsTest : public StoredItemTest {
 protected:
  std::vector<Bytes> Table() {
    Bytes begin = TableBegin();
    corvel::WriteU16(begin.data(), 12, 0x0001);
    Bytes label = Header(corvel::CDHeaderForm::kWord, CDROWLABEL, 140);
    std::memcpy(label.data() + 4, "Totals", 6);
    Bytes timer = Header(corvel::CDHeaderForm::kByte, CDTIMERINFO, 14);
    corvel::WriteU32(timer.data(), 2, 500);
    return {PreTable(),
            begin,
            CellWith(0, 0, 0x1B, 0x00, 0),
            label,
            IdNameRecord(CDCELLIDNAME, {"c1", "", "", "", "x=1", "cellname"}),
            Text("a"),
            CellWith(0, 1, 0x55, 0x02 | 0x04, 0x4321),
            Text("b"),
            timer,
            TableEnd()};
  }
  std::vector<Record> Cells() {
    std::vector<Record> cells;
    for (const Record &record : Body()) {
      if (record.signature == CDTABLECELL) cells.push_back(record);
    }
    return cells;
  }
};

TEST_F(TableActionsTest, GetCellBorderReadsWordOrByteForm) {
  std::vector<Bytes> records = Table();
  ZarnoRTChunk *chunk = Connect(records, "Everything");
  // The first cell has no border word: its four 2-bit style fields.
  EXPECT_STREQ(chunk->GetCellBorder(nullptr), "3,2,1,0");
  EXPECT_STREQ(chunk->GetCellBorder("Top"), "1");
  // The same table whose first cell uses its border word.
  records[2] = CellWith(0, 0, 0x1B, 0x02, 0x4321);
  TearDown();
  SetUp();
  ZarnoRTChunk *wide = Connect(records, "Everything");
  EXPECT_STREQ(wide->GetCellBorder(nullptr), "1,2,3,4");
}

TEST_F(TableActionsTest, BordersFromTextAndUnmerge) {
  ZarnoRTChunk *chunk = Connect(Table(), "Everything");
  chunk->AlterRichText(kActionCellBorders, 0, 0, 0, 0, "12N3", nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  std::vector<Record> cells = Cells();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].Word(12), 0x2130);
  // Styles: 1 and 2 set bits 4-7, the others keep bits 0-3 (0x1B: 0b11 and 0b10).
  EXPECT_EQ(static_cast<uint8_t>(cells[0].bytes[10]), 0x9B);

  chunk->AlterRichText(kActionUnmergeCells, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  cells = Cells();
  EXPECT_EQ(static_cast<uint8_t>(cells[1].bytes[11]) & 0x0C, 0);
  EXPECT_EQ(cells[1].bytes[14], 1);
  EXPECT_EQ(cells[1].bytes[15], 1);
}

TEST_F(TableActionsTest, HTMLValuesFitToWindowAndRowLabel) {
  ZarnoRTChunk *chunk = Connect(Table(), "Everything");
  EXPECT_STREQ(chunk->GetHTMLValue("ID", "Cell"), "c1");
  EXPECT_STREQ(chunk->GetHTMLValue("OTHER", nullptr), "x=1");
  EXPECT_STREQ(chunk->GetHTMLValue("NAME", nullptr), "cellname");
  EXPECT_STREQ(chunk->GetHTMLValue("ID", "Table"), "");

  chunk->AlterRichText(kActionTableFitToWindowRead, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(session_.textArea1, "TRUE");
  chunk->AlterRichText(kActionRowLabelRead, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(session_.textArea1, "Totals");
}

// A damaged attribute record whose lengths run past its end gives nothing.
TEST_F(TableActionsTest, HTMLValueNeverReadsPastTheRecord) {
  Bytes damaged = IdNameRecord(CDCELLIDNAME, {"id"});
  corvel::WriteU16(damaged.data(), 4, 4000);
  ZarnoRTChunk *chunk = Connect({TableBegin(), Cell(0, 0), damaged, Text("a"), TableEnd()}, "Everything");
  EXPECT_STREQ(chunk->GetHTMLValue("ID", nullptr), "");
}

TEST_F(TableActionsTest, ChangeTableRewritesTheTableRecordsAndTimer) {
  ZarnoRTChunk *chunk = Connect(Table(), "Everything");
  char properties[] = "RowCycleMilliseconds=2500";
  ASSERT_EQ(chunk->ChangeTable(properties, sizeof properties - 1), 0);
  std::vector<Record> body = Body();
  const Record *timer = Find(body, CDTIMERINFO);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(corvel::ReadU32(timer->bytes.data(), 2), 2500u);
  EXPECT_EQ(Count(body, CDTABLECELL), 2u);
  EXPECT_NE(Find(body, CDTABLEBEGIN), nullptr);
  EXPECT_NE(Find(body, CDPRETABLE), nullptr);
}

// A 2×2 merge at the top left of a 3×3 table: covered flags and the spans of
// the last cell, rendered once with its spans; a merge over a merged cell is
// refused and leaves the item as it was. The margins of one cell are read.
TEST_F(TableActionsTest, MergeCellsAndMarginsRead) {
  std::vector<Bytes> records = {TableBegin()};
  for (uint8_t r = 0; r < 3; ++r) {
    for (uint8_t c = 0; c < 3; ++c) {
      Bytes cell = Cell(r, c);
      corvel::WriteU16(cell.data(), 4, static_cast<uint16_t>(1440 * (c + 1)));
      corvel::WriteU16(cell.data(), 6, static_cast<uint16_t>(1440 * (c + 2)));
      records.push_back(cell);
      records.push_back(Text(std::to_string(r) + std::to_string(c)));
    }
  }
  records.push_back(TableEnd());
  ZarnoRTChunk *chunk = Connect(records, "Everything");
  chunk->AlterRichText(kActionCellMarginsRead, 2, 3, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Data()->operationResults[1], 4320);
  EXPECT_EQ(Data()->operationResults[2], 5760);

  chunk->AlterRichText(kActionMergeCells, 1, 1, 2, 2, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  std::vector<Record> cells = Cells();
  ASSERT_EQ(cells.size(), 9u);
  EXPECT_EQ(static_cast<uint8_t>(cells[0].bytes[11]) & 0x0C, 0x08);
  EXPECT_EQ(static_cast<uint8_t>(cells[3].bytes[11]) & 0x0C, 0x04);
  EXPECT_EQ(cells[4].bytes[14], 2);
  EXPECT_EQ(cells[4].bytes[15], 2);
  char *html = chunk->GenerateHTML("", "HTML", nullptr, 0, nullptr, nullptr);
  ASSERT_NE(html, nullptr);
  const std::string page(html);
  const size_t span = page.find("colspan='2' rowspan='2'");
  EXPECT_NE(span, std::string::npos) << page;
  EXPECT_LT(page.find("11", span), page.find("</td>", span)) << page;
  size_t shown = 0;
  for (size_t at = page.find("<td"); at != std::string::npos; at = page.find("<td", at + 3)) ++shown;
  EXPECT_EQ(shown, 6u) << page;
  ZarnoDeallocate(&session_, html);

  const std::vector<std::string> merged = Values();
  chunk->AlterRichText(kActionMergeCells, 2, 2, 3, 3, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, corvel::kStatusArgument);
  EXPECT_EQ(Values(), merged);
}

// Fit to window on and off: the flags of the table begin and pre-table; with
// ForceToWindow the cells are laid out again from their relative widths
// against the item's table width.
TEST_F(TableActionsTest, TableFitToWindowWrite) {
  Bytes first = CellWith(0, 0, 0, 0, 0);
  corvel::WriteU16(first.data(), 4, 1440);
  corvel::WriteU16(first.data(), 8, 7200);
  Bytes second = CellWith(0, 1, 0, 0, 0);
  corvel::WriteU16(second.data(), 8, 14400);
  ZarnoRTChunk *chunk = Connect({PreTable(), TableBegin(), first, Text("a"), second, Text("b"), TableEnd()},
                                "Everything");
  item_->context->forceToWindow = 1;
  item_->defaultTableWidth = 10200;
  chunk->AlterRichText(kActionTableFitToWindowWrite, 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  std::vector<Record> body = Body();
  EXPECT_EQ(Find(body, CDTABLEBEGIN)->Word(12) & 1, 1);
  EXPECT_EQ(corvel::ReadU32(Find(body, CDPRETABLE)->bytes.data(), 4) & 0x41u, 0x41u);
  std::vector<Record> cells = Cells();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].Word(6), 1440 + 2550);
  EXPECT_EQ(cells[1].Word(4), 1440 + 2550);
  EXPECT_EQ(cells[1].Word(6), 1440 + 2550 + 5100);

  chunk->AlterRichText(kActionTableFitToWindowWrite, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  body = Body();
  EXPECT_EQ(Find(body, CDTABLEBEGIN)->Word(12) & 1, 0);
  EXPECT_EQ(corvel::ReadU32(Find(body, CDPRETABLE)->bytes.data(), 4) & 0x41u, 0u);
}

}  // namespace

namespace {

using namespace engine_test;

class RowSortTest : public StoredItemTest {
 protected:
  // A table of one column (or two) whose rows hold the texts.
  ZarnoRTChunk *TableOf(const std::vector<std::string> &first, const std::vector<std::string> &second = {}) {
    std::vector<Bytes> records = {TableBegin()};
    for (size_t r = 0; r < first.size(); ++r) {
      records.push_back(Cell(static_cast<uint8_t>(r), 0));
      if (!first[r].empty()) records.push_back(Text(first[r]));
      if (r < second.size()) {
        records.push_back(Cell(static_cast<uint8_t>(r), 1));
        records.push_back(Text(second[r]));
      }
    }
    records.push_back(TableEnd());
    records.push_back(Text("after"));
    return Connect(records, "Table 1");
  }
  std::vector<std::string> Keys(ZarnoRTChunk *chunk) {
    std::vector<std::string> keys;
    for (uint16_t i = 0; i < chunk->state->sortRowCount; ++i) keys.emplace_back(chunk->state->sortRows[i].key);
    return keys;
  }
};

// Keys come from exactly the key column: a row whose first cell is empty has
// no key rather than the text of another column; title rows keep their place.
TEST_F(RowSortTest, KeysOfTheKeyColumnAndTitleRows) {
  ZarnoRTChunk *chunk = TableOf({"b", "", "c"}, {"x", "y", "z"});
  chunk->AlterRichText(kActionRowSortKeys, 0, 1, 1, 0, nullptr, "TEXT", nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  EXPECT_EQ(Keys(chunk), (std::vector<std::string>{"", "", "c"}));
  EXPECT_EQ(chunk->state->sortRows[0].keepInPlace, 1u);
  EXPECT_EQ(chunk->state->sortRows[1].keepInPlace, 0u);
  chunk->AlterRichText(kActionRowSortKeys, 1, 0, 0, 0, nullptr, "TEXT", nullptr, nullptr);
  EXPECT_EQ(Keys(chunk), (std::vector<std::string>{"x", "y", "z"}));
  // Each row's range ends where the next begins.
  EXPECT_EQ(chunk->state->sortRows[0].lastRecord + 1, chunk->state->sortRows[1].firstRecord);
}

// The older collection (code 2) keeps one entry per operation, keyed by the
// first matching record of the key column inside the chunk.
TEST_F(RowSortTest, OlderCollectionKeepsOneEntryPerOperation) {
  struct Case {
    uint16_t column;
    const char *kind;
    const char *key;  // "": the entry has no key
  };
  const Case cases[] = {{0, "TEXT", "b"}, {1, "TEXT", "x"}, {1, "text", "x"}, {1, "TEXTS", ""},
                        {0, "BUTTON", ""},   {0, "SECTION", ""},  {5, "TEXT", ""}};
  ZarnoRTChunk *chunk = TableOf({"b", "c"}, {"x", "y"});
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " column " + std::to_string(c.column));
    chunk->AlterRichText(kActionRowSortKeysOld, c.column, 0, 0, 0, nullptr, c.kind, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    ASSERT_EQ(chunk->state->sortRowCount, 1u);
    const sortrow_info &entry = chunk->state->sortRows[0];
    EXPECT_STREQ(entry.key != nullptr ? entry.key : "", c.key);
    EXPECT_LE(entry.firstRecord, entry.lastRecord);
  }
}

// A table of 300 rows: one entry per row, in order.
TEST_F(RowSortTest, LongTablesGetAnEntryPerRow) {
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back("row" + std::to_string(i));
  ZarnoRTChunk *chunk = TableOf(texts);
  chunk->AlterRichText(kActionRowSortKeys, 0, 0, 0, 0, nullptr, "TEXT", nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  std::vector<std::string> keys = Keys(chunk);
  ASSERT_EQ(keys.size(), 300u);
  EXPECT_EQ(keys[299], "row299");
}

TEST_F(RowSortTest, RefusalsLeaveTheItem) {
  ZarnoRTChunk *chunk = TableOf({"b", "a", "c"});
  const std::vector<std::string> before = Values();
  EXPECT_EQ(chunk->SortByRow(0, 0, 0, 0, nullptr), corvel::kStatusBadDefinition);
  EXPECT_EQ(chunk->SortByRow(1, 0, 0, 0, "SecondaryCol1=0"), corvel::kStatusBadDefinition);
  ZarnoRTChunk *text = Define("Text 1");
  EXPECT_EQ(text->SortByRow(1, 0, 0, 0, nullptr), corvel::kErrorSortNotTable);
  EXPECT_EQ(Values(), before);
}

}  // namespace

namespace {

// The first-column texts of a body's rows, in order, and every text.
std::vector<std::string> FirstColumn(const std::vector<Record> &body) {
  std::vector<std::string> texts;
  bool firstCell = false;
  for (const Record &record : body) {
    if (record.signature == CDTABLECELL) firstCell = record.bytes[3] == 0;  // the cell's column byte
    if (record.signature == CDTABLEEND) break;
    if (record.signature == CDTABLECELL && firstCell) texts.emplace_back();
    if (record.signature == CDTEXT && firstCell && !texts.empty()) texts.back() += record.Text();
  }
  return texts;
}

TEST_F(RowSortTest, RowsAreRebuiltInTheOrderOfTheirKeys) {
  struct Case {
    const char *name;
    std::vector<std::string> rows;
    int titleRows, numeric, reverse;
    const char *options;
    std::vector<std::string> sorted;
  } cases[] = {
      {"text", {"b", "a", "c"}, 0, 0, 0, nullptr, {"a", "b", "c"}},
      {"a title row stays on top", {"b", "a", "c"}, 1, 0, 0, nullptr, {"b", "a", "c"}},
      {"text descending", {"b", "a", "c"}, 0, 0, 1, nullptr, {"c", "b", "a"}},
      {"numbers as text", {"10", "9", "x"}, 0, 0, 0, nullptr, {"10", "9", "x"}},
      {"numbers", {"10", "9", "x"}, 0, 1, 0, nullptr, {"x", "9", "10"}},
      {"numbers descending", {"10", "9", "x", "2.5"}, 0, 1, 1, nullptr, {"10", "9", "2.5", "x"}},
      {"numbers with exponents", {"1e3", "20", "-5e-1", "3.5E1", "x"}, 0, 1, 0, nullptr,
       {"-5e-1", "x", "20", "3.5E1", "1e3"}},
      {"TitleRows=0 sorts every row", {"b", "a", "c"}, 1, 0, 0, "TitleRows=0", {"a", "b", "c"}},
      {"one row", {"z"}, 0, 0, 0, nullptr, {"z"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoRTChunk *chunk = TableOf(c.rows);
    ASSERT_EQ(chunk->SortByRow(1, c.titleRows, c.numeric, c.reverse, c.options), 0);
    const std::vector<Record> body = Body();
    EXPECT_EQ(FirstColumn(body), c.sorted);
    EXPECT_EQ(Count(body, CDTABLEBEGIN), 1u);
    EXPECT_EQ(Count(body, CDTABLEEND), 1u);
    EXPECT_EQ(TextsOf(body).back(), "after");
    TearDown();
    SetUp();
  }
}

TEST_F(RowSortTest, ASecondaryColumnOrdersRowsOfEqualKeys) {
  ZarnoRTChunk *chunk = TableOf({"b", "a", "b", "a"}, {"2", "y", "1", "x"});
  ASSERT_EQ(chunk->SortByRow(1, 0, 0, 0, "SecondaryCol1=2"), 0);
  std::vector<std::string> texts = TextsOf(Body());
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "x", "a", "y", "b", "1", "b", "2", "after"}));
}

// Rows joined by a merged cell cannot be moved apart: a table with a row
// span is refused and keeps its records; a merge within one row moves with
// its row, its text kept.
TEST_F(RowSortTest, MergedRowsAreRefusedMergedColumnsMoveWithTheirRow) {
  auto cell = [](uint8_t row, uint8_t column, uint8_t flags, uint8_t rowSpan, uint8_t columnSpan) {
    Bytes record = Cell(row, column);
    record[11] = static_cast<char>(flags);
    record[14] = static_cast<char>(rowSpan);
    record[15] = static_cast<char>(columnSpan);
    return record;
  };
  struct Case {
    const char *name;
    std::vector<Bytes> table;
    ZarnoStatus status;
    std::vector<std::string> texts;  // afterwards; empty: the records as before
  };
  const Case cases[] = {
      {"row span",
       {TableBegin(), cell(0, 0, 0x08, 0, 0), cell(0, 1, 0, 0, 0), Text("z"), cell(1, 0, 0, 2, 1), Text("merged"),
        cell(1, 1, 0, 0, 0), Text("y"), cell(2, 0, 0, 0, 0), Text("a"), cell(2, 1, 0, 0, 0), Text("x"), TableEnd(),
        Text("after")},
       corvel::kStatusArgument,
       {}},
      {"row and column span",
       {TableBegin(), cell(0, 0, 0x04, 0, 0), cell(0, 1, 0x04, 0, 0), cell(1, 0, 0x04, 0, 0),
        cell(1, 1, 0, 2, 2), Text("merged"), cell(2, 0, 0, 0, 0), Text("a"), cell(2, 1, 0, 0, 0), TableEnd(),
        Text("after")},
       corvel::kStatusArgument,
       {}},
      {"column span",
       {TableBegin(), cell(0, 0, 0x04, 0, 0), cell(0, 1, 0, 1, 2), Text("merged"), cell(1, 0, 0, 0, 0), Text("b"),
        cell(1, 1, 0, 0, 0), Text("y"), cell(2, 0, 0, 0, 0), Text("a"), cell(2, 1, 0, 0, 0), Text("x"), TableEnd(),
        Text("after")},
       0,
       {"merged", "a", "x", "b", "y", "after"}},  // the merged row's key column is covered: no key
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoRTChunk *chunk = Connect(c.table, "Table 1");
    const std::vector<std::string> before = Values();
    EXPECT_EQ(chunk->SortByRow(1, 0, 0, 0, nullptr), c.status);
    if (c.texts.empty()) {
      EXPECT_EQ(chunk->secondaryStatus, corvel::kErrorBadArgument);
      EXPECT_EQ(Values(), before);
    } else {
      EXPECT_EQ(TextsOf(Body()), c.texts);
    }
    TearDown();
    SetUp();
  }
}

// The keys of a long table live in memory that earlier keys and the grown
// entry arrays gave back: each key is its own row's text, a row without one
// has an empty key, and the sort orders the rows by exactly those keys.
TEST_F(RowSortTest, KeysOfALongTableAreEachRowsOwn) {
  std::vector<std::string> rows;
  for (int i = 0; i < 300; ++i) {
    const int scrambled = (i * 37) % 300;
    rows.push_back(scrambled % 3 == 0 ? "" : "k" + std::string(1 + scrambled % 7, 'x') + std::to_string(scrambled));
  }
  ZarnoRTChunk *chunk = TableOf(rows);
  chunk->AlterRichText(kActionRowSortKeys, 0, 0, 0, 0, nullptr, "TEXT", nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  EXPECT_EQ(Keys(chunk), rows);
  for (uint16_t i = 0; i < chunk->state->sortRowCount; ++i)
    EXPECT_EQ(chunk->state->sortRows[i].keyLength, rows[i].size()) << "row " << i;

  ASSERT_EQ(chunk->SortByRow(1, 0, 0, 0, nullptr), 0);
  std::vector<std::string> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(FirstColumn(Body()), sorted);
}

TEST(RowKeyValue, ReadsWholeDecimalNumbers) {
  const struct {
    const char *key;
    double value;
  } cases[] = {
      {"1e3", 1000},    {" +2.5e-1x", 0.25}, {"12abc", 12}, {"-.5", -0.5},      {"7.", 7},
      {"1e", 1},        {"3E+2", 300},       {"12,5", 12},  {"1e999", HUGE_VAL}, {"-1e999", -HUGE_VAL},
      {"1e-999", 0},    {"abc", 0},          {"", 0},       {"-", 0},           {"0x1A", 0},
      {"inf", 0},       {"nan", 0},          {".", 0},      {"\t42", 42},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(corvel::RowKeyValue(c.key, std::strlen(c.key)), c.value);
  }
  // The key's length bounds the number.
  EXPECT_EQ(corvel::RowKeyValue("12345", 2), 12);
  EXPECT_EQ(corvel::RowKeyValue(nullptr, 3), 0);
}

// Sorts with different text options at once on several threads each keep
// their own: the options travel with the call.
TEST(RowSortOrder, SortsOnSeveralThreadsKeepTheirOwnOptions) {
  const char *keys[] = {"b", "A", "a", "B", "c", "C"};
  auto sorted = [&keys](uint16_t options) {
    std::vector<sortrow_info> entries(std::size(keys));
    for (size_t i = 0; i < entries.size(); ++i) {
      entries[i].firstRecord = static_cast<uint32_t>(i + 1);
      entries[i].key = const_cast<char *>(keys[i]);
      entries[i].keyLength = 1;
    }
    corvel::RowSortOrder order;
    order.textOptions = options;
    corvel::SortRowEntries(entries.data(), entries.size(), order);
    std::string text;
    for (const sortrow_info &entry : entries) text += entry.key;
    return text;
  };
  const std::string caseless = sorted(0);
  const std::string withCase = sorted(2);
  EXPECT_EQ(caseless, "AabBcC");  // equal keys keep their order
  EXPECT_EQ(withCase, "aAbBcC");
  std::atomic<int> wrong{0};
  std::atomic<int> waiting{2};
  auto run = [&](uint16_t options, const std::string &expected) {
    // Both threads start sorting together.
    --waiting;
    while (waiting.load() > 0) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
      if (sorted(options) != expected) ++wrong;
    }
  };
  std::thread first(run, 0, caseless);
  std::thread second(run, 2, withCase);
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A long table is rebuilt whole: every row once, in the order of its keys,
// with its own second cell.
TEST_F(RowSortTest, TenThousandRowsAreRebuiltInOrder) {
  constexpr int kRows = 10000;
  std::vector<std::string> keys, seconds;
  for (int i = 0; i < kRows; ++i) {
    const int key = (i * 7919) % kRows;  // every key once, scrambled
    char text[16];
    std::snprintf(text, sizeof text, "k%05d", key);
    keys.emplace_back(text);
    seconds.push_back("v" + std::to_string(key));
  }
  ZarnoRTChunk *chunk = TableOf(keys, seconds);
  ASSERT_EQ(chunk->SortByRow(1, 0, 0, 0, nullptr), 0);
  const std::vector<std::string> texts = TextsOf(Body());
  ASSERT_EQ(texts.size(), 2u * kRows + 1);
  for (int i = 0; i < kRows; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "k%05d", i);
    if (texts[2 * i] != text || texts[2 * i + 1] != "v" + std::to_string(i)) {
      ADD_FAILURE() << "row " << i << ": " << texts[2 * i] << " " << texts[2 * i + 1];
      break;
    }
  }
  EXPECT_EQ(texts.back(), "after");
}

}  // namespace

namespace {

using namespace engine_test;

class AppendRowTest : public RowSortTest {};

TEST_F(AppendRowTest, ATemplateRowOrCopiedRowsGoAfterTheTable) {
  const char *const cells[20] = {"new"};  // the method reads 20 entries
  struct Case {
    const char *name;
    int copyRows;
    uint16_t row;
    std::vector<std::string> rows;  // first-column texts afterwards
  } cases[] = {
      {"a copy of row 2", 1, 2, {"a", "b", "c", "b"}},
      {"a copy of the first row", 1, 0, {"a", "b", "c", "a"}},
      {"a template of row 1 with the given cell text", 0, 1, {"a", "b", "c", "new"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoRTChunk *chunk = TableOf({"a", "b", "c"});
    ASSERT_EQ(chunk->AppendRow(c.copyRows, c.row, c.copyRows == 0 ? cells : nullptr), 0);
    const std::vector<Record> body = Body();
    EXPECT_EQ(FirstColumn(body), c.rows);
    EXPECT_EQ(Count(body, CDTABLEBEGIN), 1u);
    EXPECT_EQ(Count(body, CDTABLEEND), 1u);
    EXPECT_EQ(TextsOf(body).back(), "after");
    EXPECT_EQ(session_.data->tableColumnProperties[0], nullptr);
    TearDown();
    SetUp();
  }
}

TEST_F(AppendRowTest, OnlyTablesAndRowsTakeRows) {
  TableOf({"a", "b"});
  ZarnoRTChunk *text = Define("Text 1");
  const std::vector<std::string> before = Values();
  EXPECT_EQ(text->AppendRow(1, 1, nullptr), corvel::kErrorRowAppendNotTable);
  EXPECT_EQ(Values(), before);
}



// ---- Cell colour, row labels, HTML attributes, table properties -------------

TEST_F(TableActionsTest, CellColorWriteAndRead) {
  struct Case {
    const char *color;
    size_t colorRecords;  // colours of the palette need no colour record
    const char *readBack;
  };
  const Case cases[] = {{"#FF8000", 0, "COLOR104"}, {"RED", 0, "Red"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.color);
    ZarnoRTChunk *chunk = Connect(Table(), "Everything");
    chunk->AlterRichText(kActionCellColorWrite, 0, 0, 0, 0, c.color, nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    std::vector<Record> body = Body();
    for (const Record &cell : Cells()) EXPECT_EQ(cell.bytes[11] & 0x01, 0x01);
    EXPECT_EQ(Count(body, CDCELLCOLOR), c.colorRecords);
    // No colour record ahead of the first cell.
    size_t firstCell = 0;
    while (body[firstCell].signature != CDTABLECELL) ++firstCell;
    EXPECT_EQ(Count(std::vector<Record>(body.begin(), body.begin() + firstCell), CDCELLCOLOR), 0u);
    session_.textArea0[0] = '\0';
    chunk->AlterRichText(kActionCellColorRead, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(session_.textArea0, c.readBack);
    TearDown();
    SetUp();
  }
}

// CellColor as a chunk property: a palette colour, a 24-bit colour of its own
// (a colour record in each cell, rendered as that colour), the property
// string form, and a text that names no colour, which changes nothing.
TEST_F(TableActionsTest, CellColorProperty) {
  struct Case {
    const char *name;   // the property name, or a property string
    const char *value;  // null for the property string
    int result;
    const char *readBack;
    size_t colorRecords;
    const char *bgcolor;  // of every cell in the HTML, or null
  };
  const Case cases[] = {
      {"CellColor", "Red", 1, "Red", 0, "#ff0000"},
      {"CellColor", "#123456", 1, "RGB18,52,86", 2, "#123456"},
      {"CellColor", "RGB250,128,7", 1, "RGB250,128,7", 2, "#fa8007"},
      {"Font=Bold CellColor=Blue", nullptr, 1, "Blue", 0, "#0000ff"},
      {"CellColor", "no such colour", 0, "", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : c.name);
    std::vector<Bytes> records = Table();
    records[6] = CellWith(0, 1, 0x55, 0x02, 0x4321);  // both cells shown
    ZarnoRTChunk *chunk = Connect(records, "Everything");
    char text[64] = "untouched";
    EXPECT_EQ(chunk->GetPropertyText("CellColor", text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    const std::vector<std::string> before = Values();
    EXPECT_EQ(chunk->SetPropertyText(c.name, c.value, 0), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Values(), before);
    }
    EXPECT_EQ(Count(Body(), CDCELLCOLOR), c.colorRecords);
    EXPECT_EQ(chunk->GetPropertyText("CellColor", text, sizeof text), std::strlen(c.readBack));
    EXPECT_STREQ(text, c.readBack);
    // A buffer too small for the colour gets what fits.
    char small[4];
    EXPECT_EQ(chunk->GetPropertyText("CellColor", small, sizeof small), std::min<size_t>(std::strlen(c.readBack), 3));
    if (c.bgcolor != nullptr) {
      char *html = chunk->GenerateHTML("", "HTML", nullptr, 0, nullptr, nullptr);
      ASSERT_NE(html, nullptr);
      const std::string page(html);
      ZarnoDeallocate(&session_, html);
      size_t cells = 0;
      for (size_t at = page.find("<td"); at != std::string::npos; at = page.find("<td", at + 3)) {
        ++cells;
        const std::string tag = page.substr(at, page.find('>', at) - at);
        EXPECT_NE(tag.find(c.bgcolor), std::string::npos) << tag;
      }
      EXPECT_EQ(cells, 2u) << page;
    }
    TearDown();
    SetUp();
  }
}

TEST_F(TableActionsTest, RowLabelWriteReplacesOrAddsTheLabel) {
  struct Case {
    bool withLabel;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.withLabel);
    std::vector<Bytes> records = Table();
    if (!c.withLabel) records.erase(records.begin() + 3);
    ZarnoRTChunk *chunk = Connect(records, "Table 1; Row 1");
    ASSERT_EQ(chunk->SetPropertyText("RowLabel", "Subtotal", 0), 1);
    std::vector<Record> body = Body();
    ASSERT_EQ(Count(body, CDROWLABEL), 1u);
    const Record *label = Find(body, CDROWLABEL);
    EXPECT_EQ(label->bytes.size(), 140u);
    EXPECT_STREQ(label->bytes.data() + 4, "Subtotal");
    chunk->AlterRichText(kActionRowLabelRead, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(session_.textArea1, "Subtotal");
    TearDown();
    SetUp();
  }
}

// Every cell of the chunk takes the value: the first cell's record in place
// or rebuilt at its new length, the second cell a new record.
TEST_F(TableActionsTest, HTMLValueWriteOfAnyLength) {
  struct Case {
    uint16_t word1;  // 1 name, 2 id, 3 class, 4 style, 5 title, 6 other
    const char *value;
    std::vector<std::string> firstCell;  // id, class, style, title, other, name
  };
  const Case cases[] = {
      {2, "c9", {"c9", "", "", "", "x=1", "cellname"}},
      {2, "a-much-longer-cell-id", {"a-much-longer-cell-id", "", "", "", "x=1", "cellname"}},
      {1, "", {"c1", "", "", "", "x=1", ""}},
      {6, "y=22", {"c1", "", "", "", "y=22", "cellname"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    ZarnoRTChunk *chunk = Connect(Table(), "Everything");
    chunk->AlterRichText(kActionSetHTMLValue, c.word1, 2, 0, 0, nullptr, c.value, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    std::vector<Record> attributes;
    for (const Record &record : Body()) {
      if (record.signature == CDCELLIDNAME) attributes.push_back(record);
    }
    ASSERT_EQ(attributes.size(), 2u);
    // Length words and texts; the record length may carry a pad byte.
    const Bytes expected = IdNameRecord(CDCELLIDNAME, c.firstCell);
    EXPECT_EQ(attributes[0].bytes.substr(4, expected.size() - 4), std::string(expected.begin() + 4, expected.end()));
    EXPECT_LE(attributes[0].bytes.size(), expected.size() + 1);
    // The last record wins in the read: the second cell's.
    static const char *const kNames[] = {"", "NAME", "ID", "CLASS", "STYLE", "TITLE", "OTHER"};
    EXPECT_STREQ(chunk->GetHTMLValue(kNames[c.word1], "Cell"), c.value);
    TearDown();
    SetUp();
  }
}

TEST_F(TableActionsTest, GetTablePropertiesOfTheTableRecords) {
  ZarnoRTChunk *chunk = Connect(Table(), "Everything");
  const std::string all = chunk->GetTableProperties(nullptr);
  EXPECT_NE(all.find("RowCycleMilliseconds=500"), std::string::npos);
}

}  // namespace

namespace {

using namespace engine_test;

// ---- The merged cell's paragraph --------------------------------------------

class MergeParagraphTest : public StoredItemTest {
 protected:
  // Text before, a 2×2 table (cell padding 100 twips; columns from 1,440 to
  // 2,880 and 2,880 to 4,320) whose first cell has a centred paragraph
  // definition of its own, the others the document's definition 1, and text
  // after.
  std::vector<Bytes> Document() {
    Bytes begin = TableBegin();
    corvel::WriteU16(begin.data(), 8, 100);
    Bytes centred = Definition(2);
    corvel::WriteU16(centred.data(), corvel::CDPabDefinitionLayout::kJustification, 3);
    std::vector<Bytes> records = {Definition(1), Paragraph(), Reference(1), Text("before"), begin};
    for (uint8_t r = 0; r < 2; ++r) {
      for (uint8_t c = 0; c < 2; ++c) {
        Bytes cell = Cell(r, c);
        corvel::WriteU16(cell.data(), 4, static_cast<uint16_t>(1440 * (c + 1)));
        corvel::WriteU16(cell.data(), 6, static_cast<uint16_t>(1440 * (c + 2)));
        records.push_back(cell);
        if (r == 0 && c == 0) records.push_back(centred);
        records.push_back(Paragraph());
        records.push_back(Reference(r == 0 && c == 0 ? 2 : 1));
        if (r == 1 && c == 1) records.push_back(Text("merged"));
      }
    }
    Append({TableEnd(), Paragraph(), Reference(1), Text("after")}, &records);
    return records;
  }
  static void Append(const std::vector<Bytes> &more, std::vector<Bytes> *records) {
    records->insert(records->end(), more.begin(), more.end());
  }
};

// The last cell of the range spans it and is followed by a paragraph, the
// first cell's definition under a new id with the merged cell's edges, and a
// reference to it; the cell's own paragraph and reference are gone, its text
// stays. The other cells are covered.
TEST_F(MergeParagraphTest, MergedCellCarriesTheFirstCellsDefinition) {
  using PL = corvel::CDPabDefinitionLayout;
  ZarnoRTChunk *chunk = Connect(Document(), "Everything");
  chunk->AlterRichText(kActionMergeCells, 1, 1, 2, 2, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  const std::vector<Record> body = Body();
  size_t last = 0;
  std::vector<uint8_t> covered;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i].signature != CDTABLECELL) continue;
    covered.push_back(static_cast<uint8_t>(body[i].bytes[11]) & 0x0C);
    last = i;
  }
  EXPECT_EQ(covered, (std::vector<uint8_t>{0x08, 0x08, 0x04, 0x00}));
  ASSERT_LT(last + 4, body.size());
  EXPECT_EQ(body[last].bytes[14], 2);
  EXPECT_EQ(body[last].bytes[15], 2);
  EXPECT_EQ(body[last + 1].signature, CDPARAGRAPH);
  ASSERT_EQ(body[last + 2].signature, CDPABDEFINITION);
  const Record &definition = body[last + 2];
  EXPECT_EQ(definition.Word(PL::kId), 1 + 1 + 1000);  // the definition in force, the column, 1,000
  EXPECT_EQ(definition.Word(PL::kJustification), 3);
  EXPECT_EQ(definition.Word(PL::kLeftMargin), 1440 + 100);
  EXPECT_EQ(definition.Word(PL::kFirstLineLeftMargin), 1440 + 100);
  EXPECT_EQ(definition.Word(PL::kRightMargin), 4320 - 100);
  ASSERT_EQ(body[last + 3].signature, CDPABREFERENCE);
  EXPECT_EQ(body[last + 3].Word(2), definition.Word(PL::kId));
  EXPECT_EQ(body[last + 4].Text(), "merged");
  // One definition of the new id, and every cell still carries its text.
  size_t definitions = 0;
  for (const Record &record : body) {
    definitions += record.signature == CDPABDEFINITION && record.Word(PL::kId) == definition.Word(PL::kId);
  }
  EXPECT_EQ(definitions, 1u);
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"before", "merged", "after"}));

  // Undone and merged again: the cell starts one paragraph, its reference the
  // merged definition, not a second paragraph behind the first.
  chunk->AlterRichText(kActionUnmergeCells, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  chunk->AlterRichText(kActionMergeCells, 1, 1, 2, 2, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  const std::vector<Record> again = Body();
  size_t lastCell = 0;
  for (size_t i = 0; i < again.size(); ++i) lastCell = again[i].signature == CDTABLECELL ? i : lastCell;
  size_t paragraphs = 0;
  std::vector<uint16_t> references;
  size_t at = lastCell + 1;
  for (; at < again.size() && again[at].signature != CDTEXT; ++at) {
    paragraphs += again[at].signature == CDPARAGRAPH;
    if (again[at].signature == CDPABREFERENCE) references.push_back(again[at].Word(2));
  }
  EXPECT_EQ(paragraphs, 1u);
  EXPECT_EQ(references, std::vector<uint16_t>{1002});
  ASSERT_LT(at, again.size());
  EXPECT_EQ(again[at].Text(), "merged");
}

// Merges that cannot be one cell leave the item as it was: a range of more
// rows than a span can hold, and a range whose last cell the table lacks.
TEST_F(MergeParagraphTest, ImpossibleMergesChangeNothing) {
  struct Case {
    uint16_t firstRow, firstColumn, lastRow, lastColumn;
  };
  const Case cases[] = {{1, 1, 300, 1}, {1, 1, 3, 3}, {2, 2, 1, 1}};
  ZarnoRTChunk *chunk = Connect(Document(), "Everything");
  const std::vector<std::string> before = Values();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lastRow);
    chunk->AlterRichText(kActionMergeCells, c.firstRow, c.firstColumn, c.lastRow, c.lastColumn, nullptr, nullptr,
                         nullptr, nullptr);
    EXPECT_EQ(chunk->status, corvel::kStatusArgument);
    EXPECT_EQ(Values(), before);
  }
}

// A merge works in the first table the chunk meets: a table nested in one of
// its cells keeps its cells as they are.
TEST_F(MergeParagraphTest, NestedTableCellsAreNotMerged) {
  std::vector<Bytes> records = {TableBegin(), Cell(0, 0)};
  Append({TableBegin(true), Cell(0, 0, true), Text("n00"), Cell(0, 1, true), Text("n01"), TableEnd(true)}, &records);
  Append({Cell(0, 1), Text("01"), TableEnd()}, &records);
  ZarnoRTChunk *chunk = Connect(records, "Everything");
  chunk->AlterRichText(kActionMergeCells, 1, 1, 1, 2, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  std::vector<uint8_t> outer, nested;
  for (const Record &record : Body()) {
    if (record.signature == CDTABLECELL) outer.push_back(static_cast<uint8_t>(record.bytes[11]) & 0x0C);
    if (record.signature == CDNESTEDTABLECELL) nested.push_back(static_cast<uint8_t>(record.bytes[11]) & 0x0C);
  }
  EXPECT_EQ(outer, (std::vector<uint8_t>{0x04, 0x00}));
  EXPECT_EQ(nested, (std::vector<uint8_t>{0x00, 0x00}));
}

}  // namespace


namespace {

using namespace engine_test;

// The top-level tables of a record sequence: the pre-table record's flags
// (when one comes before the table), the table begin's flags and the
// intervals of the timer records inside.
struct CorpusTable {
  bool preTable = false;
  uint32_t preTableFlags = 0;
  uint16_t beginFlags = 0;
  std::vector<uint32_t> timers;
};

std::vector<CorpusTable> TopLevelTables(const std::vector<Record> &records, bool *nested) {
  std::vector<CorpusTable> tables;
  CorpusTable pending;
  int depth = 0;
  *nested = false;
  for (const Record &record : records) {
    if (record.signature == CDPRETABLE && depth == 0 && record.bytes.size() >= 8) {
      pending.preTable = true;
      pending.preTableFlags = corvel::ReadU32(record.bytes.data(), 4);
    } else if (record.signature == CDTABLEBEGIN || record.signature == CDNESTEDTABLEBEGIN) {
      if (depth++ == 0) {
        pending.beginFlags = record.Word(12);
        tables.push_back(pending);
        pending = CorpusTable{};
      } else {
        *nested = true;
      }
    } else if ((record.signature == CDTABLEEND || record.signature == CDNESTEDTABLEEND) && depth > 0) {
      --depth;
    } else if (record.signature == CDTIMERINFO && depth > 0 && record.bytes.size() >= 6) {
      tables.back().timers.push_back(corvel::ReadU32(record.bytes.data(), 2));
    }
  }
  return tables;
}

// GetTableProperties on the tables of the corpus: the width kind comes from
// the table's own pre-table record (from its begin record without one), a
// table with a timer gives its interval, and a property asked for alone is
// the same text as in the whole list. Items with more than one table are
// asked about their second table too.
class CorpusTableTest : public StoredItemTest {};

TEST_F(CorpusTableTest, GetTablePropertiesOfCorpusTables) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR)";
  size_t asked = 0;
  for (const record_test::CorpusItem &corpus : record_test::LoadCorpusItems(dir)) {
    std::string value(2, '\0');
    corvel::WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
    value += corpus.records;
    const std::vector<Record> records = RecordsOf({value});
    bool nested = false;
    const std::vector<CorpusTable> tables = TopLevelTables(records, &nested);
    // A carved item that starts inside a table has cells before its first begin.
    if (tables.empty() || records.empty() || Find(records, CDTABLECELL) < Find(records, CDTABLEBEGIN)) continue;
    SCOPED_TRACE(corpus.name);
    BodyContext body{};
    ASSERT_EQ(corvel::ReadValueRecords(&body, value.data(), value.size(), nullptr, nullptr), 0);
    Connect(&body, "Everything");
    corvel::FreeRecordList(&body);
    const size_t count = nested ? 1 : std::min<size_t>(tables.size(), 2);
    for (size_t n = 0; n < count; ++n) {
      const CorpusTable &table = tables[n];
      ZarnoRTChunk *chunk = Define(("Table " + std::to_string(n + 1)).c_str());
      const std::string all = chunk->GetTableProperties(nullptr);
      const char *width = !table.preTable ? ((table.beginFlags & 0x0001) != 0 ? "FIT_WITH_MARGINS" : "FIXED")
                          : (table.preTableFlags & 0x01) == 0 ? "FIXED"
                          : (table.preTableFlags & 0x40) != 0 ? "FIT_TO_WINDOW"
                                                              : "FIT_WITH_MARGINS";
      const std::string widthText = std::string("TableWidth=") + width + " ";
      EXPECT_EQ(all.compare(0, widthText.size(), widthText), 0) << "table " << n + 1 << ": " << all;
      EXPECT_EQ(std::string(chunk->GetTableProperties("TableWidth")), widthText) << "table " << n + 1;
      for (const char *property : {"RowDisplay", "TableColorStyle", "CellBorderColor"}) {
        const std::string alone = chunk->GetTableProperties(property);
        EXPECT_NE(alone, "") << property;
        EXPECT_NE(all.find(alone), std::string::npos) << property << ": " << alone << " in " << all;
      }
      if (!table.timers.empty()) {
        const std::string timer = "RowCycleMilliseconds=" + std::to_string(table.timers.front());
        EXPECT_NE(all.find(timer), std::string::npos) << all;
      } else {
        EXPECT_EQ(all.find("RowCycleMilliseconds="), std::string::npos) << all;
      }
      ++asked;
    }
    TearDown();
    SetUp();
  }
  EXPECT_GT(asked, 0u);
}

}  // namespace
