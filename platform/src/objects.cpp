// Stored objects, file attachments ("$FILE") and embedded-object storage
// ("$OBJSTORE", "$OLEOBJINFO"). Object bytes are stored exactly as written,
// never compressed.
#include "note.h"
#include "record_bytes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using namespace standin;

namespace {

// Item flags given to every item StoreFileItem appends, both plain attachments and $OBJSTORE
// items.
constexpr uint16_t kFileItemFlags = 7;
// Host-type word written into each file object BuildFileValue makes; ParseFileValue never reads it
// back.
constexpr uint16_t kHostType = 0x0800;
// Object-type word of a plain attachment made by NotesAttachFile; NotesCreateEmbeddedObject stores
// kObjectTypeStorage instead.
constexpr uint16_t kObjectTypeFile = 0;
constexpr uint16_t kObjectTypeStorage = 1;
// Chunk size NotesReadFileData uses when the StandInFileDataPiece setting is missing, zero or
// negative. A 150000-byte file then reaches the callback as 65536, 65536 and 18928 bytes.
constexpr uint32_t kDefaultPiece = 65536;
// Item names as stored; callers pass sizeof minus one, so the terminating NUL is not part of the
// name.
const char kStorageItem[] = "$OBJSTORE";
const char kInfoItem[] = "$OLEOBJINFO";

// $OLEOBJINFO record (word form, signature 0xFFC1): 48 fixed bytes, then
// the object name, then the file name.
constexpr uint16_t kInfoSignature = 0xFFC1;
// In the fixed part, offsets 0, 2, 4 and 6 hold the signature, record length, object-name length
// and file-name length. NotesCreateEmbeddedObject also fills offsets 12 to 27 and the words at 30
// and 32.
constexpr size_t kInfoFixed = 48;

// Only turns backslashes into forward slashes, so Windows-style paths open here. A relative path
// stays relative to the working directory, not to the data directory.
std::string LocalPath(const char *path) {
  std::string p = path;
  for (char &c : p)
    if (c == '\\') c = '/';
  return p;
}

// Reads a regular file in 64 KiB chunks; a directory or other non-regular file fails with
// NOTES_ERR_FILE_OPEN. Reading stops once more than 0xFFFFFFFF bytes are gathered, because sizes
// go into 32-bit file-object fields. That case and any read error give NOTES_ERR_FILE_IO. modified
// is set only on success.
NotesStatus ReadWholeFile(const std::string &path, std::string *bytes, time_t *modified) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return NOTES_ERR_FILE_OPEN;
  struct stat st;
  // fstat on the open stream rather than stat on the path, so the check applies to the very file
  // being read.
  if (::fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(file);
    return NOTES_ERR_FILE_OPEN;
  }
  bytes->clear();
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes->append(chunk, n);
    if (bytes->size() > 0xFFFFFFFFu) break;
  }
  bool failed = std::ferror(file) != 0 || bytes->size() > 0xFFFFFFFFu;
  std::fclose(file);
  if (failed) return NOTES_ERR_FILE_IO;
  if (modified != nullptr) *modified = st.st_mtime;
  return 0;
}

// Writes bytes to a new or truncated file; a failed write removes it.
NotesStatus WriteWholeFile(const std::string &path, const char *bytes, size_t size) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return NOTES_ERR_FILE_OPEN;
  // A zero size writes nothing and leaves an empty file. fclose's result counts too, since
  // buffered bytes can fail only when they are flushed.
  bool ok = size == 0 || std::fwrite(bytes, 1, size, file) == size;
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) {
    std::remove(path.c_str());
    return NOTES_ERR_FILE_IO;
  }
  return 0;
}

// The file object and name of a "$FILE" or "$OBJSTORE" value (type word first).
struct FileValue {
  // Read straight from the file object: 0 for an attachment, 1 for storage.
  uint16_t objectType = 0;
  uint32_t objectId = 0;
  // Byte count of the file. The stored object may be longer, and AttachmentBytes trims it to this
  // size.
  uint32_t fileSize = 0;
  std::string name;
};

