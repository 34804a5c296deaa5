/*
 * Checks the appliers that parse a property string such as "Color=Blue Width=3" and write it into
 * the raw bytes of a record: rules and their colour records, HTML id and name records, table
 * records and borders. Each test builds a byte buffer, calls an applier with a signature that
 * picks the layout, and reads fields back at fixed offsets with ReadU16 and ReadU32. The last
 * argument is 1 for a fresh record, which also gets default values, or 0 to change only the keys
 * named. Several tests render a record to its attribute string and apply that string to a new
 * record, so the appliers and the attribute-string renderers must agree on every spelling.
 */
#include "corvel/apply_properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/attribute_string.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/chunk_process.h"
#include "corvel/color_string.h"
#include "corvel/rt_chunk.h"
#include "item_fixture.h"

namespace {

using corvel::ReadU16;
using corvel::ReadU32;
using corvel::WriteU16;
using corvel::WriteU32;
using Record = std::vector<uint8_t>;

// A fresh rule with no properties gets flags 0x4, width 100 and height 7, and the 0xEE filler
// shows that each checked field was really written.
TEST(ApplyProperties, NewRuleDefaultsAndColours) {
  Record rule(16, 0xEE);
  ApplyPropertiesToHRuleRecord(nullptr, 0xFFC9, rule.data(), rule.size(), "", 1);
  EXPECT_EQ(ReadU16(rule.data(), 0), 0xFFC9);
  EXPECT_EQ(ReadU16(rule.data(), 2), 16);
  EXPECT_EQ(ReadU32(rule.data(), 4), 0x4u);
  EXPECT_EQ(ReadU16(rule.data(), 8), 100);
  EXPECT_EQ(ReadU16(rule.data(), 10), 7);
  // A call with 0 changes only the keys it names; Color=none writes 0xFFFF as the colour index at
  // 12.
  ApplyPropertiesToHRuleRecord(nullptr, 0xFFC9, rule.data(), rule.size(), "Color=none", 0);
  EXPECT_EQ(ReadU16(rule.data(), 12), 0xFFFF);
  ApplyPropertiesToHRuleRecord(nullptr, 0xFFC9, rule.data(), rule.size(),
                               "Color=Blue GradientColor='Dark Red' FitToWindow=No No3DShadow=Yes", 0);
  // Blue is colour index 4 and Red is 2, the same numbers the rule renderer reads back as 'Blue'
  // and 'Red'.
  EXPECT_EQ(ReadU16(rule.data(), 12), 4);
  EXPECT_EQ(ReadU16(rule.data(), 14), 2);  // "Dark Red": RED is the whole word
  EXPECT_EQ(ReadU32(rule.data(), 4), 0x1u | 0x2u | 0x8u);
  // GradientColor=none drops 0x2 from the flags, so 0xB becomes 0x9 and the other bits stay.
  ApplyPropertiesToHRuleRecord(nullptr, 0xFFC9, rule.data(), rule.size(), "GradientColor=none", 0);
  EXPECT_EQ(ReadU32(rule.data(), 4), 0x1u | 0x8u);
  // A rule buffer too small is left alone.
  Record small(8, 0xEE);
  // Eight bytes cannot hold the colour indexes at 12 and 14, so even a fresh apply writes nothing.
  ApplyPropertiesToHRuleRecord(nullptr, 0xFFC9, small.data(), small.size(), "Color=Red", 1);
  EXPECT_EQ(small, Record(8, 0xEE));
}

// Signature 210 (0xD2) takes the colour record layout: byte 1 its length, the word at 2 its flags
// and bytes 4 to 6 red, green and blue, so Color=red gives flags 0x0001 and 255, 0, 0.
TEST(ApplyProperties, RuleColourRecord) {
  Record colour(14, 0xEE);
  ApplyPropertiesToHRuleRecord(nullptr, 210, colour.data(), colour.size(), "Color=red", 1);
  EXPECT_EQ(colour[0], 0xD2);
  EXPECT_EQ(colour[1], 8);
  EXPECT_EQ(ReadU16(colour.data(), 2), 0x0001);
  EXPECT_EQ(colour[4], 255);
  EXPECT_EQ(colour[5], 0);
  EXPECT_EQ(colour[6], 0);
  // A gradient grows the record from 8 to 14 bytes and adds 0x0010 to the flags; its own flags sit
  // at 8 and its colour from 10, so #00FF00 puts 255 in byte 11.
  ApplyPropertiesToHRuleRecord(nullptr, 210, colour.data(), colour.size(), "GradientColor=#00FF00", 0);
  EXPECT_EQ(colour[1], 14);
  EXPECT_EQ(ReadU16(colour.data(), 2), 0x0011);
  EXPECT_EQ(ReadU16(colour.data(), 8), 0x0001);
  EXPECT_EQ(colour[11], 255);
  // Color=system sets both 0x0001 and 0x0008 in the flags.
  ApplyPropertiesToHRuleRecord(nullptr, 210, colour.data(), colour.size(), "Color=system", 0);
  EXPECT_EQ(ReadU16(colour.data(), 2) & 0x0009, 0x0009);
  // A plain colour with no gradient clears the 0x0004 and 0x0008 bits and shrinks the length byte
  // back to 8.
  ApplyPropertiesToHRuleRecord(nullptr, 210, colour.data(), colour.size(), "Color=Red GradientColor=none", 0);
  EXPECT_EQ(ReadU16(colour.data(), 2) & 0x000C, 0);
  EXPECT_EQ(colour[1], 8);
  // An 8-byte buffer takes no gradient.
  Record eight(8, 0);
  // Even a fresh apply leaves the length byte at 8 when the buffer has no room for the gradient's
  // six bytes.
  ApplyPropertiesToHRuleRecord(nullptr, 210, eight.data(), eight.size(), "GradientColor=Red", 1);
  EXPECT_EQ(eight[1], 8);
}

// Code 12 makes the renderer write every rule key; applying that string to a zeroed record must
// give back the colour index, the gradient index (Yellow is 6) and the flags.
TEST(ApplyProperties, RuleRoundTripsThroughItsAttributeString) {
  Record rule(16, 0);
  ApplyPropertiesToHRuleRecord(nullptr, 0xFFC9, rule.data(), rule.size(), "Color=Blue GradientColor=Yellow", 1);
  CDRecordNode node;
  node.signature = 0xFFC9;
  node.length = 16;
  node.data = reinterpret_cast<char *>(rule.data());
  char text[256] = "";
  AttributeDoneRecord done;
  CalculateHRuleAttributesString(&node, text, sizeof text, 12, &done);
  Record again(16, 0);
  ApplyPropertiesToHRuleRecord(nullptr, 0xFFC9, again.data(), again.size(), text, 1);
  EXPECT_EQ(ReadU16(again.data(), 12), 4) << text;
  EXPECT_EQ(ReadU16(again.data(), 14), 6) << text;
  EXPECT_EQ(ReadU32(again.data(), 4), ReadU32(rule.data(), 4)) << text;
}

// Builds an id and name record: signature 0xFF7A, six text lengths as words from offset 4, the
// texts packed one after another from 26, and the word at 2 set to where the last text ends.
// capacity only sizes the buffer, leaving room for texts to grow.
Record IdName(const std::vector<std::string> &texts, size_t capacity) {
  Record record(capacity, 0);
  WriteU16(record.data(), 0, 0xFF7A);
  size_t at = 26;
  for (size_t i = 0; i < 6; ++i) {
    WriteU16(record.data(), 4 + 2 * i, static_cast<uint16_t>(texts[i].size()));
    std::memcpy(record.data() + at, texts[i].data(), texts[i].size());
    at += texts[i].size();
  }
  WriteU16(record.data(), 2, static_cast<uint16_t>(at));
  return record;
}

// Finds a text by adding the lengths of the texts before it to the base 26, so index 5 starts
// after all five others.
std::string TextOf(const Record &record, int index) {
  size_t at = 26;
  for (int i = 0; i < index; ++i) at += ReadU16(record.data(), 4 + 2 * i);
  return std::string(reinterpret_cast<const char *>(record.data()) + at, ReadU16(record.data(), 4 + 2 * index));
}

TEST(ApplyProperties, HtmlAttributesRecord) {
  Record old = IdName({"old", "cls", "", "", "", "nm"}, 64);
  Record record = old;
  record.resize(256);
  // With the prefix "Table", TableHTMLID replaces text 0 and TableName text 5, and the last
  // argument is added to text 4 with a space before it. The length at 2 follows the new texts: 26
  // + 6 + 3 + 8 + 3 = 46, and 1 is returned because a text changed.
  int changed = ApplyPropertiesToIDNAMERecord(nullptr, record.data(), record.size(), old.data(), "Table",
                                              "TableHTMLID='new id' TableName=alt", "extra=1");
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(TextOf(record, 0), "new id");
  EXPECT_EQ(TextOf(record, 1), "cls");
  EXPECT_EQ(TextOf(record, 4), " extra=1");
  EXPECT_EQ(TextOf(record, 5), "alt");
  EXPECT_EQ(ReadU16(record.data(), 2), 26 + 6 + 3 + 8 + 3);

  Record same = old;
  same.resize(256);
  // Width is not a key of this record, so no text changes and 0 is returned.
  EXPECT_EQ(ApplyPropertiesToIDNAMERecord(nullptr, same.data(), same.size(), old.data(), "", "Width=3", nullptr), 0);
  EXPECT_EQ(TextOf(same, 0), "old");
  // An empty value that shortens a text is a change; an empty text given again is not.
  EXPECT_EQ(ApplyPropertiesToIDNAMERecord(nullptr, same.data(), same.size(), nullptr, "", "HTMLStyle=", nullptr), 0);
  // TextOf finds text 5 from the lengths alone, so reading "nm" there shows its bytes moved down
  // to close the gap left by "cls".
  EXPECT_EQ(ApplyPropertiesToIDNAMERecord(nullptr, same.data(), same.size(), nullptr, "", "HTMLClass=", nullptr), 1);
  EXPECT_EQ(TextOf(same, 1), "");
  EXPECT_EQ(TextOf(same, 5), "nm");
}

// The buffer holds 40 bytes and the record uses 28 (26 plus "id"), so a 100-character style cannot
// fit: 0 is returned and not one byte changes.
TEST(ApplyProperties, HtmlAttributesThatDoNotFitAreRefused) {
  Record record = IdName({"id", "", "", "", "", ""}, 40);
  Record before = record;
  std::string properties = "HTMLStyle='" + std::string(100, 's') + "'";
  EXPECT_EQ(ApplyPropertiesToIDNAMERecord(nullptr, record.data(), record.size(), nullptr, "", properties.c_str(),
                                          nullptr),
            0);
  EXPECT_EQ(record, before);
  // Exactly filling the buffer is fine.
  properties = "HTMLStyle=" + std::string(12, 's');
  EXPECT_EQ(ApplyPropertiesToIDNAMERecord(nullptr, record.data(), record.size(), nullptr, "", properties.c_str(),
                                          nullptr),
            1);
  // 26 + 2 + 12 = 40, so the record now ends at the last byte of the buffer.
  EXPECT_EQ(ReadU16(record.data(), 2), 40);
}

// A pre-table record: signature 0xFFFB and a length of 44 with no name text; the default capacity
// of 44 leaves no room to add one.
Record PreTable(size_t capacity = 44) {
  Record record(capacity, 0);
  WriteU16(record.data(), 0, 0xFFFB);
  WriteU16(record.data(), 2, 44);
  return record;
}

// A fresh apply of many table keys; the bits from TableWidth, RowDisplay, Transition and
// BorderEffects land together in the double word at 4, and MinRowHeight=0.5 becomes 720 at 20,
// 1440 to the unit.
TEST(ApplyProperties, PreTable) {
  Record record = PreTable(64);
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFFFB, record.data(), record.size(),
                               "TableWidth=FIT_TO_WINDOW RowDisplay=ANIMATED Transition=CONTINUALLY "
                               "BorderEffects=DROP_SHADOW CellBorderColor=Red TableColorStyle=SOLID "
                               "TableBodyColor=#00FF00 MinRowHeight=0.5 TableName=Hello",
                               1);
  EXPECT_EQ(ReadU32(record.data(), 4), 0x1u | 0x40u | 0x4u | 0x20u);
  EXPECT_EQ(record[18], 2);
  EXPECT_EQ(ReadU16(record.data(), 20), 720);
  EXPECT_EQ(ReadU32(record.data(), 24), 0x00FF00u);
  // TableColor is not named, and the fresh record gets 0xC0C0C0 there; the cell border colour is a
  // flags word at 32 with red at 34.
  EXPECT_EQ(ReadU32(record.data(), 28), 0xC0C0C0u);
  EXPECT_EQ(ReadU16(record.data(), 32), 0x0001);
  EXPECT_EQ(record[34], 255);
  EXPECT_EQ(ReadU16(record.data(), 38), 6);   // five characters and a zero byte
  // The name is copied after the 44 fixed bytes and the record length grows by its 6 bytes to 50.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(record.data()) + 44, 6), std::string("Hello\0", 6));
  EXPECT_EQ(ReadU16(record.data(), 2), 50);

