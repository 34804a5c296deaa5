// Memory handles of both families.
#include "standin_internal.h"

#include <cstdlib>
#include <cstring>

namespace standin {
namespace {

// Running total of the bytes in all live blocks of both families. It leaves out each block's extra
// terminator byte.
size_t g_charged = 0;

// Reads StandInMemoryLimit on every call, and zero or a negative value means no limit. With a
// limit of 1000 and 900 charged, a request for 200 fails and the total stays at 900.
bool Charge(size_t size) {
  int32_t limit = IniNumber("StandInMemoryLimit");
  if (limit > 0 && g_charged + size > static_cast<size_t>(limit)) return false;
  g_charged += size;
  return true;
}

// Clamps at zero instead of wrapping when more is given back than is charged.
void Uncharge(size_t size) { g_charged = size > g_charged ? 0 : g_charged - size; }

}  // namespace

// Returns the block's size to the running total, then frees its bytes.
MemoryBlock::~MemoryBlock() {
  Uncharge(size);
  std::free(data);
}

// On every failure path shown, *handle stays 0. The size is charged before calloc and given back
// if calloc fails, so the total stays as it was.
NotesStatus AllocateMemoryBlock(HandleKind kind, size_t size, NotesHandle *handle) {
  Guard guard(GlobalMutex());
  if (handle == nullptr) return NOTES_ERR_ARGUMENT;
  *handle = 0;
  if (!Charge(size)) return NOTES_ERR_NO_MEMORY;
  auto block = std::make_unique<MemoryBlock>();
  // One extra zero byte keeps texts written to the full size NUL-terminated.
  block->data = static_cast<char *>(std::calloc(size + 1, 1));
  if (block->data == nullptr) {
    Uncharge(size);
    block->size = 0;
    return NOTES_ERR_NO_MEMORY;
  }
  block->size = size;
  NotesHandle h = NewHandle(kind, std::move(block));
  if (h == 0) return NOTES_ERR_NO_MEMORY;
  *handle = h;
  return 0;
}

// With null bytes or a zero size, the new block stays zero-filled.
NotesStatus AllocateMemoryCopy(const void *bytes, size_t size, NotesHandle *handle) {
  NotesStatus status = AllocateMemoryBlock(HandleKind::Memory, size, handle);
  if (status != 0) return status;
  if (size > 0 && bytes != nullptr) std::memcpy(FindMemory(*handle)->data, bytes, size);
  return 0;
}

// An unlocked block may move through realloc. It keeps a zero byte at data[size] after every
// resize, and if realloc fails the old block and its charge are left unchanged.
NotesStatus ResizeMemoryBlock(NotesHandle handle, size_t size) {
  Guard guard(GlobalMutex());
  MemoryBlock *block = FindMemory(handle);
  if (block == nullptr) return NOTES_ERR_INVALID_HANDLE;
  if (block->lockCount > 0) {
    // A locked block keeps its address: it may shrink in place but never grow.
    if (size > block->size) return NOTES_ERR_NO_MEMORY;
    Uncharge(block->size - size);
    block->size = size;
    block->data[size] = 0;
    return 0;
  }
  // Growth is charged before realloc so the memory limit is checked first; the charge is given
  // back if realloc fails.
  if (size > block->size && !Charge(size - block->size)) return NOTES_ERR_NO_MEMORY;
  char *data = static_cast<char *>(std::realloc(block->data, size + 1));
  if (data == nullptr) {
    if (size > block->size) Uncharge(size - block->size);
    return NOTES_ERR_NO_MEMORY;
  }
  // Clears the new bytes and the terminator. Growing from 8 to 16 zeroes bytes 8 through 16, nine
  // bytes in all.
  if (size > block->size) std::memset(data + block->size, 0, size - block->size + 1);
  else {
    Uncharge(block->size - size);
    data[size] = 0;
  }
  block->data = data;
  block->size = size;
  return 0;
}

// Finds only first-family handles; a handle from NotesAllocateBlock gives null here.
MemoryBlock *FindMemory(NotesHandle handle) { return Lookup<MemoryBlock>(handle, HandleKind::Memory); }

void DestroyMemoryBlock(NotesHandle handle) {
  Guard guard(GlobalMutex());
  ReleaseHandle(handle, HandleKind::Memory);
}

}  // namespace standin

using namespace standin;

