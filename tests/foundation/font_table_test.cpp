/*
 * Exercises the rich-text item's face table against the note's "$Fonts" item. FontTable builds a
 * raw table record: a 6-byte header holding the signature, the total length and a face count, then
 * one 34-byte entry per face with the id byte at offset 0 and the name at offset 2. PutFonts
 * replaces the note's item with such a record. FontsOf reads the stored faces back, and ItemFaces
 * reads the item's in-memory table past its built-in faces. The tests load the table with
 * InitialFontTable and add faces with DefineFont or AddFontFace. They merge other tables with
 * MergeFontTables or MergeWithCDFONTTABLE and check the remap pairs left in the session data.
 */
#include "corvel/font_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "item_fixture.h"

namespace {

using corvel::ReadU16;
using corvel::WriteU16;
using Faces = std::vector<std::pair<uint8_t, std::string>>;

// A font table record with the faces, and optionally a count of its own.
std::vector<uint8_t> FontTable(const Faces &faces, int countOverride = -1) {
  // The size is the 6 header bytes plus 34 per face, so two faces give 74 bytes. The vector starts
  // zeroed, so every unused name byte and each entry's second byte stay 0.
  std::vector<uint8_t> record(6 + 34 * faces.size(), 0);
  WriteU16(record.data(), 0, 0xFF8B);
  WriteU16(record.data(), 2, static_cast<uint16_t>(record.size()));
  // A non-negative countOverride lets the header claim more faces than the record holds, as in the
  // 60000-count case below.
  WriteU16(record.data(), 4, static_cast<uint16_t>(countOverride >= 0 ? countOverride : faces.size()));
  for (size_t i = 0; i < faces.size(); ++i) {
    record[6 + 34 * i] = faces[i].first;
    // At most 31 characters are copied into the 32-byte name field, so its last byte stays 0 and
    // every name built here is terminated.
    std::strncpy(reinterpret_cast<char *>(record.data() + 6 + 34 * i + 2), faces[i].second.c_str(), 31);
  }
  return record;
}

void PutFonts(NotesHandle note, const std::vector<uint8_t> &record) {
  // The old item is deleted first so each call leaves one "$Fonts" item instead of a second one
  // appended. The status is ignored, so a note without the item is fine.
  NotesDeleteItem(note, "$Fonts", 6);
  // Because this is an ASSERT in a void helper, a failure returns only from this helper and the
  // calling test goes on.
  ASSERT_EQ(NotesAppendItem(note, 0, "$Fonts", 6, NOTES_TYPE_COMPOSITE, record.data(),
                            static_cast<uint32_t>(record.size())),
            0);
}

// The faces of the note's "$Fonts" (empty when there is none).
Faces FontsOf(NotesHandle note) {
  Faces faces;
  NotesBlockRef item, value;
  uint16_t type = 0;
  uint32_t length = 0;
  // A non-zero status means the note has no "$Fonts", which gives the empty list.
  if (NotesFindItem(note, "$Fonts", 6, &item, &type, &value, &length) != 0) return faces;
  // The stored value starts with a 2-byte type word, so the record begins 2 bytes in. This is also
  // why the bound below uses length - 2.
  const uint8_t *data = static_cast<const uint8_t *>(NotesLockMemory(value.pool)) + value.block + 2;
  uint16_t count = ReadU16(data, 4);
  // The loop stops at the header's count or at the last whole entry, whichever comes first. A
  // count of 60000 over a single entry (40 data bytes) reads one face, because a second entry
  // would need 6 + 68 = 74 bytes.
  for (uint16_t i = 0; i < count && 6 + 34u * (i + 1) <= length - 2; ++i) {
    faces.emplace_back(data[6 + 34 * i], std::string(reinterpret_cast<const char *>(data + 6 + 34 * i + 2)));
  }
  // Unlocked only after every name has been copied into its own std::string.
  NotesUnlockMemory(value.pool);
  return faces;
}

Faces ItemFaces(const ZarnoRTItem &item) {
  Faces faces;
  // The first kDefaultFaceCount slots hold built-in faces, so only the faces added or loaded for
  // the note are listed.
  for (uint16_t i = corvel::kDefaultFaceCount; i < item.context->faceCount; ++i) {
    faces.emplace_back(item.context->faceTable[i].faceId, item.context->faceTable[i].name);
  }
  return faces;
}

TEST(FontTables, NoteWithoutFontTable) {
  vortan_test::ItemOnNote fixture("fonts1");
  ZarnoRTItem &item = *fixture.item;
  // A note without "$Fonts" still loads with status 0 and leaves only the built-in faces.
  ASSERT_EQ(item.InitialFontTable(), 0);
  EXPECT_EQ(item.context->faceCount, corvel::kDefaultFaceCount);
  // The first face added gets id 5 and is written into the note at once.
  EXPECT_EQ(item.DefineFont("Arial"), 5);
  EXPECT_EQ(FontsOf(fixture.note), (Faces{{5, "Arial"}}));
  // The lookup ignores case, so "ARIAL" finds the existing id 5.
  EXPECT_EQ(item.DefineFont("ARIAL"), 5);  // found again, nothing written
  EXPECT_EQ(FontsOf(fixture.note), (Faces{{5, "Arial"}}));
  EXPECT_EQ(item.DefineFont("Verdana"), 6);
  EXPECT_EQ(ItemFaces(item), (Faces{{5, "Arial"}, {6, "Verdana"}}));
  EXPECT_EQ(FontsOf(fixture.note), (Faces{{5, "Arial"}, {6, "Verdana"}}));
}

TEST(FontTables, GenericFamiliesAndUnconnectedItems) {
  vortan_test::ItemOnNote fixture("fonts2");
  ZarnoRTItem &item = *fixture.item;
  // Generic family names return built-in ids (monospace 4, sans-serif 1, cursive 0) and add
  // nothing to "$Fonts".
  EXPECT_EQ(item.DefineFont("monospace"), 4);
  EXPECT_EQ(item.DefineFont("sans-serif"), 1);
  EXPECT_EQ(item.DefineFont("cursive"), 0);
  EXPECT_TRUE(FontsOf(fixture.note).empty());
  // Only the exact lower-case spelling is a family, so "Monospace" becomes the new face 5. An
  // empty name returns 0.
  EXPECT_EQ(item.DefineFont("Monospace"), 5);  // another case is a face name
  EXPECT_EQ(item.DefineFont(""), 0);
  // With connected set to 0, DefineFont returns 0 and writes nothing, so the note keeps its one
  // face.
  item.connected = 0;
  EXPECT_EQ(item.DefineFont("Tahoma"), 0);
  EXPECT_EQ(FontsOf(fixture.note).size(), 1u);
}

TEST(FontTables, FindFaceById) {
  vortan_test::ItemOnNote fixture;
  ZarnoRTItem &item = *fixture.item;
  char name[32] = "untouched";
  // Built-in ids 3 and 4 return 1 and copy their names. An unknown id returns 0 and leaves the
  // buffer as it was.
  EXPECT_EQ(item.FindFaceByID(3, name), 1);
  EXPECT_STREQ(name, "Default User Interface");
  EXPECT_EQ(item.FindFaceByID(4, name), 1);
  EXPECT_STREQ(name, "Default Monospace");
  std::strcpy(name, "untouched");
  EXPECT_EQ(item.FindFaceByID(99, name), 0);
  EXPECT_STREQ(name, "untouched");
}

TEST(FontTables, LoadedTableAndCraftedCounts) {
  vortan_test::ItemOnNote fixture("fonts3");
  ZarnoRTItem &item = *fixture.item;
  PutFonts(fixture.note, FontTable({{5, "Arial"}, {9, "Tahoma"}}));
  ASSERT_EQ(item.InitialFontTable(), 0);
  EXPECT_EQ(ItemFaces(item), (Faces{{5, "Arial"}, {9, "Tahoma"}}));
  // A new id is the largest id in the table plus one: 9 + 1 = 10, not the next slot after the two
  // faces.
  EXPECT_EQ(item.DefineFont("Georgia"), 10);  // largest + 1

  // A count larger than the record holds takes only the faces it holds.
  PutFonts(fixture.note, FontTable({{5, "Arial"}}, 60000));
  // The item's table is read again from the new record, replacing the faces loaded before.
  ASSERT_EQ(item.InitialFontTable(), 0);
  EXPECT_EQ(ItemFaces(item), (Faces{{5, "Arial"}}));

  // More faces than the item's table holds: the first 247 are taken.
  Faces many;
  // 300 faces with ids 5..254, wrapping back to 5 at i = 250. The record is 6 + 34 * 300 = 10206
  // bytes, which fits its 16-bit length.
  for (int i = 0; i < 300; ++i) many.emplace_back(static_cast<uint8_t>(5 + i % 250), "Face" + std::to_string(i));
  std::vector<uint8_t> big = FontTable(many);
  PutFonts(fixture.note, big);
  ASSERT_EQ(item.InitialFontTable(), 0);
  EXPECT_EQ(item.context->faceCount, corvel::kFaceTableSize);
  // Handing the raw record straight to RecordFontFaces also fills the table to kFaceTableSize.
  // Passing nullptr resets it to the built-in faces only.
  EXPECT_EQ(item.RecordFontFaces(reinterpret_cast<const char *>(big.data())), 0);
  EXPECT_EQ(item.context->faceCount, corvel::kFaceTableSize);
  // Loaded faces start at slot 8, so slot 254 holds the 247th face, Face246.
  EXPECT_STREQ(item.context->faceTable[254].name, "Face246");
  EXPECT_EQ(item.RecordFontFaces(nullptr), 0);
  EXPECT_EQ(item.context->faceCount, corvel::kDefaultFaceCount);

  // A face name without its NUL is cut at 31 characters.
  std::vector<uint8_t> unterminated = FontTable({{5, ""}});
  // Offset 8 is the 6-byte header plus the name's offset 2 in the first entry. All 32 name bytes
  // become 'N', leaving no NUL.
  std::memset(unterminated.data() + 8, 'N', 32);
  PutFonts(fixture.note, unterminated);
  ASSERT_EQ(item.InitialFontTable(), 0);
  // Slot 8 is the first loaded face. The unterminated name is kept as 31 characters.
  EXPECT_EQ(std::string(item.context->faceTable[8].name), std::string(31, 'N'));
}

TEST(FontTables, NewFaceIdsStayBelowNone) {
  vortan_test::ItemOnNote fixture("fonts4");
  ZarnoRTItem &item = *fixture.item;
  // With 0xFE present, largest-plus-one would give 0xFF, so AddFontFace picks the lowest unused
  // id, 6.
  PutFonts(fixture.note, FontTable({{5, "Arial"}, {0xFE, "Last"}}));
  ASSERT_EQ(item.InitialFontTable(), 0);
  uint8_t id = 0;
  EXPECT_EQ(corvel::AddFontFace(&item, "Next", 0, &id), 0);
  EXPECT_EQ(id, 6);  // 0xFF would be "none": the lowest free id instead

  Faces full;
  // kMaxTableFaces faces with the contiguous ids 5, 6, 7 and so on fill the table.
  for (int i = 0; i < corvel::kMaxTableFaces; ++i) full.emplace_back(static_cast<uint8_t>(5 + i), "F" + std::to_string(i));
  PutFonts(fixture.note, FontTable(full));
  ASSERT_EQ(item.InitialFontTable(), 0);
  // Once the table is full, AddFontFace returns kStatusNothingDone, sets the id to 0 and leaves
  // the note's faces as they were.
  EXPECT_EQ(corvel::AddFontFace(&item, "One more", 0, &id), corvel::kStatusNothingDone);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(FontsOf(fixture.note).size(), static_cast<size_t>(corvel::kMaxTableFaces));
  // AddToFontTable still returns 0 for the same name in the full table.
  EXPECT_EQ(item.AddToFontTable("One more", 0), 0);
  // A name already in the full table is found rather than added, and returns its id 5 + 3 = 8.
  EXPECT_EQ(corvel::AddFontFace(&item, "F3", 0, &id), 0);
  EXPECT_EQ(id, 8);
}

TEST(FontTables, FontTableThatIsNotRichText) {
  vortan_test::ItemOnNote fixture("fonts5");
  ZarnoRTItem &item = *fixture.item;
  // A "$Fonts" of text type makes loading, adding and merging return kStatusArgument. AddFontFace
  // also sets the id to 0, here from 9.
  ASSERT_EQ(NotesSetTextItem(fixture.note, "$Fonts", "text", 4), 0);
  EXPECT_EQ(item.InitialFontTable(), corvel::kStatusArgument);
  uint8_t id = 9;
  EXPECT_EQ(corvel::AddFontFace(&item, "Arial", 0, &id), corvel::kStatusArgument);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(item.MergeFontTables(fixture.note), corvel::kStatusArgument);
}

// A "$Fonts" value too short for its own header (damaged, or left empty by
// another program) is an empty table: adding or merging a face reads nothing
// past the value and leaves a table of just the new faces.
TEST(FontTables, ValueShorterThanItsHeader) {
  // Each length is below the 6-byte header, from an empty value up to one byte short of it.
  for (size_t length : {size_t{0}, size_t{1}, size_t{4}, size_t{5}}) {
    SCOPED_TRACE(length);
    vortan_test::ItemOnNote fixture("fonts_short");
    std::vector<uint8_t> header = FontTable({});
    // The damaged value is the first `length` bytes of a zero-face header.
    std::vector<uint8_t> damaged(header.begin(), header.begin() + static_cast<long>(length));
    PutFonts(fixture.note, damaged);
    uint8_t id = 0;
    EXPECT_EQ(corvel::AddFontFace(fixture.item.get(), "Zapf Chancery", 0, &id), 0);
    // The short value counts as having no faces, so the new face gets the first id, 5, and the
    // rewritten table holds only it.
    EXPECT_EQ(id, 5);
    EXPECT_EQ(FontsOf(fixture.note), (Faces{{5, "Zapf Chancery"}}));

    vortan_test::ItemOnNote source("fonts_short_source");
    PutFonts(source.note, FontTable({{5, "Arial"}}));
    // The damaged value is put back because the AddFontFace above rewrote "$Fonts".
    PutFonts(fixture.note, damaged);
    ASSERT_EQ(fixture.item->MergeFontTables(source.note), 0);
    EXPECT_EQ(FontsOf(fixture.note), (Faces{{5, "Arial"}}));
  }
}

class FontMerges : public ::testing::Test {
 protected:
  // Each fixture has its own note and item. Data() is the target's session data, where merges
  // leave their remap pairs.
  FontMerges() : target("merge_target"), source("merge_source") {}
  SessionData &Data() { return *target.session.data; }
  vortan_test::ItemOnNote target;
  vortan_test::ItemOnNote source;
};

TEST_F(FontMerges, IntoANoteWithoutTable) {
  PutFonts(source.note, FontTable({{5, "Arial"}, {6, "Tahoma"}}));
  ASSERT_EQ(target.item->MergeFontTables(source.note), 0);
  EXPECT_EQ(FontsOf(target.note), (Faces{{5, "Arial"}, {6, "Tahoma"}}));
  EXPECT_EQ(ItemFaces(*target.item), (Faces{{5, "Arial"}, {6, "Tahoma"}}));
  // The faces are copied with their own ids into a note that had no table, so no remap pairs are
  // recorded.
  EXPECT_EQ(Data().fontRemapIndicator, 0);
  // A source without a table changes nothing.
  vortan_test::ItemOnNote empty("merge_empty");
  // A source without "$Fonts" returns 0 and the target keeps its two faces.
  EXPECT_EQ(target.item->MergeFontTables(empty.note), 0);
  EXPECT_EQ(FontsOf(target.note).size(), 2u);
}

TEST_F(FontMerges, SameFacesInAnotherOrder) {
  PutFonts(target.note, FontTable({{5, "Arial"}, {6, "Tahoma"}}));
  PutFonts(source.note, FontTable({{5, "Tahoma"}, {6, "arial"}}));
  ASSERT_EQ(target.item->InitialFontTable(), 0);
  ASSERT_EQ(target.item->MergeFontTables(source.note), 0);
  EXPECT_EQ(FontsOf(target.note), (Faces{{5, "Arial"}, {6, "Tahoma"}}));
  // Names match without case. Source 5 (Tahoma) maps to target 6, source 6 (arial) maps to target
  // 5, and the count of pairs is 2.
  EXPECT_EQ(Data().fontRemapIndicator, 2);
  EXPECT_EQ(Data().fontRemapSource[0], 5);
  EXPECT_EQ(Data().fontRemapTarget[0], 6);
  EXPECT_EQ(Data().fontRemapSource[1], 6);
  EXPECT_EQ(Data().fontRemapTarget[1], 5);

  // The same faces in the same places: nothing to do.
  PutFonts(source.note, FontTable({{5, "Arial"}, {6, "Tahoma"}}));
  ASSERT_EQ(target.item->MergeFontTables(source.note), 0);
  // When every face has the same id in both tables, the pair count goes back to 0.
  EXPECT_EQ(Data().fontRemapIndicator, 0);
}

TEST_F(FontMerges, UnknownFaceIsAppended) {
  PutFonts(target.note, FontTable({{5, "Arial"}}));
  PutFonts(source.note, FontTable({{5, "Arial"}, {7, "Tahoma"}, {8, "Verdana"}}));
  ASSERT_EQ(target.item->InitialFontTable(), 0);
  ASSERT_EQ(target.item->MergeFontTables(source.note), 0);
  // Faces the target lacks are appended from its largest id: Tahoma 7 becomes 6 and Verdana 8
  // becomes 7. Arial 5 also gets a pair (5 to 5), making 3 pairs.
  EXPECT_EQ(FontsOf(target.note), (Faces{{5, "Arial"}, {6, "Tahoma"}, {7, "Verdana"}}));
  EXPECT_EQ(ItemFaces(*target.item), (Faces{{5, "Arial"}, {6, "Tahoma"}, {7, "Verdana"}}));
  EXPECT_EQ(Data().fontRemapIndicator, 3);
  EXPECT_EQ(Data().fontRemapTarget[0], 5);
  EXPECT_EQ(Data().fontRemapTarget[1], 6);
  EXPECT_EQ(Data().fontRemapSource[2], 8);
  EXPECT_EQ(Data().fontRemapTarget[2], 7);
  // The merged table survives the source note's closing.
  NotesCloseNote(source.note);
  source.note = 0;
  EXPECT_EQ(FontsOf(target.note).size(), 3u);
}

TEST_F(FontMerges, CompositeDataFileTable) {
  std::vector<uint8_t> record = FontTable({{5, "Tahoma"}, {6, "Arial"}});
  // The raw record is merged from offset 0 over its full length. The target had no table, so the
  // faces are written with their ids.
  ASSERT_EQ(target.item->MergeWithCDFONTTABLE(reinterpret_cast<const char *>(record.data()), 0,
                                              static_cast<uint32_t>(record.size())),
            0);
  EXPECT_EQ(FontsOf(target.note), (Faces{{5, "Tahoma"}, {6, "Arial"}}));

  // Every face known: the remap table is filled, nothing is written.
  std::vector<uint8_t> swapped = FontTable({{5, "Arial"}, {6, "Tahoma"}});
  // Every face is already known, so only remap pairs are filled (source 5 Arial to target 6) and
  // "$Fonts" is not rewritten.
  ASSERT_EQ(target.item->MergeWithCDFONTTABLE(reinterpret_cast<const char *>(swapped.data()), 0,
                                              static_cast<uint32_t>(swapped.size())),
            0);
  EXPECT_EQ(FontsOf(target.note), (Faces{{5, "Tahoma"}, {6, "Arial"}}));
  EXPECT_EQ(Data().fontRemapIndicator, 2);
  EXPECT_EQ(Data().fontRemapTarget[0], 6);

  std::vector<uint8_t> more = FontTable({{5, "Courier New"}});
  // The unknown Courier New is appended as 7, and source 5 maps to it.
  ASSERT_EQ(target.item->MergeWithCDFONTTABLE(reinterpret_cast<const char *>(more.data()), 0,
                                              static_cast<uint32_t>(more.size())),
            0);
  EXPECT_EQ(FontsOf(target.note), (Faces{{5, "Tahoma"}, {6, "Arial"}, {7, "Courier New"}}));
  EXPECT_EQ(Data().fontRemapTarget[0], 7);

  // A record shorter than its header is refused.
  EXPECT_EQ(target.item->MergeWithCDFONTTABLE(reinterpret_cast<const char *>(more.data()), 0, 4),
            corvel::kStatusBadDefinition);
  // Without tracked memory the merge fails and the note keeps its table.
  corvel::FailAllocationsAfter(0, 2);
  std::vector<uint8_t> other = FontTable({{5, "Garamond"}});
  EXPECT_EQ(target.item->MergeWithCDFONTTABLE(reinterpret_cast<const char *>(other.data()), 0,
                                              static_cast<uint32_t>(other.size())),
            corvel::kStatusNoMemory);
  corvel::StopFailingAllocations();
  EXPECT_EQ(FontsOf(target.note).size(), 3u);
}

TEST(StyleMappings, InternalListKeepsOrder) {
  vortan_test::ItemOnNote fixture;
  ZarnoRTItem &item = *fixture.item;
  // Two of the three mappings share the font id 0x0A000101.
  item.CreateInternalStyleMapping("<b>", "bold", 0x0A000101);
  item.CreateInternalStyleMapping("<strong>", "strong", 0x0A000101);
  item.CreateInternalStyleMapping("<i>", "italic", 0x0A000201);
  // The lookup returns the mapping created first. With 0 as its second argument the same id finds
  // nothing, and an id with another high byte finds nothing.
  _StyleMapping_Info *found = item.GetStyleMappingByFontID(0x0A000101, 1);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->styleName, "<b>");  // the older of two
  EXPECT_EQ(found->flags, corvel::kStyleMappingInternal);
  // The id is stored with its low byte first: fontId[0] is 0x01 and fontId[3] is 0x0A.
  EXPECT_EQ(found->fontId[0], 0x01);
  EXPECT_EQ(found->fontId[3], 0x0A);
  EXPECT_EQ(item.GetStyleMappingByFontID(0x0A000101, 0), nullptr);
  EXPECT_EQ(item.GetStyleMappingByFontID(0x0B000101, 1), nullptr);
  // Clearing with 1 removes the internal mappings, so the lookup fails afterwards.
  item.ClearStyleMappings(1);
  EXPECT_EQ(item.GetStyleMappingByFontID(0x0A000101, 1), nullptr);
  // A 300-character style name is kept as its first 127 characters, and a null second name is
  // accepted.
  item.CreateInternalStyleMapping(std::string(300, 's').c_str(), nullptr, 1);
  EXPECT_EQ(std::strlen(item.GetStyleMappingByFontID(1, 1)->styleName), 127u);
  item.ClearStyleMappings(1);
  // With every argument null, MapFontTable returns 0.
  EXPECT_EQ(item.MapFontTable(nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
