// Internal services shared by the stand-in's operation files: the one
// process-wide lock, the handle table, first-family memory blocks, settings
// and failure tracing. Nothing here is exported.
#pragma once

#include "notes_standin.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace standin {

// Every exported operation holds this lock for its whole run, except while it
// calls hook handlers and driver routines (section on threads of the contract).
std::recursive_mutex &GlobalMutex();
using Guard = std::lock_guard<std::recursive_mutex>;

// Kinds of handles. A handle of the wrong kind is refused with 3073.
enum class HandleKind : uint8_t {
  Memory = 1,      // first family: item values, work buffers, id tables, text lists, formula results
  Block,           // second family (NotesAllocateBlock)
  Database,
  Note,
  Computation,     // NotesStartFormula
  CharsetTable,
  BitmapConverter,
  HookRegistration,
  Collection,      // views and the design collection (16-bit handle values)
};

// Base of every object a handle names; the table owns it.
struct HandleObject {
  virtual ~HandleObject() = default;
};

// Registers an object and returns its handle; 0 (the object destroyed) when
// every value of the kind's range is in use. Freed values are handed out
// again, as the platform hands them out, but only once the other free values
// of their range have been. Collections get values below 0x10000 so that
// they fit NotesCollection. A value kept after its object is gone (a cache's
// key, the handle a note was opened through) may come to name another
// object.
NotesHandle NewHandle(HandleKind kind, std::unique_ptr<HandleObject> object);

// The object of a handle when it exists and has this kind, else nullptr.
HandleObject *LookupHandle(NotesHandle handle, HandleKind kind);
template <class T>
T *Lookup(NotesHandle handle, HandleKind kind) {
  return static_cast<T *>(LookupHandle(handle, kind));
}

// Removes a handle from the table and hands its object to the caller
// (nullptr for a bad handle or the wrong kind).
std::unique_ptr<HandleObject> ReleaseHandle(NotesHandle handle, HandleKind kind);

// Counts live handles of a kind (for NotesStandInMemoryStats).
uint32_t CountHandles(HandleKind kind);
// Calls visit for every live handle of a kind, in handle order, with the lock held.
// visit must not create or release handles.
void ForEachHandle(HandleKind kind, const std::function<void(NotesHandle, HandleObject *)> &visit);

// A memory block of either family. Zero-filled on allocation. The address of
// data stays put while lockCount > 0; only Resize moves it.
struct MemoryBlock : HandleObject {
  ~MemoryBlock() override;
  char *data = nullptr;
  size_t size = 0;
  uint32_t lockCount = 0;
  NotesHandle ownerNote = 0;  // non-zero: the block belongs to an open note (3075 on free)
};

// Allocates a block of the kind (Memory or Block) charged against
// StandInMemoryLimit; 3074 when memory or the limit runs out.
NotesStatus AllocateMemoryBlock(HandleKind kind, size_t size, NotesHandle *handle);
// Allocates a first-family block holding a copy of bytes.
NotesStatus AllocateMemoryCopy(const void *bytes, size_t size, NotesHandle *handle);
// Grows or shrinks an unlocked block (new bytes zero-filled); 3074 when locked or out of memory.
NotesStatus ResizeMemoryBlock(NotesHandle handle, size_t size);
// The block of a first-family handle, or nullptr.
MemoryBlock *FindMemory(NotesHandle handle);
// Frees a block regardless of owner (used when a note closes).
void DestroyMemoryBlock(NotesHandle handle);

// notes.ini and environment settings (section 2.3 of the contract).
std::string DataDirectory();                       // absolute, no trailing '/'
std::string IniPath();
bool IniLookup(const char *name, std::string *value);  // overlay first, then the file
int32_t IniNumber(const char *name);
void SetIniOverlay(const char *name, const char *value);  // NULL value removes
// A number that changes whenever a setting may have changed, so that a hot
// path reads a setting again only then. It looks at the file as a lookup
// does (at most once a second), without a lookup's copies of the name.
uint64_t IniGeneration();
// A stand-in path: '\' becomes '/', relative paths are taken under the data directory.
std::string ResolvePath(const std::string &path);

// Time stamps (time.cpp). The stamp of an instant given as seconds since
// 1970-01-01 00:00 UTC, stamped with the local zone and daylight flag of that
// instant; and the reverse (false for a stamp without a date or a time of day,
// or one out of range).
NotesTime TimeFromUnix(int64_t seconds, uint32_t hundredths);
bool TimeToUnix(const NotesTime &time, int64_t *seconds, uint32_t *hundredths);

// Text (charset.cpp). Length of the LMBCS character at p (1 to 3), never more
// than available; a NUL where a trail byte belongs cuts the character short.
size_t LmbcsCharLength(const char *p, size_t available);
// Copies text into a sized text output whose size counts the NUL: cut at an
// LMBCS character boundary, always NUL-terminated when size > 0. Returns the length written, NUL excluded; *cut tells whether text was lost.
uint16_t CopyTextOut(const char *text, size_t length, char *buffer, uint16_t size, bool *cut = nullptr);
// LMBCS <-> UTF-8; invalid input becomes "?".
std::string LmbcsToUtf8(const char *text, size_t length);
std::string Utf8ToLmbcs(const char *text, size_t length);

// Logs "standin: <operation>: status <n>" when StandInTrace=1; returns status.
NotesStatus Trace(const char *operation, NotesStatus status);
// Logs a free-form misuse line when StandInTrace=1.
void TraceText(const std::string &text);

}  // namespace standin
