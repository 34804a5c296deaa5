/*
 * Tests how font strings are read and written. ParseFontString reads a font text into
 * overrides[0]/masks[0] and an optional filter text into overrides[1]/masks[1]. ApplyFontOverride
 * and ApplyFontOverrideExt then change a four-byte font (face, attributes, colour index, point
 * size) by the masked fields. FontNotFiltered and its Ext form test a font against the filter, and
 * the CalculateFontString functions turn a font back into text. The round-trip tests render a
 * font, parse the text and apply it again to check that the same font comes back under both client
 * preference values.
 */
#include "corvel/font_string.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/color_string.h"
#include "item_fixture.h"

namespace {

using FontId = std::array<uint8_t, 4>;

// The item's face table holds Arial as face 5 and Arial Black as face 6. The same overrides and
// masks are reused by every Parse call in a test.
class FontStrings : public ::testing::Test {
 protected:
  FontStrings() {
    items.AddFace(5, "Arial");
    items.AddFace(6, "Arial Black");
  }
  // Some tests change the client preference, which is not per test, so it is set back to 1 for the
  // tests that follow.
  void TearDown() override { corvel::SetClientPreference(1); }

  // The item is passed so that face names are matched against its table. A null item means no face
  // names are known.
  ZarnoStatus Parse(const char *font, const char *filter = nullptr) {
    return ParseFontString(font, filter, items.item.get(), overrides, masks);
  }
  // part chooses which pieces are written. The text is built in a buffer of kFontStringSize and
  // returned as a std::string.
  std::string Render(FontId id, uint16_t part = corvel::kFontPartAll, const uint8_t *colorRecord = nullptr) {
    char text[corvel::kFontStringSize];
    CalculateFontStringInternal(id.data(), colorRecord, items.item.get(), text, part);
    return text;
  }

