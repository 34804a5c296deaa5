// Unpacking every listed entry of an archive below a folder, all or nothing.
//
// Three passes: the entries are checked (names, paths, counts, claimed
// sizes) before anything is written; every file is then inflated into a
// private folder made beside them; only when all passed are the folders made
// and the files renamed into place. A failure on the way removes what the
// call had put there, so an archive is either installed whole or leaves the
// folder as it found it (a file replaced in the last pass stays replaced).
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvel/zip_archive.h"
#include "foundation/folder_files.h"
#include "foundation/leftovers.h"
#include "generate/zip_reading.h"

namespace corvel {
namespace {

constexpr size_t kExtractPiece = 65536;

// An entry name split into its levels; false for a name that could lead
// outside the folder: a leading separator, a drive letter, a ".." level.
bool SplitEntryName(const char *name, std::vector<std::string> *levels, bool *folder) {
  levels->clear();
  const size_t length = std::strlen(name);
  if (length == 0 || name[0] == '/' || name[0] == '\\') return false;
  if (length >= 2 && name[1] == ':') return false;
  *folder = name[length - 1] == '/' || name[length - 1] == '\\';
  std::string level;
  for (size_t i = 0; i <= length; ++i) {
    const char c = name[i];
    if (c == '/' || c == '\\' || c == '\0') {
      if (level == "..") return false;
      if (!level.empty() && level != ".") levels->push_back(level);
      level.clear();
    } else {
      level += c;
    }
  }
  return !levels->empty();
}

// The first `count` levels as one path.
std::string PathOf(const std::vector<std::string> &levels, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += levels[i];
  }
  return path;
}

// Opens each of the first `count` levels below `root`, never through a
// symbolic link; returns the last level's descriptor, or -1 (errno set).
// With `made`, a missing level is made and its path noted there.
int OpenLevels(int root, const std::vector<std::string> &levels, size_t count, std::vector<std::string> *made) {
  int current = dup(root);
  for (size_t i = 0; i < count && current >= 0; ++i) {
    if (made != nullptr) {
      if (mkdirat(current, levels[i].c_str(), 0755) == 0) {
        made->push_back(PathOf(levels, i + 1));
      } else if (errno != EEXIST) {
        close(current);
        return -1;
      }
    }
    const int next = openat(current, levels[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    close(current);
    errno = saved;
    current = next;
  }
  return current;
}

struct Entry {
  const ZipItem *item = nullptr;
  std::vector<std::string> levels;
  bool folder = false;
  bool keep = false;     // an existing file that stays (no replace)
  std::string staged;    // its name in the private folder once inflated
};

class Unpack {
 public:
  Unpack(ZipContext *context, int root, bool replace)
      : context_(context), reader_(context->reader), root_(root), replace_(replace), budget_(context->limits) {}
  ~Unpack() { RemovePrivateFolder(); }
  Unpack(const Unpack &) = delete;
  Unpack &operator=(const Unpack &) = delete;

  // The call's result: 0, kZipEntryFailed or kZipEntryMissing.
  int Run() {
    int status = MakePrivateFolder() ? Check() : kZipEntryFailed;
    if (status == 0 && !Inflate()) status = kZipEntryFailed;
    if (status == 0 && !Place()) status = kZipEntryFailed;
    if (status != 0) TakeBack();
    return status;
  }

 private:
  // The entries of the chain, refused (logged) or missing before anything is written.
  int Check() {
    uint32_t count = 0;
    for (const ZipItem *item = context_->firstItem; item != nullptr; item = item->next) ++count;
    unz_global_info64 global = {};
    if (unzGetGlobalInfo64(static_cast<unzFile>(reader_), &global) == UNZ_OK && global.number_entry > count) {
      count = global.number_entry > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(global.number_entry);
    }
    if (count > budget_.limits().entries) {
      LogArchiveRefused("it has more than %u entries", budget_.limits().entries);
      return kZipEntryFailed;
    }
    // What each path is, file or folder, once an entry names it or a level of it.
    std::unordered_map<std::string, bool> paths;
    paths.reserve(count * 2);
    ArchiveSpans spans(context_->source);
    for (const ZipItem *item = context_->firstItem; item != nullptr; item = item->next) {
      Entry entry;
      entry.item = item;
      const char *name = item->name != nullptr ? item->name : "";
      if ((item->flags & kZipItemNameCut) != 0) {
        LogArchiveRefused("an entry's name is longer than %zu bytes", kZipNameSize - 1);
        return kZipEntryFailed;
      }
      if ((item->flags & kZipItemDuplicate) != 0) {
        LogArchiveRefused("it holds more than one entry named '%s'", name);
        return kZipEntryFailed;
      }
      if (!SplitEntryName(name, &entry.levels, &entry.folder)) {
        LogArchiveRefused("entry '%s' would be written outside the folder", name);
        return kZipEntryFailed;
      }
      if (entry.levels.front() == privateName_) {
        LogArchiveRefused("entry '%s' names the folder the unpack works in", name);
        return kZipEntryFailed;
      }
      // Such a name would be taken for what a killed writer or unpack left
      // and removed, with what it holds, by the next process that sweeps.
      for (const std::string &level : entry.levels) {
        if (IsLeftoverName(level.c_str())) {
          LogArchiveRefused("entry '%s' has a name of the form of a writer's work file or folder", name);
          return kZipEntryFailed;
        }
      }
      for (size_t i = 1; i < entry.levels.size(); ++i) {
        const auto known = paths.emplace(PathOf(entry.levels, i), true);
        if (!known.first->second) {
          LogArchiveRefused("entry '%s' needs a folder where another entry is a file", name);
          return kZipEntryFailed;
        }
      }
      const auto known = paths.emplace(PathOf(entry.levels, entry.levels.size()), entry.folder);
      if (!known.second && !(entry.folder && known.first->second)) {
        LogArchiveRefused("entry '%s' names a path another entry names", name);
        return kZipEntryFailed;
      }
      if (!entry.folder) {
        // Folder entries need not stand in the archive; files must.
        unz_file_info64 info = {};
        if (!GoToEntry(reader_, *item, &info)) return kZipEntryMissing;
        if (!budget_.AdmitsClaims(name, info.uncompressed_size, info.compressed_size)) return kZipEntryFailed;
        if (!spans.Add(reader_, name, info)) return kZipEntryFailed;
      }
      entries_.push_back(std::move(entry));
    }
    return spans.Apart(reader_) ? 0 : kZipEntryFailed;
  }

  // Whether the folders an entry passes through are folders where they
  // exist (no link, no file); for a file also what stands at its place.
  bool PathIsClear(Entry *entry) {
    const size_t parents = entry->folder ? entry->levels.size() : entry->levels.size() - 1;
    const int parent = OpenLevels(root_, entry->levels, parents, nullptr);
    if (parent < 0) {
      if (errno == ENOENT) return true;
      LogArchiveRefused("entry '%s' would pass through a link or a file", entry->item->name);
      return false;
    }
    bool clear = true;
    struct stat existing = {};
    if (entry->folder) {
      // Only this level is left to look at: `parents` opened the whole path.
    } else if (fstatat(parent, entry->levels.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(existing.st_mode)) {
        LogArchiveRefused("entry '%s' names a folder that exists", entry->item->name);
        clear = false;
      }
      // A link in the file's place is replaced itself, never written through.
      entry->keep = !replace_ && !S_ISLNK(existing.st_mode);
    }
    close(parent);
    return clear;
  }

  // Every file inflated whole into the private folder.
  bool Inflate() {
    std::vector<uint8_t> piece(kExtractPiece);
    for (Entry &entry : entries_) {
      if (!PathIsClear(&entry)) return false;
      if (entry.folder || entry.keep) continue;
      if (!GoToEntry(reader_, *entry.item)) return false;
      entry.staged = std::to_string(staged_++);
      const int fd = openat(private_, entry.staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0644);
      if (fd < 0) return false;
      const auto write = [fd](const uint8_t *data, size_t length) { return corvel::WriteWhole(fd, data, length); };
      const EntryRead read =
          ReadEntry(reader_, entry.item->name, nullptr, &budget_, piece.data(), piece.size(), write);
      const bool closed = close(fd) == 0;
      if (read != EntryRead::kRead || !closed) return false;
    }
    return true;
  }

  // The folders made and the files moved into place, in archive order.
  bool Place() {
    for (Entry &entry : entries_) {
      if (entry.folder) {
        const int fd = OpenLevels(root_, entry.levels, entry.levels.size(), &made_);
        if (fd < 0) return false;
        close(fd);
        continue;
      }
      if (entry.keep) continue;
      const int parent = OpenLevels(root_, entry.levels, entry.levels.size() - 1, &made_);
      if (parent < 0) return false;
      const char *leaf = entry.levels.back().c_str();
      struct stat existing = {};
      const bool existed = fstatat(parent, leaf, &existing, AT_SYMLINK_NOFOLLOW) == 0;
      // The rename replaces the name itself, a symbolic link included.
      const bool moved = renameat(private_, entry.staged.c_str(), parent, leaf) == 0;
      close(parent);
      if (!moved) return false;
      entry.staged.clear();
      if (!existed) placed_.push_back(&entry);
    }
    return true;
  }

  // Removes the files this call added and then the folders it made.
  void TakeBack() {
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
      const Entry &entry = **it;
      const int parent = OpenLevels(root_, entry.levels, entry.levels.size() - 1, nullptr);
      if (parent < 0) continue;
      unlinkat(parent, entry.levels.back().c_str(), 0);
      close(parent);
    }
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      std::vector<std::string> levels;
      bool folder = false;
      if (!SplitEntryName(it->c_str(), &levels, &folder)) continue;
      const int parent = OpenLevels(root_, levels, levels.size() - 1, nullptr);
      if (parent < 0) continue;
      // Only an empty folder goes: anything else in it was not this call's.
      unlinkat(parent, levels.back().c_str(), AT_REMOVEDIR);
      close(parent);
    }
  }

  // A folder of this process's own beside the entries, so that a rename
  // moves each file into place on the same file system. Its name carries the
  // process id: the work folders of unpacks killed on the way are cleared
  // here, by the next unpack into the folder.
  bool MakePrivateFolder() {
    ClearLeftoversWhenDue(root_, kUnpackFolder);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      privateName_ = OwnLeftoverName(kUnpackFolder, std::to_string(++counter));
      if (mkdirat(root_, privateName_.c_str(), 0700) == 0) {
        // Its lock is held until the folder is removed.
        private_ = openat(root_, privateName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (private_ >= 0) LockOwnLeftover(private_);
        return private_ >= 0;
      }
      if (errno != EEXIST) break;
    }
    privateName_.clear();
    return false;
  }

  // The folder goes before its descriptor, and with it the lock.
  void RemovePrivateFolder() {
    if (private_ >= 0) {
      for (const Entry &entry : entries_) {
        if (!entry.staged.empty()) unlinkat(private_, entry.staged.c_str(), 0);
      }
    }
    if (!privateName_.empty()) unlinkat(root_, privateName_.c_str(), AT_REMOVEDIR);
    if (private_ >= 0) close(private_);
  }

  ZipContext *context_;
  void *reader_;
  int root_;
  bool replace_;
  UnpackBudget budget_;
  std::vector<Entry> entries_;
  std::vector<const Entry *> placed_;  // files this call added (none stood there)
  std::vector<std::string> made_;      // folders this call made, in the order made
  std::string privateName_;
  int private_ = -1;
  unsigned staged_ = 0;
};

}  // namespace
}  // namespace corvel

using namespace corvel;

int ZarnoUnzipAllFiles(ZipContext *context, int, int replace, int, const char *folder) {
  if (context == nullptr || context->reader == nullptr || folder == nullptr || folder[0] == '\0') {
    return kZipEntryMissing;
  }
  const int root = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return kZipEntryFailed;
  int status = 0;
  {
    Unpack unpack(context, root, replace != 0);
    status = unpack.Run();
  }
  close(root);
  return status;
}
