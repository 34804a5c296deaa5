// Listing and unpacking the entries of an in-memory archive, into items or
// into a folder, and copying entries from one archive into another.
#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "corvel/memory_tracker.h"
#include "corvel/zip_archive.h"

namespace corvel {
namespace {

constexpr char kContentEntry[] = "content.xml";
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

// Opens (making it when absent) each folder level below `root`, never through
// a symbolic link; returns the last level's descriptor or -1.
int OpenFolderLevels(int root, const std::vector<std::string> &levels, size_t count) {
  int current = dup(root);
  for (size_t i = 0; i < count && current >= 0; ++i) {
    if (mkdirat(current, levels[i].c_str(), 0755) != 0 && errno != EEXIST) {
      close(current);
      return -1;
    }
    const int next = openat(current, levels[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(current);
    current = next;
  }
  return current;
}

// A temporary file beside the target, unique by process, address and counter.
int CreateTemporary(int folder, std::string *name) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = ".unzip-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".tmp";
    const int fd = openat(folder, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const uint8_t *data, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// Streams the reader's current entry into `fd`: exactly the declared size,
// nothing beyond it, and a good CRC at the close.
bool StreamCurrentEntry(unzFile reader, int fd) {
  unz_file_info info = {};
  if (unzGetCurrentFileInfo(reader, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  if (unzOpenCurrentFile(reader) != UNZ_OK) return false;
  std::vector<uint8_t> piece(kExtractPiece);
  uLong left = info.uncompressed_size;
  bool good = true;
  while (good && left > 0) {
    const unsigned ask = static_cast<unsigned>(left < piece.size() ? left : piece.size());
    const int read = unzReadCurrentFile(reader, piece.data(), ask);
    if (read <= 0) {
      good = false;
      break;
    }
    good = WriteAll(fd, piece.data(), static_cast<size_t>(read));
    left -= static_cast<uLong>(read);
  }
  // unzCloseCurrentFile checks the CRC once the declared size was read.
  const int closed = unzCloseCurrentFile(reader);
  return good && closed == UNZ_OK;
}

// Writes one listed entry below the folder; false when it is refused or fails
// (nothing of it is then left behind).
bool WriteEntry(unzFile reader, int root, const ZipItem &item, bool replace) {
  if ((item.flags & kZipItemNameCut) != 0 || item.name == nullptr) return false;
  std::vector<std::string> levels;
  bool folder = false;
  if (!SplitEntryName(item.name, &levels, &folder)) return false;
  if (folder) {
    const int fd = OpenFolderLevels(root, levels, levels.size());
    if (fd < 0) return false;
    close(fd);
    return true;
  }
  if (unzLocateFile(reader, item.name, 1) != UNZ_OK) return false;
  const int parent = OpenFolderLevels(root, levels, levels.size() - 1);
  if (parent < 0) return false;
  const std::string &leaf = levels.back();
  struct stat existing = {};
  if (fstatat(parent, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode) || (!replace && !S_ISLNK(existing.st_mode))) {
      close(parent);
      return S_ISDIR(existing.st_mode) ? false : true;
    }
  }
  std::string temporary;
  const int fd = CreateTemporary(parent, &temporary);
  bool good = fd >= 0 && StreamCurrentEntry(reader, fd);
  if (fd >= 0 && close(fd) != 0) good = false;
  // The rename replaces the name itself, a symbolic link included: nothing is
  // written through a link.
  if (good) good = renameat(parent, temporary.c_str(), parent, leaf.c_str()) == 0;
  if (!good && fd >= 0) unlinkat(parent, temporary.c_str(), 0);
  close(parent);
  return good;
}

}  // namespace
}  // namespace corvel

using namespace corvel;

ZipItem *ZarnoCreateZipItemStorage(ZipContext *context, int) {
  if (context == nullptr || context->reader == nullptr) return nullptr;
  auto reader = static_cast<unzFile>(context->reader);
  ZipItem *first = nullptr;
  ZipItem *last = nullptr;
  for (int status = unzGoToFirstFile(reader); status == UNZ_OK; status = unzGoToNextFile(reader)) {
    char name[kZipNameSize] = {};
    unz_file_info info = {};
    // One byte is kept for the NUL minizip does not write for long names.
    if (unzGetCurrentFileInfo(reader, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    name[sizeof name - 1] = '\0';
    if (name[0] == '\0') continue;
    auto *item = new ZipItem(context->session, name);
    item->flags = kZipItemListed;
    if (info.size_filename >= sizeof name) item->flags |= kZipItemNameCut;
    item->previous = last;
    if (last != nullptr) {
      last->next = item;
    } else {
      first = item;
    }
    last = item;
  }
  return first;
}

int do_extract_currentfile(ZipContext *context, ZipItem *item, int replace, const char *password, int) {
  auto reader = static_cast<unzFile>(context->reader);
  unz_file_info info = {};
  int status = unzGetCurrentFileInfo(reader, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (status != UNZ_OK) return status;
  if (item->data != nullptr) {
    if (replace == 0) return kZipEntryMissing;
    item->ResetData();
  }
  if (info.uncompressed_size >= UINT32_MAX - 1) return kZipEntryFailed;
  const uint32_t size = static_cast<uint32_t>(info.uncompressed_size);
  if (!item->GrowData(size + 1)) return kStatusNoMemory;
  item->dataSize = size;
  if (unzOpenCurrentFilePassword(reader, password) != UNZ_OK) {
    item->ResetData();
    return kZipInternalError;
  }
  const int read = item->ReadCurrentEntry(reader);
  const int closed = unzCloseCurrentFile(reader);
  // Only the whole entry with a good CRC counts; a short read is a failure,
  // never an empty entry.
  if (read < 0 || static_cast<uint32_t>(read) != size || closed != UNZ_OK) {
    item->ResetData();
    return read < 0 ? read : (closed != UNZ_OK ? closed : kZipEntryFailed);
  }
  item->flags |= kZipItemDataHeld;
  return 0;
}

int ZarnoUnzipFile(ZipContext *context, ZipItem *item, int, int replace) {
  if (context == nullptr || item == nullptr || context->reader == nullptr || item->name == nullptr) {
    return kZipEntryMissing;
  }
  if ((item->flags & kZipItemNameCut) != 0) return kZipEntryFailed;
  if (unzLocateFile(static_cast<unzFile>(context->reader), item->name, 1) != UNZ_OK) return kZipEntryMissing;
  return do_extract_currentfile(context, item, replace, nullptr, 0) == 0 ? 0 : kZipEntryFailed;
}

int ZarnoUnzipAllFiles(ZipContext *context, int, int replace, int, const char *folder) {
  if (context == nullptr || context->reader == nullptr || folder == nullptr || folder[0] == '\0') {
    return kZipEntryMissing;
  }
  auto reader = static_cast<unzFile>(context->reader);
  const int root = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return kZipEntryFailed;
  int result = 0;
  for (ZipItem *item = context->firstItem; item != nullptr; item = item->next) {
    if (item->name != nullptr && (item->flags & kZipItemNameCut) == 0 &&
        unzLocateFile(reader, item->name, 1) != UNZ_OK) {
      // Folder entries are not required to stand in the archive.
      const size_t length = std::strlen(item->name);
      if (length == 0 || (item->name[length - 1] != '/' && item->name[length - 1] != '\\')) {
        result = kZipEntryMissing;
        break;
      }
    }
    if (!WriteEntry(reader, root, *item, replace != 0)) result = kZipEntryFailed;
  }
  close(root);
  return result;
}

int ZarnoUnzipandRezip(ZipContext *context, int before) {
  if (context == nullptr || context->reader == nullptr || context->writer == nullptr) return kZipInternalError;
  auto reader = static_cast<unzFile>(context->reader);
  auto *buffer = static_cast<uint8_t *>(ZARNO_ALLOCATE(context->session, kZipCopyPiece, 0));
  if (buffer == nullptr) return kZipInternalError;
  bool seenContent = false;
  int result = 0;
  for (int status = unzGoToFirstFile(reader); status == UNZ_OK && result == 0; status = unzGoToNextFile(reader)) {
    char name[kZipNameSize] = {};
    unz_file_info info = {};
    if (unzGetCurrentFileInfo(reader, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (info.size_filename >= sizeof name) continue;
    if (std::strcmp(name, kContentEntry) == 0) {
      seenContent = true;
      continue;
    }
    if ((before != 0) == seenContent) continue;
    if (unzOpenCurrentFile(reader) != UNZ_OK) {
      result = kZipInternalError;
      break;
    }
    bool opened = false;
    for (;;) {
      const int read = unzReadCurrentFile(reader, buffer, kZipCopyPiece);
      if (read < 0) {
        result = read;
        break;
      }
      result = ZarnoAddToZipFile(context, name, buffer, static_cast<uint32_t>(read), opened ? 0 : 1, read == 0 ? 1 : 0,
                                 0);
      opened = true;
      if (result != 0 || read == 0) break;
    }
    const int closed = unzCloseCurrentFile(reader);
    if (result == 0 && closed != UNZ_OK) result = closed;
  }
  ZarnoDeallocate(context->session, buffer);
  return result;
}

int mymkdir(const char *path) { return mkdir(path, 0755); }

int SetFileDateFromDosTime(const char *path, uint32_t dosDateTime) {
  const uint32_t date = dosDateTime >> 16;
  const uint32_t time = dosDateTime & 0xFFFF;
  std::tm local = {};
  local.tm_year = static_cast<int>(((date >> 9) & 0x7F) + 80);
  local.tm_mon = static_cast<int>(((date >> 5) & 0x0F)) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  local.tm_sec = static_cast<int>((time & 0x1F) * 2);
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return -1;
  struct stat info = {};
  if (stat(path, &info) != 0) return -1;
  // The last-access time is kept.
  struct timespec times[2] = {info.st_atim, {when, 0}};
  return utimensat(AT_FDCWD, path, times, 0);
}
