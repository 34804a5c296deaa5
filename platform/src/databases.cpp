// Databases: open, close, paths and replica ids.
#include "store.h"

using namespace standin;

namespace {
// 257 bytes holds a path of up to 256 characters plus its terminating NUL; the length check in
// NotesBuildNetworkPath and the copies into caller buffers all use this capacity.
constexpr uint16_t kPathOutput = 257;  // capacity of the path outputs, NUL included
}

extern "C" {

NOTES_API NotesStatus NotesOpenDatabase(const char *path, NotesHandle *db) {
  Guard guard(GlobalMutex());
  if (db == nullptr) return Trace("NotesOpenDatabase", NOTES_ERR_ARGUMENT);
  *db = 0;
  // *db is already 0 at this point, so every failure below leaves the caller holding handle 0
  // rather than a stale value.
  DatabaseRef opened;
  NotesStatus status = OpenDatabaseFile(path, &opened);
  if (status != 0) return Trace("NotesOpenDatabase", status);
  // The opened database moves into the new handle; a 0 handle is reported as out of memory.
  NotesHandle handle = NewDatabaseHandle(std::move(opened));
  if (handle == 0) return Trace("NotesOpenDatabase", NOTES_ERR_NO_MEMORY);
  *db = handle;
  return 0;
}

NOTES_API NotesStatus NotesCloseDatabase(NotesHandle db) {
  Guard guard(GlobalMutex());
  // Notes opened through the handle keep the connection alive.
  if (ReleaseHandle(db, HandleKind::Database) == nullptr) return Trace("NotesCloseDatabase", NOTES_ERR_INVALID_HANDLE);
  return 0;
}

// Joins server and path with "!!", and a null or empty server gives the path alone: server "S1"
// and path "a.nsf" give "S1!!a.nsf".
NOTES_API NotesStatus NotesBuildNetworkPath(const char *server, const char *path, char *out) {
  if (path == nullptr || out == nullptr) return Trace("NotesBuildNetworkPath", NOTES_ERR_ARGUMENT);
  std::string text = server != nullptr && *server != '\0' ? std::string(server) + "!!" + path : std::string(path);
  // Only texts of at most 256 characters are copied; a longer one leaves out as an empty text, so
  // the caller never reads a half-written path.
  if (text.size() > kPathOutput - 1) {
    out[0] = '\0';
    return Trace("NotesBuildNetworkPath", NOTES_ERR_PATH_TOO_LONG);
  }
  CopyTextOut(text.data(), text.size(), out, kPathOutput);
  return 0;
}

NOTES_API NotesStatus NotesGetDatabasePath(NotesHandle db, char *canonical, char *expanded) {
  Guard guard(GlobalMutex());
  DatabaseRef database = FindDatabase(db);
  if (database == nullptr) return Trace("NotesGetDatabasePath", NOTES_ERR_INVALID_HANDLE);
  // The canonical name uses the same "server!!path" form as NotesBuildNetworkPath; the expanded
  // path is copied as stored.
  std::string name = database->server.empty() ? database->relative : database->server + "!!" + database->relative;
  CopyTextOut(name.data(), name.size(), canonical, kPathOutput);
  CopyTextOut(database->expanded.data(), database->expanded.size(), expanded, kPathOutput);
  return 0;
}

NOTES_API NotesStatus NotesGetReplicaId(NotesHandle db, NotesReplicaId *replica) {
  Guard guard(GlobalMutex());
  if (replica == nullptr) return Trace("NotesGetReplicaId", NOTES_ERR_ARGUMENT);
  DatabaseRef database = FindDatabase(db);
  if (database == nullptr) return Trace("NotesGetReplicaId", NOTES_ERR_INVALID_HANDLE);
  *replica = database->replica;
  return 0;
}

NOTES_API NotesStatus NotesStandInCreateDatabase(const char *path, const char *title) {
  Guard guard(GlobalMutex());
  return Trace("NotesStandInCreateDatabase", CreateDatabaseFile(path, title));
}

}  // extern "C"
