// sources: output_test_support.cpp
// labels: tables
// Tables of stored rich text written as HTML, XHTML and XML: the cells of
// every table of the corpus as html5lib and Chromium see them, and fixtures of
// merged cells, spans, colours, borders, automatic ids, tabbed tables, a
// stretch that starts inside a table and tables nested past the writer's
// levels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../foundation/corpus_items.h"
#include "../process/stored_item.h"
#include "corvel/chunk_tables.h"
#include "corvel/memory_tracker.h"
#include "output_test_support.h"
#include "test_env.h"

namespace {

using engine_test::Bytes;
using ::testing::HasSubstr;
using ::testing::Not;

// A cell's width attribute as written ("" for none), and the columns the
// cell takes as a browser places it.
struct WrittenWidth {
  int column = 0;
  int columns = 1;
  std::string width;
};

// What a table shows: its cells (covered positions left out) and the text of
// each, blanks removed, nested tables' text not counted; and, parsed from a
// page, the widths its cells were written with.
struct TableCells {
  std::vector<std::string> texts;
  bool spans = false;
  std::vector<WrittenWidth> widths;
  bool operator==(const TableCells &other) const { return texts == other.texts; }
};

std::string WithoutBlanks(const std::string &text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\0') result += text[i];
  }
  return result;
}

// The tables of a record sequence in the order they begin, as the writer is
// to show them. A sequence that starts inside a table counts from its first
// table begin.
std::vector<TableCells> ExpectedTables(const std::vector<engine_test::Record> &records) {
  std::vector<TableCells> tables;
  std::vector<size_t> open;          // indexes of the open tables
  std::vector<bool> inShownCell;     // per open table: its current cell is shown
  for (const engine_test::Record &record : records) {
    uint16_t signature = record.signature;
    if (signature == CDTABLEBEGIN || signature == CDNESTEDTABLEBEGIN) {
      tables.emplace_back();
      open.push_back(tables.size() - 1);
      inShownCell.push_back(false);
    } else if (open.empty()) {
      continue;
    } else if (signature == CDTABLECELL || signature == CDNESTEDTABLECELL) {
      uint8_t flags = static_cast<uint8_t>(record.bytes.size() > 11 ? record.bytes[11] : 0);
      uint8_t rowSpan = static_cast<uint8_t>(record.bytes.size() > 14 ? record.bytes[14] : 0);
      uint8_t columnSpan = static_cast<uint8_t>(record.bytes.size() > 15 ? record.bytes[15] : 0);
      TableCells &table = tables[open.back()];
      if (rowSpan > 1 || columnSpan > 1) table.spans = true;
      inShownCell.back() = (flags & 0x0C) == 0;
      if (inShownCell.back()) table.texts.emplace_back();
    } else if (signature == CDTABLEEND || signature == CDNESTEDTABLEEND) {
      open.pop_back();
      inShownCell.pop_back();
    } else if (signature == CDTEXT && inShownCell.back()) {
      tables[open.back()].texts.back() += WithoutBlanks(output_test::Utf8(record.Text()));
    }
  }
  for (TableCells &table : tables) {
    if (table.spans) std::sort(table.texts.begin(), table.texts.end());
  }
  return tables;
}

// The stored widths of the cells of each table of a record sequence, in the
// order the tables begin: per cell written, in the order the writer writes
// it (a merged cell at the first position of its range), its width in pixels
// from the left edge of its first column to the right edge of its last;
// whether the table spans the window (its widths are then shares of its
// first row, whose cells the browser stretches to the table's width), the
// width and count of the cells its first row writes, and the table's extent:
// from the leftmost edge of any row to the rightmost.
struct StoredTable {
  std::vector<double> widths;
  bool fitsWindow = false;
  double firstRowPixels = 0;
  size_t firstRowCells = 0;
  double extentPixels = 0;
};

std::vector<StoredTable> StoredWidths(const std::vector<engine_test::Record> &records) {
  struct StoredCell {
    uint8_t row, column, flags, rowSpan, columnSpan;
    uint16_t left, right;
  };
  std::vector<StoredTable> tables;
  std::vector<std::vector<StoredCell>> cells;
  std::vector<size_t> open;
  bool prefixFits = false;
  auto pixels = [](uint16_t left, uint16_t right) { return right > left ? (right - left) * 96.0 / 1440.0 : 0.0; };
  auto finish = [&](size_t t) {
    const std::vector<StoredCell> &all = cells[t];
    StoredTable &table = tables[t];
    if (all.empty()) return;
    uint16_t left = all[0].left, right = all[0].right;
    for (const StoredCell &cell : all) {
      left = std::min(left, cell.left);
      right = std::max(right, cell.right);
    }
    table.extentPixels = pixels(left, right);
    struct Shown {
      int row, column;
      double width;
    };
    std::vector<Shown> shown;
    for (const StoredCell &cell : all) {
      if ((cell.flags & 0x0C) != 0) continue;
      Shown at{cell.row, cell.column, pixels(cell.left, cell.right)};
      if (cell.rowSpan > 1 || cell.columnSpan > 1) {
        // Written at the covered cell that opens its range, as wide as the
        // columns from that cell's to its own.
        const int firstRow = cell.row + 1 - cell.rowSpan, firstColumn = cell.column + 1 - cell.columnSpan;
        for (const StoredCell &covered : all) {
          if ((covered.flags & 0x0C) == 0 || covered.row != firstRow || covered.column != firstColumn) continue;
          at = {firstRow, firstColumn, pixels(covered.left, cell.right)};
          break;
        }
      }
      shown.push_back(at);
    }
    std::stable_sort(shown.begin(), shown.end(), [](const Shown &a, const Shown &b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    for (const Shown &cell : shown) {
      table.widths.push_back(cell.width);
      if (cell.row != 0) continue;
      table.firstRowPixels += cell.width;
      ++table.firstRowCells;
    }
  };
  for (const engine_test::Record &record : records) {
    const uint16_t signature = record.signature;
    auto byte = [&record](size_t at) { return static_cast<uint8_t>(at < record.bytes.size() ? record.bytes[at] : 0); };
    auto word = [&byte](size_t at) { return static_cast<uint16_t>(byte(at) | byte(at + 1) << 8); };
    if (signature == CDPRETABLE) {
      prefixFits = (byte(4) & 0x41) != 0;
    } else if (signature == CDTABLEBEGIN || signature == CDNESTEDTABLEBEGIN) {
      tables.emplace_back();
      cells.emplace_back();
      tables.back().fitsWindow = prefixFits || (word(12) & 0x1) != 0;
      prefixFits = false;
      open.push_back(tables.size() - 1);
    } else if (open.empty()) {
      continue;
    } else if (signature == CDTABLECELL || signature == CDNESTEDTABLECELL) {
      cells[open.back()].push_back({byte(2), byte(3), byte(11), std::max<uint8_t>(byte(14), 1),
                                    std::max<uint8_t>(byte(15), 1), word(4), word(6)});
    } else if (signature == CDTABLEEND || signature == CDNESTEDTABLEEND) {
      finish(open.back());
      open.pop_back();
    }
  }
  return tables;
}

// Where a written cell is wider than its table: a share past 100%, a width
// in pixels past the table's extent (a pixel more for rounding), or a column
// that some cells give in pixels and others in percent, which a browser
// settles by squeezing the columns in pixels. "" when no cell is.
std::string CellsWiderThanTheirTables(const std::vector<TableCells> &written,
                                      const std::vector<StoredTable> &stored) {
  if (written.size() != stored.size())
    return std::to_string(written.size()) + " tables written of " + std::to_string(stored.size());
  std::string faults;
  for (size_t t = 0; t < written.size(); ++t) {
    std::vector<char> units;  // per column: 'p' pixels, '%' percent
    for (const WrittenWidth &cell : written[t].widths) {
      if (cell.width.empty()) continue;
      const std::string where = "table " + std::to_string(t) + " column " + std::to_string(cell.column) + ": ";
      const bool percent = cell.width.back() == '%';
      const double value = std::atof(cell.width.c_str());
      if (percent && value > 100) faults += where + "width " + cell.width + "\n";
      if (!percent && value > stored[t].extentPixels + 1)
        faults += where + "width " + cell.width + " in a table of " +
                  std::to_string(static_cast<int>(stored[t].extentPixels)) + " pixels\n";
      for (int c = cell.column; c < cell.column + cell.columns; ++c) {
        if (units.size() <= static_cast<size_t>(c)) units.resize(c + 1, 0);
        if (units[c] == 0) units[c] = percent ? '%' : 'p';
        if (units[c] != (percent ? '%' : 'p')) {
          faults += "table " + std::to_string(t) + " column " + std::to_string(c) + " in pixels and in percent\n";
          units[c] = 'x';  // named once
        }
      }
    }
  }
  return faults;
}

// The tables of an HTML page as html5lib builds them, in document order.
std::vector<TableCells> ParsedTables(const std::string &html, bool sortSpanned,
                                     const std::vector<TableCells> &expected) {
  static const char kScript[] = R"PY(
import sys
import html5lib
sys.path.insert(0, ")PY" VORTAN_SOURCE_DIR R"PY(/tests/support")
from html_tables import own_text, cells, placed_cells, span
data = open(sys.argv[1], "rb").read().decode("latin-1")
root = html5lib.parse(data, namespaceHTMLElements=False)
for table in root.iter("table"):
    texts = ["".join(own_text(cell).split()).replace("\u00a0", "") for cell in cells(table)]
    sys.stdout.buffer.write(("T" + "".join("\x1f" + t for t in texts) + "\n").encode("utf-8"))
    widths = ["%d,%d,%s" % (column, span(cell, "colspan"), cell.get("width", "")) for cell, column in placed_cells(table)]
    sys.stdout.buffer.write(("W" + "".join("\x1f" + w for w in widths) + "\n").encode("utf-8"))
)PY";
  int status = 0;
  std::string out = output_test::RunPython(kScript, html, &status);
  std::vector<TableCells> tables;
  EXPECT_EQ(status, 0) << out;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.empty() || (line[0] != 'T' && (line[0] != 'W' || tables.empty()))) continue;
    std::vector<std::string> fields;
    size_t field = line.find('\x1f');
    while (field != std::string::npos) {
      size_t next = line.find('\x1f', field + 1);
      fields.push_back(line.substr(field + 1, next == std::string::npos ? std::string::npos : next - field - 1));
      field = next;
    }
    if (line[0] == 'T') {
      tables.emplace_back();
      tables.back().texts = fields;
      continue;
    }
    for (const std::string &text : fields) {
      WrittenWidth width;
      const size_t comma = text.find(',');
      const size_t second = text.find(',', comma + 1);
      if (comma == std::string::npos || second == std::string::npos) continue;
      width.column = std::atoi(text.c_str());
      width.columns = std::atoi(text.c_str() + comma + 1);
      width.width = text.substr(second + 1);
      tables.back().widths.push_back(width);
    }
  }
  if (sortSpanned) {
    for (size_t i = 0; i < tables.size() && i < expected.size(); ++i) {
      if (expected[i].spans) std::sort(tables[i].texts.begin(), tables[i].texts.end());
    }
  }
  return tables;
}

