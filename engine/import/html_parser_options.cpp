/*
 * Turns a parser option string into a ParserOptionWords value for one HTML load. Each setting
 * starts at its default in the struct, and a setting changes only when its single flag word or key
 * is found in the string. CharEncoding= and Wrap= are read into a 64-byte buffer before being
 * matched or converted.
 */
#include "import/html_parser_options.h"

#include <cstring>

#include "corvel/property_string.h"
#include "import/ascii_text.h"

namespace corvel {

namespace {

bool HasFlagWord(const char *text, const char *word) { return ExtractFlag(text, word) != nullptr; }

bool ReadKeyValue(const char *text, const char *key, char *value, size_t capacity) {
  return ExtractProperty(text, key, value, capacity) != 0;
}

}  // namespace

ParserOptionWords ReadParserOptionWords(const char *optionString) {
  ParserOptionWords options;
  // A null string returns the defaults unchanged.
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
      // The loop has no break, but a value equals at most one name. A value that equals none of
      // them leaves the latin1 default.
      if (AsciiEqualNoCase(value, kNames[i])) options.encoding = static_cast<HTMLCharEncoding>(i);
    }
  }
  if (HasFlagWord(text, "numeric")) options.numericEntities = true;
  if (HasFlagWord(text, "change")) options.writeBack = true;
  // The "errors" word clears a setting that is on by default.
  if (HasFlagWord(text, "errors")) options.markup = false;
  if (HasFlagWord(text, "quiet")) options.quiet = true;
  if (HasFlagWord(text, "slides")) options.split = true;
  if (ReadKeyValue(text, "Wrap=", value, sizeof value)) {
    uint64_t wrap = 0;
    // Reads only the leading digits. It stops once the running value passes UINT32_MAX, so the
    // 64-bit value cannot overflow. For example, "72abc" gives 72.
    for (const char *p = value; AsciiIsDigit(static_cast<unsigned char>(*p)) && wrap <= UINT32_MAX; ++p) {
      wrap = wrap * 10 + static_cast<uint64_t>(*p - '0');
    }
    // The flag is set even when no digit leads the value; in that case the wrap stays 0.
    options.wrapGiven = true;
    options.wrap = wrap > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wrap);
  }
  return options;
}

}  // namespace corvel
