// HTML tables as rich-text tables: the measuring of a table, its span grid,
// the record skeleton written at the table's start and the cell settings
// applied when the walk enters each cell.
#include "import/html_tables.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "corvel/apply_properties.h"
#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/color_string.h"
#include "corvel/property_string.h"
#include "corvel/record_primitives.h"
#include "corvel/record_writer.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "import/ascii_text.h"
#include "import/html_import_internal.h"
#include "import/html_tree_search.h"
#include "import/import_buffer.h"
#include "import/import_memory.h"
#include "import/style_lookup.h"
#include "notes_standin.h"

using namespace corvel;

// Per-table walk state for one nesting depth. StartImportedTable creates it,
// CheckParsedRowsAndColumnsForSpans fills its places, GenerateSparseTable fills its cells, ids and
// tail, and FreeLevel releases it.
struct ImportTableLevel {
  // Where the walk finds one td or th: the first position of its span, the
  // span (clamped to the table) and whether it lies past the last column.
  struct Place {
    ParsedHTMLNode *cell;
    int row;
    int column;
    int rowSpan;
    int columnSpan;
    bool overflow;
  };
  using CellPlace = Place;
  ParsedHTMLNode *table;
  // Spans here are already cut to the grid's column count. A cell that no longer fits is marked as
  // overflow at the last column.
  CellPlace *places;  // every td and th in document order
  size_t placeCount;
  size_t cursor;      // the walk meets the cells in the order they were placed
  // For every grid position, the cell record of the visible cell whose span
  // covers it.
  CDRecordNode **cells;
  // Owned by the level and freed with it. The skeleton code reads CellBorder= and the table
  // properties from this text.
  char *options;      // the caller's options followed by this table's own
  CDRecordNode *tail; // the last record of the skeleton
  // One paragraph-definition id per column. Every row's cell in that column refers to the same
  // definition.
  uint16_t definitionIds[kTableGridColumns];
  // The definition id of the cell the walk most recently entered. StartImportedCell sets it from
  // the column of the cell's visible position.
  uint16_t cellParagraphId;
};

