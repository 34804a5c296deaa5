// The notes a conversion of a document used up, held from the conversion
// until the document is written.
//
// An HTML import takes the pictures and files of the image view's notes into
// the document; those notes go once the document is stored with them, never
// before: a write that fails leaves them where the posted HTML still names
// them. The hooks run before a write and learn its outcome afterwards, so the
// library holds the list of each document between the two. Every function
// here but AnyUsedNotesHeld runs under the host lock.
#pragma once

#include "notes_standin.h"

class ZarnoRTItem;

#pragma GCC visibility push(hidden)

namespace vortan_host {

// Takes the notes the item's committed records used up (the item keeps
// none) and holds them for the note, to be deleted once it is written.
void HoldUsedNotes(NotesHandle note, ZarnoRTItem *item);

// Forgets what is held for a note handle that was just opened: nothing
// held under that handle before belongs to the note it now names.
void ForgetUsedNotes(NotesHandle note);

// Whether anything is held at all; needs no lock, so that the writes of
// other notes need not wait for the host lock to learn that nothing is.
bool AnyUsedNotesHeld();

// After a write of the note: with status 0 the notes held for it are
// deleted (a failure logged), else they stay; either way nothing is held for
// it any more, nor for notes closed since their conversion (their notes
// stay).
void NoteWritten(NotesHandle note, NotesStatus status);

}  // namespace vortan_host

#pragma GCC visibility pop
