// A paragraph definition written out as a paragraph property string (the
// ParagraphStyle property) or as an attribute list.
#include <charconv>
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/paragraph_definition.h"

using corvel::CDPabDefinitionLayout;
using corvel::ReadS16;
using corvel::ReadU16;
using corvel::ReadU32;

namespace {

using L = CDPabDefinitionLayout;
// Twips per inch, so 720 twips prints as 0.50 and 1440 as 1.00.
constexpr double kTwipsPerInch = 1440.0;

// The text being built; every append is cut at the caller's capacity.
class Output {
 public:
  // Terminating at once makes every later append start from an empty string; with zero capacity
  // nothing is written, which is why DropTrailingBlank checks the capacity before reading the
  // area.
  Output(char *area, size_t capacity) : area_(area), capacity_(capacity) {
    if (capacity_ > 0) area_[0] = '\0';
  }
  void Text(const char *text) { corvel::BoundedAppend(area_, capacity_, text); }
  // A number with `decimals` places, as "%*.*f" writes it in the C locale.
  void Fixed(double value, int decimals, size_t width = 0) {
    char digits[48];
    // The last byte is kept out of the conversion range, so the terminator written at result.ptr
    // always falls inside the array.
    auto result = std::to_chars(digits, digits + sizeof digits - 1, value, std::chars_format::fixed, decimals);
    *result.ptr = '\0';
    // Blanks go before the digits, right-aligning the number in `width` characters; with two
    // decimals a value already takes at least four characters, so width 4 never pads, while
    // Whole(50, 3) gives " 50".
    Pad(std::strlen(digits), width);
    Text(digits);
  }
  void Whole(long value, size_t width = 0) {
    char digits[24];
    // Same reserved last byte as Fixed; 23 characters hold any long in decimal.
    auto result = std::to_chars(digits, digits + sizeof digits - 1, value);
    *result.ptr = '\0';
    Pad(std::strlen(digits), width);
    Text(digits);
  }
  void Character(char c) {
    const char text[2] = {c, '\0'};
    Text(text);
  }
  // Every item ends with a blank separator, so finished text ends in one; this removes just that
  // last blank. The capacity check matters because a zero-capacity area was never terminated.
  void DropTrailingBlank() {
    if (capacity_ == 0) return;
    const size_t length = std::strlen(area_);
    if (length > 0 && area_[length - 1] == ' ') area_[length - 1] = '\0';
  }

