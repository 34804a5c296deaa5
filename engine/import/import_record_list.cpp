// The import's own record list: while an import state hangs in the writer's
// import slot every record of the import lands here, and ProcessParsedHTML
// copies the list into the item at the end.
#include <cstring>
#include <new>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_import.h"
#include "corvel/record_primitives.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"

using namespace corvel;

namespace {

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

void FreeImportRecordList(HTMLImportState *state) {
  if (state == nullptr) return;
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
