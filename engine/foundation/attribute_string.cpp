/*
 * Renders binary attribute records as text of the form key=value followed by a blank, appended to
 * a caller's bounded buffer. Most public functions first check that the record is present and long
 * enough, then build a Render holding the requested code, the area's "all" code and an optional
 * done record. Each property is written only when it was asked for and is not yet marked done.
 * Because several records can share one done record, a key written by an earlier record is skipped
 * by later ones. Most paths return kOk: the ID/name writer can report a damaged record, and the
 * table-data writer returns the font writer's status.
 */
#include "corvel/attribute_string.h"

#include <cinttypes>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/choose_delimiter.h"
#include "corvel/color_string.h"
#include "corvel/font_string.h"
#include "corvel/length_value.h"
#include "format_text.h"
#include "property_records.h"

namespace {

using namespace corvel;

// The state of one renderer call: the code asked, its "all" code and the
// done record (may be NULL: then every key is written).
struct Render {
  // The buffer that every writer appends to; all appends go through the Bounded helpers with
  // `capacity` as the limit.
  char *output;
  size_t capacity;
  // The property code being requested; when it equals `all`, every property is requested.
  uint16_t code;
  uint16_t all;
  AttributeDoneRecord *done;

  // For example, with code equal to kLayerAttributesAll, AskedFor(9) and AskedFor(0) are both
  // true.
  bool AskedFor(uint16_t key) const { return code == key || code == all; }
  // A key at or past kAttributeDoneFlags is never recorded, so it always counts as not done, as
  // does every key when there is no done record.
  bool Done(uint16_t key) const { return done != nullptr && key < kAttributeDoneFlags && done->done[key] != 0; }
  void MarkDone(uint16_t key) {
    // Keys outside the flag table and a missing done record are ignored without any error.
    if (done != nullptr && key < kAttributeDoneFlags) done->done[key] = 1;
  }
  // Asked for and not yet written; marks it written.
  bool Take(uint16_t key) {
    // The key is checked before it is marked, so a second Take of the same key with the same done
    // record returns false and the property is written only once.
    if (!AskedFor(key) || Done(key)) return false;
    MarkDone(key);
    return true;
  }
  void Append(const char *text) { BoundedAppend(output, capacity, text); }
  void AppendN(const char *text, size_t length) { BoundedAppendN(output, capacity, text, length); }
  template <typename... Args>
  void Format(const char *format, Args... args) {
    BoundedAppendFormat(output, capacity, format, args...);
  }
  // key, a quote that does not occur in the text, the text, the quote, a blank.
  // A text that holds every quote character is written between tildes
  // without its own tildes, so that it reads back as one value.
  void Quoted(const char *prefix, const char *key, const char *text, size_t length) {
    // Stops at the first NUL within `length`, so a text with an embedded NUL is cut there.
    length = strnlen(text, length);
    char quote = ChooseDelimiter(text, length);
    Append(prefix);
    Append(key);
    const bool dropTildes = quote == '\0';
    if (dropTildes) quote = '~';
    char opening[2] = {quote, '\0'};
    Append(opening);
    if (!dropTildes) {
      AppendN(text, length);
    } else {
      // Copies the runs between tildes and skips each tilde. For example, a~b is written as ~ab~.
      // When no tilde remains, end becomes length and the loop ends.
      for (size_t start = 0; start < length;) {
        const char *tilde = static_cast<const char *>(std::memchr(text + start, '~', length - start));
        size_t end = tilde != nullptr ? static_cast<size_t>(tilde - text) : length;
        AppendN(text + start, end - start);
        start = end + 1;
      }
    }
    // The blank after the closing quote separates this value from the next key.
    char closing[3] = {quote, ' ', '\0'};
    Append(closing);
  }
  // Writes key, then value rounded to `decimals` places using a local 32-byte buffer, then
  // `after`, which supplies the closing quote.
  void Fixed(const char *key, double value, int decimals, const char *after) {
    char number[32];
    Append(key);
    Append(FormatFixed(value, decimals, number));
    Append(after);
  }
  // Reads a LengthValue at `offset` and writes it between single quotes; FormatLengthValue is
  // handed the output buffer and capacity directly.
  void Length(const char *key, const uint8_t *record, size_t offset) {
    LengthValue value = ReadLengthValue(record, offset);
    Append(key);
    Append("'");
    FormatLengthValue(&value, output, capacity);
    Append("' ");
  }
};

// True when bytes [0, end) lie inside the record. For example, a 4-byte field at offset 12 needs a
// length of at least 16.
bool Covers(uint32_t recordLength, size_t end) { return recordLength >= end; }

// Hands out the node's data only when its signature matches; a null result makes callers write
// nothing.
const uint8_t *NodeRecord(const CDRecordNode *node, uint16_t signature) {
  if (node == nullptr || node->signature != signature || node->data == nullptr) return nullptr;
  return reinterpret_cast<const uint8_t *>(node->data);
}

// Passes half the int64 range on each side as the bounds to TruncateInto.
int64_t TruncatedOffset(double value) { return TruncateInto(value, INT64_MIN / 2, INT64_MAX / 2); }

// The palette name of an RGB value when it is not black and the palette holds
// it at a position other than 0; "RGBr,g,b" otherwise.
void AppendTableColour(Render &render, const char *key, uint32_t rgb) {
  render.Append(key);
  int position = PalettePositionOf(rgb, false);
  if (rgb != 0 && position > 0) {
    char name[kColorStringSize];
    CalculateColorString(static_cast<uint16_t>(position), name, kColorFormNames, sizeof name);
    render.Append(name);
  } else {
    // Byte 0 is red, byte 1 green, byte 2 blue. For example, 0x00FF8000 gives RGB0,128,255. Black
    // always takes this branch and gives RGB0,0,0.
    render.Format("RGB%u,%u,%u", static_cast<unsigned>(rgb & 0xFF), static_cast<unsigned>((rgb >> 8) & 0xFF),
                  static_cast<unsigned>((rgb >> 16) & 0xFF));
  }
  render.Append(" ");
}

// A graphic text (alternate text or caption) with the done flag `key`.
ZarnoStatus GraphicText(const uint8_t *record, uint32_t recordLength, size_t lengthOffset, size_t textOffset,
                        const char *name, uint16_t asked, uint16_t key, Render render) {
  // A missing record, or one too short to reach the text, writes nothing and still returns kOk.
  if (record == nullptr || !Covers(recordLength, textOffset)) return kOk;
  // The code that requests the text (`asked`) and the done flag (`key`) are separate parameters,
  // so a caller may request with one code and mark another flag.
  if (!(render.code == asked || render.code == render.all) || render.Done(key)) return kOk;
  // The subtraction below cannot wrap, because Covers has already shown that textOffset ≤
  // recordLength.
  size_t length = ReadU16(record, lengthOffset);
  // A text that runs past the record is cut at the record's end.
  if (length > recordLength - textOffset) length = recordLength - textOffset;
  // The flag is marked before writing, so a later call with the same done record skips this text.
  render.MarkDone(key);
  render.Quoted("", name, reinterpret_cast<const char *>(record) + textOffset, length);
  return kOk;
}

}  // namespace

