// Notes in memory: open, create, update, delete, copy, note information,
// identities, the encryption marker and data signatures.
#include "hooks.h"
#include "note.h"
#include "record_bytes.h"

#include <algorithm>
#include <cstring>
#include <map>

using namespace standin;

namespace standin {

// ---- The note object and its items ----

Note::~Note() {
  // The blocks of the items still in the note and those retired by removal or replacement are
  // destroyed together when the note object goes; a removed slot holds 0 and is skipped by the
  // walk.
  for (const NoteItem &item : items) DestroyMemoryBlock(item.value);
  for (NotesHandle block : retired) DestroyMemoryBlock(block);
}

Note *FindNote(NotesHandle note) { return Lookup<Note>(note, HandleKind::Note); }

// A closed handle that no database answers to is still given back as it was. Only a handle that
// now names a different database yields 0, so callers never receive another database's handle.
NotesHandle DatabaseHandleOf(const Note &note) {
  const DatabaseRef named = FindDatabase(note.dbHandle);
  return named == nullptr || named == note.db ? note.dbHandle : 0;
}

const char *ItemData(const NoteItem &item) {
  MemoryBlock *block = FindMemory(item.value);
  return block != nullptr ? block->data : nullptr;
}

uint16_t ItemType(const NoteItem &item) {
  const char *data = ItemData(item);
  // Fewer than two bytes hold no type word, so such an item, or one whose block is gone, reads as
  // type 0.
  return data != nullptr && item.length >= 2 ? GetU16(data) : 0;
}

NotesStatus CheckItemName(const char *name, size_t nameLength) {
  // A null name or an empty one is an argument error. Only a name over 255 bytes gets the too-long
  // status.
  if (name == nullptr || nameLength == 0) return NOTES_ERR_ARGUMENT;
  if (nameLength > kMaxItemName) return NOTES_ERR_NAME_TOO_LONG;
  return 0;
}

size_t ItemNameHash::operator()(std::string_view name) const {
  // Letters are lowered before they are mixed in, so two names that NameEquals finds equal always
  // hash alike, as the case-blind map needs.
  size_t hash = 14695981039346656037ull;  // FNV-1a over the name in lower case
  for (char c : name) hash = (hash ^ LowerAscii(c)) * 1099511628211ull;
  return hash;
}

// Slots are indexed in rising order, so each name's list stays sorted. The binary searches in Find
// and Remove rely on that order.
void ItemList::Index(size_t slot) { byName_[slots_[slot].name].push_back(static_cast<uint32_t>(slot)); }

// The caller must give a serial above every slot's, since SlotAfter searches the slots as sorted
// by serial.
void ItemList::push_back(NoteItem item) {
  slots_.push_back(std::move(item));
  if (indexed_) {
    Index(slots_.size() - 1);
  } else if (slots_.size() > kIndexFrom) {
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
      if (!slots_[slot].removed) Index(slot);
    }
    indexed_ = true;
  }
}

void ItemList::Remove(size_t slot) {
  NoteItem &item = slots_[slot];
  // Removing a slot twice does nothing.
  if (item.removed) return;
  // The slot is found in its name's sorted list by binary search. The name's key is dropped once
  // its list empties, so a later search for that name finds no key.
  const auto named = indexed_ ? byName_.find(std::string_view(item.name)) : byName_.end();
  if (named != byName_.end()) {
    std::vector<uint32_t> &slots = named->second;
    const auto at = std::lower_bound(slots.begin(), slots.end(), static_cast<uint32_t>(slot));
    if (at != slots.end() && *at == slot) slots.erase(at);
    if (slots.empty()) byName_.erase(named);
  }
  item.removed = true;
  // The value is zeroed without being freed: the caller must take it first, as RemoveItemAt does
  // by retiring it.
  item.value = 0;
  std::string().swap(item.name);
}

int ItemList::Find(const char *name, size_t nameLength, size_t start) const {
  // A null name is searched as the empty name. In the walk below that matches only removed slots,
  // which the removed test rejects.
  if (name == nullptr) nameLength = 0;
  const std::string_view wanted(name != nullptr ? name : "", nameLength);
  if (!indexed_) {
    // A removed item has no name, and a name has one byte at least.
    for (size_t slot = start; slot < slots_.size(); ++slot) {
      if (NameEquals(slots_[slot].name, wanted) && !slots_[slot].removed) return static_cast<int>(slot);
    }
    return -1;
  }
  const auto named = byName_.find(wanted);
  if (named == byName_.end()) return -1;
  const std::vector<uint32_t> &slots = named->second;
  // The first indexed slot at or after start; e.g. slots {3, 9, 40} with start 10 give 40.
  const auto at = std::lower_bound(slots.begin(), slots.end(), start);
  return at == slots.end() ? -1 : static_cast<int>(*at);
}

int ItemList::FindSerial(uint32_t serial) const {
  // Serials are whole numbers, so the first slot above serial − 1 is the first whose serial is at
  // least serial. E.g. serials 1, 2, 5 and serial 5: SlotAfter(4) is slot 2, which matches. Serial
  // 0 wraps to the largest value and gives -1.
  const size_t slot = SlotAfter(serial - 1);
  return slot < slots_.size() && slots_[slot].serial == serial && !slots_[slot].removed ? static_cast<int>(slot) : -1;
}

