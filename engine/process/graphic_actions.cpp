// Graphic actions of the per-record step: the size, unit, ratio, format,
// position and storage of a picture read, its destination size, pixel flag
// and storage written, its picture exported to a file, an image-map area
// added to it, bitmaps converted to GIF, and the captioned icons of file
// attachments rebuilt.
#include "process/graphic_actions.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/base64.h"
#include "corvel/chunk_tables.h"
#include "corvel/file_icons.h"
#include "corvel/link_generators.h"
#include "corvel/memory_tracker.h"
#include "corvel/note_links.h"
#include "corvel/pictures.h"
#include "corvel/record_writer.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "generate/link_records.h"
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
// CDSTORAGELINK: storage type at 4 (1: an attachment of the note), the
// name's length at 10, the name from 24.
constexpr size_t kStorageType = 4;
constexpr size_t kStorageNameLength = 10;
constexpr size_t kStorageName = 24;
constexpr uint16_t kStorageAttachment = 1;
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

// The name of a shared image in a resource reference: after the fixed part,
// the two hints and 8 further bytes; empty when it does not fit the record.
std::string SharedImageName(const RecordView &record) {
  const size_t start = CDResourceLayout::kSize + Word(record, CDResourceLayout::kServerHintLength) +
                       Word(record, CDResourceLayout::kFileHintLength) + 8;
  const size_t length = Word(record, CDResourceLayout::kFirstLength);
  if (record.data == nullptr || start + length > record.length) return std::string();
  return std::string(record.data + start, length);
}

const ImageOffsetPayload *PositionOf(const CDRecordNode *node) {
  return node != nullptr ? static_cast<const ImageOffsetPayload *>(node->payload) : nullptr;
}

bool IsSharedImageHeader(const CDRecordNode *node) {
  if (node == nullptr || node->signature != CDIMAGEHEADER) return false;
  uint32_t segments = 1;
  return ReadDwordAt(ViewOf(node), kImageSegments, &segments) && segments == 0;
}

// For a graphic whose picture lives in a shared image: the image's name,
// when a reference that does not use a formula names it.
bool SharedImageOfGraphic(const CDRecordNode *graphic, std::string *name) {
  const CDRecordNode *next = graphic->next;
  const CDRecordNode *header = nullptr;
  if (IsSharedImageHeader(next)) header = next;
  else if (next != nullptr && next->signature != CDIMAGEHEADER && IsSharedImageHeader(next->next)) header = next->next;
  if (header == nullptr) return false;
  for (const CDRecordNode *node = header->next; node != nullptr; node = node->next) {
    if (node->signature == CDTEXT) return false;
    if (!IsResourceReference(node->signature)) continue;
    const RecordView reference = ViewOf(node);
    if (SharedImage(reference) != 1) return false;
    *name = SharedImageName(reference);
    return true;
  }
  return false;
}

// Where the picture of a graphic stands: the first bitmap header from the
// second record after it on (before any text) that carries a position,
// else the graphic's own.
const ImageOffsetPayload *PicturePosition(const CDRecordNode *graphic) {
  const ImageOffsetPayload *own = PositionOf(graphic);
  if (graphic->next == nullptr) return own;
  for (const CDRecordNode *node = graphic->next->next; node != nullptr; node = node->next) {
    if (node->signature == CDTEXT) break;
    if (node->signature == CDBITMAPHEADER) return PositionOf(node) != nullptr ? PositionOf(node) : own;
  }
  return own;
}

// A value with `decimals` places, at least five characters wide, as "%5.Nf"
// writes it in the C locale whatever the process's locale.
void Answer(char *area, int decimals, double value) {
  char number[32];
  BoundedFormat(area, kTextAreaSize, "%5s", FormatFixed(value, decimals, number));
}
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
      else Answer(area, 3, value / 1440.0);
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
      Answer(area, 4, static_cast<double>(width) / tall);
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

