// The per-document conversions the hooks of both libraries run.
#pragma once

#include <cstdint>

#include "corvel/status.h"
#include "notes_standin.h"

#pragma GCC visibility push(hidden)

namespace vortan_host {

// After a note was opened: renders the HTML fields of an enabled document
// from its rich-text fields (outside the web task an HTML field the browser
// edited last is imported first). `marker` is the caller's 256-byte buffer
// and holds the document's marker afterwards. The note changes in memory
// only. In the web task a document whose marker says its HTML fields are
// renderings, or that it shows a picture or a file ("Image=", "File="), is
// passed over, save an HTML field that holds no rendering (NotARendering,
// host_document.h), which is rendered from the rich text; an HTML field that
// cannot be rendered is taken out of the note when it holds a browser's post
// (a document marked exactly "Web") or no rendering.
// Returns 0.
int ConvertNoteOnOpen(NotesHandle db, NotesHandle note, char *marker, uint32_t webTask);

// Before a note is written: decides once, from the posted note and the
// stored note (opened at most once), what the save does with each field it
// brings or its pairs name (save_plan.h: the table of rules), and carries it
// out: the pass-thru HTML a web save brings made text, a MIME message made
// rich text, the rich-text field put back as stored beside an HTML field the
// web save imports, the HTML field imported into the rich-text field when
// the browser edited it last and rendered again, or rendered from the rich
// text (in the web task whatever the marker says, save the exact "Web" that
// imports). Returns 0, or, when a step the plan says must not fail did fail
// (what a browser posted would reach readers as it came) or the engine
// cannot run at all for a save it would convert, the non-zero status that
// refuses the save (the one the log line gives, RefusalStatus): the caller
// answers it so that nothing of the note is written. Notes an import used up
// (here or at the note's opening) are held for the note and deleted only
// once the write succeeds (NoteWritten, used_notes.h).
NotesStatus ConvertNoteOnUpdate(NotesHandle db, NotesHandle note, char *marker, uint32_t webTask);

// The status a save's refusal reports for the status of the step that
// failed: one of the platform's statuses with words for its cause, never 0
// and never NOTES_EM_CONTINUE.
NotesStatus RefusalStatus(ZarnoStatus status);

}  // namespace vortan_host

#pragma GCC visibility pop
