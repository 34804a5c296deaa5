/*
 * Opens a shared library by name and fills a caller's table of function pointers by looking up
 * each name. RTLD_NOW resolves the library's own references at once, and RTLD_LOCAL keeps its
 * symbols out of later global lookups.
 */
#include "foundation/lazy_library.h"

#include <dlfcn.h>

#include "notes_standin.h"

namespace corvel {

bool OpenLazyLibrary(const char *file, const LazyCall *calls, size_t count) {
  void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *cause = dlerror();
    NotesLogMessage("CORVEL: the library %s could not be loaded: %s", 0, file, cause != nullptr ? cause : "");
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    // The form POSIX gives for storing a function's address from dlsym.
    *calls[i].slot = dlsym(library, calls[i].name);
    // Stops at the first missing name; earlier slots stay filled and the library stays loaded.
    if (*calls[i].slot == nullptr) {
      NotesLogMessage("CORVEL: the library %s has no function %s", 0, file, calls[i].name);
      return false;
    }
  }
  return true;
}

}  // namespace corvel
