// The rows and cells of the table being written: the index the cell steps
// navigate by, closing the previous cell, the row start and the cell start
// with its widths, ids, borders, alignment, colour and spans.
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/color_string.h"
#include "corvel/html_text.h"
#include "corvel/property_string.h"
#include "corvel/session.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_writers.h"
#include "output_internal.h"
#include "paragraph_support.h"
#include "table_writer.h"
#include "text_escape.h"

namespace {

using corvel::CellFields;
using corvel::HasAttribute;
using corvel::IdNameGaveId;
using corvel::NodeDWord;
using corvel::NodeByte;
using corvel::NodeWord;
using corvel::TableWriterState;

// Cell record fields the layout in cd_records.h does not name.
constexpr size_t kCellRowSpan = 14;
constexpr size_t kCellPalette = 16;

// The table prefix: fixed-width bits of the columns, the two style colours
// of alternating tables and the inner border colour.
constexpr size_t kPrefixFixedLow = 10;   // DWORD: columns 0 to 31
constexpr size_t kPrefixFixedHigh = 14;  // DWORD: columns 32 to 63
constexpr size_t kPrefixColor1 = 24;
constexpr size_t kPrefixColor2 = 28;
constexpr size_t kPrefixInnerFlags = 32;
constexpr size_t kPrefixInnerRed = 34;
constexpr uint16_t kInnerColorGiven = 0x1;
// The fixed-width bits reach this many columns; later columns have none.
constexpr uint8_t kFixedWidthColumns = 64;

// The table begin's flags word: border line styles and alternating colours.
constexpr size_t kBeginFlags = 12;
constexpr uint16_t kBeginGroove = 0x4;
constexpr uint16_t kBeginRidge = 0x8;
constexpr uint16_t kAlternatingStyles = 0x6F80;

// A cell data record (87) of paragraph flags: flag words from 10, their
// count at 2; 0x1 column header, 0x2 row header.
constexpr uint16_t kCellDataElementParagraph = 131;
constexpr uint32_t kHeaderColumn = 0x1;
constexpr uint32_t kHeaderRow = 0x2;

// The id-name record of a cell: lengths of id and other text, the texts.
constexpr size_t kIdLength = 4;
constexpr size_t kOtherLengthWord = 12;
constexpr size_t kIdNameTexts = 26;

// The chunk target type whose cells are written without rows.
constexpr uint16_t kTargetColumn = 6;

bool Sparse(const XMLGenerationContext *context) { return (context->tableOptions & corvel::kTableSparse) != 0; }

bool IsCellOrEnd(const CDRecordNode *record) {
  return corvel::IsTableCellSignature(record->signature) || corvel::IsTableEndSignature(record->signature);
}

uint32_t PositionKey(uint32_t row, uint32_t column) { return row << 8 | column; }

// Reads a Yes/No control key and removes it from the author's text.
bool TakeYesKey(std::string *other, const char *key) {
  std::string value;
  if (!corvel::AttributeValue(*other, key, &value)) return false;
  corvel::RemoveAttribute(other, key);
  return strcasecmp(value.c_str(), "Yes") == 0;
}

// The records of a cell's contents that decide its attributes, up to the
// next cell or table end.
struct CellContents {
  CDRecordNode *idName = nullptr;
  CDRecordNode *definition = nullptr;
  CDRecordNode *color = nullptr;
};

CellContents LookAtContents(XMLGenerationContext *context, CDRecordNode *cell) {
  CellContents found;
  CDRecordNode *reference = nullptr;
  for (CDRecordNode *record = cell->next; record != nullptr && !IsCellOrEnd(record); record = record->next) {
    if (record->signature == CDCELLIDNAME && found.idName == nullptr) found.idName = record;
    if (record->signature == CDPABDEFINITION && found.definition == nullptr && reference == nullptr)
      found.definition = record;
    if (record->signature == CDPABREFERENCE && reference == nullptr) reference = record;
    if (record->signature == CDCELLCOLOR && found.color == nullptr) found.color = record;
  }
  if (found.definition == nullptr && reference != nullptr) {
    // The nearest definition of the id before the reference, from the
    // context's table of definitions rather than a walk back over the item.
    uint16_t mapped = ConvertPABIDToMapping(context, NodeWord(reference, corvel::CDPabReferenceLayout::kId));
    found.definition = corvel::DefinitionAt(context, corvel::DefinitionIndexBefore(context, reference, mapped));
  }
  return found;
}

// The header flags of the cell whose contents start at `node`: the first
// paragraph flag word that marks a column or row header.
uint32_t CellIsHeader(const CDRecordNode *node) {
  int nesting = 0;
  for (const CDRecordNode *record = node; record != nullptr; record = record->next) {
    if (corvel::IsTableBeginSignature(record->signature)) {
      ++nesting;
    } else if (corvel::IsTableEndSignature(record->signature)) {
      if (nesting == 0) return 0;
      --nesting;
    } else if (nesting == 0 && corvel::IsTableCellSignature(record->signature)) {
      return 0;
    } else if (nesting == 0 && record->signature == CDCELLDATAFLAGS &&
               NodeWord(record, corvel::CDFlagWordsLayout::kElementType) == kCellDataElementParagraph) {
      uint16_t count = NodeWord(record, corvel::CDFlagWordsLayout::kCount);
      for (uint16_t i = 0; i < count; ++i) {
        size_t offset = corvel::CDFlagWordsLayout::kFirstFlags + 4u * i;
        if (record->length < offset + 4) break;
        uint32_t word = NodeDWord(record, offset);
        if ((word & (kHeaderColumn | kHeaderRow)) != 0) return word;
      }
    }
  }
  return 0;
}

// Closes the lists left open inside the cell, keeping the list writer's
// depth in step with the elements closed.
void CloseListsInCell(XMLGenerationContext *context) {
  for (;;) {
    const char *list = nullptr;
    if (TagOnXMLStackBefore(context, 0, "</ol>", "</td>", "</th>", "</tablecell>")) {
      list = "</ol>";
    } else if (TagOnXMLStackBefore(context, 0, "</ul>", "</td>", "</th>", "</tablecell>")) {
      list = "</ul>";
    }
    if (list == nullptr || !corvel::PopList(context, list)) return;
  }
}

void CloseCell(XMLGenerationContext *context, TableWriterState *state) {
  if (!state->cellOpen) return;
  state->cellOpen = false;
  if (context->outputKind == kOutputXML) {
    PopXMLStack(context, 0, "</tablecell>", 1, 1, 0, 1, 0);
    return;
  }
  CloseListsInCell(context);
  // A wrapper table has no closing text on the stack: its cells and rows
  // are closed without the table guard.
  const int guard = state->wrapper ? 0 : 1;
  int level = corvel::TableLevelIndex(context);
  if ((context->suppressOptions & corvel::kSuppressFillEmptyCells) != 0 && level >= 0 &&
      context->cellStillEmpty[level]) {
    corvel::AppendOutputText(context, corvel::LineBreakTag(context));
    context->cellStillEmpty[level] = false;
  }
  if (TagOnXMLStackBefore(context, 0, "</th>", "</td>", nullptr, nullptr)) {
    PopXMLStack(context, 0, "</th>", 1, 1, 0, guard, 0);
  } else {
    PopXMLStack(context, 0, "</td>", 1, 1, 0, guard, 0);
  }
}

void CloseRow(XMLGenerationContext *context, TableWriterState *state) {
  if (!state->rowOpen) return;
  state->rowOpen = false;
  if (context->outputKind == kOutputXML) {
    PopXMLStack(context, 0, "</tablerow>", 1, 1, 0, 1, 0);
    return;
  }
  if (PopXMLStack(context, 0, "</tr>", 1, 1, 0, state->wrapper ? 0 : 1, 0) == 0 && state->wrapper &&
      context->wrapperRowOpen) {
    corvel::AppendOutputText(context, "</tr>");
    context->wrapperRowOpen = false;
  }
  if (state->accordion) {
    PopXMLStack(context, 0, "</table>", 1, 1, 0, 1, 0);
    PopXMLStack(context, 0, "</div>", 1, 1, 0, 0, 0);
    PopXMLStack(context, 0, "</div>", 1, 1, 0, 0, 0);
  }
}

// The first shown label of the row, at the table's own level.
bool RowLabel(const CDRecordNode *cell, std::string *text) {
  int nesting = 0;
  for (const CDRecordNode *record = cell->next; record != nullptr; record = record->next) {
    if (corvel::IsTableBeginSignature(record->signature)) {
      ++nesting;
    } else if (corvel::IsTableEndSignature(record->signature)) {
      if (nesting == 0) return false;
      --nesting;
    } else if (nesting == 0 && corvel::ShownTableLabel(record, text)) {
      return true;
    }
  }
  return false;
}

// The attributes of every cell are written piece by piece, without a format
// to read: a table of many cells spent most of its time in the formats.
// `opening` ends with the attribute's opening quote, `closing` with its
// closing one; both are literals, so that their copies have known lengths.
template <size_t kOpening, size_t kClosing>
void AppendNumberAttribute(XMLGenerationContext *context, const char (&opening)[kOpening], uint32_t value,
                           const char (&closing)[kClosing]) {
  constexpr size_t kDigits = 10;
  char text[kOpening - 1 + kDigits + kClosing - 1];
  std::memcpy(text, opening, kOpening - 1);
  char *end = std::to_chars(text + kOpening - 1, text + kOpening - 1 + kDigits, value).ptr;
  std::memcpy(end, closing, kClosing - 1);
  end += kClosing - 1;
  corvel::AppendOutput(context, text, static_cast<size_t>(end - text));
}

// The bgcolor attribute as "#rrggbb" in the quotes given.
void AppendBackgroundColor(XMLGenerationContext *context, char quote, uint8_t red, uint8_t green, uint8_t blue) {
  char text[] = " bgcolor=\"#rrggbb\"";
  text[9] = quote;
  *corvel::PutHexColor(text + 10, red, green, blue) = quote;
  corvel::AppendOutput(context, text, sizeof text - 1);
}

void AppendVerticalAlignment(XMLGenerationContext *context, uint8_t flags) {
  const char *value = (flags & corvel::kCellBottom) != 0 ? "bottom" : (flags & corvel::kCellCentred) != 0 ? "middle" : "top";
  corvel::AppendPieces(context, {" valign='", value, "'"});
}

void StartRow(XMLGenerationContext *context, TableWriterState *state, const CellFields &position,
              CDRecordNode *cell) {
  std::string other;
  bool head = false;
  bool foot = false;
  bool body = false;
  if (context->outputKind != kOutputXML) {
    for (CDRecordNode *record = cell->next; record != nullptr && !IsCellOrEnd(record); record = record->next) {
      if (record->signature != CDCELLIDNAME) continue;
      other = corvel::IdNameOtherText(record);
      head = TakeYesKey(&other, "CorvelTHEAD=");
      foot = TakeYesKey(&other, "CorvelTFOOT=");
      body = TakeYesKey(&other, "CorvelTBODY=");
      break;
    }
  }
  CloseRow(context, state);
  if (context->outputKind == kOutputXML) {
    corvel::AppendOutputText(context, "<tablerow");
  } else {
    if (state->accordion) {
      corvel::AppendOutputFormat(context, "<div id=\"ricoTbl%dRow%d\">", state->number, position.row + 1);
      PushXMLStack(context, 0, "</div>");
      std::string label;
      if (RowLabel(cell, &label)) {
        corvel::AppendOutputFormat(context, "<div id=\"ricoTbl%dCaption%d\" class=\"accordionTabTitleBar\">",
                                   state->number, position.row + 1);
        CopyTranslatedText(context, label.data(), label.size(), nullptr, 1);
        corvel::AppendOutputText(context, "</div>");
      }
      corvel::AppendOutputFormat(context, "<div id=\"ricoTbl%dContent%d\" class=\"accordionTabContentBox\">",
                                 state->number, position.row + 1);
      PushXMLStack(context, 0, "</div>");
      corvel::AppendOutputText(context, "<table border=\"0\">");
      PushXMLStack(context, 0, "</table>");
    }
    if (head) {
      corvel::AppendOutputText(context, "<thead>");
      PushXMLStack(context, 0, "</thead>");
    } else if (foot) {
      PopXMLStack(context, 0, "</thead>", 1, 1, 0, 1, 1);
      corvel::AppendOutputText(context, "<tfoot>");
      PushXMLStack(context, 0, "</tfoot>");
    } else if (body) {
      PopXMLStack(context, 0, "</thead>", 1, 1, 0, 1, 1);
      PopXMLStack(context, 0, "</tfoot>", 1, 1, 0, 1, 1);
      PopXMLStack(context, 0, "</tbody>", 1, 1, 0, 1, 1);
      corvel::AppendOutputText(context, "<tbody>");
      PushXMLStack(context, 0, "</tbody>");
    }
    corvel::AppendOutputText(context, "<tr");
  }
  if ((context->tableOptions & corvel::kTableAutoIdRows) != 0) {
    corvel::AppendOutputText(context, " id='");
    corvel::AppendTableIdBase(context, state->number);
    corvel::AppendOutputFormat(context, "_r%d'", position.row + 1);
  }
  CellFields current = corvel::ReadCellFields(context->currentRecord);
  state->rowFlags = current.flags;
  if (!HasAttribute(other, "valign=") && !Sparse(context)) AppendVerticalAlignment(context, current.flags);
  corvel::AppendOutput(context, ">", 1);
  PushXMLStack(context, 0, context->outputKind == kOutputXML ? "</tablerow>" : "</tr>");
  state->rowOpen = true;
  state->openRow = position.row;
}

// Width of a stretch of twips in pixels (96 to the inch), to the nearest
// pixel; false when the stretch is empty or runs backwards. Rounded, not cut:
// the HTML import makes 15 twips of a pixel and may come out a twip short,
// which cut down would lose a pixel on every save from the browser.
bool PixelWidth(int32_t from, int32_t to, uint32_t *pixels) {
  if (to <= from) return false;
  *pixels = static_cast<uint32_t>(((to - from) * 96 + 720) / 1440);
  return true;
}

void AppendBorderStyle(XMLGenerationContext *context, const CellFields &cell, const TableWriterState &state) {
  uint16_t beginFlags = NodeWord(state.begin, kBeginFlags);
  bool innerColor = state.prefix != nullptr && (NodeWord(state.prefix, kPrefixInnerFlags) & kInnerColorGiven) != 0;
  const uint16_t top = cell.borders[0], right = cell.borders[1], bottom = cell.borders[2], left = cell.borders[3];
  if ((beginFlags & (kBeginGroove | kBeginRidge)) == 0 && !innerColor) {
    if ((context->layoutOptions & corvel::kLayoutMoveStylesInline) == 0) {
      corvel::AppendOutputFormat(context, " class='brdr%u%u%u%u'", top, right, bottom, left);
      return;
    }
    uint16_t count = context->borderRuleCount;
    if (count > corvel::kBorderRuleSlots) count = static_cast<uint16_t>(corvel::kBorderRuleSlots);
    size_t match = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint16_t *key = context->borderRuleKeys[i];
      if (key[0] == top && key[1] == right && key[2] == bottom && key[3] == left) {
        match = i;
        break;
      }
    }
    const char *rule = context->borderRules[match];
    if (rule != nullptr && rule[0] != '\0')
      corvel::AppendOutputFormat(context, " style='%s%s%s'", context->inlineBraceOpen, rule, context->inlineBraceClose);
    return;
  }
  const char *line = (beginFlags & kBeginRidge) != 0 ? "ridge" : (beginFlags & kBeginGroove) != 0 ? "groove" : "solid";
  char color[8] = "black";
  if (innerColor) {
    *corvel::PutHexColor(color, NodeByte(state.prefix, kPrefixInnerRed), NodeByte(state.prefix, kPrefixInnerRed + 1),
                         NodeByte(state.prefix, kPrefixInnerRed + 2)) = '\0';
  }
  corvel::AppendOutputFormat(context, " style='%s", context->inlineBraceOpen);
  if (top == right && top == bottom && top == left) {
    if (top == 0) {
      corvel::AppendOutputText(context, "border: none; ");
    } else {
      corvel::AppendOutputFormat(context, "border: %upx %s %s; ", top, line, color);
    }
  } else {
    const struct {
      const char *name;
      uint16_t width;
    } sides[] = {{"top", top}, {"left", left}, {"right", right}, {"bottom", bottom}};
    for (size_t i = 0; i < 4; ++i) {
      const char *separator = i + 1 < 4 ? "; " : "";
      if (sides[i].width == 0) {
        corvel::AppendOutputFormat(context, "border-%s: none%s", sides[i].name, separator);
      } else {
        corvel::AppendOutputFormat(context, "border-%s: %upx %s %s%s", sides[i].name, sides[i].width, line, color,
                                   separator);
      }
    }
  }
  corvel::AppendOutputFormat(context, "%s'", context->inlineBraceClose);
}

