/*
 * Converts between colour texts and palette indices with RGB values, in both directions.
 * ParseColorStringRecognized reads words, "COLORn", six hex digits, "#..." and "RGB..." texts, and
 * names from NamedColorTable, producing a palette index and an RGB value. CalculateColorString and
 * CalculateColorStringExt write an index, or a record's own RGB and gradient, back as a name,
 * "COLORn", "rgb(...)", hex or "RGB..." text. Both directions depend on ClientPreference, through
 * WebScheme, to choose between web and platform names for indices 0 to 15. CheckAlphaToken and
 * CheckAlphaStart are the case-insensitive word searches the parser relies on.
 */
#include "corvel/color_string.h"

#include <array>
#include <cinttypes>
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/rt_item.h"
#include "format_text.h"

// 0x00BBGGRR; written here from the platform's RRGGBB list.
const uint32_t ColorPalette[corvel::kPaletteSize] = {
    0x00000000, 0x00FFFFFF, 0x000000FF, 0x0000FF00, 0x00FF0000, 0x00FF00FF, 0x0000FFFF, 0x00FFFF00,  // 0-7
    0x00000080, 0x00008000, 0x00800000, 0x00800080, 0x00008080, 0x00808000, 0x00808080, 0x00C0C0C0,  // 8-15
    0x00FFFFFF, 0x00FFEFCE, 0x00FFFFC2, 0x00FFFFD0, 0x00E0FFBF, 0x00E0FFDF, 0x00E0FFFF, 0x00C2EFFF,  // 16-23
    0x00E0F1FF, 0x00E0E0FF, 0x00E8E0FF, 0x00F1E0FF, 0x00FFE0FF, 0x00FFE0F5, 0x00FFE0E6, 0x00FFFFFF,  // 24-31
    0x00FFE1DC, 0x00FFE1B0, 0x00FFFF7F, 0x00F1F1B4, 0x00C2FF91, 0x00C1FFD5, 0x00A4FFFF, 0x00A1E2FF,  // 32-39
    0x00C0E1FF, 0x00BFBFFF, 0x00D2BFFF, 0x00E1BFFF, 0x00FFC1FD, 0x00FFC0E4, 0x00FFC0CE, 0x00F7F7F7,  // 40-47
    0x00FFC0B6, 0x00FFC281, 0x00FFFF35, 0x00F1F180, 0x007FFF7F, 0x0082FFCA, 0x007FFFFF, 0x0082E0FF,  // 48-55
    0x0082C0FF, 0x009F9FFF, 0x00C29FFF, 0x00E29FFF, 0x00FF9FFF, 0x00FF9FCF, 0x00FF9FA9, 0x00EFEFEF,  // 56-63
    0x00FF9F9F, 0x00FF9F71, 0x00FFFF00, 0x00E0E074, 0x0041FF32, 0x0042FFC7, 0x0042FFFF, 0x0000BFFF,  // 64-71
    0x005291EF, 0x008080FF, 0x00C082FF, 0x00E081FF, 0x00FF7FFF, 0x00FF82C2, 0x00FF82A0, 0x00E1E1E1,  // 72-79
    0x00FF8080, 0x00FF8141, 0x00FFE118, 0x00E1E140, 0x0000FF00, 0x0000FFB2, 0x0000FFFF, 0x0000A1E0,  // 80-87
    0x002181FF, 0x006181FF, 0x00A160FF, 0x00C062FF, 0x00FF5FFF, 0x00FF60AF, 0x00FF6088, 0x00D2D2D2,  // 88-95
    0x00FF4040, 0x00FF421E, 0x00FFBF18, 0x00E1E100, 0x0000E100, 0x0000E1AD, 0x0000E0E0, 0x000082BF,  // 96-103
    0x000080FF, 0x004181FF, 0x008242FF, 0x00C140FF, 0x00FF42F9, 0x00FF40A0, 0x00FF4070, 0x00C0C0C0,  // 104-111
    0x00FF1F35, 0x00FF1F10, 0x00FF8100, 0x00BFBF00, 0x0000C200, 0x0000C196, 0x0000C1C2, 0x004181C0,  // 112-119
    0x000062E1, 0x004141FF, 0x004200FF, 0x00C200FF, 0x00FF22FF, 0x00F52B97, 0x00FF2259, 0x00B2B2B2,  // 120-127
    0x00E01F25, 0x00E12000, 0x00E26200, 0x00A1A100, 0x0000A000, 0x00009F82, 0x003F8080, 0x000060A0,  // 128-135
    0x000041C2, 0x000021BF, 0x004100C2, 0x008100FF, 0x00FF00FF, 0x00FF0080, 0x00FF0041, 0x00A2A2A2,  // 136-143
    0x00C20000, 0x00FF0000, 0x00BF4100, 0x0080803F, 0x003F803F, 0x00008250, 0x00006062, 0x00004080,  // 144-151
    0x00001FE2, 0x004040C2, 0x004000A2, 0x006000A1, 0x00E000E0, 0x00DF007F, 0x00C20041, 0x008F8F8F,  // 152-159
    0x00A00000, 0x00E10000, 0x00A13F00, 0x00626200, 0x00006000, 0x0000603C, 0x00004041, 0x00002F80,  // 160-167
    0x000000FF, 0x002020A0, 0x002200A1, 0x00400080, 0x00A1009F, 0x00C0007F, 0x009F000F, 0x00808080,  // 168-175
    0x00600000, 0x00C21212, 0x00824200, 0x00424200, 0x00004200, 0x00004023, 0x0000323F, 0x00002060,  // 176-183
    0x000020C2, 0x002222C0, 0x00000080, 0x001F007F, 0x00800080, 0x00820040, 0x00800000, 0x005F5F5F,  // 184-191
    0x00400000, 0x00A11F12, 0x00604200, 0x00212100, 0x00002100, 0x0000201F, 0x00002041, 0x0000204F,  // 192-199
    0x000000E0, 0x000000A1, 0x00000061, 0x001F0062, 0x0040005F, 0x00620042, 0x00620012, 0x004F4F4F,  // 200-207
    0x00D0B1A1, 0x00E0A175, 0x00D2B06A, 0x00C0C27C, 0x0082C168, 0x0081C097, 0x007FC2BC, 0x0071B2CF,  // 208-215
    0x00B1B1D2, 0x009F9FE0, 0x00C0A1E0, 0x00E29FDE, 0x00EF91EB, 0x00E29FC8, 0x00F18FBC, 0x002F2F2F,  // 216-223
    0x007F604F, 0x00A16252, 0x00806210, 0x0082823F, 0x003F621F, 0x003C613E, 0x0037605E, 0x00104160,  // 224-231
    0x00424282, 0x006260A1, 0x00624181, 0x00603181, 0x00602162, 0x00622152, 0x00813F62, 0x00000000,  // 232-239
};

