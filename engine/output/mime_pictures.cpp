// The pictures the HTML of a MIME message names by "cid:": the data of each
// made while the HTML is written, so that every "cid:" the HTML holds has
// its part and no part is made for a picture the HTML does not name. Image
// records give their own data, bitmaps their GIF through the engine's bitmap
// conversion, image resources the picture stored in the resource.
#include <cstdio>
#include <string>

#include "corvel/base64.h"
#include "corvel/body_context.h"
#include "corvel/cd_records.h"
#include "corvel/memory_tracker.h"
#include "corvel/pictures.h"
#include "corvel/rt_item.h"
#include "corvel/xml_generation.h"
#include "mime_internal.h"

namespace corvel {

namespace {

const char *MediaTypeOf(const std::string &bytes, const char *fallback) {
  switch (PictureKindOf(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size())) {
    case PictureKind::kGif: return "image/gif";
    case PictureKind::kJpeg: return "image/jpeg";
    case PictureKind::kPng: return "image/png";
    case PictureKind::kBmp: return "image/bmp";
    default: return fallback;
  }
}

MimePicture *Listed(MimePictureList *list, const std::string &contentId) {
  for (MimePicture &picture : list->pictures)
    if (picture.contentId == contentId) return &picture;
  return nullptr;
}

}  // namespace

bool ListMimePicture(XMLGenerationContext *context, const std::string &contentId, const CDRecordNode *records) {
  MimePictureList *list = context != nullptr ? context->mimePictures : nullptr;
  if (list == nullptr || records == nullptr) return false;
  if (Listed(list, contentId) != nullptr) return true;
  std::string bytes;
  const char *mediaType = "image/gif";
  if (records->signature == CDIMAGEHEADER) {
    uint16_t type = kImageTypeGif;
    if (!PictureDataFromRecords(records, &bytes, &type)) return false;
    mediaType = MediaTypeOf(bytes, type == kImageTypeJpeg ? "image/jpeg" : "image/gif");
  } else if (records->signature == CDBITMAPHEADER) {
    if (corvel::GIFDataFromBitmapRecords(context->session, records, &bytes) != kOk) return false;
  } else {
    return false;
  }
  if (bytes.empty()) return false;
  list->pictures.push_back({contentId, mediaType, Base64Lines(bytes.data(), bytes.size()), ""});
  return true;
}

bool ListMimeResource(XMLGenerationContext *context, const std::string &name, std::string *contentId) {
  MimePictureList *list = context != nullptr ? context->mimePictures : nullptr;
  const ZarnoRTItem *item = context != nullptr ? context->item : nullptr;
  if (list == nullptr || item == nullptr || item->databaseHandle == 0 || name.empty()) return false;
  // One part per resource; its Content-ID counts the message's resources.
  size_t index = 0;
  for (const MimePicture &picture : list->pictures) {
    if (picture.resource.empty()) continue;
    if (picture.resource == name) {
      *contentId = picture.contentId;
      return true;
    }
    ++index;
  }
  size_t length = 0;
  char *text = GenerateBase64streamFromImageResource(context->session, item->databaseHandle, name.c_str(), &length,
                                                     nullptr);
  if (text == nullptr) return false;
  std::string bytes(length * 3 / 4 + 1, '\0');
  bytes.resize(B64ToBinaryL(text, bytes.data(), bytes.size(), length));
  ZarnoDeallocate(context->session, text);
  if (bytes.empty()) return false;
  *contentId = "_res" + std::to_string(index + 1) + "_" + list->token;
  list->pictures.push_back({*contentId, MediaTypeOf(bytes, "image/gif"), Base64Lines(bytes.data(), bytes.size()), name});
  return true;
}

}  // namespace corvel
