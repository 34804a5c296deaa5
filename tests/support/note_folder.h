// The folder a rendering gives a note's own files beside the page: the note's
// universal id in lower-case hex.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>

#include "notes_standin.h"

namespace vortan_test {

inline std::string NoteFolder(NotesHandle note) {
  NotesOid oid = {};
  NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
  char text[33];
  std::snprintf(text, sizeof text, "%08" PRIx32 "%08" PRIx32 "%08" PRIx32 "%08" PRIx32, oid.unid.fileHigh,
                oid.unid.fileLow, oid.unid.noteHigh, oid.unid.noteLow);
  return text;
}

}  // namespace vortan_test
