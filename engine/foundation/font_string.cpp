/*
 * Parses a font description text, and an optional filter text, into two override records, each
 * with a mask of the fields the text named. It also applies such an override to a four-byte font
 * id and a colour value, tests a font against a filter, and turns a font id back into words.
 * ParseFontString runs ParseOne on each text. ParseOne passes a bounded uppercase copy through the
 * face, number, colour, attribute and effect parsers in that order, and each parser writes
 * override fields and raises mask flags. The apply, filter and string functions all use the same
 * byte layout: byte 0 is the face, byte 1 the attributes, byte 2 the colour index and byte 3 the
 * point size. They touch or compare only the bytes whose mask flags are set.
 */
#include "corvel/font_string.h"

#include <cinttypes>
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/color_string.h"
#include "corvel/rt_item.h"
#include "format_text.h"

namespace {

using corvel::ReadU16;
using corvel::WriteU16;

// Font strings are read from a copy of at most 99 characters.
constexpr size_t kFontCopySize = 100;

// Chooses whether ParseAttributes looks the word up with CheckAlphaToken or with CheckAlphaStart.
enum class WordTest { kToken, kStart };

// One attribute word and the font id byte 1 bits it sets, adds or removes, depending on the sign
// in front of it.
struct AttributeWord {
  const char *word;
  WordTest test;
  uint8_t bits;
  bool scriptWord;  // with '+' it also removes the effect bit
};

// Each entry is looked up on its own and its bits are ORed in, so one text can name several
// attributes. SHADOW stands for the kFontEffect bits.
const AttributeWord kAttributeWords[] = {
    {"BOLD", WordTest::kToken, corvel::kFontBold, false},
    {"ITALIC", WordTest::kStart, corvel::kFontItalic, false},
    {"UNDERLINE", WordTest::kStart, corvel::kFontUnderline, false},
    {"STRIKE", WordTest::kStart, corvel::kFontStrike, false},
    {"SUPERSCRIPT", WordTest::kToken, corvel::kFontSuperscript, true},
    {"SUBSCRIPT", WordTest::kToken, corvel::kFontSubscript, true},
    {"EMBOSS", WordTest::kStart, corvel::kFontEmboss, false},
    {"EXTRUDE", WordTest::kStart, corvel::kFontExtrude, false},
    {"SHADOW", WordTest::kStart, corvel::kFontEffect, false},
};

// A word naming effect flags kept in the first 16-bit word of a colour value.
struct EffectWord {
  const char *word;
  uint16_t bits;
};

// SYSTEMCOLOR carries both the system and RGB flags. When it is removed, ParseEffects clears only
// the system flag from the flags word.
const EffectWord kEffectWords[] = {
    {"HIGHLIGHTYELLOW", corvel::kColorValueHighlightYellow},
    {"HIGHLIGHTPINK", corvel::kColorValueHighlightPink},
    {"HIGHLIGHTBLUE", corvel::kColorValueHighlightBlue},
    {"SYSTEMCOLOR", corvel::kColorValueSystem | corvel::kColorValueRgb},
};

// A match at the very start of the text gets '\0' here, so a word with no sign in front counts as
// a plain set.
char Before(const char *text, const char *at) { return at == text ? '\0' : at[-1]; }

// Tests whether the first `end` characters of text end with word. The `end >= length` test keeps
// the comparison from starting before the text; for "RGB(12" with end 3, it compares "RGB" against
// "RGB".
bool EndsWithAt(const char *text, size_t end, const char *word) {
  size_t length = std::strlen(word);
  return end >= length && std::memcmp(text + end - length, word, length) == 0;
}

// Marks the characters of hexadecimal colours ("#" followed by hexadecimal
// digits, or a text that is six hexadecimal digits and nothing else), whose
// digits are part of a colour and never a point size.
void MarkHexColours(const char *copy, size_t length, bool *inColour) {
  // A text that IsAllHex accepts in exactly six characters, such as "123456", is marked whole, so
  // ParseNumbers reads no point size from it.
  if (length == 6 && IsAllHex(copy)) {
    for (size_t i = 0; i < length; ++i) inColour[i] = true;
    return;
  }
  // From each '#', marks the '#' and the run of hex digits after it, then moves i to the run's
  // last character. For "#1A2B3C 12", positions 0 to 6 are marked and the "12" is left for
  // ParseNumbers.
  for (size_t i = 0; i < length; ++i) {
    if (copy[i] != '#') continue;
    size_t end = i + 1;
    while (end < length && corvel::IsHexByte(copy[end])) ++end;
    for (size_t j = i; j < end; ++j) inColour[j] = true;
    i = end - 1;
  }
}

// The first "#rrggbb" of the text copied into `token`, or false.
bool FirstHexColour(const char *copy, char (&token)[kFontCopySize]) {
  // Walks the '#' characters in order and counts the hex digits after each. Runs shorter than six,
  // such as "#12", are passed over. The first run of six or more is copied with its '#' and all
  // its digits; the copy holds at most 99 characters, so it fits the token.
  for (const char *at = std::strchr(copy, '#'); at != nullptr; at = std::strchr(at + 1, '#')) {
    size_t digits = 0;
    while (corvel::IsHexByte(at[1 + digits])) ++digits;
    if (digits >= 6) {
      corvel::BoundedCopyN(token, at, 1 + digits);
      return true;
    }
  }
  return false;
}

// Reads each run of digits that does not continue a previous digit. A run becomes a colour index
// when it follows "COLOR", is skipped when it is part of a hex colour, follows ',' or '#', or
// follows "RGB(", and otherwise becomes a point size.
void ParseNumbers(const char *copy, FontOverride &override, FontOverrideMask &mask) {
  size_t length = std::strlen(copy);
  bool inColour[kFontCopySize] = {};
  MarkHexColours(copy, length, inColour);
  for (size_t i = 0; i < length; ++i) {
    if (!corvel::IsDigitByte(copy[i]) || (i > 0 && corvel::IsDigitByte(copy[i - 1]))) continue;
    uint32_t number = 0;
    size_t end = i;
    while (end < length && corvel::IsDigitByte(copy[end])) {
      // Accumulation stops once the value reaches 100000, so a long run cannot overflow; its
      // digits are still consumed. For example, "1234567" stops at 123456.
      if (number < 100000) number = number * 10 + static_cast<uint32_t>(copy[end] - '0');
      ++end;
    }
    bool skip = inColour[i];
    bool colour = false;
    // Skips the later components of "RGB(1,2,3)" and digits right after a '#'.
    if (!skip && i > 0 && (copy[i - 1] == ',' || copy[i - 1] == '#')) skip = true;
    if (!skip) {
      // The word before the number, over blanks and the "(" of "RGB(".
      size_t before = i;
      while (before > 0 && copy[before - 1] == ' ') --before;
      // Steps back over blanks and one '(' so that "RGB( 255" and "RGB (255" both find "RGB"
      // ending at `before`.
      if (before > 0 && copy[before - 1] == '(') --before;
      while (before > 0 && copy[before - 1] == ' ') --before;
      if (EndsWithAt(copy, before, "RGB")) skip = true;
      else if (EndsWithAt(copy, before, "COLOR")) colour = true;
    }
    // For example, "COLOR 5" sets the colour index to 5 and marks the colour as set.
    if (colour) {
      override.colorIndex = static_cast<uint8_t>(number);
      mask.color = 1;
    } else if (!skip) {
      // The value is always stored, but only a size from 1 to 100 raises the mask, so the apply
      // functions ignore "0" or "200".
      override.pointSize = static_cast<uint8_t>(number);
      if (number >= 1 && number <= 100) mask.pointSize = 1;
    }
    // Continues after the run, so its later digits are not read as new numbers.
    i = end - 1;
  }
}

// Sets the face the text names. *nameAt and *nameLength receive where the
// face name of the item's table stands in `upper` (length 0 when none does).
void ParseFace(const char *asWritten, const char *upper, ZarnoRTItem *item, FontOverride &override,
               FontOverrideMask &mask, size_t *nameAt, size_t *nameLength) {
  *nameAt = *nameLength = 0;
  // Generic families are matched case-sensitively in the text as written. "sans-serif" is tested
  // first because it contains "serif".
  if (std::strstr(asWritten, "sans-serif") != nullptr) {
    override.face = 1;
    mask.face = 1;
  } else if (std::strstr(asWritten, "serif") != nullptr || std::strstr(asWritten, "cursive") != nullptr ||
             std::strstr(asWritten, "fantasy") != nullptr) {
    override.face = 0;
    mask.face = 1;
  } else if (std::strstr(asWritten, "monospace") != nullptr) {
    override.face = 4;
    mask.face = 1;
  }
  // Without an item context, only the generic family names can set the face.
  if (item == nullptr || item->context == nullptr) return;
  const ItemContext *context = item->context;
  uint16_t count = context->faceCount;
  // Clamps the face count to the table's size before indexing it.
  if (count > corvel::kFaceTableSize) count = static_cast<uint16_t>(corvel::kFaceTableSize);
  size_t longest = 0;
  for (uint16_t i = 0; i < count; ++i) {
    char name[corvel::kFaceNameSize];
    size_t length = strnlen(context->faceTable[i].name, corvel::kFaceNameSize - 1);
    // Only names longer than the best match so far are tried, so the longest matching name wins
    // whatever its table position, for example "Arial Black" over "Arial". Empty names are
    // skipped.
    if (length == 0 || length <= longest) continue;
    // The name is uppercased so that strstr against `upper` ignores case; a match may stand
    // anywhere in the text.
    for (size_t j = 0; j < length; ++j) name[j] = corvel::UpperByte(context->faceTable[i].name[j]);
    name[length] = '\0';
    // A face from the table replaces any generic family matched above.
    if (const char *at = std::strstr(upper, name); at != nullptr) {
      longest = length;
      *nameAt = static_cast<size_t>(at - upper);
      *nameLength = length;
      override.face = context->faceTable[i].faceId;
      mask.face = 1;
    }
  }
}

void ParseColour(const char *upper, FontOverride &override, FontOverrideMask &mask) {
  char token[kFontCopySize];
  // When the text holds a hex colour of six or more digits, only that token is parsed; otherwise
  // the whole text is.
  const char *text = FirstHexColour(upper, token) ? token : upper;
  uint16_t index = 0;
  uint32_t rgb = 0;
  bool recognized = false;
  // Only a text that names a colour sets one: a word such as "Italic" must
  // not turn the text black.
  if (corvel::ParseColorStringRecognized(text, &index, &rgb, &recognized) == corvel::kOk && recognized) {
    override.colorIndex = static_cast<uint8_t>(index);
    override.rgb = rgb;
    mask.color = 1;
  }
}

// A word with '+' in front adds its bits, '-' removes them, and no sign sets them. For "BOLD
// -ITALIC", bold goes to attributesSet and italic goes to attributesRemove. attributesSet is
// cleared first, but its mask flag rises only when an unsigned word is found.
void ParseAttributes(const char *upper, FontOverride &override, FontOverrideMask &mask) {
  override.attributesSet = 0;
  for (const AttributeWord &word : kAttributeWords) {
    const char *at = word.test == WordTest::kToken ? CheckAlphaToken(upper, word.word)
                                                   : CheckAlphaStart(upper, word.word);
    if (at == nullptr) continue;
    char before = Before(upper, at);
    if (before == '+') {
      override.attributesAdd |= word.bits;
      mask.attributesAdd = 1;
      if (word.scriptWord) {
        override.attributesRemove |= corvel::kFontEffect;
        mask.attributesRemove = 1;
      }
    } else if (before == '-') {
      override.attributesRemove |= word.bits;
      mask.attributesRemove = 1;
    } else {
      override.attributesSet |= word.bits;
      mask.attributesSet = 1;
    }
  }
}

// Starts from the flags already in the override's colour value; ParseFontString zeroes these
// first. Every word except a '-' one is ORed into both effectsAdd and the flags word. A '+' word
// raises the effectsAdd mask and an unsigned word raises the effectsSet mask.
void ParseEffects(const char *upper, FontOverride &override, FontOverrideMask &mask) {
  uint16_t flags = ReadU16(override.colorValue, 0);
  for (const EffectWord &word : kEffectWords) {
    const char *at = CheckAlphaStart(upper, word.word);
    if (at == nullptr) continue;
    char before = Before(upper, at);
    if (before == '-') {
      override.effectsRemove |= word.bits;
      bool system = (word.bits & corvel::kColorValueSystem) != 0;
      flags &= static_cast<uint16_t>(~(system ? corvel::kColorValueSystem : word.bits));
      mask.effectsRemove = 1;
    } else {
      override.effectsAdd |= word.bits;
      flags |= word.bits;
      if (before == '+') {
        mask.effectsAdd = 1;
      } else {
        mask.effectsSet = 1;
      }
    }
  }
  // PLAIN is handled after the effect words and after ParseAttributes has run. It therefore clears
  // attributes set in the same text and strips the kHighlights bits from the flags, even when a
  // highlight word was also named.
  if (CheckAlphaToken(upper, "PLAIN") != nullptr) {
    constexpr uint16_t kHighlights = 0xE000;
    override.attributesSet = 0;
    mask.attributesSet = 1;
    flags &= static_cast<uint16_t>(~kHighlights);
    mask.effectsSet = 1;
    override.effectsRemove |= kHighlights;
    mask.effectsRemove = 1;
  }
  // Stores the updated flags back into the first word of the override's colour value.
  WriteU16(override.colorValue, 0, flags);
}

// Works on a copy truncated to kFontCopySize - 1 characters, so every index used by the parsers
// stays inside their 100-byte arrays.
void ParseOne(const char *text, ZarnoRTItem *item, FontOverride &override, FontOverrideMask &mask) {
  char copy[kFontCopySize];
  corvel::BoundedCopy(copy, text);
  char upper[kFontCopySize];
  size_t length = std::strlen(copy);
  // The loop runs to `length` inclusive so that the terminator is copied too.
  for (size_t i = 0; i <= length; ++i) upper[i] = corvel::UpperByte(copy[i]);
  size_t nameAt = 0;
  size_t nameLength = 0;
  // ParseFace needs both forms: the text as written, for the case-sensitive generic names, and the
  // uppercase text for the table names.
  ParseFace(copy, upper, item, override, mask, &nameAt, &nameLength);
  ParseNumbers(upper, override, mask);
  // A colour word inside the face name ("Arial Black") is part of the name.
  char withoutFace[kFontCopySize];
  // Copies the terminator as well, then blanks the face name found by ParseFace. A colour word
  // inside "Arial Black" then cannot set a colour. When no name was found, nameLength is 0 and
  // nothing is blanked.
  std::memcpy(withoutFace, upper, length + 1);
  std::memset(withoutFace + nameAt, ' ', nameLength);
  ParseColour(withoutFace, override, mask);
  // Attributes must be parsed before effects, because PLAIN in ParseEffects resets the attributes
  // set here.
  ParseAttributes(upper, override, mask);
  ParseEffects(upper, override, mask);
}

// Reads bytes 2, 3 and 4 as the low, middle and high bytes. For example, 0x11, 0x22, 0x33 gives
// 0x332211.
uint32_t RgbOfColorValue(const uint8_t *value) {
  return static_cast<uint32_t>(value[2]) | (static_cast<uint32_t>(value[3]) << 8) |
         (static_cast<uint32_t>(value[4]) << 16);
}

// The inverse of RgbOfColorValue; it also zeroes byte 5.
void SetColorValueRgb(uint8_t *value, uint32_t rgb) {
  value[2] = static_cast<uint8_t>(rgb);
  value[3] = static_cast<uint8_t>(rgb >> 8);
  value[4] = static_cast<uint8_t>(rgb >> 16);
  value[5] = 0;
}

// The remove bits less those that would take only part of an effect
// combination (emboss, extrude, shadow) away from the font's attributes.
uint8_t EffectiveRemoveBits(uint8_t attributes, uint8_t remove) {
  using namespace corvel;
  // `has` holds the font's bits under this mask, and `asked` holds the removal bits under it.
  constexpr uint8_t kScriptAndEffect = 0xB0;
  uint8_t has = attributes & kScriptAndEffect;
  uint8_t asked = remove & kScriptAndEffect;
  auto removes = [&](uint8_t combination) { return (remove & combination) == combination; };
  uint8_t kept = 0;
  // Each case drops a removal that would take only part of a combination the font has. For
  // example, a font whose masked bits are exactly kFontEmboss keeps them when asked to remove only
  // kFontSuperscript or only kFontEffect.
  if (has == kFontSubscript && removes(kFontExtrude)) kept |= kFontExtrude;
  if (has == kFontSuperscript && removes(kFontEmboss)) kept |= kFontEmboss;
  if (has == kFontEffect) {
    if (removes(kFontEmboss)) kept |= kFontEmboss;
    if (removes(kFontExtrude)) kept |= kFontExtrude;
  }
  if (has == kFontEmboss) {
    if (asked == kFontSuperscript) kept |= kFontSuperscript;
    if (asked == kFontEffect) kept |= kFontEffect;
    if (removes(kFontExtrude)) kept |= kFontExtrude;
  }
  if (has == kFontExtrude) {
    if (asked == kFontSubscript) kept |= kFontSubscript;
    if (asked == kFontEffect) kept |= kFontEffect;
    if (removes(kFontEmboss)) kept |= kFontEmboss;
  }
  // Removal bits outside these cases pass through unchanged.
  return static_cast<uint8_t>(remove & ~kept);
}

}  // namespace

