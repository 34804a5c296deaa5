#include "foundation/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvel {
namespace {

bool IsLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The names of a folder's entries but "." and "..", or with `only` given
// only the names of that form (a big folder's other names are never kept),
// read from its own descriptor (a second one, so that the caller's keeps its
// place). They are read before any is removed: what readdir returns for a
// folder that changes under it is not settled.
std::vector<std::string> EntryNames(int folder, const LeftoverForm *only) {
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
    if (only != nullptr && LeftoverOwner(*only, entry->d_name) == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(listing);
  return names;
}

bool SameEntry(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void RemoveFolder(int parent, const char *name, const struct stat &found, int depth);

// Removes what the open folder holds: files and links themselves, folders
// below it to kLeftoverDepth levels.
void EmptyFolder(int folder, int depth) {
  for (const std::string &inner : EntryNames(folder, nullptr)) {
    struct stat info;
    if (fstatat(folder, inner.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode)) {
      unlinkat(folder, inner.c_str(), 0);
    } else if (depth < kLeftoverDepth) {
      RemoveFolder(folder, inner.c_str(), info, depth + 1);
    }
  }
}

// Removes the folder `name` of `parent`, which fstatat found as `found`, with
// what it holds. The folder is opened without following a link and must be
// the one found, so that an entry put in its place meanwhile is not looked
// into.
void RemoveFolder(int parent, const char *name, const struct stat &found, int depth) {
  const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  struct stat opened;
  if (fstat(folder, &opened) != 0 || !SameEntry(opened, found)) {
    close(folder);
    return;
  }
  EmptyFolder(folder, depth);
  close(folder);
  unlinkat(parent, name, AT_REMOVEDIR);
}

// Whether the entry was modified less than kLeftoverGraceSeconds ago, or
// carries a time to come (a clock of another host).
bool IsYoung(const struct stat &info) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
  return info.st_mtim.tv_sec > now.tv_sec - kLeftoverGraceSeconds;
}

// Clears the entry `name` of the folder when it is what the form says, this
// user's, past the grace, and its lock is free. The lock is taken on a
// descriptor of the entry found, and the name must still lead to that entry
// once the lock is held: an owner renames or removes its entry before it
// lets the lock go, and every other sweeper needs the lock to remove it, so
// while this one holds it nothing else can take the entry from its name or
// put another there.
bool ClearLeftover(int folder, const char *name, const LeftoverForm &form) {
  struct stat found;
  if (fstatat(folder, name, &found, AT_SYMLINK_NOFOLLOW) != 0 || found.st_uid != geteuid()) return false;
  if (form.folder ? !S_ISDIR(found.st_mode) : !S_ISREG(found.st_mode)) return false;
  if (IsYoung(found)) return false;
  // A file is opened for writing too: where the file system's lock stands
  // for a lock on a range of the file (a network file system), a lock that
  // excludes others needs a descriptor open for writing; a file this user
  // may only read is locked on a descriptor for reading. Whatever may have
  // been put in the entry's place meanwhile is never waited on (a fifo).
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int entry = openat(folder, name, (form.folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | flags);
  if (entry < 0 && !form.folder && errno == EACCES) entry = openat(folder, name, O_RDONLY | flags);
  if (entry < 0) return false;
  struct stat opened, still;
  bool cleared = false;
  // Its age is read again under the lock: a new entry that took the old
  // one's name and inode number before its owner locked it is young.
  if (fstat(entry, &opened) == 0 && SameEntry(opened, found) && flock(entry, LOCK_EX | LOCK_NB) == 0 &&
      fstat(entry, &opened) == 0 && !IsYoung(opened) && fstatat(folder, name, &still, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameEntry(still, found)) {
    if (form.folder) {
      EmptyFolder(entry, 1);
      unlinkat(folder, name, AT_REMOVEDIR);
    } else {
      unlinkat(folder, name, 0);
    }
    cleared = fstatat(folder, name, &still, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  }
  // The lock goes only now, with the entry gone from its name.
  close(entry);
  return cleared;
}

struct SweptKey {
  dev_t device;
  ino_t inode;
  const char *prefix;  // of the form
  bool operator==(const SweptKey &other) const {
    return device == other.device && inode == other.inode && std::strcmp(prefix, other.prefix) == 0;
  }
};

struct SweptKeyHash {
  size_t operator()(const SweptKey &key) const {
    return std::hash<unsigned long long>()(static_cast<unsigned long long>(key.inode) * 31u +
                                           static_cast<unsigned long long>(key.device)) ^
           std::hash<std::string_view>()(key.prefix);
  }
};

struct SweptFolder {
  SweptKey key;
  std::chrono::steady_clock::time_point swept;
  unsigned writes = 0;
};

// The folders written lately, the one written last first.
struct SweptTable {
  std::mutex guard;
  std::list<SweptFolder> byUse;
  std::unordered_map<SweptKey, std::list<SweptFolder>::iterator, SweptKeyHash> places;
};

// Whether the folder is due for the form, counting this call as one write.
bool SweepIsDue(int folder, const LeftoverForm &form) {
  struct stat info;
  if (fstat(folder, &info) != 0) return false;
  static SweptTable table;
  const SweptKey key{info.st_dev, info.st_ino, form.prefix};
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(table.guard);
  const auto known = table.places.find(key);
  if (known != table.places.end()) {
    table.byUse.splice(table.byUse.begin(), table.byUse, known->second);
    SweptFolder &place = *known->second;
    if (++place.writes < kSweepEveryWrites && now - place.swept < std::chrono::seconds(kSweepEverySeconds))
      return false;
    place.writes = 0;
    place.swept = now;
    return true;
  }
  if (table.byUse.size() >= kSweptFolders) {
    table.places.erase(table.byUse.back().key);
    table.byUse.pop_back();
  }
  table.byUse.push_front(SweptFolder{key, now, 0});
  table.places.emplace(key, table.byUse.begin());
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

bool IsLeftoverName(const char *name) {
  return LeftoverOwner(kStagingFile, name) != 0 || LeftoverOwner(kUnpackFolder, name) != 0;
}

bool LockOwnLeftover(int descriptor) {
  // Blocking: a sweep holds the lock of an entry only while it removes it,
  // and takes it only on an entry older than the grace.
  for (;;) {
    if (flock(descriptor, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool ProcessIsGone(pid_t pid) {
  if (pid <= 0 || pid == getpid()) return false;
  return kill(pid, 0) != 0 && errno == ESRCH;
}

size_t ClearLeftovers(int folder, const LeftoverForm &form) {
  if (folder < 0) return 0;
  size_t cleared = 0;
  for (const std::string &name : EntryNames(folder, &form)) {
    if (ProcessIsGone(LeftoverOwner(form, name.c_str())) && ClearLeftover(folder, name.c_str(), form)) ++cleared;
  }
  return cleared;
}

size_t ClearLeftoversWhenDue(int folder, const LeftoverForm &form) {
  return folder >= 0 && SweepIsDue(folder, form) ? ClearLeftovers(folder, form) : 0;
}

}  // namespace corvel
