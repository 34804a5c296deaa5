// sources: output_test_support.cpp
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/html_text.h"
#include "corvel/xml_stack.h"
#include "output_test_support.h"

namespace {

using output_test::Output;
using output_test::OutputTest;
using ::testing::HasSubstr;

// Font ids: face, attributes, colour, point size.
const uint8_t kInForce[4] = {1, 0, 0, 12};

class FontStringsTest : public OutputTest {
 protected:
  // Builds an HTML context with the given options, then sets both currentFontID and lastFontID to
  // kInForce (face 1, no attributes, colour 0, 12 points), so a test's font composes only what
  // differs from that. It returns null when Make does, and callers assert on that.
  XMLGenerationContext *Fonts(const char *options) {
    XMLGenerationContext *context = Make("HTML", options);
    if (context != nullptr) {
      std::memcpy(context->currentFontID, kInForce, 4);
      std::memcpy(context->lastFontID, kInForce, 4);
    }
    return context;
  }
  // Clears the output, composes the string for a 4-byte font id with an optional 6-byte colour
  // value and a right-to-left flag, and returns what was written. The font is taken by value so
  // that callers can pass a braced list.
  std::string Open(XMLGenerationContext *context, std::vector<uint8_t> font, const uint8_t *color = nullptr,
                   int rightToLeft = 0) {
    corvel::ClearOutput(context);
    // With the fourth argument 0 the string goes to the context's output;
    // SuppressedAndComputedFonts shows that 1 sends it to session->textArea2 instead.
    CalculateXMLFontString(font.data(), color, context, 0, 0, rightToLeft);
    return Output(context);
  }
  // Lists the closing texts from the head of closingTags onward, which is the last tag opened
  // first: after "<font size='4'><b>" it gives "</b>", "</font>".
  std::vector<std::string> Stack(XMLGenerationContext *context) {
    std::vector<std::string> texts;
    for (XMLStackEntry *e = context->closingTags; e != nullptr; e = e->next) texts.emplace_back(e->closingText);
    return texts;
  }
};

TEST_F(FontStringsTest, TheFontInForceComposesNothing) {
  // Under either option set, the font in force writes nothing and pushes no closing tag.
  for (const char *options : {"HybridFontTags=Yes", "AddNewlines=No"}) {
    XMLGenerationContext *context = Fonts(options);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Open(context, {1, 0, 0, 12}), "") << options;
    EXPECT_TRUE(Stack(context).empty());
  }
}

TEST_F(FontStringsTest, FontTags) {
  XMLGenerationContext *context = Fonts("HybridFontTags=Yes");
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(Open(context, {1, 1, 0, 12}), "<b>");
  EXPECT_EQ(Stack(context), (std::vector<std::string>{"</b>"}));
  EXPECT_EQ(Open(context, {1, 1, 0, 12}), "") << "bold is open already";
  // The stack is discarded between cases so that each expectation starts with no closing tags
  // pending.
  DiscardXMLStack(context, 0);
  // Point sizes map to HTML sizes in bands. Across these tests 8 gives 1, 11 and 12 give 3, 14
  // gives 4, 18 gives 5 and 72 gives 7.
  EXPECT_EQ(Open(context, {1, 0, 0, 11}), "") << "11 and 12 points are both size 3";
  EXPECT_EQ(Open(context, {1, 0, 0, 14}), "<font size='4'>");
  // The colour value is laid out as two flag bytes, then red, green and blue, then a pad byte.
  const uint8_t red[6] = {0x01, 0x00, 0xFF, 0x00, 0x00, 0x00};
  DiscardXMLStack(context, 0);
  EXPECT_EQ(Open(context, {1, 0, 0, 12}, red), "<font>") << "a colour value of the colour in force";
  EXPECT_EQ(Stack(context), (std::vector<std::string>{"</font>"}));
  EXPECT_EQ(Open(context, {1, 0, 2, 12}, red), "<font color='#ff0000'>");
  XMLGenerationContext *wai = Fonts("HybridFontTags=Yes WAICompliant=Yes");
  ASSERT_NE(wai, nullptr);
  // Attribute 3 is bold (1) together with the bit for italic. WAICompliant turns these into the
  // semantic tags, in bold-then-italic order.
  EXPECT_EQ(Open(wai, {1, 3, 0, 12}), "<strong><em>");
}

TEST_F(FontStringsTest, BasefontForTheDocumentFont) {
  XMLGenerationContext *context = Fonts("StandardFontTags=Yes");
  ASSERT_NE(context, nullptr);
  context->styleSheetFont = true;
  // For the document font, StandardFontTags writes a self-closing basefont with nothing to close.
  // HybridFontTags writes an opening font tag instead.
  EXPECT_EQ(Open(context, {1, 0, 0, 14}), "<basefont size='4'/>");
  EXPECT_TRUE(Stack(context).empty());
  XMLGenerationContext *hybrid = Fonts("HybridFontTags=Yes");
  hybrid->styleSheetFont = true;
  EXPECT_EQ(Open(hybrid, {1, 0, 0, 14}), "<font size='4'>");
}

