// labels: chunk foundation
//
// Paragraph definitions of equal layout, and the hotspot signature tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chunk/paragraph_consolidation.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/xml_generation.h"

namespace {

using L = corvel::CDPabDefinitionLayout;

struct Definition {
  uint16_t id = 1;
  uint16_t length = 82;
  uint16_t justification = 0;
  uint16_t lineSpacing = 0;
  uint16_t spacingAbove = 0;
  uint16_t spacingBelow = 0;
  uint16_t leftMargin = 1440;
  uint16_t rightMargin = 0;
  uint16_t firstLine = 1440;
  uint16_t tab = 720;
  uint16_t flags = 0x0100;
  uint16_t flags2 = 0x0494;
  uint16_t extension[6] = {1440, 0, 1440, 0, 0, 100};
};

// The record, exactly `length` bytes long.
std::vector<char> Record(const Definition &d) {
  // Builds a zeroed buffer of the full L::kSize, writes each field at its layout offset, then cuts
  // it to d.length, so a short length drops the fields past it. For example, length 70 drops all
  // six extension words, and 82 = 70 + 2 × 6 keeps them all.
  std::vector<char> record(L::kSize, 0);
  char *r = record.data();
  corvel::WriteU16(r, 0, CDPABDEFINITION);
  // The header's length is always d.length. A caller can still shorten the vector afterwards, and
  // then the header claims more bytes than the record holds.
  corvel::WriteU16(r, 2, d.length);
  corvel::WriteU16(r, L::kId, d.id);
  corvel::WriteU16(r, L::kJustification, d.justification);
  corvel::WriteU16(r, L::kLineSpacing, d.lineSpacing);
  corvel::WriteU16(r, L::kSpacingAbove, d.spacingAbove);
  corvel::WriteU16(r, L::kSpacingBelow, d.spacingBelow);
  corvel::WriteU16(r, L::kLeftMargin, d.leftMargin);
  corvel::WriteU16(r, L::kRightMargin, d.rightMargin);
  corvel::WriteU16(r, L::kFirstLineLeftMargin, d.firstLine);
  corvel::WriteU16(r, L::kTabPositions, d.tab);
  corvel::WriteU16(r, L::kFlags, d.flags);
  corvel::WriteU16(r, L::kFlags2, d.flags2);
  for (size_t i = 0; i < 6; ++i) corvel::WriteU16(r, L::kExtensionWords + 2 * i, d.extension[i]);
  record.resize(d.length);
  return record;
}

// Owns the record bytes in records_ and the node list in body_, whose nodes point into those
// bytes.
class Body {
 public:
  // Reserving keeps records_ from reallocating while up to 1024 records are added, so node data
  // pointers stay put.
  Body() { records_.reserve(1024); }
  ~Body() { corvel::FreeRecordList(&body_); }
  // Nodes hold exactly the record (no padding beyond it) so that a read past
  // a definition's length is caught.
  void Add(const std::vector<char> &record, uint16_t signature = CDPABDEFINITION) {
    records_.push_back(record);
    // The node length is the vector's real size, not the header field, so a truncated vector
    // reaches the code under test with fewer bytes than its header claims.
    auto *node = new CDRecordNode();
    node->signature = signature;
    node->length = static_cast<uint32_t>(records_.back().size());
    node->data = records_.back().data();
    corvel::AppendRecordNode(&body_, node);
  }
  void Add(const Definition &d) { Add(Record(d)); }
  BodyContext *body() { return &body_; }
  // The capacity must not exceed 256, the size of from and to. The pairs come back in the order
  // the search wrote them, each as (later id, earlier id).
  std::vector<std::pair<uint16_t, uint16_t>> Pairs(bool respectHidden = false, size_t capacity = 256) {
    uint16_t from[256] = {};
    uint16_t to[256] = {};
    const uint16_t count = corvel::FindEquivalentParagraphDefinitions(&body_, respectHidden, from, to, capacity);
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    for (uint16_t i = 0; i < count; ++i) pairs.emplace_back(from[i], to[i]);
    return pairs;
  }

