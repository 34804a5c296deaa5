// The first attachment's name and attachments made from memory buffers.
#include <cstring>

#include "corvel/attachments.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/database_helpers.h"

namespace {

constexpr char kFileItem[] = "$FILE";
constexpr uint16_t kFileItemNameLength = 5;
constexpr uint16_t kFileObjectKind = 58;
constexpr uint16_t kFileItemFlags = 7;
constexpr uint16_t kObjectTypeFile = 1;
// File-object record: object id at 2, file-name length at 6, file size at 16;
// the name follows the record inside a "$FILE" value (after the value's
// data-type word).
constexpr size_t kFileObjectSize = NOTES_SIZE_FILE_OBJECT;
constexpr size_t kObjectIdOffset = 2;
constexpr size_t kNameLengthOffset = 6;
constexpr size_t kFileSizeOffset = 16;
constexpr size_t kValueHeaderSize = 2 + kFileObjectSize;

bool HasObjectId(const corvel::FileAttachmentInfo &attachment, void *context) {
  return attachment.objectId == *static_cast<const uint32_t *>(context);
}

// Removes the "$FILE" item whose file object names `objectId`.
void RemoveAppendedItem(NotesHandle note, uint32_t objectId) {
  corvel::FileAttachmentInfo found;
  if (corvel::WalkFileAttachments(note, HasObjectId, &objectId, &found) == corvel::kOk) {
    NotesDetachFile(note, found.item);
  }
}

// Copies the data into platform memory and writes it into the object.
NotesStatus WriteObjectData(NotesHandle db, uint32_t objectId, const void *data, size_t length) {
  if (length == 0) return 0;
  NotesHandle block = 0;
  NotesStatus status = NotesAllocateMemory(0, static_cast<uint32_t>(length), &block);
  if (status != 0) return status;
  void *target = NotesLockMemory(block);
  if (target == nullptr) {
    NotesFreeMemory(block);
    return NOTES_ERR_NO_MEMORY;
  }
  std::memcpy(target, data, length);
  NotesUnlockMemory(block);
  status = NotesWriteObject(db, objectId, block, 0, static_cast<uint32_t>(length));
  NotesFreeMemory(block);
  return status;
}

}  // namespace

ZarnoStatus GetFirstFileAttachmentName(NotesHandle note, char *output, size_t capacity) {
  if (output != nullptr && capacity > 0) output[0] = '\0';
  corvel::FileAttachmentInfo found;
  const ZarnoStatus status = corvel::FindFileAttachment(note, nullptr, &found);
  if (status == corvel::kOk && output != nullptr) corvel::BoundedCopy(output, capacity, found.name);
  return status;
}

ZarnoStatus CreateAttachmentBackendFromBuffer(NotesHandle db, NotesHandle note, const char *fileName,
                                              const void *data, size_t dataLength) {
  if (fileName == nullptr || (data == nullptr && dataLength > 0)) return corvel::kStatusBadDefinition;
  size_t nameLength = std::strlen(fileName);
  // An item value (type word, record, name) must fit 16 bits, an object 32.
  if (nameLength > 0xFFFF - kValueHeaderSize || dataLength > UINT32_MAX) return corvel::kStatusBadDefinition;

  uint32_t objectId = 0;
  NotesStatus status = NotesAllocateObject(db, static_cast<uint32_t>(dataLength), kObjectTypeFile, 0, &objectId);
  if (status != 0) return static_cast<ZarnoStatus>(status & 0x3FFF);

  size_t valueLength = kValueHeaderSize + nameLength;
  NotesHandle valueBuffer = 0;
  status = NotesAllocateMemory(0, static_cast<uint32_t>(valueLength), &valueBuffer);
  char *value = status == 0 ? static_cast<char *>(NotesLockMemory(valueBuffer)) : nullptr;
  if (value == nullptr) {
    if (status == 0) status = NOTES_ERR_NO_MEMORY;
    if (valueBuffer != 0) NotesFreeMemory(valueBuffer);
    NotesFreeObject(db, objectId);
    return static_cast<ZarnoStatus>(status & 0x3FFF);
  }
  uint8_t record[kFileObjectSize] = {};
  corvel::WriteU32(record, kObjectIdOffset, objectId);
  corvel::WriteU16(record, kNameLengthOffset, static_cast<uint16_t>(nameLength));
  // Readers take the attachment's length from here.
  corvel::WriteU32(record, kFileSizeOffset, static_cast<uint32_t>(dataLength));
  corvel::WriteU16(value, 0, NOTES_TYPE_OBJECT);
  char *position = value + 2;
  NotesWriteCanonical(&position, kFileObjectKind, record, 1);
  std::memcpy(value + kValueHeaderSize, fileName, nameLength);
  NotesUnlockMemory(valueBuffer);

  // The value is copied into the note (no take-over), so it is ours to free.
  status = NotesAppendFileItem(note, kFileItemFlags, kFileItem, kFileItemNameLength, valueBuffer,
                               static_cast<uint32_t>(valueLength), 0);
  if (status == 0) {
    status = WriteObjectData(db, objectId, data, dataLength);
    if (status != 0) RemoveAppendedItem(note, objectId);
  }
  NotesFreeMemory(valueBuffer);
  if (status != 0) NotesFreeObject(db, objectId);
  return static_cast<ZarnoStatus>(status & 0x3FFF);
}
