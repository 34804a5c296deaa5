// The table writer of the record walk: the table element with its
// attributes, the rows and cells of one table, and the index of the table's
// cells that the cell steps navigate by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvel/status.h"
#include "corvel/xml_generation.h"

class CDRecordNode;

namespace corvel {

// The cells of one table at its own level (cells of nested tables left out)
// in record order, and its end, gathered once when the table starts so that
// the cell steps never rescan the list for each cell.
class TableCellIndex {
 public:
  // Gathers the cells from the record after `begin` (a table begin, or the
  // record before the first cell of a stretch that starts inside a table)
  // up to the table end of the same level. Nodes past `last` are still
  // indexed: navigation only reads them.
  void Build(CDRecordNode *begin);

  // The next cell of the table after `cell`, or the table end; NULL when the
  // list ended without one.
  CDRecordNode *Next(const CDRecordNode *cell) const;
  CDRecordNode *end() const { return end_; }
  // The cell a covered cell stands for: the cell itself when it is not
  // covered; for the top-left position of a merged range, the spanning cell
  // (whose record comes later); NULL for any other covered position.
  CDRecordNode *Displayed(CDRecordNode *cell) const;
  // Whether a spanning cell is written at the top-left position of its range:
  // a covered cell stands there, before it, and no earlier span claimed it.
  // A span that cannot be placed so (it reaches past the first row or
  // column, or its first position holds an ordinary cell) is written where
  // its own record stands, as an ordinary cell.
  bool Placed(const CDRecordNode *spanning) const;
  // Columns of the table: one past the highest column any cell names.
  uint16_t columnCount() const { return columnCount_; }
  // The table's extent in twips: the leftmost left edge and the rightmost
  // right edge of its cells, whatever their rows (rows may end at different
  // places); equal when no cell has a width.
  uint16_t left() const { return left_; }
  uint16_t right() const { return right_; }
  bool empty() const { return cells_.empty(); }

 private:
  std::vector<CDRecordNode *> cells_;
  std::unordered_map<const CDRecordNode *, size_t> positions_;
  // Spanning cells by the row and column of the top-left of their range.
  std::unordered_map<uint32_t, CDRecordNode *> spanStarts_;
  CDRecordNode *end_ = nullptr;
  uint16_t columnCount_ = 0;
  uint16_t left_ = 0;
  uint16_t right_ = 0;
};

// The fields of a cell record the writers read.
struct CellFields {
  uint8_t row = 0;
  uint8_t column = 0;
  uint16_t left = 0;
  uint16_t right = 0;
  uint8_t flags = 0;
  uint8_t rowSpan = 1;
  uint8_t columnSpan = 1;
  uint16_t paletteIndex = 0;
  // Border widths in the order top, right, bottom, left.
  uint16_t borders[4] = {};
};
constexpr uint8_t kCellBordersInWord = 0x02;
constexpr uint8_t kCellCovered = 0x0C;
constexpr uint8_t kCellCentred = 0x20;
constexpr uint8_t kCellBottom = 0x80;

CellFields ReadCellFields(const CDRecordNode *cell);

// The text of a shown table label (row name or tab label); false for any
// other record.
bool ShownTableLabel(const CDRecordNode *record, std::string *text);

// The other-attributes text of an id-name record (0xFF7A, 0xFF7B), trailing
// blanks cut; empty when it has none or its lengths run past the record.
std::string IdNameOtherText(const CDRecordNode *idName);

// The author's attributes: whether a key is given (and its value), and the
// removal of a key's pair.
bool AttributeValue(const std::string &other, const char *key, std::string *value);
bool HasAttribute(const std::string &other, const char *key);
void RemoveAttribute(std::string *other, const char *key);
// Whether an id-name record written with CalculateXMLIDName gave its element
// an id: its own id text, or an id among `other`, its other attributes as
// they were handed to it.
bool IdNameGaveId(const CDRecordNode *idName, const char *other);

// What one call of the table writer keeps about the table it writes.
struct TableWriterState {
  bool firstTable = true;         // no table or wrapper table started yet
  bool started = false;           // this call opened a table (or wrapper)
  bool flat = false;              // written as paragraphs: too deep, or no table to put the cells in
  bool wrapper = false;           // a wrapper table of a stretch that starts inside a table
  bool accordion = false;
  bool finished = false;          // the table was passed over whole (all its paragraphs hidden)
  bool rowOpen = false;
  bool cellOpen = false;
  uint8_t openRow = 0;
  uint8_t rowFlags = 0;           // flags byte of the first cell of the open row
  uint16_t dataTableKind = 0;     // 0 to 4: which cells are headers and how they are tied together
  uint16_t number = 0;            // the table's number in the stretch
  uint16_t entryDepth = 0;        // tableDepth when the call began
  CDRecordNode *idName = nullptr; // id-name record of the next table
  CDRecordNode *border = nullptr; // border record of the next table
  CDRecordNode *begin = nullptr;  // the table begin written
  CDRecordNode *prefix = nullptr; // its table prefix, when known
  std::string other;              // the author's other attributes of the table (control keys read)
  // Whether this table spans the window and its width: the context holds
  // them for the table being written, and a nested table overwrites them, so
  // each cell of this table sets them again.
  bool fitsWindow = false;
  uint16_t twips = 0;
  uint16_t left = 0;  // where that width starts, twips
  // The paragraph the table stands in, as the paragraph writer knew it when
  // the table began: what follows the table follows that paragraph, not the
  // last one of its cells (a list the table stands in goes on after it).
  uint16_t paragraphID = 0;
  uint16_t definitionIndex = 0;
  std::string caption;
  TableCellIndex cells;
};

// The steps at a cell record of the table being written: close the previous
// cell, open a row when the cell starts one, open the cell. Leaves
// `currentRecord` on the first record of the cell's contents, or on the
// record the loop must look at next (a later cell, the table end).
ZarnoStatus WriteTableCell(XMLGenerationContext *context, TableWriterState *state);

// Closes the cell and row open in the table being ended.
void CloseOpenCell(XMLGenerationContext *context, TableWriterState *state);

// The automatic id prefix of the table at the current depth: "tbl%d" at the
// top, "n%dtbl%d" with the depth inside another table.
void AppendTableIdBase(XMLGenerationContext *context, uint16_t number);

}  // namespace corvel

// The table writer of the walk: called at a table prefix, a table begin or
// (at the top level) a cell record; writes that table and returns with
// `currentRecord` after its end, or when the construct or the stretch ends.
ZarnoStatus ProcessXMLTable(XMLGenerationContext *context, uint16_t nestedDataType, uint16_t nestingLevel);