 private:
  BodyContext body_;
  std::vector<std::vector<char>> records_;
};

using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;

// Pairs are grouped by the earlier id, then by the later id. Three equal definitions give (2,1),
// (3,1) and (3,2), and a capacity of 2 keeps only the first two.
TEST(ParagraphConsolidation, EqualLayoutsPairLaterWithEarlier) {
  Body none;
  EXPECT_TRUE(none.Pairs().empty());
  Body one;
  one.Add(Definition{});
  EXPECT_TRUE(one.Pairs().empty());

  Body three;
  for (uint16_t id : {1, 2, 3}) {
    Definition d;
    d.id = id;
    // The tabs are 720, 1440 and 2160 for ids 1 to 3, and the definitions still pair.
    d.tab = static_cast<uint16_t>(720 * id);  // tab stops are not compared
    three.Add(d);
  }
  // This node carries a full definition's bytes but a CDTEXT signature, and it adds no pair.
  three.Add(Record(Definition{}), CDTEXT);  // other records are passed over
  EXPECT_EQ(three.Pairs(), (Pairs{{2, 1}, {3, 1}, {3, 2}}));
  EXPECT_EQ(three.Pairs(false, 2), (Pairs{{2, 1}, {3, 1}}));
}

// Each row changes one field of a second definition, id 2, compares it with a default id 1, and
// states whether the two should pair.
TEST(ParagraphConsolidation, EachRenderedDifferenceKeepsDefinitionsApart) {
  struct Change {
    const char *name;
    void (*apply)(Definition *);
    bool paired;
  };
  const Change changes[] = {
      {"same id", [](Definition *d) { d->id = 1; }, false},
      {"length", [](Definition *d) { d->length = 70; }, false},
      {"justification", [](Definition *d) { d->justification = 3; }, false},
      {"extension bits", [](Definition *d) { d->flags2 ^= 0x0004; }, false},
      {"list style", [](Definition *d) { d->flags2 |= 0x0800; }, false},
      {"right to left", [](Definition *d) { d->flags2 |= 0x4000; }, false},
      {"numbered list", [](Definition *d) { d->flags |= 0x1000; }, false},
      // The output uses the plain margins where no extension word is in use.
      {"left margin", [](Definition *d) { d->leftMargin = 2880; }, false},
      {"right margin", [](Definition *d) { d->rightMargin = 720; }, false},
      {"first line", [](Definition *d) { d->firstLine = 2000; }, false},
      {"line spacing", [](Definition *d) { d->lineSpacing = 2; }, false},
      {"spacing above", [](Definition *d) { d->spacingAbove = 1; }, false},
      {"spacing below", [](Definition *d) { d->spacingBelow = 2; }, false},
      {"left offset", [](Definition *d) { d->extension[0] = 2000; }, false},
      {"first-line offset", [](Definition *d) { d->extension[2] = 2000; }, false},
      {"right percent", [](Definition *d) { d->extension[5] = 50; }, false},
      {"tab stop", [](Definition *d) { d->tab = 100; }, true},
      {"hide-when flag", [](Definition *d) { d->flags |= 0x0010; }, true},
      {"first-line offset 0 against 1440", [](Definition *d) { d->extension[2] = 0; }, true},
      {"unused left percent", [](Definition *d) { d->extension[1] = 7; }, true},
  };
  // Each row gets a fresh Body so rows cannot affect one another. The "same id" row expects no
  // pair even though the two layouts are identical.
  for (const Change &change : changes) {
    Body body;
    body.Add(Definition{});
    Definition other;
    other.id = 2;
    change.apply(&other);
    body.Add(other);
    EXPECT_EQ(body.Pairs().size(), change.paired ? 1u : 0u) << change.name;
  }
}

// With flag 0x0400 set on all three, id 2 differs only in spacing below and pairs with nothing. Id
// 3 pairs only with id 1.
TEST(ParagraphConsolidation, ListDefinitionsCompareSpacingToo) {
  Body body;
  Definition bulleted;
  bulleted.flags |= 0x0400;
  body.Add(bulleted);
  Definition spaced = bulleted;
  spaced.id = 2;
  spaced.spacingBelow = 2;
  body.Add(spaced);
  Definition same = bulleted;
  same.id = 3;
  body.Add(same);
  EXPECT_EQ(body.Pairs(), (Pairs{{3, 1}}));
}

// a and b both set flags2 bit 0x100, and their left offsets 700 and 900 pair. c lacks that bit and
// pairs with neither, even at 800, which lies between them.
TEST(ParagraphConsolidation, ToleratedExtensionDifferences) {
  Body body;
  Definition a;
  a.flags2 = 0x0494 | 0x0100;
  a.extension[0] = 700;
  body.Add(a);
  Definition b = a;
  b.id = 2;
  b.extension[0] = 900;  // both below an inch with the same 0x100 bit
  body.Add(b);
  Definition c = a;
  c.id = 3;
  c.flags2 = 0x0494;  // 0x100 differs
  c.extension[0] = 800;
  body.Add(c);
  EXPECT_EQ(body.Pairs(), (Pairs{{2, 1}}));

  // The right percents 0 and 100 still pair.
  Body percent;
  Definition p;
  p.extension[5] = 0;
  percent.Add(p);
  Definition q = p;
  q.id = 2;
  q.extension[5] = 100;  // neither within 1-99
  percent.Add(q);
  EXPECT_EQ(percent.Pairs(), (Pairs{{2, 1}}));
}

// Two definitions sharing flag 0x0800 pair only when hidden formulas are not respected. In the
// second body, a definition that alone sets 0x0040 also stops pairing once they are respected.
TEST(ParagraphConsolidation, HiddenFormulasAreNeverPairedWhenRespected) {
  Body body;
  Definition hidden;
  hidden.flags |= 0x0800;
  body.Add(hidden);
  Definition other = hidden;
  other.id = 2;
  body.Add(other);
  EXPECT_EQ(body.Pairs(false).size(), 1u);
  EXPECT_TRUE(body.Pairs(true).empty());

  Body flags;
  Definition plain;
  flags.Add(plain);
  Definition webHidden = plain;
  webHidden.id = 2;
  webHidden.flags |= 0x0040;
  flags.Add(webHidden);
  EXPECT_EQ(flags.Pairs(false).size(), 1u);
  EXPECT_TRUE(flags.Pairs(true).empty());
}

// The expected pairs are 1 with 2 and 3 with 4, but 70 never pairs with 74. Id 5 holds 40 bytes
// under an 82 header, and id 6 declares 20 bytes; neither pairs with anything.
TEST(ParagraphConsolidation, ShortDefinitionsAreReadOnlyAsFarAsTheyGo) {
  Body body;
  for (uint16_t id : {1, 2}) {
    Definition fixed;
    fixed.id = id;
    fixed.length = 70;  // no extension words: flags2 names them all the same
    body.Add(fixed);
  }
  for (uint16_t id : {3, 4}) {
    Definition partial;
    partial.id = id;
    partial.length = 74;  // two of the six words
    body.Add(partial);
  }
  Definition truncated;
  truncated.id = 5;
  std::vector<char> record = Record(truncated);
  record.resize(40);  // the node holds less than its header says
  body.Add(record);
  Definition tiny;
  tiny.id = 6;
  tiny.length = 20;
  body.Add(tiny);
  EXPECT_EQ(body.Pairs(), (Pairs{{2, 1}, {4, 3}}));
}

// Only the first 256 definitions are compared, and the output stops at 256 pairs.
TEST(ParagraphConsolidation, AtMost256DefinitionsAndPairs) {
  Body body;
  for (uint16_t id = 1; id <= 300; ++id) {
    Definition d;
    d.id = id;
    body.Add(d);
  }
  const Pairs pairs = body.Pairs();
  // Slots 0 to 254 hold the 255 pairs (2,1) through (256,1), and the last slot is the first pair
  // found for the earlier id 2.
  ASSERT_EQ(pairs.size(), 256u);
  EXPECT_EQ(pairs.front(), std::make_pair(uint16_t{2}, uint16_t{1}));
  EXPECT_EQ(pairs[254], std::make_pair(uint16_t{256}, uint16_t{1}));
  EXPECT_EQ(pairs.back(), std::make_pair(uint16_t{3}, uint16_t{2}));

  // Definitions after the 256th are never looked at.
  Body late;
  for (uint16_t id = 1; id <= 256; ++id) {
    Definition d;
    d.id = id;
    d.leftMargin = static_cast<uint16_t>(1440 + id);
    late.Add(d);
  }
  Definition copy;
  copy.id = 999;
  copy.leftMargin = 1441;
  late.Add(copy);
  EXPECT_TRUE(late.Pairs().empty());
}

// The engine's entry: the records are the cached list of the generated
// chunk's item, and the context's own option says whether hide-when formulas
// keep definitions apart.
TEST(ParagraphConsolidation, FillsTheGenerationContextsTable) {
  // Ids 4 and 7 are equal and both carry 0x0800, so they pair only while hidden formulas are not
  // respected.
  Body body;
  for (uint16_t id : {4, 7}) {
    Definition d;
    d.id = id;
    d.flags = static_cast<uint16_t>(d.flags | 0x0800);  // a hide-when formula
    body.Add(d);
  }
  // The test needs item to create its own context here, since the records are attached through
  // item.context.
  ZarnoRTItem item(nullptr);
  ASSERT_NE(item.context, nullptr);
  ZarnoRTChunk chunk(nullptr, &item);
  auto context = std::make_unique<XMLGenerationContext>();
  context->pabidMapCount = 99;
  // With neither chunk nor item the call returns 0 and resets the count from 99 to 0.
  EXPECT_EQ(ConsolidateParagraphForXML(nullptr, context.get()), 0);
  EXPECT_EQ(context->pabidMapCount, 0);  // no chunk and no item: nothing paired

  // The chunk was built over item, so setting context->chunk reaches this fixture's records
  // through item.context->cachedBody.
  item.context->cachedBody = body.body();
  context->chunk = &chunk;
  EXPECT_EQ(ConsolidateParagraphForXML(nullptr, context.get()), 0);
  ASSERT_EQ(context->pabidMapCount, 1);
  // The later id 7 maps to the earlier id 4.
  EXPECT_EQ(context->pabidMapFrom[0], 7);
  EXPECT_EQ(context->pabidMapTo[0], 4);

  // Setting this option keeps the two 0x0800 definitions apart, and the count drops back to 0.
  context->layoutOptions |= corvel::kLayoutRespectHiddenFormulas;
  EXPECT_EQ(ConsolidateParagraphForXML(nullptr, context.get()), 0);
  EXPECT_EQ(context->pabidMapCount, 0);

  // The item alone (no chunk) leads to the same records.
  context->layoutOptions = 0;
  context->chunk = nullptr;
  context->item = &item;
  EXPECT_EQ(ConsolidateParagraphForXML(nullptr, context.get()), 0);
  EXPECT_EQ(context->pabidMapCount, 1);
  // Cleared so that item no longer points at the list that Body's destructor releases.
  item.context->cachedBody = nullptr;  // the list belongs to the fixture
  // A null context also returns 0.
  EXPECT_EQ(ConsolidateParagraphForXML(nullptr, nullptr), 0);
}

// Four values count only as begins and three only as ends, and all seven are valid signatures. The
// six values in the last loop are neither.
TEST(HotspotSignatures, BeginsAndEnds) {
  for (uint16_t begin : {0xFF74, 0xFF7E, 0xFFA9, 0xFFAD}) {
    EXPECT_EQ(EqualsValidHotspotBegin(begin), 1) << begin;
    EXPECT_EQ(EqualsValidHotspotEnd(begin), 0) << begin;
    EXPECT_EQ(EqualsValidHotspotSignature(begin), 1) << begin;
  }
  for (uint16_t end : {0x7F, 0xAA, 0xAE}) {
    EXPECT_EQ(EqualsValidHotspotEnd(end), 1) << end;
    EXPECT_EQ(EqualsValidHotspotBegin(end), 0) << end;
    EXPECT_EQ(EqualsValidHotspotSignature(end), 1) << end;
  }
  for (uint16_t other : {0x0000, 0x00AD, 0xFFAE, 0xFF85, 0x81, 0xFFFF}) {
    EXPECT_EQ(EqualsValidHotspotSignature(other), 0) << other;
  }
}

}  // namespace
