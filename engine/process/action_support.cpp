// Services shared by the chunk-edge steps and the text, font and paragraph
// actions of the engine.
#include "process/action_support.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/font_string.h"
#include "corvel/memory_tracker.h"
#include "corvel/messages.h"
#include "corvel/paragraph_definition.h"
#include "corvel/record_primitives.h"
#include "corvel/record_retrieval.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

namespace {

// Set in a definition's flags word when a hide-when formula record is written right after that
// definition.
constexpr uint16_t kHideWhenFlag = 0x0800;  // the paragraph has a hide-when formula

}  // namespace

namespace corvel {

namespace {

constexpr size_t kHideFormulaHeader = 14;  // signature, length, definition id, eight reserved bytes
// Offset of the definition id word that ties a formula record to its paragraph definition.
constexpr size_t kHideFormulaId = 4;

}  // namespace

// Each accessor accepts a null state or a missing link on the way and returns null (or 0), so
// callers only test the one result.
ZarnoRTItem *ItemOf(const ChunkProcessState *state) {
  return state != nullptr && state->chunk != nullptr ? state->chunk->item : nullptr;
}

BodyContext *CachedBodyOf(const ChunkProcessState *state) {
  ZarnoRTItem *item = ItemOf(state);
  return item != nullptr && item->context != nullptr ? item->context->cachedBody : nullptr;
}

SessionData *WorkAreaOf(const ChunkProcessState *state) {
  return state != nullptr && state->session != nullptr ? state->session->data : nullptr;
}

void MarkModified(ChunkProcessState *state) {
  if (ZarnoRTItem *item = ItemOf(state)) item->modified = 1;
}

uint16_t TargetTypeOfChunk(const ChunkProcessState *state) {
  return state != nullptr && state->chunk != nullptr ? state->chunk->targetType : 0;
}

uint32_t QueuedCount(const ChunkProcessState *state) {
  const SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return 0;
  // The stored count is capped at the queue's limit, so a count above it never indexes past the
  // array.
  return std::min<uint32_t>(data->obsoleteCount, static_cast<uint32_t>(kObsoleteDefinitionLimit));
}

ZarnoStatus QueueDefinition(ChunkProcessState *state, const uint8_t *definition, const char *fullMessage,
                            uint32_t *countBefore) {
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return kStatusNoMemory;
  const uint32_t count = QueuedCount(state);
  if (countBefore != nullptr) *countBefore = count;
  // A full queue is refused before anything is allocated. The count passed back through
  // countBefore still reports the full count.
  if (count >= kObsoleteDefinitionLimit) {
    ShowUserMessage(fullMessage);
    return kStatusNoMemory;
  }
  // The nothrow new turns an allocation failure into a status instead of an exception.
  uint8_t *copy = new (std::nothrow) uint8_t[kParagraphDefinitionSize];
  if (copy == nullptr) return kStatusNoMemory;
  // The definition's own length word at offset 2 bounds the copy. For example, a 70-byte
  // definition copies 70 bytes, and a longer one is cut at kParagraphDefinitionSize.
  CopyParagraphDefinition(copy, definition, std::min<size_t>(ReadU16(definition, 2), kParagraphDefinitionSize));
  // The slot index is the capped count, so entries fill in order and the new count is one past the
  // slot just used.
  data->obsoleteDefinitions[count] = copy;
  data->obsoleteCount = count + 1;
  return kOk;
}

// The scan runs from the front, so with duplicate ids the earliest queued copy wins. Without a
// session work area the count is 0 and the result is -1.
int32_t QueuedDefinitionIndex(const ChunkProcessState *state, uint16_t id) {
  const SessionData *data = WorkAreaOf(state);
  const uint32_t count = QueuedCount(state);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *queued = data->obsoleteDefinitions[i];
    if (queued != nullptr && ReadU16(queued, CDPabDefinitionLayout::kId) == id) return static_cast<int32_t>(i);
  }
  return -1;
}

bool WriterInTable(const ChunkProcessState *state) {
  // Levels beyond kMaxTableLevel share the last slot, so deep nesting never reads past the
  // per-level arrays.
  const uint32_t level = std::min<uint32_t>(state->writer.tableLevel, kMaxTableLevel);
  return state->writer.inTable[level] != 0;
}

uint8_t *CurrentCellDefinition(ChunkProcessState *state) {
  const uint32_t level = std::min<uint32_t>(state->writer.tableLevel, kMaxTableLevel);
  const uint16_t column = state->writer.cellColumn[level];
  // A record's column byte runs to 255; only the first 64 columns keep a
  // definition.
  if (column >= kCellSlots) return nullptr;
  return state->writer.cellDefinitions[level][column];
}

