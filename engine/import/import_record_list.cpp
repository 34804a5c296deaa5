// The import's own record list: while an import state hangs in the writer's
// import slot every record of the import lands here, and ProcessParsedHTML
// copies the list into the item at the end.
//
// The walk goes back only to its last records, or to a table's records while
// the table is open, so the records before them are moved out of their nodes
// into packed blocks as the list grows: a node takes 48 bytes besides its
// record, and most records are a few bytes long.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_import.h"
#include "corvel/record_primitives.h"
#include "corvel/record_writer.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"

// A block of packed records: entries one after another from the block's end
// of header, each an 8-byte head (the signature the record was handed over
// with, a zero word, the record's length) and the record's bytes padded to
// even length, the pad byte as the node held it.
struct ImportPackedBlock {
  ImportPackedBlock *next;
  size_t used;
  size_t capacity;
  char *Bytes() { return reinterpret_cast<char *>(this + 1); }
};

using namespace corvel;

namespace {

constexpr size_t kPackedHead = 8;
// Blocks stay below the size the heap would map on its own.
constexpr size_t kPackedBlockBytes = 64 * 1024 - sizeof(ImportPackedBlock) - 64;
// The list is packed after this many records were added...
constexpr uint32_t kPackEvery = 256;
// ...down to this many nodes at its end.
constexpr int kKeptNodes = 16;

// Appends the node's record to the packed blocks; false when memory runs out
// (the node then stays in the list).
bool PackRecord(HTMLImportState *state, const CDRecordNode *node) {
  const size_t padded = PaddedRecordLength(node->length);
  const size_t entry = kPackedHead + padded;
  ImportPackedBlock *block = state->packedLast;
  if (block == nullptr || block->capacity - block->used < entry) {
    const size_t capacity = std::max(kPackedBlockBytes, entry);
    void *memory = std::malloc(sizeof(ImportPackedBlock) + capacity);
    if (memory == nullptr) return false;
    block = new (memory) ImportPackedBlock{nullptr, 0, capacity};
    if (state->packedLast != nullptr) {
      state->packedLast->next = block;
    } else {
      state->packedFirst = block;
    }
    state->packedLast = block;
  }
  char *at = block->Bytes() + block->used;
  WriteU16(at, 0, node->signature);
  WriteU16(at, 2, 0);
  WriteU32(at, 4, node->length);
  std::memcpy(at + kPackedHead, node->data, padded);
  block->used += entry;
  return true;
}

void FreePackedRecords(HTMLImportState *state) {
  while (state->packedFirst != nullptr) {
    ImportPackedBlock *next = state->packedFirst->next;
    std::free(state->packedFirst);
    state->packedFirst = next;
  }
  state->packedLast = nullptr;
}

// Packs the list's records up to its last kKeptNodes when nothing can reach
// them any more: no table is open (its cells and skeleton point into the
// list), and the walk adds at the end of the list.
void PackUnreachableRecords(HTMLImportState *state) {
  state->linksSincePacking = 0;
  CDRecordNode *tail = state->listTail;
  if (state->tableDepth != 0 || tail == nullptr || state->lastRecord != tail ||
      (state->insertionPoint != nullptr && state->insertionPoint != tail)) {
    return;
  }
  CDRecordNode *keep = tail;
  for (int i = 1; i < kKeptNodes && keep->previous != nullptr; ++i) keep = keep->previous;
  CDRecordNode *head = state->listHead != nullptr ? state->listHead : keep;
  while (head->previous != nullptr) head = head->previous;
  while (head != keep && head->data != nullptr && PackRecord(state, head)) {
    CDRecordNode *next = head->next;
    next->previous = nullptr;
    head->next = nullptr;
    FreeRecordNode(head);
    head = next;
  }
  state->listHead = head;
}

// Links the node as CopyCDUpdatedToRec places records.
void LinkImportNode(HTMLImportState *state, CDRecordNode *node) {
  if (state->insertionPoint != nullptr) {
    state->insertionPoint->InsertAfter(node);
    state->insertionPoint = node;
    if (state->listTail == nullptr) {
      state->listTail = node;
      state->listHead = node;
      while (state->listHead->previous != nullptr) state->listHead = state->listHead->previous;
    }
    while (state->listTail->next != nullptr) state->listTail = state->listTail->next;
  } else {
    if (state->listTail != nullptr) {
      while (state->listTail->next != nullptr) state->listTail = state->listTail->next;
      state->listTail->InsertAfter(node);
    } else {
      state->listHead = node;
    }
    state->listTail = node;
  }
  state->lastRecord = node;
  if (++state->linksSincePacking >= kPackEvery) PackUnreachableRecords(state);
}

CDRecordNode *NewOwnedNode(const void *record, uint16_t signature, uint32_t length) {
  if (ImportAllocationShouldFail()) return nullptr;
  return MakePooledRecordNode(record, signature, length, 0);
}

// A text record in `record` (capacity kMaxRecordLength): the head's font id,
// the signature chosen by the flag, the text. Returns the record length.
uint32_t BuildTextRecord(uint8_t *record, const char *text, size_t length, const void *head, int rightToLeft) {
  if (head != nullptr) {
    std::memcpy(record, head, CDTextLayout::kText);
  } else {
    std::memset(record, 0, CDTextLayout::kText);
    WriteU8(record, CDTextLayout::kFontId + FontIdLayout::kFace, 1);
    WriteU8(record, CDTextLayout::kFontId + FontIdLayout::kPointSize, 10);
  }
  const uint32_t recordLength = static_cast<uint32_t>(CDTextLayout::kText + length);
  WriteU16(record, 0, rightToLeft ? CDRTLTEXT : CDTEXT);
  WriteU16(record, 2, static_cast<uint16_t>(recordLength));
  if (length > 0) std::memcpy(record + CDTextLayout::kText, text, length);
  return recordLength;
}

}  // namespace

