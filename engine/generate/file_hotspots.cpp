// File hotspots (0xFFA9, type 4): the attachment of a file to the note and
// the hotspot that shows it, with the built-in file icon and the file's name
// when no captioned icon is made.
#include <cstring>
#include <string>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_actions.h"
#include "corvel/chunk_process.h"
#include "corvel/file_icons.h"
#include "corvel/filters.h"
#include "corvel/memory_tracker.h"
#include "corvel/pictures.h"
#include "corvel/link_generators.h"
#include "corvel/record_primitives.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "generate/link_records.h"

using namespace corvel;

namespace {

// Flags word given to WriteHotspotBegin for the file hotspot; it is the same value the generic
// hotspot writer uses for its non-action types.
constexpr uint32_t kFileHotspotFlags = 8;
// Item the file is attached under; its length is passed from strlen, so the terminating NUL is not
// counted.
constexpr char kFileItem[] = "$FILE";
constexpr int kCaptionFontSize = 12;

// The program's own generic document icon, 23 x 32 pixels, four colours.
constexpr uint8_t kFileIcon[kFileIconSize] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x17, 0x00, 0x20, 0x00, 0x81, 0x00, 0x00, 0xC0, 0xC0, 0xC0,
    0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x21, 0xFE, 0x23, 0x78, 0x78, 0x78, 0x78,
    0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78,
    0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x00,
    0x2C, 0x00, 0x00, 0x00, 0x00, 0x17, 0x00, 0x20, 0x00, 0x00, 0x02, 0x66, 0x84, 0x8F, 0xA9, 0x29,
    0xED, 0x0F, 0xC5, 0x12, 0xA1, 0xDA, 0x4B, 0xEB, 0x02, 0xF9, 0x7A, 0xBA, 0x71, 0xDE, 0x18, 0x48,
    0x5B, 0x47, 0x06, 0x86, 0xA9, 0xA0, 0x1F, 0x34, 0xA5, 0x24, 0x7B, 0xB8, 0x72, 0xD9, 0xDE, 0x5F,
    0x1E, 0x0C, 0xFE, 0x0F, 0x1C, 0x54, 0x68, 0x2B, 0x1D, 0x86, 0x67, 0xC4, 0x31, 0x2A, 0xC1, 0xE6,
    0x10, 0x69, 0x24, 0x8A, 0x92, 0x4A, 0x44, 0xA6, 0x19, 0x7C, 0x2E, 0xA9, 0x52, 0x9B, 0xAC, 0xCB,
    0xC4, 0xFE, 0xB4, 0x56, 0x6A, 0xB5, 0x66, 0x06, 0xF7, 0xC4, 0x3E, 0x32, 0x9A, 0x0B, 0xD5, 0xA9,
    0xD9, 0xED, 0x73, 0x11, 0xBE, 0x4D, 0xAA, 0xF5, 0xF1, 0x5B, 0x37, 0x02, 0xE8, 0x10, 0x32, 0xB8,
    0x50, 0x00, 0x00, 0x3B,
};
// The image header, the segment buffer and any reader of BuiltInFileIcon all take the icon to be
// exactly kFileIconSize bytes; this keeps the table and that size in step.
static_assert(sizeof kFileIcon == kFileIconSize);

// The picture records of the icon: graphic record, image header, one segment.
constexpr size_t kGraphicSize = 28;
constexpr size_t kGraphicVersion = 24;
constexpr uint8_t kGraphicVersionValue = 2;
constexpr size_t kImageHeaderSize = 28;
constexpr size_t kImageType = 6;
constexpr size_t kImageWidth = 8;
constexpr size_t kImageHeight = 10;
constexpr size_t kImageDataSize = 12;
constexpr size_t kImageSegments = 16;
constexpr uint16_t kImageGif = 1;
// The segment's header is 10 bytes and the icon bytes follow right after it; both size fields hold
// the icon's full length because this one segment carries all of it.
constexpr size_t kSegmentHeader = 10;
constexpr size_t kSegmentDataSize = 6;
constexpr size_t kSegmentSize = 8;

