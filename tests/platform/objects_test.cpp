// Stored objects and attachments: exact bytes in and out (over 1 MB
// included), the file-object layout, object sweeps, embedded objects, and
// refusal of damaged or mismatched data.
#include <filesystem>
#include <random>

#include "store_fixture.h"

using namespace store_test;

namespace {

// Reads a little-endian 16-bit value at byte offset at. Each byte is cast to uint8_t first so a
// char with its high bit set is not sign-extended before the shift; for example, bytes 0x00 0x08
// give 0x0800.
uint16_t U16(const std::string &b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
// Builds a 32-bit value from two little-endian words, the low word at at and the high word at at +
// 2, so the caller must ensure four bytes exist from at.
uint32_t U32(const std::string &b, size_t at) { return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16); }

// Returns the same bytes for the same seed, so a content mismatch can be reproduced; each byte is
// the low eight bits of one generator output.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char &c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// Allocates a block of exactly bytes.size(), copies the bytes in and unlocks it. The caller owns
// the returned handle and must free it or hand it over. EXPECT rather than ASSERT lets the test
// keep going after a failed allocation.
NotesHandle Block(const std::string &bytes) {
  NotesHandle handle = 0;
  EXPECT_EQ(NotesAllocateMemory(0, static_cast<uint32_t>(bytes.size()), &handle), 0);
  char *data = static_cast<char *>(NotesLockMemory(handle));
  // The copy is skipped for an empty string, so nothing is written through the pointer of a
  // zero-sized block.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  NotesUnlockMemory(handle);
  return handle;
}

// Reads part of an object into a new string and frees the read buffer here. On failure it returns
// an empty string and leaves the code in *status.
std::string ReadObject(NotesHandle db, uint32_t id, uint32_t offset, uint32_t length, NotesStatus *status) {
  NotesHandle buffer = 0;
  *status = NotesReadObject(db, id, offset, length, &buffer);
  if (*status != 0) return {};
  uint32_t size = 0;
  NotesGetObjectSize(db, id, 1, &size);
  const char *data = static_cast<const char *>(NotesLockMemory(buffer));
  // A length of 0xFFFFFFFF means "to the end", so the string length comes from the object's size.
  // For example, a 24-byte object read from offset 8 yields 16 bytes.
  std::string bytes(data, length == 0xFFFFFFFFu ? size - offset : length);
  NotesUnlockMemory(buffer);
  NotesFreeMemory(buffer);
  return bytes;
}

// Collects what a file-data callback delivers: each piece's length in order and all bytes
// concatenated.
struct Pieces {
  std::vector<size_t> sizes;
  std::string bytes;
  // Number of the piece after which Gather returns 77. With the default 0 it never matches,
  // because at least one size has been pushed when it is compared.
  size_t stopAt = 0;
};

NotesStatus Gather(const void *data, uint32_t length, void *context) {
  auto *pieces = static_cast<Pieces *>(context);
  pieces->sizes.push_back(length);
  pieces->bytes.append(static_cast<const char *>(data), length);
  // Any nonzero return is a status that ends the read; the tests check that the same 77 comes back
  // from the read call.
  return pieces->sizes.size() == pieces->stopAt ? 77 : 0;
}

TEST(Objects, AllocateWriteReadGrowAndFree) {
  Db db(NewDatabase("objects"));
  uint32_t a = 0, b = 0;
  ASSERT_EQ(NotesAllocateObject(db, 10, 1, 0, &a), 0);
  ASSERT_EQ(NotesAllocateObject(db, 0, 1, 0, &b), 0);
  // Ids start at 1 and rise by one per allocation, including for a zero-length object.
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  NotesStatus status;
  // A newly allocated object reads back as zeros.
  EXPECT_EQ(ReadObject(db, a, 0, 0xFFFFFFFFu, &status), std::string(10, '\0'));
  NotesHandle data = Block("0123456789abcdef");
  // Writes block bytes 0..3 ("0123") at object offset 2, leaving the rest of the 10 bytes zero.
  ASSERT_EQ(NotesWriteObject(db, a, data, 2, 4), 0);
  EXPECT_EQ(ReadObject(db, a, 0, 10, &status), std::string("\0\0" "0123\0\0\0\0", 10));
  // Writing 16 bytes at offset 8 past the old end of 10 extends the object to 8 + 16 = 24.
  ASSERT_EQ(NotesWriteObject(db, a, data, 8, 16), 0);  // grows the object
  uint32_t size = 0;
  ASSERT_EQ(NotesGetObjectSize(db, a, 1, &size), 0);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(ReadObject(db, a, 8, 0xFFFFFFFFu, &status), "0123456789abcdef");
  EXPECT_EQ(ReadObject(db, a, 20, 4, &status), "cdef");

  // The block holds 16 bytes, so a length of 17 is refused before anything is written.
  EXPECT_EQ(NotesWriteObject(db, a, data, 0, 17), NOTES_ERR_ARGUMENT);  // more than the buffer holds
  EXPECT_EQ(NotesWriteObject(db, 99, data, 0, 4), NOTES_ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(NotesWriteObject(db, a, 12345, 0, 4), NOTES_ERR_INVALID_HANDLE);
  // Offset 20 plus length 5 ends at 25, one past the 24-byte object.
  ReadObject(db, a, 20, 5, &status);
  EXPECT_EQ(status, NOTES_ERR_ARGUMENT);
  // An offset beyond the size is refused even with the read-to-end length.
  ReadObject(db, a, 25, 0xFFFFFFFFu, &status);
  EXPECT_EQ(status, NOTES_ERR_ARGUMENT);
  ReadObject(db, 99, 0, 1, &status);
  EXPECT_EQ(status, NOTES_ERR_OBJECT_NOT_FOUND);

  ASSERT_EQ(NotesFreeObject(db, a), 0);
  EXPECT_EQ(NotesFreeObject(db, a), NOTES_ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(NotesGetObjectSize(db, a, 1, &size), NOTES_ERR_OBJECT_NOT_FOUND);
  // Freed ids are never handed out again.
  uint32_t c = 0;
  ASSERT_EQ(NotesAllocateObject(db, 1, 1, 0, &c), 0);
  // Id 1 was freed, yet the next allocation continues from 3.
  EXPECT_EQ(c, 3u);
  NotesFreeMemory(data);
}

TEST(Attachments, LargeFileRoundTripsExactly) {
  std::string dir = vortan_test::MakeTempFolder("attach");
  // The extra 7 bytes keep the size off a multiple of 64 KiB. That makes 1572871 bytes: 24 full
  // pieces of 65536 plus a final 7-byte piece.
  std::string content = RandomBytes(1536 * 1024 + 7, 1);
  ASSERT_TRUE(vortan_test::WriteFile(dir + "/photo.bin", content));
  std::string path = NewDatabase("attach");
  NotesNoteId id = 0;
  {
    Db db(path);
    Note note;
    ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
    // A backslash is accepted as the path separator; only the final component, "photo.bin", is
    // stored as the name.
    std::string backslashed = dir + "\\photo.bin";
    // Although 0x0900 is passed here, the checks below expect the stored host word to be 0x0800
    // and the compression word to be 0.
    ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, backslashed.c_str(), nullptr, 0x0900), 0);
    // The same file attached under another name gets an object of its own.
    ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, (dir + "/photo.bin").c_str(), "other.bin", 0), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    id = NoteId(note);
  }
  Db db(path);
  Note note;
  ASSERT_EQ(NotesOpenNote(db, id, 0, &note.handle), 0);
  std::vector<ItemData> items = AllItems(note);
  ASSERT_EQ(items.size(), 2u);
  // The item value starts directly with the 36-byte file-object header: type at 0, object id at 2,
  // name length at 6, host at 8, compression at 10, size at 16, and two 8-byte times at 20 and 28.
  // The name follows the header.
  const std::string &fo = items[0].value;  // file object, then the name
  EXPECT_EQ(items[0].name, "$FILE");
  EXPECT_EQ(items[0].type, NOTES_TYPE_OBJECT);
  EXPECT_EQ(items[0].flags, 7);
  ASSERT_EQ(fo.size(), 36u + 9);
  EXPECT_EQ(U16(fo, 0), 0);                                  // object type: file
  uint32_t objectId = U32(fo, 2);
  EXPECT_EQ(U16(fo, 6), 9);                                  // name length
  EXPECT_EQ(U16(fo, 8), 0x0800);                             // host type
  EXPECT_EQ(U16(fo, 10), 0);                                 // never compressed
  EXPECT_EQ(U32(fo, 16), static_cast<uint32_t>(content.size()));
  EXPECT_EQ(fo.substr(20, 8), fo.substr(28, 8));             // created = modified
  EXPECT_EQ(fo.substr(36), "photo.bin");
  EXPECT_EQ(items[1].value.substr(36), "other.bin");
  EXPECT_NE(U32(items[1].value, 2), objectId);