 private:
  void Pad(size_t length, size_t width) {
    // One blank per missing character; nothing when the text is already as wide or wider.
    for (; length < width; ++length) Text(" ");
  }
  char *area_;
  size_t capacity_;
};

double Inches(uint16_t twips) { return twips / kTwipsPerInch; }
double SignedInches(int16_t twips) { return twips / kTwipsPerInch; }

// Only 0 and 2 have their own words; 1 and every other value read as "1.5".
const char *SpacingWord(uint16_t value) {
  if (value == 2) return "DOUBLE";
  if (value == 0) return "SINGLE";
  return "1.5";
}

// Values above 3 print as NONE.
const char *JustificationWord(uint16_t value) {
  switch (value) {
    case 0:
      return "LEFT";
    case 1:
      return "RIGHT";
    case 2:
      return "FULL";
    case 3:
      return "CENTER";
    default:
      return "NONE";
  }
}

// Tab i takes bits 2i and 2i+1; with tabTypes 0xD, tab 0 reads 01 and prints R, tab 1 reads 11 and
// prints C.
char TabLetter(uint32_t tabTypes, uint16_t index) {
  static constexpr char kLetters[] = {'L', 'R', 'D', 'C'};
  // Two bits per tab hold the types of the first 16 tabs; later tabs are left tabs.
  if (index >= 16) return kLetters[0];
  return kLetters[(tabTypes >> (2 * index)) & 3];
}

void FlagWords(Output &out, uint16_t f, uint16_t g, bool withRightToLeft) {
  // With no first flags, only a second-flags word of exactly 0x0001 gets past, and the text is
  // then just "HIDE_WEB "; any other g, including 0x0001 with more bits, gives NO_FLAGS.
  if (f == 0 && g != 0x0001) {
    out.Text("NO_FLAGS");
    return;
  }
  static constexpr struct {
    uint16_t bit;
    const char *word;
  } kFlagWords[] = {
      {0x0001, "PAGINATE_BEFORE "}, {0x0002, "KEEP_WITH_NEXT "},    {0x0004, "KEEP_TOGETHER "},
      {0x0008, "PROPAGATE "},       {0x0010, "HIDE_READ "},         {0x2000, "HIDE_PREVIEW_READ "},
      {0x0020, "HIDE_EDIT "},       {0x4000, "HIDE_PREVIEW_EDIT "}, {0x0040, "HIDE_PRINT "},
      {0x0080, "DISPLAY_RIGHT "},   {0x0200, "HIDE_COPY "},
  };
  // Words come out in table order, not bit order, so HIDE_PREVIEW_READ follows HIDE_READ although
  // its bit is higher.
  for (const auto &entry : kFlagWords) {
    if (f & entry.bit) out.Text(entry.word);
  }
  // The bullet bit wins when both list bits are set; among bullet styles the second-flags bits are
  // tried from 0x0002 upward and the first one set decides.
  if (f & 0x0400) {
    if (g & 0x0002) {
      out.Text("Checked_List ");
    } else if (g & 0x0800) {
      out.Text("Circle_List ");
    } else if (g & 0x1000) {
      out.Text("Square_List ");
    } else if (g & 0x2000) {
      out.Text("Unchecked_List ");
    } else {
      out.Text("Bullet ");
    }
  } else if (f & 0x1000) {
    // Combined masks are tried before the masks they contain: g = 0x1802 also satisfies 0x1002 and
    // 0x1800, so Lower_Alpha_List must be tested first.
    if ((g & 0x1802) == 0x1802) {
      out.Text("Lower_Alpha_List ");
    } else if ((g & 0x1002) == 0x1002) {
      out.Text("Lower_Roman_List ");
    } else if ((g & 0x1800) == 0x1800) {
      out.Text("Upper_Alpha_List ");
    } else if ((g & 0x0802) == 0x0802) {
      out.Text("Upper_Roman_List ");
    } else {
      out.Text("Numbered_List ");
    }
  }
  if (f & 0x8000) out.Text("HIDE_NOTES ");
  if (g & 0x0001) out.Text("HIDE_WEB ");
  // Only the property form asks for RTL.
  if (withRightToLeft && (g & 0x4000)) out.Text("RTL ");
}

// One margin item of the property-string form: KEY="1.00" or KEY="50%".
void InchesItem(Output &out, const char *key, uint16_t twips, bool skip, uint16_t defaultTwips) {
  // A field equal to the caller's default is left out only when skipping; LeftMargin at 1440 twips
  // is dropped, at 1080 it prints LeftMargin="0.75".
  if (skip && twips == defaultTwips) return;
  out.Text(key);
  out.Text("=\"");
  out.Fixed(Inches(twips), 2, 4);
  out.Text("\" ");
}

void PercentItem(Output &out, const char *key, uint16_t percent, bool skip) {
  // A zero percent counts as the default.
  if (skip && percent == 0) return;
  out.Text(key);
  out.Text("=\"");
  out.Whole(percent);
  out.Text("%\" ");
}

void PropertyForm(Output &out, const uint8_t *d, bool skip) {
  // The second flags word picks, for each margin, whether it is written as an offset, a percent or
  // a plain value.
  const uint16_t g = ReadU16(d, L::kFlags2);
  // 1 to 3: the three margins, each in the form the second flags choose.
  if ((g & 0x0004) && ReadU16(d, L::kLeftMarginOffset) != 0) {
    InchesItem(out, "LeftMarginOffset", ReadU16(d, L::kLeftMarginOffset), skip, 1440);
  } else if (g & 0x0008) {
    PercentItem(out, "LeftMarginPercent", ReadU16(d, L::kLeftMarginPercent), skip);
  } else {
    InchesItem(out, "LeftMargin", ReadU16(d, L::kLeftMargin), skip, 1440);
  }
  // Unlike the left side, the right offset is chosen by its bit alone and never skipped, so a zero
  // offset still prints RightMarginOffset="0.00"; a percent must be nonzero to be chosen.
  if (g & 0x0040) {
    InchesItem(out, "RightMarginOffset", ReadU16(d, L::kRightMarginOffset), false, 0);
  } else if ((g & 0x0080) && ReadU16(d, L::kRightMarginPercent) != 0) {
    PercentItem(out, "RightMarginPercent", ReadU16(d, L::kRightMarginPercent), false);
  } else {
    InchesItem(out, "RightMargin", ReadU16(d, L::kRightMargin), skip, 0);
  }
  if ((g & 0x0010) && ReadU16(d, L::kFirstLineOffset) != 0) {
    InchesItem(out, "FirstLeftMarginOffset", ReadU16(d, L::kFirstLineOffset), skip, 1440);
  } else if (g & 0x0020) {
    PercentItem(out, "FirstLeftMarginPercent", ReadU16(d, L::kFirstLinePercent), skip);
  } else {
    InchesItem(out, "LeftMarginFirst", ReadU16(d, L::kFirstLineLeftMargin), skip, 1440);
  }
  // 4.
  static constexpr struct {
    const char *key;
    size_t offset;
  } kSpacings[] = {{"Above=\"", L::kSpacingAbove}, {"Below=\"", L::kSpacingBelow}, {"InterLine=\"", L::kLineSpacing}};
  // A zero spacing is the default and is dropped when skipping; otherwise its word follows, e.g.
  // Above="DOUBLE" for 2.
  for (const auto &spacing : kSpacings) {
    const uint16_t value = ReadU16(d, spacing.offset);
    if (skip && value == 0) continue;
    out.Text(spacing.key);
    out.Text(SpacingWord(value));
    out.Text("\" ");
  }
  // 5.
  const uint16_t tabCount = corvel::BoundedTabCount(d);
  // With no tabs, the first position slot holds the tab interval.
  const int16_t firstTab = ReadS16(d, L::kTabPositions);
  if (tabCount == 0) {
    // A zero interval prints as the half-inch default, so skipping drops both 0 and 720; 1080
    // prints TabInterval="0.75".
    if (!(skip && (firstTab == 720 || firstTab == 0))) {
      if (firstTab == 0) {
        out.Text("TabInterval=\"0.5\" ");
      } else {
        out.Text("TabInterval=\"");
        out.Fixed(SignedInches(firstTab), 2, 4);
        out.Text("\" ");
      }
    }
  } else {
    const uint32_t types = ReadU32(d, L::kTabTypes);
    out.Text("Tabs=\"");
    // Each tab is its letter and inches, separated by ';' and closed by a quote: types 0x4 with
    // positions 720 and 1440 give Tabs="L0.50;R1.00".
    for (uint16_t i = 0; i < tabCount; ++i) {
      out.Character(TabLetter(types, i));
      out.Fixed(SignedInches(ReadS16(d, L::kTabPositions + 2 * i)), 2, 4);
      out.Text(i + 1 < tabCount ? ";" : "\"");
    }
    out.Text(" ");
  }
  // 6.
  const uint16_t justification = ReadU16(d, L::kJustification);
  // LEFT (0) is the default dropped when skipping.
  if (!(skip && justification == 0)) {
    out.Text("Justify=\"");
    out.Text(JustificationWord(justification));
    out.Text("\" ");
  }
  // 7.
  FlagWords(out, ReadU16(d, L::kFlags), g, true);
  out.DropTrailingBlank();
}

// One margin of the attribute form: '1.00in' or ' 50%'.
void AttributeMargin(Output &out, const char *key, bool offsetForm, uint16_t offset, bool percentForm,
                     uint16_t percent, uint16_t plain) {
  // The offset form is chosen by its bit alone, even when the offset is zero; the percent is
  // padded to three places, so 50 prints ' 50%'.
  out.Text(key);
  out.Text("'");
  if (offsetForm) {
    out.Fixed(Inches(offset), 2, 4);
    out.Text("in'");
  } else if (percentForm) {
    out.Whole(percent, 3);
    out.Text("%'");
  } else {
    out.Fixed(Inches(plain), 2, 4);
    out.Text("in'");
  }
}

void AttributeForm(Output &out, const uint8_t *d) {
  // Nothing is skipped here except zero spacings; margins, interval and justification always
  // print.
  const uint16_t g = ReadU16(d, L::kFlags2);
  AttributeMargin(out, " leftmargin=", g & 0x0004, ReadU16(d, L::kLeftMarginOffset), g & 0x0008,
                  ReadU16(d, L::kLeftMarginPercent), ReadU16(d, L::kLeftMargin));
  AttributeMargin(out, " rightmargin=", g & 0x0040, ReadU16(d, L::kRightMarginOffset), g & 0x0080,
                  ReadU16(d, L::kRightMarginPercent), ReadU16(d, L::kRightMargin));
  AttributeMargin(out, " firstlineleftmargin=", g & 0x0010, ReadU16(d, L::kFirstLineOffset), g & 0x0020,
                  ReadU16(d, L::kFirstLinePercent), ReadU16(d, L::kFirstLineLeftMargin));
  static constexpr struct {
    const char *key;
    size_t offset;
  } kSpacings[] = {{" spacebefore='", L::kSpacingAbove},
                   {" spaceafter='", L::kSpacingBelow},
                   {" linespacing='", L::kLineSpacing}};
  for (const auto &spacing : kSpacings) {
    const uint16_t value = ReadU16(d, spacing.offset);
    if (value == 0) continue;
    out.Text(spacing.key);
    // Any nonzero spacing other than 2 prints as 1.5.
    out.Text(value == 2 ? "2" : "1.5");
    out.Text("'");
  }
  const uint16_t tabCount = corvel::BoundedTabCount(d);
  // The interval prints as stored, unquoted, so zero prints 0.00 rather than the half-inch default
  // the property form uses.
  if (tabCount == 0) {
    out.Text("TabInterval=");
    out.Fixed(SignedInches(ReadS16(d, L::kTabPositions)), 2, 4);
    out.Text(" ");
  } else {
    const uint32_t types = ReadU32(d, L::kTabTypes);
    out.Text("Tabs=");
    for (uint16_t i = 0; i < tabCount; ++i) {
      out.Character(TabLetter(types, i));
      // Tab positions get six decimals and an "in" suffix, e.g. L0.500000in.
      out.Fixed(SignedInches(ReadS16(d, L::kTabPositions + 2 * i)), 6);
      out.Text("in ");
    }
  }
  out.Text("Justify=");
  out.Text(JustificationWord(ReadU16(d, L::kJustification)));
  out.Text(" ");
  // RTL is never written in this form.
  FlagWords(out, ReadU16(d, L::kFlags), g, false);
  out.DropTrailingBlank();
}

}  // namespace

void DumpParagraph(int form, const uint8_t *definition, char *output, int skipDefaults, size_t capacity) {
  // With no usable area nothing is touched.
  if (output == nullptr || capacity == 0) return;
  Output out(output, capacity);
  // Output has already terminated the area, so a null definition yields an empty string.
  if (definition == nullptr) return;
  // Form 0 is the property string; every other value gives the attribute list, which ignores
  // skipDefaults.
  if (form == 0) {
    PropertyForm(out, definition, skipDefaults != 0);
  } else {
    AttributeForm(out, definition);
  }
}
