// labels: foundation chunk
//
// The rich-text item against stand-in notes: construction, the connections,
// blank and file-resource values, chunks defined on the item, and who closes
// what when items go.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/database_helpers.h"
#include "corvel/messages.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "test_env.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects the text of each message sent to the message routine. SetUp clears it and tests compare
// it with ElementsAre, so both the order and the count of messages matter.
std::vector<std::string> g_shown;
// SetUp installs this as the message routine. Every message must arrive with kind 6; its text is
// kept and status 0 is returned.
NotesStatus CollectShown(const char *text, uint16_t kind) {
  EXPECT_EQ(kind, 6);
  g_shown.emplace_back(text);
  return 0;
}
// Collects log sink lines. Tests look only at the last line, because other lines may be logged
// before it.
std::vector<std::string> g_logged;
void CollectLogged(void *, const char *line) { g_logged.emplace_back(line); }

// Takes a snapshot of how many notes and databases are open. Tests compare snapshots taken before
// and after to show that no handle was left open and none was closed early.
NotesStandInStats Stats() {
  NotesStandInStats stats;
  NotesStandInMemoryStats(&stats);
  return stats;
}

// The value of the first item of the name (type word included) and its flags.
struct Value {
  // Stays false when no item has the name; the other fields then keep their zero or empty values.
  bool found = false;
  uint16_t type = 0;
  uint16_t flags = 0;
  // The first two bytes are the type word, just as they are stored in the block.
  std::vector<uint8_t> bytes;
};
// Walks the items from the start, passing the previous item's ref to get the next one. A nonzero
// status ends the walk and returns the result as it stands. Names are compared without case, and
// only the first matching item is read.
Value ReadValue(NotesHandle note, const char *name) {
  Value result;
  char itemName[256];
  NotesBlockRef previous = {0, 0};
  while (true) {
    NotesBlockRef item = {0, 0}, value = {0, 0};
    uint16_t type = 0, flags = 0;
    uint32_t length = 0;
    if (NotesStandInNextItem(note, previous, &item, itemName, sizeof itemName, &type, &flags, &value, &length) != 0) {
      return result;
    }
    previous = item;
    if (strcasecmp(itemName, name) != 0) continue;
    result.found = true;
    result.type = type;
    result.flags = flags;
    // The pool is locked to get a pointer, length bytes are copied from the block offset, and the
    // pool is unlocked before returning.
    const uint8_t *data = static_cast<const uint8_t *>(NotesLockMemory(value.pool));
    result.bytes.assign(data + value.block, data + value.block + length);
    NotesUnlockMemory(value.pool);
    return result;
  }
}

// Counts every item with the name, compared without case. Null is passed for type, flags, value
// and length because only names are needed. Tests use it to show that a rewrite leaves exactly one
// item even when duplicates existed.
size_t ItemCount(NotesHandle note, const char *name) {
  size_t count = 0;
  char itemName[256];
  NotesBlockRef previous = {0, 0};
  NotesBlockRef item = {0, 0};
  while (NotesStandInNextItem(note, previous, &item, itemName, sizeof itemName, nullptr, nullptr, nullptr, nullptr) ==
         0) {
    if (strcasecmp(itemName, name) == 0) ++count;
    previous = item;
  }
  return count;
}

// The value CreateBlankRichTextItem writes, type word included.
std::vector<uint8_t> BlankValue() {
  // 96 bytes in all: the 2-byte type word, an 82-byte record at offset 2, a 4-byte record at 84
  // and an 8-byte record at 88. Bytes not written stay zero.
  std::vector<uint8_t> v(96, 0);
  uint8_t *p = v.data();
  // Type word 1, the type that ReadValue results are compared with in the tests.
  corvel::WriteU16(p, 0, 1);
  uint8_t *d = p + 2;
  corvel::WriteU16(d, 0, 0xFF82);
  // Record length 82, so 2 + 82 puts the next record at offset 84.
  corvel::WriteU16(d, 2, 82);
  corvel::WriteU16(d, 4, 1);
  corvel::WriteU16(d, 14, 1440);
  corvel::WriteU16(d, 18, 1440);
  corvel::WriteU16(d, 22, 720);
  corvel::WriteU16(d, 62, 0x0100);
  corvel::WriteU16(d, 68, 0x0494);
  // Six words at record offsets 70 to 80, which end at 82, the record length.
  const uint16_t extension[6] = {1440, 0, 1440, 0, 0, 100};
  for (int i = 0; i < 6; ++i) corvel::WriteU16(d, 70 + 2 * i, extension[i]);
  uint8_t *r = p + 84;
  // This record has a one-byte header with its length 4 in the second byte, unlike the two-word
  // headers around it.
  r[0] = 0x83;
  r[1] = 4;
  corvel::WriteU16(r, 2, 1);
  uint8_t *t = p + 88;
  // These are the same field values as the defaultTextRecord checked in
  // DefaultsFaceTableAndRegistration.
  corvel::WriteU16(t, 0, 0xFF85);
  corvel::WriteU16(t, 2, 8);
  t[4] = 1;   // face
  t[5] = 0;   // attributes
  t[6] = 0;   // colour
  t[7] = 10;  // point size
  return v;
}