  // A call with 0 that names FIXED, Black and NONE clears every flag bit the first call set.
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFFFB, record.data(), record.size(),
                               "TableWidth=FIXED CellBorderColor=Black BorderEffects=NONE", 0);
  EXPECT_EQ(ReadU32(record.data(), 4), 0u);
}

// Byte 18 = 4 with 0x100 is a tabbed table with a tab side; TabSide replaces the bits under 0x700
// rather than adding to them, so 0x100 becomes 0x400.
TEST(ApplyProperties, PreTableTabsAndTableNameLimit) {
  Record record = PreTable();
  record[18] = 4;
  WriteU32(record.data(), 4, 0x100);
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFFFB, record.data(), record.size(), "TabSide=Right", 0);
  EXPECT_EQ(ReadU32(record.data(), 4) & 0x700, 0x400u);
  Record fresh = PreTable();
  // A fresh TabSide=Bottom also makes the table tabbed, writing 4 at byte 18.
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFFFB, fresh.data(), fresh.size(), "TabSide=Bottom", 1);
  EXPECT_EQ(fresh[18], 4);
  EXPECT_EQ(ReadU32(fresh.data(), 4) & 0x700, 0x200u);
  // The renderer's spelling of the programmable tabbed display reads back.
  Record programmable = PreTable();
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFFFB, programmable.data(), programmable.size(),
                               "RowDisplay=PROGRAMMABLE_TABBED", 0);
  // PROGRAMMABLE_TABBED writes 5 at 18 and adds 0x80 to the flags; BASIC afterwards removes 0x80
  // and leaves 0x08.
  EXPECT_EQ(programmable[18], 5);
  EXPECT_EQ(ReadU32(programmable.data(), 4), 0x88u);
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFFFB, programmable.data(), programmable.size(),
                               "RowDisplay=BASIC", 0);
  EXPECT_EQ(ReadU32(programmable.data(), 4), 0x08u);
  // A name longer than the buffer is refused; the record keeps its length.
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFFFB, record.data(), record.size(), "TableName=X", 0);
  // TableName=X needs two bytes past the 44 fixed ones, "X" and its zero, and this buffer has
  // none, so the name length at 38 stays 0.
  EXPECT_EQ(ReadU16(record.data(), 2), 44);
  EXPECT_EQ(ReadU16(record.data(), 38), 0);
}

