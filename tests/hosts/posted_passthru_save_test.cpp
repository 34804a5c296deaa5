// Pass-thru HTML posted in the rich-text field of a pair with no HTML field
// of its own: the web task makes it text as for any other pair (the field is
// not rendered, but it is stored, and whatever renders it later would write
// the markup), and where the engine cannot run at all such a save is refused
// with "Insufficient memory" rather than stored as it came. The client,
// whose authors write pass-thru on purpose, keeps it. So it is in a save
// that converts nothing, for a field no pair names, which is refused when the
// engine's memory runs out while it makes the pass-thru text.
// labels: hosts
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_lines.h"
#include "notes_standin.h"
#include "stored_documents.h"
#include "test_env.h"

namespace {

bool HoldsPassthruMark(const std::vector<std::string> &values) {
  for (const std::string &value : values) {
    if (value.find("\xCC\xFF\x08\x00", 0, 4) != std::string::npos) return true;
  }
  return false;
}

// A document of a Subject only, stored with no task started; its id, or 0.
NotesNoteId StoreSubjectDocument(NotesHandle db) {
  NotesHandle note = 0;
  if (NotesCreateNote(db, &note) != 0) return 0;
  NotesSetTextItem(note, "Subject", "stored", 6);
  NotesNoteId id = 0;
  if (NotesUpdateNote(note, 0) == 0) NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  NotesCloseNote(note);
  return id;
}

// A database of the test's own, the pass-thru a browser posts, and the
// server add-in's library, which no later test is set to load.
class PostedPassthru : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(name.c_str(), "posted pass-thru"), 0);
    ASSERT_EQ(NotesOpenDatabase(name.c_str(), &db), 0);
  }
  void TearDown() override {
    NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
    if (db != 0) NotesCloseDatabase(db);
  }
  NotesHandle db = 0;
  const std::vector<uint8_t> posted = hosts_test::PassthruRecords("<img src=x onerror=alert(1)>");
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
};

TEST_F(PostedPassthru, APairWithNoHtmlFieldKeepsThePostedPassthruAsTextOrIsRefused) {
  enum class Outcome { kText, kRefused, kKept };
  const struct {
    const char *name;
    const char *task;
    const char *setting;
    const char *library;
    bool ownField;
    bool noEngine;  // no memory is left for the save's properties
    Outcome outcome;
  } cases[] = {
      {"web, no HTML field", "http", "EXTMGR_ADDINS", "libvortanem.so", false, false, Outcome::kText},
      {"web, its own HTML field", "http", "EXTMGR_ADDINS", "libvortanem.so", true, false, Outcome::kText},
      // The document's only pair: nothing else makes the save one the
      // engine would convert.
      {"web, its own HTML field, the engine cannot run", "http", "EXTMGR_ADDINS", "libvortanem.so", true, true,
       Outcome::kRefused},
      {"client", "notes", "NOTE_HOOK_DRIVERS", "libvortanapi.so", true, false, Outcome::kKept},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const NotesNoteId id = hosts_test::StoreOneFieldDocument(db, c.ownField, "Notes-Server", "");
    ASSERT_NE(id, 0u);
    const std::string path = vortan_test::BinaryDir() + "/" + c.library;
    NotesStandInSetIniText(c.setting, path.c_str());
    ASSERT_EQ(NotesStandInStartTask(c.task), 0);
    const hosts_test::FailureHook hook(path);
    ASSERT_NE(hook.failAfter, nullptr);
    NotesHandle note = 0;
    if (c.noEngine) {
      // A save that converts: the session exists afterwards.
      ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
      ASSERT_EQ(NotesUpdateNote(note, 0), 0);
      NotesCloseNote(note);
    }
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
    const std::vector<std::string> before = hosts_test::FieldValues(note, "Body");
    NotesDeleteItem(note, "Body", 4);
    NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, posted.data(), static_cast<uint32_t>(posted.size()));
    vortan_test::LogLines log;
    if (c.noEngine) hook.failAfter(0, 1);
    const NotesStatus status = NotesUpdateNote(note, 0);
    if (c.noEngine) hook.stop();
    NotesCloseNote(note);
    NotesStandInStopTask();
    NotesStandInSetIniText(c.setting, nullptr);

    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
    const std::vector<std::string> after = hosts_test::FieldValues(note, "Body");
    NotesCloseNote(note);
    switch (c.outcome) {
      case Outcome::kText:
        EXPECT_EQ(status, 0) << log.All();
        EXPECT_FALSE(HoldsPassthruMark(after)) << log.All();
        ASSERT_FALSE(after.empty());
        EXPECT_NE(after[0].find("<img src=x onerror=alert(1)>"), std::string::npos) << "the posted text was lost";
        EXPECT_TRUE(log.Contains("'Body' holds pass-thru HTML the save brings; it is kept as text")) << log.All();
        break;
      case Outcome::kRefused:
        EXPECT_EQ(status, NOTES_ERR_NO_MEMORY) << log.All();
        EXPECT_EQ(after, before) << "the refused save was written";
        EXPECT_TRUE(log.Contains("the engine cannot run (no memory for its properties)")) << log.All();
        break;
      case Outcome::kKept:
        EXPECT_EQ(status, 0) << log.All();
        EXPECT_TRUE(HoldsPassthruMark(after)) << log.All();
        break;
    }
  }
}

