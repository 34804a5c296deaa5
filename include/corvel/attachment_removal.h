// Removing the attachments and embedded objects that rich text shows, when
// the records that show them go.
#pragma once

#include <cstdint>

#include "corvel/status.h"

class ZarnoRTChunk;
class ZarnoRTItem;
struct BodyContext;
struct ChunkProcessState;

// Notes, for the records of the state's range (removeFirst to removeLast of
// the item's cached records; 0: all of them), the attachments and embedded
// objects they show that no record outside the range shows too. Nothing is
// detached yet: DetachRemovedAttachments does that once the removal has
// succeeded. Clears the chunk's status first.
ZarnoStatus RemoveAttachmentsFromChunk(ZarnoRTChunk *chunk, ChunkProcessState *state);

// Detaches what RemoveAttachmentsFromChunk noted from the item's note: each
// "$FILE" item whose name equals a noted name (same length, case ignored) and
// each embedded object of a noted name. The first platform failure is returned.
ZarnoStatus DetachRemovedAttachments(ChunkProcessState *state);

// Detaches every attachment and embedded object the item's stored records
// show (before the item is replaced). An item whose first value is 120
// bytes or shorter is left alone.
ZarnoStatus RemoveAttachmentsFromItem(ZarnoRTItem *item);

// Notes, as the state's removed attachments, what the item's stored records
// show and neither `replacement` (the records about to take the item's
// place) nor any other rich-text item of the note shows;
// DetachRemovedAttachments detaches them once the item has been replaced
// (the state's writer item is `item`). The item is not changed; on a failure
// nothing is noted.
ZarnoStatus NoteUnsharedAttachments(ZarnoRTItem *item, const BodyContext *replacement, ChunkProcessState *state);

// The record step of both walks: notes what one record shows, as removed or
// (outside the state's range) as kept. `length` is the whole record.
ZarnoStatus RemoveAttachments_OneCDRecord(const char *record, uint16_t signature, uint32_t length,
                                          ChunkProcessState *state);
