// Test environment shared by every test program: each program runs against
// its own temporary data directory and notes.ini, created before the first
// test and removed after the last.
#pragma once

#include <string>

namespace vortan_test {

// Removes the program's temporary folders (kept when VORTAN_KEEP_TEST_DATA is
// set); test programs do so after their last test, benchmarks and fuzz
// targets at exit.
void RemoveTestData();

// Absolute path of this program's data directory (NOTES_DATA_DIR).
const std::string &DataDir();

// Absolute path of this program's notes.ini (NOTES_INI).
const std::string &IniPath();

// A fresh, empty folder below the data directory's parent, unique per call.
std::string MakeTempFolder(const std::string &hint);

// Writes text into a file, creating folders as needed; returns false on failure.
bool WriteFile(const std::string &path, const std::string &bytes);

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string &path);

// The real-world corpus folder, or "" when it is absent (tests then skip).
std::string CorpusDir();

// Folders of the source tree and of the build's binaries.
std::string SourceDir();
std::string BinaryDir();

// The command that runs Debian's Python interpreter (the one with html5lib),
// or whatever "python3" the path finds when it is absent.
std::string Python3();

// Runs a shell command, returning its exit status and capturing stdout.
int RunCommand(const std::string &command, std::string *output);

// The name of a locale that writes a decimal comma and is otherwise the POSIX
// one, made once for the program with localedef in a folder of its own that
// LOCPATH names; "" when this machine cannot make one (localedef and the
// locale sources of the locales package are needed).
std::string CommaLocale();

// Sets the process's locale for its lifetime (all categories) and puts the
// one before it back; `ok` tells whether the locale could be set.
class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string &name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale &) = delete;
  ScopedLocale &operator=(const ScopedLocale &) = delete;
  bool ok = false;

 private:
  std::string previous_;
};

}  // namespace vortan_test
