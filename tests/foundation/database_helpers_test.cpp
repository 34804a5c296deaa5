#include "corvel/database_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/messages.h"
#include "corvel/session.h"
#include "test_env.h"

namespace {

using ::testing::ElementsAre;

// Filled by CollectShown during a test. Cleared in SetUp and again before each group of assertions
// on new messages.
std::vector<std::string> g_shown;
// Keeps the shown text, ignores the second argument and returns 0 for every message.
NotesStatus CollectShown(const char *text, uint16_t) {
  g_shown.emplace_back(text);
  return 0;
}

// The buffer starts as an empty string and holds at most 255 characters plus the terminator.
std::string TextItem(NotesHandle note, const char *name) {
  char buffer[256] = "";
  NotesGetTextItem(note, name, buffer, sizeof buffer);
  return buffer;
}

class DatabaseHelpersTest : public ::testing::Test {
 protected:
  // The static counter gives each test its own file, helpers1.nsf, helpers2.nsf and so on, so no
  // design notes or attachments carry over. The note is saved before its id and universal id are
  // read, so both refer to the stored document.
  void SetUp() override {
    static int counter = 0;
    path = "helpers" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path.c_str(), "Helpers"), 0);
    ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
    NotesHandle note = 0;
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
    ASSERT_EQ(NotesSetTextItem(note, "Subject", "Hello", 0xFFFF), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesGetNoteInfo(note, NOTES_INFO_ID, &docId);
    NotesOid oid;
    NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
    docUnid = oid.unid;
    NotesCloseNote(note);
    g_shown.clear();
    // The routine is installed after g_shown is cleared, so only messages from the test body are
    // collected.
    NotesStandInSetMessageRoutine(CollectShown);
  }
  // Message suppression is reset because OpenNoteByFormName turns it on. The database is closed
  // only if SetUp managed to open it.
  void TearDown() override {
    NotesStandInSetMessageRoutine(nullptr);
    corvel::SetMessagesSuppressed(false);
    if (db != 0) NotesCloseDatabase(db);
  }

  // Makes a design note of the kind and returns 0 or the status.
  ZarnoStatus Design(const char *kind, const char *name, const char *flags, uint32_t replace = 0) {
    // The helper always uses an empty server, the fixture's file and "$Body" as the content item
    // name. replace defaults to 0, which leaves existing notes alone.
    return CreateDesignNote(&session, kind, "", path.c_str(), name, flags, "$Body", replace);
  }
  NotesNoteId FindDesign(const char *name, uint16_t noteClass, const char *flags) {
    NotesNoteId id = 0;
    // Any lookup failure maps to 0, so tests compare ids against 0.
    return NotesFindDesignNote(db, name, noteClass, flags, &id) == 0 ? id : 0;
  }

  // The session's statusMessage is checked after a failed open.
  LSXLsiSession session;
  std::string path;
  NotesHandle db = 0;
  NotesNoteId docId = 0;
  NotesUnid docUnid = {};
};

// A null or empty name is refused with bad-definition, clears the output handle and shows one
// message each time. A null, empty, " local" or "hub" server all open the local file without a
// message. A missing file returns not-found, shows one message and leaves the platform's text in
// session.statusMessage.
TEST_F(DatabaseHelpersTest, OpenDBByPathAndServer) {
  NotesHandle opened = 99;
  EXPECT_EQ(OpenDB(&session, nullptr, nullptr, &opened), corvel::kStatusBadDefinition);
  EXPECT_EQ(opened, 0u);
  EXPECT_EQ(OpenDB(&session, nullptr, "", &opened), corvel::kStatusBadDefinition);
  EXPECT_THAT(g_shown, ElementsAre("CORVEL: Invalid database name", "CORVEL: Invalid database name"));

  g_shown.clear();
  for (const char *server : {static_cast<const char *>(nullptr), "", " local", "hub"}) {
    ASSERT_EQ(OpenDB(&session, server, path.c_str(), &opened), 0) << (server ? server : "(null)");
    EXPECT_NE(opened, 0u);
    NotesCloseDatabase(opened);
  }
  EXPECT_TRUE(g_shown.empty());

  EXPECT_EQ(OpenDB(&session, nullptr, "missing.nsf", &opened), NOTES_ERR_DB_NOT_FOUND);
  EXPECT_EQ(opened, 0u);
  EXPECT_THAT(g_shown, ElementsAre("CORVEL: Unable to open database."));
  EXPECT_STREQ(session.statusMessage, "File does not exist");
}

