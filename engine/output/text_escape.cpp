// The escapers of LMBCS text for every writer but the text runs: the copy of
// texts (titles, section titles, table texts, hotspot and image texts) and
// the one escaper of attribute values, with its forms for the strings of a
// script or a style inside an attribute. Both write a character outside
// ASCII as the same reference.
#include "text_escape.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "corvel/bounded.h"
#include "corvel/html_text.h"

namespace corvel {

bool IsXmlCharacter(uint32_t code) {
  if (code < 0x20) return code == 0x09 || code == 0x0A || code == 0x0D;
  if (code >= 0xD800 && code < 0xE000) return false;
  if (code == 0xFFFE || code == 0xFFFF) return false;
  return code <= 0x10FFFF;
}

namespace {

bool KnowsEntityNames(const XMLGenerationContext *context) { return context->outputKind == kOutputHTML; }

// Where a copy writes: the output (which grows) or a caller's fixed buffer,
// in which the copy stops before the first piece that does not fit.
class CopySink {
 public:
  CopySink(XMLGenerationContext *context, char *buffer, size_t capacity)
      : context_(context), buffer_(buffer), capacity_(capacity) {
    if (buffer_ != nullptr) used_ = strnlen(buffer_, capacity_);
    if (buffer_ != nullptr && used_ >= capacity_) full_ = true;
  }
  bool Put(const char *text, size_t length) {
    if (full_) return false;
    if (buffer_ == nullptr) {
      full_ = !AppendOutput(context_, text, length);
      return !full_;
    }
    if (used_ + length >= capacity_) {
      full_ = true;
      return false;
    }
    std::memcpy(buffer_ + used_, text, length);
    used_ += length;
    buffer_[used_] = '\0';
    return true;
  }
  bool Put(const char *text) { return Put(text, std::strlen(text)); }
  bool Put(char byte) { return Put(&byte, 1); }

