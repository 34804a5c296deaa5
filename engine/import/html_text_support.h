// Font helpers shared by the walk's font elements and the text import:
// face names to face numbers, pixel sizes to points.
#pragma once

#include <cstddef>
#include <cstdint>

struct HTMLImportState;

namespace corvel {

// round(pixels x 0.77) in single precision, the product truncated and one
// added when its fraction is 0.5 or more.
double PixelsToPoints(double pixels);

// The face number for a face name: the generic names ("serif", "Default
// Serif", "Roman" 0; "sans-serif", "Default Sans Serif", "Swiss" 1;
// "Default MultiLingual" 2; "Default User Interface" 3; "Courier",
// "Default Monospace" 4) by themselves; any other name from the item's face
// table, defined there when missing. With `recordNamed` the import's table of
// named faces is searched first and a newly defined face is recorded in it
// while it has room.
uint8_t FaceNumberForName(HTMLImportState *state, const char *name, bool recordNamed);

// A face name as the import reads it from an attribute or a font-family
// value: the first 32 characters, cut at the first comma, without blanks
// around it or the quotes around a quoted name.
void CutFaceName(const char *value, char *name, size_t capacity);

void TrimTrailingBlanks(char *text);

}  // namespace corvel
