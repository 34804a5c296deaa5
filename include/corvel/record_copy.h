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
class ZarnoRTChunk;
struct ChunkProcessState;

// Copies the rich text of the source item (its cached records when it holds
// them, else every item of its name in its note) into the target item's note
// under the target's name, replacing every item of that name only once the
// whole copy has been built. `sameNote`: both items lie in one note of one
// database (no font merge, no object or attachment copies; otherwise each
// field is written again under a name of its own in the target note, listed
// in "$Fields"). `unused` is not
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

// ---- Appending into the item being rewritten ---------------------------------
//
// The records go through the running operation's writer (the state's); the
// state's record number and current node are as they were when these return.

// Appends the records of the source the state's action names: another
// chunk's range (2356), an item of the note left open in the session work
// area (2357, 2386 with the item named by text1), a form, page or subform body
// or an image resource of the source chunk's database named by text1 (2808,
// 2809, 2358, 2424), or the source chunk's rows (2355: a template row with
// word3 0, rows to copy otherwise; 2396). Paragraph ids of a foreign source
// are moved past `highestId`. 1028 without a needed source chunk; 0 for any
// other action; else the first failure of the set-up or of a record, after
// which the objects and attachments it added to the target note are removed.
ZarnoStatus AppendChunk(ZarnoRTChunk *sourceChunk, ChunkProcessState *state, uint16_t highestId);

// The record step of AppendChunk (context: the ChunkProcessState). 546 for a
// record past the range.
ZarnoStatus AppendChunk_OneCDRecord(const char *record, uint16_t signature, uint32_t length, void *context);

// Appends every record of a file of records (a type word 1, then the records
// padded to even); paragraph ids move 125 past the target's last id, font
// tables are merged into the target's. A file that cannot be read gives its
// status and the chunk's secondary status 20032.
ZarnoStatus AppendImportFile(const char *fileName, ChunkProcessState *state);

// The record step of AppendImportFile (context: the ChunkProcessState).
ZarnoStatus AppendCDFile_OneCDRecord(const char *record, uint16_t signature, uint32_t length, void *context);
