// Local files named by documents are read only as regular files of bounded
// size, and opening one never waits.
#include "corvel/local_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_env.h"

namespace {

using corvel::LocalFileRead;

// ReadLocalFile gives kRead with the contents, kRefused for anything that is not a regular file
// within the cap, and kMissing for a path that names nothing.
TEST(LocalFiles, OnlyRegularFilesWithinTheCapAreRead) {
  const std::string folder = vortan_test::MakeTempFolder("local-files");
  // The cap is inclusive: exactly 64 bytes are read, while 65 are refused.
  constexpr size_t kCap = 64;
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/small", "abc"));
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/empty", ""));
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/at-cap", std::string(kCap, 'x')));
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/past-cap", std::string(kCap + 1, 'x')));
  // Without a writer, a FIFO would hold a plain open for good.
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink((folder + "/small").c_str(), (folder + "/link").c_str()), 0);
  // A link to a regular file is followed and read, but a link to the pipe is refused, so the type
  // is judged on the target.
  ASSERT_EQ(symlink((folder + "/pipe").c_str(), (folder + "/link-to-pipe").c_str()), 0);
  ASSERT_EQ(mkdir((folder + "/folder").c_str(), 0700), 0);
  struct Case {
    std::string path;
    LocalFileRead result;
    std::string bytes;
  };
  // /dev/zero is a device, so it is refused even though reading it would never end on its own.
  const Case cases[] = {
      {folder + "/small", LocalFileRead::kRead, "abc"},
      {folder + "/empty", LocalFileRead::kRead, ""},
      {folder + "/at-cap", LocalFileRead::kRead, std::string(kCap, 'x')},
      {folder + "/link", LocalFileRead::kRead, "abc"},
      {folder + "/past-cap", LocalFileRead::kRefused, ""},
      {folder + "/pipe", LocalFileRead::kRefused, ""},
      {folder + "/link-to-pipe", LocalFileRead::kRefused, ""},
      {folder + "/folder", LocalFileRead::kRefused, ""},
      {"/dev/zero", LocalFileRead::kRefused, ""},
      {folder + "/missing", LocalFileRead::kMissing, ""},
      {"", LocalFileRead::kMissing, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // The output starts filled so that each case shows it is replaced, and left empty on refusal
    // or a missing file.
    std::string bytes = "left over";
    EXPECT_EQ(corvel::ReadLocalFile(c.path.c_str(), kCap, &bytes), c.result);
    EXPECT_EQ(bytes, c.bytes);
  }
  std::string bytes;
  // A null path is treated like the empty one.
  EXPECT_EQ(corvel::ReadLocalFile(nullptr, kCap, &bytes), LocalFileRead::kMissing);
}

}  // namespace
