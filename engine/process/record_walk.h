// The walk over an item's records and what it asks of the steps it runs for
// each record before calling them.
#pragma once

#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/xml_generation.h"

namespace corvel {

// Walks the records from the state's current node to the end, one record at
// a time through the start/stop check and the record step. A read walk
// follows the writer's table level itself. Stops at the first status other
// than kOk.
ZarnoStatus WalkRecords(ChunkProcessState *state);
// The same walk stopped before the record numbered `before` (the state then
// stands on that record, not yet walked), or once the first chunk it opened
// has closed (the state stands on the record after the one that closed it).
ZarnoStatus WalkRecordsBefore(ChunkProcessState *state, uint32_t before);
ZarnoStatus WalkRecordsUntilChunkEnds(ChunkProcessState *state);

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

// Whether the record step only notes the record for a rendering, which takes
// every record of its chunk and writes nothing back (records the text-stream
// step already wrote excepted).
inline bool RecordStepNotesOnly(const ChunkProcessState *state) {
  return state->action == kActionGenerateXML && state->modifying == 0 &&
         state->recordNumber > state->textStreamWrittenTo;
}

// The generation the walk's chunk renders into, or null.
inline XMLGenerationContext *GenerationOf(const ChunkProcessState *state) {
  return state->chunk != nullptr && state->chunk->state != nullptr ? state->chunk->state->generationContext
                                                                    : nullptr;
}

// The record step of a rendering: the generation's first and last records,
// over which the rendering runs when the chunk ends.
inline void NoteGeneratedRecord(ChunkProcessState *state, XMLGenerationContext *generation) {
  if (state->firstGenerationNode == nullptr) state->firstGenerationNode = state->currentNode;
  if (generation != nullptr) generation->lastRecord = state->currentNode;
}

// The whole record step where RecordStepNotesOnly holds.
inline void NoteRecordOnly(ChunkProcessState *state, XMLGenerationContext *generation) {
  state->textStreamWrittenTo = 0;
  NoteGeneratedRecord(state, generation);
  state->chunkStarted = 0;
}

}  // namespace corvel
