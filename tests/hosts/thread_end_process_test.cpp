// The thread-end calls of the host libraries' engines over the life of a
// process: a child forked while a thread is in its thread-end work has not
// got that thread, and its stop of the task or its exit must unload the
// library without waiting for it; and a process that has no thread key left
// when it first loads a host library gets one at a later load, once keys are
// free again. This program loads the host libraries only through the
// platform's tasks, so that each stop really unloads them and the first
// load is the process's first use of the thread-end calls.
// labels: hosts concurrent foundation platform process_locks
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "browser_saves.h"
#include "notes_standin.h"
#include "test_env.h"
#include "waiting_log.h"

// A child of a fork has not got the parent's other threads: what only their
// stacks named would look leaked to the leak checker of the sanitizer build,
// which asks this before its check at the exit.
volatile sig_atomic_t g_forkedChild = 0;
extern "C" int __lsan_is_turned_off() { return g_forkedChild; }

namespace {

constexpr char kImport[] = "_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t";
constexpr char kHeld[] = "a thread's end is held";
constexpr char kNoCall[] = "no thread-end call could be registered";
// A forked child that has not finished by then hangs: the alarm ends it.
constexpr unsigned kChildSeconds = 30;

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return "signal " + std::to_string(WTERMSIG(status)) + (WTERMSIG(status) == SIGALRM ? " (its alarm: it hung)" : "");
  }
  return "status " + std::to_string(status);
}

// Before, the child inherited the count of the ending thread's call under
// way, never returned there, and the removal of the call at the unload
// waited for it for ever, in the stop or in the exit, holding the loader's
// lock.
TEST(ThreadEndProcess, AChildForkedWhileAThreadEndsStopsTheTaskAndExits) {
  vortan_test::Watchdog watchdog("ThreadEndProcess.AChildForkedWhileAThreadEndsStopsTheTaskAndExits", 600);
  const std::string server = vortan_test::BinaryDir() + "/libvortanem.so";
  struct Ending {
    const char *name;
    bool stops;  // the child stops the task, then leaves; else it exits at once
  };
  for (const Ending ending : {Ending{"the child stops the task", true}, Ending{"the child exits", false}}) {
    SCOPED_TRACE(ending.name);
    ASSERT_FALSE(hosts_test::LibraryLoaded(server)) << "something else holds the add-in: the stop would unload nothing";
    NotesHandle db = 0;
    std::vector<NotesNoteId> ids;
    std::vector<uint8_t> storedOld;
    hosts_test::StoreOldDocuments(&db, &ids, 1, &storedOld);
    if (HasFatalFailure()) return;
    NotesStandInSetIniText("EXTMGR_ADDINS", server.c_str());
    // Only for the log line the thread is held at.
    NotesStandInSetIniText("VortanTestThreadEndDelay", "1");
    ASSERT_EQ(NotesStandInStartTask("http"), 0);
    if (!hosts_test::LibraryExports(server, {kImport})) {
      NotesStandInStopTask();
      NotesCloseDatabase(db);
      GTEST_SKIP() << "the HTML import is not in this build";
    }

    NotesStatus saved = 1;
    pid_t child = -1;
    {
      vortan_test::WaitingLog log;
      log.HoldAt(kHeld);
      std::thread saver([&] { saved = hosts_test::SaveFromBrowser(db, ids[0], 0); });
      const bool held = log.WaitFor(kHeld, std::chrono::seconds(120));
      EXPECT_TRUE(held) << "the saving thread's end called into no host library\n" << log.All();
      if (held) {
        // The saver is in its thread-end call, in the log, while this
        // thread forks.
        child = fork();
        if (child == 0) {
          g_forkedChild = 1;
          alarm(kChildSeconds);
          if (!ending.stops) std::exit(0);
          NotesStandInStopTask();
          _exit(hosts_test::LibraryLoaded(server) ? 2 : 0);
        }
      }
      log.Release();
      saver.join();
    }
    EXPECT_EQ(saved, 0);
    ASSERT_GT(child, 0) << "no child was forked";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child ended with " << Describe(status) << " (2: the stop left the add-in loaded)";

    NotesStandInStopTask();
    EXPECT_FALSE(hosts_test::LibraryLoaded(server));
    NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
    NotesStandInSetIniText("VortanTestThreadEndDelay", nullptr);
    NotesCloseDatabase(db);
  }
}

// Run in a process of its own: no thread key is free at the first start of
// the web task, and every key is free again for the second. Reports on
// standard error; exit status 0 when both held.
[[noreturn]] void KeysFreedAfterTheFirstStart() {
  alarm(kChildSeconds);
  const std::string server = vortan_test::BinaryDir() + "/libvortanem.so";
  int failures = 0;
  auto fail = [&](const std::string &what, const vortan_test::WaitingLog &log) {
    std::fprintf(stderr, "FAILED: %s\n%s", what.c_str(), log.All().c_str());
    ++failures;
  };
  {
    vortan_test::WaitingLog log;
    NotesHandle db = 0;
    if (NotesStandInCreateDatabase("keys.nsf", "keys") != 0 || NotesOpenDatabase("keys.nsf", &db) != 0) {
      fail("no database", log);
    }
    const NotesNoteId id = hosts_test::StoreNotesDocument(db, hosts_test::ParagraphRecords("Old rich text"));
    NotesStandInSetIniText("EXTMGR_ADDINS", server.c_str());
    NotesStandInSetIniText("VortanTestThreadEndDelay", "1");

    std::vector<pthread_key_t> keys;
    for (pthread_key_t key; pthread_key_create(&key, nullptr) == 0;) keys.push_back(key);
    if (NotesStandInStartTask("http") != 0) fail("the first start failed", log);
    const bool engine = hosts_test::LibraryExports(server, {kImport});
    NotesStandInStopTask();
    for (pthread_key_t key : keys) pthread_key_delete(key);
    if (!engine) {
      std::fprintf(stderr, "SKIPPED: the HTML import is not in this build\n");
      vortan_test::RemoveTestData();
      _exit(0);
    }
    const long told = log.Find(kNoCall);
    if (told < 0) fail("the load with no key left was not logged", log);
    if (told >= 0 && log.Find(kNoCall, told + 1) >= 0) fail("the load with no key left was logged twice", log);

    // The second load gets a key: a saving thread's end calls into it.
    const size_t second = log.Size();
    if (NotesStandInStartTask("http") != 0) fail("the second start failed", log);
    NotesStatus saved = 1;
    std::thread saver([&] { saved = hosts_test::SaveFromBrowser(db, id, 1); });
    saver.join();
    NotesStandInStopTask();
    if (saved != 0) fail("the save failed: " + std::to_string(saved), log);
    if (log.Find(kNoCall, second) >= 0) fail("the second load had no thread-end call either", log);
    if (log.Find(kHeld, second) < 0) fail("the saving thread's end called into no host library", log);
    NotesCloseDatabase(db);
  }
  vortan_test::RemoveTestData();
  _exit(failures == 0 ? 0 : 1);
}

// Before, the key was made once per process: had that failed, no later load
// got a thread-end call, and every restart left what the threads had taken,
// with no word in the log.
TEST(ThreadEndProcess, AThreadKeyMissingAtTheFirstLoadIsMadeAtALaterLoad) {
  // A new process (the program run again for this test alone), where no
  // host library was loaded yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(KeysFreedAfterTheFirstStart(), testing::ExitedWithCode(0), "");
}

}  // namespace