// The text of the page's body as html5lib parses it, blanks removed, and
// after "|errors" the parse errors other than those of the document type.
std::string PageText(const std::string &html) {
  static const char kScript[] = R"PY(
import sys
import html5lib
data = open(sys.argv[1], "rb").read().decode("latin-1")
parser = html5lib.HTMLParser(strict=False, namespaceHTMLElements=False)
root = parser.parse(data)
body = root.find("body")
text = "".join("".join(body.itertext()).split()).replace("\u00a0", "") if body is not None else "<no body>"
sys.stdout.buffer.write(text.encode("utf-8"))
errors = [e[1] for e in parser.errors if e[1] != "unknown-doctype" and not e[1].startswith("expected-doctype")]
if errors:
    sys.stdout.buffer.write(("|errors %r" % (errors,)).encode("utf-8"))
)PY";
  int status = 0;
  return output_test::RunPython(kScript, html, &status);
}

std::string Describe(const std::vector<TableCells> &tables) {
  std::string text;
  for (const TableCells &table : tables) {
    text += "[" + std::to_string(table.texts.size()) + ":";
    for (const std::string &cell : table.texts) text += " '" + cell.substr(0, 30) + "'";
    text += "]\n";
  }
  return text;
}

class TablesTest : public engine_test::StoredItemTest {
 public:
  // A chunk of everything in the records, stored as the note's "Body" of a
  // fresh note (the chunks of an earlier item go with it).
  ZarnoRTChunk *Store(const std::vector<Bytes> &records) {
    Fresh();
    return Connect(records, "Everything");
  }
  ZarnoRTChunk *StoreValue(const std::string &records) {
    Fresh();
    std::string value(2, '\0');
    corvel::WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
    value += records;
    BodyContext body{};
    EXPECT_EQ(corvel::ReadValueRecords(&body, value.data(), value.size(), nullptr, nullptr), 0);
    ZarnoRTChunk *chunk = Connect(&body, "Everything");
    corvel::FreeRecordList(&body);
    return chunk;
  }
  void Fresh() {
    if (item_ == nullptr) return;
    TearDown();
    SetUp();
  }
  std::string Render(ZarnoRTChunk *chunk, const char *format, const char *options = nullptr) {
    if (chunk == nullptr) return "<no chunk>";
    char *text = chunk->GenerateHTML("", format, options, options != nullptr ? std::strlen(options) : 0, nullptr,
                                     nullptr);
    if (text == nullptr) return "<null>";
    std::string result(text);
    ZarnoDeallocate(&session_, text);
    return result;
  }
  std::string Render(const std::vector<Bytes> &records, const char *format = "HTML", const char *options = nullptr) {
    return Render(Store(records), format, options);
  }
};

// ---- Records of the fixtures -----------------------------------------------

struct CellSpec {
  uint8_t row = 0;
  uint8_t column = 0;
  uint8_t flags = 0;
  uint8_t rowSpan = 0;
  uint8_t columnSpan = 0;
  uint16_t left = 0;
  uint16_t right = 1440;
  uint16_t palette = 0;
  uint8_t borderByte = 0;
  bool nested = false;
};

Bytes MakeCell(const CellSpec &spec) {
  Bytes record = engine_test::Cell(spec.row, spec.column, spec.nested);
  corvel::WriteU16(record.data(), 4, spec.left);
  corvel::WriteU16(record.data(), 6, spec.right);
  record[10] = static_cast<char>(spec.borderByte);
  record[11] = static_cast<char>(spec.flags);
  record[14] = static_cast<char>(spec.rowSpan);
  record[15] = static_cast<char>(spec.columnSpan);
  corvel::WriteU16(record.data(), 16, spec.palette);
  return record;
}

Bytes TableBegin(uint16_t flags = 0, bool nested = false) {
  Bytes record = engine_test::TableBegin(nested);
  corvel::WriteU16(record.data(), 12, flags);
  return record;
}

// An id-name record (0xFF7A table, 0xFF7B cell) with an id and other text.
Bytes IdName(uint16_t signature, const std::string &id, const std::string &other) {
  Bytes record = engine_test::Header(corvel::CDHeaderForm::kWord, signature,
                                     static_cast<uint32_t>(26 + id.size() + other.size()));
  corvel::WriteU16(record.data(), 4, static_cast<uint16_t>(id.size()));
  corvel::WriteU16(record.data(), 12, static_cast<uint16_t>(other.size()));
  std::memcpy(record.data() + 26, id.data(), id.size());
  std::memcpy(record.data() + 26 + id.size(), other.data(), other.size());
  return record;
}

// A table prefix with its flags, viewer type, fixed-width columns and style
// colours.
Bytes Prefix(uint32_t flags, uint8_t viewer, uint32_t fixedLow = 0, uint32_t fixedHigh = 0, uint32_t color1 = 0,
             uint32_t color2 = 0) {
  Bytes record = engine_test::Header(corvel::CDHeaderForm::kWord, CDPRETABLE, 40);
  corvel::WriteU32(record.data(), 4, flags);
  corvel::WriteU32(record.data(), 10, fixedLow);
  corvel::WriteU32(record.data(), 14, fixedHigh);
  record[18] = static_cast<char>(viewer);
  corvel::WriteU32(record.data(), 24, color1);
  corvel::WriteU32(record.data(), 28, color2);
  return record;
}

Bytes Label(const std::string &text, bool shown) {
  Bytes record = engine_test::Header(corvel::CDHeaderForm::kWord, 0xFFE3, 140);
  std::memcpy(record.data() + 4, text.data(), std::min<size_t>(text.size(), 127));
  corvel::WriteU16(record.data(), 138, shown ? 2 : 0);
  return record;
}

