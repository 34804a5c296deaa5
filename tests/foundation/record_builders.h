// Small builders of composite-data records and item values for the record
// tests. Records are std::vector<char> of exactly their length, so that the
// sanitizer catches any read past a record's end.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"

namespace record_test {

using Bytes = std::vector<char>;

// A record of `length` bytes with the given header; the bytes after the
// header run seed, seed + 1, ...
inline Bytes MakeRecord(corvel::CDHeaderForm form, uint16_t signature, uint32_t length, uint8_t seed = 1) {
  Bytes record(length, 0);
  const size_t header = corvel::WriteCDHeader(record.data(), form, signature, length);
  for (size_t i = header; i < length; ++i) record[i] = static_cast<char>(seed + i);
  return record;
}

inline Bytes Word(uint16_t signature, uint32_t length, uint8_t seed = 1) {
  return MakeRecord(corvel::CDHeaderForm::kWord, signature, length, seed);
}
inline Bytes Byte(uint16_t signature, uint32_t length, uint8_t seed = 1) {
  return MakeRecord(corvel::CDHeaderForm::kByte, signature, length, seed);
}
inline Bytes Long(uint16_t signature, uint32_t length, uint8_t seed = 1) {
  return MakeRecord(corvel::CDHeaderForm::kLong, signature, length, seed);
}

// One record inside a value, with the byte that follows it when its length
// is odd.
struct Placed {
  Bytes record;
  uint8_t pad = 0;
};

// An item value: the composite type word, then each record padded to even.
inline std::string MakeValue(const std::vector<Placed> &records) {
  std::string value(2, '\0');
  corvel::WriteU16(value.data(), 0, 1);
  for (const Placed &placed : records) {
    value.append(placed.record.begin(), placed.record.end());
    if (placed.record.size() & 1) value.push_back(static_cast<char>(placed.pad));
  }
  return value;
}

}  // namespace record_test
