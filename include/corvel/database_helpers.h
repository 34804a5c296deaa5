// Database, note, view and attachment helpers shared by the item, the chunk,
// the generators and the hosts.
//
// Failures are shown to the user through the platform's message routine where
// a message is given, and returned as the platform's status. Handles returned
// through out arguments belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"
#include "notes_standin.h"

class LSXLsiSession;
class ZarnoRTChunk;
struct chunkdef_info;

namespace corvel {

// The note ids that the calling thread's last ViewSelection with its collect
// flag set collected: at most 16,350 ids (heap, owned here until released or
// the thread ends). Calls in other threads keep lists of their own.
constexpr uint16_t kSelectionIdLimit = 16350;
struct SelectionIdList {
  uint32_t *ids = nullptr;
  uint16_t count = 0;
};
SelectionIdList &SelectionIds();
void ReleaseSelectionIds();

}  // namespace corvel

// Opens a database: `server` NULL, empty or starting with a blank means the
// local one. 0, 1028 for a missing path, or the platform status (its text in
// the session's status-message area).
ZarnoStatus OpenDB(LSXLsiSession *session, const char *server, const char *path, NotesHandle *db);

// Opens a note of an open database, by note id or, with `formName`, as the
// design note of that name whose $Flags satisfy `designFlags`. With the
// decrypt flag an encrypted note is decrypted (`decryptKey` receives the
// attachment key). With `copyTitle` the caller gets an unsaved copy with a new
// identity titled `copyTitle` or `copyTitle` followed by the first free number
// (the opened note is closed).
ZarnoStatus OpenNoteInDB(LSXLsiSession *session, NotesHandle db, NotesNoteId noteId, const char *formName,
                         const char *designFlags, const char *copyTitle, NotesHandle *note, uint32_t openFlags,
                         uint32_t decrypt, void *decryptKey);

// OpenDB and OpenNoteInDB; on failure the database is closed and both handles are 0.
ZarnoStatus OpenNote(LSXLsiSession *session, const char *server, const char *path, NotesHandle *db,
                     NotesNoteId noteId, const char *formName, const char *designFlags, const char *copyTitle,
                     NotesHandle *note, uint32_t openFlags, uint32_t decrypt, void *decryptKey);

ZarnoStatus OpenNoteByUNIDInDB(LSXLsiSession *session, NotesHandle db, const NotesUnid *unid, NotesHandle *note,
                               uint16_t openFlags, uint32_t decrypt, void *decryptKey);

// OpenDB and OpenNoteByUNIDInDB; on failure as OpenNote.
ZarnoStatus OpenNoteByUNID(LSXLsiSession *session, const char *server, const char *path, const NotesUnid *unid,
                           NotesHandle *db, NotesHandle *note, uint16_t openFlags, uint32_t decrypt,
                           void *decryptKey);

// Closes the note, then the database (either may be 0); 0.
ZarnoStatus CloseNote(NotesHandle db, NotesHandle note);

// Data type of the first item of that name (1 rich text, 0x0500 text, ...), 0 when there is none.
uint16_t GetFieldDatatype(NotesHandle note, const char *itemName);

// Creates the design note of a kind ("Form", "Image Resource", "Page",
// "Shared Field", "Subform", "File Resource") named `designName`, or, when one
// exists and `replace` is set, removes its items named `itemName` so that the
// caller can write them again. 0 when the note was written; 259 for another
// kind; 1298 when the design note exists and `replace` is 0 (nothing is
// changed); otherwise the status of the step that failed.
ZarnoStatus CreateDesignNote(LSXLsiSession *session, const char *kind, const char *server, const char *path,
                             const char *designName, const char *designFlags, const char *itemName,
                             uint32_t replace);

// The file name of the first "$FILE" item whose value can be read, cut to the
// output's capacity on a character boundary: 0, or the status of the item
// search (546 when the note has no attachment).
ZarnoStatus GetFirstFileAttachmentName(NotesHandle note, char *output, size_t capacity);

// Stores `dataLength` bytes as a new attachment "$FILE" named `fileName`. On
// any failure nothing is left behind (no item, no object) and the status
// (masked by 0x3FFF) is returned; data or names the store cannot hold are
// refused with 1028.
ZarnoStatus CreateAttachmentBackendFromBuffer(NotesHandle db, NotesHandle note, const char *fileName,
                                              const void *data, size_t dataLength);

// Fills a new note-id table (*idTable, owned by the caller, NotesFreeMemory)
// with the documents that a selection formula selects or that a view lists
// (with a key: the view's rows of that key). A text that starts with "SELECT "
// or contains '@' or '=' is a formula, any other a view name. The view stays
// open in the session's cache for the next call with a key on the same
// database and view. With `collect` the ids also go into SelectionIds().
ZarnoStatus ViewSelection(LSXLsiSession *session, NotesHandle db, const char *viewOrFormula, const char *key,
                          NotesHandle *idTable, uint32_t collect);

// Search callback of the formula path: adds each selected note to the table
// whose handle `context` points to.
NotesStatus ViewSelectionSearchCallback(void *context, const void *match, const void *summary);

// The first clause of the chunk's parsed definition; NULL for a NULL chunk or
// one without state.
chunkdef_info *GetChunkDefFromChunk(ZarnoRTChunk *chunk);

// Rebuilds the database's design collection: 0 or the first failing status.
ZarnoStatus RefreshDesignCollection(NotesHandle db);

// Joins the entries of a text-list value (without its data-type word) with
// the separator into the output of `capacity` bytes, NUL-terminated and cut on
// a character boundary when full; *length (may be NULL) gets the text's length.
// 0, or the platform status masked by 0x3FFF (the output then holds the
// entries joined so far).
ZarnoStatus ExtractTextList(const void *list, char *output, size_t capacity, const char *separator,
                            size_t *length);
