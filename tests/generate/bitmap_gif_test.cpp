// labels: pictures
// Bitmap records (header, colour and pattern tables, coded segments) become a
// GIF file or GIF image records; identify reads the size and the pixel
// colours back. Damaged bitmaps are refused and nothing is written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../process/engine_records.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/pictures.h"
#include "bitmap_records.h"
#include "full_disk.h"
#include "generator_harness.h"
#include "log_lines.h"
#include "test_env.h"

namespace {

using engine_test::Bytes;
using engine_test::RecordList;
using generator_test::Harness;
using namespace bitmap_test;

std::string Folder() {
  static const std::string folder = vortan_test::MakeTempFolder("bitmaps");
  return folder;
}

// 70 x 2 in run codes: the first row one long run of blue (14-bit length),
// the second eight times the pattern red, green, white, red, green, white,
// red, green (64 pixels) and a short run of six greens.
std::vector<Bytes> RunBitmap() {
  return {BitmapHeader(70, 2, 4, 1), Table(CDCOLORTABLE, kPalette), PatternTable({{0, 1, 3, 0, 1, 3, 0, 1}}),
          Segment({0x80, 70, 2}), Segment({0x40, 8, 0, 0xC6, 1})};
}

// "#RRGGBB" of the file's pixel, as ImageMagick reads it.
std::string Pixel(const std::string &path, int x, int y) {
  std::string output;
  const std::string format = "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]";
  if (vortan_test::RunCommand("convert '" + path + "' -format '" + format + "' info: 2>/dev/null", &output) != 0)
    return "?";
  return output.substr(0, 6);
}

std::string Identify(const std::string &path) {
  std::string output;
  if (vortan_test::RunCommand("identify -format '%m %wx%h' '" + path + "' 2>/dev/null", &output) != 0) return "?";
  return output;
}

bool HaveImageMagick() {
  std::string output;
  return vortan_test::RunCommand("identify -version >/dev/null 2>&1", &output) == 0;
}

struct Expected {
  int x, y;
  const char *colour;
};

struct GoodCase {
  const char *name;
  std::vector<Bytes> (*records)();
  const char *size;
  std::vector<Expected> pixels;
};

const GoodCase kGood[] = {
    {"8-bit literal codes", LiteralBitmap, "GIF 4x3",
     {{0, 0, "FF0000"}, {1, 0, "00FF00"}, {3, 0, "FFFFFF"}, {0, 1, "00FF00"}, {3, 2, "00FF00"}, {1, 2, "FFFFFF"}}},
    {"run and pattern codes", RunBitmap, "GIF 70x2",
     {{0, 0, "0000FF"}, {69, 0, "0000FF"}, {0, 1, "FF0000"}, {1, 1, "00FF00"}, {2, 1, "FFFFFF"}, {7, 1, "00FF00"},
      {8, 1, "FF0000"}, {61, 1, "FFFFFF"}, {63, 1, "00FF00"}, {64, 1, "00FF00"}, {69, 1, "00FF00"}}},
};

TEST(BitmapGif, BitmapRecordsBecomeAGifFileAndGifRecords) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's identify is not installed";
  int n = 0;
  for (const GoodCase &c : kGood) {
    SCOPED_TRACE(c.name);
    RecordList list(c.records());
    const CDRecordNode *header = list.body()->firstNode;

    const std::string file = Folder() + "/file" + std::to_string(++n) + ".gif";
    ASSERT_EQ(GenerateGIFFileFromBitmapRecords(nullptr, file.c_str(), header), 0);
    EXPECT_EQ(Identify(file), c.size);
    for (const Expected &pixel : c.pixels) {
      SCOPED_TRACE(std::to_string(pixel.x) + "," + std::to_string(pixel.y));
      EXPECT_EQ(Pixel(file, pixel.x, pixel.y), pixel.colour);
    }

    // The records form: an image header of type GIF with the GIF's size and
    // segments holding the same GIF, no graphic record.
    Harness h;
    ASSERT_EQ(GenerateGIFRecordsFromBitmapRecords(h.state.get(), header), 0);
    const std::vector<uint16_t> written = h.Signatures();
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], CDIMAGEHEADER);
    EXPECT_EQ(written[1], CDIMAGESEGMENT);
    const CDRecordNode *image = h.bound.item.context->outputBody->firstNode;
    EXPECT_EQ(corvel::ReadU16(image->data, 6), corvel::kImageTypeGif);
    EXPECT_EQ("GIF " + std::to_string(corvel::ReadU16(image->data, 8)) + "x" +
                  std::to_string(corvel::ReadU16(image->data, 10)),
              c.size);
    std::string gif;
    ASSERT_TRUE(corvel::PictureDataFromRecords(image, &gif, nullptr));
    EXPECT_EQ(gif, vortan_test::ReadFile(file));
  }
}