namespace {

using Definition = CDPabDefinitionLayout;
using CellPlace = ImportTableLevel::Place;

constexpr size_t kSettingSize = 1024;
constexpr int32_t kDefaultTableWidth = 10200;  // twips
constexpr int32_t kDefaultLeftMargin = 1440;
constexpr int32_t kPageWidth = 12240;
// Cell fractions are expressed in these units. For example, a cell a quarter of the table wide
// gets 7,200.
constexpr int32_t kFractionWhole = 28800;      // the fractional width of a cell as wide as the table
constexpr uint32_t kHeaderCellFlags = 0x0026FF7B;
constexpr size_t kPreTableSize = 44;
constexpr size_t kBorderRecordSize = 58;
constexpr size_t kTableEndSize = 6;
constexpr uint8_t kCellBackground = 0x01;
constexpr uint8_t kCellVerticalCenter = 0x20;
constexpr uint8_t kCellVerticalBottom = 0x80;
constexpr size_t kCellBackgroundColor = 16;
constexpr size_t kCellRowSpan = 14;
constexpr size_t kCellFraction = 8;
constexpr int kMaxBorderWidth = 15;  // four bits per side

bool IsStartTagNamed(const ParsedHTMLNode *node, const char *name) {
  return node != nullptr && node->type == kHTMLNodeStartTag && NodeIsNamed(node, name);
}

bool IsCell(const ParsedHTMLNode *node) {
  return NodeIsElement(node) && (NodeIsNamed(node, "td") || NodeIsNamed(node, "th"));
}

bool IsRowGroup(const ParsedHTMLNode *node) {
  return NodeIsElement(node) && (NodeIsNamed(node, "tbody") || NodeIsNamed(node, "thead") || NodeIsNamed(node, "tfoot"));
}

// The bounds passed must fit in int; the result is always between them.
int Clamp(int64_t value, int64_t low, int64_t high) {
  if (value < low) return static_cast<int>(low);
  if (value > high) return static_cast<int>(high);
  return static_cast<int>(value);
}

// Clamps to the 16-bit range before narrowing. For example, -5 becomes 0 and 70,000 becomes
// 65,535.
uint16_t Word(int64_t value) { return static_cast<uint16_t>(Clamp(value, 0, 0xFFFF)); }

// A span attribute: its leading number, 1 without one or below 1.
int SpanAttribute(const ParsedHTMLNode *cell, const char *name) {
  ParsedHTMLAttribute *attribute = FindAttr(cell, name);
  if (attribute == nullptr || attribute->value == nullptr) return 1;
  int32_t value = LeadingWhole(attribute->value);
  // A value of 0, a negative value or a missing number all count as a span of 1.
  return value < 1 ? 1 : value;
}

// Calls visit(tr) for every row of the table in order: rows of the table and
// of its row groups, never those of nested tables.
template <typename Visit>
void ForEachRow(ParsedHTMLNode *first, Visit visit) {
  // Descends only one level into tbody, thead and tfoot. A tr inside any other element, such as a
  // nested table, is never visited.
  for (ParsedHTMLNode *n = first; n != nullptr; n = n->next) {
    if (NodeIsElement(n) && NodeIsNamed(n, "tr")) {
      visit(n);
    } else if (IsRowGroup(n)) {
      for (ParsedHTMLNode *m = n->firstChild; m != nullptr; m = m->next) {
        if (NodeIsElement(m) && NodeIsNamed(m, "tr")) visit(m);
      }
    }
  }
}

int CountRows(ParsedHTMLNode *first) {
  int rows = 0;
  ForEachRow(first, [&](ParsedHTMLNode *) { ++rows; });
  return rows;
}

// Places every cell of a table of `rows` rows: each tr is one row; a cell
// takes the next position of its row that no span of an earlier row takes.
// Row spans end at the table's last row and at the end of the row's table
// record set; column spans at the last column and before a position an
// earlier span takes. place(cell place) is called for every cell.
template <typename Place>
void PlaceCells(ParsedHTMLNode *first, int rows, Place place) {
  // A countdown per column. A cell's span sets it to the row span, and it drops by one after each
  // row. A rowspan of 2 in row 0 therefore blocks the column in row 1 only.
  int covered[kTableGridColumns] = {};  // rows an earlier span still takes, this row included
  int r = 0;
  ForEachRow(first, [&](ParsedHTMLNode *tr) {
    int c = 0;
    for (ParsedHTMLNode *cell = tr->firstChild; cell != nullptr; cell = cell->next) {
      if (!IsCell(cell)) continue;
      while (c < kTableGridColumns && covered[c] > 0) ++c;
      // Every column from c onward is taken. The cell is reported at the last column with span 1
      // and flagged as overflow, and it takes no position.
      if (c >= kTableGridColumns) {
        place(CellPlace{cell, r, kTableGridColumns - 1, 1, 1, true});
        continue;
      }
      int columnSpan = SpanAttribute(cell, "colspan");
      // Cuts the span at the grid's right edge.
      if (columnSpan > kTableGridColumns - c) columnSpan = kTableGridColumns - c;
      // Also cuts the span before the first column that an earlier row span still holds. For
      // example, at c 0 with colspan 3 and covered[2] set, the span becomes 2.
      for (int k = 1; k < columnSpan; ++k) {
        if (covered[c + k] > 0) {
          columnSpan = k;
          break;
        }
      }
      int rowSpan = SpanAttribute(cell, "rowspan");
      // Rows are written in sets of kTableGridRows, and a row span may not cross into the next
      // set, because each set becomes a table of its own. setEnd is the first row after r's set,
      // or the table's row count when that is smaller.
      int setEnd = (r / kTableGridRows + 1) * kTableGridRows;
      if (setEnd > rows) setEnd = rows;
      if (rowSpan > setEnd - r) rowSpan = setEnd - r;
      // When `rows` is smaller than the number of tr elements walked, setEnd - r can reach zero or
      // less. Such rows still get a span of 1.
      if (rowSpan < 1) rowSpan = 1;
      place(CellPlace{cell, r, c, rowSpan, columnSpan, false});
      // Counts this row as well; the decrement after the row leaves rowSpan - 1 rows still
      // blocked.
      for (int k = 0; k < columnSpan; ++k) covered[c + k] = rowSpan;
      c += columnSpan;
    }
    for (int &left : covered) {
      if (left > 0) --left;
    }
    ++r;
  });
}

// Null when no table is open, and for tables nested deeper than the kept levels, which have no
// level.
ImportTableLevel *CurrentLevel(const HTMLImportState *state) {
  if (state == nullptr || state->tableDepth == 0 || state->tableDepth > kImportTableLevels) return nullptr;
  return state->tableLevels[state->tableDepth - 1];
}

void FreeGrid(TableSpanGrid *grid) {
  ImportFree(grid->columnSpans);
  ImportFree(grid->rowSpans);
  ImportFree(grid->flags);
  // Zeroing leaves null pointers and zero rows and columns, so a later FreeGrid or a size check on
  // the grid sees an empty grid.
  std::memset(grid, 0, sizeof *grid);
}

// Frees everything the level owns and clears both the level slot and the span grid at that index.
// An empty slot only has its grid cleared.
void FreeLevel(HTMLImportState *state, size_t index) {
  ImportTableLevel *level = state->tableLevels[index];
  if (level != nullptr) {
    ImportFree(level->places);
    ImportFree(level->cells);
    ImportFree(level->options);
    ImportFree(level);
  }
  state->tableLevels[index] = nullptr;
  FreeGrid(&state->spanGrids[index]);
}

// The place of a td or th among the level's cells; the walk meets them in
// order, so the cursor is nearly always right.
const CellPlace *PlaceOf(ImportTableLevel *level, const ParsedHTMLNode *cell) {
  if (level == nullptr) return nullptr;
  // The forward search advances the cursor past the hit. A match found by the second, backward
  // search leaves the cursor where it was.
  for (size_t i = level->cursor; i < level->placeCount; ++i) {
    if (level->places[i].cell == cell) {
      level->cursor = i + 1;
      return &level->places[i];
    }
  }
  for (size_t i = 0; i < level->cursor && i < level->placeCount; ++i) {
    if (level->places[i].cell == cell) return &level->places[i];
  }
  return nullptr;
}

// The last record of a cell's stretch: the record before the next cell or
// table end of the same table (nested tables inside the cell are passed
// over), before the cell's colour and header records, which stay last.
CDRecordNode *CellContentEnd(CDRecordNode *cellRecord) {
  // Walks forward from the cell record. The nesting counter lets the records of nested tables
  // inside the cell pass without ending the stretch.
  CDRecordNode *last = cellRecord;
  int nesting = 0;
  for (CDRecordNode *n = cellRecord->next; n != nullptr; n = n->next) {
    // Stops only at a cell or end record of this table, which is at nesting depth zero.
    if (nesting == 0 && (IsTableCellSignature(n->signature) || IsTableEndSignature(n->signature))) break;
    if (IsTableBeginSignature(n->signature)) ++nesting;
    if (IsTableEndSignature(n->signature)) --nesting;
    last = n;
  }
  // Steps back over trailing colour and header-flag records, so content inserted at the result
  // lands before them and they stay last in the cell.
  while (last != cellRecord && (last->signature == CDCELLCOLOR || last->signature == CDCELLDATAFLAGS)) {
    last = last->previous;
  }
  return last;
}

ZarnoStatus WriteParagraphRecord(HTMLImportState *state) {
  // Only the signature and length bytes are set; the rest of the record is zero.
  static const uint8_t kParagraph[CDParagraphLayout::kSize] = {static_cast<uint8_t>(CDPARAGRAPH),
                                                               CDParagraphLayout::kSize};
  return CopyCDUpdatedToRec(kParagraph, CDPARAGRAPH, sizeof kParagraph, state);
}

ZarnoStatus WriteReferenceTo(HTMLImportState *state, uint16_t id) {
  uint8_t reference[CDPabReferenceLayout::kSize] = {};
  WriteU8(reference, 0, static_cast<uint8_t>(CDPABREFERENCE));
  WriteU8(reference, 1, static_cast<uint8_t>(CDPabReferenceLayout::kSize));
  WriteU16(reference, CDPabReferenceLayout::kId, id);
  return CopyCDUpdatedToRec(reference, CDPABREFERENCE, sizeof reference, state);
}

ZarnoStatus WriteEmptyTextRecord(HTMLImportState *state) {
  // An empty text run that uses the import's default text record.
  return GenerateCDTextToRec("", 0, DefaultTextRecordOf(state), nullptr, state);
}

// A new paragraph-definition id from the import's counter, above every id
// the item and the import already use. A table whose columns find no id
// left fails the import.
uint16_t NextDefinitionId(HTMLImportState *state) {
  const uint16_t id = TakeDefinitionId(state);
  // A returned id of 0 means none was left. The flag is raised, but the 0 id is still returned and
  // used.
  if (id == 0) state->definitionIdsExhausted = 1;
  return id;
}

// CellBorder= as the border byte and word of every cell: four characters,
// each 0/N none, 1/S single, 2/D double; another character repeats the
// code before it (none for the first); after a none every side is none.
void CellBorderBits(const char *options, uint8_t *borderByte, uint16_t *borderWord) {
  // "NNNN", meaning no border on any side, stays when CellBorder= is absent.
  char value[16] = "NNNN";
  ExtractProperty(options, "CellBorder=", value);
  // Row i is side i, and the column is its code 0 to 2. Code 0 adds no bits.
  static const uint8_t kByte[4][3] = {{0, 0x10, 0x20}, {0, 0x40, 0x80}, {0, 0x01, 0x02}, {0, 0x04, 0x08}};
  static const uint16_t kWord[4][3] = {{0, 0x0100, 0x0200}, {0, 0x1000, 0x2000}, {0, 0x0001, 0x0002}, {0, 0x0010, 0x0020}};
  *borderByte = 0;
  *borderWord = 0;
  int previous = 0;
  bool none = false;
  size_t length = std::strlen(value);
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<size_t>(i) < length ? value[i] : '\0';
    int code;
    if (c == '0' || c == 'N' || c == 'n') {
      code = 0;
    } else if (c == '1' || c == 'S' || c == 's') {
      code = 1;
    } else if (c == '2' || c == 'D' || c == 'd') {
      code = 2;
    } else {
      // For example, with "SD" the third and fourth characters repeat the double code, so the
      // sides are single, double, double, double.
      code = i == 0 ? 0 : previous;
    }
    if (none) code = 0;
    // With "1N2", the N makes the third side none even though it reads 2, and the fourth side is
    // none as well.
    if (code == 0) none = true;
    previous = code;
    *borderByte = static_cast<uint8_t>(*borderByte | kByte[i][code]);
    *borderWord = static_cast<uint16_t>(*borderWord | kWord[i][code]);
  }
}

// A width as twips: "n%" of the whole, else a length (default inches).
int32_t WidthTwips(HTMLImportState *state, const char *value, int32_t whole, float defaultInches, bool *percent) {
  *percent = std::strchr(value, '%') != nullptr;
  // For example, "50%" with a whole of 10,200 gives 5,100 twips.
  if (*percent) return static_cast<int32_t>(static_cast<int64_t>(LeadingWhole(value)) * whole / 100);
  // The margin value is taken as inches and converted to twips, then clamped to 0..32,767. For
  // example, 2.5 gives 3,600.
  double twips = static_cast<double>(CalculatedMarginFloat(state, value, defaultInches)) * 1440.0;
  if (twips < 0) twips = 0;
  if (twips > 0x7FFF) twips = 0x7FFF;
  return static_cast<int32_t>(twips);
}

