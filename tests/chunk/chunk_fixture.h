// A note in a fresh database with one rich-text item "Body" stored as one
// value and an item object connected to it, for the chunk methods that run
// the engine. The note stays the fixture's; chunks defined through it are
// released with it.
#pragma once

#include <gtest/gtest.h>
#include <notes_standin.h>

#include <memory>
#include <string>
#include <vector>

#include "../foundation/corpus_items.h"
#include "../process/engine_records.h"
#include "../process/stored_item.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

namespace chunk_test {

class ChunkOnNote : public engine_test::StoredItemTest {
 protected:
  // Appends the value (type word first) to the note as an item of the field;
  // false (the test failed) when the note refuses it.
  bool StoreField(const std::string &name, const std::string &value) {
    const NotesStatus status =
        NotesAppendItem(note_, 0, name.c_str(), static_cast<uint16_t>(name.size()), corvel::ReadU16(value.data(), 0),
                        value.data() + 2, static_cast<uint32_t>(value.size() - 2));
    EXPECT_EQ(status, 0) << name;
    return status == 0;
  }
  bool StoreField(const std::string &name, const std::vector<engine_test::Bytes> &records) {
    return StoreField(name, engine_test::ItemValue(records));
  }
  // Stores the value as the field and puts a new item object, connected to
  // the field, in *item (in place of the one it held); false (the test
  // failed) when either step fails.
  bool ConnectField(std::unique_ptr<ZarnoRTItem> *item, const std::string &name, const std::string &value) {
    const bool stored = StoreField(name, value);
    *item = std::make_unique<ZarnoRTItem>(&session_);
    const ZarnoStatus status = (*item)->ConnectBackend(note_, name.c_str(), 0);
    EXPECT_EQ(status, 0) << name;
    return stored && status == 0;
  }
  bool ConnectField(std::unique_ptr<ZarnoRTItem> *item, const std::string &name,
                    const std::vector<engine_test::Bytes> &records) {
    return ConnectField(item, name, engine_test::ItemValue(records));
  }

  // Stores the value (type word first) as "Body" and connects the fixture's
  // item to it.
  ZarnoRTChunk *Connect(const std::string &value, const char *definition) {
    ConnectField(&item_, "Body", value);
    return Define(definition);
  }
  ZarnoRTChunk *Connect(const std::vector<engine_test::Bytes> &records, const char *definition) {
    return Connect(engine_test::ItemValue(records), definition);
  }

  std::vector<std::string> Body() { return engine_test::ValuesOf(note_, "Body"); }
};

// The messages shown to the user while a test installs Record as the
// platform's message routine.
inline std::vector<std::string> &Shown() {
  static std::vector<std::string> shown;
  return shown;
}
inline NotesStatus Record(const char *text, uint16_t) {
  Shown().emplace_back(text);
  return 0;
}

// An item value of the records of a corpus file (the type word first).
inline std::string CorpusValue(const std::string &records) {
  std::string value(2, '\0');
  corvel::WriteU16(value.data(), 0, 1);
  return value + records;
}

// A corpus item as one item value (see CorpusValue).
struct CorpusValueItem {
  std::string name;
  std::string value;
};

// The corpus items whose records fit in one item value, as such values;
// empty when the corpus is absent.
inline std::vector<CorpusValueItem> CorpusValues() {
  std::vector<CorpusValueItem> values;
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) return values;
  for (const record_test::CorpusItem &item : record_test::LoadCorpusItems(dir)) {
    if (item.records.size() + 2 > corvel::kItemValueLimit) continue;
    values.push_back({item.name, CorpusValue(item.records)});
  }
  return values;
}

// The real forms with fields (the activity report, the form whose fields sit
// in a table, the footer subform); empty when the corpus is absent.
inline std::vector<record_test::CorpusItem> FieldForms() {
  std::vector<record_test::CorpusItem> forms;
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) return forms;
  for (record_test::CorpusItem &item : record_test::LoadCorpusItems(dir)) {
    for (const char *name : {"form-activityreport", "form-alias", "subform-footer"}) {
      if (item.name.find(name) != std::string::npos) {
        forms.push_back(std::move(item));
        break;
      }
    }
  }
  return forms;
}

// The signatures of an item value's records (type word first), in order.
inline std::vector<uint16_t> Signatures(const std::string &value) {
  std::vector<uint16_t> out;
  size_t at = 2;
  while (at < value.size()) {
    corvel::CDRecordHeader header;
    if (!corvel::ReadCDHeader(value.data() + at, value.size() - at, &header) || header.length == 0) break;
    out.push_back(header.signature);
    at += corvel::PaddedRecordLength(header.length);
  }
  return out;
}

// A CDIDNAME naming its element (the name's length at 4, texts from 26).
inline engine_test::Bytes IdName(const std::string &name) { return engine_test::IdNameRecord(CDIDNAME, {name}); }

// A table bracketed as the platform stores named tables: begin, pre-table,
// its name, the table, end.
inline std::vector<engine_test::Bytes> NamedTable(const std::string &name, const std::string &text) {
  using namespace engine_test;
  std::vector<Bytes> records = {Begin(CDPRETABLE), PreTable()};
  if (!name.empty()) records.push_back(IdName(name));
  for (Bytes r : {End(CDPRETABLE), TableBegin(), Cell(0, 0), Text(text), TableEnd()}) records.push_back(r);
  return records;
}

inline void Add(std::vector<engine_test::Bytes> *to, const std::vector<engine_test::Bytes> &more) {
  to->insert(to->end(), more.begin(), more.end());
}

}  // namespace chunk_test