  uint32_t size = 0;
  ASSERT_EQ(NotesGetObjectSize(db, objectId, 1, &size), 0);
  EXPECT_EQ(size, content.size());
  NotesStatus status;
  EXPECT_EQ(ReadObject(db, objectId, 0, 0xFFFFFFFFu, &status), content);

  NotesBlockRef item{};
  ASSERT_EQ(NotesFindItem(note, "$FILE", 5, &item, nullptr, nullptr, nullptr), 0);
  // Extraction also accepts a backslash in the target path; the file is then read back through the
  // slash form.
  ASSERT_EQ(NotesExtractFile(note, item, (dir + "\\out.bin").c_str(), nullptr), 0);
  EXPECT_EQ(vortan_test::ReadFile(dir + "/out.bin"), content);

  Pieces pieces;
  ASSERT_EQ(NotesReadFileData(note, item, nullptr, 0, Gather, &pieces), 0);
  EXPECT_EQ(pieces.bytes, content);
  // This is the 25 pieces worked out above: 24 of 65536 and a last one of 7.
  ASSERT_EQ(pieces.sizes.size(), 25u);
  EXPECT_EQ(pieces.sizes[0], 65536u);
  EXPECT_EQ(pieces.sizes.back(), content.size() - 24 * 65536);

  // The setting raises the piece size to 1000000. Gather stops after the first piece, so exactly
  // one piece of that size is seen. The setting is cleared afterwards so later reads in the
  // process use the default size again.
  NotesStandInSetIniText("StandInFileDataPiece", "1000000");
  Pieces big;
  big.stopAt = 1;
  EXPECT_EQ(NotesReadFileData(note, item, nullptr, 0, Gather, &big), 77);  // a callback's status ends it
  EXPECT_EQ(big.sizes, std::vector<size_t>{1000000});
  NotesStandInSetIniText("StandInFileDataPiece", nullptr);
}