void Append(std::vector<Bytes> *records, const std::vector<Bytes> &more) {
  records->insert(records->end(), more.begin(), more.end());
}

// A plain table of rows × columns whose cells hold "r<row>c<column>".
std::vector<Bytes> PlainTable(uint8_t rows, uint8_t columns, const std::string &prefix = "") {
  std::vector<Bytes> records = {TableBegin()};
  for (uint8_t r = 0; r < rows; ++r) {
    for (uint8_t c = 0; c < columns; ++c) {
      CellSpec spec;
      spec.row = r;
      spec.column = c;
      spec.left = static_cast<uint16_t>(c * 1440);
      spec.right = static_cast<uint16_t>((c + 1) * 1440);
      records.push_back(MakeCell(spec));
      records.push_back(engine_test::Paragraph());
      records.push_back(engine_test::Reference(1));
      records.push_back(engine_test::Text(prefix + "r" + std::to_string(r) + "c" + std::to_string(c)));
    }
  }
  records.push_back(engine_test::TableEnd());
  return records;
}

// A table of the given cells in record order; a cell that no span covers
// holds the text "x<row><column>".
std::vector<Bytes> SpanTable(const std::vector<CellSpec> &cells) {
  std::vector<Bytes> table = {TableBegin()};
  for (const CellSpec &spec : cells) {
    table.push_back(MakeCell(spec));
    if ((spec.flags & 0x0C) == 0)
      table.push_back(engine_test::Text("x" + std::to_string(spec.row) + std::to_string(spec.column)));
  }
  table.push_back(engine_test::TableEnd());
  return table;
}

std::vector<Bytes> Document(const std::vector<Bytes> &body) {
  std::vector<Bytes> records = {engine_test::Definition(1), engine_test::Paragraph(), engine_test::Reference(1),
                                engine_test::Text("before")};
  Append(&records, body);
  Append(&records, {engine_test::Paragraph(), engine_test::Reference(1), engine_test::Text("after")});
  return records;
}

std::vector<engine_test::Record> AsRecords(const std::vector<Bytes> &records) {
  return engine_test::RecordsOf({engine_test::ItemValue(records)});
}

// Every kind of output of the records: the HTML tables as the records
// describe them, no cell wider than its table, XHTML and XML well-formed.
void ExpectTablesInEveryKind(TablesTest *test, ZarnoRTChunk *chunk, const std::vector<engine_test::Record> &records,
                             const char *options = nullptr) {
  std::vector<TableCells> expected = ExpectedTables(records);
  std::string html = test->Render(chunk, "HTML", options);
  std::vector<TableCells> parsed = ParsedTables(html, true, expected);
  EXPECT_EQ(Describe(parsed), Describe(expected)) << html.substr(0, 4000);
  EXPECT_EQ(CellsWiderThanTheirTables(parsed, StoredWidths(records)), "") << html.substr(0, 4000);
  std::string xhtml = test->Render(chunk, "XHTML", options);
  EXPECT_EQ(output_test::XmlErrors(xhtml), "") << xhtml.substr(0, 4000);
  std::string xml = test->Render(chunk, "DXL", options);
  EXPECT_EQ(output_test::XmlErrors(xml), "") << xml.substr(0, 4000);
}

// ---- Fixtures --------------------------------------------------------------

TEST_F(TablesTest, PlainTableHasItsRowsCellsAndTexts) {
  std::vector<Bytes> records = Document(PlainTable(2, 3));
  ZarnoRTChunk *chunk = Store(records);
  ExpectTablesInEveryKind(this, chunk, AsRecords(records));
  std::string html = Render(chunk, "HTML");
  EXPECT_THAT(html, HasSubstr("<td width='96'"));
  EXPECT_THAT(html, Not(HasSubstr("CDRECORD")));
  std::string xml = Render(chunk, "DXL");
  EXPECT_THAT(xml, HasSubstr("<table"));
  EXPECT_THAT(xml, HasSubstr("<tablerow"));
  EXPECT_THAT(xml, HasSubstr("<tablecell>"));
  EXPECT_THAT(xml, Not(HasSubstr("CDRECORD signature='163'")));
}

// A cell at row r, column c with its flags and spans (0: none given).
CellSpec SpanCell(uint8_t r, uint8_t c, uint8_t flags = 0, uint8_t rs = 0, uint8_t cs = 0) {
  CellSpec spec;
  spec.row = r;
  spec.column = c;
  spec.flags = flags;
  spec.rowSpan = rs;
  spec.columnSpan = cs;
  return spec;
}

