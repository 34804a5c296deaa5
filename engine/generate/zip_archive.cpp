// ZipContext and ZipItem, writing archives and loading their bytes.
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "corvel/attachments.h"
#include "corvel/chunk_tables.h"
#include "corvel/memory_tracker.h"
#include "corvel/session.h"
#include "corvel/zip_archive.h"
#include "foundation/folder_files.h"

namespace corvel {
namespace {

// The buffer is freed only when the stream owns it. A borrowed stream, such as the reader's view
// of the archive, is just dropped. Either way the stream ends up empty, owning and writable.
void ReleaseStream(ZipMemoryStream *stream) {
  if (stream->data != nullptr && stream->owned) ZarnoDeallocate(stream->context->session, stream->data);
  stream->data = nullptr;
  stream->length = stream->capacity = stream->offset = stream->error = 0;
  stream->bytesRead = 0;
  stream->owned = true;
  stream->readOnly = false;
}

// The current entry and the archive are closed before the source stream is released. The source
// frees its bytes only if it took ownership in ZarnoStartZip.
void CloseReader(ZipContext *context) {
  if (context->reader != nullptr) {
    unzCloseCurrentFile(static_cast<unzFile>(context->reader));
    unzClose(static_cast<unzFile>(context->reader));
    context->reader = nullptr;
  }
  ReleaseStream(&context->source);
}

void DeleteItems(ZipContext *context) {
  ZipItem *item = context->firstItem;
  while (item != nullptr) {
    ZipItem *next = item->next;
    delete item;
    item = next;
  }
  context->firstItem = nullptr;
}

// Takes `length` bytes as the context's archive; 263 when the block cannot
// be had (the old archive then stays).
int LoadArchive(ZipContext *context, const void *data, uint32_t length) {
  // The copy is made before anything is released, so an allocation failure leaves the old archive
  // and reader untouched. The reader is closed because its source may point into the block being
  // replaced.
  auto *block = static_cast<uint8_t *>(ZARNO_ALLOCATE(context->session, length, 0));
  if (block == nullptr) return kStatusNoMemory;
  std::memcpy(block, data, length);
  CloseReader(context);
  ReleaseStream(&context->archive);
  context->archive.data = block;
  context->archive.length = context->archive.capacity = length;
  return 0;
}

}  // namespace
}  // namespace corvel

using namespace corvel;

// A null entry name becomes an empty string copy.
ZipItem::ZipItem(LSXLsiSession *owner, const char *entryName) : session(owner) {
  name = ZARNO_ALLOCATE_STRING(session, entryName != nullptr ? entryName : "", 0);
}

ZipItem::~ZipItem() {
  ResetData();
  if (name != nullptr) ZarnoDeallocate(session, name);
}

// Data is set only once: with bytes already held it returns true and keeps them. UINT32_MAX is
// refused because length + 1 would wrap to 0. Length 5 gives capacity 6 with data[5] = 0 and end
// at the start.
bool ZipItem::SetData(const void *buffer, uint32_t length) {
  if (data != nullptr) return true;
  if (length == UINT32_MAX) return false;
  data = static_cast<uint8_t *>(ZARNO_ALLOCATE(session, length + 1, 1));
  if (data == nullptr) return false;
  if (length > 0) std::memcpy(data, buffer, length);
  data[length] = 0;
  dataSize = length;
  capacity = length + 1;
  end = data;
  return true;
}

void ZipItem::ResetData() {
  if (data != nullptr) ZarnoDeallocate(session, data);
  data = end = nullptr;
  dataSize = capacity = 0;
}

// The guard keeps capacity + n below UINT32_MAX. The whole old capacity is copied, and end lands
// at the first NUL. For "ab\0" with capacity 3, growing by 4 gives capacity 7 and end = data + 2.
bool ZipItem::GrowData(uint32_t n) {
  if (n > UINT32_MAX - 1 - capacity) return false;
  auto *grown = static_cast<uint8_t *>(ZARNO_ALLOCATE(session, capacity + n, 1));
  if (grown == nullptr) return false;
  size_t used = 0;
  if (data != nullptr) {
    std::memcpy(grown, data, capacity);
    used = strnlen(reinterpret_cast<const char *>(data), capacity);
    ZarnoDeallocate(session, data);
  }
  data = grown;
  end = data + used;
  capacity += n;
  return true;
}

