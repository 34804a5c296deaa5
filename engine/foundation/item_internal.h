// Helpers shared by the item's own source files.
#pragma once

#include <cstddef>

#include "notes_standin.h"

class ZarnoRTItem;
class ZarnoRTChunk;

namespace corvel {

// A heap copy (new[]) of the text, or NULL for NULL text or no memory.
char *CopyOwnedText(const char *text);

// Replaces *field by an owned copy of `text` under the item's name rule: a
// NULL, empty or over-long (above 256 characters) text leaves an empty text.
// Returns false when the text was refused: over-long, or empty where
// `emptyAllowed` is false.
bool ReplaceItemName(char **field, const char *text, bool emptyAllowed);

// Closes the note and database the item opened itself (first resetting
// every other live item that borrows them) and clears both handles; borrowed
// handles are only forgotten. The names stay.
void ReleaseNote(ZarnoRTItem *item);

// Frees the item's conversion work blocks, record lists and style mappings.
void ReleaseItemWork(ZarnoRTItem *item);

// Takes the caller's note and the item name as a backend connection does, but
// neither connects to the item nor creates it: the item stays unconnected and
// the note's items untouched. The error code tells a refused name.
void BorrowNoteUnconnected(ZarnoRTItem *item, NotesHandle note, const char *itemName);

// Whether the item's note has an item of the item's name.
bool ItemExists(const ZarnoRTItem *item);

// The chunk "Everything" of the item, made when there is none and attached
// to the item when it was detached; NULL when it cannot be had (the chunk
// then stays detached). Does not touch a default chunk that is attached.
ZarnoRTChunk *AttachDefaultChunk(ZarnoRTItem *item);

}  // namespace corvel
