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

constexpr char kImport[] = "_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t";

// A database with one document of old rich text, saved through the tasks.
class PictureLibraryRestarts : public ::testing::Test {
 protected:
  void SetUp() override {
    static int made = 0;
    const std::string name = "pictures" + std::to_string(++made) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(name.c_str(), "pictures"), 0);
    ASSERT_EQ(NotesOpenDatabase(name.c_str(), &db_), 0);
    id_ = hosts_test::StoreNotesDocument(db_, hosts_test::ParagraphRecords("Old rich text"));
    ASSERT_NE(id_, 0u);
  }
  void TearDown() override {
    if (db_ != 0) NotesCloseDatabase(db_);
  }

  // Starts the task of run `run` (the web task's add-in and the client's
  // driver in turn), saves a page with a picture through its host library
  // and stops it, which unloads the library. `engine`: whether the library
  // has the HTML import (else no picture reaches the picture library).
  void SaveAPictureInARun(int run, bool *engine) {
    const hosts_test::HostTask &task = run % 2 == 0 ? hosts_test::kWebTaskAddin : hosts_test::kClientDriver;
    const std::string library = task.Path();
    NotesStandInSetIniText(task.setting, library.c_str());
    ASSERT_EQ(NotesStandInStartTask(task.task), 0);
    *engine = hosts_test::LibraryExports(library, {kImport});
    const NotesStatus saved =
        hosts_test::SaveHTMLFromBrowser(db_, id_, hosts_test::PageWithPicture("run " + std::to_string(run)));
    NotesStandInStopTask();
    NotesStandInSetIniText(task.setting, nullptr);
    if (!*engine) return;
    ASSERT_EQ(saved, 0);
    ASSERT_FALSE(hosts_test::LibraryLoaded(library));
  }

  NotesHandle db_ = 0;
  NotesNoteId id_ = 0;
};

// Before, every copy of the engine set the library up again at its first
// picture: each restart added the engine's ten policies to those in force
// (27 at the first restart, 10,017 at the thousandth), and every picture's
// checks walked them all.
TEST_F(PictureLibraryRestarts, EachRestartWithAPictureLeavesThePoliciesInForceAsMany) {
  constexpr int kRestarts = 8;
  vortan_test::Watchdog watchdog("PictureLibraryRestarts", 300);
  size_t first = 0;
  for (int restart = 0; restart < kRestarts; ++restart) {
    SCOPED_TRACE("restart " + std::to_string(restart));
    bool engine = false;
    SaveAPictureInARun(restart, &engine);
    if (HasFatalFailure()) return;
    if (!engine) GTEST_SKIP() << "the HTML import is not in this build: no picture reaches the picture library";
    ASSERT_TRUE(hosts_test::EnginePicturePolicyInForce()) << "the save took no picture in, or set no policy";
    const size_t policies = hosts_test::PicturePolicyCount();
    if (restart == 0) first = policies;
    EXPECT_EQ(policies, first) << "the picture library was set up again";
  }
}

// Another part of the process sets its own policy after the engine's first
// set-up. Before, the engine found its mark and set nothing again: the
// other policy, set last, decided for good, and every coder was allowed to
// the engine's pictures. Now the next copy of the engine sets its policy
// again, once: the one after that finds it in force and adds none.
TEST_F(PictureLibraryRestarts, APolicySetByAnotherPartOfTheProcessIsOverriddenAtTheNextStart) {
  vortan_test::Watchdog watchdog("PictureLibraryRestarts.APolicySetByAnotherPart", 300);
  size_t setAgain = 0;
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    bool engine = false;
    SaveAPictureInARun(start, &engine);
    if (HasFatalFailure()) return;
    if (!engine) GTEST_SKIP() << "the HTML import is not in this build: no picture reaches the picture library";
    EXPECT_TRUE(hosts_test::EnginePicturePolicyInForce()) << "a start's engine left another policy in force";
    if (start == 0) {
      ASSERT_TRUE(hosts_test::SetOtherPicturePolicy());
      ASSERT_FALSE(hosts_test::EnginePicturePolicyInForce()) << "the other policy overrides nothing here";
    }
    if (start == 1) setAgain = hosts_test::PicturePolicyCount();
    if (start == 2) {
      EXPECT_EQ(hosts_test::PicturePolicyCount(), setAgain) << "the policy in force was set again";
    }
  }
}

}  // namespace
