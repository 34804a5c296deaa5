// Starts and stops of a task while a save is at work in its host library
// (vortanem in the web task, each hook's work slowed down by
// VortanTestHookDelay; vortanapi in the client): a start, or a second stop,
// while a stop waits for the save; stops made two at a time, round after
// round; an add-in that something else in the process holds over a stop.
// Once a start returns, every post must be converted.
// labels: hosts concurrent platform tasks
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "browser_saves.h"
#include "corvel/database_helpers.h"
#include "corvel/session.h"
#include "notes_standin.h"
#include "test_env.h"
#include "waiting_log.h"

namespace {

using hosts_test::ExpectSaveHeld;
using hosts_test::FieldText;
using hosts_test::SaveFromBrowser;
using hosts_test::StoreOldDocuments;
using hosts_test::TextItem;

constexpr auto kDeadline = std::chrono::seconds(120);

std::string ExecutableName() {
  char name[256] = {};
  const uint16_t length = NotesStandInGetExecutableName(name, sizeof name);
  return std::string(name, length);
}

NotesStatus NoHandler(NotesEMRecord *) { return 0; }

// Takes the process's hook registrations until only `room` are left (the
// platform takes at most 64); gives them back when it goes.
class TakenRegistrations {
 public:
  explicit TakenRegistrations(size_t room) {
    constexpr uint16_t kNeverFired = 1;
    NotesHandle probe = 0;
    while (taken_.size() <= 64 && NotesRegisterHook(kNeverFired, NOTES_EM_AFTER, NoHandler, 0, &probe) == 0)
      taken_.push_back(probe);
    for (size_t i = 0; i < room && !taken_.empty(); ++i) {
      NotesDeregisterHook(taken_.back());
      taken_.pop_back();
    }
  }
  ~TakenRegistrations() { GiveBack(); }
  TakenRegistrations(const TakenRegistrations &) = delete;
  TakenRegistrations &operator=(const TakenRegistrations &) = delete;
  size_t count() const { return taken_.size(); }
  void GiveBack() {
    for (NotesHandle handle : taken_) NotesDeregisterHook(handle);
    taken_.clear();
  }

