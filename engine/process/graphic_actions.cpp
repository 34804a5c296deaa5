// Graphic actions of the per-record step: the size, unit, ratio, format and
// storage of a picture read, its destination size and pixel flag written,
// and its picture exported to a file.
#include "process/graphic_actions.h"

#include <cstring>
#include <string>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/pictures.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "process/action_support.h"
#include "process/record_view.h"

namespace corvel {
namespace {

using Status = ZarnoStatus;

// CDGRAPHIC: destination width at 6 and height at 8, resize flag at 22,
// version at 24, flags at 25 (0x01: the destination size is in pixels).
constexpr size_t kGraphicWidth = 6;
constexpr size_t kGraphicHeight = 8;
constexpr size_t kGraphicResize = 22;
constexpr size_t kGraphicVersion = 24;
constexpr size_t kGraphicFlags = 25;
constexpr uint8_t kGraphicInPixels = 0x01;
// CDBITMAPHEADER: width at 22, height at 24.
constexpr size_t kBitmapWidth = 22;
constexpr size_t kBitmapHeight = 24;
// CDIMAGEHEADER: type at 6, width at 8, height at 10, segment count at 16.
constexpr size_t kImageType = 6;
constexpr size_t kImageWidth = 8;
constexpr size_t kImageHeight = 10;
constexpr size_t kImageSegments = 16;
// CDSTORAGELINK: storage type at 4.
constexpr size_t kStorageType = 4;
// Resource references: flags at 4 (0x01: the name is a formula), type at 8,
// class at 10; a shared image is type 3, class 19.
constexpr size_t kResourceFlags = 4;
constexpr size_t kResourceType = 8;
constexpr size_t kResourceClass = 10;
constexpr uint16_t kSharedImageType = 3;
constexpr uint16_t kSharedImageClass = 19;
constexpr uint16_t kResourceFormula = 0x0001;

uint16_t Word(const RecordView &record, size_t offset) {
  uint16_t value = 0;
  return ReadWordAt(record, offset, &value) ? value : 0;
}

uint8_t Byte(const RecordView &record, size_t offset) {
  uint8_t value = 0;
  return ReadByteAt(record, offset, &value) ? value : 0;
}

bool IsResourceReference(uint16_t signature) { return signature == CDCELLIMAGE || signature == CDRESOURCE; }

// 0 for a resource reference that is no shared image, 1 for one, 2 for one
// named by a formula.
int SharedImage(const RecordView &record) {
  if (Word(record, kResourceType) != kSharedImageType || Word(record, kResourceClass) != kSharedImageClass) return 0;
  return (Word(record, kResourceFlags) & kResourceFormula) != 0 ? 2 : 1;
}

void Answer(char *area, const char *format, double value) { BoundedFormat(area, kTextAreaSize, format, value); }
void AnswerNumber(char *area, long value) { BoundedFormat(area, kTextAreaSize, "%ld", value); }
void AnswerText(char *area, const char *text) { BoundedCopy(area, kTextAreaSize, text); }

// The pixel size inside the first image segment's data.
bool SegmentSize(const CDRecordNode *node, uint16_t *width, uint16_t *height) {
  std::string data;
  uint16_t type = 0;
  // PictureDataFromRecords starts at a header: the segment's predecessor.
  if (node == nullptr || node->previous == nullptr || node->previous->signature != CDIMAGEHEADER) {
    *width = 0;
    *height = 0;
    return GetDimensionsFromRecords(node, width, height) == kOk;
  }
  if (!PictureDataFromRecords(node->previous, &data, &type)) return false;
  return PictureSizeOf(reinterpret_cast<const uint8_t *>(data.data()), data.size(), width, height);
}

// 29 and 31: height or width; 52 ratio; 53 unit.
Status ReadSize(const RecordView &record, ChunkProcessState *state) {
  if (state->targetFound != 0 || state->session == nullptr) return kOk;
  char *area = state->session->textArea3;
  const uint16_t action = state->action;
  const bool height = action == kActionGraphicHeightRead;
  if (record.signature == CDGRAPHIC) {
    if (action == kActionGraphicRatioRead) return kOk;
    const bool resized = Word(record, kGraphicResize) != 0;
    const bool pixels = (Byte(record, kGraphicFlags) & kGraphicInPixels) != 0;
    const uint16_t value = Word(record, height ? kGraphicHeight : kGraphicWidth);
    if (action == kActionGraphicUnitRead) {
      if (!resized || Word(record, kGraphicHeight) == 0) return kOk;
      AnswerText(area, pixels ? "pixels" : "inches");
    } else {
      if (height && !resized) return kOk;
      if (pixels) AnswerNumber(area, value);
      else Answer(area, "%5.3f", value / 1440.0);
      if (height && value == 0) return kOk;
    }
    state->targetFound = 1;
    return kOk;
  }
  uint16_t width = 0, tall = 0;
  if (record.signature == CDBITMAPHEADER) {
    width = Word(record, kBitmapWidth);
    tall = Word(record, kBitmapHeight);
  } else if (record.signature == CDIMAGEHEADER) {
    width = Word(record, kImageWidth);
    tall = Word(record, kImageHeight);
  } else if (record.signature == CDIMAGESEGMENT) {
    if (!SegmentSize(state->currentNode, &width, &tall)) return kOk;
  } else {
    return kOk;
  }
  switch (action) {
    case kActionGraphicHeightRead:
      if (tall == 0) return kOk;
      AnswerNumber(area, tall);
      break;
    case kActionGraphicWidthRead:
      if (width == 0 && record.signature != CDBITMAPHEADER) return kOk;
      AnswerNumber(area, width);
      break;
    case kActionGraphicRatioRead:
      if (width == 0 || tall == 0) return kOk;
      Answer(area, "%5.4f", static_cast<double>(width) / tall);
      break;
    default:
      AnswerText(area, "pixels");
      break;
  }
  state->targetFound = 1;
  return kOk;
}

Status ReadInPixels(const RecordView &record, ChunkProcessState *state) {
  if (record.signature != CDGRAPHIC || state->targetFound != 0 || state->session == nullptr) return kOk;
  AnswerText(state->session->textArea1, (Byte(record, kGraphicFlags) & kGraphicInPixels) != 0 ? "TRUE" : "FALSE");
  state->targetFound = 1;
  return kOk;
}

Status ReadFormat(const RecordView &record, ChunkProcessState *state) {
  if (state->targetFound != 0 || state->session == nullptr) return kOk;
  char *area = state->session->textArea1;
  if (record.signature == CDBITMAPHEADER) {
    AnswerText(area, "Notes Bitmap");
  } else if (record.signature == CDIMAGEHEADER) {
    const bool jpeg = Word(record, kImageType) == kImageTypeJpeg;
    uint32_t segments = 1;
    ReadDwordAt(record, kImageSegments, &segments);
    AnswerText(area, jpeg ? "JPEG" : "GIF");
    if (segments == 0 && state->currentNode != nullptr) {
      for (const CDRecordNode *node = state->currentNode->next; node != nullptr; node = node->next) {
        const RecordView next = ViewOf(node);
        if (next.signature == CDTEXT || next.signature == CDPOPUPHOTSPOTEND) break;
        if (!IsResourceReference(next.signature)) continue;
        const int shared = SharedImage(next);
        if (shared == 2) AnswerText(area, jpeg ? "JPEG Image Resource (formula)" : "GIF Image Resource (formula)");
        if (shared == 1) AnswerText(area, jpeg ? "JPEG Image Resource" : "GIF Image Resource");
        break;
      }
    }
  } else {
    return kOk;
  }
  state->targetFound = 1;
  return kOk;
}

Status ReadStorage(const RecordView &record, ChunkProcessState *state) {
  if (record.signature != CDGRAPHIC || state->targetFound != 0 || state->session == nullptr) return kOk;
  const char *answer = "Undetermined";
  for (const CDRecordNode *node = state->currentNode != nullptr ? state->currentNode->next : nullptr;
       node != nullptr; node = node->next) {
    const RecordView next = ViewOf(node);
    if (next.signature == CDTEXT || next.signature == CDPOPUPHOTSPOTEND) break;
    if (next.signature == CDIMAGESEGMENT || next.signature == CDBITMAPSEGMENT) {
      answer = "Inline";
    } else if (next.signature == CDSTORAGELINK) {
      const uint16_t type = Word(next, kStorageType);
      answer = type == 1 ? "Storage Link Attachment" : type == 4 ? "Storage Link URL" : "Storage Link";
    } else if (IsResourceReference(next.signature)) {
      const int shared = SharedImage(next);
      answer = shared == 2 ? "Image Resource (formula)" : shared == 1 ? "Image Resource" : "Unknown";
    } else {
      continue;
    }
    break;
  }
  AnswerText(state->session->textArea1, answer);
  state->targetFound = 1;
  return kOk;
}

// 30 and 32 on every graphic record; 40 on graphic records.
Status WriteGraphic(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  if (signature != CDGRAPHIC || *length <= kGraphicFlags || *length > sizeof state->recordScratch) return kOk;
  uint8_t *copy = state->recordScratch;
  std::memcpy(copy, *record, *length);
  *record = reinterpret_cast<const char *>(copy);
  const uint16_t value = state->word2;
  if (state->action == kActionImageInPixelsWrite) {
    copy[kGraphicFlags] = static_cast<uint8_t>(value != 0 ? copy[kGraphicFlags] | kGraphicInPixels
                                                          : copy[kGraphicFlags] & ~kGraphicInPixels);
  } else {
    WriteU16(copy, state->action == kActionGraphicHeightWrite ? kGraphicHeight : kGraphicWidth, value);
    copy[kGraphicFlags] = 0;
    copy[kGraphicVersion] = 2;
    WriteU16(copy, kGraphicResize, value != 0 ? 1 : 0);
  }
  MarkModified(state);
  return kOk;
}

// The export file name: the caller's when it names a picture file of the
// kind, otherwise the caller's or the item's export name (its file name cut
// before ".cd") with the kind's extension.
std::string ExportName(const ChunkProcessState *state, bool jpeg) {
  const char *given = state->text1 != nullptr ? state->text1 : "";
  const size_t givenLength = std::strlen(given);
  if (TextContainsNoCase(given, givenLength, ".gif", 4) || (jpeg && TextContainsNoCase(given, givenLength, ".jpg", 4)))
    return given;
  std::string name = given;
  if (name.empty()) {
    const ZarnoRTItem *item = ItemOf(state);
    name = item != nullptr && item->importExportFile != nullptr ? item->importExportFile : "default.cd";
    const size_t slash = name.find_last_of("/\\");
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t cut = name.find(".cd", base);
    if (cut != std::string::npos) name.resize(cut);
  }
  return name + (jpeg ? ".jpg" : ".gif");
}

Status ExportGraphic(const RecordView &record, ChunkProcessState *state) {
  if (state->targetFound != 0 || state->session == nullptr) return kOk;
  if (record.signature != CDIMAGEHEADER && record.signature != CDBITMAPHEADER) return kOk;
  state->targetFound = 1;
  const bool bitmap = record.signature == CDBITMAPHEADER;
  const std::string name = ExportName(state, !bitmap && Word(record, kImageType) == kImageTypeJpeg);
  char *area = state->session->textArea1;
  if (name.size() >= kTextAreaSize) {
    area[0] = '\0';
    return kStatusPictureNotWritten;
  }
  BoundedCopy(area, kTextAreaSize, name.c_str());
  if (bitmap) return ActionNotBuilt(state, "bitmap export");
  return GenerateGraphicFileFromCDRecords(area, state->currentNode);
}

}  // namespace

ZarnoStatus GraphicActionStep(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state,
                              bool *handled) {
  *handled = true;
  const RecordView view{*record, *length, signature};
  switch (state->action) {
    case kActionGraphicHeightRead:
    case kActionGraphicWidthRead:
    case kActionGraphicRatioRead:
    case kActionGraphicUnitRead:
      return ReadSize(view, state);
    case kActionImageInPixelsRead:
      return ReadInPixels(view, state);
    case kActionGraphicFormatRead:
      return ReadFormat(view, state);
    case kActionGraphicStorageRead:
      return ReadStorage(view, state);
    case kActionGraphicHeightWrite:
    case kActionGraphicWidthWrite:
    case kActionImageInPixelsWrite:
      return WriteGraphic(record, signature, length, state);
    case kActionExportGraphic:
      return ExportGraphic(view, state);
    default:
      *handled = false;
      return kOk;
  }
}

}  // namespace corvel
