// labels: pictures
// Captioned file-type icons in both layouts, read back with identify.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "corvel/base64.h"
#include "corvel/file_icons.h"
#include "corvel/pictures.h"
#include "test_env.h"

namespace {

std::string Identify(const std::string &gif) {
  const std::string path = vortan_test::MakeTempFolder("icon") + "/icon.gif";
  if (!vortan_test::WriteFile(path, gif)) return "?";
  std::string output;
  if (vortan_test::RunCommand("identify -format '%m %wx%h' '" + path + "[0]' 2>/dev/null", &output) != 0) return "?";
  return output;
}

std::string Draw(const char *picture, const char *caption, bool large, uint32_t capacity = 64000,
                 int *status = nullptr, const char *extension = nullptr) {
  std::vector<char> buffer(capacity + 1, '\0');
  uint32_t length = capacity;
  int result = AnnotateGifToBuffer(picture, caption, buffer.data(), &length, large ? 1 : 0, 12, extension, nullptr);
  if (status != nullptr) *status = result;
  if (result != 0) return "";
  return std::string(buffer.data(), length);
}

// The width and height of GIF bytes.
std::pair<int, int> SizeOf(const std::string &gif) {
  uint16_t width = 0;
  uint16_t height = 0;
  corvel::PictureSizeOf(reinterpret_cast<const uint8_t *>(gif.data()), gif.size(), &width, &height);
  return {width, height};
}

TEST(FileIcons, CaptionsInBothLayouts) {
  const char *captions[] = {"report.PDF", "report.pdf", "", "notes.qqq", "O'Brien.pdf", "a\"b;c'); fill red.pdf",
                            "%w %h @/etc/passwd.txt"};
  for (const char *caption : captions) {
    for (bool large : {true, false}) {
      SCOPED_TRACE(std::string(caption) + (large ? " large" : " small"));
      int status = -5;
      const std::string gif = Draw(nullptr, caption, large, 64000, &status);
      ASSERT_EQ(status, 0);
      const std::pair<int, int> size = SizeOf(gif);
      EXPECT_EQ(Identify(gif), "GIF " + std::to_string(size.first) + "x" + std::to_string(size.second));
      if (large) {
        EXPECT_GE(size.second, 32 + (caption[0] != '\0' ? 8 : 0));
        EXPECT_GE(size.first, 24);
      } else {
        EXPECT_EQ(size.second, 16);
        EXPECT_GT(size.first, caption[0] != '\0' ? 16 + 20 : 16);
      }
    }
  }
}

TEST(FileIcons, ExtensionChoosesTheIconIgnoringCase) {
  // Small and large tables hold different pictures for PDF; the key matches
  // whatever the case of the extension, a key that only starts with the
  // extension does not.
  auto icon = [](const char *extension) { return Draw(nullptr, "report", false, 64000, nullptr, extension); };
  EXPECT_EQ(icon(".PDF"), icon(".pdf"));
  EXPECT_NE(icon(".pdf"), icon(".zzz"));
  EXPECT_EQ(icon(".JP"), icon(".zzz"));
  EXPECT_EQ(icon(".zzz"), icon(nullptr));
  // The small layout falls back to the large table: CSS is only there.
  EXPECT_NE(icon(".css"), icon(".zzz"));
}

TEST(FileIcons, CallersPictureOnlyWhenItIsAGif) {
  const char *gifRow = corvel::LargeFileIconTable[1];
  const std::string notGif = std::string("CUSTOM,") + "aGVsbG8gd29ybGQgaGVsbG8gd29ybGQ=";
  EXPECT_EQ(Draw(notGif.c_str(), "x.pdf", true), Draw(nullptr, "x.pdf", true));
  EXPECT_FALSE(Draw(gifRow, "x.pdf", true).empty());
}

TEST(FileIcons, BufferCapacityIsHonoured) {
  const std::string whole = Draw(nullptr, "report.pdf", true);
  ASSERT_FALSE(whole.empty());
  std::vector<char> buffer(whole.size() - 1, 'x');
  uint32_t length = static_cast<uint32_t>(buffer.size());
  EXPECT_EQ(AnnotateGifToBuffer(nullptr, "report.pdf", buffer.data(), &length, 1, 12, nullptr, nullptr),
            corvel::kIconTooLarge);
  EXPECT_EQ(length, whole.size());
  EXPECT_EQ(buffer[0], 'x');
  uint32_t none = 0;
  EXPECT_EQ(AnnotateGifToBuffer(nullptr, nullptr, buffer.data(), &none, 1, 12, nullptr, nullptr),
            corvel::kIconArgument);
  EXPECT_EQ(none, 0u);
}

TEST(FileIcons, AnnotateGifWritesBesideTheIconPathInsideTheDataDirectory) {
  const std::string folder = vortan_test::DataDir() + "/icons";
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/ready", "x"));
  char written[512] = {};
  ASSERT_EQ(AnnotateGif((folder + "/pdf.gif").c_str(), "report.pdf", written, sizeof written, 1), 0);
  EXPECT_EQ(std::string(written), folder + "/pdf_.gif");
  EXPECT_EQ(Identify(vortan_test::ReadFile(written)).substr(0, 4), "GIF ");
  ASSERT_EQ(AnnotateGif((folder + "/plain").c_str(), "report", written, sizeof written, 0), 0);
  EXPECT_EQ(std::string(written), folder + "/plain_");
  EXPECT_EQ(AnnotateGif("/etc/icon.gif", "report.pdf", written, sizeof written, 1), corvel::kIconArgument);
  EXPECT_EQ(AnnotateGif((folder + "/x.gif").c_str(), "", written, sizeof written, 1), corvel::kIconArgument);
}

}  // namespace
