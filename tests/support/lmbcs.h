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

// The text translated in the direction `mode` names, in pieces the
// translation's 16-bit lengths can hold; `cut(position, left)` gives the
// length of the piece at `position`, ending on a character boundary.
template <typename Cut>
std::string TranslatedInPieces(uint16_t mode, const std::string &text, Cut cut) {
  std::string out;
  std::vector<char> buffer(65000);
  for (size_t position = 0; position < text.size();) {
    const size_t take = cut(position, text.size() - position);
    const uint16_t n = NotesTranslateToNative(mode, text.data() + position, static_cast<uint16_t>(take),
                                              buffer.data(), static_cast<uint16_t>(buffer.size()));
    out.append(buffer.data(), n);
    position += take;
  }
  return out;
}

// UTF-8 to LMBCS, in pieces of at most 4,000 bytes that no UTF-8 character
// straddles.
inline std::string Lmbcs(const std::string &utf8) {
  return TranslatedInPieces(NOTES_NATIVE_TO_LMBCS, utf8, [&utf8](size_t position, size_t left) {
    size_t take = std::min<size_t>(4000, left);
    while (take < left && (static_cast<uint8_t>(utf8[position + take]) & 0xC0) == 0x80) --take;
    return take;
  });
}

// LMBCS to UTF-8, in pieces of at most 8,000 bytes; a character the text's
// end cuts short goes with the last piece.
inline std::string Utf8(const std::string &lmbcs) {
  return TranslatedInPieces(NOTES_NATIVE_FROM_LMBCS, lmbcs, [&lmbcs](size_t position, size_t left) {
    return left <= 8000 ? left : corvel::LmbcsFitLength(lmbcs.data() + position, left, 8000);
  });
}

// Every form of several bytes in which LMBCS writes the ASCII character
// (from '!' to '^'): in the control group (0x0F and the character plus
// 0x20), as the single byte of each double-byte group (0x10 to 0x13 twice,
// then the character), and in the Unicode group (0x14, 0x00 and the
// character); the apostrophe has a form in group 1 as well. `withZero`
// false leaves out the Unicode group's form, whose zero byte ends a text
// that the platform keeps NUL-terminated.
inline std::vector<std::string> AsciiForms(char ascii, bool withZero = true) {
  std::vector<std::string> forms = {std::string{'\x0F', static_cast<char>(ascii + 0x20)}};
  for (char group = 0x10; group <= 0x13; ++group) forms.push_back(std::string{group, group, ascii});
  if (withZero) forms.push_back(std::string{'\x14', '\0', ascii});
  if (ascii == '\'') forms.push_back("\x01'");
  return forms;
}

}  // namespace vortan_test
