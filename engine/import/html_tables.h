// HTML tables as rich-text tables. When the walk meets a table it measures
// it (rows, columns, the places its row and column spans take), writes the
// whole skeleton of cells at once and then moves its insertion point into
// each cell as it meets the cell's td or th.
//
// One rule places every cell, for the counts, the span grid and the
// look-ups alike: each tr is one grid row, and a cell takes the next position
// of its row that no span from an earlier row takes. Spans are clamped to the
// table; cells past the last column go into the row's last cell after a tab;
// rows past kTableGridRows continue in a further table with the same columns.
// Tables nested deeper than the levels the state keeps (kImportTableLevels,
// the engine's table nesting limit) are walked for their text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/html_import.h"
#include "corvel/status.h"
#include "import/parsed_html_tree.h"

class CDRecordNode;
struct ChunkProcessState;

namespace corvel {

// ---- Table structure --------------------------------------------------------

// One row: the number of columns its td and th take (colspan counted, a
// span below 1 as 1) and the smallest rowspan among them (1 without one).
void FindTDsPerTR(const ParsedHTMLNode *first, int *smallestRowSpan, int *cellCount);
// Rows (one per tr of the table and its row groups) and columns (the
// furthest position a cell reaches, at most kTableGridColumns, at least 1).
void CountParsedRowsAndColumns(HTMLImportState *state, ParsedHTMLNode *first, int *rows, int *columns);
// Fills the span grid of level tableDepth for state->tableRows and
// state->tableColumns and places every cell. 0, or 263 when memory runs out.
ZarnoStatus CheckParsedRowsAndColumnsForSpans(HTMLImportState *state, ParsedHTMLNode *first);
// With row or column asked for: the grid position of the cell's visible
// record (a tr: of its first cell), null returned. With neither: the record
// after which the cell's content goes, or null when it is not found.
CDRecordNode *FindRelevantTableCell(ParsedHTMLNode *node, HTMLImportState *state, int *row, int *column);
// The td or th whose span covers row and column (both from 1), or null.
ParsedHTMLNode *FindRelevantTDNode(ParsedHTMLNode *table, const HTMLImportState *state, int row, int column);

// Ancestors named like either name (second may be null), from the parent up.
uint16_t CountAncestorTags(const ParsedHTMLNode *node, const char *name, const char *second);
ParsedHTMLNode *FindAncestorTag(const ParsedHTMLNode *node, const char *name, const char *second);

// ---- Skeleton ------------------------------------------------------------------

// Column widths of one table in twips and the table's width.
struct TableWidths {
  int32_t table = 0;
  bool absolute = false;
  int32_t columns[kTableGridColumns] = {};
};
void FindWidthsPerTable(HTMLImportState *state, ParsedHTMLNode *table, int columns, TableWidths *widths);
// Writes every cell of the level's grid: opening records, the cells (cell,
// paragraph, definition, reference, empty text), the end and the paragraph
// after the table. Stops at the first failed write and returns its status.
ZarnoStatus GenerateSparseTable(int columns, int rows, HTMLImportState *state, ChunkProcessState *engine,
                                ParsedHTMLNode *table, int depth);

// ---- The walk ----------------------------------------------------------------------

// The table's start tag: measure, write the skeleton, enter the level.
ZarnoStatus StartImportedTable(HTMLImportState *state, ParsedHTMLNode *table);
// After the table's children: leave the level.
ZarnoStatus EndImportedTable(HTMLImportState *state, ParsedHTMLNode *table);
// A td or th of a table imported as a table: into its cell, with the cell's
// alignment, borders, vertical alignment, background and scope.
ZarnoStatus StartImportedCell(HTMLImportState *state, ParsedHTMLNode *cell);
// A td, th or tr that belongs to a table imported as a table (false: the
// table is walked for its text).
bool InImportedTable(const HTMLImportState *state, const ParsedHTMLNode *node);
// Blanks only, directly inside a table, row group or row of a table
// imported as a table (outside its cells).
bool IsTableLayoutBlank(const HTMLImportState *state, const ParsedHTMLNode *text, const char *bytes, size_t length);
// The paragraph style in force in the current cell (0 outside tables).
uint16_t ImportedCellParagraphId(const HTMLImportState *state);
// A block that opens as the first content of a cell takes the cell's own
// paragraph instead of opening one after it: when the insertion point is
// still the empty text of the cell's skeleton paragraph, that paragraph's
// reference and empty text are dropped and the insertion point moves onto
// its definition, so that the block's definition, reference and text
// follow in the same paragraph. False (nothing changed) otherwise.
bool TakeOverUntouchedCellParagraph(HTMLImportState *state);

}  // namespace corvel
