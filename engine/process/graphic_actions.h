// The per-record handlers of the graphic actions: picture size, unit,
// ratio, format and storage read, destination size and pixel flag written,
// the picture exported to a file.
#pragma once

#include <cstdint>

#include "corvel/chunk_tables.h"
#include "corvel/status.h"

struct ChunkProcessState;

namespace corvel {

// As TextActionStep: *handled is false for an action that is not one of these.
ZarnoStatus GraphicActionStep(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state,
                              bool *handled);

// Actions whose handlers mark records of the cached body (kNodeDrop) that
// they have written already or moved elsewhere: the copies of the records
// outside the chunk leave those out as well, and a failed walk clears the marks.
inline bool MarksMovedRecords(uint16_t action) {
  return action == kActionGraphicStorageWrite || action == kActionSetImageHotspot;
}

}  // namespace corvel
