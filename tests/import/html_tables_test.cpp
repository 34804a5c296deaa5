// HTML tables into rich-text tables: the span grid and the cell positions,
// the record skeleton of a table, the cell settings of the walk, and large and
// deeply nested tables.
// labels: tables
// sources: import_fixture.cpp parsed_tree_text.cpp
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_import.h"
#include "import/html_import_internal.h"
#include "import/html_tables.h"
#include "import/html_tree_search.h"
#include "import/parsed_html_tree.h"
#include "import_fixture.h"
#include "parsed_tree_text.h"

namespace {

using corvel::kSpanFirst;
using corvel::kSpanHiddenHorizontally;
using corvel::kSpanHiddenVertically;
using corvel::ReadU16;
using corvel::ReadU32;
using corvel::ReadU8;
using import_test::CopiedRecord;
using import_test::ImportHarness;

// ---- The span grid ------------------------------------------------------------------

std::vector<CopiedRecord> RecordsOf(const ImportHarness &h, uint16_t signature) {
  // Copies every record whose signature matches, keeping import order; callers compare the
  // result's size, so an empty vector means the import wrote no record of that kind.
  std::vector<CopiedRecord> out;
  for (const CopiedRecord &record : h.Records()) {
    if (record.signature == signature) out.push_back(record);
  }
  return out;
}


// The first table of a parsed document and its cells in document order.
ParsedHTMLNode *FirstTable(const ParsedHTMLDocument *document) {
  // Returns null when the parsed document holds no table; MeasuredTable checks for that before
  // measuring anything.
  return FindTagRecursively(document->root, "table", nullptr, nullptr, nullptr);
}

// Walks the node and its following siblings, so when started at a table it also passes any tables
// after it. Cells are collected without descending into them, so a table nested inside a cell is
// never reached.
void CollectCells(ParsedHTMLNode *node, std::vector<ParsedHTMLNode *> *cells) {
  for (ParsedHTMLNode *n = node; n != nullptr; n = n->next) {
    // A table met once cells have been gathered is a later sibling table; it is skipped so only
    // the first table's cells are collected. The first table is entered because the list is still
    // empty when it is met.
    if (corvel::NodeIsNamed(n, "table") && !cells->empty()) continue;
    // A td or th is recorded and its children are not walked, which keeps the list to this table's
    // own cells in document order.
    if (corvel::NodeIsNamed(n, "td") || corvel::NodeIsNamed(n, "th")) {
      cells->push_back(n);
      continue;
    }
    // Rows and row groups are entered through their children, so cells under thead, tbody and
    // tfoot are all reached in document order.
    CollectCells(n->firstChild, cells);
  }
}

// The grid as text: rows apart by '|', positions by ' '; a position shows F
// (first of a span), H and V (hidden horizontally and vertically) and, at a
// span's visible position, c<columns>r<rows>; '.' for nothing.
std::string DescribeGrid(const TableSpanGrid &grid) {
  std::string out;
  for (int r = 0; r < grid.rows; ++r) {
    if (r > 0) out += '|';
    for (int c = 0; c < grid.columns; ++c) {
      if (c > 0) out += ' ';
      // The grid is row-major: in a 3-column grid, row 1 column 2 is index 1*3+2 = 5.
      const size_t at = static_cast<size_t>(r) * grid.columns + c;
      std::string position;
      if (grid.flags[at] & kSpanFirst) position += 'F';
      if (grid.flags[at] & kSpanHiddenHorizontally) position += 'H';
      if (grid.flags[at] & kSpanHiddenVertically) position += 'V';
      // Span counts appear only where one is set, which is the span's visible position. For a
      // colspan of 2 in the first row the grid reads "FH c2r1": the first position is flagged and
      // hidden, and the second carries the counts.
      if (grid.columnSpans[at] != 0 || grid.rowSpans[at] != 0) {
        position += "c" + std::to_string(grid.columnSpans[at]) + "r" + std::to_string(grid.rowSpans[at]);
      }
      // A position with no flags and no counts shows as '.', so a plain 2x2 table reads ". .|. .".
      out += position.empty() ? "." : position;
    }
  }
  return out;
}

// A table of HTML measured and placed as the walk does at its start tag.
struct MeasuredTable {
  // The steps run in the order the walk uses: parse, find the first table, count rows and columns
  // into the state, check spans on that same state, and then gather cells for Position.
  explicit MeasuredTable(const std::string &html) {
    import_test::ParseInto(&parsed, "<html><body>" + html + "</body></html>", "");
    // When the parse fails or no table is found, table stays null and status stays -1, so the
    // tests' assertions fail instead of measuring an empty state.
    if (parsed.status != 0) return;
    table = FirstTable(parsed.document);
    if (table == nullptr) return;
    // The table is measured as an outermost one at depth one. The grid the tests read afterwards
    // is the first entry of spanGrids.
    state.tableDepth = 1;
    corvel::CountParsedRowsAndColumns(&state, table->firstChild, &state.tableRows, &state.tableColumns);
    // This status is what SpanGrid asserts is 0. The counts it needs are already stored in
    // state.tableRows and state.tableColumns.
    status = corvel::CheckParsedRowsAndColumnsForSpans(&state, table->firstChild);
    CollectCells(table, &cells);
  }
  // Table levels allocated in the state during measuring are released here. Copying is deleted so
  // two objects never free the same levels.
  ~MeasuredTable() { corvel::FreeImportTableLevels(&state); }
  MeasuredTable(const MeasuredTable &) = delete;
  MeasuredTable &operator=(const MeasuredTable &) = delete;

