// The MemoryTracker: the session's allocator for work buffers.
//
// Every request names the caller's source file and line. Releasing a buffer
// does not return its memory: the block is marked free and a later request of
// any size up to the block's size takes it again (same address), each request
// the smallest free block that fits. All blocks are freed together when the
// session ends, and each block still in use then is reported in the log with
// the file and line that took it. Objects and the texts they own use the
// ordinary heap instead.
//
// Use the macros below, which pass the caller's file and line:
//   char *buffer = static_cast<char *>(ZARNO_ALLOCATE(session, corvel::kWorkBufferSize, 1));
//   if (buffer == nullptr) return corvel::kStatusNoMemory;
//   ...
//   ZarnoDeallocate(session, buffer);
#pragma once

#include <cstddef>
#include <cstdint>

class LSXLsiSession;

namespace corvel {

// Requests below this size come from platform memory (second family), larger
// ones from the heap.
constexpr uint32_t kPlatformBlockLimit = 65366;
constexpr size_t kFileTagSize = 10;   // 9 characters of the file name and NUL

// The name of a source file without its folders, so that the 9 characters a
// block keeps name the file rather than the build tree.
constexpr const char *SourceFileName(const char *path) {
  const char *name = path;
  for (const char *p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

// Test hook: after `successes` further allocations of the calling thread
// succeed, its next `failures` fail as if memory had run out. It covers every
// tracked request (ZarnoAllocateBlock and the functions built on it, whether
// or not a free block could serve it), the session's work area and text cache
// blocks. Other threads' allocations are left alone.
void FailAllocationsAfter(uint32_t successes, uint32_t failures = 1);
void StopFailingAllocations();
// Counts one allocation against the hook: true when it must fail. Engine code
// that allocates on the session's behalf outside the tracker may call it too.
bool AllocationMustFail();

}  // namespace corvel

// One block of tracked memory, linked into the session's list (head in
// SessionData::trackedBlocks). The first character of the file tag tells its
// state: non-NUL in use, NUL free.
class TrackedBlock {
 public:
  // Creates the block for a request of `size` bytes (already rounded to even)
  // and obtains its memory; on failure the size becomes 0 and the failure is
  // logged and shown.
  TrackedBlock(LSXLsiSession *session, uint32_t size);
  // Frees the memory (platform blocks are unlocked and freed).
  ~TrackedBlock();
  TrackedBlock(const TrackedBlock &) = delete;
  TrackedBlock &operator=(const TrackedBlock &) = delete;

  // Marks the block in use for this request and returns its data address
  // (locking platform memory the first time); zero-fills the whole block when
  // asked.
  void *Take(LSXLsiSession *session, uint32_t line, const char *file, uint32_t zeroFill);
  // Marks the block free; its memory stays with it.
  void Release(LSXLsiSession *session);
  bool InUse() const { return fileTag[0] != '\0'; }

  uint32_t size = 0;                        // usable bytes, fixed at creation; 0 = memory not obtained
  uint16_t line = 0;                        // source line of the holder; 0 while free
  char fileTag[corvel::kFileTagSize] = {};  // first 9 characters of the holder's file name
  uint32_t platformMemory = 0;              // 1: platform block, 0: heap
  LSXLsiSession *session = nullptr;         // session of the last request or release
  uint32_t memoryHandle = 0;                // platform block handle, 0 when none
  void *data = nullptr;                     // usable memory
  TrackedBlock *next = nullptr;
  // Creation number within the session: among blocks of one size, the list
  // holds the older first, and the free-block index follows the same order.
  uint64_t sequence = 0;
};

// The block now in use for a request of `size` bytes, or NULL (logged).
TrackedBlock *ZarnoAllocateBlock(LSXLsiSession *session, uint32_t line, const char *file, uint32_t size,
                                 uint32_t zeroFill);
// The data address of such a block, or NULL.
void *ZarnoAllocate(LSXLsiSession *session, uint32_t line, const char *file, uint32_t size, uint32_t zeroFill);
// A NUL-terminated tracked copy of at most `length` characters of the text
// (0 = the whole text), padded with NUL up to `length`; NULL for a NULL text.
char *ZarnoAllocateString(LSXLsiSession *session, uint32_t line, const char *file, const char *text,
                          uint32_t length);
// A tracked copy of the key's value in the property string; NULL when the key
// is missing or its value is empty. Reads the value through text area 0.
char *ZarnoAllocateProperty(LSXLsiSession *session, uint32_t line, const char *file, const char *properties,
                            const char *key);
// Marks a block free; NULL is ignored.
void ZarnoDeallocateBlock(LSXLsiSession *session, TrackedBlock *block);
// Marks the block with this data address free. An address the tracker does
// not know is reported in the log and to the user, with the blocks it lies
// just behind, and otherwise ignored. NULL is ignored.
void ZarnoDeallocate(LSXLsiSession *session, void *data);
// Frees every block (flag 0, at the end of the session), logging each one
// still in use. With a non-zero flag it does nothing while no block is in use.
void ZarnoDeallocateAll(LSXLsiSession *session, uint32_t flag);

#define ZARNO_ALLOCATE_BLOCK(session, size, zeroFill) \
  ZarnoAllocateBlock((session), __LINE__, corvel::SourceFileName(__FILE__), (size), (zeroFill))
#define ZARNO_ALLOCATE(session, size, zeroFill) \
  ZarnoAllocate((session), __LINE__, corvel::SourceFileName(__FILE__), (size), (zeroFill))
#define ZARNO_ALLOCATE_STRING(session, text, length) \
  ZarnoAllocateString((session), __LINE__, corvel::SourceFileName(__FILE__), (text), (length))
#define ZARNO_ALLOCATE_PROPERTY(session, properties, key) \
  ZarnoAllocateProperty((session), __LINE__, corvel::SourceFileName(__FILE__), (properties), (key))