TEST(BitmapGif, DamagedBitmapsAreRefusedAndWriteNothing) {
  struct Case {
    const char *name;
    std::vector<Bytes> records;
    bool fileFormConverts;  // the file form takes an ignored transparency table
  } cases[] = {
      {"header too short", {engine_test::Raw(CDBITMAPHEADER, 20, corvel::CDHeaderForm::kLong), Segment({0x01, 0})},
       false},
      {"4 bits a pixel", {BitmapHeader(2, 1, 0, 0, 4), Segment({0x02, 0, 1})}, false},
      {"no width", {BitmapHeader(0, 1, 0, 0), Segment({0x01, 0})}, false},
      {"literal past the data", {BitmapHeader(4, 1, 0, 0), Segment({0x04, 0, 1})}, false},
      {"declared size past the record", {BitmapHeader(4, 1, 0, 0), Segment({0x04, 0, 1, 2, 3}, 200)}, false},
      {"long run cut", {BitmapHeader(4, 1, 0, 0), Segment({0x80, 4})}, false},
      {"pattern past the table",
       {BitmapHeader(8, 1, 0, 1), PatternTable({{0, 0, 0, 0, 0, 0, 0, 0}}), Segment({0x40, 1, 1})}, false},
      {"pattern cut short", {BitmapHeader(8, 1, 0, 1), Table(CDPATTERNTABLE, {{0, 0, 0}}), Segment({0x40, 1, 0})},
       false},
      {"too many colours", {BitmapHeader(1, 1, 0, 0), Table(CDCOLORTABLE, std::vector<Rgb>(257)), Segment({0xC1, 0})},
       false},
      {"no segment", {BitmapHeader(1, 1, 0, 0), Table(CDCOLORTABLE, kPalette)}, false},
      {"stored: storage link after the header",
       {BitmapHeader(1, 1, 0, 0), engine_test::Raw(CDSTORAGELINK, 30, corvel::CDHeaderForm::kWord)}, false},
      {"transparency table", {BitmapHeader(1, 1, 0, 0), engine_test::Raw(CDTRANSPARENCYTABLE, 8, corvel::CDHeaderForm::kLong), Segment({0xC1, 0})},
       true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordList list(c.records);
    const CDRecordNode *header = list.body()->firstNode;
    Harness h;
    EXPECT_NE(GenerateGIFRecordsFromBitmapRecords(h.state.get(), header), 0);
    EXPECT_TRUE(h.Signatures().empty());

    const std::string file = Folder() + "/damaged" + std::to_string(++n) + ".gif";
    const ZarnoStatus status = GenerateGIFFileFromBitmapRecords(nullptr, file.c_str(), header);
    if (c.fileFormConverts) {
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_NE(status, 0);
      EXPECT_EQ(vortan_test::ReadFile(file), "");
    }
  }
}

// A bitmap's header claims its pixels, and the converter sets up every one
// of them whatever the segments hold: a claim past the bounds of every
// picture is refused (logged) before anything converts, in every form.
TEST(BitmapGif, BitmapsPastThePictureBoundsAreRefusedBeforeConversion) {
  struct Case {
    uint16_t width, height;
    bool converts;
  } cases[] = {{16000, 1, true}, {16001, 1, false}, {1, 16001, false}, {2896, 2896, true}, {3000, 3000, false}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // One grey run; the converter fills the rest with index 0.
    RecordList list({BitmapHeader(c.width, c.height, 0, 0), Segment({0xFF, 7})});
    const CDRecordNode *header = list.body()->firstNode;
    vortan_test::LogLines log;
    std::string gif;
    EXPECT_EQ(corvel::GIFDataFromBitmapRecords(nullptr, header, &gif), c.converts ? 0 : corvel::kStatusNotAPicture);
    EXPECT_EQ(gif.empty(), !c.converts);
    EXPECT_EQ(log.Contains("passes the limits"), !c.converts) << log.All();
    if (c.converts) continue;
    const std::string file = Folder() + "/past-bounds" + std::to_string(++n) + ".gif";
    EXPECT_EQ(GenerateGIFFileFromBitmapRecords(nullptr, file.c_str(), header), corvel::kStatusNotAPicture);
    EXPECT_EQ(vortan_test::ReadFile(file), "");
    Harness h;
    EXPECT_EQ(GenerateGIFRecordsFromBitmapRecords(h.state.get(), header), corvel::kStatusNotAPicture);
    EXPECT_TRUE(h.Signatures().empty());
  }
}

TEST(BitmapGif, ThePictureOfARecordListMayBeABitmap) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's identify is not installed";
  std::vector<Bytes> records = {engine_test::Graphic()};
  for (Bytes &record : LiteralBitmap()) records.push_back(record);
  RecordList list(records);
  const std::string file = Folder() + "/from-list.gif";
  ASSERT_EQ(GenerateGraphicFileFromCDRecords(file.c_str(), list.body()->firstNode), 0);
  EXPECT_EQ(Identify(file), "GIF 4x3");
  // A header that ends the list has nothing to convert.
  RecordList alone({BitmapHeader(1, 1, 0, 0)});
  EXPECT_EQ(GenerateGraphicFileFromCDRecords(file.c_str(), alone.body()->firstNode), corvel::kStatusPictureNotWritten);
}

