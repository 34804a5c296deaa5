// The SQLite layer: database files, note rows and items, stored objects.
#include "store.h"

#include "record_bytes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace standin {
namespace {

// How long a connection waits for another connection's lock before a statement gives up busy (5
// seconds), set on each connection opened or created here.
constexpr int kBusyTimeoutMs = 5000;
// The format number written into meta when a database is created; OpenDatabaseFile refuses any
// file whose meta "format" is missing, not an integer, or differs from it.
constexpr int64_t kFormat = 1;
constexpr size_t kMaxPath = 255;       // a database path as given
constexpr size_t kMaxExpanded = 256;   // the expanded path must fit a 257-byte output

// Note ids never handed out: 0x8000-0x80FF and 0xFFFF0000 upward name special notes.
constexpr NotesNoteId kReservedLow = 0x8000;
// Inclusive upper end of the low reserved range; NextNoteId jumps from inside this range straight
// to 0x8100.
constexpr NotesNoteId kReservedLowEnd = 0x80FF;
// NextNoteId fails rather than hand out an id at or above this value.
constexpr NotesNoteId kReservedHigh = 0xFFFF0000u;

// Statements run in order inside the creating transaction. items keys on (note_id, seq) so a
// note's items keep their order, and name_key holds the lowercased name that $FILE and $OBJSTORE
// lookups match on. notes.title and design_flags are look-up copies taken from the items at write
// time.
const char *const kSchema[] = {
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value BLOB)",
    ("CREATE TABLE notes (note_id INTEGER PRIMARY KEY, unid BLOB NOT NULL UNIQUE, sequence INTEGER NOT NULL,"
     " seq_time BLOB NOT NULL, created BLOB NOT NULL, class INTEGER NOT NULL,"
     " title TEXT, design_flags TEXT, profile_name TEXT, profile_user TEXT)"),
    ("CREATE TABLE items (note_id INTEGER NOT NULL, seq INTEGER NOT NULL, name BLOB NOT NULL, name_key TEXT NOT NULL,"
     " type INTEGER NOT NULL, flags INTEGER NOT NULL, value BLOB NOT NULL, PRIMARY KEY (note_id, seq))"),
    "CREATE TABLE objects (object_id INTEGER PRIMARY KEY, type INTEGER NOT NULL, data BLOB NOT NULL)",
};