TEST(Attachments, EmptyFileMissingFileAndNonAttachments) {
  std::string dir = vortan_test::MakeTempFolder("empty");
  vortan_test::WriteFile(dir + "/empty.txt", "");
  Db db(NewDatabase("empty"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  // A missing path and a directory both fail to open, and neither failed attach adds an item.
  EXPECT_EQ(NotesAttachFile(note, "$FILE", 5, (dir + "/missing.txt").c_str(), nullptr, 0), NOTES_ERR_FILE_OPEN);
  EXPECT_EQ(NotesAttachFile(note, "$FILE", 5, dir.c_str(), nullptr, 0), NOTES_ERR_FILE_OPEN);
  EXPECT_TRUE(AllItems(note).empty());
  ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, (dir + "/empty.txt").c_str(), nullptr, 0), 0);
  NotesBlockRef item{};
  ASSERT_EQ(NotesFindItem(note, "$FILE", 5, &item, nullptr, nullptr, nullptr), 0);
  Pieces pieces;
  ASSERT_EQ(NotesReadFileData(note, item, nullptr, 0, Gather, &pieces), 0);
  // An empty attachment completes without calling the callback at all.
  EXPECT_TRUE(pieces.sizes.empty());
  ASSERT_EQ(NotesExtractFile(note, item, (dir + "/copy.txt").c_str(), nullptr), 0);
  EXPECT_EQ(vortan_test::ReadFile(dir + "/copy.txt"), "");
  // Extraction fails with FILE_OPEN when the target directory does not exist.
  EXPECT_EQ(NotesExtractFile(note, item, (dir + "/no/such/dir/x").c_str(), nullptr), NOTES_ERR_FILE_OPEN);

  ASSERT_EQ(NotesSetTextItem(note, "Text", "x", 1), 0);
  ASSERT_EQ(NotesFindItem(note, "Text", 4, &item, nullptr, nullptr, nullptr), 0);
  // A text item is not an attachment, and each of the three file calls refuses it with the same
  // code.
  EXPECT_EQ(NotesExtractFile(note, item, (dir + "/t").c_str(), nullptr), NOTES_ERR_NOT_ATTACHMENT);
  EXPECT_EQ(NotesReadFileData(note, item, nullptr, 0, Gather, &pieces), NOTES_ERR_NOT_ATTACHMENT);
  EXPECT_EQ(NotesDetachFile(note, item), NOTES_ERR_NOT_ATTACHMENT);
}

