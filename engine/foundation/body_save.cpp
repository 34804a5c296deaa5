// Saving a body into its note: the records written as composite items of the
// body's name, and the replacement of a field's old items by new ones.
//
// Every value is built in platform memory before anything in the note
// changes, and the note takes each block over as it is appended, so that the
// only step that can fail after the old items are gone is one the platform
// does not expect to fail; even then the old items are put back.
#include <cstring>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "foundation/record_values.h"

namespace corvel {
namespace {

// Longest item name the platform keeps.
constexpr size_t kMaxItemNameBytes = 255;

// The new values of a body, each in its own first-family memory block.
struct BuiltValues {
  std::vector<NotesHandle> blocks;
  std::vector<uint32_t> lengths;

  // Frees the blocks from `first` on (those the note has not taken over).
  void FreeFrom(size_t first) {
    for (size_t i = first; i < blocks.size(); ++i) NotesFreeMemory(blocks[i]);
    blocks.resize(first < blocks.size() ? first : blocks.size());
    lengths.resize(blocks.size());
  }
};

ZarnoStatus KeepValue(const char *value, size_t length, void *context) {
  BuiltValues *built = static_cast<BuiltValues *>(context);
  NotesHandle block = 0;
  if (NotesStatus status = NotesAllocateMemory(0x8000, static_cast<uint32_t>(length), &block)) return status;
  void *data = NotesLockMemory(block);
  if (data == nullptr) {
    NotesFreeMemory(block);
    return kStatusNoMemory;
  }
  std::memcpy(data, value, length);
  NotesUnlockMemory(block);
  built->blocks.push_back(block);
  built->lengths.push_back(static_cast<uint32_t>(length));
  return kOk;
}

// Values written straight into their blocks of platform memory, each locked
// while it is written.
struct BlockTarget {
  BuiltValues *built;
  ZarnoStatus Room(size_t length, char **at) {
    NotesHandle block = 0;
    if (NotesStatus status = NotesAllocateMemory(0x8000, static_cast<uint32_t>(length), &block)) return status;
    *at = static_cast<char *>(NotesLockMemory(block));
    if (*at == nullptr) {
      NotesFreeMemory(block);
      return kStatusNoMemory;
    }
    built->blocks.push_back(block);
    built->lengths.push_back(static_cast<uint32_t>(length));
    return kOk;
  }
  ZarnoStatus Done(char *, size_t) {
    NotesUnlockMemory(built->blocks.back());
    return kOk;
  }
};

ZarnoStatus CheckName(NotesHandle note, const char *name) {
  if (note == 0 || name == nullptr || name[0] == '\0') return kStatusArgument;
  if (std::strlen(name) > kMaxItemNameBytes) return NOTES_ERR_NAME_TOO_LONG;
  return kOk;
}

// Builds every value of the body. On failure nothing is left allocated.
ZarnoStatus BuildValues(const BodyContext *body, BuiltValues *built) {
  if (body->firstNode == nullptr) return kOk;
  const CDRecordNode *bad = nullptr;
  ZarnoStatus status = CheckValueNodes(body, kItemValueLimit, &bad);
  if (status == kStatusRecordDamaged && bad != nullptr) {
    NotesLogMessage("Item \"%s\": record %u (signature 0x%04X) cannot be saved", status, body->itemName,
                    static_cast<unsigned>(bad->recordNumber), static_cast<unsigned>(bad->signature));
  }
  if (status == kOk) {
    BlockTarget target{built};
    status = WriteValuesOf(NodeRecords{body->firstNode}, kBodyValueRollOver, target, nullptr);
  }
  if (status != kOk) built->FreeFrom(0);
  return status;
}

// Appends the values in order. On failure the blocks not yet taken over are
// freed and *appended tells how many items were added.
ZarnoStatus AppendValues(NotesHandle note, const char *name, uint16_t flags, BuiltValues *built, size_t *appended) {
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(name));
  *appended = 0;
  for (size_t i = 0; i < built->blocks.size(); ++i) {
    const NotesStatus status = NotesAppendItemFromBlock(note, flags, name, nameLength,
                                                        NotesBlockRef{built->blocks[i], 0}, built->lengths[i], nullptr);
    if (status != 0) {
      built->FreeFrom(i);
      return status;
    }
    ++*appended;
  }
  built->blocks.clear();
  built->lengths.clear();
  return kOk;
}

// One old item of the field, kept so that it can be put back.
struct OldItem {
  uint16_t flags = 0;
  uint16_t type = 0;
  NotesBlockRef value = {0, 0};
  uint32_t length = 0;
  const char *data = nullptr;  // locked value, type word included
};

// Every item of the name, in item order, with its value locked. The values
// stay valid after the items are removed until the note is closed.
ZarnoStatus CollectOldItems(NotesHandle note, const char *name, std::vector<OldItem> *old) {
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(name));
  NotesBlockRef item = {0, 0};
  OldItem entry;
  NotesStatus status = NotesFindItem(note, name, nameLength, &item, &entry.type, &entry.value, &entry.length);
  while (status == 0) {
    status = NotesStandInItemFlags(note, item, &entry.flags);
    if (status != 0) return status;
    const char *locked = static_cast<const char *>(NotesLockMemory(entry.value.pool));
    if (locked == nullptr) return NOTES_ERR_INVALID_HANDLE;
    entry.data = locked + entry.value.block;
    old->push_back(entry);
    entry = OldItem();
    status = NotesFindNextItem(note, item, name, nameLength, &item, &entry.type, &entry.value, &entry.length);
  }
  return status == kStatusItemNotFound ? kOk : status;
}

