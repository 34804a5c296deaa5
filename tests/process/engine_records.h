// Records for the engine tests, built as the platform stores them, and a
// record list made of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "notes_standin.h"

namespace engine_test {

using Bytes = std::vector<char>;

inline Bytes Header(corvel::CDHeaderForm form, uint16_t signature, uint32_t length) {
  Bytes record(length, 0);
  corvel::WriteCDHeader(record.data(), form, signature, length);
  return record;
}

// A CDTEXT in face 1, 10 point (or the given font id bytes).
inline Bytes Text(const std::string &text, uint8_t face = 1, uint8_t attributes = 0) {
  Bytes record = Header(corvel::CDHeaderForm::kWord, CDTEXT, static_cast<uint32_t>(8 + text.size()));
  record[4] = static_cast<char>(face);
  record[5] = static_cast<char>(attributes);
  record[6] = 0;
  record[7] = 10;
  std::memcpy(record.data() + 8, text.data(), text.size());
  return record;
}

inline Bytes Paragraph() { return Header(corvel::CDHeaderForm::kByte, CDPARAGRAPH, 2); }

inline Bytes Reference(uint16_t id) {
  Bytes record = Header(corvel::CDHeaderForm::kByte, CDPABREFERENCE, 4);
  corvel::WriteU16(record.data(), 2, id);
  return record;
}

inline Bytes Definition(uint16_t id) {
  Bytes record = Header(corvel::CDHeaderForm::kWord, CDPABDEFINITION, 70);
  corvel::WriteU16(record.data(), 4, id);
  corvel::WriteU16(record.data(), 14, 1440);
  corvel::WriteU16(record.data(), 18, 1440);
  return record;
}

inline Bytes TableBegin(bool nested = false) {
  return Header(corvel::CDHeaderForm::kByte, nested ? CDNESTEDTABLEBEGIN : CDTABLEBEGIN, 14);
}

inline Bytes Cell(uint8_t row, uint8_t column, bool nested = false) {
  Bytes record = Header(corvel::CDHeaderForm::kByte, nested ? CDNESTEDTABLECELL : CDTABLECELL, 18);
  record[2] = static_cast<char>(row);
  record[3] = static_cast<char>(column);
  return record;
}

inline Bytes TableEnd(bool nested = false) {
  return Header(corvel::CDHeaderForm::kByte, nested ? CDNESTEDTABLEEND : CDTABLEEND, 4);
}

inline Bytes PreTable() { return Header(corvel::CDHeaderForm::kWord, CDPRETABLE, 20); }

inline Bytes Begin(uint16_t bracketed) {
  Bytes record = Header(corvel::CDHeaderForm::kByte, CDBEGIN, 6);
  corvel::WriteU16(record.data(), 2, 1);
  corvel::WriteU16(record.data(), 4, bracketed);
  return record;
}

inline Bytes End(uint16_t bracketed) {
  Bytes record = Header(corvel::CDHeaderForm::kByte, CDEND, 6);
  corvel::WriteU16(record.data(), 2, 1);
  corvel::WriteU16(record.data(), 4, bracketed);
  return record;
}

// A hotspot begin of the given hotspot type and flags.
inline Bytes HotspotBegin(uint16_t type, uint32_t flags = 0, uint16_t signature = CDHOTSPOTBEGIN) {
  Bytes record = Header(corvel::CDHeaderForm::kWord, signature, 16);
  corvel::WriteU16(record.data(), 4, type);
  corvel::WriteU32(record.data(), 6, flags);
  return record;
}

inline Bytes HotspotEnd() { return Header(corvel::CDHeaderForm::kByte, CDHOTSPOTEND, 2); }

inline Bytes Graphic() { return Header(corvel::CDHeaderForm::kLong, CDGRAPHIC, 34); }
inline Bytes ImageHeader() { return Header(corvel::CDHeaderForm::kLong, CDIMAGEHEADER, 28); }
inline Bytes ImageSegment() { return Header(corvel::CDHeaderForm::kLong, CDIMAGESEGMENT, 16); }
inline Bytes Anchor() { return Header(corvel::CDHeaderForm::kWord, 0xFFCB, 8); }
inline Bytes Rule() { return Header(corvel::CDHeaderForm::kWord, 0xFFC9, 24); }
// An HTML attributes record (CDIDNAME, or CDCELLIDNAME for a cell) with its
// texts in order: id, class, style, title, other, name (their length words
// from 4, the texts from 26).
inline Bytes IdNameRecord(uint16_t signature, const std::vector<std::string> &texts) {
  size_t total = 26;
  for (const std::string &text : texts) total += text.size();
  Bytes record = Header(corvel::CDHeaderForm::kWord, signature, static_cast<uint32_t>(total));
  size_t at = 26;
  for (size_t i = 0; i < texts.size(); ++i) {
    corvel::WriteU16(record.data(), 4 + 2 * i, static_cast<uint16_t>(texts[i].size()));
    std::memcpy(record.data() + at, texts[i].data(), texts[i].size());
    at += texts[i].size();
  }
  return record;
}
inline Bytes Raw(uint16_t signature, uint32_t length, corvel::CDHeaderForm form) {
  return Header(form, signature, length);
}

// A record list of owned copies; released with the list.
class RecordList {
 public:
  explicit RecordList(const std::vector<Bytes> &records) {
    for (const Bytes &record : records) {
      uint16_t signature = ReadSignature(record);
      CDRecordNode *node = corvel::MakeRecordNode(record.data(), signature, static_cast<uint32_t>(record.size()), 0);
      corvel::AppendRecordNode(&body_, node);
    }
  }
  ~RecordList() { corvel::FreeRecordList(&body_); }
  RecordList(const RecordList &) = delete;
  RecordList &operator=(const RecordList &) = delete;