// An inline or sheet style width wins over the width attribute. The caller frees the returned
// text.
char *WidthOf(HTMLImportState *state, ParsedHTMLNode *node) {
  char *value = FindStyleValue(node, "width", state->documentRules, state->secondRules);
  if (value == nullptr) value = FindAttrValue(node, "width");
  return value;
}

// A border side's width from its CSS width text: the leading number, else
// thin 1, medium 2, thick 4.
int BorderSideWidth(const char *value) {
  // For example, "3px" gives 3 and "thick" gives 4. A keyword counts only when no leading number
  // was found, and the result is cut to the four bits a side has.
  int width = LeadingWhole(value);
  if (width == 0) {
    if (AsciiFindNoCase(value, "thin") != nullptr) width = 1;
    else if (AsciiFindNoCase(value, "medium") != nullptr) width = 2;
    else if (AsciiFindNoCase(value, "thick") != nullptr) width = 4;
  }
  return Clamp(width, 0, kMaxBorderWidth);
}

// A style property of the cell, else of its row, else of the table above
// that row.
char *CellRowTableStyle(HTMLImportState *state, ParsedHTMLNode *cell, const char *property) {
  // The first of the cell, its tr and that row's table to define the property wins. The caller
  // frees the result.
  char *value = FindStyleValue(cell, property, state->documentRules, state->secondRules);
  if (value != nullptr) return value;
  ParsedHTMLNode *row = FindAncestorTag(cell, "tr", nullptr);
  if (row == nullptr) return nullptr;
  value = FindStyleValue(row, property, state->documentRules, state->secondRules);
  if (value != nullptr) return value;
  ParsedHTMLNode *table = FindAncestorTag(row, "table", nullptr);
  return table != nullptr ? FindStyleValue(table, property, state->documentRules, state->secondRules) : nullptr;
}

void Trace(const char *step) {
  // Logs only when the import's debug level is above 2.
  if (ImportDebugLevel() > 2) NotesLogMessage("%s", 0, step);
}

// ---- Cell settings --------------------------------------------------------------

void ApplyCellJustification(HTMLImportState *state, ParsedHTMLNode *cell, CDRecordNode *cellRecord) {
  // The align attribute wins over CSS text-align.
  char *align = FindAttrValue(cell, "align");
  if (align == nullptr) align = FindStyleValue(cell, "text-align", state->documentRules, state->secondRules);
  if (align == nullptr) return;
  int justification = -1;
  // Values map as center 3, right 1 and justify 2. "left" and any other value leave every
  // definition unchanged.
  if (AsciiEqualNoCase(align, "center")) justification = 3;
  else if (AsciiEqualNoCase(align, "right")) justification = 1;
  else if (AsciiEqualNoCase(align, "justify")) justification = 2;
  ImportFree(align);
  if (justification < 0) return;
  // Walks back from the insertion point, which StartImportedCell set to the end of the cell's
  // stretch, to the cell record. Every paragraph definition in between gets the justification;
  // records too short for the field are passed over.
  for (CDRecordNode *n = state->insertionPoint; n != nullptr && n != cellRecord; n = n->previous) {
    if (n->signature == CDPABDEFINITION && n->data != nullptr && n->length >= Definition::kJustification + 2) {
      WriteU16(n->data, Definition::kJustification, static_cast<uint16_t>(justification));
    }
  }
}

void ApplyCellBorders(HTMLImportState *state, ParsedHTMLNode *cell, CDRecordNode *cellRecord) {
  // Each side takes four bits of the border word: left at 0, right at 4, top at 8 and bottom at
  // 12.
  static const struct {
    const char *style;
    const char *width;
    int shift;
  } kSides[] = {{"border-top-style", "border-top-width", 8},
                {"border-bottom-style", "border-bottom-width", 12},
                {"border-left-style", "border-left-width", 0},
                {"border-right-style", "border-right-width", 4}};
  uint16_t word = 0;
  bool found = false;
  for (const auto &side : kSides) {
    char *style = FindStyleValue(cell, side.style, state->documentRules, state->secondRules);
    // A style of "none" counts as found but adds no width, so the table's border attribute is not
    // used for this cell.
    bool none = style != nullptr && AsciiEqualNoCase(style, "none");
    ImportFree(style);
    if (none) {
      found = true;
      continue;
    }
    // Only the style itself is read from the cell; the width may come from the cell, its row or
    // its table.
    char *width = CellRowTableStyle(state, cell, side.width);
    if (width == nullptr) continue;
    word = static_cast<uint16_t>(word | (BorderSideWidth(width) << side.shift));
    ImportFree(width);
    found = true;
  }
  // When no side was found, the table's border attribute sets all four sides alike. For example,
  // border="2" gives 0x2222.
  if (!found) {
    ParsedHTMLNode *table = FindAncestorTag(cell, "table", nullptr);
    if (char *border = FindAttrValue(table, "border"); border != nullptr) {
      int width = Clamp(LeadingWhole(border), 0, kMaxBorderWidth);
      word = static_cast<uint16_t>(width | width << 4 | width << 8 | width << 12);
      ImportFree(border);
    }
  }
  // The word always replaces the one the skeleton wrote. With no side found and no border
  // attribute it is 0.
  WriteU16(cellRecord->data, CDTableCellLayout::kBorderWord, word);

  char *valign = FindAttrValueIncludingParents(cell, "valign", "tr", "table");
  if (valign != nullptr) {
    uint8_t flags = ReadU8(cellRecord->data, CDTableCellLayout::kFlags);
    // Both vertical bits are cleared first, so "top" or any other value leaves the cell
    // top-aligned.
    flags = static_cast<uint8_t>(flags & ~(kCellVerticalCenter | kCellVerticalBottom));
    if (AsciiEqualNoCase(valign, "middle") || AsciiEqualNoCase(valign, "center")) flags |= kCellVerticalCenter;
    if (AsciiEqualNoCase(valign, "bottom")) flags |= kCellVerticalBottom;
    WriteU8(cellRecord->data, CDTableCellLayout::kFlags, flags);
    ImportFree(valign);
  }
}

// Writes a record behind the insertion point that later content of the
// cell must not follow: the point stays where it was.
ZarnoStatus WriteBehind(HTMLImportState *state, ZarnoStatus (*write)(HTMLImportState *, uint32_t), uint32_t value) {
  // Some records belong at the end of the cell and must stay after its content. The insertion
  // point is put back only when the write succeeded and a point existed.
  CDRecordNode *keep = state->insertionPoint;
  ZarnoStatus status = write(state, value);
  if (status == kOk && keep != nullptr) state->insertionPoint = keep;
  return status;
}

ZarnoStatus WriteCellColor(HTMLImportState *state, uint32_t rgb) {
  return GenerateCDColorValue(CDCELLCOLOR, rgb, 0, state->writer);
}

ZarnoStatus WriteHeaderData(HTMLImportState *state, uint32_t scope) {
  return GenerateTableCellData(CDCELLDATAFLAGS, scope, kHeaderCellFlags, state->writer);
}

