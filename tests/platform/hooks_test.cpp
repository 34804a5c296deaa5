// Extension Manager hooks and client hook drivers: which handlers the note
// operations call, when, with which arguments, in which order; recursion ids;
// and the add-ins and drivers a task loads.
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "heap_in_use.h"
#include "store_fixture.h"
#include "waiting_log.h"

using namespace store_test;

namespace {

// What the handlers of a test saw, in call order.
std::vector<std::string> g_calls;
NotesHandle g_db = 0;
uint16_t g_answer = 0;

std::string Describe(const char *who, const NotesEMRecord *r) {
  return std::string(who) + " " + std::to_string(r->eventId) + (r->notification ? " after " : " before ") +
         std::to_string(r->status);
}

// Registrations removed at the end of the scope.
struct Registrations {
  std::vector<NotesHandle> handles;
  void Add(uint16_t event, uint16_t when, NotesEMHandler handler, uint16_t recursionId) {
    NotesHandle h = 0;
    ASSERT_EQ(NotesRegisterHook(event, when, handler, recursionId, &h), 0);
    handles.push_back(h);
  }
  ~Registrations() {
    for (NotesHandle h : handles) NotesDeregisterHook(h);
  }
};

uint16_t NewRecursionId() {
  uint16_t id = 0;
  EXPECT_EQ(NotesCreateRecursionId(&id), 0);
  return id;
}

NotesStatus First(NotesEMRecord *r) {
  std::string line = Describe("first", r);
  if (r->eventId == NOTES_EM_UPDATE_NOTE || r->eventId == NOTES_EM_UPDATE_NOTE_EXTENDED) {
    NotesHandle note = static_cast<NotesHandle>(r->args[0]);
    NotesOid stored{};
    NotesNoteId id = NoteId(note);
    // Before the write the stored sequence is the old one, after it the new one.
    if (id != 0 && NotesGetNoteIdentity(g_db, id, &stored) == 0) line += " seq " + std::to_string(stored.sequence);
    line += " flags " + std::to_string(r->args[1]);
  }
  g_calls.push_back(line);
  return r->notification == 0 ? g_answer : 0;
}

NotesStatus Second(NotesEMRecord *r) {
  g_calls.push_back(Describe("second", r));
  return NOTES_EM_CONTINUE;
}

TEST(Hooks, UpdateFiresBeforeAndAfterInRegistrationOrder) {
  Db db(NewDatabase("order"));
  g_db = db;
  g_calls.clear();
  g_answer = 0;
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);  // no hooks yet
  Registrations regs;
  uint16_t rid = NewRecursionId();
  regs.Add(NOTES_EM_UPDATE_NOTE, NOTES_EM_BOTH, First, rid);
  regs.Add(NOTES_EM_UPDATE_NOTE, NOTES_EM_BEFORE, Second, NewRecursionId());
  regs.Add(NOTES_EM_UPDATE_NOTE_EXTENDED, NOTES_EM_AFTER, Second, NewRecursionId());

  ASSERT_EQ(NotesUpdateNote(note, 0x8001), 0);  // 0x8000 reaches the hooks unchanged
  EXPECT_EQ(g_calls, (std::vector<std::string>{"first 47 before 0 seq 1 flags 32769", "second 47 before 0",
                                               "first 47 after 0 seq 2 flags 32769"}));
  g_calls.clear();
  ASSERT_EQ(NotesStandInUpdateNoteExtended(note, 0x12345), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"second 102 after 0"}));

  // The after-hooks get the write's status.
  g_calls.clear();
  ASSERT_EQ(NotesDeleteNote(db, NoteId(note), 0), 0);
  EXPECT_EQ(NotesUpdateNote(note, 0), NOTES_ERR_NOTE_DELETED);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"first 47 before 0 flags 0", "second 47 before 0",
                                               "first 47 after 3105 flags 0"}));
}

TEST(Hooks, ARefusalCancelsTheUpdate) {
  Db db(NewDatabase("refuse"));
  g_db = db;
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesSetTextItem(note, "Subject", "stored", 0xFFFF), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  Registrations regs;
  regs.Add(NOTES_EM_UPDATE_NOTE, NOTES_EM_BOTH, First, NewRecursionId());
  regs.Add(NOTES_EM_UPDATE_NOTE, NOTES_EM_BOTH, Second, NewRecursionId());

  ASSERT_EQ(NotesSetTextItem(note, "Subject", "changed", 0xFFFF), 0);
  g_calls.clear();
  g_answer = NOTES_ERR_NOT_FOUND;
  EXPECT_EQ(NotesUpdateNote(note, 0), NOTES_ERR_NOT_FOUND);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"first 47 before 0 seq 1 flags 0"}));
  Note stored;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(db, NoteId(note), &stored.handle), 0);
  char text[32];
  NotesGetTextItem(stored, "Subject", text, sizeof text);
  EXPECT_STREQ(text, "stored");

  g_answer = NOTES_EM_CONTINUE;  // 725 and 0 both let the update go on
  g_calls.clear();
  EXPECT_EQ(NotesUpdateNote(note, 0), 0);
  EXPECT_EQ(g_calls.size(), 4u);
  g_answer = 0;
}

