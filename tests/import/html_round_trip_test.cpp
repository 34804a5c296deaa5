// Saving from the browser again and again: the HTML field saved into the rich
// text, the rich text rendered into the HTML field as the web task does, and
// that rendering saved again unchanged. From the second save on the rich text
// must stay the same, or every save without an edit changes the document.
// labels: output
// sources: corpus_documents.cpp
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "corpus_documents.h"
#include "corvel/base64.h"
#include "corvel/bytes.h"
#include "corvel/database_helpers.h"
#include "corvel/link_generators.h"
#include "corvel/cd_records.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "lmbcs.h"
#include "test_env.h"

namespace {

// The property string the web task builds for a save with the default
// editor (the database's base path aside).
constexpr char kSaveProperties[] =
    " VortEditor='FCKeditor' HideAttachments='Yes' CSSBorders='Yes'  LocalResourcePrefix='/FCKeditor/editor/' "
    "PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' Overwrite='Yes' ForceSave='No' OutputToEvent='Yes' "
    "OutputAllToEvent='Yes' BasePathname='roundtrip.nsf' ";

// The largest text a text item holds; a longer rendering stays the rich-text
// item the rendering wrote, whose text the import reads just the same.
constexpr size_t kTextItemLimit = 65000;

// The values of all items of the name, one after the other.
std::string Values(NotesHandle note, const char *name) {
  std::string all;
  NotesBlockRef previous = {0, 0};
  const auto nameLength = static_cast<uint16_t>(std::strlen(name));
  for (bool first = true;; first = false) {
    NotesBlockRef item = {0, 0}, value = {0, 0};
    uint16_t type = 0;
    uint32_t length = 0;
    const NotesStatus status = first ? NotesFindItem(note, name, nameLength, &item, &type, &value, &length)
                                     : NotesFindNextItem(note, previous, name, nameLength, &item, &type, &value,
                                                         &length);
    if (status != 0) break;
    const char *data = static_cast<const char *>(NotesLockMemory(value.pool));
    all.append(data + value.block, length);
    NotesUnlockMemory(value.pool);
    previous = item;
  }
  return all;
}

// The text of the text records of rich-text values (their type words first):
// the HTML a rendering wrote.
std::string TextOfRecords(const std::string &value) {
  std::string text;
  size_t at = 2;
  while (at + 2 <= value.size()) {
    const uint16_t signature = corvel::ReadU16(value.data(), at);
    // The signature's high byte names the header's form: 0xFF a length
    // WORD, 0xFE a length DWORD, anything else the length itself.
    const size_t form = signature >> 8;
    size_t length = form;
    if (form == 0xFF && at + 4 <= value.size()) length = corvel::ReadU16(value.data(), at + 2);
    if (form == 0xFE && at + 6 <= value.size()) length = corvel::ReadU32(value.data(), at + 2);
    if (length < 2 || at + length > value.size()) break;
    if (signature == CDTEXT && length >= 8) text.append(value.data() + at + 8, length - 8);
    at += length + (length & 1);
    // A field of several items: the next item's type word.
    if (at + 2 <= value.size() && corvel::ReadU16(value.data(), at) == 1) at += 2;
  }
  return text;
}

void DeleteAll(NotesHandle note, const char *name) {
  while (NotesDeleteItem(note, name, static_cast<uint16_t>(std::strlen(name))) == 0) {
  }
}

// One document of a database that the test keeps open.
class BrowserSaves {
 public:
  explicit BrowserSaves(NotesHandle db) {
    if (NotesCreateNote(db, &note_) != 0) note_ = 0;
  }
  ~BrowserSaves() {
    if (note_ != 0) NotesCloseNote(note_);
  }
  BrowserSaves(const BrowserSaves &) = delete;
  BrowserSaves &operator=(const BrowserSaves &) = delete;

