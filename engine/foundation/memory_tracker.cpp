#include "corvel/memory_tracker.h"

#include <cinttypes>
#include <cstring>
#include <iterator>
#include <new>
#include <set>
#include <unordered_map>

#include "corvel/bounded.h"
#include "corvel/messages.h"
#include "corvel/property_string.h"
#include "corvel/session.h"

namespace corvel {

// A place in the list order: a size, and a creation number among blocks of
// that size.
struct ListKey {
  uint64_t size;
  uint64_t sequence;
};

// Order of the blocks after the list's head: larger first, then older first,
// the order the list itself keeps them in.
struct ListOrder {
  using is_transparent = void;
  static bool Before(uint64_t aSize, uint64_t aSequence, uint64_t bSize, uint64_t bSequence) {
    if (aSize != bSize) return aSize > bSize;
    return aSequence < bSequence;
  }
  bool operator()(const TrackedBlock *a, const TrackedBlock *b) const {
    return Before(a->size, a->sequence, b->size, b->sequence);
  }
  bool operator()(const TrackedBlock *a, const ListKey &b) const {
    return Before(a->size, a->sequence, b.size, b.sequence);
  }
  bool operator()(const ListKey &a, const TrackedBlock *b) const {
    return Before(a.size, a.sequence, b->size, b->sequence);
  }
};

// What lets a request or a release find its block without walking the list,
// so that a session holding many blocks does not pay for each of them on
// every call. The list stays the record of the blocks and their order.
struct TrackerIndex {
  // Blocks with memory, by data address.
  std::unordered_map<const void *, TrackedBlock *> byAddress;
  // Every block but the head, in list order: a new block goes into the list
  // behind the one before it here.
  std::set<TrackedBlock *, ListOrder> listed;
  // The free blocks among them, in list order: the first is the one a walk
  // of the list from behind the head would reach first.
  std::set<TrackedBlock *, ListOrder> free;
  uint64_t created = 0;
};

namespace {

// The allocation-failure hook of the tests: it fails the allocations of the
// thread that set it, never those of sessions in other threads.
thread_local uint32_t t_successesBeforeFailure = 0;
thread_local uint32_t t_failuresLeft = 0;

constexpr uint16_t kPlatformBlockFlags = 0x8000;
// How far behind a block an unknown address may lie to be named as related.
constexpr uintptr_t kRelatedMargin = 100;

void ReportAllocationError(uint32_t line, const char *file) {
  NotesLogMessage("Tirrel: Memory allocation error at %" PRIu32 " in %s", kStatusNoMemory, line,
                  file != nullptr ? file : "");
  ShowUserMessage("Tirrel: Memory allocation error");
}

}  // namespace

void FailAllocationsAfter(uint32_t successes, uint32_t failures) {
  t_successesBeforeFailure = successes;
  t_failuresLeft = failures;
}

void StopFailingAllocations() {
  t_successesBeforeFailure = 0;
  t_failuresLeft = 0;
}

bool AllocationMustFail() {
  if (t_failuresLeft == 0) return false;
  if (t_successesBeforeFailure > 0) {
    --t_successesBeforeFailure;
    return false;
  }
  --t_failuresLeft;
  return true;
}

}  // namespace corvel

TrackedBlock::TrackedBlock(LSXLsiSession *owner, uint32_t requested) : session(owner) {
  if (requested < corvel::kPlatformBlockLimit) {
    platformMemory = 1;
    NotesHandle handle = 0;
    NotesStatus status = NotesAllocateBlock(corvel::kPlatformBlockFlags, requested, &handle);
    if (status != 0) {
      NotesLogMessage("Tirrel: Unable to allocate %" PRIu32 " bytes of memory", status, requested);
      corvel::ShowUserMessage("Tirrel: Memory allocation error");
      return;
    }
    memoryHandle = handle;
    size = requested;
  } else {
    data = new (std::nothrow) uint8_t[requested];
    if (data == nullptr) {
      NotesLogMessage("Tirrel: Unable to successfully allocate %" PRIu32 " bytes of memory",
                      corvel::kStatusNoMemory, requested);
      corvel::ShowUserMessage("Tirrel: Memory allocation error");
      return;
    }
    size = requested;
  }
}

