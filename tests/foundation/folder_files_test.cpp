// Files written at a path a caller gives (WriteFileAtPath, WriteBytesAtPath):
// what stands at the path is the old file or the whole new one, and a link
// there is replaced, never written through.
#include "foundation/folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvel/status.h"
#include "aged_entry.h"
#include "full_disk.h"
#include "killed_writer.h"
#include "test_env.h"

namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using vortan_test::MakeTempFolder;
using vortan_test::ReadFile;
using vortan_test::WriteFile;

// The entries of the folder whose names begin with `prefix`.
std::vector<std::string> Named(const std::string &folder, const std::string &prefix) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

bool IsRegularFile(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// What stands at the name is replaced itself: the link goes, the new file
// takes its name, and what the link named is left as it was.
TEST(FilesAtAPath, ALinkInTheFilesPlaceIsReplacedNeverWrittenThrough) {
  const std::string folder = MakeTempFolder("at-path");
  const std::string outside = MakeTempFolder("at-path-outside");
  ASSERT_TRUE(WriteFile(outside + "/kept.gif", "kept"));
  const struct {
    const char *what;
    std::string target;  // what the link names
  } links[] = {
      {"a link to a file", outside + "/kept.gif"},
      {"a link to nothing", outside + "/never-made.gif"},
      {"a link to a folder", outside},
  };
  for (const auto &link : links) {
    SCOPED_TRACE(link.what);
    const std::string path = folder + "/page.gif";
    std::filesystem::remove(path);
    ASSERT_EQ(symlink(link.target.c_str(), path.c_str()), 0);
    EXPECT_EQ(corvel::WriteBytesAtPath(path.c_str(), "GIF89a", 6), corvel::kOk);
    EXPECT_TRUE(IsRegularFile(path));
    EXPECT_EQ(ReadFile(path), "GIF89a");
    EXPECT_EQ(ReadFile(outside + "/kept.gif"), "kept");
    EXPECT_FALSE(std::filesystem::exists(outside + "/never-made.gif"));
    EXPECT_THAT(Named(outside, ""), UnorderedElementsAre("kept.gif"));
  }
  EXPECT_THAT(Named(folder, ".writing-"), IsEmpty());
}

// A path that names no file in a folder that can be opened gives 3084, a
// write that fails 3085; either way the file there before stays whole and no
// staging file is left.
TEST(FilesAtAPath, WhatCannotBeWrittenLeavesTheOldFileWhole) {
  const std::string folder = MakeTempFolder("at-path-faults");
  ASSERT_TRUE(WriteFile(folder + "/a-file", "not a folder"));
  std::filesystem::create_directories(folder + "/taken.gif/inside");
  EXPECT_EQ(corvel::WriteBytesAtPath(nullptr, "x", 1), corvel::kStatusFileNotCreated);
  const struct {
    const char *what;
    std::string path;
  } places[] = {
      {"an empty path", ""},
      {"a path ending in '/'", folder + "/"},
      {"'.' as the last level", folder + "/."},
      {"'..' as the last level", folder + "/.."},
      {"a folder that is not there", folder + "/missing/x.gif"},
      {"a file where the folder should be", folder + "/a-file/x.gif"},
      {"a folder in the file's place", folder + "/taken.gif"},
  };
  for (const auto &place : places) {
    SCOPED_TRACE(place.what);
    EXPECT_EQ(corvel::WriteBytesAtPath(place.path.c_str(), "x", 1), corvel::kStatusFileNotCreated);
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/taken.gif/inside"));
  EXPECT_EQ(ReadFile(folder + "/a-file"), "not a folder");

  const std::string path = folder + "/page.gif";
  ASSERT_TRUE(WriteFile(path, "the old picture"));
  {
    vortan_test::FullDisk full;
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(corvel::WriteBytesAtPath(path.c_str(), "the new picture", 15), corvel::kStatusFileWrite);
  }
  EXPECT_EQ(ReadFile(path), "the old picture");
  // A fill that fails gives its own status.
  EXPECT_EQ(corvel::WriteFileAtPath(
                path.c_str(), [](int, void *) -> ZarnoStatus { return corvel::kStatusNotFound; }, nullptr),
            corvel::kStatusNotFound);
  EXPECT_EQ(ReadFile(path), "the old picture");
  EXPECT_THAT(Named(folder, ".writing-"), IsEmpty());
}

// The file has the mode fopen gives a new file, 0666 less the umask,
// whatever the file it replaces had.
TEST(FilesAtAPath, TheFileHasTheModeOfANewFile) {
  const std::string folder = MakeTempFolder("at-path-mode");
  const std::string path = folder + "/page.gif";
  ASSERT_TRUE(WriteFile(path, "old"));
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const mode_t before = umask(mask);
    const ZarnoStatus status = corvel::WriteBytesAtPath(path.c_str(), "new", 3);
    umask(before);
    ASSERT_EQ(status, corvel::kOk);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
  }
}

// The folder of a path and its last level: a bare name is in the working
// folder, a name below the root in the root.
TEST(FilesAtAPath, TheFolderOfAPath) {
  const std::string folder = MakeTempFolder("at-path-split");
  const struct {
    std::string path;
    std::string folder;
    std::string leaf;
  } cases[] = {
      {"page.gif", ".", "page.gif"},
      {"/page.gif", "/", "page.gif"},
      {folder + "/page.gif", folder, "page.gif"},
      {folder + "//page.gif", folder, "page.gif"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    std::string leaf;
    const int fd = corvel::OpenFolderOfFile(c.path, &leaf);
    ASSERT_GE(fd, 0);
    struct stat opened, expected;
    EXPECT_EQ(fstat(fd, &opened), 0);
    close(fd);
    ASSERT_EQ(stat(c.folder.c_str(), &expected), 0);
    EXPECT_EQ(opened.st_ino, expected.st_ino);
    EXPECT_EQ(opened.st_dev, expected.st_dev);
    EXPECT_EQ(leaf, c.leaf);
  }
}

// A process killed while it writes the file leaves the old file whole at
// the path, and its staging file to the next write there.
TEST(FilesAtAPath, AWriterKilledMidWriteLeavesTheOldFileWhole) {
  const std::string folder = MakeTempFolder("at-path-killed");
  const std::string path = folder + "/page.gif";
  ASSERT_TRUE(WriteFile(path, "the old picture"));
  const pid_t writer = vortan_test::WriterKilledMidWrite(
      [&](corvel::FolderFileFill fill) { corvel::WriteFileAtPath(path.c_str(), fill, nullptr); });
  ASSERT_GT(writer, 0) << "the writer was not killed while writing";
  EXPECT_EQ(ReadFile(path), "the old picture");
  EXPECT_THAT(Named(folder, ".writing-"),
              UnorderedElementsAre(StartsWith(".writing-" + std::to_string(writer) + "-")));

  for (const std::string &left : Named(folder, ".writing-")) vortan_test::Age(folder + "/" + left);
  ASSERT_EQ(corvel::WriteBytesAtPath(path.c_str(), "the new picture", 15), corvel::kOk);
  EXPECT_EQ(ReadFile(path), "the new picture");
  EXPECT_THAT(Named(folder, ".writing-"), IsEmpty());
}

}  // namespace
