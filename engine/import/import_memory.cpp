#include "import/import_memory.h"

#include <cstdlib>
#include <cstring>

namespace corvel {

namespace {
// -1: never fail. Otherwise the number of allocations of this thread that
// still succeed (a test's hook: the imports of other threads are left alone).
thread_local int64_t t_allocationsBeforeFailure = -1;
// Failed allocations of this thread so far: an import compares the count at
// its end with the one at its start, so that a look-up that quietly came
// back empty for want of memory still fails the import.
thread_local uint64_t t_failedAllocations = 0;

void *Counted(void *block) {
  if (block == nullptr) ++t_failedAllocations;
  return block;
}
}  // namespace

uint64_t ImportAllocationFailures() { return t_failedAllocations; }

void ImportAllocationFailed() { ++t_failedAllocations; }

void SetImportAllocationFailure(int64_t count) { t_allocationsBeforeFailure = count; }

bool ImportAllocationShouldFail() {
  if (t_allocationsBeforeFailure < 0) return false;
  if (t_allocationsBeforeFailure == 0) {
    ++t_failedAllocations;
    return true;
  }
  --t_allocationsBeforeFailure;
  return false;
}

void *ImportAlloc(size_t size) {
  if (ImportAllocationShouldFail()) return nullptr;
  return Counted(std::malloc(size == 0 ? 1 : size));
}

void *ImportCalloc(size_t count, size_t size) {
  if (ImportAllocationShouldFail()) return nullptr;
  if (count == 0 || size == 0) return Counted(std::calloc(1, 1));
  return Counted(std::calloc(count, size));
}

void *ImportRealloc(void *block, size_t size) {
  if (ImportAllocationShouldFail()) return nullptr;
  return Counted(std::realloc(block, size == 0 ? 1 : size));
}

void ImportFree(void *block) { std::free(block); }

char *ImportStrndup(const char *text, size_t length) {
  if (text == nullptr) return nullptr;
  char *copy = static_cast<char *>(ImportAlloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char *ImportStrdup(const char *text) {
  if (text == nullptr) return nullptr;
  return ImportStrndup(text, std::strlen(text));
}

}  // namespace corvel