// A web save the engine converts nothing of (no marker posted or stored)
// still makes text of the pass-thru it brings in a field no pair names, for
// a later save or the designer may enable the document and pair the field.
// Where that cannot be done the save is refused, not stored as it came: the
// engine runs out of memory, or the field holds the pass-thru beside a MIME
// message, which no pair makes rich text, or more fields than a save makes
// text hold it (each is read and written again, at a cost that grows with
// the field's items): "Invalid argument", with words. Up to that bound they are made
// text.
TEST_F(PostedPassthru, ASaveThatConvertsNothingStillMakesItsPassthruTextOrIsRefused) {
  const struct {
    const char *name;
    bool besideMime;  // X holds a MIME part after its rich text
    bool noMemory;    // the engine's allocations fail during the save
    int others;       // fields X1, X2, ... that hold pass-thru as well
    NotesStatus status;
    const char *words;
  } cases[] = {
      {"made text", false, false, 0, 0, "'X' holds pass-thru HTML the save brings; it is kept as text"},
      // No save made the session before: it cannot be made now.
      {"no memory", false, true, 0, NOTES_ERR_NO_MEMORY,
       "the engine cannot run (its session cannot be created); the save is refused"},
      {"beside a MIME message", true, false, 0, NOTES_ERR_ARGUMENT,
       "'X' holds pass-thru HTML the save brings beside a MIME message; the save is refused"},
      {"as many fields as a save makes text", false, false, 99, 0,
       "'X99' holds pass-thru HTML the save brings; it is kept as text"},
      {"more fields than a save makes text", false, false, 100, NOTES_ERR_ARGUMENT,
       "101 fields hold pass-thru HTML the save brings, more than the 100 one save makes text; the save is refused"},
  };
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const NotesNoteId id = StoreSubjectDocument(db);
    ASSERT_NE(id, 0u);
    NotesHandle note = 0;
    ASSERT_EQ(NotesStandInStartTask("http"), 0);
    const hosts_test::FailureHook hook(library);
    ASSERT_NE(hook.failAfter, nullptr);
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
    NotesAppendItem(note, 0, "X", 1, NOTES_TYPE_COMPOSITE, posted.data(), static_cast<uint32_t>(posted.size()));
    if (c.besideMime) {
      const char part[] = "\x02\x00Content-Type: text/plain\r\n\r\nhello";
      NotesAppendItem(note, 0, "X", 1, NOTES_TYPE_MIME_PART, part, sizeof part - 1);
    }
    for (int i = 1; i <= c.others; ++i) {
      const std::string name = "X" + std::to_string(i);
      NotesAppendItem(note, 0, name.c_str(), static_cast<uint16_t>(name.size()), NOTES_TYPE_COMPOSITE, posted.data(),
                      static_cast<uint32_t>(posted.size()));
    }
    vortan_test::LogLines log;
    if (c.noMemory) hook.failAfter(0, 1);
    const NotesStatus status = NotesUpdateNote(note, 0);
    if (c.noMemory) hook.stop();
    NotesCloseNote(note);
    NotesStandInStopTask();

    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
    const std::vector<std::string> after = hosts_test::FieldValues(note, "X");
    NotesCloseNote(note);
    EXPECT_EQ(status, c.status) << log.All();
    EXPECT_TRUE(log.Contains(c.words)) << log.All();
    if (c.status != 0) {
      EXPECT_TRUE(after.empty()) << "the refused save was written";
      continue;
    }
    EXPECT_FALSE(HoldsPassthruMark(after)) << log.All();
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after[0].find("<img src=x onerror=alert(1)>"), std::string::npos) << "the posted text was lost";
  }
}

