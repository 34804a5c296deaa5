// The storage layer: one SQLite file per database (tables meta, notes, items,
// objects), the open connections shared by database handles and the notes
// opened through them, and the read and write steps of notes and objects.
//
// The second half ("For views, searches and the design collection") is the
// interface that the formula, view and search operations use to list stored
// notes and to read the items of an open note.
#pragma once

#include "standin_internal.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace standin {

// One open connection to a database file. Owned jointly by the database
// handle and every note opened through it, so the connection outlives
// NotesCloseDatabase until the last of its notes is closed.
struct Database {
  ~Database();
  sqlite3 *conn = nullptr;
  std::string expanded;  // absolute file path
  std::string relative;  // path relative to the data directory, '/' separators
  std::string server;    // the server name it was opened with ("" = none)
  NotesReplicaId replica{};
};
using DatabaseRef = std::shared_ptr<Database>;

// The database of a handle, or nullptr for a bad handle or the wrong kind.
DatabaseRef FindDatabase(NotesHandle db);
// A new database handle sharing db (0 when the handle table is full).
NotesHandle NewDatabaseHandle(DatabaseRef db);

// Splits and checks a database path: drops "server!!" (returned in server),
// turns '\' into '/', takes a relative path under the data directory and
// refuses a path whose normalised form leaves the data directory (3076) or
// that is too long (3079).
NotesStatus ResolveDatabasePath(const char *path, std::string *server, std::string *expanded,
                                std::string *relative);

// Opens an existing database file (3077 missing, 3078 not of this format).
NotesStatus OpenDatabaseFile(const char *path, DatabaseRef *db);
// Creates a database file with its tables, replica id and title.
NotesStatus CreateDatabaseFile(const char *path, const char *title);

// A prepared statement that finalises itself.
class Statement {
 public:
  Statement(sqlite3 *conn, const char *sql);
  ~Statement();
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  bool ok() const { return stmt_ != nullptr; }
  Statement &Bind(int index, int64_t value);
  Statement &BindBlob(int index, const void *bytes, size_t size);
  Statement &BindBlob(int index, const std::string &bytes) { return BindBlob(index, bytes.data(), bytes.size()); }
  Statement &BindText(int index, const std::string &text);
  Statement &BindNull(int index);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  bool StepDone() { return Step() == SQLITE_DONE; }
  int64_t Int(int column) const;
  std::string Blob(int column) const;
  bool IsNull(int column) const;
  sqlite3_stmt *raw() { return stmt_; }

 private:
  sqlite3_stmt *stmt_ = nullptr;
  bool bindFailed_ = false;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3 *conn);
  ~Transaction();
  bool ok() const { return begun_; }
  bool Commit();

 private:
  sqlite3 *conn_;
  bool begun_ = false;
  bool done_ = false;
};

// Reads and writes meta rows.
bool MetaInt(sqlite3 *conn, const char *key, int64_t *value);
bool SetMetaInt(sqlite3 *conn, const char *key, int64_t value);

// An item as stored: the value without its type word.
struct StoredItem {
  std::string name;
  uint16_t type = 0;
  uint16_t flags = 0;
  std::string value;
};

// A stored note row with (optionally) its items.
struct NoteRecord {
  NotesNoteId id = 0;
  NotesUnid unid{};
  uint32_t sequence = 0;
  NotesTime modified{};
  NotesTime created{};
  uint16_t noteClass = 0;
  std::string title;
  std::string designFlags;
  bool profile = false;
  std::string profileName;
  std::string profileUser;
  std::vector<StoredItem> items;
};

// 0, 3080 when there is no such note, 3078 on a storage error.
NotesStatus ReadNoteRecord(Database &db, NotesNoteId id, bool withItems, NoteRecord *record);
NotesStatus ReadNoteRecordByUnid(Database &db, const NotesUnid &unid, bool withItems, NoteRecord *record);