TEST_F(FontStringsTest, Spans) {
  XMLGenerationContext *context = Fonts(nullptr);
  ASSERT_NE(context, nullptr);
  // With no options the output is a style span. Attribute 4 comes out as underline, and the
  // 14-point size is written next to it.
  EXPECT_EQ(Open(context, {1, 4, 0, 14}), "<span style=\"font-size: 14pt; text-decoration: underline; \">");
  EXPECT_EQ(Stack(context), (std::vector<std::string>{"</span>"}));
  DiscardXMLStack(context, 0);
  const uint8_t highlight[6] = {0x01, 0x80, 1, 2, 3, 0};
  std::string marked = Open(context, {1, 0, 0, 12}, highlight);
  EXPECT_THAT(marked, HasSubstr("background: #ffffc2;"));
  EXPECT_THAT(marked, ::testing::Not(HasSubstr("color:"))) << "the palette colour is the one in force";
  XMLGenerationContext *curly = Fonts("UseCurlyBracesInline=YES");
  ASSERT_NE(curly, nullptr);
  // UseCurlyBracesInline wraps the whole property list in braces. A 12-point font would add no
  // property, so the span after it is omitted.
  EXPECT_EQ(Open(curly, {1, 0, 0, 10}), "<span style=\"{font-size: 10pt; }\">");
  DiscardXMLStack(curly, 0);
  EXPECT_EQ(Open(curly, {1, 0, 0, 12}), "") << "a span without properties is never written";
}

// Sizes and colour values written as numbers: one and three digits, and
// hex bytes below 0x10 with their leading zero.
TEST_F(FontStringsTest, NumbersOfSizesAndColourValues) {
  struct Case {
    const char *options;
    std::vector<uint8_t> font;
    std::vector<uint8_t> color;  // flags (2 bytes), red, green, blue, pad; empty: none
    const char *expected;
  };
  const Case kCases[] = {
      {nullptr, {1, 0, 0, 8}, {}, "<span style=\"font-size: 8pt; \">"},
      {nullptr, {1, 0, 0, 255}, {}, "<span style=\"font-size: 255pt; \">"},
      {nullptr, {1, 0, 2, 12}, {0x01, 0x00, 0x0A, 0xB0, 0x05, 0}, "<span style=\"color: rgb(10,176,5); \">"},
      {nullptr, {1, 0, 2, 100}, {0x01, 0x00, 0, 255, 100, 0},
       "<span style=\"font-size: 100pt; color: rgb(0,255,100); \">"},
      {"HybridFontTags=Yes", {1, 0, 2, 12}, {0x01, 0x00, 0x0A, 0xB0, 0x05, 0}, "<font color='#0ab005'>"},
      {"HybridFontTags=Yes", {1, 0, 2, 8}, {0x01, 0x00, 0x00, 0x0F, 0xF0, 0}, "<font color='#000ff0' size='1'>"},
      {"HybridFontTags=Yes", {1, 0, 0, 72}, {}, "<font size='7'>"},
  };
  for (const Case &c : kCases) {
    XMLGenerationContext *context = Fonts(c.options);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Open(context, c.font, c.color.empty() ? nullptr : c.color.data()), c.expected) << c.expected;
  }
}

TEST_F(FontStringsTest, DirectionOnceRightToLeftWasSeen) {
  XMLGenerationContext *span = Fonts(nullptr);
  ASSERT_NE(span, nullptr);
  EXPECT_THAT(Open(span, {1, 0, 0, 10}, nullptr, 1), HasSubstr("direction: rtl;"));
  DiscardXMLStack(span, 0);
  // Once a right-to-left font has been composed, a later left-to-right font states ltr explicitly
  // instead of writing nothing for direction.
  EXPECT_THAT(Open(span, {1, 0, 0, 9}), HasSubstr("direction: ltr;"));
  XMLGenerationContext *tags = Fonts("HybridFontTags=Yes");
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(Open(tags, {1, 0, 0, 14}, nullptr, 1), "<font size='4' dir='rtl'>");
  // Nothing is discarded before this call, and the new size and direction still open a second font
  // tag.
  EXPECT_EQ(Open(tags, {1, 0, 0, 18}), "<font size='5' dir='ltr'>");
}

