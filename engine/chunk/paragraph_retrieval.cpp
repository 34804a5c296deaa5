// Paragraph definitions and table cells found among an item's records.
#include <algorithm>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/paragraph_definition.h"
#include "corvel/record_retrieval.h"
#include "corvel/chunk_process.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "process/action_support.h"

using namespace corvel;

namespace {

using L = CDPabDefinitionLayout;

// The structure kind of a paragraph definition: its size is the length the
// default definition carries.
constexpr uint16_t kParagraphDefinitionKind = 110;

// A definition node whose id can be read.
bool IsDefinition(const CDRecordNode *node) {
  // The length must reach past the id word so that reading the id stays inside the record.
  return node->signature == CDPABDEFINITION && node->data != nullptr && node->length >= L::kId + 2;
}

bool Takes(const CDRecordNode *node, uint16_t id, const uint8_t *out) {
  if (!IsDefinition(node)) return false;
  const uint16_t found = ReadU16(node->data, L::kId);
  // Only ids at least as high as the one already in `out` qualify, so a search that does not stop
  // at the first hit ends on the highest matching id. Example: forward ids 3, 5, 4 take 3 and then
  // 5, and skip 4. The default definition's id 0 lets any first hit in.
  return (id == kAnyParagraphId || found == id) && found >= ReadU16(out, L::kId);
}

CDRecordNode *LastNode(BodyContext *body) {
  // Starts from the cached last node when there is one, but still walks forward to the real tail.
  // An empty body gives null.
  CDRecordNode *node = body->lastNode != nullptr ? body->lastNode : body->firstNode;
  while (node != nullptr && node->next != nullptr) node = node->next;
  return node;
}

// Byte offset of a table cell's row span.
constexpr size_t kCellRowSpan = 14;

}  // namespace

namespace corvel {

void DefaultParagraphDefinition(uint8_t *out) {
  // The definition starts zeroed. Its length comes from the canonical size of the kind, or falls
  // back to the fixed size when that size is 0 or would not fit the buffer.
  std::memset(out, 0, L::kSize);
  uint16_t length = NotesCanonicalSize(kParagraphDefinitionKind);
  if (length == 0 || length > L::kSize) length = static_cast<uint16_t>(L::kFixedSize);
  WriteU16(out, 0, CDPABDEFINITION);
  WriteU16(out, 2, length);
  // Left and first-line margins of 1440 and one tab at 720.
  WriteU16(out, L::kLeftMargin, 1440);
  WriteU16(out, L::kFirstLineLeftMargin, 1440);
  WriteU16(out, L::kTabPositions, 720);
}

bool FindParagraphDefinition(BodyContext *body, CDRecordNode *current, uint16_t id, uint16_t flags, uint8_t *out) {
  // `out` holds the default before any search, so it is usable even when the search finds nothing
  // and false is returned.
  DefaultParagraphDefinition(out);
  if (body == nullptr) return false;
  bool taken = false;
  const bool first = (flags & kSearchFirstMatch) != 0;
  // A backward and a forward pass can both run when both flags are set. Both go through Takes, so
  // the second pass only replaces a hit with an equal or higher id.
  if (flags & kSearchBackwards) {
    CDRecordNode *node = (flags & kSearchFromCurrent) ? current : LastNode(body);
    for (; node != nullptr; node = node->previous) {
      if (!Takes(node, id, out)) continue;
      CopyParagraphDefinition(out, node->data, node->length);
      taken = true;
      if (first) break;
    }
  }
  // The forward pass is skipped only when a first-match search already took a definition with a
  // nonzero id in the backward pass.
  if ((flags & kSearchForwards) && !(first && ReadU16(out, L::kId) != 0)) {
    CDRecordNode *node = (flags & kSearchFromCurrent) ? current : body->firstNode;
    for (; node != nullptr; node = node->next) {
      if (!Takes(node, id, out)) continue;
      CopyParagraphDefinition(out, node->data, node->length);
      taken = true;
      if (first) break;
    }
  }
  return taken;
}

uint16_t HighestParagraphId(const BodyContext *body, uint16_t atLeast) {
  // `atLeast` is a floor: the result never drops below it, and a null body returns it unchanged.
  uint16_t highest = atLeast;
  if (body == nullptr) return highest;
  for (const CDRecordNode *node = body->firstNode; node != nullptr; node = node->next) {
    if (IsDefinition(node)) highest = std::max(highest, ReadU16(node->data, L::kId));
  }
  return highest;
}

bool FindTargetCell(const BodyContext *body, uint32_t recordNumber, TargetCell *cell) {
  *cell = TargetCell{};
  if (body == nullptr || recordNumber == 0) return false;
  bool found = false;
  // Records are numbered from 1 in list order, counting every kind, so a recordNumber of 0 never
  // matches.
  uint32_t number = 0;
  for (const CDRecordNode *node = body->firstNode; node != nullptr; node = node->next) {
    ++number;
    // Cells before the target are passed over. Once the target is found, the next table-end record
    // stops the walk.
    if (!IsTableCellSignature(node->signature) || number < recordNumber) {
      // The target's table has ended.
      if (found && IsTableEndSignature(node->signature)) break;
      continue;
    }
    // A cell too short to hold its column is counted but not examined.
    if (node->data == nullptr || node->length <= CDTableCellLayout::kColumn) continue;
    const uint8_t row = ReadU8(node->data, CDTableCellLayout::kRow);
    const uint8_t column = ReadU8(node->data, CDTableCellLayout::kColumn);
    if (number == recordNumber) {
      // Row and column are stored from 0 and reported from 1.
      cell->row = static_cast<uint16_t>(row + 1);
      cell->column = static_cast<uint16_t>(column + 1);
      found = true;
    }
    if (!found) continue;
    // A span is read only when the record is long enough. A span of 0 is treated like 1.
    const uint8_t rowSpan = node->length > kCellRowSpan ? ReadU8(node->data, kCellRowSpan) : 0;
    const uint8_t columnSpan =
        node->length > CDTableCellLayout::kColumnSpan ? ReadU8(node->data, CDTableCellLayout::kColumnSpan) : 0;
    if (rowSpan <= 1 && columnSpan <= 1) continue;
    // A spanning cell is stored at the last row and column it covers.
    const int32_t top = row + 2 - rowSpan;
    const int32_t left = column + 2 - columnSpan;
    if (cell->row >= top && cell->row <= row + 1 && cell->column >= left && cell->column <= column + 1) {
      cell->coveringRow = static_cast<uint16_t>(row + 1);
      cell->coveringColumn = static_cast<uint16_t>(column + 1);
      break;
    }
  }
  return found;
}

}  // namespace corvel

