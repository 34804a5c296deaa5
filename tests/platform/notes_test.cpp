// Notes: create, open, update, delete, copy, note information, identities,
// the encryption marker, signatures and profile notes; an update is all or
// nothing, even when the writer is killed in the middle of it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "store_fixture.h"

using namespace store_test;

namespace {

// The UNID is fixed at creation and kept across saves, while the note id and sequence change only
// when the note is written.
TEST(Notes, CreateUpdateAndReopenKeepIdentity) {
  Db db(NewDatabase("notes"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  // An unsaved note has id 0 and sequence 0.
  EXPECT_EQ(NoteId(note), 0u);
  NotesOid created = NoteOid(note);
  EXPECT_EQ(created.sequence, 0u);
  uint16_t noteClass = 0;
  NotesGetNoteInfo(note, NOTES_INFO_CLASS, &noteClass);
  EXPECT_EQ(noteClass, NOTES_CLASS_DOCUMENT);
  NotesHandle owner = 0;
  NotesGetNoteInfo(note, NOTES_INFO_DB, &owner);
  EXPECT_EQ(owner, db.handle);

  ASSERT_EQ(NotesSetTextItem(note, "Subject", "first", 0xFFFF), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  // The first saved note gets id 4 and the next gets 8, as the second note below shows.
  EXPECT_EQ(NoteId(note), 4u);
  NotesOid saved = NoteOid(note);
  EXPECT_EQ(saved.sequence, 1u);
  // The UNID part of the originator id is the same from creation through every save.
  EXPECT_EQ(std::memcmp(&saved.unid, &created.unid, sizeof saved.unid), 0);
  ASSERT_EQ(NotesUpdateNote(note, 1), 0);  // flags 0 and 1 both write
  EXPECT_EQ(NoteOid(note).sequence, 2u);
  EXPECT_EQ(NoteId(note), 4u);

  Note second;
  ASSERT_EQ(NotesCreateNote(db, &second.handle), 0);
  ASSERT_EQ(NotesUpdateNote(second, 0), 0);
  EXPECT_EQ(NoteId(second), 8u);

  NotesOid identity{};
  // The identity read from the database matches the open note: same UNID, sequence 2, and a
  // sequence time equal to the note's modified time.
  ASSERT_EQ(NotesGetNoteIdentity(db, 4, &identity), 0);
  EXPECT_EQ(std::memcmp(&identity.unid, &saved.unid, sizeof saved.unid), 0);
  EXPECT_EQ(identity.sequence, 2u);
  NotesTime modified{};
  NotesGetNoteInfo(note, NOTES_INFO_MODIFIED, &modified);
  EXPECT_EQ(identity.sequenceTime.low, modified.low);
  EXPECT_EQ(identity.sequenceTime.high, modified.high);
  // Only ids 4 and 8 exist, so 12 is unknown.
  EXPECT_EQ(NotesGetNoteIdentity(db, 12, &identity), NOTES_ERR_NOTE_NOT_FOUND);

  Note byUnid;
  ASSERT_EQ(NotesOpenNoteByUnid(db, &saved.unid, 0, &byUnid.handle), 0);
  EXPECT_EQ(NoteId(byUnid), 4u);
  char text[32];
  // The call returns the text length, 5 for "first".
  EXPECT_EQ(NotesGetTextItem(byUnid, "Subject", text, sizeof text), 5);
  Note byFlags;
  ASSERT_EQ(NotesOpenNoteWithFlags(db, 8, 0x100, &byFlags.handle), 0);
  EXPECT_EQ(NoteId(byFlags), 8u);
}

TEST(Notes, UnknownIdsAndBadHandles) {
  Db db(NewDatabase("unknown"));
  // note starts non-zero so the test sees a failed open clear it.
  NotesHandle note = 5;
  EXPECT_EQ(NotesOpenNote(db, 4, 0, &note), NOTES_ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(note, 0u);
  NotesUnid unid{1, 2, 3, 4};
  EXPECT_EQ(NotesOpenNoteByUnid(db, &unid, 0, &note), NOTES_ERR_NOTE_NOT_FOUND);
  // A new database has no view and no design notes, so both special ids report not found.
  EXPECT_EQ(NotesOpenNote(db, NOTES_ID_DEFAULT_VIEW, 0, &note), NOTES_ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(NotesOpenNote(db, NOTES_ID_DESIGN_COLLECTION, 0, &note), NOTES_ERR_NOTE_NOT_FOUND);
  // A handle never issued for a database is refused before any lookup.
  EXPECT_EQ(NotesOpenNote(db.handle + 1000, 4, 0, &note), NOTES_ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesOpenNote(db, 4, 0, nullptr), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesDeleteNote(db, 4, 0), NOTES_ERR_NOTE_NOT_FOUND);
  // A database handle is not a note handle, nor the reverse.
  EXPECT_EQ(NotesCloseNote(db), NOTES_ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesUpdateNote(db, 0), NOTES_ERR_INVALID_HANDLE);
  // Reading info through a database handle leaves the output untouched, so 99 survives.
  NotesNoteId id = 99;
  NotesGetNoteInfo(db, NOTES_INFO_ID, &id);
  EXPECT_EQ(id, 99u);
}

TEST(Notes, DefaultViewIsTheLowestViewNote) {
  Db db(NewDatabase("views"));
  NotesNoteId ids[3];
  for (int i = 0; i < 3; ++i) {
    Note note;
    ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
    // Note 0 is a document and notes 1 and 2 are views, so the default view must be ids[1], the
    // lower view id, not the lowest id overall.
    uint16_t noteClass = i == 0 ? NOTES_CLASS_DOCUMENT : NOTES_CLASS_VIEW;
    NotesSetNoteInfo(note, NOTES_INFO_CLASS, &noteClass);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    ids[i] = NoteId(note);
  }
  Note view;
  ASSERT_EQ(NotesOpenNote(db, NOTES_ID_DEFAULT_VIEW, 0, &view.handle), 0);
  EXPECT_EQ(NoteId(view), ids[1]);
}

TEST(Notes, DeleteRemovesTheNoteAndOpenCopiesCannotBeSaved) {
  Db db(NewDatabase("delete"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesNoteId id = NoteId(note);
  ASSERT_EQ(NotesDeleteNote(db, id, 1), 0);
  Note gone;
  EXPECT_EQ(NotesOpenNote(db, id, 0, &gone.handle), NOTES_ERR_NOTE_NOT_FOUND);
  // The open copy of a deleted note can no longer be saved.
  EXPECT_EQ(NotesUpdateNote(note, 0), NOTES_ERR_NOTE_DELETED);
  // A second delete, with other flags, finds nothing.
  EXPECT_EQ(NotesDeleteNote(db, id, 512), NOTES_ERR_NOTE_NOT_FOUND);
  // Items of the open copy are still readable.
  EXPECT_EQ(NotesSetTextItem(note, "Still", "here", 0xFFFF), 0);
}

TEST(Notes, CopyBecomesANewNoteWithANewOriginatorId) {
  Db db(NewDatabase("copy"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesSetTextItem(note, "Subject", "original", 0xFFFF), 0);
  // Body is a composite value built from two words, so the item comparison also covers non-text
  // data.
  ASSERT_EQ(Append(note, "Body", NOTES_TYPE_COMPOSITE, Word(0x0281) + Word(0), 3), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);

  Note copy;
  ASSERT_EQ(NotesCopyNote(note, &copy.handle), 0);
  // NotesCopyNote gives an in-memory copy with the same id and identical items.
  EXPECT_EQ(NoteId(copy), NoteId(note));
  EXPECT_EQ(AllItems(copy), AllItems(note));
  // What OpenNoteInDB does with the copy: a new originator id and id 0.
  NotesOid oid{};
  ASSERT_EQ(NotesNewOriginatorId(db, &oid), 0);
  EXPECT_EQ(oid.sequence, 0u);
  NotesNoteId zero = 0;
  NotesSetNoteInfo(copy, NOTES_INFO_OID, &oid);
  NotesSetNoteInfo(copy, NOTES_INFO_ID, &zero);
  ASSERT_EQ(NotesSetTextItem(copy, "Subject", "copy", 0xFFFF), 0);
  ASSERT_EQ(NotesUpdateNote(copy, 0), 0);
  // Saved with id 0, the copy becomes a new note with id 8, and the original at id 4 keeps its
  // subject.
  EXPECT_EQ(NoteId(copy), 8u);

  Note original;
  ASSERT_EQ(NotesOpenNote(db, 4, 0, &original.handle), 0);
  char text[32];
  NotesGetTextItem(original, "Subject", text, sizeof text);
  EXPECT_STREQ(text, "original");
}

TEST(Notes, DuplicateUnidIsRefusedAndNothingIsWritten) {
  Db db(NewDatabase("dupunid"));
  Note a, b;
  ASSERT_EQ(NotesCreateNote(db, &a.handle), 0);
  ASSERT_EQ(NotesUpdateNote(a, 0), 0);
  ASSERT_EQ(NotesCreateNote(db, &b.handle), 0);
  ASSERT_EQ(NotesSetTextItem(b, "Subject", "b", 0xFFFF), 0);
  ASSERT_EQ(NotesUpdateNote(b, 0), 0);
  NotesOid oidA = NoteOid(a);
  // b takes a's originator id, so saving b would give two notes one UNID.
  NotesSetNoteInfo(b, NOTES_INFO_OID, &oidA);
  ASSERT_EQ(NotesSetTextItem(b, "Subject", "changed", 0xFFFF), 0);
  EXPECT_EQ(NotesUpdateNote(b, 0), NOTES_ERR_DUPLICATE_UNID);
  Note stored;
  // The refused update left b's stored subject and its sequence 1 unchanged.
  ASSERT_EQ(NotesOpenNote(db, NoteId(b), 0, &stored.handle), 0);
  char text[32];
  NotesGetTextItem(stored, "Subject", text, sizeof text);
  EXPECT_STREQ(text, "b");
  EXPECT_EQ(NoteOid(stored).sequence, 1u);
}

TEST(Notes, DeterministicUnidsFollowTheReplicaAndACounter) {
  // With StandInDeterministic set, UNIDs come from the replica id and a counter; the setting is
  // cleared right after the two creates.
  NotesStandInSetIniText("StandInDeterministic", "1");
  Db db(NewDatabase("detunid"));
  NotesReplicaId replica{};
  ASSERT_EQ(NotesGetReplicaId(db, &replica), 0);
  Note first, second;
  ASSERT_EQ(NotesCreateNote(db, &first.handle), 0);
  ASSERT_EQ(NotesCreateNote(db, &second.handle), 0);
  NotesStandInSetIniText("StandInDeterministic", nullptr);
  NotesUnid u1 = NoteOid(first).unid, u2 = NoteOid(second).unid;
  EXPECT_EQ(u1.fileLow, replica.low);
  EXPECT_EQ(u1.fileHigh, replica.high);
  // The first note gets counter 1 and the second 2, with the high half 0.
  EXPECT_EQ(u1.noteLow, 1u);
  EXPECT_EQ(u2.noteLow, 2u);
  EXPECT_EQ(u2.noteHigh, 0u);
}

TEST(Notes, EncryptionMarkerAndAttachmentKey) {
  Db db(NewDatabase("seal"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  EXPECT_EQ(NotesIsNoteEncrypted(note), 0);
  // An empty $SEAL item is enough for the note to count as encrypted.
  ASSERT_EQ(Append(note, "$SEAL", NOTES_TYPE_NONE, ""), 0);
  EXPECT_EQ(NotesIsNoteEncrypted(note), 1);
  uint8_t key[19];
  std::memset(key, 0xEE, sizeof key);
  // Decrypting removes the marker and fills the 19-byte key buffer, which starts as 0xEE so that
  // every written byte can be seen.
  ASSERT_EQ(NotesDecryptNote(note, 0, key), 0);
  EXPECT_EQ(NotesIsNoteEncrypted(note), 0);
  NotesUnid unid = NoteOid(note).unid;
  // The checked layout: byte 0 is 1, bytes 1 to 16 are the UNID as held in memory, and bytes 17
  // and 18 are 0.
  EXPECT_EQ(key[0], 0x01);
  EXPECT_EQ(std::memcmp(key + 1, &unid, 16), 0);  // little-endian host: the UNID's bytes
  EXPECT_EQ(key[17], 0);
  EXPECT_EQ(key[18], 0);
}

TEST(Notes, SignaturesAreDeterministicAndCanBeMadeToFail) {
  NotesHandle signature = 0;
  uint32_t length = 0;
  const char data[] = "sign me";
  // Signing 7 bytes gives a 16-byte signature in a memory handle: "NSIG", an 8-byte hash at 4, and
  // byte 12 holding 7, the data length.
  ASSERT_EQ(NotesSignData(data, 7, nullptr, 0, &signature, &length), 0);
  ASSERT_EQ(length, 16u);
  const uint8_t *bytes = static_cast<const uint8_t *>(NotesLockMemory(signature));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, "NSIG", 4), 0);
  // Recomputes 64-bit FNV-1a over the data with its standard offset basis and prime, the value
  // expected at bytes 4 to 11.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (int i = 0; i < 7; ++i) {
    hash ^= static_cast<uint8_t>(data[i]);
    hash *= 0x100000001b3ull;
  }
  uint64_t stored = 0;
  // Bytes 4 to 11 are read as little-endian, so byte 11 ends up most significant.
  for (int i = 7; i >= 0; --i) stored = (stored << 8) | bytes[4 + i];
  EXPECT_EQ(stored, hash);
  EXPECT_EQ(bytes[12], 7);
  NotesUnlockMemory(signature);
  EXPECT_EQ(NotesFreeMemory(signature), 0);

  NotesStandInSetIniText("StandInSignFail", "1");
  // StandInSignFail forces NOTES_ERR_SIGN and a zero handle output.
  EXPECT_EQ(NotesSignData(data, 7, nullptr, 0, &signature, &length), NOTES_ERR_SIGN);
  EXPECT_EQ(signature, 0u);
  NotesStandInSetIniText("StandInSignFail", nullptr);
}

TEST(Notes, ProfileNotesAreStoredAndDeletedByNameAndUser) {
  Db db(NewDatabase("profile"));
  const char *users[] = {"", "Ann", "Bob"};
  for (const char *user : users) {
    Note note;
    ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
    // Three AttachKey profile notes, one without a user, one for Ann and one for Bob, are saved as
    // ids 4, 8 and 12.
    ASSERT_EQ(NotesStandInSetProfile(note, "AttachKey", user), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  }
  // Name and user match without regard to case, and 9 and 3 are their lengths. The first delete
  // removes Ann's note, so repeating it finds nothing.
  EXPECT_EQ(NotesDeleteProfileNote(db, "attachkey", 9, "ann", 3), 0);
  EXPECT_EQ(NotesDeleteProfileNote(db, "attachkey", 9, "ann", 3), NOTES_ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(NotesDeleteProfileNote(db, "AttachKey", 9, nullptr, 0), 0);  // the one without a user
  // A different profile name does not match Bob's note even though the user does.
  EXPECT_EQ(NotesDeleteProfileNote(db, "Other", 5, "Bob", 3), NOTES_ERR_NOTE_NOT_FOUND);
  Note bob;
  // Only Bob's note, id 12, remains; the note without a user at id 4 is gone.
  EXPECT_EQ(NotesOpenNote(db, 12, 0, &bob.handle), 0);
  Note gone;
  EXPECT_EQ(NotesOpenNote(db, 4, 0, &gone.handle), NOTES_ERR_NOTE_NOT_FOUND);
}

TEST(Notes, CopyToAnotherDatabaseKeepsItemsAndTheUnidOnce) {
  Db source(NewDatabase("copysrc")), target(NewDatabase("copydst"));
  Note note;
  ASSERT_EQ(NotesCreateNote(source, &note.handle), 0);
  uint16_t form = NOTES_CLASS_FORM;
  NotesSetNoteInfo(note, NOTES_INFO_CLASS, &form);
  ASSERT_EQ(NotesSetTextItem(note, "$TITLE", "Main", 0xFFFF), 0);
  ASSERT_EQ(Append(note, "Body", NOTES_TYPE_COMPOSITE, Word(0x0281) + Word(7), 3), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);

  NotesNoteId newId = 0;
  NotesOid newOid{};
  ASSERT_EQ(NotesCopyNoteToDatabase(source, nullptr, nullptr, NoteId(note), target, &newId, &newOid, nullptr, nullptr),
            0);
  // The first copy into an empty target gets id 4 and keeps the source UNID.
  EXPECT_EQ(newId, 4u);
  NotesOid sourceOid = NoteOid(note);
  EXPECT_EQ(std::memcmp(&newOid.unid, &sourceOid.unid, 16), 0);
  Note copy;
  ASSERT_EQ(NotesOpenNote(target, newId, 0, &copy.handle), 0);
  EXPECT_EQ(AllItems(copy), AllItems(note));
  uint16_t copyClass = 0;
  NotesGetNoteInfo(copy, NOTES_INFO_CLASS, &copyClass);
  EXPECT_EQ(copyClass, NOTES_CLASS_FORM);

  // The target has the UNID now: a second copy gets a fresh one.
  ASSERT_EQ(NotesCopyNoteToDatabase(source, nullptr, nullptr, NoteId(note), target, &newId, &newOid, nullptr, nullptr),
            0);
  EXPECT_EQ(newId, 8u);
  EXPECT_NE(std::memcmp(&newOid.unid, &sourceOid.unid, 16), 0);
  // Id 400 does not exist in the source.
  EXPECT_EQ(NotesCopyNoteToDatabase(source, nullptr, nullptr, 400, target, nullptr, nullptr, nullptr, nullptr),
            NOTES_ERR_NOTE_NOT_FOUND);
}

// ---- A writer killed in the middle of an update ----

constexpr int kItemsPerVersion = 300;

// Version v: kItemsPerVersion items, each holding v's tag.
void WriteVersion(NotesHandle note, int version) {
  // Old Part and Version items are deleted first, so the note holds exactly one version's items.
  NotesDeleteItem(note, "Part", 4);
  NotesDeleteItem(note, "Version", 7);
  std::string tag = "version-" + std::to_string(version) + "-";
  ASSERT_EQ(NotesSetTextItem(note, "Version", tag.c_str(), 0xFFFF), 0);
  for (int i = 0; i < kItemsPerVersion; ++i) {
    // Each Part is the tag plus 2,000 or 2,100 filler letters, depending on the version's parity,
    // so each update writes about 600 KB and two neighbouring versions differ in size.
    std::string value = tag + std::string(2000 + (version % 2) * 100, static_cast<char>('a' + version % 26));
    ASSERT_EQ(Append(note, "Part", NOTES_TYPE_TEXT, value), 0);
  }
}

TEST(Notes, AKilledWriterLeavesTheOldOrTheNewNote) {
  std::string path = NewDatabase("killed");
  NotesNoteId id = 0;
  {
    Db db(path);
    Note note;
    ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
    WriteVersion(note, 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    id = NoteId(note);
  }
  for (int round = 0; round < 3; ++round) {
    int progress[2];
    // The child writes one byte to the pipe per finished update, so the parent can count completed
    // writes.
    ASSERT_EQ(pipe(progress), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(progress[0]);
      NotesHandle db = 0, note = 0;
      // If the child exits early, its end of the pipe closes, the parent's read returns 0 and the
      // assertion fails. _exit leaves without running the copied test framework's teardown.
      if (NotesOpenDatabase(path.c_str(), &db) != 0 || NotesStandInOpenNoteQuiet(db, id, &note) != 0) _exit(3);
      // The child keeps saving higher versions until it is killed and never returns.
      for (int version = 1;; ++version) {
        WriteVersion(note, version);
        if (NotesUpdateNote(note, 0) != 0) _exit(4);
        char done = 1;
        if (write(progress[1], &done, 1) != 1) _exit(5);
      }
    }
    close(progress[1]);
    // Let the child finish a few updates, then kill it while it works on the next.
    char done;
    // Round r waits for 3 + r updates, so each round kills the writer after a different number of
    // writes.
    for (int i = 0; i < 3 + round; ++i) ASSERT_EQ(read(progress[0], &done, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(progress[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Reopening after the kill reads whatever state the interrupted writer left on disk.
    Db db(path);
    Note note;
    ASSERT_EQ(NotesOpenNote(db, id, 0, &note.handle), 0);
    char tag[64];
    ASSERT_GT(NotesGetTextItem(note, "Version", tag, sizeof tag), 0u);
    std::vector<ItemData> items = AllItems(note);
    // Exactly 300 parts plus the Version item are expected; a half-written update would show
    // another count or parts of two versions.
    ASSERT_EQ(items.size(), static_cast<size_t>(kItemsPerVersion + 1));
    for (const ItemData &item : items) {
      if (item.name == "Version") continue;
      // Every part must begin with the Version tag, so the whole note belongs to one version.
      EXPECT_EQ(item.value.compare(0, std::strlen(tag), tag), 0) << "mixed versions: " << tag;
    }
  }
}

}  // namespace

namespace {

// Compares all six counters field by field.
bool SameStats(const NotesStandInStats &a, const NotesStandInStats &b) {
  return a.memory == b.memory && a.lockedMemory == b.lockedMemory && a.blocks == b.blocks &&
         a.lockedBlocks == b.lockedBlocks && a.notes == b.notes && a.databases == b.databases;
}

// Record callback that accepts each record and does nothing, so enumeration only walks the Body
// value.
NotesStatus Ignore(const char *, uint16_t, uint32_t, void *) { return 0; }

TEST(Notes, OperationsLeaveNoHandlesBehind) {
  std::string dir = vortan_test::MakeTempFolder("balance");
  // The 70,000-byte file is larger than the 65,535 bytes a single block can hold.
  vortan_test::WriteFile(dir + "/a.bin", std::string(70000, 'a'));
  std::string path = NewDatabase("balance");
  NotesStandInStats before{}, after{};
  // Counters are read before the database opens and again after the Db and every Note have gone
  // out of scope, so each handle the calls in between created must have been released.
  NotesStandInMemoryStats(&before);
  {
    Db db(path);
    Note note;
    ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
    ASSERT_EQ(NotesSetTextItem(note, "Subject", "s", 1), 0);
    ASSERT_EQ(NotesAppendTextListEntry(note, "List", "a", 1, 1), 0);
    ASSERT_EQ(NotesAppendTextListEntry(note, "List", "b", 1, 1), 0);
    ASSERT_EQ(Append(note, "Body", NOTES_TYPE_COMPOSITE, Word(0x0281)), 0);
    ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, (dir + "/a.bin").c_str(), nullptr, 0), 0);
    ASSERT_EQ(NotesDeleteItem(note, "Subject", 7), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    Note copy, reopened;
    ASSERT_EQ(NotesCopyNote(note, &copy.handle), 0);
    ASSERT_EQ(NotesOpenNote(db, NoteId(note), 0, &reopened.handle), 0);
    NotesBlockRef item{}, value{};
    uint32_t length = 0;
    // NotesFindItem returns block references for the item and its value; the value and its length
    // feed NotesEnumerateRecords.
    ASSERT_EQ(NotesFindItem(reopened, "Body", 4, &item, nullptr, &value, &length), 0);
    ASSERT_EQ(NotesEnumerateRecords(value, length, Ignore, nullptr), 0);
    ASSERT_EQ(NotesFindItem(reopened, "$FILE", 5, &item, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(NotesExtractFile(reopened, item, (dir + "/out.bin").c_str(), nullptr), 0);
    char text[16];
    // The two list entries are joined with the ',' separator.
    NotesGetItemAsText(reopened, "List", text, sizeof text, ',');
    EXPECT_STREQ(text, "a,b");
  }
  NotesStandInMemoryStats(&after);
  EXPECT_TRUE(SameStats(before, after)) << "memory " << before.memory << " -> " << after.memory << ", notes "
                                        << before.notes << " -> " << after.notes;
}

}  // namespace