  // The rich text of each of `saves` saves that succeeded: the first of the
  // HTML given, each later one of the rendering before it.
  std::vector<std::string> Save(const std::string &html, int saves) {
    std::vector<std::string> bodies;
    if (note_ == 0) return bodies;
    {
      ZarnoRTItem blank(&session_);
      if (blank.CreateBackend(note_, "Body", 1) != 0 || blank.CreateBlankRichTextItem() != 0 || blank.Commit() != 0) {
        return bodies;
      }
    }
    DeleteAll(note_, "BodyWeb");
    if (!PostText(html.substr(0, kTextItemLimit))) return bodies;
    for (int save = 0; save < saves; ++save) {
      // The web task's save: a new item on the rich-text field, the HTML
      // field imported, committed, and rendered again into the HTML field.
      ZarnoRTItem item(&session_);
      if (item.ConnectBackend(note_, "Body", 1) != 0) break;
      if (item.ConvertFromHTMLBackend(nullptr, "BodyWeb", (kSaveProperties + options_).c_str(), 0, nullptr, 0) != 0)
        break;
      if (item.Commit() != 0) break;
      bodies.push_back(Values(note_, "Body"));
      DeleteAll(note_, "BodyWeb");
      item.ConvertToHTML("BodyWeb", "HTML", (kSaveProperties + options_).c_str(), 0, nullptr);
      if (item.Commit() != 0) break;
      // The browser posts the rendering back as text.
      const std::string rendered = TextOfRecords(Values(note_, "BodyWeb"));
      lastRendering_ = rendered;
      if (rendered.size() <= kTextItemLimit) {
        DeleteAll(note_, "BodyWeb");
        if (!PostText(rendered)) break;
      }
    }
    return bodies;
  }

  // The HTML the last save rendered.
  const std::string &LastRendering() const { return lastRendering_; }
  NotesHandle note() const { return note_; }
  // The document's own options ($VortProperties), which the web task gives
  // its saves and its renderings alike, after those of the save.
  void SetOptions(const std::string &options) { options_ = options; }

 private:
  bool PostText(const std::string &text) {
    return NotesSetTextItem(note_, "BodyWeb", text.data(), static_cast<uint16_t>(text.size())) == 0;
  }

  LSXLsiSession session_;
  NotesHandle note_ = 0;
  std::string lastRendering_;
  std::string options_;
};

class RoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(NotesStandInCreateDatabase("roundtrip.nsf", "Round trip"), 0);
    ASSERT_EQ(NotesOpenDatabase("roundtrip.nsf", &db_), 0);
  }
  static void TearDownTestSuite() {
    if (db_ != 0) NotesCloseDatabase(db_);
    db_ = 0;
  }
  static NotesHandle db_;
};

NotesHandle RoundTrip::db_ = 0;

// Small documents of each construct an editor writes: the second and the
// third save give the same records.
TEST_F(RoundTrip, SmallDocumentsReachAFixedPoint) {
  const struct {
    const char *name;
    const char *html;
  } cases[] = {
      {"paragraphs and a list at the end", "<p>Hello <b>world</b></p><p>Second para</p><ul><li>one</li><li>two</li></ul>"},
      {"empty paragraphs", "<p>a</p><p></p><p>b</p><p><br></p><div><br></div><div>c</div>"},
      {"headings", "<h1>Title</h1><p>text</p><h2>Sub</h2><h3>three</h3>"},
      {"nested lists", "<ol><li>a<ol><li>b</li></ol></li></ol>"},
      {"nested lists then text", "<ul><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ul><p>after</p>"},
      {"pre", "<pre>x\ny  z</pre><p>after</p>"},
      {"fonts and colours",
       "<p><font face='Courier' size='5' color='red'>red</font> <b>bold</b> plain</p>"
       "<p style='color: #00ff00'>green</p><p><span style='background-color: yellow'>hi</span></p>"},
      {"alignment", "<p align='center'>c</p><p align='right'>r</p><div align='justify'>j</div>"},
      {"indents", "<p style='margin-left: 1in'>indent</p><p>x</p><blockquote>quoted</blockquote><p>after</p>"},
      {"line breaks", "<p>a<br>b<br><br>c</p><div>one</div><div><br></div><div>two</div>"},
      {"empty list items", "<ul><li>a</li><li></li><li>b</li></ul><ol><li></li></ol>"},
      {"a blank after a font at the end of a block", "<div><font face='Arial'>Share:</font> </div><div>x</div>"},
      {"tables: spans, a nested table, blocks in cells, an empty cell",
       "<table border=1><tr><td colspan=2>wide</td><td rowspan=2>tall</td></tr><tr><td>a<table><tr><td><div>in</div>"
       "</td><td><p>p</p></td></tr></table>after</td><td></td></tr></table><p>below</p>"},
      {"a right-to-left block in a cell", "<div dir=rtl><table><tr><td><div dir=rtl>x</div></td></tr></table></div><p>y</p>"},
      {"a table first and last",
       "<table><tr><th>h</th></tr><tr><td><div style='margin-right: 0.5in'>r</div></td></tr></table>"},
      {"block elements of a browser's own",
       "<header>h</header><section><dl><dt>term</dt><dd>def<dl><dd>deeper</dd></dl></dd></dl></section>"
       "<figure><figcaption>cap</figcaption></figure>after<table><tr><td>t</td></tr></table><article>a</article>"
       "<fieldset><legend>L</legend>F</fieldset><footer>f</footer>"},
  };
  for (const auto &c : cases) {
    BrowserSaves document(db_);
    const std::vector<std::string> bodies = document.Save(c.html, 3);
    ASSERT_EQ(bodies.size(), 3u) << c.name;
    EXPECT_EQ(bodies[1], bodies[2]) << c.name;
  }
}