// Requires the object type word, a whole 36-byte file object and as many name bytes as its length
// word gives. An 8-byte name needs a length of at least 2+36+8=46. Bytes after the name are
// ignored. out is written only once every check has passed.
bool ParseFileValue(const char *data, size_t length, FileValue *out) {
  if (data == nullptr || length < 2 + fileobj::kSize || GetU16(data) != NOTES_TYPE_OBJECT) return false;
  const char *fo = data + 2;
  size_t nameLength = GetU16(fo, fileobj::kNameLength);
  if (2 + fileobj::kSize + nameLength > length) return false;
  out->objectType = GetU16(fo, fileobj::kObjectType);
  out->objectId = GetU32(fo, fileobj::kObjectId);
  out->fileSize = GetU32(fo, fileobj::kFileSize);
  out->name.assign(fo + fileobj::kSize, nameLength);
  return true;
}

// The value of a "$FILE" or "$OBJSTORE" item: WORD 3, file object, name.
std::string BuildFileValue(uint16_t objectType, uint32_t objectId, const std::string &name, uint32_t size,
                           NotesTime modified) {
  // The string starts zeroed, so compression, attributes and flags stay 0. Created and modified
  // both get the same time.
  std::string value(2 + fileobj::kSize, '\0');
  char *fo = value.data() + 2;
  PutU16(value.data(), 0, NOTES_TYPE_OBJECT);
  PutU16(fo, fileobj::kObjectType, objectType);
  PutU32(fo, fileobj::kObjectId, objectId);
  // StoreFileItem checks the whole value against kMaxValueLength before this runs.
  PutU16(fo, fileobj::kNameLength, static_cast<uint16_t>(name.size()));
  PutU16(fo, fileobj::kHostType, kHostType);
  PutU32(fo, fileobj::kFileSize, size);
  PutTime(fo, fileobj::kCreated, modified);
  PutTime(fo, fileobj::kModified, modified);
  value += name;
  return value;
}

// The attachment an item reference names: its note, index and file value.
NotesStatus FindAttachment(NotesHandle note, NotesBlockRef item, Note **owner, size_t *index, FileValue *file) {
  // The handle passed in must name an open note even when the reference names a different one.
  if (FindNote(note) == nullptr) return NOTES_ERR_INVALID_HANDLE;
  // The reference carries its own note; it is normally the one given.
  Note *open = FindNote(item.pool != 0 ? item.pool : note);
  if (open == nullptr) return NOTES_ERR_INVALID_HANDLE;
  // item.block is looked up as an item serial number. An unknown serial and a value that is not a
  // file object both give NOTES_ERR_NOT_ATTACHMENT, and owner and index stay unwritten.
  int at = FindItemBySerial(*open, item.block);
  if (at < 0) return NOTES_ERR_NOT_ATTACHMENT;
  const NoteItem &found = open->items[static_cast<size_t>(at)];
  if (!ParseFileValue(ItemData(found), found.length, file)) return NOTES_ERR_NOT_ATTACHMENT;
  *owner = open;
  *index = static_cast<size_t>(at);
  return 0;
}

// The bytes of an attachment: the file-object size, read from its object.
NotesStatus AttachmentBytes(Note &note, const FileValue &file, std::string *bytes) {
  // ObjectRead returns the whole stored object; the file size from the item then decides how much
  // of it is the file.
  NotesStatus status = ObjectRead(*note.db, file.objectId, bytes);
  if (status != 0) return status;
  // An object shorter than its file object claims is damaged; nothing is cut silently.
  if (bytes->size() < file.fileSize) return NOTES_ERR_FILE_IO;
  // A longer object is trimmed: a 4100-byte object whose file object says 4000 yields 4000 bytes.
  bytes->resize(file.fileSize);
  return 0;
}

// Stores a file as a new object and appends an item that names it.
NotesStatus StoreFileItem(Note &note, const char *itemName, size_t itemNameLength, const std::string &path,
                          const std::string &name, uint16_t objectType, uint16_t *serial) {
  // The name and size checks run before the file is read, so no object is created for a value that
  // could never be stored.
  NotesStatus status = CheckItemName(itemName, itemNameLength);
  if (status != 0) return status;
  if (2 + fileobj::kSize + name.size() > kMaxValueLength) return NOTES_ERR_ITEM_TOO_BIG;
  std::string bytes;
  time_t modified = 0;
  status = ReadWholeFile(path, &bytes, &modified);
  if (status != 0) return status;
  uint32_t objectId = 0;
  status = ObjectCreate(*note.db, 1, bytes.data(), bytes.size(), &objectId);
  if (status != 0) return status;
  std::string value =
      BuildFileValue(objectType, objectId, name, static_cast<uint32_t>(bytes.size()), TimeFromUnix(modified, 0));
  // The leading type word is left off because AppendItemCopy takes the type separately. If the
  // append fails, the new object is freed so that no object is left without an item.
  status = AppendItemCopy(note, kFileItemFlags, itemName, itemNameLength, NOTES_TYPE_OBJECT, value.data() + 2,
                          value.size() - 2, serial);
  if (status != 0) ObjectFree(*note.db, objectId);
  return status;
}

