// Copying an item's rich text into an item of a note the caller holds open.

#include <new>

#include "corvel/record_copy.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/item_internal.h"

ZarnoStatus ZarnoRTItem::CopyBackend(NotesHandle note, const char *name, int replace) {
  if (note == 0 || name == nullptr || name[0] == '\0') return corvel::kStatusBadDefinition;
  ZarnoRTItem *target = new (std::nothrow) ZarnoRTItem(session);
  if (target == nullptr) return corvel::kStatusArgument;
  if (target->context == nullptr) {
    delete target;
    return corvel::kStatusArgument;
  }
  // The target item is neither created nor blanked here: the copy replaces
  // it only once it has been built whole, so a copy that fails (or one that
  // reads the very item it writes) finds the target as it was.
  corvel::BorrowNoteUnconnected(target, note, name);
  if (target->errorCode != 0) {
    delete target;
    return corvel::kStatusArgument;
  }
  const uint32_t sameNote = databaseHandle == target->databaseHandle && noteHandle == target->noteHandle ? 1 : 0;
  if (corvel::ItemExists(target) && replace == 0) {
    delete target;
    return corvel::kOk;
  }
  // The faces the target note knows, which the font merge extends.
  target->InitialFontTable();
  ZarnoStatus result = CopyRTItem(this, target, sameNote, nullptr);
  if (result == corvel::kStatusNothingDone) result = corvel::kOk;
  if (result == corvel::kOk) {
    target->modified = 1;
    if (target->autoSave != 0 || (sameNote != 0 && autoSave != 0)) result = NotesUpdateNote(target->noteHandle, 1);
  }
  delete target;
  return result;
}
