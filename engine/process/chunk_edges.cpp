// The steps at a chunk's first record and at the record that closes it, and
// the copy-through of the records a modifying walk leaves outside chunks.
#include <algorithm>
#include <iterator>

#include "corvel/body_context.h"
#include "corvel/chunk_process.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "process/action_support.h"
#include "process/graphic_actions.h"

namespace {

BodyContext *CachedBody(const ChunkProcessState *state) {
  if (state->chunk == nullptr || state->chunk->item == nullptr || state->chunk->item->context == nullptr) {
    return nullptr;
  }
  return state->chunk->item->context->cachedBody;
}

}  // namespace

namespace corvel {

// Copies the records numbered from pendingCopyFrom up to, but not including, the current record by
// walking the cached body from record 1; for example, pendingCopyFrom 3 and recordNumber 7 copy
// records 3 to 6.
ZarnoStatus CopyPendingRecords(ChunkProcessState *state) {
  // Nothing is copied when the walk is not modifying, nothing is pending, or the pending start is
  // not before the current record.
  if (state->modifying == 0 || state->pendingCopyFrom == 0 || state->pendingCopyFrom >= state->recordNumber) {
    return kOk;
  }
  BodyContext *body = CachedBody(state);
  if (body == nullptr) return kOk;
  const uint32_t resumeAt = state->recordNumber;
  CDRecordNode *const resumeNode = state->currentNode;
  const uint16_t resumePrevious = state->previousSignature;

  CDRecordNode *node = body->firstNode;
  uint32_t number = 1;
  uint16_t previous = 0;
  while (node != nullptr && number < resumeAt) {
    // Dropped nodes are left out only for actions that mark moved records.
    const bool moved = (node->flags & kNodeDrop) != 0 && MarksMovedRecords(state->action);
    if (number >= state->pendingCopyFrom && !moved) {
      ZarnoStatus status = CopyCDUpdated(node->data, node->signature, node->length, &state->writer);
      if (status != kOk) {
        // The walk stops here; it keeps its own position.
        state->currentNode = resumeNode;
        state->recordNumber = resumeAt;
        state->previousSignature = resumePrevious;
        return status;
      }
    }
    previous = node->signature;
    node = node->next;
    ++number;
  }
  // The loop stops at the node numbered resumeAt, so the walk's position becomes that node, with
  // the previous signature of the node before it.
  state->currentNode = node;
  state->recordNumber = number;
  state->previousSignature = previous;
  // Clearing the pending start makes a second call copy nothing.
  state->pendingCopyFrom = 0;
  return kOk;
}

}  // namespace corvel

ZarnoStatus ProcessStartChunk(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  if (state == nullptr) return corvel::kStatusArgument;
  state->chunkStarted = 1;
  // Pending records go through the writer before the start step, so they come ahead of the chunk's
  // own records.
  ZarnoStatus status = corvel::CopyPendingRecords(state);
  if (status != corvel::kOk) return status;
  return corvel::ChunkStartStep(record, signature, length, state);
}

ZarnoStatus ProcessStopChunk(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  if (state == nullptr) return corvel::kStatusArgument;
  ++state->chunksEnded;
  return corvel::ChunkEndStep(record, signature, length, state);
}
