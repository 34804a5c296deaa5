#include "corvel/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvel {

LocalFileRead ReadLocalFile(const char *path, size_t maxBytes, std::string *out) {
  if (out == nullptr) return LocalFileRead::kFailed;
  out->clear();
  if (path == nullptr || path[0] == '\0') return LocalFileRead::kMissing;
  // O_NONBLOCK makes opening a FIFO without a writer return at once; on a
  // regular file it changes nothing.
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return LocalFileRead::kMissing;
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<unsigned long long>(info.st_size) > maxBytes) {
    close(descriptor);
    return LocalFileRead::kRefused;
  }
  out->reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  LocalFileRead result = LocalFileRead::kRead;
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      result = LocalFileRead::kFailed;
      break;
    }
    if (static_cast<size_t>(got) > maxBytes - out->size()) {
      result = LocalFileRead::kRefused;
      break;
    }
    out->append(buffer, static_cast<size_t>(got));
  }
  close(descriptor);
  if (result != LocalFileRead::kRead) out->clear();
  return result;
}

}  // namespace corvel