// Code 29 asks the renderer for every pre-table key; applying that text to a fresh record must
// rebuild each byte, so RGB(1,2,3), RGB9,8,7 and the renderer's own spellings all have to parse
// back.
TEST(ApplyProperties, PreTableRoundTripsThroughItsAttributeString) {
  Record record = PreTable();
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFFFB, record.data(), record.size(),
                               "TableWidth=FIT_WITH_MARGINS RowDisplay=ANIMATED Transition=ONCE_ON_CLICK "
                               "TableColor=Blue TableBodyColor=RGB(1,2,3) CellBorderColor=RGB9,8,7",
                               1);
  char text[512] = "";
  AttributeDoneRecord done;
  CalculateTableAttributesPRETABLEString(record.data(), 44, text, sizeof text, 29, &done);
  Record again = PreTable();
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFFFB, again.data(), again.size(), text, 1);
  EXPECT_EQ(again, record) << text;
}

// A table-begin record has the one-byte signature 0xA3, its length in byte 1 and a flags word at
// 12. apply starts each call from the word the previous call left, so after the word becomes 0,
// TabSide=Left alone gives 0x0040.
TEST(ApplyProperties, TableBeginColourStyles) {
  Record begin(14, 0);
  begin[0] = 0xA3;
  begin[1] = 14;
  auto apply = [&](const char *properties, int fresh = 0) {
    ApplyPropertiesToTableRecord(nullptr, nullptr, 0xA3, begin.data(), begin.size(), properties, fresh);
    return ReadU16(begin.data(), 12);
  };
  EXPECT_EQ(apply("TableColorStyle=ALTERNATING_ROWS", 1), 0x0800);
  EXPECT_EQ(apply("TableColorStyle=SOLID"), 0x6F80);
  EXPECT_EQ(apply("TableColorStyle=NONE"), 0x0000);
  EXPECT_EQ(apply("TableWidth=FIT_TO_WINDOW RowDisplay=TABBED CellBorderStyle=Ridge"), 0x0001 | 0x0040 | 0x0008);
  EXPECT_EQ(apply("CellBorderStyle=Groove RowDisplay=BASIC"), 0x0001 | 0x0004);
  EXPECT_EQ(apply("CellBorderStyle=Solid TableWidth=FIXED"), 0x0000);
  EXPECT_EQ(apply("TabSide=Left"), 0x0040);
  // A nested table begins the same way; an unknown signature changes nothing.
  Record nested = begin;
  // The nested signature 0xCF uses the same flags word: FIT adds 0x0001 to the copied 0x0040.
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xCF, nested.data(), nested.size(), "TableWidth=FIT", 0);
  EXPECT_EQ(ReadU16(nested.data(), 12), 0x0041);
  Record other = begin;
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xA4, other.data(), other.size(), "TableWidth=FIT", 0);
  EXPECT_EQ(other, begin);
}

