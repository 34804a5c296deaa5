// A task stopped and started hundreds of times by one thread while others
// save from the browser through its host library: each stop unloads the
// library, and what the library's engine kept for the saving threads, which
// stay, goes with it. The heap after the restarts is where it was after a
// few of them. This program loads the host libraries only through the
// platform's tasks, so that each stop really unloads them.
// labels: hosts concurrent foundation platform process_locks
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "heap_in_use.h"
#include "host_tasks.h"
#include "notes_standin.h"
#include "stored_documents.h"
#include "test_env.h"
#include "waiting_log.h"

namespace {

std::string TextItem(NotesHandle note, const char *name) {
  char buffer[256] = {};
  NotesGetTextItem(note, name, buffer, sizeof buffer);
  return buffer;
}

// The page thread `thread` posts in its round `round`.
std::string PostOf(int thread, int round) {
  return "<p>Thread " + std::to_string(thread) + " <b>round " + std::to_string(round) + "</b></p><ul><li>one<li>two</ul>";
}

TEST(TaskRestarts, StopsFromAnotherThreadLeaveTheHeapWhereItWas) {
  constexpr int kSavers = 4;
  constexpr int kWarmUps = 20;
  constexpr int kRestarts = 300;
  // A thread's block of pooled records alone is 64 KB: had each stop left
  // each saver's, the heap would grow by 75 MB.
  constexpr size_t kAllowedGrowth = size_t{4} << 20;
  static int run = 0;
  // Some sanitizers' allocators keep no count (HeapInUse reads 0): the
  // restarts are still made and checked, but not the heap.
  const bool heapCounted = vortan_test::HeapInUse() != 0;
  for (const hosts_test::HostTask &c : {hosts_test::kWebTaskAddin, hosts_test::kClientDriver}) {
    SCOPED_TRACE(c.name);
    vortan_test::Watchdog watchdog(std::string("TaskRestarts, ") + c.name, 600);
    const std::string library = c.Path();
    ASSERT_FALSE(hosts_test::LibraryLoaded(library)) << "something else holds the library: its stops would unload nothing";
    const std::string dbName = "restarts" + std::to_string(++run) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(dbName.c_str(), "restarts"), 0);
    NotesHandle db = 0;
    ASSERT_EQ(NotesOpenDatabase(dbName.c_str(), &db), 0);
    std::vector<NotesNoteId> ids;
    for (int t = 0; t < kSavers; ++t) {
      ids.push_back(hosts_test::StoreNotesDocument(db, hosts_test::ParagraphRecords("Old rich text")));
      ASSERT_NE(ids.back(), 0u);
    }
    NotesStandInSetIniText(c.setting, library.c_str());
    ASSERT_EQ(NotesStandInStartTask(c.task), 0);
    const bool engine = hosts_test::LibraryExports(library, {"_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t"});

    // Each saver saves its document over and over. A save that began and
    // ended inside one run of the task (`running` names the run while it
    // lasts) went through the library's hook; saves refused with 3109 while
    // a stop is at work are expected, and so are saves with no task.
    std::atomic<int> running{1};
    std::atomic<int> savedIn[kSavers] = {};
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::atomic<NotesStatus> firstUnexpected{0};
    std::vector<std::thread> savers;
    for (int t = 0; t < kSavers; ++t) {
      savers.emplace_back([&, t] {
        for (int round = 0; !done.load(); ++round) {
          const int before = running.load();
          const NotesStatus status = hosts_test::SaveHTMLFromBrowser(db, ids[t], PostOf(t, round));
          if (status == 0 && before != 0 && running.load() == before) savedIn[t].store(before);
          if (status != 0 && status != NOTES_ERR_TASK_STOPPING && unexpected++ == 0) firstUnexpected = status;
          // Saves while no task runs or a stop is at work go on, but slowly.
          if (before == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
    // One stop and start at a time, from this thread, each once every saver
    // has saved through the running library.
    auto everySaverSaved = [&] {
      for (int t = 0; t < kSavers; ++t) {
        while (savedIn[t].load() != running.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    };
    auto restart = [&](int cycle) {
      everySaverSaved();
      running.store(0);
      NotesStandInStopTask();
      const bool unloaded = !hosts_test::LibraryLoaded(library);
      const size_t heap = vortan_test::HeapInUse();
      EXPECT_EQ(NotesStandInStartTask(c.task), 0);
      running.store(cycle + 2);
      return std::make_pair(unloaded, heap);
    };
    size_t baseline = 0;
    for (int cycle = 0; cycle < kWarmUps; ++cycle) baseline = restart(cycle).second;
    size_t heap = 0;
    int stillLoaded = 0;
    for (int cycle = kWarmUps; cycle < kWarmUps + kRestarts; ++cycle) {
      const auto [unloaded, after] = restart(cycle);
      if (!unloaded) ++stillLoaded;
      heap = after;
    }
    // The last save of each saver goes through the running library.
    everySaverSaved();
    done.store(true);
    for (std::thread &saver : savers) saver.join();
    NotesStandInStopTask();
    NotesStandInSetIniText(c.setting, nullptr);

    EXPECT_EQ(stillLoaded, 0) << "stops that left the library loaded";
    EXPECT_EQ(unexpected.load(), 0) << "saves failed other than by the stop; the first: " << firstUnexpected.load();
    if (heapCounted) {
      EXPECT_LE(heap, baseline + kAllowedGrowth)
          << "the heap grew from " << baseline << " to " << heap << " bytes over " << kRestarts << " restarts";
      RecordProperty(std::string(c.task) + "_heap_after_warm_up", std::to_string(baseline));
      RecordProperty(std::string(c.task) + "_heap_after_restarts", std::to_string(heap));
    }
    // The saves went through the engine: each document is marked converted.
    for (int t = 0; t < kSavers && engine; ++t) {
      NotesHandle note = 0;
      ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[t], &note), 0);
      EXPECT_NE(TextItem(note, "$Vortan"), "Web") << "document " << t;
      NotesCloseNote(note);
    }
    NotesCloseDatabase(db);
    if (!engine) GTEST_SKIP() << "the HTML import is not in this build; only the hooks ran";
  }
  if (!heapCounted) GTEST_SKIP() << "the heap in use cannot be counted in this build: the restarts ran, the heap was not checked";
}

}  // namespace
