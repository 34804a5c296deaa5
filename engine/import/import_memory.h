// Heap memory of the HTML import: the parsed tree, its attribute texts, the
// style-property lists and the CSS rules all come from here, and so does every
// text that a tree search or style look-up hands to its caller (released with
// ImportFree). Allocation never throws; a failure returns null and the caller
// turns it into status 263.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvel {

void *ImportAlloc(size_t size);
void *ImportCalloc(size_t count, size_t size);
void *ImportRealloc(void *block, size_t size);
void ImportFree(void *block);

// Copies of a NUL-terminated text and of the first length bytes of a text
// (always NUL-terminated); null on failure or for a null text.
char *ImportStrdup(const char *text);
char *ImportStrndup(const char *text, size_t length);

// A text of the import's heap handed over by a look-up (FindAttrValue,
// FindStyleValue), freed when the holder goes.
class ImportOwnedText {
 public:
  explicit ImportOwnedText(char *text) : text_(text) {}
  ~ImportOwnedText() { ImportFree(text_); }
  ImportOwnedText(const ImportOwnedText &) = delete;
  ImportOwnedText &operator=(const ImportOwnedText &) = delete;
  char *get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  char *text_;
};

// Test hook: after `count` further successful allocations every allocation of
// the calling thread's imports (and of the HTML parser, which draws through
// the same gate) fails until the hook is reset with -1. Tests only.
void SetImportAllocationFailure(int64_t count);

// The number of allocations of the import that failed on this thread so far.
uint64_t ImportAllocationFailures();

// Counts an allocation of the import that failed outside these functions
// (the tree's arena).
void ImportAllocationFailed();

// True when the test hook says the next allocation must fail (and counts it).
bool ImportAllocationShouldFail();

}  // namespace corvel