// Both slots are cleared before any check, so a caller sees empty overrides even on failure. Slot
// 0 comes from font and slot 1 from filter. A null or empty text leaves its slot empty, and an
// empty font still returns kOk.
ZarnoStatus ParseFontString(const char *font, const char *filter, ZarnoRTItem *item, FontOverride overrides[2],
                            FontOverrideMask masks[2]) {
  if (overrides != nullptr) overrides[0] = overrides[1] = FontOverride{};
  if (masks != nullptr) masks[0] = masks[1] = FontOverrideMask{};
  if (font == nullptr) return corvel::kStatusBadDefinition;
  if (overrides == nullptr || masks == nullptr) return corvel::kStatusBadDefinition;
  const char *texts[2] = {font, filter};
  for (int i = 0; i < 2; ++i) {
    if (texts[i] == nullptr || texts[i][0] == '\0') continue;
    ParseOne(texts[i], item, overrides[i], masks[i]);
  }
  return corvel::kOk;
}

// Null font id, override or mask returns kOk and changes nothing. Attributes are applied in the
// order set, then add, then remove, so a removal wins over an addition of the same bit. Effects
// are written only for an effectsSet text, masked to kColorValueEffects.
ZarnoStatus ApplyFontOverride(uint8_t *fontId, uint32_t *rgb, uint16_t *effects, const FontOverride *override,
                              const FontOverrideMask *mask) {
  if (fontId == nullptr || override == nullptr || mask == nullptr) return corvel::kOk;
  if (mask->face) fontId[0] = override->face;
  if (mask->pointSize) fontId[3] = override->pointSize;
  if (mask->color) {
    fontId[2] = override->colorIndex;
    if (rgb != nullptr) *rgb = override->rgb;
  }
  if (mask->effectsSet && effects != nullptr) {
    *effects = static_cast<uint16_t>(ReadU16(override->colorValue, 0) & corvel::kColorValueEffects);
  }
  if (mask->attributesSet) fontId[1] = override->attributesSet;
  if (mask->attributesAdd) fontId[1] |= override->attributesAdd;
  if (mask->attributesRemove) fontId[1] &= static_cast<uint8_t>(~override->attributesRemove);
  return corvel::kOk;
}

