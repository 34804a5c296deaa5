// Extension Manager registrations and the client hook drivers: who is called
// when the stand-in's note operations fire an event.
#include "hooks.h"

#include "standin_internal.h"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace standin;

namespace {

// More registrations than this in one process are refused (3102).
constexpr size_t kMaxRegistrations = 64;

struct Registration : HandleObject {
  uint64_t serial = 0;  // tells this registration from a later one given its freed handle
  uint16_t eventId = 0;
  uint16_t when = 0;
  uint16_t recursionId = 0;
  NotesEMHandler handler = nullptr;
};

struct HookState {
  std::vector<NotesHandle> registrations;  // registration order
  uint32_t nextRecursionId = 1;
  uint64_t nextSerial = 1;
  std::vector<NotesHookVector *> drivers;  // owned; load order
};

HookState &State() {
  static HookState *state = new HookState;
  return *state;
}

// Recursion ids whose handlers are running on this thread, with their depth.
thread_local std::map<uint16_t, int> t_running;
// Set while a driver routine runs on this thread.
thread_local bool t_inDriver = false;

struct Call {
  NotesHandle registration;
  uint64_t serial;
  NotesEMHandler handler;
  uint16_t recursionId;
};

std::vector<Call> Snapshot(uint16_t eventId, uint16_t whenBit) {
  Guard guard(GlobalMutex());
  std::vector<Call> calls;
  for (NotesHandle handle : State().registrations) {
    auto *r = Lookup<Registration>(handle, HandleKind::HookRegistration);
    if (r != nullptr && r->eventId == eventId && (r->when & whenBit) != 0)
      calls.push_back(Call{handle, r->serial, r->handler, r->recursionId});
  }
  return calls;
}

bool StillRegistered(const Call &call) {
  Guard guard(GlobalMutex());
  const auto *r = Lookup<Registration>(call.registration, HandleKind::HookRegistration);
  return r != nullptr && r->serial == call.serial;
}

// Calls the handlers of the event in registration order. With stopOnRefusal,
// the first result other than 0 and 725 ends the firing and is returned.
NotesStatus Fire(uint16_t eventId, uint16_t notification, NotesStatus status, uintptr_t *args, bool stopOnRefusal) {
  std::vector<Call> calls = Snapshot(eventId, notification == 0 ? NOTES_EM_BEFORE : NOTES_EM_AFTER);
  for (const Call &call : calls) {
    // A handler deregistered by an earlier one is not called any more, nor
    // one registered meanwhile under the value its handle had.
    if (!StillRegistered(call)) continue;
    // The host's own note operations inside its handler do not re-enter it.
    if (t_running[call.recursionId] > 0) continue;
    NotesEMRecord record{eventId, notification, status, args};
    ++t_running[call.recursionId];
    NotesStatus result = call.handler(&record);
    --t_running[call.recursionId];
    if (stopOnRefusal && result != 0 && result != NOTES_EM_CONTINUE) return result;
  }
  return 0;
}

std::string UserName() {
  std::string name;
  if (!IniLookup("StandInUserName", &name) || name.empty()) name = "Stand-in User";
  return name;
}

std::vector<NotesHookVector *> DriverSnapshot() {
  Guard guard(GlobalMutex());
  return State().drivers;
}

}  // namespace