// A 2×2 merge at the top left of a 3×3 table, a row span alone and a column
// span alone: each spanning cell is written once, at the first position of
// its range, with its spans, and every other cell keeps its place.
TEST_F(TablesTest, MergedCellsAreWrittenOnceAtTheirFirstPosition) {
  struct Case {
    const char *name;
    std::vector<CellSpec> cells;  // in record order
    const char *spans;
    std::vector<std::string> texts;  // HTML cell order
  };
  const Case cases[] = {
      {"merge 2x2",
       {SpanCell(0, 0, 0x04), SpanCell(0, 1, 0x04), SpanCell(0, 2), SpanCell(1, 0, 0x04), SpanCell(1, 1, 0, 2, 2),
        SpanCell(1, 2), SpanCell(2, 0), SpanCell(2, 1), SpanCell(2, 2)},
       "colspan='2' rowspan='2'",
       {"x11", "x02", "x12", "x20", "x21", "x22"}},
      {"row span",
       {SpanCell(0, 0, 0x08), SpanCell(0, 1), SpanCell(1, 0, 0, 2, 1), SpanCell(1, 1)},
       "rowspan='2'",
       {"x10", "x01", "x11"}},
      {"column span",
       {SpanCell(0, 0, 0x04), SpanCell(0, 1, 0, 1, 2), SpanCell(1, 0), SpanCell(1, 1)},
       "colspan='2'",
       {"x01", "x10", "x11"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> table = SpanTable(c.cells);
    std::vector<Bytes> records = Document(table);
    ZarnoRTChunk *chunk = Store(records);
    std::string html = Render(chunk, "HTML");
    EXPECT_THAT(html, HasSubstr(c.spans));
    std::vector<TableCells> parsed = ParsedTables(html, false, {});
    ASSERT_EQ(parsed.size(), 1u) << html;
    EXPECT_EQ(parsed[0].texts, c.texts) << html;
    EXPECT_EQ(output_test::XmlErrors(Render(chunk, "XHTML")), "");
    EXPECT_EQ(output_test::XmlErrors(Render(chunk, "DXL")), "");
  }
}

// Spans the writer cannot place at a first covered position that comes before
// the spanning cell: such a cell is written where its record stands, as an
// ordinary cell with its text, and no cell is written twice.
TEST_F(TablesTest, SpansThatCannotBePlacedAreWrittenAsOrdinaryCells) {
  struct Case {
    const char *name;
    std::vector<CellSpec> cells;     // in record order
    std::vector<std::string> texts;  // HTML cell order
  };
  const Case cases[] = {
      {"column span 2 at column 0, nothing covered",
       {SpanCell(0, 0, 0, 1, 2), SpanCell(0, 1), SpanCell(1, 0), SpanCell(1, 1)},
       {"x00", "x01", "x10", "x11"}},
      {"row span 3 in row 0",
       {SpanCell(0, 0, 0, 3, 1), SpanCell(0, 1), SpanCell(1, 0), SpanCell(1, 1)},
       {"x00", "x01", "x10", "x11"}},
      {"span past the top-left edge", {SpanCell(0, 0), SpanCell(1, 1, 0, 4, 4), SpanCell(1, 2)}, {"x00", "x11", "x12"}},
      {"first position holds an ordinary cell",
       {SpanCell(0, 0), SpanCell(0, 1, 0, 1, 2), SpanCell(1, 0), SpanCell(1, 1)},
       {"x00", "x01", "x10", "x11"}},
      {"two spans claim one covered position",
       {SpanCell(0, 0, 0x04), SpanCell(0, 1, 0, 1, 2), SpanCell(0, 2, 0, 1, 3), SpanCell(1, 0)},
       {"x01", "x02", "x10"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> table = SpanTable(c.cells);
    ZarnoRTChunk *chunk = Store(Document(table));
    std::string html = Render(chunk, "HTML");
    std::vector<TableCells> parsed = ParsedTables(html, false, {});
    ASSERT_EQ(parsed.size(), 1u) << html;
    EXPECT_EQ(parsed[0].texts, c.texts) << html;
    std::string all = "before";
    for (const std::string &text : c.texts) all += text;
    EXPECT_EQ(PageText(html), all + "after") << html;
    EXPECT_EQ(output_test::XmlErrors(Render(chunk, "XHTML")), "");
    EXPECT_EQ(output_test::XmlErrors(Render(chunk, "DXL")), "");
  }
}

TEST_F(TablesTest, CellColoursBordersAndWidths) {
  CellSpec palette;
  palette.palette = 2;  // red
  CellSpec rgb;
  rgb.column = 1;
  rgb.left = 1440;
  rgb.right = 2880;
  Bytes color = engine_test::Header(corvel::CDHeaderForm::kByte, CDCELLCOLOR, 8);
  color[4] = 0x12;
  color[5] = 0x34;
  color[6] = 0x56;
  CellSpec backwards;
  backwards.column = 2;
  backwards.left = 4000;
  backwards.right = 100;  // edges that run backwards give no width
  std::vector<Bytes> records = Document({TableBegin(), MakeCell(palette), engine_test::Text("a"), MakeCell(rgb), color,
                                         engine_test::Text("b"), MakeCell(backwards), engine_test::Text("c"),
                                         engine_test::TableEnd()});
  CellSpec shortOfAPixel;
  shortOfAPixel.column = 3;
  shortOfAPixel.left = 0;
  shortOfAPixel.right = 1454;  // 96.9 pixels: the nearest pixel, not the one below
  records.insert(records.end() - 4, {MakeCell(shortOfAPixel), engine_test::Text("d")});  // before the table end
  std::string html = Render(records);
  EXPECT_THAT(html, HasSubstr("<td width='97'"));
  EXPECT_THAT(html, HasSubstr("bgcolor='#ff0000'"));
  EXPECT_THAT(html, HasSubstr("bgcolor=\"#123456\""));
  EXPECT_THAT(html, Not(HasSubstr("width='4")));

  // Alternating rows: row 0 takes style colour 2, row 1 style colour 1.
  std::vector<Bytes> alternating = {Prefix(0, 0, 0, 0, 0x0000FF, 0x00FF00), TableBegin(0x800)};
  for (uint8_t r = 0; r < 2; ++r) {
    CellSpec spec;
    spec.row = r;
    alternating.push_back(MakeCell(spec));
    alternating.push_back(engine_test::Text("row" + std::to_string(r)));
  }
  alternating.push_back(engine_test::TableEnd());
  std::string striped = Render(Document(alternating));
  size_t first = striped.find("bgcolor=\"#00ff00\"");
  size_t second = striped.find("bgcolor=\"#ff0000\"");
  EXPECT_NE(first, std::string::npos) << striped;
  EXPECT_NE(second, std::string::npos) << striped;
  EXPECT_LT(first, second);

  // Ridge borders with CSSBorders=: every side 2.
  CellSpec ridge;
  ridge.borderByte = 0xAA;
  std::string bordered =
      Render(Document({TableBegin(0x8), MakeCell(ridge), engine_test::Text("r"), engine_test::TableEnd()}), "HTML",
             "CSSBorders=Yes");
  EXPECT_THAT(bordered, HasSubstr("style='border: 2px ridge black; '"));
  EXPECT_THAT(bordered, HasSubstr("cellspacing='0'"));
}

// The paragraph that carries a table gets no block of its own, also at the
// start of a document: a table inside a block, after a line break, would come
// back from the browser with an empty paragraph before it.
TEST_F(TablesTest, TableParagraphGetsNoBlock) {
  std::vector<Bytes> records = {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("before"),
                                engine_test::Paragraph(),  engine_test::Reference(1), TableBegin(),
                                MakeCell(CellSpec()),       engine_test::Text("x"),    engine_test::TableEnd(),
                                engine_test::Paragraph(),  engine_test::Reference(1), engine_test::Text("after")};
  for (const char *options : {static_cast<const char *>(nullptr), "ForceParagraphs=Yes"}) {
    SCOPED_TRACE(options != nullptr ? options : "defaults");
    std::string html = Render(records, "HTML", options);
    EXPECT_THAT(html, HasSubstr("<table"));
    EXPECT_THAT(html, Not(HasSubstr("<br><table"))) << html;
    EXPECT_THAT(html, Not(HasSubstr("<div><table"))) << html;
  }
}

// Window-wide tables: percentages of the first row, fixed-width columns in
// pixels (columns from 32 on read the second word), a percentage padded to
// two places.
TEST_F(TablesTest, WindowWideTablesWriteColumnWidths) {
  struct Case {
    const char *name;
    uint8_t column;
    uint16_t right;        // of the first cell, which starts at 0
    uint16_t fillerLeft;   // the second cell ends at 5,760
    uint32_t fixedLow, fixedHigh;
    const char *width;
  };
  const Case cases[] = {
      {"quarter", 0, 1440, 1440, 0, 0, "width='25%'"},
      {"fixed low word", 0, 1440, 1440, 0x1, 0, "width='96'"},
      {"column 33 not in the low word", 33, 1440, 1440, 0x2, 0x0, "width='25%'"},
      {"column 33 in the high word", 33, 1440, 1440, 0, 0x2, "width='96'"},
      {"narrow", 0, 63, 0, 0, 0, "width=' 1%'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CellSpec first;
    first.column = c.column;
    first.right = c.right;
    CellSpec filler;
    filler.column = static_cast<uint8_t>(c.column + 1);
    filler.left = c.fillerLeft;
    filler.right = 5760;
    std::vector<Bytes> records = Document({Prefix(0x1, 0, c.fixedLow, c.fixedHigh), TableBegin(), MakeCell(first),
                                           engine_test::Text("a"), MakeCell(filler), engine_test::Text("b"),
                                           engine_test::TableEnd()});
    std::string html = Render(records);
    EXPECT_THAT(html, HasSubstr("<table width='100%'"));
    EXPECT_THAT(html, HasSubstr(c.width)) << html;
  }
}

// The shares of a window-wide row add up to 100%: each cell's is rounded
// from the positions of its edges, not on its own (1.5%, 1.5% and 97% would
// each round up to 101%, and the browser would take the excess from the last
// column), and they are shares of the whole row however wide it is.
TEST_F(TablesTest, WindowWideRowsShareOneHundredPercent) {
  struct Case {
    const char *name;
    std::vector<uint16_t> edges;
    const char *cells;
  };
  const Case cases[] = {
      {"narrow columns", {0, 150, 300, 10000}, "<td width=' 2%'>c0</td><td width=' 1%'>c1</td><td width='97%'>c2</td>"},
      {"wider than 20 inches", {0, 20000, 40000}, "<td width='50%'>c0</td><td width='50%'>c1</td>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> table = {Prefix(0x1, 0), TableBegin()};
    for (uint8_t column = 0; column + 1u < c.edges.size(); ++column) {
      CellSpec spec;
      spec.column = column;
      spec.left = c.edges[column];
      spec.right = c.edges[column + 1];
      table.push_back(MakeCell(spec));
      table.push_back(engine_test::Text("c" + std::to_string(column)));
    }
    table.push_back(engine_test::TableEnd());
    std::string html = Render(Document(table));
    EXPECT_THAT(html, HasSubstr(c.cells)) << html;
  }
}

// A table nested in a cell keeps its own widths to itself: after a nested
// window-wide table, the cells of a fixed table are in pixels, and after a
// nested fixed table the cells of a window-wide table are percentages of
// their own first row.
TEST_F(TablesTest, NestedTablesLeaveTheWidthsOfTheirTable) {
  CellSpec outerFirst;
  outerFirst.right = 2880;
  CellSpec outerSecond;
  outerSecond.column = 1;
  outerSecond.left = 2880;
  outerSecond.right = 4320;  // 96 pixels, a third of the outer row
  CellSpec inner;
  inner.nested = true;
  inner.right = 1440;
  struct Case {
    const char *name;
    bool outerFits;
    const char *second;  // the outer table's second cell
  };
  const Case cases[] = {{"fixed around window-wide", false, "<td width='96'>second"},
                        {"window-wide around fixed", true, "<td width='33%'>second"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> records = Document({Prefix(c.outerFits ? 0x1 : 0, 0), TableBegin(), MakeCell(outerFirst),
                                           Prefix(c.outerFits ? 0 : 0x1, 0), TableBegin(0, true), MakeCell(inner),
                                           engine_test::Text("inner"), engine_test::TableEnd(true),
                                           MakeCell(outerSecond), engine_test::Text("second"),
                                           engine_test::TableEnd()});
    std::string html = Render(records);
    EXPECT_THAT(html, HasSubstr(c.second)) << html;
  }
}

// Automatic ids, identity attributes escaped, captions, data tables.
TEST_F(TablesTest, IdsCaptionsAndDataTables) {
  std::vector<Bytes> table = {IdName(CDIDNAME, "t'1", "Caption=Tot<al> CorvelDataTable=1 summary=x")};
  Append(&table, PlainTable(2, 2));
  std::vector<Bytes> records = Document(table);
  ZarnoRTChunk *chunk = Store(records);
  std::string html = Render(chunk, "HTML", "AutoTag=Table,Row,Cell");
  EXPECT_THAT(html, HasSubstr("id=\"t&#39;1\""));
  EXPECT_THAT(html, HasSubstr("<caption>Tot&lt;al&gt;</caption>"));
  EXPECT_THAT(html, Not(HasSubstr("Caption=")));
  EXPECT_THAT(html, Not(HasSubstr("CorvelDataTable")));
  EXPECT_THAT(html, HasSubstr("<th"));
  EXPECT_THAT(html, HasSubstr("id='c1'"));
  EXPECT_THAT(html, HasSubstr("headers='c2'"));
  EXPECT_THAT(html, HasSubstr("id='tbl1_r2'"));
  EXPECT_THAT(html, HasSubstr("id='tbl1_r2_c1'"));
  EXPECT_THAT(html, Not(HasSubstr("id='tbl1_r1_c1'")));
  EXPECT_EQ(output_test::XmlErrors(Render(chunk, "XHTML", "AutoTag=Table,Row,Cell")), "");

  std::string plain = Render(Document(PlainTable(1, 1)), "HTML", "AutoTag=Table");
  EXPECT_THAT(plain, HasSubstr("<table id='tbl1'"));
}

// An id among the author's other attributes is the element's one id: no
// automatic id is added beside it, and an id of the record itself wins.
TEST_F(TablesTest, AuthorIdIsTheOnlyId) {
  struct Case {
    const char *id;
    const char *other;
    const char *expected;   // the table's start tag up to its border
  } cases[] = {
      {"", "summary=x id=\"mine\"", "<table summary=\"x\" id=\"mine\""},
      {"", "ID = 'mine'", "<table ID=\"mine\""},
      {"own", "id=\"mine\"", "<table id=\"own\""},
      {"", "title=\"id=x\"", "<table title=\"id=x\" id='tbl1'"},
  };
  for (const Case &c : cases) {
    std::vector<Bytes> table = {IdName(CDIDNAME, c.id, c.other)};
    Append(&table, PlainTable(1, 2));
    std::vector<Bytes> cell = {IdName(0xFF7B, "", "id='cell'")};
    table.insert(table.begin() + 3, cell.begin(), cell.end());   // in the first cell, before its paragraph
    ZarnoRTChunk *chunk = Store(Document(table));
    for (const char *kind : {"HTML", "XHTML"}) {
      std::string out = Render(chunk, kind, "AutoTag=Table,Row,Cell");
      size_t start = out.find("<table");
      ASSERT_NE(start, std::string::npos) << out;
      std::string tag = out.substr(start, out.find('>', start) - start);
      EXPECT_EQ(tag.substr(0, std::strlen(c.expected)), c.expected) << kind << ": " << tag;
      EXPECT_EQ(tag.find(" id=", std::strlen(c.expected)), std::string::npos) << kind << ": " << tag;
      EXPECT_THAT(out, HasSubstr("id=\"cell\"")) << kind;
      EXPECT_THAT(out, Not(HasSubstr("id='tbl1_r1_c1'"))) << kind;
      if (std::strcmp(kind, "XHTML") == 0) {
        EXPECT_EQ(output_test::XmlErrors(out), "") << out.substr(0, 2000);
      }
    }
  }
}

// A tabbed table: the navigation lists the shown labels; its anchor is
// closed before the list.
TEST_F(TablesTest, TabbedTableNavigation) {
  std::vector<Bytes> table = {Prefix(0, 4), TableBegin()};
  const char *labels[] = {"One", "Two", "Three"};
  for (uint8_t r = 0; r < 3; ++r) {
    CellSpec spec;
    spec.row = r;
    table.push_back(MakeCell(spec));
    table.push_back(Label(labels[r], r < 2));
    table.push_back(engine_test::Text(std::string("tab") + labels[r]));
  }
  table.push_back(engine_test::TableEnd());
  std::vector<Bytes> records = Document(table);
  ZarnoRTChunk *chunk = Store(records);
  std::string html = Render(chunk, "HTML", "TabbedTablesInCSS=Yes");
  EXPECT_THAT(html, HasSubstr("<a name=\"ttbl1\"></a><ul id=\"tabnav\">"));
  EXPECT_THAT(html, HasSubstr("<li class=\"tab1\"><a href=\"#ttbl1\" id='t1link1' onClick=\"switchTab(2, 1, 1)\" "
                              "style=\"color: #ffffcc; background: #cccc99\">One</a></li>"));
  EXPECT_THAT(html, Not(HasSubstr(">Three</a>")));
  EXPECT_THAT(html, HasSubstr("<div id=\"ttbl1row2\" style=\"display: none\">"));
  EXPECT_EQ(output_test::XmlErrors(Render(chunk, "XHTML", "TabbedTablesInCSS=Yes")), "");
}

// Accordion tables close their last row and container before the script.
TEST_F(TablesTest, AccordionTableIsClosedBeforeItsScript) {
  std::vector<Bytes> table = {Prefix(0, 8), TableBegin()};
  for (uint8_t r = 0; r < 2; ++r) {
    CellSpec spec;
    spec.row = r;
    table.push_back(MakeCell(spec));
    table.push_back(Label("Panel" + std::to_string(r), true));
    table.push_back(engine_test::Text("body" + std::to_string(r)));
  }
  table.push_back(engine_test::TableEnd());
  ZarnoRTChunk *chunk = Store(Document(table));
  std::string xhtml = Render(chunk, "XHTML", "SupportRico=Yes");
  EXPECT_EQ(output_test::XmlErrors(xhtml), "") << xhtml;
  size_t script = xhtml.find("<script>{new Rico.Accordion");
  ASSERT_NE(script, std::string::npos) << xhtml;
  EXPECT_LT(xhtml.find("body1"), script);
  EXPECT_GT(xhtml.find("after"), script);
  EXPECT_THAT(xhtml, HasSubstr("ricoTbl1Caption2"));
}

// A stretch that begins inside a table: with EncapsulateTable= the cells go
// into a wrapper table, without it they are written as paragraphs; no text
// is lost either way.
TEST_F(TablesTest, StretchStartingInsideATable) {
  std::vector<Bytes> records = {engine_test::Definition(1), engine_test::Text("lead")};
  std::vector<Bytes> table = PlainTable(2, 3);
  // Drop the begin and the first cell with its contents: the value starts at
  // column 1 of row 0.
  records.insert(records.end(), table.begin() + 5, table.end());
  Append(&records, {engine_test::Paragraph(), engine_test::Reference(1), engine_test::Text("tail")});
  ZarnoRTChunk *chunk = Store(records);
  std::string wrapped = Render(chunk, "HTML", "EncapsulateTable=Yes");
  EXPECT_THAT(wrapped, HasSubstr("<table id='tbl0'"));
  std::vector<TableCells> parsed = ParsedTables(wrapped, false, {});
  ASSERT_EQ(parsed.size(), 1u) << wrapped;
  EXPECT_EQ(parsed[0].texts, (std::vector<std::string>{"r0c1", "r0c2", "r1c0", "r1c1", "r1c2"})) << wrapped;
  EXPECT_EQ(output_test::XmlErrors(Render(chunk, "XHTML", "EncapsulateTable=Yes")), "");

  std::string flat = Render(chunk, "HTML");
  EXPECT_EQ(PageText(flat), "leadr0c1r0c2r1c0r1c1r1c2tail") << flat;
}

// Tables nested past the levels written as tables, also past the depth at
// which the walk's own nesting would run out: the outer levels are tables,
// each holding its own two cells; deeper ones are written flat inside the
// deepest table's first cell, their texts in order; the markup stays
// well-formed.
TEST_F(TablesTest, TablesNestedPastTheLevelsAreWrittenFlat) {
  const int levels = corvel::kMaxTableNesting;
  for (int depth : {levels + 3, 33, 40, 100}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    std::vector<Bytes> body;
    std::string expected = "before";
    std::string flat;
    for (int level = 0; level < depth; ++level) {
      body.push_back(TableBegin(0, level > 0));
      CellSpec spec;
      spec.nested = level > 0;
      body.push_back(MakeCell(spec));
      body.push_back(engine_test::Text("in" + std::to_string(level)));
      expected += "in" + std::to_string(level);
      if (level >= levels) flat += "in" + std::to_string(level);
    }
    for (int level = depth - 1; level >= 0; --level) {
      CellSpec spec;
      spec.column = 1;
      spec.left = 1440;
      spec.right = 2880;
      spec.nested = level > 0;
      body.push_back(MakeCell(spec));
      body.push_back(engine_test::Text("out" + std::to_string(level)));
      body.push_back(engine_test::TableEnd(level > 0));
      expected += "out" + std::to_string(level);
      if (level >= levels) flat += "out" + std::to_string(level);
    }
    expected += "after";
    ZarnoRTChunk *chunk = Store(Document(body));
    std::string html = Render(chunk, "HTML");
    EXPECT_EQ(PageText(html), expected) << html;
    std::vector<TableCells> parsed = ParsedTables(html, false, {});
    ASSERT_EQ(parsed.size(), static_cast<size_t>(levels)) << html;
    for (int level = 0; level < levels; ++level) {
      std::string first = "in" + std::to_string(level) + (level + 1 == levels ? flat : "");
      EXPECT_EQ(parsed[static_cast<size_t>(level)].texts,
                (std::vector<std::string>{first, "out" + std::to_string(level)}))
          << "table " << level;
    }
    EXPECT_EQ(output_test::XmlErrors(Render(chunk, "XHTML")), "");
    EXPECT_EQ(output_test::XmlErrors(Render(chunk, "DXL")), "");
  }
}

// The largest table the records allow, 255 rows of 64 columns: every cell
// written once.
TEST_F(TablesTest, LargeTableHasEveryCell) {
  std::vector<Bytes> records = Document(PlainTable(255, 64));
  std::string html = Render(records);
  size_t cells = 0;
  for (size_t at = html.find("<td"); at != std::string::npos; at = html.find("<td", at + 3)) ++cells;
  EXPECT_EQ(cells, 255u * 64u);
  EXPECT_THAT(html, HasSubstr("r254c63"));
}

// ---- The corpus ------------------------------------------------------------

bool HasTable(const std::string &records) {
  std::string value(2, '\0');
  value += records;
  for (const engine_test::Record &record : engine_test::RecordsOf({value})) {
    if (record.signature == CDTABLEBEGIN || record.signature == CDNESTEDTABLEBEGIN) return true;
  }
  return false;
}

TEST_F(TablesTest, EveryCorpusTableHasItsCellsAndTexts) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR)";
  size_t tables = 0;
  for (const record_test::CorpusItem &corpus : record_test::LoadCorpusItems(dir)) {
    if (!HasTable(corpus.records)) continue;
    SCOPED_TRACE(corpus.name);
    ZarnoRTChunk *chunk = StoreValue(corpus.records);
    ASSERT_NE(chunk, nullptr);
    std::string value(2, '\0');
    value += corpus.records;
    std::vector<engine_test::Record> records = engine_test::RecordsOf({value});
    tables += ExpectedTables(records).size();
    ExpectTablesInEveryKind(this, chunk, records);
  }
  EXPECT_GT(tables, 0u);
}

// The DOM Chromium builds of a page; false when it could not be had.
bool ChromiumDom(const std::string &html, std::string *dom) {
  std::string folder = vortan_test::MakeTempFolder("chromium");
  std::string path = folder + "/page.htm";
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fwrite(html.data(), 1, html.size(), file);
  std::fclose(file);
  return vortan_test::RunCommand("timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu "
                                 "--user-data-dir=" + folder + "/profile --dump-dom file://" + path + " 2>/dev/null",
                                 dom) == 0;
}

// ---- Column widths as the browser lays them out ---------------------------------

// The laid-out widths of a table's own cells, in document order, as
// Chromium measures them in a window 1,200 pixels wide, and the narrowest
// each can be: the table laid out again one pixel wide with the margins of
// everything in it set to zero. A cell's narrowest is then its stated width,
// or its content's where a word or picture is wider; the margins the writer
// gives its paragraphs do not count, so that a wrong margin never makes a
// table look bound by its content.
struct LaidOutTable {
  std::vector<double> cells;
  std::vector<double> narrowest;
};

// The tables of each page as Chromium lays them out: the pages go into one
// page as frames of their own (one browser start for all of them), and a
// script run at its load writes the measures into the DOM before it is
// dumped.
bool ChromiumLayouts(const std::vector<std::string> &pages, std::vector<std::vector<LaidOutTable>> *layouts,
                     std::string *dom) {
  std::string main = "<html><head><title>widths</title></head><body>";
  for (size_t i = 0; i < pages.size(); ++i) {
    main += "<iframe style=\"width:1200px;height:900px;border:0;display:block\" srcdoc=\"";
    for (char c : pages[i]) {
      if (c == '&') main += "&amp;";
      else if (c == '"') main += "&quot;";
      else main += c;
    }
    main += "\"></iframe>";
  }
  main +=
      "<pre id=\"vortanwidths\"></pre><script>window.addEventListener('load',function(){"
      "var f=document.getElementsByTagName('iframe');var o=[];"
      "function w(t){var r=[];for(var j=0;j<t.rows.length;j++){var c=t.rows[j].cells;"
      "for(var k=0;k<c.length;k++)r.push(Math.round(c[k].getBoundingClientRect().width));}return r;}"
      "for(var n=0;n<f.length;n++){var d=f[n].contentDocument;var b=d.createElement('style');"
      "b.textContent='.vortanbare *{margin-left:0 !important;margin-right:0 !important}';"
      "d.documentElement.appendChild(b);var t=d.getElementsByTagName('table');var p=[];"
      "for(var i=0;i<t.length;i++)p.push(w(t[i]).join(' '));"
      "for(var i=0;i<t.length;i++){var s=t[i].style.width;t[i].style.width='1px';t[i].classList.add('vortanbare');"
      "p[i]+='/'+w(t[i]).join(' ');t[i].style.width=s;t[i].classList.remove('vortanbare');}o.push(p.join('|'));}"
      "document.getElementById('vortanwidths').textContent='['+o.join(';')+']';});</script></body></html>";
  std::string folder = vortan_test::MakeTempFolder("chromium");
  std::string path = folder + "/pages.htm";
  if (!vortan_test::WriteFile(path, main)) return false;
  if (vortan_test::RunCommand("timeout 300 /usr/bin/chromium --headless --no-sandbox --disable-gpu "
                              "--window-size=1300,900 --user-data-dir=" + folder + "/profile --dump-dom file://" +
                                  path + " 2>/dev/null",
                              dom) != 0)
    return false;
  size_t start = dom->find("<pre id=\"vortanwidths\">[");
  if (start == std::string::npos) return false;
  start = dom->find('[', start) + 1;
  size_t end = dom->find(']', start);
  if (end == std::string::npos) return false;
  auto split = [](const std::string &text, char separator) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; (next = text.find(separator, at)) != std::string::npos; at = next + 1)
      parts.push_back(text.substr(at, next - at));
    parts.push_back(text.substr(at));
    return parts;
  };
  layouts->clear();
  for (const std::string &frame : split(dom->substr(start, end - start), ';')) {
    layouts->emplace_back();
    if (frame.empty()) continue;
    for (const std::string &line : split(frame, '|')) {
      LaidOutTable table;
      std::vector<std::string> parts = split(line, '/');
      for (const std::string &value : split(parts[0], ' '))
        if (!value.empty()) table.cells.push_back(std::atof(value.c_str()));
      for (const std::string &value : split(parts.size() > 1 ? parts[1] : "", ' '))
        if (!value.empty()) table.narrowest.push_back(std::atof(value.c_str()));
      layouts->back().push_back(table);
    }
  }
  return layouts->size() == pages.size();
}

// The cells of every table whose widths the records give laid out at those
// widths: a stored width in pixels, or for a table that spans the window the
// same share of its first row; a few pixels more or less for borders and
// padding, and for shares one percent of the row (they are written in whole
// percent). A merged cell is as wide as the columns it covers. A table that
// holds a word or picture wider than its column cannot keep its widths in any
// browser (no word is broken): when `contentBound` is given, such a table is
// named there and not compared. "" when every cell compared matches, else per
// table how many did not and the first of them.
std::string CompareColumnWidths(const std::vector<StoredTable> &stored, const std::vector<LaidOutTable> &laidOut,
                                const std::string &name, std::vector<std::string> *contentBound) {
  if (stored.size() != laidOut.size())
    return std::to_string(laidOut.size()) + " tables laid out of " + std::to_string(stored.size());
  std::string faults;
  for (size_t t = 0; t < stored.size(); ++t) {
    const StoredTable &table = stored[t];
    const LaidOutTable &shown = laidOut[t];
    if (table.widths.size() != shown.cells.size() || shown.narrowest.size() != shown.cells.size()) {
      faults += "table " + std::to_string(t) + ": " + std::to_string(shown.cells.size()) + " cells of " +
                std::to_string(table.widths.size()) + "\n";
      continue;
    }
    double rowPixels = 0;
    for (size_t c = 0; c < table.firstRowCells && c < shown.cells.size(); ++c) rowPixels += shown.cells[c];
    std::vector<double> wanted(table.widths.size(), -1);
    auto tolerance = [&](double width) {
      return std::max(8.0, width * 0.05) + (table.fitsWindow ? rowPixels * 0.01 : 0.0);
    };
    bool bound = false;
    for (size_t c = 0; c < table.widths.size(); ++c) {
      wanted[c] = table.widths[c];
      if (table.fitsWindow) wanted[c] = table.firstRowPixels > 0 ? wanted[c] / table.firstRowPixels * rowPixels : -1;
      if (wanted[c] >= 0 && shown.narrowest[c] > wanted[c] + tolerance(wanted[c])) bound = true;
    }
    if (bound && contentBound != nullptr) {
      contentBound->push_back(name + " table " + std::to_string(t));
      continue;
    }
    size_t off = 0;
    std::string first;
    for (size_t c = 0; c < wanted.size(); ++c) {
      if (wanted[c] < 0) continue;
      const double got = shown.cells[c];
      if (std::abs(got - wanted[c]) <= tolerance(wanted[c])) continue;
      if (off++ == 0)
        first = "cell " + std::to_string(c) + " " + std::to_string(static_cast<int>(got)) + " px instead of " +
                std::to_string(static_cast<int>(wanted[c]));
    }
    if (off > 0)
      faults += "table " + std::to_string(t) + ": " + std::to_string(off) + " of " + std::to_string(wanted.size()) +
                " cells off, " + first + "\n";
  }
  return faults;
}

// Every corpus table, and tables made by AppendTable (a plain one, and one
// of fixed and one of window-wide columns with cells merged across rows and
// columns), laid out by the browser at their stored column widths:
// paragraphs inside cells take their margins from the cell, not from the
// page, and merged cells are as wide as their columns. The appended tables
// hold short words only and are always compared.
TEST_F(TablesTest, ChromiumLaysOutTablesAtTheirStoredWidths) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  std::vector<std::string> names, pages;
  std::vector<std::vector<StoredTable>> stored;

  struct Appended {
    const char *name;
    uint16_t rows, columns;
    int fitToWindow;
    std::vector<std::vector<uint16_t>> merges;  // first row, column, last row, column (from 1)
  };
  const std::vector<std::vector<uint16_t>> merges = {{2, 3, 3, 4}, {1, 2, 1, 4}};
  const Appended appended[] = {{"appended table", 2, 4, 0, {}},
                               {"appended table with merged cells", 3, 4, 0, merges},
                               {"appended window-wide table with merged cells", 3, 4, 1, merges}};
  for (const Appended &a : appended) {
    ZarnoRTChunk *item = Store({engine_test::Definition(1), engine_test::Paragraph(), engine_test::Reference(1),
                                engine_test::Text("before")});
    ASSERT_EQ(item->AppendTable(a.rows, a.columns, a.fitToWindow, nullptr, nullptr), 0) << a.name;
    ZarnoRTChunk *table = Define("Table 1");
    for (int r = 1; r <= a.rows; ++r) {
      for (int c = 1; c <= a.columns; ++c) {
        const std::string where = "Row " + std::to_string(r) + "; Column " + std::to_string(c);
        ASSERT_EQ(table->SetText(where.c_str(), "cell text", 0, nullptr), 0) << a.name << ": " << where;
      }
    }
    for (const std::vector<uint16_t> &m : a.merges) {
      table->AlterRichText(kActionMergeCells, m[0], m[1], m[2], m[3], nullptr, nullptr, nullptr, nullptr);
      ASSERT_EQ(table->status, 0) << a.name;
    }
    names.push_back(a.name);
    pages.push_back(Render(Define("Everything"), "HTML"));
    stored.push_back(StoredWidths(Body()));
  }
  const size_t appendedPages = pages.size();

  const std::string dir = record_test::CorpusCdDir();
  for (const record_test::CorpusItem &corpus : record_test::LoadCorpusItems(dir.empty() ? "/nonexistent" : dir)) {
    if (!HasTable(corpus.records)) continue;
    ZarnoRTChunk *chunk = StoreValue(corpus.records);
    ASSERT_NE(chunk, nullptr) << corpus.name;
    names.push_back(corpus.name);
    pages.push_back(Render(chunk, "HTML"));
    std::string value(2, '\0');
    value += corpus.records;
    stored.push_back(StoredWidths(engine_test::RecordsOf({value})));
  }
  std::vector<std::vector<LaidOutTable>> layouts;
  std::string dom;
  ASSERT_TRUE(ChromiumLayouts(pages, &layouts, &dom)) << dom.substr(0, 2000);
  size_t tables = 0;
  std::vector<std::string> contentBound;
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(CompareColumnWidths(stored[i], layouts[i], names[i], i < appendedPages ? nullptr : &contentBound), "");
    tables += stored[i].size();
  }
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR): the appended tables only";
  // Every corpus table is compared but those known to hold a word wider
  // than its column: one table of apiug_099, whose item and constant names
  // and a web address are wider than the columns they stand in.
  constexpr size_t kKnownContentBound = 1;
  EXPECT_GT(tables, 100u);
  std::string bound;
  for (const std::string &table : contentBound) bound += table + "\n";
  EXPECT_LE(contentBound.size(), kKnownContentBound) << "bound by their content:\n" << bound;
}

