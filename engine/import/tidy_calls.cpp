#include "import/tidy_calls.h"

#include <iterator>

#include "foundation/lazy_library.h"

namespace corvel {

TidyCalls g_tidyCalls;

bool LoadTidy() {
#define CORVEL_TIDY_ENTRY(name) {#name, reinterpret_cast<void **>(&g_tidyCalls.name##_)},
  static const LazyCall kCalls[] = {CORVEL_TIDY_CALLS(CORVEL_TIDY_ENTRY)};
#undef CORVEL_TIDY_ENTRY
  static const bool loaded = OpenLazyLibrary(CORVEL_TIDY_LIBRARY, kCalls, std::size(kCalls));
  return loaded;
}

}  // namespace corvel