void UnlockOldItems(const std::vector<OldItem> &old) {
  for (const OldItem &entry : old) NotesUnlockMemory(entry.value.pool);
}

}  // namespace

ZarnoStatus FindItemFlags(NotesHandle note, const char *name, uint16_t *flags) {
  if (name == nullptr) return kStatusArgument;
  NotesBlockRef item = {0, 0};
  const NotesStatus status = NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), &item, nullptr,
                                           nullptr, nullptr);
  if (status != 0) return status;
  uint16_t itemFlags = 0;
  if (const NotesStatus read = NotesStandInItemFlags(note, item, &itemFlags)) return read;
  if (flags != nullptr) *flags = itemFlags;
  return kOk;
}

namespace {

// Replaces every item of the name by the built values (which it takes over:
// they are appended or freed). See ReplaceBodyItems.
ZarnoStatus ReplaceWithValues(NotesHandle note, const char *name, uint16_t flags, BuiltValues *built) {
  std::vector<OldItem> old;
  if (ZarnoStatus status = CollectOldItems(note, name, &old)) {
    UnlockOldItems(old);
    built->FreeFrom(0);
    return status;
  }
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(name));
  if (!old.empty()) {
    const NotesStatus removed = NotesDeleteItem(note, name, nameLength);
    if (removed != 0) {
      UnlockOldItems(old);
      built->FreeFrom(0);
      return removed;
    }
  }
  size_t appended = 0;
  const ZarnoStatus status = AppendValues(note, name, flags, built, &appended);
  if (status != kOk) {
    if (appended > 0) NotesDeleteItem(note, name, nameLength);
    for (const OldItem &entry : old) {
      const uint32_t valueLength = entry.length >= kTypeWordSize ? entry.length - kTypeWordSize : 0;
      const NotesStatus restored =
          NotesAppendItem(note, entry.flags, name, nameLength, entry.type, entry.data + kTypeWordSize, valueLength);
      if (restored != 0) NotesLogMessage("Item \"%s\" could not be put back after a failed save", restored, name);
    }
  }
  UnlockOldItems(old);
  return status;
}

}  // namespace

ZarnoStatus ReplaceBodyItems(const BodyContext *body, uint16_t flags) {
  if (body == nullptr) return kStatusArgument;
  if (ZarnoStatus status = CheckName(body->note, body->itemName)) return status;
  BuiltValues built;
  if (ZarnoStatus status = BuildValues(body, &built)) return status;
  return ReplaceWithValues(body->note, body->itemName, flags, &built);
}

