// A save in the web task whose HTML field cannot be rendered again (the
// picture folder cannot be made: a file stands in its place) holds when the
// post leaves the rich text and the HTML field as stored: the document is
// written with the HTML field it had, and the log says so. The refusals that
// keep a post from readers stand: a post that changed the HTML field or the
// rich text (also through the pattern step that runs before the rendering),
// a document whose stored HTML field is a post an earlier version kept (the
// marker "Web"), a post that empties the marker or gives it another type,
// also with no HTML field that holds text (written, it would leave the
// document unhandled: the next post of a script would be stored as it came),
// and a new document.
// labels: hosts output
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/link_generators.h"
#include "corvel/pictures.h"
#include "gif_resource.h"
#include "log_lines.h"
#include "notes_standin.h"
#include "stored_documents.h"
#include "test_env.h"

namespace {

constexpr char kProperties[] = "ImageHandling='Disk' ImageDirectory='pics'";

// A paragraph of `text`, then a GIF picture: rendered on disk, the picture
// needs the picture folder.
std::vector<uint8_t> PictureRecords(const std::string &text) {
  std::vector<uint8_t> bytes = hosts_test::ParagraphRecords(text);
  const std::string gif(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
  for (const auto &record : vortan_test::GifPictureRecords(gif, 32, 32)) {
    bytes.insert(bytes.end(), record.second.begin(), record.second.end());
  }
  return bytes;
}

// What the cases check of a stored document.
struct Document {
  std::vector<std::string> body, html;
  std::string subject, marker;
  bool operator==(const Document &) const = default;
};

Document StoredDocument(NotesHandle db, NotesNoteId id) {
  Document document;
  NotesHandle note = 0;
  if (NotesStandInOpenNoteQuiet(db, id, &note) != 0) return document;
  document.body = hosts_test::FieldValues(note, "Body");
  document.html = hosts_test::FieldValues(note, "BodyWeb");
  char text[64] = {};
  NotesGetTextItem(note, "Subject", text, sizeof text);
  document.subject = text;
  NotesGetTextItem(note, "$Vortan", text, sizeof text);
  document.marker = text;
  NotesCloseNote(note);
  return document;
}

// A document stored with no task started (no hook sees it): Body holds the
// picture, BodyWeb `html` when given. With `twoPairs`, the pair Summary
// (text only, rendered whatever the picture folder) comes before Body.
NotesNoteId StoreDocument(NotesHandle db, const char *marker, const char *html, bool twoPairs) {
  NotesHandle note = 0;
  if (NotesCreateNote(db, &note) != 0) return 0;
  const std::vector<uint8_t> records = PictureRecords("Old rich text");
  if (twoPairs) {
    for (const std::string name : {"Summary", "Body"})
      NotesAppendTextListEntry(note, "$VortanFlds", name.c_str(), static_cast<uint16_t>(name.size()), 0);
    for (const std::string name : {"SummaryWeb", "BodyWeb"})
      NotesAppendTextListEntry(note, "$VortanFldsH", name.c_str(), static_cast<uint16_t>(name.size()), 0);
    const std::vector<uint8_t> summary = hosts_test::ParagraphRecords("Summary text");
    NotesAppendItem(note, 0, "Summary", 7, NOTES_TYPE_COMPOSITE, summary.data(), static_cast<uint32_t>(summary.size()));
  }
  NotesSetTextItem(note, "$Vortan", marker, 0xFFFF);
  NotesSetTextItem(note, "$VortProperties", kProperties, 0xFFFF);
  NotesSetTextItem(note, "Subject", "Old", 0xFFFF);
  if (html != nullptr) NotesSetTextItem(note, "BodyWeb", html, 0xFFFF);
  NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, records.data(), static_cast<uint32_t>(records.size()));
  NotesNoteId id = 0;
  if (NotesUpdateNote(note, 0) == 0) NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  NotesCloseNote(note);
  return id;
}

// Opens the stored note quietly, lets `change` set the post's items and
// writes it (in the task started: the save hook runs).
template <typename Change>
NotesStatus Save(NotesHandle db, NotesNoteId id, Change change) {
  NotesHandle note = 0;
  if (NotesStandInOpenNoteQuiet(db, id, &note) != 0) return 1;
  change(note);
  const NotesStatus status = NotesUpdateNote(note, 0);
  NotesCloseNote(note);
  return status;
}

void SetSubject(NotesHandle note) { NotesSetTextItem(note, "Subject", "New", 0xFFFF); }

enum class Post {
  kSubject,        // only Subject: the form of the browser leaves the rest as stored
  kHtml,           // a new HTML field holding a script
  kRichText,       // new rich text, with the picture
  kEmptyMarker,    // only Subject, and the marker emptied
  kNumberMarker,   // only Subject, and the marker a number
  kEmptyMarkerNumberHtml,  // the marker emptied and the HTML field a number: no post to guard
  kNewDocument,    // a document never stored, with its HTML field
};

struct Case {
  const char *name;
  // The marker the document is stored with; a marker starting "Web-" or
  // "Notes" has the web task render it first ("Notes" becomes
  // "Notes-Server"), "Web" leaves the post in BodyWeb as it came.
  const char *marker;
  bool patternStep;  // the pattern step links the rich text's "rich" before the rendering
  Post post;
  bool holds;
  // Summary, a pair rendered first, whatever the picture folder; the
  // document's marker is then set to one the client leaves.
  bool twoPairs = false;
};

TEST(FailedRenderingSave, ASaveOfAnotherFieldHoldsAndEveryOtherIsRefused) {
  const Case cases[] = {
      {"another field of a document marked Notes-Server", "Notes", false, Post::kSubject, true},
      {"another field of a document marked Web-Server", "Web-Server", false, Post::kSubject, true},
      {"another field of a document of two pairs marked by the client", "Notes", false, Post::kSubject, true, true},
      {"a new HTML field", "Notes", false, Post::kHtml, false},
      {"new rich text", "Notes", false, Post::kRichText, false},
      {"rich text the pattern step changes", "Notes", true, Post::kSubject, false},
      {"another field over a post stored marked Web", "Web", false, Post::kSubject, false},
      {"another field and an emptied marker", "Notes", false, Post::kEmptyMarker, false},
      {"another field and a marker that is a number", "Web-Server", false, Post::kNumberMarker, false},
      {"an emptied marker and an HTML field that is a number", "Notes", false, Post::kEmptyMarkerNumberHtml, false},
      {"a new document", "Notes", false, Post::kNewDocument, false},
  };
  ASSERT_EQ(NotesStandInCreateDatabase("failedrendering.nsf", "failed rendering"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("failedrendering.nsf", &db), 0);
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  const std::string posted = "<p>Posted</p><img src=x onerror=alert(1)>";

  // The documents as the web task stores them while their pictures can be
  // written; a pattern is added afterwards, with no hook.
  std::vector<NotesNoteId> ids;
  for (const Case &c : cases) {
    ids.push_back(0);
    if (c.post == Post::kNewDocument) continue;
    const bool legacy = std::strcmp(c.marker, "Web") == 0;
    ids.back() = StoreDocument(db, c.marker, legacy ? posted.c_str() : nullptr, c.twoPairs);
    ASSERT_NE(ids.back(), 0u) << c.name;
  }
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (ids[i] == 0 || std::strcmp(cases[i].marker, "Web") == 0) continue;
    ASSERT_EQ(Save(db, ids[i], [](NotesHandle) {}), 0) << cases[i].name;
    const Document rendered = StoredDocument(db, ids[i]);
    ASSERT_EQ(rendered.html.size(), 1u) << cases[i].name;
    ASSERT_NE(rendered.html[0].find("<img"), std::string::npos) << cases[i].name << ": the picture is not rendered";
  }
  NotesStandInStopTask();
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].twoPairs) {
      ASSERT_EQ(Save(db, ids[i], [](NotesHandle note) { NotesSetTextItem(note, "$Vortan", "Notes-Client", 0xFFFF); }),
                0);
    }
    if (!cases[i].patternStep) continue;
    ASSERT_EQ(Save(db, ids[i],
                   [](NotesHandle note) {
                     NotesSetTextItem(note, "$VortanRegex", "rich", 0xFFFF);
                     NotesSetTextItem(note, "$VortanRegexPattern", "https://example.org/$0", 0xFFFF);
                   }),
              0);
  }

  // The picture folder cannot be made now.
  const std::string pictures = vortan_test::DataDir() + "/domino/html/pics";
  ASSERT_EQ(vortan_test::RunCommand("rm -rf '" + pictures + "'", nullptr), 0);
  ASSERT_TRUE(vortan_test::WriteFile(pictures, "not a folder"));
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    const Document before = ids[i] != 0 ? StoredDocument(db, ids[i]) : Document{};
    vortan_test::LogLines log;
    NotesStatus status = 0;
    NotesNoteId created = 0;
    switch (c.post) {
      case Post::kSubject:
        status = Save(db, ids[i], [&](NotesHandle note) {
          SetSubject(note);
          // The form keeps the marker the browser was given.
          if (std::strcmp(c.marker, "Web") == 0) NotesSetTextItem(note, "$Vortan", "Web-Server", 0xFFFF);
        });
        break;
      case Post::kEmptyMarker:
      case Post::kNumberMarker:
      case Post::kEmptyMarkerNumberHtml:
        status = Save(db, ids[i], [&](NotesHandle note) {
          SetSubject(note);
          if (c.post == Post::kNumberMarker) {
            NotesSetNumberItem(note, "$Vortan", 1);
          } else {
            NotesSetTextItem(note, "$Vortan", "", 0);
          }
          if (c.post == Post::kEmptyMarkerNumberHtml) NotesSetNumberItem(note, "BodyWeb", 1);
        });
        break;
      case Post::kHtml:
        status = Save(db, ids[i], [&](NotesHandle note) {
          SetSubject(note);
          NotesSetTextItem(note, "BodyWeb", posted.c_str(), 0xFFFF);
        });
        break;
      case Post::kRichText:
        status = Save(db, ids[i], [](NotesHandle note) {
          SetSubject(note);
          const std::vector<uint8_t> records = PictureRecords("New rich text");
          NotesDeleteItem(note, "Body", 4);
          NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, records.data(),
                          static_cast<uint32_t>(records.size()));
        });
        break;
      case Post::kNewDocument: {
        // Posted as the web task renders a document: the marker and an HTML
        // field it could hold.
        NotesHandle note = 0;
        ASSERT_EQ(NotesCreateNote(db, &note), 0);
        const std::vector<uint8_t> records = PictureRecords("Old rich text");
        NotesSetTextItem(note, "$Vortan", "Notes-Server", 0xFFFF);
        NotesSetTextItem(note, "$VortProperties", kProperties, 0xFFFF);
        NotesSetTextItem(note, "BodyWeb", "<p>Old rich text</p>", 0xFFFF);
        NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, records.data(),
                        static_cast<uint32_t>(records.size()));
        status = NotesUpdateNote(note, 0);
        NotesGetNoteInfo(note, NOTES_INFO_ID, &created);
        NotesCloseNote(note);
        break;
      }
    }
    const Document after = ids[i] != 0 ? StoredDocument(db, ids[i]) : Document{};
    EXPECT_TRUE(log.Contains("could not be rendered into 'BodyWeb'")) << "the rendering did not fail\n" << log.All();
    if (c.holds) {
      EXPECT_EQ(status, 0) << log.All();
      EXPECT_EQ(after.subject, "New");
      EXPECT_EQ(after.html, before.html) << "the HTML field is not the one stored before";
      EXPECT_EQ(after.body, before.body);
      EXPECT_TRUE(log.Contains("the stored 'BodyWeb' is kept and the save goes on")) << log.All();
    } else {
      EXPECT_NE(status, 0);
      EXPECT_NE(status, NOTES_EM_CONTINUE);
      EXPECT_TRUE(after == before) << "the refused save was written";
      EXPECT_EQ(created, 0u) << "the refused new document was stored";
      EXPECT_TRUE(log.Contains("the save is refused")) << log.All();
    }
    if (ids[i] == 0) continue;
    // The document is still handled: the next post of a script, with the
    // marker as stored, is rendered over or refused.
    const NotesStatus next = Save(db, ids[i], [](NotesHandle note) {
      NotesSetTextItem(note, "BodyWeb", "<p>Next</p><script>alert(2)</script>", 0xFFFF);
    });
    const Document nextStored = StoredDocument(db, ids[i]);
    ASSERT_EQ(nextStored.html.size(), 1u);
    EXPECT_EQ(nextStored.html[0].find("<script>alert(2)"), std::string::npos)
        << "the next post is stored as it came (" << next << ", marker '" << nextStored.marker << "')";
  }
  NotesStandInStopTask();
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
  NotesCloseDatabase(db);
}

}  // namespace
