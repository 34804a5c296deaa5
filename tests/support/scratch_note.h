// A note of a new database in the program's data directory, for the
// programs that run the engine outside a test (benchmarks, fuzz targets).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "notes_standin.h"
#include "test_env.h"

namespace vortan_test {

class ScratchNote {
 public:
  ScratchNote() {
    static int counter = 0;
    path_ = "scratch" + std::to_string(++counter) + ".nsf";
    if (NotesStandInCreateDatabase(path_.c_str(), "Scratch") != 0 || NotesOpenDatabase(path_.c_str(), &db_) != 0 ||
        NotesCreateNote(db_, &note_) != 0)
      std::fprintf(stderr, "cannot create a scratch note in %s\n", path_.c_str());
  }
  ~ScratchNote() {
    if (note_ != 0) NotesCloseNote(note_);
    if (db_ != 0) {
      NotesCloseDatabase(db_);
      std::remove((DataDir() + "/" + path_).c_str());
    }
  }
  ScratchNote(const ScratchNote &) = delete;
  ScratchNote &operator=(const ScratchNote &) = delete;
  NotesHandle note() const { return note_; }
  // Replaces the note by a new, empty one of the same database. The
  // platform keeps the values of deleted items until their note is closed,
  // so a program that rewrites items many thousand times renews its note.
  void Renew() {
    if (note_ != 0) NotesCloseNote(note_);
    note_ = 0;
    if (db_ == 0 || NotesCreateNote(db_, &note_) != 0) std::fprintf(stderr, "cannot renew the scratch note\n");
  }
  // Removes every item of the name.
  void Clear(const char *name) const {
    while (NotesDeleteItem(note_, name, static_cast<uint16_t>(std::strlen(name))) == 0) {
    }
  }

 private:
  std::string path_;
  NotesHandle db_ = 0;
  NotesHandle note_ = 0;
};

}  // namespace vortan_test
