// One record of the engine's walk: the nesting counters, the paragraph
// state the writer needs, the start/stop check and the record step.
#include <cstring>

#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/xml_generation.h"
#include "process/record_view.h"
#include "process/record_walk.h"

using corvel::CDPabDefinitionLayout;
using corvel::CDPabReferenceLayout;
using corvel::CDTextLayout;

namespace {

// The signature of the last record the walk saw. It belongs to the walk, as
// the writer's last record belongs to the rewrite: a walk runs in one thread,
// and the walks of other threads' sessions never change it. ProcessChunk
// clears it at the start of every walk.
thread_local uint16_t t_lastRecordWalked = 0;

constexpr size_t kRegionWordOffset = 6;  // 0xFF68: the second data word
constexpr uint16_t kRegionStartBit = 0x0001;
constexpr uint16_t kRegionEndBit = 0x0002;

void Raise(uint32_t *counter) { ++*counter; }
void Lower(uint32_t *counter) {
  if (*counter > 0) --*counter;
}

uint16_t InnermostBracket(const ChunkProcessState *state) {
  uint32_t depth = state->beginDepth < corvel::kMaxBeginDepth ? state->beginDepth : corvel::kMaxBeginDepth;
  return depth > 0 ? state->beginStack[depth] : 0;
}

bool WriterInTable(const ChunkProcessState *state) {
  uint32_t level = state->writer.tableLevel;
  if (level >= corvel::kWriterLevels) level = corvel::kWriterLevels - 1;
  return state->writer.inTable[level] != 0;
}

// A begin record: the bracket it opens, and the table (a bracketed
// pre-table record), hotspot or layer that it begins.
void WalkBegin(uint16_t bracketed, ChunkProcessState *state) {
  if (bracketed == CDPRETABLE) {
    state->preTableSeen = 1;
    Raise(&state->tableDepth);
  }
  if (state->beginDepth < corvel::kMaxBeginDepth) {
    ++state->beginDepth;
    state->beginStack[state->beginDepth] = bracketed;
  }
  if (bracketed == CDHOTSPOTBEGIN || bracketed == CDPOPUPHOTSPOTBEGIN || bracketed == CDLINKBEGIN) {
    Raise(&state->hotspotDepth);
  } else if (bracketed == CDLAYER) {
    Raise(&state->layerDepth);
  }
}

// An end record: the bracket it closes, and the hotspot or layer it ends.
void WalkEnd(uint16_t bracketed, ChunkProcessState *state) {
  Lower(&state->beginDepth);
  if (bracketed == CDHOTSPOTEND || bracketed == CDPOPUPHOTSPOTEND || bracketed == 0x7F) {
    Lower(&state->hotspotDepth);
  } else if (bracketed == CDLAYER) {
    Lower(&state->layerDepth);
  }
}

// The text stream step found a begin record bracketing text without its end
// and ended the run at its text: once that text is walked, the bracket is
// taken as closed, so that the records after it are not held inside it.
void CloseUnendedTextBracket(ChunkProcessState *state) {
  if (state->unendedTextBracketEnd == 0 || state->recordNumber < state->unendedTextBracketEnd) return;
  state->unendedTextBracketEnd = 0;
  const uint32_t depth = state->beginDepth;
  if (depth > 0 && depth <= corvel::kMaxBeginDepth && state->beginStack[depth] == CDTEXT) {
    state->beginStack[depth] = 0;
    state->beginDepth = depth - 1;
  }
}

}  // namespace

namespace corvel {

uint16_t LastRecordWalked() { return t_lastRecordWalked; }
void ResetLastRecordWalked() { t_lastRecordWalked = 0; }
void SetLastRecordWalked(uint16_t signature) { t_lastRecordWalked = signature; }

}  // namespace corvel

