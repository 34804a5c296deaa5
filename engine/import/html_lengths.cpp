// CSS lengths and the layout properties of an element as the values and
// property strings the record generators understand.
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/html_import.h"
#include "import/html_import_internal.h"
#include "import/html_tree_search.h"
#include "import/import_buffer.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"
#include "import/style_lookup.h"
#include "notes_standin.h"

using namespace corvel;

namespace {

// Each unit that has a length scale is turned into inches through InchesPer. kPlain is a bare
// number whose first and last characters are digits, and kUnknown is anything else.
enum class LengthUnit { kInch, kCentimetre, kMillimetre, kPoint, kPixel, kEm, kPlain, kUnknown };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Units are told by case-sensitive substrings, in this order.
LengthUnit UnitOf(const char *text) {
  // The first substring that matches decides, so "2cm" gets past "in" and stops at "cm", "1.5em"
  // falls through to kEm, and "12" has no unit and becomes kPlain.
  if (std::strstr(text, "in") != nullptr) return LengthUnit::kInch;
  if (std::strstr(text, "cm") != nullptr) return LengthUnit::kCentimetre;
  if (std::strstr(text, "mm") != nullptr) return LengthUnit::kMillimetre;
  if (std::strstr(text, "pt") != nullptr) return LengthUnit::kPoint;
  if (std::strstr(text, "px") != nullptr) return LengthUnit::kPixel;
  if (std::strstr(text, "em") != nullptr || std::strstr(text, "ex") != nullptr) return LengthUnit::kEm;
  size_t length = std::strlen(text);
  if (length > 0 && IsDigit(text[0]) && IsDigit(text[length - 1])) return LengthUnit::kPlain;
  return LengthUnit::kUnknown;
}

// This gives the inches in one unit, from factors kept on the import state. Inches, pixels, plain
// numbers and unknown units get 1.0 because their callers never scale them through this factor.
double InchesPer(const HTMLImportState *state, LengthUnit unit) {
  switch (unit) {
    case LengthUnit::kCentimetre:
      return state->cmInches;
    case LengthUnit::kMillimetre:
      return state->mmInches;
    case LengthUnit::kPoint:
      return state->pointInches;
    case LengthUnit::kEm:
      return state->emInches;
    default:
      return 1.0;
  }
}

// A non-positive pixelTwips falls back to 15 twips per pixel. At 1440 twips to the inch, that is
// 96 pixels per inch.
double PixelTwips(const HTMLImportState *state) { return state->pixelTwips > 0 ? state->pixelTwips : 15.0; }

uint16_t ClampPixels(double pixels) {
  // NaN and values of zero or less give 0, and values of 65535 or more saturate. Anything between
  // is truncated, so 12.9 becomes 12.
  if (!(pixels > 0)) return 0;
  if (pixels >= 65535.0) return 65535;
  return static_cast<uint16_t>(pixels);
}

// The style values of the element itself (its style attribute, then the rules).
NodeStyleValues ElementStyles(HTMLImportState *state, ParsedHTMLNode *node) {
  return NodeStyleValues(node, state->documentRules, state->secondRules);
}

// The first of the properties that has a value on the element.
char *FirstElementStyle(NodeStyleValues *styles, const char *const *properties) {
  // The list ends with a null entry and is searched in its own order, so the earlier property wins
  // when several are set.
  for (; *properties != nullptr; ++properties) {
    if (char *value = styles->Find(*properties)) return value;
  }
  return nullptr;
}

void AppendInches(char *output, size_t capacity, const char *key, double inches) {
  char number[32];
  FormatTwoDecimals(inches, number, sizeof number);
  BoundedAppendFormat(output, capacity, " %s'%sin'", key, number);
}

// A browser's default style sheet indents a dd by 40 pixels from the block
// around it. Here each paragraph's margin is its own, so a dd inside
// another takes the 40 pixels of each (inches).
double DefinitionIndent(const HTMLImportState *state, const ParsedHTMLNode *dd) {
  constexpr double kIndentPixels = 40.0;
  int levels = 1;
  // Levels start at 1 for the dd itself and add one for each dd ancestor. The cap at 0xFFFF bounds
  // both the count and the walk.
  for (const ParsedHTMLNode *n = dd->parent; n != nullptr && levels < 0xFFFF; n = n->parent) {
    if (NodeIsNamed(n, "dd")) ++levels;
  }
  // For example, a dd inside one other dd at 15 twips per pixel gives 2 * 40 * 15 / 1440, about
  // 0.83 inches.
  return levels * kIndentPixels * PixelTwips(state) / 1440.0;
}

void TraceBorderStep(int step) {
  // It logs only when the import debug level is above 2.
  if (ImportDebugLevel() > 2) NotesLogMessage("CalcBorderSetFromHTML: Step %d", 0, step);
}

// This is a substring search with ASCII-only case folding. An empty word matches any non-empty
// text, but an empty text never matches.
bool ContainsNoCase(const char *text, const char *word) {
  size_t length = std::strlen(word);
  for (const char *p = text; *p != '\0'; ++p) {
    size_t i = 0;
    while (i < length && p[i] != '\0') {
      char a = p[i];
      char b = word[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) break;
      ++i;
    }
    if (i == length) return true;
  }
  return false;
}

}  // namespace

