// Image record groups from picture files and buffers, and picture files
// written back from image records.
#include "corvel/pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/record_writer.h"

namespace corvel {
namespace {

constexpr size_t kMinPictureData = 10;
// Picture files above this size are refused: their records would not fit the
// 32-bit data size of the image header.
constexpr size_t kMaxPictureData = std::numeric_limits<uint32_t>::max();

constexpr size_t kGraphicWidth = 6;
constexpr size_t kGraphicHeight = 8;
constexpr size_t kGraphicResize = 22;
constexpr size_t kGraphicVersion = 24;
constexpr size_t kGraphicFlags = 25;
constexpr uint8_t kGraphicVersionValue = 2;
constexpr uint8_t kGraphicSizedByCaller = 1;

constexpr size_t kHeaderType = 6;
constexpr size_t kHeaderWidth = 8;
constexpr size_t kHeaderHeight = 10;
constexpr size_t kHeaderDataSize = 12;
constexpr size_t kHeaderSegments = 16;

constexpr size_t kSegmentDataSize = 6;
constexpr size_t kSegmentSize = 8;

bool IsStartOfFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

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
    if (position + 2 >= size) return false;
    const size_t length = static_cast<size_t>(data[position + 1]) << 8 | data[position + 2];
    if (length < 2) return false;
    if (IsStartOfFrame(marker)) {
      // The frame header must lie wholly inside the data it claims.
      if (length < 8 || position + length >= size) return false;
      *height = static_cast<uint16_t>(data[position + 4] << 8 | data[position + 5]);
      *width = static_cast<uint16_t>(data[position + 6] << 8 | data[position + 7]);
      return true;
    }
    position += length + 1;
  }
  return false;
}

}  // namespace

PictureKind PictureKindOf(const uint8_t *data, size_t size) {
  if (data == nullptr) return PictureKind::kUnknown;
  if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
    return PictureKind::kGif;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return PictureKind::kJpeg;
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return PictureKind::kPng;
  if (size >= 14 && data[0] == 'B' && data[1] == 'M') return PictureKind::kBmp;
  return PictureKind::kUnknown;
}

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

ZarnoStatus WriteImageRecordGroup(WriterContext *writer, const uint8_t *data, size_t size, uint16_t width,
                                  uint16_t height) {
  if (writer == nullptr || data == nullptr) return kStatusArgument;
  if (size < kMinPictureData) return kStatusPictureTooShort;
  std::string converted;
  uint16_t type = 0;
  if (!WebPictureData(data, size, &converted, &type)) return kStatusNotAPicture;
  const uint8_t *bytes = converted.empty() ? data : reinterpret_cast<const uint8_t *>(converted.data());
  const size_t length = converted.empty() ? size : converted.size();
  uint16_t ownWidth = 0;
  uint16_t ownHeight = 0;
  if (length > kMaxPictureData || !PictureSizeOf(bytes, length, &ownWidth, &ownHeight)) return kStatusNotAPicture;

  uint8_t graphic[kGraphicRecordSize] = {};
  WriteCDHeader(graphic, CDHeaderForm::kLong, CDGRAPHIC, sizeof graphic);
  if (width != 0 || height != 0) {
    WriteU16(graphic, kGraphicWidth, width != 0 ? width : ownWidth);
    WriteU16(graphic, kGraphicHeight, height != 0 ? height : ownHeight);
    WriteU16(graphic, kGraphicResize, 1);
    graphic[kGraphicFlags] = kGraphicSizedByCaller;
  }
  graphic[kGraphicVersion] = kGraphicVersionValue;
  ZarnoStatus status = CopyCDUpdated(graphic, CDGRAPHIC, sizeof graphic, writer);
  if (status != kOk) return status;

  const size_t segments = (length + kImageSegmentData - 1) / kImageSegmentData;
  uint8_t header[kImageHeaderSize] = {};
  WriteCDHeader(header, CDHeaderForm::kLong, CDIMAGEHEADER, sizeof header);
  WriteU16(header, kHeaderType, type);
  WriteU16(header, kHeaderWidth, ownWidth);
  WriteU16(header, kHeaderHeight, ownHeight);
  WriteU32(header, kHeaderDataSize, static_cast<uint32_t>(length));
  WriteU32(header, kHeaderSegments, static_cast<uint32_t>(segments));
  status = CopyCDUpdated(header, CDIMAGEHEADER, sizeof header, writer);
  if (status != kOk) return status;

  uint8_t segment[kImageSegmentHeader + kImageSegmentData] = {};
  for (size_t offset = 0; offset < length; offset += kImageSegmentData) {
    const size_t piece = std::min(kImageSegmentData, length - offset);
    const size_t padded = piece + (piece & 1);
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

ZarnoStatus WritePictureFileRecords(WriterContext *writer, const char *fileName, uint16_t width, uint16_t height) {
  if (fileName == nullptr || writer == nullptr) return kStatusArgument;
  FILE *file = std::fopen(fileName, "rb");
  if (file == nullptr) return kStatusPictureUnreadable;
  std::string data;
  char buffer[1 << 16];
  size_t got = 0;
  bool tooLarge = false;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (data.size() + got > kMaxPictureData) {
      tooLarge = true;
      break;
    }
    data.append(buffer, got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return kStatusPictureUnreadable;
  if (tooLarge) return kStatusNotAPicture;
  return WriteImageRecordGroup(writer, reinterpret_cast<const uint8_t *>(data.data()), data.size(), width, height);
}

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

ZarnoStatus GenerateGraphicFileFromData(const char *fileName, const void *data, size_t length) {
  if (fileName == nullptr || (data == nullptr && length != 0)) return kStatusPictureNotWritten;
  FILE *file = std::fopen(fileName, "wb");
  if (file == nullptr) return kStatusPictureNotWritten;
  const bool written = length == 0 || std::fwrite(data, 1, length, file) == length;
  const bool closed = std::fclose(file) == 0;
  return written && closed ? kOk : kStatusPictureNotWritten;
}

ZarnoStatus GenerateGraphicFileFromCDRecords(const char *fileName, const CDRecordNode *first) {
  const CDRecordNode *node = first;
  for (; node != nullptr; node = node->next) {
    if (node->signature == CDIMAGEHEADER) break;
    if (node->signature == CDTEXT || node->signature == CDPARAGRAPH || node->signature == CDPABREFERENCE)
      return kStatusPictureNotWritten;
  }
  std::string data;
  if (node == nullptr || !PictureDataFromRecords(node, &data, nullptr)) return kStatusPictureNotWritten;
  return GenerateGraphicFileFromData(fileName, data.data(), data.size());
}
