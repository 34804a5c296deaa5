// The record list of a BodyContext: nodes, links, walks and release.
#include "corvel/body_context.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

// Links node between this and its old next and returns this, not node. A null node changes
// nothing. The body's lastNode is not updated here.
CDRecordNode *CDRecordNode::InsertAfter(CDRecordNode *node) {
  if (node == nullptr) return this;
  node->next = next;
  node->previous = this;
  if (next != nullptr) next->previous = node;
  next = node;
  return this;
}

// The mirror of InsertAfter: it does not touch the body's firstNode.
CDRecordNode *CDRecordNode::InsertBefore(CDRecordNode *node) {
  if (node == nullptr) return this;
  node->next = this;
  node->previous = previous;
  if (previous != nullptr) previous->next = node;
  previous = node;
  return this;
}

// A null node starts the walk at the first node; the walk ends when null is returned.
CDRecordNode *GetNextCDRecord(BodyContext *body, CDRecordNode *node) {
  if (body == nullptr) return nullptr;
  return node == nullptr ? body->firstNode : node->next;
}

// The previous of a null node is null, not the last node.
CDRecordNode *GetPreviousCDRecord(BodyContext *body, CDRecordNode *node) {
  if (body == nullptr || node == nullptr) return nullptr;
  return node->previous;
}

