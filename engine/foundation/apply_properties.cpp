/*
 * Writes property-string values (key=value text) into binary rich-text records for rules, rule
 * colours, tables, borders and HTML name records, editing them in place inside a buffer sized by
 * the caller. Each public entry point checks the record pointer and the capacity against the
 * layout size for the signature, wraps the properties in a Reader, and passes them to a helper for
 * that record kind. The helpers read one key at a time into the Reader's single buffer, so Is and
 * Starts always test the value of the most recent key read. When newRecord is set, a helper may
 * first write default values. Otherwise, fields and bits that no key names keep their current
 * contents.
 */
#include "corvel/apply_properties.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/color_string.h"
#include "corvel/font_string.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "format_text.h"
#include "property_records.h"

namespace {

using namespace corvel;

// Values are read one at a time into this buffer; a value never needs more
// than a session text area.
constexpr size_t kValueSize = 4096;

// Holds the property text and one reusable value buffer. Each Get replaces the buffer's contents,
// so callers must test a value before they read the next key.
struct Reader {
  const char *properties;
  char value[kValueSize];

  // True with the value in `value` when the key is present.
  bool Get(const char *key) { return ExtractProperty(properties, key, value, sizeof value) != 0; }
  bool Is(const char *word) const { return TextEqualsNoCase(value, word); }
  bool Starts(const char *prefix) const { return TextStartsNoCase(value, prefix); }
};

// Read-modify-write on a 32-bit flag field: sets every bit in `bits` when `on` is true and clears
// them when it is false, leaving all other bits as they were.
void SetBits32(uint8_t *record, size_t offset, uint32_t bits, bool on) {
  uint32_t flags = ReadU32(record, offset);
  WriteU32(record, offset, on ? (flags | bits) : (flags & ~bits));
}

void SetBits16(uint8_t *record, size_t offset, uint16_t bits, bool on) {
  uint16_t flags = ReadU16(record, offset);
  WriteU16(record, offset, static_cast<uint16_t>(on ? (flags | bits) : (flags & ~bits)));
}

// Writes the low three bytes of `rgb`, lowest byte first. For example, 0x00C08040 is stored as
// 0x40, 0x80, 0xC0 at offset, offset+1 and offset+2; the top byte is dropped.
void WriteRgbBytes(uint8_t *record, size_t offset, uint32_t rgb) {
  WriteU8(record, offset, static_cast<uint8_t>(rgb));
  WriteU8(record, offset + 1, static_cast<uint8_t>(rgb >> 8));
  WriteU8(record, offset + 2, static_cast<uint8_t>(rgb >> 16));
}

// ParseColorString's result for the current value; false when it refuses it.
bool ParsedColour(const Reader &reader, uint16_t *index, uint32_t *rgb) {
  *index = 0;
  *rgb = 0;
  // Both outputs are zeroed first, so they start at 0 whatever the parser writes.
  return ParseColorString(reader.value, index, rgb) == kOk;
}

// A new record gets a zeroed body, a word-form header with signature 0xFFC9 and the layout size,
// FitToWindow on, width 100 and height 7. The keys then override these defaults.
void ApplyToRule(uint8_t *record, Reader &reader, bool newRecord) {
  using L = HRuleLayout;
  if (newRecord) {
    std::memset(record, 0, L::kSize);
    WriteCDHeader(record, CDHeaderForm::kWord, 0xFFC9, L::kSize);
    WriteU32(record, L::kFlags, kHRuleFitToWindow);
    WriteU16(record, L::kWidth, 100);
    WriteU16(record, L::kHeight, 7);
  }
  // Only Yes or No, in any letter case, change the bit. Any other value leaves it as it was.
  if (reader.Get("FitToWindow=")) {
    if (reader.Is("Yes")) SetBits32(record, L::kFlags, kHRuleFitToWindow, true);
    else if (reader.Is("No")) SetBits32(record, L::kFlags, kHRuleFitToWindow, false);
  }
  if (reader.Get("No3DShadow=")) {
    if (reader.Is("Yes")) SetBits32(record, L::kFlags, kHRuleNoShadow, true);
    else if (reader.Is("No")) SetBits32(record, L::kFlags, kHRuleNoShadow, false);
  }
  uint16_t index = 0;
  uint32_t rgb = 0;
  // "none" stores the no-colour index and clears the use-colour flag. A parseable colour stores
  // only its index and sets the flag, and the rgb result is not used. An unparseable value changes
  // nothing.
  if (reader.Get("Color=")) {
    if (reader.Is("none")) {
      WriteU16(record, L::kColor, kNoColorIndex);
      SetBits32(record, L::kFlags, kHRuleUseColor, false);
    } else if (ParsedColour(reader, &index, &rgb)) {
      WriteU16(record, L::kColor, index);
      SetBits32(record, L::kFlags, kHRuleUseColor, true);
    }
  }
  if (reader.Get("GradientColor=")) {
    if (reader.Is("none")) {
      WriteU16(record, L::kGradientColor, kNoColorIndex);
      SetBits32(record, L::kFlags, kHRuleUseGradient, false);
    } else if (ParsedColour(reader, &index, &rgb)) {
      WriteU16(record, L::kGradientColor, index);
      SetBits32(record, L::kFlags, kHRuleUseGradient, true);
    }
  }
}

// Byte 0 holds the signature and byte 1 the record length. The length is kSize without a gradient
// and kGradientSize with one, so the length byte decides whether the gradient bytes count.
void ApplyToRuleColour(uint8_t *record, size_t capacity, Reader &reader, bool newRecord) {
  using L = RuleColorLayout;
  if (newRecord) {
    std::memset(record, 0, L::kSize);
    WriteU8(record, 0, static_cast<uint8_t>(CDTEXTCOLOR));
    WriteU8(record, 1, L::kSize);
    WriteU16(record, L::kFlags, kColorValueRgb);
  }
  uint16_t index = 0;
  uint32_t rgb = 0;
  if (reader.Get("Color=")) {
    uint16_t flags = ReadU16(record, L::kFlags);
    if (reader.Is("none")) {
      WriteU16(record, L::kFlags, flags | kColorValueRgb | kColorValueNoColor);
      WriteRgbBytes(record, L::kRed, 0);
    } else if (reader.Is("system")) {
      WriteU16(record, L::kFlags, flags | kColorValueRgb | kColorValueSystem);
      WriteRgbBytes(record, L::kRed, 0);
    } else if (ParsedColour(reader, &index, &rgb)) {
      // A concrete colour clears the none and system flags and keeps the RGB flag, so whichever
      // Color value was set last wins.
      flags = static_cast<uint16_t>((flags | kColorValueRgb) & ~(kColorValueNoColor | kColorValueSystem));
      WriteU16(record, L::kFlags, flags);
      WriteRgbBytes(record, L::kRed, rgb);
    }
  }
  if (reader.Get("GradientColor=")) {
    if (reader.Is("none")) {
      // "none" sets the length byte back to kSize, so the gradient bytes fall outside the record.
      WriteU8(record, 1, L::kSize);
    } else if (ParsedColour(reader, &index, &rgb) && capacity >= L::kGradientSize) {
      WriteU8(record, 1, L::kGradientSize);
      WriteU16(record, L::kGradientFlags, kColorValueRgb);
      WriteRgbBytes(record, L::kGradientRed, rgb);
      WriteU8(record, L::kGradientBlue + 1, 0);
      SetBits16(record, L::kFlags, kRuleColorGradient, true);
    }
  }
}

void ApplyToTableBegin(uint8_t *record, Reader &reader, bool newRecord) {
  using L = TableBeginFlagsLayout;
  // A value starting with FIT sets bit 0x0001. Any other width clears it, but only on an existing
  // record.
  if (reader.Get("TableWidth=")) {
    if (reader.Starts("FIT")) SetBits16(record, L::kFlags, 0x0001, true);
    else if (!newRecord) SetBits16(record, L::kFlags, 0x0001, false);
  }
  // Any RowDisplay other than BASIC sets bit 0x0040. When RowDisplay is absent, a TabSide key
  // alone also sets it.
  if (reader.Get("RowDisplay=")) {
    SetBits16(record, L::kFlags, 0x0040, !reader.Is("BASIC"));
  } else if (reader.Get("TabSide=")) {
    SetBits16(record, L::kFlags, 0x0040, true);
  }
  if (reader.Get("CellBorderStyle=")) {
    uint16_t style = 0;
    if (reader.Starts("Groove") || reader.Starts("Emboss")) style = 0x0004;
    else if (reader.Starts("Ridge") || reader.Starts("Extrude")) style = 0x0008;
    // Groove or Emboss maps to 0x0004, and Ridge or Extrude to 0x0008, both inside mask 0x000C.
    // The mask is cleared first on existing records, so existing 0x0008 with Groove becomes 0x0004
    // rather than 0x000C. An unknown style just clears both bits.
    if (style == 0 || !newRecord) SetBits16(record, L::kFlags, 0x000C, false);
    if (style != 0) SetBits16(record, L::kFlags, style, true);
  }
  if (reader.Get("TableColorStyle=")) {
    struct Style {
      const char *name;
      uint16_t bits;
    };
    static const Style kStyles[] = {{"ALTERNATING_ROWS", 0x0800}, {"ALTERNATING_COLUMNS", 0x0400},
                                    {"LEFT_TOP", 0x0080},         {"LEFT", 0x0200},
                                    {"RIGHT_TOP", 0x2000},        {"RIGHT", 0x4000},
                                    {"TOP", 0x0100},              {"SOLID", 0x6F80}};
    // 0x6F80 is the union of the other style bits, and 0x907F is its complement in 16 bits, so
    // NONE clears every colour-style bit. A named style is ORed in, so bits set earlier stay set.
    if (reader.Is("NONE")) {
      WriteU16(record, L::kFlags, static_cast<uint16_t>(ReadU16(record, L::kFlags) & 0x907F));
    } else {
      for (const Style &style : kStyles) {
        if (reader.Is(style.name)) {
          SetBits16(record, L::kFlags, style.bits, true);
          break;
        }
      }
    }
  }
}

void ApplyToPreTable(uint8_t *record, size_t capacity, Reader &reader, bool newRecord) {
  using L = PreTableLayout;
  bool hasRowDisplay = reader.Get("RowDisplay=");
  if (hasRowDisplay) {
    // Codes: BASIC 0, TABBED 4, both programmable forms 5, CAPTIONS 8, and ANIMATED 1, 2, 3 or 6
    // by Transition. A missing Transition counts as ADVANCE_ON_CLICK. -1 means the RowDisplay
    // value is unknown and nothing changes.
    int display = -1;
    uint32_t extra = 0;
    bool keepsTabbedProgrammable = false;
    if (reader.Is("BASIC")) display = 0;
    else if (reader.Is("TABBED")) display = 4;
    // The renderer writes PROGRAMMABLE_TABBED; both orders are read.
    else if (reader.Is("TABBED_PROGRAMMABLE") || reader.Is("PROGRAMMABLE_TABBED")) {
      display = 5;
      extra = kPreTableTabbedProgrammable | kPreTableProgrammable;
      keepsTabbedProgrammable = true;
    } else if (reader.Is("PROGRAMMABLE")) {
      display = 5;
      extra = kPreTableProgrammable;
    } else if (reader.Is("CAPTIONS")) {
      display = 8;
    } else if (reader.Is("ANIMATED")) {
      if (!reader.Get("Transition=") || reader.Is("ADVANCE_ON_CLICK")) display = 1;
      else if (reader.Is("CONTINUALLY")) display = 2;
      else if (reader.Is("ONCE")) display = 3;
      else if (reader.Is("ONCE_ON_CLICK")) display = 6;
      else display = -2;  // recognised, but the transition is not: the row display stays
    }
    if (display != -1) {
      // On an existing record the tabbed-programmable flag is cleared unless the new display is
      // tabbed-programmable. The -2 case still gets this clear but keeps its display byte.
      // kPreTableProgrammable is only ever set here, never cleared.
      if (!newRecord && !keepsTabbedProgrammable) SetBits32(record, L::kFlags, kPreTableTabbedProgrammable, false);
      if (display >= 0) WriteU8(record, L::kRowDisplay, static_cast<uint8_t>(display));
      if (extra != 0) SetBits32(record, L::kFlags, extra, true);
    }
  }
  if (reader.Get("TabSide=")) {
    uint32_t flags = ReadU32(record, L::kFlags);
    // TabSide without RowDisplay forces display 4, unless tabbed-programmable is already set. Side
    // bits change only for display 4 or tabbed-programmable, so RowDisplay=BASIC with TabSide=Left
    // leaves the sides alone.
    if (!hasRowDisplay && (flags & kPreTableTabbedProgrammable) == 0) WriteU8(record, L::kRowDisplay, 4);
    if (ReadU8(record, L::kRowDisplay) == 4 || (flags & kPreTableTabbedProgrammable) != 0) {
      uint32_t side = reader.Is("Left") ? kPreTableTabLeft
                      : reader.Is("Bottom") ? kPreTableTabBottom
                      : reader.Is("Right") ? kPreTableTabRight
                                           : 0;
      // Top or an unknown side leaves every side bit clear on an existing record. On a new record
      // the sides are not cleared first.
      if (!newRecord) SetBits32(record, L::kFlags, kPreTableTabLeft | kPreTableTabBottom | kPreTableTabRight, false);
      if (side != 0) SetBits32(record, L::kFlags, side, true);
    }
  }
  if (reader.Get("BorderEffects=")) SetBits32(record, L::kFlags, kPreTableDropShadow, reader.Is("DROP_SHADOW"));
  uint16_t index = 0;
  uint32_t rgb = 0;
  if (reader.Get("CellBorderColor=") && ParsedColour(reader, &index, &rgb)) {
    // The flag follows rgb != 0, so a parsed black clears it while the colour is still written.
    SetBits32(record, L::kFlags, kPreTableCellBorderColor, rgb != 0);
    WriteU16(record, L::kCellBorderColor, kColorValueRgb);
    WriteRgbBytes(record, L::kCellBorderColor + 2, rgb);
  } else if (newRecord) {
    WriteU16(record, L::kCellBorderColor, kColorValueRgb);
  }
  // A new record with a colour style other than NONE gets default table and body colours. The
  // TableColor and TableBodyColor keys are read afterwards, so they override these defaults.
  if (reader.Get("TableColorStyle=") && !reader.Is("NONE") && newRecord) {
    WriteU32(record, L::kTableColor, 0xC0C0C0);
    WriteU32(record, L::kBodyColor, 0x808080);
  }
  if (reader.Get("TableColor=")) WriteU32(record, L::kTableColor, TranslateColorToDWORD(reader.value));
  if (reader.Get("TableBodyColor=")) WriteU32(record, L::kBodyColor, TranslateColorToDWORD(reader.value));
  if (reader.Get("MinRowHeight=")) WriteU16(record, L::kMinRowHeight, InchesToTwipsWord(LeadingReal(reader.value)));
  if (reader.Get("TableName=")) {
    size_t length = std::strlen(reader.value);
    // The name is padded to an even length. For "Sales", length 5 gives stored 6 with one zero pad
    // byte, and the record length at offset 2 becomes kName + 6. A name that does not fit leaves
    // the record unchanged.
    size_t stored = length + (length & 1);
    // The name must fit the buffer and the record's 16-bit length.
    if (L::kName + stored <= capacity && L::kName + stored <= kMaxWordFormLength) {
      std::memcpy(record + L::kName, reader.value, length);
      if (stored > length) record[L::kName + length] = 0;
      WriteU16(record, L::kNameLength, static_cast<uint16_t>(stored));
      WriteU16(record, 2, static_cast<uint16_t>(L::kName + stored));
    }
  }
  if (reader.Get("TableWidth=")) {
    if (reader.Starts("FIT")) {
      // Any FIT prefix sets kPreTableFit. Only the exact value FIT_TO_WINDOW adds fit-to-window.
      SetBits32(record, L::kFlags, kPreTableFit, true);
      bool toWindow = reader.Is("FIT_TO_WINDOW");
      if (toWindow) SetBits32(record, L::kFlags, kPreTableFitToWindow, true);
      else if (!newRecord) SetBits32(record, L::kFlags, kPreTableFitToWindow, false);
    } else if (!newRecord) {
      SetBits32(record, L::kFlags, kPreTableFit | kPreTableFitToWindow, false);
    }
  }
}

ZarnoStatus ApplyToTableDataExtension(ZarnoRTItem *item, uint8_t *record, size_t capacity, Reader &reader,
                                      bool newRecord) {
  using L = TableDataExtensionLayout;
  // TabIndent is converted from inches to twips. TabsEqual stores 1 only for YES, in any letter
  // case, and 0 for anything else.
  if (reader.Get("TabIndent=")) WriteU16(record, L::kTabIndent, InchesToTwipsWord(LeadingReal(reader.value)));
  if (reader.Get("TabsEqual=")) WriteU16(record, L::kTabsEqual, reader.Is("YES") ? 1 : 0);
  // The tab font is handled only when the full layout fits, the gate word is at least
  // kTabFontPresent, and TabFont is given. If any of these fails, the result is still kOk.
  if (capacity < L::kSize || ReadU16(record, L::kTabFontGate) < kTabFontPresent || !reader.Get("TabFont=")) return kOk;
  uint8_t *fontId = record + L::kTabFont;
  // A new record gets the default font id bytes 1, 0, 0, 10 before the overrides apply.
  if (newRecord) {
    fontId[0] = 1;
    fontId[1] = 0;
    fontId[2] = 0;
    fontId[3] = 10;
  }
  FontOverride overrides[2];
  FontOverrideMask masks[2];
  ZarnoStatus status = ParseFontString(reader.value, nullptr, item, overrides, masks);
  // A parse failure returns its status with TabIndent and TabsEqual already written.
  if (status != kOk) return status;
  uint32_t rgb = 0;
  uint16_t effects = 0;
  ApplyFontOverride(fontId, &rgb, &effects, &overrides[0], &masks[0]);
  // When the override leaves rgb at 0, the colour comes from the palette entry at fontId[2], if
  // that index is in range. A zero byte 3 is set back to 10.
  if (rgb == 0 && fontId[2] < kPaletteSize) rgb = ColorPalette[fontId[2]];
  WriteU16(record, L::kTabFontColor, kColorValueRgb);
  WriteRgbBytes(record, L::kTabFontColor + 2, rgb);
  WriteU8(record, L::kTabFontColor + 5, 0);
  if (fontId[3] == 0) fontId[3] = 10;
  return kOk;
}

// The side's own key is tried first and BorderThickness second. thin, medium and thick map to 2, 4
// and 6. Any other value is passed to LeadingWhole.
uint16_t Thickness(Reader &reader, const char *sideKey, bool *given) {
  *given = reader.Get(sideKey) || reader.Get("BorderThickness=");
  if (!*given) return 0;
  if (reader.Is("thin")) return 2;
  if (reader.Is("medium")) return 4;
  if (reader.Is("thick")) return 6;
  return static_cast<uint16_t>(LeadingWhole(reader.value));
}

void ApplyToBorder(uint8_t *record, Reader &reader, bool newRecord) {
  using L = BorderLayout;
  // A new record gets shadow width 12 and thickness 1 on every side. Nothing else is zeroed here.
  if (newRecord) {
    WriteU16(record, L::kShadowWidth, 12);
    for (size_t side : {L::kThicknessTop, L::kThicknessLeft, L::kThicknessBottom, L::kThicknessRight}) {
      WriteU16(record, side, 1);
    }
  }
  struct Side {
    const char *key;
    size_t offset;
  };
  const Side kSides[] = {{"BorderThicknessTop=", L::kThicknessTop},
                         {"BorderThicknessLeft=", L::kThicknessLeft},
                         {"BorderThicknessBottom=", L::kThicknessBottom},
                         {"BorderThicknessRight=", L::kThicknessRight}};
  for (const Side &side : kSides) {
    bool given = false;
    uint16_t thickness = Thickness(reader, side.key, &given);
    if (given) WriteU16(record, side.offset, thickness);
  }
  // DROP_SHADOW sets the flag and takes the width from BorderShadow, or 12 on a new record. NONE
  // clears the flag and sets the width to 0. Any other value changes nothing.
  if (reader.Get("BorderEffects=")) {
    if (reader.Is("DROP_SHADOW")) {
      SetBits16(record, L::kFlags, kBorderDropShadow, true);
      if (reader.Get("BorderShadow=")) WriteU16(record, L::kShadowWidth, static_cast<uint16_t>(LeadingWhole(reader.value)));
      else if (newRecord) WriteU16(record, L::kShadowWidth, 12);
    } else if (reader.Is("NONE")) {
      SetBits16(record, L::kFlags, kBorderDropShadow, false);
      WriteU16(record, L::kShadowWidth, 0);
    }
  }
  if (reader.Get("BorderStyle=")) {
    static const char *const kStyles[] = {"NONE",   "SOLID",  "DOUBLE", "INSET",   "OUTSET", "RIDGE",
                                          "GROOVE", "DOTTED", "DASHED", "PICTURE", "IMAGE"};
    // The stored style is the position in kStyles, from NONE at 0 to IMAGE at 10. An unknown name
    // leaves the field as it was.
    for (uint16_t i = 0; i < sizeof kStyles / sizeof kStyles[0]; ++i) {
      if (reader.Is(kStyles[i])) {
        WriteU16(record, L::kStyle, i);
        break;
      }
    }
  }
  uint16_t index = 0;
  uint32_t rgb = 0;
  // Only the RGB flag bit and the three colour bytes are written; the parsed index is not used.
  if (reader.Get("BorderColor=") && ParsedColour(reader, &index, &rgb)) {
    SetBits16(record, L::kColor, kColorValueRgb, true);
    WriteRgbBytes(record, L::kColor + 2, rgb);
  }
}

}  // namespace

