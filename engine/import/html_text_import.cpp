// Text nodes of the parsed tree into text records: the font from the
// node's ancestors (font elements, headings, inline elements, dir) and the
// CSS found through the style look-up, the text translated from the
// parser's UTF-8 into LMBCS, and coloured or highlighted runs bracketed by a
// begin and an end record with a text-colour record after the text.
#include <cmath>
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/color_string.h"
#include "corvel/html_import.h"
#include "corvel/rt_item.h"
#include "import/ascii_text.h"
#include "import/html_import_internal.h"
#include "import/html_text_support.h"
#include "import/html_tree_search.h"
#include "import/import_buffer.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"
#include "import/style_lookup.h"

using namespace corvel;

namespace {

constexpr uint8_t kBold = 0x01;
constexpr uint8_t kItalic = 0x02;
constexpr uint8_t kUnderline = 0x04;
constexpr uint8_t kStrike = 0x08;
constexpr uint8_t kSuperscript = 0x10;
constexpr uint8_t kSubscript = 0x20;

constexpr uint16_t kHighlightYellow = 0x8000;
constexpr uint16_t kHighlightPink = 0x4000;
constexpr uint16_t kHighlightBlue = 0x2000;

// Everything one text run collects before its records are written.
struct Run {
  uint8_t font[4] = {1, 0, 0, 10};  // face, attributes, colour, size
  bool changed = false;
  bool hasColorRecord = false;
  bool colorForHighlight = false;
  uint8_t colorRecord[CDColorLayout::kSize] = {};
  uint32_t rgb = 0;
};

using StyleValue = ImportOwnedText;

bool IsStartTag(const ParsedHTMLNode *node) { return node != nullptr && node->type == kHTMLNodeStartTag && node->element; }

bool Contains(const char *text, const char *word) { return text != nullptr && AsciiFindNoCase(text, word) != nullptr; }

// The heading level of an element named h1 to h6, else 0.
int HeadingLevel(const ParsedHTMLNode *node) {
  const char *name = node->element;
  if (name == nullptr || (name[0] != 'h' && name[0] != 'H')) return 0;
  if (name[1] < '1' || name[1] > '6' || name[2] != '\0') return 0;
  return name[1] - '0';
}

void SetColorRecord(Run *run, uint16_t flags, uint32_t rgb) {
  WriteU8(run->colorRecord, 0, static_cast<uint8_t>(CDTEXTCOLOR));
  WriteU8(run->colorRecord, 1, static_cast<uint8_t>(CDColorLayout::kSize));
  WriteU16(run->colorRecord, CDColorLayout::kFlags, flags);
  WriteU8(run->colorRecord, CDColorLayout::kRed, static_cast<uint8_t>(rgb & 0xFF));
  WriteU8(run->colorRecord, CDColorLayout::kGreen, static_cast<uint8_t>((rgb >> 8) & 0xFF));
  WriteU8(run->colorRecord, CDColorLayout::kBlue, static_cast<uint8_t>((rgb >> 16) & 0xFF));
  WriteU8(run->colorRecord, CDColorLayout::kReserved, 0);
  run->hasColorRecord = true;
}

// A colour text applied to the run: 0 when understood.
bool ApplyColor(HTMLImportState *state, Run *run, const char *value) {
  uint16_t index = 0;
  uint32_t rgb = 0;
  if (ParseColorString(value, &index, &rgb) != 0) return false;
  if (run->font[2] == 0 && rgb == 0 && state->currentColor[0] != '\0') {
    uint16_t fallbackIndex = 0;
    uint32_t fallbackRgb = 0;
    if (ParseColorString(state->currentColor, &fallbackIndex, &fallbackRgb) == 0) {
      index = fallbackIndex;
      rgb = fallbackRgb;
    }
  }
  run->font[2] = static_cast<uint8_t>(index);
  run->rgb = rgb;
  SetColorRecord(run, kColorFlagRGB, rgb);
  return true;
}

// A point size for a CSS font-size value; 0 when it gives none (such a
// value leaves the size as it is rather than making the text vanish).
uint8_t CssPointSize(const HTMLImportState *state, const char *value, uint8_t current) {
  double size = 0;
  if (Contains(value, "px")) {
    size = PixelsToPoints(LeadingNumber(value));
  } else if (Contains(value, "em")) {
    size = std::floor(LeadingNumber(value) * current + 0.5);
  } else if (std::strchr(value, '%') != nullptr) {
    size = std::floor(LeadingNumber(value) * current / 100.0 + 0.5);
  } else {
    static const struct {
      const char *name;
      int htmlSize;
    } kKeywords[] = {{"xx-small", 1}, {"x-small", 1}, {"small", 2}, {"medium", 3},
                     {"xx-large", 6}, {"x-large", 5}, {"large", 4}};
    for (const auto &keyword : kKeywords) {
      if (Contains(value, keyword.name)) return state->sizeTable[keyword.htmlSize];
    }
    size = LeadingWhole(value);
  }
  if (!(size >= 1)) return 0;
  return size > 255 ? 255 : static_cast<uint8_t>(size);
}

void ApplyFontSizeAttribute(HTMLImportState *state, Run *run, const char *value) {
  if (value == nullptr) return;
  const char *p = value;
  while (*p == ' ') ++p;
  char sign = *p;
  if (sign == '+' || sign == '-') ++p;
  run->font[3] = PointSizeFromHTMLSize(state, static_cast<int16_t>(LeadingWhole(p)), sign, run->font[3]);
}

// Step 5: the nearest enclosing font element.
void ApplyEnclosingFont(HTMLImportState *state, ParsedHTMLNode *anchor, Run *run) {
  ParsedHTMLNode *font = nullptr;
  for (ParsedHTMLNode *n = anchor->parent; n != nullptr; n = n->parent) {
    if (IsStartTag(n) && NodeIsNamed(n, "font")) {
      font = n;
      break;
    }
  }
  if (font == nullptr) return;
  std::memcpy(run->font, state->fontStack[state->fontDepth], 4);
  for (ParsedHTMLAttribute *attribute = font->attributes; attribute != nullptr; attribute = attribute->next) {
    if (attribute->name == nullptr || attribute->value == nullptr) continue;
    if (AsciiEqualNoCase(attribute->name, "face")) {
      StyleValue family(FindStyleValue(font, "font-family", nullptr, nullptr));
      run->font[0] = FaceNumberForName(state, family ? family.get() : attribute->value, true);
    } else if (AsciiEqualNoCase(attribute->name, "size")) {
      ApplyFontSizeAttribute(state, run, attribute->value);
    } else if (AsciiEqualNoCase(attribute->name, "color")) {
      BoundedCopy(state->currentColor, attribute->value);
    }
  }
  if (state->fontDepth < kImportFontLevels - 1) ++state->fontDepth;
  std::memcpy(state->fontStack[state->fontDepth], run->font, 4);
  run->changed = true;
}

// Step 15: the font shorthand. Each recognised word is blanked out after use.
void ApplyFontShorthand(HTMLImportState *state, char *value, Run *run) {
  auto blank = [](char *at, size_t length) { std::memset(at, ' ', length); };
  auto take = [&](const char *word) -> bool {
    char *at = const_cast<char *>(AsciiFindNoCase(value, word));
    if (at == nullptr) return false;
    blank(at, std::strlen(word));
    return true;
  };
  if (take("none")) run->font[1] &= static_cast<uint8_t>(~(kUnderline | kStrike));
  if (take("normal") || take("lighter")) run->font[1] &= static_cast<uint8_t>(~(kBold | kItalic));
  if (take("italic")) run->font[1] |= kItalic;
  if (take("bolder") || take("bold")) run->font[1] |= kBold;

  if (char *pt = const_cast<char *>(AsciiFindNoCase(value, "pt"))) {
    char *digits = pt;
    while (digits > value && AsciiIsDigit(static_cast<unsigned char>(digits[-1]))) --digits;
    if (digits < pt) {
      int32_t size = LeadingWhole(digits);
      if (size > 0) run->font[3] = static_cast<uint8_t>(size > 255 ? 255 : size);
      blank(digits, static_cast<size_t>(pt - digits) + 2);
    }
  } else if (char *px = const_cast<char *>(AsciiFindNoCase(value, "px"))) {
    char *digits = px;
    while (digits > value && (AsciiIsDigit(static_cast<unsigned char>(digits[-1])) || digits[-1] == '.')) --digits;
    if (digits < px) {
      double size = PixelsToPoints(LeadingNumber(digits));
      if (size >= 1) run->font[3] = static_cast<uint8_t>(size > 255 ? 255 : size);
      blank(digits, static_cast<size_t>(px - digits) + 2);
    }
  }
  // What is left names the face.
  char *face = value;
  while (*face == ' ' || *face == '\n' || *face == '\r' || *face == '\t') ++face;
  if (*face == '\0') return;
  char name[kImportFaceNameSize];
  if (*face == '"' || *face == '\'') {
    char quote = *face++;
    const char *close = std::strchr(face, quote);
    size_t length = close != nullptr ? static_cast<size_t>(close - face) : std::strlen(face);
    BoundedCopyN(name, face, length);
  } else {
    const char *comma = std::strchr(face, ',');
    BoundedCopyN(name, face, comma != nullptr ? static_cast<size_t>(comma - face) : std::strlen(face));
  }
  TrimTrailingBlanks(name);
  if (name[0] != '\0') run->font[0] = FaceNumberForName(state, name, false);
}

// The UTF-8 text of the node and, for the preformatted case, its line ends
// as line breaks (NUL inside a text record).
bool TranslateNodeText(HTMLImportState *state, const char *text, size_t length, ImportBuffer *out) {
  if (!TranslateUtf8ToLmbcs(text, length, out)) return false;
  if (state->inPreformatted) {
    char *data = out->Data();
    for (size_t i = 0; i < out->Size(); ++i) {
      if (data[i] == '\r' || data[i] == '\n') data[i] = '\0';
    }
  }
  return true;
}

bool IsSpanOrFont(const ParsedHTMLNode *node) {
  return IsStartTag(node) && (NodeIsNamed(node, "span") || NodeIsNamed(node, "font"));
}

bool IsSingleBlank(const HTMLImportState *state, const ParsedHTMLNode *node) {
  if (node == nullptr || node->type != kHTMLNodeText) return false;
  size_t length = 0;
  const char *text = NodeText(state->document, node, &length);
  return length == 1 && text[0] == ' ';
}

// Step 17: one blank after a span or font whose first child (comments
// aside) is text with text; that blank was joined to the span's text.
bool IsJoinedBlank(const HTMLImportState *state, const ParsedHTMLNode *node) {
  if (!IsSingleBlank(state, node)) return false;
  const ParsedHTMLNode *previous = node->previous;
  if (!IsSpanOrFont(previous)) return false;
  const ParsedHTMLNode *first = previous->firstChild;
  while (first != nullptr && first->type == kHTMLNodeComment) first = first->next;
  if (first == nullptr) return false;
  if (first->type != kHTMLNodeText) return false;
  size_t length = 0;
  NodeText(state->document, first, &length);
  return length > 0;
}

// True when the node or one above it has a style attribute.
bool AnyStyleAbove(const ParsedHTMLNode *node) {
  for (; node != nullptr; node = node->parent) {
    if (node->styleProperties != nullptr) return true;
    if (node->attributes == nullptr) continue;
    const ParsedHTMLAttribute *style = FindAttr(node, "style");
    if (style != nullptr && style->value != nullptr) return true;
  }
  return false;
}

uint8_t *CurrentFontId(HTMLImportState *state) {
  return state->item != nullptr && state->item->context != nullptr
             ? state->item->context->defaultTextRecord + CDTextLayout::kFontId
             : nullptr;
}

}  // namespace