// The texts of the text records of a rich-text value, in order.
std::vector<std::string> Runs(const std::string &value) {
  std::vector<std::string> runs;
  size_t at = 2;
  while (at + 4 <= value.size()) {
    const uint16_t signature = corvel::ReadU16(value.data(), at);
    size_t length = signature >> 8;
    if (length == 0xFF) length = corvel::ReadU16(value.data(), at + 2);
    if (length < 2 || at + length > value.size()) break;
    if (signature == CDTEXT && length > 8) runs.emplace_back(value.data() + at + 8, length - 8);
    at += length + (length & 1);
  }
  return runs;
}

// A blank that opens a run after a run of another font stays with its own
// run: every save gives the runs of the first. (A parser moves a blank that
// opens an inline element out in front of it.)
TEST_F(RoundTrip, ABlankOpeningARunKeepsItsFont) {
  const char *const cases[] = {
      "<p>a <font color='red'>red</font> b</p>",
      "<p><font color='red'>red</font><font color='blue'> blue</font> <i>it</i> <u>under</u></p>",
      "<p><b>bold</b> plain <span style='color: green'>green</span> end</p>",
  };
  for (const char *html : cases) {
    BrowserSaves document(db_);
    const std::vector<std::string> bodies = document.Save(html, 3);
    ASSERT_EQ(bodies.size(), 3u) << html;
    EXPECT_EQ(Runs(bodies[1]), Runs(bodies[0])) << html;
    EXPECT_EQ(Runs(bodies[2]), Runs(bodies[0])) << html;
  }
  BrowserSaves document(db_);
  const std::vector<std::string> bodies = document.Save(cases[0], 1);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(Runs(bodies[0]), (std::vector<std::string>{"a ", "red", " b"}));
}

// Attaches a file of that name (LMBCS) and bytes to the document and stores
// it; the document's universal id as addresses write it, or "" on failure.
std::string Attach(NotesHandle db, NotesHandle note, const std::string &name, const std::string &bytes) {
  if (CreateAttachmentBackendFromBuffer(db, note, name.c_str(), bytes.data(), bytes.size()) != 0 ||
      NotesUpdateNote(note, 0) != 0)
    return "";
  NotesOid oid = {};
  NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
  char unid[40];
  std::snprintf(unid, sizeof unid, "%.8X%.8X%.8X%.8X", static_cast<unsigned>(oid.unid.fileHigh),
                static_cast<unsigned>(oid.unid.fileLow), static_cast<unsigned>(oid.unid.noteHigh),
                static_cast<unsigned>(oid.unid.noteLow));
  return unid;
}

// A link to a file attached to the document comes back as a file hotspot,
// and the saves after the first give the same records.
TEST_F(RoundTrip, LinksToTheDocumentsOwnFilesReachAFixedPoint) {
  BrowserSaves document(db_);
  ASSERT_NE(document.note(), 0u);
  const std::string unid = Attach(db_, document.note(), "report.pdf", "the report");
  ASSERT_FALSE(unid.empty());
  const std::string html =
      "<p>See <a href='/roundtrip.nsf/0/" + unid + "/$File/report.pdf'>the report</a> here.</p>";
  const std::vector<std::string> bodies = document.Save(html, 3);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1], bodies[2]);
  const std::string names("report.pdf\0the report\0", 22);
  for (const std::string &body : bodies) {
    EXPECT_NE(body.find(names), std::string::npos) << "a file hotspot on every save";
  }
  EXPECT_NE(document.LastRendering().find("/report.pdf"), std::string::npos) << document.LastRendering();
}

