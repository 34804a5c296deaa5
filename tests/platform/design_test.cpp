// Design notes found by title, alias and design-flag pattern.
#include "store_fixture.h"

using namespace store_test;

namespace {

// Saves a design note of the given class. $TITLE is written either as a plain text item or as a
// one-entry text list, and $Flags only when flags is non-null. It returns the id given at save and
// uses EXPECT so the caller continues after a failure.
NotesNoteId MakeDesign(NotesHandle db, uint16_t noteClass, const std::string &title, const char *flags,
                       bool titleAsList = false) {
  Note note;
  EXPECT_EQ(NotesCreateNote(db, &note.handle), 0);
  NotesSetNoteInfo(note, NOTES_INFO_CLASS, &noteClass);
  NotesStatus status = titleAsList ? NotesAppendTextListEntry(note, "$TITLE", title.data(),
                                                               static_cast<uint16_t>(title.size()), 1)
                                   : NotesSetTextItem(note, "$TITLE", title.c_str(), 0xFFFF);
  EXPECT_EQ(status, 0);
  if (flags != nullptr) {
    EXPECT_EQ(NotesSetTextItem(note, "$Flags", flags, 0xFFFF), 0);
  }
  EXPECT_EQ(NotesUpdateNote(note, 0), 0);
  return NoteId(note);
}

// One table row: whether pattern accepts a form whose $Flags holds flags.
struct PatternCase {
  const char *pattern;
  const char *flags;  // nullptr: no $Flags item
  bool matches;
};

// Each case gets a fresh database, so "Thing" is the only design note and a match must return
// exactly it. The table shows "-U-W" accepting empty or missing flags but refusing flags with U or
// W, "+U" needing U, and "*" accepting anything, even no item.
TEST(Design, FlagPatterns) {
  const std::vector<PatternCase> cases = {
      {"-U-W", "", true},         {"-U-W", nullptr, true},  {"-U-W", "CUA3", false}, {"-U-W", "C34WQ", false},
      {"+U", "CUA3", true},       {"+U", "", false},        {"(+-*W", "C34WQ", true}, {"(+-*W", "CUA3", false},
      {"(+-*#", "#", true},       {"(+-*#", "W", false},    {"+i", "34CiQ", true},    {"+i", "34CQ", false},
      {"(+g=-/*", "345Cg>Q", true}, {"(+g=-/*", "D34C=Q", true}, {"(+g=-/*", "345Cg/Q", false},
      {"(+g=-/*", "345CQ", false}, {"*", "anything", true},  {"*", nullptr, true},     {"-G40n^", "", true},
      {"-G40n^", "n", false},     {"-G40n^", "Q4", false},
  };
  for (const PatternCase &c : cases) {
    Db db(NewDatabase("pattern"));
    NotesNoteId made = MakeDesign(db, NOTES_CLASS_FORM, "Thing", c.flags);
    NotesNoteId found = 0;
    NotesStatus status = NotesFindDesignNote(db, "Thing", NOTES_CLASS_FORM, c.pattern, &found);
    EXPECT_EQ(status, c.matches ? 0 : NOTES_ERR_NOT_FOUND) << c.pattern << " / " << (c.flags ? c.flags : "(none)");
    if (c.matches) {
      EXPECT_EQ(found, made);
    }
  }
}

TEST(Design, TitlesAliasesClassesAndLowestId) {
  Db db(NewDatabase("titles"));
  // The title holds aliases split at '|'. The queries below find it by the whole string, by "MF"
  // and by "MAIN", in any case and despite spaces around the bars.
  NotesNoteId main = MakeDesign(db, NOTES_CLASS_FORM, "Main Form | MF|main", "");
  NotesNoteId view = MakeDesign(db, NOTES_CLASS_VIEW, "Main Form", "");
  NotesNoteId listed = MakeDesign(db, NOTES_CLASS_FORM, "Listed", "", true);
  // A later form with alias "mf" matches "MF" too; the lookups below must still return the
  // earlier, lower-id note.
  MakeDesign(db, NOTES_CLASS_FORM, "mf", "");  // a later note with the same alias
  NotesNoteId id = 0;
  ASSERT_EQ(NotesFindDesignNote(db, "main form | mf|main", NOTES_CLASS_FORM, "-U-W", &id), 0);
  EXPECT_EQ(id, main);
  ASSERT_EQ(NotesFindDesignNote(db, "MF", NOTES_CLASS_FORM, "-U-W", &id), 0);
  EXPECT_EQ(id, main);
  ASSERT_EQ(NotesFindDesignNoteByTitle(db, "MAIN", NOTES_CLASS_FORM, &id), 0);
  EXPECT_EQ(id, main);
  // The class is part of the lookup: the same title finds the view only when asked for the view
  // class, and nothing for shared fields.
  ASSERT_EQ(NotesFindDesignNoteByTitle(db, "Main Form", NOTES_CLASS_VIEW, &id), 0);
  EXPECT_EQ(id, view);
  ASSERT_EQ(NotesFindDesignNoteByTitle(db, "Listed", NOTES_CLASS_FORM, &id), 0);
  EXPECT_EQ(id, listed);
  EXPECT_EQ(NotesFindDesignNoteByTitle(db, "Main Form", NOTES_CLASS_SHARED_FIELD, &id), NOTES_ERR_NOT_FOUND);
  // Only whole aliases match, so the prefix "Mai" finds nothing.
  EXPECT_EQ(NotesFindDesignNoteByTitle(db, "Mai", NOTES_CLASS_FORM, &id), NOTES_ERR_NOT_FOUND);
  EXPECT_EQ(NotesFindDesignNoteByTitle(db, nullptr, NOTES_CLASS_FORM, &id), NOTES_ERR_ARGUMENT);
}

// Prepare accepts an ordinary note, but Finish refuses a non-design note with NOTES_ERR_NOT_DESIGN
// and accepts a form. A database handle given to Prepare is not a note and gets
// NOTES_ERR_INVALID_HANDLE.
TEST(Design, PrepareAndFinish) {
  Db db(NewDatabase("finish"));
  Note document, form;
  ASSERT_EQ(NotesCreateNote(db, &document.handle), 0);
  ASSERT_EQ(NotesCreateNote(db, &form.handle), 0);
  uint16_t formClass = NOTES_CLASS_FORM;
  NotesSetNoteInfo(form, NOTES_INFO_CLASS, &formClass);
  EXPECT_EQ(NotesPrepareDesignNote(document), 0);
  EXPECT_EQ(NotesFinishDesignNote(db, document, 0), NOTES_ERR_NOT_DESIGN);
  EXPECT_EQ(NotesFinishDesignNote(db, form, 0), 0);
  EXPECT_EQ(NotesPrepareDesignNote(db), NOTES_ERR_INVALID_HANDLE);
}

}  // namespace
