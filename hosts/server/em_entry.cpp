// The Extension Manager entry layer of vortanem: start-up, the note hooks and
// their deregistration at unload.
#include <chrono>
#include <cstring>
#include <thread>

#include "corvel/bounded.h"
#include "server/auto_install.h"
#include "server/convert.h"
#include "server/engine_calls.h"
#include "server/host_document.h"
#include "server/host_state.h"
#include "server/used_notes.h"

namespace vortan_host {

namespace {

// The platform's answer that tells it to go on with its own operation.
constexpr NotesStatus kGoOn = 725;
constexpr uint16_t kBefore = 1;
constexpr uint16_t kAfter = 2;
constexpr uint16_t kNotificationAfter = 1;
constexpr uint32_t kUpdateFlagNoHook = 0x8000;
constexpr uint16_t kTitleSize = 256;
// The longest pause VortanTestHookDelay may ask for.
constexpr int32_t kMaxTestHookDelay = 5000;

struct EMHookRow {
  uint16_t eventId;
  uint16_t when;
  NotesHandle registration;
  const char *name;  // labels the row; NULL ends the table
};

// The save hooks come first and are registered as one unit, before the open
// hooks: a task never runs with hooks that render documents without the
// hooks that convert the saves (a post stored as it came would be served).
EMHookRow EMHookTable[] = {
    // Before the write the conversion; after it, the notes the conversion
    // used up go if the write succeeded.
    {47, kBefore | kAfter, 0, "EM_NSFNOTEUPDATE"},
    {102, kBefore | kAfter, 0, "NSFNOTEUPDATEXTENDED"},
    {5, kAfter, 0, "EM_NSFNOTEOPEN"},
    {10, kAfter, 0, "EM_NSFNOTEOPENBYUNID"},
    {64, kAfter, 0, "EM_NSFNOTEOPENEXTENDED"},
    {0, 0, 0, nullptr},
};
// The rows of the save hooks: the table's first.
constexpr size_t kSaveHookRows = 2;

NotesStatus RegisterEMHook(size_t row) {
  EMHookRow &hook = EMHookTable[row];
  if (hook.name == nullptr) return 0;
  return NotesRegisterHook(hook.eventId, hook.when, Host().hookHandler, Host().recursionId, &hook.registration);
}

// The first deregistration also deletes the session, whatever its outcome.
NotesStatus DeregisterEMHook(size_t row) {
  EMHookRow &hook = EMHookTable[row];
  if (hook.name == nullptr) return 0;
  const NotesStatus status = NotesDeregisterHook(hook.registration);
  if (status == 0) hook.registration = 0;
  DeleteHostSession();
  return status;
}

void ClearHostInitialised() { Host().initialised = 0; }

// Registers the save hooks this library lacks, as one unit: when one cannot
// be registered, those that are go again and the status is returned.
NotesStatus RegisterSaveHooks() {
  for (size_t row = 0; row < kSaveHookRows; ++row) {
    if (EMHookTable[row].registration != 0) continue;
    const NotesStatus status = RegisterEMHook(row);
    if (status == 0) continue;
    for (size_t registered = 0; registered < kSaveHookRows; ++registered) {
      if (EMHookTable[registered].registration != 0) DeregisterEMHook(registered);
    }
    return status;
  }
  return 0;
}

// Registers the open hooks this library lacks, up to the first that cannot
// be registered, whose status it returns.
NotesStatus RegisterOpenHooks() {
  for (size_t row = kSaveHookRows; EMHookTable[row].name != nullptr; ++row) {
    if (EMHookTable[row].registration != 0) continue;
    if (const NotesStatus status = RegisterEMHook(row)) return status;
  }
  return 0;
}

// Whether every row of the table holds a registration of this library.
bool EveryEMHookRegistered() {
  for (size_t row = 0; EMHookTable[row].name != nullptr; ++row) {
    if (EMHookTable[row].registration == 0) return false;
  }
  return true;
}

// Whether the process is served, by the executable name read now and the
// task list read at start-up; fills the process label when it is.
bool ProcessServed() {
  HostState &host = Host();
  char executable[kLabelSize] = {};
  if (GetHostModuleName(executable, sizeof executable) == 0) return false;
  uint32_t web = 0;
  const char *label = ServedProcessLabel(executable, host.taskList, &web);
  if (label == nullptr) {
    corvel::BoundedCopy(host.HostProcessLabel, executable);
    return false;
  }
  corvel::BoundedCopy(host.HostProcessLabel, label);
  host.webTask = web;
  return true;
}

// A design note titled "Vortan AutoUpdate..." in any database: saving one
// already takes design rights in that database.
bool AutoUpdateRequest(NotesHandle note, char *title) {
  if (Host().autoUpdateDatabase[0] == '\0') return false;
  if (NotesGetTextItem(note, "$TITLE", title, kTitleSize) == 0) return false;
  if (!StartsWithNoCase(title, "Vortan AutoUpdate")) return false;
  uint16_t noteClass = 0;
  NotesGetNoteInfo(note, NOTES_INFO_CLASS, &noteClass);
  return noteClass == NOTES_CLASS_FORM;
}

NotesStatus HandleOpen(const NotesEMRecord *record) {
  if (record->status != 0 || record->notification != kNotificationAfter || record->args == nullptr) return kGoOn;
  const NotesHandle db = static_cast<NotesHandle>(record->args[0]);
  const size_t noteSlot = record->eventId == 64 ? 5 : 3;
  const auto *noteAddress = reinterpret_cast<const NotesHandle *>(record->args[noteSlot]);
  if (noteAddress == nullptr) return kGoOn;
  char marker[kMarkerSize] = {};
  ConvertNoteOnOpen(db, *noteAddress, marker, Host().webTask);
  return kGoOn;
}

NotesStatus HandleUpdate(const NotesEMRecord *record) {
  if (record->status != 0 || record->notification == kNotificationAfter || record->args == nullptr) return kGoOn;
  const NotesHandle note = static_cast<NotesHandle>(record->args[0]);
  const uint32_t flags = record->eventId == 47 ? static_cast<uint16_t>(record->args[1])
                                               : static_cast<uint32_t>(record->args[1]);
  if (note == 0 || (flags & kUpdateFlagNoHook) != 0) return kGoOn;
  NotesHandle db = 0;
  NotesGetNoteInfo(note, NOTES_INFO_DB, &db);
  char title[kTitleSize] = {};
  if (AutoUpdateRequest(note, title)) {
    const bool replace = FindTextNoCase(title, "Replace") != nullptr;
    const int result = AutoUpdateFromResourceDB(db, note, Host().autoUpdateDatabase, replace);
    const char *done = result != 0 ? "Vortan AutoUpdate Complete" : "Vortan AutoUpdate Incomplete";
    NotesSetTextItem(note, "$TITLE", done, static_cast<uint16_t>(std::strlen(done)));
    return kGoOn;
  }
  char marker[kMarkerSize] = {};
  // A refused save is answered with its status: the platform writes nothing.
  const NotesStatus refused = ConvertNoteOnUpdate(db, note, marker, Host().webTask);
  return refused != 0 ? refused : kGoOn;
}

}  // namespace

}  // namespace vortan_host

