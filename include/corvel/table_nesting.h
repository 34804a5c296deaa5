// How deep tables nest as tables. The record writer, the HTML import and the
// HTML/XML output keep state per table level in fixed arrays of this many
// levels (plus the level outside tables); a table nested deeper keeps its
// text, in its place, but no table of its own: the import walks it as text
// and the output writes its cells as paragraphs inside the deepest table.
#pragma once

#include <cstdint>

namespace corvel {

constexpr uint16_t kMaxTableNesting = 9;

}  // namespace corvel
