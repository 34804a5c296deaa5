// File attachments: the one walk over a note's "$FILE" items and the
// functions that find, describe, extract and copy attachments through it.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "corvel/attachments.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/chunk_tables.h"
#include "foundation/folder_files.h"

namespace corvel {
namespace {

constexpr char kFileItem[] = "$FILE";
// Lookups pass this length instead of measuring kFileItem, so it must match the name's length.
constexpr uint16_t kFileItemNameLength = 5;
constexpr uint16_t kFileObjectKind = 58;
constexpr uint16_t kFileItemFlags = 7;
constexpr uint16_t kObjectClassFile = 1;
// File object (host form, 36 bytes): object type 0, object id 2, name length
// 6, host type 8, compression 10, attributes 12, flags 14, file size 16,
// created 20, modified 28.
constexpr size_t kFileObjectSize = NOTES_SIZE_FILE_OBJECT;
constexpr size_t kObjectTypeOffset = 0;
constexpr size_t kObjectIdOffset = 2;
constexpr size_t kNameLengthOffset = 6;
constexpr size_t kHostTypeOffset = 8;
constexpr size_t kCompressionOffset = 10;
constexpr size_t kAttributesOffset = 12;
constexpr size_t kFlagsOffset = 14;
constexpr size_t kFileSizeOffset = 16;
constexpr size_t kCreatedOffset = 20;
constexpr size_t kModifiedOffset = 28;
// The name bytes begin at this offset; the 2-byte type word and the canonical file object come
// before them.
constexpr size_t kValueHeaderSize = kFileValueHeaderSize;
// Names of this length or longer get the short "att<n>" candidate form in CandidateName.
constexpr size_t kLongNameLength = 24;

NotesTime ReadTime(const uint8_t *record, size_t offset) {
  return NotesTime{ReadU32(record, offset), ReadU32(record, offset + 4)};
}

void WriteTime(uint8_t *record, size_t offset, const NotesTime &time) {
  WriteU32(record, offset, time.low);
  WriteU32(record, offset + 4, time.high);
}

// Reads one "$FILE" value into `out`; false when it is too short to hold a
// file object. The stored name length is trusted only as far as the value.
bool ReadFileValue(NotesBlockRef value, uint32_t valueLength, FileAttachmentInfo *out) {
  // The whole pool is locked and the value found at its block offset; it is unlocked on both paths
  // below.
  char *bytes = static_cast<char *>(NotesLockMemory(value.pool));
  if (bytes == nullptr) return false;
  bytes += value.block;
  bool read = false;
  if (valueLength >= kValueHeaderSize) {
    uint8_t record[kFileObjectSize];
    // The file object starts after the 2-byte type word and is converted from canonical form into
    // the host record.
    char *position = bytes + 2;
    NotesReadCanonical(&position, kFileObjectKind, record, 1);
    out->objectType = ReadU16(record, kObjectTypeOffset);
    out->objectId = ReadU32(record, kObjectIdOffset);
    out->hostType = ReadU16(record, kHostTypeOffset);
    out->compression = ReadU16(record, kCompressionOffset);
    out->attributes = ReadU16(record, kAttributesOffset);
    out->fileFlags = ReadU16(record, kFlagsOffset);
    out->fileSize = ReadU32(record, kFileSizeOffset);
    out->created = ReadTime(record, kCreatedOffset);
    out->modified = ReadTime(record, kModifiedOffset);
    size_t length = ReadU16(record, kNameLengthOffset);
    const size_t available = valueLength - kValueHeaderSize;
    // Example: a stored length of 40 in a value with only 10 bytes after the header is cut to 10.
    if (length > available) length = available;
    out->nameLength = length;
    // The name is kept whole or not at all: a cut name would match wrongly.
    if (length < sizeof out->name) {
      std::memcpy(out->name, bytes + kValueHeaderSize, length);
      out->name[length] = '\0';
    } else {
      out->name[0] = '\0';
    }
    read = true;
  }
  NotesUnlockMemory(value.pool);
  return read;
}

bool MatchName(const FileAttachmentInfo &attachment, void *context) {
  const char *name = static_cast<const char *>(context);
  // A null or empty name matches the first readable attachment, which is how the nullptr lookups
  // below pick the first one.
  return name == nullptr || name[0] == '\0' || AttachmentNameMatches(attachment, name);
}

NotesStatus WriteObjectFromBuffer(NotesHandle db, uint32_t objectId, NotesHandle data, uint32_t size) {
  // Nothing is written for an empty object, and that counts as success.
  if (size == 0) return 0;
  return NotesWriteObject(db, objectId, data, 0, size);
}

// Forms candidate `counter` of a taken name into `out`; false when it does
// not fit 255 characters.
bool CandidateName(const char *name, uint32_t counter, char *out) {
  const char *dot = std::strrchr(name, '.');
  const char *extension = dot != nullptr ? dot : "";
  const size_t stemLength = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
  // The buffer is twice the stored size so snprintf reports the full length, which the check below
  // compares with kAttachmentStoredNameSize.
  char candidate[2 * kAttachmentStoredNameSize];
  int written = 0;
  if (std::strlen(name) >= kLongNameLength) {
    written = std::snprintf(candidate, sizeof candidate, "att%" PRIu32 "%s", counter, extension);
  } else {
    written = std::snprintf(candidate, sizeof candidate, "%.*s_%" PRIu32 "%s", static_cast<int>(stemLength), name,
                            counter, extension);
  }
  if (written <= 0 || static_cast<size_t>(written) >= kAttachmentStoredNameSize) return false;
  std::memcpy(out, candidate, static_cast<size_t>(written) + 1);
  return true;
}

}  // namespace

// Builds the value in a temporary buffer as type word, canonical file object and name bytes
// without a terminator; the name length lives in the object.
NotesStatus AppendFileAttachmentItem(NotesHandle note, const FileAttachmentInfo &fields, const char *name) {
  const size_t nameLength = name != nullptr ? std::strlen(name) : 0;
  // An item value (type word, record, name) must fit 16 bits.
  if (name == nullptr || nameLength > 0xFFFF - kValueHeaderSize) return NOTES_ERR_ARGUMENT;
  const size_t valueLength = kValueHeaderSize + nameLength;
  NotesHandle valueBuffer = 0;
  NotesStatus status = NotesAllocateMemory(0, static_cast<uint32_t>(valueLength), &valueBuffer);
  char *value = status == 0 ? static_cast<char *>(NotesLockMemory(valueBuffer)) : nullptr;
  if (value == nullptr) {
    if (valueBuffer != 0) NotesFreeMemory(valueBuffer);
    // An allocation failure returns its own status, a lock failure returns NOTES_ERR_NO_MEMORY.
    return status != 0 ? status : NOTES_ERR_NO_MEMORY;
  }
  uint8_t record[kFileObjectSize] = {};
  WriteU16(record, kObjectTypeOffset, fields.objectType);
  WriteU32(record, kObjectIdOffset, fields.objectId);
  WriteU16(record, kNameLengthOffset, static_cast<uint16_t>(nameLength));
  WriteU16(record, kHostTypeOffset, fields.hostType);
  WriteU16(record, kCompressionOffset, fields.compression);
  WriteU16(record, kAttributesOffset, fields.attributes);
  WriteU16(record, kFlagsOffset, fields.fileFlags);
  // Readers take the attachment's length from here.
  WriteU32(record, kFileSizeOffset, fields.fileSize);
  WriteTime(record, kCreatedOffset, fields.created);
  WriteTime(record, kModifiedOffset, fields.modified);
  WriteU16(value, 0, NOTES_TYPE_OBJECT);
  char *position = value + 2;
  NotesWriteCanonical(&position, kFileObjectKind, record, 1);
  std::memcpy(value + kValueHeaderSize, name, nameLength);
  NotesUnlockMemory(valueBuffer);
  // The value is copied into the note (no take-over), so it is ours to free.
  status = NotesAppendFileItem(note, kFileItemFlags, kFileItem, kFileItemNameLength, valueBuffer,
                               static_cast<uint32_t>(valueLength), 0);
  NotesFreeMemory(valueBuffer);
  return status;
}

bool AttachmentNameMatches(const FileAttachmentInfo &attachment, const char *name) {
  if (name == nullptr) return false;
  const size_t length = std::strlen(name);
  // A name that was too long to keep is never matched: its length equals nameLength only when it
  // is too big for the buffer, which the second test rejects.
  return length == attachment.nameLength && length < sizeof attachment.name &&
         AsciiCompareNoCaseN(attachment.name, name, length) == 0;
}

// Visits the "$FILE" items in order; values too short to read are skipped without a visit, the
// first one the visitor accepts is copied to *found, and otherwise the status that ended the
// search is returned.
ZarnoStatus WalkFileAttachments(NotesHandle note, FileAttachmentVisitor visit, void *context, FileAttachmentInfo *found) {
  FileAttachmentInfo current;
  NotesStatus status = NotesFindItem(note, kFileItem, kFileItemNameLength, &current.item, nullptr, &current.value,
                                     &current.valueLength);
  while (status == 0) {
    if (ReadFileValue(current.value, current.valueLength, &current) && visit(current, context)) {
      if (found != nullptr) *found = current;
      return kOk;
    }
    // The next search starts from the item just seen, so each item is visited once.
    status = NotesFindNextItem(note, current.item, kFileItem, kFileItemNameLength, &current.item, nullptr,
                               &current.value, &current.valueLength);
  }
  return static_cast<ZarnoStatus>(status);
}

ZarnoStatus FindFileAttachment(NotesHandle note, const char *name, FileAttachmentInfo *found) {
  // The const_cast only carries the name through the void pointer; MatchName only reads it.
  return WalkFileAttachments(note, MatchName, const_cast<char *>(name), found);
}

ZarnoStatus AttachmentStatus(NotesHandle note, const char *name, FileAttachmentInfo *found) {
  // Both an empty name and a missing attachment map to kStatusBadDefinition; other errors pass
  // through.
  if (name == nullptr || name[0] == '\0') return kStatusBadDefinition;
  const ZarnoStatus status = FindFileAttachment(note, name, found);
  return status == kStatusItemNotFound ? kStatusBadDefinition : status;
}

void DetachFileAttachment(NotesHandle note, const std::string &name) {
  FileAttachmentInfo found;
  // An empty name is skipped, since FindFileAttachment would otherwise match and detach the first
  // attachment.
  if (!name.empty() && FindFileAttachment(note, name.c_str(), &found) == kOk) NotesDetachFile(note, found.item);
}

}  // namespace corvel

