// The import of img elements.
#pragma once

#include <cstdint>

#include "corvel/status.h"
#include "notes_standin.h"

class LSXLsiSession;
struct HTMLImportState;
struct ParsedHTMLNode;

// 1 when the database holds the image resource `name` (read up to its last
// '?', else its last '!'), else 0. With both size pointers given, a width or
// height of 0 receives the picture's own.
int ImageResourceExists(LSXLsiSession *session, NotesHandle db, const char *name, uint16_t *width, uint16_t *height);

namespace corvel {

// Writes the picture an img element names: an image resource of the
// document's database, a "data:image/...;base64," address, a MIME part, an
// attachment addressed by a "$File" URL, or a local file below the resource
// folder, sized by the element's width and height; the link icons the output
// writes inside links, remote addresses and anything else write nothing. 0
// also when the picture is left out (not a picture, no such file or note);
// the generator's failure otherwise.
ZarnoStatus ImportHTMLGraphic(HTMLImportState *state, ParsedHTMLNode *node);

}  // namespace corvel