// Each test gets a new database file and a saved note holding Subject (text), Body and Secret
// (blank rich text) and MimeBody (a MIME part). It also gets the two collectors hooked up.
class ItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter gives each test its own file, items1.nsf, items2.nsf and so on, so no test opens
    // a database left by an earlier one.
    static int counter = 0;
    path = "items" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path.c_str(), "Items"), 0);
    ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
    ASSERT_EQ(NotesSetTextItem(note, "Subject", "Hello", 0xFFFF), 0);
    const std::vector<uint8_t> blank = BlankValue();
    // NotesAppendItem takes the value without its type word: the pointer is offset by 2 and the
    // length is 96 - 2 = 94, while type 1 is passed on its own.
    ASSERT_EQ(NotesAppendItem(note, 0, "Body", 4, 1, blank.data() + 2, 94), 0);
    // Flags 0x0007 are checked again after rewrites in CreateBackendReplacesAndKeepsFlags and
    // EncryptedNotesAreDecryptedWithTheirKey.
    ASSERT_EQ(NotesAppendItem(note, 0x0007, "Secret", 6, 1, blank.data() + 2, 94), 0);
    const char mime[] = "Content-Type: text/html\r\n\r\n<p>x</p>";
    // sizeof mime - 1 leaves out the terminating NUL.
    ASSERT_EQ(NotesAppendItem(note, 3, "MimeBody", 8, NOTES_TYPE_MIME_PART, mime, sizeof mime - 1), 0);
    // The note is saved before its id is read; the Connect tests use this id to open it again.
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesGetNoteInfo(note, NOTES_INFO_ID, &noteId);
    // The collectors are globals that outlive each test, so they are emptied here.
    g_shown.clear();
    g_logged.clear();
    NotesStandInSetMessageRoutine(CollectShown);
    NotesStandInSetLogSink(CollectLogged, nullptr);
  }
  // The routines are unhooked before the handles close. A zero handle is skipped because tests
  // that close the note themselves set it to 0.
  void TearDown() override {
    NotesStandInSetMessageRoutine(nullptr);
    NotesStandInSetLogSink(nullptr, nullptr);
    if (note != 0) NotesCloseNote(note);
    if (db != 0) NotesCloseDatabase(db);
  }

  // Items created in the tests register with this session.
  LSXLsiSession session;
  std::string path;
  NotesHandle db = 0;
  NotesHandle note = 0;
  NotesNoteId noteId = 0;
};

// The constructor is expected to clear message suppression and set the client preference to 1 as
// global settings, to push the item to the head of session.items, and to fill in the font and face
// defaults. Deleting the item unregisters it.
TEST(ItemConstruction, DefaultsFaceTableAndRegistration) {
  // The opposite values are set first, so the expectations below show that the constructor reset
  // them.
  corvel::SetMessagesSuppressed(true);
  corvel::SetClientPreference(0);
  LSXLsiSession session;
  ZarnoRTItem *item = new ZarnoRTItem(&session);
  EXPECT_FALSE(corvel::MessagesSuppressed());
  EXPECT_EQ(corvel::ClientPreference(), 1u);
  EXPECT_EQ(session.items, item);
  EXPECT_STREQ(item->actionHotspotFont, "DARKGREEN +UNDERLINE");
  EXPECT_STREQ(item->urlFont, "BLUE +UNDERLINE");
  EXPECT_STREQ(item->hyperlinkFont, "BLUE +UNDERLINE");
  EXPECT_STREQ(item->highlightFont, "RED +BOLD");
  EXPECT_STREQ(item->permanentPenFont, "BLUE +BOLD");
  EXPECT_STREQ(item->popUpFont, "Highlight");
  EXPECT_STREQ(item->importExportFile, "default.cd");
  EXPECT_EQ(item->autoDecrypt, 1);
  EXPECT_EQ(item->autoMergeText, 1);
  EXPECT_EQ(item->cacheLinkMatching, 1);
  EXPECT_EQ(item->importNativeImages, 1);
  EXPECT_EQ(item->autoSave + item->cacheRecords + item->permanentPen + item->suppressMessages, 0);
  EXPECT_EQ(item->defaultTableWidth, 8640);
  EXPECT_EQ(item->connected, 0);
  EXPECT_EQ(item->server, nullptr);
  ASSERT_NE(item->context, nullptr);
  const ItemContext &context = *item->context;
  EXPECT_EQ(context.faceCount, 8);
  const char *names[8] = {"Default Serif",          "Default Sans Serif", "Default MultiLingual", "Default Monospace",
                          "Default User Interface", "COURIER",            "Roman",                "Swiss"};
  // Ids may repeat: COURIER shares 4 with Default Monospace, Roman shares 0 with Default Serif,
  // and Swiss shares 1 with Default Sans Serif.
  const uint8_t ids[8] = {0, 1, 2, 4, 3, 4, 0, 1};
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(context.faceTable[i].name, names[i]);
    EXPECT_EQ(context.faceTable[i].faceId, ids[i]);
  }
  const uint8_t record[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  EXPECT_EQ(std::memcmp(context.defaultTextRecord, record, 8), 0);
  EXPECT_EQ(context.clientPreference, 1u);
  EXPECT_EQ(context.recordFilter, 1u);
  EXPECT_EQ(item->DefineChunk("Everything"), nullptr);  // not connected
  delete item;
  // The only registered item is gone, so the list is empty again.
  EXPECT_EQ(session.items, nullptr);
}

