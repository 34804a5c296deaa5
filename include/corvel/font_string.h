// Font strings: fonts described as text ("Arial 12pt Bold Red", "+Bold -Italic",
// "10pt HighlightYellow"), the override and filter they parse into, applying an
// override to a font id, testing a font id against a filter, and rendering a
// font id back as a font string.
//
// A font id is the 4-byte font field of a CDTEXT: face id, attribute bits,
// colour index, point size. A colour value is the 6-byte colour part of a
// CDTEXTCOLOR: 16-bit flags, red, green, blue, spare. Both are handled as the
// bytes of the record they live in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"

class ZarnoRTItem;

namespace corvel {

// Attribute bits of a font id. The effect bit combines with the two script
// bits: 0x80 alone is shadowed, 0x90 embossed, 0xA0 extruded.
constexpr uint8_t kFontBold = 0x01;
constexpr uint8_t kFontItalic = 0x02;
constexpr uint8_t kFontUnderline = 0x04;
constexpr uint8_t kFontStrike = 0x08;
constexpr uint8_t kFontSuperscript = 0x10;
constexpr uint8_t kFontSubscript = 0x20;
constexpr uint8_t kFontEffect = 0x80;
constexpr uint8_t kFontEmboss = 0x90;
constexpr uint8_t kFontExtrude = 0xA0;

// Colour-value flags.
constexpr uint16_t kColorValueRgb = 0x0001;        // an RGB value is present
constexpr uint16_t kColorValueNoColor = 0x0004;    // cleared whenever an RGB value is applied
constexpr uint16_t kColorValueSystem = 0x0008;     // always together with kColorValueRgb
constexpr uint16_t kColorValueHighlightBlue = 0x2000;
constexpr uint16_t kColorValueHighlightPink = 0x4000;
constexpr uint16_t kColorValueHighlightYellow = 0x8000;
constexpr uint16_t kColorValueEffects = 0xF000;

constexpr size_t kColorValueSize = 6;

// Part codes of the font string writers (the chunk property ids).
constexpr uint16_t kFontPartAll = 2317;         // Font
constexpr uint16_t kFontPartFace = 2319;        // FontFace
constexpr uint16_t kFontPartColor = 2318;       // FontColor
constexpr uint16_t kFontPartPointSize = 2328;   // PointSize
constexpr uint16_t kFontPartAttributes = 2333;  // TextAttributes

// The longest font string the writers produce (attribute words, colour, size
// and a 31-character face name) fits this size.
constexpr size_t kFontStringSize = 256;

}  // namespace corvel

// What a font string sets (or, parsed as a filter, what it compares).
struct FontOverride {
  uint8_t face = 0;
  uint8_t attributesSet = 0;     // replaces the font's attribute byte
  uint8_t colorIndex = 0;
  uint8_t pointSize = 0;
  uint8_t attributesAdd = 0;     // bits to set
  uint8_t attributesRemove = 0;  // bits to clear
  uint16_t effectsAdd = 0;       // colour-value flag bits to set
  uint16_t effectsRemove = 0;    // colour-value flag bits to clear
  uint32_t rgb = 0;              // 0x00BBGGRR, 0 when none
  // Flags (the effects the string names), red, green, blue, spare.
  uint8_t colorValue[corvel::kColorValueSize] = {};
};

// Which parts of a FontOverride apply (or are tested). Non-zero = on.
struct FontOverrideMask {
  uint32_t face = 0;
  uint32_t pointSize = 0;
  uint32_t color = 0;
  uint32_t attributesSet = 0;
  uint32_t attributesAdd = 0;
  uint32_t attributesRemove = 0;
  uint32_t effectsSet = 0;
  uint32_t effectsAdd = 0;
  uint32_t effectsRemove = 0;
};

// Parses the font string into overrides[0] / masks[0] and the filter string
// into overrides[1] / masks[1]; all four are cleared first. Either string may
// be NULL or empty (its pair stays clear). Face names are looked up in the
// item's face table (item may be NULL: only the generic families then).
// 0, or 1028 when the font string is NULL.
ZarnoStatus ParseFontString(const char *font, const char *filter, ZarnoRTItem *item, FontOverride overrides[2],
                            FontOverrideMask masks[2]);

// Applies an override to a font id (4 bytes, changed in place). *rgb gets the
// override's RGB when the colour applies, *effects the effect bits of the
// string's colour value when effects are set; either may be NULL. Returns 0.
ZarnoStatus ApplyFontOverride(uint8_t *fontId, uint32_t *rgb, uint16_t *effects, const FontOverride *override,
                              const FontOverrideMask *mask);

// Applies an override to a font id and its colour value (6 bytes, changed;
// may be NULL). *colorEffects: the colour value carries anything worth a
// CDTEXTCOLOR; *effectBit: the resulting attribute byte has the effect bit.
// Removing an effect combination (emboss, extrude, shadow) only takes it away
// as a whole. Without a colour value an RGB override is copied into the
// override's own colour value. Returns 0.
ZarnoStatus ApplyFontOverrideExt(uint8_t *fontId, uint8_t *colorValue, uint32_t *colorEffects, uint32_t *effectBit,
                                 FontOverride *override, const FontOverrideMask *mask);

// 1 when the font id passes every test the filter's mask switches on, else 0.
int FontNotFiltered(const uint8_t *fontId, const FontOverride *filter, const FontOverrideMask *mask);
// The same with the font's colour value (may be NULL), which colour and
// effect tests then also compare.
int FontNotFilteredExt(const uint8_t *fontId, const uint8_t *colorValue, const FontOverride *filter,
                       const FontOverrideMask *mask);

// Renders a font id (and the CDTEXTCOLOR that follows its text, or NULL) as
// a font string: attribute words (or "Plain"), colour name, "<n>pt" and face
// name, or the one part the part code asks for. The output is replaced and
// cut at its capacity. Returns 0.
ZarnoStatus CalculateFontStringInternal(const uint8_t *fontId, const uint8_t *colorRecord, ZarnoRTItem *item,
                                        char *output, uint16_t partCode,
                                        size_t capacity = corvel::kFontStringSize);
// The same for a CDTEXT (font id at offset 4), without colour value.
ZarnoStatus CalculateFontString(const uint8_t *textRecord, ZarnoRTItem *item, char *output, uint16_t partCode,
                                size_t capacity = corvel::kFontStringSize);
// The same with the second text record's font id when one is given.
ZarnoStatus CalculateFontStringExt(const uint8_t *textRecord, const uint8_t *secondTextRecord,
                                   const uint8_t *colorRecord, ZarnoRTItem *item, char *output, uint16_t partCode,
                                   size_t capacity = corvel::kFontStringSize);
