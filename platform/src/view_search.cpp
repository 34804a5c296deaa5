// NotesSearchDatabase: every stored note of the asked classes, with the
// formula's verdict in its match record.
#include "view.h"

#include <cstring>

namespace standin {
namespace {

// Search match record, 52 bytes: 0 UNID, 16 DWORD note id, 20 DWORD
// sequence, 24 NotesTime modified, 32 WORD note class, 34 NotesTime created,
// 42 eight zero bytes, 50 BYTE match flags, 51 BYTE 0.
constexpr size_t kMatchRecordSize = 52;
// The only bit set in byte 50 of a match record, for a note the formula selects.
constexpr uint8_t kMatchSelected = 0x01;

// Little-endian writers at a byte offset into a match record.
void Put32(unsigned char *p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

void Put16(unsigned char *p, size_t at, uint16_t v) {
  p[at] = static_cast<unsigned char>(v & 0xFF);
  p[at + 1] = static_cast<unsigned char>(v >> 8);
}

void PutTime(unsigned char *p, size_t at, const NotesTime &t) {
  Put32(p, at, t.low);
  Put32(p, at + 4, t.high);
}

void FillMatchRecord(const StoredNote &note, bool selected, unsigned char *record) {
  // Clearing first leaves the eight bytes at 42 and byte 51 zero.
  std::memset(record, 0, kMatchRecordSize);
  Put32(record, 0, note.unid.fileLow);
  Put32(record, 4, note.unid.fileHigh);
  Put32(record, 8, note.unid.noteLow);
  Put32(record, 12, note.unid.noteHigh);
  Put32(record, 16, note.id);
  Put32(record, 20, note.sequence);
  PutTime(record, 24, note.modified);
  Put16(record, 32, note.noteClass);
  PutTime(record, 34, note.created);
  record[50] = selected ? kMatchSelected : 0;
}

class OpenedNote {
 public:
  ~OpenedNote() {
    if (handle != 0) NotesCloseNote(handle);
  }
  NotesHandle handle = 0;
};

NotesStatus Search(NotesHandle db, const void *compiled, uint16_t classMask, const NotesTime *since,
                   NotesSearchCallback callback, void *context) {
  formula::ProgramPtr program;
  // A null formula selects every note; failing to decode or parse gives NOTES_ERR_FORMULA_DATA,
  // and the parse status itself is dropped.
  if (compiled != nullptr) {
    std::string_view source;
    formula::CompileError error;
    if (!formula::DecodeSource(compiled, &source) || !(program = formula::Parse(source, &error)))
      return NOTES_ERR_FORMULA_DATA;
  }
  std::vector<StoredNote> notes;
  NotesStatus status = ListStoredNotes(db, &notes);
  if (status != 0) return status;
  StandInEnvironment env;
  for (const StoredNote &stored : notes) {
    // The note class must share a bit with classMask, so a mask of 0 reports nothing; profile
    // notes are never reported.
    if (stored.profile || (stored.noteClass & classMask) == 0) continue;
    // Strictly later only: a note modified exactly at since is left out.
    if (since != nullptr && !TimeAfter(stored.modified, *since)) continue;
    OpenedNote note;
    if (NotesStandInOpenNoteQuiet(db, stored.id, &note.handle) != 0) continue;  // deleted meanwhile
    // Unselected notes are still passed to the callback, with match flags 0.
    bool selected = true;
    if (program) {
      NoteItemSource items(note.handle);
      formula::Outcome outcome = formula::Evaluate(*program, items, env);
      selected = outcome.status == 0 && outcome.matches;  // an evaluation error selects nothing
    }
    unsigned char record[kMatchRecordSize];
    FillMatchRecord(stored, selected, record);
    // The summary is built even when there is no callback.
    std::string summary = BuildSummary(note.handle);
    if (callback != nullptr) {
      // A nonzero callback result stops the search and becomes its status.
      status = callback(context, record, summary.data());
      if (status != 0) return status;
    }
  }
  return 0;
}

}  // namespace
}  // namespace standin

using namespace standin;

NOTES_API NotesStatus NotesSearchDatabase(NotesHandle db, const void *formula, const char *, uint16_t,
                                          uint16_t noteClassMask, const NotesTime *since,
                                          NotesSearchCallback callback, void *context, NotesTime *until) {
  Guard guard(GlobalMutex());
  NotesStatus status;
  try {
    status = Search(db, formula, noteClassMask, since, callback, context);
  } catch (const std::bad_alloc &) {
    status = NOTES_ERR_NO_MEMORY;
  }
  // until gets the time after the search ends, on success and on failure alike.
  if (until != nullptr) NotesGetCurrentTime(until);
  return Trace("NotesSearchDatabase", status);
}
