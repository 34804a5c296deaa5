// labels: links
// Layers, image-resource pictures, storage links and pass-thru text written
// by their generators, checked record by record and walked as a stored item
// value.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/link_generators.h"
#include "generator_harness.h"

namespace {

using namespace generator_test;


// A LengthValue at `at`: flags, amount (as the double's high word), unit.
std::vector<Field> Length(size_t at, double amount, uint8_t unit) {
  // Only the high 32 bits of the little-endian double are checked, at at + 6. For 10.0, whose bits
  // are 0x4024000000000000, that is 0x40240000. Whole amounts like these have a zero low word.
  uint8_t bytes[8];
  corvel::WriteF64(bytes, 0, amount);
  return {{at, 2, 0}, {at + 2 + 4, 4, corvel::ReadU32(bytes, 4)}, {at + 10, 1, unit}};
}
// Concatenates the field lists in order. Duplicate offsets are kept as they are.
std::vector<Field> Join(std::vector<std::vector<Field>> parts) {
  std::vector<Field> all;
  for (auto &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The records follow a fixed order: begin, layer, positioning, a 100 × 100 box in unit 2, the
// caller's middle records, then the paragraph, its definition and reference, the text and the end.
// The text record's length is 8 + text size.
std::vector<Expect> LayerRecords(std::vector<Field> positioning, std::vector<Expect> middle, const std::string &text) {
  std::vector<Expect> records = {Begin(CDLAYER), {CDLAYER, 18, {}, ""}};
  std::vector<Expect> tail = {
      {CDPOSITIONING, 72, positioning, ""},
      {CDBOXSIZE, 90, Join({Length(2, 100, 2), Length(14, 100, 2)}), ""}};
  records.insert(records.end(), tail.begin(), tail.end());
  records.insert(records.end(), middle.begin(), middle.end());
  std::vector<Expect> end = {{CDPARAGRAPH, 2, {}, ""},
                             {CDPABDEFINITION, 90, {{4, 2, 2}}, ""},
                             {CDPABREFERENCE, 4, {{2, 2, 2}}, ""},
                             {CDTEXT, static_cast<uint32_t>(8 + text.size()), {}, text},
                             End(CDLAYER)};
  records.insert(records.end(), end.begin(), end.end());
  return records;
}

// The resource length is 34 plus the image name, and offset 12 holds the name's length. "bg.gif"
// gives 40 and 6.
std::vector<Expect> BackgroundRecords(const std::string &image) {
  return {Begin(CDBACKGROUNDPROPERTIES),
          {CDRESOURCE, static_cast<uint32_t>(34 + image.size()),
           {{4, 4, 0}, {8, 2, 3}, {10, 2, 19}, {12, 2, static_cast<uint32_t>(image.size())}}, image},
          {CDBACKGROUNDPROPERTIES, 44, {{2, 1, 2}}, ""},
          End(CDBACKGROUNDPROPERTIES)};
}

// The fixed 40 appears as offset 6 of the graphic and offset 8 of the image header. The alt text
// "alt" gives an alt-text record of length 15, with 3 at offset 4.
ZarnoStatus Picture(Harness &h, const char *name, const char *properties, const char *align, const char *hspace,
                    const char *vspace) {
  return GenerateResource(3, 19, name, properties, 0, h.state.get(), 40, 0, "alt", align, hspace, vspace, "2");
}

const std::vector<Case> &Cases() {
  static const std::vector<Case> cases = {
      {"layer from its position text",
       [](Harness &h) { return GenerateLayer(5, h.state.get(), "", "10px;;20px"); },
       LayerRecords(Join({{{2, 1, 1}, {4, 4, 5}}, Length(8, 10, 2), Length(20, 20, 2)}), {}, "")},
      {"layer keys override the position text",
       [](Harness &h) {
         // top=3px and left=5px replace the position text. Scheme=relative makes byte 2 equal 2
         // instead of 1, and Text=Hi becomes the closing text.
         return GenerateLayer(0, h.state.get(), "Scheme=relative top=3px left=5px Text=Hi", "10px;20px");
       },
       LayerRecords(Join({{{2, 1, 2}}, Length(8, 3, 2), Length(20, 5, 2)}), {}, "Hi")},
      {"layer with a background image",
       [](Harness &h) {
         return GenerateLayer(0, h.state.get(), "BackgroundImage=bg.gif BackgroundRepeat=vertical", nullptr);
       },
       LayerRecords({{2, 1, 1}}, BackgroundRecords("bg.gif"), "")},
      {"background-image= is BackgroundImage=",
       [](Harness &h) {
         // The lower-case hyphenated key gives exactly the same records as BackgroundImage=.
         return GenerateLayer(0, h.state.get(), "background-image=bg.gif BackgroundRepeat=vertical", nullptr);
       },
       LayerRecords({{2, 1, 1}}, BackgroundRecords("bg.gif"), "")},
      {"resource picture",
       [](Harness &h) {
         // The resource keeps only "logo.gif" (8 characters). The hspace and vspace values become
         // 24 characters of attribute text in a CDIDNAME.
         return Picture(h, "logo.gif?open", "Caption=Logo CaptionPosition=center WrapText=WRAP", nullptr, "5", "5px");
       },
       {Begin(CDGRAPHIC),
        {CDGRAPHIC, 28, {{6, 2, 40}, {8, 2, 0}, {24, 1, 2}, {25, 1, 3}}, ""},
        {CDIMAGEHEADER, 28, {{6, 2, 1}, {8, 2, 40}, {10, 2, 100}}, ""},
        {CDALTTEXT, 15, {{4, 2, 3}}, "alt"},
        {CDBORDER, 58, {{8, 2, 1}, {10, 2, 2}, {16, 2, 2}}, ""},
        {CDCAPTION, 32, {{4, 2, 4}, {6, 1, 1}, {10, 1, 10}, {11, 2, 8}}, "Logo"},
        {CDHALIGN, 4, {{2, 2, 0}}, ""},
        {CDRESOURCE, 34 + 8, {{8, 2, 3}, {10, 2, 19}, {12, 2, 8}}, "logo.gif"},
        {CDIDNAME, 26 + 24, {{12, 2, 24}}, "hspace='5' vspace='5px' "},
        End(CDGRAPHIC)}},
      {"hspace that is no number adds nothing to the page",
       [](Harness &h) { return Picture(h, "a", "", "bottom", "5' onload='x()", nullptr); },
       {Begin(CDGRAPHIC), {CDGRAPHIC, 28, {{25, 1, 1}}, ""}, {CDIMAGEHEADER, 28, {}, ""},
        {CDALTTEXT, 15, {}, "alt"}, {CDBORDER, 58, {}, ""}, {CDVALIGN, 4, {{2, 2, 5}}, ""},
        {CDRESOURCE, 35, {}, "a"}, End(CDGRAPHIC)}},
      {"cell background",
       [](Harness &h) {
         // With 1 as the fifth argument, the cell form is written: CDCELLIMAGE and CDIMAGEREPEAT.
         // FilePath "img" adds 3 bytes, and the low eight hex digits of ReplicaID appear as
         // 0x89ABCDEF at offset 29.
         return GenerateResource(3, 19, "cell.gif", "FilePath=img Repeat=center ReplicaID=0123456789ABCDEF", 1,
                                 h.state.get(), 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       {{CDCELLIMAGE, 34 + 3 + 8, {{4, 4, 8}, {8, 2, 3}, {10, 2, 19}, {16, 2, 3}, {29, 4, 0x89ABCDEF}}, "cell.gif"},
        {CDIMAGEREPEAT, 10, {{4, 1, 6}}, ""}}},
      {"storage link",
       [](Harness &h) {
         // An empty text record comes first. The URL is zero-terminated, so its length is 15.
         // ImageWidth 7 appears at bitmap offset 22, and the height is 100 when none is given.
         return GenerateStorageLink(2, "http://x/a.gif", "LoadType=Deferred ImageWidth=7 WrapText=ALIGN_BOTTOM",
                                    h.state.get());
       },
       {{CDTEXT, 8, {}, ""},
        Begin(CDGRAPHIC),
        {CDGRAPHIC, 28, {{24, 1, 2}, {25, 1, 0}}, ""},
        {CDSTORAGELINK, 24 + 15, {{4, 2, 4}, {6, 2, 1}, {10, 2, 15}}, Z("http://x/a.gif")},
        {CDBITMAPHEADER, 38, {{22, 2, 7}, {24, 2, 100}}, ""},
        {CDVALIGN, 4, {{2, 2, 5}}, ""},
        End(CDGRAPHIC)}},
      {"two pass-thru texts in a row",
       [](Harness &h) {
         // With 4 as its count, the second call writes only "</b>". A second pass-thru text in a
         // row does not repeat CDHTMLBEGIN.
         ZarnoStatus status = GeneratePassthruText("<b>", 0, h.state.get());
         return status != 0 ? status : GeneratePassthruText("</b>x", 4, h.state.get());
       },
       {{CDHTMLBEGIN, 8, {}, ""}, {CDTEXT, 11, {}, "<b>"}, {CDTEXT, 12, {}, "</b>"}}},
  };
  return cases;
}

TEST(LayerResourceGenerators, WriteTheirRecordsFieldByField) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    // Each case gets a new harness, so records from one case never appear in the next.
    Harness h;
    CheckCall(h, c.call(h), c.records);
  }
}

TEST(LayerResourceGenerators, NameIsLeftAsGiven) {
  Harness h;
  // A writable array shows that the "?open" suffix is dropped from the resource without cutting
  // the caller's string.
  char name[] = "logo.gif?open";
  ASSERT_EQ(Picture(h, name, "", nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(name, "logo.gif?open");
}

TEST(LayerResourceGenerators, WhatIsNotWritten) {
  {
    Harness h;
    // With 2 in place of 19, the call succeeds and writes no records at all.
    EXPECT_EQ(GenerateResource(3, 2, "x", "", 0, h.state.get(), 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(h.Written().empty());
  }
  {
    // The inline form copies the resource's own records (outside an image
    // append there are none) instead of referring to it.
    Harness h;
    EXPECT_EQ(Picture(h, "x", "MakeInLine=Yes", nullptr, nullptr, nullptr), 0);
    const std::vector<uint16_t> written = h.Signatures();
    for (uint16_t signature : {CDGRAPHIC, CDIMAGEHEADER, CDRESOURCE}) {
      EXPECT_EQ(std::count(written.begin(), written.end(), signature), 0) << signature;
    }
    // Only a single begin record remains.
    EXPECT_EQ(std::count(written.begin(), written.end(), CDBEGIN), 1);
  }
}

TEST(LayerResourceGenerators, LongTexts) {
  const std::string big(10000, 'n');
  Harness h;
  const std::string properties = "Caption='" + big + "' AltText='" + big + "'";
  // Name, caption and alt text of 10,000 characters each must still form records that walk back as
  // a valid item value, one walked record for each written record.
  ASSERT_EQ(Picture(h, big.c_str(), properties.c_str(), nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(GenerateStorageLink(1, big.c_str(), "", h.state.get()), 0);
  size_t walked = 0;
  EXPECT_EQ(WalkWritten(h, &walked), 0);
  EXPECT_EQ(walked, h.Written().size());
  const std::string huge(70000, 'h');
  Harness other;
  // A 70,000-character URL returns 1028 and writes nothing.
  EXPECT_EQ(GenerateStorageLink(1, huge.c_str(), "", other.state.get()), 1028);
  EXPECT_TRUE(other.Written().empty());
}

}  // namespace
