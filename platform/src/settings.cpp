// Data directory, notes.ini and tracing of failed calls.
#include "standin_internal.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace standin {
namespace {

// ASCII only, so that names compare the same whatever locale the process runs in.
std::string Lower(const std::string &text) {
  std::string out = text;
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The parsed notes.ini plus the stat data used to tell whether it changed. Path, size, seconds and
// nanoseconds of mtime must all match for the cached values to be kept.
struct IniCache {
  std::string path;
  time_t mtime = 0;
  long mtimeNs = 0;
  // -1 marks a file found missing; it is never a real size.
  off_t size = -1;
  bool loaded = false;
  // When the file was last looked at (monotonic seconds); it is looked at
  // again at most once a second, or at once after ForgetIniCheck.
  long checkedAt = 0;
  std::map<std::string, std::string> values;  // lower-cased name -> value, first definition wins
  // Lower-cased names set by SetIniOverlay. They are looked up before the file and survive
  // reloads.
  std::map<std::string, std::string> overlay;
  // Changes whenever a setting may have: the overlay set, the file read again
  // or found gone (IniGeneration).
  uint64_t generation = 0;
};

IniCache &Cache() {
  // Allocated once and never deleted, so the cache stays usable even while static objects are
  // being destroyed.
  static IniCache *cache = new IniCache;
  return *cache;
}

// Lines whose first non-blank character is ';' or '[' are skipped, as are lines without '='.
// Sections are ignored, so all sections share one namespace. The name is trimmed and the value
// kept as it stands: "  Trace = 1" gives trace mapped to " 1".
void Reload(IniCache &cache, const std::string &path) {
  cache.values.clear();
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Drops a trailing CR so that files with CRLF line ends parse the same way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    if (line[start] == ';' || line[start] == '[') continue;
    size_t eq = line.find('=', start);
    if (eq == std::string::npos) continue;
    std::string name = line.substr(start, eq - start);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name.empty()) continue;
    cache.values.emplace(Lower(name), line.substr(eq + 1));
  }
}

long MonotonicSeconds() {
  struct timespec now;
  // Only whole seconds are compared, so a coarse clock is enough, and changes to the wall clock
  // cannot stall the check.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long>(now.tv_sec);
}

void Refresh(IniCache &cache) {
  std::string path = IniPath();
  const long now = MonotonicSeconds();
  // Within the same second and for the same path, the file is not even stat'ed.
  if (cache.loaded && cache.path == path && cache.checkedAt == now) return;
  cache.checkedAt = now;
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists) {
    // generation changes only when the file newly turns up missing, not on each check while it
    // stays gone.
    if (!cache.loaded || cache.path != path || cache.size != -1) ++cache.generation;
    cache.values.clear();
    cache.path = path;
    cache.size = -1;
    cache.loaded = true;
    return;
  }
  // Same size and same mtime to the nanosecond: the file counts as unchanged and is not read
  // again.
  if (cache.loaded && cache.path == path && cache.size == st.st_size && cache.mtime == st.st_mtim.tv_sec &&
      cache.mtimeNs == st.st_mtim.tv_nsec)
    return;
  Reload(cache, path);
  ++cache.generation;
  cache.path = path;
  cache.size = st.st_size;
  cache.mtime = st.st_mtim.tv_sec;
  cache.mtimeNs = st.st_mtim.tv_nsec;
  cache.loaded = true;
}

}  // namespace

std::string DataDirectory() {
  Guard guard(GlobalMutex());
  const char *env = std::getenv("NOTES_DATA_DIR");
  std::string dir = env != nullptr && *env != '\0' ? env : "notesdata";
  // A relative directory is made absolute once, so a later change of the
  // working directory does not move the data.
  static std::string *lastSetting = new std::string;
  static std::string *lastResult = new std::string;
  // The cached result is reused while the variable's value is unchanged; a different value is
  // resolved afresh.
  if (!lastResult->empty() && *lastSetting == dir) return *lastResult;
  *lastSetting = dir;
  for (char &c : dir)
    if (c == '\\') c = '/';
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(dir, ec);
  // If absolute fails, the slash-converted setting is used as given. Trailing slashes are then
  // stripped, but a lone "/" stays.
  std::string out = ec ? dir : p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  *lastResult = out;
  return out;
}