  BodyContext *body() { return &body_; }

  static uint16_t ReadSignature(const Bytes &record) {
    corvel::CDRecordHeader header;
    corvel::ReadCDHeader(record.data(), record.size(), &header);
    return header.signature;
  }

 private:
  BodyContext body_{};
};

// One record read back from an item value: its signature and bytes.
struct StoredRecord {
  uint16_t signature;
  std::string bytes;
};

// The records of an item value from `start` (2 skips the type word), each
// stepped over with its pad byte; stops at a record that does not read.
inline std::vector<StoredRecord> StoredRecords(const std::string &value, size_t start = 2) {
  std::vector<StoredRecord> records;
  size_t at = start;
  while (at + 2 <= value.size()) {
    corvel::CDRecordHeader header;
    if (!corvel::ReadCDHeader(value.data() + at, value.size() - at, &header) || header.length == 0) break;
    records.push_back({header.signature, value.substr(at, header.length)});
    at += header.length + (header.length & 1);
  }
  return records;
}

// An item value of the records: the type word, then each record padded to
// even length.
inline std::string ItemValue(const std::vector<Bytes> &records) {
  std::string value(2, '\0');
  corvel::WriteU16(value.data(), 0, 1);
  for (const Bytes &record : records) {
    value.append(record.begin(), record.end());
    if (record.size() & 1) value.push_back('\0');
  }
  return value;
}

// The values of the items of one name, type words included, in item order.
inline std::vector<std::string> ValuesOf(NotesHandle note, const char *name) {
  std::vector<std::string> values;
  NotesBlockRef previous = {0, 0};
  bool first = true;
  while (true) {
    NotesBlockRef item = {0, 0};
    NotesBlockRef value = {0, 0};
    uint16_t type = 0;
    uint32_t length = 0;
    NotesStatus status =
        first ? NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), &item, &type, &value, &length)
              : NotesFindNextItem(note, previous, name, static_cast<uint16_t>(std::strlen(name)), &item, &type, &value,
                                  &length);
    if (status != 0) break;
    first = false;
    const char *data = static_cast<const char *>(NotesLockMemory(value.pool));
    values.emplace_back(data + value.block, length);
    NotesUnlockMemory(value.pool);
    previous = item;
  }
  return values;
}

}  // namespace engine_test
