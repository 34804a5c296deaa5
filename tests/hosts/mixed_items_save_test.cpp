// A web save whose rich-text field holds a MIME message after (or before)
// items of rich text, with the HTML field left out of the post, is refused
// when the message cannot be made rich text (it follows rich text), for a
// MIME editor's document and for another: the MIME editor is given every
// MIME part of the field, so such a field stored as it came would serve the
// post. A message the save imports, and rich text only, are written.
// labels: hosts
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_lines.h"
#include "notes_standin.h"
#include "stored_documents.h"
#include "test_env.h"

namespace {

// A MIME part item of one single-part HTML message (its headers, then its
// body), as the platform stores it.
std::string MimePartValue(const std::string &html) {
  const std::string headers = "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
  std::string value(20, '\0');
  const auto put16 = [&](size_t at, size_t word) {
    value[at] = static_cast<char>(word & 0xFF);
    value[at + 1] = static_cast<char>((word >> 8) & 0xFF);
  };
  put16(0, 2);                              // version
  put16(2, 2);                              // the part has headers
  value[6] = 2;                             // a message of one part
  put16(8, headers.size() + html.size());  // headers and body
  put16(12, headers.size());
  return value + headers + html;
}

enum class Body { kRichText, kRichThenMime, kMimeThenRich };

struct Case {
  const char *name;
  const char *properties;  // the document's own properties ("" for none)
  Body body;
  bool written;
};

// The document as the web task stores it: Body rich text, no HTML field.
NotesNoteId StoreDocument(NotesHandle db, const char *properties) {
  NotesHandle note = 0;
  if (NotesCreateNote(db, &note) != 0) return 0;
  const std::vector<uint8_t> records = hosts_test::ParagraphRecords("Old rich text");
  NotesSetTextItem(note, "$Vortan", "Web-Server", 0xFFFF);
  if (properties[0] != '\0') NotesSetTextItem(note, "$VortProperties", properties, 0xFFFF);
  NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, records.data(), static_cast<uint32_t>(records.size()));
  NotesNoteId id = 0;
  if (NotesUpdateNote(note, 0) == 0) NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  NotesCloseNote(note);
  return id;
}

bool AnyMimePartHolds(const std::vector<std::string> &values, const std::string &part) {
  const std::string mime = std::to_string(NOTES_TYPE_MIME_PART) + ":";
  for (const std::string &value : values) {
    if (value.compare(0, mime.size(), mime) == 0 && value.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(MixedItemsSave, AMimeMessageAmongTheRichTextItemsIsAPost) {
  const Case cases[] = {
      {"rich text, then the message, of a MIME editor", "VortEditor='Java'", Body::kRichThenMime, false},
      {"rich text, then the message", "", Body::kRichThenMime, false},
      // Made rich text when the item connects: the post is imported.
      {"the message, then rich text, of a MIME editor", "VortEditor='Java'", Body::kMimeThenRich, true},
      {"rich text only", "", Body::kRichText, true},
  };
  ASSERT_EQ(NotesStandInCreateDatabase("mixeditems.nsf", "mixed items"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("mixeditems.nsf", &db), 0);
  std::vector<NotesNoteId> ids;
  for (const Case &c : cases) {
    ids.push_back(StoreDocument(db, c.properties));
    ASSERT_NE(ids.back(), 0u) << c.name;
  }
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  const std::string message = MimePartValue("<p>Posted</p><img src=x onerror=alert(1)>");
  const std::vector<uint8_t> records = hosts_test::ParagraphRecords("New rich text");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    NotesHandle stored = 0;
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[i], &stored), 0);
    const std::vector<std::string> before = hosts_test::FieldValues(stored, "Body");
    NotesCloseNote(stored);

    vortan_test::LogLines log;
    NotesHandle note = 0;
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[i], &note), 0);
    NotesDeleteItem(note, "Body", 4);
    const auto appendMessage = [&] {
      NotesAppendItem(note, 3, "Body", 4, NOTES_TYPE_MIME_PART, message.data(), static_cast<uint32_t>(message.size()));
    };
    if (c.body == Body::kMimeThenRich) appendMessage();
    NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, records.data(), static_cast<uint32_t>(records.size()));
    if (c.body == Body::kRichThenMime) appendMessage();
    const NotesStatus status = NotesUpdateNote(note, 0);
    NotesCloseNote(note);

    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[i], &stored), 0);
    const std::vector<std::string> after = hosts_test::FieldValues(stored, "Body");
    NotesCloseNote(stored);
    EXPECT_FALSE(AnyMimePartHolds(after, "onerror")) << "the post is stored as it came\n" << log.All();
    if (c.written) {
      EXPECT_EQ(status, 0) << log.All();
      EXPECT_NE(after, before);
    } else {
      EXPECT_NE(status, 0) << log.All();
      EXPECT_NE(status, NOTES_EM_CONTINUE);
      EXPECT_EQ(after, before) << "the refused save was written";
      EXPECT_TRUE(log.Contains("the save is refused")) << log.All();
    }
  }
  NotesStandInStopTask();
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
  NotesCloseDatabase(db);
}

}  // namespace
