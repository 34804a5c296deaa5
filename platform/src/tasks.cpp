// Tasks: the process name the hosts see, and the add-ins (EXTMGR_ADDINS) and
// client hook drivers (NOTE_HOOK_DRIVERS) loaded while a task runs.
#include "hooks.h"
#include "standin_internal.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace standin;

namespace {

struct Library {
  std::string name;
  void *module = nullptr;
  const void *base = nullptr;   // load address, to find registrations left behind
  const void *entry = nullptr;  // its MainEntryPoint
  std::string path;             // as the dynamic loader knows it
};

struct TaskState {
  std::string task;               // "" = no task running
  std::vector<Library> addins;    // load order
  std::vector<Library> drivers;
  // Starts and stops go one at a time: whether one is at work, and its
  // thread.
  bool atWork = false;
  std::thread::id worker;
  // Those that wait take their turns in the order they came: the turn each
  // took, and the turn whose work is at hand or comes next.
  uint64_t nextTurn = 0;
  uint64_t turnServed = 0;
  // Signalled when a start or stop ends; waited on with the stand-in's lock.
  std::condition_variable_any workEnded;
};

TaskState &Tasks() {
  static TaskState *state = new TaskState;
  return *state;
}

std::vector<std::string> SplitNames(const std::string &list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(start, comma - start);
    size_t first = name.find_first_not_of(" \t");
    size_t last = name.find_last_not_of(" \t");
    if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
    start = comma + 1;
  }
  return names;
}

