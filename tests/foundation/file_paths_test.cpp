#include "corvel/file_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "notes_standin.h"
#include "test_env.h"

namespace {

bool IsDirectory(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(FilePaths, MakeDirectoryCreatesEveryMissingLevel) {
  std::string base = vortan_test::MakeTempFolder("mkdir");
  EXPECT_EQ(MakeDirectoryIfNecessary(base.c_str()), 1) << "an existing folder";
  std::string deep = base + "/a/b/c";
  EXPECT_EQ(MakeDirectoryIfNecessary(deep.c_str()), 1);
  EXPECT_TRUE(IsDirectory(deep));
  std::string trailing = base + "/d/e/";
  EXPECT_EQ(MakeDirectoryIfNecessary(trailing.c_str()), 1);
  EXPECT_TRUE(IsDirectory(base + "/d/e"));
  std::string backslashes = base + "\\f\\g";
  EXPECT_EQ(MakeDirectoryIfNecessary(backslashes.c_str()), 1);
  EXPECT_TRUE(IsDirectory(base + "/f/g"));
  // A link to a folder is that folder.
  ASSERT_EQ(symlink((base + "/a").c_str(), (base + "/link").c_str()), 0);
  EXPECT_EQ(MakeDirectoryIfNecessary((base + "/link").c_str()), 1);
  EXPECT_EQ(MakeDirectoryIfNecessary((base + "/link/b/new").c_str()), 1);
  EXPECT_TRUE(IsDirectory(base + "/a/b/new"));
}

TEST(FilePaths, MakeDirectoryRefusesWhatCannotBeMade) {
  std::string base = vortan_test::MakeTempFolder("mkdir-refuse");
  std::string tooLong = base + "/" + std::string(300, 'x');
  EXPECT_EQ(MakeDirectoryIfNecessary(tooLong.c_str()), 0);
  ASSERT_TRUE(vortan_test::WriteFile(base + "/file", "x"));
  std::string below = base + "/file/sub";
  EXPECT_EQ(MakeDirectoryIfNecessary(below.c_str()), 0);
  EXPECT_EQ(MakeDirectoryIfNecessary(""), 0);
  EXPECT_EQ(MakeDirectoryIfNecessary(nullptr), 0);
}

// Something other than a folder at the path itself is no folder made, however
// the path is written and however long it is: files written into it could
// not be, and a page would name them all the same. What stands there stays.
TEST(FilePaths, MakeDirectoryRefusesAFileAtThePath) {
  const std::string base = vortan_test::MakeTempFolder("mkdir-file");
  // A path longer than the levels made, found but never made.
  const std::string deep = base + "/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
                           std::string(100, 'c');
  std::filesystem::create_directories(deep);
  ASSERT_TRUE(vortan_test::WriteFile(base + "/file", "x"));
  ASSERT_TRUE(vortan_test::WriteFile(deep + "/file", "x"));
  ASSERT_EQ(symlink((base + "/file").c_str(), (base + "/link-to-file").c_str()), 0);
  ASSERT_EQ(symlink((base + "/none").c_str(), (base + "/link-to-nothing").c_str()), 0);
  const struct {
    const char *what;
    std::string path;
    int made;
  } cases[] = {
      {"a file", base + "/file", 0},
      {"a file, '/' after it", base + "/file/", 0},
      {"a file, '\\' before it", base + "\\file", 0},
      {"a link to a file", base + "/link-to-file", 0},
      {"a link to nothing", base + "/link-to-nothing", 0},
      {"a long path to a folder", deep, 1},
      {"a long path to a file", deep + "/file", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MakeDirectoryIfNecessary(c.path.c_str()), c.made);
  }
  EXPECT_EQ(vortan_test::ReadFile(base + "/file"), "x");
  EXPECT_FALSE(std::filesystem::exists(base + "/none"));
}

TEST(FilePaths, TempFolderIsPrivateAndStable) {
  std::string base = vortan_test::MakeTempFolder("tempbase");
  NotesStandInSetIniText("$CorvelTempDirectory", base.c_str());
  uint16_t length = 0;
  const char *folder = TempFolderText(&length);
  NotesStandInSetIniText("$CorvelTempDirectory", nullptr);
  ASSERT_NE(folder, nullptr);
  std::string path(folder);
  EXPECT_EQ(length, path.size());
  // The name carries the process id, so that a later process can tell whether its owner still runs.
  EXPECT_EQ(path.rfind(base + "/corvel-" + std::to_string(getpid()) + "-", 0), 0u) << path;
  EXPECT_EQ(path.back(), '/');
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(TempFolderText(nullptr), folder) << "set once per process";
}

}  // namespace
