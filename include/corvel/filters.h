// Import and export filter libraries: shared objects registered in notes.ini
// (EDITIMP1 to EDITIMP99, EDITEXP1 to EDITEXP99), loaded by name and run on a
// file through their plain C entry
//   NotesStatus MainEntryPoint(void *block, uint16_t mode, void *module,
//                              const char *argument, const char *fileName);
// The block holds the 100-byte file name the filter is to write (on return:
// the name it wrote), for imports followed by the DWORD font id 0x0A000001.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"

class LSXLsiSession;
struct ChunkProcessState;

namespace corvel {

constexpr size_t kFilterNameSize = 100;      // the block's file name, NUL included
constexpr size_t kFilterLibrarySize = 256;   // library name out: 255 characters and NUL
constexpr size_t kFilterArgumentSize = 32;   // argument out: 31 characters and NUL
constexpr uint16_t kFilterMode = 3;
constexpr uint32_t kFilterFontId = 0x0A000001;  // face 1, plain, colour 0, 10 point
constexpr int kFilterEntries = 99;

// A unique empty file in the process's private temporary folder, named
// `stem` + a unique part + `suffix`, into `path` (capacity bytes); false
// when none can be made. The caller removes it.
bool MakeTemporaryFile(const char *stem, const char *suffix, char *path, size_t capacity);

}  // namespace corvel

// Finds the filter for a file (nameFlag 0: by the extension of `name`, from
// its last '.'; the caller's text is not changed) or by a filter name
// (nameFlag 1) among EDITIMPn (importFlag set) or EDITEXPn. 1 when found:
// the third field of the entry goes to `library` (kFilterLibrarySize bytes),
// the fourth to `argument` (kFilterArgumentSize bytes); else 0. An entry
// without a third comma ends its third field at its end, and one without a
// fourth comma its fourth.
int DetermineImportExportDLL(LSXLsiSession *session, const char *name, char *library, char *argument, int importFlag,
                             int nameFlag);

// Runs an import filter on `source`; the filter writes a composite-data file
// under `proposed` (or a name of its own), whose name goes to `produced`
// (kFilterNameSize bytes). With the picture flag, the output of the JPEG and
// GIF filters is rewritten so that it keeps the picture's own data.
ZarnoStatus ImportFile(ChunkProcessState *state, const char *source, const char *library, const char *argument,
                       char *produced, uint16_t pictureFlag, const char *proposed);

// Imports `source` through the import filter `library` and appends the
// composite-data file it writes at the writer's position; the temporary files
// are removed. The picture flag is the item's ImportNativeImages option. A
// failure sets the chunk's internal error code to 20014 when it had none and
// is returned.
ZarnoStatus ImportThroughFilter(ChunkProcessState *state, const char *source, const char *library,
                                const char *argument);

// Runs an export filter on the composite-data file `cdFile`; the filter
// writes `proposed`, and the name it wrote goes to `produced`
// (kFilterNameSize bytes).
ZarnoStatus ExportFile(LSXLsiSession *session, const char *cdFile, const char *library, const char *argument,
                       char *produced, const char *proposed);
