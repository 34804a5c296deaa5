// labels: pictures
// Pictures made by ImageMagick's convert become image records from files and
// buffers; the records' sizes agree with identify, and the picture written
// back from them equals the source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/pictures.h"
#include "corvel/record_primitives.h"
#include "generator_harness.h"
#include "test_env.h"

namespace {

using generator_test::Harness;

std::string Folder() {
  static const std::string folder = vortan_test::MakeTempFolder("pictures");
  return folder;
}

// Makes a picture with convert; empty when convert is missing.
std::string Convert(const std::string &arguments, const std::string &name) {
  const std::string path = Folder() + "/" + name;
  std::string output;
  if (vortan_test::RunCommand("convert " + arguments + " '" + path + "' 2>&1", &output) != 0) return "";
  return path;
}

// "WxH" as identify reads the file.
std::string Identify(const std::string &path) {
  std::string output;
  if (vortan_test::RunCommand("identify -format '%wx%h' '" + path + "[0]' 2>/dev/null", &output) != 0) return "?";
  return output;
}

const CDRecordNode *First(const Harness &h, uint16_t signature) {
  for (const CDRecordNode *node = h.bound.item.context->outputBody->firstNode; node != nullptr; node = node->next) {
    if (node->signature == signature) return node;
  }
  return nullptr;
}

struct PictureCase {
  const char *name;
  const char *arguments;
  const char *file;
  uint16_t type;     // the kind the records hold
  bool sameBytes;    // GIF and JPEG stay byte for byte
};

const PictureCase kPictures[] = {
    {"GIF 300 x 2", "-size 300x2 xc:red", "wide.gif", corvel::kImageTypeGif, true},
    {"baseline JPEG", "-size 640x480 gradient:red-blue -interlace None", "baseline.jpg", corvel::kImageTypeJpeg, true},
    {"progressive JPEG", "-size 640x480 gradient:red-blue -interlace Plane", "progressive.jpg",
     corvel::kImageTypeJpeg, true},
    {"PNG with alpha", "-size 40x30 xc:none -fill blue -draw 'rectangle 5,5 20,20'", "alpha.png",
     corvel::kImageTypeGif, false},
    {"PNG of many colours", "-size 120x90 gradient:red-blue -rotate 30 +noise Gaussian", "colours.png",
     corvel::kImageTypeJpeg, false},
    {"BMP", "-size 20x10 xc:green", "plain.bmp", corvel::kImageTypeGif, false},
};

TEST(Pictures, FilesAndBuffersBecomeRecordsAndComeBackWhole) {
  for (const PictureCase &picture : kPictures) {
    SCOPED_TRACE(picture.name);
    const std::string source = Convert(picture.arguments, picture.file);
    if (source.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string bytes = vortan_test::ReadFile(source);
    for (int fromBuffer = 0; fromBuffer < 2; ++fromBuffer) {
      SCOPED_TRACE(fromBuffer ? "buffer" : "file");
      Harness h;
      ZarnoStatus status =
          fromBuffer ? GenerateCDRecordsFromGraphicBuffer(bytes.data(), bytes.size(), 1, h.state.get(), 0, 0)
                     : GenerateCDRecordsFromGraphicFile(source.c_str(), 2, h.state.get(), 0, 0);
      ASSERT_EQ(status, 0);
      const CDRecordNode *graphic = h.bound.item.context->outputBody->firstNode;
      ASSERT_NE(graphic, nullptr);
      EXPECT_EQ(graphic->signature, CDGRAPHIC);
      const CDRecordNode *header = First(h, CDIMAGEHEADER);
      ASSERT_NE(header, nullptr);
      EXPECT_EQ(corvel::ReadU16(header->data, 6), picture.type);
      const std::string size = std::to_string(corvel::ReadU16(header->data, 8)) + "x" +
                               std::to_string(corvel::ReadU16(header->data, 10));
      EXPECT_EQ(size, Identify(source));

      const std::string back = Folder() + "/back-" + std::to_string(fromBuffer) + "-" + picture.file;
      ASSERT_EQ(GenerateGraphicFileFromCDRecords(back.c_str(), graphic), 0);
      if (picture.sameBytes) {
        EXPECT_TRUE(vortan_test::ReadFile(back) == bytes);
      }
      EXPECT_EQ(Identify(back), size);
      EXPECT_EQ(corvel::ReadU32(header->data, 12), vortan_test::ReadFile(back).size());
    }
  }
}

TEST(Pictures, DataIsCutIntoSegmentsOf10240Bytes) {
  const std::string small = Convert("-size 8x8 xc:blue", "small.jpg");
  if (small.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const std::string jpeg = vortan_test::ReadFile(small);
  // Bytes after the end of the picture keep it a JPEG of the same size.
  for (size_t total : {size_t{10240}, size_t{10241}, size_t{50000}}) {
    SCOPED_TRACE(total);
    std::string data = jpeg + std::string(total - jpeg.size(), '\0');
    Harness h;
    ASSERT_EQ(GenerateCDRecordsFromGraphicBuffer(data.data(), data.size(), 2, h.state.get(), 0, 0), 0);
    const CDRecordNode *header = First(h, CDIMAGEHEADER);
    ASSERT_NE(header, nullptr);
    const size_t expected = (total + 10239) / 10240;
    EXPECT_EQ(corvel::ReadU32(header->data, 16), expected);
    std::vector<const CDRecordNode *> segments;
    for (const CDRecordNode *node = header->next; node != nullptr; node = node->next) segments.push_back(node);
    ASSERT_EQ(segments.size(), expected);
    const CDRecordNode *last = segments.back();
    const size_t lastData = total - (expected - 1) * 10240;
    EXPECT_EQ(corvel::ReadU16(last->data, 6), lastData);
    EXPECT_EQ(corvel::ReadU16(last->data, 8), lastData + (lastData & 1));
    std::string back;
    ASSERT_TRUE(corvel::PictureDataFromRecords(header, &back, nullptr));
    EXPECT_TRUE(back == data);
  }
}

TEST(Pictures, RefusedDataWritesNothing) {
  const std::string jpegWithoutFrame = std::string("\xFF\xD8\xFF\xE0\x00\x04xx", 8) + std::string(40, '\x11');
  struct Refused {
    const char *name;
    std::string data;
    ZarnoStatus status;
  };
  const Refused cases[] = {
      {"nine bytes", "GIF89a\x01\x00\x01", corvel::kStatusPictureTooShort},
      {"no picture", std::string(64, 'x'), corvel::kStatusNotAPicture},
      {"JPEG without a frame marker", jpegWithoutFrame, corvel::kStatusNotAPicture},
      {"JPEG segment length past the end", std::string("\xFF\xD8\xFF\xC0\xFF\xFF\x08", 7) + std::string(5, 0),
       corvel::kStatusNotAPicture},
  };
  for (const Refused &refused : cases) {
    SCOPED_TRACE(refused.name);
    Harness h;
    EXPECT_EQ(GenerateCDRecordsFromGraphicBuffer(refused.data.data(), refused.data.size(), 2, h.state.get(), 0, 0),
              refused.status);
    EXPECT_TRUE(h.Written().empty());
  }
  Harness h;
  EXPECT_EQ(GenerateCDRecordsFromGraphicFile((Folder() + "/missing.gif").c_str(), 1, h.state.get(), 0, 0),
            corvel::kStatusPictureUnreadable);
  EXPECT_TRUE(h.Written().empty());
}

TEST(Pictures, GivenSizeGoesIntoTheGraphicRecordOnly) {
  const std::string source = Convert("-size 300x2 xc:red", "sized.gif");
  if (source.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  Harness h;
  ASSERT_EQ(GenerateCDRecordsFromGraphicFile(source.c_str(), 1, h.state.get(), 200, 0), 0);
  const CDRecordNode *graphic = First(h, CDGRAPHIC);
  const CDRecordNode *header = First(h, CDIMAGEHEADER);
  ASSERT_NE(graphic, nullptr);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(corvel::ReadU16(graphic->data, 6), 200);
  EXPECT_EQ(corvel::ReadU16(graphic->data, 8), 2);
  EXPECT_EQ(corvel::ReadU16(graphic->data, 22), 1);
  EXPECT_EQ(corvel::ReadU16(header->data, 8), 300);
}

TEST(Pictures, WrittenBackOnlyFromAPictureBeforeText) {
  Harness h;
  const char text[] = "x";
  EXPECT_EQ(GenerateCDText(text, 1, nullptr, &h.state->writer), 0);
  const std::string source = Convert("-size 4x4 xc:red", "after-text.gif");
  if (source.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  ASSERT_EQ(GenerateCDRecordsFromGraphicFile(source.c_str(), 1, h.state.get(), 0, 0), 0);
  const std::string target = Folder() + "/never.gif";
  EXPECT_EQ(GenerateGraphicFileFromCDRecords(target.c_str(), h.bound.item.context->outputBody->firstNode),
            corvel::kStatusPictureNotWritten);
  EXPECT_TRUE(vortan_test::ReadFile(target).empty());
}

}  // namespace

namespace {

TEST(Pictures, DimensionsFromRecordsAgreeWithIdentify) {
  for (const PictureCase &picture : kPictures) {
    SCOPED_TRACE(picture.name);
    const std::string source = Convert(picture.arguments, picture.file);
    if (source.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    Harness h;
    ASSERT_EQ(GenerateCDRecordsFromGraphicFile(source.c_str(), 1, h.state.get(), 0, 0), 0);
    uint16_t width = 0;
    uint16_t height = 0;
    ASSERT_EQ(GetDimensionsFromRecords(h.bound.item.context->outputBody->firstNode, &width, &height), 0);
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), Identify(source));
    // Without the image header the segment's data tells the size.
    const CDRecordNode *header = First(h, CDIMAGEHEADER);
    ASSERT_NE(header, nullptr);
    width = 0;
    height = 0;
    ASSERT_EQ(GetDimensionsFromRecords(header->next, &width, &height), 0);
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), Identify(source));
  }
  uint16_t width = 0;
  EXPECT_EQ(GetDimensionsFromRecords(nullptr, &width, nullptr), corvel::kStatusBadDefinition);
  uint16_t height = 0;
  EXPECT_EQ(GetDimensionsFromRecords(nullptr, &width, &height), 0);
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 100);
}

}  // namespace
