// The escaper of LMBCS text for every writer but the text runs: titles,
// section titles, anchor names, table texts, attribute values, hotspot and
// image texts.
#include "text_escape.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/html_text.h"

namespace corvel {

namespace {

bool IsXmlCharacter(uint32_t code) {
  if (code < 0x20) return code == 0x09 || code == 0x0A || code == 0x0D;
  if (code >= 0xD800 && code < 0xE000) return false;
  if (code == 0xFFFE || code == 0xFFFF) return false;
  return code <= 0x10FFFF;
}

bool KnowsEntityNames(const XMLGenerationContext *context) { return context->outputKind == kOutputHTML; }

}  // namespace

size_t WriteCharacterReference(const XMLGenerationContext *context, const char *character, size_t length,
                               char (&reference)[kReferenceSize]) {
  uint32_t code = 0;
  bool decoded = !IsCutShort(character, length) && LmbcsCharacterCode(character, length, &code);
  if (decoded && KnowsEntityNames(context) && (context->suppressOptions & kSuppressXMLEntities) == 0) {
    // HTML parsers of today read "&lang;" and "&rang;" as other characters
    // than HTML 4.01 defined; numbers keep the character.
    bool plainNumbers = ((context->layoutOptions & kLayoutNoExtendedEntities) != 0 && (code == 0x2122 || code == 0xAE)) ||
                        code == 0x2329 || code == 0x232A;
    if (!plainNumbers) {
      if (code == 0xA0) return BoundedCopy(reference, "&nbsp;");
      const char *name = EntityNameForLmbcsChar(0, character, static_cast<uint16_t>(length));
      if (name != nullptr) return BoundedFormat(reference, sizeof reference, "&%s;", name);
    }
  }
  if (!decoded || !IsXmlCharacter(code)) code = 0xFFFD;
  return BoundedFormat(reference, sizeof reference, "&#%" PRIu32 ";", code);
}

const char *NonBreakingBlank(const XMLGenerationContext *context) {
  return KnowsEntityNames(context) ? "&nbsp;" : "&#160;";
}

const char *LineBreakTag(const XMLGenerationContext *context) {
  return context->outputKind == kOutputHTML ? "<br>" : "<br />";
}

size_t CharacterLength(const char *text, size_t position, size_t length) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(text + position);
  size_t left = length - position;
  size_t n = LmbcsCharLength(b[0]);
  // A character outside the 16-bit range is two UCS-2 characters of group
  // 0x14, a high and a low surrogate; they are one character of the text.
  if (n == 3 && b[0] == 0x14 && left >= 6 && b[1] >= 0xD8 && b[1] <= 0xDB && b[3] == 0x14 && b[4] >= 0xDC &&
      b[4] <= 0xDF)
    n = 6;
  // A record cut short may end inside a character.
  if (n > left) n = left;
  return n;
}

bool IsCutShort(const char *character, size_t length) {
  return length < LmbcsCharLength(static_cast<uint8_t>(character[0]));
}

void MarkCellWritten(XMLGenerationContext *context) {
  int level = TableLevelIndex(context);
  if (level >= 0) context->cellStillEmpty[level] = false;
}

}  // namespace corvel

namespace {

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
      full_ = !corvel::AppendOutput(context_, text, length);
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

void CopyText(XMLGenerationContext *context, const char *text, size_t length, const _StyleMapping_Info *mapping,
              CopySink &sink, int attributeMode) {
  if (context == nullptr || text == nullptr) return;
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
  CopySink sink(context, destination, capacity);
  CopyText(context, text, length, mapping, sink, attributeMode);
}

void CopyTranslatedText(XMLGenerationContext *context, const char *text, size_t length,
                        const _StyleMapping_Info *mapping, int attributeMode) {
  if (context == nullptr) return;
  CopySink sink(context, nullptr, 0);
  CopyText(context, text, length, mapping, sink, attributeMode);
}
