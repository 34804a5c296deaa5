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
#include "output_internal.h"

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

void WriteOtherAttributes(XMLGenerationContext *context, const char *text) {
  if (text[0] == '\0') return;
  if (text[0] != ' ') corvel::AppendOutput(context, " ", 1);
  corvel::AppendOutputText(context, text);
}

// AutoQuoteHTMLParams=: unquoted values get double quotes, comparison signs
// become entities.
void WriteQuotedAttributes(XMLGenerationContext *context, const char *text, size_t length) {
  corvel::AppendOutput(context, " ", 1);
  bool valueOpen = false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '=' && i + 1 < length && text[i + 1] != '"' && text[i + 1] != '\'' && !valueOpen) {
      corvel::AppendOutput(context, "=\"", 2);
      valueOpen = true;
    } else if (c == '<') {
      corvel::AppendOutput(context, "&lt;", 4);
    } else if (c == '>') {
      corvel::AppendOutput(context, "&gt;", 4);
    } else if (valueOpen && c == ' ') {
      corvel::AppendOutput(context, "\" ", 2);
      valueOpen = false;
    } else if (valueOpen && (c == '"' || c == '\'')) {
      corvel::AppendOutput(context, "&quot;", 6);
    } else {
      corvel::AppendOutput(context, &c, 1);
    }
  }
  if (valueOpen) corvel::AppendOutput(context, "\"", 1);
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == '.';
}

// An ampersand that already starts a character or entity reference.
bool StartsReference(const char *text, size_t length) {
  size_t i = 1;
  if (i < length && text[i] == '#') ++i;
  size_t first = i;
  while (i < length && IsNameCharacter(text[i]) && text[i] != ':' && text[i] != '.') ++i;
  return i > first && i < length && text[i] == ';';
}

// The author's attributes in a form every XML parser reads: each a name, "="
// and a value in double quotes with its markup characters escaped; a bare name
// gets itself as value; names already written and malformed names are left
// out, since XML allows an attribute only once.
void WriteWellFormedAttributes(XMLGenerationContext *context, const char *text, size_t length,
                               const std::string &written) {
  size_t i = 0;
  while (i < length) {
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    size_t nameStart = i;
    while (i < length && IsNameCharacter(text[i])) ++i;
    std::string name(text + nameStart, i - nameStart);
    std::string value = name;
    size_t scan = i;
    while (scan < length && text[scan] == ' ') ++scan;
    if (scan < length && text[scan] == '=') {
      i = scan + 1;
      while (i < length && text[i] == ' ') ++i;
      value.clear();
      if (i < length && (text[i] == '"' || text[i] == '\'')) {
        char quote = text[i++];
        size_t start = i;
        while (i < length && text[i] != quote) ++i;
        value.assign(text + start, i - start);
        if (i < length) ++i;
      } else {
        size_t start = i;
        while (i < length && text[i] != ' ' && text[i] != '\t') ++i;
        value.assign(text + start, i - start);
      }
    }
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
      // Not an attribute: skip to the next blank.
      if (i == nameStart) ++i;
      while (i < length && text[i] != ' ') ++i;
      continue;
    }
    std::string key = " " + name + " ";
    for (char &c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (written.find(key) != std::string::npos) continue;
    corvel::AppendOutput(context, " ", 1);
    corvel::AppendOutput(context, name.data(), name.size());
    corvel::AppendOutput(context, "=\"", 2);
    for (size_t k = 0; k < value.size(); ++k) {
      char c = value[k];
      if (c == '&' && !StartsReference(value.data() + k, value.size() - k)) {
        corvel::AppendOutput(context, "&amp;", 5);
      } else if (c == '<') {
        corvel::AppendOutput(context, "&lt;", 4);
      } else if (c == '>') {
        corvel::AppendOutput(context, "&gt;", 4);
      } else if (c == '"') {
        corvel::AppendOutput(context, "&quot;", 6);
      } else if (static_cast<unsigned char>(c) >= 0x20) {
        corvel::AppendOutput(context, &c, 1);
      }
    }
    corvel::AppendOutput(context, "\"", 1);
  }
}

}  // namespace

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
  std::string written = " ";
  for (const Attribute &attribute : kAttributes) {
    if (attribute.length == 0) continue;
    corvel::AppendOutputText(context, attribute.prefix);
    CopyTranslatedText(context, attribute.text, attribute.length, nullptr, 1);
    corvel::AppendOutput(context, "\"", 1);
    std::string key(attribute.prefix + 1, std::strlen(attribute.prefix) - 3);
    written += key + " ";
  }
  if (otherLength == 0) return context->outputStatus;

  bool wellFormed = context->outputKind == kOutputXML || context->outputKind == kOutputXHTML;
  bool autoQuote = (context->suppressOptions & corvel::kSuppressAutoQuoteParams) != 0;
  if (attributes != nullptr || !autoQuote || wellFormed) {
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
    if (wellFormed) {
      WriteWellFormedAttributes(context, text, std::strlen(text), written);
    } else {
      WriteOtherAttributes(context, text);
    }
    if (copy != nullptr) ZarnoDeallocate(context->session, copy);
  } else {
    WriteQuotedAttributes(context, other, otherLength);
  }
  return context->outputStatus;
}