 private:
  XMLGenerationContext *context_;
  char *buffer_;
  size_t capacity_;
  size_t used_ = 0;
  bool full_ = false;
};

// What an attribute value stands for inside its quotes: the value itself, or
// the body of a string literal of a script or of a style.
enum class ValueKind { kPlain, kScriptString, kCSSString };

// The escape of an ASCII byte in an attribute value; NULL for a byte written
// as it is (or dropped, when it is a control character).
const char *AttributeEscape(uint8_t byte) {
  switch (byte) {
    case '&': return "&amp;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    default: return nullptr;
  }
}

// The escape a string literal of the kind needs for an ASCII byte before the
// attribute's own; NULL when the attribute's escape serves. Markup
// characters of a script take script escapes so that the decoded handler
// holds no "</" or quote of either kind.
const char *StringEscape(ValueKind kind, uint8_t byte) {
  if (kind == ValueKind::kScriptString) {
    switch (byte) {
      case '\\': return "\\\\";
      case '"': return "\\x22";
      case '\'': return "\\x27";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '<': return "\\x3C";
      case '>': return "\\x3E";
      case '&': return "\\x26";
      default: return nullptr;
    }
  }
  if (kind == ValueKind::kCSSString) {
    switch (byte) {
      case '\\': return "\\5C ";
      case '\'': return "\\27 ";
      case '\n': return "\\A ";
      case '\r': return "\\D ";
      default: return nullptr;
    }
  }
  return nullptr;
}

void EscapeAttribute(XMLGenerationContext *context, const char *given, size_t givenLength, ValueKind kind,
                     CopySink &sink) {
  if (context == nullptr || given == nullptr) return;
  // A quote or backslash written in a form of several bytes is still the
  // quote a browser decodes, and ends a script's or a style's string there.
  std::string storage;
  const std::string_view decoded = AsciiFormsAsBytes(given, givenLength, &storage);
  const char *text = decoded.data();
  const size_t length = decoded.size();
  for (size_t i = 0; i < length;) {
    const size_t n = CharacterLength(text, i, length);
    const auto byte = static_cast<uint8_t>(text[i]);
    bool ok = true;
    if (n > 1 || byte >= 0x80) {
      uint32_t code = 0;
      // Older script engines end a string at a line or paragraph separator.
      if (kind == ValueKind::kScriptString && LmbcsCharacterCode(text + i, n, &code) && (code == 0x2028 || code == 0x2029)) {
        ok = sink.Put(code == 0x2028 ? "\\u2028" : "\\u2029");
      } else {
        char reference[kReferenceSize];
        const size_t made = WriteCharacterReference(context, text + i, n, reference);
        ok = sink.Put(reference, made);
      }
    } else if (const char *escape = StringEscape(kind, byte); escape != nullptr) {
      ok = sink.Put(escape);
    } else if (const char *reference = AttributeEscape(byte); reference != nullptr) {
      ok = sink.Put(reference);
    } else if (byte >= 0x20 && byte != 0x7F) {
      ok = sink.Put(static_cast<char>(byte));
    }
    if (!ok) return;
    i += n;
  }
}

}  // namespace

namespace {

size_t MakeCharacterReference(bool names, bool noExtended, const char *character, size_t length,
                              char (&reference)[kReferenceSize]) {
  uint32_t code = 0;
  bool decoded = !IsCutShort(character, length) && LmbcsCharacterCode(character, length, &code);
  if (decoded && names) {
    // HTML parsers of today read "&lang;" and "&rang;" as other characters
    // than HTML 4.01 defined; numbers keep the character.
    bool plainNumbers = (noExtended && (code == 0x2122 || code == 0xAE)) || code == 0x2329 || code == 0x232A;
    if (!plainNumbers) {
      if (code == 0xA0) return BoundedCopy(reference, "&nbsp;");
      const char *name = EntityNameForLmbcsChar(0, character, static_cast<uint16_t>(length));
      if (name != nullptr) return BoundedFormat(reference, sizeof reference, "&%s;", name);
    }
  }
  if (!decoded || !IsXmlCharacter(code)) code = 0xFFFD;
  return BoundedFormat(reference, sizeof reference, "&#%" PRIu32 ";", code);
}

// The references made lately on this thread, by a character's bytes and the
// two options a reference depends on: decoding a character and looking its
// name up cost thousands of instructions, and a text repeats few characters.
struct ReferenceCache {
  struct Entry {
    uint64_t key = 0;  // 0: empty; a key holds the length, never 0
    size_t size = 0;
    char text[kReferenceSize] = {};
  };
  static constexpr size_t kEntries = 512;
  Entry entries[kEntries];
};

}  // namespace

size_t WriteCharacterReference(const XMLGenerationContext *context, const char *character, size_t length,
                               char (&reference)[kReferenceSize]) {
  const bool names = KnowsEntityNames(context) && (context->suppressOptions & kSuppressXMLEntities) == 0;
  const bool noExtended = (context->layoutOptions & kLayoutNoExtendedEntities) != 0;
  if (character == nullptr || length == 0 || length > 6)
    return MakeCharacterReference(names, noExtended, character, length, reference);
  uint64_t key = length | (names ? 8u : 0u) | (noExtended ? 16u : 0u);
  for (size_t i = 0; i < length; ++i) key |= static_cast<uint64_t>(static_cast<uint8_t>(character[i])) << (8 * (i + 1));
  thread_local ReferenceCache cache;
  ReferenceCache::Entry &entry = cache.entries[(key * 0x9E3779B97F4A7C15ull) >> 55];
  if (entry.key != key) {
    entry.size = MakeCharacterReference(names, noExtended, character, length, entry.text);
    entry.key = key;
  }
  std::memcpy(reference, entry.text, sizeof reference);
  return entry.size;
}

const char *NonBreakingBlank(const XMLGenerationContext *context) {
  return KnowsEntityNames(context) ? "&nbsp;" : "&#160;";
}

const char *LineBreakTag(const XMLGenerationContext *context) {
  return context->outputKind == kOutputHTML ? "<br>" : "<br />";
}

size_t CharacterLength(const char *text, size_t position, size_t length) {
  // A character outside the 16-bit range (a high and a low surrogate) is one
  // character of the text; a record cut short may end inside a character.
  return LmbcsCharacterBytes(text + position, length - position);
}

bool IsCutShort(const char *character, size_t length) {
  return length < LmbcsCharLength(static_cast<uint8_t>(character[0]));
}

namespace {

// The answers of AsciiOfForm lately given on this thread, by the
// character's bytes: decoding one costs thousands of instructions, and a
// text repeats few characters.
struct AsciiFormCache {
  static constexpr size_t kEntries = 1024;
  uint32_t keys[kEntries] = {};  // 0: empty; a key holds the length, never 0
  int16_t ascii[kEntries] = {};
};

}  // namespace

int AsciiOfForm(const char *character, size_t length) {
  // Every form of several bytes is of two or three; six bytes are a
  // surrogate pair, beyond ASCII.
  if (character == nullptr || length < 2 || length > 3 || IsCutShort(character, length)) return -1;
  uint32_t key = static_cast<uint32_t>(length);
  for (size_t i = 0; i < length; ++i) key |= static_cast<uint32_t>(static_cast<uint8_t>(character[i])) << (8 * (i + 1));
  thread_local AsciiFormCache cache;
  const size_t slot = (key * 0x9E3779B9u) >> 22;
  if (cache.keys[slot] != key) {
    uint32_t code = 0;
    const bool ascii = LmbcsCharacterCode(character, length, &code) &&
                       ((code >= 0x20 && code < 0x7F) || code == '\t' || code == '\n' || code == '\r');
    cache.ascii[slot] = ascii ? static_cast<int16_t>(code) : -1;
    cache.keys[slot] = key;
  }
  return cache.ascii[slot];
}

std::string_view AsciiFormsAsBytes(const char *text, size_t length, std::string *storage) {
  if (text == nullptr) return {};
  // Most texts hold no such form: they are judged as they stand.
  size_t first = 0;
  while (first < length) {
    if (LmbcsCharLength(static_cast<uint8_t>(text[first])) == 1) {
      ++first;
      continue;
    }
    const size_t n = CharacterLength(text, first, length);
    if (AsciiOfForm(text + first, n) >= 0) break;
    first += n;
  }
  if (first == length) return {text, length};
  storage->assign(text, first);
  storage->reserve(length);
  for (size_t i = first; i < length;) {
    const size_t n = CharacterLength(text, i, length);
    const int ascii = n > 1 ? AsciiOfForm(text + i, n) : -1;
    if (ascii >= 0) {
      storage->push_back(static_cast<char>(ascii));
    } else {
      storage->append(text + i, n);
    }
    i += n;
  }
  return *storage;
}

void AppendAttributeValue(XMLGenerationContext *context, const char *text, size_t length) {
  CopySink sink(context, nullptr, 0);
  EscapeAttribute(context, text, length, ValueKind::kPlain, sink);
}

void AppendAttributeValue(XMLGenerationContext *context, const char *text) {
  if (text != nullptr) AppendAttributeValue(context, text, std::strlen(text));
}

void AppendAttributeValueToBuffer(XMLGenerationContext *context, const char *text, size_t length, char *destination,
                                  size_t capacity) {
  if (destination == nullptr || capacity == 0) return;
  CopySink sink(context, destination, capacity);
  EscapeAttribute(context, text, length, ValueKind::kPlain, sink);
}

void AppendScriptStringAttribute(XMLGenerationContext *context, const char *text, size_t length) {
  CopySink sink(context, nullptr, 0);
  EscapeAttribute(context, text, length, ValueKind::kScriptString, sink);
}

void AppendCSSStringAttributeToBuffer(XMLGenerationContext *context, const char *text, size_t length,
                                      char *destination, size_t capacity) {
  if (destination == nullptr || capacity == 0) return;
  CopySink sink(context, destination, capacity);
  EscapeAttribute(context, text, length, ValueKind::kCSSString, sink);
}

void MarkCellWritten(XMLGenerationContext *context) {
  int level = TableLevelIndex(context);
  if (level >= 0) context->cellStillEmpty[level] = false;
}

}  // namespace corvel