// Style colour 1 or 2 of an alternating table for the cell at row, column.
int AlternatingColor(uint16_t flags, uint8_t row, uint8_t column, uint16_t columnCount) {
  bool lastColumn = columnCount > 0 && column + 1 == columnCount;
  if ((flags & 0x6F80) == 0x6F80) return 1;
  if ((flags & 0x400) != 0) return column % 2 == 1 ? 1 : 2;
  if ((flags & 0x800) != 0) return row % 2 == 1 ? 1 : 2;
  if ((flags & 0x80) != 0) return row == 0 || column == 0 ? 1 : 2;
  if ((flags & 0x200) != 0) return column == 0 ? 1 : 2;
  if ((flags & 0x100) != 0) return row == 0 ? 1 : 2;
  if ((flags & 0x2000) != 0) return row == 0 || lastColumn ? 1 : 2;
  return lastColumn ? 1 : 2;
}

void AppendBackground(XMLGenerationContext *context, const CellFields &cell, const CellFields &position,
                      const CellContents &contents, const TableWriterState &state) {
  if (contents.color != nullptr) {
    AppendBackgroundColor(context, '"', NodeByte(contents.color, corvel::CDColorLayout::kRed),
                          NodeByte(contents.color, corvel::CDColorLayout::kGreen),
                          NodeByte(contents.color, corvel::CDColorLayout::kBlue));
    return;
  }
  if (cell.paletteIndex >= 1 && cell.paletteIndex < corvel::kPaletteSize) {
    uint32_t value = ColorPalette[cell.paletteIndex];
    AppendBackgroundColor(context, '\'', value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
    return;
  }
  uint16_t flags = NodeWord(state.begin, kBeginFlags);
  if (state.prefix == nullptr || state.begin == nullptr || (flags & kAlternatingStyles) == 0) return;
  int which = AlternatingColor(flags, position.row, position.column, state.cells.columnCount());
  uint32_t value = NodeDWord(state.prefix, which == 1 ? kPrefixColor1 : kPrefixColor2);
  AppendBackgroundColor(context, '"', value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

bool ColumnHasFixedWidth(const CDRecordNode *prefix, uint8_t column) {
  if (prefix == nullptr || column >= kFixedWidthColumns) return false;
  uint32_t word = NodeDWord(prefix, column < 32 ? kPrefixFixedLow : kPrefixFixedHigh);
  return (word >> (column % 32) & 1u) != 0;
}

// A cell's share of its window-wide table in whole percent, from `left` to
// `right`: the rounded position of its right edge less that of its left
// edge, so that the shares of a row add up to what the row takes and never
// past 100 (each rounded on its own, nine narrow columns of a wide table ask
// for 101%, and the browser takes the excess from the last). A cell that
// rounds to nothing keeps its own share. No share passes the whole, whatever
// the edges: a browser gives a cell wider than its table all of the table and
// squeezes the other columns to their longest words.
float CellPercent(uint16_t left, uint16_t right, uint16_t tableLeft, uint16_t tableTwips) {
  auto position = [tableLeft, tableTwips](uint16_t edge) {
    return std::lround(std::clamp((static_cast<double>(edge) - tableLeft) * 100.0 / tableTwips, 0.0, 100.0));
  };
  long whole = position(right) - position(left);
  if (whole > 0) return static_cast<float>(whole);
  return std::min(100.0f, static_cast<float>(right - left) * 100.0f / static_cast<float>(tableTwips));
}

// How the columns from `first` to `last` of a window-wide table are sized:
// all in pixels (their fixed-width bits set), all as shares, or some of each.
enum class ColumnSizing { kFixed, kShared, kMixed };

ColumnSizing SizingOf(const CDRecordNode *prefix, uint8_t first, uint8_t last) {
  bool fixed = false;
  bool shared = false;
  for (unsigned column = first; column <= last; ++column) {
    if (ColumnHasFixedWidth(prefix, static_cast<uint8_t>(column))) {
      fixed = true;
    } else {
      shared = true;
    }
  }
  return fixed && shared ? ColumnSizing::kMixed : fixed ? ColumnSizing::kFixed : ColumnSizing::kShared;
}

// `position`: the cell record at the position written (for a merged cell,
// the covered cell that opens its range). `ordinary`: a spanning cell that
// could not be placed, written without its spans.
void StartCell(XMLGenerationContext *context, TableWriterState *state, const CellFields &position, bool ordinary) {
  CDRecordNode *cell = context->currentRecord;
  int level = corvel::TableLevelIndex(context);
  if (level >= 0) context->cellStillEmpty[level] = true;
  state->cellOpen = true;
  if (context->outputKind == kOutputXML) {
    corvel::AppendOutputText(context, "<tablecell>");
    PushXMLStack(context, 0, "</tablecell>");
    return;
  }
  CellFields fields = corvel::ReadCellFields(cell);
  if (ordinary) fields.rowSpan = fields.columnSpan = 1;
  CellContents contents = LookAtContents(context, cell);
  std::string other = corvel::IdNameOtherText(contents.idName);
  bool headerByKey = TakeYesKey(&other, "CorvelTH=");

  uint32_t headerFlags = CellIsHeader(cell->next);
  bool header = headerByKey || headerFlags != 0 ||
                ((state->dataTableKind == 1 || state->dataTableKind == 2) && position.row == 0) ||
                ((state->dataTableKind == 3 || state->dataTableKind == 4) && position.column == 0);
  if (header) {
    corvel::AppendOutputText(context, "<th");
    if (!headerByKey && headerFlags != 0) {
      if ((headerFlags & kHeaderRow) != 0) {
        corvel::AppendOutputText(context, " scope=\"row\"");
      } else if ((headerFlags & kHeaderColumn) != 0) {
        corvel::AppendOutputText(context, " scope=\"col\"");
      }
    }
  } else {
    corvel::AppendOutputText(context, "<td");
  }

  // Widths: the cell's own edges, or for a spanning cell the width of its
  // paragraph when it has one. Computed wide: edges and margins are
  // unsigned words, and a stretch that runs backwards gives no width.
  uint32_t pixels = 0;
  bool havePixels = PixelWidth(fields.left, fields.right, &pixels);
  float percent = 0;
  bool spans = fields.rowSpan > 1 || fields.columnSpan > 1;
  bool paragraphWidth = false;
  if (spans && contents.definition != nullptr) {
    int32_t left = NodeWord(contents.definition, corvel::CDPabDefinitionLayout::kLeftMargin);
    int32_t right = NodeWord(contents.definition, corvel::CDPabDefinitionLayout::kRightMargin);
    // A right margin of 0 sets no margin: the paragraph is as wide as the cell.
    if (right != 0) {
      havePixels = PixelWidth(left, right, &pixels);
      paragraphWidth = true;
    }
  }
  // A merged cell reaches from the left edge of its first column: its record's
  // own edges are those of its last column only.
  const uint16_t left = spans ? std::min(position.left, fields.left) : fields.left;
  // Its paragraph is never wider than the columns it covers: a width past
  // them would stretch every column of the table to share it out. Without a
  // paragraph width it is as wide as those columns, which no other cell may
  // size when every row merges some of them.
  uint32_t spanPixels = 0;
  if (spans && PixelWidth(left, fields.right, &spanPixels)) {
    if (!paragraphWidth) {
      pixels = spanPixels;
      havePixels = true;
    } else if (havePixels && pixels > spanPixels) {
      pixels = spanPixels;
    }
  }
  if (context->tableFitsWindow && context->tableTwips > 0 && fields.right > left)
    percent = CellPercent(left, fields.right, state->left, context->tableTwips);
  uint16_t alignment =
      contents.definition != nullptr ? NodeWord(contents.definition, corvel::CDPabDefinitionLayout::kJustification) : 0;

  bool idWritten = false;
  if (contents.idName != nullptr && contents.idName->data != nullptr) {
    ZarnoStatus status = CalculateXMLIDName(reinterpret_cast<const uint8_t *>(contents.idName->data),
                                            contents.idName->length, context, other.data());
    idWritten = status == 0 && IdNameGaveId(contents.idName, other.c_str());
  }
  bool widthsWanted = !Sparse(context) || (context->tableOptions & corvel::kTableSparseWidths) != 0;
  // A column is sized one way in all its cells: in pixels when it has a
  // fixed width, else as a share of a window-wide table. A cell that cannot
  // be given its column's width, or a merged cell over columns of both kinds,
  // gets none and takes the width of its columns: a browser meeting a share
  // and a pixel width in one column keeps the share and squeezes the fixed
  // columns to their longest words.
  ColumnSizing sizing = ColumnSizing::kFixed;  // no shares outside window-wide tables
  if (context->tableFitsWindow && context->tableTwips > 0)
    sizing = SizingOf(state->prefix, spans ? position.column : fields.column, fields.column);
  if (!HasAttribute(other, "width=") && widthsWanted && sizing != ColumnSizing::kMixed) {
    if (sizing == ColumnSizing::kFixed) {
      if (havePixels) AppendNumberAttribute(context, " width='", pixels, "'");
    } else if (percent > 0) {
      // The percentage rounded to the nearest, a half to the even
      // neighbour, and at least two characters wide, as "%2.0f" writes it.
      const auto rounded = static_cast<uint32_t>(std::nearbyint(static_cast<double>(percent)));
      if (rounded < 10) {
        AppendNumberAttribute(context, " width=' ", rounded, "%'");
      } else {
        AppendNumberAttribute(context, " width='", rounded, "%'");
      }
    }
  }

  switch (state->dataTableKind) {
    case 1:
      if (position.row == 0) {
        if (!idWritten) corvel::AppendOutputFormat(context, " id='c%d'", position.column + 1);
        idWritten = true;
      } else if (!HasAttribute(other, "headers=")) {
        corvel::AppendOutputFormat(context, " headers='c%d'", position.column + 1);
      }
      break;
    case 2:
      if (position.row == 0 && !HasAttribute(other, "scope=")) corvel::AppendOutputText(context, " scope='col'");
      break;
    case 3:
      if (position.column == 0 && !HasAttribute(other, "scope=")) corvel::AppendOutputText(context, " scope='row'");
      break;
    case 4:
      if (position.column == 0) {
        if (!idWritten) corvel::AppendOutputFormat(context, " id='r%d'", position.row + 1);
        idWritten = true;
      } else if (!HasAttribute(other, "headers=")) {
        corvel::AppendOutputFormat(context, " headers='r%d'", position.row + 1);
      }
      break;
    default:
      break;
  }
  if (!idWritten && (context->tableOptions & corvel::kTableAutoIdCells) != 0) {
    corvel::AppendOutputText(context, " id='");
    corvel::AppendTableIdBase(context, state->number);
    corvel::AppendOutputFormat(context, "_r%d_c%d'", position.row + 1, position.column + 1);
  }
  if ((context->generalOptions & corvel::kGeneralCSSBorders) != 0 && !Sparse(context) && !HasAttribute(other, "class="))
    AppendBorderStyle(context, fields, *state);
  if (!HasAttribute(other, "align=") && !Sparse(context) &&
      (context->generalOptions & corvel::kGeneralForceParagraphs) == 0) {
    const char *names[] = {nullptr, "right", "justify", "center"};
    if (alignment >= 1 && alignment <= 3) corvel::AppendPieces(context, {" align='", names[alignment], "'"});
  }
  if (!HasAttribute(other, "bgcolor=") && !Sparse(context)) AppendBackground(context, fields, position, contents, *state);
  if (position.column != 0 && fields.flags != state->rowFlags && !HasAttribute(other, "valign=") && !Sparse(context))
    AppendVerticalAlignment(context, fields.flags);
  if (fields.columnSpan > 1) AppendNumberAttribute(context, " colspan='", fields.columnSpan, "'");
  if (fields.rowSpan > 1) AppendNumberAttribute(context, " rowspan='", fields.rowSpan, "'");
  corvel::AppendOutput(context, ">", 1);
  PushXMLStack(context, 0, header ? "</th>" : "</td>");

  if ((context->layoutOptions & corvel::kLayoutTabbedTablesInCSS) != 0 && level >= 0 && context->tabbedTable[level] &&
      position.column == 0) {
    corvel::AppendOutputFormat(context, "<div id=\"ttbl%drow%d\" style=\"display: %s\">", state->number,
                               position.row + 1, position.row == 0 ? "block" : "none");
    PushXMLStackWithID(context, 0, "</div>", context->tableDepth);
  }
}

}  // namespace

namespace corvel {

bool ShownTableLabel(const CDRecordNode *record, std::string *text) {
  // The label record (0xFFE3): text from 4, zero-terminated; shown with
  // flag 0x2 of the word at 138. Labels name tabs and rows: longer texts are
  // cut.
  constexpr size_t kLabelText = 4;
  constexpr size_t kLabelFlags = 138;
  constexpr uint16_t kLabelShown = 0x2;
  constexpr size_t kMaxLabelLength = 127;
  if (record->signature != CDROWLABEL || (NodeWord(record, kLabelFlags) & kLabelShown) == 0) return false;
  if (record->data == nullptr || record->length <= kLabelText) return false;
  size_t available = record->length - kLabelText;
  if (available > kMaxLabelLength) available = kMaxLabelLength;
  text->assign(record->data + kLabelText, strnlen(record->data + kLabelText, available));
  return true;
}

std::string IdNameOtherText(const CDRecordNode *idName) {
  if (idName == nullptr || idName->data == nullptr || idName->length < kIdNameTexts) return {};
  size_t offset = kIdNameTexts;
  for (size_t word = kIdLength; word < kOtherLengthWord; word += 2) offset += NodeWord(idName, word);
  size_t length = NodeWord(idName, kOtherLengthWord);
  if (length == 0 || offset + length > idName->length) return {};
  std::string text(idName->data + offset, length);
  text.resize(strnlen(text.c_str(), text.size()));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool AttributeValue(const std::string &other, const char *key, std::string *value) {
  if (other.empty()) return false;
  // A value is never longer than the text it stands in.
  std::string buffer(other.size() + 1, '\0');
  if (ExtractProperty(other.c_str(), key, buffer.data(), buffer.size()) == 0) return false;
  if (value != nullptr) value->assign(buffer.c_str());
  return true;
}

bool HasAttribute(const std::string &other, const char *key) { return AttributeValue(other, key, nullptr); }

bool IdNameGaveId(const CDRecordNode *idName, const char *other) {
  return NodeWord(idName, kIdLength) != 0 || corvel::AuthorAttributesHave(other, std::strlen(other), "id");
}

void RemoveAttribute(std::string *other, const char *key) {
  if (other->empty()) return;
  EliminateProperty(other->data(), key);
  other->resize(std::strlen(other->c_str()));
}

CellFields ReadCellFields(const CDRecordNode *cell) {
  using L = CDTableCellLayout;
  CellFields fields;
  if (cell == nullptr) return fields;
  fields.row = NodeByte(cell, L::kRow);
  fields.column = NodeByte(cell, L::kColumn);
  fields.left = NodeWord(cell, L::kLeftMargin);
  fields.right = NodeWord(cell, L::kRightMargin);
  fields.flags = NodeByte(cell, L::kFlags);
  uint8_t rowSpan = NodeByte(cell, kCellRowSpan);
  uint8_t columnSpan = NodeByte(cell, L::kColumnSpan);
  fields.rowSpan = rowSpan == 0 ? 1 : rowSpan;
  fields.columnSpan = columnSpan == 0 ? 1 : columnSpan;
  fields.paletteIndex = NodeWord(cell, kCellPalette);
  if ((fields.flags & kCellBordersInWord) != 0) {
    uint16_t word = NodeWord(cell, L::kBorderWord);
    fields.borders[0] = (word >> 8) & 0xF;   // top
    fields.borders[1] = (word >> 4) & 0xF;   // right
    fields.borders[2] = (word >> 12) & 0xF;  // bottom
    fields.borders[3] = word & 0xF;          // left
  } else {
    uint8_t byte = NodeByte(cell, L::kBorderByte);
    fields.borders[0] = (byte >> 4) & 0x3;
    fields.borders[1] = (byte >> 2) & 0x3;
    fields.borders[2] = (byte >> 6) & 0x3;
    fields.borders[3] = byte & 0x3;
  }
  return fields;
}

void TableCellIndex::Build(CDRecordNode *begin) {
  cells_.clear();
  positions_.clear();
  spanStarts_.clear();
  end_ = nullptr;
  columnCount_ = 0;
  left_ = right_ = 0;
  bool wide = false;  // a cell with a width met: 0 is an edge, not an unset value
  // The first covered cell at each position, by its index in cells_.
  std::unordered_map<uint32_t, size_t> coveredAt;
  int nesting = 0;
  for (CDRecordNode *record = begin != nullptr ? begin->next : nullptr; record != nullptr; record = record->next) {
    if (IsTableBeginSignature(record->signature)) {
      ++nesting;
    } else if (IsTableEndSignature(record->signature)) {
      if (nesting == 0) {
        end_ = record;
        break;
      }
      --nesting;
    } else if (nesting == 0 && IsTableCellSignature(record->signature)) {
      CellFields cell = ReadCellFields(record);
      if ((cell.flags & kCellCovered) != 0) coveredAt.emplace(PositionKey(cell.row, cell.column), cells_.size());
      positions_.emplace(record, cells_.size());
      cells_.push_back(record);
      if (cell.column + 1 > columnCount_) columnCount_ = static_cast<uint16_t>(cell.column + 1);
      if (cell.right > cell.left) {
        left_ = wide ? std::min(left_, cell.left) : cell.left;
        right_ = wide ? std::max(right_, cell.right) : cell.right;
        wide = true;
      }
    }
  }
  for (size_t index = 0; index < cells_.size(); ++index) {
    CellFields cell = ReadCellFields(cells_[index]);
    if (cell.rowSpan == 1 && cell.columnSpan == 1) continue;
    if (cell.row + 1 < cell.rowSpan || cell.column + 1 < cell.columnSpan) continue;
    uint32_t key = PositionKey(cell.row + 1u - cell.rowSpan, cell.column + 1u - cell.columnSpan);
    auto covered = coveredAt.find(key);
    if (covered == coveredAt.end() || covered->second >= index) continue;
    spanStarts_.emplace(key, cells_[index]);
  }
}

bool TableCellIndex::Placed(const CDRecordNode *spanning) const {
  CellFields cell = ReadCellFields(spanning);
  if (cell.row + 1 < cell.rowSpan || cell.column + 1 < cell.columnSpan) return false;
  auto span = spanStarts_.find(PositionKey(cell.row + 1u - cell.rowSpan, cell.column + 1u - cell.columnSpan));
  return span != spanStarts_.end() && span->second == spanning;
}

CDRecordNode *TableCellIndex::Next(const CDRecordNode *cell) const {
  auto found = positions_.find(cell);
  if (found == positions_.end()) return end_;
  return found->second + 1 < cells_.size() ? cells_[found->second + 1] : end_;
}

CDRecordNode *TableCellIndex::Displayed(CDRecordNode *cell) const {
  CellFields fields = ReadCellFields(cell);
  if ((fields.flags & kCellCovered) == 0) return cell;
  auto span = spanStarts_.find(PositionKey(fields.row, fields.column));
  if (span == spanStarts_.end()) return nullptr;
  auto here = positions_.find(cell);
  auto there = positions_.find(span->second);
  if (here == positions_.end() || there == positions_.end() || there->second <= here->second) return nullptr;
  return span->second;
}

void AppendTableIdBase(XMLGenerationContext *context, uint16_t number) {
  if (context->tableDepth < 2) {
    AppendOutputFormat(context, "tbl%u", static_cast<unsigned>(number));
  } else {
    AppendOutputFormat(context, "n%utbl%u", static_cast<unsigned>(context->tableDepth), static_cast<unsigned>(number));
  }
}

void CloseOpenCell(XMLGenerationContext *context, TableWriterState *state) {
  CloseCell(context, state);
  CloseRow(context, state);
}

ZarnoStatus WriteTableCell(XMLGenerationContext *context, TableWriterState *state) {
  int level = TableLevelIndex(context);
  // A row-spanning cell written ahead of its record whose contents ran up to
  // this cell: the walk goes on at the cells after the span's first
  // position, whoever met this cell.
  if (level >= 0 && context->resumeArmed[level] && context->resumeRecord[level] != nullptr) {
    context->currentRecord = context->resumeRecord[level];
    context->resumeRecord[level] = nullptr;
    context->resumeArmed[level] = false;
    return 0;
  }
  CDRecordNode *cell = context->currentRecord;
  CellFields position = ReadCellFields(cell);
  CDRecordNode *shown = state->cells.Displayed(cell);
  bool startsHere = false;
  bool ordinary = false;
  if (shown != nullptr) {
    CellFields span = ReadCellFields(shown);
    if (shown == cell) {
      ordinary = (span.rowSpan > 1 || span.columnSpan > 1) && !state->cells.Placed(cell);
      startsHere = (span.rowSpan == 1 && span.columnSpan == 1) || ordinary;
    } else {
      startsHere = span.row + 1u - span.rowSpan == position.row && span.column + 1u - span.columnSpan == position.column;
    }
  }
  if (!startsHere) {
    // A covered position no span starts at, or a spanning cell's own record
    // (written at its first position already): passed over with its
    // contents.
    context->currentRecord = state->cells.Next(cell);
    return 0;
  }
  CloseCell(context, state);
  context->tableFitsWindow = state->fitsWindow;
  context->tableTwips = state->twips;
  if (shown != cell) {
    context->currentRecord = shown;
    if (level >= 0 && ReadCellFields(shown).rowSpan > 1) {
      context->resumeRecord[level] = state->cells.Next(cell);
      context->resumeArmed[level] = context->resumeRecord[level] != nullptr;
    }
  }
  context->cellRecord = cell;
  if (context->chunkTargetType != kTargetColumn && (!state->rowOpen || position.row != state->openRow))
    StartRow(context, state, position, context->currentRecord);
  StartCell(context, state, position, ordinary);
  context->currentRecord = context->currentRecord->next;
  return context->outputStatus;
}

}  // namespace corvel
