// The client's note-hook driver of vortanapi: fills the client's hook vector
// and runs the per-document conversion of the server host as a process
// outside the web task.
#include "corvel/bounded.h"
#include "server/convert.h"
#include "server/host_state.h"
#include "server/used_notes.h"

using namespace vortan_host;

namespace {

constexpr uint16_t kUpdateFlagNoHook = 0x8000;

// The hook vector tells the driver of a write before it, never its outcome:
// the notes a conversion used up go only once the write succeeded, which
// these registrations for after the write (of both update events) learn.
constexpr uint16_t kUpdateEvents[] = {NOTES_EM_UPDATE_NOTE, NOTES_EM_UPDATE_NOTE_EXTENDED};
NotesHandle g_afterWrite[2] = {};

NotesStatus AfterWrite(NotesEMRecord *record) {
  if (record == nullptr || record->notification != 1 || record->args == nullptr || !AnyUsedNotesHeld()) return 0;
  HookLock lock;
  if (!lock.acquired()) return 0;
  NoteWritten(static_cast<NotesHandle>(record->args[0]), record->status);
  return 0;
}

void RegisterAfterWrite() {
  HostState &host = Host();
  if (host.recursionId == 0 && NotesCreateRecursionId(&host.recursionId) != 0) host.recursionId = 0;
  for (size_t i = 0; i < 2; ++i) {
    if (g_afterWrite[i] != 0) continue;
    const NotesStatus status = NotesRegisterHook(kUpdateEvents[i], NOTES_EM_AFTER, &AfterWrite, host.recursionId,
                                                 &g_afterWrite[i]);
    if (status != 0) {
      NotesLogMessage("Vortan (client): no hook after writes; image notes an import used up are kept", status);
    }
  }
}

void DeregisterAfterWrite() {
  for (NotesHandle &registration : g_afterWrite) {
    if (registration != 0 && NotesDeregisterHook(registration) == 0) registration = 0;
  }
}

}  // namespace

extern "C" {

// The driver's end at a stop of the client task. The library may stay loaded
// (a program that holds it may use its engine meanwhile): what the engine
// keeps for each thread goes at its unload.
__attribute__((visibility("default"))) NotesStatus VortanTerm(NotesHookVector *) {
  HookLock lock;
  DeregisterAfterWrite();
  DeleteHostSession();
  return 0;
}

__attribute__((visibility("default"))) NotesStatus VortanNoteOpen(NotesHookVector *, const char *, const void *,
                                                                  NotesHandle db, NotesNoteId, NotesHandle note,
                                                                  uint16_t) {
  HookLock lock;
  if (!lock.acquired()) return 0;
  char marker[kMarkerSize] = {};
  return static_cast<NotesStatus>(ConvertNoteOnOpen(db, note, marker, 0));
}

__attribute__((visibility("default"))) NotesStatus VortanNoteUpdate(NotesHookVector *, const char *, const void *,
                                                                    NotesHandle db, NotesNoteId, NotesHandle note,
                                                                    uint16_t *updateFlags) {
  if (updateFlags != nullptr && (*updateFlags & kUpdateFlagNoHook) != 0) return 0;
  HookLock lock;
  if (!lock.acquired()) return 0;
  char marker[kMarkerSize] = {};
  // A non-zero status refuses the save: the client writes nothing.
  return ConvertNoteOnUpdate(db, note, marker, 0);
}

__attribute__((visibility("default"))) NotesStatus VortanDbStampNotes(NotesHookVector *, const char *, const void *,
                                                                      NotesHandle, NotesHandle, const char *,
                                                                      uint16_t, const void *, uint16_t) {
  return 0;
}

// Fills the vector in the client and nowhere else. It fills it also when the
// engine's session cannot be made now: each save the engine would convert
// then tries again, and is refused with words while it cannot
// (ConvertNoteOnUpdate), where a driver left out would have the client store
// every save as it came. A vector it cannot fill fails the start.
__attribute__((visibility("default"))) NotesStatus MainEntryPoint(NotesHookVector *vector) {
  HookLock lock;
  HostState &host = Host();
  char executable[kLabelSize] = {};
  if (GetHostModuleName(executable, sizeof executable) == 0) return 0;
  if (FindTextNoCase(executable, "NOTES.") == nullptr) return 0;
  if (vector == nullptr) return NOTES_ERR_ARGUMENT;
  corvel::BoundedCopy(host.HostProcessLabel, "Notes");
  corvel::BoundedCopy(host.HostSideLabel, "Client");
  const int32_t debug = NotesGetIniNumber("VortanDebug");
  host.debugLevel = static_cast<uint16_t>(debug < 0 ? 0 : debug > 0xFFFF ? 0xFFFF : debug);
  ReadThreadEndTestDelay();
  vector->Term = &VortanTerm;
  vector->NoteOpen = &VortanNoteOpen;
  vector->NoteUpdate = &VortanNoteUpdate;
  vector->DbStampNotes = &VortanDbStampNotes;
  RegisterAfterWrite();
  if (HostSession() == nullptr) {
    NotesLogMessage("Vortan (client): the engine cannot run yet in '%s' process; the saves it would convert are "
                    "refused until it can",
                    NOTES_ERR_NO_MEMORY, host.HostProcessLabel);
  }
  NotesLogMessage("Vortan (client): Loaded into '%s' process", 0, host.HostProcessLabel);
  return 0;
}

}  // extern "C"

namespace {

// Unload callback: the threads that converted stay when the library goes.
__attribute__((destructor)) void DetachDriver() {
  HookLock lock;
  ReleaseEngineHoldingsAtUnload();
}

}  // namespace
