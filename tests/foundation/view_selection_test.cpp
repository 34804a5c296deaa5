/*
 * Tests ViewSelection, which turns either a view title with an optional key or a selection formula
 * into a table of note ids. SetUp builds a fresh database for each test, holding five documents
 * and two views keyed on Category. Select wraps each call, copies the ids out through TableIds and
 * frees the table. Messages the code shows are collected in g_shown by the routine installed last
 * in SetUp. The session caches the last keyed view and the database handle it was opened on, and
 * the tests check when that cache is reused, replaced and closed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "corvel/database_helpers.h"
#include "corvel/session.h"
#include "handle_values.h"

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Texts passed to the message routine, in order. SetUp clears them at its end, and tests clear
// them between steps.
std::vector<std::string> g_shown;
// Keeps each text, ignores the second argument and reports success.
NotesStatus CollectShown(const char *text, uint16_t) {
  g_shown.emplace_back(text);
  return 0;
}

std::vector<NotesNoteId> TableIds(NotesHandle table) {
  std::vector<NotesNoteId> ids;
  NotesNoteId id = 0;
  // A second argument of 1 starts the scan at the table's first id and 0 continues from the last
  // one. The loop stops when the scan reports no more ids, so an empty table gives an empty
  // vector.
  for (NotesBool more = NotesScanIdTable(table, 1, &id); more; more = NotesScanIdTable(table, 0, &id)) {
    ids.push_back(id);
  }
  return ids;
}

class ViewSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shared by every test of the fixture, so each test gets a file name of its own (views1.nsf,
    // views2.nsf, ...) instead of reusing one.
    static int counter = 0;
    path = "views" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path.c_str(), "Views"), 0);
    ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
    // The ids land in ids in this order. "Red" differs from "red" only in case, and the Memo
    // shares the category "red", which lets the tests tell key lookup, formula comparison and view
    // membership apart.
    struct Doc {
      const char *form;
      const char *category;
    } docs[] = {{"Doc", "red"}, {"Doc", "blue"}, {"Doc", "Red"}, {"Memo", "red"}, {"Doc", "green"}};
    for (const Doc &d : docs) {
      NotesHandle note = 0;
      ASSERT_EQ(NotesCreateNote(db, &note), 0);
      ASSERT_EQ(NotesSetTextItem(note, "Form", d.form, 0xFFFF), 0);
      ASSERT_EQ(NotesSetTextItem(note, "Category", d.category, 0xFFFF), 0);
      ASSERT_EQ(NotesUpdateNote(note, 0), 0);
      NotesNoteId id = 0;
      NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
      ids.push_back(id);
      NotesCloseNote(note);
    }
    // ByCategory lists the four Doc documents and MemosByCategory lists only the Memo, both keyed
    // on Category.
    MakeView("ByCategory", "SELECT Form = \"Doc\"", "Category");
    MakeView("MemosByCategory", "SELECT Form = \"Memo\"", "Category");
    // Installed after the notes are written, so only messages from the test body are collected.
    g_shown.clear();
    NotesStandInSetMessageRoutine(CollectShown);
  }
  void TearDown() override {
    // The routine is removed before anything closes so no later message reaches g_shown. The
    // selection id list is released because collecting calls in the tests fill it.
    NotesStandInSetMessageRoutine(nullptr);
    corvel::ReleaseSelectionIds();
    if (db != 0) NotesCloseDatabase(db);
  }

  // A view of the fixture's database, or of `in`.
  void MakeView(const char *title, const char *formula, const char *key, NotesHandle in = 0) {
    NotesHandle view = 0;
    ASSERT_EQ(NotesCreateNote(in != 0 ? in : db, &view), 0);
    ASSERT_EQ(NotesSetTextItem(view, "$TITLE", title, 0xFFFF), 0);
    // An empty $Flags item, written with length 0.
    ASSERT_EQ(NotesSetTextItem(view, "$Flags", "", 0), 0);
    ASSERT_EQ(NotesSetTextItem(view, "$Formula", formula, 0xFFFF), 0);
    // The key column name is the single entry of $KeyColumns.
    ASSERT_EQ(NotesAppendTextListEntry(view, "$KeyColumns", key, static_cast<uint16_t>(strlen(key)), 1), 0);
    uint16_t viewClass = NOTES_CLASS_VIEW;
    NotesSetNoteInfo(view, NOTES_INFO_CLASS, &viewClass);
    ASSERT_EQ(NotesUpdateNote(view, 0), 0);
    NotesCloseNote(view);
  }

  // Runs a selection and returns its ids (empty on failure, status in *status).
  std::vector<NotesNoteId> Select(const char *text, const char *key, uint32_t collect = 0,
                                  ZarnoStatus *status = nullptr) {
    NotesHandle table = 0;
    ZarnoStatus result = ViewSelection(&session, db, text, key, &table, collect);
    if (status != nullptr) *status = result;
    // A failing call must leave the out-handle at 0, so there is nothing to free.
    if (result != 0) {
      EXPECT_EQ(table, 0u);
      return {};
    }
    // The table is freed only after its ids are copied out.
    std::vector<NotesNoteId> found = TableIds(table);
    NotesFreeMemory(table);
    return found;
  }

  LSXLsiSession session;
  std::string path;
  NotesHandle db = 0;
  std::vector<NotesNoteId> ids;   // red Doc, blue Doc, Red Doc, red Memo, green Doc
};

TEST_F(ViewSelectionTest, ViewWithoutAndWithKey) {
  EXPECT_THAT(Select("ByCategory", nullptr), UnorderedElementsAreArray({ids[0], ids[1], ids[2], ids[4]}));
  // "Red" also matches the key "red", while the red Memo lies outside this view.
  EXPECT_THAT(Select("ByCategory", "red"), UnorderedElementsAreArray({ids[0], ids[2]}));
  EXPECT_THAT(Select("ByCategory", "purple"), ElementsAre()) << "a key without rows is an empty result";
  EXPECT_TRUE(g_shown.empty());
}

TEST_F(ViewSelectionTest, FormulaSelectsDocuments) {
  // The formula compares case-sensitively here: the red Memo is in and the "Red" Doc is out,
  // unlike the key lookup above.
  EXPECT_THAT(Select("Category = \"red\"", nullptr), UnorderedElementsAreArray({ids[0], ids[3]}));
  EXPECT_THAT(Select("SELECT @All", nullptr), UnorderedElementsAreArray(ids));
  // Lowercase select is accepted, and on the formula path the key is not used.
  EXPECT_THAT(Select("select Form = \"Memo\"", "ignored"), ElementsAre(ids[3]));
  EXPECT_EQ(session.data->cachedView, 0) << "the formula path opens no view";
}

TEST_F(ViewSelectionTest, FailuresReportAndReturnNoTable) {
  ZarnoStatus status = 0;
  // The name is looked up as a view title. It fails with NOTES_ERR_NOT_FOUND and one message
  // naming the view.
  EXPECT_TRUE(Select("Nowhere", nullptr, 0, &status).empty());
  EXPECT_EQ(status, NOTES_ERR_NOT_FOUND);
  EXPECT_THAT(g_shown, ElementsAre("CORVEL: View 'Nowhere' not found"));

  g_shown.clear();
  // A formula that fails to compile gives a different message, quoting the formula.
  EXPECT_TRUE(Select("@NoSuchFunction(1) = 1", nullptr, 0, &status).empty());
  EXPECT_NE(status, 0);
  EXPECT_THAT(g_shown, ElementsAre("CORVEL: Selection formula '@NoSuchFunction(1) = 1' does not compile"));
}

TEST_F(ViewSelectionTest, CachedViewServesOnlyItsOwnDatabaseAndView) {
  EXPECT_THAT(Select("ByCategory", "red"), UnorderedElementsAreArray({ids[0], ids[2]}));
  NotesCollection cached = session.data->cachedView;
  ASSERT_NE(cached, 0);
  // The title matches whatever its case, and a new key on the same view keeps the cached
  // collection.
  EXPECT_THAT(Select("bycategory", "blue"), ElementsAre(ids[1]));
  EXPECT_EQ(session.data->cachedView, cached) << "the same view is reused";
  // Another view with a key: the one named, not the cached one.
  EXPECT_THAT(Select("MemosByCategory", "red"), ElementsAre(ids[3]));
  EXPECT_NE(session.data->cachedView, cached);

  NotesHandle other = 0;
  ASSERT_EQ(NotesOpenDatabase(path.c_str(), &other), 0);
  NotesHandle table = 0;
  // Same file, new handle: the cache goes by the handle, not by the file.
  ASSERT_EQ(ViewSelection(&session, other, "MemosByCategory", "red", &table, 0), 0);
  EXPECT_EQ(session.data->cachedViewDatabase, other) << "another database handle opens the view again";
  NotesFreeMemory(table);
  NotesCloseDatabase(other);
}

// The database the cached view was opened for is closed and its handle
// value given to another database with a view of the same name: a
// selection there reads that database's view, not the cached one.
TEST_F(ViewSelectionTest, CachedViewIsNotTakenForAnotherDatabaseOnItsHandle) {
  // The other database lists three red documents.
  const std::string otherPath = path + "-other.nsf";
  ASSERT_EQ(NotesStandInCreateDatabase(otherPath.c_str(), "Other views"), 0);
  NotesHandle filling = 0;
  ASSERT_EQ(NotesOpenDatabase(otherPath.c_str(), &filling), 0);
  for (int i = 0; i < 3; ++i) {
    NotesHandle note = 0;
    ASSERT_EQ(NotesCreateNote(filling, &note), 0);
    ASSERT_EQ(NotesSetTextItem(note, "Form", "Doc", 0xFFFF), 0);
    ASSERT_EQ(NotesSetTextItem(note, "Category", "red", 0xFFFF), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
  }
  MakeView("ByCategory", "SELECT Form = \"Doc\"", "Category", filling);
  NotesCloseDatabase(filling);

  // Handles are made scarce so that the value freed below is the one the next open hands out.
  vortan_test::ScarceHandles scarce(2000);
  NotesHandle first = 0;
  ASSERT_EQ(NotesOpenDatabase(path.c_str(), &first), 0);
  NotesHandle table = 0;
  ASSERT_EQ(ViewSelection(&session, first, "ByCategory", "red", &table, 0), 0);
  EXPECT_EQ(TableIds(table).size(), 2u);
  NotesFreeMemory(table);
  ASSERT_EQ(session.data->cachedViewDatabase, first);
  ASSERT_EQ(NotesCloseDatabase(first), 0);

  // Every other handle value is taken and only first's is freed. Opening the other file therefore
  // reuses first's value, and the cache sees a handle equal to the one it stored.
  scarce.TakeAll();
  ASSERT_TRUE(scarce.Free(first));
  NotesHandle other = 0;
  ASSERT_EQ(NotesOpenDatabase(otherPath.c_str(), &other), 0);
  ASSERT_EQ(other, first) << "the test needs the value to be given again";
  scarce.Lift();
  table = 0;
  ASSERT_EQ(ViewSelection(&session, other, "ByCategory", "red", &table, 0), 0);
  // Three ids show the selection used the other database's own view, which lists three red
  // documents, and not the cached view, which gave two.
  EXPECT_EQ(TableIds(table).size(), 3u) << "the view of the closed database answered";
  NotesFreeMemory(table);
  NotesCloseDatabase(other);
}

TEST_F(ViewSelectionTest, CollectFillsTheSelectionIdList) {
  // A collect argument of 1 also copies the result into the list returned by corvel::SelectionIds.
  Select("ByCategory", "red", 1);
  const corvel::SelectionIdList &list = corvel::SelectionIds();
  ASSERT_EQ(list.count, 2);
  EXPECT_THAT(std::vector<uint32_t>(list.ids, list.ids + list.count), UnorderedElementsAreArray({ids[0], ids[2]}));

  Select("Category = \"green\"", nullptr, 1);
  ASSERT_EQ(corvel::SelectionIds().count, 1);
  EXPECT_EQ(corvel::SelectionIds().ids[0], ids[4]);

  // A collecting call with no rows empties the list instead of keeping the one id from before.
  Select("ByCategory", "purple", 1);
  EXPECT_EQ(corvel::SelectionIds().count, 0) << "a collecting call leaves its own list";

  // With collect 0 the list stays as the last collecting call left it.
  Select("ByCategory", nullptr, 0);
  EXPECT_EQ(corvel::SelectionIds().count, 0) << "untouched without the flag";
}

TEST_F(ViewSelectionTest, SessionEndClosesTheCachedView) {
  NotesStandInStats before;
  // Counts the open collections before the session exists. The count after the block then shows
  // that the session's destructor closed the view it cached.
  NotesStandInMemoryStats(&before);
  {
    LSXLsiSession local;
    NotesHandle table = 0;
    ASSERT_EQ(ViewSelection(&local, db, "ByCategory", "red", &table, 0), 0);
    NotesFreeMemory(table);
    ASSERT_NE(local.data->cachedView, 0);
  }
  NotesStandInStats after;
  NotesStandInMemoryStats(&after);
  EXPECT_EQ(after.collections, before.collections);
}

}  // namespace
