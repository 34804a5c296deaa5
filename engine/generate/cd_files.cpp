// Writing a rich-text item as a composite-data file.
#include "corvel/cd_files.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <notes_standin.h>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/rt_item.h"
#include "foundation/folder_files.h"

namespace corvel {
namespace {

// The font table is written ahead of the named item's parts; its length is passed as `sizeof`
// minus one so the terminating NUL is not part of the name.
constexpr char kFontTableItem[] = "$Fonts";

// Appends the value of one item (without its type word) to the file.
ZarnoStatus AppendValue(int file, NotesBlockRef value, uint32_t valueLength) {
  // `valueLength` counts the leading type word, so a value no longer than that word has no data,
  // and this counts as success with nothing written.
  if (valueLength <= kTypeWordSize) return kOk;
  const char *locked = static_cast<const char *>(NotesLockMemory(value.pool));
  if (locked == nullptr) return NOTES_ERR_INVALID_HANDLE;
  // Each value's own type word is skipped, because WriteItems writes a single composite type word
  // once at the head of the file.
  const size_t length = valueLength - kTypeWordSize;
  const bool written = WriteWhole(file, locked + value.block + kTypeWordSize, length);
  NotesUnlockMemory(value.pool);
  return written ? kOk : NOTES_ERR_FILE_IO;
}

// Writes one composite type word, then the `$Fonts` value if the note has one, then every part of
// the named item in the order the platform finds them. A missing font table is allowed; any other
// lookup failure returns its status.
ZarnoStatus WriteItems(ZarnoRTItem *item, int file) {
  uint8_t typeWord[kTypeWordSize];
  WriteU16(typeWord, 0, NOTES_TYPE_COMPOSITE);
  if (!WriteWhole(file, typeWord, sizeof typeWord)) return NOTES_ERR_FILE_IO;

  const NotesHandle note = item->noteHandle;
  uint16_t type = 0;
  NotesBlockRef value = {0, 0};
  uint32_t valueLength = 0;
  NotesStatus status =
      NotesFindItem(note, kFontTableItem, sizeof kFontTableItem - 1, nullptr, &type, &value, &valueLength);
  if (status == 0) {
    if (type != NOTES_TYPE_COMPOSITE) return kStatusArgument;
    if (ZarnoStatus written = AppendValue(file, value, valueLength)) return written;
  } else if ((status & 0x3FFF) != kStatusItemNotFound) {
    return static_cast<ZarnoStatus>(status & 0x3FFF);
  }

  const char *name = item->itemName;
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(name));
  NotesBlockRef part = {0, 0};
  status = NotesFindItem(note, name, nameLength, &part, &type, &value, &valueLength);
  // The loop ends when NotesFindNextItem fails; a not-found then means every part was written.
  while (status == 0) {
    // A part of another type marks the item as not rich text and stops the write.
    if (type != NOTES_TYPE_COMPOSITE) {
      item->errorCode = kErrorNotRichText;
      return kStatusArgument;
    }
    if (ZarnoStatus written = AppendValue(file, value, valueLength)) return written;
    status = NotesFindNextItem(note, part, name, nameLength, &part, &type, &value, &valueLength);
  }
  return (status & 0x3FFF) == kStatusItemNotFound ? kOk : static_cast<ZarnoStatus>(status & 0x3FFF);
}

struct ItemCopy {
  ZarnoRTItem *item;
  ZarnoStatus status;
};

// Callback for WriteFileAtPath. It keeps WriteItems' status in the context so CopyRTItemToFile can
// tell the items' own failure apart from the one WriteFileAtPath reports.
ZarnoStatus FillWithItems(int descriptor, void *context) {
  auto *copy = static_cast<ItemCopy *>(context);
  copy->status = WriteItems(copy->item, descriptor);
  return copy->status;
}

}  // namespace
}  // namespace corvel

