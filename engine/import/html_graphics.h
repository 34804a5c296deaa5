// The import of img elements.
#pragma once

#include "corvel/status.h"

struct HTMLImportState;
struct ParsedHTMLNode;

namespace corvel {

// Writes the picture an img element names: a "data:image/...;base64,"
// address or a local file below the resource folder becomes image records
// sized by the element's width and height; the link icons the output writes
// inside links, remote addresses and anything else write nothing. 0 also when
// the picture is left out (not a picture, no such file); the writer's
// failure otherwise.
ZarnoStatus ImportHTMLGraphic(HTMLImportState *state, ParsedHTMLNode *node);

}  // namespace corvel