TrackedBlock::~TrackedBlock() {
  if (platformMemory) {
    if (memoryHandle != 0) {
      if (data != nullptr) NotesUnlockBlock(memoryHandle);
      NotesFreeBlock(memoryHandle);
    }
  } else {
    delete[] static_cast<uint8_t *>(data);
  }
}

void *TrackedBlock::Take(LSXLsiSession *owner, uint32_t requestLine, const char *file, uint32_t zeroFill) {
  session = owner;
  line = static_cast<uint16_t>(requestLine);
  std::memset(fileTag, 0, sizeof fileTag);
  // An empty tag would mark the block free while it is held.
  const char *name = (file != nullptr && file[0] != '\0') ? file : "?";
  std::strncpy(fileTag, name, sizeof fileTag - 1);
  if (memoryHandle != 0 && data == nullptr) data = NotesLockBlock(memoryHandle);
  if (zeroFill && data != nullptr) std::memset(data, 0, size);
  return data;
}

void TrackedBlock::Release(LSXLsiSession *owner) {
  session = owner;
  line = 0;
  std::memset(fileTag, 0, sizeof fileTag);
}

TrackedBlock *ZarnoAllocateBlock(LSXLsiSession *session, uint32_t line, const char *file, uint32_t size,
                                 uint32_t zeroFill) {
  if (session == nullptr || session->data == nullptr) return nullptr;
  if (corvel::AllocationMustFail()) {
    corvel::ReportAllocationError(line, file);
    return nullptr;
  }
  SessionData *data = session->data;
  // Sizes are even; 0 is kept for blocks whose memory could not be had.
  uint64_t rounded = (static_cast<uint64_t>(size) + 1) & ~static_cast<uint64_t>(1);
  if (rounded == 0) rounded = 2;

  corvel::TrackerIndex *index = data->trackerIndex;
  if (index == nullptr) {
    index = new (std::nothrow) corvel::TrackerIndex();
    if (index == nullptr) {
      corvel::ReportAllocationError(line, file);
      return nullptr;
    }
    data->trackerIndex = index;
  }

  // The smallest free block that is large enough, the first of its size in
  // list order. Handing the largest to every request would let small requests
  // take the large blocks and large requests make new ones, so that a session
  // repeating the same work would hold several times what it ever uses at once.
  TrackedBlock *head = data->trackedBlocks;
  const bool headFits = head != nullptr && !head->InUse() && head->size >= rounded;
  auto fit = index->free.lower_bound(corvel::ListKey{rounded, 0});
  if (fit == index->free.end() || (*fit)->size != rounded) {
    // Behind the blocks of exactly the request come smaller ones: the best
    // fit is then the oldest block of the next larger size.
    fit = fit == index->free.begin() ? index->free.end()
                                     : index->free.lower_bound(corvel::ListKey{(*std::prev(fit))->size, 0});
  }
  if (headFits && (fit == index->free.end() || head->size <= (*fit)->size)) {
    head->Take(session, line, file, zeroFill);
    return head;
  }
  if (fit != index->free.end()) {
    TrackedBlock *block = *fit;
    index->free.erase(fit);
    block->Take(session, line, file, zeroFill);
    return block;
  }

  TrackedBlock *block = nullptr;
  if (rounded <= UINT32_MAX) block = new (std::nothrow) TrackedBlock(session, static_cast<uint32_t>(rounded));
  if (block == nullptr) {
    corvel::ReportAllocationError(line, file);
    return nullptr;
  }
  block->sequence = ++index->created;
  // A block without memory stays in use under this request, so that it is
  // never handed out and is reported at the end of the session.
  block->Take(session, line, file, zeroFill);
  // The first block stays at the head; later blocks keep the rest of the list
  // in non-increasing order of size, after the blocks of equal size.
  try {
    if (block->data != nullptr) index->byAddress.emplace(block->data, block);
    if (head == nullptr) {
      data->trackedBlocks = block;
    } else {
      auto placed = index->listed.insert(block).first;
      TrackedBlock *after = placed == index->listed.begin() ? head : *std::prev(placed);
      block->next = after->next;
      after->next = block;
    }
  } catch (const std::bad_alloc &) {
    if (block->data != nullptr) index->byAddress.erase(block->data);
    delete block;
    corvel::ReportAllocationError(line, file);
    return nullptr;
  }
  ++data->trackerStatistic;

  if (block->size == 0 || block->data == nullptr) return nullptr;
  return block;
}