ZarnoStatus CopyCDUpdatedToRec(const void *record, uint16_t signature, uint32_t length, HTMLImportState *state) {
  if (state == nullptr || record == nullptr) return kStatusArgument;
  CDRecordNode *node = NewOwnedNode(record, signature, length);
  if (node == nullptr) return kStatusNoMemory;
  LinkImportNode(state, node);
  return kOk;
}

CDRecordNode *GenerateCDTextToNewRecord(const char *text, size_t length, const void *head, int rightToLeft) {
  if (length > kMaxTextRecordText || (text == nullptr && length > 0)) return nullptr;
  // Most texts are short: their record is built on the stack.
  uint8_t local[512];
  const size_t size = CDTextLayout::kText + length + 1;
  uint8_t *record = size <= sizeof local ? local : new (std::nothrow) uint8_t[size];
  if (record == nullptr) return nullptr;
  const uint32_t recordLength = BuildTextRecord(record, text, length, head, rightToLeft);
  CDRecordNode *node = NewOwnedNode(record, ReadU16(record, 0), recordLength);
  if (record != local) delete[] record;
  if (node != nullptr) node->recordNumber = 1;
  return node;
}

void RecurseOnHTMLCreatingInitialRecords(ChunkProcessState * /*engine*/, HTMLImportState *state, ParsedHTMLNode *first,
                                         uint16_t /*depth*/) {
  if (state == nullptr || state->document == nullptr || first == nullptr) return;
  // Document order without a stack: down to the first child, else on to the
  // next sibling, else up until a node with a next sibling (never above
  // `first`'s level).
  const ParsedHTMLNode *top = first->parent;
  ParsedHTMLNode *node = first;
  while (node != nullptr) {
    if (node->type == kHTMLNodeText) {
      size_t length = 0;
      const char *text = NodeText(state->document, node, &length);
      if (text != nullptr && length > 0) {
        FreeRecordNode(node->textRecord);
        node->textRecord = GenerateCDTextToNewRecord(text, length, nullptr, static_cast<int>(state->rightToLeft));
      }
    }
    if (node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == top) node = nullptr;
    }
    if (node != nullptr) node = node->next;
  }
}

ZarnoStatus GenerateCDTextToRec(const char *text, size_t length, const void *head, const void * /*unused*/,
                                HTMLImportState *state) {
  if (state == nullptr || (text == nullptr && length > 0)) return kStatusArgument;
  // A text longer than one record can carry continues in further records of
  // the same font, each ending on a whole character.
  size_t done = 0;
  do {
    size_t piece = length - done;
    if (piece > kMaxTextRecordText) piece = LmbcsFitLength(text + done, piece, kMaxTextRecordText);
    if (piece == 0 && length - done > 0) piece = 1;  // cannot happen for LMBCS; guards the loop
    state->paragraphBytes += static_cast<uint32_t>(piece + 20);
    CDRecordNode *node = GenerateCDTextToNewRecord(text + done, piece, head, static_cast<int>(state->rightToLeft));
    if (node == nullptr) return kStatusNoMemory;
    LinkImportNode(state, node);
    done += piece;
  } while (done < length);
  return kOk;
}

