// In-memory zip archives: an archive read or written entirely in one growable
// block of the session's tracked memory, through minizip running over file
// functions that treat the block as a file; its entries listed as a chain of
// ZipItem; entries unpacked into memory or into a folder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"
#include "notes_standin.h"

class LSXLsiSession;
class ZipContext;

namespace corvel {

constexpr uint32_t kZipStartCapacity = 16384;
constexpr uint32_t kZipSeekGrowth = 1024;
constexpr uint32_t kZipCopyPiece = 8192;
constexpr size_t kZipNameSize = 256;  // 255 characters and NUL

// ZipItem flags.
constexpr uint16_t kZipItemListed = 0x0001;
constexpr uint16_t kZipItemDataHeld = 0x0002;
constexpr uint16_t kZipItemAdded = 0x0008;
// The entry's name did not fit kZipNameSize: it is listed but never unpacked.
constexpr uint16_t kZipItemNameCut = 0x0010;
// The listing kept where the entry stands in the archive's directory, so that
// unpacking goes straight to it instead of searching by name.
constexpr uint16_t kZipItemPlaced = 0x0020;
// Another entry of the archive has the same name: which one is meant cannot
// be told, so neither is unpacked.
constexpr uint16_t kZipItemDuplicate = 0x0040;

// Results of the archive operations besides 0 and the engine statuses.
constexpr int kZipFailed = -1;
constexpr int kZipInternalError = -104;
constexpr int kZipEntryFailed = 1;
constexpr int kZipEntryMissing = 2;

// Bounds of unpacking. Archives come from documents: a few kilobytes can
// claim gigabytes, or inflate to them while claiming little, so the bytes
// actually inflated are counted as well as the sizes the headers claim. An
// archive past a bound is refused whole (logged): ZarnoUnzipAllFiles writes
// nothing of it, ZarnoUnzipFile leaves the item without data and
// ZarnoUnzipandRezip stops. With the entry count they also bound the time an
// unpack takes.
struct ZipLimits {
  uint64_t totalSize = uint64_t{256} << 20;  // unpacked bytes of one call, all entries
  uint64_t entrySize = uint64_t{64} << 20;   // unpacked bytes of one entry
  // Unpacked bytes per byte read from the archive, for one entry once it has
  // unpacked more than ratioGrace (small files of one repeated byte pass);
  // 0 for no bound.
  uint32_t ratio = 100;
  uint64_t ratioGrace = uint64_t{1} << 20;
  uint32_t entries = 10000;  // entries of one archive
};

// One growable memory file. The block is tracked memory of the context's
// session; `owned` says whether this stream releases it.
struct ZipMemoryStream {
  ZipContext *context = nullptr;
  uint8_t *data = nullptr;
  uint32_t length = 0;    // archive bytes in the block
  uint32_t capacity = 0;  // size of the block
  uint32_t offset = 0;    // current position
  uint32_t error = 0;     // set when a write or seek could not grow the block
  bool owned = true;
  bool readOnly = false;   // opened for reading only: seeks stay within the length
  uint64_t bytesRead = 0;  // bytes handed to minizip: a measure of a reader's work
};

}  // namespace corvel

// One archive entry. Created with `new`; the context that chains it deletes it.
class ZipItem {
 public:
  ZipItem(LSXLsiSession *session, const char *name);
  ~ZipItem();
  ZipItem(const ZipItem &) = delete;
  ZipItem &operator=(const ZipItem &) = delete;

  // Copies `length` bytes into an item that holds no data (NUL after them);
  // does nothing when it holds some. False when memory cannot be had.
  bool SetData(const void *buffer, uint32_t length);
  const uint8_t *GetData() const { return data; }
  void ResetData();
  // A zero-filled buffer n bytes larger, the old contents copied over.
  bool GrowData(uint32_t n);

  LSXLsiSession *session = nullptr;
  char *name = nullptr;  // tracked copy
  uint16_t flags = 0;
  uint32_t dataSize = 0;
  uint32_t capacity = 0;
  uint16_t index = 0;
  // The entry's place in the archive's directory (minizip's file position),
  // valid with kZipItemPlaced.
  uint64_t entryOffset = 0;
  uint64_t entryNumber = 0;
  uint8_t *end = nullptr;   // into the data
  uint8_t *data = nullptr;  // tracked; dataSize bytes and a NUL
  ZipItem *next = nullptr;
  ZipItem *previous = nullptr;
};

