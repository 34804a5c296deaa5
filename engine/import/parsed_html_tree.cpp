/*
 * Builds and edits a tree of parsed HTML nodes and their attributes, and keeps the document's text
 * in one growing buffer. Nodes, attributes and their strings come either from the heap or from an
 * arena that hands out blocks and frees them all at once, and each node remembers which one it
 * came from so that its later edits and frees stay with the same source. Structural edits and
 * changes to class attributes bump a per-thread counter, so a caller can compare two readings of
 * it to know whether answers it kept about the tree are still current. Nodes must be freed before
 * their arena, because freeing a node reads the node itself.
 */
#include "import/parsed_html_tree.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "corvel/body_context.h"
#include "import/ascii_text.h"
#include "import/import_memory.h"
#include "import/style_properties.h"

// Blocks handed out front to back; a request larger than a quarter of a
// block gets a block of its own. Nothing is given back before the whole
// arena goes.
struct ParsedHTMLArena {
  // One arena block: a header followed by capacity usable bytes, allocated in one piece with
  // malloc.
  struct Block {
    Block *next;
    size_t used;
    size_t capacity;
    alignas(std::max_align_t) char bytes[1];
  };
  // A quarter of this, 16368 bytes, is the largest request carved from a shared block in
  // ArenaAlloc.
  static constexpr size_t kBlockSize = 64 * 1024 - 64;
  // Newest block first; only the head block is ever carved from.
  Block *blocks = nullptr;
};

