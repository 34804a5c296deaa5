// Small helpers for the store tests: fresh databases in the test's data
// directory, handles that close themselves, item values as byte strings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "notes_standin.h"
#include "log_lines.h"
#include "test_env.h"

namespace store_test {

// A database handle closed at the end of the scope.
struct Db {
  NotesHandle handle = 0;
  Db() = default;
  explicit Db(const std::string &path) { EXPECT_EQ(NotesOpenDatabase(path.c_str(), &handle), 0) << path; }
  Db(const Db &) = delete;
  Db &operator=(const Db &) = delete;
  ~Db() {
    if (handle != 0) NotesCloseDatabase(handle);
  }
  operator NotesHandle() const { return handle; }
};

// A note handle closed at the end of the scope.
struct Note {
  NotesHandle handle = 0;
  Note() = default;
  Note(const Note &) = delete;
  Note &operator=(const Note &) = delete;
  ~Note() { Close(); }
  void Close() {
    if (handle != 0) NotesCloseNote(handle);
    handle = 0;
  }
  operator NotesHandle() const { return handle; }
};

// Creates a database with a unique name and returns its path.
inline std::string NewDatabase(const std::string &hint) {
  static int counter = 0;
  std::string path = hint + "-" + std::to_string(++counter) + ".nsf";
  EXPECT_EQ(NotesStandInCreateDatabase(path.c_str(), hint.c_str()), 0) << path;
  return path;
}

inline NotesNoteId NoteId(NotesHandle note) {
  NotesNoteId id = 0;
  NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  return id;
}

inline NotesOid NoteOid(NotesHandle note) {
  NotesOid oid{};
  NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
  return oid;
}

// The value of an item (type word first), read through its block.
inline std::string Value(NotesBlockRef value, uint32_t length) {
  const char *data = static_cast<const char *>(NotesLockMemory(value.pool));
  if (data == nullptr) return {};
  std::string bytes(data + value.block, length);
  NotesUnlockMemory(value.pool);
  return bytes;
}

// One item as stored: name, type, flags, value without the type word.
struct ItemData {
  std::string name;
  uint16_t type = 0;
  uint16_t flags = 0;
  std::string value;
  bool operator==(const ItemData &o) const {
    return name == o.name && type == o.type && flags == o.flags && value == o.value;
  }
};

inline std::ostream &operator<<(std::ostream &out, const ItemData &item) {
  return out << item.name << " type " << item.type << " flags " << item.flags << " length " << item.value.size();
}

// Every item of an open note in order.
inline std::vector<ItemData> AllItems(NotesHandle note) {
  std::vector<ItemData> items;
  NotesBlockRef item{0, 0}, value{};
  char name[256];
  uint16_t type = 0, flags = 0;
  uint32_t length = 0;
  while (NotesStandInNextItem(note, item, &item, name, sizeof name, &type, &flags, &value, &length) == 0) {
    std::string bytes = Value(value, length);
    items.push_back(ItemData{name, type, flags, bytes.substr(2)});
  }
  return items;
}

inline std::string Word(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string Dword(uint32_t v) { return Word(static_cast<uint16_t>(v)) + Word(static_cast<uint16_t>(v >> 16)); }

// Appends an item by name and value bytes (without the type word).
inline NotesStatus Append(NotesHandle note, const std::string &name, uint16_t type, const std::string &value,
                          uint16_t flags = 0) {
  return NotesAppendItem(note, flags, name.data(), static_cast<uint16_t>(name.size()), type, value.data(),
                         static_cast<uint32_t>(value.size()));
}

// Collects log lines while alive.
using LogCapture = vortan_test::LogLines;

}  // namespace store_test