// A table-data extension record, signature 0xFF5C and 62 bytes, with 14 written at 40.
// TabIndent=0.25 becomes 360 at 14, 1440 to the unit, TabsEqual=yes writes 1 at 12, and the
// applier returns 0.
TEST(ApplyProperties, TableDataExtension) {
  Record record(62, 0);
  WriteU16(record.data(), 0, 0xFF5C);
  WriteU16(record.data(), 40, 14);
  EXPECT_EQ(ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFF5C, record.data(), record.size(),
                                         "TabIndent=0.25 TabsEqual=yes TabFont='Bold Red 14pt'", 1),
            0);
  EXPECT_EQ(ReadU16(record.data(), 14), 360);
  EXPECT_EQ(ReadU16(record.data(), 12), 1);
  // 'Bold Red 14pt' fills the tab font: face 1 at 48 as no face is named, style 0x01 at 49, colour
  // 2 at 50 and size 14 at 51, followed by a colour with flags 0x0001 at 56 and red 255 at 58.
  EXPECT_EQ(record[48], 1);
  EXPECT_EQ(record[49], 0x01);
  EXPECT_EQ(record[50], 2);
  EXPECT_EQ(record[51], 14);
  EXPECT_EQ(ReadU16(record.data(), 56), 0x0001);
  EXPECT_EQ(record[58], 255);
  record[51] = 0;
  // A call with 0 naming Italic replaces the style with 0x02 rather than adding it to Bold.
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFF5C, record.data(), record.size(), "TabFont=Italic", 0);
  EXPECT_EQ(record[49], 0x02);
  EXPECT_EQ(record[50], 2);    // a word that is no colour keeps the colour
  EXPECT_EQ(record[51], 10);   // a size of 0 becomes 10
  // Without the gate value the tab font is not there to set.
  Record plain(62, 0);
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFF5C, plain.data(), plain.size(), "TabFont=Bold", 1);
  EXPECT_EQ(plain[49], 0);
}

