// Preloaded into notesdb by the tests of a server on which a library cannot
// be loaded: every dlopen of a file whose name holds the text of
// VORTAN_TEST_UNLOADABLE fails as a missing library fails, with the loader's
// own message; every other dlopen is the loader's.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" __attribute__((visibility("default"))) void *dlopen(const char *file, int flags) {
  using Open = void *(*)(const char *, int);
  static const Open loaderOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  const char *refused = std::getenv("VORTAN_TEST_UNLOADABLE");
  if (file != nullptr && refused != nullptr && refused[0] != '\0' && std::strstr(file, refused) != nullptr) {
    // A file that does not exist, so that dlerror() tells why as it would.
    const std::string missing = std::string("/nonexistent-for-the-test/") + file;
    return loaderOpen(missing.c_str(), flags);
  }
  return loaderOpen(file, flags);
}