std::string IniPath() {
  // NOTES_INI wins and is used exactly as given, neither slash-converted nor made absolute.
  const char *env = std::getenv("NOTES_INI");
  if (env != nullptr && *env != '\0') return env;
  return DataDirectory() + "/notes.ini";
}

bool IniLookup(const char *name, std::string *value) {
  if (name == nullptr) return false;
  Guard guard(GlobalMutex());
  IniCache &cache = Cache();
  std::string key = Lower(name);
  auto o = cache.overlay.find(key);
  if (o != cache.overlay.end()) {
    if (value != nullptr) *value = o->second;
    return true;
  }
  Refresh(cache);
  auto it = cache.values.find(key);
  if (it == cache.values.end()) return false;
  if (value != nullptr) *value = it->second;
  return true;
}

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes optional blanks, a sign and leading digits, ignoring what follows, so " 12abc" gives 12. A
// missing or non-numeric value gives 0. Magnitudes clamp at INT32_MAX, so -99999999999 gives
// -2147483647.
int32_t IniNumber(const char *name) {
  std::string text;
  if (!IniLookup(name, &text)) return 0;
  const char *p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!IsDigit(*p)) return 0;
  int64_t value = 0;
  while (IsDigit(*p)) {
    value = value * 10 + (*p++ - '0');
    if (value > INT32_MAX) value = INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

uint64_t IniGeneration() {
  Guard guard(GlobalMutex());
  IniCache &cache = Cache();
  Refresh(cache);
  return cache.generation;
}

void SetIniOverlay(const char *name, const char *value) {
  Guard guard(GlobalMutex());
  IniCache &cache = Cache();
  // Bumped on every call, whatever the arguments, so IniGeneration always reports a change.
  ++cache.generation;
  if (name == nullptr) {
    // No name: the file is looked at again by the next lookup.
    if (value == nullptr) cache.loaded = false;
    return;
  }
  if (value == nullptr) cache.overlay.erase(Lower(name));
  else cache.overlay[Lower(name)] = value;
}

std::string ResolvePath(const std::string &path) {
  std::string p = path;
  for (char &c : p)
    if (c == '\\') c = '/';
  // Only a leading '/' counts as absolute. Anything else, a drive-letter path included, goes under
  // the data directory, so C:/x becomes the data directory plus /C:/x.
  if (!p.empty() && p[0] == '/') return p;
  return DataDirectory() + "/" + p;
}

// Logs only nonzero statuses, and only when StandInTrace is exactly 1; the status always comes
// back unchanged.
NotesStatus Trace(const char *operation, NotesStatus status) {
  if (status != 0 && IniNumber("StandInTrace") == 1)
    NotesLogMessage("standin: %s: status %u", 0, operation, static_cast<unsigned>(status));
  return status;
}

void TraceText(const std::string &text) {
  if (IniNumber("StandInTrace") == 1) NotesLogMessage("%s", 0, text.c_str());
}

}  // namespace standin

using namespace standin;

extern "C" {

NOTES_API uint16_t NotesGetIniText(const char *name, char *buffer, uint16_t size) {
  std::string value;
  // A missing setting is handed out as an empty string.
  if (!IniLookup(name, &value)) value.clear();
  return CopyTextOut(value.data(), value.size(), buffer, size);
}

NOTES_API int32_t NotesGetIniNumber(const char *name) { return IniNumber(name); }

NOTES_API uint16_t NotesGetDataDirectory(char *buffer) {
  std::string dir = DataDirectory();
  // The caller's buffer is taken to hold 256 bytes.
  return CopyTextOut(dir.data(), dir.size(), buffer, 256);
}

}  // extern "C"