// The result is in inches. A null state or length, an unknown unit, or a plain number that is
// refused all give defaultValue.
float CalculatedMarginFloat(const HTMLImportState *state, const char *length, float defaultValue) {
  if (state == nullptr || length == nullptr) return defaultValue;
  double number = LeadingNumber(length);
  LengthUnit unit = UnitOf(length);
  switch (unit) {
    case LengthUnit::kInch:
      return static_cast<float>(number);
    case LengthUnit::kCentimetre:
    case LengthUnit::kMillimetre:
    case LengthUnit::kPoint:
    case LengthUnit::kEm:
      return static_cast<float>(number * InchesPer(state, unit));
    case LengthUnit::kPixel:
      // Pixels use only the whole part of the number. With 15 twips per pixel, "30px" gives 30 *
      // 15 / 1440 = 0.3125 inches.
      return static_cast<float>(LeadingWhole(length) * PixelTwips(state) / 1440.0);
    case LengthUnit::kPlain: {
      int32_t whole = LeadingWhole(length);
      // A plain number counts as pixels. Zero or a negative value falls back to the default unless
      // allowZeroSize is set.
      if (state->allowZeroSize || whole > 0) return static_cast<float>(whole * PixelTwips(state) / 1440.0);
      return defaultValue;
    }
    case LengthUnit::kUnknown:
      break;
  }
  return defaultValue;
}

// This mirrors CalculatedMarginFloat but yields whole pixels clamped to 0..65535. For example,
// "1in" at 15 twips per pixel gives 1440 / 15 = 96.
uint16_t CalculatedSizePixels(const HTMLImportState *state, const char *length, uint16_t defaultValue) {
  if (state == nullptr || length == nullptr) return defaultValue;
  double number = LeadingNumber(length);
  LengthUnit unit = UnitOf(length);
  switch (unit) {
    case LengthUnit::kInch:
      return ClampPixels(number * 1440.0 / PixelTwips(state));
    case LengthUnit::kCentimetre:
    case LengthUnit::kMillimetre:
    case LengthUnit::kPoint:
    case LengthUnit::kEm:
      return ClampPixels(number * InchesPer(state, unit) * 1440.0 / PixelTwips(state));
    case LengthUnit::kPixel:
      return ClampPixels(LeadingWhole(length));
    case LengthUnit::kPlain: {
      int32_t whole = LeadingWhole(length);
      if (state->allowZeroSize || whole > 0) return ClampPixels(whole);
      return defaultValue;
    }
    case LengthUnit::kUnknown:
      break;
  }
  return defaultValue;
}

