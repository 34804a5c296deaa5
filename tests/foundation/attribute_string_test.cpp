/*
 * Checks the renderers that turn raw record bytes into attribute text of the form Key=value
 * followed by a space, and the helpers they use to pick quotes and to map property names to codes.
 * Each test builds a record with WordRecord or ByteRecord, writes fields at fixed offsets and
 * renders into a zero-filled buffer through Rendered. The code argument asks for one key or for
 * all of a record's keys, and the AttributeDoneRecord remembers which keys were written so a
 * second render with the same one skips them. Several tests read quoted values back with
 * ExtractProperty to show that the chosen delimiter keeps each value whole.
 */
#include "corvel/attribute_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/choose_delimiter.h"
#include "corvel/color_string.h"
#include "corvel/length_value.h"
#include "corvel/property_string.h"
#include "corvel/target_property_names.h"

namespace {

using corvel::WriteF64;
using corvel::WriteU16;
using corvel::WriteU32;
using corvel::WriteU8;

using Record = std::vector<uint8_t>;

// Signature and length are words at 0 and 2.
Record WordRecord(uint16_t signature, size_t length) {
  Record record(length, 0);
  WriteU16(record.data(), 0, signature);
  WriteU16(record.data(), 2, static_cast<uint16_t>(length));
  return record;
}

// Signature and length are one byte each, so the length byte holds at most 255.
Record ByteRecord(uint8_t signature, size_t length) {
  Record record(length, 0);
  record[0] = signature;
  record[1] = static_cast<uint8_t>(length);
  return record;
}

// Renders with a fresh output; the done record is the caller's.
template <typename Render>
std::string Rendered(Render render, size_t capacity = 512) {
  // The buffer starts all zeros, so renderers that append to the text already there begin from an
  // empty string, and the result ends at the first zero byte.
  std::string output(capacity, '\0');
  render(output.data(), capacity);
  return std::string(output.c_str());
}

// ChooseDelimiter returns the first of ', ", | and ~ that does not occur in the first length
// characters: "it's" gets ", and a text holding ', " and | gets ~.
TEST(AttributeStrings, ChooseDelimiter) {
  EXPECT_EQ(ChooseDelimiter("plain", 5), '\'');
  EXPECT_EQ(ChooseDelimiter("it's", 4), '"');
  EXPECT_EQ(ChooseDelimiter("it's \"so\"", 9), '|');
  EXPECT_EQ(ChooseDelimiter("'\"|", 3), '~');
  EXPECT_EQ(ChooseDelimiter("ab'", 2), '\'');  // beyond the length does not count
  // A null text has nothing to avoid and gets the first choice.
  EXPECT_EQ(ChooseDelimiter(nullptr, 3), '\'');
  // With all four quote characters in the text no delimiter fits.
  EXPECT_EQ(ChooseDelimiter("'\"|~", 4), '\0');
  EXPECT_EQ(ChooseDelimiter("'\"|~", 3), '~');
}

TEST(AttributeStrings, TargetPropertyNames) {
  // LookupPropertyID maps a name to its code within a kind, the first argument; a name the kind
  // does not list gives one code, 17 for kind 15, and kind 27 gives 12 for any name.
  EXPECT_EQ(LookupPropertyID(15, "caption"), 1);
  EXPECT_EQ(LookupPropertyID(15, "Unknown"), 17);
  EXPECT_EQ(LookupPropertyID(27, "anything"), 12);
  EXPECT_EQ(LookupPropertyID(19, "Top"), 0);
  EXPECT_EQ(LookupPropertyID(1, "TabFont"), 28);
  EXPECT_EQ(LookupPropertyID(1, ""), 29);
  EXPECT_EQ(LookupPropertyID(29, "zindex"), 9);
  EXPECT_EQ(LookupPropertyID(40, "Top"), 0);
  // LookupPropertyString goes the other way and gives null for a code without a name, such as 8 in
  // kind 15 or 17 in kind 29.
  EXPECT_EQ(LookupPropertyString(15, 8), nullptr);
  EXPECT_EQ(LookupPropertyString(29, 17), nullptr);
  EXPECT_STREQ(LookupPropertyString(29, 16), "Height");
  EXPECT_STREQ(LookupPropertyString(1, 0), "TableWidth");
  EXPECT_EQ(LookupPropertyString(27, 0), nullptr);
}

// A positioning record, 0x6B and 72 bytes: scheme byte 2 at 2, a signed z-index of -3 at 4, a top
// of 12 pixels at 8, an automatic left at 20, and doubles at 56 and 64 for the browser offsets.
Record Positioning() {
  Record record = ByteRecord(0x6B, 72);
  WriteU8(record.data(), 2, 2);
  WriteU32(record.data(), 4, static_cast<uint32_t>(-3));
  LengthValue top;
  top.amount = 12;
  top.unit = corvel::kUnitPixels;
  corvel::WriteLengthValue(record.data(), 8, top);
  LengthValue left;
  left.flags = corvel::kLengthAuto;
  corvel::WriteLengthValue(record.data(), 20, left);
  WriteF64(record.data(), 56, 10.9);
  WriteF64(record.data(), 64, -4.2);
  return record;
}

TEST(AttributeStrings, LayerPositioningAllOnce) {
  Record record = Positioning();
  AttributeDoneRecord done;
  auto render = [&](char *out, size_t cap) {
    CalculateLayerAttributesPOSITIONINGString(record.data(), static_cast<uint32_t>(record.size()), out, cap, 17,
                                              &done);
  };
  // Code 17 writes every key in this fixed order, not the record's; the doubles lose their
  // fractions, 10.9 as 10 and -4.2 as -4.
  EXPECT_EQ(Rendered(render),
            "ZIndex=-3 Scheme=relative BrowserLeftOffset=10 BrowserRightOffset=-4 Top='12px' Left='auto' ");
  EXPECT_EQ(Rendered(render), "");  // every key is done
  AttributeDoneRecord fresh;
  std::string one = Rendered([&](char *out, size_t cap) {
    // Code 9 asks for the z-index alone.
    CalculateLayerAttributesPOSITIONINGString(record.data(), 72, out, cap, 9, &fresh);
  });
  EXPECT_EQ(one, "ZIndex=-3 ");
  // A record too short for the offsets writes only what it holds.
  AttributeDoneRecord shortDone;
  std::string truncated = Rendered([&](char *out, size_t cap) {
    // The top length starts at 8 and the left at 20, so 19 bytes end inside the top and hold
    // neither, nor the doubles at 56.
    CalculateLayerAttributesPOSITIONINGString(record.data(), 19, out, cap, 17, &shortDone);
  });
  EXPECT_EQ(truncated, "ZIndex=-3 Scheme=relative ");
}

TEST(AttributeStrings, LayerBoxSize) {
  // A box-size record, 0x6A and 26 bytes, with a width of 50 percent at 2, which code 15 writes.
  Record record = ByteRecord(0x6A, 26);
  LengthValue width;
  width.amount = 50;
  width.unit = corvel::kUnitPercent;
  corvel::WriteLengthValue(record.data(), 2, width);
  AttributeDoneRecord done;
  EXPECT_EQ(Rendered([&](char *out, size_t cap) {
              CalculateLayerAttributesBOXSIZEString(record.data(), 26, out, cap, 15, &done);
            }),
            "Width='50%' ");
  // The background renderer given this same record and done record writes nothing.
  EXPECT_EQ(Rendered([&](char *out, size_t cap) {
              CalculateLayerAttributesBACKGROUNDPROPERTIESString(record.data(), 26, out, cap, 17, &done);
            }),
            "");
}

// A 16-byte rule holding flags at 4, width at 8, height at 10, colour index at 12 and gradient
// index at 14, and an 8-byte colour record that becomes the rule's next node only when
// FollowWithColour is called.
struct RuleFixture {
  Record rule = WordRecord(0xFFC9, 16);
  Record colour = ByteRecord(0xD2, 8);
  CDRecordNode ruleNode;
  CDRecordNode colourNode;

