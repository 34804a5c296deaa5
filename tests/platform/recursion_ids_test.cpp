// Recursion ids over a process's life: an add-in takes a new one at each
// start of its task, and a process whose task is restarted for days hands
// out every id there is. Here the program takes all the ids still unused
// itself, and holds them: the task's add-in then gets the ids given back by
// the add-ins unloaded before it. In a program of its own: no other test of
// the process could take an id of its own afterwards.
// labels: tasks
#include <thread>

#include "store_fixture.h"
#include "waiting_log.h"

using namespace store_test;

namespace {

std::string Library(const char *name) { return vortan_test::BinaryDir() + "/lib" + name + ".so"; }

int CountLines(const vortan_test::WaitingLog &log, const std::string &part) {
  int count = 0;
  for (long at = log.Find(part); at >= 0; at = log.Find(part, static_cast<size_t>(at) + 1)) ++count;
  return count;
}

// Once every id has been handed out, a start of the task still starts its
// add-in, which registers its hooks under an id given back by an add-in
// unloaded before, and the saves go through its hooks, restart after
// restart. Before, its entry point failed (3102) once the ids ran out, the
// task ran without its hooks, and every save was written as it came.
TEST(RecursionIds, AddinsStartedOnceEveryIdWasHandedOutTakeTheIdsOfUnloadedOnes) {
  vortan_test::Watchdog watchdog("RecursionIds.AddinsStartedOnceEveryIdWasHandedOutTakeTheIdsOfUnloadedOnes");
  NotesStandInSetIniText("EXTMGR_ADDINS", Library("standin_test_addin").c_str());
  Db db(NewDatabase("ids"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);  // no task yet: nothing handles it
  vortan_test::WaitingLog log;
  // While the add-in holds its id, the program takes every other one.
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  uint16_t id = 0;
  for (int taken = 0; taken < 0x10000 && NotesCreateRecursionId(&id) == 0;) ++taken;
  EXPECT_EQ(NotesCreateRecursionId(&id), NOTES_ERR_HOOKS) << "an id held was handed out again";
  NotesStandInStopTask();

  constexpr int kRestarts = 20;
  for (int round = 0; round < kRestarts; ++round) {
    EXPECT_EQ(NotesStandInStartTask("http"), 0) << "round " << round;
    EXPECT_EQ(NotesUpdateNote(note, 0), 0) << "round " << round;
    // The running add-in's id is not handed out again.
    EXPECT_EQ(NotesCreateRecursionId(&id), NOTES_ERR_HOOKS) << "round " << round;
    NotesStandInStopTask();
  }
  EXPECT_EQ(CountLines(log, "addin: event 47 before"), kRestarts) << log.All();
  EXPECT_EQ(log.Find("MainEntryPoint failed"), -1) << log.All();
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
}

}  // namespace
