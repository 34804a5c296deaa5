// A rich-text item "Body" stored in a note of a fresh stand-in database, an
// item object connected to it and chunks defined on it; the item's values
// read back as records. Shared by the tests that run chunk methods through
// the engine.
#pragma once

#include <gtest/gtest.h>
#include <notes_standin.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "engine_records.h"
#include "lmbcs.h"

namespace engine_test {

struct Record {
  uint16_t signature;
  std::string bytes;
  std::string Text() const { return signature == CDTEXT ? bytes.substr(8) : std::string(); }
  uint16_t Word(size_t offset) const { return corvel::ReadU16(bytes.data(), offset); }
};

// The records of item values (type word first, records padded to even).
inline std::vector<Record> RecordsOf(const std::vector<std::string> &values) {
  std::vector<Record> records;
  for (const std::string &value : values) {
    size_t at = 2;
    while (at + 2 <= value.size()) {
      corvel::CDRecordHeader header;
      if (!corvel::ReadCDHeader(value.data() + at, value.size() - at, &header) || header.length == 0) break;
      records.push_back({header.signature, value.substr(at, header.length)});
      at += header.length + (header.length & 1);
    }
  }
  return records;
}

// The texts of the text records that hold text.
inline std::vector<std::string> TextsOf(const std::vector<Record> &records) {
  std::vector<std::string> texts;
  for (const Record &record : records) {
    if (record.signature == CDTEXT && record.bytes.size() > 8) texts.push_back(record.Text());
  }
  return texts;
}

inline const Record *Find(const std::vector<Record> &records, uint16_t signature, size_t nth = 0) {
  for (const Record &record : records) {
    if (record.signature == signature && nth-- == 0) return &record;
  }
  return nullptr;
}

inline size_t Count(const std::vector<Record> &records, uint16_t signature) {
  size_t count = 0;
  for (const Record &record : records) count += record.signature == signature;
  return count;
}

using vortan_test::Lmbcs;

// A view of the documents a selection formula selects, keyed on one field.
inline void MakeView(NotesHandle db, const char *title, const char *formula, const char *key) {
  NotesHandle view = 0;
  ASSERT_EQ(NotesCreateNote(db, &view), 0);
  ASSERT_EQ(NotesSetTextItem(view, "$TITLE", title, 0xFFFF), 0);
  ASSERT_EQ(NotesSetTextItem(view, "$Flags", "", 0), 0);
  ASSERT_EQ(NotesSetTextItem(view, "$Formula", formula, 0xFFFF), 0);
  ASSERT_EQ(NotesAppendTextListEntry(view, "$KeyColumns", key, static_cast<uint16_t>(std::strlen(key)), 1), 0);
  uint16_t viewClass = NOTES_CLASS_VIEW;
  NotesSetNoteInfo(view, NOTES_INFO_CLASS, &viewClass);
  ASSERT_EQ(NotesUpdateNote(view, 0), 0);
  NotesCloseNote(view);
}

class StoredItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    path_ = "stored" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path_.c_str(), "Stored"), 0);
    ASSERT_EQ(NotesOpenDatabase(path_.c_str(), &db_), 0);
    ASSERT_EQ(NotesCreateNote(db_, &note_), 0);
  }
  void TearDown() override {
    chunks_.clear();
    item_.reset();
    if (note_ != 0) NotesCloseNote(note_);
    if (db_ != 0) NotesCloseDatabase(db_);
  }

  // The records stored as the note's "Body", split over as many item values
  // as saving makes of them, and a chunk of the definition on it.
  ZarnoRTChunk *Connect(const std::vector<Bytes> &records, const char *definition) {
    RecordList list(records);
    return Connect(list.body(), definition);
  }
  // The same for the records of a body (the caller's, left as they are).
  ZarnoRTChunk *Connect(BodyContext *body, const char *definition) {
    body->note = note_;
    body->itemName = "Body";
    EXPECT_EQ(corvel::ReplaceBodyItems(body, 0), 0);
    item_ = std::make_unique<ZarnoRTItem>(&session_);
    EXPECT_EQ(item_->ConnectBackend(note_, "Body", 0), 0);
    return Define(definition);
  }
  ZarnoRTChunk *Define(const char *definition) {
    ZarnoRTChunk *chunk = item_->DefineChunk(definition);
    EXPECT_NE(chunk, nullptr) << definition;
    chunks_.emplace_back(chunk);
    return chunk;
  }
  std::vector<std::string> Values() { return ValuesOf(note_, "Body"); }
  std::vector<Record> Body() { return RecordsOf(Values()); }
  SessionData *Data() { return session_.data; }

  LSXLsiSession session_;
  std::string path_;
  NotesHandle db_ = 0;
  NotesHandle note_ = 0;
  std::unique_ptr<ZarnoRTItem> item_;
  std::vector<std::unique_ptr<ZarnoRTChunk>> chunks_;
};

}  // namespace engine_test