class ZipContext {
 public:
  explicit ZipContext(LSXLsiSession *session);
  // Closes the reader and the writer, deletes the item chain and releases
  // the blocks.
  ~ZipContext();
  ZipContext(const ZipContext &) = delete;
  ZipContext &operator=(const ZipContext &) = delete;

  LSXLsiSession *session = nullptr;
  // The archive: what the loads fill, the writer writes and SaveZipFileToDisk
  // saves.
  corvel::ZipMemoryStream archive;
  // What the reader reads: the archive's block, or (once a new archive is
  // started while reading) the old block it keeps for the reader alone.
  corvel::ZipMemoryStream source;
  void *writer = nullptr;  // minizip zipFile while writing
  void *reader = nullptr;  // minizip unzFile while reading
  NotesTime created = {};
  NotesTime modified = {};
  ZipItem *firstItem = nullptr;  // owned chain
  corvel::ZipLimits limits;
};

// minizip's file functions over a ZipMemoryStream (the opaque value).
void MemoryZipFileFunctions(void *functions, corvel::ZipMemoryStream *stream);

int ZarnoStartZip(ZipContext *context, int mode);
int ZarnoAddToZipFile(ZipContext *context, const char *name, const void *data, uint32_t length, int open, int close,
                      int stored);
int ZarnoAddToZipItems(ZipContext *context, const char *name, const void *data, uint32_t length);
int ZarnoStopZip(ZipContext *context);
int SaveZipFileToDisk(ZipContext *context, const char *path);
int ReadZipFileFromBuffer(ZipContext *context, const void *data, uint32_t length);
int ReadZipFileFromDisk(ZipContext *context, const char *path);
int ReadZipFileFromAttachment(ZipContext *context, NotesHandle note, const char *name);
int GetFileT(int64_t seconds, NotesTime *time);
int ZarnoStartUnzip(ZipContext *context);
// Lists the archive's entries, with their places in the archive and the
// names that stand more than once marked; the caller stores the result as the
// context's first item (the context then owns the chain). At most one entry
// more than the context's entry limit is listed: enough for an unpack to
// refuse the archive.
ZipItem *ZarnoCreateZipItemStorage(ZipContext *context, int unused);
// Unpacks the item's entry into the item (within the context's limits; an
// entry whose name stands twice in the archive is refused): 0, 1 when it
// failed or was refused, 2 when the archive has no such entry.
int ZarnoUnzipFile(ZipContext *context, ZipItem *item, int unused, int replace);
int do_extract_currentfile(ZipContext *context, ZipItem *item, int replace, const char *password, int unused);
// Writes every listed entry below `folder`, all or nothing: folder entries
// (names ending in '/' or '\') and every file's parent folders are made below
// it and each file takes its place (without `replace` an existing file is
// kept) only once every entry was inflated whole, with a good CRC and within
// the context's limits, into a private folder beside them. An archive is
// refused whole when an entry's name has a ".." level, a leading separator or
// a drive letter, would pass through a symbolic link or a file, was cut, or
// names the same path as another entry (or a file where another needs a
// folder), and when two files' local headers and packed data share bytes of
// the archive or reach into its directory. 0 when every entry was written;
// 1 when the archive was refused or an entry failed (nothing of it is then
// left: files and folders this call made are removed again); 2 when an item
// has no entry in the archive (nothing written).
int ZarnoUnzipAllFiles(ZipContext *context, int unused1, int replace, int unused2, const char *folder);
// Closes the current entry and the reader; the status of the entry's close.
int ZarnoStopUnzip(ZipContext *context);
// Copies the entries before (flag set) or after "content.xml" of the archive
// being read into the archive being written.
int ZarnoUnzipandRezip(ZipContext *context, int before);
int mymkdir(const char *path);
int SetFileDateFromDosTime(const char *path, uint32_t dosDateTime);
