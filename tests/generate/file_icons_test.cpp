// labels: pictures
// Captioned file-type icons in both layouts, read back with identify.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "corvel/base64.h"
#include "corvel/file_icons.h"
#include "corvel/pictures.h"
#include "log_lines.h"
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

std::string Le16(uint16_t value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// A GIF of the screen size whose one 1 x 1 image stands `left` pixels in.
std::string GifScreen(uint16_t width, uint16_t height, uint16_t left = 0) {
  return "GIF89a" + Le16(width) + Le16(height) + std::string(3, '\0') + "\x2c" + Le16(left) + Le16(0) + Le16(1) +
         Le16(1) + std::string(1, '\0') + std::string("\x02\x02\x44\x01\x00\x3b", 6);
}

// A caller's picture as the engine hands a database's icon over.
std::string Custom(const std::string &gif) {
  std::string encoded(gif.size() / 3 * 4 + gif.size() / 16 + 64, '\0');
  size_t written = 0;
  EXPECT_EQ(GenerateBase64StreamFromTextStream(encoded.data(), encoded.size(), gif.data(), gif.size(), 0, 0, &written),
            0);
  return "CUSTOM," + encoded.substr(0, written);
}

// The caller's picture comes from a document: it is drawn on only when it
// passes the bounds of every picture, from its header and size before
// anything decodes it; else the built-in icon of the caption's type is drawn
// and the log says why.
TEST(FileIcons, CallersPictureIsReadOnlyInsideThePictureBounds) {
  const std::string builtIn = Draw(nullptr, "x.pdf", true);
  ASSERT_FALSE(builtIn.empty());
  const struct {
    const char *name;
    std::string gif;
    const char *logged;  // null: the picture is drawn on
  } cases[] = {
      {"a GIF of 40 x 60", GifScreen(40, 60), nullptr},
      {"a GIF claiming 4000 x 4000", GifScreen(4000, 4000), "passes the limits"},
      {"a GIF whose image stands far outside its screen", GifScreen(40, 60, 60000), "passes the limits"},
      {"a GIF of more than 32 MB", GifScreen(40, 60) + std::string(corvel::kMaxPictureFileBytes, '\0'),
       "of more than 33554432 bytes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vortan_test::LogLines log;
    int status = -5;
    const std::string gif = Draw(Custom(c.gif).c_str(), "x.pdf", true, 64000, &status);
    ASSERT_EQ(status, 0);
    if (c.logged == nullptr) {
      EXPECT_GT(SizeOf(gif).second, 60);
      EXPECT_FALSE(log.Contains("CORVEL")) << log.All();
    } else {
      EXPECT_EQ(gif, builtIn);
      EXPECT_TRUE(log.Contains(c.logged)) << log.All();
      EXPECT_TRUE(log.Contains("the file icon given for x.pdf is not read; the built-in icon is drawn")) << log.All();
    }
  }
}

// The engine's callers draw within the picture budget of their save: the
// caller's picture takes its pixels from it, and is not decoded when too
// little is left (the built-in icon, which costs the budget nothing, is
// drawn instead).
TEST(FileIcons, CallersPictureTakesFromThePictureBudget) {
  const std::string custom = Custom(GifScreen(40, 60));
  const uint64_t pixels = 40 * 60;
  auto draw = [&](corvel::PictureBudget *budget) {
    std::vector<char> buffer(64000, '\0');
    uint32_t length = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(corvel::DrawFileIcon(custom.c_str(), "x.pdf", buffer.data(), &length, 1, 12, nullptr, nullptr, budget),
              0);
    return std::string(buffer.data(), length);
  };
  corvel::PictureBudget budget;
  EXPECT_GT(SizeOf(draw(&budget)).second, 60);
  EXPECT_EQ(budget.pixels, pixels);

  budget.pixels = corvel::kMaxSavePicturePixels - pixels + 1;
  vortan_test::LogLines log;
  EXPECT_EQ(draw(&budget), Draw(nullptr, "x.pdf", true));
  EXPECT_EQ(budget.pixels, corvel::kMaxSavePicturePixels - pixels + 1);
  EXPECT_TRUE(log.Contains("passes what is left")) << log.All();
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
