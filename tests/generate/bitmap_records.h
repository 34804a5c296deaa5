// Bitmap records written by hand: the header, colour and pattern tables and
// coded segments of the platform's bitmap pictures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../process/engine_records.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"

namespace bitmap_test {

using engine_test::Bytes;

struct Rgb {
  uint8_t r, g, b;
};

inline Bytes BitmapHeader(uint16_t width, uint16_t height, uint16_t colours, uint16_t patterns,
                          uint16_t depth = 8) {
  Bytes record = engine_test::Raw(CDBITMAPHEADER, 38, corvel::CDHeaderForm::kLong);
  corvel::WriteU16(record.data(), 22, width);
  corvel::WriteU16(record.data(), 24, height);
  corvel::WriteU16(record.data(), 26, depth);
  corvel::WriteU16(record.data(), 28, 1);
  corvel::WriteU16(record.data(), 30, 8);
  corvel::WriteU16(record.data(), 32, 1);
  corvel::WriteU16(record.data(), 34, colours);
  corvel::WriteU16(record.data(), 36, patterns);
  return record;
}

inline Bytes Table(uint16_t signature, const std::vector<Rgb> &entries) {
  Bytes record = engine_test::Raw(signature, static_cast<uint32_t>(6 + 3 * entries.size()), corvel::CDHeaderForm::kLong);
  for (size_t i = 0; i < entries.size(); ++i) {
    record[6 + 3 * i] = static_cast<char>(entries[i].r);
    record[7 + 3 * i] = static_cast<char>(entries[i].g);
    record[8 + 3 * i] = static_cast<char>(entries[i].b);
  }
  return record;
}

// A segment of coded data (its row count at 14 left 0); `declared`
// overrides the data size word at 16.
inline Bytes Segment(const std::vector<uint8_t> &coded, int declared = -1) {
  const size_t padded = coded.size() + (coded.size() & 1);
  Bytes record = engine_test::Raw(CDBITMAPSEGMENT, static_cast<uint32_t>(18 + padded), corvel::CDHeaderForm::kLong);
  corvel::WriteU16(record.data(), 16, static_cast<uint16_t>(declared >= 0 ? declared : coded.size()));
  std::copy(coded.begin(), coded.end(), record.begin() + 18);
  return record;
}

inline const std::vector<Rgb> kPalette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// 4 x 3, literal codes: each row is red, green, blue, white shifted by one.
inline std::vector<Bytes> LiteralBitmap() {
  return {BitmapHeader(4, 3, 4, 0), Table(CDCOLORTABLE, kPalette),
          Segment({0x04, 0, 1, 2, 3, 0x04, 1, 2, 3, 0, 0x04, 2, 3, 0, 1})};
}

// A pattern table: each pattern 8 pixels, the first 8 bytes of a 24-byte
// entry (the rest of the entry is not read).
inline Bytes PatternTable(const std::vector<std::vector<uint8_t>> &patterns) {
  Bytes record =
      engine_test::Raw(CDPATTERNTABLE, static_cast<uint32_t>(6 + 24 * patterns.size()), corvel::CDHeaderForm::kLong);
  for (size_t i = 0; i < patterns.size(); ++i) {
    std::fill(record.begin() + 6 + 24 * i, record.begin() + 6 + 24 * (i + 1), '\x55');
    std::copy(patterns[i].begin(), patterns[i].end(), record.begin() + 6 + 24 * i);
  }
  return record;
}

}  // namespace bitmap_test
