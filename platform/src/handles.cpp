#include "standin_internal.h"

#include <cstdlib>
#include <map>
#include <utility>

namespace standin {
namespace {

struct Entry {
  HandleKind kind;
  std::unique_ptr<HandleObject> object;
};

struct HandleTable {
  std::map<NotesHandle, Entry> entries;
  NotesHandle next = 1;
  NotesHandle nextCollection = 1;
};

HandleTable &Table() {
  static HandleTable *table = new HandleTable;  // lives as long as the process
  return *table;
}

}  // namespace

std::recursive_mutex &GlobalMutex() {
  static std::recursive_mutex *mutex = new std::recursive_mutex;
  return *mutex;
}

NotesHandle NewHandle(HandleKind kind, std::unique_ptr<HandleObject> object) {
  Guard guard(GlobalMutex());
  HandleTable &table = Table();
  NotesHandle handle;
  if (kind == HandleKind::Collection) {
    if (table.nextCollection > 0xFFFF) return 0;
    handle = table.nextCollection++;
    // Collections share the value space with other handles only below 0x10000;
    // keep the general counter above them.
    if (table.next <= handle) table.next = handle + 1;
  } else {
    if (table.next == 0) return 0;  // the 32-bit counter is spent; values are never reused
    handle = table.next++;
    if (table.nextCollection <= handle && handle <= 0xFFFF) table.nextCollection = handle + 1;
  }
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
