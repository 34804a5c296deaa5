// Design notes found by title and design-flag pattern, and profile notes.
#include "note.h"

#include <cstring>
#include <string>
#include <vector>

using namespace standin;

namespace {

// Strips spaces only; tabs stay, and a text made only of spaces becomes empty.
std::string Trim(const std::string &text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The 16-bit casts are only reached through TitleMatches, which rejects lengths over 0xFFFF first,
// so they cannot wrap.
bool SameName(const std::string &a, const char *b, size_t bLength) {
  // Option 1: accent-sensitive, case-insensitive.
  return NotesCompareText(a.data(), static_cast<uint16_t>(a.size()), b, static_cast<uint16_t>(bLength), 1, 0) == 0;
}

// A name matches the whole title or one of its '|'-separated aliases.
bool TitleMatches(const std::string &title, const char *name) {
  size_t nameLength = std::strlen(name);
  if (title.size() > 0xFFFF || nameLength > 0xFFFF) return false;
  // The whole title is tried first, so a name containing '|' can still match the title exactly.
  if (SameName(title, name, nameLength)) return true;
  size_t start = 0;
  // The loop condition is <= so that a trailing '|' yields one last empty segment. For "Main View
  // | MV", the segments "Main View" and "MV" are compared after trimming. Setting start past the
  // end stops the loop.
  while (start <= title.size()) {
    size_t bar = title.find('|', start);
    if (bar == std::string::npos) bar = title.size();
    if (SameName(Trim(title.substr(start, bar - start)), name, nameLength)) return true;
    start = bar + 1;
  }
  return false;
}

bool IsMode(char c) { return c == '+' || c == '-' || c == '*'; }

}  // namespace

namespace standin {

// Design-flag patterns: "*" alone matches everything; otherwise '(' and ')'
// are ignored and the rest is groups of a mode character and the characters
// up to the next mode character: '+' at least one of them is in the flags
// (an empty group sets no condition), '-' none of them is, '*' all of them
// are. Characters before the first mode character are ignored.
bool DesignFlagsMatch(const std::string &flags, const char *pattern) {
  // A null pattern places no condition on the flags.
  if (pattern == nullptr) return true;
  std::string p;
  for (const char *c = pattern; *c != '\0'; ++c)
    if (*c != '(' && *c != ')') p.push_back(*c);
  if (std::strcmp(pattern, "*") == 0) return true;
  size_t pos = 0;
  while (pos < p.size() && !IsMode(p[pos])) ++pos;
  // Worked example: flags "Pw" with pattern "+P-X" passes, because P is present and X is absent.
  // Pattern "*PQ" fails, because only 1 of its 2 characters is present.
  while (pos < p.size()) {
    char mode = p[pos++];
    size_t end = pos;
    while (end < p.size() && !IsMode(p[end])) ++end;
    std::string group = p.substr(pos, end - pos);
    pos = end;
    size_t present = 0;
    for (char c : group)
      if (flags.find(c) != std::string::npos) ++present;
    if (mode == '+' && !group.empty() && present == 0) return false;
    if (mode == '-' && present > 0) return false;
    if (mode == '*' && present != group.size()) return false;
  }
  return true;
}

}  // namespace standin

namespace {

// Profile notes and notes of other classes are skipped. NotesFindDesignNoteByTitle passes
// usePattern false, so it matches on class and title alone.
NotesStatus FindDesign(const char *operation, NotesHandle db, const char *name, uint16_t noteClass,
                       const char *pattern, bool usePattern, NotesNoteId *id) {
  Guard guard(GlobalMutex());
  if (name == nullptr || id == nullptr) return Trace(operation, NOTES_ERR_ARGUMENT);
  std::vector<StoredNote> notes;
  NotesStatus status = ListStoredNotes(db, &notes);
  if (status != 0) return Trace(operation, status);
  // Notes come in note-id order, so the first match is the lowest id.
  for (const StoredNote &note : notes) {
    if (note.profile || note.noteClass != noteClass) continue;
    if (!TitleMatches(note.title, name)) continue;
    if (usePattern && !DesignFlagsMatch(note.designFlags, pattern)) continue;
    *id = note.id;
    return 0;
  }
  return NOTES_ERR_NOT_FOUND;
}

}  // namespace

extern "C" {

NOTES_API NotesStatus NotesFindDesignNote(NotesHandle db, const char *name, uint16_t noteClass, const char *pattern,
                                          NotesNoteId *id) {
  return FindDesign("NotesFindDesignNote", db, name, noteClass, pattern, true, id);
}

NOTES_API NotesStatus NotesFindDesignNoteByTitle(NotesHandle db, const char *title, uint16_t noteClass,
                                                 NotesNoteId *id) {
  return FindDesign("NotesFindDesignNoteByTitle", db, title, noteClass, nullptr, false, id);
}

// Only checks that the note handle is open; nothing is changed.
NOTES_API NotesStatus NotesPrepareDesignNote(NotesHandle note) {
  Guard guard(GlobalMutex());
  return FindNote(note) != nullptr ? 0 : Trace("NotesPrepareDesignNote", NOTES_ERR_INVALID_HANDLE);
}

// The third argument is ignored; a note of the document class is refused with NOT_DESIGN, and any
// other class is accepted.
NOTES_API NotesStatus NotesFinishDesignNote(NotesHandle db, NotesHandle note, uint32_t) {
  Guard guard(GlobalMutex());
  Note *open = FindNote(note);
  if (open == nullptr || FindDatabase(db) == nullptr) return Trace("NotesFinishDesignNote", NOTES_ERR_INVALID_HANDLE);
  return open->noteClass == NOTES_CLASS_DOCUMENT ? Trace("NotesFinishDesignNote", NOTES_ERR_NOT_DESIGN) : 0;
}

NOTES_API NotesStatus NotesDeleteProfileNote(NotesHandle db, const char *profileName, uint16_t nameLength,
                                             const char *userName, uint16_t userNameLength) {
  Guard guard(GlobalMutex());
  DatabaseRef database = FindDatabase(db);
  if (database == nullptr) return Trace("NotesDeleteProfileNote", NOTES_ERR_INVALID_HANDLE);
  // A null user name is allowed only with length 0, and then stands for the empty user.
  if (profileName == nullptr || (userName == nullptr && userNameLength > 0))
    return Trace("NotesDeleteProfileNote", NOTES_ERR_ARGUMENT);
  std::string name(profileName, nameLength);
  std::string user = userName != nullptr ? std::string(userName, userNameLength) : std::string();
  // Every profile row is read and compared with NameEquals here instead of in SQL; matching ids
  // are gathered first and deleted in one call after the scan.
  Statement rows(database->conn, "SELECT note_id, profile_name, profile_user FROM notes WHERE profile_name IS NOT NULL");
  if (!rows.ok()) return Trace("NotesDeleteProfileNote", NOTES_ERR_DB_IO);
  std::vector<NotesNoteId> ids;
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    if (NameEquals(rows.Blob(1), name) && NameEquals(rows.Blob(2), user))
      ids.push_back(static_cast<NotesNoteId>(rows.Int(0)));
  }
  // A step ending in anything other than SQLITE_DONE is an I/O error, and nothing is deleted.
  if (rc != SQLITE_DONE) return Trace("NotesDeleteProfileNote", NOTES_ERR_DB_IO);
  // No matching profile note is its own error, NOTE_NOT_FOUND, unlike design look-ups, which
  // report NOT_FOUND.
  if (ids.empty()) return Trace("NotesDeleteProfileNote", NOTES_ERR_NOTE_NOT_FOUND);
  return Trace("NotesDeleteProfileNote", DeleteNotes(*database, ids));
}

}  // extern "C"
