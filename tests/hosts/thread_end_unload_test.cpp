// A thread that saved through a host library ends while a stop of its task
// unloads that library: held in its thread-end work (the test setting
// VortanTestThreadEndDelay), as a busy machine may hold it, it must finish
// that work in code that is still mapped, the stop waiting for it, and the
// library is gone once the stop returns. The web task's add-in, the client's
// driver, and both in one process. This program loads the host libraries
// only through the platform's tasks, so that each stop really unloads them.
// labels: hosts concurrent foundation platform process_locks
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser_saves.h"
#include "notes_standin.h"
#include "test_env.h"
#include "waiting_log.h"

namespace {

constexpr char kImport[] = "_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t";

struct Case {
  const char *name;
  const char *task;
  // The notes.ini settings of the task, each with its value; a library's is
  // its file name in the build.
  std::vector<std::pair<const char *, std::string>> settings;
  std::vector<std::string> libraries;
  const char *imported;  // the marker of the post once converted
};

TEST(ThreadEnd, AThreadThatEndsWhileAStopUnloadsItsLibraryRunsNoCodeOfTheLibrary) {
  vortan_test::Watchdog watchdog("ThreadEnd.AThreadThatEndsWhileAStopUnloadsItsLibraryRunsNoCodeOfTheLibrary", 600);
  const std::string server = vortan_test::BinaryDir() + "/libvortanem.so";
  const std::string client = vortan_test::BinaryDir() + "/libvortanapi.so";
  const Case cases[] = {
      {"web task", "http", {{"EXTMGR_ADDINS", server}}, {server}, "Web-Server"},
      {"client", "notes", {{"NOTE_HOOK_DRIVERS", client}}, {client}, "Web-Client"},
      // The add-in converts the save first; the driver then sees a rendering
      // marker and renders the HTML field again.
      {"both libraries in the client",
       "notes",
       {{"EXTMGR_ADDINS", server}, {"NOTE_HOOK_DRIVERS", client}, {"VortanServerTasks", "notes"}},
       {server, client},
       "Notes-Client"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &library : c.libraries) {
      ASSERT_FALSE(hosts_test::LibraryLoaded(library))
          << "something else holds " << library << ": the stop would unload nothing";
    }
    NotesHandle db = 0;
    std::vector<NotesNoteId> ids;
    std::vector<uint8_t> storedOld;
    hosts_test::StoreOldDocuments(&db, &ids, 1, &storedOld);
    if (HasFatalFailure()) return;
    for (const auto &[setting, value] : c.settings) NotesStandInSetIniText(setting, value.c_str());
    NotesStandInSetIniText("VortanTestThreadEndDelay", "300");
    ASSERT_EQ(NotesStandInStartTask(c.task), 0);
    bool engine = true;
    for (const std::string &library : c.libraries) {
      engine = engine && hosts_test::LibraryExports(library, {kImport});
    }
    if (!engine) {
      NotesStandInStopTask();
      NotesCloseDatabase(db);
      GTEST_SKIP() << "the HTML import is not in this build";
    }

    vortan_test::WaitingLog log;
    NotesStatus saved = 1;
    // Its save takes what the engine keeps for the thread; its end gives
    // that back in the library's engine.
    std::thread saver([&] { saved = hosts_test::SaveFromBrowser(db, ids[0], 0); });
    const bool held = log.WaitFor("a thread's end is held", std::chrono::seconds(120));
    EXPECT_TRUE(held) << "the saving thread's end called into no host library\n" << log.All();
    // While it is held there. Before, the stop unloaded the library under
    // it, and the thread went on in unmapped code (SIGSEGV).
    NotesStandInStopTask();
    for (const std::string &library : c.libraries) {
      EXPECT_FALSE(hosts_test::LibraryLoaded(library)) << library << " stayed loaded";
    }
    saver.join();
    EXPECT_EQ(saved, 0) << log.All();

    NotesHandle note = 0;
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[0], &note), 0);
    EXPECT_EQ(hosts_test::TextItem(note, "$Vortan"), c.imported) << "the save was not converted";
    NotesCloseNote(note);
    for (const auto &[setting, value] : c.settings) NotesStandInSetIniText(setting, nullptr);
    NotesStandInSetIniText("VortanTestThreadEndDelay", nullptr);
    NotesCloseDatabase(db);
  }
}

}  // namespace
