// Notes in memory: the note object behind a note handle, its items and the
// helpers that the note, item, object and design operations share.
#pragma once

#include "store.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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
  bool removed = false;   // a slot the item left (ItemList)
};

// Item names compare with ASCII letters in either case alike.
inline unsigned char LowerAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}
inline bool NameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Hashing and comparison of item names, as NameEquals compares.
struct ItemNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const;
};
struct ItemNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return NameEquals(a, b); }
};

// The items of an open note, in item order (their serials rise). A removed
// item leaves its slot behind, with no name, so that the slots of the others
// stay where they are; once the note has more than a few slots, an index by
// name finds the items of a name without a walk of the note. Every operation
// on a note's items, a walk of all of them aside, then costs the same however
// many items the note holds. Slots are never reused: a note open for good
// takes at most 65,535 (its serials).
class ItemList {
 public:
  template <typename Slot>
  class Iterator {  // over the items that are not removed
   public:
    Iterator(Slot *at, Slot *end) : at_(at), end_(end) { Skip(); }
    Slot &operator*() const { return *at_; }
    Slot *operator->() const { return at_; }
    Iterator &operator++() {
      ++at_;
      Skip();
      return *this;
    }
    bool operator!=(const Iterator &other) const { return at_ != other.at_; }

   private:
    void Skip() {
      while (at_ != end_ && at_->removed) ++at_;
    }
    Slot *at_;
    Slot *end_;
  };
  Iterator<NoteItem> begin() { return {slots_.data(), slots_.data() + slots_.size()}; }
  Iterator<NoteItem> end() { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
  Iterator<const NoteItem> begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  Iterator<const NoteItem> end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }

  // Slots, those of removed items included.
  size_t size() const { return slots_.size(); }
  NoteItem &operator[](size_t slot) { return slots_[slot]; }
  const NoteItem &operator[](size_t slot) const { return slots_[slot]; }
  NoteItem &back() { return slots_.back(); }
  // Appends an item whose serial is above every other's.
  void push_back(NoteItem item);
  // Removes the item of the slot (its value is the caller's to retire).
  void Remove(size_t slot);
  // The slot of the first item of the name at or after slot `start`, or -1.
  int Find(const char *name, size_t nameLength, size_t start = 0) const;
  // The slot of the item of that serial, or -1.
  int FindSerial(uint32_t serial) const;
  // The slot of the first item whose serial is above `serial`, or size()
  // (a walk of every item: the removed slots on the way are stepped over).
  size_t After(uint32_t serial) const;
  // The first slot above `serial`, removed or not: a look-up by name goes on
  // from there without stepping over removed slots one by one.
  size_t SlotAfter(uint32_t serial) const;
  // The slots of the items of the name below slot `below`, in item order.
  std::vector<size_t> SlotsOf(const char *name, size_t nameLength, size_t below) const;

 private:
  // The slots of the names, kept from kIndexFrom slots on; below, a name is
  // looked for slot by slot.
  static constexpr size_t kIndexFrom = 32;
  void Index(size_t slot);
  std::vector<NoteItem> slots_;
  bool indexed_ = false;
  std::unordered_map<std::string, std::vector<uint32_t>, ItemNameHash, ItemNameEqual> byName_;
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
  ItemList items;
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
  return NameEquals(std::string_view(a), std::string_view(b, bLength));
}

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
