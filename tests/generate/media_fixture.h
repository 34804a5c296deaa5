// A database with one note for the media tests, and the helpers they share:
// bytes of a known pattern and Python's view of them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "corvel/session.h"
#include "notes_standin.h"
#include "test_env.h"

namespace vortan_test {

inline std::string PatternBytes(size_t size, unsigned seed = 7) {
  std::string data(size, '\0');
  uint32_t value = seed;
  for (size_t i = 0; i < size; ++i) {
    value = value * 1103515245u + 12345u;
    data[i] = static_cast<char>(value >> 16);
  }
  return data;
}

// Runs a Python snippet with the given file as sys.argv[1]; its stdout.
inline std::string Python(const std::string &script, const std::string &argument, int *status = nullptr) {
  const std::string folder = MakeTempFolder("py");
  WriteFile(folder + "/script.py", script);
  std::string output;
  const int result = RunCommand("python3 " + folder + "/script.py '" + argument + "'", &output);
  if (status != nullptr) *status = result;
  return output;
}

class MediaDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    path = "media" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path.c_str(), "Media"), 0);
    ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
  }
  void TearDown() override {
    if (note != 0) NotesCloseNote(note);
    if (db != 0) NotesCloseDatabase(db);
  }

  LSXLsiSession session;
  std::string path;
  NotesHandle db = 0;
  NotesHandle note = 0;
};

}  // namespace vortan_test
