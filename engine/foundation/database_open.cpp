// Opening databases and notes for the item, the chunk and the hosts.
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/database_helpers.h"
#include "design_note_class.h"
#include "corvel/messages.h"
#include "corvel/session.h"

namespace {

// ORed into every open by note ID made here; opens by universal ID do not add it.
constexpr uint32_t kOpenFlagAlways = 0x100;
// Longest title a copy can get: the copy title and a number up to 9998.
constexpr size_t kCopyTitleSize = 512;
// Upper bound on the number tried after the title when looking for a free copy title.
constexpr int kMaxCopyNumber = 9998;

// Shows "<message>" and then the platform's text for the status (kept in text
// area 2 for the caller).
void ShowOpenFailure(LSXLsiSession *session, const char *message, NotesStatus status) {
  // With a null session only the message is shown. Otherwise the status, masked to its low 14
  // bits, is turned into text in the session's textArea2 and shown too.
  corvel::ShowUserMessage(message);
  if (session == nullptr) return;
  NotesGetStatusText(nullptr, static_cast<NotesStatus>(status & 0x3FFF), session->textArea2,
                     static_cast<uint16_t>(sizeof session->textArea2));
  corvel::ShowUserMessage(session->textArea2);
}

// Decrypts an encrypted note when asked; on failure the note is closed.
ZarnoStatus DecryptIfNeeded(NotesHandle *note, uint32_t decrypt, void *decryptKey) {
  // Returns kOk when decryption is not asked for or the note is not encrypted. On failure the note
  // is closed and *note set to 0, so the caller must not close it again.
  if (!decrypt || !NotesIsNoteEncrypted(*note)) return corvel::kOk;
  NotesStatus status = NotesDecryptNote(*note, 0, decryptKey);
  if (status != 0) {
    NotesCloseNote(*note);
    *note = 0;
  }
  return status;
}

// Replaces the opened note by an unsaved copy with a new identity, titled
// with the first of `title`, `title`1, `title`2, ... that no design note of
// the class and pattern has.
ZarnoStatus CopyAsNewNote(NotesHandle db, const char *title, const char *designFlags, NotesHandle *note) {
  // The copy gets a fresh originator ID and a zero note ID, so saving it creates a new note rather
  // than overwriting the source.
  NotesHandle copy = 0;
  NotesStatus status = NotesCopyNote(*note, &copy);
  if (status != 0) return status;
  NotesOid oid = {};
  status = NotesNewOriginatorId(db, &oid);
  if (status != 0) {
    NotesCloseNote(copy);
    return status;
  }
  NotesSetNoteInfo(copy, NOTES_INFO_OID, &oid);
  NotesNoteId none = 0;
  NotesSetNoteInfo(copy, NOTES_INFO_ID, &none);

  const char *pattern = designFlags != nullptr ? designFlags : "";
  uint16_t noteClass = corvel::DesignNoteClassForPattern(designFlags);
  char candidate[kCopyTitleSize];
  corvel::BoundedCopy(candidate, title);
  // Tries `title`, then `title`1, `title`2 and so on, stopping at the first candidate whose lookup
  // fails. Any non-zero lookup status counts as free.
  for (int number = 1; number <= kMaxCopyNumber; ++number) {
    NotesNoteId existing = 0;
    if (NotesFindDesignNote(db, candidate, noteClass, pattern, &existing) != 0) break;
    corvel::BoundedFormat(candidate, sizeof candidate, "%s%d", title, number);
  }
  status = NotesSetTextItem(copy, "$TITLE", candidate, 0xFFFF);
  if (status == 0) status = NotesSetTextItem(copy, "$$ScriptName", candidate, 0xFFFF);
  // On failure only the copy is closed; the original *note stays open and the caller closes it.
  if (status != 0) {
    NotesCloseNote(copy);
    return status;
  }
  // The original is closed only once the copy is complete, so *note always holds one open note.
  NotesCloseNote(*note);
  *note = copy;
  return corvel::kOk;
}

}  // namespace

// *db is zeroed first, so it is 0 on every failure. A server that is null, empty or starts with a
// space means a local path; otherwise a network path is built from server and path.
ZarnoStatus OpenDB(LSXLsiSession *session, const char *server, const char *path, NotesHandle *db) {
  if (db != nullptr) *db = 0;
  if (path == nullptr || path[0] == '\0') {
    corvel::ShowUserMessage("CORVEL: Invalid database name");
    return corvel::kStatusBadDefinition;
  }
  if (db == nullptr) return corvel::kStatusBadDefinition;
  char networkPath[257];
  const char *openPath = path;
  if (server != nullptr && server[0] != '\0' && server[0] != ' ') {
    NotesStatus status = NotesBuildNetworkPath(server, path, networkPath);
    if (status != 0) {
      corvel::FormatStatusMessage(session, nullptr, status);
      corvel::ShowUserMessage("CORVEL: Invalid server-database name");
      return status;
    }
    openPath = networkPath;
  }
  NotesStatus status = NotesOpenDatabase(openPath, db);
  if (status != 0) {
    *db = 0;
    corvel::ShowUserMessage("CORVEL: Unable to open database.");
    corvel::FormatStatusMessage(session, nullptr, status);
    return status;
  }
  return corvel::kOk;
}

