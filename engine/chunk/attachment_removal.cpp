// Removing the attachments and embedded objects shown by removed records.
#include "corvel/attachment_removal.h"

#include <cstdint>
#include <cstring>

#include "chunk/carry_over.h"
#include "corvel/attachments.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"

namespace corvel {
namespace {

// RemoveAttachmentsFromItem passes over an item whose first value is this many bytes or fewer.
constexpr uint32_t kSmallestWalkedValue = 120;

// A match needs the same embedded flag and the same name, case ignored, so an object and an
// attachment of one name stay two entries.
bool Contains(const std::vector<AttachmentReference> &list, const AttachmentReference &reference) {
  for (const AttachmentReference &entry : list) {
    if (entry.embedded == reference.embedded && SameFileName(entry.name, reference.name)) return true;
  }
  return false;
}

// Adapts NotesEnumerateRecords' callback to the state passed as its context.
NotesStatus WalkOne(const char *record, uint16_t signature, uint32_t length, void *context) {
  return RemoveAttachments_OneCDRecord(record, signature, length, static_cast<ChunkProcessState *>(context));
}

bool MatchesReference(const FileAttachmentInfo &attachment, void *context) {
  return AttachmentNameMatches(attachment, static_cast<const std::string *>(context)->c_str());
}

// An object already gone counts as removed: the not-found status becomes 0.
ZarnoStatus Detach(NotesHandle note, const AttachmentReference &reference) {
  if (reference.embedded) {
    const NotesStatus status = NotesRemoveEmbeddedObject(note, reference.name.c_str(), 1, 0, 0);
    return static_cast<ZarnoStatus>(status == NOTES_ERR_OBJECT_NOT_FOUND ? 0 : status);
  }
  FileAttachmentInfo found;
  // Copied because the walk's context is a non-const string.
  std::string name = reference.name;
  // A name the note does not hold changes nothing.
  if (WalkFileAttachments(note, MatchesReference, &name, &found) != kOk) return kOk;
  return static_cast<ZarnoStatus>(NotesDetachFile(note, found.item));
}

}  // namespace
}  // namespace corvel

using namespace corvel;

ZarnoStatus RemoveAttachments_OneCDRecord(const char *record, uint16_t signature, uint32_t length,
                                          ChunkProcessState *state) {
  if (record == nullptr || state == nullptr) return kOk;
  // Every record counts, not only those showing a file, so record numbers are positions in the
  // walk. With removeFirst 3 and removeLast 5, record 4 showing "a.png" goes to the removed list
  // and record 7 to the kept list; removeFirst 0 puts every record in range. A name already listed
  // is not added twice.
  ++state->recordNumber;
  AttachmentReference reference;
  if (!ShownFile(record, signature, length, &reference)) return kOk;
  const bool inRange = state->removeFirst == 0 ||
                       (state->recordNumber >= state->removeFirst && state->recordNumber <= state->removeLast);
  std::vector<AttachmentReference> &list = inRange ? state->removedAttachments : state->keptAttachments;
  if (!Contains(list, reference)) list.push_back(std::move(reference));
  return kOk;
}

ZarnoStatus RemoveAttachmentsFromChunk(ZarnoRTChunk *chunk, ChunkProcessState *state) {
  if (chunk == nullptr || state == nullptr || chunk->item == nullptr || chunk->item->context == nullptr) {
    return kStatusBadDefinition;
  }
  chunk->status = 0;
  // Both lists start empty, so only this chunk's records are noted.
  state->removedAttachments.clear();
  state->keptAttachments.clear();
  // The range counts the cached records, so the cached records are walked.
  const BodyContext *body = chunk->item->context->cachedBody;
  state->recordNumber = 0;
  for (const CDRecordNode *node = body != nullptr ? body->firstNode : nullptr; node != nullptr; node = node->next) {
    RemoveAttachments_OneCDRecord(node->data, node->signature, node->length, state);
  }
  state->recordNumber = 0;
  // A name still shown outside the range, or by another field, stays.
  return KeepShownAttachments(chunk->item, nullptr, state);
}

ZarnoStatus DetachRemovedAttachments(ChunkProcessState *state) {
  if (state == nullptr || state->writer.item == nullptr) return kOk;
  const NotesHandle note = state->writer.item->noteHandle;
  ZarnoStatus result = kOk;
  for (const AttachmentReference &reference : state->removedAttachments) {
    const ZarnoStatus status = Detach(note, reference);
    // Every reference is tried; the first failure is returned and the list is cleared whatever
    // happened.
    if (status != kOk && result == kOk) result = status;
  }
  state->removedAttachments.clear();
  return result;
}

namespace {

// Notes what the item's stored records show as removed (the state's range
// is 0: every record counts). A value that is not rich text is refused, or
// with `othersShowNothing` passed over: an item the copy replaces may be a
// text field.
ZarnoStatus NoteItemAttachments(ZarnoRTItem *item, ChunkProcessState *state, bool othersShowNothing) {
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(item->itemName));
  NotesBlockRef found = {}, value = {};
  uint16_t type = 0;
  uint32_t valueLength = 0;
  NotesStatus status = NotesFindItem(item->noteHandle, item->itemName, nameLength, &found, &type, &value, &valueLength);
  // No item of that name: nothing is noted.
  if (status != 0) return kOk;
  while (status == 0) {
    // Each value of the name is walked in turn; a refusal puts the error code on both writer and
    // item.
    if (type != NOTES_TYPE_COMPOSITE && !othersShowNothing) {
      state->writer.errorCode = kErrorNotRichText;
      item->errorCode = kErrorNotRichText;
      return kStatusArgument;
    }
    if (type == NOTES_TYPE_COMPOSITE) status = NotesEnumerateRecords(value, valueLength, WalkOne, state);
    if (status != 0) break;
    status = NotesFindNextItem(item->noteHandle, found, item->itemName, nameLength, &found, &type, &value,
                               &valueLength);
  }
  // Running out of items or records is the normal end, not a failure.
  if (status != 0 && status != kStatusItemNotFound && status != kStatusRecordsEnd) return static_cast<ZarnoStatus>(status);
  return kOk;
}