  vortan_test::ItemOnNote items;
  FontOverride overrides[2];
  FontOverrideMask masks[2];
};

// Red comes back as palette index 2 and RGB 0x0000FF, with red in the low byte. The filter masks
// stay clear because no filter was given.
TEST_F(FontStrings, FaceSizeAttributesAndColour) {
  ASSERT_EQ(Parse("Arial 12pt Bold Red"), 0);
  EXPECT_EQ(overrides[0].face, 5);
  EXPECT_EQ(overrides[0].pointSize, 12);
  EXPECT_EQ(overrides[0].attributesSet, 0x01);
  EXPECT_EQ(overrides[0].colorIndex, 2);
  EXPECT_EQ(overrides[0].rgb, 0x0000FFu);
  EXPECT_TRUE(masks[0].face && masks[0].pointSize && masks[0].color && masks[0].attributesSet);
  EXPECT_FALSE(masks[0].attributesAdd || masks[0].attributesRemove || masks[0].effectsSet);
  EXPECT_FALSE(masks[1].face || masks[1].color);
}

TEST_F(FontStrings, FacesAndFamilies) {
  struct Case {
    const char *text;
    uint32_t faceGiven;
    uint8_t face;
  };
  // Faces are matched without case, but family words only in lower case: "sans-serif", "serif" and
  // "monospace" give faces 1, 0 and 4, and "SERIF" gives none. "Arial Black" gives 6 rather than 5
  // because the longer name is tried first.
  const Case cases[] = {
      {"Arial Black 10pt", 1, 6},      // the longest name wins
      {"arial", 1, 5},
      {"sans-serif", 1, 1},
      {"Georgia, serif", 1, 0},
      {"monospace", 1, 4},
      {"SERIF", 0, 0},                 // families are matched as written
      {"Courier monospace", 1, 4},     // a face of the table overrides the family
      {"12pt", 0, 0},
  };
  for (const Case &c : cases) {
    // The status is not checked here. Each call replaces what the last one left in masks[0] and
    // overrides[0].
    Parse(c.text);
    EXPECT_EQ(masks[0].face, c.faceGiven) << c.text;
    EXPECT_EQ(overrides[0].face, c.face) << c.text;
  }
}

TEST_F(FontStrings, AddRemoveAndSet) {
  // Words with + or - go to the add and remove fields only, so no attributes are set. Bold is
  // 0x01, Italic 0x02 and Underline 0x04.
  Parse("+Bold -Italic");
  EXPECT_EQ(overrides[0].attributesAdd, 0x01);
  EXPECT_EQ(overrides[0].attributesRemove, 0x02);
  EXPECT_FALSE(masks[0].attributesSet);
  EXPECT_TRUE(masks[0].attributesAdd && masks[0].attributesRemove);

  Parse("Bold +Underline");
  EXPECT_EQ(overrides[0].attributesSet, 0x01);
  EXPECT_EQ(overrides[0].attributesAdd, 0x04);

  // Adding Superscript (0x10) also removes 0x80. Emboss alone sets 0x90, so with Strikethrough's
  // 0x08 the set is 0x98.
  Parse("+Superscript");
  EXPECT_EQ(overrides[0].attributesAdd, 0x10);
  EXPECT_EQ(overrides[0].attributesRemove, 0x80);

  Parse("Emboss Strikethrough");
  EXPECT_EQ(overrides[0].attributesSet, 0x90 | 0x08);
}

TEST_F(FontStrings, NumbersAndColours) {
  // A bare number is stored as the size, but its mask stays clear, so ApplyFontOverride would not
  // use it.
  Parse("150");
  EXPECT_EQ(overrides[0].pointSize, 150);
  EXPECT_FALSE(masks[0].pointSize);

  Parse("Arial COLOR5");
  EXPECT_EQ(overrides[0].colorIndex, 5);
  EXPECT_TRUE(masks[0].color);

  Parse("COLOR5");  // one word: only the number gives the colour
  EXPECT_EQ(overrides[0].colorIndex, 5);
  EXPECT_TRUE(masks[0].color);

  // RGB(255,0,0) packs red into the low byte, giving 0x0000FF. The 12pt after the parentheses is
  // still read.
  Parse("Arial RGB(255,0,0) 12pt");
  EXPECT_EQ(overrides[0].pointSize, 12);
  EXPECT_EQ(overrides[0].rgb, 0x0000FFu);
  EXPECT_TRUE(masks[0].color);

  Parse("Dark Blue 9pt");
  EXPECT_EQ(overrides[0].colorIndex, 4);
}

// A colour word inside a face name of the item's table is part of the name;
// the colour is what the rest of the text names.
TEST_F(FontStrings, ColourWordsInsideAFaceName) {
  struct Case {
    const char *text;
    uint32_t colourGiven;
    uint8_t colour;
  };
  // "Black" is taken as a colour only where it is not part of the face name "Arial Black". "Arial
  // Black" alone sets no colour, while a second "Black" gives index 0.
  const Case cases[] = {
      {"Arial Black 12pt Red", 1, 2},
      {"Bold COLOR20 14pt Arial Black", 1, 20},
      {"Arial Black", 0, 0},
      {"Arial Black 10pt Black", 1, 0},
      {"Arial 9pt Blue", 1, 4},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(Parse(c.text), 0) << c.text;
    EXPECT_EQ(masks[0].color, c.colourGiven) << c.text;
    EXPECT_EQ(overrides[0].colorIndex, c.colour) << c.text;
  }
  // overrides[0] still holds the last case, whose face is Arial.
  EXPECT_EQ(overrides[0].face, 5);
  // What the writer gives for a face with a colour word reads back whole.
  for (uint32_t web : {1u, 0u}) {
    corvel::SetClientPreference(web);
    for (FontId font : {FontId{6, 0x01, 20, 14}, FontId{6, 0x00, 2, 12}}) {
      std::string text = Render(font);
      ASSERT_EQ(Parse(text.c_str()), 0) << text;
      // Every byte starts different from the expected font (attributes 0xFF), so equality shows
      // the parsed text set each field rather than adding to it.
      FontId applied = {0, 0xFF, 0, 0};
      ApplyFontOverride(applied.data(), nullptr, nullptr, &overrides[0], &masks[0]);
      EXPECT_EQ(applied, font) << text;
    }
  }
}

TEST_F(FontStrings, HexadecimalColourSetsTheColourNotTheSize) {
  // Hex colours are stored with the byte order reversed: #AB12CD gives 0x00CD12AB. The digits are
  // not read as a size, so 10pt still sets the size.
  Parse("Arial #AB12CD 10pt");
  EXPECT_EQ(overrides[0].pointSize, 10);
  EXPECT_TRUE(masks[0].color);
  EXPECT_EQ(overrides[0].rgb, 0x00CD12ABu);

  Parse("#0000FF");
  EXPECT_FALSE(masks[0].pointSize);
  EXPECT_EQ(overrides[0].rgb, 0x00FF0000u);
  EXPECT_EQ(overrides[0].colorIndex, 4);

  // Six hex digits without '#' are still a colour, and the size stays 0 with its mask clear.
  Parse("ff0012");
  EXPECT_FALSE(masks[0].pointSize);
  EXPECT_EQ(overrides[0].pointSize, 0);
  EXPECT_TRUE(masks[0].color);
  EXPECT_EQ(overrides[0].rgb, 0x001200FFu);
}

TEST_F(FontStrings, OneWordThatIsNoColourLeavesTheColour) {
  for (const char *text : {"Italic", "+BOLD", "Highlight", "Plain", "Arial"}) {
    Parse(text);
    EXPECT_FALSE(masks[0].color) << text;
  }
  // "Black" on its own is a colour and gives palette index 0.
  Parse("Black");
  EXPECT_TRUE(masks[0].color);
  EXPECT_EQ(overrides[0].colorIndex, 0);
}

TEST_F(FontStrings, EffectWords) {
  // The highlight is both added to the effects and written as 0x8000 in the first 16 bits of
  // colorValue.
  Parse("HighlightYellow");
  EXPECT_EQ(overrides[0].effectsAdd, 0x8000);
  EXPECT_EQ(corvel::ReadU16(overrides[0].colorValue, 0), 0x8000);
  EXPECT_TRUE(masks[0].effectsSet);

  Parse("+HighlightPink -HighlightBlue +SystemColor");
  EXPECT_EQ(overrides[0].effectsAdd, 0x4000 | 0x0009);
  EXPECT_EQ(overrides[0].effectsRemove, 0x2000);
  EXPECT_TRUE(masks[0].effectsAdd && masks[0].effectsRemove);
  EXPECT_FALSE(masks[0].effectsSet);

  // Plain sets attributes to 0 and removes 0xE000. That is the union of the yellow (0x8000), pink
  // (0x4000) and blue (0x2000) highlights seen above.
  Parse("Plain");
  EXPECT_TRUE(masks[0].attributesSet);
  EXPECT_EQ(overrides[0].attributesSet, 0);
  EXPECT_EQ(overrides[0].effectsRemove, 0xE000);
  EXPECT_TRUE(masks[0].effectsSet && masks[0].effectsRemove);
}

TEST_F(FontStrings, NullFontStringAndEmptyFilter) {
  masks[0].face = 1;
  // A null font text fails with kStatusBadDefinition, and the masks are still cleared, even the
  // face mask set just above.
  EXPECT_EQ(Parse(nullptr, "Bold"), corvel::kStatusBadDefinition);
  EXPECT_FALSE(masks[0].face);
  EXPECT_FALSE(masks[1].attributesSet);
  EXPECT_EQ(Parse("", ""), 0);
  EXPECT_FALSE(masks[0].attributesSet);
  EXPECT_EQ(ParseFontString("Bold", nullptr, nullptr, overrides, masks), 0);  // no item: no face names
  EXPECT_TRUE(masks[0].attributesSet);
}

TEST_F(FontStrings, ApplyOverride) {
  Parse("Arial 14pt +Italic -Bold Blue");
  // Traced through: the face becomes 5 (Arial); the attributes (0x01|0x04) gain Italic 0x02 and
  // lose Bold 0x01, giving 0x06; Blue gives index 4; 14pt gives the size. rgb receives 0x00FF0000.
  FontId font = {1, 0x01 | 0x04, 0, 10};
  uint32_t rgb = 0;
  uint16_t effects = 0xFFFF;
  ApplyFontOverride(font.data(), &rgb, &effects, &overrides[0], &masks[0]);
  EXPECT_EQ(font, (FontId{5, 0x02 | 0x04, 4, 14}));
  EXPECT_EQ(rgb, 0x00FF0000u);
  EXPECT_EQ(effects, 0xFFFF);  // effects not set by this string

  Parse("Plain HighlightYellow");
  ApplyFontOverride(font.data(), nullptr, &effects, &overrides[0], &masks[0]);
  EXPECT_EQ(font[1], 0);
  EXPECT_EQ(effects, 0);  // PLAIN takes the highlights away again
}

TEST_F(FontStrings, ApplyOverrideExtKeepsEffectCombinationsWhole) {
  struct Case {
    uint8_t attributes;
    const char *text;
    uint8_t expected;
  };
  // Bits that form a combined effect are kept whole. On 0x90 (Emboss), -Superscript and -Shadow
  // remove nothing, while -Emboss clears both bits. -Emboss on 0x80 or 0x10 alone changes nothing
  // either.
  const Case cases[] = {
      {0x90, "-Emboss", 0x00},
      {0x90, "-Superscript", 0x90},
      {0x90, "-Shadow", 0x90},
      {0x90, "-Extrude", 0x90},
      {0xA0, "-Subscript", 0xA0},
      {0xA0, "-Emboss", 0xA0},
      {0x80, "-Emboss", 0x80},
      {0x20, "-Extrude", 0x20},
      {0x10, "-Emboss", 0x10},
      {0x11, "-Bold", 0x10},
      {0x00, "+Superscript", 0x10},
  };
  for (const Case &c : cases) {
    Parse(c.text);
    FontId font = {1, c.attributes, 0, 10};
    // Both outputs start at 9, so the check on effectBit shows the value was written: it is 1
    // exactly when the result has bit 0x80.
    uint32_t colorEffects = 9;
    uint32_t effectBit = 9;
    ApplyFontOverrideExt(font.data(), nullptr, &colorEffects, &effectBit, &overrides[0], &masks[0]);
    EXPECT_EQ(font[1], c.expected) << c.text << " on " << int(c.attributes);
    EXPECT_EQ(effectBit, (c.expected & 0x80) ? 1u : 0u) << c.text;
  }
}

TEST_F(FontStrings, ApplyOverrideExtColourValue) {
  Parse("RGB10,20,30");
  FontId font = {1, 0, 0, 10};
  // The colour value's first 16 bits are flags (0x0004 here), followed by red, green and blue
  // bytes. The parse replaces the flags with 0x0001 and the bytes with 10, 20, 30.
  uint8_t colour[6] = {0x04, 0, 0, 0, 0, 0};
  uint32_t colorEffects = 0;
  uint32_t effectBit = 0;
  ApplyFontOverrideExt(font.data(), colour, &colorEffects, &effectBit, &overrides[0], &masks[0]);
  EXPECT_EQ(corvel::ReadU16(colour, 0), 0x0001);
  EXPECT_EQ(colour[2], 10);
  EXPECT_EQ(colour[3], 20);
  EXPECT_EQ(colour[4], 30);
  EXPECT_EQ(colorEffects, 1u);

  // Without a colour value the override keeps the RGB in its own.
  FontId other = {1, 0, 0, 10};
  // With no colour value to write into, colorEffects still becomes 1.
  ApplyFontOverrideExt(other.data(), nullptr, &colorEffects, &effectBit, &overrides[0], &masks[0]);
  EXPECT_EQ(colorEffects, 1u);
  EXPECT_EQ(corvel::ReadU16(overrides[0].colorValue, 0), 0x0001);
  EXPECT_EQ(overrides[0].colorValue[4], 30);

  // A palette colour clears the RGB flag of a colour value that had none.
  Parse("Black");
  uint8_t plain[6] = {0x01, 0, 9, 9, 9, 0};
  ApplyFontOverrideExt(font.data(), plain, &colorEffects, &effectBit, &overrides[0], &masks[0]);
  EXPECT_EQ(corvel::ReadU16(plain, 0), 0);
  EXPECT_EQ(colorEffects, 0u);

  // A highlight sets the flags to 0x8000 and makes colorEffects 1.
  Parse("HighlightYellow");
  uint8_t highlight[6] = {};
  ApplyFontOverrideExt(font.data(), highlight, &colorEffects, &effectBit, &overrides[0], &masks[0]);
  EXPECT_EQ(corvel::ReadU16(highlight, 0), 0x8000);
  EXPECT_EQ(colorEffects, 1u);
}

TEST_F(FontStrings, Filters) {
  // An add filter matches a font that has any of the added attributes: Bold or Italic passes, a
  // plain font does not.
  Parse("Bold", "+Bold +Italic");
  EXPECT_EQ(overrides[1].attributesAdd, 0x03);
  FontId bold = {1, 0x01, 0, 10}, italic = {1, 0x02, 0, 10}, plain = {1, 0, 0, 10};
  EXPECT_EQ(FontNotFiltered(bold.data(), &overrides[1], &masks[1]), 1);
  EXPECT_EQ(FontNotFiltered(italic.data(), &overrides[1], &masks[1]), 1);
  EXPECT_EQ(FontNotFiltered(plain.data(), &overrides[1], &masks[1]), 0);

  // Every part of this filter must hold: the face, the size, and Underline being absent.
  Parse("x", "Arial 12pt -Underline");
  FontId arial = {5, 0, 3, 12}, underlined = {5, 0x04, 3, 12}, small = {5, 0, 3, 10};
  EXPECT_EQ(FontNotFiltered(arial.data(), &overrides[1], &masks[1]), 1);
  EXPECT_EQ(FontNotFiltered(underlined.data(), &overrides[1], &masks[1]), 0);
  EXPECT_EQ(FontNotFiltered(small.data(), &overrides[1], &masks[1]), 0);

  Parse("x", "Red");
  FontId red = {1, 0, 2, 10};
  uint8_t redValue[6] = {0x01, 0, 255, 0, 0, 0};
  uint8_t greenValue[6] = {0x01, 0, 0, 255, 0, 0};
  // A palette colour in the filter also carries an RGB, so the font passes only with a colour
  // value of the same RGB.
  EXPECT_EQ(FontNotFilteredExt(red.data(), nullptr, &overrides[1], &masks[1]), 0);  // the filter has an RGB
  EXPECT_EQ(FontNotFilteredExt(red.data(), redValue, &overrides[1], &masks[1]), 1);
  EXPECT_EQ(FontNotFilteredExt(red.data(), greenValue, &overrides[1], &masks[1]), 0);

  Parse("x", "HighlightYellow");
  uint8_t yellow[6] = {0x00, 0x80, 0, 0, 0, 0};
  EXPECT_EQ(FontNotFilteredExt(plain.data(), yellow, &overrides[1], &masks[1]), 1);
  EXPECT_EQ(FontNotFilteredExt(plain.data(), redValue, &overrides[1], &masks[1]), 0);
  EXPECT_EQ(FontNotFilteredExt(plain.data(), nullptr, &overrides[1], &masks[1]), 0);
}

TEST_F(FontStrings, RenderParts) {
  // 0x91 renders as Bold plus "Superscript Embossed", with Emboss's 0x90 named as a pair. A face
  // missing from the table (77) renders as "".
  EXPECT_EQ(Render({1, 0x91, 2, 12}, corvel::kFontPartAttributes), "Bold Superscript Embossed");
  EXPECT_EQ(Render({1, 0x00, 0, 10}, corvel::kFontPartAttributes), "Plain");
  EXPECT_EQ(Render({1, 0x80, 0, 10}, corvel::kFontPartAttributes), "Shadowed");
  EXPECT_EQ(Render({1, 0xA0, 0, 10}, corvel::kFontPartAttributes), "Subscript Extruded");
  EXPECT_EQ(Render({1, 0x00, 0, 10}, corvel::kFontPartPointSize), "10pt");
  EXPECT_EQ(Render({5, 0x00, 0, 10}, corvel::kFontPartFace), "Arial");
  EXPECT_EQ(Render({3, 0x00, 0, 10}, corvel::kFontPartFace), "Default User Interface");
  EXPECT_EQ(Render({77, 0x00, 0, 10}, corvel::kFontPartFace), "");
  EXPECT_EQ(Render({1, 0x00, 9, 10}, corvel::kFontPartColor), "DarkGreen");
  EXPECT_EQ(Render({6, 0x03, 2, 12}), "Bold Italic Red 12pt Arial Black");
  const uint8_t highlighted[8] = {0xD2, 8, 0x01, 0x40, 1, 2, 3, 0};
  EXPECT_EQ(Render({1, 0x00, 2, 10}, corvel::kFontPartAll, highlighted), "HighlightPink RGB1,2,3 10pt Default Sans Serif");

  char small[12];
  const FontId id = {6, 0x03, 2, 12};
  // A 12-byte buffer holds "Bold Italic" (11 characters plus the terminator). The rest of the
  // string is dropped rather than cut mid-word.
  CalculateFontStringInternal(id.data(), nullptr, items.item.get(), small, corvel::kFontPartAll, sizeof small);
  EXPECT_STREQ(small, "Bold Italic");

  uint8_t record[8] = {0x85, 0xFF, 8, 0, 5, 0x02, 0, 11};
  uint8_t second[8] = {0x85, 0xFF, 8, 0, 6, 0x01, 0, 9};
  char text[corvel::kFontStringSize];
  CalculateFontString(record, items.item.get(), text, corvel::kFontPartAll);
  EXPECT_STREQ(text, "Italic Black 11pt Arial");
  CalculateFontStringExt(record, second, nullptr, items.item.get(), text, corvel::kFontPartAll);
  EXPECT_STREQ(text, "Bold Black 9pt Arial Black");
}

TEST_F(FontStrings, RenderedFontStringsParseBackToTheSameFont) {
  // The fonts are run under both client preference values, since what Render writes may differ
  // between them.
  const FontId fonts[] = {
      {5, 0x03, 2, 12}, {5, 0x04, 10, 9}, {1, 0x08, 14, 20}, {3, 0x00, 0, 10}, {4, 0x90, 12, 8}, {5, 0x21, 15, 72},
  };
  for (uint32_t web : {1u, 0u}) {
    corvel::SetClientPreference(web);
    for (const FontId &font : fonts) {
      std::string text = Render(font);
      ASSERT_EQ(Parse(text.c_str()), 0) << text;
      FontId applied = {0, 0xFF, 0, 0};
      ApplyFontOverride(applied.data(), nullptr, nullptr, &overrides[0], &masks[0]);
      // Face 4 stands in the table twice; "Default Monospace" names it.
      EXPECT_EQ(applied, font) << text << " (web " << web << ")";
    }
  }
}

// Texts made of the pieces the readers look for, in any order and length
// (past the 99 characters read): nothing crashes or reads outside the text.
TEST_F(FontStrings, RandomTextsAreReadSafely) {
  // The pieces include a control byte and unmatched "(" and ",", so the readers meet broken and
  // partial tokens.
  const char *pieces[] = {"RGB", "(", ",", "#", "12", "300", "COLOR", " ", "+", "-", "Bold", "Red",
                          "Arial", "ff", "\x14", "Highlight", "Plain", "sans-serif", "pt", "Emboss"};
  uint32_t seed = 99;
  // A linear congruential generator with a fixed seed, so each run sees the same 1500 texts. The
  // upper bits are used, modulo the bound.
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    size_t count = 1 + next(40);
    for (size_t i = 0; i < count; ++i) text += pieces[next(sizeof pieces / sizeof pieces[0])];
    // The text is copied into a heap buffer of exactly its length plus the terminator, so any read
    // past the end leaves the allocation, where memory checkers can catch it.
    std::vector<char> heap(text.begin(), text.end());
    heap.push_back('\0');
    // The same text serves as both font and filter, so both override slots get filled.
    ASSERT_EQ(Parse(heap.data(), heap.data()), 0);
    // A random attribute byte drives the combined-effect paths of ApplyFontOverrideExt and the
    // filter check.
    FontId font = {1, static_cast<uint8_t>(next(256)), 0, 10};
    uint8_t colour[6] = {};
    uint32_t a = 0, b = 0;
    ApplyFontOverrideExt(font.data(), colour, &a, &b, &overrides[0], &masks[0]);
    FontNotFilteredExt(font.data(), colour, &overrides[1], &masks[1]);
    uint16_t index = 0;
    uint32_t rgb = 0;
    // The colour readers get the same random text.
    ParseColorString(heap.data(), &index, &rgb);
    TranslateColorToDWORD(heap.data());
  }
}

}  // namespace
