// Fixtures of the record tests: a stand-in note to read items from and write
// them to, and an item object bound to one of its items.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <notes_standin.h>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "record_builders.h"

namespace record_test {

// One item of a note as the platform keeps it.
struct StoredItem {
  std::string name;
  uint16_t type = 0;
  uint16_t flags = 0;
  std::string value;  // type word included

  bool operator==(const StoredItem &other) const {
    return name == other.name && type == other.type && flags == other.flags && value == other.value;
  }
};

// Every item of an open note, in item order.
inline std::vector<StoredItem> AllItems(NotesHandle note) {
  std::vector<StoredItem> items;
  NotesBlockRef previous = {0, 0};
  while (true) {
    NotesBlockRef item = {0, 0};
    NotesBlockRef value = {0, 0};
    uint32_t length = 0;
    StoredItem stored;
    char name[256] = "";
    if (NotesStandInNextItem(note, previous, &item, name, sizeof name, &stored.type, &stored.flags, &value, &length) !=
        0) {
      break;
    }
    stored.name = name;
    const char *data = static_cast<const char *>(NotesLockMemory(value.pool));
    stored.value.assign(data + value.block, length);
    NotesUnlockMemory(value.pool);
    items.push_back(stored);
    previous = item;
  }
  return items;
}

// The values of the items of one name, in item order (type words included).
inline std::vector<std::string> ValuesOf(NotesHandle note, const std::string &name) {
  std::vector<std::string> values;
  for (const StoredItem &item : AllItems(note)) {
    if (item.name == name) values.push_back(item.value);
  }
  return values;
}

// A fresh database and a new note in memory, per test.
class NoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    path = "records" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path.c_str(), "Records"), 0);
    ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
  }
  void TearDown() override {
    if (note != 0) NotesCloseNote(note);
    if (db != 0) NotesCloseDatabase(db);
  }

  // Appends one item whose value is `value` without its type word.
  void Append(const char *name, uint16_t type, const std::string &value, uint16_t flags = 0) {
    ASSERT_EQ(NotesAppendItem(note, flags, name, static_cast<uint16_t>(std::strlen(name)), type, value.data(),
                              static_cast<uint32_t>(value.size())),
              0);
  }
  // Appends a rich-text item from a whole value (type word included).
  void AppendValue(const char *name, const std::string &value, uint16_t flags = 0) {
    ASSERT_GE(value.size(), 2u);
    Append(name, corvel::ReadU16(value.data(), 0), value.substr(2), flags);
  }

  std::string path;
  NotesHandle db = 0;
  NotesHandle note = 0;
};

// An item object bound to an item of a note without the connect methods: the
// note stays the test's, the name the binder's.
class BoundItem {
 public:
  BoundItem(LSXLsiSession *session, NotesHandle note, const char *name) : item(session) {
    if (item.context == nullptr) {
      item.context = new ItemContext;
      const uint8_t text[] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
      std::memcpy(item.context->defaultTextRecord, text, sizeof text);
      ownContext_ = true;
    }
    item.context->borrowedNote = 1;
    item.noteHandle = note;
    name_ = name;
    savedName_ = item.itemName;
    item.itemName = name_.data();
  }
  ~BoundItem() {
    for (BodyContext **slot : {&item.context->cachedBody, &item.context->outputBody}) {
      if (*slot != nullptr) {
        CleanupBodyContext(item.session, *slot);
        delete *slot;
        *slot = nullptr;
      }
    }
    item.itemName = savedName_;
    item.noteHandle = 0;
    if (ownContext_) {
      for (void *&block : item.context->conversionBlocks) {
        if (block != nullptr) ZarnoDeallocate(item.session, block);
        block = nullptr;
      }
      delete item.context;
      item.context = nullptr;
    }
  }
  BoundItem(const BoundItem &) = delete;
  BoundItem &operator=(const BoundItem &) = delete;

  ZarnoRTItem item;

 private:
  std::string name_;
  char *savedName_ = nullptr;
  bool ownContext_ = false;
};

// The records of a list, each as its bytes (node length).
inline std::vector<std::string> NodeRecords(const BodyContext *body) {
  std::vector<std::string> records;
  for (const CDRecordNode *node = body != nullptr ? body->firstNode : nullptr; node != nullptr; node = node->next) {
    records.emplace_back(node->data, node->length);
  }
  return records;
}

}  // namespace record_test