std::vector<uintptr_t> g_args;
NotesStatus RecordOpen(NotesEMRecord *r) {
  g_calls.push_back(Describe("open", r));
  size_t slots = r->eventId == NOTES_EM_OPEN_NOTE_WITH_FLAGS ? 6 : 4;
  g_args.assign(r->args, r->args + slots);
  auto *handle = reinterpret_cast<NotesHandle *>(g_args.back());
  if (r->status == 0) NotesSetTextItem(*handle, "SeenByHook", "yes", 3);
  return 1234;  // ignored after an open
}

TEST(Hooks, OpenHooksSeeTheOpenedNoteOrTheFailure) {
  Db db(NewDatabase("open"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesUnid unid = NoteOid(note).unid;
  Registrations regs;
  uint16_t rid = NewRecursionId();
  regs.Add(NOTES_EM_OPEN_NOTE, NOTES_EM_AFTER, RecordOpen, rid);
  regs.Add(NOTES_EM_OPEN_NOTE_BY_UNID, NOTES_EM_BOTH, RecordOpen, rid);
  regs.Add(NOTES_EM_OPEN_NOTE_WITH_FLAGS, NOTES_EM_AFTER, RecordOpen, rid);
  g_calls.clear();

  Note opened;
  ASSERT_EQ(NotesOpenNote(db, 4, 0x100, &opened.handle), 0);
  EXPECT_EQ(g_args, (std::vector<uintptr_t>{db.handle, 4, 0x100, reinterpret_cast<uintptr_t>(&opened.handle)}));
  EXPECT_EQ(NotesFindItem(opened, "SeenByHook", 10, nullptr, nullptr, nullptr, nullptr), 0);

  NotesHandle missing = 0;
  EXPECT_EQ(NotesOpenNote(db, 400, 0, &missing), NOTES_ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(g_calls.back(), "open 5 after 3080");
  EXPECT_EQ(missing, 0u);

  Note byUnid;
  ASSERT_EQ(NotesOpenNoteByUnid(db, &unid, 0, &byUnid.handle), 0);
  EXPECT_EQ(g_args[1], reinterpret_cast<uintptr_t>(&unid));
  Note withFlags;
  ASSERT_EQ(NotesOpenNoteWithFlags(db, 4, 0x10000, &withFlags.handle), 0);
  EXPECT_EQ(g_args, (std::vector<uintptr_t>{db.handle, 4, 0x10000, 0, 0, reinterpret_cast<uintptr_t>(&withFlags.handle)}));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"open 5 after 0", "open 5 after 3080", "open 10 after 0",
                                               "open 64 after 0"}));

  // Operations that fire nothing.
  g_calls.clear();
  Note quiet, created;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(db, 4, &quiet.handle), 0);
  ASSERT_EQ(NotesCreateNote(db, &created.handle), 0);
  Db other(NewDatabase("open-other"));
  ASSERT_EQ(NotesCopyNoteToDatabase(db, nullptr, nullptr, 4, other, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(NotesDeleteNote(db, 4, 0), 0);
  EXPECT_TRUE(g_calls.empty());
}

NotesStatus OpenInside(NotesEMRecord *r) {
  g_calls.push_back(Describe("outer", r));
  NotesHandle inner = 0;
  if (NotesOpenNote(g_db, 4, 0, &inner) == 0) NotesCloseNote(inner);
  return 0;
}
NotesStatus SameId(NotesEMRecord *r) {
  g_calls.push_back(Describe("same id", r));
  return 0;
}
NotesStatus OtherId(NotesEMRecord *r) {
  g_calls.push_back(Describe("other id", r));
  return 0;
}

TEST(Hooks, ARecursionIdKeepsHandlersFromReentering) {
  Db db(NewDatabase("recursion"));
  g_db = db;
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  Registrations regs;
  uint16_t host = NewRecursionId();
  regs.Add(NOTES_EM_UPDATE_NOTE, NOTES_EM_BEFORE, OpenInside, host);
  regs.Add(NOTES_EM_OPEN_NOTE, NOTES_EM_AFTER, SameId, host);
  regs.Add(NOTES_EM_OPEN_NOTE, NOTES_EM_AFTER, OtherId, NewRecursionId());
  g_calls.clear();
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"outer 47 before 0", "other id 5 after 0"}));
  // Outside the update the same handler runs again.
  g_calls.clear();
  Note opened;
  ASSERT_EQ(NotesOpenNote(db, 4, 0, &opened.handle), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"same id 5 after 0", "other id 5 after 0"}));
}

int g_counted = 0;

NotesStatus Counted(NotesEMRecord *) {
  ++g_counted;
  return 0;
}

