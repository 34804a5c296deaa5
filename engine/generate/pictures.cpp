// Image record groups from picture files and buffers, and picture files
// written back from image records.
#include "corvel/pictures.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "corvel/attachments.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/length_value.h"
#include "corvel/local_files.h"
#include "corvel/record_primitives.h"
#include "corvel/record_writer.h"
#include "foundation/folder_files.h"
#include "generate/link_records.h"

namespace corvel {
namespace {

// Shorter data is refused before any decoding (kStatusPictureTooShort in PreparePicture) and by
// PictureSizeOf. Ten bytes cover a GIF's screen width and height, read at offsets 6 and 8.
constexpr size_t kMinPictureData = 10;
// Picture files above this size are refused: their records would not fit the
// 32-bit data size of the image header.
constexpr size_t kMaxPictureData = std::numeric_limits<uint32_t>::max();

// Byte offsets in the graphic record, counted from the start of its CD header. The size, the
// resize word and the sized-by-caller flag are set only when the caller gives a width or a height.
constexpr size_t kGraphicWidth = 6;
constexpr size_t kGraphicHeight = 8;
constexpr size_t kGraphicResize = 22;
constexpr size_t kGraphicVersion = 24;
constexpr size_t kGraphicFlags = 25;
constexpr uint8_t kGraphicVersionValue = 2;
constexpr uint8_t kGraphicSizedByCaller = 1;
// Texts of the records that describe a picture stay well inside a record.
constexpr size_t kMaxPictureTextLength = 32000;

// Offsets in the image header record: the picture type, its own width and height, then the 32-bit
// data length and the segment count.
constexpr size_t kHeaderType = 6;
constexpr size_t kHeaderWidth = 8;
constexpr size_t kHeaderHeight = 10;
constexpr size_t kHeaderDataSize = 12;
constexpr size_t kHeaderSegments = 16;

// Offsets in each image segment record: the count of picture bytes it carries, then that count
// rounded up to even.
constexpr size_t kSegmentDataSize = 6;
constexpr size_t kSegmentSize = 8;

// Start-of-frame markers are 0xC0 to 0xCF except 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC
// (arithmetic conditioning), whose segments hold no frame size.
bool IsStartOfFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Scans the marker segments after the two-byte start-of-image marker for the first start of frame
// and returns its size. Any byte that does not follow 0xFF is passed over, so coded data between
// segments is skipped. False when the data ends first or a segment length is malformed.
bool JpegSize(const uint8_t *data, size_t size, uint16_t *width, uint16_t *height) {
  size_t position = 2;
  while (position + 1 < size) {
    if (data[position] != 0xFF) {
      ++position;
      continue;
    }
    while (position < size && data[position] == 0xFF) ++position;
    if (position >= size) return false;
    const uint8_t marker = data[position];
    // Markers without a segment: the byte stuffing 0x00, the restart
    // markers, start and end of image.
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD9) || marker == 0x01) {
      ++position;
      continue;
    }
    // The length word follows the marker at position + 1 and + 2 and counts its own two bytes, so
    // a value under 2 is malformed.
    if (position + 2 >= size) return false;
    const size_t length = static_cast<size_t>(data[position + 1]) << 8 | data[position + 2];
    if (length < 2) return false;
    // A frame header holds the length, one precision byte, then height and width. A marker at p
    // has its height at p + 4 and its width at p + 6. The segment's last byte is at p + length,
    // which must lie before the end.
    if (IsStartOfFrame(marker)) {
      // The frame header must lie wholly inside the data it claims.
      if (length < 8 || position + length >= size) return false;
      *height = static_cast<uint16_t>(data[position + 4] << 8 | data[position + 5]);
      *width = static_cast<uint16_t>(data[position + 6] << 8 | data[position + 7]);
      return true;
    }
    // Moves past the marker byte and the whole segment: a marker at 100 with length 16 leaves the
    // next scan at 117.
    position += length + 1;
  }
  return false;
}

// Passes the data sub-blocks of a GIF block (each a length byte and that many
// bytes, ended by a zero length). False when they run past the data.
bool SkipGifSubBlocks(const uint8_t *data, size_t size, size_t *at) {
  // Each round reads a length byte and skips that many bytes. With at pointing to 3, a, b, c, 0,
  // the call ends one past the zero, five bytes on.
  while (*at < size) {
    const size_t length = data[(*at)++];
    if (length == 0) return true;
    // Compared against the bytes left, so the sum cannot wrap: a length of 5 with 3 bytes left
    // fails.
    if (length > size - *at) return false;
    *at += length;
  }
  return false;
}

