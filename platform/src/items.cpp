// Items of an open note: find, walk, append, delete, copy, and the text,
// text-list, number and time helpers.
#include "note.h"
#include "record_bytes.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace standin;

namespace {

// Calls of NotesFindItem and NotesFindNextItem since the process started
// (under the global mutex).
uint64_t g_itemLookups = 0;

constexpr uint16_t kSummary = NOTES_ITEM_SUMMARY;
// Any other length, 0 included, is taken as the byte count of the text, which then need not be
// NUL-terminated.
constexpr uint16_t kKeepLength = 0xFFFF;  // NotesSetTextItem: the text is NUL-terminated

// Text-list values (after the type word): WORD count, count WORD lengths, texts.
bool ParseTextList(const char *value, size_t length, std::vector<std::string_view> *entries) {
  // Cleared first, so that entries from an earlier use of the same vector are never mixed in.
  entries->clear();
  if (length < 2) return false;
  uint16_t count = GetU16(value);
  // The texts start after the count word and one length word per entry. For a count of 2 they
  // start at offset 6, and a value shorter than 6 bytes is refused before any length is read.
  size_t pos = 2 + 2u * count;
  if (pos > length) return false;
  for (uint16_t i = 0; i < count; ++i) {
    size_t entry = GetU16(value, 2 + 2u * i);
    // Each entry must end within the value. With lengths 2 and 1 after a 6-byte header, the value
    // needs at least 9 bytes.
    if (pos + entry > length) return false;
    entries->emplace_back(value + pos, entry);
    pos += entry;
  }
  return true;
}

std::string BuildTextList(const std::vector<std::string_view> &entries) {
  // Reserves the count word and one length word per entry, then appends the texts. For {"ab", "c"}
  // that is 6 header bytes plus "abc", 9 bytes in all, which is the layout ParseTextList reads
  // back.
  std::string value(2 + 2 * entries.size(), '\0');
  PutU16(value.data(), 0, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) PutU16(value.data(), 2 + 2 * i, static_cast<uint16_t>(entries[i].size()));
  for (std::string_view entry : entries) value.append(entry);
  return value;
}

std::string NumberText(double number) {
  char text[64];
  // Uses the general format with 6 significant digits, as printf's %g does: 3.14159265 gives
  // "3.14159" and 1234567 gives "1.23457e+06". The 64-byte buffer holds any such result.
  auto result = std::to_chars(text, text + sizeof text, number, std::chars_format::general, 6);
  return std::string(text, result.ptr);
}

std::string TimeText(NotesTime time) {
  char text[80];
  uint16_t length = 0;
  // The length the call reports is not used. The text is taken up to its first NUL or the end of
  // the buffer, whichever comes first.
  NotesTimeToText(nullptr, nullptr, &time, text, sizeof text, &length);
  return std::string(text, strnlen(text, sizeof text));
}

std::string RangeText(NotesTime start, NotesTime end) {
  NotesTimePair pair{start, end};
  char text[163];
  uint16_t length = 0;
  // As TimeText, the text is cut at its first NUL or at the end of the buffer.
  NotesTimeRangeToText(nullptr, nullptr, &pair, text, sizeof text, &length);
  return std::string(text, strnlen(text, sizeof text));
}

// Puts the separator before every part but the first. Parts "a", "b" and "c" with ',' give
// "a,b,c", and one part gives no separator at all.
void Join(std::string *out, const std::string &part, char separator, bool *first) {
  if (!*first) out->push_back(separator);
  out->append(part);
  *first = false;
}

// Plain text of rich-text records: the text of 0xFF85 records, a LF for each
// paragraph record 0x81. Stops quietly at a damaged record.
std::string RichText(const char *value, size_t length) {
  std::string text;
  size_t pos = 0;
  while (pos + 2 <= length) {
    uint16_t word = GetU16(value, pos);
    uint8_t high = static_cast<uint8_t>(word >> 8);
    uint16_t signature;
    size_t recordLength;
    // The high byte of the first word picks the header form. 0x00 means the whole word is the
    // signature and a 32-bit length follows (6-byte header); 0xFF means the whole word is the
    // signature and a 16-bit length follows (4-byte header); any other value is a one-word header
    // with the signature in the low byte and the length in the high byte.
    if (high == 0x00) {
      if (pos + 6 > length) break;
      signature = word;
      recordLength = GetU32(value, pos + 2);
    } else if (high == 0xFF) {
      if (pos + 4 > length) break;
      signature = word;
      recordLength = GetU16(value, pos + 2);
    } else {
      signature = word & 0xFF;
      recordLength = high;
    }
    // A zero signature, a length under 2 or a record running past the value ends the walk. A
    // length under 2 would otherwise let pos fail to move past the header.
    if (signature == 0 || recordLength < 2 || recordLength > length - pos) break;
    // The text of a 0xFF85 record starts 8 bytes into it. A record of length 13 yields 5 bytes of
    // text.
    if (signature == 0xFF85 && recordLength > 8) text.append(value + pos + 8, recordLength - 8);
    if (signature == 0x81) text.push_back('\n');
    // Records are padded to an even length. The 13-byte record above moves pos on by 14.
    pos += recordLength + (recordLength & 1);
  }
  return text;
}

// The text form of a value (type word first) by the rules of NotesGetItemAsText.
std::string ValueText(const char *data, size_t length, char separator) {
  // Under 2 bytes there is no type word, so the text is empty.
  if (data == nullptr || length < 2) return {};
  uint16_t type = GetU16(data);
  const char *value = data + 2;
  size_t size = length - 2;
  std::string out;
  bool first = true;
  switch (type) {
    case NOTES_TYPE_TEXT: return std::string(value, size);
    case NOTES_TYPE_TEXT_LIST: {
      std::vector<std::string_view> entries;
      ParseTextList(value, size, &entries);
      // Each entry is joined with the caller's separator, for example "a;b" for separator ';'.
      for (std::string_view entry : entries) Join(&out, std::string(entry), separator, &first);
      return out;
    }
    case NOTES_TYPE_NUMBER: return size >= 8 ? NumberText(GetF64(value)) : std::string();
    case NOTES_TYPE_NUMBER_LIST: {
      if (size < 4) return {};
      // The layout is WORD count, WORD range count, the single doubles, then the ranges as pairs
      // of doubles. For 2 numbers and 1 range the check needs 4 + 16 + 16 = 36 bytes.
      size_t count = GetU16(value), ranges = GetU16(value, 2);
      if (4 + 8 * count + 16 * ranges > size) return {};
      for (size_t i = 0; i < count; ++i) Join(&out, NumberText(GetF64(value, 4 + 8 * i)), separator, &first);
      for (size_t i = 0; i < ranges; ++i) {
        size_t at = 4 + 8 * count + 16 * i;
        // A range is written as its low and high values around " - ", for example "1 - 5".
        Join(&out, NumberText(GetF64(value, at)) + " - " + NumberText(GetF64(value, at + 8)), separator, &first);
      }
      return out;
    }
    case NOTES_TYPE_TIME: return size >= 8 ? TimeText(GetTime(value)) : std::string();
    case NOTES_TYPE_TIME_LIST: {
      if (size < 4) return {};
      // This is the same layout as a number list, with 8-byte times in place of doubles.
      size_t count = GetU16(value), ranges = GetU16(value, 2);
      if (4 + 8 * count + 16 * ranges > size) return {};
      for (size_t i = 0; i < count; ++i) Join(&out, TimeText(GetTime(value, 4 + 8 * i)), separator, &first);
      for (size_t i = 0; i < ranges; ++i) {
        size_t at = 4 + 8 * count + 16 * i;
        Join(&out, RangeText(GetTime(value, at), GetTime(value, at + 8)), separator, &first);
      }
      return out;
    }
    case NOTES_TYPE_RFC822_TEXT: {
      // 14-byte descriptor: WORD size, DWORD flags, WORD native length, ...;
      // the native part follows it.
      if (size < 14) return {};
      size_t native = GetU16(value, 6);
      // The native part must fit after the descriptor. A native length of 5 needs at least 19
      // bytes after the type word.
      if (14 + native > size) return {};
      return std::string(value + 14, native);
    }
    case NOTES_TYPE_COMPOSITE: return RichText(value, size);
    case NOTES_TYPE_FORMULA: {
      // Compiled form: "NFv1", WORD source length, the source.
      if (size < 6 || std::memcmp(value, "NFv1", 4) != 0) return {};
      size_t source = GetU16(value, 4);
      if (6 + source > size) return {};
      return std::string(value + 6, source);
    }
    default: return {};
  }
}

// The invalid handle is traced here, so callers only return the error and do not trace it again.
Note *NoteOf(const char *operation, NotesHandle note) {
  Note *open = FindNote(note);
  if (open == nullptr) Trace(operation, NOTES_ERR_INVALID_HANDLE);
  return open;
}

// The first item of a NUL-terminated name, or nullptr.
const NoteItem *FirstItem(const Note &note, const char *name) {
  if (name == nullptr) return nullptr;
  // A negative index from FindItemIndex means no item of that name exists.
  int index = FindItemIndex(note, name, std::strlen(name));
  return index < 0 ? nullptr : &note.items[static_cast<size_t>(index)];
}

// Removes the items of name and appends one with flags 4; nothing changes on failure.
NotesStatus SetItem(Note &note, const char *name, uint16_t type, const void *value, size_t length) {
  if (name == nullptr) return NOTES_ERR_ARGUMENT;
  size_t nameLength = std::strlen(name);
  NotesStatus status = CheckItemName(name, nameLength);
  if (status != 0) return status;
  // The limit leaves 2 bytes of kMaxValueLength free, which matches the type word that stored
  // items carry ahead of their value.
  if (length > kMaxValueLength - 2) return NOTES_ERR_ITEM_TOO_BIG;
  // Append first, then remove the older ones, so a failed append leaves the note as it was.
  size_t before = note.items.size();
  // The new item takes the summary flag whatever flags the older items of that name had.
  status = AppendItemCopy(note, kSummary, name, nameLength, type, value, length);
  if (status != 0) return status;
  for (size_t slot : note.items.SlotsOf(name, nameLength, before)) RemoveItemAt(note, slot);
  return 0;
}

void FillFound(NotesHandle handle, const NoteItem &found, NotesBlockRef *item, uint16_t *type, NotesBlockRef *value,
               uint32_t *valueLength) {
  // The item reference pairs the note handle with the item's serial. That pair is the form
  // NotesFindNextItem, NotesCopyItemToNote and NotesStandInItemFlags take back.
  if (item != nullptr) *item = NotesBlockRef{handle, found.serial};
  if (type != nullptr) *type = ItemType(found);
  if (value != nullptr) *value = NotesBlockRef{found.value, 0};
  if (valueLength != nullptr) *valueLength = found.length;
}

// The index of the first item after `previous` (the first item for {0, 0},
// the item count past the last). Items stay in serial order, so the walk
// goes on after previous's place even when previous has been deleted since.
size_t ItemAfter(const Note &note, NotesBlockRef previous) { return note.items.After(previous.block); }

}  // namespace

