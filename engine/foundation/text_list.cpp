/*
 * ExtractTextList joins the entries of a platform text list into `output`, with `separator`
 * between them, copying at most `capacity` bytes through the bounded copies, and reports the bytes
 * written in `length`. Output is emptied first, so every early return leaves a valid result.
 */
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/database_helpers.h"

ZarnoStatus ExtractTextList(const void *list, char *output, size_t capacity, const char *separator,
                            size_t *length) {
  size_t used = 0;
  if (output != nullptr && capacity > 0) output[0] = '\0';
  if (length != nullptr) *length = 0;
  // Nothing to read or no room is not an error: empty output and kOk.
  if (list == nullptr || output == nullptr || capacity == 0) return corvel::kOk;
  if (separator == nullptr) separator = "";
  // The entry count is the list's first word.
  uint16_t count = corvel::ReadU16(list, 0);
  for (uint16_t index = 0; index < count; ++index) {
    const char *entry = nullptr;
    uint16_t entryLength = 0;
    NotesStatus status = NotesGetListEntry(list, 0, index, &entry, &entryLength);
    if (status != 0) {
      if (length != nullptr) *length = used;
      // The platform's status is returned masked with 0x3FFF; what was joined so far stays.
      return static_cast<ZarnoStatus>(status & 0x3FFF);
    }
    // Appending at the end already reached keeps long lists linear.
    if (index > 0) used += corvel::BoundedCopy(output + used, capacity - used, separator);
    used += corvel::BoundedCopyN(output + used, capacity - used, entry, entryLength);
    // Stops once at most one byte of capacity is left unused.
    if (used + 1 >= capacity) break;
  }
  if (length != nullptr) *length = used;
  return corvel::kOk;
}
