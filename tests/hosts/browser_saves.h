// Documents saved as the browser saves them through a host library, and what
// the tests read of them afterwards: the value of a text or rich-text item,
// the text of a field, documents of old rich text stored before a task starts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "notes_standin.h"
#include "stored_documents.h"

namespace hosts_test {

inline std::string TextItem(NotesHandle note, const char *name) {
  char buffer[4096] = {};
  NotesGetTextItem(note, name, buffer, sizeof buffer);
  return buffer;
}

inline std::vector<uint8_t> RichValue(NotesHandle note, const char *name) {
  NotesBlockRef value{};
  uint32_t length = 0;
  uint16_t type = 0;
  if (NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, &type, &value, &length) != 0) {
    return {};
  }
  const auto *bytes = static_cast<const uint8_t *>(NotesLockMemory(value.pool)) + value.block;
  std::vector<uint8_t> copy(bytes, bytes + length);
  NotesUnlockMemory(value.pool);
  return copy;
}

// The text of a field: a text item's value, or the text records of a rich-text
// item (the rendered HTML field is rich text holding pass-thru HTML).
inline std::string FieldText(NotesHandle note, const char *name) {
  NotesBlockRef value{};
  uint32_t length = 0;
  uint16_t type = 0;
  if (NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, &type, &value, &length) != 0) {
    return {};
  }
  if (type != NOTES_TYPE_COMPOSITE) return TextItem(note, name);
  std::string text;
  NotesEnumerateRecords(
      value, length,
      [](const char *record, uint16_t signature, uint32_t size, void *context) -> NotesStatus {
        if (signature == 0xFF85 && size > 8) static_cast<std::string *>(context)->append(record + 8, size - 8);
        return 0;
      },
      &text);
  return text;
}

// A database of its own for each use in this process, holding `count`
// documents of old rich text stored with no task started; their ids, and the
// stored value of the first one's rich text.
inline void StoreOldDocuments(NotesHandle *db, std::vector<NotesNoteId> *ids, size_t count,
                              std::vector<uint8_t> *storedOld) {
  static int run = 0;
  const std::string dbName = "threads" + std::to_string(++run) + ".nsf";
  ASSERT_EQ(NotesStandInCreateDatabase(dbName.c_str(), "threads"), 0);
  ASSERT_EQ(NotesOpenDatabase(dbName.c_str(), db), 0);
  const std::vector<uint8_t> oldRecords = ParagraphRecords("Old rich text");
  for (size_t i = 0; i < count; ++i) {
    ids->push_back(StoreNotesDocument(*db, oldRecords));
    ASSERT_NE(ids->back(), 0u);
  }
  NotesHandle note = 0;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(*db, ids->front(), &note), 0);
  *storedOld = RichValue(note, "Body");
  NotesCloseNote(note);
}

inline std::string PostedHTML(int i) { return "<p>Thread " + std::to_string(i) + " <b>bold</b></p>"; }

// Saves the document as the browser does, with the HTML of thread i; the
// save's status (1 when the document could not be opened).
inline NotesStatus SaveFromBrowser(NotesHandle db, NotesNoteId id, int i) {
  return SaveHTMLFromBrowser(db, id, PostedHTML(i));
}

// What a save of thread i's HTML left stored: with the engine, its rich text
// imported and its HTML rendered again, under the marker of the library that
// imported it; without it, the document as given.
inline void ExpectSaveHeld(NotesHandle db, NotesNoteId id, int i, bool engine,
                           const std::vector<uint8_t> &storedOld, const char *imported = "Web-Server") {
  NotesHandle note = 0;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
  const std::vector<uint8_t> body = RichValue(note, "Body");
  const std::string marker = TextItem(note, "$Vortan");
  const std::string html = FieldText(note, "BodyWeb");
  NotesCloseNote(note);
  if (engine) {
    EXPECT_EQ(marker, imported);
    EXPECT_FALSE(body.empty());
    EXPECT_NE(body, storedOld);
    EXPECT_NE(html.find("Thread " + std::to_string(i)), std::string::npos) << html;
    EXPECT_NE(html.find("bold"), std::string::npos) << html;
  } else {
    // Without the conversions the documents are written as they were given.
    EXPECT_EQ(marker, "Web");
    EXPECT_EQ(body, storedOld);
    EXPECT_EQ(html, PostedHTML(i));
  }
}

}  // namespace hosts_test