// Every row carries 0 as its index, so a name matched here yields index 0; only its digits give
// the colour.
const NamedColorRow NamedColorTable[corvel::kNamedColorCount] = {
    {"AliceBlue", "F0F8FF", 0},
    {"Aqua", "00FFFF", 0},
    {"Azure", "F0FFFF", 0},
    {"Bisque", "FFE4C4", 0},
    {"BlanchedAlmond", "FFEBCD", 0},
    {"BlueViolet", "8A2BE2", 0},
    {"BurlyWood", "DEB887", 0},
    {"Chartreuse", "7FFF00", 0},
    {"Coral", "FF7F50", 0},
    {"Cornsilk", "FFF8DC", 0},
    {"Cyan", "00FFFF", 0},
    {"DarkCyan", "008B8B", 0},
    {"DarkGray", "A9A9A9", 0},
    {"DarkKhaki", "BDB76B", 0},
    {"DarkOliveGreen", "556B2F", 0},
    {"DarkOrchid", "9932CC", 0},
    {"DarkSalmon", "E9967A", 0},
    {"DarkSlateBlue", "483D8B", 0},
    {"DarkTurquoise", "00CED1", 0},
    {"DeepPink", "FF1493", 0},
    {"DimGray", "696969", 0},
    {"Feldspar", "D19275", 0},
    {"FloralWhite", "FFFAF0", 0},
    {"Fuchsia", "FF00FF", 0},
    {"GhostWhite", "F8F8FF", 0},
    {"GoldenRod", "DAA520", 0},
    {"Green", "008000", 0},
    {"HoneyDew", "F0FFF0", 0},
    {"IndianRed", "CD5C5C", 0},
    {"Ivory", "FFFFF0", 0},
    {"Lavender", "E6E6FA", 0},
    {"LawnGreen", "7CFC00", 0},
    {"LightBlue", "ADD8E6", 0},
    {"LightCyan", "E0FFFF", 0},
    {"LightGrey", "D3D3D3", 0},
    {"LightPink", "FFB6C1", 0},
    {"LightSeaGreen", "20B2AA", 0},
    {"LightSlateBlue", "8470FF", 0},
    {"LightSteelBlue", "B0C4DE", 0},
    {"Lime", "00FF00", 0},
    {"Linen", "FAF0E6", 0},
    {"Maroon", "800000", 0},
    {"MediumBlue", "0000CD", 0},
    {"MediumPurple", "9370D8", 0},
    {"MediumSlateBlue", "7B68EE", 0},
    {"MediumTurquoise", "48D1CC", 0},
    {"MidnightBlue", "191970", 0},
    {"MistyRose", "FFE4E1", 0},
    {"NavajoWhite", "FFDEAD", 0},
    {"OldLace", "FDF5E6", 0},
    {"OliveDrab", "6B8E23", 0},
    {"OrangeRed", "FF4500", 0},
    {"PaleGoldenRod", "EEE8AA", 0},
    {"PaleTurquoise", "AFEEEE", 0},
    {"PapayaWhip", "FFEFD5", 0},
    {"Peru", "CD853F", 0},
    {"Plum", "DDA0DD", 0},
    {"Purple", "800080", 0},
    {"RosyBrown", "BC8F8F", 0},
    {"SaddleBrown", "8B4513", 0},
    {"SandyBrown", "F4A460", 0},
    {"SeaShell", "FFF5EE", 0},
    {"Silver", "C0C0C0", 0},
    {"SlateBlue", "6A5ACD", 0},
    {"Snow", "FFFAFA", 0},
    {"SteelBlue", "4682B4", 0},
    {"Teal", "008080", 0},
    {"Tomato", "FF6347", 0},
    {"Violet", "EE82EE", 0},
    {"Wheat", "F5DEB3", 0},
    {"WhiteSmoke", "F5F5F5", 0},
    {"YellowGreen", "9ACD32", 0},
    {"AntiqueWhite", "FAEBD7", 0},
    {"Aquamarine", "7FFFD4", 0},
    {"Beige", "F5F5DC", 0},
    {"Black", "000000", 0},
    {"Blue", "0000FF", 0},
    {"Brown", "A52A2A", 0},
    {"CadetBlue", "5F9EA0", 0},
    {"Chocolate", "D2691E", 0},
    {"CornflowerBlue", "6495ED", 0},
    {"Crimson", "DC143C", 0},
    {"DarkBlue", "00008B", 0},
    {"DarkGoldenRod", "B8860B", 0},
    {"DarkGreen", "006400", 0},
    {"DarkMagenta", "8B008B", 0},
    {"Darkorange", "FF8C00", 0},
    {"DarkRed", "8B0000", 0},
    {"DarkSeaGreen", "8FBC8F", 0},
    {"DarkSlateGray", "2F4F4F", 0},
    {"DarkViolet", "9400D3", 0},
    {"DeepSkyBlue", "00BFFF", 0},
    {"DodgerBlue", "1E90FF", 0},
    {"FireBrick", "B22222", 0},
    {"ForestGreen", "228B22", 0},
    {"Gainsboro", "DCDCDC", 0},
    {"Gold", "FFD700", 0},
    {"Gray", "808080", 0},
    {"GreenYellow", "ADFF2F", 0},
    {"HotPink", "FF69B4", 0},
    {"Indigo", "4B0082", 0},
    {"Khaki", "F0E68C", 0},
    {"LavenderBlush", "FFF0F5", 0},
    {"LemonChiffon", "FFFACD", 0},
    {"LightCoral", "F08080", 0},
    {"LightGoldenRodYellow", "FAFAD2", 0},
    {"LightGreen", "90EE90", 0},
    {"LightSalmon", "FFA07A", 0},
    {"LightSkyBlue", "87CEFA", 0},
    {"LightSlateGray", "778899", 0},
    {"LightYellow", "FFFFE0", 0},
    {"LimeGreen", "32CD32", 0},
    {"Magenta", "FF00FF", 0},
    {"MediumAquaMarine", "66CDAA", 0},
    {"MediumOrchid", "BA55D3", 0},
    {"MediumSeaGreen", "3CB371", 0},
    {"MediumSpringGreen", "00FA9A", 0},
    {"MediumVioletRed", "C71585", 0},
    {"MintCream", "F5FFFA", 0},
    {"Moccasin", "FFE4B5", 0},
    {"Navy", "000080", 0},
    {"Olive", "808000", 0},
    {"Orange", "FFA500", 0},
    {"Orchid", "DA70D6", 0},
    {"PaleGreen", "98FB98", 0},
    {"PaleVioletRed", "D87093", 0},
    {"PeachPuff", "FFDAB9", 0},
    {"Pink", "FFC0CB", 0},
    {"PowderBlue", "B0E0E6", 0},
    {"Red", "FF0000", 0},
    {"RoyalBlue", "4169E1", 0},
    {"Salmon", "FA8072", 0},
    {"SeaGreen", "2E8B57", 0},
    {"Sienna", "A0522D", 0},
    {"SkyBlue", "87CEEB", 0},
    {"SlateGray", "708090", 0},
    {"SpringGreen", "00FF7F", 0},
    {"Tan", "D2B48C", 0},
    {"Thistle", "D8BFD8", 0},
    {"Turquoise", "40E0D0", 0},
    {"VioletRed", "D02090", 0},
    {"White", "FFFFFF", 0},
    {"Yellow", "FFFF00", 0},
};

