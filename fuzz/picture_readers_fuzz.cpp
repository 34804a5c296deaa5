// The picture readers. The first byte picks what reads the rest:
//   0  the header readers of picture data (kind, size, header and bounds);
//   1  the whole check a picture passes before it becomes records (header,
//      bounds, decoding; PNG and BMP re-encoded);
//   2  bitmap records (an item value without its type word): each bitmap
//      header and the records after it converted to a GIF in memory.
#include <cstring>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/pictures.h"
#include "fuzz_support.h"

namespace {

// Pictures and bitmaps decode at a cost that grows with their pixels; the
// bounds of pictures.h allow seconds. Larger ones are read no further than
// their headers here, so that a run covers many inputs.
constexpr uint64_t kMaxFuzzedPixels = 1 << 18;

void ReadHeaders(const uint8_t *data, size_t size) {
  corvel::PictureKindOf(data, size);
  uint16_t width = 0;
  uint16_t height = 0;
  corvel::PictureSizeOf(data, size, &width, &height);
  corvel::PictureHeader header;
  if (corvel::ReadPictureHeader(data, size, &header)) corvel::PictureWithinLimits(header);
}

void CheckPicture(const uint8_t *data, size_t size) {
  corvel::PictureHeader header;
  if (!corvel::ReadPictureHeader(data, size, &header)) return;
  if (uint64_t{header.frameWidth} * header.frameHeight > kMaxFuzzedPixels) return;
  // Copied so that a read past the end is seen.
  const std::vector<uint8_t> copy(data, data + size);
  std::string converted;
  uint16_t type = 0;
  if (!corvel::WebPictureData(copy.data(), copy.size(), &converted, &type)) return;
  uint16_t width = 0;
  uint16_t height = 0;
  if (!converted.empty())
    corvel::PictureSizeOf(reinterpret_cast<const uint8_t *>(converted.data()), converted.size(), &width, &height);
}

void ConvertBitmaps(LSXLsiSession *session, const uint8_t *data, size_t size) {
  std::string value(2, '\0');
  corvel::WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
  value.append(reinterpret_cast<const char *>(data), size);
  BodyContext body{};
  if (corvel::ReadValueRecords(&body, value.data(), value.size(), nullptr, nullptr) == 0) {
    for (const CDRecordNode *node = body.firstNode; node != nullptr; node = node->next) {
      if (node->signature != CDBITMAPHEADER || node->data == nullptr || node->length < 26) continue;
      if (uint64_t{corvel::ReadU16(node->data, 22)} * corvel::ReadU16(node->data, 24) > kMaxFuzzedPixels) continue;
      std::string gif;
      if (corvel::GIFDataFromBitmapRecords(session, node, &gif) == 0) ReadHeaders(
          reinterpret_cast<const uint8_t *>(gif.data()), gif.size());
    }
  }
  corvel::FreeRecordList(&body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fuzz::Note();
  static LSXLsiSession session;
  switch (data[0] % 3) {
    case 0:
      ReadHeaders(data + 1, size - 1);
      break;
    case 1:
      CheckPicture(data + 1, size - 1);
      break;
    default:
      ConvertBitmaps(&session, data + 1, size - 1);
      break;
  }
  return 0;
}
