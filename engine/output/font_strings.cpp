// The markup that opens the font of a text run: HTML font tags (font or
// basefont with color, size, face and dir, then b, i, u, s, sup, sub) or a CSS
// span, only for what differs from the font in force.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "corvel/bounded.h"
#include "corvel/html_text.h"
#include "corvel/session.h"
#include "corvel/xml_stack.h"
#include "output_internal.h"
#include "paragraph_support.h"
#include "text_escape.h"

namespace {

struct Font {
  uint8_t face;
  uint8_t attributes;
  uint8_t color;
  uint8_t size;
};

Font FontOf(const uint8_t *id) { return Font{id[0], id[1], id[2], id[3]}; }

constexpr uint8_t kBold = 0x01;
constexpr uint8_t kItalic = 0x02;
constexpr uint8_t kUnderline = 0x04;
constexpr uint8_t kStrikeout = 0x08;
constexpr uint8_t kSuperscript = 0x10;
constexpr uint8_t kSubscript = 0x20;

// Where the composed text is built: the session's text area 2. The
// composer keeps the length of what it holds, so that a piece is added
// without measuring the text again; a piece that does not fit is cut as the
// bounded writes cut it.
class Composer {
 public:
  explicit Composer(LSXLsiSession *session) : area_(session->textArea2), capacity_(sizeof session->textArea2) {
    area_[0] = '\0';
  }
  // A literal of ASCII characters: nothing in it can be cut short.
  template <size_t N>
  void Add(const char (&literal)[N]) {
    AddAscii(literal, N - 1);
  }
  // `length` bytes of ASCII text (markup, digits).
  void AddAscii(const char *text, size_t length) {
    if (length_ + length < capacity_) {
      std::memcpy(area_ + length_, text, length);
      length_ += length;
      area_[length_] = '\0';
    } else {
      Add(text, length);
    }
  }
  void AddText(const char *text) {
    if (text != nullptr && text[0] != '\0') Add(text, std::strlen(text));
  }
  // The bounded append, from the end the composer knows.
  void Add(const char *text, size_t length) {
    length_ += corvel::BoundedAppendN(area_ + length_, capacity_ - length_, text, length);
  }
  // After a writer that appends to the text itself.
  void Resync() { length_ += std::strlen(area_ + length_); }
  char *text() { return area_; }
  size_t capacity() const { return capacity_; }
  size_t length() const { return length_; }
  void Truncate(size_t length) {
    length_ = length;
    area_[length] = '\0';
  }

