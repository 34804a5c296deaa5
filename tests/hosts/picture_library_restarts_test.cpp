// The picture library over restarts of the tasks: each start loads a host
// library, with an engine of its own, and each stop unloads it, while the
// picture library stays loaded for the whole process. It is set up once, the
// first time a save takes a picture in: the security policies it holds stay
// as many, restart after restart, in either host library. This program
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

}  // namespace
