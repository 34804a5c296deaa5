// Handles are handed out again once freed, as the platform hands them out:
// a process that has taken and freed tens of thousands of them takes every
// kind as a new one does, a freed value comes back only after the other free
// values of its range, a handle is refused only when its whole range is in
// use, and what the stand-in keeps of a handle value (the database a note
// was opened through, the registrations a hook firing is working through)
// never takes the value's new object for the old one.
#include <functional>
#include <set>

#include "handle_values.h"
#include "store_fixture.h"

using namespace store_test;

namespace {

class HandleReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    NotesStandInMemoryStats(&before_);
    path_ = NewDatabase("handles");
    ASSERT_EQ(NotesOpenDatabase(path_.c_str(), &db_), 0);
    view_ = AddView("ByKey", "SELECT @All");
    broken_ = AddView("Broken", "SELECT (");
    Note doc;
    ASSERT_EQ(NotesCreateNote(db_, &doc.handle), 0);
    ASSERT_EQ(NotesSetTextItem(doc, "Key", "one", 0xFFFF), 0);
    ASSERT_EQ(NotesUpdateNote(doc, 0), 0);
    doc_ = NoteId(doc);
  }
  void TearDown() override {
    NotesCloseDatabase(db_);
    NotesStandInStats after{};
    NotesStandInMemoryStats(&after);
    EXPECT_EQ(after.memory, before_.memory);
    EXPECT_EQ(after.blocks, before_.blocks);
    EXPECT_EQ(after.notes, before_.notes);
    EXPECT_EQ(after.databases, before_.databases);
    EXPECT_EQ(after.collections, before_.collections);
  }

  NotesNoteId AddView(const char *title, const char *selection) {
    Note note;
    EXPECT_EQ(NotesCreateNote(db_, &note.handle), 0);
    const uint16_t viewClass = NOTES_CLASS_VIEW;
    NotesSetNoteInfo(note, NOTES_INFO_CLASS, &viewClass);
    NotesSetTextItem(note, "$TITLE", title, 0xFFFF);
    NotesSetTextItem(note, "$Formula", selection, 0xFFFF);
    NotesAppendTextListEntry(note, "$KeyColumns", "Key", 3, 1);
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    return NoteId(note);
  }

  NotesStatus OpenView(NotesNoteId view, NotesCollection *collection) {
    return NotesOpenView(db_, db_, view, 0, 0, collection, nullptr, nullptr, nullptr, nullptr);
  }

  NotesStandInStats before_{};
  std::string path_;
  NotesHandle db_ = 0;
  NotesNoteId view_ = 0, broken_ = 0, doc_ = 0;
};

TEST_F(HandleReuse, SeventyThousandHandlesTakenAndFreedLeaveEveryKindItsHandles) {
  ASSERT_TRUE(vortan_test::TakeAndFreeHandles(db_, doc_, view_, 70000));

  // Each kind takes a handle and lets it go as in a new process.
  struct Kind {
    const char *name;
    std::function<NotesStatus()> takeAndFree;
  };
  const Kind kinds[] = {
      {"memory",
       [] {
         NotesHandle h = 0;
         NotesStatus s = NotesAllocateMemory(0, 16, &h);
         return s != 0 ? s : NotesFreeMemory(h);
       }},
      {"block",
       [] {
         NotesHandle h = 0;
         NotesStatus s = NotesAllocateBlock(0, 16, &h);
         return s != 0 ? s : NotesFreeBlock(h);
       }},
      {"database",
       [this] {
         NotesHandle h = 0;
         NotesStatus s = NotesOpenDatabase(path_.c_str(), &h);
         return s != 0 ? s : NotesCloseDatabase(h);
       }},
      {"note",
       [this] {
         NotesHandle h = 0;
         NotesStatus s = NotesOpenNote(db_, doc_, 0, &h);
         return s != 0 ? s : NotesCloseNote(h);
       }},
      {"view",
       [this] {
         NotesCollection c = 0;
         NotesStatus s = OpenView(view_, &c);
         if (s == 0 && c == 0) return NotesStatus{NOTES_ERR_INVALID_HANDLE};
         return s != 0 ? s : NotesCloseView(c);
       }},
      {"character set",
       [] {
         NotesHandle h = 0;
         NotesStatus s = NotesLoadCharsetTable(32, &h);
         return s != 0 ? s : NotesUnloadCharsetTable(h);
       }},
      {"hook registration",
       [] {
         NotesHandle h = 0;
         NotesStatus s = NotesRegisterHook(NOTES_EM_UPDATE_NOTE, NOTES_EM_BEFORE,
                                           [](NotesEMRecord *) -> NotesStatus { return 0; }, 0, &h);
         return s != 0 ? s : NotesDeregisterHook(h);
       }},
  };
  for (const Kind &kind : kinds) EXPECT_EQ(kind.takeAndFree(), 0) << kind.name;
}