// 51 GraphicOffset and 56 the unique graphic name.
Status ReadPosition(const RecordView &record, ChunkProcessState *state) {
  if (record.signature != CDGRAPHIC || state->targetFound != 0 || state->session == nullptr) return kOk;
  const CDRecordNode *graphic = state->currentNode;
  if (graphic == nullptr || graphic->data != record.data || PositionOf(graphic) == nullptr) return kOk;
  char *area = state->session->textArea1;
  state->targetFound = 1;
  std::string shared;
  if (SharedImageOfGraphic(graphic, &shared)) {
    BoundedFormat(area, kTextAreaSize, "%.*s", static_cast<int>(shared.size()), shared.c_str());
    return kOk;
  }
  const ImageOffsetPayload *position = PicturePosition(graphic);
  if (state->action == kActionGraphicOffsetRead) {
    BoundedFormat(area, kTextAreaSize, "%d.%x", static_cast<int>(position->itemNumber),
                  static_cast<unsigned>(position->offset));
    return kOk;
  }
  int kind = 1;
  for (const CDRecordNode *node = graphic->next; node != nullptr; node = node->next) {
    if (node->signature == CDTEXT || node->signature == CDBITMAPHEADER) break;
    if (node->signature == CDIMAGEHEADER && Word(ViewOf(node), kImageType) == kImageTypeJpeg) {
      kind = 2;
      break;
    }
  }
  NotesOid oid = {};
  const ZarnoRTItem *item = ItemOf(state);
  if (item != nullptr && item->noteHandle != 0) NotesGetNoteInfo(item->noteHandle, NOTES_INFO_OID, &oid);
  AnswerText(area, UniqueGraphicName(kind, static_cast<int>(position->itemNumber),
                                     static_cast<unsigned>(position->offset), oid.unid)
                       .c_str());
  return kOk;
}

// 68: a picture moved into a stored object of the note, or back inline.
bool IsStoredPictureRecord(uint16_t signature) {
  switch (signature) {
    case CDIMAGEHEADER:
    case CDIMAGESEGMENT:
    case CDBITMAPHEADER:
    case CDBITMAPSEGMENT:
    case CDCOLORTABLE:
    case CDPATTERNTABLE:
    case 0x9F:
    case 0xFF87:
      return true;
    default:
      return false;
  }
}

// The first record after the graphic that tells where its picture lives.
CDRecordNode *PictureDecider(const CDRecordNode *graphic) {
  for (CDRecordNode *node = graphic->next; node != nullptr; node = node->next) {
    switch (node->signature) {
      case CDSTORAGELINK:
      case CDIMAGESEGMENT:
      case CDBITMAPSEGMENT:
      case CDTEXT:
      case CDPOPUPHOTSPOTEND:
        return node;
      default:
        if (IsResourceReference(node->signature)) return node;
        break;
    }
  }
  return nullptr;
}

Status StoreInline(CDRecordNode *graphic, uint32_t *length, ChunkProcessState *state) {
  CDRecordNode *link = PictureDecider(graphic);
  if (link == nullptr || link->signature != CDSTORAGELINK) return kOk;
  const RecordView view = ViewOf(link);
  if (Word(view, kStorageType) != kStorageAttachment) return kOk;
  const size_t nameLength = Word(view, kStorageNameLength);
  if (nameLength == 0 || nameLength >= kTextAreaSize || kStorageName + nameLength > view.length) return kOk;
  char *name = state->session->textArea2;
  std::memcpy(name, view.data + kStorageName, nameLength);
  name[nameLength] = '\0';
  // The conversion writes the graphic with the stored records.
  const Status status = ConvertCDStorageToCDRecords(state, name, link, 1);
  if (status != kOk) return status;
  *length = 0;
  link->flags |= kNodeDrop;
  if (link->next != nullptr && link->next->signature == CDBITMAPHEADER) link->next->flags |= kNodeDrop;
  MarkModified(state);
  return kOk;
}

Status StoreInObject(CDRecordNode *graphic, uint32_t *length, ChunkProcessState *state) {
  const CDRecordNode *decider = PictureDecider(graphic);
  if (decider == nullptr || (decider->signature != CDIMAGESEGMENT && decider->signature != CDBITMAPSEGMENT)) {
    return kOk;
  }
  CDRecordNode *last = nullptr;
  for (CDRecordNode *node = graphic->next; node != nullptr && IsStoredPictureRecord(node->signature);
       node = node->next) {
    last = node;
  }
  // A picture whose records run to the end of the item stays as it is.
  if (last == nullptr || last->next == nullptr) return kOk;
  // The bitmap header goes with the rest: the conversion writes it after the link.
  for (CDRecordNode *node = graphic->next; node != last->next; node = node->next) node->flags |= kNodeDrop;
  const Status status = ConvertCDRecordsToCDStorage(state, graphic, last);
  if (status != kOk) {
    for (CDRecordNode *node = graphic->next; node != last->next; node = node->next) node->flags &= ~kNodeDrop;
    return status;
  }
  *length = 0;
  MarkModified(state);
  return kOk;
}

