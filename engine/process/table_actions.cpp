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

#include "corvel/apply_properties.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_tables.h"
#include "corvel/property_string.h"
#include "corvel/memory_tracker.h"
#include "corvel/record_writer.h"
#include "corvel/record_copy.h"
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
constexpr size_t kTableBeginFlags = 12;
constexpr uint16_t kTableFitsWindow = 0x0001;
constexpr size_t kIdNameTexts = 26;
constexpr size_t kRowLabelText = 4;
constexpr size_t kRowLabelMaxText = 127;
constexpr size_t kTimerInterval = 2;
constexpr size_t kPreTableCopy = 144;   // room ApplyPropertiesToTableRecord may fill
constexpr size_t kPreTableGrowth = 50;
constexpr size_t kTableBeginSize = 14;

bool IsCell(uint16_t signature) { return signature == CDTABLECELL || signature == CDNESTEDTABLECELL; }
bool IsTableBegin(uint16_t signature) { return signature == CDTABLEBEGIN || signature == CDNESTEDTABLEBEGIN; }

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
  if (!IsCell(signature) || state->targetFound != 0 || length < kCellRecordSize) return kOk;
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
  if (!IsCell(signature) || *length < kCellRecordSize || state->text1 == nullptr) return kOk;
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
  if (!IsCell(signature) || *length < kCellRecordSize) return kOk;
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
  if (IsTableBegin(signature) && *length >= kTableBeginSize) {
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
  if (IsTableBegin(signature) && *length >= kTableBeginFlags + 2) {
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
  if (IsCell(signature) && *length >= kCellRecordSize && (state->fitLevels & (1u << level)) != 0) {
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
  if ((signature == CDTABLEEND || signature == CDNESTEDTABLEEND)) {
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
  if (!IsCell(signature) || length < kCellRecordSize) return kOk;
  const uint8_t *cell = reinterpret_cast<const uint8_t *>(record);
  if (cell[2] + 1u != state->word1 || cell[3] + 1u != state->word2) return kOk;
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return kStatusNoMemory;
  data->operationResults[1] = ReadU16(cell, 4);
  data->operationResults[2] = ReadU16(cell, 6);
  return kOk;
}

// Merges the cells from row word 1, column word 2 to row word 3, column
// word 4 (from 1): the cells above the last row are covered downwards, those
// of the last row left of the last column sideways, and the last cell spans
// the range. A cell of the range already merged or spanning refuses the
// whole merge (the operation commits nothing).
Status MergeCells(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  if (!IsCell(signature) || *length < kCellRecordSize) return kOk;
  const uint32_t firstRow = state->word1, firstColumn = state->word2, lastRow = state->word3,
                 lastColumn = state->word4;
  if (firstRow == 0 || firstColumn == 0 || lastRow < firstRow || lastColumn < firstColumn) return kStatusArgument;
  const uint8_t *in = reinterpret_cast<const uint8_t *>(*record);
  const uint32_t row = in[2] + 1u, column = in[3] + 1u;
  if (row < firstRow || row > lastRow || column < firstColumn || column > lastColumn) return kOk;
  if ((in[kCellFlags] & kCellMerged) != 0 || in[kCellRowSpan] > 1 || in[kCellColumnSpan] > 1) return kStatusArgument;
  uint8_t *cell = EditableCopy(record, length, state, *length);
  if (cell == nullptr) return kOk;
  if (row < lastRow) {
    cell[kCellFlags] = static_cast<uint8_t>(cell[kCellFlags] | 0x08);
  } else if (column < lastColumn) {
    cell[kCellFlags] = static_cast<uint8_t>(cell[kCellFlags] | 0x04);
  }
  if (row == lastRow && column == lastColumn) {
    cell[kCellRowSpan] = static_cast<uint8_t>(lastRow - firstRow + 1);
    cell[kCellColumnSpan] = static_cast<uint8_t>(lastColumn - firstColumn + 1);
    state->targetFound = 1;  // a merge whose last cell never came is refused by the engine
  } else {
    cell[kCellRowSpan] = 1;
    cell[kCellColumnSpan] = 1;
  }
  MarkModified(state);
  return kOk;
}

Status SetSortKey(ChunkProcessState *state, const char *text, size_t length) {
  if (state->sortEntryCount == 0) return kOk;
  sortrow_info &entry = state->sortEntries[state->sortEntryCount - 1];
  char *key = static_cast<char *>(ZARNO_ALLOCATE(state->session, length + 1, 1));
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
  if (IsTableBegin(signature)) {
    if (state->sortTableSeen != 0) ++state->sortNesting;
    return kOk;
  }
  if (signature == CDTABLEEND || signature == CDNESTEDTABLEEND) {
    if (state->sortTableSeen == 0) return kOk;
    if (state->sortNesting > 0) {
      --state->sortNesting;
      return kOk;
    }
    if (state->sortEntryCount > 0) state->sortEntries[state->sortEntryCount - 1].lastRecord = state->recordNumber - 1;
    state->sortTableDone = 1;
    return kOk;
  }
  if (IsCell(signature) && length >= kCellRecordSize) {
    if (state->sortNesting > 0) return kOk;
    state->sortTableSeen = 1;
    const uint8_t *cell = reinterpret_cast<const uint8_t *>(record);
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

// Action 2355 after the chunk's start (rows appended at the start are the
// start step's): the rows (the record range action 1 left in the work area)
// are copied in ahead of the end of the chunk's table, whose pre-table record
// counts one row more.
Status AppendRowRecord(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  constexpr size_t kPreTableRows = 8;
  if (state->chunk == nullptr || state->chunk->insertionPosition == 0) return kOk;
  if ((signature == CDTABLEEND || signature == CDNESTEDTABLEEND) && state->targetFound == 0 &&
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
  char *key = static_cast<char *>(ZARNO_ALLOCATE(session, 1, 1));
  if (key == nullptr) return kStatusNoMemory;
  sortrow_info &entry = state->sortEntries[state->sortEntryCount];
  entry = sortrow_info{};
  entry.firstRecord = state->recordNumber;
  entry.lastRecord = state->recordNumber;
  entry.key = key;
  state->sortEntryCount = static_cast<uint16_t>(state->sortEntryCount + 1);
  state->targetFound = 0;
  return kOk;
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
    case kActionCellMarginsRead:
      return CellMarginsRead(*record, signature, *length, state);
    case kActionMergeCells:
      return MergeCells(record, signature, length, state);
    case kActionTableFitToWindowWrite:
      return TableFitToWindowWrite(record, signature, length, state);
    case kActionAppendRow:
      return AppendRowRecord(record, signature, length, state);
    default:
      *handled = false;
      return kOk;
  }
}

}  // namespace corvel
