// A web save whose rich-text field holds a MIME message after (or before)
// items of rich text, with the HTML field left out of the post, is refused
// when the message cannot be made rich text (it follows rich text), for a
// MIME editor's document and for another: the MIME editor is given every
// MIME part of the field, so such a field stored as it came would serve the
// post. A message the save imports, and rich text only, are written. So for
// a pair with no HTML field of its own (none, or the rich-text field
// itself): the message is made rich text, or the save is refused, also when
// the engine cannot run.
// labels: hosts import
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_lines.h"
#include "notes_standin.h"
#include "stored_documents.h"
#include "test_env.h"

namespace {

// A MIME part item of one single-part message of the content type (its
// headers, then its body), as the platform stores it. `flags` 6: the body
// is the name of a file attached to the note, which holds it.
std::string MimePartValue(const std::string &html, const std::string &type = "text/html", uint16_t flags = 2) {
  const std::string headers = "MIME-Version: 1.0\r\nContent-Type: " + type + "; charset=utf-8\r\n\r\n";
  std::string value(20, '\0');
  const auto put16 = [&](size_t at, size_t word) {
    value[at] = static_cast<char>(word & 0xFF);
    value[at + 1] = static_cast<char>((word >> 8) & 0xFF);
  };
  put16(0, 2);                              // version
  put16(2, flags);                          // the part has headers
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
  bool importAsked = false;  // the post gives the marker "Web" (and no HTML field)
};

// The document as the web task stores it: Body rich text, no HTML field.
NotesNoteId StoreDocument(NotesHandle db, const char *properties) {
  NotesHandle note = 0;
  if (NotesCreateNote(db, &note) != 0) return 0;
  return hosts_test::StoreWithOneParagraph(note, "Web-Server", properties);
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
      // The import finds no HTML field: the rich text would be kept, and the
      // message after it with it.
      {"rich text, then the message, import asked", "", Body::kRichThenMime, false, true},
      {"rich text, then the message, of a MIME editor, import asked", "VortEditor='Java'", Body::kRichThenMime, false,
       true},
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
    if (c.importAsked) NotesSetTextItem(note, "$Vortan", "Web", 0xFFFF);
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

// A MIME editor's document whose pair Body has no HTML field of its own.
NotesNoteId StoreOneFieldDocument(NotesHandle db, bool ownField) {
  return hosts_test::StoreOneFieldDocument(db, ownField, "Web-Server", "VortEditor='Java'");
}

TEST(MixedItemsSave, AMimeMessageInAFieldWithNoHtmlFieldOfItsOwnIsAPost) {
  struct OneFieldCase {
    const char *name;
    bool ownField;
    bool richFirst;  // rich text, then the message: it cannot be made rich text
    bool noEngine;   // no memory is left for the save's properties
    bool plainText = false;  // a message of plain text only: it cannot be made rich text
  };
  const OneFieldCase cases[] = {
      {"its own HTML field", true, false, false},
      {"no HTML field", false, false, false},
      {"its own HTML field, rich text first", true, true, false},
      {"no HTML field, rich text first", false, true, false},
      {"its own HTML field, the engine cannot run", true, false, true},
      {"no HTML field, the engine cannot run", false, false, true},
      {"its own HTML field, plain text", true, false, false, true},
  };
  ASSERT_EQ(NotesStandInCreateDatabase("onefield.nsf", "one field"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("onefield.nsf", &db), 0);
  std::vector<NotesNoteId> ids;
  for (const OneFieldCase &c : cases) {
    ids.push_back(StoreOneFieldDocument(db, c.ownField));
    ASSERT_NE(ids.back(), 0u) << c.name;
  }
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  const hosts_test::FailureHook hook(library);
  ASSERT_NE(hook.failAfter, nullptr);
  ASSERT_NE(hook.stop, nullptr);
  const std::string html = MimePartValue("<p>Posted</p><img src=x onerror=alert(1)>");
  const std::string plain = MimePartValue("<p>Posted</p><img src=x onerror=alert(1)>", "text/plain");
  const std::vector<uint8_t> records = hosts_test::ParagraphRecords("New rich text");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const OneFieldCase &c = cases[i];
    const std::string &message = c.plainText ? plain : html;
    SCOPED_TRACE(c.name);
    if (c.noEngine) {
      // A save that converts first: the session exists afterwards.
      NotesHandle first = 0;
      ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[i], &first), 0);
      ASSERT_EQ(NotesUpdateNote(first, 0), 0);
      NotesCloseNote(first);
    }
    NotesHandle stored = 0;
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[i], &stored), 0);
    const std::vector<std::string> before = hosts_test::FieldValues(stored, "Body");
    NotesCloseNote(stored);

    vortan_test::LogLines log;
    NotesHandle note = 0;
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[i], &note), 0);
    NotesDeleteItem(note, "Body", 4);
    if (c.richFirst) {
      NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, records.data(), static_cast<uint32_t>(records.size()));
    }
    NotesAppendItem(note, 3, "Body", 4, NOTES_TYPE_MIME_PART, message.data(), static_cast<uint32_t>(message.size()));
    // The next tracked allocation fails: the save's properties.
    if (c.noEngine) hook.failAfter(0, 1);
    const NotesStatus status = NotesUpdateNote(note, 0);
    if (c.noEngine) hook.stop();
    NotesCloseNote(note);

    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[i], &stored), 0);
    const std::vector<std::string> after = hosts_test::FieldValues(stored, "Body");
    NotesCloseNote(stored);
    EXPECT_FALSE(AnyMimePartHolds(after, "onerror")) << "the post is stored as it came\n" << log.All();
    if (c.noEngine) {
      EXPECT_EQ(status, NOTES_ERR_NO_MEMORY) << log.All();
      EXPECT_EQ(after, before) << "the refused save was written";
      EXPECT_TRUE(log.Contains("the engine cannot run (no memory for its properties)")) << log.All();
    } else if (c.plainText) {
      EXPECT_NE(status, 0) << log.All();
      EXPECT_NE(status, NOTES_EM_CONTINUE);
      EXPECT_EQ(after, before) << "the refused save was written";
      EXPECT_TRUE(log.Contains("the MIME message in 'Body' could not be made rich text; the save is refused"))
          << log.All();
    } else if (!c.richFirst) {
      // The message is made rich text: its text is there, its script is not.
      EXPECT_EQ(status, 0) << log.All();
      ASSERT_FALSE(after.empty());
      EXPECT_EQ(after[0].compare(0, 2, "1:"), 0);
      EXPECT_NE(after[0].find("Posted"), std::string::npos);
    } else {
      EXPECT_EQ(status, NOTES_ERR_NOT_RICH_TEXT) << log.All();
      EXPECT_EQ(after, before) << "the refused save was written";
      EXPECT_TRUE(log.Contains("the save is refused")) << log.All();
    }
  }
  NotesStandInStopTask();
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
  NotesCloseDatabase(db);
}