// Offsets and bytes of the GIF format. The screen descriptor ends at 13. Bit 0x80 of its flags,
// and of an image's flags, says a colour table follows. A block starts with 0x2C (image), 0x21
// (extension) or 0x3B (trailer).
constexpr size_t kGifScreenEnd = 13;
constexpr uint8_t kGifColourTable = 0x80;
constexpr uint8_t kGifImage = 0x2C;
constexpr uint8_t kGifExtension = 0x21;
constexpr uint8_t kGifTrailer = 0x3B;
// LZW codes are at most 12 bits: a minimum code size above 11 cannot decode.
constexpr uint8_t kGifMaxCodeSize = 11;

// The low three bits n give 2^(n + 1) colours of three bytes each: flags 0x85 give 3 << 6 = 192
// bytes, or 64 colours. Without bit 0x80 there is no table.
size_t GifColourTableSize(uint8_t flags) {
  return (flags & kGifColourTable) != 0 ? size_t{3} << ((flags & 7) + 1) : 0;
}

// A GIF's screen and images. Data that ends after a whole block without the
// trailer is kept (browsers show it); a block cut short is not.
bool GifHeader(const uint8_t *data, size_t size, PictureHeader *header) {
  // All 13 bytes of the screen descriptor are required before its width, height and flags are
  // read.
  if (size < kGifScreenEnd) return false;
  header->width = ReadU16(data, 6);
  header->height = ReadU16(data, 8);
  // The frame extent starts as the screen and only grows, so PixelsOf and PictureWithinLimits see
  // the larger of the two.
  header->frameWidth = header->width;
  header->frameHeight = header->height;
  // Blocks start after the screen descriptor and its global colour table, sized from the flags at
  // offset 10.
  size_t at = kGifScreenEnd + GifColourTableSize(data[10]);
  bool image = false;
  while (at < size) {
    const uint8_t block = data[at++];
    if (block == kGifTrailer) break;
    if (block == kGifExtension) {
      // An extension needs at least its label byte before its sub-blocks.
      if (at >= size) return false;
      ++at;  // the extension's label
      if (!SkipGifSubBlocks(data, size, &at)) return false;
      continue;
    }
    // Anything other than an image block here fails the header. So does an image descriptor
    // shorter than its nine bytes (left, top, width, height, flags).
    if (block != kGifImage || size - at < 9) return false;
    // Extent of the image: left 10 with width 20 gives right 30, which widens the frame past a
    // screen 25 wide. The sums use 32 bits, so 65535 + 65535 does not wrap.
    const uint32_t right = uint32_t{ReadU16(data, at)} + ReadU16(data, at + 4);
    const uint32_t bottom = uint32_t{ReadU16(data, at + 2)} + ReadU16(data, at + 6);
    if (ReadU16(data, at + 4) == 0 || ReadU16(data, at + 6) == 0) return false;
    header->frameWidth = std::max(header->frameWidth, right);
    header->frameHeight = std::max(header->frameHeight, bottom);
    // Skips the descriptor and the local colour table sized from the descriptor's flags byte.
    at += 9 + GifColourTableSize(data[at + 8]);
    // The LZW minimum code size must follow and lie in 1 to 11.
    if (at >= size || data[at] == 0 || data[at] > kGifMaxCodeSize) return false;
    ++at;
    if (!SkipGifSubBlocks(data, size, &at)) return false;
    image = true;
  }
  // At least one whole image block is needed. A screen of zero width or height is refused even
  // when images are present.
  return image && header->width != 0 && header->height != 0;
}

// The caller ensures four bytes lie at offset.
uint32_t ReadU32BigEndian(const uint8_t *data, size_t offset) {
  return uint32_t{data[offset]} << 24 | uint32_t{data[offset + 1]} << 16 | uint32_t{data[offset + 2]} << 8 |
         data[offset + 3];
}

