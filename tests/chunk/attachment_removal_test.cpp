// labels: media
#include "corvel/attachment_removal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../process/engine_records.h"
#include "carry_records.h"
#include "corvel/attachments.h"
#include "corvel/database_helpers.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "test_env.h"

namespace {

using namespace engine_test;

// A hotspot of the type that shows `name` (a file hotspot: type 4).
Bytes FileHotspot(const std::string &name, uint16_t type = 4) {
  // The hotspot data is the name twice, each followed by a NUL. For "a.txt" that gives 12 bytes,
  // so the whole record is 12 + 12 = 24 bytes.
  const std::string data = name + std::string(1, '\0') + name + std::string(1, '\0');
  Bytes record = Header(corvel::CDHeaderForm::kWord, CDHOTSPOTBEGIN, static_cast<uint32_t>(12 + data.size()));
  // Layout of the record: the hotspot type goes at offset 4, the data length at offset 10, and the
  // data itself from offset 12.
  corvel::WriteU16(record.data(), 4, type);
  corvel::WriteU16(record.data(), 10, static_cast<uint16_t>(data.size()));
  std::memcpy(record.data() + 12, data.data(), data.size());
  return record;
}

// Each test opens its own database, whose file name is numbered by a static counter so that tests
// in one run never share a file. TearDown releases the chunks before the item that defined them,
// and closes the note before the database.
class AttachmentRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    path = "removal" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path.c_str(), "Removal"), 0);
    ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
  }
  void TearDown() override {
    chunks.clear();
    item.reset();
    if (note != 0) NotesCloseNote(note);
    if (db != 0) NotesCloseDatabase(db);
  }
  // The attachments, each holding the 4 bytes "data", are created before the Body item is
  // appended. The item is written from all but the first two bytes of ItemValue. The note is
  // stored before the item connects to it.
  void Build(const std::vector<Bytes> &records, const std::vector<const char *> &files) {
    for (const char *file : files) ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, file, "data", 4), 0);
    const std::string value = ItemValue(records);
    ASSERT_EQ(NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, value.data() + 2,
                              static_cast<uint32_t>(value.size() - 2)),
              0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    item = std::make_unique<ZarnoRTItem>(&session);
    ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
  }
  // The fixture keeps ownership of each chunk, so the returned pointer stays valid until TearDown.
  ZarnoRTChunk *Define(const char *definition) {
    chunks.emplace_back(item->DefineChunk(definition));
    return chunks.back().get();
  }
  // The note's attachments as `notesdb items` lists the stored note.
  std::string StoredFiles() {
    NotesNoteId id = 0;
    NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
    std::string output;
    vortan_test::RunCommand("cd " + vortan_test::DataDir() + " && " + vortan_test::BinaryDir() +
                                "/notesdb --data . items " + path + " " + std::to_string(id) + " | grep -c ' \\$FILE '",
                            &output);
    return output;
  }
  // True when FindFileAttachment finds the name, that is, when it returns 0.
  bool Has(const char *name) {
    corvel::FileAttachmentInfo found;
    return corvel::FindFileAttachment(note, name, &found) == 0;
  }

  LSXLsiSession session;
  std::string path;
  NotesHandle db = 0, note = 0;
  std::unique_ptr<ZarnoRTItem> item;
  std::vector<std::unique_ptr<ZarnoRTChunk>> chunks;
};

