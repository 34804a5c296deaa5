// Extension Manager registrations and the client hook drivers: who is called
// when the stand-in's note operations fire an event.
#include "hooks.h"

#include "standin_internal.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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
  const void *library = nullptr;  // load address of the handler's shared object
};

struct Driver {
  NotesHookVector *vector;  // owned by the hook state until a stop takes it
  const void *library;
  uint64_t serial;     // tells this driver from a later one at the same addresses
  bool taken = false;  // a stop has taken the vector: it may be gone
};

// A hook or driver call that has been admitted and has not yet returned.
struct CallInFlight {
  std::thread::id thread;
  const void *library;
};

// The recursion ids given back by libraries a stop has unloaded: a bit for
// each id, 8 KB for all of them, however many starts and stops the process
// sees (an add-in takes an id at each start). Handed out again lowest first.
class GivenBackIds {
 public:
  void Add(uint16_t id) {
    uint64_t &word = words_[id / 64];
    const uint64_t bit = uint64_t{1} << (id % 64);
    if ((word & bit) == 0) ++count_;
    word |= bit;
  }
  bool Empty() const { return count_ == 0; }
  // The lowest id given back, taken out; the record must not be empty.
  uint16_t TakeLowest() {
    size_t at = 0;
    while (words_[at] == 0) ++at;
    const int bit = __builtin_ctzll(words_[at]);
    words_[at] &= words_[at] - 1;
    --count_;
    return static_cast<uint16_t>(at * 64 + static_cast<size_t>(bit));
  }

 private:
  std::array<uint64_t, 0x10000 / 64> words_{};
  size_t count_ = 0;
};

struct HookState {
  std::vector<NotesHandle> registrations;  // registration order
  uint32_t nextRecursionId = 1;
  // The ids each library has been handed, by the load address of the code
  // that asked; and those of libraries a stop has unloaded since, which are
  // handed out again once every id has been handed out once.
  std::map<const void *, std::vector<uint16_t>> recursionIdsOf;
  GivenBackIds recursionIdsGivenBack;
  std::vector<Driver> drivers;  // load order
  std::list<CallInFlight> inFlight;
  // Libraries that stops are unloading, once for each stop.
  std::vector<const void *> unloading;
  // How many stops have begun unloading since the process started: a
  // registration that went away while a firing was under way, with a stop
  // begun meanwhile, was taken by that stop.
  uint64_t unloadsBegun = 0;
  // Signalled whenever a call in flight returns; waited on with the
  // stand-in's lock, which the wait releases.
  std::condition_variable_any callReturned;
  uint64_t nextSerial = 1;
};

HookState &State() {
  static HookState *state = new HookState;
  return *state;
}

// Recursion ids whose handlers are running on this thread, with their depth;
// an id leaves when its last handler returns, so that a thread that serves
// add-ins loaded again and again (each with an id of its own) keeps no entry
// for each of them.
thread_local std::map<uint16_t, int> t_running;

bool RunningOnThisThread(uint16_t recursionId) { return t_running.find(recursionId) != t_running.end(); }
// Set while a driver routine runs on this thread.
thread_local bool t_inDriver = false;

bool Unloading(const void *library) {
  const std::vector<const void *> &unloading = State().unloading;
  return library != nullptr && std::find(unloading.begin(), unloading.end(), library) != unloading.end();
}

// Whether a stop took the driver's vector: it may be gone, and is never
// called again.
bool Taken(const Driver &driver) { return driver.taken || Unloading(driver.library); }

// A call into a library, entered among the calls in flight when it is
// admitted and taken out, waking a waiting stop, when it returns.
class InFlight {
 public:
  InFlight() = default;
  InFlight(const InFlight &) = delete;
  InFlight &operator=(const InFlight &) = delete;
  ~InFlight() {
    if (!entered_) return;
    Guard guard(GlobalMutex());
    State().inFlight.erase(entry_);
    State().callReturned.notify_all();
  }
  // With the stand-in's lock held.
  void Enter(const void *library) {
    std::list<CallInFlight> &calls = State().inFlight;
    entry_ = calls.insert(calls.end(), CallInFlight{std::this_thread::get_id(), library});
    entered_ = true;
  }