size_t ItemList::SlotAfter(uint32_t serial) const {
  // A binary search over all slots, removed ones included, which is sound only because serials
  // rise with the slot.
  const auto at = std::upper_bound(slots_.begin(), slots_.end(), serial,
                                   [](uint32_t value, const NoteItem &item) { return value < item.serial; });
  return static_cast<size_t>(at - slots_.begin());
}

size_t ItemList::After(uint32_t serial) const {
  // From the first slot above serial, removed slots are stepped over one by one until a live slot
  // or the end.
  size_t slot = SlotAfter(serial);
  while (slot < slots_.size() && slots_[slot].removed) ++slot;
  return slot;
}

std::vector<size_t> ItemList::SlotsOf(const char *name, size_t nameLength, size_t below) const {
  std::vector<size_t> found;
  if (!indexed_) {
    // Without the index, each step searches on from just past the last hit and stops at the first
    // slot at or above below.
    for (int slot = Find(name, nameLength, 0); slot >= 0 && static_cast<size_t>(slot) < below;
         slot = Find(name, nameLength, static_cast<size_t>(slot) + 1)) {
      found.push_back(static_cast<size_t>(slot));
    }
    return found;
  }
  const auto named = byName_.find(std::string_view(name, nameLength));
  if (named == byName_.end()) return found;
  // The name's list is already in slot order, so the result comes out in item order without
  // sorting.
  for (uint32_t slot : named->second) {
    if (slot < below) found.push_back(slot);
  }
  return found;
}

int FindItemIndex(const Note &note, const char *name, size_t nameLength, size_t start) {
  return note.items.Find(name, nameLength, start);
}

int FindItemBySerial(const Note &note, uint16_t serial) { return note.items.FindSerial(serial); }

namespace {

NotesStatus NextSerial(Note &note, uint16_t *serial) {
  // Serials are 16 bits, so after 65,535 the note takes no more items; the counter is never wound
  // back.
  if (note.nextSerial > 0xFFFF) return NOTES_ERR_NO_MEMORY;
  *serial = static_cast<uint16_t>(note.nextSerial++);
  return 0;
}

}  // namespace

NotesStatus AppendItemCopy(Note &note, uint16_t flags, const char *name, size_t nameLength, uint16_t type,
                           const void *value, size_t valueLength, uint16_t *serial) {
  NotesStatus status = CheckItemName(name, nameLength);
  if (status != 0) return status;
  if (value == nullptr && valueLength > 0) return NOTES_ERR_ARGUMENT;
  // The type word takes two of the 65,535 bytes, so a value may hold at most 65,533 bytes.
  if (valueLength > kMaxValueLength - 2) return NOTES_ERR_ITEM_TOO_BIG;
  // The serial limit is checked before anything is allocated, so a refusal leaves no block behind
  // and the NextSerial call below cannot fail.
  if (note.nextSerial > 0xFFFF) return NOTES_ERR_NO_MEMORY;
  NotesHandle block = 0;
  status = AllocateMemoryBlock(HandleKind::Memory, valueLength + 2, &block);
  if (status != 0) return status;
  MemoryBlock *memory = FindMemory(block);
  PutU16(memory->data, 0, type);
  if (valueLength > 0) std::memcpy(memory->data + 2, value, valueLength);
  // Marking the block as the note's ties its life to the note, which frees it on close.
  memory->ownerNote = note.self;
  NoteItem item;
  // Serials rise with each append, which keeps ItemList's slots sorted as SlotAfter requires.
  NextSerial(note, &item.serial);
  item.name.assign(name, nameLength);
  item.flags = flags;
  item.value = block;
  item.length = static_cast<uint32_t>(valueLength + 2);
  note.items.push_back(std::move(item));
  // The serial is read from the appended slot, since the item itself was moved into the list.
  if (serial != nullptr) *serial = note.items.back().serial;
  return 0;
}

NotesStatus AppendItemBlock(Note &note, uint16_t flags, const char *name, size_t nameLength, NotesHandle block,
                            uint32_t valueLength, uint16_t *serial) {
  NotesStatus status = CheckItemName(name, nameLength);
  if (status != 0) return status;
  MemoryBlock *memory = FindMemory(block);
  if (memory == nullptr) return NOTES_ERR_INVALID_HANDLE;
  // A block that already belongs to a note is refused, so no block is ever the value of two items.
  if (memory->ownerNote != 0) return NOTES_ERR_HANDLE_OWNED;
  // The value must hold at least the type word and must fit in the block; the block may be larger
  // than the value.
  if (valueLength < 2 || valueLength > memory->size) return NOTES_ERR_ARGUMENT;
  if (valueLength > kMaxValueLength) return NOTES_ERR_ITEM_TOO_BIG;
  if (note.nextSerial > 0xFFFF) return NOTES_ERR_NO_MEMORY;
  memory->ownerNote = note.self;
  NoteItem item;
  NextSerial(note, &item.serial);
  item.name.assign(name, nameLength);
  item.flags = flags;
  item.value = block;
  item.length = valueLength;
  note.items.push_back(std::move(item));
  if (serial != nullptr) *serial = note.items.back().serial;
  return 0;
}

void RemoveItemAt(Note &note, size_t index) {
  // The value is retired before Remove clears the slot's handle, so the block stays alive until
  // the note is closed.
  note.retired.push_back(note.items[index].value);
  note.items.Remove(index);
}