// A field whose pass-thru the engine could not make text (its memory ran out
// at any point of that step) refuses the save with "Insufficient memory" and
// "could not be made text" in the log, and nothing of the save is written:
// stored as it came, the markup would reach every reader. The save brings
// nothing else (no marker, no pair), so that each allocation it makes is one
// of that step. The session exists before the first failure (an earlier save
// made it); from the first allocation on, each count fails one allocation of
// the save in turn: every save is refused or written with the marks gone.
TEST_F(PostedPassthru, PassthruThatCannotBeMadeTextRefusesTheSave) {
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  const hosts_test::FailureHook hook(library);
  ASSERT_NE(hook.failAfter, nullptr);
  // Saves a stored document with X posted as pass-thru, the allocations
  // after `successes` failing (none with -1); the save's status, what is
  // stored of X afterwards and the log.
  struct Saved {
    NotesStatus status = 0;
    std::vector<std::string> stored;
    std::string log;
    bool madeText = false;     // the log says X was kept as text
    bool notMadeText = false;  // the log says its pass-thru could not be made text
  };
  const auto save = [&](int64_t successes) {
    Saved saved;
    const NotesNoteId id = StoreSubjectDocument(db);
    EXPECT_NE(id, 0u);
    NotesHandle note = 0;
    EXPECT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
    NotesAppendItem(note, 0, "X", 1, NOTES_TYPE_COMPOSITE, posted.data(), static_cast<uint32_t>(posted.size()));
    {
      vortan_test::LogLines log;
      if (successes >= 0) hook.failAfter(static_cast<uint32_t>(successes), 1);
      saved.status = NotesUpdateNote(note, 0);
      hook.stop();
      saved.log = log.All();
      saved.madeText = log.Contains("'X' holds pass-thru HTML the save brings; it is kept as text");
      saved.notMadeText = log.Contains("the pass-thru HTML the save brings in 'X' could not be made text");
    }
    NotesCloseNote(note);
    EXPECT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
    saved.stored = hosts_test::FieldValues(note, "X");
    NotesCloseNote(note);
    return saved;
  };
  const Saved first = save(-1);
  ASSERT_EQ(first.status, 0) << first.log;
  ASSERT_TRUE(first.madeText) << first.log;

  int refusedInTheStep = 0;
  // Far more than the step allocates: the loop ends at the first count the
  // save no longer reaches.
  constexpr int64_t kMostAllocations = 10000;
  for (int64_t successes = 0; successes < kMostAllocations; ++successes) {
    SCOPED_TRACE("allocations that succeed: " + std::to_string(successes));
    const Saved saved = save(successes);
    if (saved.status != 0) {
      EXPECT_TRUE(saved.stored.empty()) << "the refused save was written";
      EXPECT_NE(saved.log.find("the save is refused and the stored document stays as it was"), std::string::npos)
          << saved.log;
    } else {
      EXPECT_FALSE(HoldsPassthruMark(saved.stored)) << "X was written with its pass-thru marks\n" << saved.log;
      EXPECT_FALSE(saved.stored.empty()) << "X was lost\n" << saved.log;
    }
    if (saved.notMadeText) {
      ++refusedInTheStep;
      EXPECT_EQ(saved.status, NOTES_ERR_NO_MEMORY) << saved.log;
    }
    if (::testing::Test::HasFailure()) break;
    // A save the failure did not reach: the step made the field text.
    if (saved.status == 0 && saved.madeText && saved.log.find("Memory allocation error") == std::string::npos) break;
  }
  EXPECT_GT(refusedInTheStep, 0) << "no count failed an allocation of the step";
  NotesStandInStopTask();
}

}  // namespace
