// New values of the connected item: minimal rich text, and the contents of a
// file as file records (file resources).
//
// Both values replace every item of the name: the old items stay in the note
// until the new value is in place, and the new value keeps the sign, seal and
// summary flags of the item it replaces, so that an encrypted or signed field
// is never written back in clear.

#include <cstdio>
#include <cstring>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/item_internal.h"

namespace {

using corvel::kOk;
using corvel::kStatusBadDefinition;
using corvel::kStatusNoMemory;
using corvel::kStatusNotFound;
using corvel::WriteU16;
using corvel::WriteU32;

// Platform structure kinds of the on-disk conversion.
constexpr uint16_t kKindWord = 0;
constexpr uint16_t kKindParagraphDefinition = 110;
constexpr uint16_t kKindParagraphReference = 111;
constexpr uint16_t kKindText = 113;
constexpr uint16_t kKindFileHeader = 835;
constexpr uint16_t kKindFileSegment = 836;

// File records of a file resource ("$FileData").
constexpr uint16_t kFileSegmentSignature = 0x0060;  // long form
constexpr uint16_t kFileHeaderSignature = 0x0061;   // long form
constexpr size_t kFileSegmentData = 10240;          // bytes of the file in one segment record
// The largest file a file resource takes: the file, its segment headers and
// the file header together stay below a 65,406-byte value.
constexpr size_t kMaxResourceFileLength = 64382;

// The blank paragraph definition: margins of one inch, a tab at half an inch,
// and extension words that keep the margins as offsets (left, first line)
// and the right margin at 100 percent.
constexpr uint16_t kBlankLeftMargin = 1440;
constexpr uint16_t kBlankFirstTab = 720;
constexpr uint16_t kBlankFlags = 0x0100;
constexpr uint16_t kBlankFlags2 = 0x0494;
constexpr uint16_t kBlankExtension[corvel::CDPabDefinitionLayout::kExtensionWordCount] = {1440, 0, 1440, 0, 0, 100};

bool HasTarget(const ZarnoRTItem *item) {
  return item->noteHandle != 0 && item->itemName != nullptr && item->itemName[0] != '\0';
}

ZarnoStatus Replace(ZarnoRTItem *item, const std::vector<char> &value) {
  return corvel::ReplaceItemValue(item->noteHandle, item->itemName,
                                  corvel::KeptItemFlags(item->noteHandle, item->itemName), NOTES_TYPE_COMPOSITE,
                                  value.data(), value.size());
}

// Appends one platform structure of `kind` in on-disk form.
void Put(std::vector<char> *value, uint16_t kind, const void *host, uint16_t count = 1) {
  const size_t at = value->size();
  value->resize(at + static_cast<size_t>(NotesCanonicalSize(kind)) * count);
  char *position = value->data() + at;
  NotesWriteCanonical(&position, kind, host, count);
}

void PutBytes(std::vector<char> *value, const void *bytes, size_t length) {
  const char *begin = static_cast<const char *>(bytes);
  value->insert(value->end(), begin, begin + length);
  if ((length & 1) != 0) value->push_back('\0');
}

}  // namespace

