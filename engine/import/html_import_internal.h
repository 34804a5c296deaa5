// What the HTML import's parts share: the running operation an import
// writes into, the set-up and release of the import state, the walk and the
// text import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvel/html_import.h"
#include "corvel/status.h"
#include "notes_standin.h"

class LSXLsiSession;
class ZarnoRTItem;
class ZarnoRTChunk;
struct WriterContext;
struct BodyContext;
struct ParsedHTMLNode;
struct ChunkProcessState;

namespace corvel {

// The operation an import writes into: the session, the record writer of the
// rewrite (its import slot receives the state), the item whose default text
// record, face table and note the import uses, the chunk (its preloaded CSS
// and internal error code; may be null), and the engine's counter of the
// highest paragraph-definition id (may be null), which the import raises.
struct HTMLImportTarget {
  LSXLsiSession *session = nullptr;
  WriterContext *writer = nullptr;
  ZarnoRTItem *item = nullptr;
  ZarnoRTChunk *chunk = nullptr;
  uint16_t *definitionCounter = nullptr;
  ChunkProcessState *engine = nullptr;
};

enum class HTMLImportKind { kFile, kInline, kBody };

// The imports behind the exported entry points.
ZarnoStatus ImportHTMLFileInto(const HTMLImportTarget &target, const char *fileName, const char *options);
ZarnoStatus ImportHTMLInlineInto(const HTMLImportTarget &target, const char *text, size_t length,
                                 const char *options);
ZarnoStatus ImportHTMLBodyInto(const HTMLImportTarget &target, BodyContext *source, BodyContext *second,
                               const char *options);
ZarnoStatus ImportTextFileInto(const HTMLImportTarget &target, const char *fileName, uint16_t lineLength);

// The walk of the parsed tree from a sibling chain at a depth; its status
// lands in walkStatus. The engine state is not read: the import state
// carries the operation.
void RecurseOnParsedHTML(HTMLImportState *state, ParsedHTMLNode *first, uint16_t depth);

// A start tag of an element that opens a paragraph of its own as div does:
// div, p, center, and the elements a browser's default style sheet lays out
// as blocks that the walk gives no other handling (dl, dt, dd, section,
// header, figure, fieldset and the like).
bool OpensParagraph(const ParsedHTMLNode *node);

// The item's default text record (the current font of the walk), or the
// state's own when the item has no work block.
uint8_t *DefaultTextRecordOf(HTMLImportState *state);
// A new paragraph-definition id, above every id the item's records and the
// import's records use; 0 when the 16-bit ids have run out.
uint16_t TakeDefinitionId(HTMLImportState *state);
// Releases the index of definitions built once the ids ran out.
void FreeDefinitionIndex(HTMLImportState *state);
// Releases the index of the note's attachments built for attachment links.
void FreeAttachmentIndex(HTMLImportState *state);
// Releases the record of the current note's pictures the import copied.
void FreeCopiedPictures(HTMLImportState *state);
// A note of the document's database (an image view's note) whose picture or
// file the walk copied into the document: unless PreserveImageNotes=Yes it
// is deleted, but only once the document has been saved with the records
// that hold the copy. Nothing is deleted while the import runs.
void UseUpNote(HTMLImportState *state, NotesNoteId id);
// A successful import's used notes go with its records: they join the list
// of the body the writer fills (BodyContext::usedNotes). Without such a body
// the notes stay.
void HandOverUsedNotes(HTMLImportState *state);
// Releases the list; the notes on it stay.
void FreeUsedNotes(HTMLImportState *state);
// Frees the span grids and cell records of every open table level.
void FreeImportTableLevels(HTMLImportState *state);

// Releases the import's record of parsed paragraph strings.
void FreeParagraphStringCache(HTMLImportState *state);
// One text node into a text record (with its colour brackets); the status of
// the last record written, 0 when nothing was written.
ZarnoStatus ImportHTMLText(HTMLImportState *state, ParsedHTMLNode *node);

// The engine debug level (notes.ini VortanDebug) of the thread's import, re-read
// by ReadImportDebugLevel.
int ImportDebugLevel();
int ReadImportDebugLevel();

// UTF-8 text (the parser's text buffer) into LMBCS, appended to output.
// Characters without an LMBCS form become "?"; raw UTF-8 never reaches the
// output. False when memory runs out.
class ImportBuffer;
bool TranslateUtf8ToLmbcs(const char *text, size_t length, ImportBuffer *output);

// A piece of an address (UTF-8, as the parser gives it: a name after
// "$File/", a field name) with its percent escapes decoded, in LMBCS. The
// output writes names as percent-encoded UTF-8; an address written before
// that, whose escapes stand for LMBCS bytes and so do not decode to UTF-8, is
// read as it was then. Empty when memory runs out.
std::string AddressPieceText(std::string_view piece);

// A line of a text file into LMBCS: UTF-8 when it is valid UTF-8, else
// Latin-1. False when memory runs out.
bool TranslateTextFileLine(const char *line, size_t length, ImportBuffer *output);

}  // namespace corvel
