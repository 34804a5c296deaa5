#include "foundation/folder_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/leftovers.h"
#include "notes_standin.h"

namespace corvel {

// The engine reports its own file faults under the platform's numbers, so
// that a save it refuses shows the platform's text for them.
static_assert(kStatusFileNotCreated == NOTES_ERR_FILE_OPEN && kStatusFileWrite == NOTES_ERR_FILE_IO);

bool WriteWhole(int descriptor, const void *data, size_t length) {
  const char *bytes = static_cast<const char *>(data);
  while (length > 0) {
    const ssize_t written = write(descriptor, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool IsOneLevelName(const char *name) {
  return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0 && !IsLeftoverName(name);
}

int MakeStagingFile(int folder, std::string *name, mode_t mode) {
  name->clear();
  if (folder < 0) return -1;
  ClearLeftoversWhenDue(folder, kStagingFile);
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = OwnLeftoverName(kStagingFile, std::to_string(++counter));
    const int fd = openat(folder, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      LockOwnLeftover(fd);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  name->clear();
  return -1;
}

ZarnoStatus WriteFileIntoFolder(int folder, const char *fileName, FolderFileFill fill, void *context) {
  if (folder < 0 || !IsOneLevelName(fileName) || fill == nullptr)
    return kStatusFileNotCreated;
  // A new file of a name no one else uses, made here and never through a
  // link, receives the data; the rename then puts it in the place of the
  // name, replacing the name itself (a link there included), never what a
  // link names. A folder of that name stays.
  std::string staged;
  const int fd = MakeStagingFile(folder, &staged, 0666);
  if (fd < 0) return kStatusFileNotCreated;
  // The staging file's lock stays with this second descriptor past the
  // close that reports the write's errors, until the file has its name or
  // is gone.
  const int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  ZarnoStatus status = held >= 0 ? fill(fd, context) : kStatusFileNotCreated;
  if (close(fd) != 0 && status == kOk) status = kStatusFileWrite;
  if (status == kOk && renameat(folder, staged.c_str(), folder, fileName) != 0)
    status = kStatusFileNotCreated;
  if (status != kOk) unlinkat(folder, staged.c_str(), 0);
  if (held >= 0) close(held);
  return status;
}

namespace {

struct Bytes {
  const void *data;
  size_t length;
};

ZarnoStatus FillWithBytes(int descriptor, void *context) {
  const Bytes *bytes = static_cast<const Bytes *>(context);
  return WriteWhole(descriptor, bytes->data, bytes->length) ? kOk : kStatusFileWrite;
}

}  // namespace

ZarnoStatus WriteBytesIntoFolder(int folder, const char *fileName, const void *data, size_t length) {
  if (data == nullptr && length != 0) return kStatusFileWrite;
  Bytes bytes{data, length};
  return WriteFileIntoFolder(folder, fileName, FillWithBytes, &bytes);
}

int OpenFolderOfFile(const std::string &path, std::string *leaf) {
  const size_t slash = path.rfind('/');
  *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!IsOneLevelName(leaf->c_str())) return -1;
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

ZarnoStatus WriteFileAtPath(const char *path, FolderFileFill fill, void *context) {
  if (path == nullptr) return kStatusFileNotCreated;
  std::string leaf;
  const int folder = OpenFolderOfFile(path, &leaf);
  if (folder < 0) return kStatusFileNotCreated;
  const ZarnoStatus status = WriteFileIntoFolder(folder, leaf.c_str(), fill, context);
  close(folder);
  return status;
}

ZarnoStatus WriteBytesAtPath(const char *path, const void *data, size_t length) {
  if (data == nullptr && length != 0) return kStatusFileWrite;
  Bytes bytes{data, length};
  return WriteFileAtPath(path, FillWithBytes, &bytes);
}

int OpenOwnFolder(int parent, const char *name, bool *made) {
  *made = false;
  if (parent < 0 || !IsOneLevelName(name)) return -1;
  *made = mkdirat(parent, name, 0777) == 0;
  if (!*made && errno != EEXIST) return -1;
  return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool OpenFolder::Open(const std::string &path, const std::string &own) {
  Close();
  parent_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own.empty() || parent_ < 0) {
    fd_ = parent_;
    parent_ = -1;
    return fd_ >= 0;
  }
  own_ = own;
  fd_ = OpenOwnFolder(parent_, own.c_str(), &made_);
  return fd_ >= 0;
}

bool OpenFolder::Holds(const std::string &name) const {
  struct stat info;
  return fd_ >= 0 && fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

void OpenFolder::Release() {
  if (made_ && parent_ >= 0) unlinkat(parent_, own_.c_str(), AT_REMOVEDIR);
  made_ = false;
}

void OpenFolder::Close() {
  if (fd_ >= 0) close(fd_);
  if (parent_ >= 0) close(parent_);
  fd_ = parent_ = -1;
  made_ = false;
}

}  // namespace corvel
