// Summary buffers: the summary items of a note as the view-entry reader and
// the search callback see them.
#include "view.h"

#include "note.h"

#include <cstring>

namespace standin {
namespace {

// Builds a note's summary buffer and looks up one value in such a buffer. BuildSummary keeps, for
// each item name, only its first item, and only if that item has a text, number or time type
// (single or list), a value of 2 to 65535 bytes, and room left under kMaxSummaryBytes. The buffer
// starts with a 16-bit total size and a 16-bit count, then one 16-bit name length and one 16-bit
// value length per item, then each name followed by its value, all little-endian.
// NotesFindSummaryValue walks that layout under the global mutex and returns a pointer into the
// caller's buffer, just past the value's 2-byte type word.
void PutU16(std::string *out, size_t at, uint16_t v) {
  (*out)[at] = static_cast<char>(v & 0xFF);
  (*out)[at + 1] = static_cast<char>(v >> 8);
}

uint16_t GetU16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool IsSummaryType(uint16_t type) {
  switch (type) {
    case NOTES_TYPE_TEXT:
    case NOTES_TYPE_TEXT_LIST:
    case NOTES_TYPE_NUMBER:
    case NOTES_TYPE_NUMBER_LIST:
    case NOTES_TYPE_TIME:
    case NOTES_TYPE_TIME_LIST:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string BuildSummary(NotesHandle note) {
  std::vector<ItemView> items;
  std::vector<const ItemView *> chosen;
  // The 4 bytes of total size and count come first. Each kept item adds 4 table bytes, its name
  // and its value: one item named "Subject" (7 bytes) with a 12-byte value gives 4 + 4 + 7 + 12 =
  // 27.
  size_t total = 4;
  if (ListNoteItems(note, &items) == 0) {
    for (const ItemView &item : items) {
      if (!IsSummaryType(item.type) || item.length < 2 || item.length > 0xFFFF) continue;
      // Only the first item of a name counts, whether it was taken or not.
      bool seen = false;
      for (const ItemView &other : items) {
        if (&other == &item) break;
        if (NameEquals(other.name, item.name)) seen = true;
      }
      if (seen) continue;
      size_t size = 4 + item.name.size() + item.length;
      // An item that does not fit is skipped, not a stopping point, so a smaller item further on
      // can still be taken.
      if (total + size > kMaxSummaryBytes) continue;
      total += size;
      chosen.push_back(&item);
    }
  }
  // Header and table are zero-filled first and written in place; names and values are appended
  // after them in the same order as the table.
  std::string summary(4 + 4 * chosen.size(), '\0');
  PutU16(&summary, 0, static_cast<uint16_t>(total));
  PutU16(&summary, 2, static_cast<uint16_t>(chosen.size()));
  for (size_t i = 0; i < chosen.size(); ++i) {
    PutU16(&summary, 4 + 4 * i, static_cast<uint16_t>(chosen[i]->name.size()));
    PutU16(&summary, 6 + 4 * i, static_cast<uint16_t>(chosen[i]->length));
  }
  for (const ItemView *item : chosen) {
    summary.append(item->name);
    summary.append(item->data, item->length);
  }
  return summary;
}

}  // namespace standin

using namespace standin;

NOTES_API NotesBool NotesFindSummaryValue(const void *summary, const char *name, const char **value, uint16_t *length,
                                          uint16_t *type) {
  Guard guard(GlobalMutex());
  if (summary == nullptr || name == nullptr) return 0;
  const auto *bytes = static_cast<const unsigned char *>(summary);
  const size_t total = GetU16(bytes);
  const size_t count = GetU16(bytes + 2);
  // The count's table must lie inside the stated total before any entry is read.
  if (total < 4 || 4 + 4 * count > total) return 0;
  const size_t nameLength = std::strlen(name);
  size_t at = 4 + 4 * count;
  for (size_t i = 0; i < count; ++i) {
    const size_t itemNameLength = GetU16(bytes + 4 + 4 * i);
    const size_t valueLength = GetU16(bytes + 6 + 4 * i);
    // Each entry must hold at least its type word and end inside the total; a failed check ends
    // the search as not found.
    if (valueLength < 2 || at + itemNameLength + valueLength > total) return 0;
    const std::string itemName(reinterpret_cast<const char *>(bytes + at), itemNameLength);
    if (NameEquals(itemName, name, nameLength)) {
      const unsigned char *v = bytes + at + itemNameLength;
      if (value != nullptr) *value = reinterpret_cast<const char *>(v + 2);
      if (length != nullptr) *length = static_cast<uint16_t>(valueLength - 2);
      if (type != nullptr) *type = GetU16(v);
      return 1;
    }
    at += itemNameLength + valueLength;
  }
  return 0;
}