// Dispatches on the signature. An unknown signature, a null record or a capacity below the layout
// size all return kOk without changing anything.
ZarnoStatus ApplyPropertiesToHRuleRecord(LSXLsiSession *, uint16_t signature, uint8_t *record, size_t capacity,
                                         const char *properties, int newRecord) {
  if (record == nullptr) return kOk;
  Reader reader{properties, {}};
  if (signature == 0xFFC9 && capacity >= HRuleLayout::kSize) {
    ApplyToRule(record, reader, newRecord != 0);
  } else if (signature == CDTEXTCOLOR && capacity >= RuleColorLayout::kSize) {
    ApplyToRuleColour(record, capacity, reader, newRecord != 0);
  }
  return kOk;
}

// Rebuilds the record's texts as one contiguous block after kTexts. Returns 1 when something
// changed and the new texts were written, and 0 otherwise, including on bad arguments or
// allocation failure.
int ApplyPropertiesToIDNAMERecord(LSXLsiSession *, uint8_t *record, size_t capacity, const uint8_t *oldRecord,
                                  const char *keyPrefix, const char *properties, const char *extraText) {
  using L = IdNameLayout;
  if (record == nullptr || capacity < L::kTexts) return 0;
  const char *prefix = keyPrefix != nullptr ? keyPrefix : "";

  // The texts kept from before: the old record's, or the record's own.
  const uint8_t *source = oldRecord != nullptr ? oldRecord : record;
  // An old record bounds the walk by its length word at offset 2. Without one, the walk over the
  // record's own texts is bounded by the capacity.
  size_t sourceLength = oldRecord != nullptr ? ReadU16(oldRecord, 2) : capacity;
  uint16_t oldLengths[L::kTextCount] = {};
  const char *oldTexts[L::kTextCount] = {};
  size_t offset = L::kTexts;
  bool oldValid = sourceLength >= L::kTexts;
  for (size_t i = 0; i < L::kTextCount && oldValid; ++i) {
    oldLengths[i] = ReadU16(source, L::kLengths + 2 * i);
    if (offset + oldLengths[i] > sourceLength) oldValid = false;
    oldTexts[i] = reinterpret_cast<const char *>(source) + offset;
    offset += oldLengths[i];
  }
  // If any old length runs past the bound, every old text is treated as empty.
  if (!oldValid) {
    for (size_t i = 0; i < L::kTextCount; ++i) oldLengths[i] = 0;
  }

  // Texts are assembled apart and copied in only when they fit.
  static const char *const kKeys[] = {"HTMLID=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther=", "HTMLName="};
  // A separate buffer is needed because the old texts may lie inside `record`, which is
  // overwritten only after every text has been assembled.
  auto *texts = new (std::nothrow) char[kMaxWordFormLength];
  if (texts == nullptr) return 0;
  Reader reader{properties, {}};
  size_t used = 0;
  uint16_t lengths[L::kTextCount] = {};
  int changed = 0;
  bool fits = true;
  for (size_t i = 0; i < L::kTextCount; ++i) {
    char key[64];
    BoundedFormat(key, sizeof key, "%s%s", prefix, kKeys[i]);
    bool present = reader.Get(key);
    // The HTMLName slot falls back to the key "<prefix>Name=".
    if (!present && i == 5) {
      BoundedFormat(key, sizeof key, "%sName=", prefix);
      present = reader.Get(key);
    }
    const char *text = oldTexts[i];
    size_t length = oldLengths[i];
    if (present) {
      text = reader.value;
      length = std::strlen(reader.value);
      // A present key marks a change unless both the new and the old text are empty.
      if (length != 0 || length != oldLengths[i]) changed = 1;
    }
    // The slot at index 4 (HTMLOther) gets a space and extraText appended. This always marks a
    // change.
    bool extra = i == 4 && extraText != nullptr && extraText[0] != '\0';
    size_t extraLength = extra ? std::strlen(extraText) : 0;
    size_t needed = length + (extra ? 1 + extraLength : 0);
    // The total must stay within both the word-form limit and the buffer. If one text fails,
    // nothing is written and 0 is returned.
    if (used + needed > kMaxWordFormLength - L::kTexts || L::kTexts + used + needed > capacity) {
      fits = false;
      break;
    }
    std::memmove(texts + used, text, length);
    if (extra) {
      texts[used + length] = ' ';
      std::memcpy(texts + used + length + 1, extraText, extraLength);
      changed = 1;
    }
    lengths[i] = static_cast<uint16_t>(needed);
    used += needed;
  }
  if (fits) {
    std::memcpy(record + L::kTexts, texts, used);
    for (size_t i = 0; i < L::kTextCount; ++i) WriteU16(record, L::kLengths + 2 * i, lengths[i]);
    WriteU16(record, 2, static_cast<uint16_t>(L::kTexts + used));
  } else {
    changed = 0;
  }
  delete[] texts;
  return changed;
}

