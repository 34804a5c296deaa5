// Notes in memory: the note object behind a note handle, its items and the
// helpers that the note, item, object and design operations share.
#pragma once

#include "store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// One item of an open note. Its value is a first-family block owned by the
// note (ownerNote set, so NotesFreeMemory refuses it) holding the type word
// followed by the value.
struct NoteItem {
  uint16_t serial = 0;    // NotesBlockRef.block of the item: append order, never reused while open
  std::string name;
  uint16_t flags = 0;
  NotesHandle value = 0;
  uint32_t length = 0;    // bytes of the value including the type word (the block may be larger)
};

struct Note : HandleObject {
  ~Note() override;
  DatabaseRef db;
  NotesHandle dbHandle = 0;   // the handle the note was opened or created through (may be closed since)
  NotesHandle self = 0;
  NotesNoteId id = 0;
  NotesNoteId storedId = 0;   // id under which the note was loaded or last saved, 0 = never stored
  NotesOid oid{};
  NotesTime created{};
  uint16_t noteClass = NOTES_CLASS_DOCUMENT;
  bool profile = false;
  std::string profileName;
  std::string profileUser;
  std::vector<NoteItem> items;
  // Blocks of items deleted or replaced while the note is open: callers may
  // still hold them locked, so they live until the note is closed.
  std::vector<NotesHandle> retired;
  uint32_t nextSerial = 1;
};

Note *FindNote(NotesHandle note);

// The handle the note was opened or created through, as callers are given
// it. Once closed, that value may come to name another opening of a
// database; the note then gives 0 rather than a handle of another database.
NotesHandle DatabaseHandleOf(const Note &note);

// Makes a note handle for a stored note. 0 or 3074.
NotesStatus MakeNoteFromRecord(const DatabaseRef &db, NotesHandle dbHandle, NoteRecord &record, NotesHandle *note);

// Loads a stored note by id (0x8008: the default view) without hooks.
NotesStatus OpenNoteQuiet(NotesHandle dbHandle, NotesNoteId id, NotesHandle *note);
NotesStatus OpenNoteByUnidQuiet(NotesHandle dbHandle, const NotesUnid &unid, NotesHandle *note);

// Item access.
inline bool NameEquals(const std::string &a, const char *b, size_t bLength) {
  if (a.size() != bLength) return false;
  for (size_t i = 0; i < bLength; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}
inline bool NameEquals(const std::string &a, const std::string &b) { return NameEquals(a, b.data(), b.size()); }

// The index of the first item of the name after position start, or -1.
int FindItemIndex(const Note &note, const char *name, size_t nameLength, size_t start = 0);
int FindItemBySerial(const Note &note, uint16_t serial);
// The value bytes of an item (type word first) and their length.
const char *ItemData(const NoteItem &item);
uint16_t ItemType(const NoteItem &item);

// Appends an item whose value is a copy of type + value. 0, 3081, 3082, 3074, 3076.
NotesStatus AppendItemCopy(Note &note, uint16_t flags, const char *name, size_t nameLength, uint16_t type,
                           const void *value, size_t valueLength, uint16_t *serial = nullptr);
// Appends an item whose value is an existing first-family block (type word
// first), taken over by the note. 0, 3075, 3076, 3081, 3082.
NotesStatus AppendItemBlock(Note &note, uint16_t flags, const char *name, size_t nameLength, NotesHandle block,
                            uint32_t valueLength, uint16_t *serial = nullptr);
// Removes the item at index; its block is retired. 
void RemoveItemAt(Note &note, size_t index);
// Removes every item of the name; the number removed.
size_t RemoveItems(Note &note, const char *name, size_t nameLength);
// Replaces the value of the item at index with type + value (in place when the
// block is unlocked and big enough, else a new block). 0, 3081, 3074.
NotesStatus ReplaceItemValue(Note &note, size_t index, uint16_t type, const void *value, size_t valueLength);

// Checks an item name (1 to 255 bytes): 0, 3076 or 3082.
NotesStatus CheckItemName(const char *name, size_t nameLength);

// Largest item value, type word included.
constexpr uint32_t kMaxValueLength = 65535;
constexpr size_t kMaxItemName = 255;

// The note's items as stored (values without their type word).
std::vector<StoredItem> StoredItemsOf(const Note &note);

}  // namespace standin