ZarnoStatus ApplyCellBackground(HTMLImportState *state, ParsedHTMLNode *cell, CDRecordNode *cellRecord) {
  char *value = CellRowTableStyle(state, cell, "background-color");
  Trace("After FSV-#4");
  if (value == nullptr) value = FindAttrValueIncludingParents(cell, "bgcolor", "tr", "table");
  Trace("After FSV-#6");
  if (value == nullptr) return kOk;
  uint16_t index = 0;
  // The index starts as the colour of the default text record's font, which the import uses for
  // "windowtext".
  if (AsciiEqualNoCase(value, "windowtext")) {
    index = ReadU8(DefaultTextRecordOf(state), CDTextLayout::kFontId + FontIdLayout::kColor);
    Trace("After FSV-#7");
  }
  uint32_t rgb = 0;
  bool recognized = false;
  // Empty, "transparent", unparsed and unrecognized values all leave the cell without a
  // background.
  bool usable = value[0] != '\0' && !AsciiEqualNoCase(value, "transparent") &&
                ParseColorStringRecognized(value, &index, &rgb, &recognized) == kOk && recognized;
  ImportFree(value);
  if (!usable) return kOk;
  // With suppressBlackBackground set, a colour that is index 0 and RGB 0 is skipped entirely.
  if (state->suppressBlackBackground && index == 0 && rgb == 0) {
    Trace("After FSV-#8");
    return kOk;
  }
  // The colour index goes into the cell record, the background flag is set, and the full RGB
  // follows as a colour record kept behind the cell's content.
  WriteU16(cellRecord->data, kCellBackgroundColor, index);
  WriteU8(cellRecord->data, CDTableCellLayout::kFlags,
          static_cast<uint8_t>(ReadU8(cellRecord->data, CDTableCellLayout::kFlags) | kCellBackground));
  Trace("After FSV-#11");
  return WriteBehind(state, WriteCellColor, rgb);
}

// ---- Skeleton pieces ----------------------------------------------------------------

struct SkeletonLayout {
  // The defaults give a usable width of 12,240 - 1,440 = 10,800 twips.
  int32_t leftMargin = kDefaultLeftMargin;
  int32_t usableWidth = kPageWidth - kDefaultLeftMargin;
  bool fitToWindow = false;
};

// The list item a table stands in directly, or NULL.
const ParsedHTMLNode *ListItemHolding(const ParsedHTMLNode *table) {
  const ParsedHTMLNode *parent = table->parent;
  return parent != nullptr && NodeIsElement(parent) && NodeIsNamed(parent, "li") ? parent : nullptr;
}

// Nothing but blanks follows the table in the list item it stands in: the
// next item, or the end of the list, opens the paragraph after it.
bool EndsItsListItem(const HTMLImportState *state, const ParsedHTMLNode *table) {
  // Only text siblings made of spaces, tabs and line breaks may follow the table. Any element
  // after it returns false.
  if (ListItemHolding(table) == nullptr) return false;
  for (const ParsedHTMLNode *n = table->next; n != nullptr; n = n->next) {
    if (n->type != kHTMLNodeText) return false;
    size_t length = 0;
    const char *text = NodeText(state->document, n, &length);
    for (size_t i = 0; text != nullptr && i < length; ++i) {
      if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
    }
  }
  return true;
}

// The records before the cells of one table record set. The first set of a
// table that stands in a list item stays in the item's paragraph: a
// paragraph of its own would close the list before the table, and the item
// would come back from the browser split around it.
ZarnoStatus WriteTableOpening(HTMLImportState *state, const char *options, const char *borderText, int rows,
                              int columns, int depth, SkeletonLayout *layout, bool inItsItem) {
  ZarnoStatus status = kOk;
  // Inside its list item, the table opens without a paragraph and reference of its own.
  if (!inItsItem) {
    status = WriteParagraphRecord(state);
    if (status == kOk) status = WriteReferenceTo(state, 1);
  }
  // A non-empty border text wraps the pre-table record and a border record in a begin/end group.
  const bool bordered = borderText[0] != '\0';
  if (status == kOk && bordered) status = GenerateCDBeginToRec(CDPRETABLE, 1, state);
  if (status != kOk) return status;

  uint8_t preTable[kPreTableSize] = {};
  WriteU16(preTable, 0, CDPRETABLE);
  WriteU16(preTable, 2, kPreTableSize);
  // Bytes 4 to 7 hold the fit flag, byte 8 the set's row count and byte 9 the column count. Each
  // count is narrowed to a byte.
  WriteU32(preTable, 4, layout->fitToWindow ? 1 : 0);
  WriteU8(preTable, 8, static_cast<uint8_t>(rows));
  WriteU8(preTable, 9, static_cast<uint8_t>(columns));
  ApplyPropertiesToTableRecordOfItem(state->session, state->item, CDPRETABLE, preTable, sizeof preTable, options, 1);
  char value[64];
  if (ExtractProperty(options, "TableMarginLeft=", value)) {
    // Inches to twips, clamped to 0..32,767. For example, "0.5" gives 720.
    layout->leftMargin = Clamp(TruncateInto(LeadingReal(value) * 1440.0, 0, 0x7FFF), 0, 0x7FFF);
  }
  if (ExtractProperty(options, "TableMarginRight=", value)) {
    // TableMarginRight= is read as a position from the page's left edge, and the left margin is
    // taken off it. For example, with 7.5 inches and a 1,440 left margin the usable width is
    // 10,800 - 1,440 = 9,360.
    layout->usableWidth = Clamp(TruncateInto(LeadingReal(value) * 1440.0, INT32_MIN, INT32_MAX) - layout->leftMargin,
                                -0x7FFF, 0x7FFF);
  } else {
    // Without it, the usable width is recomputed, so a changed left margin narrows it.
    layout->usableWidth = kPageWidth - layout->leftMargin;
  }
  // FIT_TO_WINDOW overrides both margins and sets the fit bit in the record, but it does not
  // change layout->fitToWindow.
  if (ExtractProperty(options, "TableWidth=", value) && AsciiEqualNoCase(value, "FIT_TO_WINDOW")) {
    layout->leftMargin = 1080;
    layout->usableWidth = 11520;
    WriteU32(preTable, 4, ReadU32(preTable, 4) | 1);
  }
  status = CopyCDUpdatedToRec(preTable, CDPRETABLE, sizeof preTable, state);
  if (status == kOk && bordered) {
    uint8_t border[kBorderRecordSize] = {};
    WriteU16(border, 0, CDBORDER);
    WriteU16(border, 2, kBorderRecordSize);
    ApplyPropertiesToBorderRecord(state->session, CDBORDER, border, sizeof border, options, 1);
    ApplyPropertiesToBorderRecord(state->session, CDBORDER, border, sizeof border, borderText, 0);
    status = CopyCDUpdatedToRec(border, CDBORDER, sizeof border, state);
    if (status == kOk) status = GenerateCDEndToRec(CDPRETABLE, 1, state);
  }
  if (status != kOk) return status;

  uint8_t begin[CDTableBeginLayout::kSize] = {};
  // Tables below the first depth use the nested signatures, here and in the cell and end records.
  const uint16_t signature = depth > 1 ? CDNESTEDTABLEBEGIN : CDTABLEBEGIN;
  WriteU8(begin, 0, static_cast<uint8_t>(signature));
  WriteU8(begin, 1, CDTableBeginLayout::kSize);
  WriteU16(begin, 2, Word(layout->leftMargin));
  WriteU16(begin, 4, 40);
  WriteU16(begin, 6, 60);
  bool plain = options == nullptr || options[0] == '\0';
  // Offset 12 gets 3 when there are no options or the table fits the window, and 2 otherwise. The
  // properties applied next may still change it.
  WriteU16(begin, 12, static_cast<uint16_t>(2 + ((plain || layout->fitToWindow) ? 1 : 0)));
  ApplyPropertiesToTableRecordOfItem(state->session, state->item, signature, begin, sizeof begin, options, 1);
  return CopyCDUpdatedToRec(begin, signature, sizeof begin, state);
}

bool FollowedByBlock(const ParsedHTMLNode *table) {
  // True when the next sibling opens a paragraph or is an h1, h2 or h3 start tag.
  if (OpensParagraph(table->next)) return true;
  for (const char *name : {"h1", "h2", "h3"}) {
    if (IsStartTagNamed(table->next, name)) return true;
  }
  return false;
}

}  // namespace

