// ZarnoRTItem::Export: the item written to a file, through an export filter
// library or as a composite-data file.
//
// A name that needs a filter when none is registered for it is refused with
// NOTES_ERR_LIBRARY and a message, never answered with a success that writes
// nothing.
#include <cstdio>
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/cd_files.h"
#include "corvel/filters.h"
#include "corvel/messages.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

namespace corvel {
namespace {

// Whether the text's extension (from its last '.') is ".CD", any case. The
// caller's text is only read.
bool HasCdExtension(const char *name) {
  if (name == nullptr) return false;
  const char *dot = std::strrchr(name, '.');
  if (dot == nullptr) return false;
  return (dot[1] == 'c' || dot[1] == 'C') && (dot[2] == 'd' || dot[2] == 'D') && dot[3] == '\0';
}

// The base name of the item's ImportExportFile ("default.cd"), split into a
// stem and its extension, for the temporary file's name.
void TemporaryParts(const char *configured, char (&stem)[64], char (&suffix)[16]) {
  const char *base = configured != nullptr && configured[0] != '\0' ? configured : "default.cd";
  for (const char *p = base; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  const char *dot = std::strrchr(base, '.');
  const size_t stemLength = dot != nullptr ? static_cast<size_t>(dot - base) : std::strlen(base);
  BoundedCopyN(stem, sizeof stem, base, stemLength);
  BoundedAppend(stem, sizeof stem, "-");
  BoundedCopy(suffix, sizeof suffix, dot != nullptr && std::strlen(dot) < sizeof suffix ? dot : ".cd");
}

}  // namespace
}  // namespace corvel

using namespace corvel;

ZarnoStatus ZarnoRTItem::Export(const char *fileName, const char *filterName) {
  errorCode = 0;
  if (fileName == nullptr || fileName[0] == '\0') {
    errorCode = kErrorBadArgument;
    return kStatusArgument;
  }
  const bool filterGiven = filterName != nullptr && filterName[0] != '\0';
  char library[kFilterLibrarySize] = {};
  char argument[kFilterArgumentSize] = {};
  bool found = filterGiven && DetermineImportExportDLL(session, filterName, library, argument, 0, 1) != 0;
  if (!found) found = DetermineImportExportDLL(session, fileName, library, argument, 0, 0) != 0;
  if (found) {
    // The records go to a unique file in the process's private folder, which
    // is removed whatever the filter does.
    char stem[64], suffix[16];
    TemporaryParts(importExportFile, stem, suffix);
    char temporary[kFilterNameSize];
    if (!MakeTemporaryFile(stem, suffix, temporary, sizeof temporary)) return NOTES_ERR_FILE_OPEN;
    ZarnoStatus status = CopyRTItemToFile(this, temporary);
    if (status != kOk) {
      std::remove(temporary);
      return errorCode != 0 ? errorCode : status;
    }
    char produced[kFilterNameSize] = {};
    status = ExportFile(session, temporary, library, argument, produced, fileName);
    std::remove(temporary);
    return status;
  }
  if ((filterGiven && HasCdExtension(filterName)) || (!filterGiven && HasCdExtension(fileName))) {
    const ZarnoStatus status = CopyRTItemToFile(this, fileName);
    if (status != kOk && errorCode != 0) return errorCode;
    return status;
  }
  if (session != nullptr && !MessagesSuppressed()) {
    ShowUserMessageFormat(session, "CORVEL: No export filter is available for '%s'.",
                          filterGiven ? filterName : fileName);
  }
  return NOTES_ERR_LIBRARY;
}
