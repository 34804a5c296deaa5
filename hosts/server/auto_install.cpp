// The auto-install from the resource database named by VortanAutoUpdateDB.
#include "server/auto_install.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "corvel/bounded.h"
#include "corvel/record_retrieval.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/zip_archive.h"
#include "server/engine_calls.h"
#include "server/host_state.h"

namespace vortan_host {
namespace {

constexpr NotesNoteId kDesignCollection = 0xFFFF0020;
constexpr uint32_t kReadMask = 0x8005;  // note id, note class, summary
constexpr uint16_t kMoreToRead = 0x0020;
constexpr uint16_t kClassForm = 0x0004;
constexpr size_t kTitleSize = 131;  // 130 characters and NUL
constexpr size_t kFolderSize = 1024;
constexpr char kInstallMark[] = "Vortan AutoInstall";
constexpr char kUpdateMark[] = "Vortan AutoUpdate";
constexpr char kZipExtension[] = ".zip";
constexpr size_t kZipExtensionLength = 4;

enum class Mark { kNone, kInstall, kUpdate };

// The install log in the request note's "$Body": present only above debug
// level 0 and when the note has the item.
class InstallLog {
 public:
  InstallLog(LSXLsiSession *session, NotesHandle note) {
    if (Host().debugLevel == 0 || session == nullptr) return;
    item_ = std::make_unique<ZarnoRTItem>(session);
    if (item_->ConnectBackend(note, "$Body", 0) != corvel::kOk) return;
    chunk_ = item_->DefineChunk("Everything");
    if (chunk_ == nullptr) return;
    // The log of an earlier request goes first.
    EmptyChunkText(chunk_);
  }
  ~InstallLog() { delete chunk_; }
  InstallLog(const InstallLog &) = delete;
  InstallLog &operator=(const InstallLog &) = delete;

  // One paragraph a message, without its NUL.
  void Append(const char *text) {
    if (chunk_ == nullptr) return;
    const size_t length = std::strlen(text);
    chunk_->AppendText(text, static_cast<uint16_t>(length > UINT16_MAX ? UINT16_MAX : length), nullptr);
    // A paragraph break alone: no line-break character enters the text.
    chunk_->AppendNewLines(0, 1);
  }

  // Deletes the chunk, commits the item, and hands the request note on.
  void Finish(NotesHandle note, bool finishRequest) {
    delete chunk_;
    chunk_ = nullptr;
    if (item_ == nullptr) return;
    item_->Commit();
    if (finishRequest) NotesFinishRequestNote(note);
    item_.reset();
  }

