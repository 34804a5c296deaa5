// The import of img elements.
#pragma once

#include <cstdint>
#include <string>

#include "corvel/status.h"
#include "notes_standin.h"

class LSXLsiSession;
struct HTMLImportState;
struct ParsedHTMLNode;

// 1 when the database holds the image resource `name` (read up to its last
// '?', else its last '!'), else 0. With both size pointers given, a width or
// height of 0 receives the picture's own.
int ImageResourceExists(LSXLsiSession *session, NotesHandle db, const char *name, uint16_t *width, uint16_t *height);

namespace corvel {

struct PictureBudget;

// Writes the picture an img element names: an image resource of the
// document's database, a "data:image/...;base64," address, a MIME part, an
// attachment addressed by a "$File" URL, a picture of a rich-text field
// addressed as its field element or by the file a rendering of the document
// wrote for it on disk (copied from the field), or a local file below the
// resource folder, sized by the element's width and height; any other
// address (remote, relative without a resource folder, "cid:" without the
// message's pictures, a missing image resource) becomes a storage link
// naming it, never fetched.
// The link icons the output writes inside links, script and inline-content
// addresses, and a "cid:" that none of the message's pictures carries write
// nothing. 0 also when the picture is left out (not a picture, no such file
// or note); the generator's failure otherwise.
ZarnoStatus ImportHTMLGraphic(HTMLImportState *state, ParsedHTMLNode *node);

// The note that the import's image view of the document's own database lists
// under the key of an address: the text after the view's name and one
// character, up to the character before "$File" (`view` and `file` point
// into the address; `address` is the address as posted, for the log), at
// most 31 characters. The database with the note id in `id`, or 0 when the
// address gives no key, the view lists no note (logged at debug level 3) or
// the view cannot be opened or searched (logged at every level).
NotesHandle FindImageViewNote(HTMLImportState *state, const char *address, const char *view, const char *file,
                              int debug, NotesNoteId *id);

// Logs, whatever the debug level, that what an address names through the
// image view is not taken in: the address (control characters shown as
// '?', a long one cut), the reason and, when not 0, the status. The note
// the view lists stays. Counted with MayLogPictureMiss.
void LogImageViewMiss(HTMLImportState *state, const char *address, const char *reason, NotesStatus status);

// The lines one import writes at the default level for pictures and files
// it does not take in: each of the first kLoggedPictureMisses has a line of
// its own, the rest are counted, and one line gives their number when the
// import's state is released (LogUnloggedPictureMisses). A posted page
// chooses how many such addresses it holds.
constexpr uint32_t kLoggedPictureMisses = 20;
bool MayLogPictureMiss(HTMLImportState *state);
void LogUnloggedPictureMisses(const HTMLImportState *state);

// Logs, once for the save whose picture budget it is, how many copies of
// stored pictures its bounds refused (kMaxSaveStoredCopies); nothing when
// none was.
void LogRefusedStoredCopies(const PictureBudget &budget);

// Whether the import may copy a picture or a file out of `note`, opened from
// the document's database for an address: the note being saved always;
// another only when it has no Readers item, for its readers need not include
// the author saving, and the copy would show it to everyone who reads this
// document. A refusal is logged ("<what> names a document ...").
bool MayCopyOutOfNote(const HTMLImportState *state, NotesHandle note, const char *what);

}  // namespace corvel
