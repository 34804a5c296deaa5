// The heap over starts and stops of a task: each start loads its add-ins and
// drivers, whose entry points take a recursion id and register hooks, and
// each stop unloads them and gives the ids back. Hundreds of restarts later
// the heap holds what it held after the first few. Only starts and stops run
// here: the blocks a save frees stay in the C library's caches of each
// thread, which its count takes for blocks in use, and would hide a few
// bytes a restart (task_restarts_test.cpp restarts while threads save).
// labels: hosts platform tasks
#include <gtest/gtest.h>

#include <string>

#include "heap_in_use.h"
#include "host_tasks.h"
#include "notes_standin.h"
#include "stored_documents.h"
#include "test_env.h"
#include "waiting_log.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// The sanitizer's run-time adds an exit call of its own, for the life of
// the process, after each one a library registers as it loads; the host
// libraries register three, and in the instrumented build of the fuzz
// targets every library registers its coverage counters' too: a hundred
// bytes and more a restart, no fault of the libraries.
constexpr char kSanitizerExitCalls[] =
    "under AddressSanitizer each load of a library leaves the sanitizer's own exit calls";

constexpr int kWarmUps = 20;
constexpr int kRestarts = 400;
// A tenth of the 48 bytes a restart the ids given back took before.
constexpr size_t kAllowedGrowth = kRestarts * 48 / 10;

void DropLine(void *, const char *) {}

// Restarts the task with the library loaded as `task` names it, and holds
// the heap after the last stop to where it was after the warm-ups.
void ExpectHeapKeptOverRestarts(const hosts_test::HostTask &task) {
  SCOPED_TRACE(task.name);
  const std::string library = task.Path();
  ASSERT_FALSE(hosts_test::LibraryLoaded(library)) << "something else holds the library: its stops would unload nothing";
  // The libraries log each start; a log kept in memory or written out would
  // cost more than the restarts.
  NotesStandInSetLogSink(DropLine, nullptr);
  NotesStandInSetIniText(task.setting, library.c_str());
  int failed = 0, stillLoaded = 0;
  auto restart = [&] {
    if (NotesStandInStartTask(task.task) != 0) ++failed;
    NotesStandInStopTask();
    if (hosts_test::LibraryLoaded(library)) ++stillLoaded;
  };
  for (int cycle = 0; cycle < kWarmUps; ++cycle) restart();
  const size_t baseline = vortan_test::HeapInUse();
  for (int cycle = 0; cycle < kRestarts; ++cycle) restart();
  const size_t heap = vortan_test::HeapInUse();
  NotesStandInSetIniText(task.setting, nullptr);
  NotesStandInSetLogSink(nullptr, nullptr);
  EXPECT_EQ(failed, 0) << "starts that failed";
  EXPECT_EQ(stillLoaded, 0) << "stops that left the library loaded";
  EXPECT_LE(heap, baseline + kAllowedGrowth)
      << "the heap grew from " << baseline << " to " << heap << " bytes over " << kRestarts << " restarts";
}

// Before, the platform kept each id given back in a node of its own, 48
// bytes a restart for as long as the process ran (3.8 MB once all 65,535
// ids had been used). The platform's test add-in takes an id at each start
// and keeps nothing else.
TEST(RestartHeap, StartsAndStopsOfAnAddinLeaveTheHeapAsItWas) {
  if (vortan_test::HeapInUse() == 0) GTEST_SKIP() << "the heap in use cannot be counted in this build";
  if (kAddressSanitizer) GTEST_SKIP() << kSanitizerExitCalls;
  vortan_test::Watchdog watchdog("RestartHeap.StartsAndStopsOfAnAddinLeaveTheHeapAsItWas", 120);
  ExpectHeapKeptOverRestarts({"test add-in", "http", "EXTMGR_ADDINS", "libstandin_test_addin.so"});
}

// The host libraries, each with an engine of its own, keep nothing of a
// start and stop either.
TEST(RestartHeap, StartsAndStopsOfEitherHostTaskLeaveTheHeapAsItWas) {
  if (vortan_test::HeapInUse() == 0) GTEST_SKIP() << "the heap in use cannot be counted in this build";
  if (kAddressSanitizer) GTEST_SKIP() << kSanitizerExitCalls;
  vortan_test::Watchdog watchdog("RestartHeap.StartsAndStopsOfEitherHostTaskLeaveTheHeapAsItWas", 120);
  for (const hosts_test::HostTask &task : {hosts_test::kWebTaskAddin, hosts_test::kClientDriver}) {
    ExpectHeapKeptOverRestarts(task);
  }
}

}  // namespace
