/*
 * Gives each test program a private temporary tree, made before main() by a static object: a root
 * from mkdtemp, a data directory under it, and a notes.ini holding only a section header, with
 * NOTES_DATA_DIR, NOTES_INI and TMPDIR set to point at them. DataDir and IniPath return the
 * strings that object filled, MakeTempFolder adds folders beside the data directory, and
 * RemoveTestData deletes the whole root. The rest are file, path and command helpers, and a
 * decimal-comma locale built once with localedef that ScopedLocale can switch to.
 */
#include "test_env.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include "notes_standin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace vortan_test {
namespace {

// Function-local statics are built on first use, so they exist whenever EarlySetup or any later
// caller reaches them, whatever the order of static initialisation.
std::string &RootDir() {
  static std::string root;
  return root;
}

std::string &DataDirStorage() {
  static std::string dir;
  return dir;
}

std::string &IniStorage() {
  static std::string ini;
  return ini;
}

// Runs before main() so that the stand-in sees the settings on its first call,
// even from static initialisers of the test program.
struct EarlySetup {
  EarlySetup() {
    std::string base = fs::temp_directory_path().string();
    std::string pattern = base + "/vortan-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so it is handed the string's own writable buffer and
    // `made` points back into `pattern`. Without a root no test can run, so failure aborts.
    char *made = mkdtemp(pattern.data());
    if (made == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    RootDir() = made;
    DataDirStorage() = RootDir() + "/data";
    IniStorage() = DataDirStorage() + "/notes.ini";
    fs::create_directories(DataDirStorage());
    std::ofstream(IniStorage()) << "[Notes]\n";
    setenv("NOTES_DATA_DIR", DataDirStorage().c_str(), 1);
    setenv("NOTES_INI", IniStorage().c_str(), 1);
    // TMPDIR points into the root too, so temporary files of the process and of the commands it
    // starts land in the tree that RemoveTestData deletes.
    setenv("TMPDIR", RootDir().c_str(), 1);
  }
};
EarlySetup early_setup;

}  // namespace

void RemoveTestData() {
  // An empty root means setup never ran. The error_code overload keeps a failed removal from
  // throwing at teardown.
  if (RootDir().empty() || std::getenv("VORTAN_KEEP_TEST_DATA") != nullptr) return;
  std::error_code ec;
  fs::remove_all(RootDir(), ec);
}

const std::string &DataDir() { return DataDirStorage(); }
const std::string &IniPath() { return IniStorage(); }

std::string MakeTempFolder(const std::string &hint) {
  static int counter = 0;
  // The counter makes names unique within the process: two calls with hint "x" give root/x-1, then
  // root/x-2.
  std::string path = RootDir() + "/" + hint + "-" + std::to_string(++counter);
  fs::create_directories(path);
  return path;
}

bool WriteFile(const std::string &path, const std::string &bytes) {
  std::error_code ec;
  fs::path p(path);
  // A failure to make the folders is left to the open below to report.
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stand-in looks at notes.ini at most once a second; a test that has
  // just rewritten it wants its new settings at once.
  if (path == IniStorage()) NotesStandInSetIniText(nullptr, nullptr);
  // close() sets failbit when flushing fails, so this reports errors of both the write and the
  // close.
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string CorpusDir() {
  const char *env = std::getenv("VORTAN_CORPUS_DIR");
  std::error_code ec;
  // A VORTAN_CORPUS_DIR that is set is final: if it is not a directory the result is "" rather
  // than one of the built-in candidates.
  if (env != nullptr) return fs::is_directory(env, ec) ? fs::canonical(env, ec).string() : std::string();
  // The corpus sits beside the checkout; a worktree one level deeper finds it too.
  for (const char *candidate : {VORTAN_CORPUS_DIR, VORTAN_SOURCE_DIR "/../../shared/corpus"})
    if (fs::is_directory(candidate, ec)) return fs::canonical(candidate, ec).string();
  return {};
}

std::string SourceDir() { return VORTAN_SOURCE_DIR; }
std::string BinaryDir() { return VORTAN_BINARY_DIR; }

std::string Python3() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

int RunCommand(const std::string &command, std::string *output) {
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (output != nullptr) *output = text;
  // pclose gives a wait status; a command ended by a signal, or a failed pclose, yields -1. Only
  // stdout is captured, and it is stored whatever the status.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

std::string CommaLocale() {
  // The static local runs the lambda once per process, so localedef runs at most once and later
  // calls return the same name.
  static const std::string made = [] {
    const std::string folder = MakeTempFolder("locales");
    std::string source;
    for (const char *category : {"LC_CTYPE", "LC_COLLATE", "LC_TIME", "LC_MONETARY", "LC_MESSAGES"}) {
      source += std::string(category) + "\ncopy \"POSIX\"\nEND " + category + "\n";
    }
    // Only LC_NUMERIC differs from POSIX: a comma as the decimal point, no thousands separator,
    // and grouping -1 for no grouping.
    source += "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
    if (!WriteFile(folder + "/comma.src", source)) return std::string();
    // The categories left out are taken as the POSIX ones, with a warning.
    std::string output;
    // The exit status and messages of localedef are ignored; -c writes the locale despite
    // warnings, and whether it worked is judged by trying to set it.
    RunCommand("localedef -c -i '" + folder + "/comma.src' -f ANSI_X3.4-1968 '" + folder + "/comma' 2>&1", &output);
    setenv("LOCPATH", folder.c_str(), 1);
    // setlocale's returned string can be overwritten by the next call, so it is copied before
    // switching, then used to switch back.
    const std::string previous = setlocale(LC_ALL, nullptr);
    const bool comma = setlocale(LC_ALL, "comma") != nullptr && std::strcmp(localeconv()->decimal_point, ",") == 0;
    setlocale(LC_ALL, previous.c_str());
    return comma ? std::string("comma") : std::string();
  }();
  return made;
}

ScopedLocale::ScopedLocale(const std::string &name) : previous_(setlocale(LC_ALL, nullptr)) {
  // An empty name, which is what CommaLocale returns when it fails, leaves the locale untouched
  // and `ok` false.
  ok = !name.empty() && setlocale(LC_ALL, name.c_str()) != nullptr;
}

ScopedLocale::~ScopedLocale() { setlocale(LC_ALL, previous_.c_str()); }

}  // namespace vortan_test