size_t RemoveItems(Note &note, const char *name, size_t nameLength) {
  size_t removed = 0;
  // After each removal the search starts again at the same slot; removed slots are skipped, so the
  // next match comes from there on.
  for (int i = FindItemIndex(note, name, nameLength); i >= 0; i = FindItemIndex(note, name, nameLength, i)) {
    RemoveItemAt(note, static_cast<size_t>(i));
    ++removed;
  }
  return removed;
}

NotesStatus ReplaceItemValue(Note &note, size_t index, uint16_t type, const void *value, size_t valueLength) {
  // As in AppendItemCopy, the type word counts toward the limit, so the value is capped at 65,533
  // bytes.
  if (valueLength > kMaxValueLength - 2) return NOTES_ERR_ITEM_TOO_BIG;
  NoteItem &item = note.items[index];
  MemoryBlock *memory = FindMemory(item.value);
  // The block is resized in place only when nobody holds it locked. Its record is then looked up
  // again rather than the earlier pointer reused.
  if (memory != nullptr && memory->lockCount == 0 && ResizeMemoryBlock(item.value, valueLength + 2) == 0) {
    memory = FindMemory(item.value);
  } else {
    // A caller still holds the old value locked: it keeps it until the note closes.
    NotesHandle block = 0;
    NotesStatus status = AllocateMemoryBlock(HandleKind::Memory, valueLength + 2, &block);
    if (status != 0) return status;
    // The old block goes to the retired list, not freed, since a lock on it may still be held. The
    // item keeps its slot and serial and only its value handle changes.
    note.retired.push_back(item.value);
    item.value = block;
    memory = FindMemory(block);
    memory->ownerNote = note.self;
  }
  PutU16(memory->data, 0, type);
  if (valueLength > 0) std::memcpy(memory->data + 2, value, valueLength);
  item.length = static_cast<uint32_t>(valueLength + 2);
  return 0;
}

std::vector<StoredItem> StoredItemsOf(const Note &note) {
  std::vector<StoredItem> items;
  items.reserve(note.items.size());
  // The iterator skips removed slots, so only live items are stored, in item order.
  for (const NoteItem &item : note.items) {
    StoredItem stored;
    stored.name = item.name;
    stored.flags = item.flags;
    const char *data = ItemData(item);
    stored.type = ItemType(item);
    // The type word is stripped; a value of two bytes or less is stored as an empty string.
    if (data != nullptr && item.length > 2) stored.value.assign(data + 2, item.length - 2);
    items.push_back(std::move(stored));
  }
  return items;
}

NotesStatus MakeNoteFromRecord(const DatabaseRef &db, NotesHandle dbHandle, NoteRecord &record,
                               NotesHandle *noteHandle) {
  auto object = std::make_unique<Note>();
  Note *note = object.get();
  note->db = db;
  note->dbHandle = dbHandle;
  note->id = record.id;
  // Setting storedId to the record's id marks the note as stored, which WriteNoteNow reads as
  // wasStored.
  note->storedId = record.id;
  note->oid = NotesOid{record.unid, record.sequence, record.modified};
  note->created = record.created;
  note->noteClass = record.noteClass;
  note->profile = record.profile;
  note->profileName = record.profileName;
  note->profileUser = record.profileUser;
  // The handle is made before the items so that each value block can name it as its owner.
  NotesHandle handle = NewHandle(HandleKind::Note, std::move(object));
  if (handle == 0) return NOTES_ERR_NO_MEMORY;
  note->self = handle;
  for (const StoredItem &item : record.items) {
    // Stored rows were checked when written; a row that breaks the limits
    // now (a damaged file) is still loaded as it is, never cut.
    NotesHandle block = 0;
    NotesStatus status = AllocateMemoryBlock(HandleKind::Memory, item.value.size() + 2, &block);
    // A record with more than 65,535 items fails here. The fresh block is freed first, since it is
    // not yet in the note.
    if (status == 0 && note->nextSerial > 0xFFFF) {
      DestroyMemoryBlock(block);
      status = NOTES_ERR_NO_MEMORY;
    }
    if (status != 0) {
      // The same release that NotesCloseNote uses drops the partly loaded note; the blocks already
      // in its items go with it through the note's destructor.
      ReleaseHandle(handle, HandleKind::Note);
      return status;
    }
    MemoryBlock *memory = FindMemory(block);
    PutU16(memory->data, 0, item.type);
    if (!item.value.empty()) std::memcpy(memory->data + 2, item.value.data(), item.value.size());
    memory->ownerNote = handle;
    NoteItem loaded;
    // Loaded items get serials from 1 in record order, whatever serials they had when last open.
    NextSerial(*note, &loaded.serial);
    loaded.name = item.name;
    loaded.flags = item.flags;
    loaded.value = block;
    loaded.length = static_cast<uint32_t>(item.value.size() + 2);
    note->items.push_back(std::move(loaded));
  }
  *noteHandle = handle;
  return 0;
}