TEST(BitmapGif, OutputRoutinesCheckWhatTheyAreGiven) {
  Harness h;
  EXPECT_EQ(WriteGIFToCDRecords(h.state.get(), "GIF89a", 6, 0), corvel::kStatusPictureTooShort);
  EXPECT_EQ(WriteGIFToCDRecords(h.state.get(), "\x89PNG\r\n\x1a\n....", 12, 0), corvel::kStatusNotAPicture);
  EXPECT_TRUE(h.Signatures().empty());
  EXPECT_EQ(WriteGIFToFile(const_cast<char *>("/nonexistent-folder/x.gif"), "GIF89a....", 10, 0),
            corvel::kStatusFileNotCreated);
  EXPECT_EQ(GenerateCDRecordsFromWinHttpImage("http://example.invalid/x.gif", h.state.get()), 0);
  EXPECT_TRUE(h.Signatures().empty());
}

// A picture file that cannot be made (no such folder, a folder in its place)
// gives 3084 from every writer of picture files, one whose write or close
// fails (a full disk) 3085; records that hold no picture keep 1028.
TEST(BitmapGif, PictureFilesNameTheirFault) {
  const std::string folder = Folder() + "/faults";
  ASSERT_TRUE(std::filesystem::create_directories(folder + "/taken.gif"));
  RecordList bitmap(LiteralBitmap());
  const CDRecordNode *header = bitmap.body()->firstNode;
  // The diagnostic decoder takes a header followed by its segment.
  RecordList segments({BitmapHeader(4, 1, 0, 0), Segment({0x04, 0, 1, 2, 3})});
  const std::string gif = "GIF89a....";
  char work[64];
  const struct {
    const char *writer;
    std::function<ZarnoStatus(const char *)> write;
  } writers[] = {
      {"GenerateGraphicFileFromData",
       [&](const char *path) { return GenerateGraphicFileFromData(path, gif.data(), gif.size()); }},
      {"WriteGIFToFile",
       [&](const char *path) {
         return static_cast<ZarnoStatus>(
             WriteGIFToFile(const_cast<char *>(path), gif.data(), static_cast<uint32_t>(gif.size()), 0));
       }},
      {"GenerateGIFFileFromBitmapRecords",
       [&](const char *path) { return GenerateGIFFileFromBitmapRecords(nullptr, path, header); }},
      {"GenerateGraphicFileFromCDRecords",
       [&](const char *path) { return GenerateGraphicFileFromCDRecords(path, header); }},
      {"GenerateGraphicFileFromCDRecords2",
       [&](const char *path) {
         return GenerateGraphicFileFromCDRecords2(work, sizeof work, path, segments.body()->firstNode);
       }},
  };
  // The files are placed whole: a full disk is one on which no file grows,
  // not a device written in place.
  const struct {
    const char *what;
    std::string path;
    bool full;
    ZarnoStatus status;
  } places[] = {
      {"a folder that is not there", folder + "/missing/x.gif", false, corvel::kStatusFileNotCreated},
      {"a folder in the file's place", folder + "/taken.gif", false, corvel::kStatusFileNotCreated},
      {"a full disk", folder + "/full.gif", true, corvel::kStatusFileWrite},
      {"a place that takes the file", folder + "/written.gif", false, corvel::kOk},
  };
  for (const auto &w : writers) {
    for (const auto &place : places) {
      SCOPED_TRACE(std::string(w.writer) + ", " + place.what);
      std::unique_ptr<vortan_test::FullDisk> full;
      if (place.full) {
        full = std::make_unique<vortan_test::FullDisk>();
        ASSERT_TRUE(full->ok());
      }
      EXPECT_EQ(w.write(place.path.c_str()), place.status);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/taken.gif"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/full.gif")) << "a file the full disk cut short took its name";
  // No picture in the records: still 1028, whatever the file's place.
  RecordList text({engine_test::Text("x")});
  EXPECT_EQ(GenerateGraphicFileFromCDRecords((folder + "/missing/x.gif").c_str(), text.body()->firstNode),
            corvel::kStatusPictureNotWritten);
}

