// labels: pictures
// libs: PkgConfig::MAGICKCORE
// The PNG decoder inflates text and profile chunks (zTXt, iTXt, iCCP) with
// no bound of its own: what it is given is watched at its door, the
// engine's table entry of BlobToImage. A chunk type's letter case is part
// of its name (ancillary, private, reserved and safe-to-copy bits), so an
// ancillary chunk in any case reaches the decoder only when its name is one
// of the few kept for the pixels, letter for letter.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "corvel/pictures.h"
#include "generate/magick_calls.h"

namespace {

std::string Be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::string Chunk(const std::string &type, const std::string &data) {
  const std::string body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()));
  return Be32(static_cast<uint32_t>(data.size())) + body + Be32(static_cast<uint32_t>(crc));
}

std::string Deflated(const std::string &text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(text.data()),
                      text.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// The data of the chunk under test: a keyword, then a megabyte deflated, as
// a zTXt holds it.
const std::string &ChunkData() {
  static const std::string data = std::string("Comment\0\0", 9) + Deflated(std::string(size_t{1} << 20, 'A'));
  return data;
}

// A 1 x 1 RGB PNG with the chunk of `type` between its header and pixels.
std::string PngWith(const std::string &type) {
  std::string ihdr = Be32(1) + Be32(1);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk(type, ChunkData()) +
         Chunk("IDAT", Deflated(std::string("\x00\x10\x20\x30", 4))) + Chunk("IEND", "");
}

// Every picture handed to the decoder while it lives, in order.
class DecoderInput {
 public:
  DecoderInput() {
    EXPECT_TRUE(corvel::PictureLibraryLoaded());
    decode_ = corvel::g_magickCalls.BlobToImage_;
    current_ = this;
    corvel::g_magickCalls.BlobToImage_ = &Watched;
  }
  ~DecoderInput() {
    corvel::g_magickCalls.BlobToImage_ = decode_;
    current_ = nullptr;
  }
  std::string given;

 private:
  static Image *Watched(const ImageInfo *info, const void *blob, const size_t length, ExceptionInfo *exception) {
    current_->given.append(static_cast<const char *>(blob), length);
    return current_->decode_(info, blob, length, exception);
  }
  static inline DecoderInput *current_ = nullptr;
  decltype(corvel::MagickCalls::BlobToImage_) decode_ = nullptr;
};

TEST(PngChunks, AncillaryChunksReachTheDecoderOnlyByTheirExactName) {
  enum Fate { kDropped, kKept, kRefused };
  struct Case {
    const char *type;
    Fate fate;  // dropped (the picture still decodes), kept, or kept and refused by the decoder
  } cases[] = {
      // zTXt, iTXt and iCCP in each case the format allows: the second letter
      // public or private, the fourth safe to copy or not.
      {"zTXt", kDropped}, {"zTXT", kDropped}, {"ztXt", kDropped}, {"ztXT", kDropped},
      {"iTXt", kDropped}, {"iTXT", kDropped}, {"itXt", kDropped}, {"itXT", kDropped},
      {"iCCP", kDropped}, {"iCCp", kDropped}, {"icCP", kDropped}, {"icCp", kDropped},
      // Private chunks, and a reserved letter the format does not allow.
      {"prVt", kDropped}, {"prVT", kDropped}, {"zTxt", kDropped}, {"iccp", kDropped},
      // The names kept for the pixels in another case are other chunks.
      {"tRNs", kDropped}, {"trNS", kDropped}, {"gAMa", kDropped}, {"cHRm", kDropped}, {"sRGb", kDropped},
      {"sBIt", kDropped}, {"bKGd", kDropped}, {"pHYS", kDropped}, {"phYs", kDropped},
      // The kept names themselves.
      {"tRNS", kKept}, {"gAMA", kKept}, {"cHRM", kKept}, {"sRGB", kKept}, {"sBIT", kKept}, {"bKGD", kKept},
      {"pHYs", kKept},
      // A critical first letter: a chunk the decoder must know, so it fails
      // the picture without reading the chunk's data.
      {"ZTXt", kRefused}, {"ITXT", kRefused}, {"ICCP", kRefused}, {"PRVt", kRefused},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    const std::string png = PngWith(c.type);
    std::string out;
    uint16_t type = 0;
    bool decoded = false;
    std::string given;
    {
      DecoderInput decoder;
      decoded = corvel::WebPictureData(reinterpret_cast<const uint8_t *>(png.data()), png.size(), &out, &type);
      given = decoder.given;
    }
    ASSERT_FALSE(given.empty()) << "the picture never reached the decoder";
    const bool reached = given.find(c.type + ChunkData().substr(0, 64)) != std::string::npos;
    EXPECT_EQ(reached, c.fate != kDropped);
    if (c.fate == kDropped) {
      EXPECT_TRUE(decoded);
      EXPECT_LT(given.size(), 512u);
    } else if (c.fate == kRefused) {
      EXPECT_FALSE(decoded);
    }
  }
}

}  // namespace
