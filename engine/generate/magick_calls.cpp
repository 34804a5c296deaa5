/*
 * Hands OpenLazyLibrary the name and slot of each listed MagickCore call on the first call only;
 * every later call returns that first result.
 */
#include "generate/magick_calls.h"

#include <iterator>

#include "foundation/lazy_library.h"

namespace corvel {

MagickCalls g_magickCalls;

bool LoadMagickCore() {
#define CORVEL_MAGICK_ENTRY(name) {#name, reinterpret_cast<void **>(&g_magickCalls.name##_)},
  static const LazyCall kCalls[] = {CORVEL_MAGICK_CALLS(CORVEL_MAGICK_ENTRY)};
#undef CORVEL_MAGICK_ENTRY
  static const bool loaded = OpenLazyLibrary(CORVEL_MAGICKCORE_LIBRARY, kCalls, std::size(kCalls));
  return loaded;
}

}  // namespace corvel