// Each field is written only if the record reaches it, so a short record yields only the leading
// properties. Keys are written in the order 9, 8, 10, 11, 0, 1.
ZarnoStatus CalculateLayerAttributesPOSITIONINGString(const uint8_t *record, uint32_t recordLength, char *output,
                                                      size_t capacity, uint16_t code, AttributeDoneRecord *done) {
  using L = LayerPositioningLayout;
  // With no record, no buffer or zero capacity, nothing is written and kOk is returned.
  if (record == nullptr || output == nullptr || capacity == 0) return kOk;
  Render render{output, capacity, code, kLayerAttributesAll, done};
  if (Covers(recordLength, L::kZIndex + 4) && render.Take(9)) {
    render.Format("ZIndex=%" PRId32 " ", ReadS32(record, L::kZIndex));
  }
  if (Covers(recordLength, L::kScheme + 1) && render.Take(8)) {
    static const char *const kSchemes[] = {"static", "absolute", "relative", "fixed"};
    uint8_t scheme = ReadU8(record, L::kScheme);
    // Maps 0 to static, 2 to relative and 3 to fixed; 1 and every out-of-range byte become
    // absolute, which keeps the index inside the four-entry table.
    render.Format("Scheme=%s ", kSchemes[scheme == 0 ? 0 : scheme == 2 ? 2 : scheme == 3 ? 3 : 1]);
  }
  if (Covers(recordLength, L::kBrowserLeft + 8) && render.Take(10)) {
    // The offset is stored as an 8-byte double and printed as a whole number after truncation.
    render.Format("BrowserLeftOffset=%" PRId64 " ", TruncatedOffset(ReadF64(record, L::kBrowserLeft)));
  }
  if (Covers(recordLength, L::kBrowserRight + 8) && render.Take(11)) {
    render.Format("BrowserRightOffset=%" PRId64 " ", TruncatedOffset(ReadF64(record, L::kBrowserRight)));
  }
  // Top and Left are each a LengthValue of kLengthValueSize bytes.
  if (Covers(recordLength, L::kTop + kLengthValueSize) && render.Take(0)) render.Length("Top=", record, L::kTop);
  if (Covers(recordLength, L::kLeft + kLengthValueSize) && render.Take(1)) render.Length("Left=", record, L::kLeft);
  return kOk;
}

