// Copying rich text record by record: one item into another (of the same or
// another note and database), and the values of any item between notes.
//
// Records that refer to things kept beside the records in their note (link
// table entries, embedded objects, attachments) take those things along into
// the target note. A copy is built whole in memory before the target item is
// replaced, so a copy that fails leaves the target note's items as they were.
#pragma once

#include <cstdint>

#include "corvel/status.h"
#include "notes_standin.h"

class ZarnoRTItem;

// Copies the rich text of the source item (its cached records when it holds
// them, else every item of its name in its note) into the target item's note
// under the target's name, replacing every item of that name only once the
// whole copy has been built. `sameNote`: both items lie in one note of one
// database (no font merge, no object or attachment copies). `unused` is not
// read. 257 with the source's error code 20029 for an item of the name that
// is not rich text; otherwise the first failure, after which the target
// note's items are exactly as before.
ZarnoStatus CopyRTItem(ZarnoRTItem *source, ZarnoRTItem *target, uint32_t sameNote, void *unused);

// The record step of CopyRTItem: `context` is the copy's own context.
ZarnoStatus CopyRTItem_OneCDRecord(const char *record, uint16_t signature, uint32_t length, void *context);

// Copies every item named sourceName of sourceNote into targetNote under
// targetName (sourceName when NULL or empty), replacing the target's items of
// that name; the item type and value are kept, the item flags become 1. An
// item copied onto itself is left alone (0); a source without the item
// changes nothing (0).
ZarnoStatus CopyItemToNote(NotesHandle sourceNote, NotesHandle targetNote, const char *sourceName,
                           const char *targetName);
