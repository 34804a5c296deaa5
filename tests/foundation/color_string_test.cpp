/*
 * Checks colour text in both directions: parsing a colour string into a palette index and an RGB
 * value, and writing an index as a name, rgb() text or hex text. SetClientPreference chooses the
 * naming scheme, with 1 for platform names and 0 for web names; "Green" is index 3 in one scheme
 * and 9 in the other. RGB values are packed red in the low byte, so red is 0x0000FF. Other tests
 * cover the extended writer, which reads a colour record, plus the DWORD translator, the
 * whole-word token helpers and the colour tables.
 */
#include "corvel/color_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corvel/rt_item.h"
#include "corvel/status.h"

namespace {

// Restores the platform naming scheme after each test that switches it.
class ColorStrings : public ::testing::Test {
 protected:
  void TearDown() override { corvel::SetClientPreference(1); }
};

// The index, rgb and status fields are the expected outputs for the text under the chosen scheme.
struct ParseCase {
  const char *text;
  bool web;               // naming scheme
  uint16_t index;
  uint32_t rgb;
  ZarnoStatus status;
};

// Words match whole anywhere in the text, as in "Arial Bold Red". Hex picks the first palette
// position holding the value: "ffffff" is position 1, while "#123456" is in no position, so it
// gives index 0 with the swapped value 0x563412. RGB forms pick the last position, so white is 31.
// "Whatever" returns status 0 with zeros, while "no colour here" returns bad-definition.
const ParseCase kParseCases[] = {
    // Words, whole and not.
    {"Red", false, 2, 0x0000FF, 0},
    {"red", false, 2, 0x0000FF, 0},
    {"Dark Blue", false, 4, 0xFF0000, 0},      // BLUE is the whole word; DARKBLUE is absent
    {"DarkBlue", false, 10, 0x800000, 0},
    {"Navy", false, 10, 0x800000, 0},
    {"Green", false, 3, 0x00FF00, 0},
    {"Green", true, 9, 0x008000, 0},
    {"Lime", true, 3, 0x00FF00, 0},
    {"LightGrey", false, 15, 0xC0C0C0, 0},
    {"Grey", false, 14, 0x808080, 0},
    {"Silver", false, 15, 0xC0C0C0, 0},
    {"Arial Bold Red", false, 2, 0x0000FF, 0},
    // Hexadecimal forms: the first palette position holding the value.
    {"ff0000", false, 2, 0x0000FF, 0},
    {"FFFFFF", false, 1, 0xFFFFFF, 0},
    {"#ffffff", false, 1, 0xFFFFFF, 0},
    {"#123456", false, 0, 0x563412, 0},
    {"#fff", false, 0, 0, corvel::kStatusBadDefinition},
    // RGB forms: the last palette position.
    {"RGB255,255,255", false, 31, 0xFFFFFF, 0},
    {"RGB0,0,0", false, 239, 0, 0},
    {"rgb(0, 128, 255)", false, 0, 0xFF8000, 0},
    {"RGB(255,0,0)", false, 168, 0x0000FF, 0},
    // The web's named colours: index 0 with the row's value.
    {"Crimson", false, 0, 0x3C14DC, 0},
    {"darkgray", false, 0, 0xA9A9A9, 0},
    // COLOR followed by a number, in a text with a blank.
    {"COLOR 17", false, 17, 0xFFEFCE, 0},
    {"Arial COLOR5", false, 5, 0xFF00FF, 0},
    {"COLOR 300", false, 300, 0, 0},
    // Nothing recognisable.
    {"Whatever", false, 0, 0, 0},
    {"no colour here", false, 0, 0, corvel::kStatusBadDefinition},
};

// Both outputs are seeded with 77, so every row, failures included, must write index and rgb
// itself.
TEST_F(ColorStrings, ParseTable) {
  for (const ParseCase &c : kParseCases) {
    corvel::SetClientPreference(c.web ? 0 : 1);
    uint16_t index = 77;
    uint32_t rgb = 77;
    EXPECT_EQ(ParseColorString(c.text, &index, &rgb), c.status) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
    EXPECT_EQ(rgb, c.rgb) << c.text;
  }
}

// For "WindowText" the index keeps its input value and rgb is taken from that palette entry, so
// callers must set the index before the call.
TEST_F(ColorStrings, WindowTextKeepsThePreviousIndex) {
  uint16_t index = 5;
  uint32_t rgb = 0;
  EXPECT_EQ(ParseColorString("WindowText", &index, &rgb), 0);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(rgb, ColorPalette[5]);
}

// The flag separates a real colour from the zero default: "Italic" and "Black" both return 0 with
// index 0, but only "Black" is recognised. Null text returns bad-definition and clears the flag.
TEST_F(ColorStrings, RecognizedTellsAColourFromADefault) {
  uint16_t index = 0;
  uint32_t rgb = 0;
  bool recognized = true;
  EXPECT_EQ(corvel::ParseColorStringRecognized("Italic", &index, &rgb, &recognized), 0);
  EXPECT_FALSE(recognized);
  EXPECT_EQ(corvel::ParseColorStringRecognized("Black", &index, &rgb, &recognized), 0);
  EXPECT_TRUE(recognized);
  EXPECT_EQ(corvel::ParseColorStringRecognized("000000", &index, &rgb, &recognized), 0);
  EXPECT_TRUE(recognized);
  EXPECT_EQ(corvel::ParseColorStringRecognized(nullptr, &index, &rgb, &recognized), corvel::kStatusBadDefinition);
  EXPECT_FALSE(recognized);
}

// The last argument of CalculateColorString selects the form. 0 gives the name in the current
// scheme, 1 and negative values such as -4 give rgb(), and 2 and above such as 9 give hex.
TEST_F(ColorStrings, WriteEveryStandardColourInEveryForm) {
  struct Row {
    const char *platform;
    const char *web;
    const char *hex;
    const char *rgb;
  };
  const Row rows[16] = {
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
  for (uint16_t i = 0; i < 16; ++i) {
    char text[corvel::kColorStringSize];
    corvel::SetClientPreference(1);
    CalculateColorString(i, text, 0);
    EXPECT_STREQ(text, rows[i].platform);
    corvel::SetClientPreference(0);
    CalculateColorString(i, text, 0);
    EXPECT_STREQ(text, rows[i].web);
    CalculateColorString(i, text, 1);
    EXPECT_STREQ(text, rows[i].rgb);
    CalculateColorString(i, text, -4);
    EXPECT_STREQ(text, rows[i].rgb);
    CalculateColorString(i, text, 2);
    EXPECT_STREQ(text, rows[i].hex);
    CalculateColorString(i, text, 9);
    EXPECT_STREQ(text, rows[i].hex);

    // Both ways: each name reads back as its own index in its own scheme.
    for (uint32_t web : {0u, 1u}) {
      // A name is parsed back under the scheme it was written in, so each scheme's names must map
      // to their own index. The hex and rgb forms must translate to the palette value.
      corvel::SetClientPreference(web);
      CalculateColorString(i, text, 0);
      uint16_t index = 99;
      uint32_t rgb = 0;
      EXPECT_EQ(ParseColorString(text, &index, &rgb), 0) << text;
      EXPECT_EQ(index, i) << text << " web " << web;
      EXPECT_EQ(rgb, ColorPalette[i]) << text;
      CalculateColorString(i, text, 2);
      EXPECT_EQ(TranslateColorToDWORD(text), ColorPalette[i]) << text;
      CalculateColorString(i, text, 1);
      EXPECT_EQ(TranslateColorToDWORD(text), ColorPalette[i]) << text;
    }
  }
}

// Indexes above the sixteen named colours are written as COLOR followed by the number. Their hex
// and rgb forms give the palette value, which is black for 20. 65535 lies beyond the palette, yet
// it still parses back as that index with rgb 0.
TEST_F(ColorStrings, IndexesAboveTheStandardColours) {
  char text[corvel::kColorStringSize];
  CalculateColorString(20, text, 0);
  EXPECT_STREQ(text, "COLOR20");
  CalculateColorString(20, text, 2);
  EXPECT_STREQ(text, "#000000");
  CalculateColorString(20, text, 1);
  EXPECT_STREQ(text, "rgb(0,0,0)");
  CalculateColorString(65535, text, 0);
  EXPECT_STREQ(text, "COLOR65535");
  uint16_t index = 0;
  uint32_t rgb = 0;
  EXPECT_EQ(ParseColorString(text, &index, &rgb), 0);
  EXPECT_EQ(index, 65535);
  EXPECT_EQ(rgb, 0u);

  // What the writer gives for a palette entry reads back as that entry, with
  // or without a blank after COLOR.
  for (uint16_t i = 16; i < corvel::kPaletteSize; ++i) {
    // Since text + 5 skips the five letters of COLOR, each entry is also tried as "COLOR n" with a
    // blank and as "Color" in mixed case.
    CalculateColorString(i, text, 0);
    for (std::string form : {std::string(text), "COLOR " + std::string(text + 5), "Color" + std::string(text + 5)}) {
      index = 0;
      rgb = 1;
      EXPECT_EQ(ParseColorString(form.c_str(), &index, &rgb), 0) << form;
      EXPECT_EQ(index, i) << form;
      EXPECT_EQ(rgb, ColorPalette[i]) << form;
    }
  }
  // A word that merely starts with COLOR is no palette entry.
  bool recognized = true;
  // "Colorful" has letters after COLOR, so it is no palette entry and comes back unrecognised.
  EXPECT_EQ(corvel::ParseColorStringRecognized("Colorful", &index, &rgb, &recognized), 0);
  EXPECT_FALSE(recognized);
}

// A capacity of 6 gives five characters and a terminator, and text[6], still 'x', shows nothing
// was written past it.
TEST_F(ColorStrings, WritersKeepToTheCapacity) {
  char text[8];
  std::memset(text, 'x', sizeof text);
  CalculateColorString(15, text, 1, 6);
  EXPECT_STREQ(text, "rgb(1");
  EXPECT_EQ(text[6], 'x');
}

// A CDTEXTCOLOR: signature 0xD2, length, flags, red, green, blue, spare and
// an optional gradient.
std::string ColorRecord(uint8_t length, uint16_t flags, uint8_t r, uint8_t g, uint8_t b, uint8_t gr = 0,
                        uint8_t gg = 0, uint8_t gb = 0) {
  // The record is always 14 bytes long. Its length byte decides how much the reader may use, so
  // the gradient in bytes 10 to 12 only counts when the length is 14. Flags are stored
  // little-endian in bytes 2 and 3.
  std::string record(14, '\0');
  record[0] = static_cast<char>(0xD2);
  record[1] = static_cast<char>(length);
  record[2] = static_cast<char>(flags & 0xFF);
  record[3] = static_cast<char>(flags >> 8);
  record[4] = static_cast<char>(r);
  record[5] = static_cast<char>(g);
  record[6] = static_cast<char>(b);
  record[8] = 1;
  record[10] = static_cast<char>(gr);
  record[11] = static_cast<char>(gg);
  record[12] = static_cast<char>(gb);
  return record;
}

// With flag 1 the record's colour is used, and the index's name is kept only when the colour
// equals that index's own palette entry. Flag 0x11 with room for them adds GRADIENT values. Form 1
// gives rgb() of the record colour when flagged and of the palette colour when not. A null record
// falls back to the plain index name.
TEST_F(ColorStrings, ExtendedForm) {
  struct Case {
    uint16_t index;
    std::string record;
    int32_t form;
    const char *expected;
  };
  const Case cases[] = {
      {2, ColorRecord(8, 1, 255, 0, 0), 0, "Red"},                  // the index's own colour
      {3, ColorRecord(8, 1, 255, 0, 0), 0, "RGB255,0,0"},           // red is not entry 3
      {2, ColorRecord(8, 0, 1, 2, 3), 0, "Red"},                    // no RGB flag: the name
      {2, ColorRecord(8, 1, 1, 2, 3), 0, "RGB1,2,3"},
      {2, ColorRecord(14, 0x11, 1, 2, 3, 4, 5, 6), 0, "RGB1,2,3 GRADIENT4,5,6"},
      {2, ColorRecord(8, 0x11, 1, 2, 3, 4, 5, 6), 0, "RGB1,2,3"},   // too short for a gradient
      {20, ColorRecord(8, 0, 0, 0, 0), 0, "COLOR20"},
      {2, ColorRecord(8, 1, 1, 2, 3), 1, "rgb(1,2,3)"},
      {2, ColorRecord(8, 0, 1, 2, 3), 1, "rgb(255,0,0)"},
  };
  for (const Case &c : cases) {
    char text[corvel::kColorStringSize];
    CalculateColorStringExt(c.index, reinterpret_cast<const uint8_t *>(c.record.data()), text, c.form);
    EXPECT_STREQ(text, c.expected);
  }
  char text[corvel::kColorStringSize];
  CalculateColorStringExt(4, nullptr, text, 0);
  EXPECT_STREQ(text, "Blue");
}

// Each component is clamped to 255 so it never spills into the next byte: 300 gives 0xFF, and so
// does 99999999999. A blank ends the reading, leaving only red 12. A hex pair stops at its first
// non-hex character, so "1G" gives 0x01. Names are accepted, while empty or unknown text gives 0.
TEST_F(ColorStrings, TranslateColorValues) {
  struct Case {
    const char *text;
    uint32_t rgb;
  };
  const Case cases[] = {
      {"RGB(255,0,0)", 0x000000FF},
      {"RGB(0, 128, 255)", 0x00FF8000},
      {"rgb255,255,0", 0x0000FFFF},
      {"#00FF00", 0x0000FF00},
      {"00ff00", 0x0000FF00},
      {"#00FF00 and more", 0x0000FF00},
      {"RGB(12 ,5,6)", 12},           // reading stops at the blank
      {"RGB(300,0,0)", 0x000000FF},   // clamped: no spill into green
      {"RGB(0,999,0)", 0x0000FF00},
      {"RGB(1,2,99999999999)", 0x00FF0201},
      {"#1G2345", 0x00452301},        // a pair stops at its first non-hex character
      {"Blue", 0x00FF0000},
      {"", 0},
      {"unreadable", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(TranslateColorToDWORD(c.text), c.rgb) << c.text;
  EXPECT_EQ(TranslateColorToDWORD(nullptr), 0u);
}

// The empty string counts as all hex.
TEST_F(ColorStrings, IsAllHex) {
  EXPECT_EQ(IsAllHex(""), 1);
  EXPECT_EQ(IsAllHex("09afAF"), 1);
  EXPECT_EQ(IsAllHex("12G4"), 0);
  EXPECT_EQ(IsAllHex("12 4"), 0);
}

// CheckAlphaToken returns a pointer to the first occurrence only if that occurrence is a whole
// word. Letters next to it break the word, while digits separate it, so "Red5" matches at offset
// 5. CheckAlphaStart only needs the word's start to be a boundary, so "Reddish" matches and
// "Bored" does not. '+' counts as a boundary, and null text or an empty token give null.
TEST_F(ColorStrings, WholeWordChecks) {
  const char *text = "darkred red";
  EXPECT_EQ(CheckAlphaToken(text, "RED"), nullptr);   // only the first occurrence counts
  EXPECT_NE(CheckAlphaToken("red2", "RED"), nullptr);
  const char *digits = "12pt Red5";
  EXPECT_EQ(CheckAlphaToken(digits, "RED"), digits + 5);  // digits are separators
  EXPECT_EQ(CheckAlphaToken("Reddish", "RED"), nullptr);
  EXPECT_EQ(CheckAlphaStart("Reddish", "RED") != nullptr, true);
  EXPECT_EQ(CheckAlphaStart("Bored", "RED"), nullptr);
  const char *plus = "+ITALIC";
  EXPECT_EQ(CheckAlphaStart(plus, "ITALIC"), plus + 1);
  EXPECT_EQ(CheckAlphaToken(nullptr, "RED"), nullptr);
  EXPECT_EQ(CheckAlphaToken("red", ""), nullptr);
}

// White is both palette entry 1 and entry 31, and red is both 2 and 168. PalettePositionOf returns
// the first of these for false and the last for true, and -1 when the value is absent. Every
// named-web row has six digits and index 0.
TEST_F(ColorStrings, TablesHoldTheirRows) {
  EXPECT_EQ(ColorPalette[2], 0x000000FFu);
  EXPECT_EQ(ColorPalette[17], 0x00FFEFCEu);
  EXPECT_EQ(ColorPalette[168], 0x000000FFu);
  EXPECT_EQ(ColorPalette[239], 0u);
  EXPECT_EQ(corvel::PalettePositionOf(0xFFFFFF, false), 1);
  EXPECT_EQ(corvel::PalettePositionOf(0xFFFFFF, true), 31);
  EXPECT_EQ(corvel::PalettePositionOf(0x123456, false), -1);
  EXPECT_STREQ(NamedColorTable[0].name, "AliceBlue");
  EXPECT_STREQ(NamedColorTable[142].name, "Yellow");
  EXPECT_STREQ(NamedColorTable[142].digits, "FFFF00");
  for (const NamedColorRow &row : NamedColorTable) {
    EXPECT_EQ(std::strlen(row.digits), 6u) << row.name;
    EXPECT_EQ(row.index, 0) << row.name;
  }
}

}  // namespace