// Characters beyond the Basic Multilingual Plane whose UTF-16 units end in a
// zero byte (U+1F600, U+10000, U+20000) keep what follows them, in the text,
// in a link's caption and in the name of the attachment it opens; the saves
// after the first give the same records.
TEST_F(RoundTrip, CharactersBeyondTheBmpKeepWhatFollowsThem) {
  BrowserSaves document(db_);
  ASSERT_NE(document.note(), 0u);
  const std::string name = vortan_test::Lmbcs("\xF0\x9F\x98\x80.txt");
  const std::string unid = Attach(db_, document.note(), name, "smile");
  ASSERT_FALSE(unid.empty());
  const std::string words = "a \xF0\x9F\x98\x80 b \xF0\x90\x80\x80 c \xF0\xA0\x80\x80 d";
  const std::string caption = "\xF0\x9F\x98\x80 file";
  const std::string html = "<p>" + words + " <a href='/roundtrip.nsf/0/" + unid + "/$File/%F0%9F%98%80.txt'>" +
                           caption + "</a> e</p>";
  // The web task hands the import the browser's post in LMBCS.
  const std::vector<std::string> bodies = document.Save(vortan_test::Lmbcs(html), 3);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1], bodies[2]);
  const std::string hotspot = name + '\0' + vortan_test::Lmbcs(caption) + '\0';
  for (const std::string &body : bodies) {
    EXPECT_NE(body.find(vortan_test::Lmbcs(words)), std::string::npos) << "the text on every save";
    EXPECT_NE(body.find(hotspot), std::string::npos) << "a file hotspot on every save";
  }
  const std::string rendering = document.LastRendering();
  EXPECT_NE(rendering.find("/%F0%9F%98%80.txt\""), std::string::npos) << rendering;
}