// Writes Width under key 15 and Height under key 16, each only if the record covers it.
ZarnoStatus CalculateLayerAttributesBOXSIZEString(const uint8_t *record, uint32_t recordLength, char *output,
                                                  size_t capacity, uint16_t code, AttributeDoneRecord *done) {
  using L = LayerBoxSizeLayout;
  if (record == nullptr || output == nullptr || capacity == 0) return kOk;
  Render render{output, capacity, code, kLayerAttributesAll, done};
  if (Covers(recordLength, L::kWidth + kLengthValueSize) && render.Take(15)) {
    render.Length("Width=", record, L::kWidth);
  }
  if (Covers(recordLength, L::kHeight + kLengthValueSize) && render.Take(16)) {
    render.Length("Height=", record, L::kHeight);
  }
  return kOk;
}

ZarnoStatus CalculateLayerAttributesBACKGROUNDPROPERTIESString(const uint8_t *, uint32_t, char *, size_t, uint16_t,
                                                               AttributeDoneRecord *) {
  return kOk;
}

ZarnoStatus CalculateHRuleAttributesString(const CDRecordNode *node, char *output, size_t capacity, uint16_t code,
                                           AttributeDoneRecord *done) {
  using L = HRuleLayout;
  const uint8_t *record = NodeRecord(node, 0xFFC9);
  // The length check against L::kSize comes before any read; every read that follows uses L's
  // offsets.
  if (record == nullptr || output == nullptr || capacity == 0 || node->length < L::kSize) return kOk;
  Render render{output, capacity, code, kHRuleAttributesAll, done};
  bool all = code == kHRuleAttributesAll;
  uint32_t flags = ReadU32(record, L::kFlags);
  // Under the all code only flags that are set are written; 'No' appears only when that single key
  // is asked. Keys 0 and 7 do not use the done record.
  if (all || code == 0) {
    if (flags & kHRuleFitToWindow) render.Append("FitToWindow='Yes' ");
    else if (code == 0) render.Append("FitToWindow='No' ");
  }
  if (all || code == 7) {
    if (flags & kHRuleNoShadow) render.Append("No3DShadow='Yes' ");
    else if (code == 7) render.Append("No3DShadow='No' ");
  }
  // Under the all code with the colour flag clear, nothing is written and key 8 stays unmarked, so
  // a later record sharing the done record may still supply it.
  if (render.AskedFor(8) && !render.Done(8)) {
    if (flags & kHRuleUseColor) {
      render.MarkDone(8);
      uint16_t index = ReadU16(record, L::kColor);
      char colour[kColorStringSize];
      // A following CDTEXTCOLOR node that is long enough refines the colour: its flags select
      // system, none or the extended colour string. Otherwise the palette index alone is used.
      const CDRecordNode *after = node->next;
      if (after == nullptr || after->signature != CDTEXTCOLOR || after->data == nullptr ||
          after->length < RuleColorLayout::kSize) {
        CalculateColorString(index, colour, kColorFormNames, sizeof colour);
      } else {
        const uint8_t *colorRecord = reinterpret_cast<const uint8_t *>(after->data);
        uint16_t colorFlags = ReadU16(colorRecord, RuleColorLayout::kFlags);
        if (colorFlags & kColorValueSystem) BoundedCopy(colour, "system");
        else if (colorFlags & kColorValueNoColor) BoundedCopy(colour, "none");
        else CalculateColorStringExt(index, colorRecord, colour, kColorFormNames, sizeof colour);
      }
      render.Format("Color='%s' ", colour);
    } else if (code == 8) {
      render.MarkDone(8);
      render.Append("Color='none' ");
    }
  }
  // Follows the same rule as Color: written when the flag is set, 'none' only when key 9 alone is
  // asked, and otherwise left unmarked.
  if (render.AskedFor(9) && !render.Done(9)) {
    if (flags & kHRuleUseGradient) {
      render.MarkDone(9);
      char colour[kColorStringSize];
      CalculateColorString(ReadU16(record, L::kGradientColor), colour, kColorFormNames, sizeof colour);
      render.Format("GradientColor='%s' ", colour);
    } else if (code == 9) {
      render.MarkDone(9);
      render.Append("GradientColor='none' ");
    }
  }
  // Fit-to-window widths are a percentage, so 80 gives Width='80%'. Otherwise the value is divided
  // by 1440 with one decimal, so 2160 gives Width='1.5'.
  if (all || code == 10) {
    uint16_t width = ReadU16(record, L::kWidth);
    if (flags & kHRuleFitToWindow) render.Format("Width='%u%%' ", static_cast<unsigned>(width));
    else render.Fixed("Width='", width / 1440.0, 1, "' ");
  }
  // Height is always scaled the same way as a fixed width; 720 gives 0.5.
  if (all || code == 11) render.Fixed("Height='", ReadU16(record, L::kHeight) / 1440.0, 1, "' ");
  return kOk;
}

