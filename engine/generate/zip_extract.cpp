// Listing the entries of an in-memory archive, unpacking them into items, and
// copying entries from one archive into another.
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
#include <unordered_map>
#include <vector>

#include "corvel/memory_tracker.h"
#include "corvel/zip_archive.h"
#include "generate/zip_reading.h"

namespace corvel {
namespace {

// The dividing entry for ZarnoUnzipandRezip, which copies the entries on one side of it and never
// copies this entry itself.
constexpr char kContentEntry[] = "content.xml";

}  // namespace
}  // namespace corvel

using namespace corvel;

// Returns a doubly linked chain of new items, one per directory entry with a nonempty name. It
// returns null when there is no context or reader, or when nothing is listed. The walk goes on
// while `walked` is at most limits.entries, so up to limits.entries + 1 entries are visited: with
// a limit of 2, walked takes the values 0, 1 and 2.
ZipItem *ZarnoCreateZipItemStorage(ZipContext *context, int) {
  if (context == nullptr || context->reader == nullptr) return nullptr;
  auto reader = static_cast<unzFile>(context->reader);
  ZipItem *first = nullptr;
  ZipItem *last = nullptr;
  std::unordered_map<std::string, ZipItem *> named;
  uint64_t walked = 0;
  for (int status = unzGoToFirstFile(reader); status == UNZ_OK && walked <= context->limits.entries;
       status = unzGoToNextFile(reader), ++walked) {
    char name[kZipNameSize] = {};
    unz_file_info info = {};
    // One byte is kept for the NUL minizip does not write for long names.
    if (unzGetCurrentFileInfo(reader, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    name[sizeof name - 1] = '\0';
    // Nameless entries get no item but still count toward `walked`.
    if (name[0] == '\0') continue;
    auto *item = new ZipItem(context->session, name);
    item->flags = kZipItemListed;
    // minizip reports the header's full name length, so a length that did not fit marks the name
    // as cut.
    if (info.size_filename >= sizeof name) item->flags |= kZipItemNameCut;
    unz64_file_pos place = {};
    if (unzGetFilePos64(reader, &place) == UNZ_OK) {
      item->entryOffset = place.pos_in_zip_directory;
      item->entryNumber = place.num_of_file;
      item->flags |= kZipItemPlaced;
    }
    // On a repeated name, both the earlier holder and this one are flagged, so each of them is
    // refused later.
    const auto known = named.emplace(name, item);
    if (!known.second) {
      known.first->second->flags |= kZipItemDuplicate;
      item->flags |= kZipItemDuplicate;
    }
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

// Inflates the reader's current entry into the item's buffer. A held buffer is refused with
// kZipEntryMissing unless `replace` is set, in which case it is dropped first. The budget is fresh
// for each call, so its total counts this entry alone. The last int argument is ignored.
int do_extract_currentfile(ZipContext *context, ZipItem *item, int replace, const char *password, int) {
  auto reader = static_cast<unzFile>(context->reader);
  unz_file_info64 info = {};
  int status = unzGetCurrentFileInfo64(reader, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (status != UNZ_OK) return status;
  if (item->data != nullptr) {
    if (replace == 0) return kZipEntryMissing;
    item->ResetData();
  }
  UnpackBudget budget(context->limits);
  const char *name = item->name != nullptr ? item->name : "";
  // The claims are weighed before the memory for them is taken.
  if (info.uncompressed_size >= UINT32_MAX - 1 ||
      !budget.AdmitsClaims(name, info.uncompressed_size, info.compressed_size)) {
    return kZipEntryFailed;
  }
  const uint32_t size = static_cast<uint32_t>(info.uncompressed_size);
  if (!item->GrowData(size + 1)) return kStatusNoMemory;
  item->dataSize = size;
  item->end = item->data;
  std::vector<uint8_t> piece(kZipCopyPiece);
  uint32_t filled = 0;
  const EntryRead read = ReadEntry(reader, name, password, &budget, piece.data(), piece.size(),
                                   [item, &filled](const uint8_t *bytes, size_t length) {
                                     // Never more than the declared size: ReadEntry asks for no more.
                                     if (length > item->dataSize - filled) return false;
                                     std::memcpy(item->data + filled, bytes, length);
                                     filled += static_cast<uint32_t>(length);
                                     return true;
                                   });
  // Only the whole entry with a good CRC counts; a short read is a failure,
  // never an empty entry.
  if (read != EntryRead::kRead || filled != size) {
    item->ResetData();
    // An entry that cannot be opened is an internal error; a refusal, a bad read or a bad CRC is a
    // failed entry.
    return read == EntryRead::kNotOpened ? kZipInternalError : kZipEntryFailed;
  }
  item->flags |= kZipItemDataHeld;
  return 0;
}

// Any nonzero extraction result, out of memory or a held buffer without replace included, comes
// back as kZipEntryFailed. kZipEntryMissing comes back only for bad arguments or an entry that
// cannot be found.
int ZarnoUnzipFile(ZipContext *context, ZipItem *item, int, int replace) {
  if (context == nullptr || item == nullptr || context->reader == nullptr || item->name == nullptr) {
    return kZipEntryMissing;
  }
  if ((item->flags & kZipItemNameCut) != 0) return kZipEntryFailed;
  if ((item->flags & kZipItemDuplicate) != 0) {
    LogArchiveRefused("it holds more than one entry named '%s'", item->name);
    return kZipEntryFailed;
  }
  if (!GoToEntry(context->reader, *item)) return kZipEntryMissing;
  return do_extract_currentfile(context, item, replace, nullptr, 0) == 0 ? 0 : kZipEntryFailed;
}

// With `before` nonzero, copies the entries ahead of content.xml into the writer; with zero,
// copies those after it. Without that entry, nonzero copies all and zero copies none. One budget
// spans the whole copy, and the first nonzero result ends it.
int ZarnoUnzipandRezip(ZipContext *context, int before) {
  if (context == nullptr || context->reader == nullptr || context->writer == nullptr) return kZipInternalError;
  auto reader = static_cast<unzFile>(context->reader);
  auto *buffer = static_cast<uint8_t *>(ZARNO_ALLOCATE(context->session, kZipCopyPiece, 0));
  if (buffer == nullptr) return kZipInternalError;
  UnpackBudget budget(context->limits);
  bool seenContent = false;
  int result = 0;
  for (int status = unzGoToFirstFile(reader); status == UNZ_OK && result == 0; status = unzGoToNextFile(reader)) {
    char name[kZipNameSize] = {};
    unz_file_info info = {};
    if (unzGetCurrentFileInfo(reader, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    // A name that did not fit is skipped, without a log line.
    if (info.size_filename >= sizeof name) continue;
    if (std::strcmp(name, kContentEntry) == 0) {
      seenContent = true;
      continue;
    }
    if ((before != 0) == seenContent) continue;
    if (!budget.AdmitsClaims(name, info.uncompressed_size, info.compressed_size)) {
      result = kZipInternalError;
      break;
    }
    bool opened = false;
    const EntryRead read = ReadEntry(reader, name, nullptr, &budget, buffer, kZipCopyPiece,
                                     [&](const uint8_t *bytes, size_t length) {
                                       // Each piece is appended as it arrives; only the first call
                                       // passes 1, which opens the entry.
                                       result = ZarnoAddToZipFile(context, name, bytes, static_cast<uint32_t>(length),
                                                                  opened ? 0 : 1, 0, 0);
                                       opened = true;
                                       return result == 0;
                                     });
    // A writer failure is already in `result`; only a read that failed on its own becomes
    // kZipInternalError here.
    if (result == 0 && read != EntryRead::kRead) result = kZipInternalError;
    // The last call closes the entry (and opens it when it is empty).
    if (result == 0) result = ZarnoAddToZipFile(context, name, buffer, 0, opened ? 0 : 1, 1, 0);
  }
  ZarnoDeallocate(context->session, buffer);
  return result;
}

int mymkdir(const char *path) { return mkdir(path, 0755); }

// Sets the modification time from a DOS stamp read as local time, with the date in the high 16
// bits. Years count from 1980, hence +80 for tm's years from 1900; months count from 1; seconds
// are stored halved. Time 0x6B3C gives 13:25 and 28 * 2 = 56 seconds.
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
  // Flags 0 follow a symbolic link at the path, so the link's target gets the time.
  return utimensat(AT_FDCWD, path, times, 0);
}
