// labels: links pictures generate
// sources: import_fixture.cpp
// Links to attachments saved from the browser: a link to an attachment of
// the document itself, and one to an attachment of a note that the image view
// of the document's own database lists, become file hotspots; every other
// link (another note, a missing attachment, a key the view does not list or
// cannot take) stays a URL hotspot and leaves the notes as they were.
#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "corvel/attachments.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/database_helpers.h"
#include "corvel/file_icons.h"
#include "corvel/html_import.h"
#include "corvel/link_generators.h"
#include "corvel/pictures.h"
#include "../generate/media_fixture.h"
#include "gif_resource.h"
#include "import_fixture.h"
#include "lmbcs.h"
#include "log_lines.h"
#include "test_env.h"

namespace {

using import_test::ImportHarness;

std::string Icon() {
  return std::string(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
}

// What the records of an import show: the file hotspot's two names, the
// first picture's type and size, and whether a URL hotspot was written.
struct Imported {
  std::string fileHotspot = "none";  // "<attachment>|<shown>"
  std::string picture = "none";      // "<type> <width>x<height>"
  bool url = false;
  bool popupEnd = false;
  std::string text;
  // The notes the records took, to be deleted once they are saved.
  std::vector<NotesNoteId> usedNotes;
};

Imported Read(const ImportHarness &h) {
  Imported out;
  for (const import_test::CopiedRecord &record : h.Records()) {
    const char *bytes = record.bytes.data();
    if (record.signature == CDPOPUPHOTSPOTBEGIN && out.fileHotspot == "none" && record.bytes.size() > 12) {
      const std::string first = record.bytes.c_str() + 12;
      const std::string second = record.bytes.c_str() + 12 + first.size() + 1;
      out.fileHotspot = first + "|" + second;
    }
    if (record.signature == CDIMAGEHEADER && out.picture == "none") {
      out.picture = std::to_string(corvel::ReadU16(bytes, 6)) + " " + std::to_string(corvel::ReadU16(bytes, 8)) + "x" +
                    std::to_string(corvel::ReadU16(bytes, 10));
    }
    if (record.signature == CDRESOURCE) out.url = true;
    if (record.signature == CDPOPUPHOTSPOTEND) out.popupEnd = true;
  }
  out.text = h.Text();
  if (h.item->context->outputBody != nullptr) out.usedNotes = h.item->context->outputBody->usedNotes;
  return out;
}

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class AttachmentLinks : public vortan_test::MediaDatabase {
 protected:
  void SetUp() override {
    MediaDatabase::SetUp();
    const std::string icon = Icon();
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "report.pdf", icon.data(), icon.size()), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesOid oid = {};
    NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
    char text[40];
    std::snprintf(text, sizeof text, "%.8" PRIX32 "%.8" PRIX32 "%.8" PRIX32 "%.8" PRIX32, oid.unid.fileHigh,
                  oid.unid.fileLow, oid.unid.noteHigh, oid.unid.noteLow);
    unid = text;

    // The image view lists the notes that carry a file for the editor.
    vortan_test::CreateImageView(db);
  }

  // A stored note the image view lists under the key, with the file
  // "notes.txt" and, when asked, an "icon.gif".
  NotesNoteId ViewNote(const char *key, bool withIcon = false) {
    std::vector<std::pair<std::string, std::string>> files = {{"notes.txt", "the file's text"}};
    if (withIcon) files.emplace_back("icon.gif", Icon());
    return vortan_test::CreateImageViewNote(db, key, files);
  }

  bool Stored(NotesNoteId id) {
    NotesHandle opened = 0;
    if (NotesOpenNote(db, id, 0, &opened) != 0) return false;
    NotesCloseNote(opened);
    return true;
  }

  bool Attached(const char *name) {
    char wanted[256] = {};
    std::snprintf(wanted, sizeof wanted, "%s", name);
    return FileAttachmentExistsFromInternal(note, wanted, sizeof wanted, 0) != 0;
  }

  // Whether the document as stored (not as the import holds it in memory)
  // has the attachment.
  bool AttachedInStore(const char *name) {
    NotesNoteId id = 0;
    NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
    NotesHandle stored = 0;
    if (NotesStandInOpenNoteQuiet(db, id, &stored) != 0) return false;
    char wanted[256] = {};
    std::snprintf(wanted, sizeof wanted, "%s", name);
    const bool found = FileAttachmentExistsFromInternal(stored, wanted, sizeof wanted, 0) != 0;
    NotesCloseNote(stored);
    return found;
  }

  Imported Import(const std::string &html, const std::string &options = "") {
    ImportHarness h;
    h.item->databaseHandle = db;
    h.item->noteHandle = note;
    h.item->context->borrowedNote = 1;
    auto engine = std::make_unique<ChunkProcessState>();
    engine->session = &h.session;
    engine->writer = h.writer;
    const std::string all = "BasePathname='site/db.nsf' " + options;
    EXPECT_EQ(GenerateCDRecordsFromHTMLInline(html.c_str(), html.size(), all.c_str(), engine.get()), 0);
    Imported imported = Read(h);
    h.item->databaseHandle = 0;
    h.item->noteHandle = 0;
    return imported;
  }

  std::string unid;
};

TEST_F(AttachmentLinks, LinksToAttachmentsOfThisDocument) {
  const std::string own = "/site/db.nsf/0/" + unid + "/$File/";
  const struct {
    const char *name;
    std::string html;
    std::string options;
    std::string fileHotspot;  // "none" for a URL hotspot
  } cases[] = {
      {"own attachment, caption from the text", "<p><a href='" + own + "report.pdf'>The report</a></p>", "",
       "report.pdf|The report"},
      {"own attachment in a span", "<p><a href='" + own + "report.pdf'><b>Bold</b></a></p>", "",
       "report.pdf|Bold"},
      {"own attachment without text: its name", "<p><a href='" + own + "report.pdf'></a>x</p>", "",
       "report.pdf|report.pdf"},
      {"caption cut to 32 characters", "<p><a href='" + own + "report.pdf'>" + std::string(40, 'c') + "</a></p>", "",
       "report.pdf|" + std::string(32, 'c')},
      {"as the output writes it: $FILE and a lower-case id",
       "<p><a href='/site/db.nsf/0/" + Lower(unid) + "/$FILE/report.pdf'>Out</a></p>", "", "report.pdf|Out"},
      {"the name in another case: the stored name", "<p><a href='" + own + "REPORT.PDF'>Caps</a></p>", "",
       "report.pdf|Caps"},
      {"an escaped name", "<p><a href='" + own + "report%2Epdf'>Esc</a></p>", "", "report.pdf|Esc"},
      {"an attachment the document does not have", "<p><a href='" + own + "missing.pdf'>Gone</a></p>", "", "none"},
      {"with arguments", "<p><a href='" + own + "report.pdf?OpenElement'>Arg</a></p>", "", "none"},
      {"another note's universal id",
       "<p><a href='/site/db.nsf/0/0123456789ABCDEF0123456789ABCDEF/$File/report.pdf'>Other</a></p>", "", "none"},
      {"AutoAttachFiles=No", "<p><a href='" + own + "report.pdf'>Off</a></p>", "AutoAttachFiles=No", "none"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Imported imported = Import(c.html, c.options);
    EXPECT_EQ(imported.fileHotspot, c.fileHotspot);
    EXPECT_EQ(imported.url, c.fileHotspot == "none");
    EXPECT_EQ(imported.popupEnd, c.fileHotspot != "none");
    EXPECT_EQ(imported.picture, "none") << "a link to the document's own file brings no icon of its own";
  }
}

// Names beyond ASCII as the output writes them and as browsers save them:
// their UTF-8 percent-encoded, or the characters themselves; an address an
// earlier rendering wrote, its escapes standing for the stored bytes, still
// finds its attachment. Characters beyond the Basic Multilingual Plane keep
// what follows them.
TEST_F(AttachmentLinks, NamesInEveryScript) {
  const std::string own = "/site/db.nsf/0/" + unid + "/$File/";
  const std::string icon = Icon();
  for (const char *name : {"café.txt", "日本.txt", "Ελλάδα.txt", "😀.txt", "\xF0\x90\x80\x80.txt"}) {
    const std::string lmbcs = vortan_test::Lmbcs(name);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, lmbcs.c_str(), icon.data(), icon.size()), 0);
  }
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  const struct {
    std::string href;
    const char *stored;  // the attachment the file hotspot names (UTF-8)
  } cases[] = {
      {"caf%C3%A9.txt", "café.txt"},
      {"CAF%C3%A9.TXT", "café.txt"},
      {"%E6%97%A5%E6%9C%AC.txt", "日本.txt"},
      {"%CE%95%CE%BB%CE%BB%CE%AC%CE%B4%CE%B1.txt", "Ελλάδα.txt"},
      {"&#x65E5;&#x672C;.txt", "日本.txt"},
      {"caf%82.txt", "café.txt"},
      {"%10%93%FA%10%96%7B.txt", "日本.txt"},
      // Beyond the Basic Multilingual Plane, units ending in a zero byte.
      {"%F0%9F%98%80.txt", "😀.txt"},
      {"&#x1F600;.TXT", "😀.txt"},
      {"%F0%90%80%80.txt", "\xF0\x90\x80\x80.txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.href);
    const Imported imported = Import("<p><a href='" + own + c.href + "'>shown</a></p>");
    EXPECT_EQ(imported.fileHotspot, vortan_test::Lmbcs(c.stored) + "|shown");
    EXPECT_FALSE(imported.url);
  }
}

TEST_F(AttachmentLinks, LinksThroughTheImageView) {
  const NotesNoteId plain = ViewNote("plain");
  const NotesNoteId iconNote = ViewNote("pictured", true);
  const NotesNoteId platform = ViewNote("platform");
  const NotesNoteId kept = ViewNote("kept", true);
  const std::string view = "/site/db.nsf/$VTIV/";
  const struct {
    const char *name;
    std::string html;
    std::string options;
    std::string fileHotspot;  // "none" for a URL hotspot
    std::string picture;
    NotesNoteId gone;  // the view's note that is used up (0: none), deleted at the save
  } cases[] = {
      {"no image: the built-in attachment icon", "<p><a href='" + view + "plain/$File/notes.txt'>Notes</a></p>", "",
       "notes.txt|notes.txt", "1 13x11", 0},
      {"an image: the note's icon.gif, the note used up",
       "<p><a href='" + view + "pictured/$File/notes.txt'><img src='/x/pic.gif'></a></p>", "",
       "notes_2.txt|notes.txt", "1 23x32", iconNote},
      {"the platform's icon: the captioned icon of the type",
       "<p><a href='" + view + "platform/$File/notes.txt'><img src='/icons/vwicn005.gif'>Caption.txt</a></p>", "",
       "notes_3.txt|notes.txt", "captioned", 0},
      {"PreserveImageNotes=Yes keeps the note",
       "<p><a href='" + view + "kept/$File/notes.txt'><img src='/x/pic.gif'></a></p>", "PreserveImageNotes=Yes",
       "notes_4.txt|notes.txt", "1 23x32", 0},
      {"a key the view does not list", "<p><a href='" + view + "unknown/$File/notes.txt'>No</a></p>", "", "none",
       "none", 0},
      {"a key longer than a key may be",
       "<p><a href='" + view + std::string(40, 'k') + "/$File/notes.txt'>Long</a></p>", "", "none", "none", 0},
      {"a key that would match any note", "<p><a href='" + view + "*/$File/notes.txt'>Any</a></p>", "", "none",
       "none", 0},
      {"the view named after $File", "<p><a href='/site/db.nsf/$File/notes.txt/$VTIV/plain'>After</a></p>", "",
       "none", "none", 0},
      {"another database", "<p><a href='/other/db.nsf/$VTIV/plain/$File/notes.txt'>Else</a></p>", "", "none",
       "none", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Imported imported = Import(c.html, c.options);
    EXPECT_EQ(imported.fileHotspot, c.fileHotspot);
    EXPECT_EQ(imported.url, c.fileHotspot == "none");
    if (c.picture == "captioned") {
      // Drawn from the built-in icon of the caption's type: neither the
      // platform's icon nor the small attachment icon.
      EXPECT_NE(imported.picture, "none");
      EXPECT_NE(imported.picture, "1 13x11");
      EXPECT_EQ(imported.picture.substr(0, 2), "1 ");
      EXPECT_EQ(imported.text.find("Caption.txt"), std::string::npos) << "the link's content is replaced";
    } else {
      EXPECT_EQ(imported.picture, c.picture);
    }
    if (c.fileHotspot != "none") {
      const std::string copied = c.fileHotspot.substr(0, c.fileHotspot.find('|'));
      EXPECT_TRUE(Attached(copied.c_str())) << copied;
      // The import writes nothing of the document: its save does, or a
      // failed save leaves it as it was stored.
      EXPECT_FALSE(AttachedInStore(copied.c_str())) << copied;
    }
    // A note used up goes only with the save of the records that took its
    // icon: the import leaves it and hands it to the records.
    EXPECT_EQ(imported.usedNotes, c.gone != 0 ? std::vector<NotesNoteId>{c.gone} : std::vector<NotesNoteId>{});
    if (c.gone != 0) {
      EXPECT_TRUE(Stored(c.gone));
    }
  }
  EXPECT_TRUE(Stored(plain));
  EXPECT_TRUE(Stored(platform));
  EXPECT_TRUE(Stored(kept));
}

// A note that the view lists but that carries a Readers item may be one the
// author saving cannot read: its file is not copied into a document that
// others read, and the note is not used up; the link keeps its address.
TEST_F(AttachmentLinks, NoFileComesThroughTheImageViewFromANoteWithReaders) {
  for (const bool withIcon : {false, true}) {
    SCOPED_TRACE(withIcon ? "with an image" : "without an image");
    const char *key = withIcon ? "guarded-icon" : "guarded";
    const NotesNoteId guarded = ViewNote(key, withIcon);
    ASSERT_TRUE(import_test::GiveReaders(db, guarded));

    vortan_test::LogLines log;
    const std::string html = std::string("<p><a href='/site/db.nsf/$VTIV/") + key + "/$File/notes.txt'>" +
                             (withIcon ? "<img src='/x/pic.gif'>" : "Notes") + "</a></p>";
    const Imported imported = Import(html);
    EXPECT_EQ(imported.fileHotspot, "none");
    EXPECT_TRUE(imported.url);
    EXPECT_FALSE(Attached("notes.txt"));
    EXPECT_TRUE(Stored(guarded));
    EXPECT_TRUE(log.Contains("a link names a document with a Readers item; the address is kept")) << log.All();
  }
}

TEST_F(AttachmentLinks, PlatformIconFromTheDatabasesOwnIcon) {
  ViewNote("custom");
  ViewNote("named");
  // The custom icon of ".txt" files: 60 pixels high, so that the captioned
  // icon drawn on it is taller than any built-in one.
  std::string gif;
  std::string output;
  const std::string path = vortan_test::MakeTempFolder("custom-icon") + "/icon.gif";
  if (vortan_test::RunCommand("convert -size 40x60 xc:red '" + path + "' 2>/dev/null", &output) != 0)
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  gif = vortan_test::ReadFile(path);
  ASSERT_EQ(vortan_test::StoreGifResource(db, "custom/fileicon/txt.gif", gif), 0);
  ASSERT_EQ(vortan_test::StoreGifResource(db, "mine.gif", gif), 0);
  const std::string view = "/site/db.nsf/$VTIV/";
  for (const auto &[key, options] : {std::pair<std::string, std::string>{"custom", ""},
                                     std::pair<std::string, std::string>{"named", "FileIcon='mine.gif'"}}) {
    SCOPED_TRACE(key);
    const Imported imported =
        Import("<p><a href='" + view + key + "/$File/notes.txt'><img src='/icons/vwicn005.gif'>c.txt</a></p>", options);
    ASSERT_NE(imported.picture, "none");
    const int height = std::stoi(imported.picture.substr(imported.picture.find('x') + 1));
    EXPECT_GT(height, 60) << imported.picture;
  }
}

// A database's icon is a document's picture: one whose header passes the
// bounds of every picture is not decoded, and the captioned built-in icon of
// the file's type takes its place, as when the database has no icon.
TEST_F(AttachmentLinks, DatabaseIconPastThePictureBoundsIsNotRead) {
  ViewNote("claims");
  const std::string html =
      "<p><a href='/site/db.nsf/$VTIV/claims/$File/notes.txt'><img src='/icons/vwicn005.gif'>c.txt</a></p>";
  const std::string builtIn = Import(html).picture;
  ASSERT_NE(builtIn, "none");
  // A GIF whose screen claims 4000 x 4000 pixels around one pixel.
  const auto le16 = [](uint16_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  };
  const std::string gif = "GIF89a" + le16(4000) + le16(4000) + std::string(3, '\0') + "\x2c" + le16(0) + le16(0) +
                          le16(1) + le16(1) + std::string(1, '\0') + std::string("\x02\x02\x44\x01\x00\x3b", 6);
  ASSERT_EQ(vortan_test::StoreGifResource(db, "custom/fileicon/txt.gif", gif), 0);
  vortan_test::LogLines log;
  EXPECT_EQ(Import(html).picture, builtIn);
  EXPECT_TRUE(log.Contains("passes the limits")) << log.All();
  EXPECT_TRUE(log.Contains("the built-in icon is drawn")) << log.All();
}

}  // namespace