// A thread that has run the handlers of many recursion ids one after another
// (a server's thread does so for an add-in loaded again at every start of its
// task, each time with a new id) keeps nothing for them once they have
// returned. Before, the thread kept an entry for every id it had run, for as
// long as it lived.
TEST(Hooks, AThreadKeepsNothingForTheRecursionIdsWhoseHandlersReturned) {
  Db db(NewDatabase("manyids"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  note.Close();
  // Each id is one of the process's 65,535, and this program holds those it
  // takes: the ids are taken once, and used again when the test runs again
  // in the same process (each time on a new thread).
  constexpr size_t kWarmUp = 100;
  constexpr size_t kIds = 4000;
  static std::vector<uint16_t> ids;
  while (ids.size() < kWarmUp + kIds) ids.push_back(NewRecursionId());
  // An entry is a node of 40 bytes or more: 160 KB for all of them. What
  // the allocator keeps for the thread meanwhile comes to some 40 KB at most.
  constexpr size_t kAllowedGrowth = 64 * 1024;
  g_counted = 0;
  size_t before = 0, after = 0;
  std::thread opener([&] {
    auto opens = [&](size_t first, size_t end) {
      for (size_t i = first; i < end; ++i) {
        NotesHandle registration = 0;
        if (NotesRegisterHook(NOTES_EM_OPEN_NOTE, NOTES_EM_AFTER, Counted, ids[i], &registration) != 0) return;
        NotesHandle opened = 0;
        if (NotesOpenNote(db, 4, 0, &opened) == 0) NotesCloseNote(opened);
        NotesDeregisterHook(registration);
      }
    };
    // The first opens fill what the platform keeps for the thread and the
    // note.
    opens(0, kWarmUp);
    before = vortan_test::HeapInUse();
    opens(kWarmUp, kWarmUp + kIds);
    after = vortan_test::HeapInUse();
  });
  opener.join();
  EXPECT_EQ(g_counted, static_cast<int>(kWarmUp + kIds));
  EXPECT_LE(after, before + kAllowedGrowth) << "from " << before << " to " << after << " bytes";
  RecordProperty("heap_growth", std::to_string(after > before ? after - before : 0));
}

NotesStatus OtherThread(NotesEMRecord *) {
  // Deadlocks unless handlers run with the stand-in's lock released.
  NotesStatus status = 1;
  std::thread worker([&] {
    NotesHandle note = 0;
    status = NotesStandInOpenNoteQuiet(g_db, 4, &note);
    if (note != 0) NotesCloseNote(note);
  });
  worker.join();
  g_calls.push_back("thread " + std::to_string(status));
  return 0;
}

TEST(Hooks, HandlersRunWithoutTheLock) {
  Db db(NewDatabase("unlocked"));
  g_db = db;
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  Registrations regs;
  regs.Add(NOTES_EM_UPDATE_NOTE, NOTES_EM_BOTH, OtherThread, NewRecursionId());
  g_calls.clear();
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"thread 0", "thread 0"}));
}

TEST(Hooks, RegistrationLimitsAndMisuse) {
  uint16_t a = NewRecursionId(), b = NewRecursionId();
  EXPECT_EQ(b, a + 1);
  NotesHandle h = 0;
  EXPECT_EQ(NotesRegisterHook(47, 0, Second, a, &h), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesRegisterHook(47, 4, Second, a, &h), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesRegisterHook(47, 1, nullptr, a, &h), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesCreateRecursionId(nullptr), NOTES_ERR_ARGUMENT);
  {
    Registrations regs;
    for (int i = 0; i < 64; ++i) regs.Add(static_cast<uint16_t>(1000 + i), NOTES_EM_BOTH, Second, a);
    EXPECT_EQ(NotesRegisterHook(47, 1, Second, a, &h), NOTES_ERR_HOOKS);
    EXPECT_EQ(h, 0u);
  }
  ASSERT_EQ(NotesRegisterHook(47, 1, Second, a, &h), 0);
  EXPECT_EQ(NotesDeregisterHook(h), 0);
  EXPECT_EQ(NotesDeregisterHook(h), NOTES_ERR_HOOKS);
  EXPECT_EQ(NotesDeregisterHook(0), NOTES_ERR_HOOKS);
}

// ---- Tasks: add-ins and drivers ----

std::string Library(const char *name) { return vortan_test::BinaryDir() + "/lib" + name + ".so"; }

std::string ExecutableName() {
  char name[256];
  uint16_t length = NotesStandInGetExecutableName(name, sizeof name);
  return std::string(name, length);
}

// Index of the first log line containing part, or -1.
int Find(const LogCapture &log, const std::string &part, int from = 0) {
  for (size_t i = static_cast<size_t>(from); i < log.lines.size(); ++i)
    if (log.lines[i].find(part) != std::string::npos) return static_cast<int>(i);
  return -1;
}

struct TaskSettings {
  TaskSettings() {
    NotesStandInSetIniText("EXTMGR_ADDINS", (" " + Library("standin_test_addin") + " ").c_str());
    NotesStandInSetIniText("NOTE_HOOK_DRIVERS", Library("standin_test_driver").c_str());
  }
  ~TaskSettings() {
    NotesStandInStopTask();
    NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
    NotesStandInSetIniText("NOTE_HOOK_DRIVERS", nullptr);
    NotesStandInSetIniText("TestAddinKeepHooks", nullptr);
    NotesStandInSetIniText("TestAddinWaitFd", nullptr);
    NotesStandInSetIniText("TestDriverWaitFd", nullptr);
    NotesStandInSetIniText("TestAddinEntryCalls", nullptr);
    NotesStandInSetIniText("TestAddinUnloadCalls", nullptr);
    NotesStandInSetIniText("TestDriverHook", nullptr);
    NotesStandInSetIniText("TestDriverKeepHooks", nullptr);
    NotesStandInSetIniText("TestDriverFailEntry", nullptr);
  }
};

