// Finding and running the platform's import and export filter libraries.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_files.h"
#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/file_paths.h"
#include "corvel/filters.h"
#include "corvel/messages.h"
#include "corvel/record_copy.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "generate/link_records.h"
#include "notes_standin.h"

namespace corvel {
namespace {

using FilterEntry = NotesStatus (*)(void *block, uint16_t mode, void *module, const char *argument,
                                    const char *fileName);

constexpr size_t kIniValueSize = 4096;

// The block handed to a filter entry: the file name, proposed on entry and
// the produced file's on return. An import block adds the font id of the text
// the filter makes; an export block is the name alone.
struct FilterDataBlock {
  char fileName[kFilterNameSize];
  uint8_t fontId[4];  // little-endian
};
static_assert(sizeof(FilterDataBlock) == kFilterNameSize + 4);
constexpr char kConvertedStem[] = "CONVRTED-";

// Whether `pattern` occurs in `text`, ASCII letters compared without case.
bool ContainsNoCase(const char *text, const char *pattern) {
  const size_t length = std::strlen(pattern);
  if (length == 0) return true;
  for (const char *p = text; *p != '\0'; ++p) {
    if (AsciiCompareNoCaseN(p, pattern, length) == 0) return true;
  }
  return false;
}

// Copies the field that starts at `field` up to the next comma (or the end).
const char *CopyField(const char *field, char *out, size_t capacity) {
  const char *comma = std::strchr(field, ',');
  const size_t length = comma != nullptr ? static_cast<size_t>(comma - field) : std::strlen(field);
  BoundedCopyN(out, capacity, field, length);
  return comma != nullptr ? comma + 1 : field + length;
}

// The message buffer of the session, or a local one without a session.
struct MessageArea {
  explicit MessageArea(LSXLsiSession *session) {
    text = session != nullptr ? session->textArea2 : own;
    text[0] = '\0';
  }
  char own[kTextAreaSize];
  char *text;
};

// Loads the filter and calls it with the block. The library is unloaded
// before this returns; `module` is handed to `onFailure` for the status text.
template <typename OnFailure>
ZarnoStatus RunFilter(const char *library, const char *argument, const char *fileName, void *block,
                      OnFailure onFailure) {
  void *module = nullptr;
  void *entry = nullptr;
  NotesStatus status = NotesLoadLibrary(library, 0, &module, &entry);
  if (status != 0) return static_cast<ZarnoStatus>(status);
  if (entry == nullptr) {
    NotesUnloadLibrary(module);
    return NOTES_ERR_LIBRARY;
  }
  auto run = reinterpret_cast<FilterEntry>(entry);
  status = run(block, kFilterMode, module, argument != nullptr ? argument : "", fileName);
  if (status != 0) onFailure(module, status);
  NotesUnloadLibrary(module);
  return static_cast<ZarnoStatus>(status);
}

// The name a filter returned in its block, terminated whatever it wrote.
void TakeProducedName(FilterDataBlock *block, char *produced) {
  block->fileName[kFilterNameSize - 1] = '\0';
  BoundedCopy(produced, kFilterNameSize, block->fileName);
}

}  // namespace

bool MakeTemporaryFile(const char *stem, const char *suffix, char *path, size_t capacity) {
  const char *folder = TempFolderText(nullptr);
  if (folder == nullptr || path == nullptr) return false;
  const int written = std::snprintf(path, capacity, "%s%sXXXXXX%s", folder, stem, suffix);
  if (written <= 0 || static_cast<size_t>(written) >= capacity) return false;
  const int fd = mkstemps(path, static_cast<int>(std::strlen(suffix)));
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace corvel

using namespace corvel;

int DetermineImportExportDLL(LSXLsiSession *session, const char *name, char *library, char *argument, int importFlag,
                             int nameFlag) {
  if (name == nullptr || library == nullptr || argument == nullptr) return 0;
  // The extension is searched for in a copy: the caller's path stays as it is.
  char searched[kFilterLibrarySize];
  if (nameFlag == 0) {
    const char *dot = std::strrchr(name, '.');
    if (dot == nullptr || dot[1] == '\0' || std::strchr(dot, '/') != nullptr || std::strchr(dot, '\\') != nullptr) {
      return 0;
    }
    BoundedCopy(searched, sizeof searched, dot);
  } else {
    if (name[0] == '\0') return 0;
    BoundedCopy(searched, sizeof searched, name);
  }
  MessageArea area(session);
  for (int n = 1; n <= kFilterEntries; ++n) {
    char variable[16];
    std::snprintf(variable, sizeof variable, importFlag != 0 ? "EDITIMP%d" : "EDITEXP%d", n);
    if (NotesGetIniText(variable, area.text, static_cast<uint16_t>(kIniValueSize)) == 0) continue;
    if (!ContainsNoCase(area.text, searched)) continue;
    const char *first = std::strchr(area.text, ',');
    const char *second = first != nullptr ? std::strchr(first + 1, ',') : nullptr;
    if (second == nullptr) continue;
    char field[kFilterLibrarySize];
    const char *next = CopyField(second + 1, field, sizeof field);
    if (field[0] == '\0') continue;
    BoundedCopy(library, kFilterLibrarySize, field);
    CopyField(next, argument, kFilterArgumentSize);
    return 1;
  }
  return 0;
}

ZarnoStatus ImportFile(ChunkProcessState *state, const char *source, const char *library, const char *argument,
                       char *produced, uint16_t pictureFlag, const char *proposed) {
  if (source == nullptr || library == nullptr || produced == nullptr || proposed == nullptr) {
    return kStatusBadDefinition;
  }
  // A name the block cannot hold whole is refused rather than cut.
  if (std::strlen(proposed) >= kFilterNameSize) return kStatusBadDefinition;
  LSXLsiSession *session = state != nullptr ? state->session : nullptr;
  FilterDataBlock block = {};
  BoundedCopy(block.fileName, kFilterNameSize, proposed);
  WriteU32(block.fontId, 0, kFilterFontId);
  const ZarnoStatus status = RunFilter(library, argument, source, &block, [session](void *module, NotesStatus failed) {
    MessageArea area(session);
    NotesGetStatusText(module, failed, area.text, static_cast<uint16_t>(kIniValueSize));
    ShowUserMessage(area.text);
  });
  if (status != kOk) return status;
  TakeProducedName(&block, produced);
  if (pictureFlag == 0) return kOk;
  uint16_t imageType = 0;
  if (ContainsNoCase(library, "IJPEG")) imageType = 2;
  if (ContainsNoCase(library, "IGIF")) imageType = 1;
  if (imageType == 0) return kOk;
  char converted[kFilterNameSize];
  if (!MakeTemporaryFile(kConvertedStem, ".CD", converted, sizeof converted)) return kOk;
  if (GenerateCDFileFromGraphicFile(source, produced, converted, imageType) == kOk) {
    std::remove(produced);
    BoundedCopy(produced, kFilterNameSize, converted);
  } else {
    // The filter's own file stays the result.
    std::remove(converted);
  }
  return kOk;
}

ZarnoStatus ImportThroughFilter(ChunkProcessState *state, const char *source, const char *library,
                                const char *argument) {
  if (state == nullptr) return kStatusArgument;
  const ZarnoRTItem *item = GeneratorItem(state);
  ZarnoStatus status = kStatusNotFound;
  char proposed[kFilterNameSize];
  if (MakeTemporaryFile(kConvertedStem, ".CD", proposed, sizeof proposed)) {
    char produced[kFilterNameSize] = {};
    status = ImportFile(state, source, library, argument, produced, item != nullptr ? item->importNativeImages : 0,
                        proposed);
    if (status == kOk) {
      status = AppendImportFile(produced, state);
      std::remove(produced);
    }
    std::remove(proposed);
  }
  if (status != kOk && state->chunk != nullptr && state->chunk->secondaryStatus == 0) {
    state->chunk->secondaryStatus = kErrorNotConverted;
  }
  return status;
}

ZarnoStatus ExportFile(LSXLsiSession *session, const char *cdFile, const char *library, const char *argument,
                       char *produced, const char *proposed) {
  if (cdFile == nullptr || library == nullptr || produced == nullptr || proposed == nullptr) {
    return kStatusBadDefinition;
  }
  if (std::strlen(proposed) >= kFilterNameSize) return kStatusBadDefinition;
  FilterDataBlock block = {};  // the filter reads and writes the name only
  BoundedCopy(block.fileName, kFilterNameSize, proposed);
  const ZarnoStatus status = RunFilter(library, argument, cdFile, &block, [session](void *module, NotesStatus failed) {
    MessageArea area(session);
    BoundedCopy(area.text, kIniValueSize, "CORVEL: ");
    const size_t used = std::strlen(area.text);
    // The status text gets the room that is left, the NUL included.
    NotesGetStatusText(module, failed, area.text + used, static_cast<uint16_t>(kIniValueSize - used));
    area.text[kIniValueSize - 1] = '\0';
    ShowUserMessage(area.text);
  });
  if (status == kOk) TakeProducedName(&block, produced);
  return status;
}