namespace {

// Where a text record's first bytes go: the item's default text record.
uint8_t *DefaultTextRecordOf(const ChunkProcessState *state) {
  ZarnoRTItem *item = state->chunk != nullptr ? state->chunk->item : nullptr;
  return item != nullptr && item->context != nullptr ? item->context->defaultTextRecord : nullptr;
}

// The rest of a rendering's walk, once its chunk is open and nothing can
// close it (see RestOnlyNoted): each record moves the walk's counters and is
// noted for the rendering, and no other step runs. What the records are
// written to besides the state is found once for the rest of the walk.
struct RestOfRendering {
  uint8_t *defaultTextRecord;
  XMLGenerationContext *generation;
};

bool RestOnlyNoted(const ChunkProcessState *state) {
  return state->action == kActionGenerateXML && state->modifying == 0 && state->textStreamWrittenTo == 0 &&
         corvel::NothingToCheck(state);
}

// One record of the walk; inlined into the walk's loop. With kRest, one
// record of the rest of a rendering's walk: the start/stop check, which
// could not fire, is left out, and the record step is the rendering's note.
template <bool kRest>
inline ZarnoStatus WalkOneRecord(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state,
                                 const RestOfRendering *rest) {
  const corvel::RecordView self{record, length, signature};

  state->recordConsumed = 0;
  if (state->recordNumber < UINT32_MAX) ++state->recordNumber;
  state->checkedRecordNumber = state->recordNumber;
  state->previousSignature = state->recordNumber == 1 ? 0 : t_lastRecordWalked;
  t_lastRecordWalked = signature;

  // The nesting counters and the writer's paragraph state, by the record's
  // kind. Tables are counted once: at the pre-table record when there is one.
  switch (signature) {
    case CDBEGIN:
      WalkBegin(corvel::BracketedSignature(self), state);
      break;
    case CDEND:
      WalkEnd(corvel::BracketedSignature(self), state);
      break;
    case CDPRETABLE:
      if (state->preTableSeen == 0) {
        state->preTableSeen = 1;
        Raise(&state->tableDepth);
      }
      break;
    case CDTABLEBEGIN:
    case CDNESTEDTABLEBEGIN:
      if (state->preTableSeen == 0) Raise(&state->tableDepth);
      break;
    case CDTABLECELL:
    case CDNESTEDTABLECELL:
      state->preTableSeen = 0;
      break;
    case CDTABLEEND:
    case CDNESTEDTABLEEND:
      Lower(&state->tableDepth);
      break;
    case CDPOPUPHOTSPOTBEGIN:
      // A popup begin right after a hotspot begin belongs to that hotspot.
      if (state->previousSignature == CDHOTSPOTBEGIN) break;
      [[fallthrough]];
    case CDHOTSPOTBEGIN:
      if (InnermostBracket(state) != CDHOTSPOTBEGIN) Raise(&state->hotspotDepth);
      break;
    case CDPOPUPHOTSPOTEND:
    case CDHOTSPOTEND:
      if (InnermostBracket(state) != CDHOTSPOTBEGIN) Lower(&state->hotspotDepth);
      break;
    case CDTEXT: {
      uint8_t *defaultText = kRest ? rest->defaultTextRecord : DefaultTextRecordOf(state);
      if (defaultText != nullptr && length >= CDTextLayout::kSize) {
        std::memcpy(defaultText, record, CDTextLayout::kSize);
      }
      break;
    }
    case CDPABDEFINITION:
      if (!WriterInTable(state)) {
        // Extension words zeroed first; a record longer than the 90-byte
        // definition area is cut there.
        uint8_t *definition = state->writer.currentParagraphDefinition;
        std::memset(definition + CDPabDefinitionLayout::kExtensionWords, 0,
                    sizeof state->writer.currentParagraphDefinition - CDPabDefinitionLayout::kExtensionWords);
        size_t copy = length < sizeof state->writer.currentParagraphDefinition
                          ? length
                          : sizeof state->writer.currentParagraphDefinition;
        std::memcpy(definition, record, copy);
        state->definitionChanged = 1;
      }
      break;
    case CDPABREFERENCE: {
      uint16_t id = 0;
      if (!WriterInTable(state) && corvel::ReadWordAt(self, CDPabReferenceLayout::kId, &id)) {
        corvel::WriteU16(state->writer.currentParagraphReference, CDPabReferenceLayout::kId, id);
        state->referenceChanged = 1;
      }
      break;
    }
    case CDSKIPSWITCH: {
      uint16_t word = 0;
      if (corvel::ReadWordAt(self, kRegionWordOffset, &word)) {
        if ((word & kRegionStartBit) != 0 && state->chunkOpen == 0) {
          state->regionFlag = 1;
        } else if ((word & kRegionEndBit) != 0) {
          state->regionFlag = 0;
        }
      }
      break;
    }
    default:
      break;
  }

  ZarnoStatus status = corvel::kOk;
  if (!kRest && state->stopAfterChunk == 0) status = CheckStartStop(record, signature, length, state);
  if (corvel::IsTableBeginSignature(signature)) state->preTableSeen = 0;
  state->previousSignature = signature;
  if (status != corvel::kOk) return status;

  state->checkedRecordNumber = state->recordNumber;
  if (kRest) {
    corvel::NoteRecordOnly(state, rest->generation);
  } else if (state->recordConsumed == 0) {
    if (state->chunkOpen != 0) {
      status = ProcessChunkRecord(record, signature, length, state);
    } else if (state->modifying != 0 && length > 0 && state->pendingCopyFrom == 0) {
      state->pendingCopyFrom = state->recordNumber;
    }
  }
  CloseUnendedTextBracket(state);
  return status;
}

// Whether a modifying walk may rewrite the node: a record longer than the
// engine's limit, or with a signature no record carries, is damage.
bool RewritableNode(const CDRecordNode *node) {
  if (node->length > corvel::kMaxRecordLength || node->data == nullptr) return false;
  return node->signature >= 0x59 || node->signature == CDCELLDATAFLAGS;
}

}  // namespace

