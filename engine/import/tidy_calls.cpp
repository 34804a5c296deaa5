#include "import/tidy_calls.h"

#include <iterator>

#include "foundation/lazy_library.h"
#include "notes_standin.h"

namespace corvel {

TidyCalls g_tidyCalls;

namespace {

// Until a message language has been set through the library's interface,
// every tidyCreate sets the process's locale from the environment
// (setlocale(LC_ALL, "")) and takes its language from the result: one HTML
// import would change how every thread of the process writes and reads
// numbers. Setting the language once marks it as chosen by the caller, and
// creation then leaves the locale alone; nothing else in the library sets
// it. The messages are English, as the rest of the log.
bool ChooseMessageLanguage() {
  if (tidySetLanguage("en")) return true;
  NotesLogMessage("CORVEL: the HTML parser's message language could not be set; HTML is not imported, since "
                  "the parser would change the process's locale",
                  0);
  return false;
}

}  // namespace

bool LoadTidy() {
#define CORVEL_TIDY_ENTRY(name) {#name, reinterpret_cast<void **>(&g_tidyCalls.name##_)},
  static const LazyCall kCalls[] = {CORVEL_TIDY_CALLS(CORVEL_TIDY_ENTRY)};
#undef CORVEL_TIDY_ENTRY
  // Both steps run once, before any caller can create a document.
  static const bool loaded =
      OpenLazyLibrary(CORVEL_TIDY_LIBRARY, kCalls, std::size(kCalls)) && ChooseMessageLanguage();
  return loaded;
}

}  // namespace corvel