// What NotesUpdateNote writes. id 0 stores a new note (its new id comes
// back in *storedId); otherwise the row of that id is replaced.
struct NoteWrite {
  NotesNoteId id = 0;
  bool wasStored = false;  // the note was loaded or saved under id (3105 when the row is gone)
  NotesUnid unid{};
  uint32_t sequence = 0;   // the sequence of the note in memory
  NotesTime modified{};
  NotesTime created{};
  uint16_t noteClass = 0;
  bool profile = false;
  std::string profileName;
  std::string profileUser;
  std::vector<StoredItem> items;
};

// One transaction: the row, its items, then the object sweep. The stored
// sequence becomes one more than the larger of note.sequence and the stored
// row's. 0; 3105, 3106, 3080, 3078.
NotesStatus WriteNote(Database &db, const NoteWrite &note, NotesNoteId *storedId, uint32_t *newSequence);
// Removes notes and their items and sweeps their objects in one transaction.
NotesStatus DeleteNotes(Database &db, const std::vector<NotesNoteId> &ids);

// The object ids that "$FILE" and "$OBJSTORE" values of type 3 name.
void CollectObjectRefs(const std::string &name, uint16_t type, const char *value, size_t length,
                       std::set<uint32_t> *refs);

// A fresh UNID: random, or with StandInDeterministic=1 the replica id and the
// database's counter.
NotesStatus NewUnid(Database &db, NotesUnid *unid);

// Objects.
NotesStatus ObjectAllocate(Database &db, uint32_t size, uint16_t type, uint32_t *objectId);
// Creates an object holding bytes in one step.
NotesStatus ObjectCreate(Database &db, uint16_t type, const void *bytes, size_t size, uint32_t *objectId);
NotesStatus ObjectWrite(Database &db, uint32_t objectId, uint32_t offset, const void *bytes, uint32_t length);
NotesStatus ObjectRead(Database &db, uint32_t objectId, std::string *bytes);
NotesStatus ObjectReadRange(Database &db, uint32_t objectId, uint32_t offset, uint32_t length, std::string *bytes);
NotesStatus ObjectSize(Database &db, uint32_t objectId, uint32_t *size);
NotesStatus ObjectFree(Database &db, uint32_t objectId);

// ASCII letters lower-cased, the key item and profile look-ups compare.
std::string NameKey(const std::string &name);

// The current time (NotesGetCurrentTime).
NotesTime Now();

// ---------------------------------------------------------------------------
// For views, searches and the design collection.
//
// Call these with the stand-in's lock held (GlobalMutex()) when the results
// must stay consistent with later calls; each takes the lock itself.

// A stored note as the look-ups see it.
struct StoredNote {
  NotesNoteId id = 0;
  NotesUnid unid{};
  uint32_t sequence = 0;   // number of updates
  NotesTime modified{};    // time of the last update (= NotesOid.sequenceTime)
  NotesTime created{};
  uint16_t noteClass = 0;
  std::string title;       // first entry of $TITLE, "" when none
  std::string designFlags; // $Flags, "" when none
  bool profile = false;    // profile notes never appear in views, searches or the design collection
};

// Every stored note of the database in note-id order (profile notes
// included, marked). 0, 3073 for a bad handle, 3078 on a storage error.
NotesStatus ListStoredNotes(NotesHandle db, std::vector<StoredNote> *notes);

// One item of an open note. value points at the type word; it stays valid
// until the note is closed (deleted items keep their blocks until then), but
// the list itself is a snapshot: take a new one after changing the note.
struct ItemView {
  std::string name;
  uint16_t type = 0;
  uint16_t flags = 0;
  NotesBlockRef item{};    // {note handle, serial}
  NotesBlockRef value{};   // {value block handle, 0}
  const char *data = nullptr;  // type word first
  uint32_t length = 0;     // with the type word
};

// The items of an open note in item order. 0 or 3073.
NotesStatus ListNoteItems(NotesHandle note, std::vector<ItemView> *items);

// The creation time of an open note (@Created). 0 or 3073.
NotesStatus NoteCreatedTime(NotesHandle note, NotesTime *created);

}  // namespace standin