TEST(Tasks, ServerTaskLoadsAddinsOnly) {
  TaskSettings settings;
  Db db(NewDatabase("server"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  note.Close();
  std::string before = ExecutableName();
  EXPECT_NE(before, "HTTP.");

  LogCapture log;
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  EXPECT_EQ(ExecutableName(), "HTTP.");
  EXPECT_GE(Find(log, "addin: loaded as HTTP."), 0);
  EXPECT_EQ(Find(log, "driver:"), -1);

  ASSERT_EQ(NotesOpenNote(db, 4, 0, &note.handle), 0);
  char text[32];
  EXPECT_GT(NotesGetTextItem(note, "AddinOpened", text, sizeof text), 0);
  EXPECT_STREQ(text, "event 5");
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  Note stored;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(db, 4, &stored.handle), 0);
  EXPECT_GT(NotesGetTextItem(stored, "AddinSaved", text, sizeof text), 0);

  ASSERT_EQ(NotesSetTextItem(note, "AddinCancel", "1", 1), 0);
  EXPECT_EQ(NotesUpdateNote(note, 0), NOTES_ERR_ARGUMENT);

  NotesStandInStopTask();
  EXPECT_GE(Find(log, "addin: unloaded"), 0);
  EXPECT_EQ(ExecutableName(), before);
  // Nothing of the add-in runs any more.
  size_t lines = log.lines.size();
  Note again;
  ASSERT_EQ(NotesOpenNote(db, 4, 0, &again.handle), 0);
  EXPECT_EQ(log.lines.size(), lines);
}

TEST(Tasks, ClientTaskLoadsDriversAndOrdersTheirCalls) {
  TaskSettings settings;
  Db db(NewDatabase("client"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  note.Close();

  LogCapture log;
  ASSERT_EQ(NotesStandInStartTask("notes"), 0);
  EXPECT_EQ(ExecutableName(), "NOTES.");
  EXPECT_GE(Find(log, "driver: loaded, vector size 48"), 0);

  ASSERT_EQ(NotesOpenNote(db, 4, 0, &note.handle), 0);
  int hook = Find(log, "addin: event 5 after status 0");
  int driver = Find(log, "driver: open 0x4 flags 0x0 user Stand-in User");
  ASSERT_GE(hook, 0);
  EXPECT_GT(driver, hook);
  EXPECT_EQ(NotesFindItem(note, "DriverOpened", 12, nullptr, nullptr, nullptr, nullptr), 0);

  ASSERT_EQ(NotesSetTextItem(note, "AddinNested", "1", 1), 0);
  size_t start = log.lines.size();
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  std::vector<std::string> update(log.lines.begin() + static_cast<long>(start), log.lines.end());
  // The nested open skips the add-in's own open hook (same recursion id) but
  // not the driver, which is not running at that moment.
  EXPECT_EQ(update, (std::vector<std::string>{"addin: event 47 before flags 0x0",
                                              "driver: open 0x4 flags 0x0 user Stand-in User",
                                              "addin: nested open status 0", "driver: update 0x4 flags 0x0",
                                              "addin: event 47 after status 0"}));
  Note stored;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(db, 4, &stored.handle), 0);
  EXPECT_EQ(NotesFindItem(stored, "DriverSaved", 11, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(NotesFindItem(stored, "AddinSaved", 10, nullptr, nullptr, nullptr, nullptr), 0);

  ASSERT_EQ(NotesSetTextItem(note, "DriverCancel", "1", 1), 0);
  start = log.lines.size();
  EXPECT_EQ(NotesUpdateNote(note, 0), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(Find(log, "after status", static_cast<int>(start)), -1);

  start = log.lines.size();
  NotesStandInStopTask();
  int term = Find(log, "driver: term", static_cast<int>(start));
  int unloaded = Find(log, "addin: unloaded", static_cast<int>(start));
  ASSERT_GE(term, 0);
  EXPECT_GT(unloaded, term);
}

std::string StoredText(NotesHandle db, NotesNoteId id, const char *item) {
  Note stored;
  if (NotesStandInOpenNoteQuiet(db, id, &stored.handle) != 0) return "not stored";
  char text[64] = {};
  NotesGetTextItem(stored, item, text, sizeof text);
  return text;
}

// What holds a save at work while a task stops: the library that handles
// the save (the add-in's hook in the web task, a client driver in the
// client), and the lines its test library logs.
struct HeldSave {
  const char *task;
  const char *waitFdSetting;  // the pipe the library waits on
  const char *waitItem;       // set on the note whose save it holds
  const char *savedItem;      // the library marks a save it handled so
  const char *waits;          // logged while it waits
  const char *openCall;       // logged when an open of note 0x8 calls it
  const char *unloaded;       // logged when the stop unloads it
  const char *released;       // logged when the pipe releases it
};

// A save is held at work (on a pipe the test writes into) while another
// thread stops the task. The stop must wait for it before it unloads the
// library, begin no new call into the library meanwhile, and refuse whole
// an update the library would have handled. The log is left to the caller.
void StopWhileASaveIsAtWork(const HeldSave &c, vortan_test::WaitingLog *log, Db *db) {
  int release[2] = {-1, -1};
  ASSERT_EQ(pipe(release), 0);
  NotesStandInSetIniText(c.waitFdSetting, std::to_string(release[0]).c_str());
  for (int i = 0; i < 2; ++i) {
    Note note;
    ASSERT_EQ(NotesCreateNote(*db, &note.handle), 0);
    ASSERT_EQ(NotesSetTextItem(note, "Subject", "stored", 0xFFFF), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);  // no task yet: nothing handles it
  }
  constexpr NotesNoteId kHeld = 4;
  constexpr NotesNoteId kRefused = 8;

  ASSERT_EQ(NotesStandInStartTask(c.task), 0);
  NotesStatus held = 1;
  std::thread saver([&] {
    Note note;
    if (NotesStandInOpenNoteQuiet(*db, kHeld, &note.handle) != 0) return;
    NotesSetTextItem(note, "Subject", "held save", 0xFFFF);
    NotesSetTextItem(note, c.waitItem, "1", 1);
    held = NotesUpdateNote(note, 0);
  });
  log->WaitFor(c.waits);
  std::thread stopper([] { NotesStandInStopTask(); });
  // The stop has begun once an open no longer calls the library. (Until the
  // save is released below, a failure must not leave the test with the two
  // threads still running.)
  for (;;) {
    const size_t before = log->Size();
    Note opened;
    const NotesStatus open = NotesOpenNote(*db, kRefused, 0, &opened.handle);
    EXPECT_EQ(open, 0);
    if (open != 0 || log->Find(c.openCall, before) < 0) break;
    std::this_thread::yield();
  }
  {
    Note note;
    EXPECT_EQ(NotesStandInOpenNoteQuiet(*db, kRefused, &note.handle), 0);
    EXPECT_EQ(NotesSetTextItem(note, "Subject", "refused", 0xFFFF), 0);
    EXPECT_EQ(NotesUpdateNote(note, 0), NOTES_ERR_TASK_STOPPING);
  }
  EXPECT_EQ(StoredText(*db, kRefused, "Subject"), "stored");
  // The save is still held, so the stop is still waiting for it; a second
  // stop meanwhile waits for the first, and then finds nothing left to end.
  EXPECT_EQ(log->Find(c.unloaded), -1);
  std::thread secondStopper(NotesStandInStopTask);
  EXPECT_TRUE(log->WaitFor("standin: stop waits for the start or stop at work", std::chrono::seconds(60)));
  EXPECT_EQ(log->Find(c.unloaded), -1);

  EXPECT_EQ(write(release[1], "x", 1), 1);
  saver.join();
  stopper.join();
  secondStopper.join();
  close(release[0]);
  close(release[1]);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(StoredText(*db, kHeld, "Subject"), "held save");
  EXPECT_EQ(StoredText(*db, kHeld, c.savedItem), "yes");
  const long released = log->Find(c.released);
  const long unloaded = log->Find(c.unloaded);
  ASSERT_GE(released, 0) << log->All();
  EXPECT_GT(unloaded, released) << log->All();
  EXPECT_EQ(log->Find(c.unloaded, unloaded + 1), -1) << "ended twice: " << log->All();
}

TEST(Tasks, AStopWaitsForTheHookAtWorkAndRefusesUpdatesMeanwhile) {
  vortan_test::Watchdog watchdog("Tasks.AStopWaitsForTheHookAtWorkAndRefusesUpdatesMeanwhile");
  TaskSettings settings;
  Db db(NewDatabase("stopping"));
  vortan_test::WaitingLog log;
  StopWhileASaveIsAtWork({"http", "TestAddinWaitFd", "AddinWait", "AddinSaved", "addin: waits",
                          "addin: event 5 after", "addin: unloaded", "addin: released"},
                         &log, &db);
  // The held save's after-hook would have begun a call into the add-in
  // while it was being unloaded.
  EXPECT_EQ(log.Find("addin: event 47 after"), -1) << log.All();
  char text[64] = {};
  EXPECT_EQ(NotesGetStatusText(nullptr, NOTES_ERR_TASK_STOPPING, text, sizeof text), 16);
  EXPECT_STREQ(text, "Task is stopping");
}

// As above for a client hook driver, with no add-in loaded, so that only the
// driver can refuse the save.
TEST(Tasks, AStopWaitsForTheDriverAtWorkAndRefusesUpdatesMeanwhile) {
  vortan_test::Watchdog watchdog("Tasks.AStopWaitsForTheDriverAtWorkAndRefusesUpdatesMeanwhile");
  TaskSettings settings;
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
  Db db(NewDatabase("driver-stopping"));
  vortan_test::WaitingLog log;
  StopWhileASaveIsAtWork({"notes", "TestDriverWaitFd", "DriverWait", "DriverSaved", "driver: waits",
                          "driver: open 0x8", "driver: term", "driver: released"},
                         &log, &db);
  EXPECT_EQ(log.Find("driver: update 0x8"), -1) << log.All();

  // Once the stop has ended, updates are written without the driver.
  Note after;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(db, 8, &after.handle), 0);
  ASSERT_EQ(NotesSetTextItem(after, "Subject", "after the stop", 0xFFFF), 0);
  EXPECT_EQ(NotesUpdateNote(after, 0), 0);
  EXPECT_EQ(StoredText(db, 8, "Subject"), "after the stop");
}

// How many lines from index `from` on contain `part`.
int CountLines(const vortan_test::WaitingLog &log, const std::string &part, size_t from) {
  int count = 0;
  for (long at = log.Find(part, from); at >= 0; at = log.Find(part, static_cast<size_t>(at) + 1)) ++count;
  return count;
}

// What a start waiting for a stop at work brings back.
struct Restart {
  const char *name;
  const char *executable;  // the task's executable name
  bool secondStop;         // a second stop comes (and waits) before the start
  HeldSave held;
  const char *loaded;      // logged when the start loads the library
};

// A save is held at work in the task's library while one thread stops the
// task and another starts it again (after a second stop, when asked). The
// start waits until the stop has ended what it took, and then loads the
// library afresh: its calls are made once each, and the task name is the
// start's. Before, the start did not wait: the library, still loaded, was
// only referenced again, the stop then dropped the hooks it found there (the
// running task's only ones), and the stop's end cleared the start's name.
TEST(Tasks, AStartWaitsForTheStopAtWorkAndLoadsItsLibrariesAfresh) {
  vortan_test::Watchdog watchdog("Tasks.AStartWaitsForTheStopAtWorkAndLoadsItsLibrariesAfresh", 300);
  const HeldSave addin{"http", "TestAddinWaitFd", "AddinWait", "AddinSaved", "addin: waits",
                       "addin: event 5 after", "addin: unloaded", "addin: released"};
  const HeldSave driver{"notes", "TestDriverWaitFd", "DriverWait", "DriverSaved", "driver: waits",
                        "driver: open 0x8", "driver: term", "driver: released"};
  const Restart cases[] = {
      {"add-in, a start during a stop", "HTTP.", false, addin, "addin: loaded as HTTP."},
      {"add-in, a start after a second stop", "HTTP.", true, addin, "addin: loaded as HTTP."},
      {"driver, a start during a stop", "NOTES.", false, driver, "driver: loaded"},
      {"driver, a start after a second stop", "NOTES.", true, driver, "driver: loaded"},
  };
  constexpr auto kDeadline = std::chrono::seconds(60);
  int run = 0;
  for (const Restart &c : cases) {
    SCOPED_TRACE(c.name);
    TaskSettings settings;
    // Only the library that holds the save is loaded.
    if (c.held.task == std::string("notes")) NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
    Db db(NewDatabase("restart" + std::to_string(++run)));
    int release[2] = {-1, -1};
    ASSERT_EQ(pipe(release), 0);
    NotesStandInSetIniText(c.held.waitFdSetting, std::to_string(release[0]).c_str());
    for (int i = 0; i < 2; ++i) {
      Note note;
      ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
      ASSERT_EQ(NotesUpdateNote(note, 0), 0);  // no task yet: nothing handles it
    }
    vortan_test::WaitingLog log;
    ASSERT_EQ(NotesStandInStartTask(c.held.task), 0);

    NotesStatus held = 1;
    std::thread saver([&] {
      Note note;
      if (NotesStandInOpenNoteQuiet(db, 4, &note.handle) != 0) return;
      NotesSetTextItem(note, c.held.waitItem, "1", 1);
      held = NotesUpdateNote(note, 0);
    });
    log.WaitFor(c.held.waits);
    std::thread stopper(NotesStandInStopTask);
    EXPECT_TRUE(log.WaitFor("standin: stop waits for the hook and driver calls", kDeadline));
    std::thread secondStopper;
    if (c.secondStop) {
      // It waits for the first and then finds nothing to end; the start
      // made after it comes after it.
      secondStopper = std::thread(NotesStandInStopTask);
      EXPECT_TRUE(log.WaitFor("standin: stop waits for the start or stop at work", kDeadline));
      EXPECT_EQ(ExecutableName(), c.executable);
    }
    const size_t mark = log.Size();
    std::promise<NotesStatus> start;
    std::future<NotesStatus> started = start.get_future();
    std::thread starter([&] { start.set_value(NotesStandInStartTask(c.held.task)); });
    EXPECT_TRUE(log.WaitFor(std::string("standin: start of task ") + c.held.task + " waits", kDeadline));
    // A short look: it must not return while the save holds the stop.
    EXPECT_EQ(started.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the start returned while the stop was at work";
    EXPECT_EQ(log.Find(c.loaded, mark), -1) << "the start loaded its library while the stop was at work";

    EXPECT_EQ(write(release[1], "x", 1), 1);
    saver.join();
    stopper.join();
    if (secondStopper.joinable()) secondStopper.join();
    starter.join();
    close(release[0]);
    close(release[1]);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(started.get(), 0);
    EXPECT_EQ(StoredText(db, 4, c.held.savedItem), "yes");
    EXPECT_EQ(ExecutableName(), c.executable) << "a stop cleared the name of the start made after it";
    const long unloaded = log.Find(c.held.unloaded, mark);
    const long loaded = log.Find(c.loaded, mark);
    EXPECT_GE(unloaded, 0) << log.All();
    EXPECT_GT(loaded, unloaded) << log.All();
    EXPECT_EQ(CountLines(log, c.held.unloaded, mark), 1) << log.All();
    EXPECT_EQ(log.Find("hook registrations; removed"), -1) << log.All();

    // The library the start loaded is called, once for each event.
    const size_t before = log.Size();
    Note opened;
    ASSERT_EQ(NotesOpenNote(db, 8, 0, &opened.handle), 0);
    EXPECT_EQ(CountLines(log, c.held.openCall, before), 1) << log.All();
    NotesStandInStopTask();
  }
}

// A hook at work that stops the task, and then starts it, while another
// thread's stop waits for that hook: neither call waits for that stop, which
// waits for them. The stop returns, having nothing to end; the start is
// refused with 3109.
TEST(Tasks, AHookThatStopsOrStartsWhileAStopWaitsForItDoesNotWait) {
  vortan_test::Watchdog watchdog("Tasks.AHookThatStopsOrStartsWhileAStopWaitsForItDoesNotWait");
  TaskSettings settings;
  Db db(NewDatabase("reentrant"));
  int release[2] = {-1, -1};
  ASSERT_EQ(pipe(release), 0);
  NotesStandInSetIniText("TestAddinWaitFd", std::to_string(release[0]).c_str());
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  vortan_test::WaitingLog log;
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  ASSERT_EQ(NotesSetTextItem(note, "AddinWait", "1", 1), 0);
  ASSERT_EQ(NotesSetTextItem(note, "AddinStopTask", "1", 1), 0);
  ASSERT_EQ(NotesSetTextItem(note, "AddinStartTask", "1", 1), 0);
  NotesStatus saved = 1;
  std::thread saver([&] { saved = NotesUpdateNote(note, 0); });
  log.WaitFor("addin: waits");
  std::thread stopper(NotesStandInStopTask);
  EXPECT_TRUE(log.WaitFor("standin: stop waits for the hook and driver calls", std::chrono::seconds(60)));
  EXPECT_EQ(write(release[1], "x", 1), 1);
  saver.join();
  stopper.join();
  close(release[0]);
  close(release[1]);
  EXPECT_EQ(saved, 0);
  const long stopReturned = log.Find("addin: stop returned");
  EXPECT_GE(stopReturned, 0) << log.All();
  EXPECT_GT(log.Find("addin: start status 3109"), stopReturned) << log.All();
  EXPECT_EQ(CountLines(log, "addin: unloaded", 0), 1) << log.All();
  EXPECT_EQ(log.Find("addin: loaded as", log.Find("addin: unloaded")), -1) << log.All();
  EXPECT_NE(ExecutableName(), "HTTP.");
}

// A stop or a start made by code of the running task's add-in on the thread
// that runs it: by its entry point or unload callback (inside the start or
// stop at work), or by its hook with no other start or stop at work. Neither
// waits, nor unloads the add-in under its own code: the stop returns at
// once, the start is refused with 3109, and the task runs on as it was (or
// stops, in the stop at work). Before, the stop, or the stop a start begins
// with, unloaded the add-in whose code was running, and the process crashed
// when that code went on; a start made by the unload callback loaded the
// add-in again under its own unload.
TEST(Tasks, AStartOrStopFromTheTasksOwnAddinUnloadsNothingUnderIt) {
  vortan_test::Watchdog watchdog("Tasks.AStartOrStopFromTheTasksOwnAddinUnloadsNothingUnderIt");
  struct Case {
    const char *name;
    const char *setting;  // a notes.ini variable the add-in reads, or none
    const char *value;
    const char *item;     // an item of the note saved while the task runs, or none
    const char *logged;   // what the add-in logs once the call returned
  };
  const Case cases[] = {
      {"entry point stops", "TestAddinEntryCalls", "stop", nullptr, "addin: entry stop returned"},
      {"entry point starts", "TestAddinEntryCalls", "start", nullptr, "addin: entry start status 3109"},
      {"hook stops", nullptr, nullptr, "AddinStopTask", "addin: stop returned"},
      {"hook starts", nullptr, nullptr, "AddinStartTask", "addin: start status 3109"},
      {"unload callback stops", "TestAddinUnloadCalls", "stop", nullptr, "addin: unload stop returned"},
      {"unload callback starts", "TestAddinUnloadCalls", "start", nullptr, "addin: unload start status 3109"},
  };
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TaskSettings settings;
    if (c.setting != nullptr) NotesStandInSetIniText(c.setting, c.value);
    Db db(NewDatabase("inside" + std::to_string(++run)));
    Note note;
    ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);  // no task yet: nothing handles it
    vortan_test::WaitingLog log;
    EXPECT_EQ(NotesStandInStartTask("http"), 0);
    EXPECT_EQ(ExecutableName(), "HTTP.");
    if (c.item != nullptr) {
      ASSERT_EQ(NotesSetTextItem(note, c.item, "1", 1), 0);
    }
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    // The add-in's hooks ran, and the task runs on.
    EXPECT_EQ(StoredText(db, 4, "AddinSaved"), "yes");
    EXPECT_EQ(ExecutableName(), "HTTP.");
    NotesStandInStopTask();
    EXPECT_GE(log.Find(c.logged), 0) << log.All();
    EXPECT_EQ(CountLines(log, "addin: loaded as", 0), 1) << log.All();
    EXPECT_EQ(CountLines(log, "addin: unloaded", 0), 1) << log.All();
    EXPECT_EQ(log.Find("hook registrations; removed"), -1) << log.All();
    EXPECT_NE(ExecutableName(), "HTTP.");
    // Nothing of the add-in runs any more.
    const size_t lines = log.Size();
    Note opened;
    ASSERT_EQ(NotesOpenNote(db, 4, 0, &opened.handle), 0);
    EXPECT_EQ(log.Size(), lines) << log.All();
  }
}

NotesStatus NeverCalled(NotesEMRecord *) { return 0; }

// How many more hook registrations the process takes (64 in all).
size_t FreeRegistrations() {
  std::vector<NotesHandle> probes;
  NotesHandle probe = 0;
  while (probes.size() < 100 && NotesRegisterHook(1, NOTES_EM_AFTER, NeverCalled, 0, &probe) == 0)
    probes.push_back(probe);
  for (NotesHandle handle : probes) NotesDeregisterHook(handle);
  return probes.size();
}

// A start whose add-in or driver fails in its entry point reports that
// failure, as it reports a library it cannot load; and no registration of a
// library the task unloads stays behind it: not of a driver whose entry point
// failed (it is unloaded at once), nor of one whose Term left it. Before, the
// start returned 0 (the task ran without the hooks its add-in could not
// register, and its caller went on as if it had them), and a driver's
// registrations stayed, pointing into the unloaded library, so that the next
// save crashed the process.
TEST(Tasks, AFailedEntryPointIsReportedAndNoHookOfAnUnloadedLibraryStays) {
  vortan_test::Watchdog watchdog("Tasks.AFailedEntryPointIsReportedAndNoHookOfAnUnloadedLibraryStays");
  struct Case {
    const char *name;
    const char *task;
    const char *executable;
    std::vector<const char *> settings;  // notes.ini variables set to 1
    size_t leftFree;                     // registrations left to the task (all: none held)
    NotesStatus started;
    const char *logged;                  // a line the platform logs, or none
  };
  const Case cases[] = {
      {"add-in short of registrations", "http", "HTTP.", {}, 2, NOTES_ERR_HOOKS, "MainEntryPoint failed"},
      {"driver whose entry point fails", "notes", "NOTES.", {"TestDriverHook", "TestDriverFailEntry"}, 64,
       NOTES_ERR_HOOKS, "left 1 hook registrations; removed"},
      {"driver whose Term leaves its hook", "notes", "NOTES.", {"TestDriverHook", "TestDriverKeepHooks"}, 64, 0,
       "left 1 hook registrations; removed"},
  };
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TaskSettings settings;
    if (c.task == std::string("notes")) NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
    for (const char *setting : c.settings) NotesStandInSetIniText(setting, "1");
    Db db(NewDatabase("failed" + std::to_string(++run)));
    Note note;
    ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);  // no task yet: nothing handles it
    const size_t free = FreeRegistrations();
    ASSERT_GE(free, c.leftFree);
    vortan_test::WaitingLog log;
    {
      Registrations held;
      for (size_t i = c.leftFree; i < free; ++i) held.Add(1, NOTES_EM_AFTER, NeverCalled, 0);
      EXPECT_EQ(NotesStandInStartTask(c.task), c.started);
    }
    EXPECT_EQ(ExecutableName(), c.executable);
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    NotesStandInStopTask();
    if (c.logged != nullptr) {
      EXPECT_GE(log.Find(c.logged), 0) << log.All();
    }
    EXPECT_EQ(FreeRegistrations(), free) << log.All();
    // Nothing of the libraries runs any more.
    const size_t lines = log.Size();
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    EXPECT_EQ(log.Size(), lines) << log.All();
  }
}

TEST(Tasks, MissingLibrariesAndRegistrationsLeftBehind) {
  TaskSettings settings;
  NotesStandInSetIniText("EXTMGR_ADDINS", ("no_such_addin, " + Library("standin_test_addin")).c_str());
  NotesStandInSetIniText("TestAddinKeepHooks", "1");
  Db db(NewDatabase("leftover"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  note.Close();

  LogCapture log;
  EXPECT_EQ(NotesStandInStartTask("server"), NOTES_ERR_LIBRARY);
  EXPECT_GE(Find(log, "no_such_addin cannot be loaded"), 0);
  EXPECT_GE(Find(log, "addin: loaded as SERVER."), 0);
  NotesStandInStopTask();
  EXPECT_GE(Find(log, "left 5 hook registrations"), 0);
  // The handlers pointed into the unloaded library: they must be gone.
  size_t lines = log.lines.size();
  ASSERT_EQ(NotesOpenNote(db, 4, 0, &note.handle), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  EXPECT_EQ(log.lines.size(), lines);
  EXPECT_EQ(NotesStandInStartTask(""), NOTES_ERR_ARGUMENT);
}

}  // namespace