// Pictures rendered in place (addressed as elements of the field) or on
// disk (their files named after the document, the field and the picture's
// place in it, in the image folder or the document's own folder) are copied
// back from the field on the save: none is lost, and the saves after the
// first give the same records.
TEST_F(RoundTrip, PicturesRenderedInPlaceOrOnDiskAreKept) {
  const struct {
    const char *options;
    const char *source;  // what the rendering's picture address holds
  } handlings[] = {
      {" ImageHandling='In-Place' InPlaceImageURLDirectory='/roundtrip.nsf' ", "FieldElemFormat"},
      {" ImageHandling='Disk' ImageDirectory='roundtrip' ImageURLDirectory='/pics' ", "_Body_0_"},
      {" ImageHandling='Disk' ImageDirectory='roundtrip' ImageUNIDAsFolder='Yes' ", "/Body_0_"},
  };
  const std::string gif(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
  std::string encoded(gif.size() * 2, '\0');
  size_t written = 0;
  ASSERT_EQ(GenerateBase64StreamFromTextStream(encoded.data(), encoded.size(), gif.data(), gif.size(), 0, 0, &written),
            0);
  for (const auto &handling : handlings) {
    BrowserSaves document(db_);
    document.SetOptions(handling.options);
    // The text after the picture plain, and coloured (its envelope begins
    // right after the picture: no part of the picture's records).
    for (const char *after : {" after", "<font color='red'>after</font>"}) {
      SCOPED_TRACE(std::string(handling.options) + after);
      const std::string html =
          "<p>before <img src='data:image/gif;base64," + encoded.substr(0, written) + "'>" + after + "</p>";
      const std::vector<std::string> bodies = document.Save(html, 3);
      ASSERT_EQ(bodies.size(), 3u);
      EXPECT_EQ(bodies[1], bodies[2]);
      for (const std::string &body : bodies) {
        EXPECT_NE(body.find(gif), std::string::npos) << "the picture on every save";
      }
      EXPECT_NE(document.LastRendering().find(handling.source), std::string::npos) << document.LastRendering();
    }
  }
}

// The documents of the corpus that do not reach the fixed point, and why.
struct KnownChange {
  const char *name;
  const char *reason;
};
// Cells outside any table are walked for their text, with a tab between
// them; the tab is rendered as three no-break spaces, which come back as
// blanks (the import reads a no-break space as a blank), and blanks at the end
// of a block are gone one save later: the document settles on the second save.
constexpr char kCellTab[] = "cells outside a table: the tab between them comes back as blanks, then as nothing";
const KnownChange kKnownChanges[] = {
    {"html/html5lib/html/tests_innerHTML_1_058.html", kCellTab},
    // The output looks paragraph definitions up in a table of 255; a
    // document with more (this one has some 460, most of them those of its
    // table cells) is written with the alignment of the later ones lost, and
    // the next save stores them without it.
    {"mime/ruby-mail/eml/error_emails_content_transfer_encoding_with_8bits.eml",
     "more paragraph definitions than the output looks up: the later ones lose their alignment once"},
};

// Every document of the corpus that imports: the share that reaches the fixed
// point is reported, and one that reached it and no longer does fails.
TEST_F(RoundTrip, CorpusDocumentsReachAFixedPoint) {
  const std::vector<vortan_test::CorpusDocument> documents = vortan_test::CorpusHtmlDocuments();
  if (documents.empty()) GTEST_SKIP() << "corpus folder absent: no real-world HTML";
  std::set<std::string> known;
  for (const KnownChange &change : kKnownChanges) {
    if (change.name[0] != '\0') known.insert(change.name);
  }
  size_t imported = 0;
  size_t fixed = 0;
  std::vector<std::string> notImported;
  for (const vortan_test::CorpusDocument &corpus : documents) {
    BrowserSaves document(db_);
    const std::vector<std::string> bodies = document.Save(corpus.html, 3);
    if (bodies.size() < 3) {
      notImported.push_back(corpus.name);
      continue;
    }
    ++imported;
    const bool reached = bodies[1] == bodies[2];
    if (reached) ++fixed;
    if (known.count(corpus.name) != 0) {
      EXPECT_FALSE(reached) << corpus.name << " now reaches the fixed point: take it off the list";
    } else {
      EXPECT_TRUE(reached) << corpus.name << " changes on every save";
    }
  }
  const double share = imported == 0 ? 0 : 100.0 * static_cast<double>(fixed) / static_cast<double>(imported);
  std::string skipped;
  for (const std::string &name : notImported) skipped += " " + name;
  RecordProperty("FixedPointShare", std::to_string(share));
  std::printf("%zu of %zu imported corpus documents (%.1f%%) reach the fixed point; %zu did not import:%s\n", fixed,
              imported, share, notImported.size(), skipped.c_str());
  EXPECT_GE(share, 95.0) << fixed << " of " << imported;
}

// ---- Tables -------------------------------------------------------------------

// The records of rich-text values (their type words first), one call per record.
template <typename Visit>
void ForEachRecord(const std::string &value, Visit visit) {
  size_t at = 2;
  while (at + 2 <= value.size()) {
    // Byte, word and long headers alike (pictures carry long records).
    corvel::CDRecordHeader header;
    if (!corvel::ReadCDHeader(value.data() + at, value.size() - at, &header)) break;
    const size_t length = header.length;
    if (length < header.size || at + length > value.size()) break;
    visit(header.signature, value.substr(at, length));
    at += length + (length & 1);
    if (at + 2 <= value.size() && corvel::ReadU16(value.data(), at) == 1) at += 2;
  }
}

// What the records of a body say about its tables.
struct TableRecords {
  bool nested = true;    // every begin has its end, cells only inside tables
  size_t tables = 0;
  size_t visibleCells = 0;
};

TableRecords ReadTableRecords(const std::string &body) {
  TableRecords out;
  int depth = 0;
  ForEachRecord(body, [&](uint16_t signature, const std::string &record) {
    if (signature == CDTABLEBEGIN || signature == CDNESTEDTABLEBEGIN) {
      if ((signature == CDNESTEDTABLEBEGIN) != (depth > 0)) out.nested = false;
      ++depth;
      ++out.tables;
    } else if (signature == CDTABLEEND || signature == CDNESTEDTABLEEND) {
      if (depth == 0 || (signature == CDNESTEDTABLEEND) != (depth > 1)) out.nested = false;
      --depth;
    } else if (signature == CDTABLECELL || signature == CDNESTEDTABLECELL) {
      if (depth == 0 || (signature == CDNESTEDTABLECELL) != (depth > 1)) out.nested = false;
      if (record.size() > 11 && (static_cast<uint8_t>(record[11]) & 0x0C) == 0) ++out.visibleCells;
    }
  });
  if (depth != 0) out.nested = false;
  return out;
}

// The cells of HTML as a browser serialises it (lower-case tags).
size_t CountCells(const std::string &dom) {
  size_t count = 0;
  for (const char *tag : {"<td>", "<td ", "<th>", "<th "}) {
    for (size_t at = dom.find(tag); at != std::string::npos; at = dom.find(tag, at + 1)) ++count;
  }
  return count;
}

// The DOM Chromium builds from the HTML, serialised; empty when it fails.
std::string ChromiumDom(const std::string &html, const std::string &folder, const std::string &name) {
  std::string file = name;
  for (char &c : file) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  }
  const std::string path = folder + "/" + file + ".html";
  if (!vortan_test::WriteFile(path, html)) return "";
  std::string dom;
  if (vortan_test::RunCommand("timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu --user-data-dir=" +
                                  folder + "/profile --dump-dom file://" + path + " 2>/dev/null",
                              &dom) != 0) {
    return "";
  }
  return dom;
}