// GetFieldDatatype matches item names without regard to case and returns 0 for an absent item. The
// 0x20 open flags go through the flagged open; no messages are expected on this path.
TEST_F(DatabaseHelpersTest, OpenNoteByIdAndUniversalId) {
  NotesHandle openedDb = 0, note = 0;
  ASSERT_EQ(OpenNote(&session, nullptr, path.c_str(), &openedDb, docId, nullptr, nullptr, nullptr, &note, 0, 0,
                     nullptr),
            0);
  EXPECT_EQ(TextItem(note, "Subject"), "Hello");
  EXPECT_EQ(GetFieldDatatype(note, "Subject"), NOTES_TYPE_TEXT);
  EXPECT_EQ(GetFieldDatatype(note, "subject"), NOTES_TYPE_TEXT);
  EXPECT_EQ(GetFieldDatatype(note, "Body"), 0);
  EXPECT_EQ(CloseNote(openedDb, note), 0);

  ASSERT_EQ(OpenNoteByUNID(&session, "", path.c_str(), &docUnid, &openedDb, &note, 0, 0, nullptr), 0);
  EXPECT_EQ(TextItem(note, "Subject"), "Hello");
  CloseNote(openedDb, note);

  // Open flags go through the flagged open.
  ASSERT_EQ(OpenNoteInDB(&session, db, docId, nullptr, nullptr, nullptr, &note, 0x20, 0, nullptr), 0);
  EXPECT_EQ(TextItem(note, "Subject"), "Hello");
  NotesCloseNote(note);
  EXPECT_TRUE(g_shown.empty());
}

// Open databases and notes and live memory blocks, to check that a call
// leaves them as it found them.
NotesStandInStats Stats() {
  NotesStandInStats stats;
  NotesStandInMemoryStats(&stats);
  return stats;
}

// All four counters must match, so a failure path must close every database and note it opened and
// free every block.
void ExpectSameHandles(const NotesStandInStats &before) {
  NotesStandInStats after = Stats();
  EXPECT_EQ(after.databases, before.databases);
  EXPECT_EQ(after.notes, before.notes);
  EXPECT_EQ(after.memory, before.memory);
  EXPECT_EQ(after.blocks, before.blocks);
}

