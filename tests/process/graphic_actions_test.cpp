// labels: pictures
// Graphic actions on stored pictures: size, ratio, unit, pixel flag, format
// and storage read, destination size and pixel flag written, and the
// picture exported to a file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <cstdlib>
#include <filesystem>

#include "corvel/chunk_tables.h"
#include "corvel/pictures.h"
#include "corvel/session.h"
#include "stored_item.h"

namespace {

using namespace engine_test;

// A graphic record: destination width and height, resize flag, pixel flag.
Bytes GraphicOf(uint16_t width, uint16_t height, bool resized, bool pixels) {
  Bytes graphic = Graphic();
  corvel::WriteU16(graphic.data(), 6, width);
  corvel::WriteU16(graphic.data(), 8, height);
  corvel::WriteU16(graphic.data(), 22, resized ? 1 : 0);
  graphic[25] = static_cast<char>(pixels ? 1 : 0);
  return graphic;
}

Bytes HeaderOf(uint16_t type, uint16_t width, uint16_t height, uint32_t segments) {
  Bytes header = ImageHeader();
  corvel::WriteU16(header.data(), 6, type);
  corvel::WriteU16(header.data(), 8, width);
  corvel::WriteU16(header.data(), 10, height);
  corvel::WriteU32(header.data(), 16, segments);
  return header;
}

Bytes BitmapOf(uint16_t width, uint16_t height) {
  Bytes bitmap = Raw(CDBITMAPHEADER, 40, corvel::CDHeaderForm::kLong);
  corvel::WriteU16(bitmap.data(), 22, width);
  corvel::WriteU16(bitmap.data(), 24, height);
  return bitmap;
}

// A resource reference of a shared image (type 3, class 19).
Bytes SharedImage(bool formula) {
  Bytes resource = Raw(CDRESOURCE, 40, corvel::CDHeaderForm::kWord);
  corvel::WriteU16(resource.data(), 4, formula ? 1 : 0);
  corvel::WriteU16(resource.data(), 8, 3);
  corvel::WriteU16(resource.data(), 10, 19);
  return resource;
}

Bytes StorageLink(uint16_t type) {
  Bytes link = Raw(CDSTORAGELINK, 30, corvel::CDHeaderForm::kWord);
  corvel::WriteU16(link.data(), 4, type);
  return link;
}

// An image segment holding a GIF screen of the size.
Bytes GifSegment(uint16_t width, uint16_t height) {
  std::string gif = "GIF89a";
  gif += std::string(7, '\0');
  corvel::WriteU16(gif.data(), 6, width);
  corvel::WriteU16(gif.data(), 8, height);
  gif += ";";
  Bytes segment = Raw(CDIMAGESEGMENT, static_cast<uint32_t>(10 + gif.size()), corvel::CDHeaderForm::kLong);
  corvel::WriteU16(segment.data(), 6, static_cast<uint16_t>(gif.size()));
  corvel::WriteU16(segment.data(), 8, static_cast<uint16_t>(gif.size()));
  std::memcpy(segment.data() + 10, gif.data(), gif.size());
  return segment;
}

class GraphicActions : public StoredItemTest {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/graphic_exportXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static inline std::string dir_;
  std::string Read(const std::vector<Bytes> &records, uint16_t action, bool textArea3) {
    ZarnoRTChunk *chunk = Connect(records, "Everything");
    chunk->session->textArea1[0] = '\0';
    chunk->session->textArea3[0] = '\0';
    chunk->AlterRichText(action, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    std::string answer = textArea3 ? chunk->session->textArea3 : chunk->session->textArea1;
    TearDown();
    SetUp();
    return answer;
  }
};

TEST_F(GraphicActions, SizesRatioAndUnit) {
  struct Case {
    const char *name;
    std::vector<Bytes> records;
    uint16_t action;
    const char *expected;
  } cases[] = {
      // Natural size: the height comes from the picture, the width from the graphic.
      {"natural height", {Text("a"), GraphicOf(2880, 1440, false, false), HeaderOf(1, 300, 2, 1)},
       kActionGraphicHeightRead, "2"},
      {"natural width", {GraphicOf(2880, 1440, false, false), HeaderOf(1, 300, 2, 1)}, kActionGraphicWidthRead,
       "2.000"},
      {"resized height inches", {GraphicOf(2880, 2160, true, false), HeaderOf(1, 300, 2, 1)},
       kActionGraphicHeightRead, "1.500"},
      {"resized height pixels", {GraphicOf(640, 480, true, true), HeaderOf(1, 300, 2, 1)},
       kActionGraphicHeightRead, "480"},
      {"bitmap height", {BitmapOf(200, 100)}, kActionGraphicHeightRead, "100"},
      {"bitmap zero width", {BitmapOf(0, 100)}, kActionGraphicWidthRead, "0"},
      {"segment size", {GifSegment(33, 17)}, kActionGraphicHeightRead, "17"},
      {"segment width", {GifSegment(33, 17)}, kActionGraphicWidthRead, "33"},
      {"ratio", {GraphicOf(1, 1, true, true), BitmapOf(200, 100)}, kActionGraphicRatioRead, "2.0000"},
      {"ratio of image", {HeaderOf(2, 640, 480, 1)}, kActionGraphicRatioRead, "1.3333"},
      {"no ratio of zero", {HeaderOf(2, 640, 0, 1)}, kActionGraphicRatioRead, ""},
      {"unit pixels", {GraphicOf(10, 10, true, true)}, kActionGraphicUnitRead, "pixels"},
      {"unit inches", {GraphicOf(10, 10, true, false)}, kActionGraphicUnitRead, "inches"},
      {"unit natural", {GraphicOf(10, 10, false, false), HeaderOf(1, 3, 3, 1)}, kActionGraphicUnitRead, "pixels"},
      {"nothing", {Text("plain")}, kActionGraphicHeightRead, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.records, c.action, true), c.expected);
  }
}

TEST_F(GraphicActions, PixelFlagFormatAndStorage) {
  struct Case {
    const char *name;
    std::vector<Bytes> records;
    uint16_t action;
    const char *expected;
  } cases[] = {
      {"pixels", {GraphicOf(1, 1, true, true)}, kActionImageInPixelsRead, "TRUE"},
      {"twips", {GraphicOf(1, 1, true, false)}, kActionImageInPixelsRead, "FALSE"},
      {"bitmap", {GraphicOf(1, 1, true, false), BitmapOf(3, 3)}, kActionGraphicFormatRead, "Notes Bitmap"},
      {"gif", {HeaderOf(1, 3, 3, 1)}, kActionGraphicFormatRead, "GIF"},
      {"jpeg", {HeaderOf(2, 3, 3, 1)}, kActionGraphicFormatRead, "JPEG"},
      {"gif resource by formula", {HeaderOf(1, 3, 3, 0), SharedImage(true)}, kActionGraphicFormatRead,
       "GIF Image Resource (formula)"},
      {"jpeg resource", {HeaderOf(2, 3, 3, 0), SharedImage(false)}, kActionGraphicFormatRead,
       "JPEG Image Resource"},
      {"resource after text", {HeaderOf(2, 3, 3, 0), Text("x"), SharedImage(false)}, kActionGraphicFormatRead,
       "JPEG"},
      {"inline", {GraphicOf(1, 1, false, false), HeaderOf(1, 3, 3, 1), GifSegment(3, 3)}, kActionGraphicStorageRead,
       "Inline"},
      {"attachment link", {GraphicOf(1, 1, false, false), StorageLink(1)}, kActionGraphicStorageRead,
       "Storage Link Attachment"},
      {"url link", {GraphicOf(1, 1, false, false), StorageLink(4)}, kActionGraphicStorageRead, "Storage Link URL"},
      {"other link", {GraphicOf(1, 1, false, false), StorageLink(2)}, kActionGraphicStorageRead, "Storage Link"},
      {"resource", {GraphicOf(1, 1, false, false), SharedImage(false)}, kActionGraphicStorageRead, "Image Resource"},
      {"undetermined", {GraphicOf(1, 1, false, false), Text("x"), GifSegment(3, 3)}, kActionGraphicStorageRead,
       "Undetermined"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.records, c.action, false), c.expected);
  }
}

