// Pictures moved between the item and a stored object of the note: the
// picture's records written into an attached object named by a storage link,
// and read back from it into the item.
//
// The object holds a segment count, the segment sizes, then each segment as
// the word 1 and its records back to back, every record padded to an even
// length (the sizes count the padded lengths, so that a reader stepping from
// record to record by even lengths stays inside its segment).
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "corvel/attachments.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/pictures.h"
#include "corvel/record_writer.h"
#include "corvel/rt_item.h"

using namespace corvel;

namespace {

// A segment's records stay below the item-value limit less a margin.
constexpr size_t kSegmentLimit = 65406 - 2048;
constexpr uint16_t kMaxSegments = 1000;
constexpr uint16_t kSegmentLeadWord = 1;
constexpr uint16_t kHostTypeStored = 0x0800;
constexpr uint16_t kStatusMask = 0x3FFF;
constexpr uint16_t kDefaultSide = 100;

// Storage link: word 1 (attachment) at 4, word 1 at 6, 0 at 8, the name's
// length at 10, the name after the fixed part.
constexpr size_t kLinkFixedSize = 24;
constexpr size_t kLinkType = 4;
constexpr size_t kLinkVersion = 6;
constexpr size_t kLinkNameLength = 10;
// Bitmap header: width at 22, height at 24.
constexpr size_t kBitmapHeaderSize = 38;
constexpr size_t kBitmapWidth = 22;
constexpr size_t kBitmapHeight = 24;
// Image header: width at 8, height at 10.
constexpr size_t kImageWidth = 8;
constexpr size_t kImageHeight = 10;

constexpr char kBaseName[] = "Graphic";
constexpr int kLastNumber = 999;

ZarnoStatus Masked(NotesStatus status) { return static_cast<ZarnoStatus>(status & kStatusMask); }

uint16_t NodeWord(const CDRecordNode *node, size_t offset) {
  return node->data != nullptr && node->length >= offset + 2 ? ReadU16(node->data, offset) : 0;
}

// Every stored attachment name of the note, lower-cased.
bool CollectName(const FileAttachmentInfo &attachment, void *context) {
  std::string name(attachment.name, std::min(attachment.nameLength, sizeof attachment.name - 1));
  for (char &c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  static_cast<std::set<std::string> *>(context)->insert(name);
  return false;
}

// "Graphic", else "Graphic0" to "Graphic999": the first name no attachment
// of the note has. False when all are taken.
bool ChooseObjectName(NotesHandle note, std::string *name) {
  std::set<std::string> taken;
  WalkFileAttachments(note, CollectName, &taken, nullptr);
  if (taken.count("graphic") == 0) {
    *name = kBaseName;
    return true;
  }
  for (int number = 0; number <= kLastNumber; ++number) {
    const std::string candidate = "graphic" + std::to_string(number);
    if (taken.count(candidate) == 0) {
      *name = kBaseName + std::to_string(number);
      return true;
    }
  }
  return false;
}

// The records of the range in order (nodes without data are skipped).
std::vector<const CDRecordNode *> RangeOf(const CDRecordNode *first, const CDRecordNode *last) {
  std::vector<const CDRecordNode *> nodes;
  for (const CDRecordNode *node = first; node != nullptr; node = node->next) {
    if (node->data != nullptr && node->length > 0) nodes.push_back(node);
    if (node == last) break;
  }
  return nodes;
}

// The segment sizes of the records: each 2 plus the padded lengths it holds.
std::vector<uint32_t> SegmentSizes(const std::vector<const CDRecordNode *> &nodes) {
  std::vector<uint32_t> sizes;
  for (const CDRecordNode *node : nodes) {
    const size_t padded = PaddedRecordLength(node->length);
    if (sizes.empty() || sizes.back() + padded > kSegmentLimit) sizes.push_back(2);
    sizes.back() += static_cast<uint32_t>(padded);
  }
  return sizes;
}

ZarnoStatus WriteStorageLink(const std::string &name, WriterContext *writer) {
  std::vector<uint8_t> link(kLinkFixedSize + name.size(), 0);
  WriteCDHeader(link.data(), CDHeaderForm::kWord, CDSTORAGELINK, static_cast<uint32_t>(link.size()));
  WriteU16(link.data(), kLinkType, 1);
  WriteU16(link.data(), kLinkVersion, 1);
  WriteU16(link.data(), kLinkNameLength, static_cast<uint16_t>(name.size()));
  std::memcpy(link.data() + kLinkFixedSize, name.data(), name.size());
  return CopyCDUpdated(link.data(), CDSTORAGELINK, static_cast<uint32_t>(link.size()), writer);
}

ZarnoStatus WriteBitmapHeader(uint16_t width, uint16_t height, WriterContext *writer) {
  uint8_t header[kBitmapHeaderSize] = {};
  WriteCDHeader(header, CDHeaderForm::kLong, CDBITMAPHEADER, sizeof header);
  WriteU16(header, kBitmapWidth, width);
  WriteU16(header, kBitmapHeight, height);
  return CopyCDUpdated(header, CDBITMAPHEADER, sizeof header, writer);
}

// The records that stand for the stored picture in the item: the graphic
// (and any begin record) of the range, the storage link, a bitmap header and
// the range's last end record.
ZarnoStatus WriteReplacement(const std::vector<const CDRecordNode *> &nodes, const std::string &name,
                             WriterContext *writer) {
  const CDRecordNode *bitmap = nullptr;
  const CDRecordNode *end = nullptr;
  const CDRecordNode *image = nullptr;
  for (const CDRecordNode *node : nodes) {
    if (node->signature == CDGRAPHIC || node->signature == CDBEGIN) {
      const ZarnoStatus status = CopyCDUpdated(node->data, node->signature, node->length, writer);
      if (status != kOk) return status;
    }
    if (node->signature == CDBITMAPHEADER) bitmap = node;
    if (node->signature == CDEND) end = node;
    if (node->signature == CDIMAGEHEADER) image = node;
  }
  ZarnoStatus status = WriteStorageLink(name, writer);
  if (status != kOk) return status;
  if (bitmap != nullptr) {
    status = CopyCDUpdated(bitmap->data, bitmap->signature, bitmap->length, writer);
  } else {
    uint16_t width = kDefaultSide;
    uint16_t height = kDefaultSide;
    if (image != nullptr) {
      width = NodeWord(image, kImageWidth);
      height = NodeWord(image, kImageHeight);
    }
    status = WriteBitmapHeader(width, height, writer);
  }
  if (status == kOk && end != nullptr) status = CopyCDUpdated(end->data, end->signature, end->length, writer);
  return status;
}

// The next segment of the object begins (its leading word is skipped by the
// caller). False once every segment has been read.
bool NextSegment(StorageReadContext *context) {
  ++context->segmentIndex;
  if (context->segmentIndex >= context->segmentCount) {
    context->finished = true;
    return false;
  }
  context->segmentRemaining = context->segmentSizes[context->segmentIndex];
  return true;
}

// Reads as much of the pending bytes as forms whole parts of the object.
ZarnoStatus ReadPending(StorageReadContext *context) {
  std::string &bytes = context->pending;
  size_t at = 0;
  ZarnoStatus status = kOk;
  while (!context->finished) {
    const size_t available = bytes.size() - at;
    if (context->firstPiece) {
      if (available < 2) break;
      const uint16_t count = ReadU16(bytes.data(), at);
      if (count == 0 || count > kMaxSegments) return kStatusArgument;
      const size_t prefix = 2 + 2 * static_cast<size_t>(count) + 2;  // count, sizes, first leading word
      if (available < prefix) break;
      context->segmentCount = count;
      context->segmentSizes.clear();
      for (uint16_t i = 0; i < count; ++i) {
        const uint16_t size = ReadU16(bytes.data(), at + 2 + 2 * static_cast<size_t>(i));
        if (size < 2) return kStatusRecordDamaged;
        context->segmentSizes.push_back(size);
      }
      at += prefix;
      context->firstPiece = false;
      context->segmentIndex = 0;
      context->segmentRemaining = context->segmentSizes[0];
      continue;
    }
    if (context->segmentRemaining <= 2) {
      if (!NextSegment(context)) break;
      context->leadWordPending = true;
      continue;
    }
    if (context->leadWordPending) {
      if (available < 2) break;
      at += 2;
      context->leadWordPending = false;
      continue;
    }
    const char *data = bytes.data() + at;
    uint32_t remaining = static_cast<uint32_t>(available);
    status = GetRecordFromCDData(context, &data, &remaining);
    if (status == kStatusArgument) {
      // The record runs past what has arrived: it waits for the next piece.
      status = kOk;
      break;
    }
    if (status != kOk) return status;
    at = static_cast<size_t>(data - bytes.data());
  }
  bytes.erase(0, at);
  return status;
}

}  // namespace

ZarnoStatus GetRecordFromCDData(StorageReadContext *context, const char **data, uint32_t *remaining) {
  if (context == nullptr || data == nullptr || remaining == nullptr || *data == nullptr || *remaining == 0) {
    return kStatusArgument;
  }
  CDRecordHeader header;
  if (!ReadCDHeader(*data, *remaining, &header)) return kStatusArgument;
  uint32_t length = 0;
  uint16_t signature = 0;
  const ZarnoStatus status = GetBodyRecord(*data, &length, &signature);
  if (status != kOk) return kStatusRecordDamaged;
  if (header.length < header.size || header.length > kMaxRecordLength) return kStatusRecordDamaged;
  const uint32_t padded = static_cast<uint32_t>(PaddedRecordLength(header.length));
  // A record never runs past its segment.
  if (padded + 2 > context->segmentRemaining) return kStatusRecordDamaged;
  if (padded > *remaining) {
    *remaining = padded;
    return kStatusArgument;
  }
  const ZarnoStatus written = CopyCDUpdated(*data, header.signature, header.length, context->writer);
  if (written != kOk) return written;
  context->segmentRemaining -= padded;
  *data += padded;
  *remaining -= padded;
  return kOk;
}

ZarnoStatus ConvertCDStorageToCDRecords_Fragment(const void *data, uint32_t length, void *context) {
  auto *reading = static_cast<StorageReadContext *>(context);
  if (reading == nullptr) return kStatusArgument;
  if (data == nullptr || length == 0 || reading->finished) return kOk;
  // Pieces of any size: what a piece leaves unfinished waits for the next.
  reading->pending.append(static_cast<const char *>(data), length);
  return ReadPending(reading);
}

ZarnoStatus ConvertCDStorageToCDRecords(ChunkProcessState *state, const char *name, CDRecordNode *link, int flag) {
  (void)link;
  (void)flag;
  if (state == nullptr || name == nullptr || state->writer.item == nullptr) return kStatusBadDefinition;
  const NotesHandle note = state->writer.item->noteHandle;
  FileAttachmentInfo found;
  const ZarnoStatus walk = FindFileAttachment(note, name, &found);
  if (walk == kStatusItemNotFound) return kStatusBadDefinition;
  if (walk != kOk) return walk;
  StorageReadContext reading;
  reading.writer = &state->writer;
  NotesStatus status = NotesReadFileData(note, found.item, nullptr, 0, ConvertCDStorageToCDRecords_Fragment, &reading);
  if (status != 0) return static_cast<ZarnoStatus>(status);
  // An object that ends before its last segment keeps its attachment.
  if (!reading.finished) return kStatusRecordDamaged;
  // The attachment goes once the item holds the records again.
  state->removedAttachments.push_back(AttachmentReference{false, found.name});
  return kOk;
}

ZarnoStatus ConvertCDRecordsToCDStorage(ChunkProcessState *state, const CDRecordNode *first,
                                        const CDRecordNode *last) {
  if (state == nullptr || first == nullptr || last == nullptr || state->writer.item == nullptr) {
    return kStatusNoMemory;
  }
  ZarnoRTItem *item = state->writer.item;
  const NotesHandle note = item->noteHandle;
  NotesHandle db = item->databaseHandle;
  if (db == 0) NotesGetNoteInfo(note, NOTES_INFO_DB, &db);

  std::string name;
  if (!ChooseObjectName(note, &name)) return kStatusNoGraphicName;

  const std::vector<const CDRecordNode *> nodes = RangeOf(first, last);
  const std::vector<uint32_t> sizes = SegmentSizes(nodes);
  if (sizes.empty()) return kStatusNoMemory;
  if (sizes.size() > kMaxSegments) return kStatusArgument;
  uint64_t total = 2 * (static_cast<uint64_t>(sizes.size()) + 1);
  for (uint32_t size : sizes) total += size;
  if (total > 0x7FFFFFFFu) return kStatusArgument;
  const uint32_t objectSize = static_cast<uint32_t>(total);

  uint32_t objectId = 0;
  NotesStatus status = NotesAllocateObject(db, objectSize, 1, 0, &objectId);
  if (status != 0) return Masked(status);

  // The object's content is written before any item names it.
  NotesHandle buffer = 0;
  status = NotesAllocateMemory(0, objectSize, &buffer);
  char *bytes = status == 0 ? static_cast<char *>(NotesLockMemory(buffer)) : nullptr;
  if (bytes == nullptr) {
    if (buffer != 0) NotesFreeMemory(buffer);
    NotesFreeObject(db, objectId);
    return status != 0 ? Masked(status) : kStatusNoMemory;
  }
  std::memset(bytes, 0, objectSize);
  size_t at = 0;
  WriteU16(bytes, at, static_cast<uint16_t>(sizes.size()));
  at += 2;
  for (uint32_t size : sizes) {
    WriteU16(bytes, at, static_cast<uint16_t>(size));
    at += 2;
  }
  size_t segment = 0;
  uint32_t used = 0;
  for (const CDRecordNode *node : nodes) {
    const size_t padded = PaddedRecordLength(node->length);
    if (used == 0 || used + padded > sizes[segment]) {
      if (used != 0) ++segment;
      WriteU16(bytes, at, kSegmentLeadWord);
      at += 2;
      used = 2;
    }
    std::memcpy(bytes + at, node->data, node->length);  // the pad byte stays 0
    at += padded;
    used += static_cast<uint32_t>(padded);
  }
  NotesUnlockMemory(buffer);
  status = NotesWriteObject(db, objectId, buffer, 0, objectSize);
  NotesFreeMemory(buffer);
  if (status != 0) {
    NotesFreeObject(db, objectId);
    return Masked(status);
  }

  FileAttachmentInfo fields;
  fields.objectType = 0;
  fields.objectId = objectId;
  fields.hostType = kHostTypeStored;
  fields.fileSize = objectSize;
  status = AppendFileAttachmentItem(note, fields, name.c_str());
  if (status != 0) {
    NotesFreeObject(db, objectId);
    return Masked(status);
  }

  const ZarnoStatus written = WriteReplacement(nodes, name, &state->writer);
  if (written != kOk) {
    // The item keeps the picture inline; nothing names the object.
    DetachFileAttachment(note, name);
    NotesFreeObject(db, objectId);
    return written;
  }
  state->createdAttachments.push_back(AttachmentReference{false, name});
  return kOk;
}