namespace corvel {

// ---- Structure ---------------------------------------------------------------------

uint16_t CountAncestorTags(const ParsedHTMLNode *node, const char *name, const char *second) {
  // Counts ancestors with either name, never the node itself, and stops counting at 0xFFFF.
  if (node == nullptr || name == nullptr || name[0] == '\0') return 0;
  uint16_t count = 0;
  for (const ParsedHTMLNode *n = node->parent; n != nullptr; n = n->parent) {
    if (IsStartTagNamed(n, name) || (second != nullptr && IsStartTagNamed(n, second))) {
      if (count < 0xFFFF) ++count;
    }
  }
  return count;
}

// Returns the nearest ancestor with either name, never the node itself.
ParsedHTMLNode *FindAncestorTag(const ParsedHTMLNode *node, const char *name, const char *second) {
  if (node == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  for (ParsedHTMLNode *n = node->parent; n != nullptr; n = n->parent) {
    if (IsStartTagNamed(n, name) || (second != nullptr && IsStartTagNamed(n, second))) return n;
  }
  return nullptr;
}

// Scans the siblings from `first` until the first tr, and does not look inside table elements. The
// outputs are the summed colspans of the cells and their smallest rowspan, which is 1 when there
// are no cells.
void FindTDsPerTR(const ParsedHTMLNode *first, int *smallestRowSpan, int *cellCount) {
  int smallest = 0;
  int count = 0;
  for (const ParsedHTMLNode *n = first; n != nullptr; n = n->next) {
    if (!NodeIsElement(n) || NodeIsNamed(n, "table")) continue;
    if (NodeIsNamed(n, "tr")) break;
    if (!IsCell(n)) continue;
    int columns = SpanAttribute(n, "colspan");
    // Each colspan counts at most 0xFFFF, and the total stops growing once it reaches 0x3FFFFFFF.
    if (count < 0x3FFFFFFF) count += columns > 0xFFFF ? 0xFFFF : columns;
    int rows = SpanAttribute(n, "rowspan");
    if (smallest == 0 || rows < smallest) smallest = rows;
  }
  if (smallestRowSpan != nullptr) *smallestRowSpan = smallest == 0 ? 1 : smallest;
  if (cellCount != nullptr) *cellCount = count;
}

// Rows is the number of tr elements. Columns is the furthest right edge of any placed span, at
// least 1. An overflow cell sits at the last grid column, so it widens the table to
// kTableGridColumns.
void CountParsedRowsAndColumns(HTMLImportState *, ParsedHTMLNode *first, int *rows, int *columns) {
  int rowCount = CountRows(first);
  int columnCount = 1;
  PlaceCells(first, rowCount, [&](const CellPlace &place) {
    if (place.column + place.columnSpan > columnCount) columnCount = place.column + place.columnSpan;
  });
  if (rows != nullptr) *rows = rowCount;
  if (columns != nullptr) *columns = columnCount;
}

ZarnoStatus CheckParsedRowsAndColumnsForSpans(HTMLImportState *state, ParsedHTMLNode *first) {
  // The level index is the current depth minus one, so both a depth of 0 and a depth past the kept
  // levels are rejected.
  if (state == nullptr || state->tableDepth == 0 || state->tableDepth > kImportTableLevels) return kStatusArgument;
  ImportTableLevel *level = CurrentLevel(state);
  // The level is created here if StartImportedTable did not make one.
  if (level == nullptr) {
    level = static_cast<ImportTableLevel *>(ImportCalloc(1, sizeof(ImportTableLevel)));
    if (level == nullptr) return kStatusNoMemory;
    level->table = first != nullptr ? first->parent : nullptr;
    state->tableLevels[state->tableDepth - 1] = level;
  }
  TableSpanGrid *grid = &state->spanGrids[state->tableDepth - 1];
  FreeGrid(grid);
  // Uses the counts StartImportedTable stored in the state, not a fresh count. Columns are cut to
  // the grid.
  const int rows = state->tableRows > 0 ? state->tableRows : 0;
  const int columns = Clamp(state->tableColumns, 1, kTableGridColumns);
  const size_t positions = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  size_t cellCount = 0;
  // The first pass only counts cells to size the places array; the second pass below fills it.
  PlaceCells(first, rows, [&](const CellPlace &) { ++cellCount; });
  // One extra element keeps every allocation non-empty when the grid has no positions.
  grid->columnSpans = static_cast<uint8_t *>(ImportCalloc(positions + 1, 1));
  grid->rowSpans = static_cast<uint8_t *>(ImportCalloc(positions + 1, 1));
  grid->flags = static_cast<uint16_t *>(ImportCalloc(positions + 1, sizeof(uint16_t)));
  ImportFree(level->places);
  level->places = static_cast<CellPlace *>(ImportCalloc(cellCount + 1, sizeof(CellPlace)));
  level->placeCount = 0;
  level->cursor = 0;
  // On failure only the grid is released; a places array still allocated is freed later with the
  // level.
  if (grid->columnSpans == nullptr || grid->rowSpans == nullptr || grid->flags == nullptr || level->places == nullptr) {
    FreeGrid(grid);
    return kStatusNoMemory;
  }
  grid->rows = rows;
  grid->columns = columns;
  PlaceCells(first, rows, [&](const CellPlace &place) {
    CellPlace kept = place;
    // The placing allows up to kTableGridColumns columns, but this grid may be narrower. A cell
    // starting past its edge becomes overflow at the last column.
    if (kept.column + kept.columnSpan > columns) kept.columnSpan = columns - kept.column;
    if (kept.columnSpan < 1) {
      kept.column = columns - 1;
      kept.columnSpan = 1;
      kept.overflow = true;
    }
    level->places[level->placeCount++] = kept;
    // Overflow cells and 1×1 cells leave the grid untouched.
    if (kept.overflow || (kept.rowSpan == 1 && kept.columnSpan == 1)) return;
    const int lastRow = kept.row + kept.rowSpan - 1;
    const int lastColumn = kept.column + kept.columnSpan - 1;
    // The top-left position is marked first, while the spans are stored at the bottom-right
    // position, which is the visible cell.
    grid->flags[static_cast<size_t>(kept.row) * columns + kept.column] |= kSpanFirst;
    grid->columnSpans[static_cast<size_t>(lastRow) * columns + lastColumn] = static_cast<uint8_t>(kept.columnSpan);
    grid->rowSpans[static_cast<size_t>(lastRow) * columns + lastColumn] = static_cast<uint8_t>(kept.rowSpan);
    for (int r = kept.row; r <= lastRow; ++r) {
      for (int c = kept.column; c <= lastColumn; ++c) {
        uint16_t &flags = grid->flags[static_cast<size_t>(r) * columns + c];
        // For a 2×2 span at (0,0), both positions of row 0 are hidden vertically, (1,0) is hidden
        // horizontally and (1,1) stays visible. A vertical mark from another span keeps a position
        // out of the horizontal mark.
        if (r < lastRow) {
          flags = static_cast<uint16_t>((flags | kSpanHiddenVertically) & ~kSpanHiddenHorizontally);
        } else if (c < lastColumn && (flags & kSpanHiddenVertically) == 0) {
          flags |= kSpanHiddenHorizontally;
        }
      }
    }
  });
  return kOk;
}

// A tr is looked up by its first cell that has a place. When row or column outputs are asked for,
// only they are filled and null is returned. Otherwise the result is the end of the visible cell's
// stretch.
CDRecordNode *FindRelevantTableCell(ParsedHTMLNode *node, HTMLImportState *state, int *row, int *column) {
  ImportTableLevel *level = CurrentLevel(state);
  if (level == nullptr || node == nullptr) return nullptr;
  const CellPlace *place = nullptr;
  if (NodeIsNamed(node, "tr")) {
    for (ParsedHTMLNode *cell = node->firstChild; cell != nullptr && place == nullptr; cell = cell->next) {
      if (IsCell(cell)) place = PlaceOf(level, cell);
    }
  } else if (IsCell(node)) {
    place = PlaceOf(level, node);
  }
  if (place == nullptr) return nullptr;
  const int visibleRow = place->row + place->rowSpan - 1;
  const int visibleColumn = place->column + place->columnSpan - 1;
  if (row != nullptr || column != nullptr) {
    if (row != nullptr) *row = visibleRow;
    if (column != nullptr) *column = visibleColumn;
    return nullptr;
  }
  const TableSpanGrid &grid = state->spanGrids[state->tableDepth - 1];
  // Cells are null until the skeleton is written.
  if (level->cells == nullptr || visibleRow >= grid.rows || visibleColumn >= grid.columns) return nullptr;
  CDRecordNode *cellRecord = level->cells[static_cast<size_t>(visibleRow) * grid.columns + visibleColumn];
  // A cell record with nothing after it has no stretch to insert into.
  if (cellRecord == nullptr || cellRecord->next == nullptr) return nullptr;
  return CellContentEnd(cellRecord);
}

// Row and column are 1-based here. The cells are placed again from the tr elements without cutting
// spans to the grid, and the first span that covers the position wins.
ParsedHTMLNode *FindRelevantTDNode(ParsedHTMLNode *table, const HTMLImportState *, int row, int column) {
  if (table == nullptr || table->firstChild == nullptr || row < 1 || column < 1) return nullptr;
  const int rows = CountRows(table->firstChild);
  ParsedHTMLNode *found = nullptr;
  PlaceCells(table->firstChild, rows, [&](const CellPlace &place) {
    if (found == nullptr && !place.overflow && row - 1 >= place.row && row - 1 < place.row + place.rowSpan &&
        column - 1 >= place.column && column - 1 < place.column + place.columnSpan) {
      found = place.cell;
    }
  });
  return found;
}

// ---- Skeleton ------------------------------------------------------------------------

void FindWidthsPerTable(HTMLImportState *state, ParsedHTMLNode *table, int columns, TableWidths *widths) {
  columns = Clamp(columns, 1, kTableGridColumns);
  // Without a width, the table is 10,200 twips and counts as relative.
  widths->table = kDefaultTableWidth;
  widths->absolute = false;
  if (char *value = WidthOf(state, table); value != nullptr) {
    bool percent = false;
    widths->table = WidthTwips(state, value, kDefaultTableWidth, 6.0f, &percent);
    widths->absolute = !percent;
    ImportFree(value);
  }
  // An even split to start with. For example, 10,200 over 3 columns gives 3,400 each.
  for (int c = 0; c < kTableGridColumns; ++c) widths->columns[c] = c < columns ? widths->table / columns : 0;
  if (table->firstChild == nullptr) return;

  // The widths come from the first row whose first cell spans one column.
  const int rows = CountRows(table->firstChild);
  ParsedHTMLNode *widthRow = nullptr;
  ForEachRow(table->firstChild, [&](ParsedHTMLNode *tr) {
    if (widthRow != nullptr) return;
    for (ParsedHTMLNode *n = tr->firstChild; n != nullptr; n = n->next) {
      if (!IsCell(n)) continue;
      // Only the first cell of each row decides whether that row supplies the widths.
      if (SpanAttribute(n, "colspan") == 1) widthRow = tr;
      return;
    }
  });
  if (widthRow == nullptr) return;
  PlaceCells(table->firstChild, rows, [&](const CellPlace &place) {
    if (place.cell->parent != widthRow || place.overflow || place.column >= columns) return;
    // A cell with a colspan attribute other than 1 is skipped. Because SpanAttribute turns "0"
    // into 1, colspan="0" still counts.
    if (FindAttr(place.cell, "colspan") != nullptr && SpanAttribute(place.cell, "colspan") != 1) return;
    char *value = WidthOf(state, place.cell);
    if (value == nullptr) return;
    bool percent = false;
    // A percentage is taken of the table's width.
    widths->columns[place.column] = WidthTwips(state, value, widths->table, 6.0f / static_cast<float>(columns), &percent);
    ImportFree(value);
  });
  // Only tables with an absolute width have their column widths rescaled.
  if (!widths->absolute) return;
  int64_t sum = 0;
  for (int c = 0; c < columns; ++c) sum += widths->columns[c];
  if (sum <= 0) return;
  const double ratio = static_cast<double>(sum) / static_cast<double>(widths->table);
  // Sums within 1% of the table width stay as given; others are scaled to it. For example, a 6,000
  // table with two 2,000 columns becomes 3,000 and 3,000.
  if (ratio >= 0.99 && ratio <= 1.01) return;
  for (int c = 0; c < columns; ++c) {
    widths->columns[c] = static_cast<int32_t>(static_cast<int64_t>(widths->columns[c]) * widths->table / sum);
  }
}

ZarnoStatus GenerateSparseTable(int columns, int rows, HTMLImportState *state, ChunkProcessState *,
                                ParsedHTMLNode *table, int depth) {
  ImportTableLevel *level = CurrentLevel(state);
  if (level == nullptr || table == nullptr) return kStatusArgument;
  const TableSpanGrid &grid = state->spanGrids[state->tableDepth - 1];
  columns = Clamp(columns, 1, kTableGridColumns);
  // The span grid must have been built for exactly these dimensions.
  if (rows < 1 || grid.rows != rows || grid.columns != columns) return kStatusArgument;
  const char *options = level->options != nullptr ? level->options : "";

  SkeletonLayout layout;
  if (char *width = FindAttrValue(table, "width"); width != nullptr) {
    // Only a width attribute of exactly "100%", in any case, fits the table to the window.
    layout.fitToWindow = AsciiEqualNoCase(width, "100%");
    ImportFree(width);
  }
  TableWidths widths;
  FindWidthsPerTable(state, table, columns, &widths);
  // The session receives each column's width and a percent of 0.
  if (state->session != nullptr && state->session->data != nullptr) {
    for (int c = 0; c < columns; ++c) {
      state->session->data->tableColumnWidths[c] = Word(widths.columns[c]);
      state->session->data->tableColumnPercent[c] = 0;
    }
  }
  char borderText[kSettingSize];
  CalculateBorderSettingFromHTML(state, table, borderText, sizeof borderText);
  uint8_t borderByte = 0;
  uint16_t borderWord = 0;
  // The level's options hold the caller's text first, so the caller's CellBorder= is found first.
  CellBorderBits(options, &borderByte, &borderWord);

  const size_t positions = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  ImportFree(level->cells);
  level->cells = static_cast<CDRecordNode **>(ImportCalloc(positions, sizeof(CDRecordNode *)));
  if (level->cells == nullptr) return kStatusNoMemory;
  // Ids are taken once per table and shared by every row set.
  for (int c = 0; c < columns; ++c) level->definitionIds[c] = NextDefinitionId(state);

  const bool nested = depth > 1;
  ZarnoStatus status = kOk;
  // Each set of up to kTableGridRows rows becomes a table of its own, with opening, cells and end
  // records.
  for (int setStart = 0; setStart < rows && status == kOk; setStart += kTableGridRows) {
    const int setRows = rows - setStart < kTableGridRows ? rows - setStart : kTableGridRows;
    status = WriteTableOpening(state, options, borderText, setRows, columns, depth, &layout,
                               setStart == 0 && ListItemHolding(table) != nullptr);
    const int64_t usable = layout.usableWidth > 0 ? layout.usableWidth : 0;
    for (int r = setStart; r < setStart + setRows && status == kOk; ++r) {
      int64_t x = layout.leftMargin;
      for (int c = 0; c < columns && status == kOk; ++c) {
        const int64_t w = widths.columns[c] > 0 ? widths.columns[c] : 0;
        int64_t fraction;
        if (layout.fitToWindow) {
          // The fraction is proportional to the column's share of the table. For example, 2,550 of
          // 10,200 gives 7,200.
          fraction = widths.table > 0 ? w * kFractionWhole / widths.table : kFractionWhole / columns;
        } else {
          // Every column gets the same share here. For example, with a usable width of 10,800 and
          // 3 columns: 3,600 × 28,800 / 10,800 = 9,600.
          fraction = usable > 0 ? (usable / columns) * kFractionWhole / usable : kFractionWhole / columns;
        }
        const size_t at = static_cast<size_t>(r) * columns + c;
        uint8_t cell[CDTableCellLayout::kSize] = {};
        WriteU8(cell, 0, static_cast<uint8_t>(nested ? CDNESTEDTABLECELL : CDTABLECELL));
        WriteU8(cell, 1, CDTableCellLayout::kSize);
        // The row number restarts at 0 in each set.
        WriteU8(cell, CDTableCellLayout::kRow, static_cast<uint8_t>(r - setStart));
        WriteU8(cell, CDTableCellLayout::kColumn, static_cast<uint8_t>(c));
        WriteU16(cell, CDTableCellLayout::kLeftMargin, Word(x));
        WriteU16(cell, CDTableCellLayout::kRightMargin, Word(x + w));
        WriteU16(cell, kCellFraction, Word(fraction));
        WriteU8(cell, CDTableCellLayout::kBorderByte, borderByte);
        // Flag 0x02 is always set; only the two hidden-span flags are taken from the grid.
        WriteU8(cell, CDTableCellLayout::kFlags,
                static_cast<uint8_t>(0x02 | (grid.flags[at] & (kSpanHiddenHorizontally | kSpanHiddenVertically))));
        WriteU16(cell, CDTableCellLayout::kBorderWord, borderWord);
        // Spans are stored only at a span's visible position; every other position writes 1.
        WriteU8(cell, kCellRowSpan, grid.rowSpans[at] != 0 ? grid.rowSpans[at] : 1);
        WriteU8(cell, CDTableCellLayout::kColumnSpan, grid.columnSpans[at] != 0 ? grid.columnSpans[at] : 1);
        status = CopyCDUpdatedToRec(cell, nested ? CDNESTEDTABLECELL : CDTABLECELL, sizeof cell, state);
        if (status != kOk) break;
        // After the copy, lastRecord is the new cell record. It is kept so the walk can find the
        // cell again.
        level->cells[at] = state->lastRecord;

        uint8_t definition[Definition::kSize] = {};
        WriteU16(definition, 0, CDPABDEFINITION);
        WriteU16(definition, 2, Definition::kSize);
        WriteU16(definition, Definition::kId, level->definitionIds[c]);
        WriteU16(definition, Definition::kLeftMargin, Word(x));
        WriteU16(definition, Definition::kFirstLineLeftMargin, Word(x));
        WriteU16(definition, Definition::kRightMargin, Word(x + w));
        WriteU16(definition, Definition::kFlags, 0x0186);
        WriteU16(definition, Definition::kFlags2, layout.fitToWindow ? 0x0794 : 0x0494);
        WriteU16(definition, Definition::kRightMarginPercent, 100);
        // The next column starts where this one ends, and x goes back to the left margin on each
        // row.
        x += w;
        // Each cell gets a paragraph, its column's definition, a reference to it and an empty
        // text. TakeOverUntouchedCellParagraph later recognises exactly this run.
        status = WriteParagraphRecord(state);
        if (status == kOk) status = CopyCDUpdatedToRec(definition, CDPABDEFINITION, sizeof definition, state);
        if (status == kOk) status = WriteReferenceTo(state, level->definitionIds[c]);
        if (status == kOk) status = WriteEmptyTextRecord(state);
      }
    }
    if (status == kOk) {
      uint8_t end[kTableEndSize] = {};
      WriteU8(end, 0, static_cast<uint8_t>(nested ? CDNESTEDTABLEEND : CDTABLEEND));
      WriteU8(end, 1, kTableEndSize);
      status = CopyCDUpdatedToRec(end, nested ? CDNESTEDTABLEEND : CDTABLEEND, sizeof end, state);
      if (ImportDebugLevel() > 2) {
        NotesLogMessage("%s: Sig=%ld Len=%ld sizeof=%ld", 0, nested ? "NestedTableEnd" : "TableEnd",
                        static_cast<long>(end[0]), static_cast<long>(end[1]), static_cast<long>(kTableEndSize));
      }
    }
  }
  if (status != kOk) return status;

  // The hidden positions of a span lead to its visible cell.
  for (size_t i = 0; i < level->placeCount; ++i) {
    const CellPlace &place = level->places[i];
    if (place.overflow) continue;
    const int lastRow = place.row + place.rowSpan - 1;
    const int lastColumn = place.column + place.columnSpan - 1;
    CDRecordNode *visible = level->cells[static_cast<size_t>(lastRow) * columns + lastColumn];
    for (int r = place.row; r <= lastRow; ++r) {
      for (int c = place.column; c <= lastColumn; ++c) level->cells[static_cast<size_t>(r) * columns + c] = visible;
    }
  }

  // The paragraph after the table. A block that follows the table opens
  // that paragraph itself; a reference and an empty text written here as
  // well would stand as an empty paragraph of their own before it, which
  // the output writes as an empty block and each save from the browser
  // would add one more.
  if (!FollowedByBlock(table) && !EndsItsListItem(state, table)) {
    // This paragraph refers to the id that was current when the table started.
    status = WriteParagraphRecord(state);
    if (status == kOk) status = WriteReferenceTo(state, state->levelParagraphIds[state->tableDepth - 1]);
    if (status == kOk) status = WriteEmptyTextRecord(state);
  }
  // EndImportedTable moves back here when a nested table closes.
  level->tail = state->lastRecord;
  return status;
}

// ---- The walk ----------------------------------------------------------------------------

void FreeImportTableLevels(HTMLImportState *state) {
  if (state == nullptr) return;
  // Every kept level and grid is freed, used or not.
  for (size_t i = 0; i < kImportTableLevels; ++i) FreeLevel(state, i);
}

// True only when the node's nearest table ancestor is the table of the current level.
bool InImportedTable(const HTMLImportState *state, const ParsedHTMLNode *node) {
  const ImportTableLevel *level = CurrentLevel(state);
  return level != nullptr && level->table == FindAncestorTag(node, "table", nullptr);
}

// True for text that sits directly in the current table, one of its row groups or one of its rows,
// and holds nothing but whitespace. Empty text counts as blank.
bool IsTableLayoutBlank(const HTMLImportState *state, const ParsedHTMLNode *text, const char *bytes, size_t length) {
  const ImportTableLevel *level = CurrentLevel(state);
  if (level == nullptr || text == nullptr) return false;
  const ParsedHTMLNode *parent = text->parent;
  if (parent != level->table && !(IsRowGroup(parent) && parent->parent == level->table) &&
      !(NodeIsElement(parent) && NodeIsNamed(parent, "tr") && FindAncestorTag(parent, "table", nullptr) == level->table)) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r' && bytes[i] != '\f') return false;
  }
  return true;
}

uint16_t ImportedCellParagraphId(const HTMLImportState *state) {
  const ImportTableLevel *level = CurrentLevel(state);
  return level != nullptr ? level->cellParagraphId : 0;
}

// Succeeds only when the insertion point is a bare text record that follows the reference,
// definition, paragraph and cell records the skeleton wrote. The reference and text are removed,
// and the definition becomes both the insertion point and the last record.
bool TakeOverUntouchedCellParagraph(HTMLImportState *state) {
  if (CurrentLevel(state) == nullptr) return false;
  CDRecordNode *text = state->insertionPoint;
  if (text == nullptr || (text->signature != CDTEXT && text->signature != CDRTLTEXT) ||
      text->length != CDTextLayout::kSize) {
    return false;
  }
  CDRecordNode *reference = text->previous;
  if (reference == nullptr || reference->signature != CDPABREFERENCE) return false;
  CDRecordNode *definition = reference->previous;
  if (definition == nullptr || definition->signature != CDPABDEFINITION) return false;
  CDRecordNode *paragraph = definition->previous;
  if (paragraph == nullptr || paragraph->signature != CDPARAGRAPH) return false;
  if (paragraph->previous == nullptr || !IsTableCellSignature(paragraph->previous->signature)) return false;
  for (CDRecordNode *gone : {reference, text}) {
    // The list ends are moved off each record before it is unlinked, so the head and tail never
    // point at freed nodes.
    if (state->listTail == gone) state->listTail = gone->previous;
    if (state->listHead == gone) state->listHead = gone->next;
    UnlinkRecordNode(nullptr, gone);
    FreeRecordNode(gone);
  }
  state->insertionPoint = definition;
  state->lastRecord = definition;
  return true;
}

ZarnoStatus StartImportedTable(HTMLImportState *state, ParsedHTMLNode *table) {
  // Only a table with an end leaves its level again.
  if (table->type != kHTMLNodeStartTag) return kOk;
  // The depth saturates rather than wrapping, and it rises even for tables that get no level.
  if (state->tableDepth < 0xFFFF) ++state->tableDepth;
  // Tables nested deeper than the levels kept are walked for their text.
  if (state->tableDepth > kImportTableLevels) return kOk;
  const size_t index = state->tableDepth - 1;
  // Clears whatever an earlier table left at this depth.
  FreeLevel(state, index);
  int rows = 0;
  int columns = 1;
  CountParsedRowsAndColumns(state, table->firstChild, &rows, &columns);
  // The depth stays raised. With no level, EndImportedTable only lowers it again.
  if (rows == 0) return kOk;  // no row: its content is walked in place
  state->tableRows = rows;
  state->tableColumns = columns;
  // Saved so the paragraph after the table, and the walk after its end, use the id that was
  // current before it.
  state->levelParagraphIds[index] = state->currentParagraphId;

  auto *level = static_cast<ImportTableLevel *>(ImportCalloc(1, sizeof(ImportTableLevel)));
  if (level == nullptr) return kStatusNoMemory;
  state->tableLevels[index] = level;
  level->table = table;

  // This table's own option text: the caller's options first, so that the
  // caller's CellBorder= stays the one that counts, then the table's.
  char cellText[kSettingSize] = "";
  ParsedHTMLNode *firstCell = FindTagRecursively(table->firstChild, "td", "th", nullptr, nullptr);
  if (firstCell != nullptr) CalculateCellBorderSettingFromHTML(state, firstCell, cellText, sizeof cellText);
  char own[kSettingSize + 32] = "";
  char value[64];
  char *border = FindAttrValue(table, "border");
  // A border attribute becomes CellBorder= with its first character repeated four times, for
  // example '1111'. This happens only when the caller's options lack CellBorder=.
  if (border != nullptr && border[0] != '\0' && !ExtractProperty(state->importOptions, "CellBorder=", value)) {
    BoundedFormat(own, sizeof own, " CellBorder='%c%c%c%c'", border[0], border[0], border[0], border[0]);
  }
  ImportFree(border);
  // The first cell's own border settings follow the table's.
  if (cellText[0] != '\0') BoundedAppendFormat(own, sizeof own, " %s", cellText);
  const char *caller = state->importOptions != nullptr ? state->importOptions : "";
  // Exactly fits the caller's text, the table's own text and the terminator.
  const size_t length = std::strlen(caller) + std::strlen(own) + 1;
  level->options = static_cast<char *>(ImportAlloc(length));
  if (level->options == nullptr) return kStatusNoMemory;
  BoundedFormat(level->options, length, "%s%s", caller, own);

  // Content of the table outside its cells (a caption) goes before the table.
  CDRecordNode *before = state->insertionPoint != nullptr ? state->insertionPoint : state->listTail;
  // The span grid and places must exist before GenerateSparseTable, which checks the grid's
  // dimensions against its own.
  ZarnoStatus status = CheckParsedRowsAndColumnsForSpans(state, table->firstChild);
  if (status == kOk) {
    status = GenerateSparseTable(columns, rows, state, nullptr, table, static_cast<int>(state->tableDepth));
  }
  if (status != kOk) return status;
  // With neither an insertion point nor a list tail before the skeleton, the point becomes the
  // list's first record.
  if (before == nullptr) {
    before = state->lastRecord;
    while (before->previous != nullptr) before = before->previous;
  }
  // Puts the point back before the skeleton, so a caption or other content outside the cells comes
  // before the table.
  state->insertionPoint = before;
  return kOk;
}

ZarnoStatus EndImportedTable(HTMLImportState *state, ParsedHTMLNode *table) {
  if (state->tableDepth == 0) return kOk;
  ZarnoStatus status = kOk;
  ImportTableLevel *level = CurrentLevel(state);
  // A closing table that is not the current level's table only lowers the depth.
  const bool imported = level != nullptr && level->table == table;
  CDRecordNode *tail = imported ? level->tail : nullptr;
  if (imported) {
    // The paragraph id is restored before FreeLevel clears the level.
    state->currentParagraphId = state->levelParagraphIds[state->tableDepth - 1];
    FreeLevel(state, state->tableDepth - 1);
  }
  --state->tableDepth;
  if (!imported) return status;
  if (state->tableDepth == 0) {
    // After the outermost table, the insertion point is cleared.
    state->insertionPoint = nullptr;
  } else if (tail != nullptr) {
    // The enclosing cell's content goes on after the nested table.
    state->insertionPoint = tail;
    // Inside an enclosing cell, both the insertion point and the last record move to the nested
    // table's tail.
    state->lastRecord = tail;
  }
  return status;
}

ZarnoStatus StartImportedCell(HTMLImportState *state, ParsedHTMLNode *cell) {
  ImportTableLevel *level = CurrentLevel(state);
  if (level == nullptr) return kOk;
  const CellPlace *place = PlaceOf(level, cell);
  if (place == nullptr) return kOk;
  // The cursor is stepped back so that FindRelevantTableCell's own PlaceOf finds the same cell at
  // the cursor.
  if (level->cursor > 0) --level->cursor;  // FindRelevantTableCell looks the cell up again
  CDRecordNode *end = FindRelevantTableCell(cell, state, nullptr, nullptr);
  // A cell whose records are not found keeps the insertion point.
  if (end == nullptr) return kOk;
  state->insertionPoint = end;
  // Cleared for each cell entered.
  state->cellBorderFound = 0;
  // The column of the span's visible position picks the definition id.
  level->cellParagraphId = level->definitionIds[place->column + place->columnSpan - 1];
  state->currentParagraphId = level->cellParagraphId;

  const TableSpanGrid &grid = state->spanGrids[state->tableDepth - 1];
  const int row = place->row + place->rowSpan - 1;
  const int column = place->column + place->columnSpan - 1;
  CDRecordNode *cellRecord = level->cells[static_cast<size_t>(row) * grid.columns + column];
  // An overflow cell gets no settings: a tab is written at the insertion point, which is the end
  // of the row's last cell.
  if (place->overflow) {
    // A cell past the last column: its text follows the row's last cell.
    return GenerateCDTextToRec("\t", 1, DefaultTextRecordOf(state), nullptr, state);
  }
  ApplyCellJustification(state, cell, cellRecord);
  ApplyCellBorders(state, cell, cellRecord);
  ZarnoStatus status = ApplyCellBackground(state, cell, cellRecord);
  if (status == kOk && NodeIsNamed(cell, "th")) {
    // "row" together with "col" gives 3, "row" alone 2, and anything else 1. For example,
    // "rowgroup" gives 2 and "colgroup" gives 1.
    uint32_t scope = 1;
    if (char *value = FindAttrValue(cell, "scope"); value != nullptr) {
      const bool rowScope = AsciiFindNoCase(value, "row") != nullptr;
      const bool columnScope = AsciiFindNoCase(value, "col") != nullptr;
      scope = rowScope && columnScope ? 3 : rowScope ? 2 : 1;
      ImportFree(value);
    }
    // The header flags record is kept behind the cell's content, after any colour record written
    // before it.
    status = WriteBehind(state, WriteHeaderData, scope);
  }
  return status;
}

}  // namespace corvel