// A window-wide table nested in a form, whose later rows reach past its
// first (its first row's second cell ends at 10,166 twips, the later rows' at
// 12,701) and whose first column has a fixed width: the shares come from the
// widest row and none passes 100%, the first column is in pixels in every
// row, and the browser keeps that column at its width rather than squeezing
// it to its longest word. A last row merged across both columns is written
// without a width: a width of its own would give the fixed column a share.
TEST_F(TablesTest, CellsAreNeverWiderThanTheirTable) {
  CellSpec form;
  form.right = 14400;
  std::vector<Bytes> table = {TableBegin(), MakeCell(form), Prefix(0x1, 0, 0x1), TableBegin(0, true)};
  const uint16_t ends[] = {10166, 12701, 12701};
  for (uint8_t r = 0; r < 3; ++r) {
    CellSpec label;
    label.nested = true;
    label.row = r;
    label.right = 2415;
    CellSpec field = label;
    field.column = 1;
    field.left = 2415;
    field.right = ends[r];
    Append(&table, {MakeCell(label), engine_test::Text("Label" + std::to_string(r)), MakeCell(field),
                    engine_test::Text("field" + std::to_string(r))});
  }
  CellSpec covered;
  covered.nested = true;
  covered.row = 3;
  covered.right = 2415;
  covered.flags = 0x04;
  CellSpec merged = covered;
  merged.column = 1;
  merged.left = 2415;
  merged.right = 12701;
  merged.flags = 0;
  merged.columnSpan = 2;
  Append(&table, {MakeCell(covered), MakeCell(merged), engine_test::Text("notes"), engine_test::TableEnd(true),
                  engine_test::TableEnd()});
  const std::vector<Bytes> records = Document(table);
  const std::string html = Render(records);
  EXPECT_EQ(CellsWiderThanTheirTables(ParsedTables(html, false, {}), StoredWidths(AsRecords(records))), "") << html;
  EXPECT_THAT(html, HasSubstr("<td width='161'>Label0</td><td width='61%'>field0</td>")) << html;
  EXPECT_THAT(html, HasSubstr("<td width='161'>Label2</td><td width='81%'>field2</td>")) << html;
  EXPECT_THAT(html, HasSubstr("<td colspan='2'>notes</td>")) << html;

  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  std::vector<std::vector<LaidOutTable>> layouts;
  std::string dom;
  ASSERT_TRUE(ChromiumLayouts({html}, &layouts, &dom)) << dom.substr(0, 2000);
  ASSERT_EQ(layouts[0].size(), 2u) << html;
  const LaidOutTable &nested = layouts[0][1];
  ASSERT_EQ(nested.cells.size(), 7u) << html;
  for (size_t c = 0; c < 6; c += 2) EXPECT_GE(nested.cells[c], 161 - 8) << "the label of row " << c / 2 << "\n" << html;
}

