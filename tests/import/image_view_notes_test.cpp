// labels: foundation chunk engine
// A page whose picture comes through the image view takes it from a note that
// carried it for the editor only. That note goes once the document is saved
// with the picture, never before: a save that fails leaves it, so that the
// picture is still where the stored page names it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvel/database_helpers.h"
#include "corvel/link_generators.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "../generate/media_fixture.h"
#include "gif_resource.h"

namespace {

NotesStatus RefuseUpdates(NotesEMRecord *) { return NOTES_ERR_DB_IO; }

// While it lives, every note update is refused before it is written, as a
// full disk refuses it.
class RefusedUpdates {
 public:
  RefusedUpdates() { EXPECT_EQ(NotesRegisterHook(NOTES_EM_UPDATE_NOTE, NOTES_EM_BEFORE, RefuseUpdates, 0, &hook_), 0); }
  ~RefusedUpdates() { NotesDeregisterHook(hook_); }
  RefusedUpdates(const RefusedUpdates &) = delete;
  RefusedUpdates &operator=(const RefusedUpdates &) = delete;

 private:
  NotesHandle hook_ = 0;
};

class ImageViewNotes : public vortan_test::MediaDatabase {
 protected:
  void SetUp() override {
    MediaDatabase::SetUp();
    vortan_test::CreateImageView(db);
  }

  // A stored note the image view lists under the key, carrying a picture.
  NotesNoteId ImageNote(const char *key) {
    const std::string icon(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
    return vortan_test::CreateImageViewNote(db, key, {{"pic.gif", icon}});
  }

  bool Stored(NotesNoteId id) {
    NotesHandle opened = 0;
    if (NotesStandInOpenNoteQuiet(db, id, &opened) != 0) return false;
    NotesCloseNote(opened);
    return true;
  }

  // Appends the page that names the picture of the key's note.
  static ZarnoStatus AppendPicture(ZarnoRTChunk *chunk, const std::string &key) {
    const std::string html = "<p>picture <img src='/site/db.nsf/$VTIV/" + key + "/$File/pic.gif'></p>";
    chunk->AppendHTML("Inline", html.c_str(), "BasePathname='site/db.nsf'");
    return chunk->status;
  }
};

TEST_F(ImageViewNotes, GoOnlyWithTheSaveThatHoldsTheirPictures) {
  struct Case {
    const char *name;
    int cacheRecords;
    int autoSave;
    int pages;  // pages appended before the save, each naming a note of its own
    // The save: with `refused`, one that fails; its status.
    std::function<ZarnoStatus(ZarnoRTItem *, ZarnoRTChunk *)> save;
  };
  const auto itemSave = [](ZarnoRTItem *item, ZarnoRTChunk *) { return item->Save(); };
  // With AutoSave each operation saves; a later one saves what the earlier one wrote.
  const auto nextOperation = [](ZarnoRTItem *, ZarnoRTChunk *chunk) {
    chunk->AppendText("after", 5, nullptr);
    return chunk->status;
  };
  const Case cases[] = {
      {"the operation commits, Save saves", 0, 0, 1, itemSave},
      {"the records cached until Save commits and saves them", 1, 0, 2, itemSave},
      {"AutoSave: each operation saves", 0, 1, 1, nextOperation},
  };
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NotesHandle doc = 0;
    ASSERT_EQ(NotesCreateNote(db, &doc), 0);
    ASSERT_EQ(NotesUpdateNote(doc, 0), 0);
    std::vector<NotesNoteId> used;
    std::vector<std::string> keys;
    for (int page = 0; page < c.pages; ++page) {
      keys.push_back("case" + std::to_string(run) + "-" + std::to_string(page));
      used.push_back(ImageNote(keys.back().c_str()));
    }
    ++run;
    {
      ZarnoRTItem item(&session);
      ASSERT_EQ(item.ConnectBackend(doc, "Body", 1), 0);
      item.cacheRecords = c.cacheRecords;
      ZarnoRTChunk *chunk = item.DefineChunk("Everything");
      ASSERT_NE(chunk, nullptr);
      {
        RefusedUpdates refused;
        item.autoSave = c.autoSave;
        for (const std::string &key : keys) {
          // With AutoSave the import's own save is refused.
          EXPECT_EQ(AppendPicture(chunk, key), c.autoSave ? NOTES_ERR_DB_IO : 0);
        }
        for (NotesNoteId id : used) EXPECT_TRUE(Stored(id)) << "the import alone used the note up";
        if (!c.autoSave) {
          EXPECT_EQ(c.save(&item, chunk), NOTES_ERR_DB_IO);
        }
        for (NotesNoteId id : used) EXPECT_TRUE(Stored(id)) << "a failed save used the note up";
      }
      EXPECT_EQ(c.save(&item, chunk), 0);
      for (NotesNoteId id : used) EXPECT_FALSE(Stored(id)) << "the save left the note";
      delete chunk;
    }
    // The stored document holds the pictures.
    NotesNoteId docId = 0;
    NotesGetNoteInfo(doc, NOTES_INFO_ID, &docId);
    NotesCloseNote(doc);
    ZarnoRTItem stored(&session);
    NotesHandle reopened = 0;
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, docId, &reopened), 0);
    ASSERT_EQ(stored.ConnectBackend(reopened, "Body", 0), 0);
    ZarnoRTChunk *everything = stored.DefineChunk("Everything");
    ASSERT_NE(everything, nullptr);
    EXPECT_EQ(everything->GetCount("Graphic"), c.pages);
    delete everything;
    stored.CleanupTraces();
    NotesCloseNote(reopened);
  }
}

// An item that lets the note go before it is saved leaves the notes: it can
// no longer tell whether the records that took their pictures are stored.
TEST_F(ImageViewNotes, StayWhenTheItemLetsTheNoteGoUnsaved) {
  const NotesNoteId used = ImageNote("unsaved");
  NotesHandle doc = 0;
  ASSERT_EQ(NotesCreateNote(db, &doc), 0);
  {
    ZarnoRTItem item(&session);
    ASSERT_EQ(item.ConnectBackend(doc, "Body", 1), 0);
    ZarnoRTChunk *chunk = item.DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    ASSERT_EQ(AppendPicture(chunk, "unsaved"), 0);
    delete chunk;
    NotesHandle other = 0;
    ASSERT_EQ(NotesCreateNote(db, &other), 0);
    ASSERT_EQ(item.ConnectBackend(other, "Body", 1), 0);
    EXPECT_EQ(item.Save(), 0);
    NotesCloseNote(other);
  }
  EXPECT_TRUE(Stored(used));
  NotesCloseNote(doc);
}

}  // namespace