// A message with no HTML part (plain text only, or XHTML as its own type)
// cannot be made rich text: its post is refused, and the refusal's words
// say why, not that an item was not found; an HTML part whose body the note
// lacks is refused for that, as an attachment not found. So for a MIME editor's import
// ("Web"), for its rendering under the marker its form kept, and for a pair
// with no HTML field of its own.
TEST(MixedItemsSave, AMessageWithNoHtmlPartIsRefusedInWordsThatSaySo) {
  enum class Shape { kImport, kRender, kNoHtmlField };
  struct NoHtmlCase {
    const char *name;
    const char *type;
    Shape shape;
    uint16_t flags = 2;  // 6: an HTML part whose body is in a file the note lacks
  };
  const NoHtmlCase cases[] = {
      {"plain text, imported", "text/plain", Shape::kImport},
      {"plain text, rendered over", "text/plain", Shape::kRender},
      {"plain text, no HTML field", "text/plain", Shape::kNoHtmlField},
      {"XHTML, imported", "application/xhtml+xml", Shape::kImport},
      {"XHTML, rendered over", "application/xhtml+xml", Shape::kRender},
      {"XHTML, no HTML field", "application/xhtml+xml", Shape::kNoHtmlField},
      // An HTML part there is, but its body cannot be read: no words of a
      // missing HTML part.
      {"HTML in a missing file, rendered over", "text/html", Shape::kRender, 6},
      {"HTML in a missing file, no HTML field", "text/html", Shape::kNoHtmlField, 6},
  };
  ASSERT_EQ(NotesStandInCreateDatabase("nohtmlpart.nsf", "no HTML part"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("nohtmlpart.nsf", &db), 0);
  std::vector<NotesNoteId> ids;
  for (const NoHtmlCase &c : cases) {
    ids.push_back(c.shape == Shape::kNoHtmlField ? StoreOneFieldDocument(db, false)
                                                 : StoreDocument(db, "VortEditor='Java'"));
    ASSERT_NE(ids.back(), 0u) << c.name;
  }
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const NoHtmlCase &c = cases[i];
    SCOPED_TRACE(c.name);
    NotesHandle stored = 0;
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[i], &stored), 0);
    const std::vector<std::string> before = hosts_test::FieldValues(stored, "Body");
    NotesCloseNote(stored);

    vortan_test::LogLines log;
    NotesHandle note = 0;
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[i], &note), 0);
    const std::string message =
        c.flags == 2 ? MimePartValue("<p>Posted</p><img src=x onerror=alert(1)>", c.type)
                     : MimePartValue("missing.html", c.type, c.flags);
    NotesDeleteItem(note, "Body", 4);
    NotesAppendItem(note, 3, "Body", 4, NOTES_TYPE_MIME_PART, message.data(), static_cast<uint32_t>(message.size()));
    if (c.shape == Shape::kImport) NotesSetTextItem(note, "$Vortan", "Web", 0xFFFF);
    const NotesStatus status = NotesUpdateNote(note, 0);
    NotesCloseNote(note);

    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[i], &stored), 0);
    EXPECT_EQ(hosts_test::FieldValues(stored, "Body"), before) << "the refused save was written";
    NotesCloseNote(stored);
    if (c.flags == 2) {
      EXPECT_EQ(status, NOTES_ERR_ARGUMENT) << log.All();
      EXPECT_TRUE(log.Contains("the save is refused and the stored document stays as it was, as the MIME message "
                               "has no HTML part to convert: Invalid argument"))
          << log.All();
    } else {
      EXPECT_EQ(status, NOTES_ERR_OBJECT_NOT_FOUND) << log.All();
      EXPECT_TRUE(log.Contains("has a part whose attached body cannot be read: Object or attachment not found"))
          << log.All();
      EXPECT_FALSE(log.Contains("no HTML part")) << log.All();
    }
  }
  NotesStandInStopTask();
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
  NotesCloseDatabase(db);
}