// Out-handles are seeded with 7 to show that each failure resets both to 0. An id 400 past the
// document's id finds no note, and the message list shows the helper's text followed by the
// platform's error text.
TEST_F(DatabaseHelpersTest, FailedNoteOpensLeaveNoHandles) {
  NotesStandInStats before = Stats();
  NotesHandle openedDb = 7, note = 7;
  EXPECT_EQ(OpenNote(&session, nullptr, path.c_str(), &openedDb, docId + 400, nullptr, nullptr, nullptr, &note,
                     0, 0, nullptr),
            NOTES_ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(openedDb, 0u);
  EXPECT_EQ(note, 0u);
  EXPECT_THAT(g_shown, ElementsAre("CORVEL: Unable to find note using NoteID.", "Note not found"));

  g_shown.clear();
  NotesUnid unknown = docUnid;
  // Flipping bits of the low part gives a universal id that differs from the document's.
  unknown.noteLow ^= 0x5A5A;
  openedDb = note = 7;
  EXPECT_NE(OpenNoteByUNID(&session, nullptr, path.c_str(), &unknown, &openedDb, &note, 0, 0, nullptr), 0);
  EXPECT_EQ(openedDb, 0u);
  EXPECT_EQ(note, 0u);
  ASSERT_FALSE(g_shown.empty());
  EXPECT_EQ(g_shown[0], "CORVEL: Unable to find note using Universal ID.");

  openedDb = note = 7;
  EXPECT_EQ(OpenNote(&session, nullptr, "missing.nsf", &openedDb, docId, nullptr, nullptr, nullptr, &note, 0, 0,
                     nullptr),
            NOTES_ERR_DB_NOT_FOUND);
  EXPECT_EQ(openedDb, 0u);
  EXPECT_EQ(note, 0u);
  ExpectSameHandles(before);
}

// A plain open keeps the $Seal item the test wrote. Opening with the sixth argument set to 1
// removes $Seal and sets the first byte of the key buffer to 0x01.
TEST_F(DatabaseHelpersTest, OpenNoteDecryptsWhenAsked) {
  NotesHandle note = 0;
  ASSERT_EQ(NotesOpenNote(db, docId, 0, &note), 0);
  ASSERT_EQ(NotesSetTextItem(note, "$Seal", "x", 0xFFFF), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesCloseNote(note);

  ASSERT_EQ(OpenNoteInDB(&session, db, docId, nullptr, nullptr, nullptr, &note, 0, 0, nullptr), 0);
  EXPECT_NE(GetFieldDatatype(note, "$Seal"), 0) << "without the flag the note stays as stored";
  NotesCloseNote(note);
  uint8_t key[19] = {};
  ASSERT_EQ(OpenNoteByUNIDInDB(&session, db, &docUnid, &note, 0, 1, key), 0);
  EXPECT_EQ(GetFieldDatatype(note, "$Seal"), 0);
  EXPECT_EQ(key[0], 0x01);
  NotesCloseNote(note);
}

// The form is found by its alias "inv" within the title "Invoice|inv". A missing form gives
// not-found and one message, and no message once messages are suppressed.
TEST_F(DatabaseHelpersTest, OpenNoteByFormName) {
  ASSERT_EQ(Design("Form", "Invoice|inv", "-U-W"), 0);
  NotesHandle note = 0;
  ASSERT_EQ(OpenNoteInDB(&session, db, 0, "inv", "-U-W", nullptr, &note, 0, 0, nullptr), 0);
  EXPECT_EQ(TextItem(note, "$TITLE"), "Invoice|inv");
  NotesCloseNote(note);

  EXPECT_EQ(OpenNoteInDB(&session, db, 0, "Nope", "-U-W", nullptr, &note, 0, 0, nullptr), NOTES_ERR_NOT_FOUND);
  EXPECT_EQ(note, 0u);
  EXPECT_THAT(g_shown, ElementsAre("CORVEL: Unable to find form 'Nope'."));
  g_shown.clear();
  corvel::SetMessagesSuppressed(true);
  EXPECT_EQ(OpenNoteInDB(&session, db, 0, "Nope", "-U-W", nullptr, &note, 0, 0, nullptr), NOTES_ERR_NOT_FOUND);
  EXPECT_TRUE(g_shown.empty());
}

// Because "T" and "T1" already exist, the copy title "T" becomes "T2", set in both $TITLE and
// $$ScriptName. The note's id is 0 until NotesUpdateNote saves it as a new note.
TEST_F(DatabaseHelpersTest, CopyTitleTakesTheFirstFreeNumber) {
  ASSERT_EQ(Design("Form", "T", "-U-W"), 0);
  ASSERT_EQ(Design("Form", "T1", "-U-W"), 0);
  NotesHandle note = 0;
  ASSERT_EQ(OpenNoteInDB(&session, db, 0, "T", "-U-W", "T", &note, 0, 0, nullptr), 0);
  EXPECT_EQ(TextItem(note, "$TITLE"), "T2");
  EXPECT_EQ(TextItem(note, "$$ScriptName"), "T2");
  NotesNoteId id = 99;
  NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  EXPECT_EQ(id, 0u) << "saved as a new note";
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesCloseNote(note);
  EXPECT_NE(FindDesign("T2", NOTES_CLASS_FORM, "-U-W"), 0u);
  EXPECT_NE(FindDesign("T", NOTES_CLASS_FORM, "-U-W"), 0u) << "the original stays";
}

// Each kind writes its own $Flags and designer version. A page gets a composite $Info value of 26
// bytes, a 2-byte type word plus a 24-byte record, checked at fixed offsets. For resources, the
// part of the name after the last '/' or '\' goes into $ImageNames or $FileNames.
TEST_F(DatabaseHelpersTest, CreateDesignNoteWritesEachKind) {
  ASSERT_EQ(Design("Page", "Home", "(+-*W"), 0);
  NotesNoteId page = FindDesign("Home", NOTES_CLASS_FORM, "(+-*W");
  ASSERT_NE(page, 0u);
  NotesHandle note = 0;
  ASSERT_EQ(NotesOpenNote(db, page, 0, &note), 0);
  EXPECT_EQ(TextItem(note, "$Flags"), "C34WQ");
  EXPECT_EQ(TextItem(note, "$DesignerVersion"), "5");
  NotesBlockRef item, value;
  uint16_t type = 0;
  uint32_t length = 0;
  ASSERT_EQ(NotesFindItem(note, "$Info", 5, &item, &type, &value, &length), 0);
  EXPECT_EQ(type, NOTES_TYPE_COMPOSITE);
  ASSERT_EQ(length, 2u + 24u);
  const uint8_t *info = static_cast<const uint8_t *>(NotesLockMemory(value.pool)) + value.block + 2;
  EXPECT_EQ(info[0], 134);
  EXPECT_EQ(info[1], 24);
  EXPECT_EQ(corvel::ReadU16(info, 2), 1);
  EXPECT_EQ(corvel::ReadU16(info, 4), 0x80);
  EXPECT_EQ(corvel::ReadU16(info, 12), 1);
  EXPECT_EQ(corvel::ReadU16(info, 6), 0);
  NotesUnlockMemory(value.pool);
  NotesCloseNote(note);

  ASSERT_EQ(Design("Image Resource", "img/logo.gif", "+i"), 0);
  ASSERT_EQ(NotesOpenNote(db, FindDesign("img/logo.gif", NOTES_CLASS_FORM, "+i"), 0, &note), 0);
  EXPECT_EQ(TextItem(note, "$Flags"), "34CiQ");
  EXPECT_EQ(TextItem(note, "$ImageNames"), "logo.gif");
  EXPECT_EQ(GetFieldDatatype(note, "$ImagesWide"), NOTES_TYPE_NUMBER);
  EXPECT_EQ(GetFieldDatatype(note, "$Info"), 0);
  NotesCloseNote(note);

  struct FileCase {
    const char *name;
    const char *flags;
    const char *mime;
  } files[] = {
      {"css\\site.css", "D34C=Q", ""},
      {"page.HTML", "345Cg>Q", "text/html"},
      {"notes.txt", "345CgQ", "text/plain"},
      {"data.bin", "345CgQ", ""},
  };
  // File resource flags and mime type follow the extension, and the match ignores case, since
  // ".HTML" still gives text/html. An unknown extension gets an empty mime type, and the .css name
  // gets its own flags.
  for (const FileCase &f : files) {
    ASSERT_EQ(Design("File Resource", f.name, "(+g=-/*"), 0) << f.name;
    NotesNoteId id = FindDesign(f.name, NOTES_CLASS_FORM, "(+g=-/*");
    ASSERT_NE(id, 0u) << f.name;
    ASSERT_EQ(NotesOpenNote(db, id, 0, &note), 0);
    EXPECT_EQ(TextItem(note, "$Flags"), f.flags) << f.name;
    EXPECT_EQ(TextItem(note, "$FlagsExt"), "D");
    EXPECT_EQ(TextItem(note, "$MimeType"), f.mime) << f.name;
    EXPECT_EQ(TextItem(note, "$DesignerVersion"), "6");
    EXPECT_EQ(GetFieldDatatype(note, "$FileModDT"), NOTES_TYPE_TIME);
    NotesCloseNote(note);
  }
  ASSERT_EQ(NotesOpenNote(db, FindDesign("css\\site.css", NOTES_CLASS_FORM, "(+g=-/*"), 0, &note), 0);
  EXPECT_EQ(TextItem(note, "$FileNames"), "site.css");
  NotesCloseNote(note);

  ASSERT_EQ(Design("Subform", "Header", "+U"), 0);
  EXPECT_NE(FindDesign("Header", NOTES_CLASS_FORM, "+U"), 0u);
  // A shared field is found under its own note class. Creating it a second time returns
  // nothing-done and shows exactly one message.
  ASSERT_EQ(Design("Shared Field", "Owner", "*"), 0);
  EXPECT_NE(FindDesign("Owner", NOTES_CLASS_SHARED_FIELD, "*"), 0u) << "found again under its own class";
  EXPECT_EQ(Design("Shared Field", "Owner", "*"), corvel::kStatusNothingDone);
  EXPECT_TRUE(g_shown.size() == 1u && g_shown[0] == "CORVEL: Shared Field 'Owner' already exists.");
}

// The Frameset kind is refused with not-found and leaves no note. An absent database reports an
// empty server name in its message.
TEST_F(DatabaseHelpersTest, CreateDesignNoteReportsEveryFailure) {
  NotesStandInStats before = Stats();
  EXPECT_EQ(Design("Frameset", "Frames", "(+-*#"), corvel::kStatusNotFound);
  EXPECT_EQ(FindDesign("Frames", NOTES_CLASS_FORM, "*"), 0u);

  EXPECT_EQ(CreateDesignNote(&session, "Form", "", "absent.nsf", "F", "-U-W", "$Body", 0), NOTES_ERR_DB_NOT_FOUND);
  ASSERT_FALSE(g_shown.empty());
  EXPECT_EQ(g_shown.back(), "CORVEL: Database 'absent.nsf' on server '' could not be accessed.");

  // An existing design note is left alone unless replacing is asked for.
  ASSERT_EQ(Design("Form", "Order", "-U-W"), 0);
  NotesNoteId id = FindDesign("Order", NOTES_CLASS_FORM, "-U-W");
  NotesHandle note = 0;
  ASSERT_EQ(NotesOpenNote(db, id, 0, &note), 0);
  ASSERT_EQ(NotesSetTextItem(note, "$Body", "content", 0xFFFF), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesCloseNote(note);
  g_shown.clear();
  EXPECT_EQ(Design("Form", "Order", "-U-W", 0), corvel::kStatusNothingDone);
  EXPECT_THAT(g_shown, ElementsAre("CORVEL: Form 'Order' already exists."));
  ExpectSameHandles(before);
  ASSERT_EQ(NotesOpenNote(db, id, 0, &note), 0);
  EXPECT_EQ(TextItem(note, "$Body"), "content");
  NotesCloseNote(note);

  // With replace set, the same note id is rewritten: the $Body content item is dropped and the
  // title stays.
  EXPECT_EQ(Design("Form", "Order", "-U-W", 1), 0);
  ASSERT_EQ(NotesOpenNote(db, id, 0, &note), 0);
  EXPECT_EQ(GetFieldDatatype(note, "$Body"), 0) << "the content item goes";
  EXPECT_EQ(TextItem(note, "$TITLE"), "Order");
  NotesCloseNote(note);
}

// 100000 bytes is beyond a 16-bit count, and the i * 7 pattern makes any moved or dropped byte
// visible after extraction. The first attachment's name is the one returned, and a capacity of 7
// truncates it to six characters.
TEST_F(DatabaseHelpersTest, AttachmentFromBufferAndItsName) {
  NotesHandle note = 0;
  ASSERT_EQ(NotesOpenNote(db, docId, 0, &note), 0);
  char name[64];
  EXPECT_EQ(GetFirstFileAttachmentName(note, name, sizeof name), NOTES_ERR_ITEM_NOT_FOUND);

  std::string data(100000, '\0');   // more than 16 bits can count
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "report.txt", data.data(), data.size()), 0);
  ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "second.bin", "x", 1), 0);
  EXPECT_EQ(GetFirstFileAttachmentName(note, name, sizeof name), 0);
  EXPECT_STREQ(name, "report.txt");
  EXPECT_EQ(GetFirstFileAttachmentName(note, name, 7), 0);
  EXPECT_STREQ(name, "report");

  NotesBlockRef item;
  ASSERT_EQ(NotesFindItem(note, "$FILE", 5, &item, nullptr, nullptr, nullptr), 0);
  std::string extracted = vortan_test::MakeTempFolder("attach") + "/report.txt";
  ASSERT_EQ(NotesExtractFile(note, item, extracted.c_str(), nullptr), 0);
  std::string written = vortan_test::ReadFile(extracted);
  EXPECT_EQ(written.size(), data.size());
  EXPECT_TRUE(written == data) << "the attachment's bytes differ";
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesCloseNote(note);
}