ZarnoStatus CalculateMapElementAttributesString(const CDRecordNode *node, char *output, size_t capacity,
                                                uint16_t code, AttributeDoneRecord *done) {
  using L = ImageMapLayout;
  const uint8_t *record = NodeRecord(node, CDIMAGEMAP);
  // The length check ensures node->length - L::kName below cannot wrap.
  if (record == nullptr || output == nullptr || capacity == 0 || node->length < L::kName) return kOk;
  Render render{output, capacity, code, kMapAttributesAll, done};
  // The map name is this writer's only property (key 0).
  if (!render.Take(0)) return kOk;
  size_t length = ReadU16(record, L::kNameLength);
  if (length > node->length - L::kName) length = node->length - L::kName;
  render.Quoted("", "MapName=", reinterpret_cast<const char *>(record) + L::kName, length);
  return kOk;
}

ZarnoStatus CalculateAreaElementAttributesString(const CDRecordNode *node, char *output, size_t capacity,
                                                 uint16_t code, AttributeDoneRecord *done) {
  using L = AreaElementLayout;
  const uint8_t *record = NodeRecord(node, CDAREAELEMENT);
  if (record == nullptr || output == nullptr || capacity == 0 || node->length < L::kSize) return kOk;
  Render render{output, capacity, code, kAreaAttributesAll, done};
  if (render.Take(6)) {
    uint16_t shape = ReadU16(record, L::kShape);
    // Only 2, 3 and 4 have names; every other value is written as rectangle. Each name carries its
    // own trailing blank.
    const char *name = shape == 2 ? "circle " : shape == 3 ? "polygon " : shape == 4 ? "default " : "rectangle ";
    render.Format("Shape=%s", name);
  }
  if (render.Take(7)) render.Format("TabIndex=%u ", static_cast<unsigned>(ReadU16(record, L::kTabIndex)));
  return kOk;
}