// Writes the built-in icon as three records in order: graphic, image header, then a single segment
// with every icon byte. It returns at the first write that fails. The header declares one segment,
// which is why the whole icon goes into one record.
ZarnoStatus WriteIconPicture(ChunkProcessState *state) {
  uint8_t graphic[kGraphicSize] = {};
  WriteCDHeader(graphic, CDHeaderForm::kLong, CDGRAPHIC, kGraphicSize);
  graphic[kGraphicVersion] = kGraphicVersionValue;
  ZarnoStatus status = CopyCDUpdated(graphic, CDGRAPHIC, sizeof graphic, &state->writer);
  if (status != kOk) return status;
  uint8_t header[kImageHeaderSize] = {};
  WriteCDHeader(header, CDHeaderForm::kLong, CDIMAGEHEADER, kImageHeaderSize);
  WriteU16(header, kImageType, kImageGif);
  WriteU16(header, kImageWidth, kFileIconWidth);
  WriteU16(header, kImageHeight, kFileIconHeight);
  WriteU32(header, kImageDataSize, kFileIconSize);
  WriteU32(header, kImageSegments, 1);
  status = CopyCDUpdated(header, CDIMAGEHEADER, sizeof header, &state->writer);
  if (status != kOk) return status;
  uint8_t segment[kSegmentHeader + kFileIconSize] = {};
  WriteCDHeader(segment, CDHeaderForm::kLong, CDIMAGESEGMENT, sizeof segment);
  WriteU16(segment, kSegmentDataSize, kFileIconSize);
  WriteU16(segment, kSegmentSize, kFileIconSize);
  std::memcpy(segment + kSegmentHeader, kFileIcon, kFileIconSize);
  return CopyCDUpdated(segment, CDIMAGESEGMENT, sizeof segment, &state->writer);
}

// Rejects text longer than kMaxTextRecordText before anything is written. Otherwise the header is
// the item context's default text record when both item and context exist, and null when not.
ZarnoStatus WriteItemText(ChunkProcessState *state, const std::string &text) {
  if (text.size() > kMaxTextRecordText) return kStatusBadDefinition;
  ZarnoRTItem *item = GeneratorItem(state);
  const uint8_t *header = item != nullptr && item->context != nullptr ? item->context->defaultTextRecord : nullptr;
  return GenerateCDText(text.data(), static_cast<uint32_t>(text.size()), header, &state->writer);
}

// The file's icon with its name as the caption, drawn on the database's
// custom icon of the file (FileIcon=, else "custom/fileicon/<ext>.gif") or
// the built-in icon of its extension. False when nothing was written.
bool WriteCaptionedIcon(ChunkProcessState *state, const std::string &shown, int iconSize, const std::string &fileIcon) {
  ZarnoRTItem *item = GeneratorItem(state);
  // Database of the generator item; when the item has none but carries a note handle, the note's
  // database is asked for through NotesGetNoteInfo.
  NotesHandle db = item != nullptr ? item->databaseHandle : 0;
  if (db == 0 && item != nullptr && item->noteHandle != 0) NotesGetNoteInfo(item->noteHandle, NOTES_INFO_DB, &db);
  // size carries the block's capacity into DrawFileIcon and comes back as the GIF's length, or as
  // the length it would need.
  std::string block(kEngineCacheBlockSize, '\0');
  char *picture = FileIconFromImageResource(state->session, db, fileIcon.c_str(), shown.c_str());
  uint32_t size = static_cast<uint32_t>(block.size());
  const int drawn = DrawFileIcon(picture, shown.c_str(), block.data(), &size, iconSize, kCaptionFontSize,
                                 std::strrchr(shown.c_str(), '.'), nullptr, state->writer.pictureBudget);
  if (picture != nullptr) ZarnoDeallocate(state->session, picture);
  // False sends the caller to the plain built-in icon. Drawing can fail, or the drawn GIF can be
  // larger than the block; for example, a GIF one byte over is refused here.
  if (drawn != 0 || size == 0 || size > block.size()) return false;
  return GenerateCDRecordsFromGraphicBuffer(block.data(), size, kImageTypeGif, state, 0, 0) == kOk;
}

}  // namespace

