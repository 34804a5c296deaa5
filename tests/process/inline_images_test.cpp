// labels: links
// Pictures of image resources appended with MakeInLine=Yes: the resource's
// own records are copied in, and nothing refers to the resource.
#include <gtest/gtest.h>
#include <notes_standin.h>

#include "corvel/chunk_tables.h"
#include "corvel/database_helpers.h"
#include "stored_item.h"

namespace {

using namespace engine_test;

class InlineImages : public StoredItemTest {
 protected:
  // An image resource "logo.gif" of the item's database, its picture 30 wide.
  void MakeResource() {
    ASSERT_EQ(CreateDesignNote(&session_, "Image Resource", "", path_.c_str(), "logo.gif", "34CiQ", "$ImageData", 0),
              0);
    NotesHandle note = 0;
    ASSERT_EQ(OpenNoteInDB(&session_, db_, 0, "logo.gif", "+i", nullptr, &note, 0, 0, nullptr), 0);
    Bytes header = ImageHeader();
    corvel::WriteU16(header.data(), 8, 30);
    RecordList list({Graphic(), header});
    list.body()->note = note;
    list.body()->itemName = "$ImageData";
    ASSERT_EQ(corvel::ReplaceBodyItems(list.body(), 0), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
  }
};

TEST_F(InlineImages, TheResourcesRecordsAreCopiedIn) {
  struct Case {
    const char *properties;
    uint16_t width;  // of the copied image header
    size_t resources;
  } cases[] = {
      {"MakeInLine=Yes", 30, 0},
      {"MakeInLine=Yes ImageWidth=50", 50, 0},
      {"MakeInLine=No", 100, 1},  // a reference: the generator's own header
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.properties);
    MakeResource();
    ZarnoRTChunk *chunk = Connect({Paragraph(), Text("lead")}, "Everything");
    chunk->AlterRichText(kActionAppendResource, 3, 19, 0, 0, "logo.gif", c.properties, nullptr, chunk);
    ASSERT_EQ(chunk->status, 0);
    const std::vector<Record> body = Body();
    EXPECT_EQ(Count(body, CDRESOURCE), c.resources);
    const Record *header = Find(body, CDIMAGEHEADER);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->Word(8), c.width);
    EXPECT_EQ(Count(body, CDBEGIN), Count(body, CDEND));
    TearDown();
    SetUp();
  }
}

}  // namespace
