// Where the entries of an archive being read take their bytes from, so that
// an unpack refuses an archive whose entries share their data.
#include <minizip/unzip.h>

#include <algorithm>

#include "corvel/bytes.h"
#include "generate/zip_reading.h"

namespace corvel {
namespace {

// The end record: 12 DWORD the directory's size, 16 DWORD its offset.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint64_t kEndSize = 22;
constexpr size_t kEndDirectorySizeAt = 12;
constexpr size_t kEndDirectoryOffsetAt = 16;
// The zip64 locator: 4 DWORD the disk of the zip64 end record, 8 QWORD that
// record's place, 16 DWORD the number of disks.
constexpr uint32_t kLocatorSignature = 0x07064b50;
constexpr uint64_t kLocatorSize = 20;
// The zip64 end record: 40 QWORD the directory's size, 48 QWORD its offset.
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint64_t kEnd64Size = 56;
constexpr size_t kEnd64DirectorySizeAt = 40;
constexpr size_t kEnd64DirectoryOffsetAt = 48;
// minizip looks for the end records only this far back from the archive's
// end (the longest archive comment).
constexpr uint64_t kEndSearch = 0xFFFF;
// A local header without its name and extra field.
constexpr uint64_t kLocalHeaderSize = 30;

uint64_t ReadU64(const uint8_t *data, size_t offset) {
  return ReadU32(data, offset) | (uint64_t{ReadU32(data, offset + 4)} << 32);
}

// The last place in the archive's final 64 KB where `signature` starts; 0
// for none, as minizip (which takes a find at 0 for none as well).
uint64_t LastSignature(const uint8_t *data, uint64_t length, uint32_t signature) {
  if (length < 4) return 0;
  const uint64_t lowest = length > kEndSearch ? length - kEndSearch : 0;
  for (uint64_t at = length - 4; at > lowest; --at) {
    if (ReadU32(data, at) == signature) return at;
  }
  return lowest > 0 && ReadU32(data, lowest) == signature ? lowest : 0;
}

// Where the directory minizip reads starts in the block, and the offset its
// end record gives it, found as minizip finds them: a zip64 end record named
// by the last locator first, else the last end record. The directory ends
// where that record starts, whatever bytes stand before the archive.
bool FindDirectory(const uint8_t *data, uint64_t length, uint64_t *start, uint64_t *offset) {
  uint64_t end = 0, size = 0;
  const uint64_t locator = LastSignature(data, length, kLocatorSignature);
  if (locator != 0 && locator + kLocatorSize <= length && ReadU32(data, locator + 4) == 0 &&
      ReadU32(data, locator + 16) == 1) {
    const uint64_t record = ReadU64(data, locator + 8);
    if (record != 0 && record <= length && length - record >= kEnd64Size && ReadU32(data, record) == kEnd64Signature) {
      end = record;
      size = ReadU64(data, record + kEnd64DirectorySizeAt);
      *offset = ReadU64(data, record + kEnd64DirectoryOffsetAt);
    }
  }
  if (end == 0) {
    end = LastSignature(data, length, kEndSignature);
    if (end == 0 || length - end < kEndSize) return false;
    size = ReadU32(data, end + kEndDirectorySizeAt);
    *offset = ReadU32(data, end + kEndDirectoryOffsetAt);
  }
  if (size > end) return false;
  *start = end - size;
  return true;
}

}  // namespace

bool ArchiveSpans::Add(void *handle, const char *name, const unz_file_info64 &info) {
  auto reader = static_cast<unzFile>(handle);
  int method = 0;
  // Opened raw, nothing is inflated: minizip reads the local header, checks
  // it against the directory's and stands at the packed data.
  if (unzOpenCurrentFile2(reader, &method, nullptr, 1) != UNZ_OK) {
    LogArchiveRefused("entry '%s' has no local header that matches its directory entry", name);
    return false;
  }
  const uint64_t data = unzGetCurrentFileZStreamPos64(reader);
  const int extra = unzGetLocalExtrafield(reader, nullptr, 0);
  unzCloseCurrentFile(reader);
  // minizip has checked that the local name is as long as the directory's.
  const uint64_t header = kLocalHeaderSize + info.size_filename + static_cast<uint64_t>(extra > 0 ? extra : 0);
  if (extra < 0 || data < header) {
    LogArchiveRefused("entry '%s' has no local header that matches its directory entry", name);
    return false;
  }
  const uint64_t end = info.compressed_size > UINT64_MAX - data ? UINT64_MAX : data + info.compressed_size;
  spans_.push_back({data - header, end, name});
  return true;
}

bool ArchiveSpans::Apart(void *handle) {
  if (spans_.empty()) return true;
  auto reader = static_cast<unzFile>(handle);
  uint64_t directory = 0, offset = 0;
  unz64_file_pos first = {};
  // Both must have found the same directory, else where it stands is not known.
  if (source_.data == nullptr || !FindDirectory(source_.data, source_.length, &directory, &offset) ||
      unzGoToFirstFile(reader) != UNZ_OK || unzGetFilePos64(reader, &first) != UNZ_OK ||
      first.pos_in_zip_directory != offset) {
    LogArchiveRefused("its directory cannot be told apart from its entries");
    return false;
  }
  std::sort(spans_.begin(), spans_.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
  for (size_t i = 1; i < spans_.size(); ++i) {
    // Sorted and apart so far, the previous span reaches furthest.
    if (spans_[i].start < spans_[i - 1].end) {
      LogArchiveRefused("entries '%s' and '%s' share bytes of the archive", spans_[i - 1].name, spans_[i].name);
      return false;
    }
  }
  if (spans_.back().end > directory) {
    LogArchiveRefused("entry '%s' reaches into the archive's directory", spans_.back().name);
    return false;
  }
  return true;
}

}  // namespace corvel