namespace {

// One entry for each of the palette's first 16 indices: the name under each scheme and the two
// text forms CalculateColorString writes.
struct StandardColor {
  const char *platformName;
  const char *webName;
  const char *hex;
  const char *rgb;
};

// Light gray's hexadecimal form is in capitals, as the platform wrote it.
const StandardColor kStandardColors[16] = {
    {"Black", "Black", "#000000", "rgb(0,0,0)"},
    {"White", "White", "#ffffff", "rgb(255,255,255)"},
    {"Red", "Red", "#ff0000", "rgb(255,0,0)"},
    {"Green", "Lime", "#00ff00", "rgb(0,255,0)"},
    {"Blue", "Blue", "#0000ff", "rgb(0,0,255)"},
    {"Magenta", "Fuchsia", "#ff00ff", "rgb(255,0,255)"},
    {"Yellow", "Yellow", "#ffff00", "rgb(255,255,0)"},
    {"Cyan", "Aqua", "#00ffff", "rgb(0,255,255)"},
    {"DarkRed", "Maroon", "#800000", "rgb(128,0,0)"},
    {"DarkGreen", "Green", "#008000", "rgb(0,128,0)"},
    {"DarkBlue", "Navy", "#000080", "rgb(0,0,128)"},
    {"DarkMagenta", "Purple", "#800080", "rgb(128,0,128)"},
    {"DarkYellow", "Olive", "#808000", "rgb(128,128,0)"},
    {"DarkCyan", "Teal", "#008080", "rgb(0,128,128)"},
    {"Gray", "Gray", "#808080", "rgb(128,128,128)"},
    {"LightGray", "Silver", "#C0C0C0", "rgb(192,192,192)"},
};

// True when ClientPreference is 0. Parsing and naming then use the web names; otherwise they use
// the platform's names.
bool WebScheme() { return corvel::ClientPreference() == 0; }

// Only called with an index below 16; it indexes kStandardColors directly.
const char *IndexName(uint16_t index) {
  return WebScheme() ? kStandardColors[index].webName : kStandardColors[index].platformName;
}

// Indices from 16 up come out as "COLOR<n>", for example "COLOR20". ParseColorStringRecognized
// reads that form back to the same index.
void WriteIndexName(uint16_t index, char *output, size_t capacity) {
  if (index < 16) {
    corvel::BoundedCopy(output, capacity, IndexName(index));
  } else {
    corvel::BoundedFormat(output, capacity, "COLOR%" PRIu16, index);
  }
}

// The colour words, in the order they are tried; the first whole word found
// decides. Entries limited to one scheme are skipped in the other.
enum class Scheme { kBoth, kWebOnly, kPlatformOnly };
// A colour word the parser looks for, with the palette index it stands for and the scheme it is
// limited to, if any.
struct ColorWord {
  const char *word;
  uint16_t index;
  Scheme scheme;
};
// Order matters. The two GREEN entries give 9 under the web scheme and 3 under the platform
// scheme, because each is skipped in the other scheme. The DARK... entries precede the plain
// names.
const ColorWord kColorWords[] = {
    {"BLACK", 0, Scheme::kBoth},         {"WHITE", 1, Scheme::kBoth},
    {"DARKBLUE", 10, Scheme::kBoth},     {"NAVY", 10, Scheme::kBoth},
    {"DARKCYAN", 13, Scheme::kBoth},     {"TEAL", 13, Scheme::kBoth},
    {"DARKGREEN", 9, Scheme::kBoth},     {"GREEN", 9, Scheme::kWebOnly},
    {"DARKMAGENTA", 11, Scheme::kBoth},  {"PURPLE", 11, Scheme::kBoth},
    {"DARKRED", 8, Scheme::kBoth},       {"MAROON", 8, Scheme::kBoth},
    {"DARKYELLOW", 12, Scheme::kBoth},   {"OLIVE", 12, Scheme::kBoth},
    {"RED", 2, Scheme::kBoth},           {"GREEN", 3, Scheme::kPlatformOnly},
    {"LIME", 3, Scheme::kBoth},          {"BLUE", 4, Scheme::kBoth},
    {"MAGENTA", 5, Scheme::kBoth},       {"FUCHSIA", 5, Scheme::kBoth},
    {"CYAN", 7, Scheme::kBoth},          {"AQUA", 7, Scheme::kBoth},
    {"YELLOW", 6, Scheme::kBoth},        {"LIGHTGRAY", 15, Scheme::kBoth},
    {"LIGHTGREY", 15, Scheme::kBoth},    {"SILVER", 15, Scheme::kBoth},
    {"GRAY", 14, Scheme::kBoth},         {"GREY", 14, Scheme::kBoth},
};

// One bit for each letter A to Z found in the text, in either case.
uint32_t LettersOf(const char *text) {
  // Characters other than ASCII letters are ignored, so "Dark-Blue 2" and "darkblue" yield the
  // same mask.
  uint32_t letters = 0;
  for (const char *at = text; *at != '\0'; ++at) {
    const char upper = corvel::UpperByte(*at);
    if (upper >= 'A' && upper <= 'Z') letters |= uint32_t{1} << (upper - 'A');
  }
  return letters;
}

// The index of the first colour word in the text, or -1. A word whose
// letters are not all in the text cannot be found there.
int FindColorWord(const char *text) {
  // The scheme is read again on each call, so a change in ClientPreference takes effect on the
  // next parse.
  bool web = WebScheme();
  constexpr size_t kWords = sizeof kColorWords / sizeof kColorWords[0];
  // The letter masks of the words are computed once, on first use, and shared by all later calls.
  static const auto kNeeded = [] {
    std::array<uint32_t, kWords> needed{};
    for (size_t i = 0; i < kWords; ++i) needed[i] = LettersOf(kColorWords[i].word);
    return needed;
  }();
  const uint32_t letters = LettersOf(text);
  for (size_t i = 0; i < kWords; ++i) {
    const ColorWord &word = kColorWords[i];
    if (word.scheme == Scheme::kWebOnly && !web) continue;
    if (word.scheme == Scheme::kPlatformOnly && web) continue;
    // A cheap filter before the search. "Red" lacks the letters of BLACK, so that entry is skipped
    // without scanning the text.
    if ((kNeeded[i] & letters) != kNeeded[i]) continue;
    // The match must be a whole word: "DarkBlue" does not match BLUE, because a letter precedes
    // it.
    if (CheckAlphaToken(text, word.word) != nullptr) return word.index;
  }
  return -1;
}

// Case-insensitive search for `word` in `text`. Returns the first position where every byte of
// `word` matches, or null. The callers never pass an empty word.
const char *FindNoCase(const char *text, const char *word) {
  size_t length = std::strlen(word);
  for (const char *at = text; *at != '\0'; ++at) {
    size_t i = 0;
    while (i < length && at[i] != '\0' && corvel::UpperByte(at[i]) == corvel::UpperByte(word[i])) ++i;
    if (i == length) return at;
  }
  return nullptr;
}

}  // namespace

