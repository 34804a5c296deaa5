// Border declarations of border records and the identity attributes of
// id-name records.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/html_text.h"
#include "corvel/memory_tracker.h"
#include "corvel/property_string.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "output_internal.h"
#include "text_escape.h"

namespace {

// The border record (0xFFFC) as read here.
struct BorderLayout {
  static constexpr size_t kStyle = 8;
  static constexpr size_t kTop = 10;
  static constexpr size_t kLeft = 12;
  static constexpr size_t kBottom = 14;
  static constexpr size_t kRight = 16;
  static constexpr size_t kWidthsEnd = 18;
  static constexpr size_t kColorFlags = 42;
  static constexpr size_t kRed = 44;
  static constexpr size_t kGreen = 45;
  static constexpr size_t kBlue = 46;
  static constexpr size_t kColorEnd = 47;
};
constexpr uint16_t kBorderColorGiven = 0x1;

// The id-name record (0xFF7A, 0xFF7B): six text lengths, then the texts from
// offset 26 in the order id, class, style, title, other attributes, name.
struct IdNameLayout {
  static constexpr size_t kIdLength = 4;
  static constexpr size_t kClassLength = 6;
  static constexpr size_t kStyleLength = 8;
  static constexpr size_t kTitleLength = 10;
  static constexpr size_t kOtherLength = 12;
  static constexpr size_t kNameLength = 14;
  static constexpr size_t kTexts = 26;
};

// Keys only the writers read; they never reach the output.
const char *const kControlKeys[] = {"Caption=",     "CorvelDataTable=", "CorvelTH=", "CorvelTHEAD=",
                                    "CorvelTBODY=", "CorvelTFOOT=",     "src="};

void RemoveControlKeys(char *text) {
  for (const char *key : kControlKeys) {
    while (text[0] != '\0' && EliminateProperty(text, key) == 1) {
    }
  }
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == '.';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The code of an HTML 4.01 entity name, 0 when the name is none.
uint32_t EntityCode(const std::string &name) {
  if (name == "nbsp") return 0xA0;
  for (const HTMLEntity *row = HTMLEntityTable; row->name != nullptr; ++row) {
    if (name == row->name) return row->code;
  }
  return 0;
}

// The character a numeric reference's digits (after "&#") name: false when
// they are no number; a number past the last character gives 0x110000.
bool ReferenceCode(const std::string &digits, uint32_t *code) {
  const bool hex = digits[0] == 'x' || digits[0] == 'X';
  const size_t first = hex ? 1 : 0;
  if (digits.size() == first) return false;
  uint32_t value = 0;
  for (size_t i = first; i < digits.size(); ++i) {
    const int digit = corvel::DigitValue(static_cast<uint8_t>(digits[i]), hex);
    if (digit < 0) return false;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    if (value > 0x10FFFF) value = 0x110000;   // stays past the last character
  }
  *code = value;
  return true;
}

// Whether a character may be written as a reference: no reader takes NUL, a
// surrogate or a number past U+10FFFF (an HTML reader makes U+FFFD of them),
// and XML allows no other control character but tab, line feed and carriage
// return, nor U+FFFE and U+FFFF.
bool ReferenceAllowed(uint32_t code, bool xml) {
  if (xml) return corvel::IsXmlCharacter(code);
  return code != 0 && (code < 0xD800 || code > 0xDFFF) && code <= 0x10FFFF;
}

// Writes the character or entity reference that starts the text at its
// ampersand and returns its length; 0 (nothing written) when none starts
// there. The XML kinds know no HTML entity names: a name of HTML becomes the
// number of its character there, and any other name is no reference. A
// number that names no character, or one the output kind does not allow,
// becomes the replacement character U+FFFD; a number that is no number is
// no reference.
size_t WriteReference(XMLGenerationContext *context, const char *text, size_t length) {
  size_t i = 1;
  const bool numeric = i < length && text[i] == '#';
  if (numeric) ++i;
  const size_t first = i;
  while (i < length && IsNameCharacter(text[i]) && text[i] != ':' && text[i] != '.' && text[i] != '-') ++i;
  if (i == first || i >= length || text[i] != ';') return 0;
  const std::string name(text + first, i - first);
  const bool xml = context->outputKind != kOutputHTML;
  if (numeric) {
    uint32_t code = 0;
    if (!ReferenceCode(name, &code)) return 0;
    if (!ReferenceAllowed(code, xml)) {
      corvel::AppendOutputText(context, "&#xFFFD;");
    } else if (xml && name[0] == 'X') {
      // XML writes a hexadecimal reference with a small x only.
      corvel::AppendOutput(context, "&#x", 3);
      corvel::AppendOutput(context, text + first + 1, i - first);
    } else {
      corvel::AppendOutput(context, text, i + 1);
    }
    return i + 1;
  }
  const bool xmlName = name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
  if (xmlName || !xml) {
    corvel::AppendOutput(context, text, i + 1);
    return i + 1;
  }
  const uint32_t code = EntityCode(name);
  if (code == 0) return 0;
  corvel::AppendOutputFormat(context, "&#%" PRIu32 ";", code);
  return i + 1;
}

// A value of the author's attribute text: references the author wrote stay
// references, everything else goes through the attribute escaper.
void WriteAuthorValue(XMLGenerationContext *context, const char *value, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length;) {
    // Only an ampersand of its own opens a reference, never a byte inside
    // a character of several.
    if (value[i] != '&') {
      i += corvel::CharacterLength(value, i, length);
      continue;
    }
    corvel::AppendAttributeValue(context, value + start, i - start);
    start = i;
    const size_t reference = WriteReference(context, value + i, length - i);
    if (reference == 0) {
      ++i;
      continue;
    }
    i += reference;
    start = i;
  }
  corvel::AppendAttributeValue(context, value + start, length - start);
}

// One attribute of the author's attribute text.
struct AuthorAttribute {
  std::string name;
  std::string key;               // " name " in lower case
  const char *value = nullptr;   // NULL for a bare name
  size_t valueLength = 0;
};

// The next attribute of the text from *at, which moves past it; false at the
// end. What is no attribute name is stepped over to the next blank. The
// text is read by its characters: a byte inside a character of several
// never ends a value.
bool NextAuthorAttribute(const char *text, size_t length, size_t *at, AuthorAttribute *attribute) {
  size_t i = *at;
  while (i < length) {
    while (i < length && IsBlank(text[i])) ++i;
    const size_t nameStart = i;
    while (i < length && IsNameCharacter(text[i])) ++i;
    attribute->name.assign(text + nameStart, i - nameStart);
    attribute->value = nullptr;
    attribute->valueLength = 0;
    size_t scan = i;
    while (scan < length && text[scan] == ' ') ++scan;
    if (scan < length && text[scan] == '=') {
      i = scan + 1;
      while (i < length && text[i] == ' ') ++i;
      if (i < length && (text[i] == '"' || text[i] == '\'')) {
        const char quote = text[i++];
        attribute->value = text + i;
        while (i < length && text[i] != quote) i += corvel::CharacterLength(text, i, length);
        attribute->valueLength = static_cast<size_t>(text + i - attribute->value);
        if (i < length) ++i;
      } else {
        attribute->value = text + i;
        while (i < length && !IsBlank(text[i])) i += corvel::CharacterLength(text, i, length);
        attribute->valueLength = static_cast<size_t>(text + i - attribute->value);
      }
    }
    const std::string &name = attribute->name;
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
      if (i == nameStart) i += corvel::CharacterLength(text, i, length);
      while (i < length && !IsBlank(text[i])) i += corvel::CharacterLength(text, i, length);
      continue;
    }
    attribute->key = " " + name + " ";
    for (char &c : attribute->key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    *at = i;
    return true;
  }
  *at = i;
  return false;
}

}  // namespace