// A message that cannot be made rich text, stored in the rich-text field of
// a pair with no HTML field of its own (by another program, or before such
// posts were refused), does not stand in the way of a save that leaves it
// as stored: a web save of another field is written, and the log says why.
TEST(MixedItemsSave, AStoredMessageLeftAsStoredLetsTheSaveOfAnotherFieldThrough) {
  ASSERT_EQ(NotesStandInCreateDatabase("storedmessage.nsf", "stored message"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("storedmessage.nsf", &db), 0);
  const NotesNoteId id = StoreOneFieldDocument(db, false);
  ASSERT_NE(id, 0u);
  const std::string message = MimePartValue("<p>Stored</p>", "text/plain");
  NotesHandle note = 0;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
  NotesDeleteItem(note, "Body", 4);
  NotesAppendItem(note, 3, "Body", 4, NOTES_TYPE_MIME_PART, message.data(), static_cast<uint32_t>(message.size()));
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesCloseNote(note);

  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  vortan_test::LogLines log;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
  NotesSetTextItem(note, "Subject", "Another field", 0xFFFF);
  const NotesStatus status = NotesUpdateNote(note, 0);
  NotesCloseNote(note);
  NotesStandInStopTask();
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);

  EXPECT_EQ(status, 0) << log.All();
  EXPECT_TRUE(log.Contains("the MIME message in 'Body' could not be made rich text; the save leaves it as stored and "
                           "goes on"))
      << log.All();
  ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
  char subject[32] = {};
  NotesGetTextItem(note, "Subject", subject, sizeof subject);
  EXPECT_STREQ(subject, "Another field") << "the save was not written";
  EXPECT_TRUE(AnyMimePartHolds(hosts_test::FieldValues(note, "Body"), "<p>Stored</p>"));
  NotesCloseNote(note);
  NotesCloseDatabase(db);
}

}  // namespace
