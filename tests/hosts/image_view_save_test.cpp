// A browser save whose page takes its picture through the image view, with
// the host libraries loaded as the platform loads them: the server's add-in
// in the web task, the client's hook driver in the client. The note that
// carried the picture for the editor goes once the document is written with
// the picture; a write that fails after the conversion leaves it, where the
// page the document keeps still names it. A process that has taken and
// freed tens of thousands of handles saves so as a new one does.
// labels: hosts import foundation platform
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/cd_records.h"
#include "corvel/link_generators.h"
#include "gif_resource.h"
#include "handle_values.h"
#include "notes_standin.h"
#include "stored_documents.h"
#include "test_env.h"

namespace {

// What the stored rich text of a document shows: its text and how many
// pictures it holds.
struct Body {
  std::string text;
  int pictures = 0;
};

Body StoredBody(NotesHandle db, NotesNoteId id) {
  Body body;
  NotesHandle note = 0;
  if (NotesStandInOpenNoteQuiet(db, id, &note) != 0) return body;
  NotesBlockRef value{};
  uint32_t length = 0;
  uint16_t type = 0;
  if (NotesFindItem(note, "Body", 4, nullptr, &type, &value, &length) == 0 && type == NOTES_TYPE_COMPOSITE) {
    NotesEnumerateRecords(
        value, length,
        [](const char *record, uint16_t signature, uint32_t size, void *context) -> NotesStatus {
          auto *seen = static_cast<Body *>(context);
          if (signature == 0xFF85 && size > 8) seen->text.append(record + 8, size - 8);
          if ((signature & 0xFF) == (CDGRAPHIC & 0xFF)) ++seen->pictures;
          return 0;
        },
        &body);
  }
  NotesCloseNote(note);
  return body;
}

bool Stored(NotesHandle db, NotesNoteId id) {
  NotesHandle note = 0;
  if (NotesStandInOpenNoteQuiet(db, id, &note) != 0) return false;
  NotesCloseNote(note);
  return true;
}

NotesStatus RefuseUpdates(NotesEMRecord *) { return NOTES_ERR_DB_IO; }

// The note that carries the picture for the editor, listed under "used";
// its id.
NotesNoteId StoreCarrier(NotesHandle db) {
  const std::string gif(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
  const std::string picturePath = vortan_test::MakeTempFolder("image-view-save") + "/pic.gif";
  EXPECT_TRUE(vortan_test::WriteFile(picturePath, gif));
  NotesHandle carrier = 0;
  EXPECT_EQ(NotesCreateNote(db, &carrier), 0);
  EXPECT_EQ(NotesSetTextItem(carrier, "Form", "ImageNote", 0xFFFF), 0);
  EXPECT_EQ(NotesSetTextItem(carrier, "Key", "used", 0xFFFF), 0);
  EXPECT_EQ(NotesAttachFile(carrier, "$FILE", 5, picturePath.c_str(), "pic.gif", 0), 0);
  EXPECT_EQ(NotesUpdateNote(carrier, 0), 0);
  NotesNoteId used = 0;
  NotesGetNoteInfo(carrier, NOTES_INFO_ID, &used);
  NotesCloseNote(carrier);
  return used;
}

// The browser's save of a stored document with a page that takes the
// carrier's picture through the image view; with `deleteFirst` the stored
// document goes after it is opened, so that the write fails.
NotesStatus BrowserSave(NotesHandle db, const std::string &dbName, NotesNoteId id, bool deleteFirst) {
  const std::string html = "<p>Picture <img src='/" + dbName + "/$VTIV/used/$File/pic.gif'></p>";
  NotesHandle note = 0;
  if (NotesStandInOpenNoteQuiet(db, id, &note) != 0) return 1;
  if (deleteFirst) {
    EXPECT_EQ(NotesDeleteNote(db, id, 0), 0);
  }
  NotesSetTextItem(note, "$Vortan", "Web", 3);
  NotesSetTextItem(note, "BodyWeb", html.c_str(), static_cast<uint16_t>(html.size()));
  const NotesStatus status = NotesUpdateNote(note, 0);
  NotesCloseNote(note);
  return status;
}

bool ImportInLibrary(const std::string &library) {
  return hosts_test::LibraryExports(library, {"_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t"});
}

enum class Failure {
  kLaterHookRefuses,  // a hook registered after the add-in's refuses the write, as a full disk does
  kDocumentDeleted,   // the write itself fails: the stored document was deleted meanwhile
};

struct Case {
  const char *name;
  const char *task;
  const char *setting;  // the notes.ini variable that loads the library
  const char *library;
  Failure failure;
};

TEST(ImageViewSave, TheNoteGoesOnlyWithASuccessfulWrite) {
  const Case cases[] = {
      {"server add-in, a later hook refuses the write", "http", "EXTMGR_ADDINS", "libvortanem.so",
       Failure::kLaterHookRefuses},
      {"server add-in, the write fails", "http", "EXTMGR_ADDINS", "libvortanem.so", Failure::kDocumentDeleted},
      {"client driver, the write fails", "notes", "NOTE_HOOK_DRIVERS", "libvortanapi.so", Failure::kDocumentDeleted},
  };
  static int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dbName = "imageview" + std::to_string(++run) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(dbName.c_str(), "image view"), 0);
    NotesHandle db = 0;
    ASSERT_EQ(NotesOpenDatabase(dbName.c_str(), &db), 0);
    vortan_test::CreateImageView(db);
    const NotesNoteId used = StoreCarrier(db);
    ASSERT_NE(used, 0u);

    // Two documents the browser saves with the picture: the first save
    // fails, the second holds.
    const std::vector<uint8_t> oldRecords = hosts_test::ParagraphRecords("Old rich text");
    NotesNoteId docs[2] = {};
    for (NotesNoteId &id : docs) {
      id = hosts_test::StoreNotesDocument(db, oldRecords);  // no task yet: no hook
      ASSERT_NE(id, 0u);
    }
    auto browserSave = [&](NotesNoteId id, bool deleteFirst) { return BrowserSave(db, dbName, id, deleteFirst); };

    const std::string library = vortan_test::BinaryDir() + "/" + c.library;
    NotesStandInSetIniText(c.setting, library.c_str());
    ASSERT_EQ(NotesStandInStartTask(c.task), 0);
    if (!ImportInLibrary(library)) {
      NotesStandInStopTask();
      NotesStandInSetIniText(c.setting, nullptr);
      NotesCloseDatabase(db);
      GTEST_SKIP() << "the HTML import is not in this build";
    }
    if (c.failure == Failure::kLaterHookRefuses) {
      NotesHandle refusal = 0;
      ASSERT_EQ(NotesRegisterHook(NOTES_EM_UPDATE_NOTE, NOTES_EM_BEFORE, RefuseUpdates, 0, &refusal), 0);
      EXPECT_EQ(browserSave(docs[0], false), NOTES_ERR_DB_IO);
      NotesDeregisterHook(refusal);
      // The document keeps what it had.
      const Body kept = StoredBody(db, docs[0]);
      EXPECT_EQ(kept.text, "Old rich text");
      EXPECT_EQ(kept.pictures, 0);
    } else {
      EXPECT_EQ(browserSave(docs[0], true), NOTES_ERR_NOTE_DELETED);
    }
    EXPECT_TRUE(Stored(db, used)) << "the failed write took the picture's note with it";

    EXPECT_EQ(browserSave(docs[1], false), 0);
    const Body saved = StoredBody(db, docs[1]);
    EXPECT_EQ(saved.pictures, 1) << saved.text;
    EXPECT_FALSE(Stored(db, used)) << "the write that holds the picture left its note";

    NotesStandInStopTask();
    NotesStandInSetIniText(c.setting, nullptr);
    NotesCloseDatabase(db);
  }
  NotesStandInStats stats{};
  NotesStandInMemoryStats(&stats);
  EXPECT_EQ(stats.notes, 0u);
}