namespace corvel {

const uint8_t *BuiltInFileIcon() { return kFileIcon; }

}  // namespace corvel

// Validates the input, builds the hotspot data and attaches the file unless told not to. It then
// writes the bracket begin, the pop-up hotspot record of type kHotspotFile, the picture, optional
// text, the hotspot end and the bracket end, in that order.
ZarnoStatus GenerateFileHotspot(const char *path, const char *attachmentName, const char *displayName,
                                int iconSize, const char *properties, ChunkProcessState *state) {
  if (state == nullptr || attachmentName == nullptr) return kStatusArgument;
  // Name shown and stored: displayName when given, else LeafOf(path), or LeafOf an empty string
  // when path is null.
  const std::string shown = displayName != nullptr ? displayName : LeafOf(path != nullptr ? path : "");
  // Hotspot data is two NUL-terminated strings: attachment name "A1" and shown name "x.pdf" give
  // A1, NUL, x.pdf, NUL, which is 9 bytes.
  std::string data(attachmentName);
  data.push_back('\0');
  data += shown;
  data.push_back('\0');
  // The data rides inside the hotspot begin record, so together with that record's fixed part it
  // must fit kMaxRecordLength. The check runs before attaching, so a too-long name leaves the note
  // untouched.
  if (data.size() + CDHotspotBeginLayout::kSize > kMaxRecordLength) return kStatusBadDefinition;

  // AlreadyAttached=Yes skips attaching; without a generator item the note handle passed is 0.
  if (!Equals(PropertyOr(properties, "AlreadyAttached="), "Yes")) {
    ZarnoRTItem *item = GeneratorItem(state);
    ZarnoStatus status = NotesAttachFile(item != nullptr ? item->noteHandle : 0, kFileItem,
                                         static_cast<uint16_t>(std::strlen(kFileItem)), path, attachmentName, 0);
    if (status != kOk) return status;
  }
  GenerateCDBegin(CDHOTSPOTBEGIN, 0, &state->writer);
  // Sign=Yes asks WriteHotspotBegin to sign the hotspot record.
  ZarnoStatus status = WriteHotspotBegin(state, CDPOPUPHOTSPOTBEGIN, CDPOPUPHOTSPOTBEGIN, kHotspotFile,
                                         kFileHotspotFlags, data.data(), data.size(),
                                         Equals(PropertyOr(properties, "Sign="), "Yes"));
  // A refused hotspot record is reported; nothing of the hotspot follows it.
  if (status != kOk) return status;

  std::string graphic;
  // A present UseGraphic= key takes this branch even when its value is empty; then neither the
  // captioned nor the built-in icon is written.
  if (PropertyValue(properties, "UseGraphic=", &graphic)) {
    // A picture imported through a filter library; without a filter for the
    // file there is no picture.
    char library[kFilterLibrarySize] = {};
    char argument[kFilterArgumentSize] = {};
    if (!graphic.empty() &&
        DetermineImportExportDLL(state->session, graphic.c_str(), library, argument, 1, 0) != 0) {
      status = ImportThroughFilter(state, graphic.c_str(), library, argument);
      if (status != kOk) return status;
    }
  } else {
    // The captioned icon; when it cannot be made, the built-in icon and the
    // file's name stand for it.
    if (!WriteCaptionedIcon(state, shown, iconSize, PropertyOr(properties, "FileIcon="))) {
      // The built-in icon followed by the text " - " and the name; the text is written only when
      // the icon's records were.
      status = WriteIconPicture(state);
      if (status == kOk) status = WriteItemText(state, " - " + shown);
      if (status != kOk) return status;
    }
  }
  std::string useText;
  if (PropertyValue(properties, "UseText=", &useText) && !useText.empty()) {
    status = WriteItemText(state, useText);
    if (status != kOk) return status;
  }
  // Closes the pop-up hotspot and then the bracket, the reverse of the order in which they were
  // opened.
  status = WriteHotspotEnd(state, CDPOPUPHOTSPOTEND);
  if (status != kOk) return status;
  return GenerateCDEnd(CDHOTSPOTEND, 0, &state->writer);
}
