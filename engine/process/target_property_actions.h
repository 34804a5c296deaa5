// The record handlers of the actions on a target's properties (2436 reads
// them as a property string into text area 0, 2437 applies a property
// string to the target's records) and of the removal and field actions.
#pragma once

#include <cstdint>

#include "corvel/status.h"

struct ChunkProcessState;
class TrackedBlock;

namespace corvel {

// What a record handler leaves for the copy that follows it: the record to
// copy (the walked one or a rebuilt copy) and its length, 0 when the record
// is dropped or was written already. A rebuilt copy lives in `temporary`
// (tracked), which the caller releases after the copy.
struct RecordReplacement {
  const char *record = nullptr;
  uint32_t length = 0;
  TrackedBlock *temporary = nullptr;
};

// Applies the action's parsed font (the state's first font override) to a
// caption record's font id and gives the caption that font's colour.
void ApplyCaptionFont(ChunkProcessState *state, uint8_t *record);

// Actions 2436 and 2437 for one record inside the chunk.
ZarnoStatus TargetPropertyStep(uint16_t signature, RecordReplacement *out, ChunkProcessState *state);

// Actions 2389 (hotspots), 2390 (links), 2391 (sections), 2430 (fields) and
// 2416 (field rebuild) for one record inside the chunk.
ZarnoStatus RemovalStep(uint16_t signature, RecordReplacement *out, ChunkProcessState *state);

}  // namespace corvel