// Chromium lays the one table of the page out at the column widths its
// records store (skipped without the browser).
void ExpectColumnsLaidOutAsStored(const std::vector<Bytes> &records, const std::string &html) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  std::vector<std::vector<LaidOutTable>> layouts;
  std::string dom;
  ASSERT_TRUE(ChromiumLayouts({html}, &layouts, &dom)) << dom.substr(0, 2000);
  ASSERT_EQ(layouts[0].size(), 1u) << html;
  EXPECT_EQ(CompareColumnWidths(StoredWidths(AsRecords(records)), layouts[0], "merged", nullptr), "") << html;
}

// A merged cell whose paragraph is wider than the columns it covers (its
// right margin ten inches into a table of two one-inch columns) is written
// as wide as those columns: a width of its own past them would have the
// browser stretch both columns to share it out.
TEST_F(TablesTest, AMergedCellIsNoWiderThanItsColumns) {
  Bytes wide = engine_test::Definition(9);
  corvel::WriteU16(wide.data(), corvel::CDPabDefinitionLayout::kLeftMargin, 0);
  corvel::WriteU16(wide.data(), corvel::CDPabDefinitionLayout::kRightMargin, 14400);
  corvel::WriteU16(wide.data(), corvel::CDPabDefinitionLayout::kFirstLineLeftMargin, 0);
  CellSpec first, second, covered, merged;
  second.column = merged.column = 1;
  second.left = merged.left = 1440;
  second.right = merged.right = 2880;
  covered.row = merged.row = 1;
  covered.flags = 0x04;
  merged.columnSpan = 2;
  const std::vector<Bytes> records =
      Document({TableBegin(), MakeCell(first), engine_test::Text("a"), MakeCell(second), engine_test::Text("b"),
                MakeCell(covered), MakeCell(merged), wide, engine_test::Paragraph(), engine_test::Reference(9),
                engine_test::Text("merged"), engine_test::TableEnd()});
  const std::string html = Render(records);
  EXPECT_EQ(CellsWiderThanTheirTables(ParsedTables(html, false, {}), StoredWidths(AsRecords(records))), "") << html;
  EXPECT_THAT(html, HasSubstr("<td width='192' colspan='2'>")) << html;
  ExpectColumnsLaidOutAsStored(records, html);
}