// Both flag outputs are zeroed first, so the early return for null arguments still leaves them
// defined. The override is not const because, without a colour value, its rgb is stored into its
// own colour value.
ZarnoStatus ApplyFontOverrideExt(uint8_t *fontId, uint8_t *colorValue, uint32_t *colorEffects, uint32_t *effectBit,
                                 FontOverride *override, const FontOverrideMask *mask) {
  using namespace corvel;
  if (colorEffects != nullptr) *colorEffects = 0;
  if (effectBit != nullptr) *effectBit = 0;
  if (fontId == nullptr || override == nullptr || mask == nullptr) return kOk;
  if (mask->face) fontId[0] = override->face;
  if (mask->pointSize) fontId[3] = override->pointSize;

  // These are the effects the string named without a sign, stored by ParseEffects.
  uint16_t named = ReadU16(override->colorValue, 0);  // the effects the string names
  if (colorValue != nullptr) {
    uint16_t flags = ReadU16(colorValue, 0);
    // Set, then add, then remove, so a removal wins. Asking for the system colour also turns on
    // the RGB flag.
    if (mask->effectsSet) {
      flags |= named & kColorValueEffects;
      if (named & kColorValueSystem) flags |= kColorValueSystem | kColorValueRgb;
    }
    if (mask->effectsAdd) {
      flags |= override->effectsAdd & kColorValueEffects;
      if (override->effectsAdd & kColorValueSystem) flags |= kColorValueSystem | kColorValueRgb;
    }
    if (mask->effectsRemove) {
      flags &= static_cast<uint16_t>(~(override->effectsRemove & kColorValueEffects));
      if (override->effectsRemove & kColorValueSystem) flags &= static_cast<uint16_t>(~kColorValueSystem);
    }
    WriteU16(colorValue, 0, flags);
  }

  if (mask->color) {
    fontId[2] = override->colorIndex;
    if (colorValue != nullptr) {
      uint16_t flags = ReadU16(colorValue, 0);
      bool systemAsked = ((override->effectsAdd | named) & kColorValueSystem) != 0;
      // There are three cases. A palette index alone leaves the colour value as it is. Index 0
      // with no rgb and no system flag drops the RGB flag. Anything else turns on the RGB flag and
      // clears NoColor when an rgb or the system colour is asked for, keeps the system flag only
      // when asked for, and writes the rgb into bytes 2 to 4.
      if (override->colorIndex != 0 && override->rgb == 0) {
        // A palette colour alone: the colour value keeps what it has.
      } else if (override->colorIndex == 0 && override->rgb == 0 && (flags & kColorValueSystem) == 0) {
        flags &= static_cast<uint16_t>(~kColorValueRgb);
        WriteU16(colorValue, 0, flags);
      } else {
        if (override->rgb != 0 || systemAsked) {
          flags |= kColorValueRgb;
          flags &= static_cast<uint16_t>(~kColorValueNoColor);
        }
        if (!systemAsked) flags &= static_cast<uint16_t>(~kColorValueSystem);
        WriteU16(colorValue, 0, flags);
        SetColorValueRgb(colorValue, override->rgb);
      }
    }
  }

  // With a colour value, this is 1 when its resulting flags word is non-zero. Without one, it is 1
  // when the override asks for any effect not also removed, or carries an rgb.
  if (colorEffects != nullptr) {
    if (colorValue != nullptr) {
      *colorEffects = ReadU16(colorValue, 0) != 0 ? 1 : 0;
    } else {
      uint16_t wanted = static_cast<uint16_t>((named | override->effectsAdd) & ~override->effectsRemove);
      *colorEffects = (wanted != 0 || override->rgb != 0) ? 1 : 0;
    }
  }
  // Replaces the override's own flags word with the RGB flag alone, then stores the rgb after it.
  if (colorValue == nullptr && override->rgb != 0) {
    WriteU16(override->colorValue, 0, kColorValueRgb);
    SetColorValueRgb(override->colorValue, override->rgb);
  }

  uint8_t attributes = fontId[1];
  if (mask->attributesSet) attributes = override->attributesSet;
  if (mask->attributesAdd) attributes |= override->attributesAdd;
  // Removal is trimmed by EffectiveRemoveBits against the attributes as they stand after set and
  // add.
  if (mask->attributesRemove) attributes &= static_cast<uint8_t>(~EffectiveRemoveBits(attributes, override->attributesRemove));
  fontId[1] = attributes;
  if (effectBit != nullptr) *effectBit = (attributes & kFontEffect) != 0 ? 1 : 0;
  return kOk;
}