TEST_F(GraphicActions, WritesChangeEveryGraphic) {
  struct Case {
    uint16_t action;
    uint16_t value;
    size_t offset;  // of the changed word
    uint16_t resize;
    uint8_t flags;
  } cases[] = {
      {kActionGraphicHeightWrite, 2880, 8, 1, 0},
      {kActionGraphicWidthWrite, 1440, 6, 1, 0},
      {kActionGraphicWidthWrite, 0, 6, 0, 0},
      {kActionImageInPixelsWrite, 1, 0, 1, 1},
      {kActionImageInPixelsWrite, 0, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.action);
    ZarnoRTChunk *chunk = Connect({GraphicOf(500, 600, true, true), HeaderOf(1, 3, 3, 1), Text("x"),
                                   GraphicOf(500, 600, true, true)},
                                  "Everything");
    chunk->AlterRichText(c.action, 0, c.value, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    const std::vector<Record> body = Body();
    size_t graphics = 0;
    for (const Record &record : body) {
      if (record.signature != CDGRAPHIC) continue;
      ++graphics;
      if (c.offset != 0) {
        EXPECT_EQ(record.Word(c.offset), c.value);
        EXPECT_EQ(static_cast<uint8_t>(record.bytes[24]), 2);
      }
      EXPECT_EQ(record.Word(22), c.resize);
      EXPECT_EQ(static_cast<uint8_t>(record.bytes[25]), c.flags);
    }
    EXPECT_EQ(graphics, 2u);
    TearDown();
    SetUp();
  }
}

TEST_F(GraphicActions, ExportWritesThePictureFile) {
  const Bytes segment = GifSegment(33, 17);
  const std::string gif(segment.begin() + 10, segment.end());
  struct Case {
    const char *given;
    const char *written;  // under the test folder
    uint16_t type;
  } cases[] = {
      {"pic.gif", "pic.gif", 1},
      {"pic", "pic.gif", 1},
      {"pic.jpg", "pic.jpg", 2},
      {"pic.jpg", "pic.jpg.gif", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given);
    ZarnoRTChunk *chunk = Connect({GraphicOf(1, 1, false, false), HeaderOf(c.type, 33, 17, 1), segment}, "Everything");
    const std::string given = dir_ + "/" + c.given;
    chunk->AlterRichText(kActionExportGraphic, 0, 0, 0, 0, given.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    const std::string written = dir_ + "/" + c.written;
    EXPECT_STREQ(chunk->session->textArea1, written.c_str());
    std::ifstream file(written, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), gif);
    TearDown();
    SetUp();
  }
  // No picture: nothing to export; an unwritable path fails with 1028.
  ZarnoRTChunk *chunk = Connect({Text("x")}, "Everything");
  chunk->AlterRichText(kActionExportGraphic, 0, 0, 0, 0, "x.gif", nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  TearDown();
  SetUp();
  chunk = Connect({HeaderOf(1, 33, 17, 1), segment}, "Everything");
  const std::string bad = dir_ + "/missing/x.gif";
  chunk->AlterRichText(kActionExportGraphic, 0, 0, 0, 0, bad.c_str(), nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, corvel::kStatusPictureNotWritten);
}

}  // namespace