namespace corvel {

ZarnoStatus ImportHTMLText(HTMLImportState *state, ParsedHTMLNode *node) {
  if (state == nullptr || node == nullptr || state->document == nullptr) return kOk;
  size_t length = 0;
  const char *text = NodeText(state->document, node, &length);
  if (node->end == 0 || length == 0) return kOk;

  CSSRule *rules = state->documentRules;
  CSSRule *second = state->secondRules;
  Run run;

  // Blanks that follow a styled span take the span's formatting.
  ParsedHTMLNode *anchor = node;
  if (text[0] == ' ' && IsSpanOrFont(node->previous) && node->previous->firstChild != nullptr &&
      std::strspn(text, " ") == length) {
    anchor = node->previous->firstChild;
  }
  ParsedHTMLNode *parent = anchor->parent;
  // Without rules and without a style attribute above the text no CSS
  // property can be found: the look-ups below then skip the properties and
  // look only at attributes and element names, with the same answers.
  const bool styled = rules != nullptr || second != nullptr || AnyStyleAbove(parent);

  for (ParsedHTMLNode *n = parent; n != nullptr; n = n->parent) {
    int level = IsStartTag(n) ? HeadingLevel(n) : 0;
    if (level == 0) continue;
    static const uint8_t kHeadingSizes[] = {0, 20, 16, 12, 10, 9, 7};
    run.font[1] |= kBold;
    run.font[3] = kHeadingSizes[level];
    break;
  }

  const uint16_t savedDepth = state->fontDepth;
  // The enclosing font's colour is this run's: the walk keeps the colour of
  // the font elements open around the next text (a blank after a font
  // element takes the font's formatting, yet the font has ended).
  char savedColor[sizeof state->currentColor];
  BoundedCopy(savedColor, state->currentColor);
  state->fontDepth = 1;
  ApplyEnclosingFont(state, anchor, &run);

  // The decoration, size, face and highlight up the ancestors, in one walk:
  // each look-up stops at its own first find (size and face also at a font
  // element that sets them); the decoration is looked for on start tags
  // other than u, a, s and strike.
  char *decorationFound = nullptr;
  char *sizeFound = nullptr;
  char *familyFound = nullptr;
  char *highlightFound = nullptr;
  {
    bool decorationOpen = styled;
    bool sizeOpen = styled && state->headingSize == 0;
    bool familyOpen = styled;
    bool highlightOpen = styled;
    for (ParsedHTMLNode *n = parent; n != nullptr && (decorationOpen || sizeOpen || familyOpen || highlightOpen);
         n = n->parent) {
      const bool font = IsStartTag(n) && NodeIsNamed(n, "font");
      NodeStyleValues styles(n, rules, second);
      if (decorationOpen && IsStartTag(n) && !NodeIsNamed(n, "u") && !NodeIsNamed(n, "a") && !NodeIsNamed(n, "s") &&
          !NodeIsNamed(n, "strike") && (decorationFound = styles.Find("text-decoration")) != nullptr) {
        decorationOpen = false;
      }
      if (sizeOpen) {
        if (font && FindAttr(n, "size") != nullptr) {
          sizeOpen = false;
        } else if ((sizeFound = styles.Find("font-size")) != nullptr) {
          sizeOpen = false;
        }
      }
      if (familyOpen) {
        if (font && FindAttr(n, "face") != nullptr) {
          familyOpen = false;
        } else if ((familyFound = styles.Find("font-family")) != nullptr) {
          familyOpen = false;
        }
      }
      if (highlightOpen && (highlightFound = styles.Find("background-color")) != nullptr) highlightOpen = false;
    }
  }
  StyleValue decorationOwned(decorationFound);
  StyleValue sizeOwned(sizeFound);
  StyleValue familyOwned(familyFound);
  StyleValue highlightOwned(highlightFound);

  for (ParsedHTMLNode *n = parent; n != nullptr; n = n->parent) {
    if (!IsStartTag(n)) continue;
    if (NodeIsNamed(n, "u") || NodeIsNamed(n, "a")) {
      run.font[1] |= kUnderline;
    } else if (NodeIsNamed(n, "s") || NodeIsNamed(n, "strike")) {
      run.font[1] |= kStrike;
    }
  }
  if (decorationFound != nullptr) {
    if (Contains(decorationFound, "underline")) run.font[1] |= kUnderline;
    if (Contains(decorationFound, "line-through")) run.font[1] |= kStrike;
    run.changed = true;
  }

  // The element, attribute and property look-ups up the ancestors, all in
  // one walk.
  StyleAttrQuery queries[] = {
      {styled ? "font-weight" : nullptr, nullptr, "b", "strong", nullptr, nullptr, 0},
      {styled ? "font-style" : nullptr, nullptr, "i", "em", nullptr, nullptr, 0},
      {nullptr, nullptr, "sub", "sup", nullptr, nullptr, 0},
      {styled ? "color" : nullptr, "color", nullptr, nullptr, nullptr, nullptr, 0},
      {styled ? "direction" : nullptr, "dir", nullptr, nullptr, nullptr, nullptr, 0},
  };
  StyleAttrElemMany(parent, queries, sizeof queries / sizeof queries[0], rules, second);
  StyleValue weight(queries[0].result);
  StyleValue style(queries[1].result);
  StyleValue script(queries[2].result);
  StyleValue color(queries[3].result);
  StyleValue direction(queries[4].result);

  uint16_t kind = queries[0].kind;
  {
    if (kind >= kStyleFoundElement1) {
      run.font[1] |= kBold;
    } else if (kind == kStyleFoundProperty) {
      if (Contains(weight.get(), "bold")) {
        run.font[1] |= kBold;
      } else if (Contains(weight.get(), "lighter")) {
        run.font[1] &= static_cast<uint8_t>(~kBold);
      }
    }
    if (kind != kStyleFoundNothing) run.changed = true;
  }
  {
    kind = queries[1].kind;
    if (kind >= kStyleFoundElement1) run.font[1] |= kItalic;
    if (kind == kStyleFoundProperty) {
      if (Contains(style.get(), "italic")) run.font[1] |= kItalic;
      run.changed = true;
    }
  }
  {
    kind = queries[2].kind;
    if (kind == kStyleFoundElement1) run.font[1] |= kSubscript;
    if (kind == kStyleFoundElement2) run.font[1] |= kSuperscript;
  }


  if (state->headingSize != 0) {
    run.font[3] = static_cast<uint8_t>(state->headingSize);
  } else if (sizeFound != nullptr) {
    uint8_t points = CssPointSize(state, sizeFound, run.font[3]);
    if (points != 0) run.font[3] = points;
    run.changed = true;
  }

  {
    if (color && color.get()[0] != '\0') {
      ApplyColor(state, &run, color.get());
    } else if (state->currentColor[0] != '\0') {
      ApplyColor(state, &run, state->currentColor);
    }
    if (color) run.changed = true;
  }

  state->rightToLeft = 0;
  {
    if (direction) {
      if (AsciiEqualNoCase(direction.get(), "rtl")) state->rightToLeft = 1;
      run.changed = true;
    }
  }

  {
    const char *family = familyFound;
    if (family != nullptr) {
      char name[kImportFaceNameSize];
      CutFaceName(family, name, sizeof name);
      if (name[0] != '\0') run.font[0] = FaceNumberForName(state, name, false);
      run.changed = true;
    } else if (state->inPreformatted) {
      run.font[0] = 4;
    }
  }

  {
    const char *highlight = highlightFound;
    if (highlight != nullptr) {
      if (!run.hasColorRecord) {
        SetColorRecord(&run, 0, 0);
        run.colorForHighlight = true;
      }
      uint16_t flags = 0;
      if (Contains(highlight, "yellow") || Contains(highlight, "green")) {
        flags = kHighlightYellow;
      } else if (Contains(highlight, "pink") || Contains(highlight, "red")) {
        flags = kHighlightPink;
      } else if (Contains(highlight, "blue") || Contains(highlight, "aqua")) {
        flags = kHighlightBlue;
      }
      if (flags != 0) {
        WriteU16(run.colorRecord, CDColorLayout::kFlags, flags);
      } else if (run.colorForHighlight) {
        run.hasColorRecord = false;
        run.colorForHighlight = false;
      }
      run.changed = true;
    }
  }

  if (!run.changed || run.colorForHighlight) {
    StyleValue font(styled ? StyleAttrElem(parent, "font", nullptr, nullptr, nullptr, nullptr, &kind, nullptr, rules, second)
                           : nullptr);
    if (font) {
      ApplyFontShorthand(state, font.get(), &run);
    } else {
      char *size = FindAttrValue(anchor, "size");
      ApplyFontSizeAttribute(state, &run, size);
      ImportFree(size);
    }
  }
  if (state->headingSize != 0) run.font[1] |= kBold;

  ZarnoStatus status = kOk;
  uint8_t *current = CurrentFontId(state);
  if (!IsJoinedBlank(state, node)) {
    uint16_t textSignature = state->rightToLeft ? CDRTLTEXT : CDTEXT;
    ImportBuffer out;
    bool translated = TranslateNodeText(state, text, length, &out);
    bool joinedBlank = out.Size() == 1 && out.Data()[0] == ' ' && IsJoinedBlank(state, node);
    if (!translated) {
      status = kStatusNoMemory;
    } else if (!joinedBlank) {
      ParsedHTMLNode *textParent = node->parent;
      // The blank after the span joins its text, unless it ends the block:
      // a blank there shows nothing, and the parser drops it when the
      // rendering comes back.
      if (IsSpanOrFont(textParent) && IsSingleBlank(state, textParent->next) && textParent->next->next != nullptr &&
          !out.AppendByte(' ')) {
        status = kStatusNoMemory;
      }
      if (status == kOk) {
        if (run.hasColorRecord) status = GenerateCDBeginToRec(textSignature, 0, state);
        uint8_t head[CDTextLayout::kText] = {};
        if (state->item != nullptr && state->item->context != nullptr) {
          std::memcpy(head, state->item->context->defaultTextRecord, sizeof head);
        }
        std::memcpy(head + CDTextLayout::kFontId, run.font, 4);
        if (current != nullptr) std::memcpy(current, run.font, 4);
        if (status == kOk) status = GenerateCDTextToRec(out.Data(), out.Size(), head, nullptr, state);
        if (status == kOk && run.hasColorRecord) {
          status = CopyCDUpdatedToRec(run.colorRecord, CDTEXTCOLOR, sizeof run.colorRecord, state);
          state->walkStatus = status;
          if (status == kOk) status = GenerateCDEndToRec(textSignature, 0, state);
          state->colorStack[state->fontDepth] = run.rgb;
        }
      }
    }
  }

  std::memcpy(state->fontStack[state->fontDepth], run.font, 4);
  state->fontDepth = savedDepth;
  BoundedCopy(state->currentColor, savedColor);
  if (current != nullptr) std::memcpy(current, state->fontStack[state->fontDepth], 4);
  return status;
}

}  // namespace corvel
