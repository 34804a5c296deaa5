// A small program for the end-to-end copy test: copies a rich-text item with
// ZarnoRTItem::CopyBackend between notes of the stand-in's databases, and
// embeds an object into a note (which notesdb cannot do). The notes are saved
// afterwards; notesdb inspects them.
//
//   copy_driver copy SOURCE_DB SOURCE_NOTE SOURCE_ITEM TARGET_DB TARGET_NOTE TARGET_ITEM
//   copy_driver embed DB NOTE PATH OBJECT_NAME
//   copy_driver extract DB NOTE ATTACHMENT_NAME PATH
//
// The data folder and notes.ini come from NOTES_DATA_DIR and NOTES_INI.
// Exit status: 0 done; 1 a failure (its status on standard error); 2 usage.
#include <notes_standin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvel/rt_item.h"
#include "corvel/session.h"

namespace {

// An open note of an open database, closed when it goes.
struct OpenNote {
  NotesHandle db = 0;
  NotesHandle note = 0;
  NotesStatus status = 0;
  OpenNote(const char *path, const char *id) {
    status = NotesOpenDatabase(path, &db);
    if (status == 0) status = NotesOpenNote(db, static_cast<NotesNoteId>(std::strtoul(id, nullptr, 0)), 0, &note);
  }
  ~OpenNote() {
    if (note != 0) NotesCloseNote(note);
    if (db != 0) NotesCloseDatabase(db);
  }
  OpenNote(const OpenNote &) = delete;
  OpenNote &operator=(const OpenNote &) = delete;
};

int Failed(const char *step, unsigned status) {
  std::fprintf(stderr, "copy_driver: %s: status %u\n", step, status);
  return 1;
}

int Copy(char **argv) {
  OpenNote source(argv[0], argv[1]);
  if (source.status != 0) return Failed("open source", source.status);
  // A note of the source's own database is opened through its handle, as the
  // platform hands it to the engine.
  OpenNote target(argv[3], argv[4]);
  if (target.status != 0) return Failed("open target", target.status);
  LSXLsiSession session;
  ZarnoRTItem item(&session);
  ZarnoStatus status = item.ConnectBackend(source.note, argv[2], 0);
  if (status != 0) return Failed("connect", status);
  status = item.CopyBackend(target.note, argv[5], 1);
  if (status != 0) return Failed("copy", status);
  const NotesStatus saved = NotesUpdateNote(target.note, 0);
  return saved == 0 ? 0 : Failed("save", saved);
}

int Embed(char **argv) {
  OpenNote note(argv[0], argv[1]);
  if (note.status != 0) return Failed("open", note.status);
  const char info[16] = {1, 2, 3};
  NotesStatus status =
      NotesCreateEmbeddedObject(note.note, argv[2], argv[3], 1, "sheet.xls", "Body", info, 7, 1, 0, 0);
  if (status == 0) status = NotesUpdateNote(note.note, 0);
  return status == 0 ? 0 : Failed("embed", status);
}

// The attachment of that name ("$FILE" values: type word, file object of 36
// bytes whose name length is at 6, the name) extracted into a file.
int Extract(char **argv) {
  OpenNote note(argv[0], argv[1]);
  if (note.status != 0) return Failed("open", note.status);
  const std::string wanted = argv[2];
  NotesBlockRef item = {}, value = {};
  uint32_t length = 0;
  NotesStatus status = NotesFindItem(note.note, "$FILE", 5, &item, nullptr, &value, &length);
  while (status == 0) {
    const char *bytes = static_cast<const char *>(NotesLockMemory(value.pool)) + value.block;
    std::string name;
    if (length >= 2 + 36) {
      const size_t nameLength = static_cast<uint8_t>(bytes[2 + 6]) | static_cast<uint8_t>(bytes[2 + 7]) << 8;
      name.assign(bytes + 2 + 36, std::min<size_t>(nameLength, length - 2 - 36));
    }
    NotesUnlockMemory(value.pool);
    if (name == wanted) {
      status = NotesExtractFile(note.note, item, argv[3], nullptr);
      return status == 0 ? 0 : Failed("extract", status);
    }
    status = NotesFindNextItem(note.note, item, "$FILE", 5, &item, nullptr, &value, &length);
  }
  return Failed("no attachment of that name", status);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 8 && std::strcmp(argv[1], "copy") == 0) return Copy(argv + 2);
  if (argc == 6 && std::strcmp(argv[1], "embed") == 0) return Embed(argv + 2);
  if (argc == 6 && std::strcmp(argv[1], "extract") == 0) return Extract(argv + 2);
  std::fprintf(stderr,
               "usage: copy_driver copy SOURCE_DB SOURCE_NOTE SOURCE_ITEM TARGET_DB TARGET_NOTE TARGET_ITEM\n"
               "       copy_driver embed DB NOTE PATH OBJECT_NAME\n"
               "       copy_driver extract DB NOTE ATTACHMENT_NAME PATH\n");
  return 2;
}