 private:
  std::list<CallInFlight>::iterator entry_;
  bool entered_ = false;
};

// What the admission of a call decided: make it; leave it out (its
// registration is gone); or, its library being unloaded, refuse an update
// whole or leave the call out.
enum class Admission { kCall, kSkip, kStopping };

struct Call {
  NotesHandle registration;
  uint64_t serial;
  NotesEMHandler handler;
  uint16_t recursionId;
  const void *library;
};

std::vector<Call> Snapshot(uint16_t eventId, uint16_t whenBit, uint64_t *unloadsBegun) {
  Guard guard(GlobalMutex());
  *unloadsBegun = State().unloadsBegun;
  std::vector<Call> calls;
  for (NotesHandle handle : State().registrations) {
    auto *r = Lookup<Registration>(handle, HandleKind::HookRegistration);
    if (r != nullptr && r->eventId == eventId && (r->when & whenBit) != 0)
      calls.push_back(Call{handle, r->serial, r->handler, r->recursionId, r->library});
  }
  return calls;
}

// The test and the entry among the calls in flight are one step under the
// lock: a stop that has begun either finds the call in flight and waits for
// it, or keeps it from starting.
Admission AdmitHandler(const Call &call, uint64_t unloadsAtSnapshot, InFlight *flight) {
  Guard guard(GlobalMutex());
  if (Unloading(call.library)) return Admission::kStopping;
  const auto *r = Lookup<Registration>(call.registration, HandleKind::HookRegistration);
  // One registered meanwhile under the value the handle had is not the one
  // snapshotted.
  if (r == nullptr || r->serial != call.serial) {
    // Deregistered since the snapshot by an earlier handler, and not called
    // any more; or, when a stop has begun since, by its library's unload
    // callback: that hook did not run, and no update is written past it.
    return State().unloadsBegun != unloadsAtSnapshot ? Admission::kStopping : Admission::kSkip;
  }
  flight->Enter(call.library);
  return Admission::kCall;
}

// Calls the handlers of the event in registration order. With stopOnRefusal
// (before an update), the first result other than 0 and 725 ends the firing
// and is returned, and so is 3109 for a handler whose library is being
// unloaded; otherwise such a handler is left out.
NotesStatus Fire(uint16_t eventId, uint16_t notification, NotesStatus status, uintptr_t *args, bool stopOnRefusal) {
  uint64_t unloadsBegun = 0;
  std::vector<Call> calls = Snapshot(eventId, notification == 0 ? NOTES_EM_BEFORE : NOTES_EM_AFTER, &unloadsBegun);
  for (const Call &call : calls) {
    // The host's own note operations inside its handler do not re-enter it.
    if (RunningOnThisThread(call.recursionId)) continue;
    InFlight flight;
    const Admission admission = AdmitHandler(call, unloadsBegun, &flight);
    if (admission == Admission::kSkip) continue;
    if (admission == Admission::kStopping) {
      if (stopOnRefusal) return NOTES_ERR_TASK_STOPPING;
      continue;
    }
    NotesEMRecord record{eventId, notification, status, args};
    ++t_running[call.recursionId];
    NotesStatus result = call.handler(&record);
    if (--t_running[call.recursionId] == 0) t_running.erase(call.recursionId);
    if (stopOnRefusal && result != 0 && result != NOTES_EM_CONTINUE) return result;
  }
  return 0;
}

std::string UserName() {
  std::string name;
  if (!IniLookup("StandInUserName", &name) || name.empty()) name = "Stand-in User";
  return name;
}

std::vector<Driver> DriverSnapshot() {
  Guard guard(GlobalMutex());
  return State().drivers;
}

