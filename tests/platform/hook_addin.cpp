// A small Extension Manager add-in for the hook tests: registers for the open
// and update events, logs every call through the stand-in's log ("addin: ...")
// and leaves marks on the notes it sees, so tests can tell that, when and in
// which order it ran.
#include "notes_standin.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

uint16_t g_recursionId = 0;
NotesHandle g_registrations[5] = {};

void Log(const char *text) { NotesLogMessage("addin: %s", 0, text); }

bool HasItem(NotesHandle note, const char *name) {
  return NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, nullptr, nullptr, nullptr) == 0;
}

NotesStatus Handler(NotesEMRecord *record) {
  char line[160];
  uint16_t event = record->eventId;
  if (event == NOTES_EM_OPEN_NOTE || event == NOTES_EM_OPEN_NOTE_BY_UNID || event == NOTES_EM_OPEN_NOTE_WITH_FLAGS) {
    // The opened note's handle slot: the last argument.
    auto *slot = reinterpret_cast<NotesHandle *>(record->args[event == NOTES_EM_OPEN_NOTE_WITH_FLAGS ? 5 : 3]);
    std::snprintf(line, sizeof line, "event %u after status %u", event, record->status);
    Log(line);
    if (record->status == 0 && *slot != 0) {
      std::snprintf(line, sizeof line, "event %u", event);
      NotesSetTextItem(*slot, "AddinOpened", line, 0xFFFF);
    }
    return 0;
  }
  auto note = static_cast<NotesHandle>(record->args[0]);
  if (record->notification == 1) {
    std::snprintf(line, sizeof line, "event %u after status %u", event, record->status);
    Log(line);
    return 0;
  }
  std::snprintf(line, sizeof line, "event %u before flags 0x%x", event, static_cast<unsigned>(record->args[1]));
  Log(line);
  if (HasItem(note, "AddinCancel")) {
    Log("cancel");
    return NOTES_ERR_ARGUMENT;
  }
  NotesSetTextItem(note, "AddinSaved", "yes", 3);
  if (HasItem(note, "AddinWait")) {
    // Held at work until the test writes a byte into the pipe whose reading
    // end TestAddinWaitFd names.
    Log("waits");
    char byte = 0;
    const int descriptor = static_cast<int>(NotesGetIniNumber("TestAddinWaitFd"));
    while (read(descriptor, &byte, 1) < 0 && errno == EINTR) {
    }
    Log("released");
  }
  if (HasItem(note, "AddinStopTask")) {
    // A stop and a start made by the hook itself.
    NotesStandInStopTask();
    Log("stop returned");
  }
  if (HasItem(note, "AddinStartTask")) {
    std::snprintf(line, sizeof line, "start status %u", NotesStandInStartTask("http"));
    Log(line);
  }
  if (HasItem(note, "AddinNested")) {
    // An open inside the hook: the add-in's own open hook must not run for it.
    NotesHandle db = 0, inner = 0;
    NotesNoteId id = 0;
    NotesGetNoteInfo(note, NOTES_INFO_DB, &db);
    NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
    NotesStatus status = NotesOpenNote(db, id, 0, &inner);
    std::snprintf(line, sizeof line, "nested open status %u", status);
    Log(line);
    if (inner != 0) NotesCloseNote(inner);
  }
  return NOTES_EM_CONTINUE;
}

// A stop or a start of the task made by the add-in's own entry point or
// unload callback, when TestAddinEntryCalls or TestAddinUnloadCalls asks for
// one ("stop" or "start").
void CallTask(const char *setting, const char *where) {
  char what[16] = {};
  if (NotesGetIniText(setting, what, sizeof what) == 0) return;
  char line[96];
  if (std::strcmp(what, "stop") == 0) {
    NotesStandInStopTask();
    std::snprintf(line, sizeof line, "%s stop returned", where);
    Log(line);
  } else if (std::strcmp(what, "start") == 0) {
    std::snprintf(line, sizeof line, "%s start status %u", where, NotesStandInStartTask("http"));
    Log(line);
  }
}

}  // namespace

EXPORT NotesStatus MainEntryPoint(void) {
  char name[64];
  NotesStandInGetExecutableName(name, sizeof name);
  char line[128];
  std::snprintf(line, sizeof line, "loaded as %s", name);
  Log(line);
  CallTask("TestAddinEntryCalls", "entry");
  NotesStatus status = NotesCreateRecursionId(&g_recursionId);
  const uint16_t events[5] = {NOTES_EM_OPEN_NOTE, NOTES_EM_OPEN_NOTE_BY_UNID, NOTES_EM_OPEN_NOTE_WITH_FLAGS,
                              NOTES_EM_UPDATE_NOTE, NOTES_EM_UPDATE_NOTE_EXTENDED};
  for (int i = 0; i < 5 && status == 0; ++i) {
    uint16_t when = i < 3 ? NOTES_EM_AFTER : NOTES_EM_BOTH;
    status = NotesRegisterHook(events[i], when, Handler, g_recursionId, &g_registrations[i]);
  }
  return status;
}

// The unload callback deregisters, unless a test asks the add-in to
// misbehave and leave its registrations behind.
__attribute__((destructor)) static void Unload() {
  if (NotesGetIniNumber("TestAddinKeepHooks") == 1) return;
  for (NotesHandle &registration : g_registrations) {
    if (registration != 0) NotesDeregisterHook(registration);
    registration = 0;
  }
  CallTask("TestAddinUnloadCalls", "unload");
  Log("unloaded");
}