using namespace corvel;

int FileAttachmentExistsFromInternal(NotesHandle note, char *name, size_t capacity, int flag) {
  if (name == nullptr) return 0;
  FileAttachmentInfo found;
  // An empty name with a nonzero flag asks for the first attachment, whose name is written back
  // into the caller's buffer.
  if (name[0] == '\0') {
    if (flag == 0 || FindFileAttachment(note, nullptr, &found) != kOk) return 0;
    BoundedCopy(name, capacity, found.name);
    return 1;
  }
  return FindFileAttachment(note, name, &found) == kOk ? 1 : 0;
}

// Unlike FileAttachmentExistsFromInternal, an empty name never falls back to the first attachment.
ZarnoStatus ExternalFileNameFromInternal(NotesHandle note, const char *name, char *output, size_t capacity) {
  if (name == nullptr || name[0] == '\0') return kStatusItemNotFound;
  FileAttachmentInfo found;
  const ZarnoStatus status = FindFileAttachment(note, name, &found);
  if (status == kOk && output != nullptr) BoundedCopy(output, capacity, found.name);
  return status;
}

ZarnoStatus FileSizeFromInternal(NotesHandle db, NotesHandle note, const char *name, uint32_t *size, int flag) {
  if (size == nullptr) return kOk;
  if (name == nullptr || name[0] == '\0') return kStatusItemNotFound;
  FileAttachmentInfo found;
  ZarnoStatus status = FindFileAttachment(note, name, &found);
  if (status != kOk) return status;
  // Flag 0 uses the size recorded in the item; any other flag asks the database for the object's
  // size.
  if (flag == 0) {
    *size = found.fileSize;
    return kOk;
  }
  return static_cast<ZarnoStatus>(NotesGetObjectSize(db, found.objectId, found.objectType, size));
}

