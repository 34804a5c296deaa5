// Colour strings: the text forms of colours that property strings, font
// strings, attribute strings and the HTML output and import exchange.
//
// In records a colour is either an index into the platform's 240-colour
// palette (the colour byte of a font id, the colour fields of tables and
// rules) or an RGB value 0x00BBGGRR (red in the low byte).
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"

namespace corvel {

constexpr size_t kPaletteSize = 240;
constexpr size_t kNamedColorCount = 143;
// The longest colour text the writers produce is
// "RGB255,255,255 GRADIENT255,255,255" (34 characters); every writer cuts its
// text at the output's capacity.
constexpr size_t kColorStringSize = 48;

// Forms of CalculateColorString.
constexpr int32_t kColorFormNames = 0;
constexpr int32_t kColorFormRgb = 1;   // any value below 2 other than 0
constexpr int32_t kColorFormHex = 2;   // 2 and above

// Like ParseColorString; *recognized (may be NULL) tells whether the text
// named a colour at all (a colour word, COLOR n, RGB, a hexadecimal form or a
// row of NamedColorTable), as opposed to a text that only defaulted to black.
ZarnoStatus ParseColorStringRecognized(const char *text, uint16_t *index, uint32_t *rgb, bool *recognized);

// The first (or, with `last`, the last) palette position holding the RGB
// value, or -1.
int PalettePositionOf(uint32_t rgb, bool last);

}  // namespace corvel

// The platform palette, 0x00BBGGRR. Entries 0 to 15 are the standard colours;
// several colours occur more than once (white at 1, 16 and 31).
extern const uint32_t ColorPalette[corvel::kPaletteSize];

// The web's named colours: name, six hexadecimal digits RRGGBB, palette index
// (0 in every row).
struct NamedColorRow {
  const char *name;
  const char *digits;
  uint16_t index;
};
extern const NamedColorRow NamedColorTable[corvel::kNamedColorCount];

// The names of palette entries 0 to 15 follow the process-wide client switch
// (corvel::ClientPreference, rt_item.h): the platform's names for the client
// (1, the default), the web's names for the web (0).

// Writes the text of a palette colour: form 0 its name in the current scheme
// ("COLOR%d" above 15), a form below 2 "rgb(r,g,b)", 2 or more "#rrggbb"
// (black for an index above 15). Returns 0.
ZarnoStatus CalculateColorString(uint16_t index, char *output, int32_t form,
                                 size_t capacity = corvel::kColorStringSize);

// Writes the colour of a text with its colour-effects record (a CDTEXTCOLOR,
// byte signature, byte length, 16-bit flags, red, green, blue, spare; longer
// than 8 bytes it carries a second flags word and a gradient colour at 10 to
// 12) or NULL. Form 0: the index's name when the record holds the index's own
// colour, "RGBr,g,b" (and " GRADIENTr,g,b") otherwise; any other form
// "rgb(r,g,b)". Returns 0.
ZarnoStatus CalculateColorStringExt(uint16_t index, const uint8_t *colorRecord, char *output, int32_t form,
                                    size_t capacity = corvel::kColorStringSize);

// Reads a colour text into a palette index and an RGB value (both set to 0
// first; a name gives the palette's RGB of its index). 0 when understood,
// 1028 for a text that starts with '#' and is shorter than 7 characters, or a
// text of several words without a colour word, or a NULL text. A single word
// that is no colour gives black with 0. WINDOWTEXT keeps the index *index
// held on entry.
ZarnoStatus ParseColorString(const char *text, uint16_t *index, uint32_t *rgb);

// The first case-insensitive occurrence of `word` in `text` when neither of
// its neighbours is a letter, else NULL. Only the first occurrence is tested.
const char *CheckAlphaToken(const char *text, const char *word);
// The first case-insensitive occurrence of `word` when it starts the text or
// follows a non-letter, else NULL. Only the first occurrence is tested.
const char *CheckAlphaStart(const char *text, const char *word);

// 1 when every character is 0-9, a-f or A-F (also for an empty text), else 0.
int IsAllHex(const char *text);

// A colour text as 0x00BBGGRR: "RGB(r,g,b)" or "RGBr,g,b" (components clamped
// to 0-255; reading stops at the first separator that is no comma), "#rrggbb"
// (the rest ignored), six hexadecimal digits, or anything ParseColorString
// reads. Never fails: what cannot be read gives 0 or the parts read so far.
uint32_t TranslateColorToDWORD(const char *text);
