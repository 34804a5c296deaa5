// The record handlers of the text, font and paragraph actions: text read and
// written, fonts changed through the text streams, paragraph definitions
// changed and renumbered, hide-when formulas, ids, style names, margins,
// pass-thru markers and the removal of a chunk's content.
#include <algorithm>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/font_string.h"
#include "corvel/paragraph_definition.h"
#include "corvel/record_primitives.h"
#include "corvel/record_retrieval.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/text_stream.h"
#include "process/action_support.h"
#include "process/record_view.h"

using namespace corvel;

namespace {

using PL = CDPabDefinitionLayout;

constexpr uint16_t kActionMargins = 36;
constexpr uint16_t kActionPassthruWrite = 48;
// Also the limit at which TextRead stops appending: a run that would pass it is cut to the
// remaining room and reading ends.
constexpr size_t kTextReadCap = 65340;     // the most text action 9 collects
constexpr uint16_t kHideWhenFlag = 0x0800;  // the paragraph has a hide-when formula
constexpr uint16_t kExpandedFlag = 0x8000;  // word at 68 of an expanded definition
// Byte offsets in a full-size definition that ExpandDefinitions sets to 1 and 4 when it widens a
// short definition.
constexpr size_t kExpandedWord1 = 82;
constexpr size_t kExpandedWord2 = 86;
// Offsets in a CDSTYLENAME record: the name text starts at 8 and the id word sits at 6, as
// StyleNameRead and PabIdRead read them.
constexpr size_t kStyleNameText = 8;
constexpr size_t kStyleNameId = 6;
// The hide-when formula text of a CDPABHIDE record starts at this offset; HideFormulaRead copies
// everything after it.
constexpr size_t kHideFormulaText = 14;
// Offset of the font id in a CDBUTTON record; the next constant is the same offset in a CDBAR
// record, and ButtonOrBarFont picks between them by signature.
constexpr size_t kButtonFontId = 12;
constexpr size_t kBarFontId = 8;
// Word offsets of the right and left margins in a table cell record, read by Margins.
constexpr size_t kCellRightMargin = 6;
constexpr size_t kCellLeftMargin = 4;
// Search flags of RetrievePABDEF for the definition of a reference met on
// the walk: backwards from the current node, the first match.
constexpr uint16_t kFromHereBackwards = kSearchBackwards | kSearchFromCurrent | kSearchFirstMatch;

using Step = RecordStep;

// May be null; ButtonOrBarFont then fails with kStatusNoMemory and PabIdRead skips storing its
// result.
SessionData *Data(const Step &step) { return WorkAreaOf(step.state); }

void SetTextArea0(LSXLsiSession *session, const char *text, size_t length) {
  // One byte is kept for the terminator, so text as long as the area loses its last byte rather
  // than overrunning it.
  length = std::min(length, kTextArea0Size - 1);
  std::memcpy(session->textArea0, text, length);
  session->textArea0[length] = '\0';
  session->textArea0Length = static_cast<uint16_t>(length);
}

// ---- Text ------------------------------------------------------------------

ZarnoStatus TextRead(const Step &step) {
  ChunkProcessState *state = step.state;
  // Only CDTEXT records that carry text after the header count, and once targetFound is set every
  // later record is passed over.
  if (step.signature != CDTEXT || step.size() <= CDTextLayout::kSize || state->targetFound != 0) return kOk;
  LSXLsiSession *session = state->session;
  const char *text = step.bytes() + CDTextLayout::kText;
  const size_t length = step.size() - CDTextLayout::kText;
  // With word2 zero only the first text run is read, and the action stops after it.
  if (state->word2 == 0) {
    SetTextArea0(session, text, std::min(length, kTextReadCap));
    state->targetFound = 1;
    return kOk;
  }
  // Otherwise runs are appended to what the area already holds, with text1 placed between runs as
  // a separator.
  size_t used = std::min<size_t>(session->textArea0Length, kTextReadCap);
  // No separator before the first run: it is only added when something has already been collected.
  if (used > 0 && state->text1 != nullptr) {
    const size_t separator = std::strlen(state->text1);
    // If the separator itself would pass the cap, collecting stops with neither separator nor run
    // added.
    if (used + separator > kTextReadCap) {
      state->targetFound = 1;
      return kOk;
    }
    std::memcpy(session->textArea0 + used, state->text1, separator);
    used += separator;
  }
  size_t piece = length;
  // A run that overflows is cut to fit and ends the read, e.g. used 65300 and a 100-byte run gives
  // a 40-byte piece and exactly 65340 bytes.
  if (used + piece > kTextReadCap) {
    piece = kTextReadCap - used;
    state->targetFound = 1;
  }
  std::memcpy(session->textArea0 + used, text, piece);
  used += piece;
  session->textArea0[used] = '\0';
  session->textArea0Length = static_cast<uint16_t>(used);
  return kOk;
}

ZarnoStatus TextWrite(const Step &step) {
  ChunkProcessState *state = step.state;
  if (step.signature != CDTEXT) return kOk;
  // Once the new text is written, every later CDTEXT that carries text is dropped, so the whole
  // run is replaced by one write; header-only records stay.
  if (state->targetFound != 0) {
    if (step.size() > CDTextLayout::kSize) step.Drop();
    return kOk;
  }
  uint8_t header[CDTextLayout::kSize];
  // The header is prepared once and used both for the empty record below and for the new text; the
  // flag tells PrepareTextHeader whether text2 was given.
  PrepareTextHeader(state, state->text2 != nullptr, header);
  ZarnoStatus status = kOk;
  // A record that is only a header is turned into an empty text record carrying the prepared
  // header.
  if (step.size() == CDTextLayout::kSize) status = GenerateCDText("", 0, header, &state->writer);
  // Right after a table ended, a paragraph record and the current reference are written first so
  // the text follows them; clearing the flag makes this happen once.
  if (status == kOk && state->writer.tableJustEnded != 0) {
    status = WriteParagraphRecord(state);
    if (status == kOk) status = WriteCurrentReference(state);
    state->writer.tableJustEnded = 0;
  }
  if (status == kOk) {
    // GivenTextLength works the length out from text1 and word2.
    const size_t length = GivenTextLength(state->text1, state->word2);
    status = WriteTextInHeader(state, state->text1, length, header);
  }
  // These run even after a failed write: the record is dropped, the target marked found and the
  // failing status returned.
  MarkModified(state);
  state->targetFound = 1;
  step.Drop();
  return status;
}

// ---- Fonts -----------------------------------------------------------------

bool StartsTextStream(const Step &step) {
  // A text stream starts at a text or text-effect record, or at a CDBEGIN whose bracketed record
  // is CDTEXT.
  if (step.signature == CDTEXT || step.signature == CDTEXTEFFECT) return true;
  RecordView view{step.bytes(), step.size(), step.signature};
  return step.signature == CDBEGIN && BracketedSignature(view) == CDTEXT;
}

// A button or section bar in the action's font: changed in a copy, wrapped
// with its colour when the override sets one.
ZarnoStatus ButtonOrBarFont(const Step &step) {
  ChunkProcessState *state = step.state;
  const size_t fontAt = step.signature == CDBUTTON ? kButtonFontId : kBarFontId;
  // Records too short to hold a font id, or too long for the scratch buffer, pass through
  // unchanged.
  if (step.size() < fontAt + FontIdLayout::kSize || step.size() > sizeof state->recordScratch) return kOk;
  uint8_t *copy = state->recordScratch;
  // The change is made on a copy in scratch, so a record the filter rejects is left untouched.
  std::memcpy(copy, step.bytes(), step.size());
  // Index 1 of fontValues and fontFlags acts as the filter, index 0 as the override applied below.
  if (!FontNotFiltered(copy + fontAt, &state->fontValues[1], &state->fontFlags[1])) return kOk;
  SessionData *data = Data(step);
  if (data == nullptr) return kStatusNoMemory;
  ApplyFontOverride(copy + fontAt, &data->overrideColor, &data->textEffects, &state->fontValues[0],
                    &state->fontFlags[0]);
  MarkModified(state);
  // A colour override, or text effects on a bar, need a colour record beside the button or bar; a
  // record right after a CDBEGIN is replaced in place instead of being bracketed again.
  const bool wrap = (data->overrideColor != 0 || (step.signature == CDBAR && data->textEffects != 0)) &&
                    state->previousSignature != CDBEGIN;
  if (!wrap) {
    step.Replace(copy, step.size());
    return kOk;
  }
  // The bracket is written out in order begin, changed record, colour, end, and the original
  // record is dropped.
  ZarnoStatus status = GenerateCDBegin(step.signature, 1, &state->writer);
  if (status == kOk) status = CopyCDUpdated(copy, step.signature, step.size(), &state->writer);
  if (status == kOk) status = GenerateCDColorValue(CDTEXTCOLOR, data->overrideColor, data->textEffects, &state->writer);
  if (status == kOk) status = GenerateCDEnd(step.signature, 1, &state->writer);
  step.Drop();
  return status;
}

ZarnoStatus FontAction(const Step &step) {
  ChunkProcessState *state = step.state;
  const uint16_t action = state->action;
  if (StartsTextStream(step)) {
    // Drop changes the record's length, so the size is kept first both for ProcessTextStream and
    // for restoring the record.
    const uint32_t original = step.size();
    step.Drop();
    // Read and in-use actions stop after their first hit; later streams stay dropped.
    if ((action == kActionFontRead || action == kActionFontInUse) && state->targetFound != 0) return kOk;
    // The written-to counter tells whether ProcessTextStream wrote anything before failing with
    // kStatusArgument.
    const uint16_t before = state->textStreamWrittenTo;
    ZarnoStatus status = ProcessTextStream(step.bytes(), step.signature, original, state);
    if (status == kStatusArgument && state->textStreamWrittenTo == before) {
      // A bracket without text is no run: it goes on as it is.
      *step.length = original;
      return kOk;
    }
    return status;
  }
  // Changing fonts and highlighting with word1 set also reach buttons and section bars.
  if ((action == kActionChangeFont || action == kActionHighlight) && state->word1 != 0 &&
      (step.signature == CDBUTTON || step.signature == CDBAR)) {
    return ButtonOrBarFont(step);
  }
  return kOk;
}

// ---- Paragraph style read --------------------------------------------------

ZarnoStatus ParagraphStyleRead(const Step &step) {
  ChunkProcessState *state = step.state;
  if (state->targetFound != 0) return kOk;
  uint8_t definition[kParagraphDefinitionSize];
  if (step.signature == CDPABDEFINITION) {
    // A definition is read directly; a reference is resolved below to the definition with its id.
    CopyParagraphDefinition(definition, step.bytes(), step.size());
  } else if (step.signature == CDPABREFERENCE) {
    const uint16_t id = step.Word(CDPabReferenceLayout::kId);
    uint8_t *current = state->writer.currentParagraphDefinition;
    BodyContext *body = CachedBodyOf(state);
    // Walks back from the current node; the first definition with the same id becomes the writer's
    // current definition, and if none is found (or the body is missing) the current one is used as
    // it stands.
    for (CDRecordNode *node = state->currentNode; node != nullptr && body != nullptr;
         node = GetPreviousCDRecord(body, node)) {
      if (node->signature == CDPABDEFINITION && node->data != nullptr && node->length >= PL::kId + 2 &&
          ReadU16(node->data, PL::kId) == id) {
        CopyParagraphDefinition(current, node->data, node->length);
        break;
      }
    }
    std::memcpy(definition, current, sizeof definition);
  } else {
    return kOk;
  }
  // DumpParagraph writes the definition's description into textArea3, with word2 passed through;
  // only the first definition or reference is read.
  DumpParagraph(0, definition, state->session->textArea3, state->word2, kTextAreaSize);
  state->targetFound = 1;
  return kOk;
}

// ---- ChangeParagraph -------------------------------------------------------

bool MatchesCriteria(ChunkProcessState *state, const uint8_t *definition) {
  ParagraphBlock &block = state->paragraphBlock;
  // Index 1 of the templates and list flags holds the criteria a definition must meet; Update uses
  // index 0 as the new values.
  return MatchParagraph(definition, reinterpret_cast<const uint8_t *>(&block.templates[1]), block.listFlagsSet[1],
                        block.listFlagsClear[1], block.givenMarkers[1]) != 0;
}

void Update(ChunkProcessState *state, uint8_t *definition) {
  ParagraphBlock &block = state->paragraphBlock;
  UpdateParagraph(definition, reinterpret_cast<uint8_t *>(&block.templates[0]), block.flagsAdd, block.flagsRemove,
                  block.flags2Add, block.flags2Remove, block.flags3Add, block.flags3Remove, block.listFlagsSet[0],
                  block.listFlagsClear[0], block.shiftLeftOffset, block.shiftRightOffset, block.shiftLeftPercent,
                  block.shiftRightPercent, block.givenMarkers[0], state->impliedProperties, 0);
}

// The reference, with a new id, in the state's scratch.
void ReplaceReference(const Step &step, uint16_t id) {
  uint8_t *copy = step.state->recordScratch;
  // The copy is clamped to the scratch size, and the id is only written when the copy holds a
  // whole reference.
  const uint32_t length = std::min<uint32_t>(step.size(), sizeof step.state->recordScratch);
  std::memcpy(copy, step.bytes(), length);
  if (length >= CDPabReferenceLayout::kSize) WriteU16(copy, CDPabReferenceLayout::kId, id);
  step.Replace(copy, length);
}

ZarnoStatus ChangeParagraph(const Step &step) {
  ChunkProcessState *state = step.state;
  // When the chunk has a target type, references and definitions inside it are renumbered to new
  // ids instead of being changed in place.
  const bool narrowed = TargetTypeOfChunk(state) != 0;
  if (IsTableCellSignature(step.signature)) {
    TakeCellPosition(state, step.bytes(), step.size());
    // A table cell starts afresh: its position is taken and the remembered renumbered id cleared.
    state->renumberedId = 0;
    return kOk;
  }
  if (step.signature == CDPABREFERENCE && narrowed) {
    if (step.size() < CDPabReferenceLayout::kSize) return kStatusRecordDamaged;
    const uint16_t id = step.Word(CDPabReferenceLayout::kId);
    // An id already queued maps to the same new id as before: queue index plus definitionInUse
    // plus 2, e.g. index 0 with 5 in use gives 7.
    const int32_t queued = QueuedDefinitionIndex(state, id);
    if (queued >= 0) {
      ReplaceReference(step, static_cast<uint16_t>(queued + state->definitionInUse + 2));
      return kOk;
    }
    uint8_t definition[kParagraphDefinitionSize];
    // Inside a table the cell's definition for this id is loaded into the writer's current
    // definition first.
    if (WriterInTable(state)) CellParagraphDefinition(state, id, state->writer.currentParagraphDefinition);
    std::memcpy(definition, state->writer.currentParagraphDefinition, sizeof definition);
    uint32_t before = 0;
    // The definition is queued while it still has its old id, so later references to that id find
    // it by QueuedDefinitionIndex; before is its queue position.
    ZarnoStatus status = QueueDefinition(state, definition, kObsoletedQueueFull, &before);
    if (status != kOk) return status;
    const uint16_t newId = static_cast<uint16_t>(state->definitionInUse + before + 2);
    WriteU16(definition, PL::kId, newId);
    // Only definitions meeting the criteria are updated, but every one is written out under its
    // new id and the reference pointed at it.
    if (MatchesCriteria(state, definition)) {
      Update(state, definition);
      MarkModified(state);
    }
    status = WriteDefinition(state, definition);
    if (status != kOk) return status;
    ReplaceReference(step, newId);
    return kOk;
  }
  if (step.signature == CDPABDEFINITION) {
    uint8_t *expanded = state->recordScratch;
    CopyParagraphDefinition(expanded, step.bytes(), step.size());
    // The definition is widened to the full size in scratch, and the length word at offset 2 is
    // set to match.
    WriteU16(expanded, 2, static_cast<uint16_t>(kParagraphDefinitionSize));
    if (MatchesCriteria(state, expanded)) {
      // In a targeted chunk a matching definition gets a new id by the same formula as references,
      // so both agree.
      if (narrowed) {
        uint32_t before = 0;
        ZarnoStatus status = QueueDefinition(state, expanded, kObsoletedQueueFull, &before);
        if (status != kOk) return status;
        WriteU16(expanded, PL::kId, static_cast<uint16_t>(state->definitionInUse + before + 2));
      }
      Update(state, expanded);
      MarkModified(state);
    }
    // Every definition leaves in its full-size form, matched or not.
    step.Replace(expanded, static_cast<uint32_t>(kParagraphDefinitionSize));
  }
  return kOk;
}

// ---- Hide-when formulas ----------------------------------------------------

ZarnoStatus HideFormulaRead(const Step &step) {
  ChunkProcessState *state = step.state;
  if (step.signature != CDPABHIDE || state->targetFound != 0) return kOk;
  // A record no longer than the offset gives an empty text, which still marks the target found.
  const size_t length = step.size() > kHideFormulaText ? step.size() - kHideFormulaText : 0;
  SetTextArea0(state->session, step.bytes() + kHideFormulaText, length);
  state->targetFound = 1;
  return kOk;
}

void SetHideFlag(uint8_t *definition, bool on) {
  uint16_t flags = ReadU16(definition, PL::kFlags);
  flags = on ? static_cast<uint16_t>(flags | kHideWhenFlag) : static_cast<uint16_t>(flags & ~kHideWhenFlag);
  WriteU16(definition, PL::kFlags, flags);
}

// The definition of the formula's owner shared by another definition.
ZarnoStatus WriteFormulaReference(ChunkProcessState *state, uint16_t owner, uint16_t sharer) {
  // A 6-byte record: signature and length 6 in the first two bytes, the formula owner's id at 2
  // and the id sharing it at 4.
  uint8_t record[6] = {static_cast<uint8_t>(CDPABFORMULAREF), 6, 0, 0, 0, 0};
  WriteU16(record, 2, owner);
  WriteU16(record, 4, sharer);
  return CopyCDUpdated(record, CDPABFORMULAREF, sizeof record, &state->writer);
}

ZarnoStatus HideFormulaWrite(const Step &step) {
  ChunkProcessState *state = step.state;
  LSXLsiSession *session = state->session;
  // The formula comes from textArea0; an empty text clears the hide-when flag instead of setting
  // it.
  const size_t formulaLength = std::min<size_t>(session->textArea0Length, kTextArea0Size);
  const char *formula = session->textArea0;
  const bool setting = formulaLength > 0;
  const bool narrowed = TargetTypeOfChunk(state) != 0;
  ZarnoStatus status = kOk;

  if (step.signature == CDPABDEFINITION) {
    uint8_t definition[kParagraphDefinitionSize];
    CopyParagraphDefinition(definition, step.bytes(), step.size());
    // In a targeted chunk the definition is queued and renumbered, and the new id is kept in
    // renumberedId for the references that follow.
    if (narrowed) {
      uint32_t before = 0;
      status = QueueDefinition(state, definition, kObsoletedQueueFull, &before);
      if (status != kOk) return status;
      state->renumberedId = static_cast<uint16_t>(state->definitionInUse + before + 2);
      WriteU16(definition, PL::kId, state->renumberedId);
    }
    SetHideFlag(definition, setting);
    status = WriteDefinition(state, definition);
    if (status != kOk) return status;
    MarkModified(state);
    // The formula is written once, after the first definition, and that definition's id is kept in
    // hideWhenWork as the formula's owner.
    if (state->formulaWritten == 0 && setting) {
      const uint16_t id = ReadU16(definition, PL::kId);
      status = WriteHideFormula(state, id, formula, formulaLength);
      if (status != kOk) return status;
      state->hideWhenWork = id;
      state->formulaWritten = 1;
    }
    // The original record is dropped since WriteDefinition has already written its replacement.
    step.Drop();
    return kOk;
  }

  // The first reference of a targeted chunk, before any formula exists, gets a definition built
  // for it from the current (or cell) definition.
  if (step.signature == CDPABREFERENCE && state->formulaWritten == 0 && narrowed) {
    if (step.size() < CDPabReferenceLayout::kSize) return kStatusRecordDamaged;
    uint8_t definition[kParagraphDefinitionSize];
    std::memcpy(definition, state->writer.currentParagraphDefinition, sizeof definition);
    if (WriterInTable(state)) CellParagraphDefinition(state, step.Word(CDPabReferenceLayout::kId), definition);
    SetHideFlag(definition, setting);
    // New id is definitionInUse plus the queued count plus 2; definitionInUse is raised afterwards
    // so the next such id moves on.
    const uint16_t newId = static_cast<uint16_t>(state->definitionInUse + QueuedCount(state) + 2);
    WriteU16(definition, PL::kId, newId);
    status = WriteDefinition(state, definition);
    if (status != kOk) return status;
    // The old id is remembered so that later references to it reuse the renumbered definition.
    state->rememberedOldId = step.Word(CDPabReferenceLayout::kId);
    if (setting) {
      status = WriteHideFormula(state, newId, formula, formulaLength);
      if (status != kOk) return status;
      state->hideWhenWork = newId;
      state->formulaWritten = 1;
    }
    ReplaceReference(step, newId);
    // After ReplaceReference the step's record and length are the renumbered copy, which is
    // written out here before the step is dropped.
    status = CopyCDUpdated(*step.record, CDPABREFERENCE, *step.length, &state->writer);
    ++state->definitionInUse;
    MarkModified(state);
    step.Drop();
    return status;
  }

  if (step.signature == CDPABREFERENCE) {
    if (step.size() < CDPabReferenceLayout::kSize) return kStatusRecordDamaged;
    const uint16_t id = step.Word(CDPabReferenceLayout::kId);
    uint16_t newId = 0;
    bool found = false;
    if (narrowed) {
      const int32_t queued = QueuedDefinitionIndex(state, id);
      // A reference is already renumbered if its id is queued, or if it is the remembered old id
      // while the queue is not empty.
      if (queued >= 0 || (QueuedCount(state) > 0 && id == state->rememberedOldId)) {
        newId = state->renumberedId != 0 ? state->renumberedId : static_cast<uint16_t>(id + state->definitionInUse);
        found = true;
      }
    }
    if (!found) {
      // Otherwise its definition is fetched backwards from here and written under an id raised by
      // 1000 as well, e.g. id 3 with 5 in use becomes 1008.
      RetrievePABDEF(id, kFromHereBackwards, state);
      uint8_t *definition = state->retrievedDefinition;
      newId = static_cast<uint16_t>(id + state->definitionInUse + 1000);
      WriteU16(definition, PL::kId, newId);
      SetHideFlag(definition, setting);
      status = WriteDefinition(state, definition);
      if (status != kOk) return status;
    }
    ReplaceReference(step, newId);
    status = CopyCDUpdated(*step.record, CDPABREFERENCE, *step.length, &state->writer);
    MarkModified(state);
    // Every reference other than the owner's shares the one formula through a formula reference
    // record.
    if (status == kOk && setting && newId != state->hideWhenWork) {
      status = WriteFormulaReference(state, state->hideWhenWork, newId);
    }
    step.Drop();
    return status;
  }

  // Existing hide-when and formula reference records are dropped, so only the newly written ones
  // remain.
  if (step.signature == CDPABHIDE || step.signature == CDPABFORMULAREF) step.Drop();
  return kOk;
}

// ---- Ids, names, margins -----------------------------------------------------

ZarnoStatus PabIdRead(const Step &step) {
  ChunkProcessState *state = step.state;
  if (state->targetFound != 0) return kOk;
  uint16_t id = 0;
  // The first reference, style name or definition long enough to hold an id ends the search.
  if (step.signature == CDPABREFERENCE && step.size() >= CDPabReferenceLayout::kSize) {
    id = step.Word(CDPabReferenceLayout::kId);
  } else if (step.signature == CDSTYLENAME && step.size() >= kStyleNameId + 2) {
    id = step.Word(kStyleNameId);
  } else if (step.signature == CDPABDEFINITION && step.size() >= PL::kId + 2) {
    id = step.Word(PL::kId);
  } else {
    return kOk;
  }
  // Without session data the id is lost, but the target is still marked found.
  if (SessionData *data = Data(step)) data->operationResults[0] = id;
  state->targetFound = 1;
  return kOk;
}

ZarnoStatus StyleNameRead(const Step &step) {
  ChunkProcessState *state = step.state;
  if (step.signature != CDSTYLENAME || state->targetFound != 0) return kOk;
  const size_t room = step.size() > kStyleNameText ? step.size() - kStyleNameText : 0;
  const char *name = step.bytes() + kStyleNameText;
  // strnlen is bounded by the record's end, so a name without a terminator stops there.
  BoundedCopyN(state->session->textArea1, kTextAreaSize, name, strnlen(name, room));
  state->targetFound = 1;
  return kOk;
}

void TakeMargins(ChunkProcessState *state, uint16_t left, uint16_t right) {
  // Zero counts as not yet set; the widest right and narrowest left margin win, e.g. left 720 then
  // 360 leaves 360.
  if (state->maxRightMargin == 0 || right > state->maxRightMargin) state->maxRightMargin = right;
  if (state->minLeftMargin == 0 || left < state->minLeftMargin) state->minLeftMargin = left;
}

ZarnoStatus Margins(const Step &step) {
  // Only records long enough to hold both margin words are counted.
  if (IsTableCellSignature(step.signature) && step.size() >= kCellRightMargin + 2) {
    TakeMargins(step.state, step.Word(kCellLeftMargin), step.Word(kCellRightMargin));
  } else if (step.signature == CDPABDEFINITION && step.size() >= PL::kRightMargin + 2) {
    TakeMargins(step.state, step.Word(PL::kLeftMargin), step.Word(PL::kRightMargin));
  }
  return kOk;
}

// ---- Pass-thru HTML ----------------------------------------------------------

ZarnoStatus PassthruWrite(const Step &step) {
  ChunkProcessState *state = step.state;
  if (step.signature != CDHTMLBEGIN && step.signature != CDHTMLEND) return kOk;
  // With word1 zero the markers are removed and insidePassthru records whether the walk is between
  // a begin and an end.
  if (state->word1 == 0) {
    state->insidePassthru = step.signature == CDHTMLBEGIN ? 1 : 0;
    step.Drop();
    return kOk;
  }
  // The chunk becomes one run: its start step wrote a begin unless the chunk
  // starts at one (kept here), and its end step writes the one end.
  if (step.signature == CDHTMLBEGIN && state->chunkStarted != 0) return kOk;
  // The record number of the last end seen is kept in the first work field.
  if (step.signature == CDHTMLEND) state->actionWorkFields[0] = state->recordNumber;
  step.Drop();
  MarkModified(state);
  return kOk;
}

// ---- ExpandPabDefs -----------------------------------------------------------

ZarnoStatus ExpandDefinitions(const Step &step) {
  // Only definitions shorter than the full size are widened; full-size ones pass through.
  if (step.signature != CDPABDEFINITION || step.size() >= kParagraphDefinitionSize) return kOk;
  uint8_t *expanded = step.state->recordScratch;
  CopyParagraphDefinition(expanded, step.bytes(), step.size());
  WriteU16(expanded, 2, static_cast<uint16_t>(kParagraphDefinitionSize));
  // The expanded flag is set in flags2 alongside the widened length.
  WriteU16(expanded, PL::kFlags2, static_cast<uint16_t>(ReadU16(expanded, PL::kFlags2) | kExpandedFlag));
  WriteU32(expanded, kExpandedWord1, 1);
  WriteU32(expanded, kExpandedWord2, 4);
  // The widened copy is written through the writer and the short original dropped.
  ZarnoStatus status =
      CopyCDUpdated(expanded, CDPABDEFINITION, static_cast<uint32_t>(kParagraphDefinitionSize), &step.state->writer);
  MarkModified(step.state);
  step.Drop();
  return status;
}

// ---- Remove ------------------------------------------------------------------

ZarnoStatus Remove(const Step &step) {
  ChunkProcessState *state = step.state;
  // Each definition in the removed content is put on the deleted queue before anything else, even
  // if the record is kept below.
  if (step.signature == CDPABDEFINITION && step.size() >= PL::kId + 2) {
    uint8_t definition[kParagraphDefinitionSize];
    CopyParagraphDefinition(definition, step.bytes(), step.size());
    ZarnoStatus status = QueueDefinition(state, definition, kDeletedQueueFull, nullptr);
    if (status != kOk) return status;
  }
  // The current clause is used, or the last one when none is current.
  const chunkdef_info *clause = state->currentClause != nullptr ? state->currentClause : state->lastClause;
  // For an inside relation the member records of the target type stay, so only the content between
  // them is removed.
  if (clause != nullptr && clause->relation == kRelationInside) {
    const TargetSignatureRow *row = TargetSignaturesOf(clause->targetType);
    if (row != nullptr && SignatureIn(row->memberSignatures, step.signature)) return kOk;
  }
  // A definition removed inside a table is still copied into the current cell's slot when the cell
  // expects one, at a level clamped to kMaxTableLevel.
  if (step.signature == CDPABDEFINITION && WriterInTable(state)) {
    const uint32_t level = std::min<uint32_t>(state->writer.tableLevel, kMaxTableLevel);
    uint8_t *slot = CurrentCellDefinition(state);
    if (slot != nullptr && state->writer.cellDefinitionExpected[level] != 0) {
      CopyParagraphDefinition(slot, step.bytes(), step.size());
    }
  }
  step.Drop();
  return kOk;
}

}  // namespace

