// A process that links the platform alone, as a server does, for the
// thread-end test: it loads the add-in (notes.ini EXTMGR_ADDINS) only
// through a start of the web task. A thread saves through the add-in and
// ends only once the stop has unloaded it: what runs at its end lives in
// libvortanlocks.so, which the add-in brought in and which must still be
// mapped though nothing in the process needs it any more.
//
// The data folder and notes.ini come from NOTES_DATA_DIR and NOTES_INI.
// Prints the saved document's marker. Exit status: 0 the thread ended; 1 a
// step failed (told on standard error); death by a signal, the fault.
#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "notes_standin.h"

namespace {

int Failed(const char *step, NotesStatus status) {
  std::fprintf(stderr, "thread_end_driver: %s: status %u\n", step, static_cast<unsigned>(status));
  return 1;
}

}  // namespace

int main() {
  NotesHandle db = 0;
  if (NotesStatus status = NotesStandInCreateDatabase("ended.nsf", "ended")) return Failed("create", status);
  if (NotesStatus status = NotesOpenDatabase("ended.nsf", &db)) return Failed("open", status);
  if (NotesStatus status = NotesStandInStartTask("http")) return Failed("start", status);

  std::mutex mutex;
  std::condition_variable changed;
  bool saved = false;
  bool mayEnd = false;
  NotesStatus status = 1;
  NotesNoteId id = 0;
  std::thread saver([&] {
    NotesHandle note = 0;
    if (NotesCreateNote(db, &note) == 0) {
      NotesSetTextItem(note, "$Vortan", "Web", 3);
      NotesSetTextItem(note, "BodyWeb", "<p>Saved</p>", 12);
      status = NotesUpdateNote(note, 0);
      NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
      NotesCloseNote(note);
    }
    std::unique_lock<std::mutex> lock(mutex);
    saved = true;
    changed.notify_all();
    changed.wait(lock, [&] { return mayEnd; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return saved; });
  }
  NotesStandInStopTask();
  void *addin = dlopen("libvortanem.so", RTLD_NOW | RTLD_NOLOAD);
  if (addin != nullptr) dlclose(addin);
  {
    std::lock_guard<std::mutex> lock(mutex);
    mayEnd = true;
  }
  changed.notify_all();
  saver.join();
  if (status != 0) return Failed("save", status);
  if (addin != nullptr) return Failed("the stop left the add-in loaded", 0);

  NotesHandle note = 0;
  if (NotesStatus opened = NotesStandInOpenNoteQuiet(db, id, &note)) return Failed("reopen", opened);
  char marker[64] = {};
  NotesGetTextItem(note, "$Vortan", marker, sizeof marker);
  std::printf("%s\n", marker);
  NotesCloseNote(note);
  NotesCloseDatabase(db);
  return 0;
}
