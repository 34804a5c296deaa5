// Event libraries: a library the calling program names, loaded through the
// platform, whose procedures become a chunk's ActOnText and QueryLinkData
// callbacks. Nothing of a document's text ever chooses what is loaded.
#pragma once

#include <cstdint>

#include "corvel/status.h"

class ZarnoRTChunk;

// Loads the library (`*module` receives its handle; a loaded library stays
// loaded). 1028 for a NULL out pointer or a NULL or empty name, else the
// platform's status (0 on success).
ZarnoStatus LoadModuleForLibrary(const char *name, void **module);

// Clears both callbacks of the chunk; a NULL chunk or one without state is
// left alone.
void ClearRTCHUNKEventsFromLibrary(ZarnoRTChunk *chunk);

// Binds the event "ActOnText" or "QueryLinkData" (any letter case) of the
// chunk to the module's procedure of that name, or of `procedureName` when it
// is given and not empty. A procedure the module does not export leaves the
// callback NULL. Nothing happens without a chunk, its state, a module or an
// event name, or for another event name.
void LoadRTCHUNKEventFromLibrary(ZarnoRTChunk *chunk, void *module, const char *eventName,
                                 const char *procedureName);