// With create flag 1, a missing item is written as the blank value and connected, and a default
// chunk "Everything" that points back to the item is made. The note stays the caller's.
TEST_F(ItemTest, ConnectBackendCreatesAMissingItemAndItsDefaultChunk) {
  const NotesStandInStats before = Stats();
  ZarnoRTItem *item = new ZarnoRTItem(&session);
  EXPECT_EQ(item->ConnectBackend(note, "Notes", 1), 0);
  EXPECT_EQ(item->connected, 1);
  // A local database gives an empty server string, and database holds the path.
  EXPECT_STREQ(item->server, "");
  EXPECT_STREQ(item->database, path.c_str());
  EXPECT_STREQ(item->itemName, "Notes");
  EXPECT_EQ(item->noteHandle, note);
  EXPECT_EQ(item->databaseHandle, db);
  EXPECT_EQ(item->noteId, noteId);
  // borrowedNote 1 means deleting the item must leave the note and database open, which the Stats
  // checks below confirm.
  EXPECT_EQ(item->context->borrowedNote, 1u);
  ASSERT_NE(item->defaultChunk, nullptr);
  EXPECT_STREQ(item->defaultChunk->definition, "Everything");
  EXPECT_EQ(item->defaultChunk->item, item);
  const Value value = ReadValue(note, "Notes");
  ASSERT_TRUE(value.found);
  EXPECT_EQ(value.type, 1);
  EXPECT_EQ(value.bytes, BlankValue());
  EXPECT_EQ(value.flags, 0);
  delete item;
  // The caller's note and database stay open and usable.
  EXPECT_EQ(Stats().notes, before.notes);
  EXPECT_EQ(Stats().databases, before.databases);
  EXPECT_EQ(NotesFindItem(note, "Notes", 5, nullptr, nullptr, nullptr, nullptr), 0);
  // A successful connection shows no message.
  EXPECT_TRUE(g_shown.empty());
}

// With create flag 0, an existing item connects without a second copy being added. A missing item
// still returns 0 but stays unconnected with no chunk, so callers must check connected as well as
// the status.
TEST_F(ItemTest, ConnectBackendToAnExistingItemOrNone) {
  ZarnoRTItem item(&session);
  EXPECT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  EXPECT_EQ(item.connected, 1);
  ASSERT_NE(item.defaultChunk, nullptr);
  EXPECT_EQ(ItemCount(note, "Body"), 1u);

  ZarnoRTItem absent(&session);
  EXPECT_EQ(absent.ConnectBackend(note, "Nothing", 0), 0);
  EXPECT_EQ(absent.connected, 0);
  EXPECT_EQ(absent.defaultChunk, nullptr);
  EXPECT_EQ(NotesFindItem(note, "Nothing", 7, nullptr, nullptr, nullptr, nullptr), NOTES_ERR_ITEM_NOT_FOUND);
}

// A text item is refused even with create flag 1. The status is still 0, the message is both shown
// and logged, and the item keeps its text type.
TEST_F(ItemTest, ConnectBackendRefusesWhatIsNotRichText) {
  ZarnoRTItem item(&session);
  EXPECT_EQ(item.ConnectBackend(note, "Subject", 1), 0);
  EXPECT_EQ(item.connected, 0);
  EXPECT_EQ(item.defaultChunk, nullptr);
  EXPECT_THAT(g_shown, ElementsAre("Cannot connect to item of type 1280.  Not rich text!"));
  ASSERT_FALSE(g_logged.empty());
  EXPECT_THAT(g_logged.back(), HasSubstr("Cannot connect to item of type 1280.  Not rich text!"));
  EXPECT_EQ(ReadValue(note, "Subject").type, NOTES_TYPE_TEXT);

  // A MIME field without an HTML part (this value is no MIME part item at
  // all) cannot be turned into rich text: it is refused clearly, with the
  // import's status, and left as it is.
  g_shown.clear();
  const Value mime = ReadValue(note, "MimeBody");
  // Here the status is kStatusItemNotFound while errorCode says not rich text, and the message
  // uses a different prefix from the one above.
  EXPECT_EQ(item.ConnectBackend(note, "MimeBody", 1), corvel::kStatusItemNotFound);
  EXPECT_EQ(item.errorCode, corvel::kErrorNotRichText);
  EXPECT_EQ(item.connected, 0);
  EXPECT_THAT(g_shown, ElementsAre("Corvel: Unable to convert from named MIME field"));
  EXPECT_EQ(ReadValue(note, "MimeBody").bytes, mime.bytes);
}

// A 300-character name, an empty name and a null name each return kStatusArgument. itemName is
// reset to "" rather than keeping the rejected name.
TEST_F(ItemTest, ConnectBackendRefusesMissingAndOverLongNames) {
  ZarnoRTItem item(&session);
  const std::string longName(300, 'n');
  EXPECT_EQ(item.ConnectBackend(note, longName.c_str(), 1), corvel::kStatusArgument);
  EXPECT_EQ(item.errorCode, corvel::kErrorNameMissingOrTooLong);
  EXPECT_STREQ(item.itemName, "");
  EXPECT_EQ(item.connected, 0);
  EXPECT_EQ(item.defaultChunk, nullptr);
  EXPECT_EQ(item.ConnectBackend(note, "", 1), corvel::kStatusArgument);
  EXPECT_EQ(item.ConnectBackend(note, nullptr, 1), corvel::kStatusArgument);
  // A good connection afterwards is not held back by the earlier error.
  EXPECT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  // A successful connection clears the errorCode left by the earlier failures.
  EXPECT_EQ(item.errorCode, 0);
  EXPECT_EQ(item.connected, 1);
}

