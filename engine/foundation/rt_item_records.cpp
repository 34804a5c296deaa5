// ZarnoRTItem: commit and save, and the on-disk record conversion of single
// records in the item's conversion blocks.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#include "corvel/body_context.h"
#include "corvel/database_helpers.h"
#include "corvel/memory_tracker.h"
#include "corvel/messages.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/canonical_records.h"

namespace corvel {
namespace {

enum ConversionBlock { kConversionBlock = 0, kCopyBlock = 1 };

// The item's conversion block or copy block, taken on first use with room
// for any record the engine accepts. Null when it cannot be had (logged by
// the tracked allocator).
char *WorkBlock(ZarnoRTItem *item, ConversionBlock which) {
  ItemContext *context = item->context;
  if (context == nullptr) return nullptr;
  if (context->conversionBlocks[which] != nullptr && context->conversionBlockSizes[which] < kRecordBufferSize) {
    // Taken smaller by another user of the block; records up to the engine's
    // limit need the full size.
    ZarnoDeallocate(item->session, context->conversionBlocks[which]);
    context->conversionBlocks[which] = nullptr;
    context->conversionBlockSizes[which] = 0;
  }
  if (context->conversionBlocks[which] == nullptr) {
    context->conversionBlocks[which] = ZARNO_ALLOCATE(item->session, static_cast<uint32_t>(kRecordBufferSize), 0);
    if (context->conversionBlocks[which] == nullptr) return nullptr;
    context->conversionBlockSizes[which] = static_cast<uint32_t>(kRecordBufferSize);
  }
  return static_cast<char *>(context->conversionBlocks[which]);
}

using Converter = ZarnoStatus (*)(const void *record, uint16_t signature, uint32_t length, void *out,
                                  size_t capacity, uint32_t *outLength);

// The input is copied into the copy block first, so a record that already
// lives in the conversion block (the result of an earlier conversion) can be
// converted again.
char *ConvertInBlocks(ZarnoRTItem *item, const char *record, uint16_t signature, uint32_t *length,
                      Converter convert) {
  if (record == nullptr || length == nullptr || *length > kMaxRecordLength) return nullptr;
  char *copy = WorkBlock(item, kCopyBlock);
  char *out = copy != nullptr ? WorkBlock(item, kConversionBlock) : nullptr;
  if (out == nullptr) return nullptr;
  std::memmove(copy, record, *length);
  uint32_t converted = 0;
  if (convert(copy, signature, *length, out, kRecordBufferSize, &converted) != kOk) return nullptr;
  *length = converted;
  return out;
}

void ShowStatus(LSXLsiSession *session, ZarnoStatus status) {
  if (session == nullptr) return;
  NotesGetStatusText(nullptr, static_cast<NotesStatus>(status & 0x3FFF), session->textArea1,
                     static_cast<uint16_t>(kTextAreaSize));
  ShowUserMessage(session->textArea1);
}

}  // namespace

void MoveUsedNotes(std::vector<NotesNoteId> *from, std::vector<NotesNoteId> *to) {
  if (from == nullptr || to == nullptr || from == to) return;
  try {
    for (NotesNoteId id : *from) {
      if (std::find(to->begin(), to->end(), id) == to->end()) to->push_back(id);
    }
  } catch (const std::bad_alloc &) {
    // What found no room is dropped: those notes stay.
  }
  from->clear();
}

void DeleteUsedNotes(NotesHandle note, std::vector<NotesNoteId> *ids) {
  if (ids == nullptr || ids->empty()) return;
  NotesHandle db = 0;
  if (note != 0) NotesGetNoteInfo(note, NOTES_INFO_DB, &db);
  for (NotesNoteId id : *ids) {
    const NotesStatus status = db != 0 ? NotesDeleteNote(db, id, 512) : NOTES_ERR_INVALID_HANDLE;
    if (status == 0 || status == NOTES_ERR_NOTE_NOT_FOUND || status == NOTES_ERR_NOTE_DELETED) continue;
    NotesLogMessage("Corvel: note %" PRIu32 " of the image view, whose picture or file the saved document took, "
                    "could not be deleted",
                    status, static_cast<uint32_t>(id));
  }
  ids->clear();
}

}  // namespace corvel

using namespace corvel;

ZarnoStatus ZarnoRTItem::Commit() {
  if (context == nullptr || context->cachedBody == nullptr) return kOk;
  BodyContext *body = context->cachedBody;
  const ZarnoStatus status = ReplaceBodyItems(body, KeptItemFlags(body->note, body->itemName));
  if (status != kOk) {
    NotesLogMessage("Item \"%s\" could not be written; the note keeps its previous item", status,
                    body->itemName != nullptr ? body->itemName : "");
  } else {
    // The note holds the records now: the notes they took go at its save.
    MoveUsedNotes(&body->usedNotes, &context->usedNotes);
  }
  CleanupBodyContext(session, body);
  delete body;
  context->cachedBody = nullptr;
  return status;
}

ZarnoStatus ZarnoRTItem::Save() {
  if (context != nullptr && context->cachedBody != nullptr && cacheRecords) {
    if (ZarnoStatus status = Commit()) return status;
  }
  if (context != nullptr && context->designElementMode) {
    NotesPrepareDesignNote(noteHandle);
    if (NotesStatus status = NotesFinishDesignNote(databaseHandle, noteHandle, 0)) ShowStatus(session, status);
  }
  if (NotesStatus status = NotesUpdateNote(noteHandle, 1)) {
    ShowStatus(session, status);
    return status;
  }
  NotesGetNoteInfo(noteHandle, NOTES_INFO_ID, &noteId);
  if (context != nullptr) DeleteUsedNotes(noteHandle, &context->usedNotes);
  if (context != nullptr && context->designElementMode) RefreshDesignCollection(databaseHandle);
  return kOk;
}

uint16_t ZarnoRTItem::CanonicalLength(uint16_t signature, uint16_t length) {
  return static_cast<uint16_t>(CanonicalFixedLength(signature, length));
}

uint16_t ZarnoRTItem::NonCanonicalLength(uint16_t signature, uint16_t length) {
  return static_cast<uint16_t>(HostFixedLength(signature, length));
}

char *ZarnoRTItem::ConvertFromCanonicalData(const char *record, uint16_t signature, uint32_t *length) {
  return ConvertInBlocks(this, record, signature, length, ConvertRecordFromCanonical);
}

char *ZarnoRTItem::ConvertToCanonicalData(const char *record, uint16_t signature, uint32_t *length) {
  return ConvertInBlocks(this, record, signature, length, ConvertRecordToCanonical);
}