TEST(BitmapGif, DiagnosticDecoderStaysInsideItsBuffer) {
  // Runs of 60 copies, a 14-bit run of 300 and a pattern run: 300 + 60 + 5
  // bytes decoded, the work buffer's end marked by a guard byte.
  std::vector<Bytes> records = {BitmapHeader(365, 1, 0, 1), Segment({0xFC, 'a', 0x81, 0x2C, 'b'}),
                                Table(CDPATTERNTABLE, {{7, 8, 9}}), Segment({0x40, 5, 0})};
  RecordList list(records);
  const std::string file = Folder() + "/diagnostic.bmp";
  struct Case {
    size_t capacity;
    ZarnoStatus status;
    size_t written;  // decoded bytes in the file after its 20-byte header
  } cases[] = {{400, 0, 365}, {100, corvel::kStatusPictureNotWritten, 100}, {0, corvel::kStatusPictureNotWritten, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    std::vector<char> buffer(c.capacity + 1, '#');
    EXPECT_EQ(GenerateGraphicFileFromCDRecords2(buffer.data(), c.capacity, file.c_str(), list.body()->firstNode),
              c.status);
    EXPECT_EQ(buffer[c.capacity], '#');
    const std::string bytes = vortan_test::ReadFile(file);
    ASSERT_EQ(bytes.size(), 20 + c.written);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(corvel::ReadU32(bytes.data(), 4), 1726u);
    EXPECT_EQ(corvel::ReadU32(bytes.data(), 16), 128u);
    const std::string expected =
        (std::string(60, 'a') + std::string(300, 'b') + std::string("\x07\x08\x09\x07\x08", 5)).substr(0, c.written);
    EXPECT_EQ(bytes.substr(20), expected);
  }
  // No segment after the header: nothing is decoded.
  RecordList alone({BitmapHeader(1, 1, 0, 0), engine_test::Text("x")});
  char buffer[8];
  EXPECT_EQ(GenerateGraphicFileFromCDRecords2(buffer, sizeof buffer, file.c_str(), alone.body()->firstNode),
            corvel::kStatusPictureNotWritten);
}

}  // namespace
