// Searches over the records of a chunk's item: the instance number of the
// first named table, button or layer, or of the first text run of a font and
// text, and the target type of the first recognisable element in a window of
// record numbers.
#pragma once

#include <cstdint>

#include "corvel/font_string.h"
#include "corvel/status.h"
#include "notes_standin.h"

class ZarnoRTChunk;

// The instance number (counted from the start of the item) of the first
// element of the target type (1 table, 3 button, 29 layer) whose name record
// matches, among the records numbered first to last (`inside` non-zero) or
// after last (`inside` zero); 0 when none. `matchMode` is a ChunkMatchMode
// 1 to 4; the chunk's search options apply. `unused` is not read.
uint16_t FindNamedChunkInternal(ZarnoRTChunk *chunk, int inside, uint32_t first, uint32_t last, const char *name,
                                uint16_t nameLength, uint16_t matchMode, uint16_t targetType, const char *unused);

// The instance number of the first text run in the window whose font passes
// the filter (overrides[1], masks[1]) and whose text matches: mode 0 any
// text, 1 equal, 2 starts, 3 ends, 4 contains, above 4 (event) any text; 0 when
// none.
uint16_t FindTextChunkInternal(ZarnoRTChunk *chunk, int inside, uint32_t first, uint32_t last, const char *text,
                               uint16_t textLength, uint16_t matchMode, const FontOverride overrides[2],
                               const FontOverrideMask masks[2]);

// The target type of the first element recognised in the stored items of the
// chunk's item: with `bounded`, among the records a + 1 to b - 1 (b 0: no
// upper bound); without, from b + 1 on. The element's record number is left
// in the session's first-record word. 0 when none, or when an item of the
// name is not rich text.
uint16_t FindNextTarget(ZarnoRTChunk *chunk, int bounded, uint32_t a, uint32_t b);

// The record callback of FindNextTarget: 257 at a recognised element inside
// the window, else 0. `context` is the walk's FindTargetContext.
NotesStatus FindNextTarget_OneCDRecord(const char *record, uint16_t signature, uint32_t length, void *context);

// The context of FindNextTarget's walk.
struct FindTargetContext {
  ZarnoRTChunk *chunk = nullptr;
  uint32_t recordCount = 0;  // records walked, across items
  uint32_t first = 0;        // window, inclusive; 0 = no bound
  uint32_t last = 0;
  uint32_t empty = 0;        // the window holds no record at all
  uint16_t targetType = 0;   // found
};
