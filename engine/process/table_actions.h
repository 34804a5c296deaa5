// The per-record handlers of the table and cell actions.
#pragma once

#include <cstdint>

#include "corvel/chunk_process.h"
#include "corvel/status.h"

namespace corvel {

// The handler of the running table or cell action for one record of the
// chunk. *handled is false for actions that are not table actions (or not
// among those built). A record an edit changes is replaced by a copy in the
// state's scratch space (*record and *length point there).
ZarnoStatus TableActionStep(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state,
                            bool *handled);

// A new row entry of the sort at the current record (key empty), the
// `targetFound` flag cleared. 263 when memory runs out.
ZarnoStatus AddRowSortEntry(ChunkProcessState *state);

// CellColor at the chunk's edges: at the start the work area's cell colour
// words are cleared and, for the write, set from the colour string of text 1
// (its status when it is no colour); at the end the last cell of a 24-bit
// colour that has no colour record gets one.
ZarnoStatus CellColorAtChunkStart(ChunkProcessState *state);
ZarnoStatus CellColorAtChunkEnd(ChunkProcessState *state);

}  // namespace corvel