// Merges that no row leaves whole (two columns merged in the first row, the
// next two in the second): every merged cell is written as wide as all the
// columns it covers, since no other cell gives the browser their widths.
TEST_F(TablesTest, StaggeredMergesKeepTheWidthsOfTheirColumns) {
  auto cell = [](uint8_t row, uint8_t column, uint8_t flags, uint8_t columnSpan) {
    CellSpec spec = SpanCell(row, column, flags, columnSpan > 1 ? 1 : 0, columnSpan);
    spec.left = static_cast<uint16_t>(column * 1440);
    spec.right = static_cast<uint16_t>((column + 1) * 1440);
    return spec;
  };
  const std::vector<Bytes> records =
      Document(SpanTable({cell(0, 0, 0x04, 0), cell(0, 1, 0, 2), cell(0, 2, 0, 0), cell(1, 0, 0, 0),
                          cell(1, 1, 0x04, 0), cell(1, 2, 0, 2)}));
  const std::string html = Render(records);
  EXPECT_THAT(html, HasSubstr("<td width='192' colspan='2'>x01</td><td width='96'>x02</td>")) << html;
  EXPECT_THAT(html, HasSubstr("<td width='96'>x10</td><td width='192' colspan='2'>x12</td>")) << html;
  ExpectColumnsLaidOutAsStored(records, html);
}

