// The server's restarts as a long-lived server sees them: its tasks stopped
// and started thousands of times, each stop unloading the host library. A
// plain program, not a Google Benchmark one (each figure is one soak, read
// at a few checkpoints). It loads the host libraries only through the
// platform's tasks, so that each stop really unloads them and nothing else
// in the process keeps the engine or its shared locks mapped.
//
//   task_restarts [pictures|web|client[:restarts]]...   (none: all three)
//
// - pictures: 1,000 restarts of the web task, each with one browser save of
//   a page holding a PNG (which the save re-encodes as GIF through the
//   picture library): the picture library's security policies in force,
//   the heap after the stop, and the save's time (the median of the ten
//   saves up to the checkpoint).
// - web, client: 2,000 restarts of the web task (server add-in) or of the
//   client (hook driver) while 4 threads save from the browser, each
//   restart once every thread has saved through the running library: the
//   heap after the stop.
//
// The heap is the C library's count of the bytes in use (every arena). It
// counts as in use the freed blocks each thread keeps in its own cache (up
// to 7 of each size to 1 KB, so at most about 240 KB a thread), which fill
// over the first thousands of restarts of the saving threads; run with
// GLIBC_TUNABLES=glibc.malloc.tcache_count=0 to count only the blocks held.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "heap_in_use.h"
#include "host_tasks.h"
#include "notes_standin.h"
#include "picture_library.h"
#include "stored_documents.h"
#include "test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

using hosts_test::HostTask;

// Log lines are dropped: a sink that kept them would grow the heap, and
// the log file or the terminal would take most of the time.
void DropLine(void *, const char *) {}

NotesHandle NewDatabase(const char *name) {
  NotesHandle db = 0;
  if (NotesStandInCreateDatabase(name, name) != 0 || NotesOpenDatabase(name, &db) != 0) {
    std::fprintf(stderr, "the database %s cannot be made\n", name);
    std::exit(1);
  }
  return db;
}

// Whether `cycle` (counted from 1) is one the figures are printed at.
bool Checkpoint(int cycle, int cycles) {
  return cycle == 1 || cycle == 10 || cycle == 100 || cycle == cycles / 4 || cycle == cycles / 2 ||
         cycle == cycles * 3 / 4 || cycle == cycles;
}

double KB(size_t bytes) { return static_cast<double>(bytes) / 1024.0; }

void PrintGrowth(size_t middle, size_t last, int cycles) {
  const double perCycle = (static_cast<double>(last) - static_cast<double>(middle)) / (cycles - cycles / 2);
  std::printf("  heap from restart %d to %d: %+.1f KB, %+.1f bytes a restart\n", cycles / 2, cycles,
              KB(last) - KB(middle), perCycle);
}

void Pictures(const HostTask &task, int cycles) {
  std::printf("%s, %d restarts with one picture save each\n", task.name, cycles);
  std::printf("  %8s %9s %14s %10s\n", "restart", "policies", "heap after (KB)", "save (ms)");
  const std::string library = task.Path();
  NotesHandle db = NewDatabase("pictures.nsf");
  const NotesNoteId id = hosts_test::StoreNotesDocument(db, hosts_test::ParagraphRecords("Old rich text"));
  NotesStandInSetIniText(task.setting, library.c_str());
  // The times of the last ten saves, by restart: a record of them all would
  // grow the heap it measures.
  double saves[10] = {};
  int failed = 0, stillLoaded = 0;
  size_t middle = 0, last = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    if (NotesStandInStartTask(task.task) != 0) ++failed;
    const std::string html = hosts_test::PageWithPicture("Restart " + std::to_string(cycle));
    const auto start = Clock::now();
    if (hosts_test::SaveHTMLFromBrowser(db, id, html) != 0) ++failed;
    saves[cycle % 10] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    NotesStandInStopTask();
    if (hosts_test::LibraryLoaded(library)) ++stillLoaded;
    const size_t heap = vortan_test::HeapInUse();
    if (cycle == cycles / 2) middle = heap;
    last = heap;
    if (!Checkpoint(cycle, cycles)) continue;
    const int timed = std::min(cycle, 10);
    double window[10];
    for (int i = 0; i < timed; ++i) window[i] = saves[(cycle - i) % 10];
    std::nth_element(window, window + timed / 2, window + timed);
    std::printf("  %8d %9zu %14.1f %10.2f\n", cycle, hosts_test::PicturePolicyCount(), KB(heap), window[timed / 2]);
  }
  if (cycles >= 2) PrintGrowth(middle, last, cycles);
  if (failed != 0 || stillLoaded != 0)
    std::printf("  %d starts or saves failed, %d stops left the library loaded\n", failed, stillLoaded);
  NotesStandInSetIniText(task.setting, nullptr);
  NotesCloseDatabase(db);
}

