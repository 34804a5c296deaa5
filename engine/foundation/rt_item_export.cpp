// ZarnoRTItem::Export: the item written to a file, as a composite-data file
// or through an export filter.
//
// Export filter libraries are not available to this engine yet: a name that
// needs one (a filter name, or a file name without the ".CD" extension) is
// refused with NOTES_ERR_LIBRARY and a message, never answered with a success
// that writes nothing.
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/cd_files.h"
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