ZarnoStatus Process_OneCDRecord(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  if (record == nullptr || state == nullptr) return corvel::kStatusArgument;
  return WalkOneRecord<false>(record, signature, length, state, nullptr);
}

namespace {

// Where a walk that does not go to the end stops: before the record of
// this number, or once the first chunk it opened has closed.
struct WalkLimit {
  uint32_t before = UINT32_MAX;
  bool untilChunkEnds = false;
};

template <bool kRest>
ZarnoStatus WalkFrom(ChunkProcessState *state, const RestOfRendering *rest, const WalkLimit *limit = nullptr) {
  using namespace corvel;
  ZarnoStatus status = kOk;
  while (state->currentNode != nullptr) {
    if (limit != nullptr && state->recordNumber >= limit->before - 1) break;
    if (!kRest && RestOnlyNoted(state)) {
      const RestOfRendering found{DefaultTextRecordOf(state), GenerationOf(state)};
      return WalkFrom<true>(state, &found);
    }
    CDRecordNode *node = state->currentNode;
    if (state->modifying != 0 && !RewritableNode(node)) {
      status = kStatusArgument;
      break;
    }
    // A read walk writes nothing, so the engine follows the table level itself.
    if (state->modifying == 0 && IsTableBeginSignature(node->signature) && state->writer.tableLevel < kMaxTableLevel) {
      ++state->writer.tableLevel;
    }
    status = node->data != nullptr ? WalkOneRecord<kRest>(node->data, node->signature, node->length, state, rest)
                                   : kStatusArgument;
    if (state->modifying == 0 && IsTableEndSignature(node->signature) && state->writer.tableLevel > 0) {
      --state->writer.tableLevel;
    }
    if (status != kOk) break;
    state->previousSignature = node->signature;
    state->currentNode = state->currentNode != nullptr ? state->currentNode->next : nullptr;
    if (limit != nullptr && limit->untilChunkEnds && state->chunksEnded > 0 && state->chunkOpen == 0) break;
  }
  return status;
}

}  // namespace

namespace corvel {

ZarnoStatus WalkRecords(ChunkProcessState *state) { return WalkFrom<false>(state, nullptr); }

ZarnoStatus WalkRecordsBefore(ChunkProcessState *state, uint32_t before) {
  WalkLimit limit;
  limit.before = before;
  return WalkFrom<false>(state, nullptr, &limit);
}

ZarnoStatus WalkRecordsUntilChunkEnds(ChunkProcessState *state) {
  WalkLimit limit;
  limit.untilChunkEnds = true;
  return WalkFrom<false>(state, nullptr, &limit);
}

}  // namespace corvel

CDRecordNode *ConsumeRecord(CDRecordNode *node, BodyContext *body) {
  if (node == nullptr) return nullptr;
  CDRecordNode *following = node->next;
  if (body != nullptr && (body->firstNode == node || body->lastNode == node)) {
    corvel::UnlinkRecordNode(body, node);
  } else {
    if (node->previous != nullptr) node->previous->next = node->next;
    if (node->next != nullptr) node->next->previous = node->previous;
    node->previous = nullptr;
    node->next = nullptr;
  }
  if (body != nullptr && body->currentNode == node) body->currentNode = following;
  corvel::FreeRecordNode(node);
  return following;
}