// With flag 1 an existing item is replaced by a single blank value that keeps its old flags.
TEST_F(ItemTest, CreateBackendReplacesAndKeepsFlags) {
  ZarnoRTItem item(&session);
  ASSERT_EQ(item.CreateBackend(note, "Secret", 1), 0);
  EXPECT_EQ(item.connected, 1);
  const Value secret = ReadValue(note, "Secret");
  EXPECT_EQ(secret.bytes, BlankValue());
  // Signed, sealed and summary stay: the field is never written back in clear.
  EXPECT_EQ(secret.flags, 0x0007);
  EXPECT_EQ(ItemCount(note, "Secret"), 1u);

  ZarnoRTItem text(&session);
  // With flag 0 on an existing text item, the item connects but is not rewritten: Subject keeps
  // its text type.
  ASSERT_EQ(text.CreateBackend(note, "Subject", 0), 0);
  EXPECT_EQ(text.connected, 1);  // no data-type check
  EXPECT_EQ(ReadValue(note, "Subject").type, NOTES_TYPE_TEXT);
}

// With no connection there is no target, so kStatusBadDefinition is returned. After connecting,
// two Body items are left in place, and the call must replace both with one blank value carrying
// their 0x0004 flags.
TEST_F(ItemTest, CreateBlankRichTextItemNeedsATarget) {
  ZarnoRTItem item(&session);
  EXPECT_EQ(item.CreateBlankRichTextItem(), corvel::kStatusBadDefinition);
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  // Replacing an item with records of its own.
  const std::vector<uint8_t> text = {0x85, 0xFF, 12, 0, 1, 0, 0, 10, 'a', 'b', 'c', 'd'};
  ASSERT_EQ(NotesDeleteItem(note, "Body", 4), 0);
  // The record's length byte 12 matches text.size().
  ASSERT_EQ(NotesAppendItem(note, 0x0004, "Body", 4, 1, text.data(), text.size()), 0);
  ASSERT_EQ(NotesAppendItem(note, 0x0004, "Body", 4, 1, text.data(), text.size()), 0);
  EXPECT_EQ(item.CreateBlankRichTextItem(), 0);
  EXPECT_EQ(ItemCount(note, "Body"), 1u);
  const Value body = ReadValue(note, "Body");
  EXPECT_EQ(body.bytes, BlankValue());
  EXPECT_EQ(body.flags, 0x0004);
}

// Failures under a memory limit must leave the old value, its flags and the single item untouched,
// and must write no $FileSize item.
TEST_F(ItemTest, FailedValuesLeaveTheOldItem) {
  ZarnoRTItem item(&session);
  ASSERT_EQ(item.ConnectBackend(note, "Secret", 0), 0);
  const std::vector<uint8_t> text = {0x85, 0xFF, 10, 0, 1, 0, 0, 10, 'o', 'k'};
  ASSERT_EQ(NotesDeleteItem(note, "Secret", 6), 0);
  ASSERT_EQ(NotesAppendItem(note, 0x0003, "Secret", 6, 1, text.data(), text.size()), 0);
  const Value before = ReadValue(note, "Secret");
  const std::string file = vortan_test::MakeTempFolder("failed") + "/small.txt";
  ASSERT_TRUE(vortan_test::WriteFile(file, "content"));

  // A limit of "1" makes the allocations fail. It is removed with nullptr right after, so later
  // tests are not affected.
  NotesStandInSetIniText("StandInMemoryLimit", "1");
  EXPECT_NE(item.CreateBlankRichTextItem(), 0);
  EXPECT_NE(item.CreateFileResourceRichTextItem("txt", file.c_str()), 0);
  NotesStandInSetIniText("StandInMemoryLimit", nullptr);
  const Value after = ReadValue(note, "Secret");
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.flags, 0x0003);
  EXPECT_EQ(ItemCount(note, "Secret"), 1u);
  EXPECT_EQ(NotesFindItem(note, "$FileSize", 9, nullptr, nullptr, nullptr, nullptr), NOTES_ERR_ITEM_NOT_FOUND);
}

// Connect opens its own database and note by path and id, so each count rises by one. borrowedNote
// is then 0, and deleting the item closes both.
TEST_F(ItemTest, ConnectOpensAndClosesItsOwnNote) {
  ASSERT_EQ(NotesCloseNote(note), 0);
  note = 0;
  const NotesStandInStats before = Stats();
  ZarnoRTItem *item = new ZarnoRTItem(&session);
  EXPECT_EQ(item->Connect(nullptr, path.c_str(), noteId, "Body", 0, nullptr), 0);
  EXPECT_EQ(item->connected, 1);
  EXPECT_EQ(item->context->borrowedNote, 0u);
  EXPECT_STREQ(item->server, "");
  EXPECT_STREQ(item->database, path.c_str());
  EXPECT_EQ(Stats().notes, before.notes + 1);
  EXPECT_EQ(Stats().databases, before.databases + 1);
  // Lower-case keywords are accepted and stored in normalised case.
  ZarnoRTChunk *chunk = item->DefineChunk("table 1; row 2");
  ASSERT_NE(chunk, nullptr);
  EXPECT_STREQ(chunk->definition, "Table 1; Row 2");
  EXPECT_EQ(chunk->targetType, 5);
  EXPECT_EQ(chunk->state->simpleDefinition, 1u);
  // "Row 2" with no table before it is refused and returns null.
  EXPECT_EQ(item->DefineChunk("Row 2"), nullptr);

  // Connecting again replaces the note: the first one is closed.
  EXPECT_EQ(item->Connect("", path.c_str(), noteId, "Body", 0, nullptr), 0);
  EXPECT_EQ(Stats().notes, before.notes + 1);
  EXPECT_EQ(Stats().databases, before.databases + 1);
  delete item;  // deletes the chunk defined on it too
  // The chunk unregistered itself from the session when its item was deleted.
  EXPECT_EQ(session.chunks, nullptr);
  EXPECT_EQ(Stats().notes, before.notes);
  EXPECT_EQ(Stats().databases, before.databases);
}

