// Actions on a target's properties: GetTargetProperties (2436) describing
// tables, fields, graphics and layers, and action 2437 applying a property
// string to a target's records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../chunk/chunk_fixture.h"
#include "../foundation/corpus_items.h"
#include "corvel/chunk_tables.h"

namespace {

using namespace engine_test;

// A fixture name only; ChunkOnNote supplies Connect, Define and Body.
class TargetProperties : public chunk_test::ChunkOnNote {};

// A field record named `name` (no formulas); `claimed` overrides the name
// length word.
Bytes Field(const std::string &name, int claimed = -1) {
  // The name starts at offset 36, right after the fixed part, with no terminator. A claimed length
  // larger than the name makes the length word reach past the record's end.
  Bytes record = Header(corvel::CDHeaderForm::kWord, CDFIELD, static_cast<uint32_t>(36 + name.size()));
  corvel::WriteU16(record.data(), 30, static_cast<uint16_t>(claimed < 0 ? name.size() : claimed));
  std::memcpy(record.data() + 36, name.data(), name.size());
  return record;
}

// The attributes record sits between the image header and the graphic's end, with text on both
// sides of the graphic.
std::vector<Bytes> GraphicWith(const Bytes &attributes) {
  return {Definition(1), Reference(1), Text("before"), Begin(CDGRAPHIC), Graphic(), ImageHeader(),
          attributes,    End(CDGRAPHIC), Text("after")};
}

// The texts of the first HTML attributes record of the item.
std::vector<std::string> AttributeTextsOf(const std::string &value) {
  // Starts at 2, past the two bytes that come before the first record in the value.
  size_t at = 2;
  while (at < value.size()) {
    corvel::CDRecordHeader header;
    // Stops on an unreadable header or on a zero length, since a zero length would never move the
    // scan forward.
    if (!corvel::ReadCDHeader(value.data() + at, value.size() - at, &header) || header.length == 0) break;
    if (header.signature == CDIDNAME) {
      std::vector<std::string> texts;
      // Six length words at offsets 4 to 14 give the sizes of six texts stored back to back from
      // offset 26. For lengths 3, 4, 0 the texts span bytes 26–28 and 29–32, and the third is
      // empty.
      size_t text = at + 26;
      for (size_t i = 0; i < 6; ++i) {
        const uint16_t length = corvel::ReadU16(value.data(), at + 4 + 2 * i);
        texts.emplace_back(value.data() + text, length);
        text += length;
      }
      return texts;
    }
    // Records are padded, so the next one starts at the padded length.
    at += corvel::PaddedRecordLength(header.length);
  }
  // An item with no attributes record yields an empty list, which never equals six texts.
  return {};
}

TEST_F(TargetProperties, FieldName) {
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("a"), Field("Total"), Text("b")}, "Everything");
  EXPECT_STREQ(chunk->GetTargetProperties("Field", ""), "Fieldname=Total");
  EXPECT_EQ(chunk->status, 0);
}

TEST_F(TargetProperties, DamagedFieldIsAnError) {
  ZarnoRTChunk *chunk =
      Connect({Definition(1), Reference(1), Text("a"), Field("Total", 500), Text("b")}, "Everything");
  // A claimed length of 500 runs past a 41-byte record. The result is an empty answer and the
  // damaged status, with nothing read beyond the record.
  EXPECT_STREQ(chunk->GetTargetProperties("Field", ""), "");
  EXPECT_EQ(chunk->status, corvel::kStatusRecordDamaged);
}

TEST_F(TargetProperties, GraphicAttributes) {
  ZarnoRTChunk *chunk =
      Connect(GraphicWith(IdNameRecord(CDIDNAME, {"pic", "wide", "", "Old title", "", ""})), "Graphic 1");
  const std::string text = chunk->GetTargetProperties("Graphic", "");
  EXPECT_NE(text.find("pic"), std::string::npos) << text;
  EXPECT_NE(text.find("Old title"), std::string::npos) << text;
}

TEST_F(TargetProperties, TitleAloneKeepsTheOtherTexts) {
  ZarnoRTChunk *chunk =
      Connect(GraphicWith(IdNameRecord(CDIDNAME, {"pic", "wide", "color:red", "Old title", "data-x", "n1"})), "Graphic 1");
  // Only the title is given; the check below requires the other five texts to stay unchanged and
  // in place.
  chunk->AlterRichText(kActionSetTargetProperties, kTargetGraphic, 0, 0, 0, "GraphicHTMLTitle=New", nullptr, nullptr,
                       nullptr);
  EXPECT_EQ(chunk->status, 0);
  const std::vector<std::string> values = Body();
  // After the change the item still fits in one value.
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(AttributeTextsOf(values[0]),
            (std::vector<std::string>{"pic", "wide", "color:red", "New", "data-x", "n1"}));
}

