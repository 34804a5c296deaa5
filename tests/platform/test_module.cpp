// A tiny library for the library-loading tests: a filter-style main entry and
// a status-text hook.
#include "notes_standin.h"

extern "C" {

NOTES_API NotesStatus MainEntryPoint(void *, uint16_t mode, void *, const char *argument, const char *) {
  return static_cast<NotesStatus>(mode + (argument != nullptr ? 100 : 0));
}

NOTES_API const char *NotesModuleStatusText(uint16_t status) {
  return status == 0x1234 ? "Filter could not read the file" : nullptr;
}

}  // extern "C"