namespace standin {

void FireOpenHooks(uint16_t eventId, NotesStatus status, uintptr_t *args) { Fire(eventId, 1, status, args, false); }

NotesStatus FireUpdateBefore(uint16_t eventId, uintptr_t *args) { return Fire(eventId, 0, 0, args, true); }

void FireUpdateAfter(uint16_t eventId, NotesStatus status, uintptr_t *args) { Fire(eventId, 1, status, args, false); }

void CallDriversNoteOpen(NotesHandle db, NotesNoteId id, NotesHandle note, uint16_t openFlags) {
  if (t_inDriver) return;
  std::vector<NotesHookVector *> drivers = DriverSnapshot();
  if (drivers.empty()) return;
  std::string user = UserName();
  t_inDriver = true;
  for (NotesHookVector *vector : drivers)
    if (vector->NoteOpen != nullptr) vector->NoteOpen(vector, user.c_str(), nullptr, db, id, note, openFlags);
  t_inDriver = false;
}

NotesStatus CallDriversNoteUpdate(NotesHandle db, NotesNoteId id, NotesHandle note, uint16_t *updateFlags) {
  if (t_inDriver) return 0;
  std::vector<NotesHookVector *> drivers = DriverSnapshot();
  if (drivers.empty()) return 0;
  std::string user = UserName();
  NotesStatus result = 0;
  t_inDriver = true;
  for (NotesHookVector *vector : drivers) {
    if (vector->NoteUpdate == nullptr) continue;
    result = vector->NoteUpdate(vector, user.c_str(), nullptr, db, id, note, updateFlags);
    if (result != 0) break;
  }
  t_inDriver = false;
  return result;
}

void AddDriver(NotesHookVector *vector) {
  Guard guard(GlobalMutex());
  State().drivers.push_back(vector);
}

std::vector<NotesHookVector *> TakeDrivers() {
  Guard guard(GlobalMutex());
  std::vector<NotesHookVector *> drivers;
  drivers.swap(State().drivers);
  return drivers;
}

std::vector<NotesHandle> RegistrationsOf(const void *base) {
  Guard guard(GlobalMutex());
  std::vector<NotesHandle> found;
  if (base == nullptr) return found;
  for (NotesHandle handle : State().registrations) {
    auto *r = Lookup<Registration>(handle, HandleKind::HookRegistration);
    Dl_info info{};
    if (r != nullptr && dladdr(reinterpret_cast<void *>(r->handler), &info) != 0 && info.dli_fbase == base)
      found.push_back(handle);
  }
  return found;
}

size_t DropRegistrations(const std::vector<NotesHandle> &registrations) {
  Guard guard(GlobalMutex());
  size_t dropped = 0;
  auto &list = State().registrations;
  for (NotesHandle handle : registrations) {
    auto it = std::find(list.begin(), list.end(), handle);
    if (it == list.end()) continue;
    ReleaseHandle(handle, HandleKind::HookRegistration);
    list.erase(it);
    ++dropped;
  }
  return dropped;
}

}  // namespace standin

extern "C" {

NOTES_API NotesStatus NotesCreateRecursionId(uint16_t *recursionId) {
  Guard guard(GlobalMutex());
  if (recursionId == nullptr) return Trace("NotesCreateRecursionId", NOTES_ERR_ARGUMENT);
  if (State().nextRecursionId > 0xFFFF) return Trace("NotesCreateRecursionId", NOTES_ERR_HOOKS);
  *recursionId = static_cast<uint16_t>(State().nextRecursionId++);
  return 0;
}

NOTES_API NotesStatus NotesRegisterHook(uint16_t eventId, uint16_t when, NotesEMHandler handler,
                                        uint16_t recursionId, NotesHandle *registration) {
  Guard guard(GlobalMutex());
  if (registration != nullptr) *registration = 0;
  if (handler == nullptr || registration == nullptr || (when & NOTES_EM_BOTH) == 0 || (when & ~NOTES_EM_BOTH) != 0)
    return Trace("NotesRegisterHook", NOTES_ERR_ARGUMENT);
  if (State().registrations.size() >= kMaxRegistrations) return Trace("NotesRegisterHook", NOTES_ERR_HOOKS);
  auto r = std::make_unique<Registration>();
  r->eventId = eventId;
  r->when = when;
  r->recursionId = recursionId;
  r->handler = handler;
  r->serial = State().nextSerial++;
  NotesHandle handle = NewHandle(HandleKind::HookRegistration, std::move(r));
  if (handle == 0) return Trace("NotesRegisterHook", NOTES_ERR_HOOKS);
  State().registrations.push_back(handle);
  *registration = handle;
  return 0;
}

NOTES_API NotesStatus NotesDeregisterHook(NotesHandle registration) {
  Guard guard(GlobalMutex());
  auto &list = State().registrations;
  auto it = std::find(list.begin(), list.end(), registration);
  if (it == list.end() || ReleaseHandle(registration, HandleKind::HookRegistration) == nullptr)
    return Trace("NotesDeregisterHook", NOTES_ERR_HOOKS);
  list.erase(it);
  return 0;
}

}  // extern "C"