// As AdmitHandler. A stop takes the drivers of its libraries, which stay
// listed, marked as unloading, until it ends: a driver it took is not
// called, and its vector may already be gone; an update that finds one is
// refused, as one a hook of those libraries would have handled is.
Admission AdmitDriver(const Driver &driver, InFlight *flight) {
  Guard guard(GlobalMutex());
  const std::vector<Driver> &drivers = State().drivers;
  const auto listed = std::find_if(drivers.begin(), drivers.end(),
                                   [&](const Driver &listedDriver) { return listedDriver.serial == driver.serial; });
  if (listed == drivers.end() || Taken(*listed)) return Admission::kStopping;
  flight->Enter(driver.library);
  return Admission::kCall;
}

}  // namespace

namespace standin {

void FireOpenHooks(uint16_t eventId, NotesStatus status, uintptr_t *args) { Fire(eventId, 1, status, args, false); }

NotesStatus FireUpdateBefore(uint16_t eventId, uintptr_t *args) { return Fire(eventId, 0, 0, args, true); }

void FireUpdateAfter(uint16_t eventId, NotesStatus status, uintptr_t *args) { Fire(eventId, 1, status, args, false); }

void CallDriversNoteOpen(NotesHandle db, NotesNoteId id, NotesHandle note, uint16_t openFlags) {
  if (t_inDriver) return;
  std::vector<Driver> drivers = DriverSnapshot();
  if (drivers.empty()) return;
  std::string user = UserName();
  t_inDriver = true;
  for (const Driver &driver : drivers) {
    InFlight flight;
    if (AdmitDriver(driver, &flight) != Admission::kCall) continue;
    NotesHookVector *vector = driver.vector;
    if (vector->NoteOpen != nullptr) vector->NoteOpen(vector, user.c_str(), nullptr, db, id, note, openFlags);
  }
  t_inDriver = false;
}

NotesStatus CallDriversNoteUpdate(NotesHandle db, NotesNoteId id, NotesHandle note, uint16_t *updateFlags) {
  if (t_inDriver) return 0;
  std::vector<Driver> drivers = DriverSnapshot();
  if (drivers.empty()) return 0;
  std::string user = UserName();
  NotesStatus result = 0;
  t_inDriver = true;
  for (const Driver &driver : drivers) {
    InFlight flight;
    if (AdmitDriver(driver, &flight) != Admission::kCall) {
      result = NOTES_ERR_TASK_STOPPING;
      break;
    }
    NotesHookVector *vector = driver.vector;
    if (vector->NoteUpdate == nullptr) continue;
    result = vector->NoteUpdate(vector, user.c_str(), nullptr, db, id, note, updateFlags);
    if (result != 0) break;
  }
  t_inDriver = false;
  return result;
}

void AddDriver(NotesHookVector *vector, const void *library) {
  Guard guard(GlobalMutex());
  HookState &state = State();
  state.drivers.push_back(Driver{vector, library, state.nextSerial++});
}

TakenDrivers TakeDrivers() {
  Guard guard(GlobalMutex());
  TakenDrivers taken;
  for (Driver &driver : State().drivers) {
    // Another stop at work has them: it alone ends them.
    if (driver.taken) continue;
    driver.taken = true;
    taken.vectors.push_back(driver.vector);
    taken.serials.push_back(driver.serial);
  }
  return taken;
}

void BeginUnload(const std::vector<const void *> &libraries) {
  if (libraries.empty()) return;
  Guard guard(GlobalMutex());
  HookState &state = State();
  for (const void *library : libraries)
    if (library != nullptr) state.unloading.push_back(library);
  ++state.unloadsBegun;
}

void WaitForCallsInto(const std::vector<const void *> &libraries) {
  const std::thread::id self = std::this_thread::get_id();
  auto ended = [&] {
    for (const CallInFlight &call : State().inFlight) {
      if (call.thread == self || call.library == nullptr) continue;
      if (std::find(libraries.begin(), libraries.end(), call.library) != libraries.end()) return false;
    }
    return true;
  };
  std::unique_lock<std::recursive_mutex> lock(GlobalMutex());
  if (ended()) return;
  // Logged without the lock, so that no log sink runs under it.
  lock.unlock();
  NotesLogMessage("standin: stop waits for the hook and driver calls at work in the libraries it unloads", 0);
  lock.lock();
  State().callReturned.wait(lock, ended);
}

bool InsideHookOrDriverCall() {
  const std::thread::id self = std::this_thread::get_id();
  Guard guard(GlobalMutex());
  for (const CallInFlight &call : State().inFlight)
    if (call.thread == self) return true;
  return false;
}

bool InsideCallInto(const std::vector<const void *> &libraries) {
  const std::thread::id self = std::this_thread::get_id();
  Guard guard(GlobalMutex());
  for (const CallInFlight &call : State().inFlight) {
    if (call.thread != self || call.library == nullptr) continue;
    if (std::find(libraries.begin(), libraries.end(), call.library) != libraries.end()) return true;
  }
  return false;
}

void EndUnload(const std::vector<const void *> &libraries, const std::vector<uint64_t> &drivers) {
  Guard guard(GlobalMutex());
  // The drivers the stop took leave the list in the hold that takes their
  // libraries' marks away: until then an update that reaches them is refused.
  // A driver a start loaded meanwhile, from the same library, stays.
  std::vector<Driver> &listed = State().drivers;
  listed.erase(std::remove_if(listed.begin(), listed.end(),
                              [&](const Driver &driver) {
                                return std::find(drivers.begin(), drivers.end(), driver.serial) != drivers.end();
                              }),
               listed.end());
  std::vector<const void *> &unloading = State().unloading;
  for (const void *library : libraries) {
    auto it = std::find(unloading.begin(), unloading.end(), library);
    if (it != unloading.end()) unloading.erase(it);
  }
}

std::vector<NotesHandle> RegistrationsOf(const void *base) {
  Guard guard(GlobalMutex());
  std::vector<NotesHandle> found;
  if (base == nullptr) return found;
  for (NotesHandle handle : State().registrations) {
    auto *r = Lookup<Registration>(handle, HandleKind::HookRegistration);
    if (r != nullptr && r->library == base) found.push_back(handle);
  }
  return found;
}

const void *LibraryOf(const void *address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

void GiveBackRecursionIds(const void *base) {
  Guard guard(GlobalMutex());
  HookState &state = State();
  auto found = state.recursionIdsOf.find(base);
  if (found == state.recursionIdsOf.end()) return;
  for (uint16_t id : found->second) state.recursionIdsGivenBack.Add(id);
  state.recursionIdsOf.erase(found);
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
  // The library that asks: the one the call returns into. Asked before the
  // lock is taken (see LibraryOf).
  const void *library = LibraryOf(__builtin_return_address(0));
  Guard guard(GlobalMutex());
  if (recursionId == nullptr) return Trace("NotesCreateRecursionId", NOTES_ERR_ARGUMENT);
  HookState &state = State();
  uint16_t id = 0;
  if (state.nextRecursionId <= 0xFFFF) {
    id = static_cast<uint16_t>(state.nextRecursionId++);
  } else if (!state.recursionIdsGivenBack.Empty()) {
    // An add-in takes a new id at each start of its task: a process whose
    // task has been restarted 65,535 times hands out those of the add-ins
    // unloaded since.
    id = state.recursionIdsGivenBack.TakeLowest();
  } else {
    return Trace("NotesCreateRecursionId", NOTES_ERR_HOOKS);
  }
  if (library != nullptr) state.recursionIdsOf[library].push_back(id);
  *recursionId = id;
  return 0;
}

NOTES_API NotesStatus NotesRegisterHook(uint16_t eventId, uint16_t when, NotesEMHandler handler,
                                        uint16_t recursionId, NotesHandle *registration) {
  // Asked before the lock is taken (see LibraryOf).
  const void *library = LibraryOf(reinterpret_cast<const void *>(handler));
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
  r->library = library;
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
