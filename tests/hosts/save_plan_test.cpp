// A web save reads the stored document once: whatever the save decides (an
// ordinary save, an import, an import that also brings pass-thru, pass-thru
// in a field no pair names, a forged marker, a rendering that fails and
// keeps the stored field, a new document), the stored note is opened at most
// once, and the save is written.
// labels: hosts platform
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_lines.h"
#include "notes_standin.h"
#include "stored_documents.h"
#include "test_env.h"

namespace {

void SetRich(NotesHandle note, const char *name, const std::vector<uint8_t> &records) {
  const auto length = static_cast<uint16_t>(std::strlen(name));
  while (NotesDeleteItem(note, name, length) == 0) {
  }
  NotesAppendItem(note, 0, name, length, NOTES_TYPE_COMPOSITE, records.data(), static_cast<uint32_t>(records.size()));
}

void SetText(NotesHandle note, const char *name, const char *value) {
  NotesSetTextItem(note, name, value, static_cast<uint16_t>(std::strlen(value)));
}

TEST(SavePlan, AWebSaveOpensTheStoredNoteAtMostOnce) {
  enum class Stored { kNone, kRendered, kBodyAsText };
  const struct {
    const char *name;
    Stored stored;  // kNone: a new document
    void (*post)(NotesHandle note);
  } cases[] = {
      {"a save of Subject", Stored::kRendered, [](NotesHandle n) { SetText(n, "Subject", "edited"); }},
      {"a render save", Stored::kRendered, [](NotesHandle n) { SetText(n, "$Vortan", "Notes"); }},
      {"an import", Stored::kRendered,
       [](NotesHandle n) {
         SetText(n, "$Vortan", "Web");
         SetText(n, "BodyWeb", "<p>Edited <b>here</b></p>");
       }},
      {"an import that brings pass-thru", Stored::kRendered,
       [](NotesHandle n) {
         SetText(n, "$Vortan", "Web");
         SetText(n, "BodyWeb", "<p>Edited <b>here</b></p>");
         SetRich(n, "Body", hosts_test::PassthruRecords("<img src=x onerror=alert(1)>"));
       }},
      {"pass-thru in a field no pair names", Stored::kRendered,
       [](NotesHandle n) { SetRich(n, "X", hosts_test::PassthruRecords("<img src=x onerror=alert(1)>")); }},
      {"a forged marker", Stored::kRendered, [](NotesHandle n) { SetText(n, "$Vortan", ""); }},
      {"a rendering that fails and keeps the stored field", Stored::kBodyAsText,
       [](NotesHandle n) { SetText(n, "Subject", "edited"); }},
      {"a new document", Stored::kNone,
       [](NotesHandle n) {
         SetText(n, "$Vortan", "Web");
         SetText(n, "BodyWeb", "<p>New</p>");
         SetRich(n, "X", hosts_test::PassthruRecords("<b>x</b>"));
       }},
  };
  ASSERT_EQ(NotesStandInCreateDatabase("saveplan.nsf", "save plan"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("saveplan.nsf", &db), 0);
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NotesNoteId id = 0;
    if (c.stored != Stored::kNone) {
      // Stored with no task started, then rendered by a save in the web task.
      NotesHandle note = 0;
      ASSERT_EQ(NotesCreateNote(db, &note), 0);
      SetText(note, "$Vortan", "Notes");
      if (c.stored == Stored::kBodyAsText) {
        SetRich(note, "BodyWeb", hosts_test::ParagraphRecords("<p>Old</p>"));
        SetText(note, "$Vortan", "Notes-Server");
        SetText(note, "Body", "no rich text");
      } else {
        SetRich(note, "Body", hosts_test::ParagraphRecords("Old rich text"));
      }
      ASSERT_EQ(NotesUpdateNote(note, 0), 0);
      NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
      NotesCloseNote(note);
    }
    NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
    ASSERT_EQ(NotesStandInStartTask("http"), 0);
    NotesHandle note = 0;
    if (c.stored == Stored::kRendered) {
      ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
      ASSERT_EQ(NotesUpdateNote(note, 0), 0);
      NotesCloseNote(note);
    }
    if (c.stored == Stored::kNone) {
      ASSERT_EQ(NotesCreateNote(db, &note), 0);
    } else {
      ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
    }
    c.post(note);
    vortan_test::LogLines log;
    const uint64_t before = NotesStandInNoteOpens();
    const NotesStatus status = NotesUpdateNote(note, 0);
    const uint64_t opens = NotesStandInNoteOpens() - before;
    NotesCloseNote(note);
    NotesStandInStopTask();
    NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
    EXPECT_EQ(status, 0) << log.All();
    EXPECT_LE(opens, 1u) << log.All();
  }
  NotesCloseDatabase(db);
}

}  // namespace
