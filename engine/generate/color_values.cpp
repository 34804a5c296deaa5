#include <cstdint>
#include <cstring>

#include "corvel/color_string.h"
#include "foundation/format_text.h"

namespace {

// Red, green and blue as 0x00BBGGRR from three pairs of characters, each
// read as a hexadecimal number up to its first character that is no digit.
uint32_t HexTriple(const char *at) {
  return corvel::LeadingHex(at, 2) | (corvel::LeadingHex(at + 2, 2) << 8) | (corvel::LeadingHex(at + 4, 2) << 16);
}

// A decimal component, clamped to 0-255 so that a large value cannot spill
// into the next colour's byte. Advances *at past the digits.
uint32_t Component(const char **at) {
  uint32_t value = 0;
  while (**at >= '0' && **at <= '9') {
    if (value < 256) value = value * 10 + static_cast<uint32_t>(**at - '0');
    ++*at;
  }
  return value > 255 ? 255 : value;
}

void SkipBlanks(const char **at) {
  while (**at == ' ') ++*at;
}

// To the next ',' or blank or the end; true when it is a ','.
bool ToNextComma(const char **at) {
  while (**at != '\0' && **at != ',' && **at != ' ') ++*at;
  if (**at != ',') return false;
  ++*at;
  return true;
}

uint32_t ReadRgbForm(const char *text) {
  const char *at = text + 3;
  SkipBlanks(&at);
  if (*at == '(') ++at;
  uint32_t rgb = Component(&at);
  if (!ToNextComma(&at)) return rgb;
  SkipBlanks(&at);
  rgb |= Component(&at) << 8;
  if (!ToNextComma(&at)) return rgb;
  SkipBlanks(&at);
  rgb |= Component(&at) << 16;
  return rgb;
}

}  // namespace

int IsAllHex(const char *text) { return text == nullptr || corvel::AllHexDigits(text, std::strlen(text)) ? 1 : 0; }

uint32_t TranslateColorToDWORD(const char *text) {
  if (text == nullptr) return 0;
  if ((text[0] == 'R' || text[0] == 'r') && (text[1] == 'G' || text[1] == 'g') && (text[2] == 'B' || text[2] == 'b')) {
    return ReadRgbForm(text);
  }
  size_t length = std::strlen(text);
  if (text[0] == '#' && length >= 7) return HexTriple(text + 1);
  if (length == 6 && IsAllHex(text)) return HexTriple(text);
  uint16_t index = 0;
  uint32_t rgb = 0;
  ParseColorString(text, &index, &rgb);
  return rgb;
}
