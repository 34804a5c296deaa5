// Table and cell actions of the per-record step: cell borders read and
// written, merged cells undone, the HTML attribute texts, the fit-to-window
// flag and row labels read, and the table records changed from a property
// string.
#include "process/table_actions.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/apply_properties.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/body_context.h"
#include "corvel/chunk_tables.h"
#include "corvel/color_string.h"
#include "corvel/property_string.h"
#include "corvel/memory_tracker.h"
#include "corvel/record_writer.h"
#include "corvel/record_copy.h"
#include "corvel/record_primitives.h"
#include "corvel/record_retrieval.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/status.h"
#include "process/action_support.h"

namespace corvel {
namespace {

using Status = ZarnoStatus;

constexpr size_t kCellRecordSize = 18;
constexpr size_t kCellBorderByte = 10;
constexpr size_t kCellFlags = 11;
constexpr size_t kCellBorderWord = 12;
constexpr size_t kCellRowSpan = 14;
constexpr size_t kCellColumnSpan = 15;
constexpr uint8_t kCellBordersInWord = 0x02;
constexpr uint8_t kCellMerged = 0x0C;
constexpr uint8_t kCellCoveredByRowSpan = 0x08;
constexpr uint8_t kCellBackground = 0x01;
constexpr size_t kCellBackgroundWord = 16;
constexpr uint32_t kColorRecordSize = 8;
constexpr size_t kRowLabelSize = 140;
constexpr size_t kTableBeginFlags = 12;
constexpr uint16_t kTableFitsWindow = 0x0001;
constexpr size_t kIdNameTexts = 26;
constexpr size_t kRowLabelText = 4;
constexpr size_t kRowLabelMaxText = 127;
constexpr size_t kTimerInterval = 2;
constexpr size_t kPreTableCopy = 144;   // room ApplyPropertiesToTableRecord may fill
constexpr size_t kPreTableGrowth = 50;
constexpr size_t kTableBeginSize = 14;

// A changeable copy of the record in the state's scratch space, which then
// stands for the record; null when it does not fit.
uint8_t *EditableCopy(const char **record, uint32_t *length, ChunkProcessState *state, size_t capacity) {
  if (capacity > sizeof state->recordScratch || *length > capacity) return nullptr;
  std::memset(state->recordScratch, 0, capacity);
  std::memcpy(state->recordScratch, *record, *length);
  *record = reinterpret_cast<const char *>(state->recordScratch);
  return state->recordScratch;
}

void SetTextArea0(ChunkProcessState *state, const char *text, size_t length) {
  LSXLsiSession *session = state->session;
  if (session == nullptr) return;
  length = std::min(length, kTextArea0Size - 1);
  std::memcpy(session->textArea0, text, length);
  session->textArea0[length] = '\0';
  session->textArea0Length = static_cast<uint16_t>(length);
}

void SetTextArea1(ChunkProcessState *state, const char *text, size_t length) {
  if (state->session == nullptr) return;
  BoundedCopyN(state->session->textArea1, sizeof state->session->textArea1, text, length);
}

// Four sides: the 4-bit width fields of the border word when the cell says
// they hold its widths, else the 2-bit style fields of the border byte.
Status GetCellBorder(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  if (!IsTableCellSignature(signature) || state->targetFound != 0 || length < kCellRecordSize) return kOk;
  state->targetFound = 1;
  const uint8_t *cell = reinterpret_cast<const uint8_t *>(record);
  int sides[4];
  if ((cell[kCellFlags] & kCellBordersInWord) != 0) {
    uint16_t word = ReadU16(cell, kCellBorderWord);
    for (int i = 0; i < 4; ++i) sides[i] = (word >> (4 * i)) & 0xF;
  } else {
    for (int i = 0; i < 4; ++i) sides[i] = (cell[kCellBorderByte] >> (2 * i)) & 0x3;
  }
  char text[32];
  int written = state->word1 >= 1 && state->word1 <= 4
                    ? std::snprintf(text, sizeof text, "%d", sides[state->word1 - 1])
                    : std::snprintf(text, sizeof text, "%d,%d,%d,%d", sides[0], sides[1], sides[2], sides[3]);
  SetTextArea0(state, text, static_cast<size_t>(written));
  return kOk;
}

// Borders from four characters: widths into the border word, styles into
// the border byte.
Status SetCellBorders(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  if (!IsTableCellSignature(signature) || *length < kCellRecordSize || state->text1 == nullptr) return kOk;
  char sides[4] = {};
  std::memcpy(sides, state->text1, strnlen(state->text1, 4));
  uint8_t *cell = EditableCopy(record, length, state, *length);
  if (cell == nullptr) return kOk;
  // Width shifts and style shifts of the sides in the order of the text.
  const int widthShift[4] = {8, 12, 0, 4};
  const int styleShift[4] = {4, 6, 0, 2};
  uint16_t word = 0;
  uint8_t styles = cell[kCellBorderByte];
  for (int i = 0; i < 4; ++i) {
    const char c = sides[i];
    int width = (c == '0' || c == 'N' || c == 'n') ? 0 : (c >= '0' && c <= '9') ? c - '0' : 0;
    word = static_cast<uint16_t>(word | (width & 0xF) << widthShift[i]);
    if (c == '0' || c == '1' || c == '2') {
      styles = static_cast<uint8_t>((styles & ~(0x3 << styleShift[i])) | (c - '0') << styleShift[i]);
    }
  }
  WriteU16(cell, kCellBorderWord, word);
  cell[kCellBorderByte] = styles;
  MarkModified(state);
  return kOk;
}

Status UnmergeCell(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  if (!IsTableCellSignature(signature) || *length < kCellRecordSize) return kOk;
  uint8_t *cell = EditableCopy(record, length, state, *length);
  if (cell == nullptr) return kOk;
  cell[kCellFlags] = static_cast<uint8_t>(cell[kCellFlags] & ~kCellMerged);
  cell[kCellRowSpan] = 1;
  cell[kCellColumnSpan] = 1;
  MarkModified(state);
  return kOk;
}

// The text of an HTML attribute record selected by word 1 (1 name, 2 id,
// 3 class, 4 style, 5 title, 6 other), never read past the record.
Status GetHTMLValue(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  if (signature != CDIDNAME && signature != CDCELLIDNAME) return kOk;
  if ((state->word2 == 1 && signature != CDIDNAME) || (state->word2 == 2 && signature != CDCELLIDNAME)) return kOk;
  if (state->word1 < 1 || state->word1 > 6 || length < kIdNameTexts) return kOk;
  // The texts stand in the order id, class, style, title, other, name.
  const size_t order[7] = {0, 5, 0, 1, 2, 3, 4};
  const size_t selected = order[state->word1];
  size_t offset = kIdNameTexts;
  for (size_t i = 0; i < selected; ++i) offset += ReadU16(record, 4 + 2 * i);
  const size_t textLength = ReadU16(record, 4 + 2 * selected);
  if (offset + textLength > length) return kOk;
  SetTextArea0(state, record + offset, textLength);
  state->targetFound = 1;
  return kOk;
}

Status TableFitToWindowRead(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  if (signature != CDTABLEBEGIN || state->targetFound != 0 || length < kTableBeginFlags + 2) return kOk;
  state->targetFound = 1;
  const bool fits = (ReadU16(record, kTableBeginFlags) & kTableFitsWindow) != 0;
  SetTextArea1(state, fits ? "TRUE" : "FALSE", fits ? 4 : 5);
  return kOk;
}

Status RowLabelRead(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  if (signature != CDROWLABEL || state->targetFound != 0 || length <= kRowLabelText) return kOk;
  state->targetFound = 1;
  const size_t available = std::min<size_t>(length - kRowLabelText, kRowLabelMaxText);
  SetTextArea1(state, record + kRowLabelText, strnlen(record + kRowLabelText, available));
  return kOk;
}

// ChangeTable: the table begin and the pre-table record take the property
// string; a timer record its new interval.
Status ChangeTable(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  const char *properties = state->text1;
  if (properties == nullptr) return kOk;
  if (IsTableBeginSignature(signature) && *length >= kTableBeginSize) {
    uint8_t *copy = EditableCopy(record, length, state, *length);
    if (copy == nullptr) return kOk;
    Status status = ApplyPropertiesToTableRecord(state->session, state, signature, copy, *length, properties, 0);
    MarkModified(state);
    return status;
  }
  if (signature == CDPRETABLE) {
    const size_t capacity = std::max<size_t>(kPreTableCopy, *length + kPreTableGrowth);
    uint8_t *copy = EditableCopy(record, length, state, capacity);
    if (copy == nullptr) return kOk;
    Status status = ApplyPropertiesToTableRecord(state->session, state, signature, copy, capacity, properties, 0);
    *length = std::min<uint32_t>(ReadU16(copy, 2), static_cast<uint32_t>(capacity));
    MarkModified(state);
    return status;
  }
  if (signature == CDTIMERINFO && *length >= kTimerInterval + 4) {
    char value[32] = {};
    if (ExtractProperty(properties, "RowCycleMilliseconds=", value) == 0) return kOk;
    uint32_t interval = 0;
    std::from_chars(value, value + std::strlen(value), interval);
    uint8_t *copy = EditableCopy(record, length, state, *length);
    if (copy == nullptr) return kOk;
    WriteU32(copy, kTimerInterval, interval);
    MarkModified(state);
  }
  return kOk;
}

// TableFitToWindow write: the fit flags of the table begin and the
// pre-table record; with the item's ForceToWindow the cells are laid out
// again from their relative widths.
Status TableFitToWindowWrite(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  ZarnoRTItem *item = ItemOf(state);
  const bool force = item != nullptr && item->context != nullptr && item->context->forceToWindow != 0;
  const bool fit = state->word2 != 0;
  if (IsTableBeginSignature(signature) && *length >= kTableBeginFlags + 2) {
    const uint32_t level = std::min<uint32_t>(state->writer.tableLevel + 1, kWriterLevels - 1);
    if (force) {
      state->fitLevels |= 1u << level;
    } else {
      state->fitLevels &= ~(1u << level);
    }
    uint8_t *copy = EditableCopy(record, length, state, *length);
    if (copy == nullptr) return kOk;
    uint16_t flags = ReadU16(copy, kTableBeginFlags);
    flags = static_cast<uint16_t>(fit ? flags | kTableFitsWindow : flags & ~kTableFitsWindow);
    WriteU16(copy, kTableBeginFlags, flags);
    MarkModified(state);
    return kOk;
  }
  const uint32_t level = std::min<uint32_t>(state->writer.tableLevel, kWriterLevels - 1);
  if (IsTableCellSignature(signature) && *length >= kCellRecordSize && (state->fitLevels & (1u << level)) != 0) {
    uint8_t *cell = EditableCopy(record, length, state, *length);
    if (cell == nullptr) return kOk;
    // The table width of the item; 0 stands for the default six inches.
    const uint32_t tableWidth = item->defaultTableWidth != 0 ? item->defaultTableWidth : 8640;
    const uint32_t width = static_cast<uint32_t>(ReadU16(cell, 8)) * tableWidth / 28800;
    const uint32_t left = cell[3] == 0 ? ReadU16(cell, 4) : state->fitRightEdge[level];
    const uint32_t right = std::min<uint32_t>(left + width, 0xFFFF);
    WriteU16(cell, 4, static_cast<uint16_t>(left));
    WriteU16(cell, 6, static_cast<uint16_t>(right));
    state->fitRightEdge[level] = static_cast<uint16_t>(right);
    MarkModified(state);
    return kOk;
  }
  if (IsTableEndSignature(signature)) {
    state->fitLevels &= ~(1u << level);
    return kOk;
  }
  if (signature == CDPRETABLE && *length >= 8) {
    uint8_t *copy = EditableCopy(record, length, state, *length);
    if (copy == nullptr) return kOk;
    uint32_t flags = ReadU32(copy, 4) & ~0x41u;
    if (fit) flags |= force ? 0x41u : 0x01u;
    WriteU32(copy, 4, flags);
    MarkModified(state);
  }
  return kOk;
}

// The left and right edge of the cell at row word 1, column word 2 (from 1).
Status CellMarginsRead(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  if (!IsTableCellSignature(signature) || length < kCellRecordSize) return kOk;
  const uint8_t *cell = reinterpret_cast<const uint8_t *>(record);
  if (cell[2] + 1u != state->word1 || cell[3] + 1u != state->word2) return kOk;
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return kStatusNoMemory;
  data->operationResults[1] = ReadU16(cell, 4);
  data->operationResults[2] = ReadU16(cell, 6);
  return kOk;
}

// The paragraph definition the merged cell takes, into retrievedDefinition:
// the writer's remembered definition of the column (from its cell in row 0)
// when it holds one, else the definition the cell's own first paragraph uses,
// else the definition in force around the table.
void TakeMergedDefinition(ChunkProcessState *state, uint8_t column) {
  uint8_t *out = state->retrievedDefinition;
  const uint32_t level = std::min<uint32_t>(state->writer.tableLevel, kWriterLevels - 1);
  if (column < kCellSlots && ReadU16(state->writer.cellDefinitions[level][column], 0) == CDPABDEFINITION) {
    std::memcpy(out, state->writer.cellDefinitions[level][column], kParagraphDefinitionSize);
    return;
  }
  BodyContext *body = CachedBodyOf(state);
  if (body != nullptr && state->currentNode != nullptr) {
    for (CDRecordNode *node = GetNextCDRecord(body, state->currentNode); node != nullptr;
         node = GetNextCDRecord(body, node)) {
      if (IsTableCellSignature(node->signature) || IsTableBeginSignature(node->signature) ||
          IsTableEndSignature(node->signature))
        break;
      if (node->signature == CDPABDEFINITION && node->data != nullptr) {
        std::memset(out, 0, kParagraphDefinitionSize);
        std::memcpy(out, node->data, std::min<size_t>(node->length, kParagraphDefinitionSize));
        WriteU16(out, 2, static_cast<uint16_t>(std::min<size_t>(node->length, kParagraphDefinitionSize)));
        return;
      }
      if (node->signature == CDPABREFERENCE && node->data != nullptr && node->length >= CDPabReferenceLayout::kSize) {
        const uint16_t id = ReadU16(node->data, CDPabReferenceLayout::kId);
        if (FindParagraphDefinition(body, node, id, kSearchBackwards | kSearchFromCurrent | kSearchFirstMatch, out))
          return;
        break;
      }
    }
  }
  if (ReadU16(state->writer.currentParagraphDefinition, 0) == CDPABDEFINITION) {
    std::memcpy(out, state->writer.currentParagraphDefinition, kParagraphDefinitionSize);
  } else {
    DefaultParagraphDefinition(out);
  }
}

// The merged cell, written in place of the last cell of the range: the cell,
// a paragraph, its definition (the first cell's edges, a new id) and a
// reference to it.
Status WriteMergedCell(const uint8_t *cell, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  using PL = CDPabDefinitionLayout;
  Status status = CopyCDUpdated(cell, signature, length, &state->writer);
  if (status == kOk) status = WriteParagraphRecord(state);
  if (status != kOk) return status;
  uint8_t definition[kParagraphDefinitionSize];
  std::memcpy(definition, state->retrievedDefinition, sizeof definition);
  const uint32_t id = ReadU16(state->writer.currentParagraphDefinition, PL::kId) + cell[3] + 1000u;
  WriteU16(definition, PL::kId, static_cast<uint16_t>(std::min<uint32_t>(id, 0xFFFF)));
  WriteU16(definition, PL::kLeftMargin, state->mergedLeft);
  WriteU16(definition, PL::kFirstLineLeftMargin, state->mergedLeft);
  if (state->mergedRight > state->mergedLeft) WriteU16(definition, PL::kRightMargin, state->mergedRight);
  status = WriteDefinition(state, definition);
  if (status != kOk) return status;
  uint8_t reference[CDPabReferenceLayout::kSize] = {};
  reference[0] = static_cast<uint8_t>(CDPABREFERENCE);
  reference[1] = static_cast<uint8_t>(CDPabReferenceLayout::kSize);
  WriteU16(reference, CDPabReferenceLayout::kId, ReadU16(definition, PL::kId));
  return CopyCDUpdated(reference, CDPABREFERENCE, sizeof reference, &state->writer);
}

// Merges the cells from row word 1, column word 2 to row word 3, column
// word 4 (from 1) of the first table the chunk meets: the cells above the
// last row are covered downwards, those of the last row left of the last
// column sideways, and the last cell spans the range and carries the merged
// paragraph (its own paragraph and reference records give way). A cell of the
// range already merged or spanning refuses the whole merge (the operation
// commits nothing).
Status MergeCells(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  if (state->mergeDropsParagraph != 0) {
    if (signature == CDPARAGRAPH || signature == CDPABREFERENCE) {
      *length = 0;
      return kOk;
    }
    if (signature != CDPABDEFINITION) state->mergeDropsParagraph = 0;
  }
  if (!IsTableCellSignature(signature) || *length < kCellRecordSize || state->targetFound != 0) return kOk;
  if (state->mergeDepth == 0) state->mergeDepth = state->tableDepth;
  if (state->tableDepth != state->mergeDepth) return kOk;  // a table nested in it
  const uint32_t firstRow = state->word1, firstColumn = state->word2, lastRow = state->word3,
                 lastColumn = state->word4;
  // Spans are bytes: a range of more than 255 rows or columns cannot be one cell.
  if (firstRow == 0 || firstColumn == 0 || lastRow < firstRow || lastColumn < firstColumn ||
      lastRow - firstRow >= 255 || lastColumn - firstColumn >= 255)
    return kStatusArgument;
  const uint8_t *in = reinterpret_cast<const uint8_t *>(*record);
  const uint32_t row = in[2] + 1u, column = in[3] + 1u;
  if (row < firstRow || row > lastRow || column < firstColumn || column > lastColumn) return kOk;
  if ((in[kCellFlags] & kCellMerged) != 0 || in[kCellRowSpan] > 1 || in[kCellColumnSpan] > 1) return kStatusArgument;
  const uint32_t level = std::min<uint32_t>(state->writer.tableLevel, kWriterLevels - 1);
  const uint32_t padding = state->writer.cellPadding[level];
  if (row == firstRow && column == firstColumn) {
    TakeMergedDefinition(state, in[3]);
    state->mergedLeft = static_cast<uint16_t>(std::min<uint32_t>(ReadU16(in, 4) + padding, 0xFFFF));
  }
  uint8_t *cell = EditableCopy(record, length, state, *length);
  if (cell == nullptr) return kOk;
  MarkModified(state);
  if (row < lastRow) {
    cell[kCellFlags] = static_cast<uint8_t>(cell[kCellFlags] | 0x08);
  } else if (column < lastColumn) {
    cell[kCellFlags] = static_cast<uint8_t>(cell[kCellFlags] | 0x04);
  }
  if (row != lastRow || column != lastColumn) {
    cell[kCellRowSpan] = 1;
    cell[kCellColumnSpan] = 1;
    return kOk;
  }
  const uint32_t right = ReadU16(cell, 6);
  state->mergedRight = static_cast<uint16_t>(right > padding ? right - padding : 0);
  cell[kCellRowSpan] = static_cast<uint8_t>(lastRow - firstRow + 1);
  cell[kCellColumnSpan] = static_cast<uint8_t>(lastColumn - firstColumn + 1);
  state->targetFound = 1;  // a merge whose last cell never came is refused by the engine
  const Status status = WriteMergedCell(cell, signature, *length, state);
  if (status != kOk) return status;
  *length = 0;  // written above with its paragraph
  state->mergeDropsParagraph = 1;
  return kOk;
}

// CellColor read: the first cell's colour index, or the 24-bit colour of a
// cell colour record of that cell, which is the more exact of the two; the
// colour also goes into text area 0 as a colour string.
Status CellColorRead(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  constexpr uint32_t kPastFirstCell = 2;
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return kStatusNoMemory;
  if (IsTableCellSignature(signature)) {
    if (state->targetFound != 0) {
      state->targetFound = kPastFirstCell;
      return kOk;
    }
    state->targetFound = 1;
    if (length < kCellRecordSize || (static_cast<uint8_t>(record[kCellFlags]) & kCellBackground) == 0) return kOk;
    data->cellColorIndex = ReadU16(record, kCellBackgroundWord);
    data->cellColorFound = 1;
    if (state->session != nullptr) {
      CalculateColorString(data->cellColorIndex, state->session->textArea0, kColorFormNames, kTextArea0Size);
      state->session->textArea0Length = static_cast<uint16_t>(strnlen(state->session->textArea0, kTextArea0Size));
    }
    return kOk;
  }
  if (signature != CDCELLCOLOR || length < kColorRecordSize || state->targetFound == kPastFirstCell) return kOk;
  if (data->cellColorFound != 0 && (state->targetFound == 0 || data->cellColorRgb != 0)) return kOk;
  const uint8_t *color = reinterpret_cast<const uint8_t *>(record);
  data->cellColorRgb = color[4] | color[5] << 8 | static_cast<uint32_t>(color[6]) << 16;
  data->cellColorFound = 1;
  if (state->session != nullptr) {
    CalculateColorStringExt(0, color, state->session->textArea0, kColorFormNames, kTextArea0Size);
    state->session->textArea0Length = static_cast<uint16_t>(strnlen(state->session->textArea0, kTextArea0Size));
  }
  return kOk;
}

// Whether CellColor writes carry a 24-bit colour in a colour record of each
// cell (a colour given by its value, not by a palette index).
bool CellColorInRecords(const ChunkProcessState *state) {
  const SessionData *data = WorkAreaOf(state);
  return data != nullptr && data->cellColorRgb != 0 && data->cellColorIndex == 0;
}

// CellColor write: every cell of the chunk takes the colour index; a 24-bit
// colour also goes into a cell colour record of each cell, the one it has
// or a new one written at the cell's end (ahead of the next cell or the
// table end). `targetFound` is clear while the current cell still lacks it.
Status CellColorWrite(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return kStatusNoMemory;
  const bool inRecords = CellColorInRecords(state);
  if (IsTableCellSignature(signature) && *length >= kCellRecordSize) {
    const uint8_t *in = reinterpret_cast<const uint8_t *>(*record);
    const bool firstCell = in[2] == 0 && in[3] == 0;
    if (inRecords && state->targetFound == 0 && state->chunkStarted == 0 && !firstCell) {
      Status status = GenerateCDColorValue(CDCELLCOLOR, data->cellColorRgb, 0, &state->writer);
      if (status != kOk) return status;
    }
    uint8_t *cell = EditableCopy(record, length, state, *length);
    if (cell == nullptr) return kOk;
    WriteU16(cell, kCellBackgroundWord, data->cellColorIndex);
    cell[kCellFlags] = static_cast<uint8_t>(cell[kCellFlags] | kCellBackground);
    state->targetFound = inRecords ? 0 : 1;
    MarkModified(state);
    return kOk;
  }
  if (IsTableEndSignature(signature)) {
    if (inRecords && state->targetFound == 0 && state->chunkStarted == 0) {
      Status status = GenerateCDColorValue(CDCELLCOLOR, data->cellColorRgb, 0, &state->writer);
      if (status != kOk) return status;
      MarkModified(state);
    }
    state->targetFound = 1;
    return kOk;
  }
  if (signature == CDCELLCOLOR && *length >= kColorRecordSize) {
    state->targetFound = 1;
    MarkModified(state);
    if (!inRecords) {
      *length = 0;  // the palette index says it all
      return kOk;
    }
    uint8_t *color = EditableCopy(record, length, state, *length);
    if (color == nullptr) return kOk;
    color[4] = static_cast<uint8_t>(data->cellColorRgb);
    color[5] = static_cast<uint8_t>(data->cellColorRgb >> 8);
    color[6] = static_cast<uint8_t>(data->cellColorRgb >> 16);
    color[7] = 0;
  }
  return kOk;
}

// RowLabel write, in the table the chunk starts in: the row's label takes
// text 1, or a new label is written at the end of the row's first cell.
Status RowLabelWrite(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  if (state->tableDepth != state->rememberedTableDepth) return kOk;
  const char *text = state->text1 != nullptr ? state->text1 : "";
  const size_t textLength = std::min(strnlen(text, state->word2 != 0 ? state->word2 : kRowLabelMaxText), kRowLabelMaxText);
  if (signature == CDROWLABEL && state->targetFound == 0) {
    const uint32_t newLength = std::max<uint32_t>(*length, kRowLabelSize);
    uint8_t *label = EditableCopy(record, length, state, newLength);
    if (label == nullptr) return kOk;
    std::memset(label + kRowLabelText, 0, newLength - kRowLabelText);
    std::memcpy(label + kRowLabelText, text, textLength);
    WriteU16(label, 2, static_cast<uint16_t>(newLength));
    *length = newLength;
    state->targetFound = 1;
    MarkModified(state);
    return kOk;
  }
  if (!IsTableCellSignature(signature) || *length < kCellRecordSize) return kOk;
  const uint8_t column = static_cast<uint8_t>((*record)[3]);
  if (column == 0) {
    state->targetFound = 0;
  } else if (column == 1 && state->targetFound == 0) {
    uint8_t label[kRowLabelSize] = {};
    WriteU16(label, 0, CDROWLABEL);
    WriteU16(label, 2, static_cast<uint16_t>(kRowLabelSize));
    std::memcpy(label + kRowLabelText, text, textLength);
    Status status = CopyCDUpdated(label, CDROWLABEL, sizeof label, &state->writer);
    if (status != kOk) return status;
    state->targetFound = 1;
    MarkModified(state);
  }
  return kOk;
}

// The innermost open bracket of the walk (0 outside any).
uint16_t InnermostBracketOf(const ChunkProcessState *state) {
  const uint32_t depth = std::min<uint32_t>(state->beginDepth, kMaxBeginDepth);
  return depth > 0 ? state->beginStack[depth] : 0;
}

// GetTableProperties: the attribute strings of the first table's records.
Status GetTableProperties(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  LSXLsiSession *session = state->session;
  if (session == nullptr) return kStatusNoMemory;
  const uint8_t *in = reinterpret_cast<const uint8_t *>(record);
  char *out = session->textArea0;
  const uint16_t code = state->word1;
  Status status = kOk;
  if (state->targetFound == 0 && signature == CDPRETABLE) {
    status = CalculateTableAttributesPRETABLEString(in, length, out, kTextArea0Size, code, &state->attributeDone);
  } else if (state->targetFound == 0 && IsTableBeginSignature(signature)) {
    state->targetFound = 1;  // only the first table is described
    status = CalculateTableAttributesTABLEBEGINString(in, length, out, kTextArea0Size, code, &state->attributeDone);
  } else if (signature == CDTIMERINFO) {
    status = CalculateTableAttributesTIMERINFOString(in, length, out, kTextArea0Size, code, &state->attributeDone);
  } else if (signature == CDTABLEDATAEXTENSION && state->targetFound == 0) {
    status = CalculateTableAttributesTABLEDATAEXTENSIONString(in, length, ItemOf(state), out, kTextArea0Size, code,
                                                             &state->attributeDone);
  } else if (signature == CDIDNAME && InnermostBracketOf(state) == CDPRETABLE) {
    status = CalculateAttributesIDNAMEString(in, length, out, kTextArea0Size, code, &state->attributeDone, "Table",
                                             19, 29);
  } else {
    return kOk;
  }
  session->textArea0Length = static_cast<uint16_t>(strnlen(out, kTextArea0Size - 1));
  return status;
}

// The six texts of an HTML attribute record stand in the order id, class,
// style, title, other, name; word 1 picks one as 1 name, 2 id, 3 class,
// 4 style, 5 title, 6 other.
size_t SelectedIdNameText(uint32_t word1) {
  const size_t order[7] = {0, 5, 0, 1, 2, 3, 4};
  return order[word1];
}

// A new HTML attribute record holding only the value, in a block sized for it.
Status WriteNewIdName(ChunkProcessState *state, uint16_t signature, const char *value, size_t valueLength) {
  const size_t total = kIdNameTexts + valueLength;
  if (total + (total & 1) > kMaxRecordLength) return kStatusArgument;
  std::vector<uint8_t> record(total + (total & 1), 0);
  WriteU16(record.data(), 0, signature);
  WriteU16(record.data(), 2, static_cast<uint16_t>(record.size()));
  WriteU16(record.data(), 4 + 2 * SelectedIdNameText(state->word1), static_cast<uint16_t>(valueLength));
  std::memcpy(record.data() + kIdNameTexts, value, valueLength);
  MarkModified(state);
  return CopyCDUpdated(record.data(), signature, static_cast<uint32_t>(record.size()), &state->writer);
}

// Whether an HTML attribute record of the table follows the pre-table record
// inside its bracket.
bool PreTableHasIdName(ChunkProcessState *state) {
  BodyContext *body = CachedBodyOf(state);
  if (body == nullptr || state->currentNode == nullptr) return false;
  for (CDRecordNode *node = GetNextCDRecord(body, state->currentNode); node != nullptr;
       node = GetNextCDRecord(body, node)) {
    if (node->signature == CDIDNAME) return true;
    if (node->signature == CDEND || node->signature == CDBEGIN || IsTableBeginSignature(node->signature)) return false;
  }
  return false;
}

// HTML attribute write (word 1 the text as in GetHTMLValue, word 2 the kind:
// 0 any, 1 table, 2 cell; text 2 the value). The record of the kind takes the
// value, rebuilt in a block sized for it when the length changes; a cell or
// a table without one gets a new record.
Status SetHTMLValue(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  if (state->word1 < 1 || state->word1 > 6 || state->word2 > 2) return kOk;
  const char *value = state->text2 != nullptr ? state->text2 : "";
  const size_t valueLength = strnlen(value, kMaxRecordLength);
  const bool tableKind = state->word2 != 2, cellKind = state->word2 != 1;
  if ((signature == CDIDNAME && tableKind) || (signature == CDCELLIDNAME && cellKind)) {
    state->targetFound = 1;
    const uint8_t *in = reinterpret_cast<const uint8_t *>(*record);
    if (*length < kIdNameTexts) return kOk;
    size_t offsets[7] = {kIdNameTexts};
    for (size_t i = 0; i < 6; ++i) offsets[i + 1] = offsets[i] + ReadU16(in, 4 + 2 * i);
    if (offsets[6] > *length) return kOk;  // damaged: left as it is
    const size_t selected = SelectedIdNameText(state->word1);
    const size_t oldLength = offsets[selected + 1] - offsets[selected];
    MarkModified(state);
    if (oldLength == valueLength) {
      uint8_t *copy = EditableCopy(record, length, state, *length);
      if (copy != nullptr) {
        std::memcpy(copy + offsets[selected], value, valueLength);
        return kOk;
      }
    }
    const size_t total = offsets[6] - oldLength + valueLength;
    if (total + (total & 1) > kMaxRecordLength) return kStatusArgument;
    std::vector<uint8_t> rebuilt(total + (total & 1), 0);
    std::memcpy(rebuilt.data(), in, offsets[selected]);
    std::memcpy(rebuilt.data() + offsets[selected], value, valueLength);
    std::memcpy(rebuilt.data() + offsets[selected] + valueLength, in + offsets[selected + 1],
                offsets[6] - offsets[selected + 1]);
    WriteU16(rebuilt.data(), 2, static_cast<uint16_t>(rebuilt.size()));
    WriteU16(rebuilt.data(), 4 + 2 * selected, static_cast<uint16_t>(valueLength));
    *length = 0;  // replaced by the rebuilt record
    return CopyCDUpdated(rebuilt.data(), signature, static_cast<uint32_t>(rebuilt.size()), &state->writer);
  }
  if (state->word2 == 2 && (IsTableCellSignature(signature) || IsTableEndSignature(signature))) {
    // The record ends the cell before: it takes one when it had none.
    const bool firstCell =
        IsTableCellSignature(signature) && *length >= kCellRecordSize && (*record)[2] == 0 && (*record)[3] == 0;
    Status status = kOk;
    if (state->targetFound == 0 && state->chunkStarted == 0 && !firstCell)
      status = WriteNewIdName(state, CDCELLIDNAME, value, valueLength);
    state->targetFound = IsTableCellSignature(signature) ? 0 : 1;
    return status;
  }
  if (state->word2 == 1 && signature == CDPRETABLE && state->targetFound == 0) {
    // The table's record stands in the pre-table bracket: a bracket is
    // written around the two when there is none; one opened by the chunk
    // start is closed here.
    const bool bracketed = InnermostBracketOf(state) == CDPRETABLE;
    const bool openedAtStart = state->chunkStarted != 0 && TargetTypeOfChunk(state) == kTargetTable;
    if (bracketed && !openedAtStart && PreTableHasIdName(state)) return kOk;
    Status status = kOk;
    if (!openedAtStart) status = GenerateCDBegin(CDPRETABLE, 1, &state->writer);
    if (status == kOk) status = CopyCDUpdated(*record, CDPRETABLE, *length, &state->writer);
    if (status == kOk && !PreTableHasIdName(state)) status = WriteNewIdName(state, CDIDNAME, value, valueLength);
    if (status == kOk) status = GenerateCDEnd(CDPRETABLE, 1, &state->writer);
    if (status != kOk) return status;
    *length = 0;  // written above, inside the bracket
    MarkModified(state);
    return kOk;
  }
  if (state->word2 != 1 && IsTableBeginSignature(signature) && state->targetFound != 0) state->targetFound = 0;
  return kOk;
}

Status SetSortKey(ChunkProcessState *state, const char *text, size_t length) {
  if (state->sortEntryCount == 0) return kOk;
  sortrow_info &entry = state->sortEntries[state->sortEntryCount - 1];
  // Not zero-filled: the tracker may hand a small request a much larger free
  // block, and clearing all of it for each row would cost a long table's sort
  // the square of its rows. Every byte of the key is written here.
  char *key = static_cast<char *>(ZARNO_ALLOCATE(state->session, length + 1, 0));
  if (key == nullptr) return kStatusNoMemory;
  std::memcpy(key, text, length);
  key[length] = '\0';
  ZarnoDeallocate(state->session, entry.key);
  entry.key = key;
  entry.keyLength = static_cast<uint16_t>(length);
  state->targetFound = 1;
  return kOk;
}

// Action 11: one entry per row of the first table of the chunk, with its
// record range, its key from exactly the key column (word 1, from 0) and
// the keep-in-place mark of title rows.
Status RowSortKeys(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  constexpr size_t kMaxKey = 1023;
  constexpr size_t kBarTitle = 14;
  if (state->sortTableDone != 0) return kOk;
  if (IsTableBeginSignature(signature)) {
    if (state->sortTableSeen != 0) ++state->sortNesting;
    return kOk;
  }
  if (IsTableEndSignature(signature)) {
    if (state->sortTableSeen == 0) return kOk;
    if (state->sortNesting > 0) {
      --state->sortNesting;
      return kOk;
    }
    if (state->sortEntryCount > 0) state->sortEntries[state->sortEntryCount - 1].lastRecord = state->recordNumber - 1;
    state->sortTableDone = 1;
    return kOk;
  }
  if (IsTableCellSignature(signature) && length >= kCellRecordSize) {
    if (state->sortNesting > 0) return kOk;
    state->sortTableSeen = 1;
    const uint8_t *cell = reinterpret_cast<const uint8_t *>(record);
    // A cell merged over rows ties them together: moved one by one, they
    // would leave the merged cell's text and the covered cells apart. Such
    // a table is not sorted.
    if ((cell[kCellFlags] & kCellCoveredByRowSpan) != 0 || cell[kCellRowSpan] > 1) {
      state->writer.errorCode = kErrorBadArgument;
      return kStatusArgument;
    }
    state->sortRow = cell[2];
    state->sortColumn = cell[3];
    if (state->sortColumn != 0) return kOk;
    if (state->sortEntryCount > 0) state->sortEntries[state->sortEntryCount - 1].lastRecord = state->recordNumber - 1;
    Status status = AddRowSortEntry(state);
    if (status != kOk) return status;
    if (state->word2 != 0 && (state->sortRow == 0 || state->sortRow < state->word3))
      state->sortEntries[state->sortEntryCount - 1].keepInPlace = 1;
    return kOk;
  }
  if (state->sortTableSeen == 0 || state->sortEntryCount == 0 || state->targetFound != 0) return kOk;
  const char *kind = state->text2 != nullptr ? state->text2 : "";
  if (signature == CDTEXT && length > CDTextLayout::kSize && strcasecmp(kind, "TEXT") == 0 &&
      state->sortColumn == state->word1 && !(state->word2 != 0 && state->sortRow == 0)) {
    return SetSortKey(state, record + CDTextLayout::kSize, std::min<size_t>(length - CDTextLayout::kSize, kMaxKey));
  }
  if (signature == CDBAR && strncasecmp(kind, "SECTION", 7) == 0 && length > kBarTitle) {
    return SetSortKey(state, record + kBarTitle, strnlen(record + kBarTitle, std::min<size_t>(length - kBarTitle, kMaxKey)));
  }
  if (signature == CDROWLABEL && (strncasecmp(kind, "TABLABEL", 8) == 0 || strncasecmp(kind, "ROWLABEL", 8) == 0) &&
      state->sortColumn == state->word1 && length > kRowLabelText) {
    const size_t available = std::min<size_t>(length - kRowLabelText, kRowLabelMaxText);
    return SetSortKey(state, record + kRowLabelText, strnlen(record + kRowLabelText, available));
  }
  return kOk;
}

// Action 2 (the older key collection, issued by no method): the chunk start
// step appends the entry and the end step closes it; each record step only
// looks for the operation's one key and stores it with the last entry.
Status RowSortKeysOld(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  constexpr size_t kMaxKey = 1023;
  constexpr size_t kBarTitle = 14;
  constexpr size_t kOleNameLength = 12, kOleName = 18;
  constexpr size_t kButtonText = 16;
  if (IsTableCellSignature(signature) && length >= kCellRecordSize) {
    state->sortColumn = reinterpret_cast<const uint8_t *>(record)[3];
    return kOk;
  }
  if (state->sortEntryCount == 0 || state->targetFound != 0) return kOk;
  const char *kind = state->text2 != nullptr ? state->text2 : "";
  if (signature == CDTEXT && length > CDTextLayout::kSize && strcasecmp(kind, "TEXT") == 0 &&
      state->sortColumn == state->word1) {
    return SetSortKey(state, record + CDTextLayout::kSize, std::min<size_t>(length - CDTextLayout::kSize, kMaxKey));
  }
  if (signature == CDBAR && strncasecmp(kind, "SECTION", 7) == 0 && length > kBarTitle) {
    return SetSortKey(state, record + kBarTitle, strnlen(record + kBarTitle, std::min<size_t>(length - kBarTitle, kMaxKey)));
  }
  if (signature == CDOLEBEGIN && strncasecmp(kind, "OLEFileName", 11) == 0 && length > kOleName) {
    const size_t nameLength = ReadU16(reinterpret_cast<const uint8_t *>(record), kOleNameLength);
    return SetSortKey(state, record + kOleName, std::min({nameLength, length - kOleName, kMaxKey}));
  }
  if (signature == CDBUTTON && strncasecmp(kind, "BUTTON", 6) == 0 && length > kButtonText) {
    return SetSortKey(state, record + kButtonText,
                      strnlen(record + kButtonText, std::min<size_t>(length - kButtonText, kMaxKey)));
  }
  return kOk;
}

// Action 2355 after the chunk's start (rows appended at the start are the
// start step's): the rows (the record range action 1 left in the work area)
// are copied in ahead of the end of the chunk's table, whose pre-table record
// counts one row more.
Status AppendRowRecord(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  constexpr size_t kPreTableRows = 8;
  if (state->chunk == nullptr || state->chunk->insertionPosition == 0) return kOk;
  if (IsTableEndSignature(signature) && state->targetFound == 0 &&
      state->rememberedTableDepth == state->tableDepth) {  // the walk has left the table already
    SessionData *data = WorkAreaOf(state);
    if (data == nullptr) return kStatusNoMemory;
    state->removeFirst = data->firstRecordNumber;
    state->removeLast = data->lastRecordNumber;
    const Status status = AppendChunk(state->chunk, state, 0);
    state->removeFirst = 0;
    state->removeLast = 0;
    if (status != kOk) return status;
    state->targetFound = 1;
    MarkModified(state);
    return kOk;
  }
  if (signature != CDPRETABLE || *length <= kPreTableRows) return kOk;
  uint8_t *copy = EditableCopy(record, length, state, *length);
  if (copy == nullptr) return kOk;
  copy[kPreTableRows] = static_cast<uint8_t>(copy[kPreTableRows] + 1);
  MarkModified(state);
  return kOk;
}

}  // namespace

// A new row entry for the sort; the array grows by doubling so that a long
// table costs no more than its rows.
ZarnoStatus AddRowSortEntry(ChunkProcessState *state) {
  LSXLsiSession *session = state->session;
  if (state->sortEntryCount == 0xFFFF) return kStatusNoMemory;
  if (state->sortEntries == nullptr) state->sortEntryCapacity = 0;
  if (state->sortEntryCount >= state->sortEntryCapacity) {
    // Entries handed over from elsewhere carry no capacity: room for at
    // least one more than they hold.
    uint32_t capacity = std::max<uint32_t>(16u, state->sortEntryCapacity * 2u);
    capacity = std::max<uint32_t>(capacity, state->sortEntryCount + 1u);
    if (capacity > 0xFFFF) capacity = 0xFFFF;
    auto *entries = static_cast<sortrow_info *>(ZARNO_ALLOCATE(session, sizeof(sortrow_info) * capacity, 1));
    if (entries == nullptr) return kStatusNoMemory;
    for (uint16_t i = 0; i < state->sortEntryCount; ++i) entries[i] = state->sortEntries[i];
    if (state->sortEntries != nullptr) ZarnoDeallocate(session, state->sortEntries);
    state->sortEntries = entries;
    state->sortEntryCapacity = static_cast<uint16_t>(capacity);
  }
  // The empty key, not zero-filled for the reason SetSortKey gives.
  char *key = static_cast<char *>(ZARNO_ALLOCATE(session, 1, 0));
  if (key == nullptr) return kStatusNoMemory;
  key[0] = '\0';
  sortrow_info &entry = state->sortEntries[state->sortEntryCount];
  entry = sortrow_info{};
  entry.firstRecord = state->recordNumber;
  entry.lastRecord = state->recordNumber;
  entry.key = key;
  state->sortEntryCount = static_cast<uint16_t>(state->sortEntryCount + 1);
  state->targetFound = 0;
  return kOk;
}

ZarnoStatus CellColorAtChunkStart(ChunkProcessState *state) {
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return kStatusNoMemory;
  data->cellColorIndex = 0;
  data->cellColorRgb = 0;
  data->cellColorFound = 0;
  state->targetFound = 0;
  if (state->action != kActionCellColorWrite) return kOk;
  uint16_t index = 0;
  uint32_t rgb = 0;
  const Status status = ParseColorString(state->text1, &index, &rgb);
  if (status != kOk) return status;
  data->cellColorIndex = index;
  data->cellColorRgb = rgb;
  return kOk;
}

ZarnoStatus CellColorAtChunkEnd(ChunkProcessState *state) {
  if (state->targetFound != 0 || !CellColorInRecords(state)) return kOk;
  state->targetFound = 1;
  MarkModified(state);
  return GenerateCDColorValue(CDCELLCOLOR, WorkAreaOf(state)->cellColorRgb, 0, &state->writer);
}

ZarnoStatus TableActionStep(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state,
                            bool *handled) {
  *handled = true;
  switch (state->action) {
    case kActionGetCellBorder:
      return GetCellBorder(*record, signature, *length, state);
    case kActionCellBorders:
      return SetCellBorders(record, signature, length, state);
    case kActionUnmergeCells:
      return UnmergeCell(record, signature, length, state);
    case kActionGetHTMLValue:
      return GetHTMLValue(*record, signature, *length, state);
    case kActionTableFitToWindowRead:
      return TableFitToWindowRead(*record, signature, *length, state);
    case kActionRowLabelRead:
      return RowLabelRead(*record, signature, *length, state);
    case kActionChangeTable:
      return ChangeTable(record, signature, length, state);
    case kActionRowSortKeys:
      return RowSortKeys(*record, signature, *length, state);
    case kActionRowSortKeysOld:
      return RowSortKeysOld(*record, signature, *length, state);
    case kActionCellMarginsRead:
      return CellMarginsRead(*record, signature, *length, state);
    case kActionMergeCells:
      return MergeCells(record, signature, length, state);
    case kActionTableFitToWindowWrite:
      return TableFitToWindowWrite(record, signature, length, state);
    case kActionAppendRow:
      return AppendRowRecord(record, signature, length, state);
    case kActionCellColorRead:
      return CellColorRead(*record, signature, *length, state);
    case kActionCellColorWrite:
      return CellColorWrite(record, signature, length, state);
    case kActionRowLabelWrite:
      return RowLabelWrite(record, signature, length, state);
    case kActionGetTableProperties:
      return GetTableProperties(*record, signature, *length, state);
    case kActionSetHTMLValue:
      return SetHTMLValue(record, signature, length, state);
    default:
      *handled = false;
      return kOk;
  }
}

}  // namespace corvel