ZarnoStatus RetrievePABDEF(uint16_t id, uint16_t flags, ChunkProcessState *state) {
  if (state == nullptr) return kOk;
  state->requestedDefinitionId = id;
  // The result lands in state->retrievedDefinition. Whether a definition was found is not
  // reported, and the call always returns kOk.
  FindParagraphDefinition(CachedBodyOf(state), state->currentNode, id, flags, state->retrievedDefinition);
  return kOk;
}

void SetLastPABID(ChunkProcessState *state) {
  if (state == nullptr) return;
  // Raises definitionInUse to the highest id in the body; it never lowers it.
  state->definitionInUse = HighestParagraphId(CachedBodyOf(state), state->definitionInUse);
}

// The cell is looked up in the item's cached records, the list whose record
// numbers the engine counts; the note's stored items can hold other records
// while the item caches its changes.
ZarnoStatus RetrieveTargetCell(uint32_t recordNumber, ChunkProcessState *state) {
  if (state == nullptr) return kStatusArgument;
  ZarnoRTItem *item = state->chunk != nullptr ? state->chunk->item : nullptr;
  if (item != nullptr) {
    state->sourceDatabase = item->databaseHandle;
    state->sourceNote = item->noteHandle;
  }
  // The counters and result words are reset on every call, so results from an earlier lookup never
  // carry over. word3/word4 receive the target's row and column, and word1/word2 the covering
  // cell's.
  state->recordNumber = 0;
  state->word1 = state->word2 = state->word3 = state->word4 = 0;
  state->writer.errorCode = 0;
  state->checkedRecordNumber = recordNumber;
  BodyContext *body = CachedBodyOf(state);
  if (body == nullptr || body->firstNode == nullptr) return kStatusArgument;
  for (CDRecordNode *node = body->firstNode; node != nullptr; node = node->next) {
    // The per-record step returns kStatusArgument to stop the walk, either at a table end past the
    // target or at a covering cell. The outer call still returns kOk, and callers read the result
    // words.
    if (RetrieveTargetCell_OneCDRecord(node->data, node->signature, node->length, state) != kOk) break;
    if (state->word1 != 0) break;
  }
  return kOk;
}

ZarnoStatus RetrieveTargetCell_OneCDRecord(const char *record, uint16_t signature, uint32_t length,
                                           ChunkProcessState *state) {
  ++state->recordNumber;
  const bool cell = IsTableCellSignature(signature);
  if (!cell || state->recordNumber < state->checkedRecordNumber) {
    const bool tableEnd = IsTableEndSignature(signature);
    // A table end counted after the target stops the caller's loop. Every other non-cell record,
    // and any cell before the target, lets it continue.
    return tableEnd && state->recordNumber > state->checkedRecordNumber ? kStatusArgument : kOk;
  }
  // The record is already counted, so a short cell still advances the numbering.
  if (record == nullptr || length <= CDTableCellLayout::kColumn) return kOk;
  const uint8_t row = ReadU8(record, CDTableCellLayout::kRow);
  const uint8_t column = ReadU8(record, CDTableCellLayout::kColumn);
  if (state->recordNumber == state->checkedRecordNumber) {
    state->word3 = static_cast<uint16_t>(row + 1);
    state->word4 = static_cast<uint16_t>(column + 1);
  }
  const uint8_t rowSpan = length > kCellRowSpan ? ReadU8(record, kCellRowSpan) : 0;
  const uint8_t columnSpan = length > CDTableCellLayout::kColumnSpan ? ReadU8(record, CDTableCellLayout::kColumnSpan) : 0;
  if (rowSpan <= 1 && columnSpan <= 1) return kOk;
  const int32_t top = row + 2 - rowSpan;
  const int32_t left = column + 2 - columnSpan;
  // Same coverage test as FindTargetCell, using the target position held in word3/word4.
  if (state->word3 >= top && state->word3 <= row + 1 && state->word4 >= left && state->word4 <= column + 1) {
    state->word1 = static_cast<uint16_t>(row + 1);
    state->word2 = static_cast<uint16_t>(column + 1);
    return kStatusArgument;
  }
  return kOk;
}