namespace corvel {

// Searches all kPaletteSize entries for `rgb` and returns the first position, or the last one when
// `last` is set, or -1 when none matches. The value at position 1 also appears at 16 and 31, so
// this search gives 1 first and 31 last.
int PalettePositionOf(uint32_t rgb, bool last) {
  int found = -1;
  for (size_t i = 0; i < kPaletteSize; ++i) {
    if (ColorPalette[i] == rgb) {
      found = static_cast<int>(i);
      if (!last) break;
    }
  }
  return found;
}

// Parses `text` into a palette index and an RGB value. All three outputs are always written, so on
// failure the index and RGB come back as 0. `recognized` tells whether any form matched. The prior
// *index is kept only for WINDOWTEXT.
ZarnoStatus ParseColorStringRecognized(const char *text, uint16_t *index, uint32_t *rgb, bool *recognized) {
  uint16_t previous = index != nullptr ? *index : 0;
  uint16_t newIndex = 0;
  uint32_t newRgb = 0;
  bool known = false;
  bool byIndex = false;
  ZarnoStatus status = kOk;

  // A null text is the only input that fails in this first branch. An unrecognised single word
  // returns kOk with `recognized` false.
  if (text == nullptr) {
    status = kStatusBadDefinition;
  } else if (std::strchr(text, ' ') == nullptr && !TextStartsNoCase(text, "RGB") && text[0] != '#') {
    size_t length = std::strlen(text);
    int word = -1;
    // Six hex digits, such as "FF0000", give the RGB directly. The index is the first palette
    // position holding that value, or 0 when none does.
    if (length == 6 && IsAllHex(text)) {
      newRgb = TranslateColorToDWORD(text);
      int position = PalettePositionOf(newRgb, false);
      newIndex = position < 0 ? 0 : static_cast<uint16_t>(position);
      known = true;
    } else if ((word = FindColorWord(text)) >= 0) {
      newIndex = static_cast<uint16_t>(word);
      known = byIndex = true;
    } else if (CheckAlphaToken(text, "WINDOWTEXT") != nullptr) {
      newIndex = previous;
      known = byIndex = true;
    } else if (TextStartsNoCase(text, "COLOR") && IsDigitByte(text[5])) {
      // "COLOR20", the form the writers give palette entries above 15.
      newIndex = static_cast<uint16_t>(LeadingWhole(text + 5));
      known = byIndex = true;
    } else {
      for (const NamedColorRow &row : NamedColorTable) {
        if (TextEqualsNoCase(row.name, text)) {
          newIndex = row.index;
          newRgb = TranslateColorToDWORD(row.digits);
          known = true;
          break;
        }
      }
    }
  } else {
    // Texts with spaces or the RGB or '#' prefixes are searched for a word first, so "Dark Red
    // border" yields the index of DARKRED.
    int word = FindColorWord(text);
    const char *at = nullptr;
    if (word >= 0) {
      newIndex = static_cast<uint16_t>(word);
      known = byIndex = true;
    } else if ((at = CheckAlphaToken(text, "COLOR")) != nullptr) {
      // The number is read straight after the whole word COLOR. "COLOR 20" gives whatever
      // LeadingWhole makes of " 20".
      int32_t number = LeadingWhole(at + 5);
      newIndex = static_cast<uint16_t>(number);
      known = byIndex = true;
    } else if ((at = CheckAlphaToken(text, "RGB")) != nullptr) {
      newRgb = TranslateColorToDWORD(at);
      // RGB texts take the last matching palette position, where hex texts take the first.
      int position = PalettePositionOf(newRgb, true);
      newIndex = position < 0 ? 0 : static_cast<uint16_t>(position);
      known = true;
    } else if (text[0] == '#' && std::strlen(text) >= 7) {
      newRgb = TranslateColorToDWORD(text);
      int position = PalettePositionOf(newRgb, false);
      newIndex = position < 0 ? 0 : static_cast<uint16_t>(position);
      known = true;
    } else {
      status = kStatusBadDefinition;
    }
  }
  // Index-based matches take their RGB from the palette. An index at or past kPaletteSize,
  // possible from "COLOR999", gets 0. "COLOR20" gets ColorPalette[20].
  if (byIndex) newRgb = newIndex < kPaletteSize ? ColorPalette[newIndex] : 0;
  if (index != nullptr) *index = newIndex;
  if (rgb != nullptr) *rgb = newRgb;
  if (recognized != nullptr) *recognized = known;
  return status;
}

}  // namespace corvel