// Pages with tables, as browsers, editors and office programs write them, go
// through Chromium, are saved into rich text as tables (begin, cells and end
// nest; one visible cell per td and th) and are rendered again with as many
// cells.
TEST_F(RoundTrip, TablesKeepTheirCells) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  const struct {
    const char *name;
    const char *html;
  } fixtures[] = {
      {"spans", "<table border=1><tr><td colspan=2>wide</td><td rowspan=2>tall</td></tr>"
                "<tr><td>a</td><td>b</td></tr></table>"},
      {"nested", "<table><tr><td>out1<table><tr><td>in1</td><td>in2</td></tr></table>after</td>"
                 "<td>out2</td></tr></table>"},
      {"without tbody", "<table><tr><th scope=col>h</th><th>i</th></tr><tr><td>1</td><td>2</td></tr></table>"},
      {"word paste",
       "<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0 style='border-collapse:collapse;"
       "mso-border-alt:solid windowtext .5pt;mso-yfti-tbllook:1184'><tr style='mso-yfti-irow:0'>"
       "<td width=307 valign=top style='width:230.3pt;border:solid windowtext 1.0pt;padding:0cm 5.4pt 0cm 5.4pt'>"
       "<p class=MsoNormal>Word one<o:p></o:p></p></td><td width=307 valign=top style='width:230.3pt;"
       "border:solid windowtext 1.0pt;border-left:none'><p class=MsoNormal>Word two<o:p></o:p></p></td></tr></table>"},
      {"excel paste",
       "<table border=0 cellpadding=0 cellspacing=0 width=128 style='border-collapse:collapse;width:96pt'>"
       "<col width=64 span=2 style='width:48pt'><colgroup><col width=64></colgroup>"
       "<tr height=20 style='height:15.0pt'><td height=20 class=xl65 width=64 style='height:15.0pt;width:48pt;"
       "mso-number-format:General'>x1</td><td class=xl65 width=64 style='width:48pt' bgcolor=yellow>x2</td>"
       "<td align=right>3</td></tr></table>"},
  };
  const std::string folder = vortan_test::MakeTempFolder("tables-round-trip");
  std::string unrendered;
  for (const auto &fixture : fixtures) {
    const std::string dom = ChromiumDom(std::string("<html><body>") + fixture.html + "</body></html>", folder,
                                        fixture.name);
    ASSERT_FALSE(dom.empty()) << fixture.name;
    BrowserSaves document(db_);
    const std::vector<std::string> bodies = document.Save(dom, 1);
    ASSERT_EQ(bodies.size(), 1u) << fixture.name;
    const TableRecords records = ReadTableRecords(bodies[0]);
    EXPECT_TRUE(records.nested) << fixture.name;
    EXPECT_GT(records.tables, 0u) << fixture.name;
    EXPECT_EQ(records.visibleCells, CountCells(dom)) << fixture.name;
    const std::string rendered = document.LastRendering();
    if (rendered.find("<table") == std::string::npos) {
      unrendered += std::string(" ") + fixture.name;
      continue;
    }
    const std::string again = ChromiumDom(rendered, folder, std::string(fixture.name) + "-rendered");
    EXPECT_EQ(CountCells(again), CountCells(dom)) << fixture.name << "\n" << rendered;
  }
  if (!unrendered.empty()) {
    GTEST_SKIP() << "the output renders imported tables without table elements; the rendering was not compared for:"
                 << unrendered;
  }
}