namespace corvel {

namespace {

// Counted for the thread: a tree and the answers kept about it belong to one
// import, which runs in one thread, so that the trees other threads build
// never throw those answers away.
thread_local uint64_t t_treeShape = 0;

// Called on every link change, node creation or free, element rename and class attribute change,
// but not on other attribute values.
void ShapeChanged() { ++t_treeShape; }

// Matches "class" in any ASCII case; a null name is never a class attribute.
bool IsClassAttribute(const char *name) { return name != nullptr && corvel::AsciiEqualNoCase(name, "class"); }

}  // namespace

namespace {

using Block = ParsedHTMLArena::Block;

// Does not pass the allocation gate itself; ArenaAlloc checks it before calling.
Block *NewBlock(size_t capacity) {
  auto *block = static_cast<Block *>(std::malloc(offsetof(Block, bytes) + capacity));
  if (block == nullptr) return nullptr;
  block->next = nullptr;
  block->used = 0;
  block->capacity = capacity;
  return block;
}

// size bytes aligned for any node or attribute, zero-filled when asked;
// passes the import's allocation gate like every other allocation, so a
// failure test meets the same allocations it met without the arena.
void *ArenaAlloc(ParsedHTMLArena *arena, size_t size, bool zero) {
  if (ImportAllocationShouldFail()) return nullptr;
  constexpr size_t kAlign = alignof(std::max_align_t);
  // Rounds up to the alignment, e.g. with 16-byte alignment a 40-byte request takes 48 bytes; a
  // zero request still takes one unit, so each call returns a distinct pointer.
  size = (size + kAlign - 1) & ~(kAlign - 1);
  if (size == 0) size = kAlign;
  Block *block = arena->blocks;
  if (block == nullptr || block->capacity - block->used < size) {
    // Requests above 16368 bytes get a block sized exactly to them, so a large node or text never
    // strands most of a fresh shared block.
    if (size > ParsedHTMLArena::kBlockSize / 4) {
      Block *own = NewBlock(size);
      if (own == nullptr) {
        ImportAllocationFailed();
        return nullptr;
      }
      own->used = size;
      // Behind the current block, which keeps its free room.
      if (block != nullptr) {
        own->next = block->next;
        block->next = own;
      } else {
        arena->blocks = own;
      }
      if (zero) std::memset(own->bytes, 0, size);
      return own->bytes;
    }
    // The old head's leftover room is abandoned once a new shared block goes in front of it.
    block = NewBlock(ParsedHTMLArena::kBlockSize);
    if (block == nullptr) {
      ImportAllocationFailed();
      return nullptr;
    }
    block->next = arena->blocks;
    arena->blocks = block;
  }
  char *bytes = block->bytes + block->used;
  block->used += size;
  if (zero) std::memset(bytes, 0, size);
  return bytes;
}

// A copy of length bytes and a NUL, from the arena or the heap.
char *CopyText(ParsedHTMLArena *arena, const char *text, size_t length) {
  // No arena means the text is owned by the heap and must later go through FreeText or ImportFree.
  if (arena == nullptr) return ImportStrndup(text, length);
  auto *copy = static_cast<char *>(ArenaAlloc(arena, length + 1, false));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char *CopyText(ParsedHTMLArena *arena, const char *text) {
  return text != nullptr ? CopyText(arena, text, std::strlen(text)) : nullptr;
}

// Frees a text of a node of the heap; the arena's go with the arena.
void FreeText(ParsedHTMLArena *arena, char *text) {
  // Arena text is left in place; it is reclaimed only when the whole arena is freed.
  if (arena == nullptr) ImportFree(text);
}

}  // namespace

ParsedHTMLArena *NewParsedHTMLArena() {
  if (ImportAllocationShouldFail()) return nullptr;
  // The arena struct itself is heap-allocated, while its blocks use malloc and are released with
  // free.
  auto *arena = new (std::nothrow) ParsedHTMLArena;
  if (arena == nullptr) ImportAllocationFailed();
  return arena;
}

void FreeParsedHTMLArena(ParsedHTMLArena *arena) {
  if (arena == nullptr) return;
  Block *block = arena->blocks;
  while (block != nullptr) {
    Block *next = block->next;
    std::free(block);
    block = next;
  }
  delete arena;
}

// A heap node, freed individually through FreeParsedHTMLNode.
ParsedHTMLNode *NewParsedHTMLNode(uint16_t type) { return NewParsedHTMLNode(nullptr, type); }

uint64_t ParsedTreeShape() { return t_treeShape; }

// Zero-filled in both paths, so every link, attribute list and text range starts empty.
ParsedHTMLNode *NewParsedHTMLNode(ParsedHTMLArena *arena, uint16_t type) {
  ShapeChanged();
  void *block = arena != nullptr ? ArenaAlloc(arena, sizeof(ParsedHTMLNode), true)
                                 : ImportCalloc(1, sizeof(ParsedHTMLNode));
  auto *node = static_cast<ParsedHTMLNode *>(block);
  if (node != nullptr) {
    node->type = type;
    node->arena = arena;
  }
  return node;
}

bool SetNodeElement(ParsedHTMLNode *node, const char *name) {
  ShapeChanged();
  // The copy is made before the old name is released, so a failed copy leaves the current element
  // name untouched.
  char *copy = CopyText(node->arena, name);
  if (copy == nullptr) return false;
  FreeText(node->arena, node->element);
  node->element = copy;
  return true;
}

bool SetAttributeValue(ParsedHTMLNode *node, ParsedHTMLAttribute *attribute, const char *value) {
  if (IsClassAttribute(attribute->name)) ShapeChanged();
  char *copy = nullptr;
  // A null value clears the attribute; only a failed copy of a non-null value returns false and
  // keeps the old value.
  if (value != nullptr && (copy = CopyText(node->arena, value)) == nullptr) return false;
  FreeText(node->arena, attribute->value);
  attribute->value = copy;
  return true;
}

namespace {

ParsedHTMLAttribute *NewAttribute(ParsedHTMLArena *arena, const char *name, const char *value) {
  void *block = arena != nullptr ? ArenaAlloc(arena, sizeof(ParsedHTMLAttribute), true)
                                 : ImportCalloc(1, sizeof(ParsedHTMLAttribute));
  auto *attribute = static_cast<ParsedHTMLAttribute *>(block);
  if (attribute == nullptr) return nullptr;
  // A null name is stored as an empty string so every attribute has a readable name.
  attribute->name = CopyText(arena, name != nullptr ? name : "");
  attribute->value = value != nullptr ? CopyText(arena, value) : nullptr;
  if (attribute->name == nullptr || (value != nullptr && attribute->value == nullptr)) {
    // With an arena, the pieces already taken stay in it until the arena is freed.
    if (arena == nullptr) {
      ImportFree(attribute->name);
      ImportFree(attribute->value);
      ImportFree(attribute);
    }
    return nullptr;
  }
  return attribute;
}

void FreeAttribute(ParsedHTMLArena *arena, ParsedHTMLAttribute *attribute) {
  if (arena != nullptr) return;
  ImportFree(attribute->name);
  ImportFree(attribute->value);
  ImportFree(attribute);
}

// Frees one node's own data; its children must already be gone.
void FreeNodeData(ParsedHTMLNode *node) {
  // Style properties and the text record are freed in both cases, since they are not arena memory.
  ShapeChanged();
  ParsedHTMLArena *arena = node->arena;
  if (arena == nullptr) {
    ParsedHTMLAttribute *attribute = node->attributes;
    while (attribute != nullptr) {
      ParsedHTMLAttribute *next = attribute->next;
      FreeAttribute(nullptr, attribute);
      attribute = next;
    }
  }
  FreeStyleProps(node->styleProperties);
  corvel::FreeRecordNode(node->textRecord);
  if (arena == nullptr) {
    ImportFree(node->element);
    ImportFree(node);
  }
}

}  // namespace

// Walks the whole list to keep attributes in insertion order.
ParsedHTMLAttribute *AddNodeAttribute(ParsedHTMLNode *node, const char *name, const char *value) {
  if (IsClassAttribute(name)) ShapeChanged();
  ParsedHTMLAttribute *attribute = NewAttribute(node->arena, name, value);
  if (attribute == nullptr) return nullptr;
  ParsedHTMLAttribute **link = &node->attributes;
  while (*link != nullptr) link = &(*link)->next;
  *link = attribute;
  return attribute;
}

ParsedHTMLAttribute *AddNodeAttributeFirst(ParsedHTMLNode *node, const char *name, const char *value) {
  if (IsClassAttribute(name)) ShapeChanged();
  ParsedHTMLAttribute *attribute = NewAttribute(node->arena, name, value);
  if (attribute == nullptr) return nullptr;
  attribute->next = node->attributes;
  node->attributes = attribute;
  return attribute;
}

// An attribute not found in this node's list is neither unlinked nor freed.
void RemoveNodeAttribute(ParsedHTMLNode *node, ParsedHTMLAttribute *attribute) {
  if (IsClassAttribute(attribute->name)) ShapeChanged();
  for (ParsedHTMLAttribute **link = &node->attributes; *link != nullptr; link = &(*link)->next) {
    if (*link == attribute) {
      *link = attribute->next;
      FreeAttribute(node->arena, attribute);
      return;
    }
  }
}

// Does not detach the child from a former parent, so it should be unlinked first.
void AppendChildNode(ParsedHTMLNode *parent, ParsedHTMLNode *child) {
  ShapeChanged();
  child->parent = parent;
  child->next = nullptr;
  child->previous = parent->lastChild;
  if (parent->lastChild != nullptr) {
    parent->lastChild->next = child;
  } else {
    parent->firstChild = child;
  }
  parent->lastChild = child;
}

// Also works for a node without a parent; it only patches the parent's ends when this node is one
// of them.
void UnlinkNode(ParsedHTMLNode *node) {
  ShapeChanged();
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else if (node->parent != nullptr && node->parent->firstChild == node) {
    node->parent->firstChild = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else if (node->parent != nullptr && node->parent->lastChild == node) {
    node->parent->lastChild = node->previous;
  }
  node->parent = nullptr;
  node->previous = nullptr;
  node->next = nullptr;
}

// Splices the children into the node's place and returns the first of them, or the old next
// sibling when there were none, so a walk can resume there. E.g. A, N(x, y), B becomes A, x, y, B
// and returns x.
ParsedHTMLNode *ReplaceNodeByChildren(ParsedHTMLNode *node) {
  ShapeChanged();
  ParsedHTMLNode *first = node->firstChild;
  ParsedHTMLNode *last = node->lastChild;
  ParsedHTMLNode *after = node->next;
  if (first == nullptr) {
    FreeParsedHTMLNode(node);
    return after;
  }
  for (ParsedHTMLNode *child = first; child != nullptr; child = child->next) child->parent = node->parent;
  first->previous = node->previous;
  last->next = node->next;
  if (node->previous != nullptr) {
    node->previous->next = first;
  } else if (node->parent != nullptr) {
    node->parent->firstChild = first;
  }
  if (node->next != nullptr) {
    node->next->previous = last;
  } else if (node->parent != nullptr) {
    node->parent->lastChild = last;
  }
  // Cleared so that FreeNodeData frees only this node and not the moved children.
  node->firstChild = nullptr;
  node->lastChild = nullptr;
  node->parent = nullptr;
  node->previous = nullptr;
  node->next = nullptr;
  FreeNodeData(node);
  return first;
}

void FreeParsedHTMLNode(ParsedHTMLNode *node) {
  if (node == nullptr) return;
  UnlinkNode(node);
  // Post-order without a stack: descend to a leaf, free it, go on with its
  // next sibling or climb to the parent (whose first child is now that sibling).
  ParsedHTMLNode *current = node;
  while (current != nullptr) {
    if (current->firstChild != nullptr) {
      current = current->firstChild;
      continue;
    }
    // Stopping at the starting node ends the walk there. E.g. for N(x(z), y) the frees run z, x,
    // y, N, with each freed child's next sibling becoming its parent's first child.
    ParsedHTMLNode *parent = current == node ? nullptr : current->parent;
    if (parent != nullptr) {
      parent->firstChild = current->next;
      if (current->next != nullptr) current->next->previous = nullptr;
      if (parent->lastChild == current) parent->lastChild = nullptr;
    }
    FreeNodeData(current);
    current = parent;
  }
}

void ReleaseParsedHTMLTree(ParsedHTMLDocument *document) {
  if (document == nullptr) return;
  // Nodes go first: freeing them reads each node's arena field, which lives inside the arena.
  FreeParsedHTMLNode(document->root);
  document->root = nullptr;
  FreeParsedHTMLArena(document->arena);
  document->arena = nullptr;
  // The document struct itself stays allocated and empty, ready for reuse; FreeParsedHTMLDocument
  // also frees it.
  ImportFree(document->text);
  document->text = nullptr;
  document->textLength = 0;
  document->textCapacity = 0;
}

void FreeParsedHTMLDocument(ParsedHTMLDocument *document) {
  if (document == nullptr) return;
  ReleaseParsedHTMLTree(document);
  ImportFree(document);
}

// Each piece is stored with its own trailing NUL, and start and end delimit it without the NUL.
bool AppendDocumentText(ParsedHTMLDocument *document, const char *bytes, size_t length, size_t *start,
                        size_t *end) {
  size_t needed = document->textLength + length + 1;
  // A sum that wraps past SIZE_MAX comes out smaller than length and is refused.
  if (needed < length) return false;
  if (needed > document->textCapacity) {
    // Capacity starts at 4096 and doubles, e.g. textLength 4000 plus 200 bytes needs 4201, so the
    // buffer grows to 8192.
    size_t capacity = document->textCapacity < 4096 ? 4096 : document->textCapacity;
    while (capacity < needed) {
      // When doubling could overflow, exactly the needed size is taken instead.
      if (capacity > SIZE_MAX / 2) {
        capacity = needed;
        break;
      }
      capacity *= 2;
    }
    char *grown = static_cast<char *>(ImportRealloc(document->text, capacity));
    // On failure the old buffer, length and output ranges are left unchanged.
    if (grown == nullptr) return false;
    document->text = grown;
    document->textCapacity = capacity;
  }
  if (length > 0) std::memcpy(document->text + document->textLength, bytes, length);
  *start = document->textLength;
  *end = document->textLength + length;
  document->text[*end] = '\0';
  // Moves past the NUL, so with start 4000 and length 200, end is 4200, the NUL sits at 4200 and
  // the next piece starts at 4201.
  document->textLength = *end + 1;
  return true;
}

// The returned pointer points into the document buffer, which AppendDocumentText may move when it
// grows.
const char *NodeText(const ParsedHTMLDocument *document, const ParsedHTMLNode *node, size_t *length) {
  *length = 0;
  if (document == nullptr || node == nullptr || document->text == nullptr) return "";
  // An empty or reversed range, or one reaching past the stored text, yields "" with length 0.
  if (node->start >= node->end || node->end > document->textLength) return "";
  *length = node->end - node->start;
  return document->text + node->start;
}


}  // namespace corvel