// Same as ParseColorStringRecognized, without reporting whether the text was recognised.
ZarnoStatus ParseColorString(const char *text, uint16_t *index, uint32_t *rgb) {
  return corvel::ParseColorStringRecognized(text, index, rgb, nullptr);
}

// Writes the colour of `index` in the requested form. A null output or zero capacity returns kOk
// without writing. Indices from 16 up give "COLOR<n>" as a name, and black in the rgb and hex
// forms.
ZarnoStatus CalculateColorString(uint16_t index, char *output, int32_t form, size_t capacity) {
  if (output == nullptr || capacity == 0) return corvel::kOk;
  if (form == corvel::kColorFormNames) {
    WriteIndexName(index, output, capacity);
  } else if (form < corvel::kColorFormHex) {
    corvel::BoundedCopy(output, capacity, index < 16 ? kStandardColors[index].rgb : "rgb(0,0,0)");
  } else {
    corvel::BoundedCopy(output, capacity, index < 16 ? kStandardColors[index].hex : "#000000");
  }
  return corvel::kOk;
}

// Like CalculateColorString, but a record's own colour can override the index. Byte 1 is read as
// the record length and bytes 2 to 3 as flags; bytes 4 to 6 hold the colour and 10 to 12 the
// gradient.
ZarnoStatus CalculateColorStringExt(uint16_t index, const uint8_t *record, char *output, int32_t form,
                                    size_t capacity) {
  using corvel::ReadU16;
  using corvel::ReadU8;
  if (output == nullptr || capacity == 0) return corvel::kOk;
  constexpr uint16_t kRgbPresent = 0x0001;
  constexpr uint16_t kGradientFollows = 0x0010;
  // The gradient colour sits at 10 to 12; a record shorter than 13 bytes has none.
  constexpr uint8_t kGradientRecordLength = 13;
  uint16_t flags = record != nullptr ? ReadU16(record, 2) : 0;
  uint8_t length = record != nullptr ? ReadU8(record, 1) : 0;
  // In the rgb and hex forms the record's colour, when flagged present, is always written as
  // "rgb(r,g,b)". Otherwise the index's standard rgb text is used, so a hex form never appears
  // here.
  if (form != corvel::kColorFormNames) {
    if (record != nullptr && (flags & kRgbPresent) != 0) {
      corvel::BoundedFormat(output, capacity, "rgb(%d,%d,%d)", ReadU8(record, 4), ReadU8(record, 5),
                            ReadU8(record, 6));
    } else {
      corvel::BoundedCopy(output, capacity, index < 16 ? kStandardColors[index].rgb : "rgb(0,0,0)");
    }
    return corvel::kOk;
  }
  bool ownColor = false;
  // An 8-byte record's colour is assembled as 0x00BBGGRR, byte 4 lowest, to compare with the
  // palette. When its first match among the first 16 entries is `index` itself, the name is
  // written instead of RGB. For example, index 2 with the palette value of index 2 yields the
  // scheme's name for index 2.
  if (record != nullptr && length == 8) {
    uint32_t recordRgb = static_cast<uint32_t>(ReadU8(record, 4)) | (static_cast<uint32_t>(ReadU8(record, 5)) << 8) |
                         (static_cast<uint32_t>(ReadU8(record, 6)) << 16);
    for (uint16_t i = 0; i < 16; ++i) {
      if (ColorPalette[i] == recordRgb) {
        ownColor = i == index;
        break;
      }
    }
  }
  if (record != nullptr && (flags & kRgbPresent) != 0 && !ownColor) {
    // The result keeps no space between RGB and the numbers. The parser's second branch reads this
    // form back through its RGB match.
    corvel::BoundedFormat(output, capacity, "RGB%d,%d,%d", ReadU8(record, 4), ReadU8(record, 5), ReadU8(record, 6));
    if ((flags & kGradientFollows) != 0 && length >= kGradientRecordLength) {
      corvel::BoundedAppendFormat(output, capacity, " GRADIENT%d,%d,%d", ReadU8(record, 10), ReadU8(record, 11),
                                  ReadU8(record, 12));
    }
    return corvel::kOk;
  }
  WriteIndexName(index, output, capacity);
  return corvel::kOk;
}

// Finds `word` as a whole word, case-insensitively: no letter may come directly before or after
// it. Only the first occurrence is examined. Null or empty arguments give null.
const char *CheckAlphaToken(const char *text, const char *word) {
  if (text == nullptr || word == nullptr || word[0] == '\0') return nullptr;
  const char *at = FindNoCase(text, word);
  if (at == nullptr) return nullptr;
  if (at != text && corvel::IsLetterByte(at[-1])) return nullptr;
  if (corvel::IsLetterByte(at[std::strlen(word)])) return nullptr;
  return at;
}

// Like CheckAlphaToken but checks only the character before, so "COLOR20" or "REDDISH" both match
// at their start.
const char *CheckAlphaStart(const char *text, const char *word) {
  if (text == nullptr || word == nullptr || word[0] == '\0') return nullptr;
  const char *at = FindNoCase(text, word);
  if (at == nullptr) return nullptr;
  if (at != text && corvel::IsLetterByte(at[-1])) return nullptr;
  return at;
}