  RuleFixture(uint32_t flags, uint16_t width, uint16_t height, uint16_t colorIndex, uint16_t gradient) {
    WriteU32(rule.data(), 4, flags);
    WriteU16(rule.data(), 8, width);
    WriteU16(rule.data(), 10, height);
    WriteU16(rule.data(), 12, colorIndex);
    WriteU16(rule.data(), 14, gradient);
    ruleNode.signature = 0xFFC9;
    ruleNode.length = 16;
    ruleNode.data = reinterpret_cast<char *>(rule.data());
    colourNode.signature = 0xD2;
    colourNode.length = 8;
    colourNode.data = reinterpret_cast<char *>(colour.data());
  }
  void FollowWithColour(uint16_t flags, uint8_t r, uint8_t g, uint8_t b) {
    WriteU16(colour.data(), 2, flags);
    colour[4] = r;
    colour[5] = g;
    colour[6] = b;
    ruleNode.next = &colourNode;
  }
  // Each render uses a fresh done record, so keys written by an earlier render are written again.
  std::string Render(uint16_t code) {
    AttributeDoneRecord done;
    return Rendered([&](char *out, size_t cap) { CalculateHRuleAttributesString(&ruleNode, out, cap, code, &done); });
  }
};

TEST(AttributeStrings, HorizontalRule) {
  // Code 12 writes every rule key. With FitToWindow the width 80 reads as 80%; without it 2880
  // reads as 2.0 and the height 720 as 0.5, 1440 to the unit.
  RuleFixture fit(0x4 | 0x1, 80, 2880, 2, 0);
  EXPECT_EQ(fit.Render(12), "FitToWindow='Yes' Color='Red' Width='80%' Height='2.0' ");
  RuleFixture fixed(0x8, 2880, 720, 0, 0);
  EXPECT_EQ(fixed.Render(12), "No3DShadow='Yes' Width='2.0' Height='0.5' ");
  // Code 0 asks for FitToWindow alone, 8 for Color and 9 for GradientColor; this rule, with colour
  // index 0 and flag 0x1 clear, reads as none.
  EXPECT_EQ(fixed.Render(0), "FitToWindow='No' ");
  EXPECT_EQ(fixed.Render(8), "Color='none' ");
  EXPECT_EQ(fixed.Render(9), "GradientColor='none' ");
  RuleFixture gradient(0x2, 100, 7, 0, 4);
  EXPECT_EQ(gradient.Render(9), "GradientColor='Blue' ");
  RuleFixture coloured(0x1, 100, 7, 3, 0);
  // When a colour record follows, its flags decide the text whatever the rule's index: 0x0001
  // gives the RGB values, 0x0009 system and 0x0005 none.
  coloured.FollowWithColour(0x0001, 1, 2, 3);
  EXPECT_EQ(coloured.Render(8), "Color='RGB1,2,3' ");
  coloured.FollowWithColour(0x0009, 1, 2, 3);
  EXPECT_EQ(coloured.Render(8), "Color='system' ");
  coloured.FollowWithColour(0x0005, 1, 2, 3);
  EXPECT_EQ(coloured.Render(8), "Color='none' ");
  // Another record kind writes nothing.
  fit.ruleNode.signature = 0xFF85;
  EXPECT_EQ(fit.Render(12), "");
  // A null node writes nothing either, even with no done record.
  EXPECT_EQ(Rendered([](char *out, size_t cap) { CalculateHRuleAttributesString(nullptr, out, cap, 12, nullptr); }),
            "");
}

// An image-map record, 0xFFF4, holds its name from 34 with the name's length at 8; the name
// contains ', so the value is enclosed in ".
TEST(AttributeStrings, ImageMapNameIsQuotedAndBounded) {
  Record record = WordRecord(0xFFF4, 34 + 8);
  std::memcpy(record.data() + 34, "it's map", 8);
  WriteU16(record.data(), 8, 8);
  CDRecordNode node;
  node.signature = 0xFFF4;
  node.length = static_cast<uint32_t>(record.size());
  node.data = reinterpret_cast<char *>(record.data());
  auto render = [&](uint16_t length) {
    WriteU16(record.data(), 8, length);
    AttributeDoneRecord done;
    return Rendered([&](char *out, size_t cap) { CalculateMapElementAttributesString(&node, out, cap, 1, &done); });
  };
  std::string text = render(8);
  EXPECT_EQ(text, "MapName=\"it's map\" ");
  char value[64];
  ASSERT_EQ(ExtractProperty(text.c_str(), "MapName=", value, sizeof value), 1);
  EXPECT_STREQ(value, "it's map");
  // A length past the record's end is cut at the record's end.
  EXPECT_EQ(render(60000), "MapName=\"it's map\" ");
  // A name holding every quote character loses its tildes and reads back
  // as one value.
  std::memcpy(record.data() + 34, "a'b\"|~c", 8);
  text = render(8);
  // With ', " and | in the name only ~ is left as delimiter, so the name's own tilde is dropped
  // and ~ encloses the value.
  EXPECT_EQ(text, "MapName=~a'b\"|c~ ");
  ASSERT_EQ(ExtractProperty(text.c_str(), "MapName=", value, sizeof value), 1);
  EXPECT_STREQ(value, "a'b\"|c");
}

// An area record, 0xFFF5, with the shape at 8 and the tab index at 10. The renderer adds after the
// text already in the output, here "Other=1 ", and shape 7 reads as rectangle, like shape 1.
TEST(AttributeStrings, AreaElement) {
  Record record = WordRecord(0xFFF5, 12);
  WriteU16(record.data(), 8, 7);
  WriteU16(record.data(), 10, 4);
  CDRecordNode node;
  node.signature = 0xFFF5;
  node.length = 12;
  node.data = reinterpret_cast<char *>(record.data());
  AttributeDoneRecord done;
  std::string output = "Other=1 ";
  output.resize(256);
  CalculateAreaElementAttributesString(&node, output.data(), output.size(), 8, &done);
  EXPECT_STREQ(output.c_str(), "Other=1 Shape=rectangle TabIndex=4 ");
  const std::pair<uint16_t, const char *> shapes[] = {{2, "circle"}, {3, "polygon"}, {4, "default"}, {1, "rectangle"}};
  for (const auto &shape : shapes) {
    WriteU16(record.data(), 8, shape.first);
    AttributeDoneRecord fresh;
    // Code 6 asks for the shape alone.
    EXPECT_EQ(Rendered([&](char *out, size_t cap) { CalculateAreaElementAttributesString(&node, out, cap, 6, &fresh); }),
              std::string("Shape=") + shape.second + " ");
  }
}

// A pre-table record with flags at 4, row display at 18, body colour at 24, table colour at 28 and
// the cell border's red, green and blue at 34 to 36.
Record PreTable(uint32_t flags, uint8_t display, uint32_t body, uint32_t table, uint8_t r, uint8_t g, uint8_t b) {
  Record record = WordRecord(0xFFFB, 44);
  WriteU32(record.data(), 4, flags);
  record[18] = display;
  WriteU32(record.data(), 24, body);
  WriteU32(record.data(), 28, table);
  record[34] = r;
  record[35] = g;
  record[36] = b;
  return record;
}

// Uses the caller's done record when one is given, else a fresh one for this render only.
std::string RenderPreTable(const Record &record, uint16_t code, AttributeDoneRecord *done = nullptr) {
  AttributeDoneRecord local;
  return Rendered([&](char *out, size_t cap) {
    CalculateTableAttributesPRETABLEString(record.data(), static_cast<uint32_t>(record.size()), out, cap, code,
                                           done != nullptr ? done : &local);
  });
}

TEST(AttributeStrings, PreTable) {
  Record record = PreTable(0x1 | 0x40 | 0x4, 3, 0x0000FF, 0x123456, 0, 0, 0);
  AttributeDoneRecord done;
  // The colour words hold red in the low byte: 0x0000FF reads as Red and 0x123456 as RGB86,52,18
  // (0x56, 0x34, 0x12).
  EXPECT_EQ(RenderPreTable(record, 29, &done),
            "TableWidth=FIT_TO_WINDOW RowDisplay=ANIMATED Transition=ONCE TableBodyColor=Red "
            "TableColor=RGB86,52,18 BorderEffects=DROP_SHADOW ");
  EXPECT_EQ(done.done[3], 1u);  // the transition was written with the row display
  // Flag 0x1 without 0x40 reads as FIT_WITH_MARGINS, and zero colours are written as RGB0,0,0
  // rather than left out.
  EXPECT_EQ(RenderPreTable(PreTable(0x1, 4, 0, 0, 0, 0, 0x80), 29),
            "TableWidth=FIT_WITH_MARGINS RowDisplay=TABBED TableBodyColor=RGB0,0,0 TableColor=RGB0,0,0 "
            "CellBorderColor=RGB0,0,128 ");
  // Code 1 asks for the row display; a tabbed one brings its tab side, 0x400 being RIGHT, and a
  // display of 9 reads as BASIC.
  EXPECT_EQ(RenderPreTable(PreTable(0x400, 4, 0, 0, 0, 0, 0), 1), "RowDisplay=TABBED TabSide=RIGHT ");
  EXPECT_EQ(RenderPreTable(PreTable(0x80, 5, 0, 0, 0, 0, 0), 1), "RowDisplay=PROGRAMMABLE_TABBED ");
  EXPECT_EQ(RenderPreTable(PreTable(0, 9, 0, 0, 0, 0, 0), 1), "RowDisplay=BASIC ");
  // Codes 5, 11 and 0 ask for the cell border colour, the border effects and the table width
  // alone.
  EXPECT_EQ(RenderPreTable(PreTable(0, 0, 0, 0, 0, 0, 0), 5), "CellBorderColor=RGB0,0,0 ");
  EXPECT_EQ(RenderPreTable(PreTable(0, 0, 0, 0, 0, 0, 0), 11), "BorderEffects=NONE ");
  EXPECT_EQ(RenderPreTable(PreTable(0, 0, 0, 0, 0, 0, 0), 0), "TableWidth=FIXED ");
}

// A table-begin record keeps its flags word at 12: 0x0001 with 0x0004 reads as FIT_WITH_MARGINS
// and GROOVE, 0x0400 as alternating columns, and code 29 writes every key.
TEST(AttributeStrings, TableBeginAndTimer) {
  Record begin = ByteRecord(0xA3, 14);
  WriteU16(begin.data(), 12, 0x0001 | 0x0004 | 0x0400);
  AttributeDoneRecord done;
  EXPECT_EQ(Rendered([&](char *out, size_t cap) {
              CalculateTableAttributesTABLEBEGINString(begin.data(), 14, out, cap, 29, &done);
            }),
            "TableWidth=FIT_WITH_MARGINS RowDisplay=BASIC TableColorStyle=Alternating_Columns "
            "CellBorderStyle=GROOVE CellBorderColor=RGB0,0,0 ");
  WriteU16(begin.data(), 12, 0);
  AttributeDoneRecord fresh;
  EXPECT_EQ(Rendered([&](char *out, size_t cap) {
              // With the word 0, code 4 reads the cell border style as SOLID.
              CalculateTableAttributesTABLEBEGINString(begin.data(), 14, out, cap, 4, &fresh);
            }),
            "CellBorderStyle=SOLID ");

  // A timer record, 0xE1, holds the row cycle time as a double word at 2.
  Record timer = ByteRecord(0xE1, 6);
  WriteU32(timer.data(), 2, 1500);
  AttributeDoneRecord timerDone;
  auto renderTimer = [&](char *out, size_t cap) {
    CalculateTableAttributesTIMERINFOString(timer.data(), 6, out, cap, 2, &timerDone);
  };
  EXPECT_EQ(Rendered(renderTimer), "RowCycleMilliseconds=1500 ");
  EXPECT_EQ(Rendered(renderTimer), "RowCycleMilliseconds=1500 ");  // written on every call
}

TEST(AttributeStrings, TableDataExtension) {
  Record record = WordRecord(0xFF5C, 62);
  WriteU16(record.data(), 14, 720);
  AttributeDoneRecord done;
  // An indent of 720 at 14 is written as "0.50" in double quotes; with 12 holding 0 and nothing at
  // 40, the indent is the only key written.
  EXPECT_EQ(Rendered([&](char *out, size_t cap) {
              CalculateTableAttributesTABLEDATAEXTENSIONString(record.data(), 62, nullptr, out, cap, 29, &done);
            }),
            "TabIndent=\"0.50\" ");
  // Setting 1 at 12 and 14 at 40 adds TabsEqual and TabFont, whose bytes 48 to 51 are face, style
  // 0x01 Bold, colour 2 Red and size 12.
  WriteU16(record.data(), 12, 1);
  WriteU16(record.data(), 40, 14);
  record[48] = 1;
  record[49] = 0x01;
  record[50] = 2;
  record[51] = 12;
  AttributeDoneRecord fresh;
  EXPECT_EQ(Rendered([&](char *out, size_t cap) {
              CalculateTableAttributesTABLEDATAEXTENSIONString(record.data(), 62, nullptr, out, cap, 29, &fresh);
            }),
            "TabIndent=\"0.50\" TabsEqual=Yes TabFont='Bold Red 12pt' ");
  WriteU16(record.data(), 12, 0);
  WriteU16(record.data(), 14, 0);
  AttributeDoneRecord asked;
  EXPECT_EQ(Rendered([&](char *out, size_t cap) {
              // Code 26 asks for TabsEqual alone, written as No from a record length of 40.
              CalculateTableAttributesTABLEDATAEXTENSIONString(record.data(), 40, nullptr, out, cap, 26, &asked);
            }),
            "TabsEqual=No ");
}

// The alt-text record, 0xFFCA, holds its text from 12 and the caption record, 0xFF76, from 28,
// each with its length at 4. Both render into one output with one done record, each value enclosed
// by a quote it does not contain.
TEST(AttributeStrings, GraphicTextsAreQuoted) {
  Record alt = WordRecord(0xFFCA, 12 + 9);
  std::memcpy(alt.data() + 12, "say \"hi\"", 8);
  WriteU16(alt.data(), 4, 8);
  Record caption = WordRecord(0xFF76, 28 + 5);
  std::memcpy(caption.data() + 28, "a'b|c", 5);
  WriteU16(caption.data(), 4, 5);
  AttributeDoneRecord done;
  std::string output(256, '\0');
  CalculateGraphicAttributesALTTEXTString(alt.data(), 21, output.data(), output.size(), 17, &done);
  CalculateGraphicAttributesCAPTIONString(caption.data(), 33, output.data(), output.size(), 17, &done);
  // With that shared done record the border renderer adds nothing; with a fresh one and code 8 it
  // writes the caption from this record.
  CalculateGraphicAttributesBORDERString(caption.data(), 33, output.data(), output.size(), 17, &done);
  EXPECT_STREQ(output.c_str(), "AltText='say \"hi\"' Caption=\"a'b|c\" ");
  char value[64];
  ASSERT_EQ(ExtractProperty(output.c_str(), "AltText=", value, sizeof value), 1);
  EXPECT_STREQ(value, "say \"hi\"");
  ASSERT_EQ(ExtractProperty(output.c_str(), "Caption=", value, sizeof value), 1);
  EXPECT_STREQ(value, "a'b|c");
  AttributeDoneRecord border;
  EXPECT_EQ(Rendered([&](char *out, size_t cap) {
              CalculateGraphicAttributesBORDERString(caption.data(), 33, out, cap, 8, &border);
            }),
            "Caption=\"a'b|c\" ");
}

// The record's length is exactly the 26 fixed bytes plus the texts, so no text can grow inside it.
Record IdName(const std::vector<std::string> &texts) {
  size_t total = 0;
  for (const std::string &text : texts) total += text.size();
  Record record = WordRecord(0xFF7A, 26 + total);
  size_t at = 26;
  for (size_t i = 0; i < 6; ++i) {
    WriteU16(record.data(), 4 + 2 * i, static_cast<uint16_t>(texts[i].size()));
    std::memcpy(record.data() + at, texts[i].data(), texts[i].size());
    at += texts[i].size();
  }
  return record;
}

TEST(AttributeStrings, HtmlAttributesWithQuotesInValues) {
  Record record = IdName({"abc", "", "color:'red'", "", "onclick=\"go('x')\"", "n|m"});
  AttributeDoneRecord done;
  // The prefix "Table" starts each key name; 19 is the code of text 0, so 20 is text 1, the class,
  // and 29 asks for all. Empty texts are left out when all are asked for, and each value gets its
  // own delimiter: ' for plain, " around single quotes, | around both.
  auto render = [&](uint16_t code, AttributeDoneRecord *d) {
    return Rendered([&](char *out, size_t cap) {
      CalculateAttributesIDNAMEString(record.data(), static_cast<uint32_t>(record.size()), out, cap, code, d, "Table",
                                      19, 29);
    });
  };
  std::string text = render(29, &done);
  EXPECT_EQ(text,
            "TableHTMLId='abc' TableHTMLStyle=\"color:'red'\" TableHTMLOther=|onclick=\"go('x')\"| "
            "TableHTMLName='n|m' ");
  EXPECT_EQ(render(29, &done), "");  // every key done
  // Each value reads back whole, so no quote in a value is taken for further keys.
  char value[64];
  ASSERT_EQ(ExtractProperty(text.c_str(), "TableHTMLStyle=", value, sizeof value), 1);
  EXPECT_STREQ(value, "color:'red'");
  ASSERT_EQ(ExtractProperty(text.c_str(), "TableHTMLOther=", value, sizeof value), 1);
  EXPECT_STREQ(value, "onclick=\"go('x')\"");
  EXPECT_EQ(ExtractProperty(text.c_str(), "TableHTMLClass=", value, sizeof value), 0);
  // One code asked writes that key even when empty.
  AttributeDoneRecord fresh;
  EXPECT_EQ(render(20, &fresh), "TableHTMLClass='' ");

  // Without a prefix the texts' codes start at 2 and 17 asks for all.
  Record idOnly = IdName({"abc", "", "", "", "", ""});
  AttributeDoneRecord once;
  auto renderId = [&](char *out, size_t cap) {
    CalculateAttributesIDNAMEString(idOnly.data(), static_cast<uint32_t>(idOnly.size()), out, cap, 17, &once, "", 2,
                                    17);
  };
  EXPECT_EQ(Rendered(renderId), "HTMLId='abc' ");
  EXPECT_EQ(Rendered(renderId), "");
}

// A length of 5000 for text 5 runs past the record, so the renderer returns kStatusRecordDamaged
// and writes nothing, not even the text before it.
TEST(AttributeStrings, HtmlAttributesLengthsPastTheRecordAreRefused) {
  Record record = IdName({"abc", "", "", "", "", ""});
  WriteU16(record.data(), 14, 5000);
  std::string output(64, '\0');
  AttributeDoneRecord done;
  EXPECT_EQ(CalculateAttributesIDNAMEString(record.data(), static_cast<uint32_t>(record.size()), output.data(),
                                            output.size(), 29, &done, "", 19, 29),
            corvel::kStatusRecordDamaged);
  EXPECT_STREQ(output.c_str(), "");
}

// A capacity of 32 holds 31 characters and the closing zero, and byte 33 keeps its '#'.
TEST(AttributeStrings, OutputIsCutAtItsCapacity) {
  Record record = IdName({std::string(300, 'x'), "", "", "", "", ""});
  std::string output(64, '#');
  output[0] = '\0';
  AttributeDoneRecord done;
  CalculateAttributesIDNAMEString(record.data(), static_cast<uint32_t>(record.size()), output.data(), 32, 29, &done,
                                  "", 19, 29);
  EXPECT_EQ(std::strlen(output.c_str()), 31u);
  EXPECT_EQ(output[33], '#');
}

}  // namespace
