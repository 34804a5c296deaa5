// The parser option words of one HTML load and the parser settings they
// give. Every load starts from these defaults; nothing an earlier load set
// carries over.
#pragma once

#include <cstdint>

namespace corvel {

// Character encodings of the parser input, numbered as CharEncoding= names them.
enum class HTMLCharEncoding : uint8_t {
  kRaw = 0,
  kAscii = 1,
  kLatin1 = 2,
  kUtf8 = 3,
  kIso2022 = 4,
  kMac = 5,
};

struct ParserOptionWords {
  bool indent = false;         // "indent": indenting and smart indenting
  bool inputXml = false;       // "xml": the input is parsed as XML
  bool outputXhtml = false;    // "asxml", "asxhtml"
  bool hideEndTags = false;    // "omit"
  bool upperCaseTags = false;  // "upper"
  bool clean = false;          // "clean": presentational markup becomes style rules
  HTMLCharEncoding encoding = HTMLCharEncoding::kLatin1;  // CharEncoding=
  bool numericEntities = false;  // "numeric"
  bool writeBack = true;         // on at every load; "change" asks for it too
  bool markup = true;            // "errors" turns it off: only errors count, nothing is walked
  bool quiet = true;             // "quiet"; on by default in this system
  bool split = false;            // "slides"
  bool wrapGiven = false;        // Wrap= was given
  uint32_t wrap = 0;             // Wrap= value
};

// Reads the option words of a parser option string (null: none): single
// words found as flags, CharEncoding= ("raw", "ascii", "latin1", "utf8",
// "iso2022" or "mac", any case; another value keeps latin1) and Wrap=.
ParserOptionWords ReadParserOptionWords(const char *optionString);

}  // namespace corvel
