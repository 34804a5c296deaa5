// The entry points of both libraries, called directly: vortanapi's
// MainEntryPoint fills the client's hook vector only in the client (and
// fails there when it is given none), and vortanem's MainEntryPoint runs
// once per process.
// labels: hosts entry
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "notes_standin.h"
#include "test_env.h"

namespace {

std::vector<std::string> g_lines;

void CollectLine(void *, const char *line) { g_lines.emplace_back(line); }

bool Logged(const std::string &text) {
  for (const std::string &line : g_lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// A library of the build, loaded for one test.
class Library {
 public:
  explicit Library(const char *name) {
    const std::string path = vortan_test::BinaryDir() + "/" + name;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~Library() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  template <typename F>
  F Entry(const char *name) const {
    return handle_ != nullptr ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
  }
  bool loaded() const { return handle_ != nullptr; }

 private:
  void *handle_ = nullptr;
};

using DriverEntry = NotesStatus (*)(NotesHookVector *);
using AddinEntry = NotesStatus (*)(void);

class EntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    NotesStandInSetLogSink(&CollectLine, nullptr);
  }
  void TearDown() override {
    NotesStandInStopTask();
    NotesStandInSetLogSink(nullptr, nullptr);
  }
};

TEST_F(EntryPoints, ClientDriverStaysPassiveOutsideTheClient) {
  ASSERT_EQ(NotesStandInStartTask("server"), 0);
  Library library("libvortanapi.so");
  ASSERT_TRUE(library.loaded()) << dlerror();
  auto entry = library.Entry<DriverEntry>("MainEntryPoint");
  ASSERT_NE(entry, nullptr);
  NotesHookVector vector{};
  vector.size = sizeof vector;
  EXPECT_EQ(entry(&vector), 0);
  EXPECT_EQ(vector.Term, nullptr);
  EXPECT_EQ(vector.NoteOpen, nullptr);
  EXPECT_EQ(vector.NoteUpdate, nullptr);
  EXPECT_EQ(vector.DbStampNotes, nullptr);
  EXPECT_FALSE(Logged("Vortan (client)"));
}

TEST_F(EntryPoints, ClientDriverFillsTheVectorInTheClient) {
  ASSERT_EQ(NotesStandInStartTask("notes"), 0);
  Library library("libvortanapi.so");
  ASSERT_TRUE(library.loaded()) << dlerror();
  auto entry = library.Entry<DriverEntry>("MainEntryPoint");
  ASSERT_NE(entry, nullptr);
  // With no vector to fill the driver would convert nothing: no success.
  EXPECT_EQ(entry(nullptr), NOTES_ERR_ARGUMENT);
  NotesHookVector vector{};
  vector.size = sizeof vector;
  EXPECT_EQ(entry(&vector), 0);
  EXPECT_EQ(vector.size, sizeof vector);
  EXPECT_EQ(vector.driverContext, nullptr);
  ASSERT_NE(vector.Term, nullptr);
  ASSERT_NE(vector.NoteOpen, nullptr);
  ASSERT_NE(vector.NoteUpdate, nullptr);
  ASSERT_NE(vector.DbStampNotes, nullptr);
  EXPECT_TRUE(Logged("Vortan (client): Loaded into 'Notes' process"));
  EXPECT_EQ(vector.DbStampNotes(&vector, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0), 0);
  // Bit 15 of the update flags: nothing is done.
  uint16_t flags = 0x8000;
  EXPECT_EQ(vector.NoteUpdate(&vector, nullptr, nullptr, 0, 0, 0, &flags), 0);
  // No database or note: not enabled, 0.
  EXPECT_EQ(vector.NoteOpen(&vector, nullptr, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(vector.Term(&vector), 0);
  EXPECT_EQ(vector.Term(&vector), 0);  // without a session
}

TEST_F(EntryPoints, ServerAddinStartsOncePerProcess) {
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  Library library("libvortanem.so");
  ASSERT_TRUE(library.loaded()) << dlerror();
  auto entry = library.Entry<AddinEntry>("MainEntryPoint");
  auto handler = library.Entry<NotesEMHandler>("EMHandlerProc");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(entry(), 0);
  EXPECT_TRUE(Logged("Vortan Version 2.1"));
  g_lines.clear();
  EXPECT_EQ(entry(), 0);
  EXPECT_FALSE(Logged("Vortan Version"));

  // Every path of the handler answers 725.
  uintptr_t args[6] = {};
  NotesEMRecord records[] = {
      {5, 1, 0, args},    // after an open, but no note
      {5, 0, 0, args},    // before an open
      {10, 1, 3080, args},  // a failed open
      {64, 1, 0, args},
      {47, 1, 0, args},   // after an update
      {47, 0, 0, args},   // before an update of note 0
      {102, 0, 0, args},
      {99, 1, 0, args},   // an event the host does not handle
  };
  NotesHandle none = 0;
  args[3] = reinterpret_cast<uintptr_t>(&none);
  args[5] = reinterpret_cast<uintptr_t>(&none);
  for (NotesEMRecord &record : records) {
    EXPECT_EQ(handler(&record), 725) << "event " << record.eventId;
  }
  EXPECT_EQ(handler(nullptr), 725);
}

}  // namespace