// A PNG's first chunk must be its IHDR: length 13, then width and height as
// big-endian 32-bit numbers.
bool PngHeader(const uint8_t *data, size_t size, PictureHeader *header) {
  // 8 signature bytes, the chunk's length and type words (8 bytes), then the 13 IHDR data bytes.
  constexpr size_t kIhdrEnd = 8 + 8 + 13;
  if (size < kIhdrEnd || ReadU32BigEndian(data, 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
  header->width = ReadU32BigEndian(data, 16);
  header->height = ReadU32BigEndian(data, 20);
  return header->width != 0 && header->height != 0;
}

// A PNG chunk: a big-endian length (at most 2^31 - 1), the type, the data
// and a CRC. The ancillary chunks kept are few bytes each and only shape the
// pixels; everything else ancillary (text, ICC profiles, EXIF, private chunks)
// is metadata that a re-encoded picture does without.
constexpr size_t kPngSignature = 8;
constexpr size_t kPngChunkFrame = 12;  // length, type and CRC
constexpr uint32_t kPngMaxChunkLength = 0x7FFFFFFF;
constexpr const char *kPngAncillaryKept[] = {"tRNS", "gAMA", "cHRM", "sRGB", "sBIT", "bKGD", "pHYs"};

// tEXt has bit 5 set in its 't' and is not listed, so it is dropped. IDAT's 'I' has the bit clear,
// so it is kept.
bool PngChunkKept(const uint8_t *type) {
  // Bit 5 of the first letter marks an ancillary chunk; critical chunks are
  // all kept, so that one the decoder does not know still fails it.
  if ((type[0] & 0x20) == 0) return true;
  for (const char *kept : kPngAncillaryKept) {
    if (std::memcmp(type, kept, 4) == 0) return true;
  }
  return false;
}

// A BMP's info header at 14: its size, then the width and height (16-bit in
// the oldest 12-byte form, else signed 32-bit; a negative height stands for
// rows stored top down).
bool BmpHeader(const uint8_t *data, size_t size, PictureHeader *header) {
  // The BMP file header takes the first 14 bytes. The info header after it starts with its own
  // size as a 32-bit word.
  constexpr size_t kInfo = 14;
  // 26 bytes reach the end of the 12-byte core header, enough for its 16-bit width and height at
  // 18 and 20.
  if (size < kInfo + 12) return false;
  const uint32_t infoSize = ReadU32(data, kInfo);
  if (infoSize == 12) {
    header->width = ReadU16(data, 18);
    header->height = ReadU16(data, 20);
  } else {
    // Longer headers hold a 32-bit width and height at 18 and 22, so at least 16 bytes of header
    // must be there.
    if (infoSize < 16 || size < kInfo + 16) return false;
    const auto width = static_cast<int32_t>(ReadU32(data, 18));
    const auto height = static_cast<int32_t>(ReadU32(data, 22));
    // A width that is not positive is refused. The most negative height has no positive
    // counterpart and cannot be negated, so it is refused too. Other negative heights are taken by
    // their size: -480 gives 480.
    if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min()) return false;
    header->width = static_cast<uint32_t>(width);
    header->height = static_cast<uint32_t>(height < 0 ? -height : height);
  }
  return header->width != 0 && header->height != 0;
}

}  // namespace

// Sorts the data by its signature and reads that kind's header. The header is reset first, so any
// field not read stays zero. False for unknown kinds, null data and malformed headers.
bool ReadPictureHeader(const uint8_t *data, size_t size, PictureHeader *header) {
  if (header == nullptr) return false;
  *header = PictureHeader{};
  if (data == nullptr) return false;
  header->kind = PictureKindOf(data, size);
  bool read = false;
  switch (header->kind) {
    case PictureKind::kGif:
      read = GifHeader(data, size, header);
      break;
    case PictureKind::kJpeg: {
      uint16_t width = 0;
      uint16_t height = 0;
      read = JpegSize(data, size, &width, &height) && width != 0 && height != 0;
      header->width = width;
      header->height = height;
      break;
    }
    case PictureKind::kPng:
      read = PngHeader(data, size, header);
      break;
    case PictureKind::kBmp:
      read = BmpHeader(data, size, header);
      break;
    default:
      break;
  }
  // Only a GIF can have images larger than its screen. Every other kind gets a frame equal to its
  // size, so later bounds checks treat all kinds alike.
  if (header->kind != PictureKind::kGif) {
    header->frameWidth = header->width;
    header->frameHeight = header->height;
  }
  return read;
}

// Rebuilds a PNG from its signature and its kept chunks, each copied whole with its CRC. It stops
// after IEND and drops whatever follows. Data that ends on a chunk boundary without IEND is still
// returned. On any truncated or oversized chunk, out is cleared and false returned.
bool PngChunksForDecoding(const uint8_t *data, size_t size, std::string *out) {
  if (out == nullptr) return false;
  out->clear();
  if (PictureKindOf(data, size) != PictureKind::kPng) return false;
  out->assign(reinterpret_cast<const char *>(data), kPngSignature);
  size_t at = kPngSignature;
  while (at < size) {
    // With fewer than four bytes left, a length above the maximum is used, so the check below
    // refuses the data.
    const uint32_t length = size - at >= 4 ? ReadU32BigEndian(data, at) : kPngMaxChunkLength + 1;
    // The chunk's 12 framing bytes and its data must all lie inside the data: at 8 with 25 bytes
    // left, an IHDR (12 + 13) fits exactly. The subtractions are ordered so that none wraps.
    if (length > kPngMaxChunkLength || size - at < kPngChunkFrame || length > size - at - kPngChunkFrame) {
      out->clear();
      return false;
    }
    const uint8_t *type = data + at + 4;
    if (PngChunkKept(type)) out->append(reinterpret_cast<const char *>(data + at), kPngChunkFrame + length);
    at += kPngChunkFrame + length;
    if (std::memcmp(type, "IEND", 4) == 0) break;
  }
  return true;
}

