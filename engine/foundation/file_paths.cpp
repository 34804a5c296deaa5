#include "corvel/file_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "corvel/bounded.h"
#include "foundation/leftovers.h"
#include "notes_standin.h"

namespace {

constexpr size_t kMaxDirectoryPath = 256;

// A file at a folder's path is no folder made: files written "into" it
// could not be, and a page would name files that were never written.
bool IsFolder(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeOneDirectory(const char *path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

// The process's private temporary folder; removed with its contents when the
// process ends (or the library holding this object is unloaded). A process
// killed leaves it, named with its process id, to the next process that
// makes its own below the same base. `held` is a descriptor of the folder
// whose lock (LockOwnLeftover) says the folder is in use; it is closed only
// once the folder is gone.
struct PrivateTempFolder {
  char path[kMaxDirectoryPath + 32] = {};
  uint16_t length = 0;
  int held = -1;
  ~PrivateTempFolder() {
    if (length != 0) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    if (held >= 0) close(held);
  }
};

// The default temporary folder: notes.ini $CorvelTempDirectory, then the
// environment's TEMP, TMP and TMPDIR, then /tmp.
void DefaultTempBase(char *base, size_t capacity) {
  char configured[kMaxDirectoryPath] = {};
  if (NotesGetIniText("$CorvelTempDirectory", configured, sizeof configured) > 0) {
    corvel::BoundedCopy(base, capacity, configured);
    return;
  }
  for (const char *name : {"TEMP", "TMP", "TMPDIR"}) {
    const char *value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      corvel::BoundedCopy(base, capacity, value);
      return;
    }
  }
  corvel::BoundedCopy(base, capacity, "/tmp/");
}

void ClearDeadPrivateFolders(const char *base) {
  const int folder = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  corvel::ClearLeftovers(folder, corvel::kPrivateTempFolder);
  close(folder);
}

}  // namespace

int MakeDirectoryIfNecessary(const char *path) {
  if (path == nullptr || path[0] == '\0') return 0;
  size_t length = std::strlen(path);
  if (length > kMaxDirectoryPath) return IsFolder(path) ? 1 : 0;

  // Stored paths may separate levels with '\\'; here both separators are '/'.
  char level[kMaxDirectoryPath + 1];
  std::memcpy(level, path, length + 1);
  for (size_t i = 0; i < length; ++i) {
    if (level[i] == '\\') level[i] = '/';
  }
  if (IsFolder(level) || mkdir(level, 0777) == 0) return 1;
  // Each prefix that ends before a separator, from the first, then the whole path.
  for (size_t i = 1; i < length; ++i) {
    if (level[i] != '/') continue;
    level[i] = '\0';
    bool made = IsFolder(level) || MakeOneDirectory(level);
    level[i] = '/';
    if (!made) return 0;
  }
  if (!IsFolder(level) && !MakeOneDirectory(level)) return 0;
  return IsFolder(level) ? 1 : 0;
}

const char *TempFolderText(uint16_t *length) {
  static PrivateTempFolder folder;
  // Sessions in several threads may ask first at once: one of them makes the
  // folder, and its path never changes once made.
  static std::mutex making;
  std::lock_guard<std::mutex> lock(making);
  if (folder.length == 0) {
    char base[kMaxDirectoryPath] = {};
    DefaultTempBase(base, sizeof base);
    size_t used = std::strlen(base);
    for (size_t i = 0; i < used; ++i) {
      if (base[i] == '\\') base[i] = '/';
    }
    while (used > 1 && base[used - 1] == '/') base[--used] = '\0';
    char pattern[sizeof folder.path] = {};
    const std::string own = corvel::OwnLeftoverName(corvel::kPrivateTempFolder, "XXXXXX");
    size_t made = corvel::BoundedFormat(pattern, sizeof pattern, "%s/%s", base, own.c_str());
    bool ok = made > 7 && std::strcmp(pattern + made - 7, "-XXXXXX") == 0 && MakeDirectoryIfNecessary(base) == 1;
    // The private folders of processes killed before they could remove
    // theirs are cleared by the next process that makes one here.
    if (ok) ClearDeadPrivateFolders(base);
    ok = ok && mkdtemp(pattern) != nullptr;
    if (ok) {
      folder.held = open(pattern, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (folder.held >= 0) {
        corvel::LockOwnLeftover(folder.held);
      } else {
        rmdir(pattern);
        ok = false;
      }
    }
    if (!ok) {
      NotesLogMessage("Corvel: Unable to create a temporary folder below '%s'", 0, base);
      if (length != nullptr) *length = 0;
      return nullptr;
    }
    // mkdtemp makes the folder with mode 0700, whatever the umask.
    corvel::BoundedFormat(folder.path, sizeof folder.path, "%s/", pattern);
    folder.length = static_cast<uint16_t>(std::strlen(folder.path));
  }
  if (length != nullptr) *length = folder.length;
  return folder.path;
}