namespace {

ZarnoStatus BeginEndToRec(uint8_t recordSignature, uint16_t signature, uint16_t version, HTMLImportState *state) {
  uint8_t record[CDBeginEndLayout::kSize];
  WriteU8(record, 0, recordSignature);
  WriteU8(record, 1, static_cast<uint8_t>(CDBeginEndLayout::kSize));
  WriteU16(record, CDBeginEndLayout::kVersion, version);
  WriteU16(record, CDBeginEndLayout::kBracketedSignature, signature);
  return CopyCDUpdatedToRec(record, recordSignature, sizeof record, state);
}

}  // namespace

ZarnoStatus GenerateCDBeginToRec(uint16_t signature, uint16_t version, HTMLImportState *state) {
  return BeginEndToRec(static_cast<uint8_t>(CDBEGIN), signature, version, state);
}

ZarnoStatus GenerateCDEndToRec(uint16_t signature, uint16_t version, HTMLImportState *state) {
  return BeginEndToRec(static_cast<uint8_t>(CDEND), signature, version, state);
}

ZarnoStatus CopyCDUpdatedToRec2(const void *record, uint16_t signature, uint32_t length, ImportRecordHolder *holder) {
  if (holder == nullptr || record == nullptr) return kStatusArgument;
  CDRecordNode *node = NewOwnedNode(record, signature, length);
  if (node == nullptr) return kStatusNoMemory;
  if (holder->current != nullptr) holder->current->InsertAfter(node);
  holder->current = node;
  return kOk;
}

ZarnoStatus CopyImportRecordList(HTMLImportState *state, WriterContext *writer) {
  if (state == nullptr || writer == nullptr) return kStatusArgument;
  ZarnoStatus status = kOk;
  while (state->packedFirst != nullptr && status == kOk) {
    ImportPackedBlock *block = state->packedFirst;
    for (size_t at = 0; at < block->used && status == kOk;) {
      const char *entry = block->Bytes() + at;
      const uint32_t padded = static_cast<uint32_t>(PaddedRecordLength(ReadU32(entry, 4)));
      status = CopyCDUpdated(entry + kPackedHead, ReadU16(entry, 0), padded, writer);
      writer->restart = 0;
      at += kPackedHead + padded;
    }
    state->packedFirst = block->next;
    if (state->packedFirst == nullptr) state->packedLast = nullptr;
    std::free(block);
  }
  CDRecordNode *copy = state->listTail != nullptr ? state->listTail : state->listHead;
  while (copy != nullptr && copy->previous != nullptr) copy = copy->previous;
  state->listHead = copy;
  while (copy != nullptr && status == kOk) {
    status = CopyCDUpdated(copy->data, copy->signature, static_cast<uint32_t>(PaddedRecordLength(copy->length)), writer);
    writer->restart = 0;
    CDRecordNode *next = copy->next;
    if (next != nullptr) next->previous = nullptr;
    if (state->listTail == copy) state->listTail = next;
    state->listHead = next;
    FreeRecordNode(copy);
    copy = next;
  }
  FreeImportRecordList(state);
  return status;
}

void VisitImportRecords(const HTMLImportState *state,
                        void (*visit)(const char *record, uint16_t signature, uint32_t length, void *context),
                        void *context) {
  if (state == nullptr) return;
  for (ImportPackedBlock *block = state->packedFirst; block != nullptr; block = block->next) {
    for (size_t at = 0; at < block->used;) {
      const char *entry = block->Bytes() + at;
      const uint32_t length = ReadU32(entry, 4);
      visit(entry + kPackedHead, ReadU16(entry, 0), length, context);
      at += kPackedHead + PaddedRecordLength(length);
    }
  }
  const CDRecordNode *node = state->listTail != nullptr ? state->listTail : state->listHead;
  while (node != nullptr && node->previous != nullptr) node = node->previous;
  for (; node != nullptr; node = node->next) {
    if (node->data != nullptr) visit(node->data, node->signature, node->length, context);
  }
}

void FreeImportRecordList(HTMLImportState *state) {
  if (state == nullptr) return;
  FreePackedRecords(state);
  state->linksSincePacking = 0;
  CDRecordNode *node = state->listHead;
  if (node == nullptr) node = state->listTail;
  while (node != nullptr && node->previous != nullptr) node = node->previous;
  while (node != nullptr) {
    CDRecordNode *next = node->next;
    FreeRecordNode(node);
    node = next;
  }
  state->listHead = state->listTail = state->insertionPoint = state->lastRecord = nullptr;
}
