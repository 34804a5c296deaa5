// The picture library over restarts of the tasks: each start loads a host
// library, with an engine of its own, and each stop unloads it, while the
// picture library stays loaded for the whole process. It is set up once, the
// first time a save takes a picture in: the security policies it holds stay
// as many, restart after restart, in either host library, unless another
// part of the process overrides them with its own. This program
// links no engine of its own, so that, as in a server, unloading a host
// library unloads the engine it carries.
// labels: hosts generate pictures
// libs: PkgConfig::MAGICKCORE
#include <gtest/gtest.h>

#include <string>

#include "host_tasks.h"
#include "notes_standin.h"
#include "picture_library.h"
#include "stored_documents.h"
#include "test_env.h"
#include "waiting_log.h"

namespace {

// Before, every copy of the engine set the library up again at its first
// picture: each restart added the engine's ten policies to those in force
// (27 at the first restart, 10,017 at the thousandth), and every picture's
// checks walked them all.
TEST(PictureLibraryRestarts, EachRestartWithAPictureLeavesThePoliciesInForceAsMany) {
  const hosts_test::HostTask tasks[] = {hosts_test::kWebTaskAddin, hosts_test::kClientDriver};
  constexpr int kRestarts = 8;
  vortan_test::Watchdog watchdog("PictureLibraryRestarts", 300);
  ASSERT_EQ(NotesStandInCreateDatabase("pictures.nsf", "pictures"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("pictures.nsf", &db), 0);
  const NotesNoteId id = hosts_test::StoreNotesDocument(db, hosts_test::ParagraphRecords("Old rich text"));
  ASSERT_NE(id, 0u);

  size_t first = 0;
  for (int restart = 0; restart < kRestarts; ++restart) {
    SCOPED_TRACE("restart " + std::to_string(restart));
    const hosts_test::HostTask &task = tasks[restart % 2];
    const std::string library = task.Path();
    NotesStandInSetIniText(task.setting, library.c_str());
    ASSERT_EQ(NotesStandInStartTask(task.task), 0);
    const bool engine = hosts_test::LibraryExports(library, {"_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t"});
    const NotesStatus saved =
        hosts_test::SaveHTMLFromBrowser(db, id, hosts_test::PageWithPicture("restart " + std::to_string(restart)));
    NotesStandInStopTask();
    NotesStandInSetIniText(task.setting, nullptr);
    if (!engine) GTEST_SKIP() << "the HTML import is not in this build: no picture reaches the picture library";
    ASSERT_EQ(saved, 0);
    ASSERT_FALSE(hosts_test::LibraryLoaded(library));
    ASSERT_TRUE(hosts_test::EnginePicturePolicyInForce()) << "the save took no picture in, or set no policy";
    const size_t policies = hosts_test::PicturePolicyCount();
    if (restart == 0) first = policies;
    EXPECT_EQ(policies, first) << "the picture library was set up again";
  }
  NotesCloseDatabase(db);
}

// Another part of the process sets its own policy after the engine's first
// set-up. Before, the engine found its mark and set nothing again: the
// other policy, set last, decided for good, and every coder was allowed to
// the engine's pictures. Now the next copy of the engine sets its policy
// again, once: the one after that finds it in force and adds none.
TEST(PictureLibraryRestarts, APolicySetByAnotherPartOfTheProcessIsOverriddenAtTheNextStart) {
  const hosts_test::HostTask tasks[] = {hosts_test::kWebTaskAddin, hosts_test::kClientDriver};
  vortan_test::Watchdog watchdog("PictureLibraryRestarts.APolicySetByAnotherPart", 300);
  ASSERT_EQ(NotesStandInCreateDatabase("overridden.nsf", "overridden"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("overridden.nsf", &db), 0);
  const NotesNoteId id = hosts_test::StoreNotesDocument(db, hosts_test::ParagraphRecords("Old rich text"));
  ASSERT_NE(id, 0u);

  size_t setAgain = 0;
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const hosts_test::HostTask &task = tasks[start % 2];
    const std::string library = task.Path();
    NotesStandInSetIniText(task.setting, library.c_str());
    ASSERT_EQ(NotesStandInStartTask(task.task), 0);
    const bool engine = hosts_test::LibraryExports(library, {"_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t"});
    const NotesStatus saved =
        hosts_test::SaveHTMLFromBrowser(db, id, hosts_test::PageWithPicture("start " + std::to_string(start)));
    NotesStandInStopTask();
    NotesStandInSetIniText(task.setting, nullptr);
    if (!engine) GTEST_SKIP() << "the HTML import is not in this build: no picture reaches the picture library";
    ASSERT_EQ(saved, 0);
    EXPECT_TRUE(hosts_test::EnginePicturePolicyInForce()) << "a start's engine left another policy in force";
    if (start == 0) {
      ASSERT_TRUE(hosts_test::SetOtherPicturePolicy());
      ASSERT_FALSE(hosts_test::EnginePicturePolicyInForce()) << "the other policy overrides nothing here";
    }
    if (start == 1) setAgain = hosts_test::PicturePolicyCount();
    if (start == 2) EXPECT_EQ(hosts_test::PicturePolicyCount(), setAgain) << "the policy in force was set again";
  }
  NotesCloseDatabase(db);
}

}  // namespace