// Keeps the text after the last slash or backslash. A path ending in a separator gives an empty
// name, which NotesAttachFile rejects.
std::string BaseName(const char *path) {
  std::string p = path;
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// The index of the first "$OBJSTORE" item whose object name matches, from start.
int FindStorage(const Note &note, const char *objectName, size_t start, FileValue *file) {
  // Walks each $OBJSTORE item from start on and skips values that do not parse. When -1 comes
  // back, file may still hold a non-matching item's value, so callers use it only on a match.
  size_t nameLength = std::strlen(objectName);
  for (int i = FindItemIndex(note, kStorageItem, sizeof kStorageItem - 1, start); i >= 0;
       i = FindItemIndex(note, kStorageItem, sizeof kStorageItem - 1, static_cast<size_t>(i) + 1)) {
    const NoteItem &item = note.items[static_cast<size_t>(i)];
    if (ParseFileValue(ItemData(item), item.length, file) && NameEquals(file->name, objectName, nameLength)) return i;
  }
  return -1;
}

// Whether an $OLEOBJINFO value names the object.
bool InfoNames(const NoteItem &item, const char *objectName) {
  // Accepts only a composite value whose first record has the info signature and whose object name
  // fits inside the item. The file name after the object name is not read.
  const char *data = ItemData(item);
  if (data == nullptr || item.length < 2 + kInfoFixed || GetU16(data) != NOTES_TYPE_COMPOSITE) return false;
  const char *record = data + 2;
  if (GetU16(record) != kInfoSignature) return false;
  size_t nameLength = GetU16(record, 4);
  if (2 + kInfoFixed + nameLength > item.length) return false;
  return NameEquals(std::string(record + kInfoFixed, nameLength), objectName, std::strlen(objectName));
}

}  // namespace