ZarnoStatus CopyRTItemToFile(ZarnoRTItem *item, const char *fileName) {
  using namespace corvel;
  if (item == nullptr || fileName == nullptr || fileName[0] == '\0' || item->noteHandle == 0 ||
      item->itemName == nullptr) {
    return kStatusArgument;
  }
  ItemCopy copy{item, kOk};
  const ZarnoStatus status = WriteFileAtPath(fileName, FillWithItems, &copy);
  // A file that cannot be made or put in its place keeps this function's
  // own status for it; a status of the items' own passes as it is.
  if (status == kStatusFileNotCreated && copy.status != kStatusFileNotCreated) return kStatusNotFound;
  return status;
}

namespace corvel {
namespace {

// On-disk structure kinds whose sizes the platform gives.
constexpr uint16_t kGraphicKind = 166;
constexpr uint16_t kImageHeaderKind = 705;
constexpr uint16_t kImageSegmentKind = 706;
// Byte offsets inside the records, counted from the start of each record, including its 6-byte
// header.
constexpr size_t kLongHeaderSize = 6;         // WORD signature, DWORD length
constexpr size_t kGraphicVersion = 24;        // BYTE, always 2
constexpr size_t kBitmapWidth = 22;           // WORDs of CDBITMAPHEADER
constexpr size_t kBitmapHeight = 24;
constexpr size_t kImageType = 6;              // CDIMAGEHEADER fields
constexpr size_t kImageWidth = 8;
constexpr size_t kImageHeight = 10;
constexpr size_t kImageDataSize = 12;
constexpr size_t kImageSegmentCount = 16;
constexpr size_t kSegmentDataSize = 6;        // CDIMAGESEGMENT fields
constexpr size_t kSegmentSize = 8;
// The picture's data is split into segments of at most this many bytes.
constexpr size_t kPictureSegment = 10240;

// Reads one long-form record of the signature from the filter's output into
// `record` (capacity bytes); false when the next record is another one or
// shorter than `minimum`.
bool ReadFilterRecord(std::FILE *file, uint16_t signature, size_t minimum, uint8_t *record, size_t capacity,
                      size_t *length) {
  // The 6-byte header is read first; the declared length includes it, so a declared 30 reads 24
  // more bytes. The capacity check keeps that read inside `record`.
  if (std::fread(record, 1, kLongHeaderSize, file) != kLongHeaderSize) return false;
  const uint32_t declared = ReadU32(record, 2);
  // Only the low byte of the first word is compared with the signature.
  if ((ReadU16(record, 0) & 0xFF) != signature || declared < minimum || declared > capacity) return false;
  if (std::fread(record + kLongHeaderSize, 1, declared - kLongHeaderSize, file) != declared - kLongHeaderSize) {
    return false;
  }
  *length = declared;
  return true;
}

// The records GenerateCDFileFromGraphicFile writes: the checked parts of the
// filter's output, then the picture file's data in segments.
struct GraphicRecords {
  const uint8_t *leading;
  const uint8_t *graphic;
  size_t graphicLength;
  const std::vector<uint8_t> *header;
  std::FILE *picture;
  uint32_t length;
};

// Writes the leading word, the CDGRAPHIC, the image header and then the picture in segments,
// stopping at the first failed write.
ZarnoStatus FillWithGraphicRecords(int descriptor, void *context) {
  const auto *records = static_cast<const GraphicRecords *>(context);
  bool good = WriteWhole(descriptor, records->leading, 2) &&
              WriteWhole(descriptor, records->graphic, records->graphicLength) &&
              WriteWhole(descriptor, records->header->data(), records->header->size());
  const size_t segmentHeader = NotesCanonicalSize(kImageSegmentKind);
  // One extra byte leaves room for the pad byte after an odd-length read.
  std::vector<uint8_t> segment(segmentHeader + kPictureSegment + 1);
  for (uint32_t done = 0; good && done < records->length;) {
    const size_t read = std::fread(segment.data() + segmentHeader, 1, kPictureSegment, records->picture);
    // A read of nothing before `length` bytes are done means the picture gave less than was
    // measured, and the write fails.
    if (read == 0) {
      good = false;
      break;
    }
    // An odd read is padded to even with a zero byte: a read of 7 gives a record of the segment
    // header plus 8 bytes, with data size 7 and segment size 8.
    const size_t padded = read + (read & 1);
    if (padded != read) segment[segmentHeader + read] = 0;
    WriteU16(segment.data(), 0, CDIMAGESEGMENT);
    WriteU32(segment.data(), 2, static_cast<uint32_t>(segmentHeader + padded));
    WriteU16(segment.data(), kSegmentDataSize, static_cast<uint16_t>(read));
    WriteU16(segment.data(), kSegmentSize, static_cast<uint16_t>(padded));
    good = WriteWhole(descriptor, segment.data(), segmentHeader + padded);
    done += static_cast<uint32_t>(read);
  }
  return good ? kOk : kStatusBadDefinition;
}

}  // namespace
}  // namespace corvel