extern "C" {

NOTES_API NotesStatus NotesFindItem(NotesHandle note, const char *name, uint16_t nameLength, NotesBlockRef *item,
                                    uint16_t *type, NotesBlockRef *value, uint32_t *valueLength) {
  Guard guard(GlobalMutex());
  // Counted before the handle is checked, so failed lookups are counted as well.
  ++g_itemLookups;
  Note *open = NoteOf("NotesFindItem", note);
  if (open == nullptr) return NOTES_ERR_INVALID_HANDLE;
  // A null name is accepted only when its length is 0.
  if (name == nullptr && nameLength > 0) return Trace("NotesFindItem", NOTES_ERR_ARGUMENT);
  int index = FindItemIndex(*open, name, nameLength);
  if (index < 0) return NOTES_ERR_ITEM_NOT_FOUND;
  FillFound(note, open->items[static_cast<size_t>(index)], item, type, value, valueLength);
  return 0;
}

NOTES_API NotesStatus NotesFindNextItem(NotesHandle note, NotesBlockRef previous, const char *name,
                                        uint16_t nameLength, NotesBlockRef *item, uint16_t *type,
                                        NotesBlockRef *value, uint32_t *valueLength) {
  Guard guard(GlobalMutex());
  ++g_itemLookups;
  Note *open = NoteOf("NotesFindNextItem", note);
  if (open == nullptr) return NOTES_ERR_INVALID_HANDLE;
  if (name == nullptr && nameLength > 0) return Trace("NotesFindNextItem", NOTES_ERR_ARGUMENT);
  // The search starts at the slot after the item whose serial previous carries.
  int index = FindItemIndex(*open, name, nameLength, open->items.SlotAfter(previous.block));
  if (index < 0) return NOTES_ERR_ITEM_NOT_FOUND;
  FillFound(note, open->items[static_cast<size_t>(index)], item, type, value, valueLength);
  return 0;
}

NOTES_API NotesStatus NotesDeleteItem(NotesHandle note, const char *name, uint16_t nameLength) {
  Guard guard(GlobalMutex());
  Note *open = NoteOf("NotesDeleteItem", note);
  if (open == nullptr) return NOTES_ERR_INVALID_HANDLE;
  if (name == nullptr && nameLength > 0) return Trace("NotesDeleteItem", NOTES_ERR_ARGUMENT);
  // The call fails only when no item of that name was removed.
  return RemoveItems(*open, name, nameLength) > 0 ? 0 : NOTES_ERR_ITEM_NOT_FOUND;
}

NOTES_API NotesStatus NotesAppendItem(NotesHandle note, uint16_t flags, const char *name, uint16_t nameLength,
                                      uint16_t type, const void *value, uint32_t valueLength) {
  Guard guard(GlobalMutex());
  Note *open = NoteOf("NotesAppendItem", note);
  if (open == nullptr) return NOTES_ERR_INVALID_HANDLE;
  return Trace("NotesAppendItem", AppendItemCopy(*open, flags, name, nameLength, type, value, valueLength));
}

NOTES_API NotesStatus NotesAppendItemFromBlock(NotesHandle note, uint16_t flags, const char *name,
                                               uint16_t nameLength, NotesBlockRef block, uint32_t valueLength,
                                               NotesBlockRef *item) {
  Guard guard(GlobalMutex());
  Note *open = NoteOf("NotesAppendItemFromBlock", note);
  if (open == nullptr) return NOTES_ERR_INVALID_HANDLE;
  // Only references with a zero block part are accepted. Their pool part is handed to
  // AppendItemBlock as the value's source.
  if (block.block != 0) return Trace("NotesAppendItemFromBlock", NOTES_ERR_ARGUMENT);
  uint16_t serial = 0;
  NotesStatus status = AppendItemBlock(*open, flags, name, nameLength, block.pool, valueLength, &serial);
  if (status != 0) return Trace("NotesAppendItemFromBlock", status);
  // The returned reference has the same {note, serial} form that FillFound gives.
  if (item != nullptr) *item = NotesBlockRef{note, serial};
  return 0;
}

NOTES_API NotesStatus NotesCopyItemToNote(NotesHandle note, NotesBlockRef item) {
  Guard guard(GlobalMutex());
  Note *target = NoteOf("NotesCopyItemToNote", note);
  if (target == nullptr) return NOTES_ERR_INVALID_HANDLE;
  // The item reference names its own note in pool, and that note may be the target itself.
  Note *source = FindNote(item.pool);
  if (source == nullptr) return Trace("NotesCopyItemToNote", NOTES_ERR_INVALID_HANDLE);
  int index = FindItemBySerial(*source, item.block);
  if (index < 0) return Trace("NotesCopyItemToNote", NOTES_ERR_ITEM_NOT_FOUND);
  const NoteItem &found = source->items[static_cast<size_t>(index)];
  // Copied out first: the source may be the target, whose item list can move.
  std::string name = found.name;
  uint16_t flags = found.flags;
  const char *data = ItemData(found);
  // The value must hold at least its type word. It is then split into the type and the bytes after
  // it, which AppendItemCopy takes separately.
  if (data == nullptr || found.length < 2) return Trace("NotesCopyItemToNote", NOTES_ERR_ARGUMENT);
  std::string value(data + 2, found.length - 2);
  uint16_t type = GetU16(data);
  return Trace("NotesCopyItemToNote",
               AppendItemCopy(*target, flags, name.data(), name.size(), type, value.data(), value.size()));
}

NOTES_API uint16_t NotesGetItemAsText(NotesHandle note, const char *name, char *buffer, uint16_t size,
                                      char separator) {
  Guard guard(GlobalMutex());
  // The buffer is emptied first, so each return of 0 also leaves it holding an empty string.
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  Note *open = NoteOf("NotesGetItemAsText", note);
  if (open == nullptr) return 0;
  // Only the first item of the name is read, even when more items share that name.
  const NoteItem *item = FirstItem(*open, name);
  if (item == nullptr) return 0;
  std::string text = ValueText(ItemData(*item), item->length, separator);
  return CopyTextOut(text.data(), text.size(), buffer, size);
}

NOTES_API uint16_t NotesGetTextItem(NotesHandle note, const char *name, char *buffer, uint16_t size) {
  Guard guard(GlobalMutex());
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  Note *open = NoteOf("NotesGetTextItem", note);
  if (open == nullptr) return 0;
  const NoteItem *item = FirstItem(*open, name);
  if (item == nullptr) return 0;
  const char *data = ItemData(*item);
  if (data == nullptr || item->length < 2) return 0;
  uint16_t type = GetU16(data);
  // A text item is returned whole. A text list gives its first entry, and any other type gives 0
  // with the emptied buffer.
  if (type == NOTES_TYPE_TEXT) return CopyTextOut(data + 2, item->length - 2, buffer, size);
  if (type == NOTES_TYPE_TEXT_LIST) {
    std::vector<std::string_view> entries;
    if (!ParseTextList(data + 2, item->length - 2, &entries) || entries.empty()) return 0;
    return CopyTextOut(entries[0].data(), entries[0].size(), buffer, size);
  }
  return 0;
}

NOTES_API NotesStatus NotesSetTextItem(NotesHandle note, const char *name, const char *text, uint16_t length) {
  Guard guard(GlobalMutex());
  Note *open = NoteOf("NotesSetTextItem", note);
  if (open == nullptr) return NOTES_ERR_INVALID_HANDLE;
  size_t size = length;
  // With kKeepLength, "abc" gives a size of 3. A null text then gives size 0 and sets an empty
  // text item.
  if (length == kKeepLength) size = text != nullptr ? std::strlen(text) : 0;
  // A null text is refused unless there is nothing to copy.
  if (text == nullptr && size > 0) return Trace("NotesSetTextItem", NOTES_ERR_ARGUMENT);
  return Trace("NotesSetTextItem", SetItem(*open, name, NOTES_TYPE_TEXT, text, size));
}

NOTES_API NotesStatus NotesSetNumberItem(NotesHandle note, const char *name, double number) {
  Guard guard(GlobalMutex());
  Note *open = NoteOf("NotesSetNumberItem", note);
  if (open == nullptr) return NOTES_ERR_INVALID_HANDLE;
  char value[8];
  // The value is the 8-byte double alone; SetItem supplies the type word.
  PutF64(value, 0, number);
  return Trace("NotesSetNumberItem", SetItem(*open, name, NOTES_TYPE_NUMBER, value, sizeof value));
}

NOTES_API NotesBool NotesGetTimeItem(NotesHandle note, const char *name, NotesTime *time) {
  Guard guard(GlobalMutex());
  Note *open = NoteOf("NotesGetTimeItem", note);
  if (open == nullptr || time == nullptr) return 0;
  const NoteItem *item = FirstItem(*open, name);
  if (item == nullptr) return 0;
  const char *data = ItemData(*item);
  if (data == nullptr || item->length < 2) return 0;
  uint16_t type = GetU16(data);
  // 10 is the type word plus one 8-byte time.
  if (type == NOTES_TYPE_TIME && item->length >= 10) {
    *time = GetTime(data, 2);
    return 1;
  }
  // In a time list, the count word sits at offset 2, the range count at 4 and the first time at 6,
  // so 14 bytes cover one time. A list holding only ranges, with a count of 0, gives 0.
  if (type == NOTES_TYPE_TIME_LIST && item->length >= 14 && GetU16(data, 2) > 0) {
    *time = GetTime(data, 6);
    return 1;
  }
  return 0;
}

NOTES_API NotesStatus NotesSetTimeItem(NotesHandle note, const char *name, const NotesTime *time) {
  Guard guard(GlobalMutex());
  Note *open = NoteOf("NotesSetTimeItem", note);
  if (open == nullptr) return NOTES_ERR_INVALID_HANDLE;
  if (time == nullptr) return Trace("NotesSetTimeItem", NOTES_ERR_ARGUMENT);
  char value[8];
  PutTime(value, 0, *time);
  return Trace("NotesSetTimeItem", SetItem(*open, name, NOTES_TYPE_TIME, value, sizeof value));
}

NOTES_API NotesStatus NotesAppendTextListEntry(NotesHandle note, const char *name, const char *text,
                                               uint16_t length, NotesBool allowDuplicates) {
  Guard guard(GlobalMutex());
  Note *open = NoteOf("NotesAppendTextListEntry", note);
  if (open == nullptr) return NOTES_ERR_INVALID_HANDLE;
  // Unlike the find calls, the name here must be given, NUL-terminated.
  if (name == nullptr || (text == nullptr && length > 0)) return Trace("NotesAppendTextListEntry", NOTES_ERR_ARGUMENT);
  size_t nameLength = std::strlen(name);
  NotesStatus status = CheckItemName(name, nameLength);
  if (status != 0) return Trace("NotesAppendTextListEntry", status);
  // The entry is the first `length` bytes of text and need not end in a NUL. A null text with
  // length 0 appends an empty entry.
  std::string_view entry(text != nullptr ? text : "", length);

  int index = FindItemIndex(*open, name, nameLength);
  uint16_t type = index >= 0 ? ItemType(open->items[static_cast<size_t>(index)]) : 0;
  // A new text list is appended when there is no item of the name, or when the first one is
  // neither text nor a text list. An item of another type is left in place beside it.
  if (index < 0 || (type != NOTES_TYPE_TEXT && type != NOTES_TYPE_TEXT_LIST)) {
    std::string value = BuildTextList({entry});
    return Trace("NotesAppendTextListEntry", AppendItemCopy(*open, kSummary, name, nameLength, NOTES_TYPE_TEXT_LIST,
                                                            value.data(), value.size()));
  }
  NoteItem &item = open->items[static_cast<size_t>(index)];
  const char *data = ItemData(item);
  std::vector<std::string_view> entries;
  // A plain text item becomes the first entry of a list, so the item turns into a text list.
  if (type == NOTES_TYPE_TEXT) entries.emplace_back(data + 2, item.length - 2);
  else if (!ParseTextList(data + 2, item.length - 2, &entries)) return Trace("NotesAppendTextListEntry", NOTES_ERR_ARGUMENT);
  // Duplicates are found by an exact byte comparison, and finding one returns 0 without changing
  // the note.
  if (!allowDuplicates)
    for (std::string_view existing : entries)
      if (existing == entry) return 0;
  // The count word holds at most 0xFFFF entries, so a full list cannot take one more.
  if (entries.size() >= 0xFFFF) return Trace("NotesAppendTextListEntry", NOTES_ERR_ITEM_TOO_BIG);
  entries.push_back(entry);
  // Built before the old value can move.
  std::string value = BuildTextList(entries);
  return Trace("NotesAppendTextListEntry",
               ReplaceItemValue(*open, static_cast<size_t>(index), NOTES_TYPE_TEXT_LIST, value.data(), value.size()));
}

NOTES_API uint16_t NotesCountTextListItem(NotesHandle note, const char *name) {
  Guard guard(GlobalMutex());
  Note *open = NoteOf("NotesCountTextListItem", note);
  if (open == nullptr) return 0;
  const NoteItem *item = FirstItem(*open, name);
  if (item == nullptr || ItemType(*item) != NOTES_TYPE_TEXT_LIST) return 0;
  std::vector<std::string_view> entries;
  // The type check above ensures the 2-byte type word is there before the list is parsed past it.
  if (!ParseTextList(ItemData(*item) + 2, item->length - 2, &entries)) return 0;
  return static_cast<uint16_t>(entries.size());
}

NOTES_API uint16_t NotesGetTextListItemEntry(NotesHandle note, const char *name, uint16_t index, char *buffer,
                                             uint16_t size) {
  Guard guard(GlobalMutex());
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  Note *open = NoteOf("NotesGetTextListItemEntry", note);
  if (open == nullptr) return 0;
  const NoteItem *item = FirstItem(*open, name);
  if (item == nullptr || ItemType(*item) != NOTES_TYPE_TEXT_LIST) return 0;
  std::vector<std::string_view> entries;
  // The index counts from 0. An index past the last entry, or a damaged list, returns 0 with the
  // emptied buffer.
  if (!ParseTextList(ItemData(*item) + 2, item->length - 2, &entries) || index >= entries.size()) return 0;
  return CopyTextOut(entries[index].data(), entries[index].size(), buffer, size);
}

}  // extern "C"