std::string Upper(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// Loads one library the way NotesLoadLibrary resolves names. The entry is
// its MainEntryPoint; a library without one is unloaded again.
NotesStatus LoadWithEntry(const std::string &kind, const std::string &name, Library *library, void **entry) {
  void *module = nullptr;
  *entry = nullptr;
  NotesStatus status = NotesLoadLibrary(name.c_str(), 0, &module, entry);
  if (status != 0) {
    NotesLogMessage("standin: %s %s cannot be loaded", status, kind.c_str(), name.c_str());
    return status;
  }
  if (*entry == nullptr) {
    NotesLogMessage("standin: %s %s has no MainEntryPoint; unloaded", 0, kind.c_str(), name.c_str());
    NotesUnloadLibrary(module);
    return NOTES_ERR_LIBRARY;
  }
  library->name = name;
  library->module = module;
  library->base = LibraryOf(*entry);
  library->entry = *entry;
  Dl_info info{};
  if (dladdr(*entry, &info) != 0 && info.dli_fname != nullptr) library->path = info.dli_fname;
  return 0;
}

// Whether the library is still loaded after the stop's dlclose: something
// else in the process holds it too (a program that opened it itself), so its
// unload callback has not run and its code is still there.
bool StillLoaded(const Library &library) {
  if (library.path.empty() || library.base == nullptr) return false;
  void *held = dlopen(library.path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (held == nullptr) return false;
  dlclose(held);
  // Asked again once this reference is given back: had it been the last,
  // the library is gone now.
  return LibraryOf(library.entry) == library.base;
}

// Unloads an add-in or driver the task loaded. Its unload callback (or a
// driver's Term, called before) deregisters the hooks it registered;
// whatever it leaves would point into unmapped code, so it goes too. A
// library that stays loaded, held elsewhere in the process, ran no unload
// callback: it keeps its hooks, which still point at its code and which it
// still counts as its own (it deregisters them when its last holder unloads
// it, and a later start finds them registered). One that is gone gives back
// its recursion ids.
void UnloadLibrary(const char *kind, const Library &library) {
  std::vector<NotesHandle> own = RegistrationsOf(library.base);
  NotesUnloadLibrary(library.module);
  if (StillLoaded(library)) {
    if (!own.empty())
      NotesLogMessage("standin: %s %s stays loaded elsewhere in the process; its %u hook registrations stay", 0, kind,
                      library.name.c_str(), static_cast<unsigned>(own.size()));
    return;
  }
  size_t dropped = DropRegistrations(own);
  if (dropped > 0)
    NotesLogMessage("standin: %s %s left %u hook registrations; removed", 0, kind, library.name.c_str(),
                    static_cast<unsigned>(dropped));
  GiveBackRecursionIds(library.base);
}

// The load addresses of the running task's add-ins and drivers; with the
// stand-in's lock held.
std::vector<const void *> RunningLibraries() {
  std::vector<const void *> libraries;
  for (const Library &library : Tasks().addins) libraries.push_back(library.base);
  for (const Library &library : Tasks().drivers) libraries.push_back(library.base);
  return libraries;
}

// The start or stop at work, claimed for the calling thread; given back when
// it goes.
class TaskWork {
 public:
  // A start or stop waits for another thread's start or stop to end first,
  // and for those that came before it to have had their turns. Some are
  // neither waited for nor made: a start is refused and a stop is not
  // claimed. One made inside the work at hand (by an entry point, a driver's
  // Term or an unload callback that work runs, or a hook one of them fires),
  // or by a hook handler or driver routine of a library of the running task,
  // would unload the library whose code its thread is running, or load and
  // unload libraries under the start that is loading them. One made by a
  // hook handler or driver routine while another thread's start or stop is
  // at hand would wait for work that may be waiting for that very call to
  // return, or whose entry point waits for a lock the handler holds.
  TaskWork(bool start, const char *task) {
    std::unique_lock<std::recursive_mutex> lock(GlobalMutex());
    TaskState &state = Tasks();
    const std::thread::id self = std::this_thread::get_id();
    const bool busy = state.atWork || state.turnServed != state.nextTurn;
    if ((state.atWork && state.worker == self) ||
        (InsideHookOrDriverCall() && (busy || InsideCallInto(RunningLibraries())))) {
      refused_ = start;
      return;
    }
    const uint64_t turn = state.nextTurn++;
    if (busy) {
      // Logged without the lock, so that no log sink runs under it. This
      // thread is in no hook call, so no work waits for it; its turn is
      // taken, so the order is the one of the lines.
      lock.unlock();
      if (start) {
        NotesLogMessage("standin: start of task %s waits for the start or stop at work", 0, task);
      } else {
        NotesLogMessage("standin: stop waits for the start or stop at work", 0);
      }
      lock.lock();
    }
    state.workEnded.wait(lock, [&] { return !state.atWork && state.turnServed == turn; });
    state.atWork = true;
    state.worker = self;
    claimed_ = true;
  }
  ~TaskWork() {
    if (!claimed_) return;
    Guard guard(GlobalMutex());
    TaskState &state = Tasks();
    state.atWork = false;
    ++state.turnServed;
    state.worker = std::thread::id();
    state.workEnded.notify_all();
  }
  TaskWork(const TaskWork &) = delete;
  TaskWork &operator=(const TaskWork &) = delete;
  bool claimed() const { return claimed_; }
  bool refused() const { return refused_; }

 private:
  bool claimed_ = false;
  bool refused_ = false;
};

// Stops the running task; the caller has claimed the work (TaskWork), so no
// other start or stop runs meanwhile. Ends only the libraries it takes here.
void StopTask() {
  std::vector<Library> drivers, addins;
  TakenDrivers taken;
  std::vector<const void *> libraries;
  {
    // In one hold of the lock: no hook or driver call into these libraries
    // begins from here on.
    Guard guard(GlobalMutex());
    drivers.swap(Tasks().drivers);
    addins.swap(Tasks().addins);
    for (const Library &library : drivers) libraries.push_back(library.base);
    for (const Library &library : addins) libraries.push_back(library.base);
    taken = TakeDrivers();
    BeginUnload(libraries);
  }
  // The calls other threads have in flight end first. A handler must never
  // run while its library's unload callback does: the dynamic loader holds
  // its own lock around the callback, which a handler that loads a library
  // would wait for, while the callback may wait for a lock the handler holds
  // (vortanem's takes the hook lock). Nor may one run once its code is gone.
  WaitForCallsInto(libraries);
  for (NotesHookVector *vector : taken.vectors)
    if (vector->Term != nullptr) vector->Term(vector);
  for (NotesHookVector *vector : taken.vectors) delete vector;

  for (auto it = drivers.rbegin(); it != drivers.rend(); ++it) UnloadLibrary("hook driver", *it);
  for (auto it = addins.rbegin(); it != addins.rend(); ++it) UnloadLibrary("add-in", *it);
  EndUnload(libraries, taken.serials);
  Guard guard(GlobalMutex());
  Tasks().task.clear();
}

}  // namespace

extern "C" {

NOTES_API NotesStatus NotesStandInStartTask(const char *task) {
  if (task == nullptr || *task == '\0') return Trace("NotesStandInStartTask", NOTES_ERR_ARGUMENT);
  TaskWork work(true, task);
  if (work.refused()) return Trace("NotesStandInStartTask", NOTES_ERR_TASK_STOPPING);
  bool running;
  {
    Guard guard(GlobalMutex());
    running = !Tasks().task.empty() || !Tasks().addins.empty() || !Tasks().drivers.empty();
  }
  if (running) StopTask();

  std::string addinList, driverList;
  {
    Guard guard(GlobalMutex());
    Tasks().task = task;
    IniLookup("EXTMGR_ADDINS", &addinList);
    IniLookup("NOTE_HOOK_DRIVERS", &driverList);
  }
  NotesStatus first = 0;

  // Entry points run without the stand-in's lock: they register hooks and
  // may call anything.
  for (const std::string &name : SplitNames(addinList)) {
    Library library;
    void *entry = nullptr;
    NotesStatus status = LoadWithEntry("add-in", name, &library, &entry);
    if (status != 0) {
      if (first == 0) first = status;
      continue;
    }
    {
      Guard guard(GlobalMutex());
      Tasks().addins.push_back(library);
    }
    // An add-in whose entry point failed stays loaded, with whatever it
    // registered, until the task stops; the start reports the failure.
    auto main = reinterpret_cast<NotesStatus (*)(void)>(entry);
    status = main();
    if (status != 0) {
      NotesLogMessage("standin: add-in %s: MainEntryPoint failed", status, name.c_str());
      if (first == 0) first = status;
    }
  }

  if (Upper(task) == "NOTES") {
    for (const std::string &name : SplitNames(driverList)) {
      Library library;
      void *entry = nullptr;
      NotesStatus status = LoadWithEntry("hook driver", name, &library, &entry);
      if (status != 0) {
        if (first == 0) first = status;
        continue;
      }
      auto *vector = new NotesHookVector{};
      vector->size = sizeof(NotesHookVector);
      auto main = reinterpret_cast<NotesStatus (*)(NotesHookVector *)>(entry);
      status = main(vector);
      if (status != 0) {
        NotesLogMessage("standin: hook driver %s: MainEntryPoint failed; unloaded", status, name.c_str());
        if (first == 0) first = status;
        delete vector;
        // Hooks it registered may have been called meanwhile: they end
        // first, and no new call begins.
        const std::vector<const void *> libraries{library.base};
        BeginUnload(libraries);
        WaitForCallsInto(libraries);
        UnloadLibrary("hook driver", library);
        EndUnload(libraries, {});
        continue;
      }
      Guard guard(GlobalMutex());
      Tasks().drivers.push_back(library);
      AddDriver(vector, library.base);
    }
  }
  return Trace("NotesStandInStartTask", first);
}

NOTES_API void NotesStandInStopTask(void) {
  // Once the start or stop at work on another thread has ended, this stop
  // ends what runs then (nothing, after another stop). Made where it may not
  // wait or unload (see TaskWork), it returns at once: the work at hand ends
  // what runs itself (a start begins by stopping the running task), and a
  // library cannot be unloaded under its own running code.
  TaskWork work(false, nullptr);
  if (!work.claimed()) return;
  StopTask();
}

NOTES_API uint16_t NotesStandInGetExecutableName(char *buffer, uint16_t size) {
  std::string name;
  {
    Guard guard(GlobalMutex());
    if (!Tasks().task.empty()) name = Upper(Tasks().task) + ".";
  }
  if (name.empty()) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) name = Upper(std::string(path, static_cast<size_t>(n)));
  }
  return CopyTextOut(name.data(), name.size(), buffer, size);
}

}  // extern "C"