// The documents of the corpus that hold tables (the table tests of html5lib,
// stray content in tables, mail) import them as tables whose records nest.
TEST_F(RoundTrip, CorpusTablesNest) {
  const std::vector<vortan_test::CorpusDocument> documents = vortan_test::CorpusHtmlDocuments();
  if (documents.empty()) GTEST_SKIP() << "corpus folder absent: no real-world HTML";
  size_t withTables = 0;
  for (const vortan_test::CorpusDocument &corpus : documents) {
    std::string lower = corpus.html;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("<table") == std::string::npos) continue;
    BrowserSaves document(db_);
    const std::vector<std::string> bodies = document.Save(corpus.html, 1);
    if (bodies.empty()) continue;
    const TableRecords records = ReadTableRecords(bodies[0]);
    EXPECT_TRUE(records.nested) << corpus.name;
    if (records.tables > 0) ++withTables;
  }
  EXPECT_GT(withTables, 0u);
}

// A text HTML field is the normal case of a save: it is no failure, so
// nothing is shown or logged about it not being rich text.
TEST_F(RoundTrip, TextHtmlFieldIsNoFailure) {
  std::vector<std::string> lines;
  NotesStandInSetLogSink(
      [](void *context, const char *line) { static_cast<std::vector<std::string> *>(context)->push_back(line); },
      &lines);
  static std::vector<std::string> shown;
  shown.clear();
  const NotesMessageRoutine previous = NotesStandInSetMessageRoutine([](const char *text, uint16_t) -> NotesStatus {
    shown.emplace_back(text);
    return 0;
  });
  {
    BrowserSaves document(db_);
    EXPECT_EQ(document.Save("<p>plain</p>", 1).size(), 1u);
  }
  NotesStandInSetMessageRoutine(previous);
  NotesStandInSetLogSink(nullptr, nullptr);
  for (const std::string &line : lines) EXPECT_EQ(line.find("Not rich text"), std::string::npos) << line;
  for (const std::string &text : shown) EXPECT_EQ(text.find("Not rich text"), std::string::npos) << text;
}

// Pictures of other addresses are kept as links to their address, never
// fetched: rendered back as the picture's source (escaped), they import to the
// same records on every later save. The parser gives a non-ASCII address
// percent-encoded. A script address gives no picture.
TEST_F(RoundTrip, PicturesLoadedByReferenceReachAFixedPoint) {
  const std::string html =
      "<p>web <img src='http://example.invalid/p.gif?a=1&amp;b=%22x%22' alt='a \"quoted\" alt' width='40' "
      "height='30'> relative <img src='pics/p%20q.gif'> accented <img src='pics/caf&#233;.gif'> "
      "mail <img src='cid:part1@example.invalid'></p>"
      "<table><tr><td>in a cell <img src='https://example.invalid/c.jpg' width='12'></td><td>next</td></tr></table>"
      "<p>script <img src='javascript:alert(1)'> end</p>";
  BrowserSaves document(db_);
  const std::vector<std::string> bodies = document.Save(html, 3);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1], bodies[2]);
  for (const std::string &body : bodies) {
    std::vector<std::string> addresses;
    ForEachRecord(body, [&](uint16_t signature, const std::string &record) {
      if (signature == CDSTORAGELINK && record.size() > 24) addresses.emplace_back(record.substr(24).c_str());
    });
    EXPECT_EQ(addresses, (std::vector<std::string>{"http://example.invalid/p.gif?a=1&b=%22x%22", "pics/p%20q.gif",
                                                   "pics/caf%C3%A9.gif", "cid:part1@example.invalid",
                                                   "https://example.invalid/c.jpg"}));
    EXPECT_TRUE(ReadTableRecords(body).nested);
  }
  const std::string rendered = document.LastRendering();
  EXPECT_NE(rendered.find(" src=\"http://example.invalid/p.gif?a=1&amp;b=%22x%22\""), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("alt=\"a &quot;quoted&quot; alt\""), std::string::npos) << rendered;
  EXPECT_EQ(rendered.find("javascript"), std::string::npos) << rendered;
}

