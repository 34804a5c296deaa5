// labels: media
#include "corvel/attachments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corvel/bytes.h"
#include "corvel/database_helpers.h"
#include "media_fixture.h"

namespace {

using vortan_test::PatternBytes;

// Fixture over a media database and its note; Attach stores a buffer as an attachment and fails
// the test, naming the file, on a nonzero result.
class FileAttachments : public vortan_test::MediaDatabase {
 protected:
  void Attach(NotesHandle target, const char *name, const std::string &data) {
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, target, name, data.data(), data.size()), 0) << name;
  }
  // Gives the stored file object of `name` these times and attributes.
  void SetTimes(NotesHandle target, const char *name) {
    corvel::FileAttachmentInfo found;
    ASSERT_EQ(corvel::FindFileAttachment(target, name, &found), 0);
    char *bytes = static_cast<char *>(NotesLockMemory(found.value.pool)) + found.value.block;
    uint8_t record[NOTES_SIZE_FILE_OBJECT];
    char *position = bytes + 2;
    NotesReadCanonical(&position, 58, record, 1);
    corvel::WriteU16(record, 12, 0x21);  // attributes
    corvel::WriteU32(record, 20, 111);
    corvel::WriteU32(record, 24, 222);
    corvel::WriteU32(record, 28, 333);
    corvel::WriteU32(record, 32, 444);
    position = bytes + 2;
    NotesWriteCanonical(&position, 58, record, 1);
    NotesUnlockMemory(found.value.pool);
  }
};

TEST_F(FileAttachments, QueriesMatchWholeNamesIgnoringCase) {
  const std::string data = PatternBytes(70000);
  Attach(note, "Report.TXT", data);
  Attach(note, "second.bin", "xy");
  char name[256] = "report.txt";
  // Names are matched whole and regardless of case, so "report.txt" finds "Report.TXT" and
  // "report.tx" finds nothing.
  EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, sizeof name, 0), 1);
  std::strcpy(name, "report.tx");
  EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, sizeof name, 0), 0) << "a prefix is not a match";
  name[0] = '\0';
  EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, sizeof name, 0), 0);
  // With an empty name, mode 0 reports no match, while mode 1 reports a match and copies the
  // stored name of the first attachment into the buffer.
  EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, sizeof name, 1), 1);
  EXPECT_STREQ(name, "Report.TXT");

  char stored[256] = "";
  EXPECT_EQ(ExternalFileNameFromInternal(note, "REPORT.txt", stored, sizeof stored), 0);
  EXPECT_STREQ(stored, "Report.TXT");
  EXPECT_EQ(ExternalFileNameFromInternal(note, "none.txt", stored, sizeof stored), NOTES_ERR_ITEM_NOT_FOUND);

  uint32_t size = 0;
  // Both size modes report the full 70000 bytes, and mode 1 accepts a null size pointer.
  EXPECT_EQ(FileSizeFromInternal(db, note, "report.txt", &size, 0), 0);
  EXPECT_EQ(size, 70000u);
  size = 0;
  EXPECT_EQ(FileSizeFromInternal(db, note, "report.txt", &size, 1), 0);
  EXPECT_EQ(size, 70000u);
  EXPECT_EQ(FileSizeFromInternal(db, note, "report.txt", nullptr, 1), 0);
  EXPECT_EQ(FileSizeFromInternal(db, note, "missing", &size, 0), NOTES_ERR_ITEM_NOT_FOUND);

  SetTimes(note, "second.bin");
  NotesTime time = {};
  // Mode 1 returns the created time (low word 111) and mode 0 the modified time (high word 444)
  // that SetTimes wrote.
  EXPECT_EQ(FileTimeDateFromInternal(note, "second.bin", &time, 1), 0);
  EXPECT_EQ(time.low, 111u);
  EXPECT_EQ(FileTimeDateFromInternal(note, "second.bin", &time, 0), 0);
  EXPECT_EQ(time.high, 444u);
  char first[64];
  EXPECT_EQ(GetFirstFileAttachmentName(note, first, sizeof first), 0);
  EXPECT_STREQ(first, "Report.TXT");
}

TEST_F(FileAttachments, ExtractedBytesEqualTheAttachment) {
  const std::string data = PatternBytes(100000, 5);
  Attach(note, "data.bin", data);
  const std::string folder = vortan_test::MakeTempFolder("extract");
  // The first extract names the file itself (the lookup ignores case); the second keeps the stored
  // name inside the folder, and cmp checks that the two files are equal.
  EXPECT_EQ(ExtractFileGivenName(note, "DATA.bin", (folder + "/given.bin").c_str()), 0);
  char path[512];
  EXPECT_EQ(ExtractFirstFileCopyingName(note, (folder + "/").c_str(), path, sizeof path), 0);
  EXPECT_EQ(std::string(path), folder + "/data.bin");
  std::string output;
  EXPECT_EQ(vortan_test::RunCommand("cmp " + folder + "/given.bin " + folder + "/data.bin", &output), 0);
  EXPECT_EQ(vortan_test::ReadFile(folder + "/data.bin"), data);
  // A path buffer of 8 bytes cannot hold the folder path, so the call is refused with
  // kStatusBadDefinition.
  EXPECT_EQ(ExtractFirstFileCopyingName(note, (folder + "/").c_str(), path, 8), corvel::kStatusBadDefinition)
      << "a path that does not fit is refused";
}

