#include "import/import_memory.h"

#include <cstdlib>
#include <cstring>

namespace corvel {

namespace {
// -1: never fail. Otherwise the number of allocations that still succeed.
int64_t g_allocationsBeforeFailure = -1;
}  // namespace

void SetImportAllocationFailure(int64_t count) { g_allocationsBeforeFailure = count; }

bool ImportAllocationShouldFail() {
  if (g_allocationsBeforeFailure < 0) return false;
  if (g_allocationsBeforeFailure == 0) return true;
  --g_allocationsBeforeFailure;
  return false;
}

void *ImportAlloc(size_t size) {
  if (ImportAllocationShouldFail()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void *ImportCalloc(size_t count, size_t size) {
  if (ImportAllocationShouldFail()) return nullptr;
  if (count == 0 || size == 0) return std::calloc(1, 1);
  return std::calloc(count, size);
}

void *ImportRealloc(void *block, size_t size) {
  if (ImportAllocationShouldFail()) return nullptr;
  return std::realloc(block, size == 0 ? 1 : size);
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