ZarnoStatus ZarnoRTItem::CreateBlankRichTextItem() {
  if (!HasTarget(this) || context == nullptr) return kStatusBadDefinition;
  using L = corvel::CDPabDefinitionLayout;
  const uint16_t definitionSize = NotesCanonicalSize(kKindParagraphDefinition);
  const uint16_t extensionSize = static_cast<uint16_t>(NotesCanonicalSize(kKindWord) * L::kExtensionWordCount);
  std::vector<char> value;

  uint8_t definition[L::kSize] = {};
  WriteU16(definition, 0, CDPABDEFINITION);
  WriteU16(definition, 2, static_cast<uint16_t>(definitionSize + extensionSize));
  WriteU16(definition, L::kId, 1);
  WriteU16(definition, L::kLeftMargin, kBlankLeftMargin);
  WriteU16(definition, L::kFirstLineLeftMargin, kBlankLeftMargin);
  WriteU16(definition, L::kTabPositions, kBlankFirstTab);
  WriteU16(definition, L::kFlags, kBlankFlags);
  WriteU16(definition, L::kFlags2, kBlankFlags2);
  Put(&value, kKindParagraphDefinition, definition);
  uint8_t extension[2 * L::kExtensionWordCount] = {};
  for (size_t i = 0; i < L::kExtensionWordCount; ++i) WriteU16(extension, 2 * i, kBlankExtension[i]);
  Put(&value, kKindWord, extension, static_cast<uint16_t>(L::kExtensionWordCount));

  uint8_t reference[corvel::CDPabReferenceLayout::kSize] = {};
  corvel::WriteU8(reference, 0, CDPABREFERENCE);
  corvel::WriteU8(reference, 1, static_cast<uint8_t>(NotesCanonicalSize(kKindParagraphReference)));
  WriteU16(reference, corvel::CDPabReferenceLayout::kId, 1);
  Put(&value, kKindParagraphReference, reference);

  Put(&value, kKindText, context->defaultTextRecord);
  return Replace(this, value);
}

ZarnoStatus ZarnoRTItem::CreateFileResourceRichTextItem(const char *fileType, const char *sourcePath) {
  if (sourcePath == nullptr) return kStatusNotFound;
  std::FILE *file = std::fopen(sourcePath, "rb");
  if (file == nullptr) return kStatusNotFound;
  std::vector<char> data(kMaxResourceFileLength + 1);
  const size_t length = std::fread(data.data(), 1, data.size(), file);
  std::fclose(file);
  if (length > kMaxResourceFileLength) return kStatusNoMemory;
  if (!HasTarget(this)) return kStatusBadDefinition;

  const size_t typeLength = fileType != nullptr ? std::strlen(fileType) : 0;
  const size_t headerSize = NotesCanonicalSize(kKindFileHeader);
  const size_t segmentSize = NotesCanonicalSize(kKindFileSegment);
  const uint32_t segments = static_cast<uint32_t>((length + kFileSegmentData - 1) / kFileSegmentData);
  // The file type has no limit of its own; a value that would not fit into
  // one item value is refused before anything is written.
  const size_t total = corvel::kTypeWordSize + headerSize + corvel::PaddedRecordLength(typeLength) +
                       segments * segmentSize + corvel::PaddedRecordLength(length);
  if (total > corvel::kItemValueLimit) return kStatusBadDefinition;

  std::vector<char> value;
  value.reserve(total);
  std::vector<uint8_t> header(headerSize, 0);
  WriteU16(header.data(), 0, kFileHeaderSignature);
  WriteU32(header.data(), 2, static_cast<uint32_t>(headerSize + corvel::PaddedRecordLength(typeLength)));
  WriteU16(header.data(), 6, static_cast<uint16_t>(typeLength));
  WriteU32(header.data(), 8, static_cast<uint32_t>(length));
  WriteU32(header.data(), 12, segments);
  Put(&value, kKindFileHeader, header.data());
  PutBytes(&value, fileType, typeLength);

  for (size_t offset = 0; offset < length; offset += kFileSegmentData) {
    const size_t piece = length - offset < kFileSegmentData ? length - offset : kFileSegmentData;
    std::vector<uint8_t> segment(segmentSize, 0);
    WriteU16(segment.data(), 0, kFileSegmentSignature);
    WriteU32(segment.data(), 2, static_cast<uint32_t>(segmentSize + piece));
    WriteU16(segment.data(), 6, static_cast<uint16_t>(piece));
    WriteU16(segment.data(), 8, static_cast<uint16_t>(corvel::PaddedRecordLength(piece)));
    Put(&value, kKindFileSegment, segment.data());
    PutBytes(&value, data.data() + offset, piece);
  }

  const ZarnoStatus status = Replace(this, value);
  if (status != kOk) return status;
  return NotesSetNumberItem(noteHandle, "$FileSize", static_cast<double>(length));
}