// A "$FILE" value made by hand: WORD 3, file object, name.
std::string FileValue(uint32_t objectId, uint32_t size, const std::string &name) {
  // The header fields add up to 36 bytes (2+4+2+2+2+2+2+4+16); the last 16 zero bytes fill both
  // time fields. The stated size is taken as given and is not checked against the object.
  std::string fo = Word(0) + Dword(objectId) + Word(static_cast<uint16_t>(name.size())) + Word(0x0800) + Word(0) +
                   Word(0) + Word(0) + Dword(size) + std::string(16, '\0');
  return Word(NOTES_TYPE_OBJECT) + fo + name;
}

TEST(Attachments, AppendFileItemOwnershipAndObjectsShorterThanClaimed) {
  std::string dir = vortan_test::MakeTempFolder("short");
  Db db(NewDatabase("fileitem"));
  uint32_t object = 0;
  ASSERT_EQ(NotesAllocateObject(db, 100, 1, 0, &object), 0);
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);

  std::string value = FileValue(object, 100, "a.bin");
  NotesHandle copied = Block(value);
  // With the last argument 0 the note copies the block, so the caller's handle can still be freed.
  ASSERT_EQ(NotesAppendFileItem(note, 7, "$FILE", 5, copied, static_cast<uint32_t>(value.size()), 0), 0);
  EXPECT_EQ(NotesFreeMemory(copied), 0);  // copied: the caller still owns its block

  NotesHandle taken = Block(value);
  // With 1 the note takes over the block, and a later free by the caller is refused.
  ASSERT_EQ(NotesAppendFileItem(note, 7, "$FILE", 5, taken, static_cast<uint32_t>(value.size()), 1), 0);
  EXPECT_EQ(NotesFreeMemory(taken), NOTES_ERR_HANDLE_OWNED);  // taken over by the note

  // The block holds only the first 20 bytes of the value.
  NotesHandle small = Block(value.substr(0, 20));
  // Claiming the full value length overruns the 20-byte block.
  EXPECT_EQ(NotesAppendFileItem(note, 7, "$FILE", 5, small, static_cast<uint32_t>(value.size()), 0),
            NOTES_ERR_ARGUMENT);
  // A 20-byte value is shorter than the type word plus the 36-byte header. Both bad calls add no
  // item, so the count stays at 2.
  EXPECT_EQ(NotesAppendFileItem(note, 7, "$FILE", 5, small, 20, 0), NOTES_ERR_ARGUMENT);
  NotesFreeMemory(small);
  EXPECT_EQ(AllItems(note).size(), 2u);

  // A file object that claims more bytes than its object holds.
  std::string lying = FileValue(object, 5000, "big.bin");
  // Append takes the value without the leading type word, hence substr(2).
  ASSERT_EQ(Append(note, "$FILE", NOTES_TYPE_OBJECT, lying.substr(2), 7), 0);
  NotesBlockRef item{};
  ASSERT_EQ(NotesFindItem(note, "$FILE", 5, &item, nullptr, nullptr, nullptr), 0);
  // Two steps forward reach the third "$FILE" item, the one just appended.
  ASSERT_EQ(NotesFindNextItem(note, item, "$FILE", 5, &item, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(NotesFindNextItem(note, item, "$FILE", 5, &item, nullptr, nullptr, nullptr), 0);
  // The object holds 100 bytes but the header claims 5000. Extraction fails with FILE_IO and
  // leaves no partial file behind.
  EXPECT_EQ(NotesExtractFile(note, item, (dir + "/big.bin").c_str(), nullptr), NOTES_ERR_FILE_IO);
  EXPECT_FALSE(std::filesystem::exists(dir + "/big.bin"));
  Pieces pieces;
  // The callback is never called, so the shortfall is found before any bytes are delivered.
  EXPECT_EQ(NotesReadFileData(note, item, nullptr, 0, Gather, &pieces), NOTES_ERR_FILE_IO);
  EXPECT_TRUE(pieces.sizes.empty());
  // One that names no object at all.
  std::string dangling = FileValue(4242, 1, "gone.bin");
  ASSERT_EQ(Append(note, "$FILE", NOTES_TYPE_OBJECT, dangling.substr(2), 7), 0);
  ASSERT_EQ(NotesFindNextItem(note, item, "$FILE", 5, &item, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(NotesExtractFile(note, item, (dir + "/gone.bin").c_str(), nullptr), NOTES_ERR_OBJECT_NOT_FOUND);
}

TEST(Attachments, ObjectsGoWhenNoStoredNoteNamesThem) {
  std::string dir = vortan_test::MakeTempFolder("sweep");
  vortan_test::WriteFile(dir + "/a.txt", "attachment a");
  Db db(NewDatabase("sweep"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, (dir + "/a.txt").c_str(), nullptr, 0), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  // Reads the object id at offset 2 of the stored file header.
  uint32_t object = U32(AllItems(note)[0].value, 2);

  // A second stored note names the same object (a copy saved as a new note).
  Note copy;
  ASSERT_EQ(NotesCopyNote(note, &copy.handle), 0);
  NotesOid oid{};
  // The copy gets a fresh originator id and a zero note id, so the update below stores it as a
  // second note rather than over the original.
  NotesNewOriginatorId(db, &oid);
  NotesNoteId zero = 0;
  NotesSetNoteInfo(copy, NOTES_INFO_OID, &oid);
  NotesSetNoteInfo(copy, NOTES_INFO_ID, &zero);
  ASSERT_EQ(NotesUpdateNote(copy, 0), 0);

  NotesBlockRef item{};
  ASSERT_EQ(NotesFindItem(note, "$FILE", 5, &item, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(NotesDetachFile(note, item), 0);
  EXPECT_EQ(NotesFindItem(note, "$FILE", 5, nullptr, nullptr, nullptr, nullptr), NOTES_ERR_ITEM_NOT_FOUND);
  uint32_t size = 0;
  // Detaching removes the item at once, but the object survives until the note is stored.
  EXPECT_EQ(NotesGetObjectSize(db, object, 1, &size), 0);  // not before the update
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  EXPECT_EQ(NotesGetObjectSize(db, object, 1, &size), 0);  // the copy still names it
  ASSERT_EQ(NotesDeleteNote(db, NoteId(copy), 0), 0);
  // Once no stored note names the object, it is gone.
  EXPECT_EQ(NotesGetObjectSize(db, object, 1, &size), NOTES_ERR_OBJECT_NOT_FOUND);
}

TEST(Attachments, CopyToAnotherDatabaseCopiesTheObjects) {
  std::string dir = vortan_test::MakeTempFolder("copyobj");
  std::string content = RandomBytes(200000, 2);
  vortan_test::WriteFile(dir + "/data.bin", content);
  Db source(NewDatabase("objsrc")), target(NewDatabase("objdst"));
  uint32_t filler = 0;
  // Taking id 1 in the target first keeps its ids from matching the source's by chance, so reading
  // the copied ids only succeeds if they were remapped.
  ASSERT_EQ(NotesAllocateObject(target, 1, 1, 0, &filler), 0);  // so the ids differ
  Note note;
  ASSERT_EQ(NotesCreateNote(source, &note.handle), 0);
  ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, (dir + "/data.bin").c_str(), nullptr, 0), 0);
  ASSERT_EQ(NotesCreateEmbeddedObject(note, (dir + "/data.bin").c_str(), "Obj1", 0, nullptr, nullptr, nullptr, 0, 0,
                                      0, 0),
            0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesNoteId newId = 0;
  ASSERT_EQ(NotesCopyNoteToDatabase(source, nullptr, nullptr, NoteId(note), target, &newId, nullptr, nullptr, nullptr),
            0);
  Note copy;
  ASSERT_EQ(NotesOpenNote(target, newId, 0, &copy.handle), 0);
  std::vector<ItemData> items = AllItems(copy);
  ASSERT_EQ(items.size(), 2u);
  // Both the attachment and the embedded storage item hold an object id at offset 2, and each must
  // read back the full content in the target.
  for (const ItemData &item : items) {
    uint32_t id = U32(item.value, 2);
    EXPECT_NE(id, filler);
    NotesStatus status;
    EXPECT_EQ(ReadObject(target, id, 0, 0xFFFFFFFFu, &status), content) << item.name;
  }
  NotesBlockRef item{};
  ASSERT_EQ(NotesFindItem(copy, "$FILE", 5, &item, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(NotesExtractFile(copy, item, (dir + "/out.bin").c_str(), nullptr), 0);
  EXPECT_EQ(vortan_test::ReadFile(dir + "/out.bin"), content);
}

TEST(EmbeddedObjects, StorageAndInformationItems) {
  std::string dir = vortan_test::MakeTempFolder("embedded");
  vortan_test::WriteFile(dir + "/sheet.bin", "OLE storage bytes");
  Db db(NewDatabase("embedded"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  uint8_t info[16];
  // Distinct bytes, so the 16-byte copy into the record can be checked position by position.
  for (int i = 0; i < 16; ++i) info[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(NotesCreateEmbeddedObject(note, (dir + "/sheet.bin").c_str(), "EXT12345", 1, "sheet.xls", "Body", info,
                                      0x1234, 1, 1, 0),
            0);
  std::vector<ItemData> items = AllItems(note);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "$OBJSTORE");
  EXPECT_EQ(items[0].type, NOTES_TYPE_OBJECT);
  EXPECT_EQ(items[0].flags, 7);
  EXPECT_EQ(U16(items[0].value, 0), 1);  // object type: embedded-object storage
  EXPECT_EQ(items[0].value.substr(36), "EXT12345");
  const std::string &record = items[1].value;
  EXPECT_EQ(items[1].name, "$OLEOBJINFO");
  EXPECT_EQ(items[1].type, NOTES_TYPE_COMPOSITE);
  EXPECT_EQ(U16(record, 0), 0xFFC1);
  // The stated length is 65: the 48-byte fixed part plus "EXT12345" (8) and "sheet.xls" (9), with
  // the two name lengths at 4 and 6.
  EXPECT_EQ(U16(record, 2), 48 + 8 + 9);
  EXPECT_EQ(U16(record, 4), 8);
  EXPECT_EQ(U16(record, 6), 9);
  EXPECT_EQ(record.substr(12, 16), std::string(reinterpret_cast<char *>(info), 16));
  EXPECT_EQ(U16(record, 30), 0x1234);
  EXPECT_EQ(U16(record, 32), 0x05);
  EXPECT_EQ(record.substr(34, 14), std::string(14, '\0'));
  EXPECT_EQ(record.substr(48, 17), "EXT12345sheet.xls");
  // The stored record is padded to an even size even though its stated length is odd.
  EXPECT_EQ(record.size() % 2, 0u);

  // The storage is found by name even though the case differs ("ext12345" versus "EXT12345").
  ASSERT_EQ(NotesSaveObjectStorage(note, "ext12345", (dir + "/out.bin").c_str(), 0, 1, 0), 0);
  EXPECT_EQ(vortan_test::ReadFile(dir + "/out.bin"), "OLE storage bytes");
  EXPECT_EQ(NotesSaveObjectStorage(note, "Other", (dir + "/x.bin").c_str(), 0, 1, 0), NOTES_ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(NotesCreateEmbeddedObject(note, (dir + "/none.bin").c_str(), "X", 1, "x", nullptr, nullptr, 0, 0, 0, 0),
            NOTES_ERR_FILE_OPEN);
  // A failed create adds no items.
  EXPECT_EQ(AllItems(note).size(), 2u);

  ASSERT_EQ(NotesRemoveEmbeddedObject(note, "EXT12345", 0, 0, 0), 0);
  // Removing the embedded object deletes both its storage item and its information item; a second
  // removal finds nothing.
  EXPECT_TRUE(AllItems(note).empty());
  EXPECT_EQ(NotesRemoveEmbeddedObject(note, "EXT12345", 0, 0, 0), NOTES_ERR_OBJECT_NOT_FOUND);
}

}  // namespace