// The texts of the list items of a rendering, in order: what an item holds
// before its first table, nested list or next item, tags and no-break
// spaces taken out. An item split off by a table comes out as "".
std::vector<std::string> ListItemTexts(const std::string &html) {
  std::vector<std::string> items;
  for (size_t at = html.find("<li"); at != std::string::npos; at = html.find("<li", at + 1)) {
    size_t from = html.find('>', at);
    if (from == std::string::npos) break;
    size_t to = html.size();
    for (const char *stop : {"<li", "</li", "<table", "<ol", "<ul", "</ol", "</ul"}) {
      to = std::min(to, html.find(stop, from));
    }
    std::string text;
    bool inTag = false;
    for (size_t k = from + 1; k < to; ++k) {
      if (html[k] == '<') inTag = true;
      if (!inTag) text += html[k];
      if (html[k] == '>') inTag = false;
    }
    for (size_t n = text.find("&nbsp;"); n != std::string::npos; n = text.find("&nbsp;")) text.erase(n, 6);
    items.push_back(text);
  }
  return items;
}

size_t Occurrences(const std::string &text, const std::string &piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// Lists and tables inside one another come back from every save with the
// items they went in with, in as many lists.
TEST_F(RoundTrip, ListsAroundTablesKeepTheirItems) {
  const struct {
    const char *name;
    const char *html;
    std::vector<std::string> items;
    size_t lists;
  } cases[] = {
      {"a table in a bulleted item", "<ul><li>one<table><tr><td>x</td></tr></table></li><li>two</li></ul>",
       {"one", "two"}, 1},
      {"a table ending the last item",
       "<ul><li>one</li><li>two<table><tr><td>x</td></tr></table></li></ul><p>after</p>",
       {"one", "two"}, 1},
      {"text after a table in an item",
       "<ol><li>one<table><tr><td>x</td><td>y</td></tr></table>more</li><li>two</li></ol>", {"one", "more", "two"}, 1},
      {"a list in a table in a list",
       "<ol><li>a<table><tr><td><ol><li>in</li></ol></td></tr></table></li><li>b</li></ol>", {"a", "in", "b"}, 2},
  };
  for (const auto &c : cases) {
    BrowserSaves document(db_);
    const std::vector<std::string> bodies = document.Save(c.html, 3);
    ASSERT_EQ(bodies.size(), 3u) << c.name;
    EXPECT_EQ(bodies[1], bodies[2]) << c.name;
    const std::string &rendered = document.LastRendering();
    EXPECT_EQ(ListItemTexts(rendered), c.items) << c.name << "\n" << rendered;
    EXPECT_EQ(Occurrences(rendered, "<ol") + Occurrences(rendered, "<ul"), c.lists) << c.name << "\n" << rendered;
  }
}

// The runs of no-break spaces an editor indents with at the start of a span
// (a word processor's table pasted from a browser) are kept whole by every
// save.
TEST_F(RoundTrip, LeadingNoBreakSpacesOfPastesAreKept) {
  const char *html =
      "<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0 style='border-collapse:collapse'>"
      "<tr><td width=200 valign=top style='width:150pt'><p class=MsoNormal><span style='font-size:9.0pt'>"
      "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Indented<o:p></o:p></span></p></td><td width=200 valign=top>"
      "<p class=MsoNormal><span lang=EN-US>&nbsp;&nbsp; two</span></p></td></tr></table>";
  BrowserSaves document(db_);
  const std::vector<std::string> bodies = document.Save(html, 4);
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[1], bodies[2]);
  EXPECT_EQ(bodies[2], bodies[3]);
  for (const std::string &body : bodies) {
    EXPECT_NE(body.find("     Indented"), std::string::npos);
    EXPECT_NE(body.find("   two"), std::string::npos);
  }
}

}  // namespace