void *ZarnoAllocate(LSXLsiSession *session, uint32_t line, const char *file, uint32_t size, uint32_t zeroFill) {
  TrackedBlock *block = ZarnoAllocateBlock(session, line, file, size, zeroFill);
  return block != nullptr ? block->data : nullptr;
}

char *ZarnoAllocateString(LSXLsiSession *session, uint32_t line, const char *file, const char *text,
                          uint32_t length) {
  if (text == nullptr) return nullptr;
  size_t wanted = length != 0 ? length : std::strlen(text);
  if (wanted >= UINT32_MAX) return nullptr;
  char *copy = static_cast<char *>(ZarnoAllocate(session, line, file, static_cast<uint32_t>(wanted + 1), 0));
  if (copy == nullptr) return nullptr;
  std::strncpy(copy, text, wanted);
  copy[wanted] = '\0';
  return copy;
}

char *ZarnoAllocateProperty(LSXLsiSession *session, uint32_t line, const char *file, const char *properties,
                            const char *key) {
  if (session == nullptr || session->data == nullptr) return nullptr;
  if (!ExtractProperty(properties, key, session->textArea0) || session->textArea0[0] == '\0') return nullptr;
  return ZarnoAllocateString(session, line, file, session->textArea0, 0);
}

namespace {

// Marks the block free and files it among the free blocks, unless it is the
// head, which a request looks at first anyway. Should the index not grow, the
// block stays out of it: never handed out again, and freed with the others.
void ReleaseTracked(LSXLsiSession *session, TrackedBlock *block) {
  block->Release(session);
  SessionData *data = session != nullptr ? session->data : nullptr;
  if (data == nullptr || data->trackerIndex == nullptr || block == data->trackedBlocks) return;
  try {
    data->trackerIndex->free.insert(block);
  } catch (const std::bad_alloc &) {
  }
}

}  // namespace

void ZarnoDeallocateBlock(LSXLsiSession *session, TrackedBlock *block) {
  if (block != nullptr) ReleaseTracked(session, block);
}

void ZarnoDeallocate(LSXLsiSession *session, void *address) {
  if (address == nullptr || session == nullptr || session->data == nullptr) return;
  if (corvel::TrackerIndex *index = session->data->trackerIndex) {
    auto found = index->byAddress.find(address);
    if (found != index->byAddress.end()) {
      ReleaseTracked(session, found->second);
      return;
    }
  }
  static const char kUnknown[] = "Attempted to deallocate a pointer not allocated through system.";
  NotesLogMessage("%s", 0, kUnknown);
  corvel::ShowUserMessage(kUnknown);
  uintptr_t wanted = reinterpret_cast<uintptr_t>(address);
  uint32_t count = 0;
  for (TrackedBlock *block = session->data->trackedBlocks; block != nullptr; block = block->next) {
    uintptr_t start = reinterpret_cast<uintptr_t>(block->data);
    if (block->data == nullptr || start >= wanted) continue;
    if (start + block->size + corvel::kRelatedMargin < wanted) continue;
    corvel::BoundedFormat(session->textArea0, sizeof session->textArea0, "%" PRIu32 ") Might be related to %" PRIxPTR
                          " --> item of size %" PRIu32 " allocated at line %u in file %s",
                          ++count, start, block->size, static_cast<unsigned>(block->line), block->fileTag);
    NotesLogMessage("%s", 0, session->textArea0);
  }
}

void ZarnoDeallocateAll(LSXLsiSession *session, uint32_t flag) {
  if (session == nullptr || session->data == nullptr) return;
  SessionData *data = session->data;
  if (flag != 0) {
    bool anyInUse = false;
    for (TrackedBlock *block = data->trackedBlocks; block != nullptr; block = block->next) {
      if (block->InUse()) anyInUse = true;
    }
    if (!anyInUse) return;
  }
  while (TrackedBlock *block = data->trackedBlocks) {
    data->trackedBlocks = block->next;
    if (block->InUse()) {
      NotesLogMessage("ZarnoDeallocate all: Freeing item of size %" PRIu32 " allocated at line %u in file %s", 0,
                      block->size, static_cast<unsigned>(block->line), block->fileTag);
    }
    delete block;
  }
  delete data->trackerIndex;
  data->trackerIndex = nullptr;
  data->trackerStatistic = 0;
}