namespace {

// The default view (0x8008): the view design note with the lowest note id.
NotesStatus ResolveNoteId(Database &db, NotesNoteId id, NotesNoteId *resolved) {
  // Every id but the default view passes through unchanged.
  if (id != NOTES_ID_DEFAULT_VIEW) {
    *resolved = id;
    return 0;
  }
  Statement row(db.conn, "SELECT MIN(note_id) FROM notes WHERE class = 8 AND profile_name IS NULL");
  if (!row.ok() || row.Step() != SQLITE_ROW) return NOTES_ERR_DB_IO;
  // A NULL minimum means the database has no view note, so the default view is not found.
  if (row.IsNull(0)) return NOTES_ERR_NOTE_NOT_FOUND;
  *resolved = static_cast<NotesNoteId>(row.Int(0));
  return 0;
}

}  // namespace

NotesStatus OpenNoteQuiet(NotesHandle dbHandle, NotesNoteId id, NotesHandle *note) {
  Guard guard(GlobalMutex());
  if (note == nullptr) return NOTES_ERR_ARGUMENT;
  *note = 0;
  DatabaseRef db = FindDatabase(dbHandle);
  if (db == nullptr) return NOTES_ERR_INVALID_HANDLE;
  // The resolved id overwrites the parameter, so the read and the note both see the real id.
  NotesStatus status = ResolveNoteId(*db, id, &id);
  if (status != 0) return status;
  NoteRecord record;
  status = ReadNoteRecord(*db, id, true, &record);
  if (status != 0) return status;
  return MakeNoteFromRecord(db, dbHandle, record, note);
}

NotesStatus OpenNoteByUnidQuiet(NotesHandle dbHandle, const NotesUnid &unid, NotesHandle *note) {
  Guard guard(GlobalMutex());
  if (note == nullptr) return NOTES_ERR_ARGUMENT;
  *note = 0;
  DatabaseRef db = FindDatabase(dbHandle);
  if (db == nullptr) return NOTES_ERR_INVALID_HANDLE;
  NoteRecord record;
  NotesStatus status = ReadNoteRecordByUnid(*db, unid, true, &record);
  if (status != 0) return status;
  return MakeNoteFromRecord(db, dbHandle, record, note);
}

NotesStatus ListNoteItems(NotesHandle noteHandle, std::vector<ItemView> *items) {
  Guard guard(GlobalMutex());
  if (items == nullptr) return NOTES_ERR_ARGUMENT;
  Note *note = FindNote(noteHandle);
  if (note == nullptr) return NOTES_ERR_INVALID_HANDLE;
  items->clear();
  for (const NoteItem &item : note->items) {
    ItemView view;
    view.name = item.name;
    view.type = ItemType(item);
    view.flags = item.flags;
    // The item is named by its note's handle and serial, the value by its own block handle at
    // offset 0.
    view.item = NotesBlockRef{noteHandle, item.serial};
    view.value = NotesBlockRef{item.value, 0};
    // The data pointer is taken from the value block as it stands now. A later replacement may
    // give the item a new block, but the old one stays retired until close.
    view.data = ItemData(item);
    view.length = item.length;
    items->push_back(std::move(view));
  }
  return 0;
}

NotesStatus NoteCreatedTime(NotesHandle noteHandle, NotesTime *created) {
  Guard guard(GlobalMutex());
  if (created == nullptr) return NOTES_ERR_ARGUMENT;
  Note *note = FindNote(noteHandle);
  if (note == nullptr) return NOTES_ERR_INVALID_HANDLE;
  *created = note->created;
  return 0;
}

}  // namespace standin

namespace {

// The write step of an update: one transaction, then the note in memory
// takes its new id, sequence and modification time.
NotesStatus WriteNoteNow(NotesHandle noteHandle) {
  Guard guard(GlobalMutex());
  Note *note = FindNote(noteHandle);
  if (note == nullptr) return NOTES_ERR_INVALID_HANDLE;
  NoteWrite write;
  write.id = note->id;
  // A note counts as stored only if its id is still the one it was loaded or last saved under. A
  // new note, or one whose id was changed through NotesSetNoteInfo, is written as not stored.
  write.wasStored = note->storedId != 0 && note->storedId == note->id;
  write.unid = note->oid.unid;
  write.sequence = note->oid.sequence;
  write.modified = Now();
  write.created = note->created;
  write.noteClass = note->noteClass;
  write.profile = note->profile;
  write.profileName = note->profileName;
  write.profileUser = note->profileUser;
  write.items = StoredItemsOf(*note);
  NotesNoteId storedId = 0;
  uint32_t sequence = 0;
  NotesStatus status = WriteNote(*note->db, write, &storedId, &sequence);
  if (status != 0) return status;
  // The new id, sequence and time are taken only after a successful write, so a failed write
  // leaves the note in memory as it was.
  note->id = storedId;
  note->storedId = storedId;
  note->oid.sequence = sequence;
  note->oid.sequenceTime = write.modified;
  return 0;
}

// The global lock is taken only for short look-ups and is not held while hooks and drivers run.
NotesStatus UpdateWithHooks(const char *operation, NotesHandle noteHandle, uint32_t flags, uint16_t eventId) {
  {
    Guard guard(GlobalMutex());
    if (FindNote(noteHandle) == nullptr) return Trace(operation, NOTES_ERR_INVALID_HANDLE);
  }
  // The hooks see the flags in full; the drivers below get only their low 16 bits.
  uintptr_t args[2] = {noteHandle, flags};
  NotesStatus status = FireUpdateBefore(eventId, args);
  if (status != 0) return Trace(operation, status);

  NotesHandle dbHandle;
  NotesNoteId id;
  {
    Guard guard(GlobalMutex());
    Note *note = FindNote(noteHandle);  // a handler may have closed it
    if (note == nullptr) return Trace(operation, NOTES_ERR_INVALID_HANDLE);
    dbHandle = DatabaseHandleOf(*note);
    id = note->id;
  }
  // For the extended update, flag bits above 16 never reach the drivers.
  uint16_t driverFlags = static_cast<uint16_t>(flags);
  status = CallDriversNoteUpdate(dbHandle, id, noteHandle, &driverFlags);
  if (status != 0) return Trace(operation, status);

  status = WriteNoteNow(noteHandle);
  // The after-hooks run with the write's status, success or not. They do not run when a
  // before-hook or a driver refused the update.
  FireUpdateAfter(eventId, status, args);
  return Trace(operation, status);
}

// Calls of the note opens that fire hooks (NotesStandInNoteOpens).
uint64_t g_noteOpens = 0;

template <class Open>
NotesStatus OpenWithHooks(const char *operation, uint16_t eventId, NotesHandle db, uint32_t flags,
                          NotesHandle *note, uintptr_t *args, Open open) {
  {
    Guard guard(GlobalMutex());
    // Every call is counted, including ones whose open then fails.
    ++g_noteOpens;
  }
  // The open runs outside this function's lock; OpenNoteQuiet and OpenNoteByUnidQuiet take the
  // lock themselves.
  NotesStatus status = open();
  // The open hooks get the status whether the open succeeded or not.
  FireOpenHooks(eventId, status, args);
  if (status == 0) {
    NotesNoteId id = 0;
    {
      Guard guard(GlobalMutex());
      // The note is looked up again after the hooks, since they may have closed it; its id then
      // stays 0.
      Note *opened = FindNote(*note);
      if (opened != nullptr) id = opened->id;
    }
    // Drivers are told only of a successful open that still has a handle.
    if (*note != 0) CallDriversNoteOpen(db, id, *note, static_cast<uint16_t>(flags));
  }
  return Trace(operation, status);
}

// The 19-byte attachment key that NotesDecryptNote gives: 0x01, the UNID, two zero bytes.
constexpr size_t kAttachmentKeySize = 19;

}  // namespace