// What a browser makes of the page: an apiug item with tables and the jnx
// item with nested tables, loaded by Chromium, have the same cells.
TEST_F(TablesTest, ChromiumShowsTheCorpusTables) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR)";
  const char *wanted[] = {"apiug/apiug_008_off521028.b64", "embedded_date"};
  for (const record_test::CorpusItem &corpus : record_test::LoadCorpusItems(dir)) {
    bool chosen = false;
    for (const char *name : wanted) chosen = chosen || corpus.name.find(name) != std::string::npos;
    if (!chosen || !HasTable(corpus.records)) continue;
    SCOPED_TRACE(corpus.name);
    ZarnoRTChunk *chunk = StoreValue(corpus.records);
    ASSERT_NE(chunk, nullptr);
    std::string html = Render(chunk, "HTML");
    std::string dom;
    ASSERT_TRUE(ChromiumDom(html, &dom)) << dom;
    std::string value(2, '\0');
    value += corpus.records;
    std::vector<TableCells> expected = ExpectedTables(engine_test::RecordsOf({value}));
    // The DOM is UTF-8; the parser reads Latin-1, which keeps the bytes.
    std::vector<TableCells> fromBrowser = ParsedTables(dom, true, expected);
    std::vector<TableCells> fromPage = ParsedTables(html, true, expected);
    ASSERT_EQ(fromBrowser.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(fromBrowser[i].texts.size(), expected[i].texts.size());
    EXPECT_EQ(Describe(fromPage), Describe(expected));
  }
}

// A table made by AppendTable, its cells filled by SetText and two of its
// cells merged by the merge action: html5lib and Chromium show the rows'
// texts in order, the merged cell once with its spans and its own paragraph.
TEST_F(TablesTest, AppendedTableFilledAndMergedRenders) {
  ZarnoRTChunk *item = Store({engine_test::Definition(1), engine_test::Paragraph(), engine_test::Reference(1),
                              engine_test::Text("before")});
  ASSERT_EQ(item->AppendTable(3, 3, 0, nullptr, nullptr), 0);
  ZarnoRTChunk *table = Define("Table 1");
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 3; ++c) {
      const std::string where = "Row " + std::to_string(r) + "; Column " + std::to_string(c);
      const std::string text = "r" + std::to_string(r) + "c" + std::to_string(c);
      ASSERT_EQ(table->SetText(where.c_str(), text.c_str(), 0, nullptr), 0) << where;
    }
  }
  const std::vector<std::string> filled = {"r1c1", "r1c2", "r1c3", "r2c1", "r2c2", "r2c3", "r3c1", "r3c2", "r3c3"};
  std::string html = Render(table, "HTML");
  std::vector<TableCells> parsed = ParsedTables(html, false, {});
  ASSERT_EQ(parsed.size(), 1u) << html;
  EXPECT_EQ(parsed[0].texts, filled) << html;

  // Rows 2 and 3 of columns 2 and 3 merged: the cell at row 2, column 2
  // spans them and shows the last cell's text in one paragraph.
  table->AlterRichText(kActionMergeCells, 2, 2, 3, 3, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(table->status, 0);
  html = Render(table, "HTML");
  EXPECT_THAT(html, HasSubstr("colspan='2' rowspan='2'"));
  const std::vector<std::string> merged = {"r1c1", "r1c2", "r1c3", "r2c1", "r3c3", "r3c1"};
  parsed = ParsedTables(html, false, {});
  ASSERT_EQ(parsed.size(), 1u) << html;
  EXPECT_EQ(parsed[0].texts, merged) << html;
  EXPECT_EQ(output_test::XmlErrors(Render(table, "XHTML")), "");

  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  std::string dom;
  ASSERT_TRUE(ChromiumDom(html, &dom)) << dom;
  std::vector<TableCells> shown = ParsedTables(dom, false, {});
  ASSERT_EQ(shown.size(), 1u) << dom;
  EXPECT_EQ(shown[0].texts, merged) << dom;
}

}  // namespace