Status WriteStorage(const char *record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  CDRecordNode *node = state->currentNode;
  if (node == nullptr || node->data != record || state->session == nullptr) return kOk;
  if ((node->flags & kNodeDrop) != 0) {
    *length = 0;
    return kOk;
  }
  if (signature != CDGRAPHIC || state->text1 == nullptr) return kOk;
  if (AsciiCompareNoCase(state->text1, "inline") == 0) return StoreInline(node, length, state);
  if (AsciiCompareNoCase(state->text1, "storage") == 0) return StoreInObject(node, length, state);
  return kOk;
}

// 2447: the new image-map area, once per operation, at the end of an image
// map (inside it) or at the end of a graphic not followed by a map (in a new
// map after it).
Status ImageHotspot(const char *record, uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  CDRecordNode *node = state->currentNode;
  if (node != nullptr && node->data == record && (node->flags & kNodeDrop) != 0) {
    *length = 0;
    return kOk;
  }
  if (signature != CDEND || state->targetFound != 0) return kOk;
  const uint16_t closes = BracketedSignature(RecordView{record, *length, signature});
  if (closes != CDIMAGEMAP && closes != CDGRAPHIC) return kOk;
  if (closes == CDGRAPHIC && node != nullptr && node->next != nullptr &&
      BracketedSignature(ViewOf(node->next)) == CDIMAGEMAP && node->next->signature == CDBEGIN) {
    return kOk;
  }
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return kStatusNoMemory;
  Status status = kOk;
  if (closes == CDGRAPHIC) status = CopyCDUpdated(record, signature, *length, &state->writer);
  if (status == kOk) {
    status = GenerateImageHotspot(data->operationResults[3], data->hotspotCodeKind, state->text2, state->text1,
                                  state->word3, state);
  }
  if (status == kOk && closes == CDIMAGEMAP) status = CopyCDUpdated(record, signature, *length, &state->writer);
  if (status != kOk) return status;
  *length = 0;
  state->targetFound = 1;
  MarkModified(state);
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
  if (bitmap) return GenerateGIFFileFromBitmapRecords(state->session, area, state->currentNode);
  return GenerateGraphicFileFromCDRecords(area, state->currentNode);
}

// 2807: the run of bitmap records after a header follows the header's fate.
constexpr uint32_t kBitmapRunDropped = 0;
constexpr uint32_t kBitmapRunKept = 1;

bool IsBitmapPart(uint16_t signature) {
  return signature == CDBITMAPSEGMENT || signature == CDCOLORTABLE || signature == CDPATTERNTABLE ||
         signature == CDTRANSPARENCYTABLE;
}

// A bitmap header is replaced by GIF image records; its segments and tables
// go with it. A stored bitmap (after a storage link) and one the converter
// refuses are kept whole, header, segments and tables, and the operation goes
// on. Bitmap parts without a header before them are dropped.
Status ConvertBitmaps(uint16_t signature, uint32_t *length, ChunkProcessState *state) {
  if (signature == CDBITMAPHEADER) {
    state->recordWork = kBitmapRunKept;
    if (state->previousSignature == CDSTORAGELINK) return kOk;
    if (GenerateGIFRecordsFromBitmapRecords(state, state->currentNode) != kOk) return kOk;
    state->recordWork = kBitmapRunDropped;
    *length = 0;
    return kOk;
  }
  if (IsBitmapPart(signature)) {
    if (state->recordWork != kBitmapRunKept) *length = 0;
    return kOk;
  }
  state->recordWork = kBitmapRunDropped;
  return kOk;
}

// ---- Captioned attachment icons (2814, 2815) --------------------------------

constexpr uint16_t kFileHotspot = 4;
constexpr uint32_t kHotspotSignedFlag = 0x10000;
constexpr int kFontCaption = 12;
constexpr int kFontAddedText = 10;
constexpr char kDefaultSuffixColour[] = "rgba(239,239,239,0)";
constexpr char kCustomPrefix[] = "CUSTOM,";

bool FileHotspotOpen(const ChunkProcessState *state) {
  return state->writer.fileHotspotPopupOpen != 0 || state->writer.fileHotspotOpen != 0;
}

bool IsOldIconRecord(uint16_t signature) {
  // A bitmap icon's transparency table goes with the rest of the bitmap.
  return signature == CDIMAGESEGMENT || signature == CDIMAGEHEADER || signature == CDBITMAPHEADER ||
         signature == CDBITMAPSEGMENT || signature == CDCOLORTABLE || signature == CDPATTERNTABLE ||
         signature == CDTRANSPARENCYTABLE;
}