ZarnoStatus FileTimeDateFromInternal(NotesHandle note, const char *name, NotesTime *time, int flag) {
  if (time == nullptr) return kOk;
  if (name == nullptr || name[0] == '\0') return kStatusItemNotFound;
  FileAttachmentInfo found;
  const ZarnoStatus status = FindFileAttachment(note, name, &found);
  // A nonzero flag gives the created time, zero the modified time.
  if (status == kOk) *time = flag != 0 ? found.created : found.modified;
  return status;
}

ZarnoStatus ExtractFileGivenName(NotesHandle note, const char *name, const char *path) {
  if (name == nullptr || name[0] == '\0' || path == nullptr) return kStatusItemNotFound;
  FileAttachmentInfo found;
  const ZarnoStatus status = FindFileAttachment(note, name, &found);
  if (status != kOk) return status;
  return static_cast<ZarnoStatus>(NotesExtractFile(note, found.item, path, nullptr));
}

namespace {

// Carries the note and item through the void context of WriteFileIntoFolder to FillWithAttachment.
struct AttachmentData {
  NotesHandle note;
  NotesBlockRef item;
};

// Appends one piece of the attachment's data to the open file.
NotesStatus WriteFileDataPiece(const void *data, uint32_t length, void *context) {
  // The context is the descriptor; a failed write returns kStatusFileWrite to NotesReadFileData.
  return WriteWhole(*static_cast<const int *>(context), data, length) ? 0 : kStatusFileWrite;
}

ZarnoStatus FillWithAttachment(int descriptor, void *context) {
  const AttachmentData *attachment = static_cast<const AttachmentData *>(context);
  // &descriptor points at this parameter, which stays valid for the whole NotesReadFileData call.
  return static_cast<ZarnoStatus>(
      NotesReadFileData(attachment->note, attachment->item, nullptr, 0, WriteFileDataPiece, &descriptor));
}

}  // namespace