// A range no record number falls in: what is walked now is noted as kept.
void KeepEverything(ChunkProcessState *state) {
  // UINT32_MAX as first is not 0, so the every-record rule of the walk does not apply, and no
  // number is both at least first and at most last.
  state->removeFirst = UINT32_MAX;
  state->removeLast = 0;
}

// Notes as kept what every rich-text item of the note shows but the items of
// the item's own name.
ZarnoStatus NoteOtherItems(const ZarnoRTItem *item, ChunkProcessState *state) {
  NotesBlockRef previous = {}, found = {}, value = {};
  char name[256] = {};
  uint16_t type = 0;
  uint32_t valueLength = 0;
  // Steps through every item of the note, passing over values that are not rich text and, case
  // ignored, those of the item's own name.
  while (NotesStandInNextItem(item->noteHandle, previous, &found, name, sizeof name, &type, nullptr, &value,
                              &valueLength) == 0) {
    previous = found;
    if (type != NOTES_TYPE_COMPOSITE || AsciiCompareNoCase(name, item->itemName) == 0) continue;
    const NotesStatus walked = NotesEnumerateRecords(value, valueLength, WalkOne, state);
    if (walked != 0 && walked != kStatusItemNotFound && walked != kStatusRecordsEnd) {
      return static_cast<ZarnoStatus>(walked);
    }
  }
  return kOk;
}

}  // namespace

ZarnoStatus KeepShownAttachments(ZarnoRTItem *item, const BodyContext *remaining, ChunkProcessState *state) {
  if (item == nullptr || item->itemName == nullptr || item->noteHandle == 0 || state == nullptr) {
    return kStatusBadDefinition;
  }
  // Nothing removed means nothing to check.
  if (state->removedAttachments.empty()) return kOk;
  // The caller's range and count are saved, replaced by KeepEverything for these walks, and put
  // back afterwards.
  const uint32_t first = state->removeFirst, last = state->removeLast, number = state->recordNumber;
  KeepEverything(state);
  for (const CDRecordNode *node = remaining != nullptr ? remaining->firstNode : nullptr; node != nullptr;
       node = node->next) {
    // Records marked to drop, or without data, show nothing that stays.
    if ((node->flags & kNodeDrop) == 0 && node->data != nullptr) {
      RemoveAttachments_OneCDRecord(node->data, node->signature, node->length, state);
    }
  }
  const ZarnoStatus status = NoteOtherItems(item, state);
  state->removeFirst = first;
  state->removeLast = last;
  state->recordNumber = number;
  std::vector<AttachmentReference> removed;
  // On a failure the removed list ends empty, so nothing is detached. Otherwise only names absent
  // from the kept list remain: with "a.png" and "b.png" removed and "b.png" still shown elsewhere,
  // only "a.png" stays.
  if (status == kOk) {
    for (AttachmentReference &reference : state->removedAttachments) {
      if (!Contains(state->keptAttachments, reference)) removed.push_back(std::move(reference));
    }
  }
  state->removedAttachments = std::move(removed);
  return status;
}

ZarnoStatus RemoveAttachmentsFromItem(ZarnoRTItem *item) {
  if (item == nullptr || item->itemName == nullptr || item->noteHandle == 0) return kStatusBadDefinition;
  // An item whose first value is small shows nothing worth walking.
  NotesBlockRef found = {}, value = {};
  uint32_t valueLength = 0;
  // Only the first value's size is checked; a missing item leaves nothing to do.
  if (NotesFindItem(item->noteHandle, item->itemName, static_cast<uint16_t>(std::strlen(item->itemName)), &found,
                    nullptr, &value, &valueLength) != 0 ||
      valueLength <= kSmallestWalkedValue) {
    return kOk;
  }
  ChunkProcessState state;
  state.session = item->session;
  state.writer.session = item->session;
  state.writer.item = item;
  // With non-rich-text values refused, every file the item's records show is then detached; a
  // refusal detaches nothing.
  const ZarnoStatus status = NoteItemAttachments(item, &state, false);
  if (status != kOk) return status;
  return DetachRemovedAttachments(&state);
}

ZarnoStatus NoteUnsharedAttachments(ZarnoRTItem *item, const BodyContext *replacement, ChunkProcessState *state) {
  if (item == nullptr || item->itemName == nullptr || item->noteHandle == 0 || state == nullptr) {
    return kStatusBadDefinition;
  }
  // Range 0 puts every record of the item in the removed list; values that are not rich text are
  // passed over.
  state->removedAttachments.clear();
  state->keptAttachments.clear();
  state->removeFirst = 0;
  state->removeLast = 0;
  state->recordNumber = 0;
  const ZarnoStatus status = NoteItemAttachments(item, state, true);
  state->recordNumber = 0;
  // A failed walk leaves the state with no removed names.
  if (status != kOk) {
    state->removedAttachments.clear();
    return status;
  }
  // What the replacement's records or the note's other rich-text items still show is taken off the
  // removed list.
  return KeepShownAttachments(item, replacement, state);
}