extern "C" {

NOTES_API NotesStatus NotesOpenNote(NotesHandle db, NotesNoteId id, uint16_t flags, NotesHandle *note) {
  if (note == nullptr) return Trace("NotesOpenNote", NOTES_ERR_ARGUMENT);
  *note = 0;
  // The hook arguments carry the caller's output pointer, so a hook can read or change the handle
  // written there.
  uintptr_t args[4] = {db, id, flags, reinterpret_cast<uintptr_t>(note)};
  return OpenWithHooks("NotesOpenNote", NOTES_EM_OPEN_NOTE, db, flags, note, args,
                       [&] { return OpenNoteQuiet(db, id, note); });
}

NOTES_API NotesStatus NotesOpenNoteWithFlags(NotesHandle db, NotesNoteId id, uint32_t flags, NotesHandle *note) {
  if (note == nullptr) return Trace("NotesOpenNoteWithFlags", NOTES_ERR_ARGUMENT);
  *note = 0;
  // The two slots between the flags and the output pointer are always 0 here.
  uintptr_t args[6] = {db, id, flags, 0, 0, reinterpret_cast<uintptr_t>(note)};
  return OpenWithHooks("NotesOpenNoteWithFlags", NOTES_EM_OPEN_NOTE_WITH_FLAGS, db, flags, note, args,
                       [&] { return OpenNoteQuiet(db, id, note); });
}

NOTES_API NotesStatus NotesOpenNoteByUnid(NotesHandle db, const NotesUnid *unid, uint16_t flags, NotesHandle *note) {
  if (note == nullptr || unid == nullptr) return Trace("NotesOpenNoteByUnid", NOTES_ERR_ARGUMENT);
  *note = 0;
  uintptr_t args[4] = {db, reinterpret_cast<uintptr_t>(unid), flags, reinterpret_cast<uintptr_t>(note)};
  return OpenWithHooks("NotesOpenNoteByUnid", NOTES_EM_OPEN_NOTE_BY_UNID, db, flags, note, args,
                       [&] { return OpenNoteByUnidQuiet(db, *unid, note); });
}

NOTES_API uint64_t NotesStandInNoteOpens(void) {
  Guard guard(GlobalMutex());
  return g_noteOpens;
}

// This is an open without hooks, drivers or a count in NotesStandInNoteOpens.
NOTES_API NotesStatus NotesStandInOpenNoteQuiet(NotesHandle db, NotesNoteId id, NotesHandle *note) {
  return Trace("NotesStandInOpenNoteQuiet", OpenNoteQuiet(db, id, note));
}

NOTES_API NotesStatus NotesCloseNote(NotesHandle note) {
  Guard guard(GlobalMutex());
  Note *open = FindNote(note);
  if (open == nullptr) return Trace("NotesCloseNote", NOTES_ERR_INVALID_HANDLE);
  // Only the first locked value is traced. The note is released anyway and all of its blocks go
  // with it.
  for (const NoteItem &item : open->items) {
    MemoryBlock *block = FindMemory(item.value);
    if (block != nullptr && block->lockCount > 0) {
      TraceText("standin: NotesCloseNote: value of item " + item.name + " is still locked");
      break;
    }
  }
  ReleaseHandle(note, HandleKind::Note);
  return 0;
}

NOTES_API NotesStatus NotesCreateNote(NotesHandle db, NotesHandle *note) {
  Guard guard(GlobalMutex());
  if (note == nullptr) return Trace("NotesCreateNote", NOTES_ERR_ARGUMENT);
  *note = 0;
  DatabaseRef database = FindDatabase(db);
  if (database == nullptr) return Trace("NotesCreateNote", NOTES_ERR_INVALID_HANDLE);
  // The UNID is drawn before the note exists, so a failure leaves nothing to release.
  NotesUnid unid;
  NotesStatus status = NewUnid(*database, &unid);
  if (status != 0) return Trace("NotesCreateNote", status);
  auto object = std::make_unique<Note>();
  Note *created = object.get();
  created->db = database;
  created->dbHandle = db;
  NotesTime now = Now();
  // A new note has id 0, storedId 0, sequence 0 and no items. Its first update writes it as not
  // stored and gives it an id.
  created->oid = NotesOid{unid, 0, now};
  created->created = now;
  NotesHandle handle = NewHandle(HandleKind::Note, std::move(object));
  if (handle == 0) return Trace("NotesCreateNote", NOTES_ERR_NO_MEMORY);
  created->self = handle;
  *note = handle;
  return 0;
}

NOTES_API NotesStatus NotesUpdateNote(NotesHandle note, uint16_t flags) {
  return UpdateWithHooks("NotesUpdateNote", note, flags, NOTES_EM_UPDATE_NOTE);
}

NOTES_API NotesStatus NotesStandInUpdateNoteExtended(NotesHandle note, uint32_t flags) {
  return UpdateWithHooks("NotesStandInUpdateNoteExtended", note, flags, NOTES_EM_UPDATE_NOTE_EXTENDED);
}

NOTES_API NotesStatus NotesDeleteNote(NotesHandle db, NotesNoteId id, uint16_t) {
  Guard guard(GlobalMutex());
  DatabaseRef database = FindDatabase(db);
  if (database == nullptr) return Trace("NotesDeleteNote", NOTES_ERR_INVALID_HANDLE);
  NoteRecord record;
  // The note is read first and deleted only if that read succeeds, so the read's status is what a
  // caller gets for an id that cannot be read.
  NotesStatus status = ReadNoteRecord(*database, id, false, &record);
  if (status == 0) status = DeleteNotes(*database, {id});
  return Trace("NotesDeleteNote", status);
}

NOTES_API NotesStatus NotesCopyNote(NotesHandle note, NotesHandle *copy) {
  Guard guard(GlobalMutex());
  if (copy == nullptr) return Trace("NotesCopyNote", NOTES_ERR_ARGUMENT);
  *copy = 0;
  Note *source = FindNote(note);
  if (source == nullptr) return Trace("NotesCopyNote", NOTES_ERR_INVALID_HANDLE);
  NoteRecord record;
  record.id = source->id;
  record.unid = source->oid.unid;
  record.sequence = source->oid.sequence;
  record.modified = source->oid.sequenceTime;
  record.created = source->created;
  record.noteClass = source->noteClass;
  record.profile = source->profile;
  record.profileName = source->profileName;
  record.profileUser = source->profileUser;
  // The copy is built from the stored form, so it gets new value blocks and serials from 1.
  // Removed slots and retired blocks are not carried over.
  record.items = StoredItemsOf(*source);
  NotesHandle made = 0;
  NotesStatus status = MakeNoteFromRecord(source->db, source->dbHandle, record, &made);
  if (status != 0) return Trace("NotesCopyNote", status);
  Note *target = FindNote(made);
  // MakeNoteFromRecord marks the copy as stored under its id. Copying storedId restores the
  // source's state, e.g. a never-stored source (0) gives a copy that is written as new.
  target->storedId = source->storedId;
  *copy = made;
  return 0;
}

NOTES_API NotesStatus NotesCopyNoteToDatabase(NotesHandle srcDb, const void *, const void *, NotesNoteId id,
                                              NotesHandle dstDb, NotesNoteId *newId, NotesOid *newOid, void *,
                                              void *) {
  Guard guard(GlobalMutex());
  DatabaseRef source = FindDatabase(srcDb);
  DatabaseRef target = FindDatabase(dstDb);
  if (source == nullptr || target == nullptr) return Trace("NotesCopyNoteToDatabase", NOTES_ERR_INVALID_HANDLE);
  NoteRecord record;
  NotesStatus status = ReadNoteRecord(*source, id, true, &record);
  if (status != 0) return Trace("NotesCopyNoteToDatabase", status);

  // The object copies and the note write below share one transaction on the target, which counts
  // only once Commit succeeds.
  Transaction tx(target->conn);
  if (!tx.ok()) return Trace("NotesCopyNoteToDatabase", NOTES_ERR_DB_IO);
  NoteWrite write;
  std::map<uint32_t, uint32_t> copied;  // object id in the source -> its copy in the target
  for (StoredItem &item : record.items) {
    std::set<uint32_t> refs;
    // CollectObjectRefs is given the value with its type word in front, as item values are held in
    // memory.
    std::string typed(2, '\0');
    PutU16(typed.data(), 0, item.type);
    typed += item.value;
    CollectObjectRefs(item.name, item.type, typed.data(), typed.size(), &refs);
    if (refs.empty()) continue;
    // Only the lowest object id an item refers to is copied, since a std::set is ordered.
    uint32_t old = *refs.begin();
    auto done = copied.find(old);
    // The map copies each source object once, so two items naming the same object end up naming
    // one copy.
    if (done == copied.end()) {
      std::string bytes;
      uint32_t newObject = 0;
      status = ObjectRead(*source, old, &bytes);
      if (status == 0) status = ObjectCreate(*target, 1, bytes.data(), bytes.size(), &newObject);
      if (status != 0) return Trace("NotesCopyNoteToDatabase", status);
      done = copied.emplace(old, newObject).first;
    }
    // The new object id is written into the stored value, which has no type word, at
    // fileobj::kObjectId.
    PutU32(item.value.data(), fileobj::kObjectId, done->second);
  }
  NoteRecord existing;
  status = ReadNoteRecordByUnid(*target, record.unid, false, &existing);
  // A UNID already present in the target gets a fresh one. A not-found result is the normal case
  // and is turned into success.
  if (status == 0) status = NewUnid(*target, &record.unid);
  else if (status == NOTES_ERR_NOTE_NOT_FOUND) status = 0;
  if (status != 0) return Trace("NotesCopyNoteToDatabase", status);

  write.unid = record.unid;
  write.modified = Now();
  write.created = record.created;
  write.noteClass = record.noteClass;
  write.profile = record.profile;
  write.profileName = record.profileName;
  write.profileUser = record.profileUser;
  write.items = std::move(record.items);
  NotesNoteId storedId = 0;
  uint32_t sequence = 0;
  status = WriteNote(*target, write, &storedId, &sequence);
  if (status != 0) return Trace("NotesCopyNoteToDatabase", status);
  if (!tx.Commit()) return Trace("NotesCopyNoteToDatabase", NOTES_ERR_DB_IO);
  if (newId != nullptr) *newId = storedId;
  if (newOid != nullptr) *newOid = NotesOid{write.unid, sequence, write.modified};
  return 0;
}

NOTES_API void NotesGetNoteInfo(NotesHandle note, uint16_t member, void *value) {
  Guard guard(GlobalMutex());
  Note *open = FindNote(note);
  if (open == nullptr || value == nullptr) {
    // Both failures are only traced, since this call returns nothing; the output buffer is left
    // untouched.
    Trace("NotesGetNoteInfo", open == nullptr ? NOTES_ERR_INVALID_HANDLE : NOTES_ERR_ARGUMENT);
    return;
  }
  switch (member) {
    case NOTES_INFO_DB: {
      const NotesHandle db = DatabaseHandleOf(*open);
      // The database handle is given through DatabaseHandleOf, so a handle that now names another
      // database comes out as 0.
      std::memcpy(value, &db, sizeof db);
      break;
    }
    // Each member is copied at its own size, so the caller's buffer must be at least that size. An
    // unknown member leaves it unwritten.
    case NOTES_INFO_ID: std::memcpy(value, &open->id, sizeof open->id); break;
    case NOTES_INFO_OID: std::memcpy(value, &open->oid, sizeof open->oid); break;
    case NOTES_INFO_CLASS: std::memcpy(value, &open->noteClass, sizeof open->noteClass); break;
    case NOTES_INFO_MODIFIED: std::memcpy(value, &open->oid.sequenceTime, sizeof open->oid.sequenceTime); break;
    default: break;
  }
}

NOTES_API void NotesSetNoteInfo(NotesHandle note, uint16_t member, const void *value) {
  Guard guard(GlobalMutex());
  Note *open = FindNote(note);
  if (open == nullptr || value == nullptr) {
    Trace("NotesSetNoteInfo", open == nullptr ? NOTES_ERR_INVALID_HANDLE : NOTES_ERR_ARGUMENT);
    return;
  }
  switch (member) {
    // Only the id, OID and class can be set. A changed id makes the next update write the note as
    // not stored.
    case NOTES_INFO_ID: std::memcpy(&open->id, value, sizeof open->id); break;
    case NOTES_INFO_OID: std::memcpy(&open->oid, value, sizeof open->oid); break;
    case NOTES_INFO_CLASS: std::memcpy(&open->noteClass, value, sizeof open->noteClass); break;
    default: break;
  }
}

NOTES_API NotesStatus NotesGetNoteIdentity(NotesHandle db, NotesNoteId id, NotesOid *oid) {
  Guard guard(GlobalMutex());
  if (oid == nullptr) return Trace("NotesGetNoteIdentity", NOTES_ERR_ARGUMENT);
  DatabaseRef database = FindDatabase(db);
  if (database == nullptr) return Trace("NotesGetNoteIdentity", NOTES_ERR_INVALID_HANDLE);
  // The default-view id is resolved here too; a failure skips the read and is traced below.
  NotesStatus status = ResolveNoteId(*database, id, &id);
  NoteRecord record;
  if (status == 0) status = ReadNoteRecord(*database, id, false, &record);
  if (status != 0) return Trace("NotesGetNoteIdentity", status);
  *oid = NotesOid{record.unid, record.sequence, record.modified};
  return 0;
}

NOTES_API NotesStatus NotesNewOriginatorId(NotesHandle db, NotesOid *oid) {
  Guard guard(GlobalMutex());
  if (oid == nullptr) return Trace("NotesNewOriginatorId", NOTES_ERR_ARGUMENT);
  DatabaseRef database = FindDatabase(db);
  if (database == nullptr) return Trace("NotesNewOriginatorId", NOTES_ERR_INVALID_HANDLE);
  NotesUnid unid;
  NotesStatus status = NewUnid(*database, &unid);
  if (status != 0) return Trace("NotesNewOriginatorId", status);
  *oid = NotesOid{unid, 0, Now()};
  return 0;
}

NOTES_API NotesBool NotesIsNoteEncrypted(NotesHandle note) {
  Guard guard(GlobalMutex());
  Note *open = FindNote(note);
  // An unknown handle reads as not encrypted, without a trace.
  if (open == nullptr) return 0;
  // Any $Seal item marks the note as encrypted.
  return FindItemIndex(*open, "$Seal", 5) >= 0 ? 1 : 0;
}

NOTES_API NotesStatus NotesDecryptNote(NotesHandle note, uint16_t, void *key) {
  Guard guard(GlobalMutex());
  Note *open = FindNote(note);
  if (open == nullptr) return Trace("NotesDecryptNote", NOTES_ERR_INVALID_HANDLE);
  // Decrypting drops every $Seal item, so NotesIsNoteEncrypted then gives 0.
  RemoveItems(*open, "$Seal", 5);
  if (key != nullptr) {
    uint8_t bytes[kAttachmentKeySize] = {};
    bytes[0] = 0x01;
    // The UNID fills bytes 1 to 16; the zero-filled array leaves bytes 17 and 18 at 0.
    PutUnid(bytes, 1, open->oid.unid);
    std::memcpy(key, bytes, sizeof bytes);
  }
  return 0;
}

NOTES_API NotesStatus NotesSignData(const void *data, uint32_t length, const void *, uint32_t,
                                    NotesHandle *signature, uint32_t *signatureLength) {
  if (signature == nullptr || (data == nullptr && length > 0)) return Trace("NotesSignData", NOTES_ERR_ARGUMENT);
  *signature = 0;
  // Both outputs are cleared before any later check, so every failure leaves 0 behind.
  if (signatureLength != nullptr) *signatureLength = 0;
  // The ini setting StandInSignFail set to 1 forces the signing error.
  if (IniNumber("StandInSignFail") == 1) return Trace("NotesSignData", NOTES_ERR_SIGN);
  // This is 64-bit FNV-1a over the data, ignoring the key arguments; no data leaves the starting
  // value.
  uint64_t hash = 0xcbf29ce484222325ull;
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  for (uint32_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  uint8_t out[16];
  std::memcpy(out, "NSIG", 4);
  // The 16 bytes are the tag, the hash's low then high 32 bits, then the data length, so equal
  // data always gives equal signatures.
  PutU32(out, 4, static_cast<uint32_t>(hash));
  PutU32(out, 8, static_cast<uint32_t>(hash >> 32));
  PutU32(out, 12, length);
  // The lock is taken only for the allocation, since the hashing touches no shared state.
  Guard guard(GlobalMutex());
  NotesStatus status = AllocateMemoryCopy(out, sizeof out, signature);
  if (status != 0) return Trace("NotesSignData", status);
  if (signatureLength != nullptr) *signatureLength = sizeof out;
  return 0;
}

NOTES_API NotesStatus NotesFinishRequestNote(NotesHandle note) {
  Guard guard(GlobalMutex());
  // Only the handle is checked; the note itself is not changed.
  return FindNote(note) != nullptr ? 0 : Trace("NotesFinishRequestNote", NOTES_ERR_INVALID_HANDLE);
}

NOTES_API NotesStatus NotesStandInSetProfile(NotesHandle note, const char *profileName, const char *userName) {
  Guard guard(GlobalMutex());
  Note *open = FindNote(note);
  if (open == nullptr) return Trace("NotesStandInSetProfile", NOTES_ERR_INVALID_HANDLE);
  // An empty profile name is refused, while a null user name is stored as empty.
  if (profileName == nullptr || *profileName == '\0') return Trace("NotesStandInSetProfile", NOTES_ERR_ARGUMENT);
  open->profile = true;
  open->profileName = profileName;
  open->profileUser = userName != nullptr ? userName : "";
  // Making a note a profile always sets its class back to document.
  open->noteClass = NOTES_CLASS_DOCUMENT;
  return 0;
}

}  // extern "C"

extern "C" NOTES_API NotesStatus NotesStandInNextNote(NotesHandle db, NotesNoteId previous, NotesNoteId *id) {
  Guard guard(GlobalMutex());
  if (id == nullptr) return Trace("NotesStandInNextNote", NOTES_ERR_ARGUMENT);
  DatabaseRef database = FindDatabase(db);
  if (database == nullptr) return Trace("NotesStandInNextNote", NOTES_ERR_INVALID_HANDLE);
  // The next note is the lowest id above previous; a previous of 0 gives the first note.
  Statement row(database->conn, "SELECT MIN(note_id) FROM notes WHERE note_id > ?");
  if (!row.ok() || row.Bind(1, previous).Step() != SQLITE_ROW) return Trace("NotesStandInNextNote", NOTES_ERR_DB_IO);
  // Past the last note, the not-found status is returned without a trace.
  if (row.IsNull(0)) return NOTES_ERR_NOTE_NOT_FOUND;
  *id = static_cast<NotesNoteId>(row.Int(0));
  return 0;
}
