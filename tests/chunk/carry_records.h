// Records that refer to things beside them in their note: a link by index
// into the link table, an embedded object, a file hotspot and a picture's
// storage link.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../foundation/records_fixture.h"
#include "corvel/bytes.h"

namespace carry_test {

using Bytes = std::vector<char>;

inline Bytes WordRecord(uint16_t signature, const std::string &body) {
  Bytes record(4 + body.size(), 0);
  corvel::WriteU16(record.data(), 0, signature);
  corvel::WriteU16(record.data(), 2, static_cast<uint16_t>(record.size()));
  std::memcpy(record.data() + 4, body.data(), body.size());
  return record;
}

inline Bytes LinkByIndex(uint16_t index) {
  std::string body(2, '\0');
  corvel::WriteU16(body.data(), 0, index);
  return WordRecord(0xFF91, body);
}

inline Bytes ObjectRecord(const std::string &name) {
  std::string body(14, '\0');
  corvel::WriteU16(body.data(), 8, static_cast<uint16_t>(name.size()));
  return WordRecord(0xFFA7, body + name);
}

// A file hotspot naming its attachment, then the text shown.
inline Bytes FileHotspot(const std::string &name) {
  const std::string data = name + std::string(1, '\0') + "shown" + std::string(1, '\0');
  std::string body(8, '\0');
  corvel::WriteU16(body.data(), 0, 4);
  corvel::WriteU16(body.data(), 6, static_cast<uint16_t>(data.size()));
  return WordRecord(0xFFAD, body + data);
}

// A picture's storage link: storage type at 4 (1 an attachment of the note,
// 4 an address), load type at 6, the name's length at 10, the name from 24.
inline Bytes StorageLink(const std::string &name, uint16_t type = 1) {
  std::string body(20, '\0');
  corvel::WriteU16(body.data(), 0, type);
  corvel::WriteU16(body.data(), 2, 1);
  corvel::WriteU16(body.data(), 6, static_cast<uint16_t>(name.size()));
  return WordRecord(0xFFC4, body + name);
}

// A link table value of that many entries, entry i starting with first + i.
inline std::string LinkTable(size_t entries, char first = 0x40) {
  std::string value(2 + 40 * entries, '\0');
  corvel::WriteU16(value.data(), 0, static_cast<uint16_t>(entries));
  for (size_t i = 0; i < entries; ++i) value[2 + 40 * i] = static_cast<char>(first + i);
  return value;
}

// A "$Fonts" value with the faces given (id, name).
inline std::string FontTable(const std::vector<std::pair<uint8_t, std::string>> &faces) {
  std::string record(6 + 34 * faces.size(), '\0');
  corvel::WriteU16(record.data(), 0, 0xFF8B);
  corvel::WriteU16(record.data(), 2, static_cast<uint16_t>(record.size()));
  corvel::WriteU16(record.data(), 4, static_cast<uint16_t>(faces.size()));
  for (size_t i = 0; i < faces.size(); ++i) {
    record[6 + 34 * i] = static_cast<char>(faces[i].first);
    std::memcpy(&record[6 + 34 * i + 2], faces[i].second.data(), faces[i].second.size());
  }
  return record;
}

// Corpus items with fields: bare field records, and field groups in brackets
// (also inside a table).
inline bool HasCorpusFields(const std::string &itemName) {
  for (const char *name : {"form-activityreport", "form-alias", "subform-footer"}) {
    if (itemName.find(name) != std::string::npos) return true;
  }
  return false;
}

// Messages shown to the user, collected by the routine the tests register.
inline std::vector<std::string> &Shown() {
  static std::vector<std::string> shown;
  return shown;
}
inline NotesStatus CollectShown(const char *text, uint16_t) {
  Shown().emplace_back(text);
  return 0;
}

// The note's items by name (a font table put back goes to the end of the
// note; the order of items of different names carries no meaning).
inline std::vector<record_test::StoredItem> ItemsByName(NotesHandle note) {
  std::vector<record_test::StoredItem> items = record_test::AllItems(note);
  std::stable_sort(items.begin(), items.end(),
                   [](const record_test::StoredItem &a, const record_test::StoredItem &b) { return a.name < b.name; });
  return items;
}

}  // namespace carry_test