// Returns 1 when the font passes the filter: each masked field must be equal, at least one of the
// add bits must be present, and none of the remove bits. Null arguments return 1, so nothing is
// filtered out.
int FontNotFiltered(const uint8_t *fontId, const FontOverride *filter, const FontOverrideMask *mask) {
  if (fontId == nullptr || filter == nullptr || mask == nullptr) return 1;
  if (mask->face && fontId[0] != filter->face) return 0;
  if (mask->pointSize && fontId[3] != filter->pointSize) return 0;
  if (mask->color && fontId[2] != filter->colorIndex) return 0;
  if (mask->attributesSet && fontId[1] != filter->attributesSet) return 0;
  if (mask->attributesAdd && (fontId[1] & filter->attributesAdd) == 0) return 0;
  if (mask->attributesRemove && (fontId[1] & filter->attributesRemove) != 0) return 0;
  return 1;
}

// Works like FontNotFiltered, but also compares colours by value and checks effect flags against
// the font's colour value.
int FontNotFilteredExt(const uint8_t *fontId, const uint8_t *colorValue, const FontOverride *filter,
                       const FontOverrideMask *mask) {
  using namespace corvel;
  if (fontId == nullptr || filter == nullptr || mask == nullptr) return 1;
  if (mask->face && fontId[0] != filter->face) return 0;
  if (mask->pointSize && fontId[3] != filter->pointSize) return 0;
  uint16_t filterFlags = ReadU16(filter->colorValue, 0);
  uint16_t fontFlags = colorValue != nullptr ? ReadU16(colorValue, 0) : 0;
  if (mask->color) {
    if (fontId[2] != filter->colorIndex) return 0;
    // Compares by value when the filter has an rgb and the font has no colour value, or when the
    // font and filter differ in their RGB flag.
    bool byValue = (colorValue == nullptr && filter->rgb != 0) ||
                   (colorValue != nullptr && (fontFlags & kColorValueRgb) != (filterFlags & kColorValueRgb));
    if (byValue) {
      if (colorValue == nullptr) return 0;
      uint32_t rgb = RgbOfColorValue(colorValue);
      bool same = false;
      // The colours match when the font's rgb equals the filter's. Failing that, they match when
      // the font's rgb is a palette colour whose first position among entries 0 to 15 equals the
      // filter's index. For example, a font rgb equal to ColorPalette[3] matches a filter with
      // index 3.
      if ((fontFlags & kColorValueRgb) != 0 && rgb == filter->rgb) same = true;
      if (!same) {
        for (uint16_t i = 0; i < 16; ++i) {
          if (ColorPalette[i] == rgb) {
            same = i == filter->colorIndex;
            break;
          }
        }
      }
      if (!same) return 0;
    }
  }
  if (mask->attributesSet && fontId[1] != filter->attributesSet) return 0;
  if (mask->attributesAdd && (fontId[1] & filter->attributesAdd) == 0) return 0;
  if (mask->attributesRemove && (fontId[1] & filter->attributesRemove) != 0) return 0;
  // Without a colour value, the font counts as having no effects, so an effectsSet filter passes
  // only when it wants none.
  if (mask->effectsSet) {
    uint16_t wanted = filterFlags & kColorValueEffects;
    if (colorValue != nullptr ? (fontFlags & kColorValueEffects) != wanted : wanted != 0) return 0;
  }
  if (mask->effectsAdd) {
    if (colorValue != nullptr ? (fontFlags & filter->effectsAdd) == 0 : filter->effectsAdd != 0) return 0;
  }
  if (mask->effectsRemove) {
    if (colorValue != nullptr ? (fontFlags & filter->effectsRemove) != 0 : filter->effectsRemove != 0) return 0;
  }
  return 1;
}