// The 16-bit name length at offset 6 claims 200 bytes, but only 3 follow offset 36, and the name
// that comes back is "abc". The buffer is filled with 'X' so the test also checks that a
// terminator is written.
TEST_F(DatabaseHelpersTest, AttachmentNameLengthIsCheckedAgainstTheValue) {
  NotesHandle note = 0;
  ASSERT_EQ(NotesOpenNote(db, docId, 0, &note), 0);
  uint8_t value[36 + 3] = {};
  corvel::WriteU16(value, 6, 200);   // claims far more than the value holds
  std::memcpy(value + 36, "abc", 3);
  ASSERT_EQ(NotesAppendItem(note, 7, "$FILE", 5, NOTES_TYPE_OBJECT, value, sizeof value), 0);
  char name[64];
  std::memset(name, 'X', sizeof name);
  EXPECT_EQ(GetFirstFileAttachmentName(note, name, sizeof name), 0);
  EXPECT_STREQ(name, "abc");
  NotesCloseNote(note);
}

TEST_F(DatabaseHelpersTest, FailedAttachmentLeavesNothingBehind) {
  NotesStandInStats before = Stats();
  NotesHandle note = 0;
  ASSERT_EQ(NotesOpenNote(db, docId, 0, &note), 0);
  std::string data(100000, 'd');
  // The copy of the data into platform memory is refused.
  NotesStandInSetIniText("StandInMemoryLimit", "90000");
  ZarnoStatus status = CreateAttachmentBackendFromBuffer(db, note, "big.bin", data.data(), data.size());
  NotesStandInSetIniText("StandInMemoryLimit", nullptr);
  EXPECT_EQ(status, NOTES_ERR_NO_MEMORY);
  char name[64];
  EXPECT_EQ(GetFirstFileAttachmentName(note, name, sizeof name), NOTES_ERR_ITEM_NOT_FOUND) << "no item left";
  uint32_t size = 0;
  EXPECT_EQ(NotesGetObjectSize(db, 1, 1, &size), NOTES_ERR_OBJECT_NOT_FOUND) << "no object left";
  EXPECT_EQ(CreateAttachmentBackendFromBuffer(db, note, nullptr, "x", 1), corvel::kStatusBadDefinition);
  NotesCloseNote(note);
  ExpectSameHandles(before);
}

TEST_F(DatabaseHelpersTest, RefreshDesignCollection) {
  ASSERT_EQ(Design("Form", "Any", "-U-W"), 0);
  EXPECT_EQ(RefreshDesignCollection(db), 0);
  // A 0 database handle must give a non-zero status.
  EXPECT_NE(RefreshDesignCollection(0), 0);
}

}  // namespace
