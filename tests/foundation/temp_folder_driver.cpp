// A small program for the leftovers test: a process of its own that makes its
// private temporary folder, as the first engine call needing one does, and
// prints its path. The folder goes when the program ends.
//
// The data folder and notes.ini come from NOTES_DATA_DIR and NOTES_INI, the
// temporary base from notes.ini or TEMP, TMP, TMPDIR. Exit status: 0 made;
// 1 it could not be made.
#include <cstdio>

#include "corvel/file_paths.h"

int main() {
  const char *folder = TempFolderText(nullptr);
  if (folder == nullptr) return 1;
  std::printf("%s\n", folder);
  return 0;
}