// The output is emptied first, and nothing is appended without a font id. The parts come in the
// order attributes, colour, point size and face, each followed by a space. The last space is
// trimmed, as in "Bold <colour> 12pt Arial".
ZarnoStatus CalculateFontStringInternal(const uint8_t *fontId, const uint8_t *colorRecord, ZarnoRTItem *item,
                                        char *output, uint16_t partCode, size_t capacity) {
  using namespace corvel;
  if (output == nullptr || capacity == 0) return kOk;
  output[0] = '\0';
  if (fontId == nullptr) return kOk;
  bool all = partCode == kFontPartAll;
  uint8_t attributes = fontId[1];
  // The flags word is read at offset 2 of the colour record. Without a record it is 0, so no
  // highlight words are written.
  uint16_t colorFlags = colorRecord != nullptr ? ReadU16(colorRecord, 2) : 0;
  if (all || partCode == kFontPartAttributes) {
    if (attributes != 0 || colorFlags > 0x0FFF) {
      // Attribute bits 0 to 5 name these words in this order.
      static const char *const kWords[] = {"Bold ", "Italic ", "Underline ", "Strikethrough ", "Superscript ",
                                           "Subscript "};
      for (int bit = 0; bit < 6; ++bit) {
        if (attributes & (1u << bit)) BoundedAppend(output, capacity, kWords[bit]);
      }
      if (colorFlags & kColorValueHighlightYellow) BoundedAppend(output, capacity, "HighlightYellow ");
      if (colorFlags & kColorValueHighlightPink) BoundedAppend(output, capacity, "HighlightPink ");
      if (colorFlags & kColorValueHighlightBlue) BoundedAppend(output, capacity, "HighlightBlue ");
      // Shadowed needs the 0xB0 bits to be exactly kFontEffect, the same bits EffectiveRemoveBits
      // tests. Embossed and Extruded need only all of their own bits.
      if ((attributes & 0xB0) == kFontEffect) BoundedAppend(output, capacity, "Shadowed ");
      if ((attributes & kFontEmboss) == kFontEmboss) BoundedAppend(output, capacity, "Embossed ");
      if ((attributes & kFontExtrude) == kFontExtrude) BoundedAppend(output, capacity, "Extruded ");
    } else {
      BoundedAppend(output, capacity, "Plain ");
    }
  }
  if (all || partCode == kFontPartColor) {
    char colour[kColorStringSize];
    CalculateColorStringExt(fontId[2], colorRecord, colour, kColorFormNames, sizeof colour);
    BoundedAppend(output, capacity, colour);
    BoundedAppend(output, capacity, " ");
  }
  if (all || partCode == kFontPartPointSize) {
    BoundedAppendFormat(output, capacity, "%upt ", static_cast<unsigned>(fontId[3]));
  }
  if ((all || partCode == kFontPartFace) && item != nullptr) {
    char name[kFaceNameSize] = {};
    // Appends nothing when the face id is not in the item's table.
    if (item->FindFaceByID(fontId[0], name)) BoundedAppendN(output, capacity, name, strnlen(name, sizeof name - 1));
  }
  size_t length = std::strlen(output);
  // Removes the space that follows the last part.
  if (length > 0 && output[length - 1] == ' ') output[length - 1] = '\0';
  return kOk;
}

// The font id starts 4 bytes into the text record; no colour record is passed.
ZarnoStatus CalculateFontString(const uint8_t *textRecord, ZarnoRTItem *item, char *output, uint16_t partCode,
                                size_t capacity) {
  if (textRecord == nullptr) {
    if (output != nullptr && capacity > 0) output[0] = '\0';
    return corvel::kOk;
  }
  return CalculateFontStringInternal(textRecord + 4, nullptr, item, output, partCode, capacity);
}

ZarnoStatus CalculateFontStringExt(const uint8_t *textRecord, const uint8_t *secondTextRecord,
                                   const uint8_t *colorRecord, ZarnoRTItem *item, char *output, uint16_t partCode,
                                   size_t capacity) {
  // The second text record, when given, takes the place of the first.
  const uint8_t *record = secondTextRecord != nullptr ? secondTextRecord : textRecord;
  if (record == nullptr) {
    if (output != nullptr && capacity > 0) output[0] = '\0';
    return corvel::kOk;
  }
  return CalculateFontStringInternal(record + 4, colorRecord, item, output, partCode, capacity);
}