ZarnoStatus CalculateTableAttributesPRETABLEString(const uint8_t *record, uint32_t recordLength, char *output,
                                                   size_t capacity, uint16_t code, AttributeDoneRecord *done) {
  using L = PreTableLayout;
  // The record must reach the end of the cell border colour field before anything is read, which
  // also covers the reads at offsets +2 to +4.
  if (record == nullptr || output == nullptr || capacity == 0 || recordLength < L::kCellBorderColor + 6) return kOk;
  Render render{output, capacity, code, kTableAttributesAll, done};
  uint32_t flags = ReadU32(record, L::kFlags);
  if (render.Take(0)) {
    // Fit bit clear gives FIXED; fit bit set with fit-to-window gives FIT_TO_WINDOW; fit bit alone
    // gives FIT_WITH_MARGINS.
    const char *width = (flags & kPreTableFit) == 0 ? "FIXED "
                        : (flags & kPreTableFitToWindow) != 0 ? "FIT_TO_WINDOW "
                                                              : "FIT_WITH_MARGINS ";
    render.Format("TableWidth=%s", width);
  }
  if (render.Take(1)) {
    render.Append("RowDisplay=");
    bool animated = false;
    // Codes 1, 2, 3 and 6 are animated and carry their transition. Any unlisted byte, such as 0 or
    // 7, gives BASIC.
    switch (ReadU8(record, L::kRowDisplay)) {
      case 1: render.Append("ANIMATED Transition=ADVANCE_ON_CLICK"); animated = true; break;
      case 2: render.Append("ANIMATED Transition=CONTINUALLY"); animated = true; break;
      case 3: render.Append("ANIMATED Transition=ONCE"); animated = true; break;
      case 4:
        render.Append("TABBED");
        // Left, bottom and right are tested in that order; when none is set, no TabSide is
        // written.
        if (flags & kPreTableTabLeft) render.Append(" TabSide=LEFT");
        else if (flags & kPreTableTabBottom) render.Append(" TabSide=BOTTOM");
        else if (flags & kPreTableTabRight) render.Append(" TabSide=RIGHT");
        break;
      case 5: render.Append((flags & kPreTableTabbedProgrammable) ? "PROGRAMMABLE_TABBED" : "PROGRAMMABLE"); break;
      case 6: render.Append("ANIMATED Transition=ONCE_ON_CLICK"); animated = true; break;
      case 8: render.Append("CAPTIONS"); break;
      default: render.Append("BASIC"); break;
    }
    render.Append(" ");
    // The transition was written with the row display (property 3).
    if (animated) render.MarkDone(3);
  }
  // Body colour (key 8) is written before table colour (key 7), which fixes their order in the
  // output.
  if (render.Take(8)) AppendTableColour(render, "TableBodyColor=", ReadU32(record, L::kBodyColor));
  if (render.Take(7)) AppendTableColour(render, "TableColor=", ReadU32(record, L::kTableColor));
  // The three colour bytes are read whether or not key 5 is asked.
  uint8_t red = ReadU8(record, L::kCellBorderColor + 2);
  uint8_t green = ReadU8(record, L::kCellBorderColor + 3);
  uint8_t blue = ReadU8(record, L::kCellBorderColor + 4);
  // Under the all code a black border is skipped, and key 5 stays unmarked because the test
  // short-circuits before Take. A later TABLEBEGIN record with the same done record can then write
  // its RGB0,0,0. Asked alone, key 5 is written even when black.
  if ((code == 5 || (code == render.all && (red | green | blue) != 0)) && render.Take(5)) {
    render.Format("CellBorderColor=RGB%u,%u,%u ", static_cast<unsigned>(red), static_cast<unsigned>(green),
                  static_cast<unsigned>(blue));
  }
  // Under the all code BorderEffects appears only with a drop shadow; asked alone, key 11 also
  // writes NONE.
  if ((code == 11 || (code == render.all && (flags & kPreTableDropShadow) != 0)) && render.Take(11)) {
    render.Format("BorderEffects=%s ", (flags & kPreTableDropShadow) ? "DROP_SHADOW" : "NONE");
  }
  return kOk;
}