// Platform statuses pass through unchanged: a wrong id gives NOTES_ERR_NOTE_NOT_FOUND, which is
// also kept in lastStatus, and a missing file gives NOTES_ERR_DB_NOT_FOUND. Failed opens leave
// nothing open.
TEST_F(ItemTest, ConnectReportsMissingNotesItemsAndNames) {
  const NotesStandInStats before = Stats();
  ZarnoRTItem item(&session);
  EXPECT_EQ(item.Connect(nullptr, path.c_str(), noteId + 400, "Body", 1, nullptr), NOTES_ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(item.lastStatus, NOTES_ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(item.connected, 0);
  EXPECT_EQ(item.Connect(nullptr, "missing.nsf", noteId, "Body", 1, nullptr), NOTES_ERR_DB_NOT_FOUND);
  EXPECT_EQ(Stats().notes, before.notes);
  EXPECT_EQ(Stats().databases, before.databases);

  EXPECT_EQ(item.Connect(nullptr, path.c_str(), noteId, "Nothing", 0, nullptr), 0);
  EXPECT_EQ(item.connected, 0);
  // Unlike ConnectBackend, Connect refuses a text item with kStatusArgument instead of 0.
  EXPECT_EQ(item.Connect(nullptr, path.c_str(), noteId, "Subject", 0, nullptr), corvel::kStatusArgument);
  EXPECT_EQ(item.errorCode, corvel::kErrorNotRichText);
  EXPECT_EQ(item.connected, 0);
  EXPECT_EQ(item.Connect(nullptr, path.c_str(), noteId, "Nothing", 1, nullptr), 0);
  EXPECT_EQ(item.connected, 1);
  // With flag 1 the missing item is created in the note Connect opened, which is read through
  // item.noteHandle.
  EXPECT_EQ(ReadValue(item.noteHandle, "Nothing").bytes, BlankValue());

  const std::string longName(257, 'x');
  // A 257-character name is refused and itemName is reset to "".
  EXPECT_EQ(item.Connect(nullptr, path.c_str(), noteId, longName.c_str(), 0, nullptr), corvel::kStatusArgument);
  EXPECT_EQ(item.errorCode, corvel::kErrorNameMissingOrTooLong);
  EXPECT_STREQ(item.itemName, "");
  // An over-long database path leaves no path to open.
  g_shown.clear();
  EXPECT_EQ(item.Connect(nullptr, longName.c_str(), noteId, "Body", 0, nullptr), corvel::kStatusBadDefinition);
  EXPECT_THAT(g_shown, ElementsAre("CORVEL: Invalid database name"));
  // An over-long server is an error too, never the local database of the path.
  const NotesStandInStats now = Stats();
  // An over-long server is refused before any database is opened, as the unchanged database count
  // from the fresh snapshot shows.
  EXPECT_EQ(item.Connect(longName.c_str(), path.c_str(), noteId, "Body", 0, nullptr), corvel::kStatusArgument);
  EXPECT_EQ(item.errorCode, corvel::kErrorNameMissingOrTooLong);
  EXPECT_EQ(item.connected, 0);
  EXPECT_EQ(Stats().databases, now.databases);
}

// Create writes the blank value whether the rich-text item is missing (Fresh) or already there
// (Body). A text item is refused with flag 0 and left as it is; with flag 1 it is replaced by type
// 1.
TEST_F(ItemTest, CreateMakesOrReplacesTheItem) {
  ZarnoRTItem item(&session);
  ASSERT_EQ(item.Create(nullptr, path.c_str(), noteId, "Fresh", 0, nullptr), 0);
  EXPECT_EQ(item.connected, 1);
  EXPECT_EQ(ReadValue(item.noteHandle, "Fresh").bytes, BlankValue());
  ASSERT_EQ(item.Create(nullptr, path.c_str(), noteId, "Body", 0, nullptr), 0);
  EXPECT_EQ(ReadValue(item.noteHandle, "Body").bytes, BlankValue());
  ASSERT_EQ(item.Create(nullptr, path.c_str(), noteId, "Subject", 0, nullptr), corvel::kStatusArgument);
  EXPECT_EQ(ReadValue(item.noteHandle, "Subject").type, NOTES_TYPE_TEXT);
  ASSERT_EQ(item.Create(nullptr, path.c_str(), noteId, "Subject", 1, nullptr), 0);
  EXPECT_EQ(item.connected, 1);
  EXPECT_EQ(ReadValue(item.noteHandle, "Subject").type, 1);
}

// Argument checks come first and return kErrorNameMissingOrTooLong as the status. Once connected,
// the server, database and name arguments are ignored: the item opens otherId in its own database,
// keeps "Body" and ends up unconnected.
TEST_F(ItemTest, CopyItemOpensAnotherNoteUnconnected) {
  NotesHandle other = 0;
  NotesNoteId otherId = 0;
  // The second note is saved to give it an id and then closed, so that only the item holds it
  // open.
  ASSERT_EQ(NotesCreateNote(db, &other), 0);
  ASSERT_EQ(NotesUpdateNote(other, 0), 0);
  NotesGetNoteInfo(other, NOTES_INFO_ID, &otherId);
  NotesCloseNote(other);

  const NotesStandInStats before = Stats();
  ZarnoRTItem *item = new ZarnoRTItem(&session);
  EXPECT_EQ(item->CopyItem(nullptr, "", otherId, "Body", 0), corvel::kErrorNameMissingOrTooLong);
  EXPECT_EQ(item->CopyItem(nullptr, path.c_str(), otherId, nullptr, 0), corvel::kErrorNameMissingOrTooLong);
  // Without a database of its own the item has nothing to open.
  EXPECT_EQ(item->CopyItem(nullptr, path.c_str(), otherId, "Body", 0), corvel::kStatusBadDefinition);
  ASSERT_EQ(item->Connect(nullptr, path.c_str(), noteId, "Body", 0, nullptr), 0);
  EXPECT_EQ(item->CopyItem("ignored", "ignored.nsf", otherId, "Ignored", 0), 0);
  EXPECT_EQ(item->connected, 0);
  EXPECT_EQ(item->noteId, otherId);
  EXPECT_STREQ(item->itemName, "Body");
  EXPECT_STREQ(item->database, path.c_str());
  // The note it had is closed, not left behind.
  EXPECT_EQ(Stats().notes, before.notes + 1);
  EXPECT_EQ(Stats().databases, before.databases + 1);
  delete item;
  EXPECT_EQ(Stats().notes, before.notes);
  EXPECT_EQ(Stats().databases, before.databases);
}

// ConnectBackendInternal connects to the owner's note instead of opening one. A name that does not
// exist leaves the item unconnected.
TEST_F(ItemTest, BorrowersAreResetWhenTheOwnerGoes) {
  ZarnoRTItem *owner = new ZarnoRTItem(&session);
  ASSERT_EQ(owner->Connect(nullptr, path.c_str(), noteId, "Body", 0, nullptr), 0);
  ZarnoRTItem *borrower = new ZarnoRTItem(&session);
  borrower->ConnectBackendInternal(owner, "$Body");
  EXPECT_EQ(borrower->connected, 0);  // no such item yet
  ASSERT_EQ(owner->CreateBlankRichTextItem(), 0);
  // A $Body item is added to the owner's note so that the second attempt finds it.
  ASSERT_EQ(NotesAppendItem(owner->noteHandle, 0, "$Body", 5, 1, BlankValue().data() + 2, 94), 0);
  borrower->ConnectBackendInternal(owner, "$Body");
  EXPECT_EQ(borrower->connected, 1);
  EXPECT_EQ(borrower->noteHandle, owner->noteHandle);
  // The note is shared, so the borrower must not close it. The "$Body" name gives
  // designElementMode 1 without imageDataMode.
  EXPECT_EQ(borrower->context->borrowedNote, 1u);
  EXPECT_EQ(borrower->context->designElementMode, 1u);
  EXPECT_EQ(borrower->context->imageDataMode, 0u);
  ZarnoRTChunk *everything = borrower->defaultChunk;
  ASSERT_NE(everything, nullptr);
  EXPECT_STREQ(everything->definition, "Everything");
  ZarnoRTChunk *extra = borrower->DefineChunk("Graphic 1");
  ASSERT_NE(extra, nullptr);
  ZarnoRTChunk *ownersChunk = owner->DefineChunk("Table 1");
  ASSERT_NE(ownersChunk, nullptr);

  delete owner;  // closes the note and resets the borrower
  // Every connection field of the borrower is reset. Its default chunk is kept but detached: it
  // has no item, no chain and no definition.
  EXPECT_EQ(borrower->connected, 0);
  EXPECT_EQ(borrower->noteHandle, 0u);
  EXPECT_EQ(borrower->databaseHandle, 0u);
  EXPECT_EQ(borrower->itemName, nullptr);
  EXPECT_EQ(borrower->server, nullptr);
  EXPECT_EQ(borrower->database, nullptr);
  ASSERT_EQ(borrower->defaultChunk, everything);
  EXPECT_EQ(everything->item, nullptr);
  EXPECT_EQ(everything->state->chain, nullptr);
  EXPECT_EQ(everything->definition, nullptr);
  // Only the detached default chunk is left; the others went with their items.
  EXPECT_EQ(session.chunks, everything);
  // The borrower's "Graphic 1" chunk is gone as well, even though the borrower itself still
  // exists.
  EXPECT_EQ(everything->next, nullptr);

  // No note to borrow from.
  ZarnoRTItem empty(&session);
  borrower->ConnectBackendInternal(&empty, "Body");
  // An owner with no note gives kStatusNotFound in lastStatus.
  EXPECT_EQ(borrower->lastStatus, corvel::kStatusNotFound);
  EXPECT_EQ(borrower->connected, 0);

  // Connected again, the default chunk is attached and parsed again.
  ZarnoRTItem holder(&session);
  ASSERT_EQ(holder.ConnectBackend(note, "Body", 0), 0);
  borrower->ConnectBackendInternal(&holder, "Body");
  EXPECT_EQ(borrower->connected, 1);
  EXPECT_EQ(borrower->defaultChunk, everything);
  EXPECT_EQ(everything->item, borrower);
  ASSERT_NE(everything->state->chain, nullptr);
  // The chain is rebuilt with the everything relation. designElementMode is 0 now that the name is
  // "Body", so it is set again on each connection.
  EXPECT_EQ(everything->state->chain->relation, kRelationEverything);
  EXPECT_STREQ(everything->definition, "Everything");
  EXPECT_EQ(borrower->context->designElementMode, 0u);
  delete borrower;
  // Deleting the borrower leaves the holder's note open and readable.
  EXPECT_EQ(NotesFindItem(note, "Body", 4, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(ItemTest, ImageDataConnectionsAreDesignElements) {
  ZarnoRTItem holder(&session);
  ASSERT_EQ(holder.ConnectBackend(note, "Body", 0), 0);
  ASSERT_EQ(NotesAppendItem(note, 0, "$ImageData", 10, 1, BlankValue().data() + 2, 94), 0);
  ZarnoRTItem image(&session);
  // The lower-case name still finds $ImageData, and it sets both imageDataMode and
  // designElementMode.
  image.ConnectBackendInternal(&holder, "$imagedata");
  EXPECT_EQ(image.connected, 1);
  EXPECT_EQ(image.context->imageDataMode, 1u);
  EXPECT_EQ(image.context->designElementMode, 1u);
}

TEST_F(ItemTest, EncryptedNotesAreDecryptedWithTheirKey) {
  // A $Seal item is added and the note saved, so that Connect fills attachmentKey.
  ASSERT_EQ(NotesSetTextItem(note, "$Seal", "x", 0xFFFF), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesOid oid;
  NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
  ZarnoRTItem item(&session);
  ASSERT_EQ(item.Connect(nullptr, path.c_str(), noteId, "Secret", 0, nullptr), 0);
  EXPECT_EQ(item.attachmentKey[0], 1);
  // The key is 1 in the first byte followed by the 16 bytes of the note's OID unid.
  EXPECT_EQ(std::memcmp(item.attachmentKey + 1, &oid.unid, 16), 0);
  // Rewritten, the encrypted and signed field keeps its flags.
  ASSERT_EQ(item.CreateBlankRichTextItem(), 0);
  EXPECT_EQ(ReadValue(item.noteHandle, "Secret").flags, 0x0007);
}

TEST_F(ItemTest, DesignNoteConnections) {
  NotesCloseNote(note);
  note = 0;
  // The test's note is closed and set to 0 so that TearDown skips it. A form "Memo" with $Body and
  // an image resource "logo.gif" with $ImageData are then created.
  ASSERT_EQ(CreateDesignNote(&session, "Form", "", path.c_str(), "Memo", "", "$Body", 0), 0);
  ASSERT_EQ(CreateDesignNote(&session, "Image Resource", "", path.c_str(), "logo.gif", "34CiQ", "$ImageData", 0), 0);
  const NotesStandInStats before = Stats();
  {
    ZarnoRTItem form(&session);
    // The form is found by its title and its $Body item is connected in design-element mode.
    EXPECT_EQ(form.ConnectForm("", path.c_str(), "Memo", nullptr), 0);
    EXPECT_EQ(form.connected, 1);
    EXPECT_EQ(form.context->designElementMode, 1u);
    EXPECT_EQ(form.context->imageDataMode, 0u);
    EXPECT_STREQ(form.itemName, "$Body");
    EXPECT_NE(form.noteId, 0u);
    EXPECT_EQ(ReadValue(form.noteHandle, "$Body").bytes, BlankValue());

    ZarnoRTItem image(&session);
    EXPECT_EQ(image.ConnectImageResource(nullptr, path.c_str(), "logo.gif", ""), 0);
    EXPECT_EQ(image.context->imageDataMode, 1u);
    EXPECT_STREQ(image.itemName, "$ImageData");

    ZarnoRTItem missing(&session);
    g_shown.clear();
    // A form that does not exist shows a message naming it and sets lastStatus.
    EXPECT_NE(missing.ConnectForm("", path.c_str(), "NoSuchForm", nullptr), 0);
    EXPECT_NE(missing.lastStatus, 0);
    EXPECT_EQ(missing.connected, 0);
    EXPECT_THAT(g_shown, ElementsAre("CORVEL: Unable to find form 'NoSuchForm'."));
    EXPECT_EQ(missing.ConnectFormBody("", path.c_str(), "Memo", nullptr, "-U-W", ""), 20013);

    // A copy: a new note titled with the copy name, written only when saved.
    ZarnoRTItem copy(&session);
    EXPECT_EQ(copy.ConnectForm("", path.c_str(), "Memo", "Memo"), 0);
    EXPECT_EQ(copy.connected, 1);
    // The copy has noteId 0 because a new note is not written until it is saved.
    EXPECT_EQ(copy.noteId, 0u);
  }
  // The block's end destroys every item, so all the notes and databases they opened must be closed
  // again by now.
  EXPECT_EQ(Stats().notes, before.notes);
  EXPECT_EQ(Stats().databases, before.databases);
}

TEST_F(ItemTest, FileResourceValues) {
  ZarnoRTItem item(&session);
  ASSERT_EQ(item.ConnectBackend(note, "$FileData", 1), 0);
  const std::string folder = vortan_test::MakeTempFolder("fileres");
  const std::string file = folder + "/page.html";
  // 10241 = 10240 + 1, which gives one full segment and a one-byte remainder. The letters cycle a
  // to z.
  std::string content(10241, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(vortan_test::WriteFile(file, content));

  ASSERT_EQ(item.CreateFileResourceRichTextItem("html", file.c_str()), 0);
  const Value value = ReadValue(note, "$FileData");
  ASSERT_EQ(value.type, 1);
  const uint8_t *v = value.bytes.data();
  // The size traced: 2 for the type word, 24 for the header plus 4 for "html", 18 + 10240 for the
  // first segment, and 18 + 1 data byte + 1 pad byte for the second.
  ASSERT_EQ(value.bytes.size(), 2u + 24 + 4 + 18 + 10240 + 18 + 2);
  EXPECT_EQ(corvel::ReadU16(v, 0), 1);
  const uint8_t *header = v + 2;
  EXPECT_EQ(corvel::ReadU16(header, 0), 0x0061);
  // The header length 28 includes the type name. Offset 6 holds the name length 4, offset 8 the
  // file size 10241, and offset 12 the value 2, which matches the two segments that follow.
  EXPECT_EQ(corvel::ReadU32(header, 2), 24u + 4);
  EXPECT_EQ(corvel::ReadU16(header, 6), 4);
  EXPECT_EQ(corvel::ReadU32(header, 8), 10241u);
  EXPECT_EQ(corvel::ReadU32(header, 12), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(header + 24), 4), "html");
  const uint8_t *first = header + 28;
  EXPECT_EQ(corvel::ReadU16(first, 0), 0x0060);
  EXPECT_EQ(corvel::ReadU32(first, 2), 18u + 10240);
  // Offsets 6 and 8 both hold 10240 for an even size. The second segment shows them as 1 and 2,
  // the data size and the padded size.
  EXPECT_EQ(corvel::ReadU16(first, 6), 10240);
  EXPECT_EQ(corvel::ReadU16(first, 8), 10240);
  EXPECT_EQ(std::memcmp(first + 18, content.data(), 10240), 0);
  const uint8_t *second = first + 18 + 10240;
  EXPECT_EQ(corvel::ReadU32(second, 2), 18u + 1);
  EXPECT_EQ(corvel::ReadU16(second, 6), 1);
  EXPECT_EQ(corvel::ReadU16(second, 8), 2);
  EXPECT_EQ(second[18], content[10240]);
  // The pad byte is zero.
  EXPECT_EQ(second[19], 0);
  char size[32] = "";
  // The file size is also written as a separate $FileSize item that reads back as "10241".
  NotesGetItemAsText(note, "$FileSize", size, sizeof size, ',');
  EXPECT_STREQ(size, "10241");

  // An odd type length is padded; an empty file has no segment.
  const std::string empty = folder + "/empty.css";
  ASSERT_TRUE(vortan_test::WriteFile(empty, ""));
  ASSERT_EQ(item.CreateFileResourceRichTextItem("css", empty.c_str()), 0);
  const Value small = ReadValue(note, "$FileData");
  // These offsets are 2 more than the header offsets because the type word is included: 4 is the
  // length 28, 8 is the name length 3 ("css" padded to 4 in the value), and 14 is 0, matching no
  // segment.
  ASSERT_EQ(small.bytes.size(), 2u + 24 + 4);
  EXPECT_EQ(corvel::ReadU32(small.bytes.data(), 4), 24u + 4);
  EXPECT_EQ(corvel::ReadU16(small.bytes.data(), 8), 3);
  EXPECT_EQ(corvel::ReadU32(small.bytes.data(), 14), 0u);

  // Refusals write nothing.
  const std::string big = folder + "/big.bin";
  // A 64383-byte file is refused and a 64382-byte one is accepted, so the limit lies between them.
  // A missing file and a 70000-character type name are refused too, and all refusals leave the
  // empty css value in place.
  ASSERT_TRUE(vortan_test::WriteFile(big, std::string(64383, 'b')));
  EXPECT_EQ(item.CreateFileResourceRichTextItem("bin", big.c_str()), corvel::kStatusNoMemory);
  EXPECT_EQ(item.CreateFileResourceRichTextItem("bin", (folder + "/missing").c_str()), corvel::kStatusNotFound);
  const std::string huge(70000, 't');
  EXPECT_EQ(item.CreateFileResourceRichTextItem(huge.c_str(), file.c_str()), corvel::kStatusBadDefinition);
  EXPECT_EQ(ReadValue(note, "$FileData").bytes, small.bytes);
  const std::string fits = folder + "/fits.bin";
  ASSERT_TRUE(vortan_test::WriteFile(fits, std::string(64382, 'f')));
  EXPECT_EQ(item.CreateFileResourceRichTextItem("bin", fits.c_str()), 0);
  // Offset 10 of the value is header offset 8, the file size.
  EXPECT_EQ(corvel::ReadU32(ReadValue(note, "$FileData").bytes.data(), 10), 64382u);
}

// Neither item is deleted by the test. Yet the counts return to where they were once the local
// session ends, so ending the session releases the items, their chunks and the note they opened,
// which the borrower shares.
TEST_F(ItemTest, SessionEndReleasesItemsChunksAndNotes) {
  const NotesStandInStats before = Stats();
  {
    LSXLsiSession local;
    ZarnoRTItem *item = new ZarnoRTItem(&local);
    ASSERT_EQ(item->Connect(nullptr, path.c_str(), noteId, "Body", 0, nullptr), 0);
    ASSERT_NE(item->DefineChunk("Everything"), nullptr);
    ZarnoRTItem *borrower = new ZarnoRTItem(&local);
    borrower->ConnectBackendInternal(item, "Body");
    ASSERT_EQ(borrower->connected, 1);
  }
  EXPECT_EQ(Stats().notes, before.notes);
  EXPECT_EQ(Stats().databases, before.databases);
}

}  // namespace