void CalculateParagraphSettingFromHTML(HTMLImportState *state, ParsedHTMLNode *node, char *output, size_t capacity) {
  if (output == nullptr || capacity == 0) return;
  // The output is emptied first, so a null state or node leaves an empty string rather than stale
  // text.
  output[0] = '\0';
  if (state == nullptr || node == nullptr) return;
  NodeStyleValues styles = ElementStyles(state, node);

  // The align attribute takes precedence over the text-align style. Without either, a center
  // element is centred and any other element is left-aligned.
  char *align = FindAttrValue(node, "align");
  if (align == nullptr) align = styles.Find("text-align");
  if (align != nullptr) {
    AppendPropertyPair(output, capacity, "Justify=", align);
  } else {
    BoundedAppend(output, capacity, NodeIsNamed(node, "center") ? " Justify='center'" : " Justify='left'");
  }
  ImportFree(align);

  BoundedAppend(output, capacity, state->rightToLeft ? " +RTL" : " -RTL");

  // The left value is the element's own margin; a paragraph without one has
  // none, so a first-line indent is measured from the plain left margin.
  double left = 0.0;
  // Length offsets are written with 1 inch added to the element's own margin. A percentage is
  // written unchanged, and its number becomes `left`, which the indent below uses.
  char *marginLeft = styles.Find("margin-left");
  if (marginLeft != nullptr && std::strchr(marginLeft, '%') != nullptr) {
    AppendPropertyPair(output, capacity, "LeftMarginPercent=", marginLeft);
    left = LeadingNumber(marginLeft);
  } else if (marginLeft != nullptr) {
    left = CalculatedMarginFloat(state, marginLeft, 0.0f);
    AppendInches(output, capacity, "LeftMarginOffset=", left + 1.0);
  } else if (NodeIsNamed(node, "dd")) {
    left = DefinitionIndent(state, node);
    AppendInches(output, capacity, "LeftMarginOffset=", left + 1.0);
  } else {
    BoundedAppend(output, capacity, " LeftMarginOffset='1.0in'");
  }
  ImportFree(marginLeft);

  char *indent = styles.Find("text-indent");
  if (indent != nullptr) {
    if (std::strchr(indent, '%') != nullptr) {
      // A percentage indent adds to the truncated left value. For example, margin-left 10% and
      // text-indent 5% give FirstLeftMarginPercent='15'.
      double percent = static_cast<double>(static_cast<int64_t>(left)) + LeadingNumber(indent);
      BoundedAppendFormat(output, capacity, " FirstLeftMarginPercent='%d'", static_cast<int>(percent));
    } else {
      // A length indent is measured from the same 1-inch base plus the left margin.
      AppendInches(output, capacity, "FirstLeftMarginOffset=", left + 1.0 + CalculatedMarginFloat(state, indent, 0.0f));
    }
  }
  ImportFree(indent);

  char *marginRight = styles.Find("margin-right");
  if (marginRight == nullptr) {
    // Without a margin-right, the paragraph is given the full width.
    BoundedAppend(output, capacity, " RightMarginPercent='100%'");
  } else if (std::strchr(marginRight, '%') != nullptr) {
    // A percentage right margin is written only when its number is above zero.
    if (LeadingNumber(marginRight) > 0) AppendPropertyPair(output, capacity, "RightMarginPercent=", marginRight);
  } else {
    double right = CalculatedMarginFloat(state, marginRight, 0.0f);
    // A length right margin is written only when it exceeds the left value by more than 0.01
    // inches. For example, right 0.5 with left 0.25 is written as an offset of 1.5 inches.
    if (right > left + 0.01) AppendInches(output, capacity, "RightMarginOffset=", right + 1.0);
  }
  ImportFree(marginRight);
}