ZarnoStatus ExtractFileIntoFolder(NotesHandle note, const char *name, int folder, const char *fileName) {
  if (name == nullptr || name[0] == '\0' || fileName == nullptr) return kStatusItemNotFound;
  // The file name must be a single level so the file stays inside the folder descriptor.
  if (folder < 0 || !IsOneLevelName(fileName)) return kStatusFileNotCreated;
  FileAttachmentInfo found;
  const ZarnoStatus status = FindFileAttachment(note, name, &found);
  if (status != kOk) return status;
  AttachmentData attachment{note, found.item};
  return WriteFileIntoFolder(folder, fileName, FillWithAttachment, &attachment);
}

ZarnoStatus ExtractFirstFileCopyingName(NotesHandle note, const char *folder, char *path, size_t capacity) {
  if (folder == nullptr || path == nullptr || capacity == 0) return kStatusBadDefinition;
  path[0] = '\0';
  FileAttachmentInfo found;
  const ZarnoStatus status = FindFileAttachment(note, nullptr, &found);
  if (status != kOk) return status;
  // Only the stored name's last part: a name such as "../x" or "C:\x" must
  // not lead outside the folder.
  const char *base = found.name;
  // Example: "dir/sub\\x.txt" gives "x.txt" and "C:name" gives "name".
  for (const char *p = found.name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  }
  if (base[0] == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return kStatusBadDefinition;
  const size_t folderLength = std::strlen(folder);
  const size_t baseLength = std::strlen(base);
  // The folder is joined as given with no separator added, so "out" and "x.txt" give "outx.txt";
  // the check leaves room for the terminator.
  if (folderLength + baseLength >= capacity) return kStatusBadDefinition;
  std::memcpy(path, folder, folderLength);
  std::memcpy(path + folderLength, base, baseLength + 1);
  return static_cast<ZarnoStatus>(NotesExtractFile(note, found.item, path, nullptr));
}

namespace {

// CopyAttachmentBackend, writing the target only with `writeTarget`.
ZarnoStatus CopyAttachment(NotesHandle db, NotesHandle source, NotesHandle target, const char *name, char *newName,
                           bool writeTarget) {
  // Steps: pick a free name on the target, copy the object data into a new object, append the
  // item, then save when asked, undoing the object and item on failure.
  if (name == nullptr || name[0] == '\0' || newName == nullptr) return kStatusBadDefinition;
  FileAttachmentInfo original;
  if (FindFileAttachment(source, name, &original) != kOk) return kStatusBadDefinition;

  char chosen[kAttachmentStoredNameSize];
  BoundedCopy(chosen, sizeof chosen, original.name);
  FileAttachmentInfo taken;
  // The original name is tried first, then counters from 2: if "a.txt" and "a_2.txt" are taken,
  // "a_3.txt" is chosen; more than kAttachmentCopyTries counters, or a candidate that does not
  // fit, ends the copy.
  for (uint32_t counter = 2; FindFileAttachment(target, chosen, &taken) == kOk; ++counter) {
    if (counter > kAttachmentCopyTries || !CandidateName(original.name, counter, chosen)) return kStatusBadDefinition;
  }
  NotesHandle data = 0;
  NotesStatus status = NotesReadObject(db, original.objectId, 0, UINT32_MAX, &data);
  // Every Notes failure in this function is masked with 0x3FFF before it is returned.
  if (status != 0) return static_cast<ZarnoStatus>(status & 0x3FFF);
  uint32_t size = 0;
  status = NotesGetObjectSize(db, original.objectId, original.objectType, &size);
  uint32_t objectId = 0;
  if (status == 0) status = NotesAllocateObject(db, size, kObjectClassFile, 0, &objectId);
  // The data goes into the new object before any item names it, so that a
  // failure never leaves a saved "$FILE" item without its data.
  if (status == 0) status = WriteObjectFromBuffer(db, objectId, data, size);
  // The read buffer is freed on every path once the read succeeded, whatever the later steps
  // returned.
  NotesFreeMemory(data);
  if (status != 0) {
    if (objectId != 0) NotesFreeObject(db, objectId);
    return static_cast<ZarnoStatus>(status & 0x3FFF);
  }

  // The new item copies every recorded field of the original except the object id; the name is
  // passed separately.
  FileAttachmentInfo fields = original;
  fields.objectId = objectId;
  status = AppendFileAttachmentItem(target, fields, chosen);
  if (status == 0 && writeTarget) {
    status = NotesUpdateNote(target, 1);
    if (status != 0) {
      FileAttachmentInfo appended;
      // Only the item carrying this copy's new object id is detached, so an attachment of the same
      // name that was not made here is left alone.
      if (FindFileAttachment(target, chosen, &appended) == kOk && appended.objectId == objectId) {
        NotesDetachFile(target, appended.item);
      }
    }
  }
  // Covers both a failed append and a failed save; the new object is freed so it is not left
  // without an item.
  if (status != 0) {
    NotesFreeObject(db, objectId);
    return static_cast<ZarnoStatus>(status & 0x3FFF);
  }
  // newName must hold kAttachmentStoredNameSize bytes.
  BoundedCopy(newName, kAttachmentStoredNameSize, chosen);
  return kOk;
}

}  // namespace

ZarnoStatus CopyAttachmentBackend(NotesHandle db, NotesHandle source, NotesHandle target, const char *name,
                                  char *newName) {
  // The target note is saved after the item is appended.
  return CopyAttachment(db, source, target, name, newName, true);
}

ZarnoStatus corvel::CopyAttachmentUnsaved(NotesHandle db, NotesHandle source, NotesHandle target, const char *name,
                                          char *newName) {
  // The item is appended to the target in memory only; saving the note is left to the caller.
  return CopyAttachment(db, source, target, name, newName, false);
}
