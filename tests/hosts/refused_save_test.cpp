// A save whose browser HTML cannot be imported is refused by the hook of
// both libraries: a new document is not created, and the caller gets the
// status, one the platform gives words to, which the log line ends with.
// The same note saved with HTML that imports is created.
// labels: hosts entry
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes_standin.h"
#include "test_env.h"

namespace {

int CountNotes(NotesHandle db) {
  int count = 0;
  NotesNoteId id = 0;
  while (NotesStandInNextNote(db, id, &id) == 0) ++count;
  return count;
}

// Replaces the note's BodyWeb by the page, as the platform stores a long
// text field: several text items of that name.
void SetPage(NotesHandle note, const std::string &page) {
  while (NotesDeleteItem(note, "BodyWeb", 7) == 0) {
  }
  constexpr size_t kPiece = 60000;
  for (size_t at = 0; at < page.size(); at += kPiece) {
    const std::string piece = page.substr(at, kPiece);
    ASSERT_EQ(NotesAppendItem(note, 0, "BodyWeb", 7, NOTES_TYPE_TEXT, piece.data(),
                              static_cast<uint32_t>(piece.size())),
              0);
  }
}

std::vector<std::string> g_lines;
void CollectLine(void *, const char *line) { g_lines.emplace_back(line); }

TEST(RefusedSave, ANewDocumentWhosePostCannotBeImportedIsNotCreated) {
  // More paragraph-definition ids than there are: 64 for each table.
  std::string tables = "<p>Posted</p><img src=x onerror=alert(1)>";
  std::string table = "<table><tr>";
  for (int c = 0; c < 64; ++c) table += "<td>c";
  table += "</table>";
  for (int i = 0; i < 1025; ++i) tables += table;

  const struct {
    const char *task;
    const char *setting;
    const char *library;
  } cases[] = {{"http", "EXTMGR_ADDINS", "libvortanem.so"}, {"notes", "NOTE_HOOK_DRIVERS", "libvortanapi.so"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.task);
    const std::string dbName = std::string("refused_") + c.task + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(dbName.c_str(), "refused"), 0);
    NotesHandle db = 0;
    ASSERT_EQ(NotesOpenDatabase(dbName.c_str(), &db), 0);
    const int stored = CountNotes(db);
    const std::string library = vortan_test::BinaryDir() + "/" + c.library;
    NotesStandInSetIniText(c.setting, library.c_str());
    g_lines.clear();
    NotesStandInSetLogSink(&CollectLine, nullptr);
    ASSERT_EQ(NotesStandInStartTask(c.task), 0);

    NotesHandle note = 0;
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
    ASSERT_EQ(NotesSetTextItem(note, "$Vortan", "Web", 3), 0);
    SetPage(note, tables);
    const NotesStatus refused = NotesUpdateNote(note, 0);
    EXPECT_NE(refused, 0);
    EXPECT_NE(refused, NOTES_EM_CONTINUE);
    NotesNoteId id = 0;
    NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
    EXPECT_EQ(id, 0u) << "the refused note was given an id";
    EXPECT_EQ(CountNotes(db), stored) << "the refused note was stored";
    // The status is one the platform gives words to, and the line ends with them.
    char words[128] = {};
    NotesGetStatusText(nullptr, refused, words, sizeof words);
    EXPECT_NE(std::string(words), "Status " + std::to_string(refused)) << "the refusal's status has no words";
    bool logged = false;
    for (const std::string &line : g_lines) {
      const std::string end = std::string(": ") + words;
      logged = logged || (line.find("the save is refused") != std::string::npos && line.size() >= end.size() &&
                          line.compare(line.size() - end.size(), end.size(), end) == 0);
    }
    EXPECT_TRUE(logged) << "no log line names the refusal and its status";

    // With HTML that imports, the same note is created.
    SetPage(note, "<p>Imported</p>");
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    EXPECT_EQ(CountNotes(db), stored + 1);
    char marker[32] = {};
    NotesGetTextItem(note, "$Vortan", marker, sizeof marker);
    EXPECT_NE(std::string(marker), "Web") << "the save did not import";
    NotesCloseNote(note);

    NotesStandInStopTask();
    NotesStandInSetLogSink(nullptr, nullptr);
    NotesStandInSetIniText(c.setting, nullptr);
    NotesCloseDatabase(db);
  }
}

}  // namespace
