// labels: foundation
// The files the engine writes at a path its caller gives (picture files, the
// captioned file icon, archives, composite-data files): a link standing at
// the path is replaced, never written through, and a write that fails leaves
// the file there before whole.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../process/engine_records.h"
#include "bitmap_records.h"
#include "corvel/bytes.h"
#include "corvel/cd_files.h"
#include "corvel/file_icons.h"
#include "corvel/pictures.h"
#include "corvel/rt_item.h"
#include "corvel/zip_archive.h"
#include "full_disk.h"
#include "media_fixture.h"

namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;
using vortan_test::ReadFile;
using vortan_test::WriteFile;

class PlacedFiles : public vortan_test::MediaDatabase {
 protected:
  // The note's Body: one paragraph of text, as its item value (type word
  // first).
  std::unique_ptr<ZarnoRTItem> Body() {
    const std::string text = "placed";
    std::string value("\x01\x00\x81\x02\x85\xFF", 6);
    value.push_back(static_cast<char>(8 + text.size()));
    value.push_back('\0');
    value.append("\x01\x00\x00\x0A", 4);
    value += text;
    EXPECT_EQ(NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, value.data() + 2, value.size() - 2), 0);
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    auto item = std::make_unique<ZarnoRTItem>(&session);
    EXPECT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    return item;
  }
};

std::vector<std::string> Staged(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".writing-", 0) == 0) names.push_back(name);
  }
  return names;
}

bool IsRegularFile(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

TEST_F(PlacedFiles, AFailedWriteLeavesTheOldFileAndALinkAtThePathIsReplaced) {
  const std::string gif = "GIF89a....";
  engine_test::RecordList segments({bitmap_test::BitmapHeader(4, 1, 0, 0), bitmap_test::Segment({0x04, 0, 1, 2, 3})});
  char work[64];

  ZipContext archive(&session);
  ASSERT_EQ(ZarnoStartZip(&archive, 0), 0);
  ASSERT_EQ(ZarnoAddToZipFile(&archive, "placed.txt", "placed", 6, 1, 1, 0), 0);
  ASSERT_EQ(ZarnoStopZip(&archive), 0);

  std::unique_ptr<ZarnoRTItem> item = Body();

  // A picture file and the output of its import filter: the leading word, a
  // CDGRAPHIC and a CDBITMAPHEADER.
  const std::string sources = vortan_test::MakeTempFolder("placed-sources");
  ASSERT_TRUE(WriteFile(sources + "/p.jpg", vortan_test::PatternBytes(30000)));
  std::string filtered("\x01\x00", 2);
  std::string graphic(28, '\0');
  corvel::WriteU16(graphic.data(), 0, 0x99);
  corvel::WriteU32(graphic.data(), 2, 28);
  std::string bitmap(38, '\0');
  corvel::WriteU16(bitmap.data(), 0, 0x95);
  corvel::WriteU32(bitmap.data(), 2, 38);
  ASSERT_TRUE(WriteFile(sources + "/filter.cd", filtered + graphic + bitmap));

  const struct {
    const char *writer;
    const char *name;    // given in the path
    const char *placed;  // the name the file takes
    std::function<ZarnoStatus(const std::string &)> write;
    std::string starts;  // the file's first bytes
    ZarnoStatus failed;  // the status on a full disk
    ZarnoStatus unmade;  // the status with a folder in the file's place
  } writers[] = {
      {"GenerateGraphicFileFromData", "picture.gif", "picture.gif",
       [&](const std::string &path) { return GenerateGraphicFileFromData(path.c_str(), gif.data(), gif.size()); },
       gif, corvel::kStatusFileWrite, corvel::kStatusFileNotCreated},
      {"GenerateGraphicFileFromCDRecords2", "diagnostic.bmp", "diagnostic.bmp",
       [&](const std::string &path) {
         return GenerateGraphicFileFromCDRecords2(work, sizeof work, path.c_str(), segments.body()->firstNode);
       },
       "BM", corvel::kStatusFileWrite, corvel::kStatusFileNotCreated},
      {"AnnotateGif", "pdf.gif", "pdf_.gif",
       [&](const std::string &path) {
         char written[1024];
         return static_cast<ZarnoStatus>(AnnotateGif(path.c_str(), "report.pdf", written, sizeof written, 1));
       },
       "GIF", static_cast<ZarnoStatus>(corvel::kIconNotDrawn), static_cast<ZarnoStatus>(corvel::kIconNotDrawn)},
      {"SaveZipFileToDisk", "archive.zip", "archive.zip",
       [&](const std::string &path) { return static_cast<ZarnoStatus>(SaveZipFileToDisk(&archive, path.c_str())); },
       "PK", corvel::kStatusArgument, corvel::kStatusArgument},
      {"CopyRTItemToFile", "body.cd", "body.cd",
       [&](const std::string &path) { return CopyRTItemToFile(item.get(), path.c_str()); },
       std::string("\x01\x00\x81\x02", 4), corvel::kStatusFileWrite, corvel::kStatusNotFound},
      {"GenerateCDFileFromGraphicFile", "picture.cd", "picture.cd",
       [&](const std::string &path) {
         return GenerateCDFileFromGraphicFile((sources + "/p.jpg").c_str(), (sources + "/filter.cd").c_str(),
                                              path.c_str(), 2);
       },
       filtered, corvel::kStatusBadDefinition, corvel::kStatusBadDefinition},
  };
  // The captioned icon is written only below the output folders.
  const std::string folder = vortan_test::DataDir() + "/placed";
  const std::string outside = vortan_test::MakeTempFolder("placed-outside");
  std::filesystem::create_directories(folder);
  for (const auto &w : writers) {
    SCOPED_TRACE(w.writer);
    const std::string path = folder + "/" + w.name;
    const std::string placed = folder + "/" + w.placed;
    ASSERT_TRUE(WriteFile(placed, "the file written before"));
    {
      vortan_test::FullDisk full;
      ASSERT_TRUE(full.ok());
      EXPECT_EQ(w.write(path), w.failed);
    }
    EXPECT_EQ(ReadFile(placed), "the file written before");
    EXPECT_THAT(Staged(folder), IsEmpty());

    std::filesystem::remove(placed);
    ASSERT_TRUE(WriteFile(outside + "/kept", "kept"));
    ASSERT_EQ(symlink((outside + "/kept").c_str(), placed.c_str()), 0);
    ASSERT_EQ(w.write(path), corvel::kOk);
    EXPECT_TRUE(IsRegularFile(placed));
    EXPECT_THAT(ReadFile(placed), StartsWith(w.starts));
    EXPECT_EQ(ReadFile(outside + "/kept"), "kept");

    // A file that cannot take its place keeps each writer's status for it.
    std::filesystem::remove(placed);
    std::filesystem::create_directories(placed + "/inside");
    EXPECT_EQ(w.write(path), w.unmade);
    EXPECT_TRUE(std::filesystem::is_directory(placed + "/inside"));
    EXPECT_THAT(Staged(folder), IsEmpty());
  }
  item.reset();
}

}  // namespace