void CellParagraphDefinition(ChunkProcessState *state, uint16_t referenceId, uint8_t *out) {
  const uint8_t *slot = CurrentCellDefinition(state);
  // A slot counts only when it starts with a definition signature; otherwise the backward search
  // below is used.
  if (slot != nullptr && ReadU16(slot, 0) == CDPABDEFINITION) {
    std::memcpy(out, slot, kParagraphDefinitionSize);
    return;
  }
  uint8_t own[kParagraphDefinitionSize];
  // Searches back from the current record for the first definition with the referenced id. When
  // none is found, `out` keeps what it had.
  if (FindParagraphDefinition(CachedBodyOf(state), state->currentNode, referenceId,
                              kSearchBackwards | kSearchFromCurrent | kSearchFirstMatch, own)) {
    std::memcpy(out, own, sizeof own);
  }
}

void TakeCellPosition(ChunkProcessState *state, const char *record, uint32_t length) {
  // A record too short to reach the column byte leaves the position unchanged.
  if (record == nullptr || length <= CDTableCellLayout::kColumn) return;
  const uint32_t level = std::min<uint32_t>(state->writer.tableLevel, kMaxTableLevel);
  state->writer.cellColumn[level] = ReadU8(record, CDTableCellLayout::kColumn);
  state->writer.cellRow[level] = ReadU8(record, CDTableCellLayout::kRow);
}

ZarnoStatus WriteParagraphRecord(ChunkProcessState *state) {
  // The paragraph record kept in the state is stamped by CopyCDUpdated each time it is written.
  return CopyCDUpdated(state->paragraphRecord, CDPARAGRAPH, sizeof state->paragraphRecord, &state->writer);
}

ZarnoStatus WriteCurrentReference(ChunkProcessState *state) {
  uint8_t *reference = state->writer.currentParagraphReference;
  // The first two bytes are rewritten as the signature and length before each write, so the buffer
  // always goes out as a whole reference record. Only the id changes between writes.
  reference[0] = static_cast<uint8_t>(CDPABREFERENCE);
  reference[1] = static_cast<uint8_t>(CDPabReferenceLayout::kSize);
  return CopyCDUpdated(reference, CDPABREFERENCE, CDPabReferenceLayout::kSize, &state->writer);
}

ZarnoStatus WriteDefinition(ChunkProcessState *state, const uint8_t *definition) {
  uint16_t length = ReadU16(definition, 2);
  // A definition kept by the engine is never longer than its 90-byte copy.
  if (length < CDPabDefinitionLayout::kFixedSize || length > kParagraphDefinitionSize) {
    // A length below the fixed part or above the kept copy is treated as the whole 90 bytes. For
    // example, a stored length of 0 writes 90 bytes.
    length = static_cast<uint16_t>(kParagraphDefinitionSize);
  }
  uint8_t copy[kParagraphDefinitionSize];
  // Works on a copy, so the caller's definition (possibly the writer's current one) keeps its own
  // length word.
  std::memcpy(copy, definition, kParagraphDefinitionSize);
  WriteU16(copy, 2, length);
  return CopyCDUpdated(copy, CDPABDEFINITION, length, &state->writer);
}

ZarnoStatus WriteCurrentDefinition(ChunkProcessState *state) {
  return WriteDefinition(state, state->writer.currentParagraphDefinition);
}

ZarnoStatus WriteHideFormula(ChunkProcessState *state, uint16_t definitionId, const char *formula, size_t length) {
  // Records keep an even length: a 5-byte formula gives 14 + 5 = 19, padded to 20.
  size_t total = kHideFormulaHeader + length;
  if (total & 1) ++total;
  // The padded size is checked before any allocation; a record larger than the largest allowed is
  // refused.
  if (total > kMaxRecordLength) return kStatusArgument;
  uint8_t *record = static_cast<uint8_t *>(ZARNO_ALLOCATE(state->session, total, 1));
  if (record == nullptr) return kStatusNoMemory;
  WriteU16(record, 0, CDPABHIDE);
  WriteU16(record, 2, static_cast<uint16_t>(total));
  WriteU16(record, kHideFormulaId, definitionId);
  if (length > 0) std::memcpy(record + kHideFormulaHeader, formula, length);
  // The tracked block is released after the copy, whether or not the copy succeeded.
  ZarnoStatus status = CopyCDUpdated(record, CDPABHIDE, static_cast<uint32_t>(total), &state->writer);
  ZarnoDeallocate(state->session, record);
  return status;
}

ZarnoStatus WriteEmptyText(ChunkProcessState *state, bool lastHeader) {
  ZarnoRTItem *item = ItemOf(state);
  // With lastHeader set, the item's default text record is the header. Otherwise the header is
  // null, and GenerateCDText decides which header to use.
  const void *header = lastHeader && item != nullptr && item->context != nullptr ? item->context->defaultTextRecord
                                                                                 : nullptr;
  return GenerateCDText("", 0, header, &state->writer);
}

