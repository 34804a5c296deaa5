// Taking link table entries, embedded objects and attachments along with the
// records that refer to them.
#include "chunk/carry_over.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_actions.h"
#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/field_generation.h"
#include "corvel/file_paths.h"
#include "corvel/messages.h"
#include "corvel/record_writer.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

namespace corvel {
namespace {


// Link table value: data-type word, entry count, then the entries.
constexpr size_t kLinkTableHeader = 4;
constexpr size_t kLinkEntrySize = 40;
// Link by index: header, then the index; its embedded form holds the entry
// in place of the index.
constexpr size_t kLinkByIndexSize = 6;
constexpr size_t kLinkIndexOffset = 4;
constexpr size_t kEmbeddedLinkFixedSize = 4 + kLinkEntrySize;
// Resource record: flags word at 4 (0x02 the target is held in the record),
// type word at 8 (2 a link), the three text lengths at 12, 14 and 16; the
// link index follows the fixed part and the first two texts.
constexpr size_t kResourceFlags = 4;
constexpr size_t kResourceType = 8;
constexpr size_t kResourceLength3 = 12;
constexpr size_t kResourceLength1 = 14;
constexpr size_t kResourceLength2 = 16;
constexpr size_t kResourceFixed = 26;
constexpr uint16_t kResourceHeld = 0x0002;
constexpr uint16_t kResourceLink = 2;
// Embedded object record: name length at 12, the name after the fixed part.
constexpr size_t kObjectNameLength = 12;
constexpr size_t kObjectFixed = 18;
// Object information record ("$OLEOBJINFO" values after their type word):
// object-name length at 4, file-name length at 6, information data at 12,
// word at 30, flags at 32; the names after the fixed part.
constexpr size_t kInfoNameLength = 4;
constexpr size_t kInfoFileNameLength = 6;
constexpr size_t kInfoData = 12;
constexpr size_t kInfoWord = 30;
constexpr size_t kInfoFlags = 32;
constexpr size_t kInfoFixed = 48;
// Hotspot begin: type at 4 (4 a file), data length at 10, data at 12; a
// file hotspot's data starts with the attachment name and its NUL.
constexpr uint16_t kFileHotspotType = 4;
// "$FILE" values: type word, file object, the name.
constexpr char kFileItem[] = "$FILE";
constexpr char kObjectItem[] = "$OBJSTORE";
constexpr char kInfoItem[] = "$OLEOBJINFO";
// Storage link of a picture: storage type at 4 (1 an attachment of the
// note), the name's length at 10, the name after the fixed part.
constexpr size_t kStorageLinkType = 4;
constexpr size_t kStorageLinkNameLength = 10;
constexpr size_t kStorageLinkFixed = 24;
constexpr uint16_t kStorageLinkAttachment = 1;
constexpr uint16_t kFileObjectKind = 58;
constexpr size_t kFileNameLengthOffset = 6;
constexpr size_t kFileValueHeader = 2 + NOTES_SIZE_FILE_OBJECT;

constexpr uint8_t kLastStandardFace = 4;
// Remap entries naming a face id at or above this are not used.
constexpr uint8_t kUnusableFace = 200;

uint16_t NameLength(const char *name) { return static_cast<uint16_t>(std::strlen(name)); }

// One locked item value of the note, unlocked when it goes.
class LockedValue {
 public:
  LockedValue(NotesBlockRef value, uint32_t length) : value_(value), length_(length) {
    const char *base = static_cast<const char *>(NotesLockMemory(value.pool));
    bytes_ = base != nullptr ? base + value.block : nullptr;
  }
  ~LockedValue() {
    if (bytes_ != nullptr) NotesUnlockMemory(value_.pool);
  }
  LockedValue(const LockedValue &) = delete;
  LockedValue &operator=(const LockedValue &) = delete;
  const char *Bytes() const { return bytes_; }
  uint32_t Length() const { return bytes_ != nullptr ? length_ : 0; }

