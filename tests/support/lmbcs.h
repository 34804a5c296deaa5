// Texts of a test's source (UTF-8) in LMBCS, as items and records hold them,
// and back, translated by the platform. The stand-in's native character set
// is UTF-8.
#pragma once

#include <notes_standin.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "corvel/bounded.h"

namespace vortan_test {

// In pieces the translation's 16-bit lengths can hold, each ending on a
// character boundary.
inline std::string Lmbcs(const std::string &utf8) {
  std::string out;
  std::vector<char> buffer(65000);
  for (size_t position = 0; position < utf8.size();) {
    size_t take = std::min<size_t>(4000, utf8.size() - position);
    while (take < utf8.size() - position && (static_cast<uint8_t>(utf8[position + take]) & 0xC0) == 0x80) --take;
    const uint16_t n = NotesTranslateToNative(NOTES_NATIVE_TO_LMBCS, utf8.data() + position,
                                              static_cast<uint16_t>(take), buffer.data(),
                                              static_cast<uint16_t>(buffer.size()));
    out.append(buffer.data(), n);
    position += take;
  }
  return out;
}

// LMBCS to UTF-8, in pieces the same way; a character the text's end cuts
// short goes with the last piece.
inline std::string Utf8(const std::string &lmbcs) {
  std::string out;
  std::vector<char> buffer(65000);
  for (size_t position = 0; position < lmbcs.size();) {
    const size_t left = lmbcs.size() - position;
    const size_t take = left <= 8000 ? left : corvel::LmbcsFitLength(lmbcs.data() + position, left, 8000);
    const uint16_t n = NotesTranslateToNative(NOTES_NATIVE_FROM_LMBCS, lmbcs.data() + position,
                                              static_cast<uint16_t>(take), buffer.data(),
                                              static_cast<uint16_t>(buffer.size()));
    out.append(buffer.data(), n);
    position += take;
  }
  return out;
}

}  // namespace vortan_test
