// Copying one rich-text item into another record by record, and any item's
// values between notes.
#include "corvel/record_copy.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chunk/carry_over.h"
#include "corvel/attachment_removal.h"
#include "corvel/body_context.h"
#include "corvel/chunk_process.h"
#include "corvel/record_writer.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

namespace {

using corvel::CarryOver;
using corvel::kOk;


// The state of one CopyRTItem call.
struct CopyContext {
  LSXLsiSession *session = nullptr;
  // The output (its writer) and the chunk whose state keeps a field's records.
  ChunkProcessState output;
  ZarnoRTItem *source = nullptr;
  ZarnoRTItem *target = nullptr;
  uint32_t sameNote = 0;
  CarryOver carry;
  corvel::FieldCapture field;
};

ZarnoStatus WriteRecord(CopyContext *copy, const void *record, uint16_t signature, size_t length) {
  return CopyCDUpdated(record, signature, static_cast<uint32_t>(length), &copy->output.writer);
}

// Walks every item of the source's name in its note.
ZarnoStatus CopyStoredItems(CopyContext *copy) {
  ZarnoRTItem *source = copy->source;
  const auto nameLength = static_cast<uint16_t>(std::strlen(source->itemName));
  NotesBlockRef item = {}, value = {};
  uint16_t type = 0;
  uint32_t valueLength = 0;
  NotesStatus status = NotesFindItem(source->noteHandle, source->itemName, nameLength, &item, &type, &value,
                                     &valueLength);
  while (status == 0) {
    if (type != NOTES_TYPE_COMPOSITE) {
      source->errorCode = corvel::kErrorNotRichText;
      return corvel::kStatusArgument;
    }
    status = NotesEnumerateRecords(value, valueLength, CopyRTItem_OneCDRecord, copy);
    if (status != 0 && status != corvel::kStatusItemNotFound && status != corvel::kStatusRecordsEnd) return status;
    status = NotesFindNextItem(source->noteHandle, item, source->itemName, nameLength, &item, &type, &value,
                               &valueLength);
  }
  return status == corvel::kStatusItemNotFound || status == corvel::kStatusRecordsEnd ? kOk : status;
}

// The source's records in memory: changes not yet written into the note are
// copied too.
ZarnoStatus CopyCachedRecords(CopyContext *copy, const BodyContext *body) {
  for (const CDRecordNode *node = body->firstNode; node != nullptr; node = node->next) {
    if ((node->flags & corvel::kNodeDrop) != 0 || node->data == nullptr) continue;
    const ZarnoStatus status = CopyRTItem_OneCDRecord(node->data, node->signature, node->length, copy);
    if (status != kOk && status != corvel::kStatusItemNotFound && status != corvel::kStatusRecordsEnd) return status;
  }
  return kOk;
}

void ReleaseOutput(CopyContext *copy) {
  ItemContext *context = copy->target->context;
  if (context->outputBody != nullptr) {
    CleanupBodyContext(copy->session, context->outputBody);
    delete context->outputBody;
    context->outputBody = nullptr;
  }
}

// The target's attachments and objects that only its old records show may
// give their names to the copied ones.
ZarnoStatus AllowReplacingWhatOnlyTheTargetShows(CopyContext *copy) {
  ChunkProcessState shown;
  shown.session = copy->session;
  shown.writer.session = copy->session;
  shown.writer.item = copy->target;
  const ZarnoStatus status = NoteUnsharedAttachments(copy->target, nullptr, &shown);
  if (status == kOk) corvel::AllowReplacing(&copy->carry, std::move(shown.removedAttachments));
  return status;
}

bool SameName(const char *a, const char *b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

}  // namespace

ZarnoStatus CopyRTItem(ZarnoRTItem *source, ZarnoRTItem *target, uint32_t sameNote, void * /*unused*/) {
  if (source == nullptr || target == nullptr || source->context == nullptr || target->context == nullptr ||
      source->noteHandle == 0 || target->noteHandle == 0 || source->itemName == nullptr ||
      target->itemName == nullptr || source->itemName[0] == '\0' || target->itemName[0] == '\0') {
    return corvel::kStatusArgument;
  }
  // The target's output list belongs to a rewrite of the target in progress.
  if (target->context->outputBody != nullptr) return corvel::kStatusArgument;

  CopyContext copy;
  copy.session = target->session;
  copy.source = source;
  copy.target = target;
  copy.sameNote = sameNote;
  ZarnoRTChunk chunk(target->session, target);
  copy.output.session = target->session;
  copy.output.chunk = &chunk;
  copy.output.writer.session = target->session;
  copy.output.writer.item = target;
  // Paragraphs in table cells keep their margins, as in the chunk engine's
  // own rewrites: only records appended into another table are fitted.
  copy.output.writer.restrictCellMargins = 1;
  copy.carry.sourceNote = source->noteHandle;
  copy.carry.targetNote = target->noteHandle;
  copy.carry.targetItemName = target->itemName;

  const corvel::FontTableSnapshot fonts(target->noteHandle);
  // The copy keeps every record of the source, skip switches too: a rewrite
  // of the target drops them, but the copy would then render otherwise.
  const uint32_t recordFilter = target->context->recordFilter;
  target->context->recordFilter = 0;
  ZarnoStatus status = kOk;
  if (sameNote == 0) status = target->MergeFontTables(source->noteHandle);
  if (status == kOk && sameNote == 0) status = AllowReplacingWhatOnlyTheTargetShows(&copy);
  if (status == kOk) status = CreateBodyItem(&copy.output.writer);
  if (status == kOk) {
    const BodyContext *cached = source->context->cachedBody;
    status = cached != nullptr ? CopyCachedRecords(&copy, cached) : CopyStoredItems(&copy);
  }
  if (status == kOk && sameNote == 0) status = corvel::EndFieldCapture(&copy.output, &copy.field);
  if (status == kOk) {
    StoreBodyItem(&copy.output.writer);
    BodyContext *output = target->context->outputBody;
    // The attachments and objects the old records show go with them, unless
    // the new records or another rich-text item of the note show them too.
    ChunkProcessState removal;
    removal.session = target->session;
    removal.writer.session = target->session;
    removal.writer.item = target;
    status = NoteUnsharedAttachments(target, output, &removal);
    // Every item of the target's name is replaced at once; a failure leaves
    // them.
    if (status == kOk) {
      status = corvel::ReplaceBodyItems(output, corvel::KeptItemFlags(target->noteHandle, target->itemName));
    }
    // The copy stands once the items are replaced: an attachment that cannot
    // be detached only stays behind in the note.
    if (status == kOk) DetachRemovedAttachments(&removal);
  }
  if (status != kOk) {
    UndoCarryOver(&copy.carry);
    corvel::UndoFieldCapture(&copy.field);
    if (sameNote == 0) {
      fonts.Restore();
      target->InitialFontTable();
    }
    CleanupBodyItems(&copy.output.writer, 0);
  }
  target->context->recordFilter = recordFilter;
  ReleaseOutput(&copy);
  if (copy.session != nullptr && copy.session->data != nullptr) copy.session->data->fontRemapIndicator = 0;
  return status;
}

ZarnoStatus CopyRTItem_OneCDRecord(const char *record, uint16_t signature, uint32_t length, void *context) {
  auto *copy = static_cast<CopyContext *>(context);
  if (copy == nullptr || record == nullptr) return corvel::kStatusArgument;
  // A field copied into another note is written again under a name of its
  // own there.
  if (copy->sameNote == 0) {
    bool taken = false;
    const ZarnoStatus status =
        corvel::CaptureFieldRecord(&copy->output, &copy->field, record, signature, length, &taken);
    if (status != kOk || taken) return status;
  }

  // Links into the source note's link table are written with their entry:
  // the table does not come along, not even within one note.
  if (corvel::RefersToLinkTable(record, signature, length)) {
    const ZarnoStatus status = corvel::WriteEmbeddedLink(copy->source->noteHandle, corvel::LinkTableChoice::kLinksFirst,
                                                         record, signature, length, &copy->output.writer);
    // A broken reference is shown and the record copied as it is.
    if (status != corvel::kStatusItemNotFound) return status;
    return WriteRecord(copy, record, signature, length);
  }
  if (copy->sameNote != 0) return WriteRecord(copy, record, signature, length);

  std::vector<char> changed;
  if (corvel::RemapTextRecord(copy->session, record, signature, length, &changed)) {
    return WriteRecord(copy, changed.data(), signature, changed.size());
  }
  const ZarnoStatus status = corvel::CarryNoteFiles(&copy->carry, record, signature, length, &changed);
  if (status != kOk) return status;
  return WriteRecord(copy, changed.data(), signature, changed.size());
}

ZarnoStatus CopyItemToNote(NotesHandle sourceNote, NotesHandle targetNote, const char *sourceName,
                           const char *targetName) {
  if (sourceNote == 0 || targetNote == 0 || sourceName == nullptr || sourceName[0] == '\0') {
    return corvel::kStatusBadDefinition;
  }
  if (targetName == nullptr || targetName[0] == '\0') targetName = sourceName;
  if (sourceNote == targetNote && SameName(sourceName, targetName)) return kOk;

  // Every value is read before anything of the target is removed.
  struct Value {
    uint16_t type;
    std::string bytes;
  };
  std::vector<Value> values;
  const auto sourceLength = static_cast<uint16_t>(std::strlen(sourceName));
  NotesBlockRef item = {}, value = {};
  uint16_t type = 0;
  uint32_t valueLength = 0;
  NotesStatus status = NotesFindItem(sourceNote, sourceName, sourceLength, &item, &type, &value, &valueLength);
  while (status == 0) {
    const char *bytes = static_cast<const char *>(NotesLockMemory(value.pool));
    if (bytes == nullptr) return NOTES_ERR_INVALID_HANDLE;
    // The value after its data-type word.
    values.push_back({type, valueLength >= 2 ? std::string(bytes + value.block + 2, valueLength - 2) : std::string()});
    NotesUnlockMemory(value.pool);
    status = NotesFindNextItem(sourceNote, item, sourceName, sourceLength, &item, &type, &value, &valueLength);
  }
  if (status != corvel::kStatusItemNotFound && status != corvel::kStatusRecordsEnd) return status;
  if (values.empty()) return kOk;

  const auto targetLength = static_cast<uint16_t>(std::strlen(targetName));
  status = NotesDeleteItem(targetNote, targetName, targetLength);
  if (status != 0 && status != corvel::kStatusItemNotFound) return status;
  for (const Value &copied : values) {
    status = NotesAppendItem(targetNote, 1, targetName, targetLength, copied.type, copied.bytes.data(),
                             static_cast<uint32_t>(copied.bytes.size()));
    if (status != 0) return status;
  }
  return kOk;
}
