#include "foundation/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

namespace corvel {
namespace {

bool IsLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The names of a folder's entries but "." and "..", read from its own
// descriptor (a second one, so that the caller's keeps its place). They are
// read before any is removed: what readdir returns for a folder that changes
// under it is not settled.
std::vector<std::string> EntryNames(int folder) {
  std::vector<std::string> names;
  const int reading = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (reading < 0) return names;
  DIR *listing = fdopendir(reading);
  if (listing == nullptr) {
    close(reading);
    return names;
  }
  while (const dirent *entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(listing);
  return names;
}

// Removes the folder `name` of `parent`, which fstatat found as `found`, with
// what it holds. The folder is opened without following a link and must be
// the one found, so that an entry put in its place meanwhile is not looked
// into.
void RemoveFolder(int parent, const char *name, const struct stat &found, int depth) {
  const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  struct stat opened;
  if (fstat(folder, &opened) != 0 || opened.st_dev != found.st_dev || opened.st_ino != found.st_ino) {
    close(folder);
    return;
  }
  for (const std::string &inner : EntryNames(folder)) {
    struct stat info;
    if (fstatat(folder, inner.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode)) {
      unlinkat(folder, inner.c_str(), 0);
    } else if (depth < kLeftoverDepth) {
      RemoveFolder(folder, inner.c_str(), info, depth + 1);
    }
  }
  close(folder);
  unlinkat(parent, name, AT_REMOVEDIR);
}

struct SweptFolder {
  dev_t device = 0;
  ino_t inode = 0;
  const char *prefix = nullptr;  // of the form; null for a free place
  std::chrono::steady_clock::time_point swept;
  unsigned writes = 0;
};

// Whether the folder is due for the form, counting this call as one write.
bool SweepIsDue(int folder, const LeftoverForm &form) {
  struct stat info;
  if (fstat(folder, &info) != 0) return false;
  static std::mutex guard;
  static SweptFolder table[kSweptFolders];
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(guard);
  SweptFolder *place = &table[0];
  for (SweptFolder &known : table) {
    if (known.prefix != nullptr && std::strcmp(known.prefix, form.prefix) == 0 && known.device == info.st_dev &&
        known.inode == info.st_ino) {
      if (++known.writes < kSweepEveryWrites && now - known.swept < std::chrono::seconds(kSweepEverySeconds))
        return false;
      known.writes = 0;
      known.swept = now;
      return true;
    }
    if (place->prefix != nullptr && (known.prefix == nullptr || known.swept < place->swept)) place = &known;
  }
  place->device = info.st_dev;
  place->inode = info.st_ino;
  place->prefix = form.prefix;
  place->writes = 0;
  place->swept = now;
  return true;
}

}  // namespace

std::string OwnLeftoverName(const LeftoverForm &form, const std::string &tail) {
  return form.prefix + std::to_string(getpid()) + "-" + tail;
}

pid_t LeftoverOwner(const LeftoverForm &form, const char *name) {
  const size_t prefix = std::strlen(form.prefix);
  if (name == nullptr || std::strncmp(name, form.prefix, prefix) != 0) return 0;
  const char *at = name + prefix;
  if (*at < '1' || *at > '9') return 0;
  long long pid = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    pid = pid * 10 + (*at - '0');
    if (pid > INT_MAX) return 0;
  }
  if (*at++ != '-') return 0;
  const size_t tail = std::strlen(at);
  if (tail == 0 || tail > 64) return 0;
  for (size_t i = 0; i < tail; ++i) {
    if (!IsLetterOrDigit(at[i])) return 0;
  }
  return static_cast<pid_t>(pid);
}

bool ProcessIsGone(pid_t pid) {
  if (pid <= 0 || pid == getpid()) return false;
  return kill(pid, 0) != 0 && errno == ESRCH;
}

size_t ClearLeftovers(int folder, const LeftoverForm &form) {
  if (folder < 0) return 0;
  const uid_t user = geteuid();
  size_t cleared = 0;
  for (const std::string &name : EntryNames(folder)) {
    if (!ProcessIsGone(LeftoverOwner(form, name.c_str()))) continue;
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != user) continue;
    if (form.folder && S_ISDIR(info.st_mode)) {
      RemoveFolder(folder, name.c_str(), info, 1);
    } else if (!form.folder && S_ISREG(info.st_mode)) {
      unlinkat(folder, name.c_str(), 0);
    } else {
      continue;
    }
    struct stat after;
    if (fstatat(folder, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) ++cleared;
  }
  return cleared;
}

size_t ClearLeftoversWhenDue(int folder, const LeftoverForm &form) {
  return folder >= 0 && SweepIsDue(folder, form) ? ClearLeftovers(folder, form) : 0;
}

}  // namespace corvel