// 64-bit FNV-1a hash: XOR each byte into the hash, then multiply. Used only to derive a repeatable
// replica id from a path.
uint64_t Fnv1a64(const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The device is created on first use and never destroyed, so it stays usable for the whole
// process, including during static destruction.
uint32_t RandomWord() {
  static std::random_device *device = new std::random_device;
  return (*device)();
}

// Read on every call, so changing StandInDeterministic takes effect for the next database or UNID
// created.
bool Deterministic() { return IniNumber("StandInDeterministic") == 1; }

// Runs SQL with no result rows wanted; any error is reduced to false.
bool Exec(sqlite3 *conn, const char *sql) { return sqlite3_exec(conn, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Whether path lies inside base (both absolute and normal).
bool Inside(const fs::path &path, const fs::path &base) {
  // lexically_relative gives an empty path when the two cannot be related (for example, different
  // roots). It gives "." when they are equal and a path starting with ".." when path lies outside.
  // Example: base /d, path /d/mail/a.nsf gives "mail/a.nsf" (inside); /d gives "." and /e/x gives
  // "../e/x" (both refused).
  fs::path rel = path.lexically_relative(base);
  if (rel.empty()) return false;
  std::string first = rel.begin()->string();
  return first != ".." && first != ".";
}

// First entry of a text or text-list value (without its type word).
bool FirstText(uint16_t type, const std::string &value, std::string *text) {
  // A plain text value is the whole stored value; the type word was already split off into its own
  // column.
  if (type == NOTES_TYPE_TEXT) {
    *text = value;
    return true;
  }
  // A text list is a u16 count, then count u16 lengths, then the entries back to back. Example:
  // count 2 with lengths 3 and 4 puts the first entry at offset 6, 3 bytes long.
  if (type == NOTES_TYPE_TEXT_LIST) {
    if (value.size() < 2) return false;
    uint16_t count = GetU16(value.data());
    // An empty list, or one too short for its own length table, yields no text.
    if (count == 0 || value.size() < 2 + 2u * count) return false;
    size_t length = GetU16(value.data(), 2);
    size_t start = 2 + 2u * count;
    if (start + length > value.size()) return false;
    *text = value.substr(start, length);
    return true;
  }
  return false;
}

// The look-up copies of $TITLE and $Flags.
void LookupCopies(const std::vector<StoredItem> &items, std::string *title, bool *hasTitle, std::string *flags,
                  bool *hasFlags) {
  *hasTitle = *hasFlags = false;
  // Names match without regard to ASCII case. The first item whose value gives text wins. An item
  // of the right name but another type leaves the flag false, so a later item of the same name can
  // still supply the copy.
  for (const StoredItem &item : items) {
    std::string key = NameKey(item.name);
    if (!*hasTitle && key == "$title") *hasTitle = FirstText(item.type, item.value, title);
    if (!*hasFlags && key == "$flags") *hasFlags = FirstText(item.type, item.value, flags);
  }
}

// Column indexes follow the order of kRowColumns; the UNID must be 16 bytes and both time stamps 8
// bytes, else the row counts as damaged.
NotesStatus ReadRecordRow(Statement &row, NoteRecord *record) {
  record->id = static_cast<NotesNoteId>(row.Int(0));
  std::string unid = row.Blob(1), seqTime = row.Blob(3), created = row.Blob(4);
  if (unid.size() != 16 || seqTime.size() != 8 || created.size() != 8) return NOTES_ERR_DB_IO;
  record->unid = GetUnid(unid.data());
  record->sequence = static_cast<uint32_t>(row.Int(2));
  record->modified = GetTime(seqTime.data());
  record->created = GetTime(created.data());
  record->noteClass = static_cast<uint16_t>(row.Int(5));
  record->title = row.Blob(6);
  record->designFlags = row.Blob(7);
  // Blob returns an empty string for both NULL and an empty value. So profile status comes from
  // IsNull, which tells a profile with an empty name from a note that is not a profile.
  record->profile = !row.IsNull(8);
  record->profileName = row.Blob(8);
  record->profileUser = row.Blob(9);
  return 0;
}

// Ends with a space so that callers can append a WHERE or ORDER BY clause directly.
const char *kRowColumns =
    "SELECT note_id, unid, sequence, seq_time, created, class, title, design_flags, profile_name, profile_user "
    "FROM notes ";

// Items come back in seq order, which is the order InsertItems gave them; any step error other
// than the normal end becomes an I/O failure.
NotesStatus ReadItems(Database &db, NoteRecord *record) {
  Statement items(db.conn, "SELECT name, type, flags, value FROM items WHERE note_id = ? ORDER BY seq");
  if (!items.ok()) return NOTES_ERR_DB_IO;
  items.Bind(1, record->id);
  record->items.clear();
  int rc;
  while ((rc = items.Step()) == SQLITE_ROW) {
    StoredItem item;
    item.name = items.Blob(0);
    item.type = static_cast<uint16_t>(items.Int(1));
    item.flags = static_cast<uint16_t>(items.Int(2));
    item.value = items.Blob(3);
    record->items.push_back(std::move(item));
  }
  return rc == SQLITE_DONE ? 0 : NOTES_ERR_DB_IO;
}

// Object ids named by the stored items of one note.
bool StoredRefs(sqlite3 *conn, NotesNoteId id, std::set<uint32_t> *refs) {
  // The value column holds no type word. One is prepended so that CollectObjectRefs sees the typed
  // layout it reads the object id from. Ids are added to refs, so calls for several notes
  // accumulate into one set.
  Statement rows(conn, "SELECT name, type, value FROM items WHERE note_id = ? AND type = 3");
  if (!rows.ok()) return false;
  rows.Bind(1, id);
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    std::string name = rows.Blob(0), value = rows.Blob(2);
    std::string typed(2, '\0');
    PutU16(typed.data(), 0, NOTES_TYPE_OBJECT);
    typed += value;
    CollectObjectRefs(name, NOTES_TYPE_OBJECT, typed.data(), typed.size(), refs);
  }
  return rc == SQLITE_DONE;
}

// Deletes the candidate objects that no stored note names any more.
bool Sweep(sqlite3 *conn, std::set<uint32_t> candidates) {
  // candidates is taken by value, so the erasing below never touches the caller's set.
  if (candidates.empty()) return true;
  // Scans every stored note, not just the one being changed. An object still named by any other
  // note's $FILE or $OBJSTORE item survives. When run inside the caller's transaction, the note's
  // rewritten or deleted items are already in effect.
  Statement rows(conn, "SELECT name, type, value FROM items WHERE type = 3 AND name_key IN ('$file', '$objstore')");
  if (!rows.ok()) return false;
  int rc;
  std::set<uint32_t> used;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    std::string name = rows.Blob(0), value = rows.Blob(2);
    std::string typed(2, '\0');
    PutU16(typed.data(), 0, NOTES_TYPE_OBJECT);
    typed += value;
    CollectObjectRefs(name, NOTES_TYPE_OBJECT, typed.data(), typed.size(), &used);
  }
  if (rc != SQLITE_DONE) return false;
  for (uint32_t id : used) candidates.erase(id);
  for (uint32_t id : candidates) {
    Statement del(conn, "DELETE FROM objects WHERE object_id = ?");
    if (!del.ok() || !del.Bind(1, id).StepDone()) return false;
  }
  return true;
}

// Note ids step by 4 from 4. If the counter is missing or below 4, it restarts above the highest
// stored id, rounded up to a multiple of 4. Example: a highest id of 13 gives (13 + 4) & ~3 = 16;
// an empty table gives 4.
NotesStatus NextNoteId(sqlite3 *conn, NotesNoteId *id) {
  int64_t next = 0;
  if (!MetaInt(conn, "next_note_id", &next) || next < 4) {
    Statement max(conn, "SELECT COALESCE(MAX(note_id), 0) FROM notes");
    if (!max.ok() || max.Step() != SQLITE_ROW) return NOTES_ERR_DB_IO;
    next = std::max<int64_t>(4, (max.Int(0) + 4) & ~int64_t{3});
  }
  // An id falling in the reserved range becomes 0x8100; the counter then continues from there.
  if (next >= kReservedLow && next <= kReservedLowEnd) next = kReservedLowEnd + 1;
  if (next >= kReservedHigh) return NOTES_ERR_DB_IO;
  *id = static_cast<NotesNoteId>(next);
  // The counter is saved past the id handed out, so the same id is not given twice while the
  // caller's transaction commits.
  return SetMetaInt(conn, "next_note_id", next + 4) ? 0 : NOTES_ERR_DB_IO;
}

// seq numbers the items from 1 in vector order, matching the (note_id, seq) key. The caller must
// first delete any old items of the note, or the key collides.
NotesStatus InsertItems(sqlite3 *conn, NotesNoteId id, const std::vector<StoredItem> &items) {
  int64_t seq = 0;
  for (const StoredItem &item : items) {
    Statement ins(conn,
                  "INSERT INTO items (note_id, seq, name, name_key, type, flags, value) VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!ins.ok()) return NOTES_ERR_DB_IO;
    ins.Bind(1, id).Bind(2, ++seq).BindBlob(3, item.name).BindText(4, NameKey(item.name)).Bind(5, item.type);
    ins.Bind(6, item.flags).BindBlob(7, item.value);
    if (!ins.StepDone()) return NOTES_ERR_DB_IO;
  }
  return 0;
}

}  // namespace

// ---- Connections and paths ----

Database::~Database() {
  // sqlite3_close_v2 defers the real close until any statements still open on the connection are
  // finalized.
  if (conn != nullptr) sqlite3_close_v2(conn);
}

namespace {
// Holds a shared reference, so the Database outlives its handle while any other holder of the
// reference still uses it.
struct DatabaseObject : HandleObject {
  DatabaseRef db;
};
}  // namespace

// Returns a copy of the shared reference, so the connection stays open for the caller even if the
// handle is released meanwhile.
DatabaseRef FindDatabase(NotesHandle db) {
  auto *object = Lookup<DatabaseObject>(db, HandleKind::Database);
  return object != nullptr ? object->db : nullptr;
}

NotesHandle NewDatabaseHandle(DatabaseRef db) {
  auto object = std::make_unique<DatabaseObject>();
  object->db = std::move(db);
  return NewHandle(HandleKind::Database, std::move(object));
}

// Splits an optional "server!!" prefix off the path; the server part is returned as given and not
// checked. The 255-byte limit applies to the whole string before the split.
NotesStatus ResolveDatabasePath(const char *path, std::string *server, std::string *expanded,
                                std::string *relative) {
  if (path == nullptr) return NOTES_ERR_ARGUMENT;
  std::string given = path;
  if (given.size() > kMaxPath) return NOTES_ERR_PATH_TOO_LONG;
  std::string rest = given;
  server->clear();
  size_t bang = given.find("!!");
  if (bang != std::string::npos) {
    *server = given.substr(0, bang);
    rest = given.substr(bang + 2);
  }
  for (char &c : rest)
    if (c == '\\') c = '/';
  // Nothing follows "!!", or the path is empty.
  if (rest.empty() || rest.find('\0') != std::string::npos) return NOTES_ERR_ARGUMENT;

  // A relative path is taken under the data directory. Example: data directory /d and
  // "mail\\a.nsf" give expanded "/d/mail/a.nsf" and relative "mail/a.nsf".
  fs::path base = fs::path(DataDirectory()).lexically_normal();
  fs::path full = rest[0] == '/' ? fs::path(rest).lexically_normal() : (base / rest).lexically_normal();
  // A database path never leaves the data directory: not by "..", not as an
  // absolute path elsewhere, not through a symbolic link.
  if (!Inside(full, base)) return NOTES_ERR_ARGUMENT;
  // The lexical check above cannot see symbolic links, so the check repeats on canonical paths,
  // resolving every part that exists. A base that cannot be resolved falls back to its lexical
  // form.
  std::error_code ec;
  fs::path realBase = fs::weakly_canonical(base, ec);
  if (ec) realBase = base;
  fs::path realFull = fs::weakly_canonical(full, ec);
  if (ec) return NOTES_ERR_ARGUMENT;
  if (!Inside(realFull, realBase)) return NOTES_ERR_ARGUMENT;

  std::string text = full.string();
  // A trailing '/' names a directory, not a database file.
  if (!text.empty() && text.back() == '/') return NOTES_ERR_ARGUMENT;
  // Checked after expansion: a short relative path can still expand past 256 bytes.
  if (text.size() > kMaxExpanded) return NOTES_ERR_PATH_TOO_LONG;
  *expanded = text;
  *relative = full.lexically_relative(base).generic_string();
  return 0;
}

// On every failure after the open, db is dropped and ~Database closes the connection. Nothing is
// handed out until the file has proved to be a database of this format with an 8-byte replica id.
NotesStatus OpenDatabaseFile(const char *path, DatabaseRef *out) {
  std::string server, expanded, relative;
  NotesStatus status = ResolveDatabasePath(path, &server, &expanded, &relative);
  if (status != 0) return status;
  struct stat st;
  // A missing path is "not found", while an existing non-regular file (a directory, for example)
  // is an I/O error.
  if (::stat(expanded.c_str(), &st) != 0) return NOTES_ERR_DB_NOT_FOUND;
  if (!S_ISREG(st.st_mode)) return NOTES_ERR_DB_IO;

  auto db = std::make_shared<Database>();
  // Opened without SQLITE_OPEN_CREATE, so a file removed since the stat is reported as an error
  // rather than created empty.
  if (sqlite3_open_v2(expanded.c_str(), &db->conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return NOTES_ERR_DB_IO;
  sqlite3_busy_timeout(db->conn, kBusyTimeoutMs);
  int64_t format = 0;
  if (!MetaInt(db->conn, "format", &format) || format != kFormat) return NOTES_ERR_DB_IO;
  {
    Statement wal(db->conn, "PRAGMA journal_mode=WAL");
    if (!wal.ok() || wal.Step() != SQLITE_ROW) return NOTES_ERR_DB_IO;
  }
  Statement replica(db->conn, "SELECT value FROM meta WHERE key = 'replica'");
  if (!replica.ok() || replica.Step() != SQLITE_ROW) return NOTES_ERR_DB_IO;
  std::string bytes = replica.Blob(0);
  if (bytes.size() != 8) return NOTES_ERR_DB_IO;
  // Stored as low word then high word, the same order CreateDatabaseFile writes them in.
  db->replica = NotesReplicaId{GetU32(bytes.data()), GetU32(bytes.data(), 4)};
  db->expanded = expanded;
  db->relative = relative;
  db->server = server;
  *out = std::move(db);
  return 0;
}

// Creates the file, its schema and seeded counters in one transaction. On any failure it deletes
// the file and the WAL and shared-memory files beside it, so no half-made database is left behind.
NotesStatus CreateDatabaseFile(const char *path, const char *title) {
  std::string server, expanded, relative;
  NotesStatus status = ResolveDatabasePath(path, &server, &expanded, &relative);
  if (status != 0) return status;
  std::error_code ec;
  // symlink_status makes even a dangling symbolic link count as existing, so creation never writes
  // through a link.
  if (fs::exists(fs::symlink_status(expanded, ec))) return NOTES_ERR_DB_IO;
  // Errors are ignored here; a missing parent directory makes the open below fail instead.
  fs::create_directories(fs::path(expanded).parent_path(), ec);

  sqlite3 *conn = nullptr;
  bool ok = sqlite3_open_v2(expanded.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(conn, kBusyTimeoutMs);
    Statement wal(conn, "PRAGMA journal_mode=WAL");
    ok = wal.ok() && wal.Step() == SQLITE_ROW;
  }
  if (ok) {
    NotesReplicaId replica;
    // Deterministic replica id: the hash of the lowercased relative path, with its low 32 bits as
    // the low word. The same path then always gets the same replica id.
    if (Deterministic()) {
      std::string key = NameKey(relative);
      uint64_t hash = Fnv1a64(key.data(), key.size());
      replica = NotesReplicaId{static_cast<uint32_t>(hash), static_cast<uint32_t>(hash >> 32)};
    } else {
      replica = NotesReplicaId{RandomWord(), RandomWord()};
    }
    std::string replicaBytes(8, '\0');
    PutU32(replicaBytes.data(), 0, replica.low);
    PutU32(replicaBytes.data(), 4, replica.high);

    // tx lives until the end of this block, so an uncommitted transaction is rolled back before
    // the connection is closed below.
    Transaction tx(conn);
    ok = tx.ok();
    for (const char *sql : kSchema) ok = ok && Exec(conn, sql);
    // Each insert runs only if everything before it succeeded, so the first failure stops the rest
    // and leaves ok false.
    auto put = [&](const char *key, auto bind) {
      if (!ok) return;
      Statement ins(conn, "INSERT INTO meta (key, value) VALUES (?, ?)");
      ok = ins.ok();
      if (!ok) return;
      ins.BindText(1, key);
      bind(ins);
      ok = ins.StepDone();
    };
    put("format", [](Statement &s) { s.Bind(2, kFormat); });
    put("title", [&](Statement &s) { s.BindText(2, title != nullptr ? title : ""); });
    put("replica", [&](Statement &s) { s.BindBlob(2, replicaBytes); });
    // Seeds the counters that NextNoteId, NewUnid and ObjectAllocate advance.
    put("next_note_id", [](Statement &s) { s.Bind(2, 4); });
    put("unid_counter", [](Statement &s) { s.Bind(2, 1); });
    put("next_object_id", [](Statement &s) { s.Bind(2, 1); });
    put("created", [](Statement &s) { s.BindBlob(2, TimeBytes(Now())); });
    ok = ok && tx.Commit();
  }
  if (conn != nullptr) sqlite3_close_v2(conn);
  if (!ok) {
    fs::remove(expanded, ec);
    fs::remove(expanded + "-wal", ec);
    fs::remove(expanded + "-shm", ec);
    return NOTES_ERR_DB_IO;
  }
  return 0;
}

// ---- Statements and transactions ----

Statement::Statement(sqlite3 *conn, const char *sql) {
  // On failure stmt_ is left null; finalizing null is a no-op in SQLite, and Step then reports an
  // error.
  if (sqlite3_prepare_v2(conn, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement &Statement::Bind(int index, int64_t value) {
  // Bind failures are sticky: bindFailed_ makes Step fail. So a chain of binds needs checking only
  // once, at the step.
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) bindFailed_ = true;
  return *this;
}

Statement &Statement::BindBlob(int index, const void *bytes, size_t size) {
  // An empty value is stored as an empty blob, never as NULL (the columns are NOT NULL).
  int rc = size == 0 ? sqlite3_bind_zeroblob(stmt_, index, 0)
                     : sqlite3_bind_blob64(stmt_, index, bytes, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) bindFailed_ = true;
  return *this;
}

Statement &Statement::BindText(int index, const std::string &text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    bindFailed_ = true;
  return *this;
}

Statement &Statement::BindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) bindFailed_ = true;
  return *this;
}

// Returns SQLITE_ERROR without running when preparation or any bind failed.
int Statement::Step() {
  if (stmt_ == nullptr || bindFailed_) return SQLITE_ERROR;
  return sqlite3_step(stmt_);
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

// NULL and empty values both give an empty string; a TEXT column comes back as its UTF-8 bytes.
std::string Statement::Blob(int column) const {
  const void *bytes = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (bytes == nullptr || size <= 0) return {};
  return std::string(static_cast<const char *>(bytes), static_cast<size_t>(size));
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// A transaction opened while another is running on the connection joins it:
// the outer one commits or rolls back.
Transaction::Transaction(sqlite3 *conn) : conn_(conn) {
  // Autocommit off means a transaction is already open on the connection. Marking it done makes
  // Commit return true without committing and keeps the destructor from rolling back the outer
  // work.
  if (sqlite3_get_autocommit(conn) == 0) {
    begun_ = true;
    done_ = true;
    return;
  }
  // IMMEDIATE takes the write lock at the start, so later writes in the transaction cannot fail on
  // a lock upgrade; busy waits follow the connection's timeout.
  begun_ = Exec(conn, "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  // Any early return that skips Commit undoes the transaction's work.
  if (begun_ && !done_) Exec(conn_, "ROLLBACK");
}

// A failed COMMIT is followed by a ROLLBACK, so the connection is never left inside a
// half-finished transaction.
bool Transaction::Commit() {
  if (!begun_) return false;
  if (done_) return true;
  done_ = true;
  if (Exec(conn_, "COMMIT")) return true;
  Exec(conn_, "ROLLBACK");
  return false;
}

// A missing key or a value stored as anything other than an integer gives false; callers treat
// that as "no counter yet".
bool MetaInt(sqlite3 *conn, const char *key, int64_t *value) {
  Statement row(conn, "SELECT value FROM meta WHERE key = ?");
  if (!row.ok()) return false;
  row.BindText(1, key);
  if (row.Step() != SQLITE_ROW || sqlite3_column_type(row.raw(), 0) != SQLITE_INTEGER) return false;
  *value = row.Int(0);
  return true;
}

// Replaces an existing row for the key or adds a new one.
bool SetMetaInt(sqlite3 *conn, const char *key, int64_t value) {
  Statement row(conn, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
  return row.ok() && row.BindText(1, key).Bind(2, value).StepDone();
}

// Lowers ASCII letters only; bytes of 0x80 and above pass unchanged. Example: "$TITLE" becomes
// "$title".
std::string NameKey(const std::string &name) {
  std::string key = name;
  for (char &c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return key;
}

NotesTime Now() {
  NotesTime now{};
  NotesGetCurrentTime(&now);
  return now;
}

// ---- Notes ----

NotesStatus ReadNoteRecord(Database &db, NotesNoteId id, bool withItems, NoteRecord *record) {
  // A missing note gives NOTES_ERR_NOTE_NOT_FOUND, told apart from a query error; items are read
  // only when asked for.
  Statement row(db.conn, (std::string(kRowColumns) + "WHERE note_id = ?").c_str());
  if (!row.ok()) return NOTES_ERR_DB_IO;
  row.Bind(1, id);
  int rc = row.Step();
  if (rc == SQLITE_DONE) return NOTES_ERR_NOTE_NOT_FOUND;
  if (rc != SQLITE_ROW) return NOTES_ERR_DB_IO;
  NotesStatus status = ReadRecordRow(row, record);
  if (status == 0 && withItems) status = ReadItems(db, record);
  return status;
}

NotesStatus ReadNoteRecordByUnid(Database &db, const NotesUnid &unid, bool withItems, NoteRecord *record) {
  Statement row(db.conn, (std::string(kRowColumns) + "WHERE unid = ?").c_str());
  if (!row.ok()) return NOTES_ERR_DB_IO;
  row.BindBlob(1, UnidBytes(unid));
  int rc = row.Step();
  if (rc == SQLITE_DONE) return NOTES_ERR_NOTE_NOT_FOUND;
  if (rc != SQLITE_ROW) return NOTES_ERR_DB_IO;
  NotesStatus status = ReadRecordRow(row, record);
  if (status == 0 && withItems) status = ReadItems(db, record);
  return status;
}

// Stores a new note (id 0) or replaces a stored one, all in one transaction. It assigns the id and
// sequence, rewrites the items, and frees objects the note no longer names. storedId and
// newSequence are set only on success; any early return rolls back.
NotesStatus WriteNote(Database &db, const NoteWrite &note, NotesNoteId *storedId, uint32_t *newSequence) {
  sqlite3 *conn = db.conn;
  Transaction tx(conn);
  if (!tx.ok()) return NOTES_ERR_DB_IO;

  NotesNoteId id = note.id;
  uint32_t sequence = note.sequence;
  if (id != 0) {
    Statement row(conn, "SELECT sequence FROM notes WHERE note_id = ?");
    if (!row.ok()) return NOTES_ERR_DB_IO;
    int rc = row.Bind(1, id).Step();
    // A note the caller knew as stored has been deleted by someone else; one never stored was
    // never there.
    if (rc == SQLITE_DONE) return note.wasStored ? NOTES_ERR_NOTE_DELETED : NOTES_ERR_NOTE_NOT_FOUND;
    if (rc != SQLITE_ROW) return NOTES_ERR_DB_IO;
    // The new sequence is one past the higher of the caller's and the stored one. Example: caller
    // 3, stored 5 gives 6.
    sequence = std::max(sequence, static_cast<uint32_t>(row.Int(0)));
  }
  {
    Statement owner(conn, "SELECT note_id FROM notes WHERE unid = ?");
    if (!owner.ok()) return NOTES_ERR_DB_IO;
    int rc = owner.BindBlob(1, UnidBytes(note.unid)).Step();
    // The UNID may be held only by this note. Stored ids start at 4, so for a new note (id 0) any
    // holder is a conflict.
    if (rc == SQLITE_ROW && static_cast<NotesNoteId>(owner.Int(0)) != id) return NOTES_ERR_DUPLICATE_UNID;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return NOTES_ERR_DB_IO;
  }
  std::set<uint32_t> previous;
  if (id == 0) {
    NotesStatus status = NextNoteId(conn, &id);
    if (status != 0) return status;
  } else {
    // The old object references are gathered before the old items are deleted; afterwards they
    // could not be read.
    if (!StoredRefs(conn, id, &previous)) return NOTES_ERR_DB_IO;
    Statement del(conn, "DELETE FROM items WHERE note_id = ?");
    if (!del.ok() || !del.Bind(1, id).StepDone()) return NOTES_ERR_DB_IO;
  }
  ++sequence;

  std::string title, flags;
  bool hasTitle, hasFlags;
  LookupCopies(note.items, &title, &hasTitle, &flags, &hasFlags);
  Statement row(conn,
                "INSERT OR REPLACE INTO notes (note_id, unid, sequence, seq_time, created, class, title, design_flags,"
                " profile_name, profile_user) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!row.ok()) return NOTES_ERR_DB_IO;
  row.Bind(1, id).BindBlob(2, UnidBytes(note.unid)).Bind(3, sequence).BindBlob(4, TimeBytes(note.modified));
  row.BindBlob(5, TimeBytes(note.created)).Bind(6, note.noteClass);
  // An absent $TITLE or $Flags is stored as NULL, unlike an empty one.
  if (hasTitle) row.BindText(7, title);
  else row.BindNull(7);
  if (hasFlags) row.BindText(8, flags);
  else row.BindNull(8);
  if (note.profile) row.BindText(9, note.profileName).BindText(10, note.profileUser);
  else row.BindNull(9).BindNull(10);
  if (!row.StepDone()) return NOTES_ERR_DB_IO;

  NotesStatus status = InsertItems(conn, id, note.items);
  if (status != 0) return status;

  // References the new items still make are removed from the old set. Only objects dropped by this
  // write become candidates, and Sweep then keeps any another note still names.
  std::set<uint32_t> current;
  for (const StoredItem &item : note.items) {
    std::string typed(2, '\0');
    PutU16(typed.data(), 0, item.type);
    typed += item.value;
    CollectObjectRefs(item.name, item.type, typed.data(), typed.size(), &current);
  }
  for (uint32_t ref : current) previous.erase(ref);
  if (!Sweep(conn, previous)) return NOTES_ERR_DB_IO;
  if (!tx.Commit()) return NOTES_ERR_DB_IO;
  *storedId = id;
  *newSequence = sequence;
  return 0;
}

// Ids with no stored note delete nothing and are not an error. Objects are swept once, after every
// note in the list is gone.
NotesStatus DeleteNotes(Database &db, const std::vector<NotesNoteId> &ids) {
  sqlite3 *conn = db.conn;
  Transaction tx(conn);
  if (!tx.ok()) return NOTES_ERR_DB_IO;
  std::set<uint32_t> previous;
  for (NotesNoteId id : ids) {
    if (!StoredRefs(conn, id, &previous)) return NOTES_ERR_DB_IO;
    Statement items(conn, "DELETE FROM items WHERE note_id = ?");
    Statement row(conn, "DELETE FROM notes WHERE note_id = ?");
    if (!items.ok() || !row.ok()) return NOTES_ERR_DB_IO;
    if (!items.Bind(1, id).StepDone() || !row.Bind(1, id).StepDone()) return NOTES_ERR_DB_IO;
  }
  if (!Sweep(conn, previous)) return NOTES_ERR_DB_IO;
  return tx.Commit() ? 0 : NOTES_ERR_DB_IO;
}

void CollectObjectRefs(const std::string &name, uint16_t type, const char *value, size_t length,
                       std::set<uint32_t> *refs) {
  // Only object items named $FILE or $OBJSTORE (any case) count. The value, type word included,
  // must hold a whole fileobj record; the id is the u32 at 2 + fileobj::kObjectId.
  if (type != NOTES_TYPE_OBJECT || length < 2 + fileobj::kSize) return;
  std::string key = NameKey(name);
  if (key != "$file" && key != "$objstore") return;
  refs->insert(GetU32(value, 2 + fileobj::kObjectId));
}

NotesStatus NewUnid(Database &db, NotesUnid *unid) {
  if (!Deterministic()) {
    *unid = NotesUnid{RandomWord(), RandomWord(), RandomWord(), RandomWord()};
    return 0;
  }
  // RETURNING gives the counter's value from before the increment. Reading and advancing happen in
  // one statement.
  Statement next(db.conn, "UPDATE meta SET value = value + 1 WHERE key = 'unid_counter' RETURNING value - 1");
  if (!next.ok() || next.Step() != SQLITE_ROW) return NOTES_ERR_DB_IO;
  uint32_t counter = static_cast<uint32_t>(next.Int(0));
  // A second step runs the statement to its end so that the update is complete.
  if (next.Step() != SQLITE_DONE) return NOTES_ERR_DB_IO;
  *unid = NotesUnid{db.replica.low, db.replica.high, counter, 0};
  return 0;
}

// ---- Objects ----

NotesStatus ObjectAllocate(Database &db, uint32_t size, uint16_t type, uint32_t *objectId) {
  sqlite3 *conn = db.conn;
  Transaction tx(conn);
  if (!tx.ok()) return NOTES_ERR_DB_IO;
  // Ids come from a counter so that an id freed once is never handed out
  // again: a stale "$FILE" value must not name somebody else's data.
  int64_t next = 0;
  // If the counter is missing, it restarts one past the highest stored object id.
  if (!MetaInt(conn, "next_object_id", &next) || next < 1) {
    Statement max(conn, "SELECT COALESCE(MAX(object_id), 0) + 1 FROM objects");
    if (!max.ok() || max.Step() != SQLITE_ROW) return NOTES_ERR_DB_IO;
    next = max.Int(0);
  }
  if (next > 0xFFFFFFFFll) return NOTES_ERR_DB_IO;
  // zeroblob reserves size zero bytes, so later writes within that size can go in place through a
  // blob handle.
  Statement ins(conn, "INSERT INTO objects (object_id, type, data) VALUES (?, ?, zeroblob(?))");
  if (!ins.ok() || !ins.Bind(1, next).Bind(2, type).Bind(3, size).StepDone()) return NOTES_ERR_DB_IO;
  if (!SetMetaInt(conn, "next_object_id", next + 1)) return NOTES_ERR_DB_IO;
  if (!tx.Commit()) return NOTES_ERR_DB_IO;
  *objectId = static_cast<uint32_t>(next);
  return 0;
}

// Allocation and first write share one transaction; ObjectAllocate's own transaction joins this
// one. So a failed write leaves no empty object behind.
NotesStatus ObjectCreate(Database &db, uint16_t type, const void *bytes, size_t size, uint32_t *objectId) {
  if (size > 0xFFFFFFFFu) return NOTES_ERR_ITEM_TOO_BIG;
  Transaction tx(db.conn);
  if (!tx.ok()) return NOTES_ERR_DB_IO;
  uint32_t id = 0;
  NotesStatus status = ObjectAllocate(db, static_cast<uint32_t>(size), type, &id);
  if (status == 0 && size > 0) status = ObjectWrite(db, id, 0, bytes, static_cast<uint32_t>(size));
  if (status != 0) return status;
  if (!tx.Commit()) return NOTES_ERR_DB_IO;
  *objectId = id;
  return 0;
}

NotesStatus ObjectWrite(Database &db, uint32_t objectId, uint32_t offset, const void *bytes, uint32_t length) {
  uint32_t size = 0;
  NotesStatus status = ObjectSize(db, objectId, &size);
  if (status != 0) return status;
  // Computed in 64 bits so that offset + length cannot wrap. Example: size 10, offset 8, length 4
  // gives end 12, past the end, so the whole blob is rewritten at 12 bytes.
  uint64_t end = static_cast<uint64_t>(offset) + length;
  if (end > 0xFFFFFFFFull) return NOTES_ERR_ARGUMENT;
  if (end > size) {
    // Growing an object rewrites its blob; writes inside it go in place.
    std::string data;
    status = ObjectRead(db, objectId, &data);
    if (status != 0) return status;
    data.resize(static_cast<size_t>(end), '\0');
    if (length > 0) std::memcpy(data.data() + offset, bytes, length);
    Statement upd(db.conn, "UPDATE objects SET data = ? WHERE object_id = ?");
    if (!upd.ok() || !upd.BindBlob(1, data).Bind(2, objectId).StepDone()) return NOTES_ERR_DB_IO;
    return 0;
  }
  if (length == 0) return 0;
  sqlite3_blob *blob = nullptr;
  // A blob handle cannot change a value's size, which is why growth takes the rewrite path above;
  // it is opened for writing (flag 1).
  if (sqlite3_blob_open(db.conn, "main", "objects", "data", objectId, 1, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return NOTES_ERR_DB_IO;
  }
  int rc = sqlite3_blob_write(blob, bytes, static_cast<int>(length), static_cast<int>(offset));
  sqlite3_blob_close(blob);
  return rc == SQLITE_OK ? 0 : NOTES_ERR_DB_IO;
}

NotesStatus ObjectRead(Database &db, uint32_t objectId, std::string *bytes) {
  Statement row(db.conn, "SELECT data FROM objects WHERE object_id = ?");
  if (!row.ok()) return NOTES_ERR_DB_IO;
  int rc = row.Bind(1, objectId).Step();
  if (rc == SQLITE_DONE) return NOTES_ERR_OBJECT_NOT_FOUND;
  if (rc != SQLITE_ROW) return NOTES_ERR_DB_IO;
  *bytes = row.Blob(0);
  return 0;
}

NotesStatus ObjectReadRange(Database &db, uint32_t objectId, uint32_t offset, uint32_t length, std::string *bytes) {
  uint32_t size = 0;
  NotesStatus status = ObjectSize(db, objectId, &size);
  if (status != 0) return status;
  // The whole range must lie within the object; there are no short reads.
  if (static_cast<uint64_t>(offset) + length > size) return NOTES_ERR_ARGUMENT;
  // The output is sized before the read, so a zero-length range returns an empty string.
  bytes->assign(length, '\0');
  if (length == 0) return 0;
  sqlite3_blob *blob = nullptr;
  if (sqlite3_blob_open(db.conn, "main", "objects", "data", objectId, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return NOTES_ERR_DB_IO;
  }
  int rc = sqlite3_blob_read(blob, bytes->data(), static_cast<int>(length), static_cast<int>(offset));
  sqlite3_blob_close(blob);
  return rc == SQLITE_OK ? 0 : NOTES_ERR_DB_IO;
}

NotesStatus ObjectSize(Database &db, uint32_t objectId, uint32_t *size) {
  // length() of a blob counts bytes.
  Statement row(db.conn, "SELECT length(data) FROM objects WHERE object_id = ?");
  if (!row.ok()) return NOTES_ERR_DB_IO;
  int rc = row.Bind(1, objectId).Step();
  if (rc == SQLITE_DONE) return NOTES_ERR_OBJECT_NOT_FOUND;
  if (rc != SQLITE_ROW) return NOTES_ERR_DB_IO;
  int64_t length = row.Int(0);
  if (length < 0 || length > 0xFFFFFFFFll) return NOTES_ERR_DB_IO;
  *size = static_cast<uint32_t>(length);
  return 0;
}

NotesStatus ObjectFree(Database &db, uint32_t objectId) {
  Statement del(db.conn, "DELETE FROM objects WHERE object_id = ?");
  if (!del.ok() || !del.Bind(1, objectId).StepDone()) return NOTES_ERR_DB_IO;
  // sqlite3_changes tells whether a row existed; without one the object is reported not found.
  return sqlite3_changes(db.conn) > 0 ? 0 : NOTES_ERR_OBJECT_NOT_FOUND;
}

// ---- Listing for views and searches ----

NotesStatus ListStoredNotes(NotesHandle dbHandle, std::vector<StoredNote> *notes) {
  // Unlike the functions above that take a Database, this one looks the handle up itself, so it
  // takes the process-wide lock.
  Guard guard(GlobalMutex());
  if (notes == nullptr) return NOTES_ERR_ARGUMENT;
  DatabaseRef db = FindDatabase(dbHandle);
  if (db == nullptr) return NOTES_ERR_INVALID_HANDLE;
  // Rows come in note-id order. Items are not loaded and the profile name and user are not copied.
  // On an error the list may be left partly filled.
  Statement rows(db->conn, (std::string(kRowColumns) + "ORDER BY note_id").c_str());
  if (!rows.ok()) return NOTES_ERR_DB_IO;
  notes->clear();
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    NoteRecord record;
    NotesStatus status = ReadRecordRow(rows, &record);
    if (status != 0) return status;
    StoredNote note;
    note.id = record.id;
    note.unid = record.unid;
    note.sequence = record.sequence;
    note.modified = record.modified;
    note.created = record.created;
    note.noteClass = record.noteClass;
    note.title = record.title;
    note.designFlags = record.designFlags;
    note.profile = record.profile;
    notes->push_back(std::move(note));
  }
  return rc == SQLITE_DONE ? 0 : NOTES_ERR_DB_IO;
}

}  // namespace standin