// Both the screen and the extent its images reach must keep each side within kMaxPictureSide and
// the area within kMaxPictureArea. The product is taken in 64 bits, so header values up to 2^32
// cannot wrap.
bool PictureWithinLimits(const PictureHeader &header) {
  const auto within = [](uint32_t width, uint32_t height) {
    return width <= kMaxPictureSide && height <= kMaxPictureSide && uint64_t{width} * height <= kMaxPictureArea;
  };
  return within(header.width, header.height) && within(header.frameWidth, header.frameHeight);
}

// Signatures are tried in order GIF, JPEG, PNG, BMP. A BMP needs its whole 14-byte file header;
// the others need only their signature.
PictureKind PictureKindOf(const uint8_t *data, size_t size) {
  if (data == nullptr) return PictureKind::kUnknown;
  if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
    return PictureKind::kGif;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return PictureKind::kJpeg;
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return PictureKind::kPng;
  if (size >= 14 && data[0] == 'B' && data[1] == 'M') return PictureKind::kBmp;
  return PictureKind::kUnknown;
}

// Reads only GIF and JPEG, the kinds stored in records; PreparePicture re-encodes the others
// first. A GIF gives its screen size, not the extent of its images.
bool PictureSizeOf(const uint8_t *data, size_t size, uint16_t *width, uint16_t *height) {
  if (data == nullptr || width == nullptr || height == nullptr || size < kMinPictureData) return false;
  switch (PictureKindOf(data, size)) {
    case PictureKind::kGif:
      *width = ReadU16(data, 6);
      *height = ReadU16(data, 8);
      return true;
    case PictureKind::kJpeg:
      return JpegSize(data, size, width, height);
    default:
      return false;
  }
}

namespace {

// Picture data made ready for its records: checked, re-encoded when it is no
// GIF or JPEG, and its own size read.
struct ReadyPicture {
  std::string converted;  // the re-encoded data; empty when the data is used as it is
  // Points either into this object's converted or at the caller's data, and is valid only as long
  // as that storage is.
  const uint8_t *bytes = nullptr;
  size_t length = 0;
  // kImageTypeGif or kImageTypeJpeg, as set by WebPictureData.
  uint16_t type = 0;
  // The size read back from the bytes to be stored, which the image header records.
  uint16_t ownWidth = 0;
  uint16_t ownHeight = 0;
};

// Checks and converts the data before any record is written. WebPictureData decodes the data
// within the bounds and the budget and re-encodes PNG and BMP. Then the stored bytes' length and
// own size are read. Every failure gives kStatusNotAPicture, except data under ten bytes.
ZarnoStatus PreparePicture(const WriterContext *writer, const uint8_t *data, size_t size, ReadyPicture *ready) {
  // Without the picture library no data is read as a picture, and each is
  // left out with the library named (logged here).
  if (!PictureLibraryLoaded()) return kStatusNotAPicture;
  if (size < kMinPictureData) return kStatusPictureTooShort;
  if (!WebPictureData(data, size, &ready->converted, &ready->type, writer->pictureBudget)) return kStatusNotAPicture;
  // GIF and JPEG leave converted empty, so the caller's bytes are stored unchanged.
  ready->bytes = ready->converted.empty() ? data : reinterpret_cast<const uint8_t *>(ready->converted.data());
  ready->length = ready->converted.empty() ? size : ready->converted.size();
  // kMaxPictureData keeps the length within the image header's 32-bit data size. A size that
  // cannot be read from the bytes also refuses the picture.
  if (ready->length > kMaxPictureData || !PictureSizeOf(ready->bytes, ready->length, &ready->ownWidth,
                                                         &ready->ownHeight))
    return kStatusNotAPicture;
  return kOk;
}

// Writes the graphic record, then the image header and segments. With no size given, the record's
// size fields stay zero. With one side given and kKeepProportions, the other side is scaled; any
// side still zero then takes the picture's own size, so own 300 x 200 with width 150 gives height
// 100.
ZarnoStatus WriteReadyPicture(WriterContext *writer, const ReadyPicture &ready, uint16_t width, uint16_t height,
                              uint8_t graphicFlags, OneSidedSize oneSided) {
  uint8_t graphic[kGraphicRecordSize] = {};
  WriteCDHeader(graphic, CDHeaderForm::kLong, CDGRAPHIC, sizeof graphic);
  if (width != 0 || height != 0) {
    if (oneSided == OneSidedSize::kKeepProportions) KeepProportions(ready.ownWidth, ready.ownHeight, &width, &height);
    if (width == 0) width = ready.ownWidth;
    if (height == 0) height = ready.ownHeight;
    WriteU16(graphic, kGraphicWidth, width);
    WriteU16(graphic, kGraphicHeight, height);
    WriteU16(graphic, kGraphicResize, 1);
    graphic[kGraphicFlags] = kGraphicSizedByCaller;
  }
  // Set after the size block, so it is written either way. The caller's flags are ORed in, which
  // keeps kGraphicSizedByCaller.
  graphic[kGraphicVersion] = kGraphicVersionValue;
  graphic[kGraphicFlags] |= graphicFlags;
  const ZarnoStatus status = CopyCDUpdated(graphic, CDGRAPHIC, sizeof graphic, writer);
  if (status != kOk) return status;
  return WriteImageHeaderAndSegments(writer, ready.bytes, ready.length, ready.type, ready.ownWidth, ready.ownHeight);
}

}  // namespace