namespace corvel {

ZarnoStatus ApplyPropertiesToTableRecordOfItem(LSXLsiSession *session, ZarnoRTItem *item, uint16_t signature,
                                               uint8_t *record, size_t capacity, const char *properties,
                                               int newRecord) {
  // A null record or a capacity too small for the signature's layout returns kOk with no change.
  // Table-data extensions need at least room for the TabIndent word.
  if (record == nullptr) return kOk;
  Reader reader{properties, {}};
  switch (signature) {
    case CDTABLEBEGIN:
    case CDNESTEDTABLEBEGIN:
      if (capacity >= TableBeginFlagsLayout::kSize) ApplyToTableBegin(record, reader, newRecord != 0);
      return kOk;
    case CDPRETABLE:
      if (capacity >= PreTableLayout::kSize) ApplyToPreTable(record, capacity, reader, newRecord != 0);
      return kOk;
    case CDTABLEDATAEXTENSION:
      if (capacity < TableDataExtensionLayout::kTabIndent + 2) return kOk;
      return ApplyToTableDataExtension(item, record, capacity, reader, newRecord != 0);
    case CDBORDER:
      return ApplyPropertiesToBorderRecord(session, signature, record, capacity, properties, newRecord);
    default:
      return kOk;
  }
}

}  // namespace corvel

ZarnoStatus ApplyPropertiesToTableRecord(LSXLsiSession *session, ChunkProcessState *state, uint16_t signature,
                                         uint8_t *record, size_t capacity, const char *properties, int newRecord) {
  // The tab font's face names are those of the item the chunk works on.
  ZarnoRTItem *item = state != nullptr && state->chunk != nullptr ? state->chunk->item : nullptr;
  return corvel::ApplyPropertiesToTableRecordOfItem(session, item, signature, record, capacity, properties,
                                                     newRecord);
}

ZarnoStatus ApplyPropertiesToBorderRecord(LSXLsiSession *, uint16_t signature, uint8_t *record, size_t capacity,
                                          const char *properties, int newRecord) {
  if (record == nullptr || signature != CDBORDER || capacity < BorderLayout::kSize) return kOk;
  Reader reader{properties, {}};
  ApplyToBorder(record, reader, newRecord != 0);
  return kOk;
}

// Accepts any arguments and always reports kOk without doing anything.
ZarnoStatus ApplyPropertiesToGraphicRecord(void *, void *, void *, void *) { return kOk; }
