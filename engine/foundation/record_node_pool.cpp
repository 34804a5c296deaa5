// Record nodes that share blocks: MakePooledRecordNode and their release.
//
// An import or a writer makes several records per paragraph and holds all of
// them until the item is written; one node and one record copy from the heap
// each cost two allocations and their overhead, more than the records
// themselves. A pooled node and its record copy sit side by side in a block
// of kBlockSize bytes; the node keeps its distance from the block's start.
// Each block counts its live nodes, plus one while it is the block a thread
// takes nodes from; the last release frees it. Nodes may be released on any
// thread. Blocks come from the heap (below the size it would map on its
// own), so that they reuse what the HTML parser freed before the records
// are made.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corvel/body_context.h"
#include "corvel/cd_records.h"
#include "foundation/thread_end_release.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORTAN_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORTAN_POOL_ASAN 1
#endif
#endif

#ifdef VORTAN_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define POOL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define POOL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define POOL_POISON(address, size) ((void)(address), (void)(size))
#define POOL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace corvel {

namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kSlotAlign = alignof(CDRecordNode);
static_assert(sizeof(CDRecordNode) == 48, "the pool offset must fit in the node's padding");
static_assert(kBlockSize <= 65536, "a node's distance from its block's start must fit its pool offset");

struct PoolBlock {
  std::atomic<uint32_t> holders;
};

constexpr size_t kBlockHeader = (sizeof(PoolBlock) + kSlotAlign - 1) / kSlotAlign * kSlotAlign;

void DropBlock(PoolBlock *block) {
  if (block == nullptr) return;
  if (block->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  block->~PoolBlock();
  POOL_UNPOISON(block, kBlockSize);
  std::free(block);
}

// The block this thread takes nodes from and how much of it is taken; the
// thread's hold on its block is given back when the thread ends, or with
// every thread's when its library is unloaded (thread_end_release.h).
struct ThreadBlock {
  PoolBlock *block;
  size_t used;
};

thread_local ThreadBlock t_current;
constinit thread_local ThreadHolding t_holding;

// A node made after this (by a later thread-exit call) takes a block of its
// own, which that call's own release gives back.
void ReleaseThreadBlock(void *value) {
  auto *block = static_cast<PoolBlock *>(value);
  if (t_current.block == block) t_current = {};
  DropBlock(block);
}

ThreadEndRelease g_threadEndRelease(&ReleaseThreadBlock);

void *TakeSlot(size_t size) {
  ThreadBlock &current = t_current;
  // A block given back with every thread's (at its library's unload) is no
  // longer this thread's to take from or to drop: it is forgotten.
  if (current.block != nullptr && !ThreadEndRelease::Holds(t_holding, current.block)) current = {};
  if (current.block != nullptr && current.used + size > kBlockSize) {
    // Every node of the full block is gone: start it again from its head.
    if (current.block->holders.load(std::memory_order_acquire) == 1) {
      current.used = kBlockHeader;
    } else {
      g_threadEndRelease.Watch(t_holding, nullptr);
      DropBlock(current.block);
      current.block = nullptr;
    }
  }
  if (current.block == nullptr) {
    void *memory = std::malloc(kBlockSize);
    if (memory == nullptr) return nullptr;
    current.block = new (memory) PoolBlock{};
    current.block->holders.store(1, std::memory_order_relaxed);
    current.used = kBlockHeader;
    g_threadEndRelease.Watch(t_holding, current.block);
    POOL_POISON(static_cast<char *>(memory) + kBlockHeader, kBlockSize - kBlockHeader);
  }
  char *slot = reinterpret_cast<char *>(current.block) + current.used;
  current.used += size;
  current.block->holders.fetch_add(1, std::memory_order_relaxed);
  POOL_UNPOISON(slot, size);
  return slot;
}

}  // namespace

CDRecordNode *MakePooledRecordNode(const void *record, uint16_t signature, uint32_t length, uint16_t flags) {
  if (record == nullptr) return nullptr;
  const size_t padded = PaddedRecordLength(length);
  if (padded > kLargestPooledRecord) return MakeRecordNode(record, signature, length, flags);
  const size_t size = (sizeof(CDRecordNode) + padded + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
  void *slot = TakeSlot(size);
  if (slot == nullptr) return nullptr;
  auto *node = new (slot) CDRecordNode;
  char *copy = static_cast<char *>(slot) + sizeof(CDRecordNode);
  if (length > 0) std::memcpy(copy, record, length);
  if (padded > length) copy[length] = 0;
  node->signature = signature;
  node->length = length;
  node->flags = static_cast<uint16_t>((flags & ~kNodeOwnsData) | kNodePooled);
  node->data = copy;
  node->poolOffset = static_cast<uint16_t>(static_cast<char *>(slot) - reinterpret_cast<char *>(t_current.block));
  return node;
}

void ReleasePooledRecordNode(CDRecordNode *node) {
  auto *block = reinterpret_cast<PoolBlock *>(reinterpret_cast<char *>(node) - node->poolOffset);
  node->~CDRecordNode();
  POOL_POISON(node, sizeof(CDRecordNode));
  DropBlock(block);
}

}  // namespace corvel