// Fills the one missing side from the other by the picture's ratio, rounded to nearest: own 300 x
// 200 with width 100 gives (100 * 200 * 2 + 300) / 600 = 67. Nothing happens when both sides or
// neither are given. Results are clamped to 1 to 65535, so a tiny ratio never yields 0. A zero own
// side yields 0, which WriteReadyPicture then replaces with the own size.
void KeepProportions(uint16_t ownWidth, uint16_t ownHeight, uint16_t *width, uint16_t *height) {
  if (width == nullptr || height == nullptr || (*width == 0) == (*height == 0)) return;
  const auto scaled = [](uint16_t given, uint16_t ownGiven, uint16_t ownOther) -> uint16_t {
    if (ownGiven == 0 || ownOther == 0) return 0;
    const uint64_t value = (uint64_t{given} * ownOther * 2 + ownGiven) / (uint64_t{ownGiven} * 2);
    return static_cast<uint16_t>(std::clamp<uint64_t>(value, 1, 0xFFFF));
  };
  if (*width == 0) *width = scaled(*height, ownHeight, ownWidth);
  else *height = scaled(*width, ownWidth, ownHeight);
}

// The picture is checked and converted first, so a refused picture writes no record.
ZarnoStatus WriteImageRecordGroup(WriterContext *writer, const uint8_t *data, size_t size, uint16_t width,
                                  uint16_t height, uint8_t graphicFlags, OneSidedSize oneSided) {
  if (writer == nullptr || data == nullptr) return kStatusArgument;
  ReadyPicture ready;
  const ZarnoStatus status = PreparePicture(writer, data, size, &ready);
  if (status != kOk) return status;
  return WriteReadyPicture(writer, ready, width, height, graphicFlags, oneSided);
}

// Stores the bytes as one image header followed by length / kImageSegmentData segment records,
// rounded up: one byte past two full segments makes three. It stops at the first failed write, and
// the records already written stay.
ZarnoStatus WriteImageHeaderAndSegments(WriterContext *writer, const uint8_t *bytes, size_t length, uint16_t type,
                                        uint16_t ownWidth, uint16_t ownHeight) {
  if (writer == nullptr || bytes == nullptr || length == 0) return kStatusArgument;
  if (length > kMaxPictureData) return kStatusNotAPicture;
  const size_t segments = (length + kImageSegmentData - 1) / kImageSegmentData;
  uint8_t header[kImageHeaderSize] = {};
  WriteCDHeader(header, CDHeaderForm::kLong, CDIMAGEHEADER, sizeof header);
  WriteU16(header, kHeaderType, type);
  WriteU16(header, kHeaderWidth, ownWidth);
  WriteU16(header, kHeaderHeight, ownHeight);
  // length is at most kMaxPictureData here, so it fits the 32-bit field.
  WriteU32(header, kHeaderDataSize, static_cast<uint32_t>(length));
  WriteU32(header, kHeaderSegments, static_cast<uint32_t>(segments));
  ZarnoStatus status = CopyCDUpdated(header, CDIMAGEHEADER, sizeof header, writer);
  if (status != kOk) return status;

  uint8_t segment[kImageSegmentHeader + kImageSegmentData] = {};
  for (size_t offset = 0; offset < length; offset += kImageSegmentData) {
    const size_t piece = std::min(kImageSegmentData, length - offset);
    // An odd piece gets one pad byte: a piece of 5 bytes keeps 5 in its data-size word, while the
    // segment-size word and the record length count 6.
    const size_t padded = piece + (piece & 1);
    // Cleared on each round, so the pad byte is zero rather than left over from the previous
    // piece.
    std::memset(segment, 0, sizeof segment);
    WriteCDHeader(segment, CDHeaderForm::kLong, CDIMAGESEGMENT, static_cast<uint32_t>(kImageSegmentHeader + padded));
    WriteU16(segment, kSegmentDataSize, static_cast<uint16_t>(piece));
    WriteU16(segment, kSegmentSize, static_cast<uint16_t>(padded));
    std::memcpy(segment + kImageSegmentHeader, bytes + offset, piece);
    status = CopyCDUpdated(segment, CDIMAGESEGMENT, static_cast<uint32_t>(kImageSegmentHeader + padded), writer);
    if (status != kOk) return status;
  }
  return kOk;
}

