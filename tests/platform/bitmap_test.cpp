// labels: pictures
// libs: PkgConfig::MAGICKCORE
// The bitmap converter under the picture library's resource limits: a bitmap
// the library refuses to set up fails the conversion with a status, never
// the process.
#include <gtest/gtest.h>

#include <magick/MagickCore.h>

#include <cstdint>
#include <string>

#include "notes_standin.h"

namespace {

void Word(std::string *record, size_t at, uint16_t value) {
  (*record)[at] = static_cast<char>(value & 0xFF);
  (*record)[at + 1] = static_cast<char>(value >> 8);
}

// A record of the signature and length with its long header.
std::string Record(uint16_t signature, size_t length) {
  std::string record(length, '\0');
  Word(&record, 0, signature);
  Word(&record, 2, static_cast<uint16_t>(length));
  return record;
}

NotesStatus AppendGif(void *context, const void *data, uint32_t length, uint32_t) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(data), length);
  return 0;
}

// Converts a bitmap of the size: one grey run of 63 pixels, the rest index 0.
NotesStatus Convert(uint16_t width, uint16_t height, std::string *gif) {
  std::string header = Record(0x95, 38);
  Word(&header, 22, width);
  Word(&header, 24, height);
  Word(&header, 26, 8);
  std::string segment = Record(0x96, 20);
  Word(&segment, 16, 2);
  segment[18] = static_cast<char>(0xFF);
  segment[19] = 7;
  NotesHandle converter = 0;
  NotesStatus status = NotesAddBitmapRecord(&converter, 0x95, header.data(), static_cast<uint32_t>(header.size()));
  if (status == 0)
    status = NotesAddBitmapRecord(&converter, 0x96, segment.data(), static_cast<uint32_t>(segment.size()));
  if (status == 0) status = NotesConvertBitmapToGif(converter, 0, 0, AppendGif, gif);
  if (converter != 0) {
    EXPECT_EQ(NotesFreeBitmapConverter(converter), 0);
  }
  return status;
}

TEST(BitmapConverter, ABitmapThePictureLibraryRefusesFailsWithAStatus) {
  if (IsMagickCoreInstantiated() == MagickFalse) MagickCoreGenesis(nullptr, MagickFalse);
  const MagickSizeType width = GetMagickResourceLimit(WidthResource);
  const MagickSizeType height = GetMagickResourceLimit(HeightResource);
  // The engine's policy bounds the sides in the same way, at 16,000.
  SetMagickResourceLimit(WidthResource, 64);
  SetMagickResourceLimit(HeightResource, 64);
  struct Case {
    uint16_t width, height;
    NotesStatus status;
  } cases[] = {{64, 64, 0}, {65, 1, NOTES_ERR_IMAGE}, {1, 65, NOTES_ERR_IMAGE}, {65535, 1, NOTES_ERR_IMAGE}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::string gif;
    EXPECT_EQ(Convert(c.width, c.height, &gif), c.status);
    EXPECT_EQ(gif.empty(), c.status != 0);
  }
  SetMagickResourceLimit(WidthResource, width);
  SetMagickResourceLimit(HeightResource, height);
}

}  // namespace
