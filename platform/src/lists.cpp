// Text lists and note-id tables. Both live in first-family memory blocks whose
// bytes callers read directly once locked, so their layouts are fixed:
//   text list:  WORD 0x0501 (type word), WORD count, count WORD lengths, texts
//   id table:   DWORD count, DWORD scan position, count DWORD ids ascending
#include "standin_internal.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "record_bytes.h"

using namespace standin;

namespace {

// A text list never passes this size (type word included), so the block made
// for it is this large from the start and never moves while entries are added.
constexpr size_t kTextListCapacity = 65000;
constexpr uint32_t kTextListMaxEntries = 65535;

constexpr size_t kIdTableHeader = 8;
constexpr size_t kIdTableInitialIds = 32;

// Sum of the entry lengths of a text list's WORD count, lengths and texts at base.
size_t ListTextBytes(const char *base, uint16_t count) {
  size_t total = 0;
  for (uint16_t i = 0; i < count; ++i) total += GetU16(base, 2 + 2 * static_cast<size_t>(i));
  return total;
}

// Checks an id table block; false when it cannot hold what its count says.
bool IdTableShape(const MemoryBlock *block, uint32_t *count) {
  if (block->size < kIdTableHeader) return false;
  *count = GetU32(block->data, 0);
  return kIdTableHeader + 4 * static_cast<size_t>(*count) <= block->size;
}

}  // namespace

extern "C" {

NOTES_API NotesStatus NotesCreateTextList(NotesHandle *list) {
  if (list == nullptr) return Trace("NotesCreateTextList", NOTES_ERR_ARGUMENT);
  Guard guard(GlobalMutex());
  NotesStatus status = AllocateMemoryBlock(HandleKind::Memory, kTextListCapacity, list);
  if (status != 0) return Trace("NotesCreateTextList", status);
  char *data = FindMemory(*list)->data;
  PutU16(data, 0, NOTES_TYPE_TEXT_LIST);
  PutU16(data, 2, 0);
  return 0;
}

NOTES_API NotesStatus NotesAddListEntry(NotesHandle list, const char *text, uint16_t length) {
  Guard guard(GlobalMutex());
  MemoryBlock *block = FindMemory(list);
  if (block == nullptr) return Trace("NotesAddListEntry", NOTES_ERR_INVALID_HANDLE);
  if ((text == nullptr && length > 0) || block->size < 4 || GetU16(block->data, 0) != NOTES_TYPE_TEXT_LIST)
    return Trace("NotesAddListEntry", NOTES_ERR_ARGUMENT);
  char *base = block->data + 2;
  uint16_t count = GetU16(base, 0);
  size_t textsAt = 2 + 2 * static_cast<size_t>(count);
  size_t textBytes = ListTextBytes(base, count);
  size_t used = 2 + textsAt + textBytes;  // type word included
  if (used > block->size) return Trace("NotesAddListEntry", NOTES_ERR_ARGUMENT);
  size_t capacity = std::min(block->size, kTextListCapacity);
  if (count >= kTextListMaxEntries || used + 2 + length > capacity) return Trace("NotesAddListEntry", NOTES_ERR_LIST_FULL);
  // The text may lie inside this very list; the texts move below.
  std::string entry(text != nullptr ? text : "", length);
  std::memmove(base + textsAt + 2, base + textsAt, textBytes);
  PutU16(base, textsAt, length);
  if (length > 0) std::memcpy(base + textsAt + 2 + textBytes, entry.data(), length);
  PutU16(base, 0, static_cast<uint16_t>(count + 1));
  return 0;
}

NOTES_API uint16_t NotesCountListValueEntries(const void *list, NotesBool prefixDataType) {
  if (list == nullptr) return 0;
  return GetU16(list, prefixDataType ? 2 : 0);
}

NOTES_API NotesStatus NotesGetListEntry(const void *list, NotesBool prefixDataType, uint16_t index, const char **text,
                                        uint16_t *length) {
  if (list == nullptr) return Trace("NotesGetListEntry", NOTES_ERR_ARGUMENT);
  const char *base = static_cast<const char *>(list) + (prefixDataType ? 2 : 0);
  uint16_t count = GetU16(base, 0);
  if (index >= count) return Trace("NotesGetListEntry", NOTES_ERR_LIST_INDEX);
  size_t offset = 2 + 2 * static_cast<size_t>(count) + ListTextBytes(base, index);
  if (text != nullptr) *text = base + offset;
  if (length != nullptr) *length = GetU16(base, 2 + 2 * static_cast<size_t>(index));
  return 0;
}

NOTES_API NotesStatus NotesCreateIdTable(uint16_t, NotesHandle *table) {
  if (table == nullptr) return Trace("NotesCreateIdTable", NOTES_ERR_ARGUMENT);
  // Zero-filled: count 0, scan position 0.
  return Trace("NotesCreateIdTable",
               AllocateMemoryBlock(HandleKind::Memory, kIdTableHeader + 4 * kIdTableInitialIds, table));
}

NOTES_API NotesStatus NotesInsertId(NotesHandle table, NotesNoteId id, NotesBool *inserted) {
  if (inserted != nullptr) *inserted = 0;
  Guard guard(GlobalMutex());
  MemoryBlock *block = FindMemory(table);
  if (block == nullptr) return Trace("NotesInsertId", NOTES_ERR_INVALID_HANDLE);
  uint32_t count;
  if (!IdTableShape(block, &count)) return Trace("NotesInsertId", NOTES_ERR_ARGUMENT);
  // Binary search for the first id not below the new one.
  size_t low = 0, high = count;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (GetU32(block->data, kIdTableHeader + 4 * mid) < id) low = mid + 1;
    else high = mid;
  }
  if (low < count && GetU32(block->data, kIdTableHeader + 4 * low) == id) return 0;
  if (count == UINT32_MAX) return Trace("NotesInsertId", NOTES_ERR_NO_MEMORY);
  size_t need = kIdTableHeader + 4 * (static_cast<size_t>(count) + 1);
  if (need > block->size) {
    // Grows only while unlocked (a locked table keeps its address): 3074 otherwise.
    NotesStatus status = ResizeMemoryBlock(table, std::max(need, block->size * 2));
    if (status != 0) return Trace("NotesInsertId", status);
  }
  char *ids = block->data + kIdTableHeader;
  std::memmove(ids + 4 * (low + 1), ids + 4 * low, 4 * (count - low));
  PutU32(ids, 4 * low, id);
  PutU32(block->data, 0, count + 1);
  // An id slipped in before the scan position must not be given twice.
  uint32_t scan = GetU32(block->data, 4);
  if (low < scan) PutU32(block->data, 4, scan + 1);
  if (inserted != nullptr) *inserted = 1;
  return 0;
}

NOTES_API NotesBool NotesScanIdTable(NotesHandle table, NotesBool first, NotesNoteId *id) {
  Guard guard(GlobalMutex());
  MemoryBlock *block = FindMemory(table);
  uint32_t count;
  if (block == nullptr || !IdTableShape(block, &count)) {
    Trace("NotesScanIdTable", block == nullptr ? NOTES_ERR_INVALID_HANDLE : NOTES_ERR_ARGUMENT);
    return 0;
  }
  uint32_t scan = first ? 0 : GetU32(block->data, 4);
  if (scan >= count) {
    PutU32(block->data, 4, count);
    return 0;
  }
  if (id != nullptr) *id = GetU32(block->data, kIdTableHeader + 4 * static_cast<size_t>(scan));
  PutU32(block->data, 4, scan + 1);
  return 1;
}

}  // extern "C"
