// Writing a rich-text item as a composite-data file.
#include "corvel/cd_files.h"

#include <cstdio>
#include <cstring>

#include <notes_standin.h>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/rt_item.h"

namespace corvel {
namespace {

constexpr char kFontTableItem[] = "$Fonts";

// Appends the value of one item (without its type word) to the file.
ZarnoStatus AppendValue(std::FILE *file, NotesBlockRef value, uint32_t valueLength) {
  if (valueLength <= kTypeWordSize) return kOk;
  const char *locked = static_cast<const char *>(NotesLockMemory(value.pool));
  if (locked == nullptr) return NOTES_ERR_INVALID_HANDLE;
  const size_t length = valueLength - kTypeWordSize;
  const bool written = std::fwrite(locked + value.block + kTypeWordSize, 1, length, file) == length;
  NotesUnlockMemory(value.pool);
  return written ? kOk : NOTES_ERR_FILE_IO;
}

ZarnoStatus WriteItems(ZarnoRTItem *item, std::FILE *file) {
  uint8_t typeWord[kTypeWordSize];
  WriteU16(typeWord, 0, NOTES_TYPE_COMPOSITE);
  if (std::fwrite(typeWord, 1, sizeof typeWord, file) != sizeof typeWord) return NOTES_ERR_FILE_IO;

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
  while (status == 0) {
    if (type != NOTES_TYPE_COMPOSITE) {
      item->errorCode = kErrorNotRichText;
      return kStatusArgument;
    }
    if (ZarnoStatus written = AppendValue(file, value, valueLength)) return written;
    status = NotesFindNextItem(note, part, name, nameLength, &part, &type, &value, &valueLength);
  }
  return (status & 0x3FFF) == kStatusItemNotFound ? kOk : static_cast<ZarnoStatus>(status & 0x3FFF);
}

}  // namespace
}  // namespace corvel

ZarnoStatus CopyRTItemToFile(ZarnoRTItem *item, const char *fileName) {
  using namespace corvel;
  if (item == nullptr || fileName == nullptr || fileName[0] == '\0' || item->noteHandle == 0 ||
      item->itemName == nullptr) {
    return kStatusArgument;
  }
  std::FILE *file = std::fopen(fileName, "w+b");
  if (file == nullptr) return kStatusNotFound;
  ZarnoStatus status = WriteItems(item, file);
  if (std::fclose(file) != 0 && status == kOk) status = NOTES_ERR_FILE_IO;
  if (status != kOk) std::remove(fileName);
  return status;
}