 private:
  char *area_;
  size_t capacity_;
  size_t length_ = 0;
};

// The face's name; a default face is replaced by the family list configured
// for it.
void FaceName(XMLGenerationContext *context, uint8_t face, char (&name)[corvel::kDefaultFaceFamilySize]) {
  name[0] = '\0';
  corvel::FaceNameOfFont(context, face, name, sizeof name);
  for (size_t i = 0; i < corvel::kDefaultFaceSlots; ++i) {
    if (context->defaultFaceNames[i][0] == '\0') break;
    if (strcasecmp(context->defaultFaceNames[i], name) == 0) {
      corvel::BoundedCopy(name, context->defaultFaceFamilies[i]);
      break;
    }
  }
}

// A face name inside an attribute value in single quotes.
void AddFaceForAttribute(XMLGenerationContext *context, Composer &out, const char *name) {
  corvel::AppendAttributeValueToBuffer(context, name, std::strlen(name), out.text(), out.capacity());
  out.Resync();
}

bool IsGenericFamily(const char *name, size_t length) {
  static const char *const kGeneric[] = {"serif", "sans-serif", "monospace", "cursive", "fantasy"};
  for (const char *generic : kGeneric) {
    if (std::strlen(generic) == length && strncasecmp(generic, name, length) == 0) return true;
  }
  return false;
}

// A face name, or a comma-separated family list, as a CSS font-family value
// inside a style attribute in double quotes: each family in single quotes
// with CSS escapes for quote and backslash, generic families bare. The list
// is read by its characters as decoded: a comma or blank in a form of
// several bytes is one, and a byte inside another character is none.
void AddFamilyForStyle(XMLGenerationContext *context, Composer &out, const char *given) {
  std::string storage;
  const std::string_view name = corvel::AsciiFormsAsBytes(given, std::strlen(given), &storage);
  const size_t length = name.size();
  auto next = [&](size_t at) { return at + corvel::CharacterLength(name.data(), at, length); };
  size_t part = 0;
  bool first = true;
  while (true) {
    size_t end = part;
    while (end < length && name[end] != ',') end = next(end);
    size_t start = part;
    while (start < end && name[start] == ' ') ++start;
    // The last blank of the family: every character after it is a blank.
    size_t stop = start;
    for (size_t at = start; at < end; at = next(at)) {
      if (name[at] != ' ') stop = next(at);
    }
    const size_t familyLength = stop - start;
    if (familyLength > 0 || first) {
      if (!first) out.Add(", ");
      if (familyLength > 0 && IsGenericFamily(name.data() + start, familyLength)) {
        out.Add(name.data() + start, familyLength);
      } else {
        out.Add("'");
        corvel::AppendCSSStringAttributeToBuffer(context, name.data() + start, familyLength, out.text(),
                                                 out.capacity());
        out.Resync();
        out.Add("'");
      }
      first = false;
    }
    if (end >= length) break;
    part = end + 1;
  }
}

// b, i, u, s, sup and sub for the bits the run has, each unless it is open.
void AddAttributeElements(XMLGenerationContext *context, Composer &out, uint8_t attributes, bool withDecorations) {
  bool wai = (context->generalOptions & corvel::kGeneralWAICompliant) != 0;
  struct Element {
    uint8_t bit;
    const char *open;
    const char *close;
    const char *otherClose;
  };
  const Element kElements[] = {
      {kBold, wai ? "<strong>" : "<b>", wai ? "</strong>" : "</b>", wai ? "</b>" : "</strong>"},
      {kItalic, wai ? "<em>" : "<i>", wai ? "</em>" : "</i>", wai ? "</i>" : "</em>"},
      {kUnderline, "<u>", "</u>", nullptr},
      {kStrikeout, "<s>", "</s>", nullptr},
      {kSuperscript, "<sup>", "</sup>", nullptr},
      {kSubscript, "<sub>", "</sub>", nullptr},
  };
  for (const Element &element : kElements) {
    if ((attributes & element.bit) == 0) continue;
    if (!withDecorations && (element.bit == kUnderline || element.bit == kStrikeout)) continue;
    if (TagOnXMLStack(context, 0, element.close, 0)) continue;
    if (element.otherClose != nullptr && TagOnXMLStack(context, 0, element.otherClose, 0)) continue;
    out.AddAscii(element.open, std::strlen(element.open));
    PushXMLStack(context, 0, element.close);
  }
}

// A face's name as the markup writes it: `style` selects the CSS
// font-family value, else the value of a face attribute.
void AddFace(XMLGenerationContext *context, Composer &out, uint8_t face, bool style) {
  char name[corvel::kDefaultFaceFamilySize];
  FaceName(context, face, name);
  if (style) {
    AddFamilyForStyle(context, out, name);
  } else {
    AddFaceForAttribute(context, out, name);
  }
}

}  // namespace

namespace corvel {

// The face names of one rendering as AddFace writes them, made when a run
// first needs them: looking a name up in the face table and escaping it cost
// more than the rest of a run's markup. What they are made of (the face
// table, the configured families, the escaping options) stays as it is while
// a rendering runs; the options are checked all the same.
struct FaceTextCache {
  uint16_t outputKind = 0;
  uint32_t suppressOptions = 0;
  uint32_t layoutOptions = 0;
  const ZarnoRTItem *item = nullptr;
  bool known[2][256] = {};
  std::string texts[2][256];
};

void FaceTextCacheDeleter::operator()(FaceTextCache *cache) const { delete cache; }

}  // namespace corvel