// The tab font's face is looked up in the face table of the item that the
// running operation's chunk works on.
TEST(ApplyProperties, TabFontFaceOfTheChunksItem) {
  vortan_test::ItemOnNote items;
  items.AddFace(5, "Arial");
  ZarnoRTChunk chunk(nullptr, items.item.get());
  // The face table holds face 5 named "Arial", and the applier reaches that item through
  // state.chunk, so byte 48 becomes 5 and the size byte 12.
  ChunkProcessState state;
  state.chunk = &chunk;
  Record record(62, 0);
  WriteU16(record.data(), 0, 0xFF5C);
  WriteU16(record.data(), 40, 14);
  EXPECT_EQ(ApplyPropertiesToTableRecord(nullptr, &state, 0xFF5C, record.data(), record.size(),
                                         "TabFont='Arial 12pt'", 1),
            0);
  EXPECT_EQ(record[48], 5);
  EXPECT_EQ(record[51], 12);
}

// A border record, signature 0xFFFC and 58 bytes: style at 8, four thicknesses from 10, effects at
// 22, shadow width at 24 and a colour whose flags are at 42. medium gives 4 to each side and
// BorderThicknessTop=9 wins over it at 10; the fresh record gets a shadow width of 12 and Blue
// puts 255 in byte 46.
TEST(ApplyProperties, Border) {
  Record border(58, 0);
  ApplyPropertiesToBorderRecord(nullptr, 0xFFFC, border.data(), border.size(),
                                "BorderThickness=medium BorderThicknessTop=9 BorderStyle=dashed BorderColor=Blue", 1);
  EXPECT_EQ(ReadU16(border.data(), 10), 9);
  EXPECT_EQ(ReadU16(border.data(), 12), 4);
  EXPECT_EQ(ReadU16(border.data(), 14), 4);
  EXPECT_EQ(ReadU16(border.data(), 16), 4);
  EXPECT_EQ(ReadU16(border.data(), 24), 12);
  EXPECT_EQ(ReadU16(border.data(), 8), 8);
  EXPECT_EQ(ReadU16(border.data(), 42), 0x0001);
  EXPECT_EQ(border[46], 255);
  ApplyPropertiesToBorderRecord(nullptr, 0xFFFC, border.data(), border.size(),
                                "BorderStyle=wavy BorderEffects=DROP_SHADOW BorderShadow=5 BorderThicknessLeft=thin",
                                0);
  EXPECT_EQ(ReadU16(border.data(), 8), 8);  // not one of the eleven styles
  EXPECT_EQ(ReadU16(border.data(), 22), 0x0001);
  // BorderShadow=5 replaces the shadow width and thin writes 2 for the left side at 12, while the
  // top keeps its 9.
  EXPECT_EQ(ReadU16(border.data(), 24), 5);
  EXPECT_EQ(ReadU16(border.data(), 12), 2);
  EXPECT_EQ(ReadU16(border.data(), 10), 9);
  // BorderEffects=NONE clears both the effect and the shadow width.
  ApplyPropertiesToBorderRecord(nullptr, 0xFFFC, border.data(), border.size(), "BorderEffects=NONE", 0);
  EXPECT_EQ(ReadU16(border.data(), 22), 0);
  EXPECT_EQ(ReadU16(border.data(), 24), 0);
  // Through the table applier, and refused for a short buffer.
  Record viaTable(58, 0);
  ApplyPropertiesToTableRecord(nullptr, nullptr, 0xFFFC, viaTable.data(), viaTable.size(), "BorderStyle=GROOVE", 1);
  // ApplyPropertiesToTableRecord passes a 0xFFFC record to the border layout; GROOVE writes 6 at
  // 8.
  EXPECT_EQ(ReadU16(viaTable.data(), 8), 6);
  Record small(40, 0);
  // Forty bytes are fewer than the border layout needs, so even a fresh apply writes nothing.
  ApplyPropertiesToBorderRecord(nullptr, 0xFFFC, small.data(), small.size(), "BorderStyle=GROOVE", 1);
  EXPECT_EQ(small, Record(40, 0));
  // The graphic applier given only null pointers returns 0.
  EXPECT_EQ(ApplyPropertiesToGraphicRecord(nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