ZarnoStatus ReplaceItemRecords(NotesHandle note, const char *name, uint16_t flags, const RecordPieces *records,
                               size_t count) {
  if (ZarnoStatus status = CheckName(note, name)) return status;
  if (count > 0 && records == nullptr) return kStatusArgument;
  // Every record is checked before the first value is written, as a body's
  // nodes are: a header that does not give the record's length would have
  // the note's old items replaced by values no reader can walk.
  for (size_t i = 0; i < count; ++i) {
    const size_t length = records[i].headLength + records[i].restLength;
    CDRecordHeader header;
    if (length > kMaxRecordLength || !ReadCDHeader(records[i].head, records[i].headLength, &header) ||
        header.length != length || (records[i].restLength > 0 && records[i].rest == nullptr))
      return kStatusArgument;
  }
  BuiltValues built;
  BlockTarget target{&built};
  if (ZarnoStatus status = WriteValuesOf(PiecesRecords{records, records + count}, kBodyValueRollOver, target, nullptr)) {
    built.FreeFrom(0);
    return status;
  }
  return ReplaceWithValues(note, name, flags, &built);
}

ZarnoStatus ReplaceItemValue(NotesHandle note, const char *name, uint16_t flags, uint16_t type, const void *value,
                             size_t length) {
  if (ZarnoStatus status = CheckName(note, name)) return status;
  if (length > kItemValueLimit - kTypeWordSize || (length > 0 && value == nullptr)) return kStatusArgument;
  std::vector<char> bytes(kTypeWordSize + length);
  WriteU16(bytes.data(), 0, type);
  if (length > 0) std::memcpy(bytes.data() + kTypeWordSize, value, length);
  BuiltValues built;
  if (ZarnoStatus status = KeepValue(bytes.data(), bytes.size(), &built)) return status;
  return ReplaceWithValues(note, name, flags, &built);
}

ZarnoStatus ReplaceItemValues(NotesHandle note, const char *name, uint16_t flags, uint16_t type,
                              const std::vector<std::string> &values) {
  if (ZarnoStatus status = CheckName(note, name)) return status;
  BuiltValues built;
  std::vector<char> bytes;
  for (const std::string &value : values) {
    ZarnoStatus status = value.size() > kItemValueLimit - kTypeWordSize ? kStatusArgument : kOk;
    if (status != kOk) {
      built.FreeFrom(0);
      return status;
    }
    bytes.assign(kTypeWordSize + value.size(), '\0');
    WriteU16(bytes.data(), 0, type);
    if (!value.empty()) std::memcpy(bytes.data() + kTypeWordSize, value.data(), value.size());
    status = KeepValue(bytes.data(), bytes.size(), &built);
    if (status != kOk) {
      built.FreeFrom(0);
      return status;
    }
  }
  return ReplaceWithValues(note, name, flags, &built);
}

uint16_t KeptItemFlags(NotesHandle note, const char *name) {
  uint16_t flags = 0;
  if (FindItemFlags(note, name, &flags) != kOk) return 0;
  return static_cast<uint16_t>(flags & kKeptItemFlags);
}

}  // namespace corvel

ZarnoStatus SaveBodyItems(BodyContext *body, ZarnoRTItem * /*item*/) {
  using namespace corvel;
  if (body == nullptr || body->firstNode == nullptr) return kOk;
  if (ZarnoStatus status = CheckName(body->note, body->itemName)) return status;
  BuiltValues built;
  if (ZarnoStatus status = BuildValues(body, &built)) return status;
  size_t appended = 0;
  const ZarnoStatus status = AppendValues(body->note, body->itemName, 0, &built, &appended);
  if (status != kOk && appended > 0) {
    NotesDeleteItem(body->note, body->itemName, static_cast<uint16_t>(std::strlen(body->itemName)));
  }
  return status;
}
