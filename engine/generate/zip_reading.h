// Reading the entries of an archive being read, within its context's limits:
// finding an item's entry, and inflating the current entry piece by piece
// while the bytes it yields are counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <minizip/unzip.h>

#include "corvel/zip_archive.h"

namespace corvel {

// The bytes one call has unpacked, claimed and inflated, against its limits.
class UnpackBudget {
 public:
  explicit UnpackBudget(const ZipLimits &limits) : limits_(limits) {}

  // Whether the current entry's header claims fit: its size, its ratio and
  // the call's total with it. A refusal is logged.
  bool AdmitsClaims(const char *name, uint64_t unpacked, uint64_t packed);
  // Counts `bytes` more inflated from an entry that has now yielded
  // `entryUnpacked` bytes for `packed` bytes read from the archive; false
  // (logged) once that passes a limit.
  bool Takes(const char *name, size_t bytes, uint64_t entryUnpacked, uint64_t packed);

  const ZipLimits &limits() const { return limits_; }

 private:
  ZipLimits limits_;
  uint64_t claimed_ = 0;
  uint64_t unpacked_ = 0;
};

enum class EntryRead { kRead, kRefused, kNotOpened, kFailed };

// Reads the reader's current entry whole, its claims admitted by the caller
// first: opens it (with the password when one is given), hands its bytes to
// `take` in pieces of at most `pieceSize` through `piece` (the caller's
// buffer), and closes it, which checks the CRC. Exactly the declared size is
// read. kRefused when a limit was passed, kNotOpened when the entry cannot
// be opened, kFailed when a read, the CRC or `take` failed.
EntryRead ReadEntry(void *reader, const char *name, const char *password, UnpackBudget *budget, uint8_t *piece,
                    size_t pieceSize, const std::function<bool(const uint8_t *, size_t)> &take);

// Makes the item's entry the reader's current one: at the place the listing
// kept for it when that entry still bears its name, else found by name. Its
// header into `info` when one is given.
bool GoToEntry(void *reader, const ZipItem &item, unz_file_info64 *info = nullptr);

// The bytes of the archive that its file entries read: each one's local
// header and packed data. Entries whose bytes meet share their data: a few
// kilobytes can list one packed megabyte hundreds of times, each copy within
// every other bound, and an entry can read the directory as its data.
class ArchiveSpans {
 public:
  // `source`: the stream the reader reads; borrowed for the object's life.
  explicit ArchiveSpans(const ZipMemoryStream &source) : source_(source) {}

  // Notes the bytes of the reader's current entry, `info` its directory
  // header and `name` kept as long as this object; false (logged) when its
  // local header cannot be read.
  bool Add(void *reader, const char *name, const unz_file_info64 &info);
  // Whether no two entries' bytes meet and none meets the directory; a
  // meeting is logged. Moves the reader to its first entry.
  bool Apart(void *reader);

 private:
  struct Span {
    uint64_t start;
    uint64_t end;  // one past the last packed byte
    const char *name;
  };
  const ZipMemoryStream &source_;
  std::vector<Span> spans_;
};

// "Zip archive refused: ..." into the platform's log.
void LogArchiveRefused(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace corvel