namespace corvel {

void WriteAuthorAttributes(XMLGenerationContext *context, const char *text, size_t length, const std::string &written) {
  const bool html = context->outputKind == kOutputHTML;
  std::string seen = written.empty() ? " " : written;
  AuthorAttribute attribute;
  for (size_t i = 0; NextAuthorAttribute(text, length, &i, &attribute);) {
    // A browser takes the first of two attributes of one name, and XML
    // allows only one.
    if (seen.find(attribute.key) != std::string::npos) continue;
    seen += attribute.key.substr(1);
    const std::string &name = attribute.name;
    AppendOutput(context, " ", 1);
    AppendOutput(context, name.data(), name.size());
    if (attribute.value == nullptr && html) continue;
    AppendOutput(context, "=\"", 2);
    if (attribute.value == nullptr) {
      AppendOutput(context, name.data(), name.size());
    } else {
      WriteAuthorValue(context, attribute.value, attribute.valueLength);
    }
    AppendOutput(context, "\"", 1);
  }
}

bool AuthorAttributesHave(const char *text, size_t length, const char *name) {
  std::string key = std::string(" ") + name + " ";
  for (char &c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  AuthorAttribute attribute;
  for (size_t i = 0; NextAuthorAttribute(text, length, &i, &attribute);) {
    if (attribute.key == key) return true;
  }
  return false;
}

}  // namespace corvel

ZarnoStatus CalculateXMLBorderString(const uint8_t *record, size_t length, XMLGenerationContext *context) {
  if (context == nullptr || context->session == nullptr) return 0;
  char *out = context->session->textArea2;
  size_t capacity = sizeof context->session->textArea2;
  corvel::BoundedCopy(out, capacity, " ");
  if (record == nullptr || length < BorderLayout::kWidthsEnd) return 0;
  static const char *const kStyles[] = {"none",  "solid", "double", "inset", "outset",
                                        "ridge", "groove", "dotted", "dashed"};
  uint16_t style = corvel::ReadU16(record, BorderLayout::kStyle);
  corvel::BoundedAppendFormat(out, capacity, "border-style: %s; ", style <= 8 ? kStyles[style] : "solid");
  if (length >= BorderLayout::kColorEnd && (corvel::ReadU16(record, BorderLayout::kColorFlags) & kBorderColorGiven))
    corvel::BoundedAppendFormat(out, capacity, "border-color: rgb(%u,%u,%u); ", corvel::ReadU8(record, BorderLayout::kRed),
                                corvel::ReadU8(record, BorderLayout::kGreen), corvel::ReadU8(record, BorderLayout::kBlue));
  unsigned top = corvel::ReadU16(record, BorderLayout::kTop);
  unsigned left = corvel::ReadU16(record, BorderLayout::kLeft);
  unsigned bottom = corvel::ReadU16(record, BorderLayout::kBottom);
  unsigned right = corvel::ReadU16(record, BorderLayout::kRight);
  // The widths are pixels; CSS needs the unit.
  if (top == left && left == right && right == bottom) {
    corvel::BoundedAppendFormat(out, capacity, "border-width: %upx; ", top);
  } else {
    corvel::BoundedAppendFormat(out, capacity,
                                "border-top-width: %upx; border-right-width: %upx; border-left-width: %upx; "
                                "border-bottom-width: %upx; ",
                                top, right, left, bottom);
  }
  return 0;
}

ZarnoStatus CalculateXMLIDName(const uint8_t *record, size_t length, XMLGenerationContext *context,
                               char *attributes) {
  if (context == nullptr || record == nullptr) return 0;
  if (length < IdNameLayout::kTexts) return corvel::kStatusRecordDamaged;
  size_t idLength = corvel::ReadU16(record, IdNameLayout::kIdLength);
  size_t classLength = corvel::ReadU16(record, IdNameLayout::kClassLength);
  size_t styleLength = corvel::ReadU16(record, IdNameLayout::kStyleLength);
  size_t titleLength = corvel::ReadU16(record, IdNameLayout::kTitleLength);
  size_t otherLength = corvel::ReadU16(record, IdNameLayout::kOtherLength);
  size_t nameLength = corvel::ReadU16(record, IdNameLayout::kNameLength);
  size_t total = idLength + classLength + styleLength + titleLength + otherLength + nameLength;
  if (total > length - IdNameLayout::kTexts) return corvel::kStatusRecordDamaged;
  const char *texts = reinterpret_cast<const char *>(record) + IdNameLayout::kTexts;
  const char *id = texts;
  const char *className = id + idLength;
  const char *style = className + classLength;
  const char *title = style + styleLength;
  const char *other = title + titleLength;
  const char *name = other + otherLength;

  struct Attribute {
    const char *prefix;
    const char *text;
    size_t length;
  };
  const Attribute kAttributes[] = {{" id=\"", id, idLength},
                                   {" name=\"", name, nameLength},
                                   {" class=\"", className, classLength},
                                   {" style=\"", style, styleLength},
                                   {" title=\"", title, titleLength}};
  // A source is only ever the picture writer's, which judges its address:
  // one that the key's removal missed is no attribute of the author's.
  std::string written = " src ";
  for (const Attribute &attribute : kAttributes) {
    if (attribute.length == 0) continue;
    corvel::AppendOutputText(context, attribute.prefix);
    corvel::AppendAttributeValue(context, attribute.text, attribute.length);
    corvel::AppendOutput(context, "\"", 1);
    std::string key(attribute.prefix + 1, std::strlen(attribute.prefix) - 3);
    written += key + " ";
  }
  if (otherLength == 0) return context->outputStatus;

  // The author's other attributes are written one by one, each value
  // escaped, in every output kind: text of a document never ends a value or
  // the element early.
  char *text = attributes;
  char *copy = nullptr;
  if (text == nullptr) {
    copy = static_cast<char *>(ZARNO_ALLOCATE(context->session, static_cast<uint32_t>(otherLength + 1), 1));
    if (copy == nullptr) return corvel::kStatusNoMemory;
    std::memcpy(copy, other, otherLength);
    copy[otherLength] = '\0';
    text = copy;
  }
  RemoveControlKeys(text);
  corvel::WriteAuthorAttributes(context, text, std::strlen(text), written);
  if (copy != nullptr) ZarnoDeallocate(context->session, copy);
  return context->outputStatus;
}