// The attachment name and the shown name of a file hotspot's data.
bool FileHotspotNames(const RecordView &record, std::string *attachment, std::string *shown) {
  using L = CDHotspotBeginLayout;
  if (Word(record, L::kType) != kFileHotspot) return false;
  const uint16_t dataLength = Word(record, L::kDataLength);
  if (dataLength == 0 || record.length < L::kData) return false;
  const size_t available = std::min<size_t>(dataLength, record.length - L::kData);
  const char *data = record.data + L::kData;
  const size_t first = strnlen(data, available);
  attachment->assign(data, first);
  shown->clear();
  if (first + 1 < available) shown->assign(data + first + 1, strnlen(data + first + 1, available - first - 1));
  return true;
}

// 2815: the hotspot begin with the new shown name. The old data's platform
// signature no longer matches it, so the signed flag is cleared.
Status RenameHotspot(const RecordView &record, const std::string &attachment, const char *shown,
                     ChunkProcessState *state) {
  using L = CDHotspotBeginLayout;
  RecordBlock rebuilt(record.signature, L::kSize);
  std::memcpy(rebuilt.data(), record.data, L::kSize);
  rebuilt.AppendText(attachment.data(), attachment.size(), true);
  rebuilt.AppendText(shown, std::strlen(shown), true);
  WriteU16(rebuilt.data(), L::kDataLength, static_cast<uint16_t>(rebuilt.size() - L::kSize));
  WriteU32(rebuilt.data(), L::kFlags, ReadU32(rebuilt.data(), L::kFlags) & ~kHotspotSignedFlag);
  if (rebuilt.TooLong()) return kStatusNoMemory;
  return rebuilt.Write(&state->writer, record.signature);
}

std::string PropertyIfGiven(const ChunkProcessState *state, const char *key) {
  const SessionData *data = state->session != nullptr ? state->session->data : nullptr;
  std::string value;
  if (data != nullptr && data->currentProperties != nullptr) PropertyValue(data->currentProperties, key, &value);
  return value;
}

// Text in tracked memory, released with its holder.
class TrackedText {
 public:
  TrackedText(LSXLsiSession *session, char *text) : session_(session), text_(text) {}
  ~TrackedText() {
    if (text_ != nullptr) ZarnoDeallocate(session_, text_);
  }
  TrackedText(const TrackedText &) = delete;
  TrackedText &operator=(const TrackedText &) = delete;
  const char *get() const { return text_; }

 private:
  LSXLsiSession *session_;
  char *text_;
};

// The database of the item the operation runs on.
NotesHandle ItemDatabase(const ChunkProcessState *state) {
  const ZarnoRTItem *item = state->writer.item;
  if (state->chunk != nullptr && state->chunk->item != nullptr) item = state->chunk->item;
  if (item == nullptr) return 0;
  NotesHandle db = item->databaseHandle;
  if (db == 0 && item->noteHandle != 0) NotesGetNoteInfo(item->noteHandle, NOTES_INFO_DB, &db);
  return db;
}

bool StartsWithRgba(const std::string &value) { return value.compare(0, 4, "rgba") == 0; }

// "CUSTOM," and the base64 text of a GIF, in a buffer sized for it.
bool CustomPicture(const std::string &gif, std::string *text) {
  const size_t capacity = (gif.size() + 2) / 3 * 4 + gif.size() / 16 + 16;
  std::string encoded(capacity, '\0');
  size_t written = 0;
  if (GenerateBase64StreamFromTextStream(encoded.data(), encoded.size(), gif.data(), gif.size(), 0, 0, &written) !=
          kOk ||
      written >= encoded.size())
    return false;
  encoded.resize(written);
  *text = kCustomPrefix + encoded;
  return true;
}

// One drawing into the work block: `gif` holds the result (1 to the block's
// capacity bytes) when the drawing succeeds.
bool Draw(ChunkProcessState *state, const char *picture, const char *caption, int large, int fontSize,
          const char *extension, const char *background, std::string *gif) {
  std::string block(kEngineCacheBlockSize, '\0');
  uint32_t size = static_cast<uint32_t>(block.size());
  if (DrawFileIcon(picture, caption, block.data(), &size, large, fontSize, extension, background,
                   state->writer.pictureBudget) != 0 ||
      size == 0 || size > block.size())
    return false;
  gif->assign(block.data(), size);
  return true;
}