// Reads at most kMaxPictureFileBytes. A path that is not a regular file, or is larger, is logged
// and reported as not a picture; any other failure is reported as unreadable.
ZarnoStatus ReadPictureFile(const char *fileName, std::string *data) {
  if (fileName == nullptr || data == nullptr) return kStatusArgument;
  switch (ReadLocalFile(fileName, kMaxPictureFileBytes, data)) {
    case LocalFileRead::kRead:
      return kOk;
    case LocalFileRead::kRefused:
      NotesLogMessage("CORVEL: the picture file %s is not a regular file of at most %zu bytes; not read", 0, fileName,
                      kMaxPictureFileBytes);
      return kStatusNotAPicture;
    default:
      return kStatusPictureUnreadable;
  }
}

ZarnoStatus WritePictureFileRecords(WriterContext *writer, const char *fileName, uint16_t width, uint16_t height) {
  if (fileName == nullptr || writer == nullptr) return kStatusArgument;
  std::string data;
  const ZarnoStatus status = ReadPictureFile(fileName, &data);
  if (status != kOk) return status;
  return WriteImageRecordGroup(writer, reinterpret_cast<const uint8_t *>(data.data()), data.size(), width, height);
}

// Joins the data of the segment records that directly follow an image header, up to the first
// other record. Each segment's data-size word is used, so pad bytes are dropped. The type defaults
// to GIF when the header is too short to hold it. False without at least one segment, or when a
// segment claims more data than its record holds; out may then hold part of the data.
bool PictureDataFromRecords(const CDRecordNode *header, std::string *out, uint16_t *imageType) {
  if (header == nullptr || out == nullptr || header->signature != CDIMAGEHEADER) return false;
  out->clear();
  if (imageType != nullptr)
    *imageType = header->data != nullptr && header->length >= kHeaderType + 2 ? ReadU16(header->data, kHeaderType)
                                                                                : kImageTypeGif;
  const CDRecordNode *node = header->next;
  if (node == nullptr || node->signature != CDIMAGESEGMENT) return false;
  for (; node != nullptr && node->signature == CDIMAGESEGMENT; node = node->next) {
    if (node->data == nullptr || node->length < kImageSegmentHeader) return false;
    const size_t dataSize = ReadU16(node->data, kSegmentDataSize);
    if (dataSize > node->length - kImageSegmentHeader) return false;
    out->append(node->data + kImageSegmentHeader, dataSize);
  }
  return true;
}

}  // namespace corvel

using namespace corvel;

// Reads the file and writes its image record group into the state's writer, with the picture's
// kind taken from its data.
ZarnoStatus GenerateCDRecordsFromGraphicFile(const char *fileName, uint16_t /*imageType*/, ChunkProcessState *state,
                                             uint16_t width, uint16_t height) {
  if (state == nullptr) return kStatusArgument;
  return WritePictureFileRecords(&state->writer, fileName, width, height);
}

ZarnoStatus GenerateCDRecordsFromGraphicBuffer(const void *data, size_t length, uint16_t /*imageType*/,
                                               ChunkProcessState *state, uint16_t width, uint16_t height) {
  if (data == nullptr || state == nullptr) return kStatusArgument;
  return WriteImageRecordGroup(&state->writer, static_cast<const uint8_t *>(data), length, width, height);
}

// Null data is accepted only with a zero length.
ZarnoStatus GenerateGraphicFileFromData(const char *fileName, const void *data, size_t length) {
  if (fileName == nullptr || (data == nullptr && length != 0)) return kStatusPictureNotWritten;
  return WriteBytesAtPath(fileName, data, length);
}

// Finds the first image or bitmap header. A text, paragraph or reference record before it means
// nothing is written. A bitmap header must be followed by its records and becomes a GIF; an image
// header's segments are written out as they are.
ZarnoStatus GenerateGraphicFileFromCDRecords(const char *fileName, const CDRecordNode *first) {
  const CDRecordNode *node = first;
  for (; node != nullptr; node = node->next) {
    if (node->signature == CDIMAGEHEADER || node->signature == CDBITMAPHEADER) break;
    if (node->signature == CDTEXT || node->signature == CDPARAGRAPH || node->signature == CDPABREFERENCE)
      return kStatusPictureNotWritten;
  }
  if (node != nullptr && node->signature == CDBITMAPHEADER) {
    if (node->next == nullptr) return kStatusPictureNotWritten;
    return GenerateGIFFileFromBitmapRecords(nullptr, fileName, node);
  }
  std::string data;
  if (node == nullptr || !PictureDataFromRecords(node, &data, nullptr)) return kStatusPictureNotWritten;
  return GenerateGraphicFileFromData(fileName, data.data(), data.size());
}