 private:
  std::vector<NotesHandle> taken_;
};

// How many hook registrations the process holds: those the platform still
// takes tell. It holds none afterwards.
size_t HookRegistrations() {
  const TakenRegistrations probes(0);
  return probes.count() > 64 ? 0 : 64 - probes.count();
}

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

// The bytes the heap has handed out and not been given back, by the
// allocator's own count.
size_t HeapInUse() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The host library of a task, loaded as the platform loads it.
struct HostTask {
  const char *name;
  const char *task;
  const char *executable;  // the task's executable name
  const char *setting;     // the notes.ini variable that loads the library
  const char *library;
  const char *imported;    // the marker of a post the library imported
  size_t registrations;    // the hooks it registers while it runs
  // A save the library is held at: the marker of its document (none: the
  // item is left out) and the line the library logs while at work on it.
  // The library takes no rich text in for it, so that the saving thread
  // holds none of the engine's memory when another thread unloads it.
  const char *heldMarker;
  const char *heldAt;
};

const HostTask kWebTask{"web task", "http", "HTTP.", "EXTMGR_ADDINS", "libvortanem.so", "Web-Server", 5,
                        nullptr, "(HTTP): hook 47 begins"};
// The client's driver registers for the events after writes only, and
// leaves a document it rendered itself as it is.
const HostTask kClient{"client", "notes", "NOTES.", "NOTE_HOOK_DRIVERS", "libvortanapi.so", "Web-Client", 2,
                       "Notes-Client", "vortclient is 'Notes-Client'"};

// The task's settings, each hook tracing its work and the web task's taking
// `delay` milliseconds more; gone at the end of the scope.
struct HostTaskSettings {
  const HostTask &task;
  const std::string library;
  HostTaskSettings(const HostTask &t, const char *delay)
      : task(t), library(vortan_test::BinaryDir() + "/" + t.library) {
    NotesStandInSetIniText(task.setting, library.c_str());
    NotesStandInSetIniText("VortanDebug", "3");
    NotesStandInSetIniText("VortanTestHookDelay", delay);
  }
  ~HostTaskSettings() {
    NotesStandInStopTask();
    NotesStandInSetIniText(task.setting, nullptr);
    NotesStandInSetIniText("VortanDebug", nullptr);
    NotesStandInSetIniText("VortanTestHookDelay", nullptr);
  }
  // Whether the library carries the engine's conversions, asked of it
  // loaded by a start of the task.
  bool Engine() const {
    if (NotesStandInStartTask(task.task) != 0) return false;
    const bool engine = hosts_test::LibraryExports(library, {"_ZN11ZarnoRTItem14ConnectBackendEjPKci",
                                                             "_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t"});
    NotesStandInStopTask();
    return engine;
  }
};

constexpr char kStopWaits[] = "standin: stop waits for the hook and driver calls";
constexpr char kScriptPost[] = "<p>Posted after the start</p><script>alert(1)</script>";

// A document for the held save, stored with no task started.
NotesNoteId StoreHeldDocument(NotesHandle db, const HostTask &task) {
  NotesHandle note = 0;
  if (NotesCreateNote(db, &note) != 0) return 0;
  NotesNoteId id = 0;
  if (task.heldMarker != nullptr) NotesSetTextItem(note, "$Vortan", task.heldMarker, 0xFFFF);
  NotesSetTextItem(note, "Subject", "stored", 0xFFFF);
  if (NotesUpdateNote(note, 0) == 0) NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  NotesCloseNote(note);
  return id;
}

std::string StoredSubject(NotesHandle db, NotesNoteId id) {
  NotesHandle note = 0;
  if (NotesStandInOpenNoteQuiet(db, id, &note) != 0) return "not stored";
  const std::string subject = TextItem(note, "Subject");
  NotesCloseNote(note);
  return subject;
}

// A browser's post of a script to a stored document, written with event 47
// or, `extended`, with event 102.
NotesStatus PostScript(NotesHandle db, NotesNoteId id, bool extended = false) {
  NotesHandle note = 0;
  if (NotesStandInOpenNoteQuiet(db, id, &note) != 0) return 1;
  NotesSetTextItem(note, "$Vortan", "Web", 3);
  NotesSetTextItem(note, "BodyWeb", kScriptPost, static_cast<uint16_t>(std::strlen(kScriptPost)));
  const NotesStatus status = extended ? NotesStandInUpdateNoteExtended(note, 0) : NotesUpdateNote(note, 0);
  NotesCloseNote(note);
  return status;
}

// The post was imported: the marker is the library's, the rich text holds
// its text, the HTML field is the engine's rendering, with no script.
void ExpectScriptImported(NotesHandle db, NotesNoteId id, const HostTask &task) {
  NotesHandle note = 0;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
  const std::string marker = TextItem(note, "$Vortan");
  const std::string body = FieldText(note, "Body");
  const std::string html = FieldText(note, "BodyWeb");
  NotesCloseNote(note);
  EXPECT_EQ(marker, task.imported) << "the post was stored as it came";
  EXPECT_NE(body.find("Posted after the start"), std::string::npos) << body;
  EXPECT_NE(html.find("Posted after the start"), std::string::npos) << html;
  EXPECT_NE(html, kScriptPost);
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
}

// A save is held at work in the task's library while another thread stops
// the task (having run `beforeStop` first); `during` runs while that stop
// waits for the save, then the save goes on. The threads are joined and the
// held save's outcome checked before it returns.
template <typename BeforeStop, typename During>
void WhileAStopWaitsForASave(vortan_test::WaitingLog *log, const HostTask &task, NotesHandle db,
                             BeforeStop beforeStop, During during) {
  const NotesNoteId heldId = StoreHeldDocument(db, task);  // no hook: the task has not started
  ASSERT_NE(heldId, 0u);
  ASSERT_EQ(NotesStandInStartTask(task.task), 0);
  std::promise<void> ready, stop;
  std::thread stopper([&] {
    beforeStop();
    ready.set_value();
    stop.get_future().wait();
    NotesStandInStopTask();
  });
  ready.get_future().wait();
  log->HoldAt(task.heldAt);
  NotesStatus held = 1;
  std::thread saver([&] {
    NotesHandle note = 0;
    if (NotesStandInOpenNoteQuiet(db, heldId, &note) != 0) return;
    NotesSetTextItem(note, "Subject", "held save", 0xFFFF);
    held = NotesUpdateNote(note, 0);
    NotesCloseNote(note);
  });
  log->HeldAt();
  const size_t mark = log->Size();
  stop.set_value();
  EXPECT_TRUE(log->WaitFor(kStopWaits, kDeadline, mark)) << log->All();
  during();
  log->Release();
  saver.join();
  stopper.join();
  EXPECT_EQ(held, 0);
  EXPECT_EQ(StoredSubject(db, heldId), "held save");
}

struct Restart {
  const char *name;
  const HostTask &task;
  bool secondStop;  // a second stop comes (and waits) before the start
};

// A start during a stop, and a start after a second stop made while the first
// waits: once the start returns, the library's hooks are registered, every
// post is imported, and the task is the start's. Before, the start did not
// wait for the stop: it only referenced the add-in again, whose entry point
// found itself started and registered nothing, and the stop then dropped the
// hooks left at its address (the web task's posts, scripts included, were
// stored as they came); in the client the stop's end deregistered the hooks
// after writes the new start had not made again. The stop also cleared the
// task name the start had set, and a second stop cleared it while the first
// was still unloading.
TEST(TaskRestart, AStartDuringAStopOrAfterASecondStopConvertsEveryPost) {
  vortan_test::Watchdog watchdog("TaskRestart.AStartDuringAStopOrAfterASecondStopConvertsEveryPost", 600);
  const Restart cases[] = {
      {"web task, a start during a stop", kWebTask, false},
      {"web task, a start after a second stop", kWebTask, true},
      {"client, a start during a stop", kClient, false},
      {"client, a start after a second stop", kClient, true},
  };
  for (const Restart &c : cases) {
    SCOPED_TRACE(c.name);
    HostTaskSettings settings(c.task, "300");
    NotesHandle db = 0;
    std::vector<NotesNoteId> ids;
    std::vector<uint8_t> storedOld;
    StoreOldDocuments(&db, &ids, 2, &storedOld);
    if (HasFatalFailure()) return;
    if (!settings.Engine()) {
      NotesCloseDatabase(db);
      GTEST_SKIP() << "the item connection or the HTML import is not in this build";
    }
    vortan_test::WaitingLog log;
    std::promise<NotesStatus> start;
    std::future<NotesStatus> started = start.get_future();
    std::thread starter;
    std::thread secondStopper;
    WhileAStopWaitsForASave(
        &log, c.task, db, [&] { EXPECT_EQ(HookRegistrations(), c.task.registrations); },
        [&] {
          if (c.secondStop) {
            // It waits for the first and then finds nothing to end; the
            // start made after it comes after it.
            secondStopper = std::thread(NotesStandInStopTask);
            EXPECT_TRUE(log.WaitFor("standin: stop waits for the start or stop at work", kDeadline)) << log.All();
            EXPECT_EQ(ExecutableName(), c.task.executable);
          }
          starter = std::thread([&] { start.set_value(NotesStandInStartTask(c.task.task)); });
          EXPECT_TRUE(log.WaitFor(std::string("standin: start of task ") + c.task.task + " waits", kDeadline))
              << log.All();
          // A short look: it must not return while the save holds the stop.
          EXPECT_EQ(started.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
              << "the start returned while the stop was at work";
        });
    if (secondStopper.joinable()) secondStopper.join();
    if (starter.joinable()) starter.join();
    if (HasFatalFailure()) return;
    EXPECT_EQ(started.get(), 0);
    EXPECT_EQ(ExecutableName(), c.task.executable) << "the stop cleared the name of the start made after it";
    EXPECT_EQ(HookRegistrations(), c.task.registrations);
    EXPECT_EQ(PostScript(db, ids[0]), 0);
    ExpectScriptImported(db, ids[0], c.task);

    // And once more, after both.
    ASSERT_EQ(NotesStandInStartTask(c.task.task), 0);
    EXPECT_EQ(HookRegistrations(), c.task.registrations);
    EXPECT_EQ(PostScript(db, ids[1]), 0);
    ExpectScriptImported(db, ids[1], c.task);
    NotesStandInStopTask();
    EXPECT_EQ(HookRegistrations(), 0u);
    EXPECT_EQ(log.Find("hook registrations; removed"), -1) << log.All();
    NotesCloseDatabase(db);
  }
}

// Stops made two at a time, the first waiting for a save at work: the first
// ends the task whole, its library releasing its session (which the stopping
// thread's own post made) and its hooks. The heap is measured over rounds: a
// session left behind each time shows. Before, the second stop cleared the
// task name, and the add-in's unload, which read that name to decide whether
// it had registered anything, kept its session and left its hooks to the
// platform.
TEST(TaskRestart, TwoStopsAtOnceReleaseTheSessionAndTheHooks) {
  vortan_test::Watchdog watchdog("TaskRestart.TwoStopsAtOnceReleaseTheSessionAndTheHooks", 600);
  constexpr int kRounds = 8;
  for (const HostTask *task : {&kWebTask, &kClient}) {
    SCOPED_TRACE(task->name);
    HostTaskSettings settings(*task, "0");
    NotesHandle db = 0;
    std::vector<NotesNoteId> ids;
    std::vector<uint8_t> storedOld;
    StoreOldDocuments(&db, &ids, 1, &storedOld);
    if (HasFatalFailure()) return;
    if (!settings.Engine()) {
      NotesCloseDatabase(db);
      GTEST_SKIP() << "the item connection or the HTML import is not in this build";
    }
    vortan_test::WaitingLog log;
    size_t before = 0;
    // The first round loads what stays loaded for the process (the parser).
    for (int round = 0; round <= kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      if (round == 1) before = HeapInUse();
      const size_t mark = log.Size();
      NotesStatus posted = 1;
      std::thread secondStopper;
      WhileAStopWaitsForASave(
          &log, *task, db, [&] { posted = SaveFromBrowser(db, ids[0], round); },
          [&] {
            secondStopper = std::thread(NotesStandInStopTask);
            EXPECT_TRUE(log.WaitFor("standin: stop waits for the start or stop at work", kDeadline, mark))
                << log.All();
            EXPECT_EQ(ExecutableName(), task->executable);
          });
      if (secondStopper.joinable()) secondStopper.join();
      EXPECT_EQ(posted, 0);
      ExpectSaveHeld(db, ids[0], round, true, storedOld, task->imported);
      EXPECT_EQ(HookRegistrations(), 0u);
      EXPECT_EQ(log.Find("hook registrations; removed", mark), -1) << log.All();
      if (HasFailure()) break;
    }
    const size_t after = HeapInUse();
    // A session holds over 200 KB.
    EXPECT_LT(after, before + kRounds * 100 * 1024) << "from " << before << " to " << after << " bytes";
    NotesCloseDatabase(db);
  }
}

// An add-in that a program holds too (it opened the library itself) stays
// loaded over a stop of its task: its hooks stay registered, as it counts
// them, and the next start finds them so; a start after a task it did not
// serve registers them. Once its last holder unloads it, its unload callback
// deregisters them, though no task names its process then. Before, the stop
// dropped them, the next start's entry point found the add-in started and
// registered none, and the posts were stored as they came; and the unload
// callback, finding the process not served, left registrations that pointed
// into the unloaded library.
TEST(TaskRestart, AnAddinHeldElsewhereKeepsItsHooksOverAStop) {
  HostTaskSettings settings(kWebTask, "0");
  NotesHandle db = 0;
  std::vector<NotesNoteId> ids;
  std::vector<uint8_t> storedOld;
  StoreOldDocuments(&db, &ids, 2, &storedOld);
  if (HasFatalFailure()) return;
  void *program = dlopen(settings.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(program, nullptr) << dlerror();
  vortan_test::WaitingLog log;
  // The client task is not one the add-in serves.
  ASSERT_EQ(NotesStandInStartTask("notes"), 0);
  EXPECT_EQ(HookRegistrations(), 0u);
  NotesStandInStopTask();
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  const bool engine =
      hosts_test::LibraryExports(settings.library, {"_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t"});
  EXPECT_EQ(HookRegistrations(), 5u);
  NotesStandInStopTask();
  EXPECT_GE(log.Find("stays loaded elsewhere in the process; its 5 hook registrations stay"), 0) << log.All();
  EXPECT_EQ(HookRegistrations(), 5u);

  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  EXPECT_EQ(HookRegistrations(), 5u);
  if (engine) {
    EXPECT_EQ(PostScript(db, ids[0]), 0);
    ExpectScriptImported(db, ids[0], kWebTask);
  }
  NotesStandInStopTask();
  EXPECT_EQ(log.Find("hook registrations; removed"), -1) << log.All();

  dlclose(program);
  // (Were any left, the save below would call into the unloaded library.)
  ASSERT_EQ(HookRegistrations(), 0u) << "the unloaded add-in left hooks registered";
  // Nothing of it runs any more.
  EXPECT_EQ(SaveFromBrowser(db, ids[1], 1), 0);
  ExpectSaveHeld(db, ids[1], 1, false, storedOld);
  NotesCloseDatabase(db);
  if (!engine) GTEST_SKIP() << "the item connection or the HTML import is not in this build; only the hooks ran";
}

// An add-in held elsewhere whose start-up could register only some of its
// hooks (the process's registrations were nearly all taken): that start
// reports the failure, and the next one, with room again, registers those it
// lacks, so that every post is imported. Before, the next start found some of
// its hooks registered and registered no more: its save hooks were missing,
// and posts, scripts included, were stored as they came.
TEST(TaskRestart, AnAddinHeldElsewhereRegistersTheHooksItLackedAtTheNextStart) {
  HostTaskSettings settings(kWebTask, "0");
  NotesHandle db = 0;
  std::vector<NotesNoteId> ids;
  std::vector<uint8_t> storedOld;
  StoreOldDocuments(&db, &ids, 1, &storedOld);
  if (HasFatalFailure()) return;
  void *program = dlopen(settings.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(program, nullptr) << dlerror();
  constexpr size_t kRoom = 3;  // the save hooks and one open hook
  {
    TakenRegistrations others(kRoom);
    EXPECT_EQ(NotesStandInStartTask("http"), NOTES_ERR_HOOKS);
  }
  EXPECT_EQ(HookRegistrations(), kRoom);
  NotesStandInStopTask();
  EXPECT_EQ(HookRegistrations(), kRoom);

  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  EXPECT_EQ(HookRegistrations(), kWebTask.registrations);
  const bool engine =
      hosts_test::LibraryExports(settings.library, {"_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t"});
  if (engine) {
    EXPECT_EQ(PostScript(db, ids[0]), 0);
    ExpectScriptImported(db, ids[0], kWebTask);
  }
  NotesStandInStopTask();
  dlclose(program);
  EXPECT_EQ(HookRegistrations(), 0u) << "the unloaded add-in left hooks registered";
  NotesCloseDatabase(db);
  if (!engine) GTEST_SKIP() << "the HTML import is not in this build; only the hooks ran";
}

// The web task's add-in started with room for only some of its hooks (other
// add-ins took the rest): it registers its save hooks first, as one unit.
// Without room for both it registers nothing and its start fails; with room
// for them but not for every open hook it keeps them, converts every save of
// either event, logs it, and its start fails. Before, it registered its open
// hooks first and stopped at the first that failed: with room for 2 or 3 the
// task rendered documents while every post, scripts included, was stored as
// it came; with room for 4 a save of event 102 was; with room for 1 the
// start failed and the add-in kept an open hook.
TEST(TaskRestart, AnAddinRegistersItsSaveHooksFirstAndAsOneUnit) {
  const struct {
    size_t room;
    NotesStatus started;
    size_t registered;  // the add-in's registrations once the others are given back
    const char *logged;
  } cases[] = {
      {0, NOTES_ERR_HOOKS, 0, "the save hooks cannot be registered in 'HTTP' process; no hook is registered"},
      {1, NOTES_ERR_HOOKS, 0, "the save hooks cannot be registered in 'HTTP' process; no hook is registered"},
      {2, NOTES_ERR_HOOKS, 2, "the open hooks cannot all be registered in 'HTTP' process; saves are still converted"},
      {3, NOTES_ERR_HOOKS, 3, "the open hooks cannot all be registered in 'HTTP' process; saves are still converted"},
      {4, NOTES_ERR_HOOKS, 4, "the open hooks cannot all be registered in 'HTTP' process; saves are still converted"},
      {5, 0, 5, nullptr},
  };
  HostTaskSettings settings(kWebTask, "0");
  NotesHandle db = 0;
  std::vector<NotesNoteId> ids;
  std::vector<uint8_t> storedOld;
  StoreOldDocuments(&db, &ids, 2 * std::size(cases), &storedOld);
  if (HasFatalFailure()) return;
  const bool engine = settings.Engine();
  size_t next = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE("room for " + std::to_string(c.room) + " registrations");
    vortan_test::WaitingLog log;
    {
      TakenRegistrations others(c.room);
      EXPECT_EQ(NotesStandInStartTask(kWebTask.task), c.started) << log.All();
      others.GiveBack();
      EXPECT_EQ(HookRegistrations(), c.registered);
      if (c.logged != nullptr) {
        EXPECT_GE(log.Find(c.logged), 0) << log.All();
      }
      if (c.registered != 0 && engine) {
        for (const bool extended : {false, true}) {
          const NotesNoteId id = ids[next++];
          EXPECT_EQ(PostScript(db, id, extended), 0);
          ExpectScriptImported(db, id, kWebTask);
        }
      }
    }
    NotesStandInStopTask();
    EXPECT_EQ(HookRegistrations(), 0u);
    EXPECT_EQ(log.Find("hook registrations; removed"), -1) << log.All();
  }
  NotesCloseDatabase(db);
  if (!engine) GTEST_SKIP() << "the HTML import is not in this build; only the hooks ran";
}

// A program that holds the client library itself uses its engine (the
// library exports it) while the client task is started and stopped: the
// driver's end at the stop leaves what that engine keeps for the program's
// thread (the selection it collected last) as it was, and the library stays.
// Before, the driver's end gave back every thread's holdings though the
// library stayed loaded: the program's thread found its selection gone, and
// a thread inside that engine at the time would have used memory given back
// under it.
TEST(TaskRestart, AStopOfTheClientLeavesTheEngineOfAProgramThatHoldsItsLibrary) {
  const std::string library = vortan_test::BinaryDir() + "/" + kClient.library;
  void *program = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(program, nullptr) << dlerror();
  // The library's own copies of the engine's calls, not this program's.
  auto makeSession = reinterpret_cast<void (*)(LSXLsiSession *)>(dlsym(program, "_ZN13LSXLsiSessionC1Ev"));
  auto endSession = reinterpret_cast<void (*)(LSXLsiSession *)>(dlsym(program, "_ZN13LSXLsiSessionD1Ev"));
  auto viewSelection =
      reinterpret_cast<decltype(&ViewSelection)>(dlsym(program, "_Z13ViewSelectionP13LSXLsiSessionjPKcS2_Pjj"));
  auto selectionIds = reinterpret_cast<decltype(&corvel::SelectionIds)>(dlsym(program, "_ZN6corvel12SelectionIdsEv"));
  ASSERT_TRUE(makeSession != nullptr && endSession != nullptr && viewSelection != nullptr && selectionIds != nullptr)
      << "the client library does not export the engine's session and selection";
  ASSERT_NE(reinterpret_cast<void *>(selectionIds), reinterpret_cast<void *>(&corvel::SelectionIds));

  NotesHandle db = 0;
  std::vector<NotesNoteId> ids;
  std::vector<uint8_t> storedOld;
  StoreOldDocuments(&db, &ids, 3, &storedOld);
  if (HasFatalFailure()) return;
  alignas(LSXLsiSession) unsigned char storage[sizeof(LSXLsiSession)];
  auto *session = reinterpret_cast<LSXLsiSession *>(storage);
  makeSession(session);
  auto selected = [&] {
    const corvel::SelectionIdList &list = selectionIds();
    return list.ids == nullptr ? std::vector<NotesNoteId>() : std::vector<NotesNoteId>(list.ids, list.ids + list.count);
  };
  NotesHandle table = 0;
  EXPECT_EQ(viewSelection(session, db, "SELECT @All", nullptr, &table, 1), 0);
  if (table != 0) NotesFreeMemory(table);
  std::vector<NotesNoteId> before = selected();
  std::sort(before.begin(), before.end());
  EXPECT_EQ(before, ids);

  {
    HostTaskSettings settings(kClient, "0");
    EXPECT_EQ(NotesStandInStartTask(kClient.task), 0);
    NotesStandInStopTask();
  }
  std::vector<NotesNoteId> after = selected();
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before) << "the stop gave back the selection of a thread of a program that holds the library";

  endSession(session);
  dlclose(program);
  NotesCloseDatabase(db);
}

}  // namespace
