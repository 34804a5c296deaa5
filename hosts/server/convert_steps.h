// Steps of a field pair that the open and the save conversion share.
#pragma once

#include <cstdint>

#include "corvel/status.h"
#include "notes_standin.h"
#include "server/host_document.h"

class ZarnoRTItem;
class ZarnoRTChunk;

#pragma GCC visibility push(hidden)

namespace vortan_host {

// The item and the chunk of one field pair. Deleting it deletes the chunk
// still held, then the item (an item never committed leaves its field as it
// was); the notes its committed records used up are held until the note is
// written (HoldUsedNotes).
struct PairWork {
  ZarnoRTItem *item = nullptr;
  ZarnoRTChunk *chunk = nullptr;
  PairWork() = default;
  ~PairWork();
  PairWork(const PairWork &) = delete;
  PairWork &operator=(const PairWork &) = delete;
  void DropChunk();
};

// Which trace lines label the step's lines (the open's or the save's).
enum class Traces { kOpen, kSaveImport, kSaveRender };

// The wiki step: links wiki-delimited text to the documents of WikiView=.
void WikiStep(PairWork &work, const char *properties);
// The regular-expression steps of $VortanRegex and $VortanRegex2. An
// expression that does not compile skips its step; one that runs into the
// engine's match limits leaves the field's text without links (both logged).
void RegexStep(PairWork &work, NotesHandle note, const char *properties);
// $V2AttachmentOptions := "0" when HideAttachments= is "Yes".
void HideAttachmentsStep(NotesHandle note, const char *properties);
// Marks the whole HTML field as pass-thru HTML through a second item; with
// `storedMarked` (the rendering stored it so marked already) it only logs
// the steps.
void PassthruMarking(NotesHandle note, const char *htmlName, Traces traces, bool storedMarked = false);
// marker := prefix + side label, written to $Vortan.
void WriteMarker(NotesHandle note, char *marker, const char *prefix);
// Whether the item's commit went through; a failure is logged and shown.
bool CommitItem(ZarnoRTItem *item, const char *field);

// Imports the HTML field into the item when the field holds HTML at all: a
// missing field (259) or one that is no text (1028) is refused before the
// engine sees it, so the rich text is never replaced by the import of nothing.
ZarnoStatus ImportHTMLField(ZarnoRTItem *item, NotesHandle note, const char *htmlName, const char *properties);

// Checks that one regular expression of a document compiles before it is
// handed to the engine (which matches it under its own limits). 0, or a
// non-zero value when the step must be skipped (already logged).
int CheckDocumentRegex(const char *expression);

}  // namespace vortan_host

#pragma GCC visibility pop