ZarnoStatus CalculateTableAttributesTABLEDATAEXTENSIONString(const uint8_t *record, uint32_t recordLength,
                                                             ZarnoRTItem *item, char *output, size_t capacity,
                                                             uint16_t code, AttributeDoneRecord *done) {
  using L = TableDataExtensionLayout;
  if (record == nullptr || output == nullptr || capacity == 0 || recordLength < L::kTabIndent + 2) return kOk;
  Render render{output, capacity, code, kTableAttributesAll, done};
  uint16_t indent = ReadU16(record, L::kTabIndent);
  // Under the all code a zero indent is omitted. The value is divided by 1440 to two decimals, so
  // 720 gives TabIndent="0.50".
  if ((indent != 0 || code == 27) && render.Take(27)) render.Fixed("TabIndent=\"", indent / 1440.0, 2, "\" ");
  uint16_t equal = ReadU16(record, L::kTabsEqual);
  if ((equal != 0 || code == 26) && render.Take(26)) render.Format("TabsEqual=%s ", equal != 0 ? "Yes" : "No");
  ZarnoStatus status = kOk;
  // The tab font needs the full record and a gate value of at least kTabFontPresent; the font
  // writer's status becomes this function's result.
  if (recordLength >= L::kSize && ReadU16(record, L::kTabFontGate) >= kTabFontPresent && render.Take(28)) {
    // The colour value stands alone in the record; the font writer wants a
    // whole CDTEXTCOLOR around it.
    uint8_t colorRecord[CDColorLayout::kSize] = {static_cast<uint8_t>(CDTEXTCOLOR), CDColorLayout::kSize};
    // Bytes 0 and 1 hold the signature and the length, the remaining bytes start at zero, and the
    // colour value is copied in at the flags offset.
    std::memcpy(colorRecord + CDColorLayout::kFlags, record + L::kTabFontColor, kColorValueSize);
    char font[kFontStringSize];
    status = CalculateFontStringInternal(record + L::kTabFont, colorRecord, item, font, kFontPartAll, sizeof font);
    render.Format("TabFont='%s' ", font);
  }
  return status;
}

// Writes TableWidth from bit 0x0001 and writes fixed values for keys 1 and 5, each unless an
// earlier record sharing the done record has already marked it.
ZarnoStatus CalculateTableAttributesTABLEBEGINString(const uint8_t *record, uint32_t recordLength, char *output,
                                                     size_t capacity, uint16_t code, AttributeDoneRecord *done) {
  using L = TableBeginFlagsLayout;
  if (record == nullptr || output == nullptr || capacity == 0 || recordLength < L::kSize) return kOk;
  Render render{output, capacity, code, kTableAttributesAll, done};
  uint16_t flags = ReadU16(record, L::kFlags);
  if (render.Take(0)) render.Format("TableWidth=%s ", (flags & 0x0001) ? "FIT_WITH_MARGINS" : "FIXED");
  if (render.Take(1)) render.Append("RowDisplay=BASIC ");
  if (render.Take(6)) {
    struct Style {
      uint16_t bits;
      const char *name;
    };
    // The first entry whose bits overlap the flags wins, so table order sets precedence. For
    // example, 0x0880 gives Alternating_Rows, and no matching bit leaves NONE.
    static const Style kStyles[] = {{0x0800, "Alternating_Rows"}, {0x0400, "Alternating_Columns"},
                                    {0x0080, "Left_Top"},         {0x0200, "Left"},
                                    {0x2000, "Right_Top"},        {0x4000, "Right"},
                                    {0x0100, "Top"},              {0x6F80, "Solid"}};
    const char *name = "NONE";
    for (const Style &style : kStyles) {
      if (flags & style.bits) {
        name = style.name;
        break;
      }
    }
    render.Format("TableColorStyle=%s ", name);
  }
  // Under the all code only GROOVE or RIDGE is written, yet key 4 is marked either way, so no
  // later record adds a border style.
  if (render.AskedFor(4) && !render.Done(4)) {
    if (flags & 0x0004) render.Append("CellBorderStyle=GROOVE ");
    else if (flags & 0x0008) render.Append("CellBorderStyle=RIDGE ");
    else if (code == 4) render.Append("CellBorderStyle=SOLID ");
    render.MarkDone(4);
  }
  if (render.Take(5)) render.Append("CellBorderColor=RGB0,0,0 ");
  return kOk;
}