// Width values are copied as they stand, with no unit conversion. The debug trace numbers steps 1
// to 4 for the widths, 5 for the colour, 6 for the style and 7 at the end.
void CalculateBorderSettingFromHTML(HTMLImportState *state, ParsedHTMLNode *node, char *output, size_t capacity) {
  if (output == nullptr || capacity == 0) return;
  output[0] = '\0';
  if (state == nullptr || node == nullptr) return;
  NodeStyleValues styles = ElementStyles(state, node);
  static const struct {
    const char *property;
    const char *key;
  } kThickness[] = {{"border-top-width", "BorderThicknessTop="},
                    {"border-bottom-width", "BorderThicknessBottom="},
                    {"border-left-width", "BorderThicknessLeft="},
                    {"border-right-width", "BorderThicknessRight="}};
  int step = 1;
  for (const auto &side : kThickness) {
    TraceBorderStep(step++);
    if (char *value = styles.Find(side.property)) {
      AppendPropertyPair(output, capacity, side.key, value);
      ImportFree(value);
    }
  }
  TraceBorderStep(step++);
  static const char *const kColor[] = {"border-color", "border-top-color", "border-left-color", nullptr};
  if (char *value = FirstElementStyle(&styles, kColor)) {
    AppendPropertyPair(output, capacity, "BorderColor=", value);
    ImportFree(value);
  }
  TraceBorderStep(step++);
  static const char *const kStyle[] = {"border-style", "border-top-style", "border-left-style", nullptr};
  if (char *value = FirstElementStyle(&styles, kStyle)) {
    // Any style that mentions "hidden", in any case, is written as none.
    AppendPropertyPair(output, capacity, "BorderStyle=", ContainsNoCase(value, "hidden") ? "none" : value);
    ImportFree(value);
  }
  TraceBorderStep(step);
}

void CalculateCellBorderSettingFromHTML(HTMLImportState *state, ParsedHTMLNode *node, char *output,
                                        size_t capacity) {
  if (output == nullptr || capacity == 0) return;
  output[0] = '\0';
  if (state == nullptr || node == nullptr) return;
  NodeStyleValues styles = ElementStyles(state, node);
  static const char *const kColor[] = {"border-color", "border-top-color", "border-left-color", nullptr};
  if (char *value = FirstElementStyle(&styles, kColor)) {
    // A hex colour is cut at its first blank, so "#ff0000 solid" becomes "#ff0000". An rgb(...)
    // value is cut just after its first ')'.
    if (value[0] == '#') {
      if (char *blank = std::strchr(value, ' ')) *blank = '\0';
    } else if ((value[0] == 'r' || value[0] == 'R') && (value[1] == 'g' || value[1] == 'G') &&
               (value[2] == 'b' || value[2] == 'B')) {
      if (char *close = std::strchr(value, ')')) close[1] = '\0';
    }
    AppendPropertyPair(output, capacity, "CellBorderColor=", value);
    ImportFree(value);
  }
  static const char *const kStyle[] = {"border-style", "border-top-style", "border-left-style", nullptr};
  char *style = FirstElementStyle(&styles, kStyle);
  if (style != nullptr) {
    const char *mapped = nullptr;
    // The first group that matches decides, so "dotted" and "dashed" both map to solid.
    if (ContainsNoCase(style, "solid") || ContainsNoCase(style, "dashed") || ContainsNoCase(style, "dotted")) {
      mapped = "solid";
    } else if (ContainsNoCase(style, "groove") || ContainsNoCase(style, "emboss") || ContainsNoCase(style, "inset")) {
      mapped = "emboss";
    } else if (ContainsNoCase(style, "ridge") || ContainsNoCase(style, "extrude") ||
               ContainsNoCase(style, "outset")) {
      mapped = "extrude";
    } else if (ContainsNoCase(style, "none") || ContainsNoCase(style, "hidden")) {
      mapped = "none";
    } else {
      // A style that matches no group is judged by the border width. A width whose whole part is
      // below 1 means none, and any other width, or no width at all, means solid.
      static const char *const kWidth[] = {"border-width", "border-top-width", "border-left-width", nullptr};
      char *width = FirstElementStyle(&styles, kWidth);
      mapped = (width != nullptr && LeadingWhole(width) < 1) ? "none" : "solid";
      ImportFree(width);
    }
    BoundedAppendFormat(output, capacity, " CellBorderStyle='%s'", mapped);
    ImportFree(style);
  }
}