using namespace vortan_host;

extern "C" __attribute__((visibility("default"))) NotesStatus EMHandlerProc(NotesEMRecord *record) {
  if (record == nullptr) return kGoOn;
  switch (record->eventId) {
    case 5:
    case 10:
    case 64:
    case 47:
    case 102:
      break;
    default:
      return kGoOn;
  }
  const bool update = record->eventId == 47 || record->eventId == 102;
  // After a write only the notes a conversion used up are left to do; the
  // writes of documents that used none up do not wait for the lock.
  if (update && record->notification == kNotificationAfter && !AnyUsedNotesHeld()) return kGoOn;
  // A hook fired by a note operation of this library's own conversion finds
  // the lock held by its thread and leaves the note alone.
  HookLock lock;
  if (!lock.acquired()) return kGoOn;
  if (update && record->notification == kNotificationAfter) {
    if (record->args != nullptr) NoteWritten(static_cast<NotesHandle>(record->args[0]), record->status);
    return kGoOn;
  }
  DetailLine("Vortan(3) %s (%s): hook %u begins", Side(), Process(), static_cast<unsigned>(record->eventId));
  // A test setting: the hook's work takes long enough that a second hook
  // arriving on another thread meanwhile would run beside it, were it not
  // for the lock.
  if (Host().testHookDelay != 0) std::this_thread::sleep_for(std::chrono::milliseconds(Host().testHookDelay));
  const NotesStatus result = update ? HandleUpdate(record) : HandleOpen(record);
  DetailLine("Vortan(3) %s (%s): hook %u ends", Side(), Process(), static_cast<unsigned>(record->eventId));
  return result;
}