// The new icon of the hotspot at a graphic record: the shown name drawn on
// the file type's icon, with the prefix or suffix text when asked for. The
// new picture's records are written only when every drawing succeeded; a
// failure returns 1028 and leaves the item as it was.
Status RebuildIcon(ChunkProcessState *state) {
  const bool rename = state->action == kActionRenameAttachment;
  const int large = state->word1;
  const char *shown = state->attachmentShownName;
  // The picture: the image resource FileIcon= names (no extension is handed
  // on then), else the database's "custom/fileicon/<ext>.gif"; without one
  // the built-in icon of the extension is drawn.
  const std::string fileIcon = PropertyIfGiven(state, "FileIcon=");
  const char *extension = fileIcon.empty() ? std::strrchr(shown, '.') : nullptr;
  const TrackedText custom(state->session,
                           FileIconFromImageResource(state->session, ItemDatabase(state), fileIcon.c_str(), shown));
  const char *picture = custom.get();

  std::string gif;
  std::string text;
  const std::string prefix = PropertyIfGiven(state, "PrefixText=");
  bool drawn;
  if (!prefix.empty()) {
    const std::string colour = PropertyIfGiven(state, "PrefixColor=");
    const char *background = !rename && StartsWithRgba(colour) ? colour.c_str() : nullptr;
    drawn = Draw(state, picture, prefix.c_str(), large, kFontAddedText, extension, background, &gif) &&
            CustomPicture(gif, &text) &&
            Draw(state, text.c_str(), shown, large, kFontCaption, extension, nullptr, &gif);
  } else {
    drawn = Draw(state, picture, shown, large, kFontCaption, extension, nullptr, &gif);
    const std::string suffix = PropertyIfGiven(state, "SuffixText=");
    if (drawn && !suffix.empty()) {
      const std::string colour = PropertyIfGiven(state, "SuffixColor=");
      const char *background = !rename && StartsWithRgba(colour) ? colour.c_str() : kDefaultSuffixColour;
      drawn = CustomPicture(gif, &text) && Draw(state, text.c_str(), suffix.c_str(), 1, kFontAddedText, extension,
                                                background, &gif);
    }
  }
  if (!drawn) return kStatusPictureNotWritten;
  const Status status = GenerateCDRecordsFromGraphicBuffer(gif.data(), gif.size(), kImageTypeGif, state, 0, 0);
  if (status == kOk) MarkModified(state);
  return status;
}

Status RebuildAttachmentIcon(const RecordView &record, uint32_t *length, ChunkProcessState *state) {
  const uint16_t signature = record.signature;
  if (signature == CDPOPUPHOTSPOTBEGIN || signature == CDHOTSPOTBEGIN) {
    std::string attachment, shown;
    if (!FileHotspotNames(record, &attachment, &shown)) return kOk;
    if (state->action == kActionRefreshAttachmentIcon) {
      BoundedCopy(state->attachmentShownName, shown.c_str());
      return kOk;
    }
    const char *renamed = state->text2 != nullptr ? state->text2 : "";
    BoundedCopy(state->attachmentShownName, renamed);
    const Status status = RenameHotspot(record, attachment, state->attachmentShownName, state);
    if (status != kOk) return status;
    *length = 0;
    MarkModified(state);
    return kOk;
  }
  if (!FileHotspotOpen(state)) return kOk;
  if (IsOldIconRecord(signature)) {
    *length = 0;
    return kOk;
  }
  if (signature == CDGRAPHIC) {
    const Status status = RebuildIcon(state);
    if (status != kOk) return status;
    *length = 0;
    return kOk;
  }
  if (signature == CDPOPUPHOTSPOTEND || signature == CDHOTSPOTEND) state->attachmentShownName[0] = '\0';
  return kOk;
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
    case kActionConvertBitmaps:
      return ConvertBitmaps(signature, length, state);
    case kActionRefreshAttachmentIcon:
    case kActionRenameAttachment:
      return RebuildAttachmentIcon(view, length, state);
    case kActionGraphicOffsetRead:
    case kActionUniqueGraphicName:
      return ReadPosition(view, state);
    case kActionGraphicStorageWrite:
      return WriteStorage(*record, signature, length, state);
    case kActionSetImageHotspot:
      return ImageHotspot(*record, signature, length, state);
    default:
      *handled = false;
      return kOk;
  }
}

}  // namespace corvel