namespace corvel {

// Handles the record for the action in state; handled is set false for actions not handled here
// and for replace-text outside the TEXT scope.
ZarnoStatus TextActionStep(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state,
                           bool *handled) {
  *handled = true;
  // The step holds the caller's record and length pointers, so Drop and Replace in the handlers
  // change what the caller sees.
  const Step step{record, signature, length, state};
  switch (state->action) {
    case kActionTextRead:
      return TextRead(step);
    case kActionTextWrite:
      return TextWrite(step);
    case kActionFontRead:
    case kActionChangeFont:
    case kActionHighlight:
    case kActionFontInUse:
    case kActionHighlightText:
      return FontAction(step);
    case kActionReplaceTextQuick:
    case kActionReplaceText2:
      // The TEXT scope; the other scopes are records of the pattern actions.
      if ((state->word3 & kReplaceScopeText) == 0 || !StartsTextStream(step)) {
        *handled = false;
        return kOk;
      }
      return FontAction(step);
    case kActionParagraphStyleRead:
      return ParagraphStyleRead(step);
    case kActionChangeParagraph:
      return ChangeParagraph(step);
    case kActionHideFormulaRead:
      return HideFormulaRead(step);
    case kActionHideFormulaWrite:
      return HideFormulaWrite(step);
    case kActionPabIdRead:
      return PabIdRead(step);
    case kActionStyleNameRead:
      return StyleNameRead(step);
    case kActionMargins:
      return Margins(step);
    case kActionPassthruWrite:
      return PassthruWrite(step);
    case kActionExpandPabDefs:
      return ExpandDefinitions(step);
    case kActionRemove:
      return Remove(step);
    default:
      *handled = false;
      return kOk;
  }
}

}  // namespace corvel