// Texts of several kilobytes each give a record far longer than a text area.
TEST_F(TargetProperties, RecordsGrowPastTheTextAreas) {
  // A 3000-character style, then 4000 characters of other text at set time: the rewritten record
  // holds over 7000 bytes of text.
  const std::string oldStyle(3000, 's');
  ZarnoRTChunk *chunk = Connect(GraphicWith(IdNameRecord(CDIDNAME, {"pic", "", oldStyle, "", "", ""})), "Graphic 1");
  const std::string other(4000, 'o');
  const std::string properties = "GraphicHTMLOther=" + other + " GraphicHTMLTitle=T";
  chunk->AlterRichText(kActionSetTargetProperties, kTargetGraphic, 0, 0, 0, properties.c_str(), nullptr, nullptr,
                       nullptr);
  EXPECT_EQ(chunk->status, 0);
  const std::vector<std::string> values = Body();
  ASSERT_EQ(values.size(), 1u);
  const std::vector<std::string> texts = AttributeTextsOf(values[0]);
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[2], oldStyle);
  EXPECT_EQ(texts[3], "T");
  EXPECT_EQ(texts[4], other);
}

TEST_F(TargetProperties, AltTextAndCaption) {
  // The record is the header, then a 12-byte fixed part, then the 3-byte text; word 4 holds the
  // text length.
  Bytes alt = Header(corvel::CDHeaderForm::kWord, CDALTTEXT, 12 + 3);
  corvel::WriteU16(alt.data(), 4, 3);
  std::memcpy(alt.data() + 12, "old", 3);
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("x"), Begin(CDGRAPHIC), Graphic(), ImageHeader(),
                                 alt, End(CDGRAPHIC), Text("y")},
                                "Graphic 1");
  chunk->AlterRichText(kActionSetTargetProperties, kTargetGraphic, 0, 0, 0, "AltText='A longer text'", nullptr,
                       nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  // Reads back through a newly defined chunk on the same target, so the answer comes from the
  // records as written.
  ZarnoRTChunk *again = Define("Graphic 1");
  EXPECT_NE(std::string(again->GetTargetProperties("Graphic", "")).find("A longer text"), std::string::npos);
}

// Every table, graphic, field and layer of the real items is described
// without error.
TEST_F(TargetProperties, RealItems) {
  const std::string dir = record_test::CorpusCdDir();
  // Without the corpus folder the test is skipped instead of failed.
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found; skipping the real items";
  size_t described = 0;
  for (const record_test::CorpusItem &corpus : record_test::LoadCorpusItems(dir)) {
    // Leaves out items that would pass the value limit once two more records are added, and items
    // whose name contains "_Fonts_".
    if (corpus.records.size() + 2 > corvel::kItemValueLimit || corpus.name.find("_Fonts_") != std::string::npos) {
      continue;
    }
    const std::string value = chunk_test::CorpusValue(corpus.records);
    SCOPED_TRACE(corpus.name);
    // Each item gets a fresh note.
    TearDown();
    SetUp();
    ASSERT_NE(Connect(value, "Everything"), nullptr);
    for (const char *type : {"Table", "Graphic", "Field", "Layer", "HorizontalRule"}) {
      ZarnoRTChunk *chunk = Define((std::string(type) + " 1").c_str());
      // A type absent from the item is skipped and not counted.
      if (chunk->Exists() == 0) continue;
      const std::string text = chunk->GetTargetProperties(type, "");
      EXPECT_EQ(chunk->status, 0) << type;
      // Tables and fields must give some text; graphics, layers and rules may give none.
      if (std::strcmp(type, "Table") == 0 || std::strcmp(type, "Field") == 0) {
        EXPECT_FALSE(text.empty()) << type;
      }
      ++described;
    }
    // Describing a target must leave the stored value byte for byte as it was.
    EXPECT_EQ(Body(), std::vector<std::string>{value});
  }
  // Fails if the corpus held no target at all, which would otherwise let the test pass without
  // checking anything.
  EXPECT_GT(described, 0u);
}

}  // namespace
