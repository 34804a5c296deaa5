#include "import/html_parser_options.h"

#include <cstring>

#include "import/ascii_text.h"

namespace corvel {

namespace {

// A bare word of a property string: the first occurrence (without regard to
// case) at the start of the text, or one preceded by neither a letter, a
// digit nor '_' and followed by no letter or digit.
// TODO(import): use the foundation's ExtractFlag once it is on main.
bool HasFlagWord(const char *text, const char *word) {
  size_t length = std::strlen(word);
  for (const char *p = text; (p = AsciiFindNoCase(p, word)) != nullptr; ++p) {
    if (p == text) return true;
    char before = p[-1];
    char after = p[length];
    if (AsciiIsAlnum(static_cast<unsigned char>(before)) || before == '_') continue;
    if (AsciiIsAlnum(static_cast<unsigned char>(after))) continue;
    return true;
  }
  return false;
}

// The value of key ("Name=") in a property string: the key matches without
// regard to case at the start or after a character that is neither
// alphanumeric nor a quote; a value starting with ', ", | or ~ runs to the
// next such character, any other to the next blank. False when absent.
// TODO(import): use the foundation's ExtractProperty once it is on main.
bool ReadKeyValue(const char *text, const char *key, char *value, size_t capacity) {
  size_t keyLength = std::strlen(key);
  for (const char *p = text; (p = AsciiFindNoCase(p, key)) != nullptr; ++p) {
    if (p != text) {
      char before = p[-1];
      if (AsciiIsAlnum(static_cast<unsigned char>(before)) || before == '\'' || before == '"' || before == '|' ||
          before == '~') {
        continue;
      }
    }
    const char *v = p + keyLength;
    char quote = (*v == '\'' || *v == '"' || *v == '|' || *v == '~') ? *v : '\0';
    if (quote != '\0') ++v;
    size_t n = 0;
    while (v[n] != '\0' && (quote != '\0' ? v[n] != quote : v[n] != ' ')) ++n;
    if (n >= capacity) n = capacity - 1;
    std::memcpy(value, v, n);
    value[n] = '\0';
    return true;
  }
  return false;
}

}  // namespace

HTMLParserOptions ReadParserOptionWords(const char *optionString) {
  HTMLParserOptions options;
  if (optionString == nullptr) return options;
  const char *text = optionString;
  if (HasFlagWord(text, "indent")) options.indent = true;
  if (HasFlagWord(text, "xml")) options.inputXml = true;
  if (HasFlagWord(text, "asxml") || HasFlagWord(text, "asxhtml")) options.outputXhtml = true;
  if (HasFlagWord(text, "omit")) options.hideEndTags = true;
  if (HasFlagWord(text, "upper")) options.upperCaseTags = true;
  if (HasFlagWord(text, "clean")) options.clean = true;
  char value[64];
  if (ReadKeyValue(text, "CharEncoding=", value, sizeof value)) {
    static const char *const kNames[] = {"raw", "ascii", "latin1", "utf8", "iso2022", "mac"};
    for (int i = 0; i < 6; ++i) {
      if (AsciiEqualNoCase(value, kNames[i])) options.encoding = static_cast<HTMLCharEncoding>(i);
    }
  }
  if (HasFlagWord(text, "numeric")) options.numericEntities = true;
  if (HasFlagWord(text, "change")) options.writeBack = true;
  if (HasFlagWord(text, "errors")) options.markup = false;
  if (HasFlagWord(text, "quiet")) options.quiet = true;
  if (HasFlagWord(text, "slides")) options.split = true;
  if (ReadKeyValue(text, "Wrap=", value, sizeof value)) {
    uint64_t wrap = 0;
    for (const char *p = value; AsciiIsDigit(static_cast<unsigned char>(*p)) && wrap <= UINT32_MAX; ++p) {
      wrap = wrap * 10 + static_cast<uint64_t>(*p - '0');
    }
    options.wrapGiven = true;
    options.wrap = wrap > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wrap);
  }
  return options;
}

}  // namespace corvel