// Runs its start-up once while all its hooks are registered: a second call
// then returns 0 and changes nothing. A call after one that did not register
// them all (the process was not served, or a registration failed) starts it
// up again and registers those it lacks: the library may have stayed loaded
// over a stop of its task (something else in the process holds it), and the
// next start may serve a task the first did not, or find room for the hooks
// the first could not register. Without its save hooks it registers nothing
// and fails; without all its open hooks it still converts saves, and fails
// so that the start reports it.
extern "C" __attribute__((visibility("default"))) NotesStatus MainEntryPoint(void) {
  HookLock lock;
  HostState &host = Host();
  if (host.initialised != 0 && EveryEMHookRegistered()) return 0;
  host.initialised = 1;
  corvel::BoundedCopy(host.HostSideLabel, "Server");
  const int32_t debug = NotesGetIniNumber("VortanDebug");
  host.debugLevel = static_cast<uint16_t>(debug < 0 ? 0 : debug > 0xFFFF ? 0xFFFF : debug);
  const int32_t delay = NotesGetIniNumber("VortanTestHookDelay");
  host.testHookDelay = static_cast<uint32_t>(delay < 0 ? 0 : delay > kMaxTestHookDelay ? kMaxTestHookDelay : delay);
  ReadThreadEndTestDelay();
  host.taskList[0] = '\0';
  if (NotesGetIniText("VortanServerTasks", host.taskList, sizeof host.taskList) == 0) host.taskList[0] = '\0';
  for (char *p = host.taskList; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  if (GetHostModuleName(host.HostProcessLabel, sizeof host.HostProcessLabel) == 0) return 0;
  if (!ProcessServed()) return 0;
  host.autoUpdateDatabase[0] = '\0';
  if (NotesGetIniText("VortanAutoUpdateDB", host.autoUpdateDatabase, sizeof host.autoUpdateDatabase) == 0) {
    host.autoUpdateDatabase[0] = '\0';
  }
  NotesLogMessage("%s", 0, VersionLine());
  if (host.versionText[0] == '\0') corvel::BoundedCopy(host.versionText, VersionLine());
  // A start-up again keeps the id it was given.
  if (host.recursionId == 0) {
    if (NotesStatus status = NotesCreateRecursionId(&host.recursionId)) {
      NotesLogMessage("Vortan: Error initializing in '%s' process", status, host.HostProcessLabel);
      return status;
    }
  }
  if (const NotesStatus status = RegisterSaveHooks()) {
    NotesLogMessage("Vortan: the save hooks cannot be registered in '%s' process; no hook is registered", status,
                    host.HostProcessLabel);
    return status;
  }
  if (const NotesStatus status = RegisterOpenHooks()) {
    NotesLogMessage("Vortan: the open hooks cannot all be registered in '%s' process; saves are still converted",
                    status, host.HostProcessLabel);
    return status;
  }
  return 0;
}

namespace {

// Load callback: the handler every row registers.
__attribute__((constructor)) void AttachHost() { Host().hookHandler = &EMHandlerProc; }

// Unload callback: the hooks this library registered go, the open hooks
// before the save hooks (backwards through the table) until one fails, and
// the session with them, and what the engine keeps for each thread. What was
// registered decides, not the process test read again: the task name it
// reads may already be another's or none (the task stopped while the
// library stayed loaded elsewhere), and hooks left registered would
// point into the unmapped library.
__attribute__((destructor)) void DetachHost() {
  HookLock lock;
  ClearHostInitialised();
  size_t rows = 0;
  while (EMHookTable[rows].name != nullptr) ++rows;
  for (size_t row = rows; row-- > 0;) {
    if (EMHookTable[row].registration == 0) continue;
    if (DeregisterEMHook(row) != 0) break;
  }
  DeleteHostSession();
  ReleaseEngineHoldingsAtUnload();
}

}  // namespace
