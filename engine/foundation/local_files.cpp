/*
 * Reads a local regular file whole into a string under a size cap. OpenLocalFile keeps the
 * descriptor only for a regular file no larger than maxBytes. ReadLocalFile then reads it to the
 * end in 64 KiB chunks and closes it. An empty path or a failed open gives kMissing, a wrong kind
 * or size gives kRefused, and a read error gives kFailed.
 */
#include "corvel/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvel {

LocalFileRead OpenLocalFile(const char *path, size_t maxBytes, int *descriptor, uint64_t *size) {
  *descriptor = -1;
  *size = 0;
  if (path == nullptr || path[0] == '\0') return LocalFileRead::kMissing;
  // O_NONBLOCK makes opening a FIFO without a writer return at once; on a
  // regular file it changes nothing.
  const int opened = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (opened < 0) return LocalFileRead::kMissing;
  struct stat info;
  if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<unsigned long long>(info.st_size) > maxBytes) {
    close(opened);
    return LocalFileRead::kRefused;
  }
  *descriptor = opened;
  *size = static_cast<uint64_t>(info.st_size);
  return LocalFileRead::kRead;
}

LocalFileRead ReadLocalFile(const char *path, size_t maxBytes, std::string *out) {
  if (out == nullptr) return LocalFileRead::kFailed;
  out->clear();
  int descriptor = -1;
  uint64_t size = 0;
  const LocalFileRead opened = OpenLocalFile(path, maxBytes, &descriptor, &size);
  if (opened != LocalFileRead::kRead) return opened;
  out->reserve(static_cast<size_t>(size));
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
    // The file may have grown since fstat; this keeps the string within maxBytes however much it
    // grew.
    if (static_cast<size_t>(got) > maxBytes - out->size()) {
      result = LocalFileRead::kRefused;
      break;
    }
    out->append(buffer, static_cast<size_t>(got));
  }
  close(descriptor);
  // A failed or refused read leaves the string empty, never partly filled.
  if (result != LocalFileRead::kRead) out->clear();
  return result;
}

}  // namespace corvel