TEST_F(AttachmentRemoval, RemovingAChunkDetachesOnlyWhatItAloneShows) {
  // Paragraph 2 shows a.txt, B.TXT, shared.txt and plain.txt, the last with hotspot type 1.
  // Paragraph 3 shows c.txt and shared.txt again. Removing paragraph 2 detaches only a.txt and
  // b.txt, so six stored attachments become four.
  Build({Definition(1), Reference(1), Text("Intro"), Paragraph(),
         FileHotspot("a.txt"), Text("a"), HotspotEnd(), FileHotspot("B.TXT"), Text("b"), HotspotEnd(),
         FileHotspot("shared.txt"), Text("s"), HotspotEnd(), FileHotspot("plain.txt", 1), Text("p"), HotspotEnd(),
         Paragraph(), FileHotspot("c.txt"), Text("c"), HotspotEnd(), FileHotspot("shared.txt"), Text("s"),
         HotspotEnd()},
        {"a.txt", "b.txt", "c.txt", "shared.txt", "plain.txt", "a.txt.bak"});
  EXPECT_EQ(StoredFiles(), "6\n");
  ZarnoRTChunk *second = Define("Paragraph 2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Remove(), 0);
  EXPECT_FALSE(Has("a.txt"));
  EXPECT_FALSE(Has("b.txt")) << "names compare without case";
  EXPECT_TRUE(Has("a.txt.bak")) << "a longer name is another attachment";
  EXPECT_TRUE(Has("c.txt")) << "shown only outside the chunk";
  EXPECT_TRUE(Has("shared.txt")) << "still shown by a record that stays";
  EXPECT_TRUE(Has("plain.txt")) << "a hotspot that is not a file hotspot removes nothing";
  // Removal changes the open note. StoredFiles reads the stored copy, so the note is saved first.
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  EXPECT_EQ(StoredFiles(), "4\n");
}

// What another rich-text field shows stays, by a file hotspot or by a
// picture's storage link; what only the removed records show goes, shown by
// either.
TEST_F(AttachmentRemoval, WhatAnotherFieldShowsStays) {
  // The "Other" field is appended before Build, so Build's NotesUpdateNote stores it together with
  // Body.
  const std::string other = ItemValue({Text("other"), FileHotspot("field.txt"), HotspotEnd(), Graphic(),
                                       carry_test::StorageLink("shown.gif")});
  ASSERT_EQ(NotesAppendItem(note, 0, "Other", 5, NOTES_TYPE_COMPOSITE, other.data() + 2,
                            static_cast<uint32_t>(other.size() - 2)),
            0);
  Build({Definition(1), Reference(1), Text("Intro"), Paragraph(), FileHotspot("field.txt"), Text("f"), HotspotEnd(),
         FileHotspot("shown.gif"), Text("s"), HotspotEnd(), Graphic(), carry_test::StorageLink("own.gif"),
         FileHotspot("own.txt"), Text("o"), HotspotEnd(), Paragraph(), Text("end")},
        {"field.txt", "shown.gif", "own.gif", "own.txt"});
  ZarnoRTChunk *second = Define("Paragraph 2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Remove(), 0);
  EXPECT_TRUE(Has("field.txt")) << "a file hotspot of another field shows it";
  EXPECT_TRUE(Has("shown.gif")) << "a picture of another field shows it";
  EXPECT_FALSE(Has("own.gif")) << "shown only by the removed picture";
  EXPECT_FALSE(Has("own.txt"));
}

TEST_F(AttachmentRemoval, ItemRemovalDetachesEverythingItShows) {
  // Unlike the next test, the hotspot here follows definition, reference, 100-character text and
  // paragraph records. With those records the attachment it shows is removed; without them it
  // stays.
  std::vector<Bytes> records = {Definition(1), Reference(1), Text(std::string(100, 'x')), Paragraph(),
                                FileHotspot("a.txt"), Text("a"), HotspotEnd()};
  Build(records, {"a.txt", "other.txt"});
  EXPECT_EQ(RemoveAttachmentsFromItem(item.get()), 0);
  EXPECT_FALSE(Has("a.txt"));
  // "other.txt" is not shown by any record, so removing the item leaves it.
  EXPECT_TRUE(Has("other.txt"));
}

TEST_F(AttachmentRemoval, ASmallItemIsLeftAlone) {
  Build({FileHotspot("a.txt"), Text("a"), HotspotEnd()}, {"a.txt"});
  EXPECT_EQ(RemoveAttachmentsFromItem(item.get()), 0);
  EXPECT_TRUE(Has("a.txt"));
}

}  // namespace