namespace {

// Graphic flag set for pictures aligned left or right.
constexpr uint8_t kGraphicFloats = 2;
// Version given to both the begin and the end record of the bracket.
constexpr uint16_t kBracketVersion = 1;

// Null and empty texts both count as not given.
bool Given(const char *text) { return text != nullptr && text[0] != '\0'; }

// Writes a 58-byte border record: the word at 8 is 1, and the four words at 10 to 16 all take the
// width. strtol reads leading digits, so "3px" gives 3. Any value that is not a positive number
// below 65535, such as text, 0, a negative or 70000, gives width 0.
ZarnoStatus WriteBorder(WriterContext *writer, const char *border) {
  uint8_t record[58] = {};
  WriteCDHeader(record, CDHeaderForm::kWord, CDBORDER, sizeof record);
  WriteU16(record, 8, 1);
  const long value = std::strtol(border, nullptr, 10);
  const uint16_t width = value > 0 && value < 0xFFFF ? static_cast<uint16_t>(value) : 0;
  for (size_t offset : {size_t{10}, size_t{12}, size_t{14}, size_t{16}}) WriteU16(record, offset, width);
  return CopyCDUpdated(record, CDBORDER, sizeof record, writer);
}

}  // namespace

namespace corvel {

// The record is 12 bytes of header part plus the text, padded to even. The length word at 4 and
// the record header count the text without the pad, while the copy passed on includes it. alt must
// not be null, and texts over 32000 bytes are refused.
ZarnoStatus WritePictureAltText(WriterContext *writer, const char *alt) {
  const size_t length = std::strlen(alt);
  if (length > kMaxPictureTextLength) return kStatusBadDefinition;
  std::vector<uint8_t> record(12 + length + (length & 1), 0);
  WriteCDHeader(record.data(), CDHeaderForm::kWord, CDALTTEXT, static_cast<uint32_t>(12 + length));
  WriteU16(record.data(), 4, static_cast<uint16_t>(length));
  std::memcpy(record.data() + 12, alt, length);
  return CopyCDUpdated(record.data(), CDALTTEXT, static_cast<uint32_t>(record.size()), writer);
}

// The values become attribute text of the id-name record, which the output
// writes as attributes: only numbers are taken, anything else is left out.
ZarnoStatus WritePictureSpacing(WriterContext *writer, const char *hspace, const char *vspace) {
  std::string text = NumericAttributeText("hspace", hspace, '\'');
  const std::string vertical = NumericAttributeText("vspace", vspace, '\'');
  // The text of the pictures written so far ends at the vspace value.
  if (!vertical.empty()) text += vertical.substr(0, vertical.size() - 1);
  if (text.empty()) return kOk;
  // Only the fifth text of the id-name record is filled; the others stay empty.
  std::string texts[6];
  texts[4] = text;  // the other attributes
  RecordBlock record = IdNameRecord(texts);
  // Unlike the other id-name records, this one's length word counts its pad
  // byte, as the pictures written so far have it.
  if (record.size() % 2 != 0) record.AppendZeros(1);
  // The length word at 2 is rewritten after padding, so it includes the pad byte.
  WriteU16(record.data(), 2, static_cast<uint16_t>(record.size()));
  return CopyCDUpdated(record.data(), CDIDNAME, static_cast<uint32_t>(record.size()), writer);
}

// A four-byte record: the byte-form header, then the alignment value as a word at 2.
ZarnoStatus WritePictureAlignment(WriterContext *writer, uint16_t signature, uint16_t value) {
  uint8_t record[4] = {};
  WriteCDHeader(record, CDHeaderForm::kByte, signature, sizeof record);
  WriteU16(record, 2, value);
  return CopyCDUpdated(record, signature, sizeof record, writer);
}

// Writes the picture's graphic record group, then the alt text, border, spacing and alignment
// records, in that order. The whole is bracketed by begin and end records when any of alt, align,
// spacing or border is given. Left and right make the picture float and are written as horizontal
// alignment; any other align text is matched for a vertical alignment.
ZarnoStatus WriteDescribedPicture(WriterContext *writer, const uint8_t *data, size_t size,
                                  const PictureDescription &description) {
  if (writer == nullptr || data == nullptr) return kStatusArgument;
  const char *alt = description.alt;
  const char *align = description.align;
  const bool left = Given(align) && strcasecmp(align, "left") == 0;
  const bool right = Given(align) && strcasecmp(align, "right") == 0;
  const bool bracket = Given(alt) || Given(align) || Given(description.hspace) || Given(description.vspace) ||
                       Given(description.border);
  // The picture is checked before anything is written: a refused picture
  // leaves no record, and the bracket is always closed once opened.
  ReadyPicture ready;
  ZarnoStatus status = PreparePicture(writer, data, size, &ready);
  if (status != kOk) return status;
  if (bracket) {
    status = GenerateCDBegin(CDGRAPHIC, kBracketVersion, writer);
    if (status != kOk) return status;
  }
  status = WriteReadyPicture(writer, ready, description.width, description.height, left || right ? kGraphicFloats : 0,
                             description.oneSided);
  // Each record is written only while every one before it has succeeded.
  if (status == kOk && Given(alt)) status = WritePictureAltText(writer, alt);
  if (status == kOk && Given(description.border)) status = WriteBorder(writer, description.border);
  if (status == kOk && (Given(description.hspace) || Given(description.vspace)))
    status = WritePictureSpacing(writer, description.hspace, description.vspace);
  if (status == kOk && (left || right)) {
    // Left is written as 1, right as 2.
    status = WritePictureAlignment(writer, CDHALIGN, left ? 1 : 2);
  } else if (status == kOk && Given(align)) {
    uint16_t value = 0;
    // Matched as case-insensitive substrings, top first, then middle, then bottom: "absmiddle"
    // gives 1 and "texttop" gives 2. A value that matches none, such as "center", writes no
    // record.
    if (strcasestr(align, "top") != nullptr) value = 2;
    else if (strcasestr(align, "middle") != nullptr) value = 1;
    else if (strcasestr(align, "bottom") != nullptr) value = 5;
    if (value != 0) status = WritePictureAlignment(writer, CDVALIGN, value);
  }
  if (bracket) {
    // The end record is written even after a failure, and the first failure's status is the one
    // returned.
    const ZarnoStatus closed = GenerateCDEnd(CDGRAPHIC, kBracketVersion, writer);
    if (status == kOk) status = closed;
  }
  return status;
}

// Looks up the named attachment in the note and refuses it by its recorded size before reading it.
// Then it copies the attachment's bytes out of the object buffer and writes them as a described
// picture. An attachment that is not found gives kStatusPictureNotWritten.
ZarnoStatus WriteAttachmentPicture(NotesHandle db, NotesHandle note, const char *name, WriterContext *writer,
                                   const PictureDescription &description) {
  if (writer == nullptr || name == nullptr) return kStatusArgument;
  FileAttachmentInfo attachment;
  ZarnoStatus status = FindFileAttachment(note, name, &attachment);
  if (status == kStatusItemNotFound) return kStatusPictureNotWritten;
  if (status != kOk) return status;
  // Not read at all past the bound a decode would refuse it at: a page may
  // name one large attachment many times.
  if (attachment.fileSize > kMaxPictureFileBytes) {
    NotesLogMessage("CORVEL: the attachment %s has more than %zu bytes; not read as a picture", 0, name,
                    kMaxPictureFileBytes);
    return kStatusNotAPicture;
  }
  NotesHandle buffer = 0;
  status = NotesReadObject(db, attachment.objectId, 0, attachment.fileSize, &buffer);
  if (status != kOk) return status;
  // The bytes are copied and the buffer freed before the picture is decoded, so the buffer is not
  // held through the conversion.
  std::string data(static_cast<const char *>(NotesLockMemory(buffer)), attachment.fileSize);
  NotesUnlockMemory(buffer);
  NotesFreeMemory(buffer);
  return WriteDescribedPicture(writer, reinterpret_cast<const uint8_t *>(data.data()), data.size(), description);
}

}  // namespace corvel

// Gathers the separate size and attribute arguments into a PictureDescription, leaving its other
// fields at their defaults, and writes the attachment through the state's writer.
ZarnoStatus GenerateCDRecordsFromGraphicAttachment(NotesHandle db, NotesHandle note, const char *name,
                                                   uint16_t /*imageType*/, ChunkProcessState *state, uint16_t width,
                                                   uint16_t height, const char *alt, const char *align,
                                                   const char *hspace, const char *vspace, const char *border) {
  if (state == nullptr || name == nullptr) return kStatusArgument;
  PictureDescription description;
  description.width = width;
  description.height = height;
  description.alt = alt;
  description.align = align;
  description.hspace = hspace;
  description.vspace = vspace;
  description.border = border;
  return WriteAttachmentPicture(db, note, name, &state->writer, description);
}