// A non-empty formName replaces `noteId` with the ID of the design note of that name, class and
// pattern. Nonzero openFlags choose the flagged open call. A non-null copyTitle turns the result
// into an unsaved copy; if copying fails, the note is closed and *note is 0.
ZarnoStatus OpenNoteInDB(LSXLsiSession *session, NotesHandle db, NotesNoteId noteId, const char *formName,
                         const char *designFlags, const char *copyTitle, NotesHandle *note, uint32_t openFlags,
                         uint32_t decrypt, void *decryptKey) {
  if (note == nullptr) return corvel::kStatusBadDefinition;
  *note = 0;
  if (formName != nullptr && formName[0] != '\0') {
    NotesNoteId found = 0;
    NotesStatus status = NotesFindDesignNote(db, formName, corvel::DesignNoteClassForPattern(designFlags),
                                             designFlags != nullptr ? designFlags : "", &found);
    if (status != 0) {
      if (!corvel::MessagesSuppressed()) {
        corvel::ShowUserMessageFormat(session, "CORVEL: Unable to find form '%s'.", formName);
      }
      return status;
    }
    noteId = found;
  }
  NotesStatus status = openFlags == 0 ? NotesOpenNote(db, noteId, kOpenFlagAlways, note)
                                      : NotesOpenNoteWithFlags(db, noteId, openFlags | kOpenFlagAlways, note);
  if (status != 0) {
    *note = 0;
    ShowOpenFailure(session, "CORVEL: Unable to find note using NoteID.", status);
    return status;
  }
  ZarnoStatus result = DecryptIfNeeded(note, decrypt, decryptKey);
  if (result != corvel::kOk) return result;
  if (copyTitle == nullptr) return corvel::kOk;
  result = CopyAsNewNote(db, copyTitle, designFlags, note);
  if (result != corvel::kOk) {
    NotesCloseNote(*note);
    *note = 0;
  }
  return result;
}

// Opens the database, then the note. If the note step fails, the database is closed again, so the
// caller gets both handles as 0 and has nothing to close.
ZarnoStatus OpenNote(LSXLsiSession *session, const char *server, const char *path, NotesHandle *db,
                     NotesNoteId noteId, const char *formName, const char *designFlags, const char *copyTitle,
                     NotesHandle *note, uint32_t openFlags, uint32_t decrypt, void *decryptKey) {
  if (db == nullptr || note == nullptr) return corvel::kStatusBadDefinition;
  *note = 0;
  ZarnoStatus status = OpenDB(session, server, path, db);
  if (status != corvel::kOk) return status;
  status = OpenNoteInDB(session, *db, noteId, formName, designFlags, copyTitle, note, openFlags, decrypt,
                        decryptKey);
  if (status != corvel::kOk) {
    NotesCloseDatabase(*db);
    *db = 0;
    *note = 0;
  }
  return status;
}

// Opens by universal ID with the caller's flags only, then decrypts when asked. Any failure leaves
// *note as 0.
ZarnoStatus OpenNoteByUNIDInDB(LSXLsiSession *session, NotesHandle db, const NotesUnid *unid, NotesHandle *note,
                               uint16_t openFlags, uint32_t decrypt, void *decryptKey) {
  if (note == nullptr || unid == nullptr) return corvel::kStatusBadDefinition;
  *note = 0;
  NotesStatus status = NotesOpenNoteByUnid(db, unid, openFlags, note);
  if (status != 0) {
    *note = 0;
    ShowOpenFailure(session, "CORVEL: Unable to find note using Universal ID.", status);
    return status;
  }
  return DecryptIfNeeded(note, decrypt, decryptKey);
}

// Same pairing as OpenNote: a failed note open closes the database and zeroes both handles.
ZarnoStatus OpenNoteByUNID(LSXLsiSession *session, const char *server, const char *path, const NotesUnid *unid,
                           NotesHandle *db, NotesHandle *note, uint16_t openFlags, uint32_t decrypt,
                           void *decryptKey) {
  if (db == nullptr || note == nullptr) return corvel::kStatusBadDefinition;
  *note = 0;
  ZarnoStatus status = OpenDB(session, server, path, db);
  if (status != corvel::kOk) return status;
  status = OpenNoteByUNIDInDB(session, *db, unid, note, openFlags, decrypt, decryptKey);
  if (status != corvel::kOk) {
    NotesCloseDatabase(*db);
    *db = 0;
    *note = 0;
  }
  return status;
}

// Zero handles are skipped; the note is closed before its database. Always returns kOk.
ZarnoStatus CloseNote(NotesHandle db, NotesHandle note) {
  if (note != 0) NotesCloseNote(note);
  if (db != 0) NotesCloseDatabase(db);
  return corvel::kOk;
}

// Returns 0 for a null name, a name longer than 0xFFFF bytes, or an item that is not found. A 0
// result does not tell these cases apart from a real type of 0.
uint16_t GetFieldDatatype(NotesHandle note, const char *itemName) {
  if (itemName == nullptr) return 0;
  uint16_t type = 0;
  size_t length = std::strlen(itemName);
  if (length > 0xFFFF) return 0;
  if (NotesFindItem(note, itemName, static_cast<uint16_t>(length), nullptr, &type, nullptr, nullptr) != 0) return 0;
  return type;
}