namespace {

void CopyText(XMLGenerationContext *context, const char *given, size_t givenLength, const _StyleMapping_Info *mapping,
              corvel::CopySink &sink, int attributeMode) {
  if (context == nullptr || given == nullptr) return;
  std::string storage;
  const std::string_view decoded = corvel::AsciiFormsAsBytes(given, givenLength, &storage);
  const char *text = decoded.data();
  const size_t length = decoded.size();
  uint16_t tabWidth = context->tabSpaces;
  bool blankRuns = (context->generalOptions & corvel::kGeneralPreserveSpaces) != 0;
  corvel::ApplyStyleMappingToCopy(mapping, &tabWidth, &blankRuns);
  const char *nbsp = corvel::NonBreakingBlank(context);
  for (size_t i = 0; i < length;) {
    size_t n = corvel::CharacterLength(text, i, length);
    uint8_t byte = static_cast<uint8_t>(text[i]);
    bool ok = true;
    if (n > 1 || byte >= 0x80) {
      char reference[corvel::kReferenceSize];
      size_t made = corvel::WriteCharacterReference(context, text + i, n, reference);
      ok = sink.Put(reference, made);
      i += n;
    } else if (byte == ' ') {
      bool last = i + 1 == length;
      bool run = blankRuns && !last && text[i + 1] == ' ';
      if (run || last) {
        while (i < length && text[i] == ' ' && ok) {
          ok = sink.Put(nbsp);
          ++i;
        }
      } else {
        ok = sink.Put(' ');
        ++i;
      }
    } else {
      switch (byte) {
        case 0x00:
          if (!attributeMode) {
            ok = sink.Put(corvel::LineBreakTag(context));
            corvel::MarkCellWritten(context);
          }
          break;
        case '\t':
          if (tabWidth == 0) {
            ok = sink.Put('\t');
          } else {
            for (uint16_t t = 0; t < tabWidth && ok; ++t) ok = sink.Put(nbsp);
          }
          break;
        case '"': ok = sink.Put("&quot;"); break;
        case '&': ok = sink.Put("&amp;"); break;
        case '<': ok = sink.Put("&lt;"); break;
        case '>': ok = sink.Put("&gt;"); break;
        case '\r':
          if (!attributeMode) ok = sink.Put('\r');
          break;
        case '\n': ok = sink.Put(attributeMode ? ' ' : '\n'); break;
        default:
          // Control characters are no text and no markup allows them.
          if (byte >= 0x20 && byte < 0x7F) ok = sink.Put(static_cast<char>(byte));
          break;
      }
      ++i;
    }
    if (!ok) return;
  }
}

}  // namespace

void CopyTranslatedTextToBuffer(XMLGenerationContext *context, const char *text, size_t length,
                                const _StyleMapping_Info *mapping, char *destination, size_t capacity,
                                int attributeMode) {
  if (destination == nullptr || capacity == 0) return;
  corvel::CopySink sink(context, destination, capacity);
  CopyText(context, text, length, mapping, sink, attributeMode);
}

void CopyTranslatedText(XMLGenerationContext *context, const char *text, size_t length,
                        const _StyleMapping_Info *mapping, int attributeMode) {
  if (context == nullptr) return;
  corvel::CopySink sink(context, nullptr, 0);
  CopyText(context, text, length, mapping, sink, attributeMode);
}
