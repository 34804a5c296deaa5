// The locks of the libraries the engine shares with the rest of its process.
//
// The engine is linked whole into each host library and into programs, so a
// process may hold several copies of it (a server task with the web add-in
// and an agent that loads the API library), while the HTML parser and the
// picture library are mapped once per process and keep their state for all
// of them. A static of the engine would give each copy a lock of its own;
// these live in libvortanlocks.so instead, which every copy links by its
// soname, so the loader maps it once per process and every copy takes the
// same lock. Both are never destroyed while an engine copy is loaded. The
// library is never unloaded once loaded (thread_end_calls.h says why).
#pragma once

#include <mutex>

namespace corvel {

// Held from a parser document's creation to its release: the parser's tag
// tables are the process's.
__attribute__((visibility("default"))) std::mutex &ParserLibraryLock();

// Held around every call into the picture library, its set-up included.
__attribute__((visibility("default"))) std::mutex &PictureLibraryLock();

}  // namespace corvel