TEST_F(FileAttachments, StoredNamesCannotLeaveTheFolder) {
  const std::string folder = vortan_test::MakeTempFolder("slip");
  const std::string inner = folder + "/inner/";
  ASSERT_EQ(vortan_test::RunCommand("mkdir -p " + inner, nullptr), 0);
  const struct {
    const char *stored;
    const char *written;  // below inner/, or null when refused
  } kCases[] = {{"../x", "x"}, {"..\\..\\y", "y"}, {"/etc/z", "z"}, {"..", nullptr}, {"dir/", nullptr}};
  for (const auto &c : kCases) {
    NotesHandle fresh = 0;
    ASSERT_EQ(NotesCreateNote(db, &fresh), 0);
    Attach(fresh, c.stored, "bytes");
    char path[512] = "";
    const ZarnoStatus status = ExtractFirstFileCopyingName(fresh, inner.c_str(), path, sizeof path);
    if (c.written == nullptr) {
      EXPECT_EQ(status, corvel::kStatusBadDefinition) << c.stored;
    } else {
      EXPECT_EQ(status, 0) << c.stored;
      EXPECT_EQ(std::string(path), inner + c.written);
      EXPECT_EQ(vortan_test::ReadFile(inner + c.written), "bytes");
    }
    NotesCloseNote(fresh);
  }
  std::string listing;
  vortan_test::RunCommand("ls -A " + folder, &listing);
  // After every case, the parent folder must hold only inner, so nothing was written above it.
  EXPECT_EQ(listing, "inner\n") << "nothing beside the folder";
}

TEST_F(FileAttachments, CopiesTakeTheFirstFreeNameAndKeepTheSourceFile) {
  NotesHandle target = 0;
  ASSERT_EQ(NotesCreateNote(db, &target), 0);
  const std::string data = PatternBytes(3000, 9);
  Attach(note, "report.txt", data);
  SetTimes(note, "report.txt");
  Attach(target, "report.txt", "old");
  // Because clashes ignore case, both "report.txt" and "Report_2.TXT" are taken, and the copy gets
  // "report_3.txt" while keeping the source's times, attributes, size and bytes.
  Attach(target, "Report_2.TXT", "older");
  char newName[corvel::kAttachmentStoredNameSize] = "";
  ASSERT_EQ(CopyAttachmentBackend(db, note, target, "report.txt", newName), 0);
  EXPECT_STREQ(newName, "report_3.txt");
  corvel::FileAttachmentInfo copy;
  ASSERT_EQ(corvel::FindFileAttachment(target, "report_3.txt", &copy), 0);
  EXPECT_EQ(copy.created.low, 111u);
  EXPECT_EQ(copy.modified.high, 444u);
  EXPECT_EQ(copy.attributes, 0x21);
  EXPECT_EQ(copy.fileSize, 3000u);
  const std::string extracted = vortan_test::MakeTempFolder("copy") + "/r3.txt";
  ASSERT_EQ(ExtractFileGivenName(target, "report_3.txt", extracted.c_str()), 0);
  EXPECT_EQ(vortan_test::ReadFile(extracted), data);

  // Long names become att<N> with the extension; a name without a '.'
  // gets no extension part.
  const std::string longName = "a-rather-long-attachment-name.pdf";
  Attach(note, longName.c_str(), "pdf");
  Attach(target, longName.c_str(), "pdf");
  // The long name already exists on the target, so the copy is named att2.pdf; "README" clashes as
  // well and, having no '.', becomes "README_2".
  ASSERT_EQ(CopyAttachmentBackend(db, note, target, longName.c_str(), newName), 0);
  EXPECT_STREQ(newName, "att2.pdf");
  Attach(note, "README", "r");
  Attach(target, "README", "r");
  ASSERT_EQ(CopyAttachmentBackend(db, note, target, "readme", newName), 0);
  EXPECT_STREQ(newName, "README_2");
  // A source name with no attachment is refused with kStatusBadDefinition.
  EXPECT_EQ(CopyAttachmentBackend(db, note, target, "missing.txt", newName), corvel::kStatusBadDefinition);
  NotesCloseNote(target);
}

TEST_F(FileAttachments, ALongExtensionThatLeavesNoFreeNameIsRefused) {
  NotesHandle target = 0;
  ASSERT_EQ(NotesCreateNote(db, &target), 0);
  // The 253-character extension leaves no room for any new name, so the copy is refused.
  const std::string name = "x." + std::string(253, 'e');
  Attach(note, name.c_str(), "data");
  Attach(target, name.c_str(), "data");
  char newName[corvel::kAttachmentStoredNameSize] = "";
  EXPECT_EQ(CopyAttachmentBackend(db, note, target, name.c_str(), newName), corvel::kStatusBadDefinition);
  int count = 0;
  for (NotesBlockRef item = {}; ;) {
    // The first step finds the first $FILE item, and each later step searches on from the item
    // found before, until the search fails.
    NotesStatus status = count == 0 ? NotesFindItem(target, "$FILE", 5, &item, nullptr, nullptr, nullptr)
                                    : NotesFindNextItem(target, item, "$FILE", 5, &item, nullptr, nullptr, nullptr);
    if (status != 0) break;
    ++count;
  }
  EXPECT_EQ(count, 1) << "nothing was attached";
  NotesCloseNote(target);
}

}  // namespace
