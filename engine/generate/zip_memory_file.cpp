// minizip's file functions over a block of tracked memory: the archive is a
// growable "file" whose bytes live in the session's tracked allocator.
#include <minizip/ioapi.h>

#include <cstring>

#include "corvel/memory_tracker.h"
#include "corvel/zip_archive.h"

namespace corvel {
namespace {

// Grows the block by n bytes (the length's bytes kept, the rest zeroed); false,
// block unchanged, when the memory cannot be had or the size would pass 32 bits.
bool MemoryZipGrow(ZipMemoryStream *stream, uint64_t n) {
  const uint64_t size = static_cast<uint64_t>(stream->capacity) + n;
  if (size > UINT32_MAX - 2) return false;
  auto *block = static_cast<uint8_t *>(ZARNO_ALLOCATE(stream->context->session, static_cast<uint32_t>(size), 1));
  if (block == nullptr) return false;
  if (stream->data != nullptr) {
    std::memcpy(block, stream->data, stream->length);
    if (stream->owned) ZarnoDeallocate(stream->context->session, stream->data);
  }
  stream->data = block;
  stream->owned = true;
  stream->capacity = static_cast<uint32_t>(size);
  return true;
}

voidpf ZCALLBACK MemoryZipOpen(voidpf opaque, const char *, int mode) {
  auto *stream = static_cast<ZipMemoryStream *>(opaque);
  if (stream == nullptr || stream->data == nullptr) return nullptr;
  stream->offset = 0;
  stream->readOnly = (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ;
  return stream;
}

uLong ZCALLBACK MemoryZipRead(voidpf opaque, voidpf, void *buffer, uLong size) {
  auto *stream = static_cast<ZipMemoryStream *>(opaque);
  if (stream->offset > stream->length || size > stream->length - stream->offset) return 0;
  std::memcpy(buffer, stream->data + stream->offset, size);
  stream->offset += static_cast<uint32_t>(size);
  stream->bytesRead += size;
  return size;
}

uLong ZCALLBACK MemoryZipWrite(voidpf opaque, voidpf, const void *buffer, uLong size) {
  auto *stream = static_cast<ZipMemoryStream *>(opaque);
  const uint64_t end = static_cast<uint64_t>(stream->offset) + size;
  if (end > stream->capacity) {
    const uint64_t shortfall = end - stream->capacity;
    const uint64_t growth = shortfall < stream->capacity / 2 ? stream->capacity / 2 : end;
    if (!MemoryZipGrow(stream, growth)) {
      // A short write: minizip then reports the entry as failed.
      stream->error = 1;
      return 0;
    }
  }
  std::memcpy(stream->data + stream->offset, buffer, size);
  stream->offset = static_cast<uint32_t>(end);
  if (stream->offset > stream->length) stream->length = stream->offset;
  return size;
}

long ZCALLBACK MemoryZipTell(voidpf opaque, voidpf) { return static_cast<ZipMemoryStream *>(opaque)->offset; }

long ZCALLBACK MemoryZipSeek(voidpf opaque, voidpf, uLong offset, int origin) {
  auto *stream = static_cast<ZipMemoryStream *>(opaque);
  // minizip hands relative moves over as unsigned values.
  const int64_t move = static_cast<int64_t>(static_cast<long>(offset));
  int64_t position = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: position = static_cast<int64_t>(offset); break;
    case ZLIB_FILEFUNC_SEEK_CUR: position = static_cast<int64_t>(stream->offset) + move; break;
    case ZLIB_FILEFUNC_SEEK_END: position = static_cast<int64_t>(stream->length) + move; break;
    default: return -1;
  }
  if (position < 0 || position > static_cast<int64_t>(UINT32_MAX - 2)) return -1;
  // An archive being read names its own offsets: one past its end is damage,
  // never a reason to grow the block.
  if (stream->readOnly && position > static_cast<int64_t>(stream->length)) return -1;
  if (position > static_cast<int64_t>(stream->capacity)) {
    const uint64_t shortfall = static_cast<uint64_t>(position) - stream->capacity;
    if (!MemoryZipGrow(stream, shortfall > kZipSeekGrowth ? shortfall : kZipSeekGrowth)) {
      stream->error = 1;
      return -1;
    }
  }
  stream->offset = static_cast<uint32_t>(position);
  if (stream->offset > stream->length) stream->length = stream->offset;
  stream->error = 0;
  return 0;
}

int ZCALLBACK MemoryZipClose(voidpf opaque, voidpf) {
  auto *stream = static_cast<ZipMemoryStream *>(opaque);
  stream->offset = 0;
  stream->error = 0;
  return 0;
}

int ZCALLBACK MemoryZipError(voidpf opaque, voidpf) {
  return static_cast<int>(static_cast<ZipMemoryStream *>(opaque)->error);
}

}  // namespace
}  // namespace corvel

void MemoryZipFileFunctions(void *functions, corvel::ZipMemoryStream *stream) {
  auto *set = static_cast<zlib_filefunc_def *>(functions);
  set->zopen_file = corvel::MemoryZipOpen;
  set->zread_file = corvel::MemoryZipRead;
  set->zwrite_file = corvel::MemoryZipWrite;
  set->ztell_file = corvel::MemoryZipTell;
  set->zseek_file = corvel::MemoryZipSeek;
  set->zclose_file = corvel::MemoryZipClose;
  set->zerror_file = corvel::MemoryZipError;
  set->opaque = stream;
}