ZarnoStatus GenerateCDFileFromGraphicFile(const char *pictureFile, const char *filterFile, const char *newFile,
                                          uint16_t imageType) {
  using namespace corvel;
  if (pictureFile == nullptr || filterFile == nullptr || newFile == nullptr) return kStatusBadDefinition;
  std::FILE *filter = std::fopen(filterFile, "rb");
  std::FILE *picture = std::fopen(pictureFile, "rb");
  long pictureLength = 0;
  // The picture's length comes from seeking to its end; if that seek fails the length stays 0, and
  // the check below rejects it.
  if (picture != nullptr && std::fseek(picture, 0, SEEK_END) == 0) {
    pictureLength = std::ftell(picture);
    std::rewind(picture);
  }
  // The filter's output is checked before anything is written: its leading
  // word, a CDGRAPHIC and a CDBITMAPHEADER long enough for the size words.
  uint8_t leading[2] = {};
  uint8_t graphic[64] = {};
  uint8_t bitmap[256] = {};
  size_t graphicLength = 0, bitmapLength = 0;
  const size_t graphicSize = NotesCanonicalSize(kGraphicKind);
  // The filter's output must start with the word 1, then a CDGRAPHIC at least the platform's size
  // for it, then a bitmap header that reaches past its height word.
  bool valid = filter != nullptr && picture != nullptr && pictureLength > 0 && pictureLength < 0x7FFFFFFF &&
               std::fread(leading, 1, 2, filter) == 2 && ReadU16(leading, 0) == 1 &&
               ReadFilterRecord(filter, CDGRAPHIC, graphicSize, graphic, sizeof graphic, &graphicLength) &&
               ReadFilterRecord(filter, CDBITMAPHEADER, kBitmapHeight + 2, bitmap, sizeof bitmap, &bitmapLength);
  if (filter != nullptr) std::fclose(filter);
  if (!valid) {
    if (picture != nullptr) std::fclose(picture);
    return kStatusBadDefinition;
  }
  // The version byte is set to 2 whatever the filter wrote.
  graphic[kGraphicVersion] = 2;
  const size_t headerSize = NotesCanonicalSize(kImageHeaderKind);
  const uint32_t length = static_cast<uint32_t>(pictureLength);
  std::vector<uint8_t> header(headerSize, 0);
  WriteU16(header.data(), 0, CDIMAGEHEADER);
  WriteU32(header.data(), 2, static_cast<uint32_t>(headerSize));
  WriteU16(header.data(), kImageType, imageType);
  // The image's width and height are taken from the filter's bitmap header.
  WriteU16(header.data(), kImageWidth, ReadU16(bitmap, kBitmapWidth));
  WriteU16(header.data(), kImageHeight, ReadU16(bitmap, kBitmapHeight));
  WriteU32(header.data(), kImageDataSize, length);
  // The segment count rounds up: 20481 bytes give (20481 + 10239) / 10240 = 3 segments.
  WriteU32(header.data(), kImageSegmentCount, static_cast<uint32_t>((length + kPictureSegment - 1) / kPictureSegment));
  GraphicRecords records{leading, graphic, graphicLength, &header, picture, length};
  const bool good = WriteFileAtPath(newFile, FillWithGraphicRecords, &records) == kOk;
  // The picture is closed whether or not the write succeeded.
  std::fclose(picture);
  return good ? kOk : kStatusBadDefinition;
}
