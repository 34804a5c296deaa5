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
// objects they show that nothing else in the note shows (KeepShownAttachments;
// the records outside the range count as kept). Nothing is detached yet:
// DetachRemovedAttachments does that once the removal has succeeded. Clears
// the chunk's status first.
ZarnoStatus RemoveAttachmentsFromChunk(ZarnoRTChunk *chunk, ChunkProcessState *state);

// Detaches what RemoveAttachmentsFromChunk noted from the item's note: each
// "$FILE" item whose name equals a noted name (same length, case ignored) and
// each embedded object of a noted name. The first platform failure is returned.
ZarnoStatus DetachRemovedAttachments(ChunkProcessState *state);

// Detaches every attachment and embedded object the item's stored records
// show (before the item is replaced). An item whose first value is 120
// bytes or shorter is left alone.
ZarnoStatus RemoveAttachmentsFromItem(ZarnoRTItem *item);

// The one test of whether an attachment or object is still shown: leaves, of
// the state's removed names, those that no kept name of the state, no record
// of `remaining` (records that stay in the item or take its place; none
// allowed) and no record of another rich-text item of the item's note shows.
// The state's range and record number are left as they were. On a failure
// nothing stays noted.
ZarnoStatus KeepShownAttachments(ZarnoRTItem *item, const BodyContext *remaining, ChunkProcessState *state);

// Notes, as the state's removed attachments, what the item's stored records
// show and neither `replacement` (the records about to take the item's
// place) nor any other rich-text item of the note shows (values of the name
// that are not rich text show nothing);
// DetachRemovedAttachments detaches them once the item has been replaced
// (the state's writer item is `item`). The item is not changed; on a failure
// nothing is noted.
ZarnoStatus NoteUnsharedAttachments(ZarnoRTItem *item, const BodyContext *replacement, ChunkProcessState *state);

// The record step of both walks: notes what one record shows, as removed or
// (outside the state's range) as kept. `length` is the whole record.
ZarnoStatus RemoveAttachments_OneCDRecord(const char *record, uint16_t signature, uint32_t length,
                                          ChunkProcessState *state);