TEST_F(FontStringsTest, SuppressedAndComputedFonts) {
  XMLGenerationContext *context = Fonts("SuppressFonts=all");
  ASSERT_NE(context, nullptr);
  // SuppressFonts=all writes nothing, but lastFontID still takes the new font, as its face 3 and
  // 30 points show.
  EXPECT_EQ(Open(context, {3, 1, 5, 30}), "");
  EXPECT_EQ(context->lastFontID[0], 3);
  EXPECT_EQ(context->lastFontID[3], 30);
  XMLGenerationContext *computed = Fonts("HybridFontTags=Yes");
  ASSERT_NE(computed, nullptr);
  const uint8_t font[4] = {1, 1, 0, 14};
  // The fourth argument 1 routes the string into session->textArea2, leaving the output empty. The
  // closing tags are still pushed, innermost first.
  CalculateXMLFontString(font, nullptr, computed, 1, 0, 0);
  EXPECT_EQ(Output(computed), "");
  EXPECT_STREQ(session->textArea2, "<font size='4'><b>");
  EXPECT_EQ(Stack(computed), (std::vector<std::string>{"</b>", "</font>"}));
}

TEST_F(FontStringsTest, FaceNamesAreEscapedForTheirContext) {
  XMLGenerationContext *tags = Fonts("HybridFontTags=Yes SubstituteFont2=|O'Hara \"Sans\"<x>|");
  ASSERT_NE(tags, nullptr);
  // Face 0 takes the SubstituteFont2 name here. In the attribute, the apostrophe becomes &#39; and
  // quotes and angle brackets become entities, and an HTML parser reads back the original name.
  std::string tag = Open(tags, {0, 0, 0, 12});
  EXPECT_EQ(tag, "<font face='O&#39;Hara &quot;Sans&quot;&lt;x&gt;'>");
  EXPECT_THAT(output_test::HtmlParserEvents(tag + "t</font>"), HasSubstr("S font face=O'Hara \"Sans\"<x>"));

  XMLGenerationContext *span = Fonts("SubstituteFont2=|O'Hara \"Sans\"<x>| SubstituteFont1=|Arial,sans-serif|");
  ASSERT_NE(span, nullptr);
  // In CSS the apostrophe is escaped as \27 followed by a space, which ends the escape. The result
  // is then entity-escaped for the style attribute.
  EXPECT_EQ(Open(span, {0, 0, 0, 12}), "<span style=\"font-family: 'O\\27 Hara &quot;Sans&quot;&lt;x&gt;'; \">");
  XMLGenerationContext *list = Fonts("SubstituteFont1=|Arial,sans-serif|");
  ASSERT_NE(list, nullptr);
  // Setting face 4 as the current font makes face 1 differ, so its SubstituteFont1 name is
  // written.
  std::memcpy(list->currentFontID, "\x04\x00\x00\x0C", 4);
  EXPECT_EQ(Open(list, {1, 0, 0, 12}), "<span style=\"font-family: 'Arial', sans-serif; \">")
      << "a family list, not one family of that name";
}

// A face name is read by the characters a browser decodes: a quote,
// backslash, angle bracket or comma in a form of several bytes is escaped
// or separates families as its one byte does, and a byte inside another
// character is never taken for a comma.
TEST_F(FontStringsTest, FaceNamesAreJudgedByTheirCharacters) {
  // Uses ~ as the option's delimiter so that a | inside a form cannot end the name. The face goes
  // between "O" and "Hara".
  auto open = [&](const char *key, const std::string &face) {
    const std::string options = "SubstituteFont2=~O" + face + "Hara~";
    XMLGenerationContext *context = Fonts((std::string(key) + options).c_str());
    return context != nullptr ? Open(context, {0, 0, 0, 12}) : "<no context>";
  };
  for (const char ascii : {'\'', '"', '\\', '<', ',', ':'}) {
    // Each multi-byte form of the character must produce exactly what the single byte produces, in
    // both the span form and the font-tag form.
    for (const std::string &form : vortan_test::AsciiForms(ascii, false)) {
      SCOPED_TRACE(std::string("'") + ascii + "' as " + ::testing::PrintToString(form));
      for (const char *key : {"", "HybridFontTags=Yes "}) {
        EXPECT_EQ(open(key, form), open(key, std::string(1, ascii))) << key;
      }
    }
  }
  // U+4E2C, whose last byte is a comma's, in the Unicode group.
  EXPECT_EQ(open("", "\x14\x4E\x2C"), "<span style=\"font-family: 'O&#20012;Hara'; \">");
}

// A face written again, in either form, is written as the first time.
TEST_F(FontStringsTest, AFaceKeepsItsTextInEachForm) {
  XMLGenerationContext *context = Fonts("SubstituteFont2=|O'Hara|");
  ASSERT_NE(context, nullptr);
  for (int round = 0; round < 2; ++round) {
    // Clearing and setting kTableHybridFontTags on the same context switches between the span form
    // and the font form. The second round must match the first.
    context->tableOptions &= ~corvel::kTableHybridFontTags;
    DiscardXMLStack(context, 0);
    EXPECT_EQ(Open(context, {0, 0, 0, 12}), "<span style=\"font-family: 'O\\27 Hara'; \">") << round;
    context->tableOptions |= corvel::kTableHybridFontTags;
    DiscardXMLStack(context, 0);
    EXPECT_EQ(Open(context, {0, 0, 0, 12}), "<font face='O&#39;Hara'>") << round;
  }
}

}  // namespace