namespace {

// Each lock adds one to lockCount, so nested locks need the same number of unlocks. The pointer
// stays put while the count is above zero, because ResizeMemoryBlock will not move a locked block.
void *LockKind(NotesHandle handle, HandleKind kind) {
  Guard guard(GlobalMutex());
  MemoryBlock *block = Lookup<MemoryBlock>(handle, kind);
  if (block == nullptr) {
    TraceText("standin: lock of an invalid handle " + std::to_string(handle));
    return nullptr;
  }
  ++block->lockCount;
  return block->data;
}

// Gives 0, and leaves the count at zero, for an unknown handle or one with no lock outstanding.
NotesBool UnlockKind(NotesHandle handle, HandleKind kind) {
  Guard guard(GlobalMutex());
  MemoryBlock *block = Lookup<MemoryBlock>(handle, kind);
  if (block == nullptr || block->lockCount == 0) {
    TraceText("standin: unlock without lock of handle " + std::to_string(handle));
    return 0;
  }
  --block->lockCount;
  return 1;
}

// Blocks that belong to a note cannot be freed here and get NOTES_ERR_HANDLE_OWNED instead.
NotesStatus FreeKind(const char *operation, NotesHandle handle, HandleKind kind) {
  Guard guard(GlobalMutex());
  MemoryBlock *block = Lookup<MemoryBlock>(handle, kind);
  if (block == nullptr) return Trace(operation, NOTES_ERR_INVALID_HANDLE);
  if (block->ownerNote != 0) return Trace(operation, NOTES_ERR_HANDLE_OWNED);
  ReleaseHandle(handle, kind);
  return 0;
}

}  // namespace

extern "C" {

// The first argument is ignored. Sizes above 2^31 bytes fail as out of memory before anything is
// charged.
NOTES_API NotesStatus NotesAllocateMemory(uint16_t, uint32_t size, NotesHandle *handle) {
  if (handle == nullptr) return Trace("NotesAllocateMemory", NOTES_ERR_ARGUMENT);
  if (size > 0x80000000u) {
    *handle = 0;
    return Trace("NotesAllocateMemory", NOTES_ERR_NO_MEMORY);
  }
  return Trace("NotesAllocateMemory", AllocateMemoryBlock(HandleKind::Memory, size, handle));
}

NOTES_API void *NotesLockMemory(NotesHandle handle) { return LockKind(handle, HandleKind::Memory); }

NOTES_API NotesBool NotesUnlockMemory(NotesHandle handle) { return UnlockKind(handle, HandleKind::Memory); }

NOTES_API NotesStatus NotesFreeMemory(NotesHandle handle) {
  return FreeKind("NotesFreeMemory", handle, HandleKind::Memory);
}

// Second-family blocks hold at most 65535 bytes, and larger requests fail as out of memory.
NOTES_API NotesStatus NotesAllocateBlock(uint16_t, uint32_t size, NotesHandle *block) {
  if (block == nullptr) return Trace("NotesAllocateBlock", NOTES_ERR_ARGUMENT);
  if (size > 65535) {
    *block = 0;
    return Trace("NotesAllocateBlock", NOTES_ERR_NO_MEMORY);
  }
  return Trace("NotesAllocateBlock", AllocateMemoryBlock(HandleKind::Block, size, block));
}

NOTES_API void *NotesLockBlock(NotesHandle block) { return LockKind(block, HandleKind::Block); }

NOTES_API NotesBool NotesUnlockBlock(NotesHandle block) { return UnlockKind(block, HandleKind::Block); }

NOTES_API NotesStatus NotesFreeBlock(NotesHandle block) {
  return FreeKind("NotesFreeBlock", block, HandleKind::Block);
}

// Zeroes the struct, then counts the live handles of each kind. Locked counts are read under the
// same lock as the totals, so the two match.
NOTES_API void NotesStandInMemoryStats(NotesStandInStats *stats) {
  if (stats == nullptr) return;
  Guard guard(GlobalMutex());
  *stats = NotesStandInStats{};
  ForEachHandle(HandleKind::Memory, [stats](NotesHandle, HandleObject *object) {
    ++stats->memory;
    if (static_cast<MemoryBlock *>(object)->lockCount > 0) ++stats->lockedMemory;
  });
  ForEachHandle(HandleKind::Block, [stats](NotesHandle, HandleObject *object) {
    ++stats->blocks;
    if (static_cast<MemoryBlock *>(object)->lockCount > 0) ++stats->lockedBlocks;
  });
  stats->notes = CountHandles(HandleKind::Note);
  stats->databases = CountHandles(HandleKind::Database);
  stats->collections = CountHandles(HandleKind::Collection);
}

}  // extern "C"
