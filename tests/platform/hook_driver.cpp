// A small client hook driver for the hook tests: fills NoteOpen, NoteUpdate
// and Term of its vector and logs each call ("driver: ..."). An update of a
// note with a DriverWait item is held at work on a pipe the test names.
#include "notes_standin.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Log(const char *text) { NotesLogMessage("driver: %s", 0, text); }

// With TestDriverHook=1 the driver registers for the event after writes too,
// and deregisters at Term unless TestDriverKeepHooks=1; with
// TestDriverFailEntry=1 its entry point fails once it has registered.
uint16_t g_recursionId = 0;
NotesHandle g_registration = 0;

NotesStatus AfterWrite(NotesEMRecord *) {
  Log("hook after write");
  return 0;
}

NotesStatus Term(NotesHookVector *) {
  Log("term");
  if (g_registration != 0 && NotesGetIniNumber("TestDriverKeepHooks") != 1) {
    NotesDeregisterHook(g_registration);
    g_registration = 0;
  }
  return 0;
}

NotesStatus NoteOpen(NotesHookVector *, const char *user, const void *, NotesHandle, NotesNoteId id, NotesHandle note,
                     uint16_t flags) {
  char line[160];
  std::snprintf(line, sizeof line, "open 0x%x flags 0x%x user %s", id, flags, user);
  Log(line);
  NotesSetTextItem(note, "DriverOpened", "yes", 3);
  return 0;
}

NotesStatus NoteUpdate(NotesHookVector *, const char *, const void *, NotesHandle, NotesNoteId id, NotesHandle note,
                       uint16_t *flags) {
  char line[160];
  std::snprintf(line, sizeof line, "update 0x%x flags 0x%x", id, *flags);
  Log(line);
  if (NotesFindItem(note, "DriverWait", 10, nullptr, nullptr, nullptr, nullptr) == 0) {
    // Held at work until the test writes a byte into the pipe whose reading
    // end TestDriverWaitFd names.
    Log("waits");
    char byte = 0;
    const int descriptor = static_cast<int>(NotesGetIniNumber("TestDriverWaitFd"));
    while (read(descriptor, &byte, 1) < 0 && errno == EINTR) {
    }
    Log("released");
  }
  if (NotesFindItem(note, "DriverCancel", 12, nullptr, nullptr, nullptr, nullptr) == 0) return NOTES_ERR_ARGUMENT;
  NotesSetTextItem(note, "DriverSaved", "yes", 3);
  return 0;
}

}  // namespace

EXPORT NotesStatus MainEntryPoint(NotesHookVector *vector) {
  char line[96];
  std::snprintf(line, sizeof line, "loaded, vector size %u", static_cast<unsigned>(vector->size));
  Log(line);
  vector->Term = Term;
  vector->NoteOpen = NoteOpen;
  vector->NoteUpdate = NoteUpdate;
  if (NotesGetIniNumber("TestDriverHook") == 1) {
    NotesStatus status = NotesCreateRecursionId(&g_recursionId);
    if (status == 0) status = NotesRegisterHook(NOTES_EM_UPDATE_NOTE, NOTES_EM_AFTER, AfterWrite, g_recursionId,
                                                &g_registration);
    if (status != 0) return status;
  }
  return NotesGetIniNumber("TestDriverFailEntry") == 1 ? NOTES_ERR_HOOKS : 0;
}