// 70,000 handles taken and freed in the process, as some 430 saves take
// them: views still open, so the save takes the picture in and its note goes.
TEST(ImageViewSave, AProcessThatHasTakenManyHandlesStillTakesThePictureIn) {
  const std::string dbName = "imageview-long-run.nsf";
  ASSERT_EQ(NotesStandInCreateDatabase(dbName.c_str(), "image view"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase(dbName.c_str(), &db), 0);
  vortan_test::CreateImageView(db);
  NotesNoteId view = 0;
  ASSERT_EQ(NotesFindDesignNoteByTitle(db, "$VTIV", NOTES_CLASS_VIEW, &view), 0);
  const NotesNoteId used = StoreCarrier(db);
  const NotesNoteId doc = hosts_test::StoreNotesDocument(db, hosts_test::ParagraphRecords("Old rich text"));
  ASSERT_NE(doc, 0u);

  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  const bool import = ImportInLibrary(library);
  if (import) {
    EXPECT_TRUE(vortan_test::TakeAndFreeHandles(db, used, view, 70000));
    EXPECT_EQ(BrowserSave(db, dbName, doc, false), 0);
    const Body saved = StoredBody(db, doc);
    EXPECT_EQ(saved.pictures, 1) << saved.text;
    EXPECT_FALSE(Stored(db, used)) << "the save left the picture's note";
  }
  NotesStandInStopTask();
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
  NotesCloseDatabase(db);
  if (!import) GTEST_SKIP() << "the HTML import is not in this build";
}

}  // namespace
