#include "standin_internal.h"

#include <cstdlib>
#include <map>
#include <utility>

namespace standin {
namespace {

constexpr NotesHandle kFirstValue = 1;  // 0 is never a handle
constexpr NotesHandle kLastCollection = 0xFFFF;
constexpr NotesHandle kLastValue = 0xFFFFFFFF;

struct Entry {
  HandleKind kind;
  std::unique_ptr<HandleObject> object;
};

// The values of one range are handed out in turn: the cursor moves on past
// each value it gives and wraps at the end of the range, so that a freed
// value comes back only once every other value of the range has been given
// or found in use. A caller that keeps a handle after freeing it thus rarely
// finds it naming a new object. Collections and the other kinds share one
// value space; each cursor skips values any kind holds.
struct Cursor {
  NotesHandle next = kFirstValue;
};

struct HandleTable {
  std::map<NotesHandle, Entry> entries;
  Cursor collections;  // 1 to 0xFFFF: a collection's handle must fit NotesCollection
  Cursor others;       // 1 to the 32-bit limit
};

HandleTable &Table() {
  static HandleTable *table = new HandleTable;  // lives as long as the process
  return *table;
}

// The largest value of the kinds other than collections: StandInHandleLimit
// when set, so that tests reach the reuse of freed values without taking
// four billion handles first. Every handle's allocation asks, with the
// stand-in's lock held: the setting is read again only once the settings
// may have changed.
NotesHandle LastOtherValue() {
  static bool known = false;
  static uint64_t generation = 0;
  static NotesHandle last = kLastValue;
  const uint64_t now = IniGeneration();
  if (!known || now != generation) {
    const int32_t limit = IniNumber("StandInHandleLimit");
    last = limit > 0 ? static_cast<NotesHandle>(limit) : kLastValue;
    generation = now;
    known = true;
  }
  return last;
}

// Takes the first value from the cursor on (wrapping within first..last)
// that no handle holds; 0 when every value of the range is in use. The walk
// steps only over values in use, each found next to the one before it in
// the table, so it costs one search when the cursor's value is free.
NotesHandle TakeValue(const std::map<NotesHandle, Entry> &entries, Cursor *cursor, NotesHandle last) {
  if (cursor->next < kFirstValue || cursor->next > last) cursor->next = kFirstValue;
  const uint64_t span = static_cast<uint64_t>(last) - kFirstValue + 1;
  NotesHandle value = cursor->next;
  auto it = entries.lower_bound(value);
  for (uint64_t held = 0; held < span; ++held) {
    if (it == entries.end() || it->first != value) {
      cursor->next = value == last ? kFirstValue : value + 1;
      return value;
    }
    if (value == last) {
      value = kFirstValue;
      it = entries.lower_bound(value);
    } else {
      ++value;
      ++it;
    }
  }
  return 0;
}

}  // namespace

std::recursive_mutex &GlobalMutex() {
  static std::recursive_mutex *mutex = new std::recursive_mutex;
  return *mutex;
}

NotesHandle NewHandle(HandleKind kind, std::unique_ptr<HandleObject> object) {
  Guard guard(GlobalMutex());
  HandleTable &table = Table();
  const bool collection = kind == HandleKind::Collection;
  const NotesHandle handle = collection ? TakeValue(table.entries, &table.collections, kLastCollection)
                                        : TakeValue(table.entries, &table.others, LastOtherValue());
  if (handle == 0) return 0;
  table.entries.emplace(handle, Entry{kind, std::move(object)});
  return handle;
}

HandleObject *LookupHandle(NotesHandle handle, HandleKind kind) {
  Guard guard(GlobalMutex());
  auto &entries = Table().entries;
  auto it = entries.find(handle);
  if (it == entries.end() || it->second.kind != kind) return nullptr;
  return it->second.object.get();
}

std::unique_ptr<HandleObject> ReleaseHandle(NotesHandle handle, HandleKind kind) {
  Guard guard(GlobalMutex());
  auto &entries = Table().entries;
  auto it = entries.find(handle);
  if (it == entries.end() || it->second.kind != kind) return nullptr;
  std::unique_ptr<HandleObject> object = std::move(it->second.object);
  entries.erase(it);
  return object;
}

uint32_t CountHandles(HandleKind kind) {
  Guard guard(GlobalMutex());
  uint32_t count = 0;
  for (const auto &entry : Table().entries)
    if (entry.second.kind == kind) ++count;
  return count;
}

void ForEachHandle(HandleKind kind, const std::function<void(NotesHandle, HandleObject *)> &visit) {
  Guard guard(GlobalMutex());
  for (const auto &entry : Table().entries)
    if (entry.second.kind == kind) visit(entry.first, entry.second.object.get());
}

}  // namespace standin