 private:
  NotesBlockRef value_;
  uint32_t length_;
  const char *bytes_ = nullptr;
};

// A platform memory block of one embedded record, freed when it goes.
class RecordBlock {
 public:
  ~RecordBlock() {
    if (handle_ != 0) {
      NotesUnlockMemory(handle_);
      NotesFreeMemory(handle_);
    }
  }
  NotesStatus Allocate(uint32_t size) {
    NotesStatus status = NotesAllocateMemory(0x8000, size, &handle_);
    if (status != 0) {
      handle_ = 0;
      return status;
    }
    bytes_ = static_cast<char *>(NotesLockMemory(handle_));
    if (bytes_ == nullptr) return NOTES_ERR_NO_MEMORY;
    std::memset(bytes_, 0, size);
    return 0;
  }
  char *Bytes() { return bytes_; }

 private:
  NotesHandle handle_ = 0;
  char *bytes_ = nullptr;
};

// A file of the process's private temporary folder under a generated name,
// removed when it goes; the names in the records never reach the path.
class TempFile {
 public:
  TempFile() {
    uint16_t folderLength = 0;
    const char *folder = TempFolderText(&folderLength);
    if (folder == nullptr) return;
    std::string pattern = std::string(folder) + "carry-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
      NotesLogMessage("Corvel: Unable to create a temporary file in '%s'", 0, folder);
      return;
    }
    close(fd);
    path_ = pattern;
  }
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  bool Made() const { return !path_.empty(); }
  const char *Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// The 40-byte entry of the link table, or false for a broken reference.
bool ReadLinkEntry(NotesHandle note, LinkTableChoice table, uint16_t index, char *entry) {
  const char *name = table == LinkTableChoice::kFormLinks ? "$FormLinks" : "$Links";
  NotesBlockRef item = {}, value = {};
  uint32_t valueLength = 0;
  NotesStatus status = NotesFindItem(note, name, NameLength(name), &item, nullptr, &value, &valueLength);
  if (status != 0 && table == LinkTableChoice::kLinksFirst) {
    name = "$FormLinks";
    status = NotesFindItem(note, name, NameLength(name), &item, nullptr, &value, &valueLength);
  }
  if (status != 0) return false;
  LockedValue locked(value, valueLength);
  if (locked.Length() < kLinkTableHeader) return false;
  // Only entries that lie inside the value count, whatever the count says.
  const size_t stored = (locked.Length() - kLinkTableHeader) / kLinkEntrySize;
  const size_t count = std::min<size_t>(ReadU16(locked.Bytes(), 2), stored);
  if (index >= count) return false;
  std::memcpy(entry, locked.Bytes() + kLinkTableHeader + index * kLinkEntrySize, kLinkEntrySize);
  return true;
}

ZarnoStatus BrokenLink() {
  ShowUserMessage("CORVEL: Broken $Links reference");
  return kStatusItemNotFound;
}

// The attachment of that name among the note's "$FILE" items (whole names,
// case ignored).
bool FindAttachment(NotesHandle note, const std::string &name, NotesBlockRef *found) {
  NotesBlockRef item = {}, value = {};
  uint32_t valueLength = 0;
  NotesStatus status = NotesFindItem(note, kFileItem, 5, &item, nullptr, &value, &valueLength);
  while (status == 0) {
    LockedValue locked(value, valueLength);
    if (locked.Length() >= kFileValueHeader) {
      uint8_t object[NOTES_SIZE_FILE_OBJECT];
      char *position = const_cast<char *>(locked.Bytes()) + 2;
      NotesReadCanonical(&position, kFileObjectKind, object, 1);
      const size_t length =
          std::min<size_t>(ReadU16(object, kFileNameLengthOffset), locked.Length() - kFileValueHeader);
      if (length == name.size() && strncasecmp(locked.Bytes() + kFileValueHeader, name.data(), length) == 0) {
        *found = item;
        return true;
      }
    }
    status = NotesFindNextItem(note, item, kFileItem, 5, &item, nullptr, &value, &valueLength);
  }
  return false;
}

// Whether the note holds an embedded object of that name ("$OBJSTORE" values:
// type word, file object, the object's name; names compare ignoring case).
bool HasObject(NotesHandle note, const std::string &name) {
  NotesBlockRef item = {}, value = {};
  uint32_t valueLength = 0;
  NotesStatus status = NotesFindItem(note, kObjectItem, 9, &item, nullptr, &value, &valueLength);
  while (status == 0) {
    LockedValue locked(value, valueLength);
    if (locked.Length() >= kFileValueHeader) {
      const size_t length =
          std::min<size_t>(ReadU16(locked.Bytes(), 2 + kFileNameLengthOffset), locked.Length() - kFileValueHeader);
      if (length == name.size() && strncasecmp(locked.Bytes() + kFileValueHeader, name.data(), length) == 0) {
        return true;
      }
    }
    status = NotesFindNextItem(note, item, kObjectItem, 9, &item, nullptr, &value, &valueLength);
  }
  return false;
}

// A name for an object the target does not hold yet: the name itself, else
// the name followed by "-1", "-2", ...; empty when none is free.
std::string FreeObjectName(NotesHandle note, const std::string &name) {
  if (!HasObject(note, name)) return name;
  for (uint32_t counter = 1; counter <= kAttachmentNameTries; ++counter) {
    const std::string candidate = name.substr(0, kAttachmentNameSize - 12) + "-" + std::to_string(counter);
    if (!HasObject(note, candidate)) return candidate;
  }
  return "";
}

}  // namespace

bool RefersToLinkTable(const char *record, uint16_t signature, uint32_t length) {
  if (record == nullptr) return false;
  if (signature == CDLINK) return length >= kLinkByIndexSize;
  if (signature != CDRESOURCE && signature != CDCELLIMAGE) return false;
  if (length < kResourceLength2 + 2) return false;
  return ReadU16(record, kResourceType) == kResourceLink && (ReadU16(record, kResourceFlags) & kResourceHeld) == 0;
}

ZarnoStatus WriteEmbeddedLink(NotesHandle sourceNote, LinkTableChoice table, const char *record, uint16_t signature,
                              uint32_t length, WriterContext *writer) {
  // Where the index stands, and what surrounds it in the embedded form.
  size_t indexOffset = 0;
  size_t tailLength = 0;
  size_t newLength = 0;
  if (signature == CDLINK) {
    indexOffset = kLinkIndexOffset;
    tailLength = length - kLinkByIndexSize;
    newLength = kEmbeddedLinkFixedSize + tailLength;
  } else {
    const size_t length3 = ReadU16(record, kResourceLength3);
    indexOffset = kResourceFixed + ReadU16(record, kResourceLength1) + ReadU16(record, kResourceLength2);
    tailLength = length3;
    newLength = indexOffset + kLinkEntrySize + length3;
    // A record whose lengths pass its end is as broken as a bad index.
    if (indexOffset + 2 + length3 > length) return BrokenLink();
  }
  if (newLength > kMaxRecordLength) return BrokenLink();
  char entry[kLinkEntrySize];
  if (!ReadLinkEntry(sourceNote, table, ReadU16(record, indexOffset), entry)) return BrokenLink();

  const size_t padded = (newLength + 1) & ~static_cast<size_t>(1);
  RecordBlock block;
  const NotesStatus status = block.Allocate(static_cast<uint32_t>(padded));
  if (status != 0) {
    ShowUserMessage("CORVEL: Memory allocation error");
    if (writer != nullptr) writer->errorCode = kErrorLinkMemory;
    return static_cast<ZarnoStatus>(status);
  }
  char *out = block.Bytes();
  uint16_t newSignature = signature;
  if (signature == CDLINK) {
    newSignature = CDDOCLINK;
    WriteU16(out, 0, CDDOCLINK);
    std::memcpy(out + 4, entry, kLinkEntrySize);
    std::memcpy(out + kEmbeddedLinkFixedSize, record + kLinkByIndexSize, tailLength);
  } else {
    std::memcpy(out, record, indexOffset);
    WriteU16(out, kResourceFlags, static_cast<uint16_t>(ReadU16(record, kResourceFlags) | kResourceHeld));
    std::memcpy(out + indexOffset, entry, kLinkEntrySize);
    std::memcpy(out + indexOffset + kLinkEntrySize, record + indexOffset + 2, tailLength);
  }
  WriteU16(out, 2, static_cast<uint16_t>(newLength));
  return CopyCDUpdated(out, newSignature, static_cast<uint32_t>(padded), writer);
}

bool RemappedFace(const LSXLsiSession *session, uint8_t face, uint8_t *targetFace) {
  if (session == nullptr || session->data == nullptr || face <= kLastStandardFace) return false;
  const SessionData *data = session->data;
  const size_t positions = std::min<size_t>(data->fontRemapIndicator, kFontRemapEntries);
  for (size_t i = 0; i < positions; ++i) {
    if (data->fontRemapSource[i] == face && data->fontRemapTarget[i] < kUnusableFace) {
      *targetFace = data->fontRemapTarget[i];
      return true;
    }
  }
  return false;
}

bool RemapTextRecord(const LSXLsiSession *session, const char *record, uint16_t signature, uint32_t length,
                     std::vector<char> *copy) {
  if (signature != CDTEXT || length < CDTextLayout::kText) return false;
  uint8_t face = 0;
  if (!RemappedFace(session, ReadU8(record, CDTextLayout::kFontId), &face)) return false;
  copy->assign(record, record + length);
  WriteU8(copy->data(), CDTextLayout::kFontId, face);
  return true;
}

bool SameFileName(const std::string &a, const std::string &b) {
  return a.size() == b.size() && AsciiCompareNoCaseN(a.c_str(), b.c_str(), a.size()) == 0;
}

namespace {

// Takes a name off the replaceable ones; true when it was one of them.
bool TakeReplaceable(CarryOver *carry, bool embedded, const std::string &name) {
  for (auto entry = carry->replaceable.begin(); entry != carry->replaceable.end(); ++entry) {
    if (entry->embedded == embedded && SameFileName(entry->name, name)) {
      carry->replaceable.erase(entry);
      return true;
    }
  }
  return false;
}

const std::string *CarriedName(const CarryOver *carry, bool embedded, const std::string &name) {
  for (const auto &entry : carry->carried) {
    if (entry.first.embedded == embedded && SameFileName(entry.first.name, name)) return &entry.second;
  }
  return nullptr;
}

// Creates the object saved in `file` in the target note under `used`, with
// the source's information for `name` when it has information of that exact
// name.
NotesStatus CreateObject(const CarryOver *carry, const std::string &name, const std::string &used,
                         const TempFile &file) {
  NotesBlockRef item = {}, value = {};
  uint32_t valueLength = 0;
  NotesStatus status = NotesFindItem(carry->sourceNote, kInfoItem, 11, &item, nullptr, &value, &valueLength);
  while (status == 0) {
    LockedValue locked(value, valueLength);
    if (locked.Length() >= 2 + kInfoFixed) {
      const char *info = locked.Bytes() + 2;
      const size_t room = locked.Length() - 2 - kInfoFixed;
      const size_t infoName = ReadU16(info, kInfoNameLength);
      const size_t infoFile = ReadU16(info, kInfoFileNameLength);
      if (infoName + infoFile <= room && infoName == name.size() &&
          std::memcmp(info + kInfoFixed, name.data(), infoName) == 0) {
        const std::string fileName(info + kInfoFixed + infoName, infoFile);
        const uint16_t flags = ReadU16(info, kInfoFlags);
        return NotesCreateEmbeddedObject(carry->targetNote, file.Path(), used.c_str(), 1, fileName.c_str(),
                                         carry->targetItemName, info + kInfoData, ReadU16(info, kInfoWord),
                                         (flags & 0x01) != 0, (flags & 0x04) != 0, 0);
      }
    }
    status = NotesFindNextItem(carry->sourceNote, item, kInfoItem, 11, &item, nullptr, &value, &valueLength);
  }
  return NotesCreateEmbeddedObject(carry->targetNote, file.Path(), used.c_str(), 0, "", carry->targetItemName,
                                   nullptr, 0, 0, 0, 0);
}

// The object's storage saved from the source note and created in the
// target note; *used receives the name it got there.
ZarnoStatus CarryObject(CarryOver *carry, const std::string &name, std::string *used) {
  TempFile file;
  if (!file.Made()) return kStatusNotFound;
  NotesStatus status = NotesSaveObjectStorage(carry->sourceNote, name.c_str(), file.Path(), 0, 1, 0);
  if (status != 0) return static_cast<ZarnoStatus>(status);
  if (HasObject(carry->targetNote, name) && TakeReplaceable(carry, true, name)) {
    status = NotesRemoveEmbeddedObject(carry->targetNote, name.c_str(), 0, 0, 0);
    if (status != 0) return static_cast<ZarnoStatus>(status);
    *used = name;
  } else {
    *used = FreeObjectName(carry->targetNote, name);
  }
  if (used->empty()) return kStatusArgument;
  status = CreateObject(carry, name, *used, file);
  if (status != 0) return static_cast<ZarnoStatus>(status);
  carry->objectsAdded.push_back(*used);
  return kOk;
}

// The attachment extracted from the source note and attached to the target
// note; *used receives the name it got there, empty when the source has no
// attachment of that name.
ZarnoStatus CarryAttachment(CarryOver *carry, const std::string &name, std::string *used) {
  used->clear();
  NotesBlockRef source = {};
  if (!FindAttachment(carry->sourceNote, name, &source)) return kOk;
  TempFile file;
  if (!file.Made()) return kStatusNotFound;
  NotesStatus status = NotesExtractFile(carry->sourceNote, source, file.Path(), nullptr);
  if (status != 0) return static_cast<ZarnoStatus>(status);

  char chosen[kAttachmentNameSize];
  NotesBlockRef taken = {};
  const bool free = !FindAttachment(carry->targetNote, name, &taken);
  if (name.size() < kAttachmentNameSize && (free || TakeReplaceable(carry, false, name))) {
    if (!free) {
      status = NotesDetachFile(carry->targetNote, taken);
      if (status != 0) return static_cast<ZarnoStatus>(status);
    }
    BoundedCopy(chosen, name.c_str());
  } else {
    char shown[kAttachmentNameSize];
    const ZarnoStatus named = ChooseAttachmentName(carry->targetNote, name.c_str(), name.c_str(), chosen, shown);
    if (named != kOk) return named;
  }
  status = NotesAttachFile(carry->targetNote, kFileItem, 5, file.Path(), chosen, 0);
  if (status != 0) return static_cast<ZarnoStatus>(status);
  carry->attachmentsAdded.emplace_back(chosen);
  *used = chosen;
  return kOk;
}

// Where a record names the object or attachment it shows: the name from
// `at`, `length` bytes up to its NUL or the end of its field; the word at
// `field` holds the length of the field the name opens.
struct NamedFile {
  bool embedded = false;
  size_t at = 0;
  size_t length = 0;
  size_t field = 0;
  size_t fieldLength = 0;  // as far as the record reaches
};

// A file hotspot begin: hotspot type 4.
bool IsFileHotspot(const char *record, uint16_t signature, uint32_t length) {
  if (signature != CDHOTSPOTBEGIN && signature != CDPOPUPHOTSPOTBEGIN) return false;
  return length >= CDHotspotBeginLayout::kSize && ReadU16(record, CDHotspotBeginLayout::kType) == kFileHotspotType;
}

bool FindNamedFile(const char *record, uint16_t signature, uint32_t length, NamedFile *named) {
  if (signature == CDOLEBEGIN && length >= kObjectFixed) {
    *named = {true, kObjectFixed, 0, kObjectNameLength, ReadU16(record, kObjectNameLength)};
  } else if (IsFileHotspot(record, signature, length)) {
    *named = {false, CDHotspotBeginLayout::kData, 0, CDHotspotBeginLayout::kDataLength,
              ReadU16(record, CDHotspotBeginLayout::kDataLength)};
  } else if (signature == CDSTORAGELINK && length >= kStorageLinkFixed &&
             ReadU16(record, kStorageLinkType) == kStorageLinkAttachment) {
    *named = {false, kStorageLinkFixed, 0, kStorageLinkNameLength, ReadU16(record, kStorageLinkNameLength)};
  } else {
    return false;
  }
  named->fieldLength = std::min<size_t>(named->fieldLength, length - named->at);
  named->length = strnlen(record + named->at, named->fieldLength);
  return named->length > 0;
}

}  // namespace

bool ShownFile(const char *record, uint16_t signature, uint32_t length, AttachmentReference *reference) {
  NamedFile named;
  if (record == nullptr || !FindNamedFile(record, signature, length, &named)) return false;
  reference->embedded = named.embedded;
  reference->name.assign(record + named.at, named.length);
  return true;
}

ZarnoStatus CarryNoteFiles(CarryOver *carry, const char *record, uint16_t signature, uint32_t length,
                           std::vector<char> *out) {
  out->assign(record, record + length);
  NamedFile named;
  if (!FindNamedFile(record, signature, length, &named)) return kOk;
  const std::string name(record + named.at, named.length);
  std::string used;
  if (const std::string *earlier = CarriedName(carry, named.embedded, name)) {
    used = *earlier;
  } else {
    const ZarnoStatus status =
        named.embedded ? CarryObject(carry, name, &used) : CarryAttachment(carry, name, &used);
    if (status != kOk || used.empty()) return status;
    carry->carried.emplace_back(AttachmentReference{named.embedded, name}, used);
  }
  if (used == name) return kOk;

  // The record names what it shows under the name it got.
  const size_t newLength = length - named.length + used.size();
  if (newLength > kMaxRecordLength) return kStatusArgument;
  std::vector<char> renamed(record, record + named.at);
  renamed.insert(renamed.end(), used.begin(), used.end());
  renamed.insert(renamed.end(), record + named.at + named.length, record + length);
  WriteU16(renamed.data(), 2, static_cast<uint16_t>(newLength));
  WriteU16(renamed.data(), named.field, static_cast<uint16_t>(named.fieldLength - named.length + used.size()));
  out->swap(renamed);
  return kOk;
}

void AllowReplacing(CarryOver *carry, std::vector<AttachmentReference> names) {
  carry->replaceable = std::move(names);
  if (carry->replaceable.empty() || !carry->targetFiles.empty()) return;
  for (const char *name : {kFileItem, kObjectItem, kInfoItem}) carry->targetFiles.emplace_back(carry->targetNote, name);
}

ItemSnapshot::ItemSnapshot(NotesHandle note, std::string name)
    : note_(note), name_(std::move(name)), values_(Read(note, name_)) {}

std::vector<ItemSnapshot::Value> ItemSnapshot::Read(NotesHandle note, const std::string &name) {
  std::vector<Value> values;
  if (note == 0) return values;
  const uint16_t nameLength = static_cast<uint16_t>(name.size());
  NotesBlockRef item = {0, 0}, value = {0, 0};
  Value entry;
  uint32_t length = 0;
  NotesStatus found = NotesFindItem(note, name.c_str(), nameLength, &item, &entry.type, &value, &length);
  while (found == 0 && NotesStandInItemFlags(note, item, &entry.flags) == 0) {
    LockedValue locked(value, length);
    entry.bytes.assign(locked.Bytes() != nullptr ? locked.Bytes() : "", locked.Length());
    values.push_back(std::move(entry));
    entry = Value();
    found = NotesFindNextItem(note, item, name.c_str(), nameLength, &item, &entry.type, &value, &length);
  }
  return values;
}

void ItemSnapshot::Restore() const {
  if (note_ == 0) return;
  if (Read(note_, name_) == values_) return;
  const auto nameLength = static_cast<uint16_t>(name_.size());
  NotesDeleteItem(note_, name_.c_str(), nameLength);
  for (const Value &value : values_) {
    const size_t length = value.bytes.size() >= 2 ? value.bytes.size() - 2 : 0;
    const NotesStatus status = NotesAppendItem(note_, value.flags, name_.c_str(), nameLength, value.type,
                                               value.bytes.data() + (value.bytes.size() - length),
                                               static_cast<uint32_t>(length));
    if (status != 0) {
      NotesLogMessage("Item \"%s\" could not be put back after a failed copy or append", status, name_.c_str());
    }
  }
}

void UndoCarryOver(CarryOver *carry) {
  if (!carry->targetFiles.empty()) {
    // The items as they were hold neither what was added nor less than was
    // there.
    for (const ItemSnapshot &items : carry->targetFiles) items.Restore();
  } else {
    for (const std::string &name : carry->attachmentsAdded) {
      NotesBlockRef item = {};
      if (FindAttachment(carry->targetNote, name, &item)) NotesDetachFile(carry->targetNote, item);
    }
    for (const std::string &name : carry->objectsAdded) {
      NotesRemoveEmbeddedObject(carry->targetNote, name.c_str(), 0, 0, 0);
    }
  }
  carry->attachmentsAdded.clear();
  carry->objectsAdded.clear();
  carry->carried.clear();
}

namespace {

bool IsFieldSignature(uint16_t signature) {
  return signature == CDFIELD || signature == CDFIELDFLAGS || signature == CDFIELDFORMAT || signature == CDFIELDCONTROL;
}

size_t FieldSlotOf(uint16_t signature) {
  switch (signature) {
    case CDFIELD:
      return kFieldSlotField;
    case CDFIELDFLAGS:
      return kFieldSlotFlags;
    case CDFIELDFORMAT:
      return kFieldSlotFormat;
    case CDFIELDCONTROL:
      return kFieldSlotControl;
    case CDIDNAME:
      return kFieldSlotAttributes;
    default:
      return kEngineCacheSlots;
  }
}

// Each field starts from empty slots.
ZarnoStatus ClearFieldSlots(chunkstate_info *chunkState) {
  ZarnoStatus status = EnsureFieldBuffers(chunkState);
  for (size_t slot = 0; status == kOk && slot < kEngineCacheSlots; ++slot) {
    std::memset(FieldBuffer(chunkState, slot), 0, 4);
  }
  return status;
}

bool SlotHolds(chunkstate_info *chunkState, size_t slot) {
  const uint8_t *buffer = FieldBuffer(chunkState, slot);
  return buffer != nullptr && ReadU16(buffer, 2) > 0;
}

// GenerateField for a captured field, the target note's items it will change
// kept first: "$Fields" before the first field, then the item of the name the
// field will take and that name's script items.
ZarnoStatus WriteCapturedField(ChunkProcessState *state, FieldCapture *capture, int bracket) {
  const ZarnoRTItem *item = state->chunk->item;
  const NotesHandle note = item != nullptr ? item->noteHandle : 0;
  if (note != 0) {
    if (capture->noteItems.empty()) capture->noteItems.emplace_back(note, "$Fields");
    char name[kFieldNameLimit + 1];
    char unique[kFieldNameLimit + 1];
    if (FieldRecordName(FieldBuffer(state->chunk->state, kFieldSlotField), name) &&
        UniqueFieldName(note, name, unique) == kOk) {
      capture->noteItems.emplace_back(note, unique);
      capture->noteItems.emplace_back(note, std::string("$$") + unique);
      capture->noteItems.emplace_back(note, std::string("$") + unique + "_O");
    }
  }
  return GenerateField(nullptr, nullptr, bracket, "Copy", state);
}

// The kept records of a field without a group: through GenerateField, or as
// they were read when no field record came with them.
ZarnoStatus WriteKeptField(ChunkProcessState *state, FieldCapture *capture) {
  capture->pending = false;
  chunkstate_info *chunkState = state->chunk->state;
  if (SlotHolds(chunkState, kFieldSlotField)) return WriteCapturedField(state, capture, 0);
  ZarnoStatus status = kOk;
  for (size_t slot : {kFieldSlotControl, kFieldSlotFormat, kFieldSlotFlags}) {
    const uint8_t *buffer = FieldBuffer(chunkState, slot);
    if (status != kOk || !SlotHolds(chunkState, slot)) continue;
    status = CopyCDUpdated(buffer, ReadU16(buffer, 0), ReadU16(buffer, 2), &state->writer);
  }
  return status;
}

}  // namespace

ZarnoStatus CaptureFieldRecord(ChunkProcessState *state, FieldCapture *capture, const char *record,
                               uint16_t signature, uint32_t length, bool *taken) {
  *taken = false;
  if (state == nullptr || state->chunk == nullptr || state->chunk->state == nullptr) return kOk;
  chunkstate_info *chunkState = state->chunk->state;
  const bool bracket = (signature == CDBEGIN || signature == CDEND) && length >= CDBeginEndLayout::kSize &&
                       IsFieldSignature(ReadU16(record, CDBeginEndLayout::kBracketedSignature));
  const size_t slot = FieldSlotOf(signature);
  if (capture->inGroup) {
    if (bracket && signature == CDEND) {
      capture->inGroup = false;
      *taken = true;
      return WriteCapturedField(state, capture, 1);
    }
    if (slot == kEngineCacheSlots) return kOk;
    *taken = true;
    return KeepFieldRecord(chunkState, slot, record, length);
  }
  // A field without a group: its records are kept while they come, the
  // attributes record only after the field record and only the first one.
  const bool keeps = IsFieldSignature(signature) ||
                     (signature == CDIDNAME && capture->pending && SlotHolds(chunkState, kFieldSlotField) &&
                      !SlotHolds(chunkState, kFieldSlotAttributes));
  if (keeps && !(capture->pending && SlotHolds(chunkState, slot))) {
    if (!capture->pending) {
      const ZarnoStatus status = ClearFieldSlots(chunkState);
      if (status != kOk) return status;
      capture->pending = true;
    }
    *taken = true;
    return KeepFieldRecord(chunkState, slot, record, length);
  }
  if (capture->pending) {
    const ZarnoStatus status = WriteKeptField(state, capture);
    if (status != kOk) return status;
    // A second record of a kind starts the next field.
    if (keeps) return CaptureFieldRecord(state, capture, record, signature, length, taken);
  }
  if (bracket && signature == CDBEGIN) {
    const ZarnoStatus status = ClearFieldSlots(chunkState);
    capture->inGroup = status == kOk;
    *taken = true;
    return status;
  }
  return kOk;
}

ZarnoStatus EndFieldCapture(ChunkProcessState *state, FieldCapture *capture) {
  if (state == nullptr || state->chunk == nullptr || state->chunk->state == nullptr) return kOk;
  ZarnoStatus status = kOk;
  if (capture->pending) status = WriteKeptField(state, capture);
  // A group without its end record.
  if (status == kOk && capture->inGroup) {
    capture->inGroup = false;
    if (SlotHolds(state->chunk->state, kFieldSlotField)) status = WriteCapturedField(state, capture, 1);
  }
  return status;
}

void UndoFieldCapture(FieldCapture *capture) {
  // Newest first: "$Fields" goes back last.
  for (auto snapshot = capture->noteItems.rbegin(); snapshot != capture->noteItems.rend(); ++snapshot) {
    snapshot->Restore();
  }
  capture->noteItems.clear();
}

}  // namespace corvel
