// Checksum text of the items of one name (ZarnoRTItem::CalculateRTItemCRC).
#include "corvel/item_checksum.h"

#include <cstring>

#include "corvel/rt_item.h"

namespace corvel {
namespace {

// Writes the low `width` decimal digits of `value`, zero-padded.
void WriteDigits(char *out, uint16_t width, uint64_t value) {
  // Fills from the right end, so width 3 and value 1234 write "234": digits above the width are
  // dropped, and width 0 writes nothing.
  for (uint16_t i = width; i > 0; --i) {
    out[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Running totals over every item of the name: the byte count, the plain byte sum and the
// position-weighted sum.
struct Sums {
  uint64_t size = 0;
  uint64_t sum = 0;
  uint64_t weighted = 0;
};

// Adds one item value to the sums; the weighted sum covers the first item only.
void AddValue(Sums &sums, NotesBlockRef value, uint32_t length, bool withSums, bool weighted) {
  sums.size += length;
  // The size counts even when sums are not wanted or the value is empty; only the byte sums need
  // the value's memory locked.
  if (!withSums || length == 0) return;
  const auto *bytes = static_cast<const uint8_t *>(NotesLockMemory(value.pool));
  if (bytes == nullptr) return;
  bytes += value.block;
  for (uint32_t i = 0; i < length; ++i) {
    sums.sum += bytes[i];
    // The weight is the byte's offset modulo 128, so offsets 0, 128 and 256 add nothing; byte 5 at
    // offset 130 adds 5 * 2 = 10.
    if (weighted) sums.weighted += static_cast<uint64_t>(bytes[i]) * (i % 128);
  }
  NotesUnlockMemory(value.pool);
}

}  // namespace

ZarnoStatus CalculateCRC(NotesHandle note, const char *itemName, char *buffer, uint16_t sizeDigits,
                         uint16_t sumDigits) {
  if (buffer == nullptr) return kStatusArgument;
  // The text is size digits, then sum digits, then weighted digits; the buffer must hold width
  // plus one bytes for the terminator.
  const size_t width = static_cast<size_t>(sizeDigits) + 2u * sumDigits;
  // Zero-filled first, so each later error return still leaves a terminated text of zeros.
  std::memset(buffer, '0', width);
  buffer[width] = '\0';
  if (width == 0) return kOk;
  if (itemName == nullptr) return kStatusArgument;
  const auto nameLength = static_cast<uint16_t>(std::strlen(itemName));
  NotesBlockRef item = {0, 0};
  NotesBlockRef value = {0, 0};
  uint16_t type = 0;
  uint32_t length = 0;
  // A failure to find the first item returns its status with the buffer still all zeros.
  NotesStatus status = NotesFindItem(note, itemName, nameLength, &item, &type, &value, &length);
  if (status != 0) return status;
  Sums sums;
  AddValue(sums, value, length, sumDigits > 0, true);
  for (;;) {
    status = NotesFindNextItem(note, item, itemName, nameLength, &item, &type, &value, &length);
    // Not found ends the chain normally; any other status returns at once and nothing is written
    // over the zeros.
    if (status == NOTES_ERR_ITEM_NOT_FOUND) break;
    if (status != 0) return status;
    AddValue(sums, value, length, sumDigits > 0, false);
  }
  WriteDigits(buffer, sizeDigits, sums.size);
  WriteDigits(buffer + sizeDigits, sumDigits, sums.sum);
  WriteDigits(buffer + sizeDigits + sumDigits, sumDigits, sums.weighted);
  return kOk;
}

}  // namespace corvel

ZarnoStatus ZarnoRTItem::CalculateRTItemCRC(char *buffer, uint16_t sizeDigits, uint16_t sumDigits) {
  if (buffer == nullptr) return corvel::kStatusArgument;
  // An unconnected item gives an empty text and kOk, not a text of zeros.
  if (connected == 0 || noteHandle == 0 || itemName == nullptr) {
    buffer[0] = '\0';
    return corvel::kOk;
  }
  return corvel::CalculateCRC(noteHandle, itemName, buffer, sizeDigits, sumDigits);
}