extern "C" {

NOTES_API NotesStatus NotesAllocateObject(NotesHandle db, uint32_t size, uint16_t type, uint16_t,
                                          uint32_t *objectId) {
  // Each exported function in this file takes the global mutex first and holds it until it
  // returns. The fourth argument is not used.
  Guard guard(GlobalMutex());
  if (objectId == nullptr) return Trace("NotesAllocateObject", NOTES_ERR_ARGUMENT);
  *objectId = 0;
  DatabaseRef database = FindDatabase(db);
  if (database == nullptr) return Trace("NotesAllocateObject", NOTES_ERR_INVALID_HANDLE);
  return Trace("NotesAllocateObject", ObjectAllocate(*database, size, type, objectId));
}

NOTES_API NotesStatus NotesWriteObject(NotesHandle db, uint32_t objectId, NotesHandle buffer, uint32_t offset,
                                       uint32_t length) {
  Guard guard(GlobalMutex());
  DatabaseRef database = FindDatabase(db);
  MemoryBlock *block = FindMemory(buffer);
  if (database == nullptr || block == nullptr) return Trace("NotesWriteObject", NOTES_ERR_INVALID_HANDLE);
  // Only length is checked against the buffer; offset is left to ObjectWrite.
  if (length > block->size) return Trace("NotesWriteObject", NOTES_ERR_ARGUMENT);
  return Trace("NotesWriteObject", ObjectWrite(*database, objectId, offset, block->data, length));
}

NOTES_API NotesStatus NotesReadObject(NotesHandle db, uint32_t objectId, uint32_t offset, uint32_t length,
                                      NotesHandle *buffer) {
  Guard guard(GlobalMutex());
  if (buffer == nullptr) return Trace("NotesReadObject", NOTES_ERR_ARGUMENT);
  *buffer = 0;
  DatabaseRef database = FindDatabase(db);
  if (database == nullptr) return Trace("NotesReadObject", NOTES_ERR_INVALID_HANDLE);
  // A length of 0xFFFFFFFF means from offset to the end: size 1000 with offset 200 reads 800
  // bytes. An offset equal to the size reads nothing, and an offset past the end is an argument
  // error.
  if (length == 0xFFFFFFFFu) {
    uint32_t size = 0;
    NotesStatus status = ObjectSize(*database, objectId, &size);
    if (status != 0) return Trace("NotesReadObject", status);
    if (offset > size) return Trace("NotesReadObject", NOTES_ERR_ARGUMENT);
    length = size - offset;
  }
  std::string bytes;
  NotesStatus status = ObjectReadRange(*database, objectId, offset, length, &bytes);
  // The bytes are copied into a new memory block whose handle goes to the caller. If the read
  // fails, buffer stays 0.
  if (status == 0) status = AllocateMemoryCopy(bytes.data(), bytes.size(), buffer);
  return Trace("NotesReadObject", status);
}

NOTES_API NotesStatus NotesFreeObject(NotesHandle db, uint32_t objectId) {
  Guard guard(GlobalMutex());
  DatabaseRef database = FindDatabase(db);
  if (database == nullptr) return Trace("NotesFreeObject", NOTES_ERR_INVALID_HANDLE);
  return Trace("NotesFreeObject", ObjectFree(*database, objectId));
}

// The third argument is not used; size is written only by ObjectSize.
NOTES_API NotesStatus NotesGetObjectSize(NotesHandle db, uint32_t objectId, uint16_t, uint32_t *size) {
  Guard guard(GlobalMutex());
  if (size == nullptr) return Trace("NotesGetObjectSize", NOTES_ERR_ARGUMENT);
  DatabaseRef database = FindDatabase(db);
  if (database == nullptr) return Trace("NotesGetObjectSize", NOTES_ERR_INVALID_HANDLE);
  return Trace("NotesGetObjectSize", ObjectSize(*database, objectId, size));
}

NOTES_API NotesStatus NotesAppendFileItem(NotesHandle note, uint16_t flags, const char *name, uint16_t nameLength,
                                          NotesHandle value, uint32_t valueLength, NotesBool takeOver) {
  Guard guard(GlobalMutex());
  Note *open = FindNote(note);
  MemoryBlock *block = FindMemory(value);
  if (open == nullptr || block == nullptr) return Trace("NotesAppendFileItem", NOTES_ERR_INVALID_HANDLE);
  // valueLength may be smaller than the block, and only its first valueLength bytes must parse as
  // a file value.
  if (valueLength > block->size) return Trace("NotesAppendFileItem", NOTES_ERR_ARGUMENT);
  FileValue file;
  if (!ParseFileValue(block->data, valueLength, &file)) return Trace("NotesAppendFileItem", NOTES_ERR_ARGUMENT);
  // With takeOver the block handle goes to AppendItemBlock whole, type word included. Otherwise
  // only the bytes after the type word are copied.
  if (takeOver)
    return Trace("NotesAppendFileItem", AppendItemBlock(*open, flags, name, nameLength, value, valueLength));
  return Trace("NotesAppendFileItem", AppendItemCopy(*open, flags, name, nameLength, NOTES_TYPE_OBJECT,
                                                     block->data + 2, valueLength - 2));
}

NOTES_API NotesStatus NotesAttachFile(NotesHandle note, const char *itemName, uint16_t itemNameLength,
                                      const char *path, const char *attachmentName, uint16_t) {
  Guard guard(GlobalMutex());
  Note *open = FindNote(note);
  if (open == nullptr) return Trace("NotesAttachFile", NOTES_ERR_INVALID_HANDLE);
  if (itemName == nullptr || path == nullptr) return Trace("NotesAttachFile", NOTES_ERR_ARGUMENT);
  std::string name = attachmentName != nullptr && *attachmentName != '\0' ? attachmentName : BaseName(path);
  if (name.empty()) return Trace("NotesAttachFile", NOTES_ERR_ARGUMENT);
  // The raw path supplies only the name; the file itself is opened through LocalPath.
  return Trace("NotesAttachFile",
               StoreFileItem(*open, itemName, itemNameLength, LocalPath(path), name, kObjectTypeFile, nullptr));
}

NOTES_API NotesStatus NotesDetachFile(NotesHandle note, NotesBlockRef item) {
  Guard guard(GlobalMutex());
  Note *owner = nullptr;
  size_t index = 0;
  FileValue file;
  NotesStatus status = FindAttachment(note, item, &owner, &index, &file);
  if (status != 0) return Trace("NotesDetachFile", status);
  // The object goes with the note's next update, unless another stored note names it.
  RemoveItemAt(*owner, index);
  return 0;
}

NOTES_API NotesStatus NotesExtractFile(NotesHandle note, NotesBlockRef item, const char *path, const void *) {
  Guard guard(GlobalMutex());
  // The fourth argument is not used. The first failure among lookup, object read and write stops
  // the chain, and its status is returned.
  if (path == nullptr) return Trace("NotesExtractFile", NOTES_ERR_ARGUMENT);
  Note *owner = nullptr;
  size_t index = 0;
  FileValue file;
  NotesStatus status = FindAttachment(note, item, &owner, &index, &file);
  std::string bytes;
  if (status == 0) status = AttachmentBytes(*owner, file, &bytes);
  // The target is created or truncated, and WriteWholeFile removes it if the write fails.
  if (status == 0) status = WriteWholeFile(LocalPath(path), bytes.data(), bytes.size());
  return Trace("NotesExtractFile", status);
}

NOTES_API NotesStatus NotesReadFileData(NotesHandle note, NotesBlockRef item, const void *, uint32_t,
                                        NotesFileDataCallback callback, void *context) {
  Guard guard(GlobalMutex());
  if (callback == nullptr) return Trace("NotesReadFileData", NOTES_ERR_ARGUMENT);
  Note *owner = nullptr;
  size_t index = 0;
  FileValue file;
  NotesStatus status = FindAttachment(note, item, &owner, &index, &file);
  std::string bytes;
  if (status == 0) status = AttachmentBytes(*owner, file, &bytes);
  if (status != 0) return Trace("NotesReadFileData", status);
  // The setting is looked up on each call. Chunks go out in order, and an empty file makes no
  // callback at all. The first nonzero callback status ends the walk and is returned without
  // tracing.
  int32_t setting = IniNumber("StandInFileDataPiece");
  size_t piece = setting > 0 ? static_cast<size_t>(setting) : kDefaultPiece;
  for (size_t pos = 0; pos < bytes.size(); pos += piece) {
    size_t n = std::min(piece, bytes.size() - pos);
    // n never exceeds the file size, which is a 32-bit value, so the cast keeps it intact.
    status = callback(bytes.data() + pos, static_cast<uint32_t>(n), context);
    if (status != 0) return status;
  }
  return 0;
}

NOTES_API NotesStatus NotesSaveObjectStorage(NotesHandle note, const char *objectName, const char *path, uint32_t,
                                             uint16_t, uint32_t) {
  Guard guard(GlobalMutex());
  Note *open = FindNote(note);
  if (open == nullptr) return Trace("NotesSaveObjectStorage", NOTES_ERR_INVALID_HANDLE);
  if (objectName == nullptr || path == nullptr) return Trace("NotesSaveObjectStorage", NOTES_ERR_ARGUMENT);
  FileValue file;
  // Only the first $OBJSTORE item with that object name is saved. The trailing arguments are not
  // used.
  if (FindStorage(*open, objectName, 0, &file) < 0) return Trace("NotesSaveObjectStorage", NOTES_ERR_OBJECT_NOT_FOUND);
  std::string bytes;
  NotesStatus status = AttachmentBytes(*open, file, &bytes);
  if (status == 0) status = WriteWholeFile(LocalPath(path), bytes.data(), bytes.size());
  return Trace("NotesSaveObjectStorage", status);
}

NOTES_API NotesStatus NotesCreateEmbeddedObject(NotesHandle note, const char *path, const char *objectName,
                                                uint16_t infoFlag, const char *fileName, const char *,
                                                const void *infoData, uint16_t infoWord, NotesBool flag01,
                                                NotesBool flag04, uint32_t) {
  Guard guard(GlobalMutex());
  Note *open = FindNote(note);
  if (open == nullptr) return Trace("NotesCreateEmbeddedObject", NOTES_ERR_INVALID_HANDLE);
  if (path == nullptr || objectName == nullptr || *objectName == '\0')
    return Trace("NotesCreateEmbeddedObject", NOTES_ERR_ARGUMENT);
  std::string object = objectName;
  std::string file = fileName != nullptr ? fileName : "";

  // info stays empty unless infoFlag is 1, and then no $OLEOBJINFO item is added.
  std::string info;
  if (infoFlag == 1) {
    // The record length counts the fixed part and both names but not the pad byte; the size check
    // counts the pad and the type word too. Object Obj1 with file a.doc gives 48+4+5=57, stored as
    // 58 bytes.
    size_t recordLength = kInfoFixed + object.size() + file.size();
    if (2 + recordLength + (recordLength & 1) > kMaxValueLength) return Trace("NotesCreateEmbeddedObject", NOTES_ERR_ITEM_TOO_BIG);
    info.assign(kInfoFixed, '\0');
    PutU16(info.data(), 0, kInfoSignature);
    PutU16(info.data(), 2, static_cast<uint16_t>(recordLength));
    PutU16(info.data(), 4, static_cast<uint16_t>(object.size()));
    PutU16(info.data(), 6, static_cast<uint16_t>(file.size()));
    // Sixteen bytes from infoData go to offsets 12 to 27; with no infoData those bytes stay zero.
    if (infoData != nullptr) std::memcpy(info.data() + 12, infoData, 16);
    PutU16(info.data(), 30, infoWord);
    // Only bits 0x01 and 0x04 can be set in the word at offset 32.
    PutU16(info.data(), 32, static_cast<uint16_t>((flag01 ? 0x01 : 0) | (flag04 ? 0x04 : 0)));
    info += object;
    info += file;
    // Keeps the record even-length, matching how WalkRecords steps over an odd-length record and
    // its pad byte.
    if (info.size() & 1) info.push_back('\0');
  }

  uint16_t serial = 0;
  // The storage item goes first. Its serial is kept so the item can be found again if the info
  // append fails.
  NotesStatus status = StoreFileItem(*open, kStorageItem, sizeof kStorageItem - 1, LocalPath(path), object,
                                     kObjectTypeStorage, &serial);
  if (status != 0) return Trace("NotesCreateEmbeddedObject", status);
  if (!info.empty()) {
    status = AppendItemCopy(*open, 0, kInfoItem, sizeof kInfoItem - 1, NOTES_TYPE_COMPOSITE, info.data(), info.size());
    if (status != 0) {
      // Nothing half made: the storage item and its object go again.
      int at = FindItemBySerial(*open, serial);
      FileValue stored;
      if (at >= 0) {
        const NoteItem &item = open->items[static_cast<size_t>(at)];
        if (ParseFileValue(ItemData(item), item.length, &stored)) ObjectFree(*open->db, stored.objectId);
        RemoveItemAt(*open, static_cast<size_t>(at));
      }
      return Trace("NotesCreateEmbeddedObject", status);
    }
  }
  return 0;
}

NOTES_API NotesStatus NotesRemoveEmbeddedObject(NotesHandle note, const char *objectName, uint16_t, uint32_t,
                                                uint32_t) {
  Guard guard(GlobalMutex());
  Note *open = FindNote(note);
  if (open == nullptr) return Trace("NotesRemoveEmbeddedObject", NOTES_ERR_INVALID_HANDLE);
  if (objectName == nullptr) return Trace("NotesRemoveEmbeddedObject", NOTES_ERR_ARGUMENT);
  size_t removed = 0;
  FileValue file;
  // Every $OBJSTORE item with the name is removed, not just the first; each new search starts
  // again at index i. The objects those items name are not freed here.
  for (int i = FindStorage(*open, objectName, 0, &file); i >= 0; i = FindStorage(*open, objectName, i, &file)) {
    RemoveItemAt(*open, static_cast<size_t>(i));
    ++removed;
  }
  // With no matching storage item, nothing at all is removed, not even matching info items.
  if (removed == 0) return Trace("NotesRemoveEmbeddedObject", NOTES_ERR_OBJECT_NOT_FOUND);
  // Walked from the end, so removing item i leaves the lower indices, still to be visited, in
  // place.
  for (size_t i = open->items.size(); i-- > 0;) {
    const NoteItem &item = open->items[i];
    if (NameEquals(item.name, kInfoItem, sizeof kInfoItem - 1) && InfoNames(item, objectName)) RemoveItemAt(*open, i);
  }
  return 0;
}

}  // extern "C"