 private:
  std::unique_ptr<ZarnoRTItem> item_;
  ZarnoRTChunk *chunk_ = nullptr;
};

// A message into the platform's log and, when `toLog` is set, the platform log too.
void Message(InstallLog *log, bool platform, const char *format, ...) __attribute__((format(printf, 3, 4)));
void Message(InstallLog *log, bool platform, const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  corvel::BoundedFormatV(text, sizeof text, format, args);
  va_end(args);
  if (platform) NotesLogMessage("%s", 0, text);
  log->Append(text);
}

// The first entry of a text or text-list summary value into `out`.
bool FirstEntry(const void *summary, const char *name, char *out, size_t capacity) {
  const char *value = nullptr;
  uint16_t length = 0, type = 0;
  if (NotesFindSummaryValue(summary, name, &value, &length, &type) == 0 || value == nullptr) return false;
  if (type == NOTES_TYPE_TEXT_LIST) {
    const char *entry = nullptr;
    uint16_t entryLength = 0;
    if (NotesGetListEntry(value, 0, 0, &entry, &entryLength) != 0 || entry == nullptr) return false;
    corvel::BoundedCopyN(out, capacity, entry, entryLength);
    return true;
  }
  if (type != NOTES_TYPE_TEXT) return false;
  corvel::BoundedCopyN(out, capacity, value, length);
  return true;
}

Mark MarkOf(const void *summary, uint16_t noteClass) {
  char comment[64] = {};
  if (!FirstEntry(summary, "$Comment", comment, sizeof comment)) return Mark::kNone;
  if (StartsWithNoCase(comment, kInstallMark) && (noteClass & kClassForm) != 0) return Mark::kInstall;
  if (StartsWithNoCase(comment, kUpdateMark)) return Mark::kUpdate;
  return Mark::kNone;
}

// The title without its alias part; false when there is none.
bool TitleOf(const void *summary, char (&title)[kTitleSize]) {
  if (!FirstEntry(summary, "$TITLE", title, sizeof title)) return false;
  if (char *bar = std::strchr(title, '|')) *bar = '\0';
  return title[0] != '\0';
}

bool IsZipTitle(const char *title) {
  const size_t length = std::strlen(title);
  return length > kZipExtensionLength && EqualsNoCase(title + length - kZipExtensionLength, kZipExtension);
}

// The server's HTML folder, "domino/html/" below the data directory, made
// when it is missing; false when there is no data directory.
bool HtmlFolder(char (&folder)[kFolderSize]) {
  char data[kFolderSize] = {};
  if (NotesGetDataDirectory(data) == 0) return false;
  corvel::BoundedCopy(folder, sizeof folder, data);
  const size_t length = std::strlen(folder);
  if (length > 0 && folder[length - 1] != '/' && folder[length - 1] != '\\') corvel::BoundedAppend(folder, sizeof folder, "/");
  corvel::BoundedAppend(folder, sizeof folder, "domino/");
  mkdir(folder, 0755);
  corvel::BoundedAppend(folder, sizeof folder, "html/");
  mkdir(folder, 0755);
  struct stat info = {};
  return stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
}

// A database path as a comparable text: what follows a server's "!!", '\'
// turned into '/'.
void ComparablePath(const char *path, char (&out)[kLabelSize + 1]) {
  const char *start = std::strstr(path, "!!");
  corvel::BoundedCopy(out, start != nullptr ? start + 2 : path);
  for (char *p = out; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
}

bool SameDatabase(NotesHandle a, NotesHandle b) {
  char pathA[kLabelSize + 1] = {}, pathB[kLabelSize + 1] = {};
  if (NotesGetDatabasePath(a, pathA, nullptr) != 0 || NotesGetDatabasePath(b, pathB, nullptr) != 0) return false;
  char comparableA[kLabelSize + 1], comparableB[kLabelSize + 1];
  ComparablePath(pathA, comparableA);
  ComparablePath(pathB, comparableB);
  return EqualsNoCase(comparableA, comparableB);
}

struct Walk {
  NotesHandle requestDb;
  NotesHandle resourceDb;
  bool replace;
  bool installInto;  // false when the request note stands in the resource database
  bool htmlKnown;
  char htmlFolder[kFolderSize];
  InstallLog *log;
  bool complete = true;
};

// Unpacks one zip file resource into the HTML folder; false when the archive
// or one of its entries failed.
bool InstallArchive(LSXLsiSession *session, const char *folder, const char *data, uint32_t length) {
  ZipContext context(session);
  if (ReadZipFileFromBuffer(&context, data, length) != 0) return false;
  if (ZarnoStartUnzip(&context) != 0) return false;
  context.firstItem = ZarnoCreateZipItemStorage(&context, 0);
  const int status = ZarnoUnzipAllFiles(&context, 0, 1, 0, folder);
  ZarnoStopUnzip(&context);
  return status == 0;
}

void InstallEntry(Walk *walk, NotesNoteId id, const char *title) {
  char target[kFolderSize];
  corvel::BoundedFormat(target, sizeof target, "%s%s", walk->htmlFolder, title);
  if (IsZipTitle(title)) target[std::strlen(target) - kZipExtensionLength] = '\0';
  struct stat info = {};
  if (stat(target, &info) == 0) return;
  // A resource marked for the install that gives nothing to install fails
  // the request: passed over, it would read as installed.
  NotesHandle resource = 0;
  char *data = nullptr;
  uint32_t length = 0;
  ZarnoStatus read = corvel::kStatusArgument;
  if (NotesOpenNote(walk->resourceDb, id, 0, &resource) == 0) {
    // File-resource mode: the bytes of the stored file, not the text.
    read = RetrieveAllText(resource, "$FileData", &data, &length, 1, 0);
    NotesCloseNote(resource);
  }
  if (read != corvel::kOk || data == nullptr || length == 0) {
    std::free(data);
    Message(walk->log, true, "Vortan: Auto Install file resource '%s' has no file data", title);
    walk->complete = false;
    return;
  }
  if (!IsZipTitle(title)) {
    Message(walk->log, true, "Vortan: Auto Install file resource '%s' is not a zip archive", title);
    walk->complete = false;
  } else {
    Message(walk->log, true, "Vortan: Auto installing '%s' into html directory...", title);
    if (InstallArchive(HostSession(), walk->htmlFolder, data, length)) {
      Message(walk->log, true, "Vortan: Finished auto installing '%s' into html directory.", title);
    } else {
      Message(walk->log, true, "Vortan: Auto Install file resource '%s' failed during install", title);
      walk->complete = false;
    }
  }
  std::free(data);
}

void UpdateEntry(Walk *walk, NotesNoteId id, uint16_t noteClass, const char *title) {
  // A request inside the resource database would copy elements onto themselves.
  if (!walk->installInto) return;
  NotesNoteId existing = 0;
  const NotesStatus lookup = NotesFindDesignNoteByTitle(walk->requestDb, title, noteClass, &existing);
  if (lookup == 0 && !walk->replace) return;
  if (lookup != 0 && lookup != NOTES_ERR_NOT_FOUND) return;
  Message(walk->log, true, "Vortan: Adding design element '%s'", title);
  // The copy comes first: the old element goes only once its successor is in.
  const NotesStatus copied =
      NotesCopyNoteToDatabase(walk->resourceDb, nullptr, nullptr, id, walk->requestDb, nullptr, nullptr, nullptr,
                              nullptr);
  if (copied != 0) {
    NotesLogMessage("Vortan: Design element '%s' could not be added", copied, title);
    walk->complete = false;
    return;
  }
  if (lookup == 0) {
    Message(walk->log, false, "Vortan: Deleting existing design element '%s'", title);
    const NotesStatus deleted = NotesDeleteNote(walk->requestDb, existing, 1);
    if (deleted != 0) {
      NotesLogMessage("Vortan: Existing design element '%s' could not be deleted", deleted, title);
      walk->complete = false;
    }
  }
}

// One buffer of design collection entries.
void TakeEntries(Walk *walk, const char *entries, uint32_t count, uint16_t bufferLength) {
  size_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (offset + 8 > bufferLength) return;
    NotesNoteId id = 0;
    uint16_t noteClass = 0, summaryLength = 0;
    std::memcpy(&id, entries + offset, 4);
    std::memcpy(&noteClass, entries + offset + 4, 2);
    std::memcpy(&summaryLength, entries + offset + 6, 2);
    const char *summary = entries + offset + 6;
    if (summaryLength < 2 || offset + 6 + summaryLength > bufferLength) return;
    offset += 6 + summaryLength;
    char title[kTitleSize] = {};
    const Mark mark = MarkOf(summary, noteClass);
    if (mark == Mark::kNone || !TitleOf(summary, title)) continue;
    if (mark == Mark::kInstall && walk->htmlKnown) {
      InstallEntry(walk, id, title);
    } else {
      UpdateEntry(walk, id, noteClass, title);
    }
  }
}

}  // namespace

int AutoUpdateFromResourceDB(NotesHandle db, NotesHandle note, const char *resourceName, bool replace) {
  if (db == 0 || note == 0 || resourceName == nullptr) return 0;
  LSXLsiSession *session = HostSession();
  InstallLog log(session, note);

  NotesHandle resourceDb = 0;
  if (NotesOpenDatabase(resourceName, &resourceDb) != 0) {
    Message(&log, true, "Vortan: Auto update resource database '%s' not found or inaccessible", resourceName);
    log.Finish(note, false);
    return 0;
  }
  NotesCollection collection = 0;
  if (NotesOpenView(resourceDb, resourceDb, kDesignCollection, 4, 0, &collection, nullptr, nullptr, nullptr,
                    nullptr) != 0) {
    Message(&log, true, "Vortan: Could not read AutoInstall resource database '%s'", resourceName);
    NotesCloseDatabase(resourceDb);
    log.Finish(note, false);
    return 0;
  }
  Walk walk{db, resourceDb, replace, !SameDatabase(db, resourceDb), false, {}, &log};
  walk.htmlKnown = HtmlFolder(walk.htmlFolder);

  NotesCollectionPosition position = {0, 0};
  bool first = true;
  bool failed = false;
  for (;;) {
    NotesHandle buffer = 0;
    uint16_t bufferLength = 0, signal = 0;
    uint32_t count = 0;
    const NotesStatus status = NotesReadViewEntries(collection, &position, 0, 0, 1, 0xFFFFFFFF, kReadMask, &buffer,
                                                    &bufferLength, nullptr, &count, &signal);
    if (status != 0 || buffer == 0) {
      // An empty collection has no design elements; a later empty read is
      // just the end.
      if (status != 0 || first) failed = true;
      break;
    }
    first = false;
    const char *entries = static_cast<const char *>(NotesLockMemory(buffer));
    if (entries != nullptr) {
      TakeEntries(&walk, entries, count, bufferLength);
      NotesUnlockMemory(buffer);
    }
    NotesFreeMemory(buffer);
    if ((signal & kMoreToRead) == 0) break;
  }
  NotesCloseView(collection);
  NotesCloseDatabase(resourceDb);
  if (failed) {
    Message(&log, true, "Vortan: AutoInstall resource database '%s' has no design elements", resourceName);
    log.Finish(note, false);
    return 0;
  }
  log.Finish(note, true);
  return walk.complete ? 1 : 0;
}

}  // namespace vortan_host
