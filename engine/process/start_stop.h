// What the walk asks of the start/stop check before calling it.
#pragma once

#include "corvel/chunk_process.h"
#include "corvel/rt_chunk.h"

namespace corvel {

// Whether the start/stop check can do nothing on any record: the chunk is
// open, every clause is satisfied, and every clause from the one passed last
// back to the first is of a relation that the check's backward pass steps
// over without matching, so that no instance can end and nothing can close.
// A whole-item chunk stays so from its first record to the end of the walk.
inline bool NothingToCheck(const ChunkProcessState *state) {
  if (state->currentClause != nullptr || state->chunkOpen == 0) return false;
  for (const chunkdef_info *k = state->lastClause; k != nullptr; k = k->previousClause) {
    if (k->relation != kRelationEverything && k->relation != kRelationAfter && k->relation != kRelationStartsWith) {
      return false;
    }
  }
  return true;
}

}  // namespace corvel
