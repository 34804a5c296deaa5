// The removal actions: hotspots, links, sections and fields leave a chunk
// while the text around and inside them stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "../chunk/chunk_fixture.h"
#include "../foundation/corpus_items.h"
#include "corvel/chunk_tables.h"

namespace {

using namespace engine_test;

// Reads the note's item back after each removal through Body() and reduces it to record signatures
// and text, so a test can count what left and check what stayed.
class Removals : public chunk_test::ChunkOnNote {
 protected:
  // The signatures and texts of the item after the operation.
  std::vector<uint16_t> Records() {
    // Signatures of every value of the item are joined in order, so counts cover records spread
    // over several values.
    const std::vector<std::string> values = Body();
    std::vector<uint16_t> all;
    for (const std::string &value : values) {
      std::vector<uint16_t> part = chunk_test::Signatures(value);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }
  std::string Texts() {
    std::string texts;
    for (const std::string &value : Body()) {
      // Starts at byte 2 of each value, the same start the name walk in FieldsOfRealForms uses. It
      // stops at an unreadable header or a zero length instead of looping in place.
      size_t at = 2;
      while (at < value.size()) {
        corvel::CDRecordHeader header;
        if (!corvel::ReadCDHeader(value.data() + at, value.size() - at, &header) || header.length == 0) break;
        // Empty text records may be merged away by the writer.
        if (header.signature == CDTEXT && header.length > 8) texts.append(value, at + 8, header.length - 8).append("|");
        // Records sit at padded lengths, so the next header is found at the padded length, not the
        // raw one.
        at += corvel::PaddedRecordLength(header.length);
      }
    }
    return texts;
  }
  size_t Count(uint16_t signature) {
    const std::vector<uint16_t> records = Records();
    return static_cast<size_t>(std::count(records.begin(), records.end(), signature));
  }
};

// A field record of 36 bytes plus the name, with the name's length in the word at 30 and its bytes
// at 36. The real-form walk finds names at 36 plus the words at 22, 24 and 28, so this layout
// matches it while those words are zero.
Bytes Field(const std::string &name) {
  Bytes record = Header(corvel::CDHeaderForm::kWord, CDFIELD, static_cast<uint32_t>(36 + name.size()));
  corvel::WriteU16(record.data(), 30, static_cast<uint16_t>(name.size()));
  std::memcpy(record.data() + 36, name.data(), name.size());
  return record;
}

Bytes FieldFlags() { return Header(corvel::CDHeaderForm::kWord, CDFIELDFLAGS, 20); }
Bytes Bar() { return Header(corvel::CDHeaderForm::kWord, CDBAR, 20); }
Bytes Doclink() { return Header(corvel::CDHeaderForm::kWord, CDDOCLINK, 40); }

// Five records per field, one each of begin, flags, field, id name and end. This is why
// FieldsByName can expect the same count of each kind.
std::vector<Bytes> FieldGroup(const std::string &name) {
  return {Begin(CDFIELD), FieldFlags(), Field(name), chunk_test::IdName(name + "-id"), End(CDFIELD)};
}

// Four linked constructs with text between them: bracketed hotspots of types 11 and 32, a
// bracketed doclink, and an unbracketed hotspot of type 3. The texts "a" to "e" mark where each
// one sat.
std::vector<Bytes> Links() {
  std::vector<Bytes> records = {Definition(1), Reference(1), Text("a")};
  chunk_test::Add(&records, {Begin(CDHOTSPOTBEGIN), HotspotBegin(11, 0x1000), Text("url"), HotspotEnd(),
                             End(CDHOTSPOTEND)});
  chunk_test::Add(&records, {Text("b"), Begin(CDHOTSPOTBEGIN), HotspotBegin(32), Text("resource"), HotspotEnd(),
                             End(CDHOTSPOTEND)});
  chunk_test::Add(&records, {Text("c"), Begin(CDDOCLINK), Doclink(), End(CDDOCLINK), Text("d")});
  chunk_test::Add(&records, {HotspotBegin(3), Text("button"), HotspotEnd(), Text("e")});
  return records;
}

TEST_F(Removals, HotspotsGoTheirTextStays) {
  ZarnoRTChunk *chunk = Connect(Links(), "Everything");
  // Every bracket, hotspot begin and end, and doclink goes, the unbracketed type 3 hotspot too,
  // while all eight texts keep their order.
  EXPECT_EQ(chunk->RemoveHotspots(), 0);
  EXPECT_EQ(Count(CDHOTSPOTBEGIN) + Count(CDHOTSPOTEND) + Count(CDBEGIN) + Count(CDEND) + Count(CDDOCLINK), 0u);
  EXPECT_EQ(Texts(), "a|url|b|resource|c|d|button|e|");
}

TEST_F(Removals, LinksKeepingURLs) {
  ZarnoRTChunk *chunk = Connect(Links(), "Everything");
  // Argument 1 keeps the type 11 hotspot with its begin bracket, and also the type 3 hotspot. So
  // two hotspot begins and one CDBEGIN remain.
  EXPECT_EQ(chunk->RemoveLinks(1), 0);
  // The URL link and the button stay; the resource link and the doclink go.
  EXPECT_EQ(Count(CDHOTSPOTBEGIN), 2u);
  EXPECT_EQ(Count(CDDOCLINK), 0u);
  EXPECT_EQ(Count(CDBEGIN), 1u);
  EXPECT_EQ(Texts(), "a|url|b|resource|c|d|button|e|");
}

TEST_F(Removals, EveryLink) {
  ZarnoRTChunk *chunk = Connect(Links(), "Everything");
  // Argument 0 takes the type 11 hotspot as well. Only the unbracketed type 3 hotspot remains, and
  // with it no bracket at all.
  EXPECT_EQ(chunk->RemoveLinks(0), 0);
  EXPECT_EQ(Count(CDHOTSPOTBEGIN), 1u);  // the button
  EXPECT_EQ(Count(CDBEGIN) + Count(CDEND), 0u);
  EXPECT_EQ(Texts(), "a|url|b|resource|c|d|button|e|");
}

// A doclink written with its link begin and note-link resource ahead of the
// hotspot goes whole, from its begin record to its end record.
TEST_F(Removals, ALinkWithItsLinkBeginAndResourceGoesWhole) {
  Bytes resource = Header(corvel::CDHeaderForm::kWord, CDRESOURCE, 34);
  corvel::WriteU16(resource.data(), 8, 2);  // a note link
  std::vector<Bytes> records = {Definition(1), Reference(1), Text("a")};
  chunk_test::Add(&records, {Begin(CDHOTSPOTBEGIN), Header(corvel::CDHeaderForm::kWord, CDLINKBEGIN, 12), resource,
                             HotspotBegin(11), Doclink(), Text("page"), HotspotEnd(), End(CDHOTSPOTEND), Text("b")});
  // The whole item and the first hyperlink as the chunk must give the same result. TearDown then
  // SetUp at the end of each pass gives the next definition a fresh note.
  for (const char *definition : {"Everything", "Hyperlink 1"}) {
    SCOPED_TRACE(definition);
    ZarnoRTChunk *chunk = Connect(records, definition);
    EXPECT_EQ(chunk->RemoveLinks(1), 0);
    EXPECT_EQ(Count(CDHOTSPOTBEGIN) + Count(CDHOTSPOTEND) + Count(CDLINKBEGIN) + Count(CDRESOURCE), 0u);
    EXPECT_EQ(Count(CDBEGIN) + Count(CDEND) + Count(CDDOCLINK), 0u);
    EXPECT_EQ(Texts(), "a|page|b|");
    TearDown();
    SetUp();
  }
}

// The outer section, type 12, holds the inner one, type 13, before its own end. RemoveSections
// takes both with their bars, while titles and content stay in reading order.
TEST_F(Removals, NestedSectionsKeepTheirContent) {
  std::vector<Bytes> records = {Definition(1), Reference(1), Text("before")};
  chunk_test::Add(&records, {Begin(CDHOTSPOTBEGIN), HotspotBegin(12), Bar(), Text("Title"), Text("content")});
  chunk_test::Add(&records, {Begin(CDHOTSPOTBEGIN), HotspotBegin(13), Bar(), Text("inner"), HotspotEnd(),
                             End(CDHOTSPOTEND)});
  chunk_test::Add(&records, {Text("more"), HotspotEnd(), End(CDHOTSPOTEND), Text("after")});
  ZarnoRTChunk *chunk = Connect(records, "Everything");
  EXPECT_EQ(chunk->RemoveSections(), 0);
  EXPECT_EQ(Count(CDHOTSPOTBEGIN) + Count(CDHOTSPOTEND) + Count(CDBEGIN) + Count(CDEND) + Count(CDBAR), 0u);
  EXPECT_EQ(Texts(), "before|Title|content|inner|more|after|");
}

TEST_F(Removals, FieldsByName) {
  std::vector<Bytes> records = {Definition(1), Reference(1), Text("a")};
  chunk_test::Add(&records, FieldGroup("Total"));
  records.push_back(Text("b"));
  chunk_test::Add(&records, FieldGroup("Other"));
  records.push_back(Text("c"));
  struct Case {
    const char *pattern;
    size_t fieldsLeft;
  } cases[] = {{"Total", 1}, {"total", 1}, {"Tot", 2}, {"*", 0}, {"", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    // Each case starts from a fresh note; on the first pass this tears down the one gtest set up.
    TearDown();
    SetUp();
    ZarnoRTChunk *chunk = Connect(records, "Everything");
    EXPECT_EQ(chunk->RemoveFields(c.pattern, static_cast<uint16_t>(std::strlen(c.pattern))), 0);
    // Each kept group keeps one field, one flags record, one id name and one begin, so all four
    // counts equal fieldsLeft.
    EXPECT_EQ(Count(CDFIELD), c.fieldsLeft);
    EXPECT_EQ(Count(CDFIELDFLAGS), c.fieldsLeft);
    EXPECT_EQ(Count(CDIDNAME), c.fieldsLeft);
    EXPECT_EQ(Count(CDBEGIN), c.fieldsLeft);
    EXPECT_EQ(Texts(), "a|b|c|");
  }
}

TEST_F(Removals, FieldBeginWithoutEndIsDamage) {
  std::vector<Bytes> records = {Definition(1), Reference(1), Text("a"), Begin(CDFIELD), FieldFlags(),
                                Field("Total"), Text("rest of the item")};
  ZarnoRTChunk *chunk = Connect(records, "Everything");
  const std::vector<std::string> before = Body();
  // The call fails with kStatusRecordDamaged and the item's values come back byte for byte as they
  // were, so no partial removal is written.
  EXPECT_EQ(chunk->RemoveFields("", 0), corvel::kStatusRecordDamaged);
  EXPECT_EQ(Body(), before);
}

// A removal abandoned at a damaged field leaves no marks behind: a later
// operation keeps the fields the failed one had marked.
TEST_F(Removals, AbandonedRemovalLeavesNoMarks) {
  std::vector<Bytes> records = {Definition(1), Reference(1), Text("a")};
  chunk_test::Add(&records, FieldGroup("Total"));
  chunk_test::Add(&records, {Text("b"), Begin(CDFIELD), FieldFlags(), Field("Broken"), Text("c")});
  ZarnoRTChunk *chunk = Connect(records, "Everything");
  // The damaged call is followed by a second, unrelated pass. Both fields and the whole group's id
  // name are still there afterwards, so marks the first call set did not carry into the second.
  EXPECT_EQ(chunk->RemoveFields("", 0), corvel::kStatusRecordDamaged);
  EXPECT_EQ(chunk->RemoveHotspots(), 0);
  EXPECT_EQ(Count(CDFIELD), 2u);
  EXPECT_EQ(Count(CDIDNAME), 1u);
}

// Real forms: removing one field by name takes its group alone; "*" takes
// every field and keeps the text.
TEST_F(Removals, FieldsOfRealForms) {
  const std::vector<record_test::CorpusItem> forms = chunk_test::FieldForms();
  // Forms come from a corpus folder; without it the test skips instead of failing.
  if (forms.empty()) GTEST_SKIP() << "corpus folder cd/ not found; skipping the real forms";
  size_t checked = 0;
  for (const record_test::CorpusItem &corpus : forms) {
    const std::string value = chunk_test::CorpusValue(corpus.records);
    const std::vector<uint16_t> signatures = chunk_test::Signatures(value);
    const size_t fields = static_cast<size_t>(std::count(signatures.begin(), signatures.end(), CDFIELD));
    // Forms without fields are passed over and not counted in `checked`.
    if (fields == 0) continue;
    SCOPED_TRACE(corpus.name);
    TearDown();
    SetUp();
    // The first field's name, and how many fields carry it.
    std::vector<std::string> names;
    for (size_t at = 2; at < value.size();) {
      corvel::CDRecordHeader header;
      if (!corvel::ReadCDHeader(value.data() + at, value.size() - at, &header) || header.length == 0) break;
      if (header.signature == CDFIELD) {
        // A field's name follows 36 fixed bytes and three variable parts whose lengths are the
        // words at 22, 24 and 28. The name's own length is the word at 30.
        size_t name = at + 36 + corvel::ReadU16(value.data(), at + 22) + corvel::ReadU16(value.data(), at + 24) +
                      corvel::ReadU16(value.data(), at + 28);
        names.emplace_back(value.data() + name, corvel::ReadU16(value.data(), at + 30));
      }
      at += corvel::PaddedRecordLength(header.length);
    }
    ASSERT_FALSE(names.empty());
    // Counts the fields whose name equals the first one without regard to case, the same match
    // FieldsByName shows, so `fields - named` is what must remain.
    const size_t named = static_cast<size_t>(std::count_if(names.begin(), names.end(), [&](const std::string &n) {
      return strcasecmp(n.c_str(), names[0].c_str()) == 0;
    }));
    ZarnoRTChunk *chunk = Connect(value, "Everything");
    const std::string textBefore = Texts();
    EXPECT_EQ(chunk->RemoveFields(names[0].c_str(), static_cast<uint16_t>(names[0].size())), 0);
    EXPECT_EQ(Count(CDFIELD), fields - named);
    EXPECT_EQ(Texts(), textBefore);
    // "*" then takes the fields the named removal left, with their flags records. The text must
    // still equal the text from before either removal.
    EXPECT_EQ(chunk->RemoveFields("*", 1), 0);
    EXPECT_EQ(Count(CDFIELD), 0u);
    EXPECT_EQ(Count(CDFIELDFLAGS), 0u);
    EXPECT_EQ(Texts(), textBefore);
    ++checked;
  }
  // At least one form must have had fields, so a corpus of field-less forms cannot pass unnoticed.
  EXPECT_GT(checked, 0u);
}

// The field rebuild regenerates every field of a real form with its name,
// its companions and its HTML attributes.
TEST_F(Removals, FieldRebuildOfRealForms) {
  const std::vector<record_test::CorpusItem> forms = chunk_test::FieldForms();
  if (forms.empty()) GTEST_SKIP() << "corpus folder cd/ not found; skipping the real forms";
  size_t checked = 0;
  for (const record_test::CorpusItem &corpus : forms) {
    const std::string value = chunk_test::CorpusValue(corpus.records);
    SCOPED_TRACE(corpus.name);
    TearDown();
    SetUp();
    ZarnoRTChunk *chunk = Connect(value, "Everything");
    // Counts and text taken before the rebuild. The rebuild must regenerate each field, id name
    // and flags record, neither adding nor dropping any.
    const size_t fields = Count(CDFIELD), names = Count(CDIDNAME), flags = Count(CDFIELDFLAGS);
    const std::string texts = Texts();
    // The outcome is read from chunk->status afterwards, not from the call.
    chunk->AlterRichText(kActionFieldRebuild, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    EXPECT_EQ(Count(CDFIELD), fields);
    EXPECT_EQ(Count(CDIDNAME), names);
    EXPECT_EQ(Count(CDFIELDFLAGS), flags);
    EXPECT_EQ(Texts(), texts);
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// Of two JavaScript events after a field, the first is left in text area 0.
TEST_F(Removals, FieldRebuildTakesTheFirstJavaScript) {
  // An event record of 32 bytes whose word at 8 holds the event id; the word at 10 is set to 4 for
  // every event.
  auto event = [](uint16_t id) {
    Bytes record = Header(corvel::CDHeaderForm::kWord, CDEVENT, 32);
    corvel::WriteU16(record.data(), 8, id);
    corvel::WriteU16(record.data(), 10, 4);
    return record;
  };
  // An action-text record with 18 leading bytes, then the code. The word at 4 names CDEVENT, and
  // the word at 6 holds a length one byte past the code.
  auto code = [](const std::string &text) {
    Bytes record = Header(corvel::CDHeaderForm::kWord, CDACTIONTEXT, static_cast<uint32_t>(18 + text.size() + 1));
    corvel::WriteU16(record.data(), 4, CDEVENT);
    corvel::WriteU16(record.data(), 6, static_cast<uint16_t>(text.size() + 1));
    std::memcpy(record.data() + 18, text.data(), text.size());
    return record;
  };
  // Two events follow the field inside its brackets, ids 1 and 18, each with its code. The
  // expected text pairs the first code with OnClick, and the field count stays 1.
  std::vector<Bytes> records = {Definition(1), Reference(1), Text("a"), Begin(CDFIELD), FieldFlags(), Field("Total"),
                                event(1),      code("first()"), event(18), code("second()"), End(CDFIELD), Text("b")};
  ZarnoRTChunk *chunk = Connect(records, "Everything");
  chunk->AlterRichText(kActionFieldRebuild, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_STREQ(session_.textArea0, "JavaScript:OnClick:first()");
  EXPECT_EQ(Count(CDFIELD), 1u);
}

}  // namespace