// Both streams point back at this context, which ReleaseStream needs to reach the session. The
// modified time starts equal to the creation time.
ZipContext::ZipContext(LSXLsiSession *owner) : session(owner) {
  archive.context = this;
  source.context = this;
  NotesGetCurrentTime(&created);
  modified = created;
}

// The writer is closed first, then the reader, then the archive block, and last the item list.
ZipContext::~ZipContext() {
  if (writer != nullptr) zipClose(static_cast<zipFile>(writer), nullptr);
  writer = nullptr;
  CloseReader(this);
  ReleaseStream(&archive);
  DeleteItems(this);
}

// Starting fails while a writer is open. Mode 2 with a non-empty archive appends to it in place.
// Any other case starts a fresh block of kZipStartCapacity bytes.
int ZarnoStartZip(ZipContext *context, int mode) {
  if (context == nullptr) return kZipFailed;
  if (context->writer != nullptr) return kZipFailed;
  const bool append = mode == 2 && context->archive.data != nullptr && context->archive.length > 0;
  if (!append) {
    auto *block = static_cast<uint8_t *>(ZARNO_ALLOCATE(context->session, kZipStartCapacity, 1));
    if (block == nullptr) return kZipFailed;
    // This handover happens only when an open reader borrows exactly this archive block and the
    // archive owns it.
    if (context->reader != nullptr && context->source.data == context->archive.data && context->archive.owned) {
      // The reader keeps the old archive: it becomes the reader's own block.
      context->source.owned = true;
      context->archive.data = nullptr;
    }
    // In the handover case archive.data was cleared above, so this releases nothing the reader
    // still uses.
    ReleaseStream(&context->archive);
    context->archive.data = block;
    context->archive.capacity = kZipStartCapacity;
  }
  // Position and error are reset before every writer opens, whether it creates or appends.
  context->archive.offset = 0;
  context->archive.error = 0;
  zlib_filefunc_def functions;
  MemoryZipFileFunctions(&functions, &context->archive);
  context->writer = zipOpen2(nullptr, append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE, nullptr, &functions);
  return context->writer != nullptr ? 0 : kZipFailed;
}

// Names match without regard to ASCII case. A new item goes at the end of the list, indexed one
// past the last, starting at 1. Data marks the item DataHeld and is kept only the first time (see
// SetData). No data marks it Added, and both cases clear Listed.
int ZarnoAddToZipItems(ZipContext *context, const char *name, const void *data, uint32_t length) {
  if (context == nullptr || name == nullptr) return kZipFailed;
  ZipItem *item = context->firstItem;
  ZipItem *last = nullptr;
  for (; item != nullptr; item = item->next) {
    if (AsciiCompareNoCase(item->name, name) == 0) break;
    last = item;
  }
  if (item == nullptr) {
    item = new ZipItem(context->session, name);
    item->index = static_cast<uint16_t>(last != nullptr ? last->index + 1 : 1);
    item->previous = last;
    if (last != nullptr) {
      last->next = item;
    } else {
      context->firstItem = item;
    }
  }
  if (length > 0 && data != nullptr) {
    if (!item->SetData(data, length)) return kStatusNoMemory;
    item->flags = static_cast<uint16_t>((item->flags | kZipItemDataHeld) & ~(kZipItemListed | kZipItemAdded));
  } else {
    item->flags = static_cast<uint16_t>((item->flags | kZipItemAdded) & ~(kZipItemListed | kZipItemDataHeld));
  }
  return 0;
}