void PrepareTextHeader(ChunkProcessState *state, bool fontGiven, uint8_t *header) {
  ZarnoRTItem *item = ItemOf(state);
  if (item != nullptr && item->context != nullptr) {
    // The item's default text record is the starting point. The fixed bytes below serve only when
    // there is no item context.
    std::memcpy(header, item->context->defaultTextRecord, CDTextLayout::kSize);
  } else {
    const uint8_t fallback[CDTextLayout::kSize] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
    std::memcpy(header, fallback, sizeof fallback);
  }
  SessionData *data = WorkAreaOf(state);
  // Without a session work area, the header stays as copied and no override state is touched.
  if (data == nullptr) return;
  // The font override applies when the item's pen is permanent or the action gave a font.
  // Otherwise the earlier override colour and effects are cleared, so later text does not inherit
  // them.
  if ((item != nullptr && item->permanentPen != 0) || fontGiven) {
    ApplyFontOverride(header + CDTextLayout::kFontId, &data->overrideColor, &data->textEffects, &state->fontValues[0],
                      &state->fontFlags[0]);
  } else {
    data->overrideColor = 0;
    data->textEffects = 0;
  }
}

ZarnoStatus WriteTextInHeader(ChunkProcessState *state, const char *text, size_t length, const uint8_t *header,
                              bool effectsBracket) {
  SessionData *data = WorkAreaOf(state);
  const uint32_t color = data != nullptr ? data->overrideColor : 0;
  const uint16_t effects = data != nullptr ? data->textEffects : 0;
  const uint32_t bytes = static_cast<uint32_t>(length);
  // Plain text is written when there is no colour and either no effects or no bracket is wanted.
  // For example, effects alone with effectsBracket false give a bare text record.
  if (color == 0 && (effects == 0 || !effectsBracket)) return GenerateCDText(text != nullptr ? text : "", bytes, header, &state->writer);
  // Begin, text, colour value and end are written in that order; the first failure skips the rest.
  ZarnoStatus status = GenerateCDBegin(CDTEXT, 0, &state->writer);
  if (status == kOk) status = GenerateCDText(text != nullptr ? text : "", bytes, header, &state->writer);
  if (status == kOk) status = GenerateCDColorValue(CDTEXTCOLOR, color, effects, &state->writer);
  if (status == kOk) status = GenerateCDEnd(CDTEXT, 0, &state->writer);
  return status;
}

size_t GivenTextLength(const char *text, size_t length) {
  if (text == nullptr) return 0;
  // strnlen stops at the first terminator, so a given length larger than the text never reads past
  // it.
  return strnlen(text, length);
}


ZarnoStatus WriteAppendedParagraphStyle(ChunkProcessState *state) {
  using PL = CDPabDefinitionLayout;
  uint8_t definition[kParagraphDefinitionSize];
  std::memcpy(definition, state->writer.currentParagraphDefinition, sizeof definition);
  // The counter is advanced first, so the copy carries an id one above the last one used.
  ++state->definitionInUse;
  WriteU16(definition, PL::kId, state->definitionInUse);
  ParagraphBlock &block = state->paragraphBlock;
  // Applies the operation's paragraph block to the copy: template 0, the flag add and remove
  // masks, the list flags, the shifts and the given markers.
  UpdateParagraph(definition, reinterpret_cast<uint8_t *>(&block.templates[0]), block.flagsAdd, block.flagsRemove,
                  block.flags2Add, block.flags2Remove, block.flags3Add, block.flags3Remove, block.listFlagsSet[0],
                  block.listFlagsClear[0], block.shiftLeftOffset, block.shiftRightOffset, block.shiftLeftPercent,
                  block.shiftRightPercent, block.givenMarkers[0], state->impliedProperties, 0);
  MarkModified(state);
  LSXLsiSession *session = state->session;
  // The formula staged in text area 0 counts only up to the area's size.
  const size_t formulaLength = std::min<size_t>(session->textArea0Length, kTextArea0Size);
  if (formulaLength > 0) {
    // The hide-when flag is set before the definition is written, so the definition and the
    // formula record after it agree.
    WriteU16(definition, PL::kFlags, static_cast<uint16_t>(ReadU16(definition, PL::kFlags) | kHideWhenFlag));
  }
  ZarnoStatus status = WriteDefinition(state, definition);
  if (status != kOk) return status;
  const uint16_t id = ReadU16(definition, PL::kId);
  if (formulaLength > 0) {
    status = WriteHideFormula(state, id, session->textArea0, formulaLength);
    if (status != kOk) return status;
    // Remembers the id that carries the formula, together with the formulaWritten mark.
    state->renumberedId = id;
    state->formulaWritten = 1;
  }
  // The reference is pointed at the new definition's id before it is written.
  WriteU16(state->writer.currentParagraphReference, CDPabReferenceLayout::kId, id);
  return WriteCurrentReference(state);
}

}  // namespace corvel

namespace corvel {

// Reads a 16-bit word only when both of its bytes lie inside the record. For example, offset 6 in
// a 7-byte record gives 0.
uint16_t RecordStep::Word(size_t offset) const { return offset + 2 <= size() ? ReadU16(bytes(), offset) : 0; }

}  // namespace corvel
