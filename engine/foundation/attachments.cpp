// The first attachment's name and attachments made from memory buffers.
#include <cstring>

#include "corvel/attachments.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/database_helpers.h"

namespace {

// Object class passed to NotesAllocateObject when a file object is created.
constexpr uint16_t kObjectClassFile = 1;

// Walk predicate: `context` points to the uint32_t object id being searched for.
bool HasObjectId(const corvel::FileAttachmentInfo &attachment, void *context) {
  return attachment.objectId == *static_cast<const uint32_t *>(context);
}

// Removes the "$FILE" item whose file object names `objectId`.
void RemoveAppendedItem(NotesHandle note, uint32_t objectId) {
  corvel::FileAttachmentInfo found;
  // If no item names the object, nothing is detached.
  if (corvel::WalkFileAttachments(note, HasObjectId, &objectId, &found) == corvel::kOk) {
    NotesDetachFile(note, found.item);
  }
}

// Copies the data into platform memory and writes it into the object.
NotesStatus WriteObjectData(NotesHandle db, uint32_t objectId, const void *data, size_t length) {
  // A zero length writes nothing and succeeds.
  if (length == 0) return 0;
  NotesHandle block = 0;
  // The platform block is locked, filled, unlocked and then written. It is freed on every path
  // after allocation.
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
  // The output is emptied first, so a failed lookup leaves an empty string.
  if (output != nullptr && capacity > 0) output[0] = '\0';
  corvel::FileAttachmentInfo found;
  const ZarnoStatus status = corvel::FindFileAttachment(note, nullptr, &found);
  if (status == corvel::kOk && output != nullptr) corvel::BoundedCopy(output, capacity, found.name);
  return status;
}

// Allocates the object, appends its $FILE item, then writes the data. A failed write detaches the
// item, and any failure frees the object. Statuses are masked to their low 14 bits.
ZarnoStatus CreateAttachmentBackendFromBuffer(NotesHandle db, NotesHandle note, const char *fileName,
                                              const void *data, size_t dataLength) {
  if (fileName == nullptr || (data == nullptr && dataLength > 0)) return corvel::kStatusBadDefinition;
  size_t nameLength = std::strlen(fileName);
  // An item value (type word, record, name) must fit 16 bits, an object 32.
  if (nameLength > 0xFFFF - corvel::kFileValueHeaderSize || dataLength > UINT32_MAX) return corvel::kStatusBadDefinition;

  uint32_t objectId = 0;
  NotesStatus status = NotesAllocateObject(db, static_cast<uint32_t>(dataLength), kObjectClassFile, 0, &objectId);
  if (status != 0) return static_cast<ZarnoStatus>(status & 0x3FFF);

  corvel::FileAttachmentInfo fields;
  fields.objectId = objectId;
  fields.fileSize = static_cast<uint32_t>(dataLength);
  status = corvel::AppendFileAttachmentItem(note, fields, fileName);
  if (status == 0) {
    status = WriteObjectData(db, objectId, data, dataLength);
    if (status != 0) RemoveAppendedItem(note, objectId);
  }
  if (status != 0) NotesFreeObject(db, objectId);
  return static_cast<ZarnoStatus>(status & 0x3FFF);
}
