// The HTML entity table and the look-up of an LMBCS character in it.
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "corvel/bounded.h"
#include "corvel/html_text.h"
#include "corvel/xml_generation.h"

const HTMLEntity HTMLEntityTable[253] = {
#include "html_entities.inc"
};

namespace {

// The platform's UTF-16 table, loaded once per process for decoding single
// characters; the code points of the 128 single LMBCS bytes from 0x80 up are
// decoded once with it.
struct CharacterDecoder {
  std::mutex lock;
  bool loaded = false;
  NotesHandle unicode = 0;
  uint32_t highBytes[128] = {};
  bool highKnown[128] = {};
};

CharacterDecoder &Decoder() {
  static CharacterDecoder decoder;
  return decoder;
}

bool DecodeWith(NotesHandle table, const char *character, size_t length, uint32_t *code) {
  uint8_t utf16[16] = {};
  uint16_t produced = sizeof utf16;
  if (NotesTranslateCharset(character, static_cast<uint16_t>(length), utf16, &produced, 0x90, table) != 0)
    return false;
  if (produced < 2) return false;
  uint32_t unit = static_cast<uint32_t>(utf16[0] | (utf16[1] << 8));
  if (unit >= 0xD800 && unit < 0xDC00 && produced >= 4) {
    uint32_t low = static_cast<uint32_t>(utf16[2] | (utf16[3] << 8));
    if (low >= 0xDC00 && low < 0xE000) unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  *code = unit;
  return true;
}

}  // namespace

namespace corvel {

bool LmbcsCharacterCode(const char *character, size_t length, uint32_t *code) {
  if (character == nullptr || length == 0 || length > 6 || code == nullptr) return false;
  uint8_t lead = static_cast<uint8_t>(character[0]);
  if (length == 1 && lead < 0x80) {
    *code = lead;
    return true;
  }
  CharacterDecoder &decoder = Decoder();
  std::lock_guard<std::mutex> guard(decoder.lock);
  if (!decoder.loaded) {
    decoder.loaded = true;
    if (NotesLoadCharsetTable(kCharsetUnicode, &decoder.unicode) != 0) decoder.unicode = 0;
    if (decoder.unicode != 0) {
      for (int byte = 0x80; byte < 0x100; ++byte) {
        char single = static_cast<char>(byte);
        uint32_t value = 0;
        if (DecodeWith(decoder.unicode, &single, 1, &value)) {
          decoder.highBytes[byte - 0x80] = value;
          decoder.highKnown[byte - 0x80] = true;
        }
      }
    }
  }
  if (decoder.unicode == 0) return false;
  if (length == 1) {
    if (!decoder.highKnown[lead - 0x80]) return false;
    *code = decoder.highBytes[lead - 0x80];
    return true;
  }
  return DecodeWith(decoder.unicode, character, length, code);
}

}  // namespace corvel

namespace {

// The table looked up by character: a row's name under the LMBCS bytes of
// its first character and under its code point, the first row winning
// where two share either. Built once per process; the table never changes.
struct EntityIndex {
  std::unordered_map<std::string, const char *> byBytes;
  std::unordered_map<uint32_t, const char *> byCode;
};

const EntityIndex &Index() {
  static const EntityIndex index = [] {
    EntityIndex built;
    for (const HTMLEntity *row = HTMLEntityTable; row->name != nullptr; ++row) {
      if (row->lmbcs == nullptr) continue;
      size_t first = corvel::LmbcsCharLength(static_cast<uint8_t>(row->lmbcs[0]));
      if (first > row->lmbcsLength) first = row->lmbcsLength;
      built.byBytes.emplace(std::string(row->lmbcs, first), row->name);
      built.byCode.emplace(row->code, row->name);
    }
    return built;
  }();
  return index;
}

}  // namespace

const char *EntityNameForLmbcsChar(NotesHandle /*charsetInfo*/, const char *character, uint16_t length) {
  if (character == nullptr || length == 0) return nullptr;
  const EntityIndex &index = Index();
  // The same bytes as a row's form (only its first character counts).
  auto same = index.byBytes.find(std::string(character, length));
  if (same != index.byBytes.end()) return same->second;
  // Another LMBCS encoding of a row's character.
  uint32_t code = 0;
  if (!corvel::LmbcsCharacterCode(character, length, &code)) return nullptr;
  auto named = index.byCode.find(code);
  return named != index.byCode.end() ? named->second : nullptr;
}
