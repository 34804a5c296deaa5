// Loading of filter, event and add-in libraries with dlopen.
#include "standin_internal.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <string>
#include <vector>

using namespace standin;

namespace {

// Folder of libnotesstandin.so itself, so that libraries installed beside it are found.
std::string OwnFolder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" {

NOTES_API NotesStatus NotesLoadLibrary(const char *name, uint32_t entryOrdinal, void **module, void **entry) {
  if (entry != nullptr) *entry = nullptr;
  if (module != nullptr) *module = nullptr;
  // Without a place for the handle the library could never be unloaded.
  if (name == nullptr || *name == '\0' || module == nullptr) return Trace("NotesLoadLibrary", NOTES_ERR_ARGUMENT);
  // No lock of the stand-in is held here or in NotesUnloadLibrary: dlopen and
  // dlclose run the library's load and unload callbacks, which may call the
  // stand-in or wait for a thread that is calling it (vortanem's unload
  // callback takes the hook lock, whose holder calls the stand-in).
  std::string given = name;
  for (char &c : given)
    if (c == '\\') c = '/';

  void *handle = nullptr;
  std::string error;
  auto attempt = [&](const std::string &path) {
    if (handle != nullptr) return;
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char *text = dlerror();
      if (text != nullptr) error = text;
    }
  };

  if (given.find('/') != std::string::npos) {
    attempt(given);
  } else {
    const std::string candidates[] = {given, given + ".so", "lib" + given + ".so"};
    std::vector<std::string> folders = {DataDirectory()};
    std::string own = OwnFolder();
    if (!own.empty()) folders.push_back(own);
    for (const std::string &folder : folders)
      for (const std::string &candidate : candidates) {
        std::string path = folder + "/" + candidate;
        if (IsFile(path)) attempt(path);
      }
    // Last, the dynamic linker's own search path (names without a '/').
    for (const std::string &candidate : candidates) attempt(candidate);
  }

  if (handle == nullptr) {
    TraceText("standin: NotesLoadLibrary: " + given + ": " + (error.empty() ? "not found" : error));
    return Trace("NotesLoadLibrary", NOTES_ERR_LIBRARY);
  }
  *module = handle;
  // Ordinals mean nothing to a shared object; only 0 (the main entry) is looked up.
  if (entry != nullptr && entryOrdinal == 0) {
    dlerror();
    *entry = dlsym(handle, "MainEntryPoint");
  }
  return 0;
}

NOTES_API void NotesUnloadLibrary(void *module) {
  if (module == nullptr) return;
  dlclose(module);
}

}  // extern "C"