// With every value up to a limit held but a few, handles cycle through the
// free ones: each comes back only after all the others, whatever the kind,
// and nothing is handed out that another handle holds.
TEST_F(HandleReuse, AFreedValueComesBackOnlyAfterTheOtherFreeValues) {
  vortan_test::ScarceHandles scarce(0xFFFF);
  const size_t taken = scarce.TakeAll();
  ASSERT_GT(taken, 60000u);

  // A handle is refused only when its whole range is in use; one value
  // given back is the one the next handle takes.
  NotesHandle refused = 1;
  EXPECT_EQ(NotesAllocateMemory(0, 1, &refused), NOTES_ERR_NO_MEMORY);
  EXPECT_EQ(refused, 0u);
  const NotesHandle single = scarce.held()[taken / 3];
  ASSERT_TRUE(scarce.Free(single));
  NotesHandle got = 0;
  ASSERT_EQ(NotesAllocateMemory(0, 1, &got), 0);
  EXPECT_EQ(got, single);
  NotesFreeMemory(got);

  std::set<NotesHandle> free = {single};
  for (size_t i = 1; free.size() < 40; i += taken / 41) {
    const NotesHandle value = scarce.held()[i];
    ASSERT_TRUE(scarce.Free(value));
    free.insert(value);
  }
  struct Kind {
    const char *name;
    std::function<NotesHandle()> takeAndFree;
  };
  const Kind kinds[] = {
      {"memory",
       [] {
         NotesHandle h = 0;
         NotesAllocateMemory(0, 1, &h);
         NotesFreeMemory(h);
         return h;
       }},
      {"view",
       [this] {
         NotesCollection c = 0;
         EXPECT_EQ(OpenView(view_, &c), 0);
         NotesCloseView(c);
         return NotesHandle{c};
       }},
  };
  for (const Kind &kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::vector<NotesHandle> given;
    for (size_t i = 0; i < 3 * free.size(); ++i) given.push_back(kind.takeAndFree());
    // Every free value once, in a cycle that then repeats.
    EXPECT_EQ(std::set<NotesHandle>(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(free.size())), free);
    for (size_t i = free.size(); i < given.size(); ++i) {
      ASSERT_EQ(given[i], given[i - free.size()]) << "take " << i;
    }
  }
  // The blocks that hold the other values are still theirs.
  for (NotesHandle held : scarce.held()) {
    ASSERT_NE(NotesLockMemory(held), nullptr) << held;
    NotesUnlockMemory(held);
  }
}

