// Copying an item's rich text into an item of a note the caller holds open.

#include <new>

#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/item_internal.h"

// Copies every record of one item into another (comes with the item copy).
ZarnoStatus CopyRTItem(ZarnoRTItem *source, ZarnoRTItem *target, uint32_t sameNote, void *unused);

ZarnoStatus ZarnoRTItem::CopyBackend(NotesHandle note, const char *name, int replace) {
  if (note == 0 || name == nullptr || name[0] == '\0') return corvel::kStatusBadDefinition;
  ZarnoRTItem *target = new (std::nothrow) ZarnoRTItem(session);
  if (target == nullptr) return corvel::kStatusArgument;
  if (target->context == nullptr) {
    delete target;
    return corvel::kStatusArgument;
  }
  target->CreateBackend(note, name, replace);
  if (target->defaultChunk == nullptr) target->defaultChunk = target->DefineChunk("Everything");
  const uint32_t sameNote = databaseHandle == target->databaseHandle && noteHandle == target->noteHandle ? 1 : 0;
  target->context->borrowedNote = 1;
  target->connected = 0;
  if (corvel::ItemExists(target)) {
    if (replace == 0) {
      delete target;
      return corvel::kOk;
    }
    target->connected = 1;
    target->InitialFontTable();
  }
  ZarnoStatus result = CopyRTItem(this, target, sameNote, nullptr);
  if (result == corvel::kStatusNothingDone) result = corvel::kOk;
  if (result == corvel::kOk) {
    target->modified = 1;
    if (target->autoSave != 0 || (sameNote != 0 && autoSave != 0)) result = NotesUpdateNote(target->noteHandle, 1);
  }
  delete target;
  return result;
}
