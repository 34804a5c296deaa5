// The per-record step of the engine: the action's handler for one record
// inside a chunk, then the copy of the (possibly replaced) record through the
// record writer when the action modifies the item.
#include <iterator>

#include "corvel/body_context.h"
#include "corvel/chunk_process.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/xml_generation.h"
#include "process/action_support.h"
#include "process/graphic_actions.h"
#include "process/record_view.h"
#include "process/record_walk.h"
#include "process/target_property_actions.h"
#include "process/table_actions.h"

using corvel::CDTextLayout;
using corvel::WorkAreaOf;

namespace {

// What one handler leaves for the closing steps: the record to copy (the
// original or a replacement) and its length (0 = dropped), and a tracked
// block to release after the copy.
struct RecordOutcome {
  const char *record;
  uint32_t length;
  uint16_t signature;  // the one the record is copied under
  TrackedBlock *temporary = nullptr;
};

// Action 1: the first and last record numbers of the chunk. FirstRecord and
// Exists stop the walk at the chunk's first record.
ZarnoStatus RecordPositions(ChunkProcessState *state) {
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return corvel::kStatusNoMemory;
  if (data->firstRecordNumber == 0) data->firstRecordNumber = state->recordNumber;
  if (state->word1 == kPropertyFirstRecord || state->word1 == kPropertyExists) return corvel::kStatusItemNotFound;
  data->lastRecordNumber = state->recordNumber;
  return corvel::kOk;
}

// Action 2304: anything but paragraph structure, brackets, formulas and empty text.
ZarnoStatus ContainsSomething(const RecordOutcome &record, uint16_t signature, ChunkProcessState *state) {
  switch (signature) {
    case CDPARAGRAPH:
    case CDPABREFERENCE:
    case CDBEGIN:
    case CDEND:
    case CDPABDEFINITION:
    case CDPABHIDE:
    case CDPABFORMULAREF:
      return corvel::kOk;
    case CDTEXT:
      if (record.length == CDTextLayout::kSize) return corvel::kOk;
      break;
    default:
      break;
  }
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return corvel::kStatusNoMemory;
  ++data->foundCount;
  return corvel::kStatusItemNotFound;
}

// Action 2305: a text record with characters.
ZarnoStatus ContainsText(const RecordOutcome &record, uint16_t signature, ChunkProcessState *state) {
  if (!corvel::IsTextRecord(signature) || record.length <= CDTextLayout::kSize) return corvel::kOk;
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return corvel::kStatusNoMemory;
  ++data->foundCount;
  return corvel::kStatusItemNotFound;
}

}  // namespace

ZarnoStatus ProcessChunkRecord(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  if (record == nullptr || state == nullptr) return corvel::kStatusArgument;
  // The one test of the rendering's note: the walk and the chunk's edges call
  // the step without it.
  if (corvel::RecordStepNotesOnly(state)) {
    corvel::NoteRecordOnly(state, corvel::GenerationOf(state));
    return corvel::kOk;
  }
  RecordOutcome outcome{record, length, signature};
  ZarnoStatus status = corvel::kOk;

  if (state->recordNumber <= state->textStreamWrittenTo) {
    // Already written by the text-stream step of this operation.
    outcome.length = 0;
  } else {
    state->textStreamWrittenTo = 0;
    switch (state->action) {
      case kActionRecordPositions:
        return RecordPositions(state);
      case kActionContainsSomething:
        return ContainsSomething(outcome, signature, state);
      case kActionContainsText:
        return ContainsText(outcome, signature, state);
      case kActionGenerateXML:
        corvel::NoteGeneratedRecord(state, corvel::GenerationOf(state));
        break;
      case kActionGetTargetProperties:
      case kActionSetTargetProperties:
      case kActionRemoveHotspots:
      case kActionRemoveLinks:
      case kActionRemoveSections:
      case kActionRemoveFields:
      case kActionFieldRebuild: {
        corvel::RecordReplacement replacement{outcome.record, outcome.length};
        const bool removal = state->action != kActionGetTargetProperties && state->action != kActionSetTargetProperties;
        status = removal ? corvel::RemovalStep(signature, &replacement, state)
                         : corvel::TargetPropertyStep(signature, &replacement, state);
        outcome.record = replacement.record;
        outcome.length = replacement.length;
        outcome.temporary = replacement.temporary;
        if (status != corvel::kOk) {
          if (outcome.temporary != nullptr) ZarnoDeallocateBlock(state->session, outcome.temporary);
          return status;
        }
        break;
      }
      case kActionSortRows:
      case kActionDropRecords:
        // The rows come back in sorted order through the chunk start step.
        outcome.length = 0;
        break;
      default: {
        bool handled = false;
        status = corvel::TextActionStep(&outcome.record, signature, &outcome.length, state, &handled);
        if (status == corvel::kOk && !handled)
          status = corvel::TableActionStep(&outcome.record, signature, &outcome.length, state, &handled);
        if (status != corvel::kOk) return status;
        if (!handled) {
          status = corvel::LinkActionStep(&outcome.record, &outcome.signature, &outcome.length, state,
                                          &outcome.temporary, &handled);
          if (status != corvel::kOk) {
            if (outcome.temporary != nullptr) ZarnoDeallocateBlock(state->session, outcome.temporary);
            return status;
          }
        }
        if (!handled) {
          status = corvel::GraphicActionStep(&outcome.record, signature, &outcome.length, state, &handled);
          if (status != corvel::kOk) return status;
        }
        if (!handled) {
          status = corvel::PatternActionStep(&outcome.record, signature, &outcome.length, state, &handled);
          if (status != corvel::kOk) return status;
        }
        break;
      }
    }
  }

  // Closing steps.
  state->chunkStarted = 0;
  if (state->modifying != 0) {
    if (outcome.length > 0) {
      SessionData *data = WorkAreaOf(state);
      const bool markNew = (state->action == kActionTextMatching || state->action == kActionWikiMatching) &&
                           data != nullptr && state->currentNode != nullptr && state->currentNode->data == record &&
                           (state->currentNode->flags & corvel::kNodeNewRecord);
      const uint32_t savedMark = data != nullptr ? data->newRecordMark : 0;
      if (markNew) data->newRecordMark = 1;
      status = CopyCDUpdated(outcome.record, outcome.signature, outcome.length, &state->writer);
      if (markNew) data->newRecordMark = savedMark;
    } else if (state->action != kActionHighlight && state->action != kActionHighlightText) {
      if (state->chunk != nullptr && state->chunk->item != nullptr) state->chunk->item->modified = 1;
    }
  }
  if (outcome.temporary != nullptr) ZarnoDeallocateBlock(state->session, outcome.temporary);
  return status;
}