  // The visible position FindRelevantTableCell names for a cell.
  std::pair<int, int> Position(size_t cell) {
    int row = -1;
    int column = -1;
    // The lookup must return null. row and column start at -1, so a position the call leaves unset
    // shows up as -1 in the compared string.
    EXPECT_EQ(corvel::FindRelevantTableCell(cells.at(cell), &state, &row, &column), nullptr);
    return {row, column};
  }

  import_test::Parsed parsed;
  ParsedHTMLNode *table = nullptr;
  HTMLImportState state{};
  // Holds -1 until the span check runs, so a table that was never measured can't pass the status
  // assertion.
  ZarnoStatus status = -1;
  std::vector<ParsedHTMLNode *> cells;
};

// One table case: its HTML, the expected row and column counts after measuring, an optional grid
// picture, and each cell's placed position.
struct GridCase {
  const char *name;
  const char *html;
  int rows;
  int columns;
  const char *grid;       // empty: not compared
  const char *positions;  // each cell's visible position, "row,column" in document order
};

class SpanGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(SpanGrid, PlacesEveryCell) {
  const GridCase &c = GetParam();
  MeasuredTable measured(c.html);
  ASSERT_NE(measured.table, nullptr);
  ASSERT_EQ(measured.status, 0);
  EXPECT_EQ(measured.state.tableRows, c.rows);
  EXPECT_EQ(measured.state.tableColumns, c.columns);
  // Cases with an empty grid string check only the counts and positions.
  if (c.grid[0] != '\0') {
    EXPECT_EQ(DescribeGrid(measured.state.spanGrids[0]), c.grid);
  }
  std::string positions;
  // Builds "row,column" pairs in document order, separated by spaces, so one mismatch shows the
  // whole placement.
  for (size_t i = 0; i < measured.cells.size(); ++i) {
    const auto [row, column] = measured.Position(i);
    if (!positions.empty()) positions += ' ';
    positions += std::to_string(row) + "," + std::to_string(column);
  }
  EXPECT_EQ(positions, c.positions);
}

// A span's cell is placed at its last covered row and column. Rowspan 3 in the first column puts
// "a" at 2,0, and a 2x2 span puts it at 1,1. The positions it covers earlier are flagged F, H or
// V. Row counts stop at the table's last row and column counts stop at 64.
const GridCase kGridCases[] = {
    {"plain two by two", "<table><tr><td>a<td>b<tr><td>c<td>d</table>", 2, 2, ". .|. .", "0,0 0,1 1,0 1,1"},
    {"first cell spans two columns", "<table><tr><td colspan=2>a<tr><td>b<td>c</table>", 2, 2, "FH c2r1|. .",
     "0,1 1,0 1,1"},
    {"first column spans three rows", "<table><tr><td rowspan=3>a<td>b<tr><td>c<tr><td>d</table>", 3, 2,
     "FV .|V .|c1r3 .", "2,0 0,1 1,1 2,1"},
    {"two by two span", "<table><tr><td rowspan=2 colspan=2>a<td>b<tr><td>c</table>", 2, 3, "FV V .|H c2r2 .",
     "1,1 0,2 1,2"},
    {"colspan 0 counts as 1", "<table><tr><td colspan=0>a<td>b</table>", 1, 2, ". .", "0,0 0,1"},
    {"negative rowspan counts as 1", "<table><tr><td rowspan=-4>a<tr><td>b</table>", 2, 1, ".|.", "0,0 1,0"},
    {"rowspan 0 spans to the table's last row", "<table><tr><td rowspan=0>a<td>b<tr><td>c<td>d</table>", 2, 3, "",
     "1,0 0,1 1,1 1,2"},
    {"rowspan 0 spans to the end of its row group",
     "<table><tbody><tr><td rowspan=0>a<td>b<tr><td>c</tbody><tbody><tr><td>d<td>e</tbody></table>", 3, 2, "",
     "1,0 0,1 1,1 2,0 2,1"},
    {"rowspan 00 is 0 too, 0x is not a number", "<table><tr><td rowspan=' 00'>a<td rowspan=x0>b<tr><td>c</table>",
     2, 2, "", "1,0 0,1 1,1"},
    {"a row emptied by a span gains no cell", "<table><tr><td rowspan=2>a<tr><tr><td>b</table>", 3, 1, "", "1,0 2,0"},
    {"a row beside a span gains no cell", "<table><tr><td rowspan=2>a<td>b<tr></tr><tr><td>c<td>d</table>", 3, 2,
     "", "1,0 0,1 2,0 2,1"},
    {"an empty row keeps its cell", "<table><tr><td>a<tr><tr><td>b</table>", 3, 1, "", "0,0 1,0 2,0"},
    {"rowspan 300 ends at the last row", "<table><tr><td rowspan=300>a<td>b<tr><td>c</table>", 2, 2,
     "FV .|c1r2 .", "1,0 0,1 1,1"},
    {"colspan 1000 ends at the last column", "<table><tr><td colspan=1000>a<tr><td>b</table>", 2, 64, "",
     "0,63 1,0"},
    {"rows of unequal length", "<table><tr><td>a<tr><td>b<td>c<td>d</table>", 2, 3, ". . .|. . .",
     "0,0 1,0 1,1 1,2"},
    {"cells of a covered row move right", "<table><tr><td rowspan=2>a<td rowspan=2>b<tr><td></table>", 2, 3,
     "FV FV .|c1r2 c1r2 .", "1,0 1,1 1,2"},
    {"a column span stops before an earlier span",
     "<table><tr><td>a<td rowspan=2>b<tr><td colspan=3>c</table>", 2, 2, ". FV|. c1r2", "0,0 1,1 1,0"},
    {"row groups", "<table><thead><tr><th>h</thead><tbody><tr><td>a</tbody><tfoot><tr><td>f</tfoot></table>", 3,
     1, ".|.|.", "0,0 1,0 2,0"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpanGrid, ::testing::ValuesIn(kGridCases), import_test::CaseName());

// Seventy cells in one row exceed the 64-column limit. Cells 64 to 69 all report position 0,63,
// the last column.
TEST(SpanGrid, CellsPastTheLastColumnShareItsPosition) {
  std::string row;
  for (int i = 0; i < 70; ++i) row += "<td>x";
  MeasuredTable measured("<table><tr>" + row + "</table>");
  ASSERT_EQ(measured.status, 0);
  ASSERT_EQ(measured.state.tableColumns, 64);
  ASSERT_EQ(measured.cells.size(), 70u);
  for (size_t i = 0; i < measured.cells.size(); ++i) {
    EXPECT_EQ(measured.Position(i), std::make_pair(0, i < 64 ? static_cast<int>(i) : 63)) << i;
  }
  // The row and column given here count from one: row 1, column 64 is the cell placed at 0,63. Row
  // 2 does not exist in this one-row table, so the lookup returns null.
  EXPECT_EQ(corvel::FindRelevantTDNode(measured.table, &measured.state, 1, 64), measured.cells[63]);
  EXPECT_EQ(corvel::FindRelevantTDNode(measured.table, &measured.state, 2, 1), nullptr);
}

// A row span never crosses into the next table record set of a long table.
TEST(SpanGrid, RowSpansEndWithTheirRecordSet) {
  std::string html = "<table>";
  // Row 253 starts a five-row span, but rows 0 to 254 form the first record set. The span
  // therefore covers only rows 253 and 254.
  for (int r = 0; r < 257; ++r) html += r == 253 ? "<tr><td rowspan=5>s<td>x" : "<tr><td>x";
  html += "</table>";
  {
    MeasuredTable measured(html);
    ASSERT_EQ(measured.status, 0);
    EXPECT_EQ(measured.state.tableRows, 257);
    // Cell 253 is the spanning cell, shown at the last row it covers in its set. Cell 255 is row
    // 254's only cell, pushed to column 1 past the span. Cell 256 opens row 255 back at column 0.
    EXPECT_EQ(measured.Position(253), std::make_pair(254, 0));
    EXPECT_EQ(measured.Position(255), std::make_pair(254, 1));  // the row after the span
    EXPECT_EQ(measured.Position(256), std::make_pair(255, 0));  // the first row of the next set
  }
  ImportHarness h;
  ASSERT_EQ(h.Inline(html), 0);
  // The 257 rows split into a set of 255 rows and a set of 2, so the import writes two begin and
  // end pairs.
  EXPECT_EQ(RecordsOf(h, CDTABLEBEGIN).size(), 2u);
  EXPECT_EQ(RecordsOf(h, CDTABLEEND).size(), 2u);
}

TEST(SpanGrid, RowMeasures) {
  import_test::Parsed parsed;
  import_test::ParseInto(&parsed,
                         "<html><body><table><tr><td>a<td colspan=3>b</tr><tr><td rowspan=4>c<td rowspan=2>d</tr>"
                         "</table></body></html>",
                         "");
  ParsedHTMLNode *table = FirstTable(parsed.document);
  std::vector<ParsedHTMLNode *> cells;
  CollectCells(table, &cells);
  ASSERT_EQ(cells.size(), 4u);
  int span = -1;
  int count = -1;
  // The first row's colspans add to 1 + 3 = 4, with no rowspan giving a span of 1. The second row,
  // with rowspans 4 and 2 in a two-row table, is measured as a span of 2 over 2 cells.
  corvel::FindTDsPerTR(cells[0]->parent->firstChild, &span, &count);
  EXPECT_EQ(span, 1);  // no rowspan
  EXPECT_EQ(count, 4);
  corvel::FindTDsPerTR(cells[2]->parent->firstChild, &span, &count);
  EXPECT_EQ(span, 2);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(corvel::FindAncestorTag(cells[0], "table", nullptr), table);
  EXPECT_EQ(corvel::CountAncestorTags(cells[0], "tr", "table"), 2);
  // An empty tag name with no stopping tag counts nothing.
  EXPECT_EQ(corvel::CountAncestorTags(cells[0], "", nullptr), 0);
}

// ---- The skeleton -----------------------------------------------------------------------

TEST(TableSkeleton, RecordSequences) {
  const struct {
    const char *name;
    const char *html;
    const char *options;
    const char *records;
  } cases[] = {
      {"no border", "<table><tr><td>a</td></tr></table>", "",
       "P R PRE T[ CELL0,0 P D R \"\" \"a\" ]T P R \"\""},
      {"css border", "<table style='border: 2px solid red'><tr><td>a</td></tr></table>", "",
       "P R [ PRE BORDER ] T[ CELL0,0 P D R \"\" \"a\" ]T P R \"\""},
      // The p opens the paragraph after the table: no empty one before it.
      {"followed by p", "<table><tr><td>a</td></tr></table><p>b</p>", "",
       "P R PRE T[ CELL0,0 P D R \"\" \"a\" ]T P D R \"\" \"b\" P R \"\""},
      // A block first in a cell takes the cell's paragraph; one after text
      // opens a paragraph of its own.
      {"blocks in a cell", "<table><tr><td><div>a</div></td><td>b<p>c</p></td></tr></table>", "",
       "P R PRE T[ CELL0,0 P D D R \"\" \"a\" CELL0,1 P D R \"\" \"b\" P D R \"\" \"c\" P R \"\" ]T P R \"\""},
      {"nested", "<table><tr><td><table><tr><td>n</td></tr></table></td></tr></table>", "",
       "P R PRE T[ CELL0,0 P D R \"\" P R PRE NT[ NCELL0,0 P D R \"\" \"n\" ]NT P R \"\" ]T P R \"\""},
      {"blanks between rows and cells are layout", "<table>\n <tr>\n  <td>a</td>\n  <td>b</td>\n </tr>\n</table>", "",
       "P R PRE T[ CELL0,0 P D R \"\" \"a\" CELL0,1 P D R \"\" \"b\" ]T P R \"\""},
      {"caption before the table", "<table><caption>cap</caption><tr><td>a</td></tr></table>", "",
       "P \"cap\" R PRE T[ CELL0,0 P D R \"\" \"a\" ]T P R \"\""},
  };
  // Each case runs in a fresh harness so records from one case never leak into the next. The whole
  // description is compared, so ordering and paragraph records count as much as the table tokens.
  for (const auto &c : cases) {
    ImportHarness h;
    ASSERT_EQ(h.Inline(c.html, c.options), 0) << c.name;
    EXPECT_EQ(h.Describe(), c.records) << c.name;
  }
}

TEST(TableSkeleton, FlagsAndWidths) {
  {
    ImportHarness h;
    ASSERT_EQ(h.Inline("<table><tr><td>a</td></tr></table>", "Dummy='1'"), 0);
    auto pre = RecordsOf(h, CDPRETABLE);
    ASSERT_EQ(pre.size(), 1u);
    // With no table width given, bit 0 of the pre-table word at offset 4 is clear. The 100% table
    // below sets that bit.
    EXPECT_EQ(ReadU32(pre[0].bytes.data(), 4) & 1u, 0u);
    auto begin = RecordsOf(h, CDTABLEBEGIN);
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(ReadU16(begin[0].bytes.data(), 2), 1440);
    EXPECT_EQ(ReadU16(begin[0].bytes.data(), 12) & 3u, 2u);
    auto definitions = RecordsOf(h, CDPABDEFINITION);
    ASSERT_FALSE(definitions.empty());
    // The fixed-width table's definition word at offset 68 is 0x0494. Under a percentage width
    // every definition reads 0x0794, which adds the 0x0300 bits.
    EXPECT_EQ(ReadU16(definitions[0].bytes.data(), 68), 0x0494);
  }
  {
    ImportHarness h;
    ASSERT_EQ(h.Inline("<table width='100%'><tr><td width='25%'>a</td><td>b</td></tr></table>", "Dummy='1'"), 0);
    auto pre = RecordsOf(h, CDPRETABLE);
    ASSERT_EQ(pre.size(), 1u);
    EXPECT_EQ(ReadU32(pre[0].bytes.data(), 4) & 1u, 1u);
    for (const CopiedRecord &d : RecordsOf(h, CDPABDEFINITION)) EXPECT_EQ(ReadU16(d.bytes.data(), 68), 0x0794);
    auto cells = RecordsOf(h, CDTABLECELL);
    ASSERT_EQ(cells.size(), 2u);
    // 25% of 10,200 twips, then the default half of the table.
    EXPECT_EQ(ReadU16(cells[0].bytes.data(), 6) - ReadU16(cells[0].bytes.data(), 4), 2550);
    // The same width is also stored scaled to a 28,800 scale: 2550 * 28800 / 10200 = 7200.
    EXPECT_EQ(ReadU16(cells[0].bytes.data(), 8), 2550 * 28800 / 10200);
    // The second cell begins where the first ends, so the columns sit edge to edge.
    EXPECT_EQ(ReadU16(cells[1].bytes.data(), 4), ReadU16(cells[0].bytes.data(), 6));
  }
}

// Widths that would divide by zero: a usable width of 0 or less, a table
// width of 0%, columns whose widths are all 0.
TEST(TableSkeleton, ZeroWidthsAreGuarded) {
  const struct {
    const char *html;
    const char *options;
  } cases[] = {
      {"<table><tr><td>a</td><td>b</td></tr></table>", "TableMarginLeft='2' TableMarginRight='1'"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "TableMarginLeft='1' TableMarginRight='1'"},
      {"<table width='100%' style='width: 0%'><tr><td>a</td></tr></table>", ""},
      {"<table style='width: 0%' width='100%'><tr><td>a</td></tr></table>", ""},
      {"<table style='width: 3in'><tr><td width='0'>a</td><td width='0'>b</td></tr></table>", ""},
  };
  // Each case must import without error and still close its table with exactly one end record.
  // This holds both for margins adding to the usable width and for both orders of the width
  // attribute and style.
  for (const auto &c : cases) {
    ImportHarness h;
    EXPECT_EQ(h.Inline(c.html, c.options), 0) << c.html;
    EXPECT_EQ(RecordsOf(h, CDTABLEEND).size(), 1u) << c.html;
  }
}

// A table margin of the options is held at the largest a record holds,
// however large the number: 1e30 inches lands where 100 inches does.
TEST(TableSkeleton, HugeMarginsAreHeldAtTheirLimit) {
  // Returns -1 when the import yields anything but a single cell, so a broken import can't match
  // the limit by chance.
  auto firstCellLeft = [](const char *options) {
    ImportHarness h;
    EXPECT_EQ(h.Inline("<table><tr><td>a</td></tr></table>", options), 0) << options;
    auto cells = RecordsOf(h, CDTABLECELL);
    return cells.size() == 1 ? static_cast<int>(ReadU16(cells[0].bytes.data(), 4)) : -1;
  };
  const int limit = firstCellLeft("TableMarginLeft='100'");
  // The 100-inch margin must land past a 1-inch one; otherwise the equality below would not show
  // any holding at a limit.
  EXPECT_GT(limit, firstCellLeft("TableMarginLeft='1'"));
  EXPECT_EQ(firstCellLeft("TableMarginLeft='1e30'"), limit);
  // A margin that is not a number places the cell as a zero margin does.
  EXPECT_EQ(firstCellLeft("TableMarginLeft='nan'"), firstCellLeft("TableMarginLeft='0'"));
}

TEST(TableSkeleton, CellBordersPerTable) {
  const struct {
    const char *html;
    const char *options;
    uint8_t borderByte;
    uint16_t borderWordBits;  // the skeleton's CellBorder bits before the walk's side widths
  } cases[] = {
      {"<table><tr><td>a</td></tr></table>", "CellBorder='SDNN'", 0x90, 0},
      {"<table border='1'><tr><td>a</td></tr></table>", "", 0x55, 0},
      {"<table border='2'><tr><td>a</td></tr></table>", "", 0xAA, 0},
      {"<table border='2'><tr><td>a</td></tr></table>", "CellBorder='SNNN'", 0x10, 0},
  };
  // The byte at offset 10 of the cell record holds the cell borders. Border 1 and border 2 give
  // 0x55 and 0xAA, and a CellBorder option replaces the table's border attribute, since 'SNNN'
  // gives 0x10 even with border='2'.
  for (const auto &c : cases) {
    ImportHarness h;
    ASSERT_EQ(h.Inline(c.html, c.options), 0) << c.html;
    auto cells = RecordsOf(h, CDTABLECELL);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(ReadU8(cells[0].bytes.data(), 10), c.borderByte) << c.html << " " << c.options;
  }
  // Two tables keep their own cell borders.
  ImportHarness h;
  ASSERT_EQ(h.Inline("<table border='1'><tr><td>a</td></tr></table><table border='2'><tr><td>b</td></tr></table>"),
            0);
  auto cells = RecordsOf(h, CDTABLECELL);
  ASSERT_EQ(cells.size(), 2u);
  // Each table's cells take their own table's border, not the border of the table imported first.
  EXPECT_EQ(ReadU8(cells[0].bytes.data(), 10), 0x55);
  EXPECT_EQ(ReadU8(cells[1].bytes.data(), 10), 0xAA);
}

TEST(TableSkeleton, ColumnDefinitionsTakeNewIds) {
  ImportHarness h;
  ASSERT_EQ(h.Inline("<p style='margin-left: 1in'>x</p><table><tr><td>a<td>b<td>c<tr><td>d<td>e<td>f</table>"), 0);
  std::vector<uint16_t> paragraphIds;
  std::vector<uint16_t> cellIds;
  bool inTable = false;
  // Definitions between a table's begin and end records belong to its cells. Those before belong
  // to the indented paragraph, whose id the cells must not reuse.
  for (const CopiedRecord &r : h.Records()) {
    if (r.signature == CDTABLEBEGIN) inTable = true;
    if (r.signature == CDTABLEEND) inTable = false;
    if (r.signature == CDPABDEFINITION) (inTable ? cellIds : paragraphIds).push_back(ReadU16(r.bytes.data(), 4));
  }
  ASSERT_EQ(cellIds.size(), 6u);
  // Six cell definitions across two rows: each column reuses one id in both rows, while different
  // columns get different ids.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(cellIds[c], cellIds[c + 3]);
  EXPECT_NE(cellIds[0], cellIds[1]);
  for (uint16_t id : paragraphIds) {
    for (uint16_t cell : cellIds) EXPECT_NE(id, cell);
  }
  auto cells = RecordsOf(h, CDTABLECELL);
  ASSERT_EQ(cells.size(), 6u);
  for (int c = 0; c < 3; ++c) {
    // The cell records repeat their column's left and right offsets in each row.
    EXPECT_EQ(ReadU16(cells[c].bytes.data(), 4), ReadU16(cells[c + 3].bytes.data(), 4));
    EXPECT_EQ(ReadU16(cells[c].bytes.data(), 6), ReadU16(cells[c + 3].bytes.data(), 6));
  }
}

// ---- Cell settings of the walk ----------------------------------------------------------------

const CopiedRecord *FirstCell(const std::vector<CopiedRecord> &records) {
  // Returns a pointer into the caller's vector, so the vector must outlive it.
  // BordersAlignmentAndBackground keeps Records() in a local for that reason.
  for (const CopiedRecord &r : records) {
    if (r.signature == CDTABLECELL) return &r;
  }
  return nullptr;
}

TEST(TableCells, BordersAlignmentAndBackground) {
  const struct {
    const char *name;
    const char *html;
    const char *options;
    uint16_t borderWord;
    uint8_t flags;  // background and vertical alignment bits of the cell
    bool colour;    // a cell colour record follows the cell's content
  } cases[] = {
      {"border-top none", "<table border='3'><tr><td style='border-top: none'>a</td></tr></table>", "", 0x0000, 0,
       false},
      {"table border attribute", "<table border='2'><tr><td>a</td></tr></table>", "", 0x2222, 0, false},
      {"border above 15 is clamped", "<table border='40'><tr><td>a</td></tr></table>", "", 0xFFFF, 0, false},
      {"css side widths", "<table><tr><td style='border-left-width: 3px; border-bottom-width: thick'>a</td></tr></table>",
       "", 0x4003, 0, false},
      {"valign on the row", "<table><tr valign='bottom'><td>a</td></tr></table>", "", 0, 0x80, false},
      {"valign middle on the cell", "<table><tr valign='bottom'><td valign='middle'>a</td></tr></table>", "", 0,
       0x20, false},
      {"transparent background", "<table><tr><td bgcolor='transparent'>a</td></tr></table>", "", 0, 0, false},
      {"unknown background word", "<table><tr><td bgcolor='inherit'>a</td></tr></table>", "", 0, 0, false},
      {"black suppressed", "<table><tr><td bgcolor='black'>a</td></tr></table>", "SuppressBlackBackground='Yes'", 0,
       0, false},
      {"black kept", "<table><tr><td bgcolor='black'>a</td></tr></table>", "", 0, 0x01, true},
      {"css background on the row", "<table><tr style='background-color: #ff0000'><td>a</td></tr></table>", "", 0,
       0x01, true},
  };
  for (const auto &c : cases) {
    ImportHarness h;
    ASSERT_EQ(h.Inline(c.html, c.options), 0) << c.name;
    const std::vector<CopiedRecord> records = h.Records();
    const CopiedRecord *cell = FirstCell(records);
    ASSERT_NE(cell, nullptr) << c.name;
    // The border word at offset 12 holds one nibble per side. Border 2 fills every nibble with 2.
    // Border 40 is held at 15 in each, giving 0xFFFF. A 3px left border sets the low nibble, and a
    // thick bottom border sets the high nibble to 4.
    EXPECT_EQ(ReadU16(cell->bytes.data(), 12), c.borderWord) << c.name;
    // Mask 0xA1 keeps the background bit 0x01 and the alignment bits. Bottom alignment reads 0x80
    // and middle reads 0x20, and the cell's valign replaces the row's.
    EXPECT_EQ(ReadU8(cell->bytes.data(), 11) & 0xA1, c.flags) << c.name;
    const std::string d = h.Describe();
    // A colour record must follow the cell's text directly, before the table end, and appear
    // nowhere else. A transparent or unknown colour, or a suppressed black one, writes none.
    EXPECT_EQ(d.find("\"a\" CC ]T") != std::string::npos, c.colour) << c.name << ": " << d;
    EXPECT_EQ(d.find("CC") != std::string::npos, c.colour) << c.name << ": " << d;
  }
}

TEST(TableCells, JustificationAndHeaders) {
  ImportHarness h;
  ASSERT_EQ(h.Inline("<table><tr><th>h1</th><th scope='row'>h2</th><th scope='col'>h3</th><th scope='rowgroup col'>h4"
                     "</th><td align='center'>a</td><td style='text-align: right'>b</td></tr></table>"),
            0);
  const std::string d = h.Describe();
  // A th with no scope, or with scope col, marks TH1. Scope row marks TH2, and scope 'rowgroup
  // col' marks TH3.
  for (const char *expected : {"\"h1\" TH1", "\"h2\" TH2", "\"h3\" TH1", "\"h4\" TH3"}) {
    EXPECT_NE(d.find(expected), std::string::npos) << expected << " in " << d;
  }
  std::vector<uint16_t> justification;
  for (const CopiedRecord &r : RecordsOf(h, CDPABDEFINITION)) justification.push_back(ReadU16(r.bytes.data(), 6));
  ASSERT_GE(justification.size(), 6u);
  // Definitions 4 and 5 are read as those of the two td cells: align center yields 3, and
  // text-align right yields 1.
  EXPECT_EQ(justification[4], 3);
  EXPECT_EQ(justification[5], 1);
}

TEST(TableCells, TextAfterANestedTableStaysInItsCell) {
  ImportHarness h;
  ASSERT_EQ(h.Inline("<table><tr><td>a<table><tr><td>b</td></tr></table>c</td><td>d</td></tr></table>e"), 0);
  const std::string d = h.Describe();
  const size_t nestedEnd = d.find("]NT");
  const size_t c = d.find("\"c\"");
  const size_t secondCell = d.find("CELL0,1");
  // The search starts at the second cell so it finds the outer table's end. The nested table's end
  // token does not contain "]T".
  const size_t tableEnd = d.find("]T", secondCell);
  const size_t e = d.find("\"e\"");
  ASSERT_NE(nestedEnd, std::string::npos) << d;
  // The text before the nested table, the nested table's end, the text after it and the next cell
  // must keep document order. The text after the outer table must come only after the outer end.
  EXPECT_LT(d.find("\"a\""), d.find("NT["));
  EXPECT_LT(nestedEnd, c) << d;
  EXPECT_LT(c, secondCell) << d;
  EXPECT_LT(d.find("\"d\""), tableEnd) << d;
  EXPECT_LT(tableEnd, e) << d;
}

// ---- Size and depth ------------------------------------------------------------------------------

// Every cell's text, in order, and the table records nest.
void ExpectCellsInOrder(const ImportHarness &h, const std::vector<std::string> &texts) {
  std::vector<std::string> got;
  int depth = 0;
  bool nestingBroken = false;
  for (const CopiedRecord &r : h.Records()) {
    // Begin and end records of top-level and nested tables share one counter. It must never go
    // below zero and must end at zero.
    if (r.signature == CDTABLEBEGIN || r.signature == CDNESTEDTABLEBEGIN) ++depth;
    if (r.signature == CDTABLEEND || r.signature == CDNESTEDTABLEEND) --depth;
    if (depth < 0) nestingBroken = true;
    // Cells past the last column follow the row's last cell after a tab.
    if (r.signature == CDTEXT && r.bytes.size() > 8 && r.bytes.substr(8) != "\t") got.push_back(r.bytes.substr(8));
  }
  EXPECT_FALSE(nestingBroken);
  EXPECT_EQ(depth, 0);
  ASSERT_EQ(got.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // Only the first differing text is reported, so one shift in order does not flood the output.
    if (got[i] != texts[i]) {
      ADD_FAILURE() << "text " << i << ": " << got[i] << " instead of " << texts[i];
      break;
    }
  }
}

TEST(LargeTables, EveryCellKeptInOrder) {
  // A 100x100 table exceeds the 64-column limit. A 1000x10 table exceeds the 255 rows one table
  // record set holds.
  for (const auto &[rows, columns] : {std::pair{100, 100}, std::pair{1000, 10}}) {
    std::string html = "<table>";
    std::vector<std::string> texts;
    for (int r = 0; r < rows; ++r) {
      html += "<tr>";
      for (int c = 0; c < columns; ++c) {
        texts.push_back("r" + std::to_string(r) + "c" + std::to_string(c));
        html += "<td>" + texts.back() + "</td>";
      }
      html += "</tr>";
    }
    html += "</table>";
    ImportHarness h;
    ASSERT_EQ(h.Inline(html), 0) << rows << " x " << columns;
    ExpectCellsInOrder(h, texts);
    // Rows past 255 go on in further tables of the same columns.
    EXPECT_EQ(RecordsOf(h, CDTABLEBEGIN).size(), static_cast<size_t>((rows + 254) / 255));
    // Cell records stop at 64 columns, giving 100 * 64 = 6400 for the wide table. The text of the
    // dropped columns is still kept, as ExpectCellsInOrder checks.
    EXPECT_EQ(RecordsOf(h, CDTABLECELL).size(), static_cast<size_t>(rows * std::min(columns, 64)));
  }
}

TEST(LargeTables, DeepNestingKeepsEveryText) {
  constexpr int kDepth = 100;
  std::string html;
  std::vector<std::string> texts;
  for (int i = 0; i < kDepth; ++i) {
    texts.push_back("in" + std::to_string(i));
    html += "<table><tr><td>" + texts.back();
  }
  for (int i = kDepth - 1; i >= 0; --i) {
    html += "</td><td>out" + std::to_string(i) + "</td></tr></table>";
  }
  // The "out" texts close from the innermost table outwards, so document order runs from out99
  // down to out0 after all the "in" texts.
  for (int i = kDepth - 1; i >= 0; --i) texts.push_back("out" + std::to_string(i));
  ImportHarness h;
  ASSERT_EQ(h.Inline(html), 0);
  // Texts of the tables imported as tables follow in document order; the
  // deeper ones are walked for their text (tabs and breaks between cells).
  std::vector<std::string> got;
  for (const CopiedRecord &r : h.Records()) {
    // Only texts starting with a letter are kept. The tabs and breaks written between cells of
    // tables too deep to import as tables are dropped this way.
    if (r.signature == CDTEXT && r.bytes.size() > 8 && std::isalpha(static_cast<unsigned char>(r.bytes[8]))) {
      got.push_back(r.bytes.substr(8));
    }
  }
  ASSERT_EQ(got.size(), texts.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != texts[i]) {
      // Only the first 3000 characters of the description are printed, which is enough to place
      // the mismatch without flooding the output.
      ADD_FAILURE() << "text " << i << ": " << got[i] << " instead of " << texts[i] << "\n" << h.Describe().substr(0, 3000);
      break;
    }
  }
  // One top-level table plus kMaxTableNesting - 1 nested ones are imported as tables. Deeper
  // levels leave no table records at all.
  EXPECT_EQ(RecordsOf(h, CDTABLEBEGIN).size(), 1u);
  EXPECT_EQ(RecordsOf(h, CDNESTEDTABLEBEGIN).size(), corvel::kMaxTableNesting - 1u);
  EXPECT_EQ(RecordsOf(h, CDNESTEDTABLEEND).size(), corvel::kMaxTableNesting - 1u);
}

}  // namespace