void Restarts(const HostTask &task, int cycles) {
  constexpr int kSavers = 4;
  std::printf("%s, %d restarts while %d threads save from the browser\n", task.name, cycles, kSavers);
  std::printf("  %8s %14s\n", "restart", "heap after (KB)");
  const std::string library = task.Path();
  const std::string dbName = std::string(task.task) + ".nsf";
  NotesHandle db = NewDatabase(dbName.c_str());
  std::vector<NotesNoteId> ids;
  for (int t = 0; t < kSavers; ++t)
    ids.push_back(hosts_test::StoreNotesDocument(db, hosts_test::ParagraphRecords("Old rich text")));
  NotesStandInSetIniText(task.setting, library.c_str());
  if (NotesStandInStartTask(task.task) != 0) std::printf("  the first start failed\n");

  // As tests/hosts/task_restarts_test.cpp: a save that began and ended
  // inside one run of the task (`running` names the run) went through the
  // library; each restart waits until every saver has saved so.
  std::atomic<int> running{1};
  std::atomic<int> savedIn[kSavers] = {};
  std::atomic<bool> done{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> savers;
  for (int t = 0; t < kSavers; ++t) {
    savers.emplace_back([&, t] {
      for (int round = 0; !done.load(); ++round) {
        const int before = running.load();
        const std::string html = "<p>Thread " + std::to_string(t) + " <b>round " + std::to_string(round) +
                                 "</b></p><ul><li>one<li>two</ul>";
        const NotesStatus status = hosts_test::SaveHTMLFromBrowser(db, ids[t], html);
        if (status == 0 && before != 0 && running.load() == before) savedIn[t].store(before);
        if (status != 0 && status != NOTES_ERR_TASK_STOPPING) ++unexpected;
        if (before == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  int stillLoaded = 0;
  size_t middle = 0, last = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    for (int t = 0; t < kSavers; ++t) {
      while (savedIn[t].load() != running.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    running.store(0);
    NotesStandInStopTask();
    if (hosts_test::LibraryLoaded(library)) ++stillLoaded;
    const size_t heap = vortan_test::HeapInUse();
    if (cycle == cycles / 2) middle = heap;
    last = heap;
    if (Checkpoint(cycle, cycles)) std::printf("  %8d %14.1f\n", cycle, KB(heap));
    if (NotesStandInStartTask(task.task) != 0) ++unexpected;
    running.store(cycle + 1);
  }
  done.store(true);
  for (std::thread &saver : savers) saver.join();
  NotesStandInStopTask();
  if (cycles >= 2) PrintGrowth(middle, last, cycles);
  if (unexpected.load() != 0 || stillLoaded != 0)
    std::printf("  %d starts or saves failed, %d stops left the library loaded\n", unexpected.load(), stillLoaded);
  NotesStandInSetIniText(task.setting, nullptr);
  NotesCloseDatabase(db);
}

// One soak named on the command line: its kind and its number of restarts.
struct Soak {
  void (*run)(const HostTask &task, int restarts);
  const HostTask *task;
  int restarts;
};

bool ParseSoak(const std::string &arg, Soak *soak) {
  const size_t colon = arg.find(':');
  const std::string kind = arg.substr(0, colon);
  const int given = colon == std::string::npos ? 0 : std::atoi(arg.c_str() + colon + 1);
  if (kind == "pictures") {
    *soak = {Pictures, &hosts_test::kWebTaskAddin, 1000};
  } else if (kind == "web") {
    *soak = {Restarts, &hosts_test::kWebTaskAddin, 2000};
  } else if (kind == "client") {
    *soak = {Restarts, &hosts_test::kClientDriver, 2000};
  } else {
    return false;
  }
  if (given > 0) soak->restarts = given;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) args = {"pictures", "web", "client"};
  std::vector<Soak> soaks(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (!ParseSoak(args[i], &soaks[i])) {
      std::fprintf(stderr, "usage: %s [pictures|web|client[:restarts]]...\n", argv[0]);
      return 2;
    }
  }
  NotesStandInSetLogSink(DropLine, nullptr);
  const char *tunables = std::getenv("GLIBC_TUNABLES");
  const bool noCaches = tunables != nullptr && std::strstr(tunables, "tcache_count=0") != nullptr;
  std::printf("threads' caches of freed blocks: %s\n", noCaches ? "off" : "on (counted as in use)");
  for (const Soak &soak : soaks) {
    soak.run(*soak.task, soak.restarts);
    std::fflush(stdout);
  }
  vortan_test::RemoveTestData();
  return 0;
}
