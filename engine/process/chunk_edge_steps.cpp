// The action steps at a chunk's first record (inserts and appends before the
// chunk, first looks of read and write actions) and at the record that
// closes it (appends after the chunk, closing and restoring steps, reports of
// what the chunk lacked, rendering).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/apply_properties.h"
#include "corvel/attachments.h"
#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/field_generation.h"
#include "corvel/chunk_actions.h"
#include "corvel/chunk_process.h"
#include "corvel/color_string.h"
#include "corvel/filters.h"
#include "corvel/font_string.h"
#include "corvel/html_import.h"
#include "corvel/link_generators.h"
#include "corvel/memory_tracker.h"
#include "corvel/paragraph_definition.h"
#include "corvel/property_string.h"
#include "corvel/record_copy.h"
#include "corvel/record_primitives.h"
#include "corvel/record_retrieval.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/xml_generation.h"
#include "corvel/xml_writers.h"
#include "process/action_support.h"
#include "process/record_view.h"
#include "process/target_property_actions.h"
#include "process/table_actions.h"
#include "process/table_generation.h"

using namespace corvel;

namespace {

using PL = CDPabDefinitionLayout;

constexpr size_t kMaxRunCharacters = 32;   // new lines and tabs appended at once
constexpr uint16_t kHideWhenFlag = 0x0800;
// The length written into a page-break definition, which is shorter than the 90-byte buffer it is
// built in.
constexpr size_t kPageBreakSize = 70;
constexpr uint16_t kPageBreakFlags = 0x0101;
constexpr size_t kAnchorHeader = 10;       // signature, length, name length, four zero bytes
constexpr size_t kAltTextHeader = 12;      // signature, length, text length, six zero bytes
constexpr size_t kCaptionHeader = 28;
// Offset of the caption position byte in the caption record.
constexpr size_t kCaptionPosition = 6;
constexpr size_t kAttributesHeader = 26;   // signature, length, six length words, twelve zero bytes
constexpr size_t kPreTableSize = 44;
// A row label record is a fixed 140 bytes. Its text starts at offset 4 and holds at most 127
// characters plus a terminator.
constexpr size_t kRowLabelSize = 140;
constexpr size_t kRowLabelText = 4;
constexpr size_t kRowLabelMaxText = 127;
constexpr size_t kBorderSize = 58;
// Byte offsets in a table cell record: the flags byte, then the row span and column span bytes.
constexpr size_t kCellFlags = 11;
// Either of these bits marks a cell as merged. The row-merged bit alone decides whether a row read
// needs a walk.
constexpr uint8_t kCellMergedBits = 0x0C;
constexpr uint8_t kCellRowMergedBit = 0x08;
constexpr size_t kCellRowSpan = 14;
constexpr size_t kCellColumnSpan = 15;
constexpr uint16_t kHotspotEndPopup = 0xAA;
constexpr uint16_t kHotspotEnd = 0xAE;

using Status = ZarnoStatus;

ZarnoRTChunk *Chunk(const ChunkProcessState *state) { return state->chunk; }
// A chunk whose insertion position is 0 takes its appends before its first record. The end step
// uses this to skip appends that were already written at the start.
bool BeforeChunk(const ChunkProcessState *state) { return state->chunk != nullptr && state->chunk->insertionPosition == 0; }
LSXLsiSession *Session(const ChunkProcessState *state) { return state->session; }

// Outer and nested table begins and ends are treated alike here.
bool IsTableBeginOrEnd(uint16_t signature) {
  return signature == CDTABLEBEGIN || signature == CDTABLEEND || signature == CDNESTEDTABLEBEGIN ||
         signature == CDNESTEDTABLEEND;
}

// The signature that a CDEND record closes, read through a view of the record.
uint16_t Bracketed(const char *record, uint16_t signature, uint32_t length) {
  return BracketedSignature(RecordView{record, length, signature});
}

// ---- Records built here ------------------------------------------------------

Status WriteAnchor(ChunkProcessState *state) {
  // The name length comes from word2, but never runs past the text's terminator, and is cut to fit
  // a record.
  const size_t nameLength = std::min<size_t>(GivenTextLength(state->text1, state->word2), kMaxRecordLength - 12);
  size_t total = kAnchorHeader + nameLength;
  // An odd name gets a pad byte so the record length stays even. For example, a 5-byte name gives
  // 10 + 5 = 15, written as 16 with a zero pad from the zeroed vector.
  if (nameLength & 1) ++total;
  std::vector<uint8_t> record(total, 0);
  WriteU16(record.data(), 0, CDANCHOR);
  WriteU16(record.data(), 2, static_cast<uint16_t>(total));
  WriteU16(record.data(), 4, static_cast<uint16_t>(nameLength));
  if (nameLength > 0) std::memcpy(record.data() + kAnchorHeader, state->text1, nameLength);
  return CopyCDUpdated(record.data(), CDANCHOR, static_cast<uint32_t>(total), &state->writer);
}

Status WriteAltText(ChunkProcessState *state, const char *text) {
  // Capped one short of the largest record, so the padded length still fits.
  const size_t length = std::min<size_t>(std::strlen(text), kMaxRecordLength - kAltTextHeader - 1);
  // An empty text writes nothing and succeeds.
  if (length == 0) return kOk;
  size_t total = kAltTextHeader + length;
  // One byte more than the record is allocated, so the pad byte of an odd record lies inside the
  // block.
  uint8_t *record = static_cast<uint8_t *>(ZARNO_ALLOCATE(Session(state), total + 1, 1));
  if (record == nullptr) return kStatusNoMemory;
  WriteU16(record, 0, CDALTTEXT);
  WriteU16(record, 2, static_cast<uint16_t>(total));
  WriteU16(record, 4, static_cast<uint16_t>(length));
  std::memcpy(record + kAltTextHeader, text, length);
  // An odd record goes out with its pad byte.
  Status status = CopyCDUpdated(record, CDALTTEXT, static_cast<uint32_t>(total + (total & 1)), &state->writer);
  ZarnoDeallocate(Session(state), record);
  return status;
}

Status WritePassthru(ChunkProcessState *state, uint16_t signature) {
  // An 8-byte record holding only signature and length, the rest zero. It serves for both the
  // begin and the end of a passthrough run.
  uint8_t record[8] = {};
  WriteU16(record, 0, signature);
  WriteU16(record, 2, sizeof record);
  return CopyCDUpdated(record, signature, sizeof record, &state->writer);
}

// The text actions that append text: the item's last text header, with the
// action's font when asked.
Status AppendRun(ChunkProcessState *state) {
  // New lines are written as NUL characters and tabs as tab characters. For example, word1 = 40
  // gives a run of 32 characters.
  const char character = state->action == kActionAppendNewLines ? '\0' : '\t';
  const size_t count = std::min<size_t>(state->word1, kMaxRunCharacters);
  char run[kMaxRunCharacters];
  std::memset(run, character, sizeof run);
  uint8_t header[CDTextLayout::kSize];
  PrepareTextHeader(state, false, header);
  Status status = GenerateCDText(run, static_cast<uint32_t>(count), header, &state->writer);
  // With word2 set, new lines also end the paragraph: a paragraph record and the current reference
  // follow the run.
  if (status == kOk && state->action == kActionAppendNewLines && state->word2 != 0) {
    status = WriteParagraphRecord(state);
    if (status == kOk) status = WriteCurrentReference(state);
  }
  // The item counts as modified even when the write failed.
  MarkModified(state);
  return status;
}

// The paragraph state that the text appended before a record takes back.
Status RestoreParagraph(ChunkProcessState *state, bool paragraphFirst) {
  Status status = kOk;
  // A paragraph record goes first only when the caller asks for it. Then comes the definition, if
  // the action changed it, then the reference.
  if (paragraphFirst) status = WriteParagraphRecord(state);
  if (status == kOk && state->definitionChanged != 0) status = WriteCurrentDefinition(state);
  if (status == kOk) status = WriteCurrentReference(state);
  return status;
}

Status AppendText(ChunkProcessState *state) {
  uint8_t header[CDTextLayout::kSize];
  PrepareTextHeader(state, state->text2 != nullptr, header);
  return WriteTextInHeader(state, state->text1, GivenTextLength(state->text1, state->word2), header, false);
}

Status AppendTextAtStart(ChunkProcessState *state, const char *record, uint16_t signature, uint32_t length) {
  Status status = AppendText(state);
  MarkModified(state);
  if (status != kOk) return status;
  // For an end record, the signature it closes decides the case below.
  const uint16_t bracketed = signature == CDEND ? Bracketed(record, signature, length) : 0;
  // Text and hotspot records, and ends closing text, hotspot, pre-table or table begin records,
  // continue the paragraph the new text joins, so nothing is restored. Any other record gets the
  // paragraph state back after the text.
  const bool keepsParagraph = signature == kHotspotEndPopup || signature == kHotspotEnd || signature == CDTEXT ||
                              signature == CDPOPUPHOTSPOTBEGIN || signature == CDHOTSPOTBEGIN ||
                              (signature == CDEND && (bracketed == CDTEXT || bracketed == CDHOTSPOTBEGIN ||
                                                      bracketed == CDPOPUPHOTSPOTBEGIN || bracketed == CDPRETABLE ||
                                                      bracketed == CDTABLEBEGIN));
  if (keepsParagraph) return kOk;
  return RestoreParagraph(state, IsTableBeginOrEnd(signature));
}

Status AppendTextAtEnd(ChunkProcessState *state) {
  const CDRecordNode *reference = state->currentNode;
  const chunkdef_info *clause = state->currentClause;
  // For inside, outside and before clauses of an open chunk, the record that is judged is the one
  // before the current node.
  if (clause != nullptr && state->chunkOpen != 0 &&
      (clause->relation == kRelationInside || clause->relation == kRelationOutside ||
       clause->relation == kRelationBefore) &&
      reference != nullptr && reference->previous != nullptr) {
    reference = reference->previous;
  }
  if (reference != nullptr) {
    const uint16_t signature = reference->signature;
    const uint16_t bracketed = signature == CDEND ? BracketedSignature(ViewOf(reference)) : 0;
    // The paragraph state is restored before the text unless the record is text, a table cell or
    // table end, a hotspot begin or end, or an end closing one of those.
    const bool restores =
        signature != CDTEXT && signature != CDTABLECELL && signature != CDTABLEEND && signature != CDNESTEDTABLECELL &&
        signature != CDNESTEDTABLEEND && signature != CDHOTSPOTBEGIN && signature != CDPOPUPHOTSPOTBEGIN &&
        signature != kHotspotEndPopup && signature != kHotspotEnd &&
        !(signature == CDEND &&
          (bracketed == CDTEXT || bracketed == CDTABLEBEGIN || bracketed == CDTABLEEND || bracketed == CDHOTSPOTBEGIN ||
           bracketed == CDPOPUPHOTSPOTBEGIN || bracketed == kHotspotEndPopup || bracketed == kHotspotEnd));
    if (restores) {
      // A table begin needs a paragraph record ahead of the definition and reference.
      const bool tableBegin = IsTableBeginSignature(signature);
      Status status = RestoreParagraph(state, tableBegin);
      if (status != kOk) return status;
    }
  }
  Status status = AppendText(state);
  MarkModified(state);
  return status;
}

// A page break: a paragraph whose definition breaks the page. The
// definition is built from zero, so no earlier bytes go into it.
Status AppendPageBreak(ChunkProcessState *state) {
  // The page break begins with a paragraph record of its own, written before its definition.
  Status status = WriteParagraphRecord(state);
  if (status != kOk) return status;
  uint8_t definition[kParagraphDefinitionSize] = {};
  // The page-break definition takes the next id, and the reference is pointed at that id below.
  ++state->definitionInUse;
  WriteU16(definition, 0, CDPABDEFINITION);
  WriteU16(definition, 2, static_cast<uint16_t>(kPageBreakSize));
  WriteU16(definition, PL::kId, state->definitionInUse);
  // Left and first-line margins of 1440 twips (one inch), no tabs counted, and a tab position word
  // of 720 twips.
  WriteU16(definition, PL::kLeftMargin, 1440);
  WriteU16(definition, PL::kRightMargin, 0);
  WriteU16(definition, PL::kFirstLineLeftMargin, 1440);
  WriteU16(definition, PL::kTabCount, 0);
  WriteU16(definition, PL::kTabPositions, 720);
  WriteU16(definition, PL::kFlags, kPageBreakFlags);
  // Only kPageBreakSize bytes go out, although the buffer is the full definition size.
  status = CopyCDUpdated(definition, CDPABDEFINITION, static_cast<uint32_t>(kPageBreakSize), &state->writer);
  if (status != kOk) return status;
  WriteU16(state->writer.currentParagraphReference, CDPabReferenceLayout::kId, state->definitionInUse);
  status = WriteCurrentReference(state);
  if (status != kOk) return status;
  // An empty text in the last header fills the page-break paragraph, and a paragraph record closes
  // it.
  status = WriteEmptyText(state, true);
  if (status == kOk) status = WriteParagraphRecord(state);
  MarkModified(state);
  return status;
}

// A paragraph of the action's paragraph string, with the hide-when formula
// that the caller compiled into text area 0.
Status AppendParagraph(ChunkProcessState *state, bool atStart) {
  Status status = kOk;
  const uint32_t number = state->recordNumber;
  // A paragraph record precedes the new style, except when appending at the start of the item's
  // first record. In that case the record follows the empty text instead.
  if (!atStart || number > 1) {
    status = WriteParagraphRecord(state);
    if (status != kOk) return status;
  }
  status = WriteAppendedParagraphStyle(state);
  if (status != kOk) return status;
  uint8_t header[CDTextLayout::kSize];
  PrepareTextHeader(state, state->text2 != nullptr, header);
  status = GenerateCDText("", 0, header, &state->writer);
  if (status != kOk) return status;
  if (atStart && number == 1) status = WriteParagraphRecord(state);
  return status;
}

// ---- Start steps -------------------------------------------------------------

Status PassthruRead(ChunkProcessState *state) {
  const char *answer = "FALSE";
  // Walks forward from the current record. A passthrough begin met before any passthrough end
  // answers TRUE. Reaching an end first, or the end of the list, answers FALSE.
  for (const CDRecordNode *node = state->currentNode; node != nullptr; node = node->next) {
    if (node->signature == CDHTMLBEGIN) {
      answer = "TRUE";
      break;
    }
    if (node->signature == CDHTMLEND) break;
  }
  BoundedCopy(Session(state)->textArea1, kTextAreaSize, answer);
  // The answer is left in text area 1, and the step reports item-not-found status.
  return kStatusItemNotFound;
}

void SetResult3(ChunkProcessState *state, const char *text) { BoundedCopy(Session(state)->textArea3, kTextAreaSize, text); }

void SetResult3Number(ChunkProcessState *state, uint32_t value) {
  char number[16];
  // Decimal text of the value; 16 bytes hold any 32-bit number and its terminator.
  std::snprintf(number, sizeof number, "%" PRIu32, value);
  SetResult3(state, number);
}

// The row and column of a merged cell: the cell records are walked again,
// and the walk's own position is kept.
Status TargetCellNumbers(ChunkProcessState *state, bool column) {
  // RetrieveTargetCell moves the walk's record number and node, so both are saved before it and
  // restored after it.
  const uint32_t savedNumber = state->recordNumber;
  CDRecordNode *savedNode = state->currentNode;
  Status status = RetrieveTargetCell(savedNumber, state);
  state->recordNumber = savedNumber;
  state->currentNode = savedNode;
  // The column is taken from word2 and the row from word1, as the retrieval left them. A failed
  // retrieval writes nothing, and the step still returns kOk.
  if (status == kOk) SetResult3Number(state, column ? state->word2 : state->word1);
  return kOk;
}

Status CellRead(ChunkProcessState *state, const char *record, uint16_t signature, uint32_t length) {
  // Only cell records long enough to hold the column span byte are read; anything else leaves the
  // result as it was.
  if (!IsTableCellSignature(signature) || length <= kCellColumnSpan) return kOk;
  const uint8_t flags = ReadU8(record, kCellFlags);
  switch (state->action) {
    case kActionCellIsMergedRead:
      // A cell is reported as merged when a merge bit is set or either span is above 1.
      SetResult3(state, (flags & kCellMergedBits) != 0 || ReadU8(record, kCellRowSpan) > 1 ||
                                ReadU8(record, kCellColumnSpan) > 1
                            ? "TRUE"
                            : "FALSE");
      return kOk;
    case kActionTargetColumnRead:
      if (flags & kCellMergedBits) return TargetCellNumbers(state, true);
      // The record's column is zero-based and the result one-based. For example, column byte 0
      // gives "1".
      SetResult3Number(state, ReadU8(record, CDTableCellLayout::kColumn) + 1u);
      return kOk;
    default:
      // The default case serves the target-row read. A row-merged cell needs the walk to find its
      // real row.
      if (flags & kCellRowMergedBit) return TargetCellNumbers(state, false);
      SetResult3Number(state, ReadU8(record, CDTableCellLayout::kRow) + 1u);
      return kOk;
  }
}

// The paragraph in which a narrowed chunk starts gets a definition of its
// own, changed by the paragraph string when it matches.
Status ParagraphChangeAtStart(ChunkProcessState *state, const char *record, uint16_t signature, uint32_t length) {
  // Cell records update the writer's cell position even when nothing else is done.
  if (IsTableCellSignature(signature)) TakeCellPosition(state, record, length);
  // A chunk whose target is Everything changes no definition here.
  if (TargetTypeOfChunk(state) == 0) return kOk;
  MarkModified(state);
  // Paragraph, reference, cell and definition records return here without a new definition being
  // written.
  if (signature == CDPARAGRAPH || signature == CDPABREFERENCE || IsTableCellSignature(signature) ||
      signature == CDPABDEFINITION) {
    return kOk;
  }
  uint8_t *definition = state->writer.currentParagraphDefinition;
  // Inside a table, the old definition is queued under the id after the last one, and the counter
  // is not advanced. Outside a table, the last id itself is queued and the counter moves on.
  if (WriterInTable(state)) {
    WriteU16(definition, PL::kId, static_cast<uint16_t>(state->writer.lastParagraphId + 1));
  } else {
    WriteU16(definition, PL::kId, state->writer.lastParagraphId);
    ++state->writer.lastParagraphId;
  }
  uint32_t before = 0;
  // The old definition is queued before its id changes. A full queue ends the step with an error
  // status.
  Status status = QueueDefinition(state, definition, kObsoletedQueueFull, &before);
  if (status != kOk) return status;
  // The new id sits past the ids in use and every definition queued before. For example,
  // definitionInUse 10 with 3 queued gives 15.
  const uint16_t id = static_cast<uint16_t>(state->definitionInUse + before + 2);
  WriteU16(definition, PL::kId, id);
  state->changedDefinitionId = id;
  ParagraphBlock &block = state->paragraphBlock;
  // The paragraph string changes the definition only when template 1 matches it; otherwise only
  // the id changes.
  if (MatchParagraph(definition, reinterpret_cast<const uint8_t *>(&block.templates[1]), block.listFlagsSet[1],
                     block.listFlagsClear[1], block.givenMarkers[1]) != 0) {
    UpdateParagraph(definition, reinterpret_cast<uint8_t *>(&block.templates[0]), block.flagsAdd, block.flagsRemove,
                    block.flags2Add, block.flags2Remove, block.flags3Add, block.flags3Remove, block.listFlagsSet[0],
                    block.listFlagsClear[0], block.shiftLeftOffset, block.shiftRightOffset, block.shiftLeftPercent,
                    block.shiftRightPercent, block.givenMarkers[0], state->impliedProperties, 0);
  }
  // The changed definition is written first, then a reference that names its new id.
  status = WriteCurrentDefinition(state);
  if (status != kOk) return status;
  WriteU16(state->writer.currentParagraphReference, CDPabReferenceLayout::kId, id);
  return WriteCurrentReference(state);
}

// Takes the last `count` bytes back out of the body item being filled when
// they hold a record that begins with `signature`.
void TakeBackTrailing(ChunkProcessState *state, size_t count, uint16_t signature, bool byteSignature) {
  ItemContext *context = ItemOf(state) != nullptr ? ItemOf(state)->context : nullptr;
  BodyContext *output = context != nullptr ? context->outputBody : nullptr;
  if (output == nullptr || output->lastNode == nullptr) return;
  CDRecordNode *last = output->lastNode;
  const bool matches = byteSignature ? last->signature == signature : last->signature == signature;
  // Only a last record whose padded length equals `count` is taken back. For example, a 5-byte
  // record pads to 6.
  if (!matches || last->length + (last->length & 1) != count) return;
  // The writer's used byte count shrinks by the same amount, clamped at 0.
  state->writer.imageUsed = state->writer.imageUsed > count ? static_cast<uint32_t>(state->writer.imageUsed - count) : 0;
  UnlinkRecordNode(output, last);
  FreeRecordNode(last);
}

Status HideFormulaAtStart(ChunkProcessState *state, const char *record, uint16_t signature, uint32_t length) {
  LSXLsiSession *session = Session(state);
  // The staged formula length decides whether the step sets a hide-when formula or clears one.
  const size_t formulaLength = std::min<size_t>(session->textArea0Length, kTextArea0Size);
  const bool setting = formulaLength > 0;
  if (signature == CDPARAGRAPH) return kOk;
  // When clearing, formula reference and hide records return here unchanged.
  if (!setting && (signature == CDPABFORMULAREF || signature == CDPABHIDE)) return kOk;
  if (!setting && signature == CDPABDEFINITION) {
    // The cached record itself loses the flag; the record step writes it.
    if (state->currentNode != nullptr && state->currentNode->data == record && length >= PL::kFlags + 2) {
      char *data = state->currentNode->data;
      WriteU16(data, PL::kFlags, static_cast<uint16_t>(ReadU16(data, PL::kFlags) & ~kHideWhenFlag));
    }
    return kOk;
  }
  if (IsTableCellSignature(signature)) TakeCellPosition(state, record, length);
  // Cell and definition records only advance the in-use counter.
  if (IsTableCellSignature(signature) || signature == CDPABDEFINITION) {
    ++state->definitionInUse;
    return kOk;
  }
  // A table begin takes back a 2-byte paragraph record left as the last output record.
  if (signature == CDTABLEBEGIN) TakeBackTrailing(state, 2, CDPARAGRAPH, true);
  // Before a hotspot, a trailing text record and then a trailing reference are taken back. This
  // puts the new definition and reference right before the hotspot.
  if (signature == CDHOTSPOTBEGIN || signature == CDPOPUPHOTSPOTBEGIN) {
    TakeBackTrailing(state, CDTextLayout::kSize, CDTEXT, false);
    TakeBackTrailing(state, CDPabReferenceLayout::kSize, CDPABREFERENCE, true);
  }
  uint8_t *definition = state->writer.currentParagraphDefinition;
  if (WriterInTable(state)) {
    // Inside a table, the current cell's kept definition is the base when there is one.
    if (const uint8_t *cell = CurrentCellDefinition(state)) std::memcpy(definition, cell, kParagraphDefinitionSize);
  }
  WriteU16(definition, PL::kFlags, static_cast<uint16_t>(ReadU16(definition, PL::kFlags) | kHideWhenFlag));
  // Zero counters are raised to their starting values 1 and 2, so the ids built below stay above
  // them.
  if (state->writer.lastParagraphId == 0) state->writer.lastParagraphId = 1;
  state->rememberedOldId = state->writer.lastParagraphId;
  if (state->definitionInUse == 0) state->definitionInUse = 2;
  // For example, definitionInUse 2 with nothing queued gives id 4.
  state->renumberedId = static_cast<uint16_t>(state->definitionInUse + QueuedCount(state) + 2);
  WriteU16(definition, PL::kId, state->renumberedId);
  Status status = WriteCurrentDefinition(state);
  if (status != kOk) return status;
  // A reference record supplies the id the paragraph had before.
  if (signature == CDPABREFERENCE && length >= CDPabReferenceLayout::kSize) {
    state->rememberedOldId = ReadU16(record, CDPabReferenceLayout::kId);
  }
  if (setting) {
    // The formula record carries the id the definition was just written with.
    status = WriteHideFormula(state, ReadU16(definition, PL::kId), session->textArea0, formulaLength);
    if (status != kOk) return status;
    state->renumberedId = ReadU16(definition, PL::kId);
    state->hideWhenWork = state->renumberedId;
    state->formulaWritten = 1;
  }
  // For any other record, a reference to the new id and an empty text are written here. A
  // reference record gets neither.
  if (signature != CDPABREFERENCE) {
    WriteU16(state->writer.currentParagraphReference, CDPabReferenceLayout::kId, state->renumberedId);
    status = WriteCurrentReference(state);
    if (status == kOk) status = WriteEmptyText(state, true);
  }
  MarkModified(state);
  // The counter advances once more after the new definition.
  ++state->definitionInUse;
  return status;
}

// The extension of a file: from the last '.' of the file's own name, so that
// a folder name with a dot gives none.
const char *ExtensionOf(const char *path) {
  if (path == nullptr) return "";
  const char *name = path;
  for (const char *p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  // The last dot after the last slash or backslash. For example, "a.b/c" gives "" and "c.TXT"
  // gives ".TXT".
  const char *dot = std::strrchr(name, '.');
  return dot != nullptr ? dot : "";
}

// Case is folded for ASCII letters only. Both strings must end together, so a prefix does not
// match.
bool SameText(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

Status ImportFailed(ChunkProcessState *state, Status status) {
  // Only the first failure sets the secondary status; later failures keep the code already there.
  if (status != kOk && Chunk(state) != nullptr && Chunk(state)->secondaryStatus == 0) Chunk(state)->secondaryStatus = 20014;
  return status;
}

// A finished import: a failure keeps the chunk's first internal error code
// (the rewrite is then discarded); a success has changed the item.
Status ImportDone(ChunkProcessState *state, Status status) {
  if (status != kOk) return ImportFailed(state, status);
  MarkModified(state);
  return kOk;
}

// "LineLength=" of the options in decimal; 132 when absent, not a number or
// outside 1 to 32,000.
uint16_t ImportLineLength(const char *options) {
  constexpr uint16_t kDefaultLineLength = 132;
  constexpr uint32_t kMaxLineLength = 32000;
  char value[16] = "";
  // An absent or empty value gives the default.
  if (ExtractProperty(options, "LineLength=", value, sizeof value) == 0 || value[0] == '\0') return kDefaultLineLength;
  uint32_t number = 0;
  for (const char *digit = value; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return kDefaultLineLength;
    number = number * 10 + static_cast<uint32_t>(*digit - '0');
    // Checked after each digit, so a long run of digits stops before it can overflow. For example,
    // "40000" returns 132 at its fifth digit.
    if (number > kMaxLineLength) return kDefaultLineLength;
  }
  // A value of 0 also gives the default.
  return number == 0 ? kDefaultLineLength : static_cast<uint16_t>(number);
}

// The import of a file: the engine's own text and HTML readers, a filter
// library, or a file of records.
Status ImportStep(ChunkProcessState *state) {
  const char *options = state->text2 != nullptr ? state->text2 : "";
  // Options beginning with "Zarno" (any case) select the engine's own readers, chosen by the
  // file's extension.
  const bool own = std::strlen(options) >= 5 && TextEqualsNoCase(options, "Zarno", 5);
  if (own && SameText(ExtensionOf(state->text1), ".txt")) {
    return ImportDone(state, GenerateCDRecordsFromTextFile(state->text1, ImportLineLength(options), state));
  }
  if (own && SameText(ExtensionOf(state->text1), ".htm")) {
    return ImportDone(state, GenerateCDRecordsFromHTMLFile(state->text1, options, state));
  }
  // Filter libraries are looked up before a file of records is assumed.
  char library[kFilterLibrarySize] = {};
  char argument[kFilterArgumentSize] = {};
  // The options are tried first as a filter name, then the file's own name.
  bool filter = options[0] != '\0' && DetermineImportExportDLL(state->session, options, library, argument, 1, 1) != 0;
  if (!filter) filter = DetermineImportExportDLL(state->session, state->text1, library, argument, 1, 0) != 0;
  if (filter) {
    ZarnoRTItem *item = ItemOf(state);
    char proposed[kFilterNameSize];
    // A temporary file name for the converted records. When none can be made, the import fails
    // with not-found.
    if (!MakeTemporaryFile("CONVRTED-", ".CD", proposed, sizeof proposed)) return ImportFailed(state, kStatusNotFound);
    char produced[kFilterNameSize] = {};
    const Status status = ImportFile(state, state->text1, library, argument, produced,
                                     item != nullptr ? item->importNativeImages : 0, proposed);
    // The filter's composite-data file is read before its files go.
    const Status appended = status == kOk ? AppendImportFile(produced, state) : status;
    // The proposed file is removed in every case, the produced file only after a successful
    // conversion.
    std::remove(proposed);
    if (status == kOk) std::remove(produced);
    if (status != kOk) return ImportFailed(state, status);
    return ImportDone(state, appended);
  }
  // Without a filter, the records come from a .cd file: the options when given, otherwise the file
  // named in text1. Any other extension is refused.
  const char *recordFile = options[0] != '\0' ? options : state->text1;
  if (!SameText(ExtensionOf(recordFile), ".cd")) return kStatusBadDefinition;
  return ImportDone(state, AppendImportFile(recordFile, state));
}

// Whether a "$FILE" item of the note has the name (same length, case ignored).
bool AttachmentNamed(NotesHandle note, const char *name) {
  char wanted[kAttachmentNameSize];
  // The name is copied into a bounded buffer, so a long name is cut to the attachment name size
  // before the lookup.
  BoundedCopy(wanted, sizeof wanted, name);
  // An empty name never counts as taken.
  return wanted[0] != '\0' && FileAttachmentExistsFromInternal(note, wanted, sizeof wanted, 0) != 0;
}

}  // namespace

namespace corvel {

// A backslash wins over a slash: the leaf starts after the last backslash when there is one,
// otherwise after the last slash.
const char *LeafOf(const char *path) {
  const char *back = std::strrchr(path, '\\');
  if (back != nullptr) return back + 1;
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

ZarnoStatus ChooseAttachmentName(NotesHandle note, const char *path, const char *shown, char *attachmentName,
                                 char *shownName) {
  if (path == nullptr) path = "";
  // The shown name, when given, supplies the leaf; otherwise the path does.
  const char *leaf = LeafOf(shown != nullptr && shown[0] != '\0' ? shown : path);
  BoundedCopy(shownName, kAttachmentNameSize, leaf);
  BoundedCopy(attachmentName, kAttachmentNameSize, shownName);
  const char *extension = ExtensionOf(path);
  // While the name is taken, numbered names are tried with the path's extension. For example, a
  // taken "doc.pdf" becomes "Att0.pdf", then "Att1.pdf". After kAttachmentNameTries tries the step
  // fails with an argument status.
  for (uint32_t counter = 0; AttachmentNamed(note, attachmentName); ++counter) {
    if (counter >= kAttachmentNameTries) return kStatusArgument;
    BoundedFormat(attachmentName, kAttachmentNameSize, "Att%" PRIu32 "%s", counter, extension);
  }
  return kOk;
}

}  // namespace corvel

namespace {

// The file attachment: its name is chosen here; the hotspot that shows it
// comes with the file hotspot generator.
Status FileAttachment(ChunkProcessState *state) {
  char name[kAttachmentNameSize];
  char shown[kAttachmentNameSize];
  ZarnoRTItem *item = ItemOf(state);
  Status status =
      ChooseAttachmentName(item != nullptr ? item->noteHandle : 0, state->text1, state->text2, name, shown);
  if (status != kOk) return status;
  MarkModified(state);
  SessionData *data = WorkAreaOf(state);
  // A nonzero word1 is passed as 1. The session's current properties go along when there is a work
  // area.
  return GenerateFileHotspot(state->text1, name, shown, state->word1 != 0 ? 1 : 0,
                             data != nullptr ? data->currentProperties : nullptr, state);
}

// The image-map area of SetImageHotspot, once per operation.
Status ImageHotspotAtEnd(ChunkProcessState *state) {
  // targetFound marks the area as written, so later chunk ends of the same operation skip it.
  if (state->targetFound != 0) return kOk;
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return kStatusNoMemory;
  MarkModified(state);
  state->targetFound = 1;
  return GenerateImageHotspot(data->operationResults[3], data->hotspotCodeKind, state->text2, state->text1,
                              state->word3, state);
}

// A section around the chunk: its opening before the first record (after an
// empty text when the record before is no text), its closing after the last.
Status SectionAtStart(ChunkProcessState *state) {
  MarkModified(state);
  const CDRecordNode *node = state->currentNode;
  // An empty text is written first when the record before the chunk is not text.
  if (node != nullptr && node->previous != nullptr && node->previous->signature != CDTEXT) {
    Status status = WriteEmptyText(state, true);
    if (status != kOk) return status;
  }
  return GenerateSectionBegin(state);
}

Status SectionAtEnd(ChunkProcessState *state) {
  MarkModified(state);
  // The section closes with a hotspot end, then a paragraph record, the current reference and an
  // empty text for what follows.
  Status status = GenerateLinkEnd(state, CDHOTSPOTEND, 0);
  if (status != kOk) return status;
  status = WriteParagraphRecord(state);
  if (status != kOk) return status;
  status = WriteCurrentReference(state);
  if (status != kOk) return status;
  return WriteEmptyText(state, true);
}

Status HTMLAppend(ChunkProcessState *state) {
  // word1 picks the HTML source: 1 a file, 3 inline text, 4 the bodies set up earlier. Any other
  // value does nothing.
  switch (state->word1) {
    case 1:
      return ImportDone(state, GenerateCDRecordsFromHTMLFile(state->text1, state->text2, state));
    case 3:
      return ImportDone(state, GenerateCDRecordsFromHTMLInline(state->text1, 0, state->text2, state));
    case 4: {
      // The bodies ConvertFromHTMLBackend set up: the HTML field and the
      // item's previous rich text.
      ZarnoRTItem *item = ItemOf(state);
      ItemContext *context = item != nullptr ? item->context : nullptr;
      return ImportDone(state, GenerateCDRecordsFromHTMLBodyContext(context != nullptr ? context->importBodies[0] : nullptr,
                                                                    context != nullptr ? context->importBodies[1] : nullptr,
                                                                    state->text2, state));
    }
    default:
      return kOk;
  }
}

Status PassthruWriteAtStart(ChunkProcessState *state, uint16_t signature) {
  // With word1 set, a passthrough run is opened unless one is open or the record is itself a
  // begin. With word1 clear, an open run is closed unless the record is an end, and insidePassthru
  // makes the end step reopen it.
  if (state->word1 != 0) {
    if (state->writer.markerRecordOpen == 0 && signature != CDHTMLBEGIN) {
      Status status = WritePassthru(state, CDHTMLBEGIN);
      if (status != kOk) return status;
    }
  } else if (state->writer.markerRecordOpen != 0 && signature != CDHTMLEND) {
    Status status = WritePassthru(state, CDHTMLEND);
    if (status != kOk) return status;
    state->insidePassthru = 1;
  }
  MarkModified(state);
  return kOk;
}

// ---- End steps ---------------------------------------------------------------

// A length in twips as inches with three decimals, at least five characters
// wide ("%5.3f", written without the locale).
void FormatInches(char *out, size_t capacity, uint32_t twips) {
  // Rounded to the nearest thousandth of an inch. For example, 1000 twips gives (1,000,000 + 720)
  // / 1440 = 694, written "0.694".
  const uint64_t thousandths = (static_cast<uint64_t>(twips) * 1000 + 720) / 1440;
  char number[32];
  // Integer arithmetic keeps the decimal point a period whatever the locale is.
  std::snprintf(number, sizeof number, "%" PRIu64 ".%03" PRIu64, thousandths / 1000, thousandths % 1000);
  BoundedFormat(out, capacity, "%5s", number);
}

Status RowLabel(ChunkProcessState *state) {
  // Only one label is written per operation.
  if (state->targetFound != 0) return kOk;
  uint8_t record[kRowLabelSize] = {};
  WriteU16(record, 0, CDROWLABEL);
  WriteU16(record, 2, static_cast<uint16_t>(kRowLabelSize));
  // The text length comes from word2, capped at 127 and never past the terminator; the zeroed
  // record fills the rest with NULs.
  const size_t length = std::min(GivenTextLength(state->text1, state->word2), kRowLabelMaxText);
  BoundedCopyN(reinterpret_cast<char *>(record + kRowLabelText), kRowLabelMaxText + 1, state->text1 != nullptr ? state->text1 : "",
               length);
  Status status = CopyCDUpdated(record, CDROWLABEL, sizeof record, &state->writer);
  state->targetFound = 1;
  MarkModified(state);
  return status;
}

// The begin record of a hotspot end, looked for backwards; a section bar met
// first leaves the end unmatched.
bool HotspotEndMatched(ChunkProcessState *state) {
  BodyContext *body = CachedBodyOf(state);
  if (body == nullptr || state->currentNode == nullptr) return false;
  for (CDRecordNode *node = GetPreviousCDRecord(body, state->currentNode); node != nullptr;
       node = GetPreviousCDRecord(body, node)) {
    // A section bar met before any begin ends the search unmatched.
    if (node->signature == CDBAR) return false;
    if (node->signature == CDPOPUPHOTSPOTBEGIN || node->signature == CDHOTSPOTBEGIN || node->signature == CDLINKBEGIN) {
      return true;
    }
  }
  return false;
}

Status RemovalEnd(ChunkProcessState *state, uint16_t signature) {
  Status status = kOk;
  MarkModified(state);
  // Removing a table begin or popup begin leaves the current reference, then a paragraph record.
  if (signature == CDTABLEBEGIN || signature == CDPOPUPHOTSPOTBEGIN) {
    status = WriteCurrentReference(state);
    if (status == kOk) status = WriteParagraphRecord(state);
    return status;
  }
  bool matched = false;
  // A popup hotspot end counts as matched when a begin is found before any section bar.
  if (signature == kHotspotEndPopup) matched = HotspotEndMatched(state);
  if (signature == CDTABLEEND || signature == CDNESTEDTABLEBEGIN || signature == CDNESTEDTABLEEND ||
      (signature == kHotspotEndPopup && !matched)) {
    status = WriteParagraphRecord(state);
    if (status != kOk) return status;
  }
  // Graphics, cells and matched popup ends get no reference after them.
  if (signature != CDGRAPHIC && !IsTableCellSignature(signature) && !(signature == kHotspotEndPopup && matched)) {
    status = WriteCurrentReference(state);
  }
  return status;
}

Status RowColumnAttribute(ChunkProcessState *state) {
  const uint16_t type = TargetTypeOfChunk(state);
  // Runs only while targetFound is clear, only for word2 0 or 2, and only on row or column
  // targets.
  if (state->targetFound != 0 || (state->word2 != 0 && state->word2 != 2) ||
      (type != kTargetRow && type != kTargetColumn)) {
    return kOk;
  }
  const char *text = state->text2 != nullptr ? state->text2 : "";
  // Capped one short of the largest record, so the padded record still fits.
  const size_t length = std::min<size_t>(std::strlen(text), kMaxRecordLength - kAttributesHeader - 1);
  size_t total = kAttributesHeader + length;
  if (total & 1) ++total;
  std::vector<uint8_t> record(total, 0);
  WriteU16(record.data(), 0, CDCELLIDNAME);
  WriteU16(record.data(), 2, static_cast<uint16_t>(total));
  // word1 picks which length word carries the text; values outside 1 to 5 use the word at offset
  // 12.
  size_t word = 12;
  switch (state->word1) {
    case 1: word = 14; break;
    case 2: word = 4; break;
    case 3: word = 6; break;
    case 4: word = 8; break;
    case 5: word = 10; break;
    default: break;
  }
  WriteU16(record.data(), word, static_cast<uint16_t>(length));
  std::memcpy(record.data() + kAttributesHeader, text, length);
  Status status = CopyCDUpdated(record.data(), CDCELLIDNAME, static_cast<uint32_t>(total), &state->writer);
  if (status != kOk) return status;
  state->targetFound = 0;
  MarkModified(state);
  return kOk;
}

// An HTML attributes record from the six values of one prefix, built in a
// block sized from the values.
Status WriteAttributes(ChunkProcessState *state, const char *prefix) {
  // The six value lengths go into consecutive words from offset 4, in this order, and the values
  // follow the header back to back.
  static const char *const kSuffixes[] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
  std::string values[6];
  size_t total = kAttributesHeader;
  std::vector<char> value(kTextAreaSize);
  for (size_t i = 0; i < 6; ++i) {
    std::string key = std::string(prefix) + kSuffixes[i];
    value[0] = '\0';
    // A missing key leaves that value empty, with length 0.
    if (ExtractProperty(state->propertyString, key.c_str(), value.data(), value.size()) != 0) values[i] = value.data();
    total += values[i].size();
  }
  // For example, values of 10 and 5 bytes give 26 + 15 = 41; the length word says 41 and 42 bytes
  // are written.
  if (total + 1 > kMaxRecordLength) return kStatusArgument;
  const size_t length = total + (total & 1);
  std::vector<uint8_t> record(length, 0);
  WriteU16(record.data(), 0, CDIDNAME);
  WriteU16(record.data(), 2, static_cast<uint16_t>(total));
  size_t at = kAttributesHeader;
  for (size_t i = 0; i < 6; ++i) {
    WriteU16(record.data(), 4 + 2 * i, static_cast<uint16_t>(values[i].size()));
    std::memcpy(record.data() + at, values[i].data(), values[i].size());
    at += values[i].size();
  }
  MarkModified(state);
  return CopyCDUpdated(record.data(), CDIDNAME, static_cast<uint32_t>(length), &state->writer);
}

Status WriteCaption(ChunkProcessState *state, const char *caption, const char *properties) {
  LSXLsiSession *session = Session(state);
  // Capped one short of the largest record, so the padded caption still fits.
  const size_t length = std::min<size_t>(std::strlen(caption), kMaxRecordLength - kCaptionHeader - 1);
  const size_t total = kCaptionHeader + length;
  uint8_t *record = static_cast<uint8_t *>(ZARNO_ALLOCATE(session, total + 1, 1));
  if (record == nullptr) return kStatusNoMemory;
  WriteU16(record, 0, CDCAPTION);
  WriteU16(record, 2, static_cast<uint16_t>(total));
  WriteU16(record, 4, static_cast<uint16_t>(length));
  std::memcpy(record + kCaptionHeader, caption, length);
  char value[kTextAreaSize];
  if (ExtractProperty(properties, "CaptionPosition=", value, sizeof value) != 0) {
    // Only Center and Bottom change the position byte; any other value leaves the byte as
    // allocated.
    if (TextEqualsNoCase(value, "Center", 6)) record[kCaptionPosition] = 1;
    if (TextEqualsNoCase(value, "Bottom", 6)) record[kCaptionPosition] = 0;
  }
  if (ExtractProperty(properties, "CaptionFont=", value, sizeof value) != 0 &&
      ParseFontString(value, nullptr, ItemOf(state), state->fontValues, state->fontFlags) == kOk) {
    ApplyCaptionFont(state, record);
  }
  Status status = CopyCDUpdated(record, CDCAPTION, static_cast<uint32_t>(total + (total & 1)), &state->writer);
  ZarnoDeallocate(session, record);
  MarkModified(state);
  return status;
}

Status TargetProperties(ChunkProcessState *state) {
  const char *properties = state->text1 != nullptr ? state->text1 : "";
  state->propertyString = properties;
  // Bits in targetPropertyFlags mark what was already met, so each record is written at most once.
  uint32_t &flags = state->targetPropertyFlags;
  char value[kTextAreaSize];
  Status status = kOk;
  // Sections are not graphics: the record step keeps none of these for them.
  if (state->word1 == kTargetGraphic) {
    if (!(flags & kTargetMetAltText) && ExtractProperty(properties, "AltText=", value, sizeof value) != 0) {
      status = WriteAltText(state, value);
      if (status != kOk) return status;
      MarkModified(state);
    }
    if (!(flags & kTargetMetCaption) && ExtractProperty(properties, "Caption=", value, sizeof value) != 0) {
      status = WriteCaption(state, value, properties);
      if (status != kOk) return status;
    }
    if (!(flags & kTargetMetGraphicAttributes) &&
        TextContainsNoCase(properties, std::strlen(properties), "GraphicHTML", 11)) {
      status = WriteAttributes(state, "GraphicHTML");
      if (status != kOk) return status;
      flags |= kTargetMetGraphicAttributes;
    }
    if (!(flags & kTargetMetBorder) &&
        (ExtractProperty(properties, "BorderColor=", value, sizeof value) != 0 ||
         ExtractProperty(properties, "BorderStyle=", value, sizeof value) != 0 ||
         ExtractProperty(properties, "BorderEffects=", value, sizeof value) != 0 ||
         std::strstr(properties, "BorderThickness") != nullptr)) {
      uint8_t border[kBorderSize] = {};
      WriteU16(border, 0, CDBORDER);
      WriteU16(border, 2, static_cast<uint16_t>(kBorderSize));
      // Before the properties are applied, the border has 1 in the four words from offset 10 and
      // 12 in the word at offset 24.
      for (size_t at : {10, 12, 14, 16}) WriteU16(border, at, 1);
      WriteU16(border, 24, 12);
      ApplyPropertiesToBorderRecord(Session(state), CDBORDER, border, sizeof border, properties, 1);
      status = CopyCDUpdated(border, CDBORDER, sizeof border, &state->writer);
      if (status != kOk) return status;
      flags |= kTargetMetBorder;
      MarkModified(state);
    }
    // An open graphic bracket is closed after the records it encloses.
    if (flags & kTargetGraphicBracketOpen) {
      flags &= ~kTargetGraphicBracketOpen;
      return GenerateCDEnd(CDGRAPHIC, 1, &state->writer);
    }
    return kOk;
  }
  if (state->word1 == kTargetLayer) {
    if (!(flags & kTargetMetLayerAttributes) && !(flags & kTargetMetGraphicAttributes) &&
        TextContainsNoCase(properties, std::strlen(properties), "LayerHTML", 9)) {
      status = WriteAttributes(state, "LayerHTML");
      if (status != kOk) return status;
      flags |= kTargetMetGraphicAttributes;
    }
  }
  return kOk;
}

Status Generation(ChunkProcessState *state) {
  XMLGenerationContext *context =
      Chunk(state) != nullptr && Chunk(state)->state != nullptr ? Chunk(state)->state->generationContext : nullptr;
  // Runs once: the first generation node is cleared as soon as it becomes the context's current
  // record.
  if (context == nullptr || state->firstGenerationNode == nullptr) return kOk;
  context->currentRecord = state->firstGenerationNode;
  state->firstGenerationNode = nullptr;
  // With the consolidate layout option, paragraph ids are consolidated before the stream is
  // processed.
  if ((context->layoutOptions & corvel::kLayoutConsolidatePABIDs) != 0) {
    Status status = ConsolidateParagraphForXML(state, context);
    if (status != kOk) return status;
  }
  if (ZarnoRTItem *item = ItemOf(state)) NotesGetReplicaId(item->databaseHandle, &context->replicaId);
  // The last argument is 1 for a sub definition and 0 otherwise.
  return ProcessXMLStream(context, 0, 0, context->subDefinition ? 1 : 0);
}

// The records from `first` to `last` of the chunk's own item (as it was
// before the action) copied in here: rows of a table.
Status AppendRows(ChunkProcessState *state, ZarnoRTChunk *source, uint32_t first, uint32_t last) {
  // The range is set only for this copy and cleared afterwards, so later copies take the whole
  // chunk.
  state->removeFirst = first;
  state->removeLast = last;
  const Status status = AppendChunk(source, state, 0);
  state->removeFirst = 0;
  state->removeLast = 0;
  if (status == kOk) MarkModified(state);
  return status;
}

// The rows of AppendRow (the record range action 1 left in the work area).
Status AppendRowRange(ChunkProcessState *state) {
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return kStatusNoMemory;
  return AppendRows(state, Chunk(state), data->firstRecordNumber, data->lastRecordNumber);
}

Status RowAppend(ChunkProcessState *state, uint16_t signature) {
  if (state->targetFound != 0) return kOk;
  // At a table end the remembered depth must be one more than the current depth; at any other
  // record the two must be equal.
  const bool copies = IsTableEndSignature(signature) ? state->rememberedTableDepth == state->tableDepth + 1
                                                     : state->rememberedTableDepth == state->tableDepth;
  if (!copies) return kOk;
  const Status status = AppendRowRange(state);
  // targetFound keeps the rows from being copied again at a later end.
  if (status == kOk) state->targetFound = 1;
  return status;
}

}  // namespace

namespace corvel {

// The append actions, written before the chunk's first record (atStart) or
// after its last record.
ZarnoStatus AppendStep(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state,
                       bool atStart) {
  switch (state->action) {
    case kActionAppendAnchor: {
      // The anchor goes next to the chunk: an empty text keeps it apart from
      // the records on the other side.
      Status status = atStart ? WriteAnchor(state) : WriteEmptyText(state, false);
      if (status == kOk) status = atStart ? WriteEmptyText(state, false) : WriteAnchor(state);
      MarkModified(state);
      return status;
    }
    case kActionAppendImportFile:
      return ImportStep(state);
    case kActionAppendLink:
      MarkModified(state);
      return GenerateLinkFromEventData(state->text1, state->word1, state, 1);
    case kActionAppendNewLines:
    case kActionAppendTabs:
      return AppendRun(state);
    case kActionAppendChunk:
    case kActionAppendItem:
    case kActionAppendSubformBody:
    case kActionAppendFormBody:
    case kActionAppendPageBody: {
      // word1 is passed through to the chunk copy.
      const Status status = AppendChunk(state->sourceChunk, state, state->word1);
      if (status == kOk) MarkModified(state);
      return status;
    }
    case kActionAppendTableRecords:
    case kActionAppendTableNoMethod:
      return GenerateTable(state->word1, state->word2, state);
    case kActionAppendText:
      return atStart ? AppendTextAtStart(state, record, signature, length) : AppendTextAtEnd(state);
    case kActionAppendPageBreak:
      return AppendPageBreak(state);
    case kActionAppendField:
      MarkModified(state);
      return GenerateField(state->text1, state->text2, 1, "Add", state);
    case kActionAppendParagraph:
      return AppendParagraph(state, atStart);
    case kActionAppendHotspot: {
      SessionData *data = WorkAreaOf(state);
      if (data == nullptr) return kStatusNoMemory;
      MarkModified(state);
      return GenerateHotspot(data->operationResults[3], data->hotspotCodeKind, state->text2, state->word4,
                             state->text1, state->word3, state);
    }
    case kActionAppendResource:
      MarkModified(state);
      return GenerateResource(state->word1, state->word2, state->text1, state->text2, 0, state, 0, 0, nullptr,
                              nullptr, nullptr, nullptr, nullptr);
    case kActionAppendGraphic:
      MarkModified(state);
      return GenerateStorageLink(state->word1, state->text1, state->text2, state);
    case kActionAppendLayer:
      MarkModified(state);
      return GenerateLayer(state->word1, state, state->text1, state->text2);
    case kActionAppendHTML:
      return HTMLAppend(state);
    case kActionAppendFileAttachment:
      return FileAttachment(state);
    default:
      return kOk;
  }
}

ZarnoStatus ChunkStartStep(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  const uint16_t action = state->action;
  // Whether appends go before the chunk is read once, for the fall-through at the end.
  const bool positioned = BeforeChunk(state);
  switch (action) {
    case kActionRecordPositions:
      // A property-exists check only marks the chunk with nothing-done status.
      if (state->word1 == kPropertyExists && Chunk(state) != nullptr) Chunk(state)->status = kStatusNothingDone;
      return kOk;
    case kActionRowSortKeysOld:
      return AddRowSortEntry(state);
    case kActionHideFormulaWrite:
      return HideFormulaAtStart(state, record, signature, length);
    case kActionRowLabelWrite:
      state->rememberedTableDepth = state->tableDepth;
      return kOk;
    case kActionPassthruHTMLRead:
      return PassthruRead(state);
    case kActionPassthruHTMLWrite:
      return PassthruWriteAtStart(state, signature);
    case kActionClearNewRecordMark:
      // Clears only the new-record bit of the current node.
      if (state->currentNode != nullptr) state->currentNode->flags &= static_cast<uint16_t>(~kNodeNewRecord);
      return kOk;
    case kActionRecordTypeRead:
      if (SessionData *data = WorkAreaOf(state)) data->recordType = signature;
      return kOk;
    case kActionChangeParagraph:
      return ParagraphChangeAtStart(state, record, signature, length);
    case kActionCellColorRead:
    case kActionCellColorWrite:
      return CellColorAtChunkStart(state);
    case kActionCellIsMergedRead:
    case kActionTargetColumnRead:
    case kActionTargetRowRead:
      return CellRead(state, record, signature, length);
    case kActionInsideHotspotRead:
      if (state->hotspotDepth >= 1) {
        if (SessionData *data = WorkAreaOf(state)) ++data->foundCount;
      }
      return kOk;
    case kActionSetHTMLValue:
      // For a table target, a pre-table record gets a begin bracket, and a zeroed 44-byte
      // pre-table record is staged in text area 0 with its signature and length.
      if (TargetTypeOfChunk(state) == kTargetTable && signature == CDPRETABLE) {
        Status status = GenerateCDBegin(CDPRETABLE, 1, &state->writer);
        uint8_t *preTable = reinterpret_cast<uint8_t *>(Session(state)->textArea0);
        std::memset(preTable, 0, kPreTableSize);
        WriteU16(preTable, 0, CDPRETABLE);
        WriteU16(preTable, 2, static_cast<uint16_t>(kPreTableSize));
        MarkModified(state);
        return status;
      }
      return kOk;
    case kActionAppendRow:
      // For a table target, the depth to match is the one outside the table, clamped at 0. For
      // example, depth 2 remembers 1.
      state->rememberedTableDepth =
          TargetTypeOfChunk(state) == kTargetTable ? (state->tableDepth >= 1 ? state->tableDepth - 1 : 0)
                                                   : state->tableDepth;
      // Rows are copied before the chunk only when appends go before it and the depth matches.
      if (positioned && state->rememberedTableDepth == state->tableDepth) return AppendRowRange(state);
      return kOk;
    case kActionSortRows:
      if (state->sortEntryIndex < state->sortEntryCount) {
        // Each chunk start takes the next sort entry, so chunks receive rows in sorted order; once
        // the entries run out, nothing is copied.
        const sortrow_info &entry = state->sortEntries[state->sortEntryIndex++];
        return AppendRows(state, state->sourceChunk, entry.firstRecord, entry.lastRecord);
      }
      return kOk;
    case kActionEventLinkCleanup1:
    case kActionEventLinkCleanup2:
      MarkModified(state);
      return GenerateLinkBeginFromEventData(state->text1, state->word1, state,
                                            action == kActionEventLinkCleanup1 ? 1 : 0, 1);
    case kActionSection:
      return SectionAtStart(state);
    default:
      break;
  }
  // Actions not handled above append at the start only when appends go before the chunk.
  if (!positioned) return kOk;
  return AppendStep(record, signature, length, state, true);
}

ZarnoStatus ChunkEndStep(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  (void)record;
  (void)length;
  const uint16_t action = state->action;
  switch (action) {
    case kActionRowSortKeysOld:
      if (state->sortEntryCount > 0 && state->sortEntries != nullptr) {
        // The last sort entry's range ends at the record that closes its chunk.
        state->sortEntries[state->sortEntryCount - 1].lastRecord = state->recordNumber;
      }
      return kOk;
    case kActionMarginsRead: {
      // word1 chooses between the largest right margin and the smallest left margin.
      const uint32_t twips = state->word1 == kPropertyMaxRightMargin ? state->maxRightMargin : state->minLeftMargin;
      FormatInches(Session(state)->textArea3, kTextAreaSize, twips);
      return kOk;
    }
    case kActionRowLabelWrite:
      return RowLabel(state);
    case kActionPassthruHTMLWrite: {
      Status status = kOk;
      if (state->word1 != 0) {
        // An end that closes the chunk from outside stays and is the run's end.
        const bool endOutside = signature == CDHTMLEND && state->actionWorkFields[0] != state->recordNumber;
        if (!endOutside) status = WritePassthru(state, CDHTMLEND);
        MarkModified(state);
      } else if (state->insidePassthru != 0 && signature != CDHTMLBEGIN) {
        status = WritePassthru(state, CDHTMLBEGIN);
        MarkModified(state);
      }
      return status;
    }
    case kActionRemove:
      return RemovalEnd(state, signature);
    case kActionEventLinkCleanup1:
    case kActionEventLinkCleanup2:
      MarkModified(state);
      return GenerateLinkEnd(state, CDHOTSPOTEND, 1);
    case kActionSection:
      return SectionAtEnd(state);
    case kActionCellColorWrite:
      return CellColorAtChunkEnd(state);
    case kActionGenerateXML:
      return Generation(state);
    case kActionSetHTMLValue:
      return RowColumnAttribute(state);
    case kActionSetTargetProperties:
      return TargetProperties(state);
    case kActionSetImageHotspot:
      return ImageHotspotAtEnd(state);
    default:
      break;
  }
  // Appends placed before the chunk were already written at its start, so nothing more goes out at
  // its end.
  if (BeforeChunk(state)) return kOk;
  // After the chunk, rows are appended only at the matching depth, through RowAppend.
  if (action == kActionAppendRow) return RowAppend(state, signature);
  return AppendStep(record, signature, length, state, false);
}

}  // namespace corvel
