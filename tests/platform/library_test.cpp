#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "notes_standin.h"
#include "test_env.h"

namespace {

using FilterEntry = NotesStatus (*)(void *, uint16_t, void *, const char *, const char *);

// File name of the built test module; the bare name "standin_test_module" is expected to resolve
// to this file in BinaryDir when nothing in the data directory loads first.
const std::string kModuleFile = "libstandin_test_module.so";

// Returns the path of the shared object holding symbol, found through dladdr. A null symbol, an
// address dladdr cannot place or a missing file name all give an empty string, so a failed lookup
// never equals an expected path.
std::string LoadedFrom(void *symbol) {
  Dl_info info;
  if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

TEST(Library, LoadsByNameBesideTheStandIn) {
  void *module = nullptr;
  void *entry = nullptr;
  // Ordinal 0 asks for the module's entry point; status 0 means success.
  ASSERT_EQ(NotesLoadLibrary("standin_test_module", 0, &module, &entry), 0);
  ASSERT_NE(module, nullptr);
  ASSERT_NE(entry, nullptr);
  auto run = reinterpret_cast<FilterEntry>(entry);
  // Calling through the typed pointer shows the entry is live code in the module; for the uint16_t
  // argument 7 the test expects 107.
  EXPECT_EQ(run(nullptr, 7, module, "arg", "file"), 107);
  // Symbols are looked up in the module itself.
  EXPECT_EQ(dlsym(module, "MainEntryPoint"), entry);
  // The bare name must resolve to the built module in BinaryDir, with the "lib" prefix and ".so"
  // suffix added by the search.
  EXPECT_EQ(LoadedFrom(entry), vortan_test::BinaryDir() + "/" + kModuleFile);

  // A module's own status texts come first; others fall back to the stand-in's.
  char text[64];
  // 0x1234 is a status the module gives its own text for; the returned length excludes the NUL.
  uint16_t length = NotesGetStatusText(module, 0x1234, text, sizeof text);
  EXPECT_EQ(std::string(text, length), "Filter could not read the file");
  length = NotesGetStatusText(module, NOTES_ERR_LIBRARY, text, sizeof text);
  EXPECT_EQ(std::string(text, length), "Library or entry point cannot be loaded");
  NotesUnloadLibrary(module);
}

TEST(Library, PathsAndSearchOrder) {
  std::string built = vortan_test::BinaryDir() + "/" + kModuleFile;
  // A path with a separator is used as given, with '\' accepted.
  std::string backslashed = built;
  // Every '/' becomes '\\', so the whole path uses the other separator and must still load as
  // given.
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  void *module = nullptr;
  void *entry = nullptr;
  ASSERT_EQ(NotesLoadLibrary(backslashed.c_str(), 0, &module, &entry), 0);
  EXPECT_NE(entry, nullptr);
  NotesUnloadLibrary(module);

  // The data directory comes before the stand-in's folder: "name.so" there wins.
  std::string copy = vortan_test::DataDir() + "/standin_test_module.so";
  // overwrite_existing keeps this step repeatable if an earlier run left the copy behind.
  std::filesystem::copy_file(built, copy, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(NotesLoadLibrary("standin_test_module", 0, &module, &entry), 0);
  EXPECT_EQ(LoadedFrom(entry), copy);
  NotesUnloadLibrary(module);
  // The copy is removed so later loads of the bare name reach the built module again.
  std::filesystem::remove(copy);

  // A file that is no library is passed over for the next candidate.
  ASSERT_TRUE(vortan_test::WriteFile(vortan_test::DataDir() + "/standin_test_module", "not a library"));
  // The extensionless file in the data directory is tried but fails to load, so the search goes on
  // and ends at the built module instead of returning an error.
  ASSERT_EQ(NotesLoadLibrary("standin_test_module", 0, &module, &entry), 0);
  EXPECT_EQ(LoadedFrom(entry), built);
  NotesUnloadLibrary(module);
  std::filesystem::remove(vortan_test::DataDir() + "/standin_test_module");
}

TEST(Library, EntryIsOptional) {
  void *module = nullptr;
  // entry starts non-null so the test can see the loader clear it when no entry exists.
  void *entry = reinterpret_cast<void *>(&LoadedFrom);
  // The stand-in itself has no MainEntryPoint: not an error.
  ASSERT_EQ(NotesLoadLibrary("notesstandin", 0, &module, &entry), 0);
  EXPECT_NE(module, nullptr);
  EXPECT_EQ(entry, nullptr);
  NotesUnloadLibrary(module);
  // Ordinals other than 0 name no entry.
  entry = reinterpret_cast<void *>(&LoadedFrom);
  // With ordinal 5 the module still loads and status is 0; only the entry output is set to null.
  ASSERT_EQ(NotesLoadLibrary("standin_test_module", 5, &module, &entry), 0);
  EXPECT_EQ(entry, nullptr);
  NotesUnloadLibrary(module);
  // A null entry output is accepted by a caller that only wants the module.
  ASSERT_EQ(NotesLoadLibrary("standin_test_module", 0, &module, nullptr), 0);
  NotesUnloadLibrary(module);
}

TEST(Library, Failures) {
  std::vector<std::string> lines;
  // The sink appends each log line to the vector passed as context; with StandInTrace set to "1",
  // failed loads are logged through it.
  NotesStandInSetLogSink([](void *context, const char *line) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(line);
  }, &lines);
  NotesStandInSetIniText("StandInTrace", "1");
  // Non-null sentinels show that a failed load clears both outputs.
  void *module = reinterpret_cast<void *>(1);
  void *entry = reinterpret_cast<void *>(1);
  EXPECT_EQ(NotesLoadLibrary("no_such_library_anywhere", 0, &module, &entry), NOTES_ERR_LIBRARY);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(entry, nullptr);
  // A "broken.so" that is no library is found by name but cannot load, so it is reported as
  // NOTES_ERR_LIBRARY like a missing one.
  ASSERT_TRUE(vortan_test::WriteFile(vortan_test::DataDir() + "/broken.so", "not a library"));
  EXPECT_EQ(NotesLoadLibrary("broken", 0, &module, &entry), NOTES_ERR_LIBRARY);
  EXPECT_EQ(NotesLoadLibrary((vortan_test::DataDir() + "/missing/lib.so").c_str(), 0, &module, &entry),
            NOTES_ERR_LIBRARY);
  // Trace and sink are reset before checking, so later log lines are not written into this local
  // vector once it is gone.
  NotesStandInSetIniText("StandInTrace", nullptr);
  NotesStandInSetLogSink(nullptr, nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("no_such_library_anywhere"), std::string::npos);

  // Argument errors are told apart from load failures, and unloading a null module must be
  // harmless.
  EXPECT_EQ(NotesLoadLibrary(nullptr, 0, &module, &entry), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesLoadLibrary("", 0, &module, &entry), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesLoadLibrary("standin_test_module", 0, nullptr, &entry), NOTES_ERR_ARGUMENT);
  NotesUnloadLibrary(nullptr);
}

}  // namespace
