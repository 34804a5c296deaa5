/*
 * Holds one library's process-wide state and the helpers around it: a zeroed HostState record, a
 * non-recursive mutex that HookLock takes once per thread, case-folding string tests, the
 * served-process test, the engine session created on first use, and trace lines filtered by the
 * recorded debug level. HostSession and DeleteHostSession touch shared state without locking, so
 * callers run them under the hook lock.
 */
#include "server/host_state.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "corvel/bounded.h"
#include "corvel/messages.h"
#include "corvel/session.h"
#include "foundation/thread_holdings.h"

namespace vortan_host {

namespace {

// Zero-initialised storage with a trivial destructor: it must outlive every
// unload callback that reads it.
HostState g_host;
std::mutex g_hostMutex;
// Tells a nested hook on the same thread that the lock is already held, so it backs off instead of
// locking std::mutex twice, which is undefined.
thread_local bool t_holdingHostLock = false;

// The version is a number of the product; its line shows one decimal.
constexpr int kVersionTenths = 21;  // 2.09 rounded to one decimal

}  // namespace

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

HostState &Host() { return g_host; }

std::mutex &HostMutex() { return g_hostMutex; }

HookLock::HookLock() {
  // Re-entry leaves acquired_ false, and the destructor then unlocks nothing.
  if (t_holdingHostLock) return;
  g_hostMutex.lock();
  t_holdingHostLock = true;
  acquired_ = true;
}

HookLock::~HookLock() {
  if (!acquired_) return;
  t_holdingHostLock = false;
  g_hostMutex.unlock();
}

int GetHostModuleName(char *buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  uint16_t length = NotesStandInGetExecutableName(buffer, size);
  // A zero length or an empty name both count as failure, and the buffer is reset so callers
  // always see "".
  if (length == 0 || buffer[0] == '\0') {
    buffer[0] = '\0';
    return 0;
  }
  for (char *p = buffer; *p != '\0'; ++p) *p = UpperAscii(*p);
  return 1;
}

const char *FindTextNoCase(const char *text, const char *pattern) {
  if (text == nullptr || pattern == nullptr || text[0] == '\0') return nullptr;
  size_t patternLength = std::strlen(pattern);
  for (const char *at = text; *at != '\0'; ++at) {
    size_t i = 0;
    while (i < patternLength && at[i] != '\0' && UpperAscii(at[i]) == UpperAscii(pattern[i])) ++i;
    if (i == patternLength) return at;
    if (at[i] == '\0') return nullptr;  // the rest of the text is shorter than the pattern
  }
  return nullptr;
}

bool StartsWithNoCase(const char *text, const char *prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text == '\0' || UpperAscii(*text) != UpperAscii(*prefix)) return false;
  }
  return true;
}

bool EqualsNoCase(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  // Both null compares equal; one null never does. A prefix match plus equal lengths means
  // equality.
  return StartsWithNoCase(a, b) && std::strlen(a) == std::strlen(b);
}

const char *ServedProcessLabel(const char *executable, const char *taskList, uint32_t *webTask) {
  struct Row {
    const char *task;
    const char *executable;
    const char *label;
    uint32_t web;
    bool servedByDefault;
  };
  static constexpr Row kRows[] = {
      {"HTTP", "HTTP.", "HTTP", 1, true},
      {"SERVER", "SERVER.", "SERVER", 0, true},
      {"NOTES", "NOTES.", "NOTES", 0, false},
      {"AMGR", "AMGR.", "AMGR", 0, false},
  };
  if (executable == nullptr) return nullptr;
  // Without a task list only HTTP and SERVER are served. With one, a row counts when its task name
  // occurs anywhere in the list as a substring. The first row whose executable text also matches
  // wins.
  const bool noList = taskList == nullptr || taskList[0] == '\0';
  for (const Row &row : kRows) {
    const bool listed = noList ? row.servedByDefault : std::strstr(taskList, row.task) != nullptr;
    if (listed && std::strstr(executable, row.executable) != nullptr) {
      if (webTask != nullptr) *webTask = row.web;
      return row.label;
    }
  }
  return nullptr;
}

LSXLsiSession *HostSession() {
  HostState &host = Host();
  // Only a successful session is cached, so a failed creation is tried again on the next call.
  if (host.session != nullptr) return host.session;
  LSXLsiSession *session = new (std::nothrow) LSXLsiSession();
  if (session == nullptr || !session->HasWorkArea()) {
    delete session;
    NotesLogMessage("Vortan %s (%s): the engine session cannot be created", 0, Side(), Process());
    return nullptr;
  }
  host.session = session;
  return session;
}

void DeleteHostSession() {
  HostState &host = Host();
  delete host.session;
  host.session = nullptr;
}

void ReleaseEngineHoldingsAtUnload() {
  // The threads that converted stay when the library goes: what the engine
  // keeps for each of them goes now, or never.
  corvel::ReleaseEveryThreadsHoldings();
}

void ReadThreadEndTestDelay() {
  // Negative values become 0.
  const int32_t delay = NotesGetIniNumber("VortanTestThreadEndDelay");
  corvel::SetThreadEndTestDelay(delay < 0 ? 0 : static_cast<uint32_t>(delay));
}

namespace {

// Logs one formatted line with its status and, when asked, shows it.
void WriteLine(bool show, ZarnoStatus status, const char *format, va_list args) {
  char text[1024];
  // The finished text is logged through "%s", so a percent sign in it is not read as a format
  // again.
  corvel::BoundedFormatV(text, sizeof text, format, args);
  NotesLogMessage("%s", status, text);
  if (show) corvel::ShowUserMessage(text);
}

}  // namespace

void HostLine(bool show, ZarnoStatus status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(show, status, format, args);
  va_end(args);
}

void StepLine(ZarnoStatus status, const char *format, ...) {
  // Levels 0 and 1 drop step lines; 2 and above log and show them.
  if (Host().debugLevel <= 1) return;
  va_list args;
  va_start(args, format);
  WriteLine(true, status, format, args);
  va_end(args);
}

void DetailLine(const char *format, ...) {
  // Detail lines need level 3 or more and are never shown.
  if (Host().debugLevel <= 2) return;
  va_list args;
  va_start(args, format);
  WriteLine(false, 0, format, args);
  va_end(args);
}

const char *Side() { return Host().HostSideLabel; }
const char *Process() { return Host().HostProcessLabel; }

const char *VersionLine() {
  // Written once, by whichever thread asks first.
  struct Line {
    char text[kVersionTextSize] = {};
    Line() {
      // With kVersionTenths 21 this gives 21/10 = 2 and 21%10 = 1, so "Vortan Version 2.1".
      corvel::BoundedFormat(text, sizeof text, "Vortan Version %d.%d", kVersionTenths / 10, kVersionTenths % 10);
    }
  };
  // A function-local static is built once even when several threads ask first at the same time.
  static const Line line;
  return line.text;
}

}  // namespace vortan_host
