// The auto-install of editor resources: a request note saved in any database
// has the zip file resources of the resource database unpacked into the
// server's HTML folder and its design elements copied into its own database.
#pragma once

#include "notes_standin.h"

#pragma GCC visibility push(hidden)

namespace vortan_host {

// Walks the design notes of the resource database `resourceName`. Returns 1
// when every marked entry was installed (or passed over as already there), 0
// when the walk could not run, an archive or design element failed, or a
// file resource marked for the install had no file data or was no zip
// archive; the caller titles the request "Vortan AutoUpdate Complete" or
// "... Incomplete".
int AutoUpdateFromResourceDB(NotesHandle db, NotesHandle note, const char *resourceName, bool replace);

}  // namespace vortan_host

#pragma GCC visibility pop
