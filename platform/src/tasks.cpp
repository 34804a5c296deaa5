// Tasks: the process name the hosts see, and the add-ins (EXTMGR_ADDINS) and
// client hook drivers (NOTE_HOOK_DRIVERS) loaded while a task runs.
#include "hooks.h"
#include "standin_internal.h"

#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

using namespace standin;

namespace {

struct Library {
  std::string name;
  void *module = nullptr;
  const void *base = nullptr;  // load address, to find registrations left behind
};

struct TaskState {
  std::string task;               // "" = no task running
  std::vector<Library> addins;    // load order
  std::vector<Library> drivers;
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
  return 0;
}

}  // namespace

extern "C" {

NOTES_API NotesStatus NotesStandInStartTask(const char *task) {
  if (task == nullptr || *task == '\0') return Trace("NotesStandInStartTask", NOTES_ERR_ARGUMENT);
  bool running;
  {
    Guard guard(GlobalMutex());
    running = !Tasks().task.empty();
  }
  if (running) NotesStandInStopTask();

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
    auto main = reinterpret_cast<NotesStatus (*)(void)>(entry);
    status = main();
    if (status != 0) NotesLogMessage("standin: add-in %s: MainEntryPoint failed", status, name.c_str());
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
        delete vector;
        NotesUnloadLibrary(library.module);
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

  for (auto it = drivers.rbegin(); it != drivers.rend(); ++it) NotesUnloadLibrary(it->module);
  for (auto it = addins.rbegin(); it != addins.rend(); ++it) {
    // The unload callback of a well-behaved add-in deregisters its hooks;
    // whatever it leaves would point into unmapped code, so it goes too.
    std::vector<NotesHandle> own = RegistrationsOf(it->base);
    NotesUnloadLibrary(it->module);
    size_t dropped = DropRegistrations(own);
    if (dropped > 0)
      NotesLogMessage("standin: add-in %s left %u hook registrations; removed", 0, it->name.c_str(),
                      static_cast<unsigned>(dropped));
  }
  EndUnload(libraries, taken.serials);
  Guard guard(GlobalMutex());
  Tasks().task.clear();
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
