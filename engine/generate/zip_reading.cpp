// Reading archive entries within the limits of their context.
#include "generate/zip_reading.h"

#include <minizip/unzip.h>

#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "corvel/bounded.h"
#include "notes_standin.h"

namespace corvel {

// Builds the message in a 512-byte buffer: the fixed prefix first, then the caller's format and
// arguments appended.
void LogArchiveRefused(const char *format, ...) {
  char text[512];
  BoundedCopy(text, "Zip archive refused: ");
  va_list args;
  va_start(args, format);
  BoundedAppendFormatV(text, sizeof text, format, args);
  va_end(args);
  NotesLogMessage("%s", 0, text);
}

namespace {

// More than `ratio` unpacked bytes for each packed byte, once past the grace
// (a ratio of 0 bounds nothing).
bool PastRatio(const ZipLimits &limits, uint64_t unpacked, uint64_t packed) {
  // Nothing up to ratioGrace unpacked bytes counts, however small the packed size is.
  if (limits.ratio == 0 || unpacked <= limits.ratioGrace) return false;
  // Zero packed bytes count as one, so an entry with nothing packed is still bounded: a ratio of
  // 100 lets it reach 100 bytes.
  const uint64_t base = packed > 0 ? packed : 1;
  // When packed * ratio would overflow 64 bits, no unpacked count can exceed it, so the answer is
  // false.
  return base <= UINT64_MAX / limits.ratio ? unpacked > base * limits.ratio : false;
}

}  // namespace

// Checks, in order, the entry's size, its ratio, then the call's running total. The claim joins
// the total only after the first two checks pass, and it stays counted when the total check then
// fails.
bool UnpackBudget::AdmitsClaims(const char *name, uint64_t unpacked, uint64_t packed) {
  if (unpacked > limits_.entrySize) {
    LogArchiveRefused("entry '%s' claims %" PRIu64 " bytes, more than %" PRIu64, name, unpacked, limits_.entrySize);
    return false;
  }
  if (PastRatio(limits_, unpacked, packed)) {
    LogArchiveRefused("entry '%s' claims %" PRIu64 " bytes from %" PRIu64 ", more than %" PRIu32 " to 1", name,
                      unpacked, packed, limits_.ratio);
    return false;
  }
  claimed_ += unpacked;
  if (claimed_ > limits_.totalSize) {
    LogArchiveRefused("its entries claim more than %" PRIu64 " bytes in all", limits_.totalSize);
    return false;
  }
  return true;
}

// `bytes` joins the call's inflated total before any check. The entry size and ratio are then
// judged on the entry's count so far, with the ratio measured against the packed bytes actually
// consumed.
bool UnpackBudget::Takes(const char *name, size_t bytes, uint64_t entryUnpacked, uint64_t packed) {
  unpacked_ += bytes;
  if (entryUnpacked > limits_.entrySize) {
    LogArchiveRefused("entry '%s' unpacks to more than %" PRIu64 " bytes", name, limits_.entrySize);
    return false;
  }
  if (PastRatio(limits_, entryUnpacked, packed)) {
    LogArchiveRefused("entry '%s' unpacks to more than %" PRIu32 " bytes for each byte it takes", name,
                      limits_.ratio);
    return false;
  }
  if (unpacked_ > limits_.totalSize) {
    LogArchiveRefused("its entries unpack to more than %" PRIu64 " bytes in all", limits_.totalSize);
    return false;
  }
  return true;
}

EntryRead ReadEntry(void *handle, const char *name, const char *password, UnpackBudget *budget, uint8_t *piece,
                    size_t pieceSize, const std::function<bool(const uint8_t *, size_t)> &take) {
  auto reader = static_cast<unzFile>(handle);
  unz_file_info64 info = {};
  if (unzGetCurrentFileInfo64(reader, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return EntryRead::kFailed;
  if (unzOpenCurrentFilePassword(reader, password) != UNZ_OK) return EntryRead::kNotOpened;
  // The archive position of the entry's data: what it has read since is what
  // its inflated bytes are measured against.
  const uint64_t start = unzGetCurrentFileZStreamPos64(reader);
  uint64_t left = info.uncompressed_size;
  uint64_t done = 0;
  EntryRead result = EntryRead::kRead;
  while (result == EntryRead::kRead && left > 0) {
    // The last piece asks only for what is left, so no more than the declared size is ever
    // requested.
    const unsigned ask = static_cast<unsigned>(left < pieceSize ? left : pieceSize);
    const int read = unzReadCurrentFile(reader, piece, ask);
    // A zero read while bytes are still declared means the data ended short, which counts as a
    // failure.
    if (read <= 0) {
      result = EntryRead::kFailed;
      break;
    }
    done += static_cast<uint64_t>(read);
    left -= static_cast<uint64_t>(read);
    // Measured after each read, so a ratio that grows inside an entry is caught partway through
    // it.
    const uint64_t packed = unzGetCurrentFileZStreamPos64(reader) - start;
    if (!budget->Takes(name, static_cast<size_t>(read), done, packed)) {
      result = EntryRead::kRefused;
    } else if (!take(piece, static_cast<size_t>(read))) {
      result = EntryRead::kFailed;
    }
  }
  // The close checks the CRC once the declared size was read.
  const int closed = unzCloseCurrentFile(reader);
  // A close error counts only when the read itself went through; an earlier failure keeps its own
  // result.
  if (result == EntryRead::kRead && closed != UNZ_OK) result = EntryRead::kFailed;
  return result;
}

// The saved place is trusted only when the entry found there still carries the item's name.
// Otherwise, or when no place was saved, the entry is searched for by name.
bool GoToEntry(void *handle, const ZipItem &item, unz_file_info64 *info) {
  auto reader = static_cast<unzFile>(handle);
  if (item.name == nullptr) return false;
  if ((item.flags & kZipItemPlaced) != 0) {
    unz64_file_pos place = {item.entryOffset, item.entryNumber};
    char name[kZipNameSize] = {};
    if (unzGoToFilePos64(reader, &place) == UNZ_OK &&
        unzGetCurrentFileInfo64(reader, info, name, sizeof name - 1, nullptr, 0, nullptr, 0) == UNZ_OK &&
        std::strcmp(name, item.name) == 0) {
      return true;
    }
  }
  // The argument 1 asks minizip for a case-sensitive match.
  return unzLocateFile(reader, item.name, 1) == UNZ_OK &&
         (info == nullptr || unzGetCurrentFileInfo64(reader, info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK);
}

}  // namespace corvel
