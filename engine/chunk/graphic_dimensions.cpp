// The size of a picture read from its records.
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/pictures.h"

using namespace corvel;

namespace {

constexpr uint16_t kDefaultSize = 100;
constexpr uint16_t kTypeUnknown = 0;
constexpr uint16_t kTypeBitmap = 3;

// Returns 0 when the record has no data or is too short to hold both bytes; for example, a 23-byte
// record gives 0 at offset 22.
uint16_t Word(const CDRecordNode *node, size_t offset) {
  return node->data != nullptr && node->length >= offset + 2 ? ReadU16(node->data, offset) : 0;
}

}  // namespace

// Fills the sizes from the first nonzero values found in bitmap headers, graphics, image headers
// or image segment data. A zero input starts at 100 and stays there if no record supplies a value.
ZarnoStatus GetDimensionsFromRecords(const CDRecordNode *first, uint16_t *width, uint16_t *height) {
  if (width == nullptr || height == nullptr) return kStatusBadDefinition;
  if (*width == 0) *width = kDefaultSize;
  if (*height == 0) *height = kDefaultSize;
  bool widthFound = false;
  bool heightFound = false;
  uint16_t type = kTypeUnknown;
  // A zero value is ignored, so a blank dimension neither overrides the current value nor counts
  // as found.
  auto take = [&](uint16_t value, uint16_t *target, bool *found) {
    if (value == 0) return;
    *target = value;
    *found = true;
  };
  // The walk stops once both sides are found, but a later record can still overwrite one side
  // while the other is missing.
  for (const CDRecordNode *node = first; node != nullptr && !(widthFound && heightFound); node = node->next) {
    switch (node->signature) {
      case CDBITMAPHEADER:
        take(Word(node, 22), width, &widthFound);
        take(Word(node, 24), height, &heightFound);
        break;
      case CDGRAPHIC:
        if (Word(node, 22) != 0) {
          take(Word(node, 6), width, &widthFound);
          take(Word(node, 8), height, &heightFound);
        }
        break;
      case CDIMAGEHEADER:
        take(Word(node, 8), width, &widthFound);
        take(Word(node, 10), height, &heightFound);
        type = Word(node, 6);
        break;
      case CDIMAGESEGMENT: {
        // Segment data is probed only while the type is still unknown, so a type from an image
        // header or an earlier segment skips it.
        if (type != kTypeUnknown || node->data == nullptr || node->length < kImageSegmentHeader) break;
        // The data size is checked against the record before it is read.
        size_t size = Word(node, 6);
        // A declared size larger than the record is clamped: with 10 bytes after the header and a
        // declared 50, only 10 are used.
        if (size > node->length - kImageSegmentHeader) size = node->length - kImageSegmentHeader;
        const auto *bytes = reinterpret_cast<const uint8_t *>(node->data + kImageSegmentHeader);
        if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
          type = kTypeBitmap;
          break;
        }
        uint16_t w = 0;
        uint16_t h = 0;
        if (PictureSizeOf(bytes, size, &w, &h)) {
          take(w, width, &widthFound);
          take(h, height, &heightFound);
          type = PictureKindOf(bytes, size) == PictureKind::kGif ? kImageTypeGif : kImageTypeJpeg;
        }
        break;
      }
      default:
        break;
    }
  }
  return kOk;
}