extern "C" NOTES_API uint64_t NotesStandInItemLookups(void) {
  Guard guard(GlobalMutex());
  return g_itemLookups;
}

extern "C" NOTES_API NotesStatus NotesStandInItemFlags(NotesHandle note, NotesBlockRef item, uint16_t *flags) {
  Guard guard(GlobalMutex());
  Note *open = NoteOf("NotesStandInItemFlags", note);
  if (open == nullptr) return NOTES_ERR_INVALID_HANDLE;
  // A zero pool is taken to mean this note; a reference into another note is refused.
  if (item.pool != 0 && item.pool != note) return Trace("NotesStandInItemFlags", NOTES_ERR_ARGUMENT);
  const int slot = FindItemBySerial(*open, item.block);
  if (slot < 0) return NOTES_ERR_ITEM_NOT_FOUND;
  if (flags != nullptr) *flags = open->items[static_cast<size_t>(slot)].flags;
  return 0;
}

extern "C" NOTES_API NotesStatus NotesStandInNextItem(NotesHandle note, NotesBlockRef previous, NotesBlockRef *item,
                                                      char *name, uint16_t nameSize, uint16_t *type,
                                                      uint16_t *flags, NotesBlockRef *value, uint32_t *valueLength) {
  Guard guard(GlobalMutex());
  Note *open = NoteOf("NotesStandInNextItem", note);
  if (open == nullptr) return NOTES_ERR_INVALID_HANDLE;
  // {0, 0} starts at the first item, and a result equal to the item count means previous was the
  // last item.
  const size_t next = ItemAfter(*open, previous);
  if (next == open->items.size()) return NOTES_ERR_ITEM_NOT_FOUND;
  const NoteItem &found = open->items[next];
  FillFound(note, found, item, type, value, valueLength);
  // The name is copied out as text, alongside what FillFound fills.
  CopyTextOut(found.name.data(), found.name.size(), name, nameSize);
  if (flags != nullptr) *flags = found.flags;
  return 0;
}