ZarnoStatus CalculateTableAttributesTIMERINFOString(const uint8_t *record, uint32_t recordLength, char *output,
                                                    size_t capacity, uint16_t code, AttributeDoneRecord *done) {
  using L = TimerInfoLayout;
  if (record == nullptr || output == nullptr || capacity == 0 || recordLength < L::kSize) return kOk;
  Render render{output, capacity, code, kTableAttributesAll, done};
  // Writes whenever key 2 is asked, without consulting Done first, and then marks it.
  if (!render.AskedFor(2)) return kOk;
  render.MarkDone(2);
  render.Format("RowCycleMilliseconds=%" PRId32 " ", ReadS32(record, L::kInterval));
  return kOk;
}

ZarnoStatus CalculateGraphicAttributesALTTEXTString(const uint8_t *record, uint32_t recordLength, char *output,
                                                    size_t capacity, uint16_t code, AttributeDoneRecord *done) {
  if (output == nullptr || capacity == 0) return kOk;
  // Alternate text is requested by code 0 and marks flag 0.
  return GraphicText(record, recordLength, AltTextLayout::kLength, AltTextLayout::kText, "AltText=", 0, 0,
                     Render{output, capacity, code, kGraphicAttributesAll, done});
}

ZarnoStatus CalculateGraphicAttributesCAPTIONString(const uint8_t *record, uint32_t recordLength, char *output,
                                                    size_t capacity, uint16_t code, AttributeDoneRecord *done) {
  if (output == nullptr || capacity == 0) return kOk;
  // Caption is requested by code 1 and marks flag 1.
  return GraphicText(record, recordLength, CaptionLayout::kLength, CaptionLayout::kText, "Caption=", 1, 1,
                     Render{output, capacity, code, kGraphicAttributesAll, done});
}

ZarnoStatus CalculateGraphicAttributesBORDERString(const uint8_t *record, uint32_t recordLength, char *output,
                                                   size_t capacity, uint16_t code, AttributeDoneRecord *done) {
  if (output == nullptr || capacity == 0) return kOk;
  return GraphicText(record, recordLength, CaptionLayout::kLength, CaptionLayout::kText, "Caption=", 8, 1,
                     Render{output, capacity, code, kGraphicAttributesAll, done});
}

ZarnoStatus CalculateAttributesIDNAMEString(const uint8_t *record, uint32_t recordLength, char *output,
                                            size_t capacity, uint16_t code, AttributeDoneRecord *done,
                                            const char *keyPrefix, uint16_t baseCode, uint16_t allCode) {
  using L = IdNameLayout;
  if (record == nullptr || output == nullptr || capacity == 0) return kOk;
  // A record too short for the length table writes nothing and reports a damaged record.
  if (recordLength < L::kTexts) return kStatusRecordDamaged;
  uint16_t lengths[L::kTextCount];
  size_t total = 0;
  for (size_t i = 0; i < L::kTextCount; ++i) {
    lengths[i] = ReadU16(record, L::kLengths + 2 * i);
    total += lengths[i];
  }
  // The texts lie back to back after the table, so their lengths must sum to no more than the
  // remaining bytes. For example, lengths 3, 0 and 5 with 6 bytes left are rejected. Summing into
  // a size_t cannot overflow for these 16-bit values.
  if (total > recordLength - L::kTexts) return kStatusRecordDamaged;
  Render render{output, capacity, code, allCode, done};
  // If any of this record's keys is already done, the whole record is skipped and none of its
  // texts is written.
  for (size_t i = 0; i < L::kTextCount; ++i) {
    if (render.Done(static_cast<uint16_t>(baseCode + i))) return kOk;
  }
  static const char *const kKeys[] = {"HTMLId=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther=", "HTMLName="};
  const char *prefix = keyPrefix != nullptr ? keyPrefix : "";
  const char *text = reinterpret_cast<const char *>(record) + L::kTexts;
  for (size_t i = 0; i < L::kTextCount; ++i) {
    uint16_t key = static_cast<uint16_t>(baseCode + i);
    // Under the all code empty texts are left out; a text asked by its own code is written even
    // when empty.
    if ((code == allCode && lengths[i] != 0) || code == key) {
      render.MarkDone(key);
      render.Quoted(prefix, kKeys[i], text, lengths[i]);
    }
    // The pointer advances past every text, written or not, so each text starts where the previous
    // one ends.
    text += lengths[i];
  }
  return kOk;
}
