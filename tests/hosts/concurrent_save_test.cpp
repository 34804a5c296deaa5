// Save hooks beside other threads' work: vortanem loaded as the web task's
// add-in, each hook's work slowed down (VortanTestHookDelay). Two threads
// writing one document each: the host lock keeps the conversions apart, the
// second save arrives while the first is at work and its hook must wait. A
// stop of the task while a save's hook is at work: the stop waits for it
// (the hook holds the host lock and calls the platform, whose unloading of
// the add-in must not hold what the hook waits for). Every save must come
// out whole.
// labels: hosts concurrent platform
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "browser_saves.h"
#include "notes_standin.h"
#include "test_env.h"
#include "waiting_log.h"

namespace {

using hosts_test::ExpectSaveHeld;
using hosts_test::SaveFromBrowser;
using hosts_test::StoreOldDocuments;

// How many hooks were at work at once at most, by the hooks' own trace lines
// (0 when no hook traced its work).
int MostHooksAtOnce(const std::vector<std::string> &lines) {
  int atWork = 0;
  int most = 0;
  for (const std::string &line : lines) {
    if (line.find("): hook ") == std::string::npos) continue;
    if (line.find(" begins") != std::string::npos) most = std::max(most, ++atWork);
    if (line.find(" ends") != std::string::npos) --atWork;
  }
  return most;
}

// The web task's settings with vortanem as its add-in, the hooks tracing
// their work and each taking `delay` milliseconds more; gone at the end of
// the scope.
struct WebTaskSettings {
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  explicit WebTaskSettings(const char *delay) {
    NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
    NotesStandInSetIniText("VortanDebug", "3");
    NotesStandInSetIniText("VortanTestHookDelay", delay);
  }
  ~WebTaskSettings() {
    NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
    NotesStandInSetIniText("VortanDebug", nullptr);
    NotesStandInSetIniText("VortanTestHookDelay", nullptr);
  }
  // Whether the loaded add-in carries the engine's conversions.
  bool Engine() const {
    return hosts_test::LibraryExports(library, {"_ZN11ZarnoRTItem14ConnectBackendEjPKci",
                                                "_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t"});
  }
};

TEST(ConcurrentSave, TwoSaveHooksOnTwoThreads) {
  WebTaskSettings settings("300");
  NotesHandle db = 0;
  std::vector<NotesNoteId> ids;
  std::vector<uint8_t> storedOld;
  StoreOldDocuments(&db, &ids, 2, &storedOld);
  if (HasFatalFailure()) return;

  std::vector<std::string> lines;
  bool engine = false;
  NotesStatus results[2] = {1, 1};
  {
    vortan_test::WaitingLog log;
    ASSERT_EQ(NotesStandInStartTask("http"), 0);
    engine = settings.Engine();
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&, i] { results[i] = SaveFromBrowser(db, ids[i], i); });
    for (std::thread &thread : threads) thread.join();
    NotesStandInStopTask();
    lines = log.Lines();
  }
  // Each save's hook traced its work, and never beside another hook's.
  EXPECT_EQ(MostHooksAtOnce(lines), 1);

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("document " + std::to_string(i));
    EXPECT_EQ(results[i], 0);
    ExpectSaveHeld(db, ids[i], i, engine, storedOld);
  }
  NotesCloseDatabase(db);
  NotesStandInStats stats{};
  NotesStandInMemoryStats(&stats);
  EXPECT_EQ(stats.notes, 0u);
  if (!engine) GTEST_SKIP() << "the item connection or the HTML import is not in this build; only the hooks ran";
}

// The stop comes from the main thread once the save's hook has begun its
// (half-second) work on another. Before, the stop unloaded the add-in with
// the platform's lock held, the add-in's unload waited for the hook lock,
// and the hook waited for the platform's lock in its next call: both hung.
TEST(ConcurrentSave, AStopDuringASaveHookEndsAfterTheSave) {
  vortan_test::Watchdog watchdog("ConcurrentSave.AStopDuringASaveHookEndsAfterTheSave");
  WebTaskSettings settings("500");
  NotesHandle db = 0;
  std::vector<NotesNoteId> ids;
  std::vector<uint8_t> storedOld;
  StoreOldDocuments(&db, &ids, 1, &storedOld);
  if (HasFatalFailure()) return;

  bool engine = false;
  NotesStatus result = 1;
  long ends = -1;
  long stopped = -1;
  {
    vortan_test::WaitingLog log;
    ASSERT_EQ(NotesStandInStartTask("http"), 0);
    engine = settings.Engine();
    std::thread saver([&] { result = SaveFromBrowser(db, ids[0], 0); });
    log.WaitFor("): hook 47 begins");
    NotesStandInStopTask();
    NotesLogMessage("test: the task has stopped", 0);
    saver.join();
    ends = log.Find("): hook 47 ends");
    stopped = log.Find("test: the task has stopped");
  }
  // The stop waited for the hook at work.
  EXPECT_GE(ends, 0);
  EXPECT_GT(stopped, ends);
  EXPECT_EQ(result, 0);
  ExpectSaveHeld(db, ids[0], 0, engine, storedOld);
  NotesCloseDatabase(db);
  if (!engine) GTEST_SKIP() << "the item connection or the HTML import is not in this build; only the hooks ran";
}

}  // namespace