// A view open that can have no handle reads nothing of the view: the view
// whose selection does not compile is refused for want of a handle, not for
// its formula. With one value free it opens on that value.
TEST_F(HandleReuse, AViewOpenWithoutAHandleReadsNothing) {
  vortan_test::ScarceHandles scarce(0xFFFF);
  const size_t taken = scarce.TakeAll();
  ASSERT_GT(taken, 60000u);
  // Handles of the other kinds may now go past 0xFFFF; collections may not.
  scarce.Lift();

  NotesCollection collection = 7;
  EXPECT_EQ(OpenView(broken_, &collection), NOTES_ERR_NO_MEMORY);
  EXPECT_EQ(collection, 0);
  EXPECT_EQ(OpenView(view_, &collection), NOTES_ERR_NO_MEMORY);
  NotesHandle memory = 0;
  ASSERT_EQ(NotesAllocateMemory(0, 1, &memory), 0);
  EXPECT_GT(memory, 0xFFFFu);
  NotesFreeMemory(memory);

  const NotesHandle value = scarce.held()[taken / 2];
  ASSERT_TRUE(scarce.Free(value));
  EXPECT_EQ(OpenView(broken_, &collection), NOTES_ERR_FORMULA_SYNTAX);
  ASSERT_EQ(OpenView(view_, &collection), 0);
  EXPECT_EQ(collection, value);
  NotesCloseView(collection);
}

// The database a note was opened through, closed since and its handle value
// given to another database: the note does not name that one.
TEST_F(HandleReuse, ANoteNeverGivesAnotherDatabaseForItsOwn) {
  vortan_test::ScarceHandles scarce(2000);
  NotesHandle first = 0;
  ASSERT_EQ(NotesOpenDatabase(path_.c_str(), &first), 0);
  Note note;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(first, doc_, &note.handle), 0);
  NotesHandle named = 0;
  NotesGetNoteInfo(note, NOTES_INFO_DB, &named);
  EXPECT_EQ(named, first);
  ASSERT_EQ(NotesCloseDatabase(first), 0);

  const std::string otherPath = NewDatabase("other");
  scarce.TakeAll();
  ASSERT_TRUE(scarce.Free(first));
  NotesHandle other = 0;
  ASSERT_EQ(NotesOpenDatabase(otherPath.c_str(), &other), 0);
  ASSERT_EQ(other, first) << "the test needs the value to be given again";
  named = 1;
  NotesGetNoteInfo(note, NOTES_INFO_DB, &named);
  EXPECT_EQ(named, 0u);
  note.Close();
  NotesCloseDatabase(other);
}

// A hook handler deregisters a later one and registers another, which is
// given the freed value: the firing under way calls neither.
std::vector<std::string> g_called;
NotesHandle g_later = 0;
NotesHandle g_added = 0;

NotesStatus Later(NotesEMRecord *) {
  g_called.push_back("later");
  return 0;
}

NotesStatus Added(NotesEMRecord *) {
  g_called.push_back("added");
  return 0;
}

NotesStatus Earlier(NotesEMRecord *) {
  g_called.push_back("earlier");
  if (g_later != 0) {
    NotesDeregisterHook(g_later);
    NotesRegisterHook(NOTES_EM_UPDATE_NOTE, NOTES_EM_BEFORE, Added, 0, &g_added);
  }
  return 0;
}

TEST_F(HandleReuse, AHookFiringCallsNoHandlerDeregisteredOnTheWay) {
  Note note;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(db_, doc_, &note.handle), 0);
  vortan_test::ScarceHandles scarce(2000);
  NotesHandle earlier = 0;
  ASSERT_EQ(NotesRegisterHook(NOTES_EM_UPDATE_NOTE, NOTES_EM_BEFORE, Earlier, 0, &earlier), 0);
  ASSERT_EQ(NotesRegisterHook(NOTES_EM_UPDATE_NOTE, NOTES_EM_BEFORE, Later, 0, &g_later), 0);
  const NotesHandle laterValue = g_later;
  scarce.TakeAll();
  g_called.clear();
  NotesUpdateNote(note, 0);
  g_later = 0;
  EXPECT_EQ(g_added, laterValue) << "the test needs the value to be given again";
  EXPECT_EQ(g_called, std::vector<std::string>{"earlier"});
  NotesDeregisterHook(earlier);
  NotesDeregisterHook(g_added);
  g_added = 0;
}

}  // namespace