namespace {

// Room a piece of markup leaves in the composer: with this much to spare,
// no escape of a face name was refused for want of room, and the text kept
// is the whole text.
constexpr size_t kFaceRoom = 64;

void AddFaceText(XMLGenerationContext *context, Composer &out, uint8_t face, bool style) {
  corvel::FaceTextCache *cache = context->faceTexts.get();
  if (cache != nullptr && (cache->outputKind != context->outputKind ||
                           cache->suppressOptions != context->suppressOptions ||
                           cache->layoutOptions != context->layoutOptions || cache->item != context->item)) {
    context->faceTexts.reset();
    cache = nullptr;
  }
  if (cache == nullptr) {
    cache = new (std::nothrow) corvel::FaceTextCache;
    if (cache == nullptr) {
      AddFace(context, out, face, style);
      return;
    }
    cache->outputKind = context->outputKind;
    cache->suppressOptions = context->suppressOptions;
    cache->layoutOptions = context->layoutOptions;
    cache->item = context->item;
    context->faceTexts.reset(cache);
  }
  std::string &text = cache->texts[style ? 1 : 0][face];
  bool &known = cache->known[style ? 1 : 0][face];
  if (known && out.length() + text.size() + kFaceRoom < out.capacity()) {
    out.AddAscii(text.data(), text.size());
    return;
  }
  const size_t start = out.length();
  AddFace(context, out, face, style);
  if (!known && out.length() + kFaceRoom < out.capacity()) {
    text.assign(out.text() + start, out.length() - start);
    known = true;
  }
}

void ComposeFontTags(XMLGenerationContext *context, Composer &out, const Font &run, const Font &current,
                     const uint8_t *colorValue, bool alwaysSize, bool rightToLeft) {
  uint32_t suppress = context->suppressOptions;
  bool noColor = (suppress & corvel::kSuppressFontColors) != 0;
  bool noFace = (suppress & corvel::kSuppressFontFaces) != 0;
  bool noSize = (suppress & corvel::kSuppressFontSizes) != 0;
  uint16_t runSize = HTMLSizeFromPointSize(context, run.size);
  uint16_t currentSize = HTMLSizeFromPointSize(context, current.size);
  bool colorSame = (!context->forceFontColor && run.color == current.color && colorValue == nullptr) || noColor;
  bool faceSame = (!context->forceFontFace && run.face == current.face) || noFace;
  bool sizeSame = (!context->forceFontSize && !alwaysSize && runSize == currentSize) || noSize;
  if (!(colorSame && faceSame && sizeSame)) {
    bool basefont = (context->generalOptions & corvel::kGeneralStandardFontTags) != 0 &&
                    (context->generalOptions & corvel::kGeneralFragment) == 0 && context->styleSheetFont;
    if (basefont) {
      out.Add("<basefont");
    } else {
      out.Add("<font");
    }
    if ((context->forceFontColor || run.color != current.color) && !noColor) {
      char color[64] = {};
      if (colorValue != nullptr) {
        *corvel::PutHexColor(color, colorValue[2], colorValue[3], colorValue[4]) = '\0';
      } else {
        corvel::PaletteColorText(run.color, 0, color, sizeof color);
      }
      out.Add(" color='");
      // Hex digits, colour names or rgb() of digits: nothing to escape.
      out.AddAscii(color, std::strlen(color));
      out.Add("'");
    }
    if ((context->forceFontSize || alwaysSize || runSize != currentSize) && !noSize) {
      char size[24] = " size='";
      char *end = corvel::PutDecimal(size + 7, runSize);
      *end++ = '\'';
      out.AddAscii(size, static_cast<size_t>(end - size));
    }
    if ((context->forceFontFace || run.face != current.face) && !noFace) {
      out.Add(" face='");
      AddFaceText(context, out, run.face, false);
      out.Add("'");
    }
    if (rightToLeft) {
      out.Add(" dir='rtl'");
      context->forceDirection = true;
    } else if (context->forceDirection) {
      out.Add(" dir='ltr'");
    }
    if (basefont) {
      out.Add("/>");
    } else {
      out.Add(">");
      PushXMLStack(context, 0, "</font>");
    }
  }
  if (run.attributes != corvel::DefaultTextAttributes(context) && (suppress & corvel::kSuppressFontAttributes) == 0)
    AddAttributeElements(context, out, run.attributes, true);
}

void ComposeSpan(XMLGenerationContext *context, Composer &out, const Font &run, const Font &current,
                 const Font &last, const uint8_t *colorValue, bool alwaysSize, bool rightToLeft) {
  uint32_t suppress = context->suppressOptions;
  bool noColor = (suppress & corvel::kSuppressFontColors) != 0;
  bool noFace = (suppress & corvel::kSuppressFontFaces) != 0;
  bool noSize = (suppress & corvel::kSuppressFontSizes) != 0;

  // The previous span ends when face, colour or size change.
  if (TagOnXMLStack(context, 0, "</span>", 0)) {
    bool faceChanged = run.face != last.face && !noFace;
    bool colorChanged = (run.color != last.color || colorValue != nullptr) && !noColor;
    bool sizeChanged = run.size != last.size && !noSize;
    if (faceChanged || colorChanged || sizeChanged) PopXMLStack(context, 0, "</span>", 1, 1, 0, 0, 0);
  }
  // Bold, italic, superscript and subscript that end with this run close
  // before anything opens.
  const struct {
    uint8_t bit;
    const char *close;
  } kEnding[] = {{kBold, "</b>"}, {kItalic, "</i>"}, {kSuperscript, "</sup>"}, {kSubscript, "</sub>"}};
  for (const auto &ending : kEnding) {
    if ((run.attributes & ending.bit) == 0 && (last.attributes & ending.bit) != 0)
      PopXMLStackToBuffer(context, 0, ending.close, 1, 1, out.text(), out.capacity(), 0, 0, 0);
  }
  out.Resync();

  bool differsFromCurrent = run.color != current.color || run.face != current.face ||
                            run.attributes != current.attributes || run.size != current.size;
  bool differsFromLast = run.color != last.color || run.face != last.face || run.attributes != last.attributes ||
                         run.size != last.size;
  bool wanted = differsFromCurrent || colorValue != nullptr || context->forceFontSize || context->forceFontFace ||
                context->forceFontColor || alwaysSize;
  bool notRepeated = !TagOnXMLStack(context, 0, "</span>", 1) || differsFromLast || colorValue != nullptr ||
                     rightToLeft || context->forceDirection;
  if (wanted && notRepeated) {
    size_t start = out.length();
    out.Add("<span style=\"");
    out.AddText(context->inlineBraceOpen);
    size_t empty = out.length() - start;
    if (context->forceFontSize || alwaysSize || run.size != current.size) {
      char size[32] = "font-size: ";
      char *end = corvel::PutDecimal(size + 11, run.size);
      std::memcpy(end, "pt; ", 4);
      out.AddAscii(size, static_cast<size_t>(end + 4 - size));
    }
    if (colorValue != nullptr) {
      uint16_t flags = static_cast<uint16_t>(colorValue[0] | (colorValue[1] << 8));
      if ((flags & 0x8000) != 0) {
        out.Add("background: #ffffc2;");
      } else if ((flags & 0x4000) != 0) {
        out.Add("background: #ffe0e6;");
      } else if ((flags & 0x2000) != 0) {
        out.Add("background: #e0ffff;");
      }
    }
    if (context->forceFontColor || run.color != current.color) {
      char color[64] = {};
      if (colorValue != nullptr) {
        char *end = std::copy_n("rgb(", 4, color);
        end = corvel::PutDecimal(end, colorValue[2]);
        *end++ = ',';
        end = corvel::PutDecimal(end, colorValue[3]);
        *end++ = ',';
        end = corvel::PutDecimal(end, colorValue[4]);
        *end++ = ')';
        *end = '\0';
      } else {
        corvel::PaletteColorText(run.color, 1, color, sizeof color);
      }
      out.Add("color: ");
      // Hex digits, colour names or rgb() of digits: nothing to escape.
      out.AddAscii(color, std::strlen(color));
      out.Add("; ");
    }
    if (run.attributes != current.attributes) {
      bool underline = (run.attributes & kUnderline) != 0;
      bool strikeout = (run.attributes & kStrikeout) != 0;
      if (underline && strikeout) {
        out.Add("text-decoration: underline line-through; ");
      } else if (underline) {
        out.Add("text-decoration: underline; ");
      } else if (strikeout) {
        out.Add("text-decoration: line-through; ");
      }
    }
    if ((context->forceFontFace || run.face != current.face) && !noFace) {
      out.Add("font-family: ");
      AddFaceText(context, out, run.face, true);
      out.Add("; ");
    }
    if (rightToLeft) {
      out.Add("direction: rtl;");
      context->forceDirection = true;
    } else if (context->forceDirection) {
      out.Add("direction: ltr;");
    }
    if (out.length() - start > empty) {
      PushXMLStack(context, 0, "</span>");
      out.AddText(context->inlineBraceClose);
      out.Add("\">");
    } else {
      out.Truncate(start);
    }
  }
  if (run.attributes != current.attributes) AddAttributeElements(context, out, run.attributes, false);
}

}  // namespace

ZarnoStatus CalculateXMLFontString(const uint8_t *fontId, const uint8_t *colorValue, XMLGenerationContext *context,
                                   int computeOnly, int alwaysSize, int rightToLeft) {
  if (context == nullptr || fontId == nullptr || context->session == nullptr) return 0;
  Composer out(context->session);
  Font run = FontOf(fontId);
  if ((context->suppressOptions & corvel::kSuppressAllFonts) != corvel::kSuppressAllFonts) {
    Font current = FontOf(context->currentFontID);
    Font last = FontOf(context->lastFontID);
    bool fontTags = (context->generalOptions & corvel::kGeneralStandardFontTags) != 0 ||
                    (context->tableOptions & corvel::kTableHybridFontTags) != 0;
    if (fontTags) {
      ComposeFontTags(context, out, run, current, colorValue, alwaysSize != 0, rightToLeft != 0);
    } else {
      ComposeSpan(context, out, run, current, last, colorValue, alwaysSize != 0, rightToLeft != 0);
    }
  }
  if (!computeOnly) corvel::AppendOutput(context, out.text(), out.length());
  std::memcpy(context->lastFontID, fontId, 4);
  return 0;
}