namespace corvel {

// Copies the record into a new buffer and sets kNodeOwnsData, so FreeRecordNode deletes the copy.
// When the padded size is 0, a 1-byte buffer is allocated instead.
CDRecordNode *MakeRecordNode(const void *record, uint16_t signature, uint32_t length, uint16_t flags) {
  if (record == nullptr) return nullptr;
  const size_t padded = PaddedRecordLength(length);
  char *copy = new (std::nothrow) char[padded > 0 ? padded : 1];
  if (copy == nullptr) return nullptr;
  CDRecordNode *node = new (std::nothrow) CDRecordNode;
  // If node allocation fails, the copy is freed before returning null, so nothing leaks.
  if (node == nullptr) {
    delete[] copy;
    return nullptr;
  }
  if (length > 0) std::memcpy(copy, record, length);
  // When padding was added, the first padding byte is set to zero; any further padding bytes are
  // left as allocated.
  if (padded > length) copy[length] = 0;
  node->signature = signature;
  node->length = length;
  node->flags = static_cast<uint16_t>(flags | kNodeOwnsData);
  node->data = copy;
  return node;
}

// A block of nodes: its header, then room for `capacity` nodes.
struct RecordNodeArena::Block {
  // Blocks are chained newest first through this field; the destructor walks the chain.
  Block *next = nullptr;
};

namespace {

// Blocks start small, for the many items of a few records, and double up to
// this many nodes (192 KB).
constexpr size_t kFirstArenaBlock = 32;
constexpr size_t kLargestArenaBlock = 4096;

}  // namespace

// Releases both chains block by block with raw operator delete to match the raw operator new; no
// node destructors run here.
RecordNodeArena::~RecordNodeArena() {
  for (Block *chain : {blocks_, byteBlocks_}) {
    while (chain != nullptr) {
      Block *next = chain->next;
      ::operator delete(static_cast<void *>(chain));
      chain = next;
    }
  }
}

// Bump allocator: sizes are rounded up to a multiple of 8, so 13 becomes 16. A size of 0 or above
// kLargestPiece returns null. Pieces are never freed one by one; they go when the arena is
// destroyed.
void *RecordNodeArena::TakeBytes(size_t size) {
  constexpr size_t kBlockBytes = 16 * 1024;
  constexpr size_t kStart = (sizeof(Block) + 7) / 8 * 8;
  if (size == 0 || size > kLargestPiece) return nullptr;
  size = (size + 7) / 8 * 8;
  // When the current 16 KB block lacks room, a new block is chained in and the tail of the old one
  // is left unused. Subtracting from kBlockBytes avoids overflowing the sum.
  if (byteBlocks_ == nullptr || kBlockBytes - bytesUsed_ < size) {
    void *memory = ::operator new(kBlockBytes, std::nothrow);
    if (memory == nullptr) return nullptr;
    Block *block = new (memory) Block;
    block->next = byteBlocks_;
    byteBlocks_ = block;
    bytesUsed_ = kStart;
  }
  void *piece = reinterpret_cast<char *>(byteBlocks_) + bytesUsed_;
  bytesUsed_ += size;
  return piece;
}

// Hands out node slots in order. When the newest block is full, a block of twice the capacity is
// chained in, giving 32, 64 and so on up to 4096 nodes. Slots start after the header, rounded up
// to the node alignment.
CDRecordNode *RecordNodeArena::Take() {
  constexpr size_t kNodeOffset =
      (sizeof(Block) + alignof(CDRecordNode) - 1) / alignof(CDRecordNode) * alignof(CDRecordNode);
  if (used_ == capacity_) {
    const size_t capacity = capacity_ == 0 ? kFirstArenaBlock : std::min(capacity_ * 2, kLargestArenaBlock);
    void *memory = ::operator new(kNodeOffset + capacity * sizeof(CDRecordNode), std::nothrow);
    if (memory == nullptr) return nullptr;
    Block *block = new (memory) Block;
    block->next = blocks_;
    blocks_ = block;
    used_ = 0;
    capacity_ = capacity;
  }
  char *slot = reinterpret_cast<char *>(blocks_) + kNodeOffset + used_ * sizeof(CDRecordNode);
  ++used_;
  CDRecordNode *node = new (slot) CDRecordNode;
  // This overwrites the node's default flags, so FreeRecordNode only runs the destructor and never
  // deletes the slot.
  node->flags = kNodeInArena;
  return node;
}

namespace {

// The last-node field may lag behind nodes linked in with the bare node
// methods; the true end is along next.
CDRecordNode *TrueLastNode(BodyContext *body) {
  // Starts at the lastNode hint, or at the first node when there is no hint, and walks forward to
  // the node with no next.
  CDRecordNode *last = body->lastNode != nullptr ? body->lastNode : body->firstNode;
  while (last != nullptr && last->next != nullptr) last = last->next;
  return last;
}

}  // namespace

// The record number is one more than the true last node's, and the first node gets 1. The other
// insert functions assign no record number.
void AppendRecordNode(BodyContext *body, CDRecordNode *node) {
  if (body == nullptr || node == nullptr) return;
  CDRecordNode *last = TrueLastNode(body);
  node->next = nullptr;
  node->previous = last;
  if (last == nullptr) {
    node->recordNumber = 1;
    body->firstNode = node;
  } else {
    node->recordNumber = last->recordNumber + 1;
    last->next = node;
  }
  body->lastNode = node;
}

void InsertRecordNodeAfter(BodyContext *body, CDRecordNode *anchor, CDRecordNode *node) {
  if (body == nullptr || node == nullptr) return;
  // A null anchor means append at the true end; an empty list makes node the only node.
  if (anchor == nullptr) anchor = TrueLastNode(body);
  if (anchor == nullptr) {
    node->next = node->previous = nullptr;
    body->firstNode = body->lastNode = node;
    return;
  }
  anchor->InsertAfter(node);
  // Only when node lands at the end does lastNode move.
  if (node->next == nullptr) body->lastNode = node;
}

void InsertRecordNodeBefore(BodyContext *body, CDRecordNode *anchor, CDRecordNode *node) {
  if (body == nullptr || node == nullptr) return;
  // A null anchor means insert at the front.
  if (anchor == nullptr) anchor = body->firstNode;
  if (anchor == nullptr) {
    node->next = node->previous = nullptr;
    body->firstNode = body->lastNode = node;
    return;
  }
  anchor->InsertBefore(node);
  if (node->previous == nullptr) body->firstNode = node;
}

// The body may be null, in which case only the neighbours are relinked. The node itself is not
// freed.
void UnlinkRecordNode(BodyContext *body, CDRecordNode *node) {
  if (node == nullptr) return;
  if (node->previous != nullptr) node->previous->next = node->next;
  if (node->next != nullptr) node->next->previous = node->previous;
  if (body != nullptr) {
    if (body->firstNode == node) body->firstNode = node->next;
    if (body->lastNode == node) body->lastNode = node->previous;
    // Clearing the read position stops a reader from resuming at a node that is no longer in the
    // list.
    if (body->currentNode == node) {
      body->currentNode = nullptr;
      body->readPosition = nullptr;
    }
  }
  node->next = node->previous = nullptr;
}

namespace {

// The payload types are plain data: one in the arena needs no destructor.
static_assert(std::is_trivially_destructible_v<TextPayload> && std::is_trivially_destructible_v<TablePayload> &&
                  std::is_trivially_destructible_v<CellPayload> &&
                  std::is_trivially_destructible_v<ImageOffsetPayload>,
              "payloads in a node arena are left to it");

// For a payload in the arena, only the text it owns is deleted; the payload memory stays with the
// arena. A heap payload is deleted as the type its signature implies.
void FreePayload(CDRecordNode *node) {
  if (node->payload == nullptr) return;
  if (node->flags & kNodePayloadInArena) {
    if (node->signature == CDTEXT && (node->flags & kNodePayloadOwnsText)) {
      delete[] static_cast<TextPayload *>(node->payload)->text;
    }
    node->payload = nullptr;
    node->flags = static_cast<uint16_t>(node->flags & ~(kNodePayloadInArena | kNodePayloadOwnsText));
    return;
  }
  switch (node->signature) {
    case CDTEXT: {
      TextPayload *text = static_cast<TextPayload *>(node->payload);
      if (node->flags & kNodePayloadOwnsText) delete[] text->text;
      delete text;
      node->flags = static_cast<uint16_t>(node->flags & ~kNodePayloadOwnsText);
      break;
    }
    case CDTABLEBEGIN:
    case CDNESTEDTABLEBEGIN:
      delete static_cast<TablePayload *>(node->payload);
      break;
    case CDTABLECELL:
    case CDNESTEDTABLECELL:
      delete static_cast<CellPayload *>(node->payload);
      break;
    case CDGRAPHIC:
    case CDBITMAPHEADER:
      delete static_cast<ImageOffsetPayload *>(node->payload);
      break;
    default:
      // No reader attaches a payload to any other signature; its type is
      // unknown here, so it cannot be released safely.
      return;
  }
  node->payload = nullptr;
}

}  // namespace

// Accepts a null node as a no-op.
void FreeRecordPayload(CDRecordNode *node) {
  if (node != nullptr) FreePayload(node);
}

// Release order is payload, then owned data, then the node by its origin: an arena node only has
// its destructor run, a pooled node goes back to the pool, and any other node is deleted.
void FreeRecordNode(CDRecordNode *node) {
  if (node == nullptr) return;
  if (node->payload != nullptr) FreePayload(node);
  if (node->flags & kNodeOwnsData) delete[] node->data;
  node->data = nullptr;
  if (node->flags & kNodeInArena) {
    node->~CDRecordNode();
    return;
  }
  if (node->flags & kNodePooled) {
    ReleasePooledRecordNode(node);
    return;
  }
  delete node;
}

namespace {

// Most nodes of a read item are the arena's, borrow their record and carry no
// payload or one of the arena's: releasing them frees nothing.
bool OwnsNothing(const CDRecordNode *node) {
  // For example, flags kNodeInArena | kNodePayloadInArena own nothing, while kNodeInArena with a
  // heap payload still needs freeing.
  const uint16_t own = node->flags & (kNodeInArena | kNodeOwnsData | kNodePayloadInArena | kNodePayloadOwnsText);
  return own == (kNodeInArena | kNodePayloadInArena) || (own == kNodeInArena && node->payload == nullptr);
}

}  // namespace

// Frees every node after keep, or every node when keep is null, and leaves keep as the last node.
// next is saved before each free.
void FreeRecordNodesAfter(BodyContext *body, CDRecordNode *keep) {
  if (body == nullptr) return;
  CDRecordNode *node = keep != nullptr ? keep->next : body->firstNode;
  if (keep == nullptr) {
    body->currentNode = nullptr;
    body->readPosition = nullptr;
  }
  while (node != nullptr) {
    CDRecordNode *next = node->next;
    if (body->currentNode == node) {
      body->currentNode = nullptr;
      body->readPosition = nullptr;
    }
    // Nodes that own nothing are skipped; their memory returns only when the arena is destroyed.
    if (!OwnsNothing(node)) FreeRecordNode(node);
    node = next;
  }
  if (keep != nullptr) {
    keep->next = nullptr;
  } else {
    body->firstNode = nullptr;
  }
  // With keep null this also empties lastNode.
  body->lastNode = keep;
}

// Empties the whole list and clears the current node and read position.
void FreeRecordList(BodyContext *body) { FreeRecordNodesAfter(body, nullptr); }

}  // namespace corvel
