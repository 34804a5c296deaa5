// Process-wide state of a host library and the small helpers both host
// libraries share.
//
// Each library (vortanem, vortanapi) carries its own copy of everything
// declared here: the declarations are hidden, so two libraries loaded into
// one process never share a HostState, a session or a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "corvel/status.h"
#include "notes_standin.h"

class LSXLsiSession;

#pragma GCC visibility push(hidden)

namespace vortan_host {

constexpr size_t kLabelSize = 256;
constexpr size_t kSideLabelSize = 16;
constexpr size_t kVersionTextSize = 64;
constexpr size_t kEditorNameSize = 32;  // at most 31 characters
constexpr size_t kMarkerSize = 256;     // the marker buffer handed to the conversions

// One record per loaded library, zeroed at load and never freed. Written by
// the entry point before any hook can run, read by the hooks afterwards.
struct HostState {
  uint32_t initialised;
  char HostSideLabel[kSideLabelSize];      // "Server" (vortanem) or "Client" (vortanapi)
  // First the upper-cased executable name, then the process label.
  char HostProcessLabel[kLabelSize];
  char taskList[kLabelSize];           // VortanServerTasks, upper-cased
  char autoUpdateDatabase[kLabelSize]; // VortanAutoUpdateDB; empty: no auto-install
  NotesEMHandler hookHandler;          // recorded when the library is attached
  uint16_t recursionId;
  uint32_t webTask;                    // 1 in the web task
  uint16_t debugLevel;                 // VortanDebug as read at start-up
  uint32_t testHookDelay;              // VortanTestHookDelay (milliseconds) as read at start-up
  LSXLsiSession *session;              // created by the first conversion that needs it
  char versionText[kVersionTextSize];  // stays empty in vortanapi
  char editorName[kEditorNameSize];    // editor of the document being converted
};

HostState &Host();

// The one lock around each hook's work in this library. The session, its
// scratch areas and the engine's process-wide tables serve one conversion at
// a time.
std::mutex &HostMutex();

// Holds the host lock for a hook's work. A hook that arrives on a thread that
// already holds it (a note operation of the conversion firing a hook of the
// same library) gets no lock: `acquired` is false and the hook must do nothing.
class HookLock {
 public:
  HookLock();
  ~HookLock();
  HookLock(const HookLock &) = delete;
  HookLock &operator=(const HookLock &) = delete;
  bool acquired() const { return acquired_; }

 private:
  bool acquired_ = false;
};

// The upper-cased name of the current process's executable (on this system
// the platform task name with "." appended) into buffer[size]; 1, or 0 when
// it cannot be had (the buffer then holds "").
int GetHostModuleName(char *buffer, uint16_t size);

// First place in `text` where `pattern` starts, compared without regard to
// case over the pattern's length; NULL when either is NULL or there is none.
// An empty pattern matches at the first character of a non-empty text.
const char *FindTextNoCase(const char *text, const char *pattern);

// Whether `text` starts with `prefix`, and whether the two are equal,
// compared without regard to case (ASCII letters, as UpperAscii folds them).
char UpperAscii(char c);
bool StartsWithNoCase(const char *text, const char *prefix);
bool EqualsNoCase(const char *a, const char *b);

// The process test of the server host, on the upper-cased executable name and
// task list. Returns the process label ("HTTP", "SERVER", "NOTES", "AMGR") and
// sets *webTask, or NULL when the process is not served.
const char *ServedProcessLabel(const char *executable, const char *taskList, uint32_t *webTask);

// The session of this library, created on first use; NULL (logged) when it
// cannot be made.
LSXLsiSession *HostSession();
// Deletes the session when there is one.
void DeleteHostSession();

// Gives back what this library's engine holds for every thread
// (thread_holdings.h). For its unload callback only, under the hook lock:
// then no thread is in its engine, and none can come. Not at a driver's Term:
// a program that holds the library too may be using its engine on any thread
// meanwhile, and the library stays.
void ReleaseEngineHoldingsAtUnload();

// Reads the test setting VortanTestThreadEndDelay (milliseconds, bounded):
// each thread's end is held that long in this library's engine before it
// gives back what the thread held. For tests only; read at each start.
void ReadThreadEndTestDelay();

// Trace lines. The text is formatted once, logged with `status` (the platform
// appends its text when it is not 0) and, when `show` is set, handed to the
// platform's message routine.
void HostLine(bool show, ZarnoStatus status, const char *format, ...) __attribute__((format(printf, 3, 4)));

// A step line: logged and shown when the host debug level is above 1.
void StepLine(ZarnoStatus status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A detail line of the save: logged only, when the host debug level is above 2.
void DetailLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The side and process labels every host line carries.
const char *Side();
const char *Process();

// The version line of start-up: "Vortan Version 2.1".
const char *VersionLine();

}  // namespace vortan_host

#pragma GCC visibility pop