// An entry can be written in pieces. The first call has open set, middle calls pass only data, and
// the last call has close set. Opening stamps the local time and records the name as an Added
// item.
int ZarnoAddToZipFile(ZipContext *context, const char *name, const void *data, uint32_t length, int open, int close,
                      int stored) {
  if (context == nullptr || name == nullptr || (data == nullptr && length > 0) || context->writer == nullptr) {
    return kZipInternalError;
  }
  auto writer = static_cast<zipFile>(context->writer);
  if (open != 0) {
    zip_fileinfo info = {};
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    const size_t nameLength = std::strlen(name);
    // A name ending in '/' or '\' is a folder and gets attribute 16. Stored entries use method 0,
    // and all others use deflate.
    const bool folder = nameLength > 0 && (name[nameLength - 1] == '/' || name[nameLength - 1] == '\\');
    info.internal_fa = folder ? 16 : 0;
    info.external_fa = folder ? 16 : 0;
    const int status = zipOpenNewFileInZip(writer, name, &info, nullptr, 0, nullptr, 0, nullptr,
                                           stored != 0 ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    if (status != ZIP_OK) return status;
    const int listed = ZarnoAddToZipItems(context, name, nullptr, 0);
    if (listed != 0) return listed;
  }
  if (length > 0) {
    const int status = zipWriteInFileInZip(writer, data, length);
    if (status != ZIP_OK) return status;
  }
  if (close != 0) return zipCloseFileInZip(writer);
  return 0;
}

// The writer is cleared even when zipClose fails, so a new ZarnoStartZip can follow.
int ZarnoStopZip(ZipContext *context) {
  if (context == nullptr || context->writer == nullptr) return kZipInternalError;
  const int status = zipClose(static_cast<zipFile>(context->writer), nullptr);
  context->writer = nullptr;
  return status;
}

// Every failure, including a failed write, comes back as kStatusArgument.
int SaveZipFileToDisk(ZipContext *context, const char *path) {
  if (context == nullptr || context->archive.data == nullptr || context->archive.length == 0 || path == nullptr) {
    return kStatusArgument;
  }
  return WriteBytesAtPath(path, context->archive.data, context->archive.length) == kOk ? 0 : kStatusArgument;
}

int ReadZipFileFromBuffer(ZipContext *context, const void *data, uint32_t length) {
  if (context == nullptr || data == nullptr || length == 0) return kStatusArgument;
  return LoadArchive(context, data, length);
}

int ReadZipFileFromDisk(ZipContext *context, const char *path) {
  if (context == nullptr || path == nullptr) return kStatusArgument;
  FILE *file = std::fopen(path, "rb");
  if (file == nullptr) return kStatusArgument;
  struct stat info = {};
  int status = 0;
  // Files that are empty, unreadable by fstat, or at least UINT32_MAX - 2 bytes are refused before
  // any allocation.
  if (fstat(fileno(file), &info) != 0 || info.st_size <= 0 || info.st_size >= static_cast<off_t>(UINT32_MAX - 2)) {
    status = kStatusArgument;
  }
  const uint32_t size = static_cast<uint32_t>(status == 0 ? info.st_size : 0);
  uint8_t *block = nullptr;
  if (status == 0) {
    block = static_cast<uint8_t *>(ZARNO_ALLOCATE(context->session, size, 0));
    if (block == nullptr) status = kStatusNoMemory;
  }
  if (status == 0 && std::fread(block, 1, size, file) != size) status = kStatusArgument;
  // The archive is replaced only after the whole file is read. A later time-conversion failure
  // returns kStatusFileTime with the new archive already in place.
  if (status == 0) {
    CloseReader(context);
    ReleaseStream(&context->archive);
    context->archive.data = block;
    context->archive.length = context->archive.capacity = size;
    block = nullptr;
    // Linux keeps no creation time: the change time stands in for it.
    NotesTime created = {}, modified = {};
    if (GetFileT(info.st_ctime, &created) != 0 || GetFileT(info.st_mtime, &modified) != 0) {
      status = kStatusFileTime;
    } else {
      context->created = created;
      context->modified = modified;
    }
  }
  // The block is still set only when it was not taken into the archive, so a failed read frees it
  // here.
  if (block != nullptr) ZarnoDeallocate(context->session, block);
  // A close failure is reported only when nothing failed before it.
  if (std::fclose(file) != 0 && status == 0) status = kStatusArgument;
  return status;
}

// The archive is loaded from a named file attachment. LoadArchive copies the bytes, so the object
// buffer is freed before returning. The creation and modification times come from the attachment,
// and only on success.
int ReadZipFileFromAttachment(ZipContext *context, NotesHandle note, const char *name) {
  if (context == nullptr || name == nullptr || name[0] == '\0') return kStatusArgument;
  FileAttachmentInfo found;
  const ZarnoStatus walk = FindFileAttachment(note, name, &found);
  if (walk != kOk) return walk;
  NotesHandle db = 0;
  NotesGetNoteInfo(note, NOTES_INFO_DB, &db);
  NotesHandle buffer = 0;
  NotesStatus status = NotesReadObject(db, found.objectId, 0, UINT32_MAX, &buffer);
  if (status != 0) return status;
  uint32_t size = 0;
  status = NotesGetObjectSize(db, found.objectId, found.objectType, &size);
  // Never more than the file object says, nor more than the object holds.
  if (status == 0 && found.fileSize < size) size = found.fileSize;
  int result = status;
  if (status == 0 && size == 0) result = kStatusArgument;
  if (result == 0) {
    const void *bytes = NotesLockMemory(buffer);
    result = bytes != nullptr ? LoadArchive(context, bytes, size) : kStatusNoMemory;
    if (bytes != nullptr) NotesUnlockMemory(buffer);
  }
  NotesFreeMemory(buffer);
  if (result == 0) {
    context->created = found.created;
    context->modified = found.modified;
  }
  return result;
}

// Seconds are read as local time. Month and weekday become 1-based, hundredths are zero, and the
// zone and DST flag come from NotesGetTimeZone.
int GetFileT(int64_t seconds, NotesTime *time) {
  if (time == nullptr) return kStatusFileTime;
  const std::time_t value = static_cast<std::time_t>(seconds);
  std::tm local = {};
  if (localtime_r(&value, &local) == nullptr) return kStatusFileTime;
  NotesTimeParts parts = {};
  parts.year = local.tm_year + 1900;
  parts.month = local.tm_mon + 1;
  parts.day = local.tm_mday;
  parts.weekday = local.tm_wday + 1;
  parts.hour = local.tm_hour;
  parts.minute = local.tm_min;
  parts.second = local.tm_sec;
  parts.hundredth = 0;
  int32_t zone = 0;
  NotesBool dst = 0;
  NotesGetTimeZone(&zone, &dst);
  parts.zone = zone;
  parts.dst = dst;
  return NotesTimeFromParts(&parts, time) == 0 ? 0 : kStatusFileTime;
}

// Any reader already open is closed first. Starting fails when there is no archive block.
int ZarnoStartUnzip(ZipContext *context) {
  if (context == nullptr) return kZipFailed;
  if (context->reader != nullptr) CloseReader(context);
  if (context->archive.data == nullptr) return kZipFailed;
  // The reader reads the archive's block through a stream of its own, so
  // that a writer started later cannot move its position.
  context->source.data = context->archive.data;
  context->source.length = context->archive.length;
  context->source.capacity = context->archive.capacity;
  context->source.offset = context->source.error = 0;
  context->source.bytesRead = 0;
  context->source.owned = false;
  zlib_filefunc_def functions;
  MemoryZipFileFunctions(&functions, &context->source);
  context->reader = unzOpen2(nullptr, &functions);
  // The source never owns the block here, so releasing it leaves the archive intact.
  if (context->reader == nullptr) {
    ReleaseStream(&context->source);
    return kZipFailed;
  }
  return 0;
}

// Returns the status of closing the entry. The reader and its stream are closed in every case.
int ZarnoStopUnzip(ZipContext *context) {
  if (context == nullptr || context->reader == nullptr) return kZipInternalError;
  int status = unzCloseCurrentFile(static_cast<unzFile>(context->reader));
  // minizip answers a close without an open entry with a parameter error.
  if (status == UNZ_PARAMERROR) status = UNZ_OK;
  unzClose(static_cast<unzFile>(context->reader));
  context->reader = nullptr;
  ReleaseStream(&context->source);
  return status;
}
