// Libraries that only some documents need, opened the first time one does.
//
// Loading a host library would otherwise load the HTML parser and the picture
// library with it and bind every name it calls in them, which costs the
// platform's process more than most of its documents' conversions; an open
// never parses HTML, and few documents hold pictures. Each such library has
// a table of the functions the engine calls, filled once by each copy of the
// engine (the library itself is mapped once per process); the
// engine's calls reach them through macros of the functions' own names, so
// the code that calls them reads as it would with the library linked.
#pragma once

#include <cstddef>

namespace corvel {

// One function of a library's table: its name and the pointer to fill.
struct LazyCall {
  const char *name;
  void **slot;
};

// Opens the library `file` (its soname) and fills every slot; false, with
// the cause logged, when the library cannot be opened or lacks a name. The
// library is never closed: the tables, and the state the libraries keep for
// the process, must outlive every caller.
bool OpenLazyLibrary(const char *file, const LazyCall *calls, size_t count);

}  // namespace corvel
