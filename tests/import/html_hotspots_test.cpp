// labels: links output
// a elements and positioned divs saved from the browser: named anchors,
// links to anchors, documents, views and databases, URL hotspots with
// targets, script URLs kept as plain text, layers, and the links rendered
// again from the saved rich text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/note_links.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "log_lines.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kOptions[] = " VortEditor='FCKeditor' BasePathname='/links.nsf' ";

struct Saved {
  std::vector<std::pair<uint16_t, std::string>> records;  // signature, whole record
  std::string html;                                       // the rich text rendered again

  bool Has(uint16_t signature) const {
    for (const auto &record : records)
      if (record.first == signature) return true;
    return false;
  }
  // The bytes of every record of the signature, one after the other.
  std::string All(uint16_t signature) const {
    std::string bytes;
    for (const auto &record : records)
      if (record.first == signature) bytes += record.second;
    return bytes;
  }
  std::string Text() const { return All(CDTEXT); }
};

class HtmlHotspots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(NotesStandInCreateDatabase("links.nsf", "Links"), 0);
    ASSERT_EQ(NotesOpenDatabase("links.nsf", &db_), 0);
  }
  static void TearDownTestSuite() {
    if (db_ != 0) NotesCloseDatabase(db_);
    db_ = 0;
  }

  // The HTML saved as the web task saves it, the new rich text's records and
  // its rendering.
  Saved Save(const std::string &html) {
    Saved saved;
    NotesHandle note = 0;
    EXPECT_EQ(NotesCreateNote(db_, &note), 0);
    if (note == 0) return saved;
    EXPECT_EQ(NotesSetTextItem(note, "BodyWeb", html.data(), static_cast<uint16_t>(html.size())), 0);
    {
      ZarnoRTItem blank(&session_);
      EXPECT_EQ(blank.CreateBackend(note, "Body", 1), 0);
      EXPECT_EQ(blank.CreateBlankRichTextItem(), 0);
      EXPECT_EQ(blank.Commit(), 0);
    }
    {
      ZarnoRTItem item(&session_);
      EXPECT_EQ(item.ConnectBackend(note, "Body", 1), 0);
      EXPECT_EQ(item.ConvertFromHTMLBackend(nullptr, "BodyWeb", options_.c_str(), 0, nullptr, 0), 0);
      EXPECT_EQ(item.Commit(), 0);
      saved.records = Records(note, "Body");
      while (NotesDeleteItem(note, "BodyWeb", 7) == 0) {
      }
      item.ConvertToHTML("BodyWeb", "HTML", options_.c_str(), 0, nullptr);
      EXPECT_EQ(item.Commit(), 0);
      for (const auto &record : Records(note, "BodyWeb"))
        if (record.first == CDTEXT) saved.html += record.second.substr(8);
    }
    NotesCloseNote(note);
    return saved;
  }

  // The HTML appended to a blank item through a chunk (no limit on its length).
  std::vector<std::pair<uint16_t, std::string>> Append(const std::string &html) {
    NotesHandle note = 0;
    EXPECT_EQ(NotesCreateNote(db_, &note), 0);
    std::vector<std::pair<uint16_t, std::string>> records;
    if (note == 0) return records;
    {
      ZarnoRTItem item(&session_);
      EXPECT_EQ(item.CreateBackend(note, "Body", 1), 0);
      EXPECT_EQ(item.CreateBlankRichTextItem(), 0);
      std::unique_ptr<ZarnoRTChunk> chunk(item.DefineChunk("Everything"));
      EXPECT_NE(chunk, nullptr);
      if (chunk != nullptr) {
        EXPECT_EQ(chunk->AppendHTML("Inline", html.c_str(), kOptions), 0);
      }
      chunk.reset();
      EXPECT_EQ(item.Commit(), 0);
      records = Records(note, "Body");
    }
    NotesCloseNote(note);
    return records;
  }

  // An a element of the address around the content, saved three times: each
  // rendering writes a link of the `rendered` address (a link to a note when
  // `noteLink`, else a URL) around the content's text (none for an image).
  void ExpectLinkOverThreeSaves(const std::string &href, const std::string &content, const std::string &rendered,
                                bool noteLink);

  static std::vector<std::pair<uint16_t, std::string>> Records(NotesHandle note, const char *name) {
    std::vector<std::pair<uint16_t, std::string>> records;
    NotesBlockRef previous = {0, 0};
    const auto nameLength = static_cast<uint16_t>(std::strlen(name));
    for (bool first = true;; first = false) {
      NotesBlockRef item = {0, 0}, value = {0, 0};
      uint16_t type = 0;
      uint32_t length = 0;
      NotesStatus status = first ? NotesFindItem(note, name, nameLength, &item, &type, &value, &length)
                                 : NotesFindNextItem(note, previous, name, nameLength, &item, &type, &value, &length);
      if (status != 0) break;
      const char *data = static_cast<const char *>(NotesLockMemory(value.pool)) + value.block;
      // The value: its type word, then records.
      size_t at = 2;
      while (at + 2 <= length) {
        corvel::CDRecordHeader header;
        if (!corvel::ReadCDHeader(data + at, length - at, &header)) break;
        const size_t size = header.length;
        if (size < header.size || at + size > length) break;
        records.emplace_back(header.signature, std::string(data + at, size));
        at += size + (size & 1);
      }
      NotesUnlockMemory(value.pool);
      previous = item;
    }
    return records;
  }

  static NotesHandle db_;
  LSXLsiSession session_;
  // The options of Save's import and rendering (the web task passes both the same).
  std::string options_ = kOptions;
};

NotesHandle HtmlHotspots::db_ = 0;

const std::string kView = "0123456789ABCDEF0123456789ABCDEF";
const std::string kNote = "FEDCBA9876543210FEDCBA9876543210";

TEST_F(HtmlHotspots, LinksBecomeTheirRecords) {
  const struct {
    const char *name;
    std::string html;
    uint16_t expected;      // a record that must be there (0: none)
    const char *inRecords;  // bytes one of those records holds
    std::string rendered;   // what the rendering holds
  } cases[] = {
      {"name only", "<p><a name=\"top\">Top</a> text</p>", 0xFFCB, "top", "Top"},
      {"anchor of this document", "<p><a href=\"#top\">Up</a></p>", CDDOCLINK, "top", "?OpenDocument#top\""},
      {"absolute URL", "<p><a href=\"http://example.org/a?b=1&amp;c=2\">Site</a> after</p>", CDRESOURCE,
       "http://example.org/a?b=1&c=2", "<a href=\"http://example.org/a?b=1&amp;c=2\">"},
      // Addresses are kept as written: relative and root-relative ones resolve
      // against the page the rendering is shown in, as they did before.
      {"relative URL", "<p><a href=\"page.htm\">Rel</a></p>", CDRESOURCE, "page.htm", "<a href=\"page.htm\">"},
      {"root-relative URL", "<p><a href=\"/other/page.htm\">Root</a></p>", CDRESOURCE, "/other/page.htm",
       "<a href=\"/other/page.htm\">"},
      {"URL a level up", "<p><a href=\"../up.htm?a=b:c\">Up</a></p>", CDRESOURCE, "../up.htm?a=b:c",
       "<a href=\"../up.htm?a=b:c\">"},
      {"target", "<p><a href=\"http://x.org/\" target=\"_blank\">T</a></p>", CDTARGETFRAME, "_blank",
       "target=\"_blank\""},
      {"document by replica", "<p><a href=\"/__0123456789ABCDEF.nsf/" + kView + "/" + kNote + "?OpenDocument\">Doc</a></p>",
       CDDOCLINK, "", "__0123456789ABCDEF.nsf/" + kView},
      {"database elsewhere", "<p>x<a href=\"http://host/__0123456789ABCDEF.nsf\">db</a></p>", CDDOCLINK, "",
       "?OpenDatabase"},
  };
  for (const auto &c : cases) {
    Saved saved = Save(c.html);
    ASSERT_TRUE(saved.Has(c.expected)) << c.name;
    EXPECT_THAT(saved.All(c.expected), HasSubstr(c.inRecords)) << c.name;
    EXPECT_THAT(saved.html, HasSubstr(c.rendered)) << c.name << "\n" << saved.html;
  }
}

TEST_F(HtmlHotspots, DocumentLinksCarryTheirIds) {
  Saved text = Save("<p><a href=\"/__0123456789ABCDEF.nsf/" + kView + "/" + kNote + "?OpenDocument\">Doc</a></p>");
  EXPECT_THAT(text.html, HasSubstr(kView + "/" + kNote + "?OpenDocument\">")) << text.html;
  EXPECT_THAT(text.html, HasSubstr("Doc</u></font></a>")) << text.html;
  EXPECT_EQ(text.Text().find("DocDoc"), std::string::npos) << "the link text is written once";
  Saved image = Save("<p><a href=\"/__0123456789ABCDEF.nsf/" + kView + "/" + kNote +
                     "?OpenDocument\"><img src=\"x.gif\"></a></p>");
  EXPECT_TRUE(image.Has(CDDOCLINK));
  EXPECT_THAT(image.html, HasSubstr("<img src=\"/icons/doclink.gif\""));
}

TEST_F(HtmlHotspots, ScriptURLsStayPlainText) {
  for (const char *href : {"javascript:alert(1)", "data:text/html,<b>x</b>", " JaVaScRiPt:alert(1)",
                           "vbscript:msgbox", "&#106;avascript:alert(1)"}) {
    Saved saved = Save(std::string("<p><a href=\"") + href + "\">click</a> rest</p>");
    EXPECT_FALSE(saved.Has(CDRESOURCE)) << href;
    EXPECT_FALSE(saved.Has(CDHOTSPOTBEGIN)) << href;
    EXPECT_THAT(saved.Text(), HasSubstr("click")) << href;
    EXPECT_THAT(saved.html, Not(HasSubstr("<a "))) << href;
  }
}

TEST_F(HtmlHotspots, HugeValuesAndQuotesInLayers) {
  // As long as a text item the browser posts can be.
  const std::string huge(60000, 'r');
  Saved color = Save("<p><a href=\"http://x.org/\" style=\"color: " + huge + "\">c</a></p>");
  EXPECT_TRUE(color.Has(CDRESOURCE));
  EXPECT_THAT(color.Text(), HasSubstr("c"));
  Saved cls = Save("<p><a href=\"http://x.org/\" class=\"" + huge + "\">k</a></p>");
  EXPECT_TRUE(cls.Has(CDRESOURCE));
  EXPECT_THAT(cls.Text(), HasSubstr("k"));

  // Values longer than any text item, through a chunk's append.
  const std::string longest(100000, 'q');
  Saved appended;
  appended.records =
      Append("<p><a href=\"http://x.org/\" style=\"color: " + longest + "\" class=\"" + longest + "\">v</a></p>" +
             "<div style=\"position: absolute; left: 1px; background-color: " + longest + "\" class=\"" + longest +
             "\">w</div>");
  EXPECT_TRUE(appended.Has(CDRESOURCE));
  EXPECT_THAT(appended.Text(), HasSubstr("v"));
  EXPECT_THAT(appended.Text(), HasSubstr("w"));

  Saved layer = Save("<div style=\"position: absolute; left: 10px; top: 20px\" class=\"a'b\">in</div>");
  EXPECT_THAT(layer.All(CDIDNAME), HasSubstr("a'b"));
  EXPECT_THAT(layer.Text(), HasSubstr("in"));
  Saved all = Save("<div style=\"position: absolute; left: 1px\" class=\"x'y&quot;z|w\" id=\"" + huge + "\">q</div>");
  EXPECT_THAT(all.All(CDIDNAME), HasSubstr("xyzw"));
  EXPECT_THAT(all.Text(), HasSubstr("q"));
}

// The text inside the first link of a rendering, without markup (a
// non-breaking blank read as a blank), and the link's opening tag.
struct Link {
  std::string opening, text;
};
Link FirstLink(const std::string &html) {
  Link link;
  const size_t start = html.find("<a ");
  if (start == std::string::npos) return link;
  const size_t open = html.find('>', start);
  const size_t close = html.find("</a>", open);
  if (open == std::string::npos || close == std::string::npos) return link;
  link.opening = html.substr(start, open + 1 - start);
  bool tag = false;
  for (size_t i = open + 1; i < close; ++i) {
    if (html[i] == '<') tag = true;
    if (!tag) link.text += html[i];
    if (html[i] == '>') tag = false;
  }
  for (size_t at = link.text.find("&nbsp;"); at != std::string::npos; at = link.text.find("&nbsp;"))
    link.text.replace(at, 6, " ");
  return link;
}

void HtmlHotspots::ExpectLinkOverThreeSaves(const std::string &href, const std::string &content,
                                            const std::string &rendered, bool noteLink) {
  SCOPED_TRACE(href);
  const bool image = content.compare(0, 4, "<img") == 0;
  std::string html = "<p>see <a href=\"" + href + "\">" + content + "</a> after</p>";
  std::string firstLink;
  for (int save = 1; save <= 3; ++save) {
    SCOPED_TRACE(save);
    const Saved saved = Save(html);
    EXPECT_EQ(saved.Has(CDDOCLINK), noteLink);
    // A link to a note comes back as the same link record.
    if (save == 1) firstLink = saved.All(CDDOCLINK);
    EXPECT_EQ(saved.All(CDDOCLINK), firstLink);
    const Link link = FirstLink(saved.html);
    EXPECT_EQ(link.opening, "<a href=\"" + rendered + "\">") << saved.html;
    EXPECT_EQ(link.text, image ? "" : content);
    html = saved.html;
  }
}

using vortan_test::LogLines;

// Links to named places and to documents wrap all their content, as URL
// links do: every text node, with its formatting, inside the link.
TEST_F(HtmlHotspots, LinkTextOfSeveralNodesStaysInsideTheLink) {
  const struct {
    const char *name;
    std::string html;
    const char *formatting;
  } cases[] = {
      {"named place", "<p><a href=\"#top\"><b>Go</b> to <i>the</i> top</a> after</p>", "<b>"},
      {"document", "<p><a href=\"/__0123456789ABCDEF.nsf/" + kView + "/" + kNote + "?OpenDocument\"><i>Other</i> doc</a> after</p>",
       "<i>"},
      {"URL", "<p><a href=\"http://x.org/\"><b>Site</b> here</a> after</p>", "<b>"},
  };
  for (const auto &c : cases) {
    Saved saved = Save(c.html);
    const Link link = FirstLink(saved.html);
    EXPECT_THAT(link.text, ::testing::AnyOf("Go to the top", "Other doc", "Site here")) << c.name << "\n" << saved.html;
    EXPECT_THAT(saved.html.substr(saved.html.find(link.opening)), HasSubstr(c.formatting)) << c.name;
    EXPECT_THAT(saved.html.substr(saved.html.find("</a>")), HasSubstr(" after")) << c.name;
    // Saved again, the link and its text stay as they are.
    EXPECT_EQ(FirstLink(Save(saved.html).html).text, link.text) << c.name;
  }
}

// The name a link to a named place points at is stored decoded and written
// encoded once, as a URL fragment is: it matches its anchor and does not grow
// from one save to the next.
TEST_F(HtmlHotspots, AnchorNamesSurviveEverySave) {
  const struct {
    const char *href;
    const char *stored;    // LMBCS, in the doclink
    const char *fragment;  // as rendered
  } cases[] = {
      {"#s:1/2", "s:1/2", "#s:1/2"},
      {"#my%20anchor", "my anchor", "#my%20anchor"},
      {"#100%25", "100%", "#100%25"},
      {"#caf%C3%A9", "caf\x82", "#caf%C3%A9"},
      {"#a&amp;b", "a&b", "#a%26b"},
  };
  for (const auto &c : cases) {
    Saved first = Save(std::string("<p><a href=\"") + c.href + "\">Up</a></p>");
    EXPECT_THAT(first.All(CDDOCLINK), HasSubstr(std::string(c.stored) + '\0')) << c.href;
    const std::string href = FirstLink(first.html).opening;
    EXPECT_THAT(href, HasSubstr(std::string(c.fragment) + "\"")) << c.href << "\n" << first.html;
    Saved second = Save(first.html);
    EXPECT_EQ(FirstLink(second.html).opening, href) << c.href;
  }
}

// Addresses under the database's own path that name a page, a view by its
// name, a file, a search, an agent or a command are no links to notes: each
// save keeps them as written. Only the database alone, or a view or document
// by its universal id, becomes a link to the database, view or document, and
// stays one.
TEST_F(HtmlHotspots, AddressesUnderTheDatabaseKeepTheirTarget) {
  NotesReplicaId replica{};
  ASSERT_EQ(NotesGetReplicaId(db_, &replica), 0);
  const std::string database = "__" + corvel::ReplicaText(replica) + ".nsf";
  const struct {
    std::string href;
    std::string rendered;  // the address each rendering writes
    bool noteLink;         // a link to a note, not a URL
  } cases[] = {
      {"/links.nsf/MyPage?OpenPage", "/links.nsf/MyPage?OpenPage", false},
      {"/links.nsf/AllDocs?OpenView&Count=30", "/links.nsf/AllDocs?OpenView&amp;Count=30", false},
      {"/links.nsf/images/logo.gif", "/links.nsf/images/logo.gif", false},
      {"/links.nsf/AllDocs?SearchView&Query=term", "/links.nsf/AllDocs?SearchView&amp;Query=term", false},
      {"/links.nsf/Cleanup?OpenAgent", "/links.nsf/Cleanup?OpenAgent", false},
      {"/links.nsf/0/" + kNote + "?EditDocument", "/links.nsf/0/" + kNote + "?EditDocument", false},
      {"/links.nsf/" + kView + "/Intro?OpenDocument", "/links.nsf/" + kView + "/Intro?OpenDocument", false},
      {"/" + database + "/MyPage?OpenPage", "/" + database + "/MyPage?OpenPage", false},
      // A view or document by id with more than its open command after it.
      {"/links.nsf/" + kView + "?OpenView&Start=30", "/links.nsf/" + kView + "?OpenView&amp;Start=30", false},
      {"/links.nsf/" + kView + "?OpenViewX", "/links.nsf/" + kView + "?OpenViewX", false},
      {"/links.nsf/" + kView + "/" + kNote + "?OpenDocument&Highlight=0,x",
       "/links.nsf/" + kView + "/" + kNote + "?OpenDocument&amp;Highlight=0,x", false},
      {"/links.nsf/0/" + kNote + "?OpenDocumentX", "/links.nsf/0/" + kNote + "?OpenDocumentX", false},
      {"/" + database + "/" + kView + "?OpenView&Count=5", "/" + database + "/" + kView + "?OpenView&amp;Count=5",
       false},
      {"/links.nsf/?OpenDatabase&Start=1", "/links.nsf/?OpenDatabase&amp;Start=1", false},
      // Links to notes are written relative to the page, as the editor asks.
      {"/links.nsf/", database + "?OpenDatabase", true},
      {"/links.nsf/?OpenDatabase", database + "?OpenDatabase", true},
      {"/links.nsf/" + kView + "?OpenView", database + "/" + kView + "?OpenView", true},
      {"/links.nsf/" + kView + "!openview", database + "/" + kView + "?OpenView", true},
      {"/links.nsf/" + kView + "/" + kNote + "?OpenDocument", database + "/" + kView + "/" + kNote + "?OpenDocument",
       true},
      {"/links.nsf/" + kView + "/" + kNote + "?opendocument#part",
       database + "/" + kView + "/" + kNote + "?OpenDocument#part", true},
      {"/links.nsf/0/" + kNote + "?OpenDocument", database + "/0/" + kNote + "?OpenDocument", true},
  };
  for (const auto &c : cases) ExpectLinkOverThreeSaves(c.href, "the target", c.rendered, c.noteLink);
}

// Addresses of a database elsewhere (on another server, or behind the
// output's server hint) follow the same rule: the database alone, or, with the
// icon the output writes for the link, a view or document by its universal id
// (and a named place in it), becomes a link to it and stays one; a page, a
// named view, a file, a search, an agent, a command, or a view or document
// around text, keeps its address as written over every save.
TEST_F(HtmlHotspots, AddressesOfADatabaseElsewhereKeepTheirTarget) {
  const std::string database = "__89ABCDEF01234567.nsf";
  const std::string server = "/Server/" + database;
  const std::string host = "http://other.example/" + database;
  const std::string text = "the target";
  const auto icon = [](const char *name) { return std::string("<img src=\"/icons/") + name + ".gif\">"; };
  const struct {
    std::string href;
    std::string content;
    std::string rendered;  // the address each rendering writes
    bool noteLink;         // a link to a note, not a URL
  } cases[] = {
      {host + "/MyPage?OpenPage", text, host + "/MyPage?OpenPage", false},
      {server + "/AllDocs?OpenView&Count=30", text, server + "/AllDocs?OpenView&amp;Count=30", false},
      {server + "/images/logo.gif", text, server + "/images/logo.gif", false},
      {host + "/AllDocs?SearchView&Query=term", text, host + "/AllDocs?SearchView&amp;Query=term", false},
      {server + "/Cleanup?OpenAgent", text, server + "/Cleanup?OpenAgent", false},
      {host + "/0/" + kNote + "?EditDocument", text, host + "/0/" + kNote + "?EditDocument", false},
      {server + "/" + kView + "/Intro?OpenDocument", icon("doclink"), server + "/" + kView + "/Intro?OpenDocument",
       false},
      {host + "/" + kView + "/" + kNote + "?OpenDocument", text, host + "/" + kView + "/" + kNote + "?OpenDocument",
       false},
      {server + "/" + kView + "?OpenView&Start=30", icon("viewlink"), server + "/" + kView + "?OpenView&amp;Start=30",
       false},
      {host + "/" + kView + "/" + kNote + "?OpenDocument&Highlight=0,x", icon("doclink"),
       host + "/" + kView + "/" + kNote + "?OpenDocument&amp;Highlight=0,x", false},
      // A database's path in the query or the fragment of another address
      // (a search, a login's redirection) names no database.
      {"http://search.example/q?u=/" + database, text, "http://search.example/q?u=/" + database, false},
      {"/names.nsf?Login&RedirectTo=/" + database + "?OpenDatabase", icon("dblink"),
       "/names.nsf?Login&amp;RedirectTo=/" + database + "?OpenDatabase", false},
      {"http://search.example/q#/" + database, text, "http://search.example/q#/" + database, false},
      // Links to notes are written relative to the page, as the editor asks.
      {host, icon("dblink"), database + "?OpenDatabase", true},
      {server + "/?OpenDatabase", icon("dblink"), database + "?OpenDatabase", true},
      {host + "/" + kView + "?OpenView", icon("viewlink"), database + "/" + kView + "?OpenView", true},
      {server + "/" + kView + "/" + kNote + "?OpenDocument", icon("doclink"),
       database + "/" + kView + "/" + kNote + "?OpenDocument", true},
      {host + "/" + kView + "/" + kNote + "?OpenDocument#part", icon("textlink"),
       database + "/" + kView + "/" + kNote + "?OpenDocument#part", true},
  };
  for (const auto &c : cases) ExpectLinkOverThreeSaves(c.href, c.content, c.rendered, c.noteLink);
}

// With open commands of their own (OpenViewString=, OpenDocumentString=,
// OpenDatabaseString=), links to notes are rendered with them and read back
// as the same links over every save; the default commands still read as
// links, and other text after the ids is kept as written.
TEST_F(HtmlHotspots, OpenCommandsOfTheOptionsReadAsLinks) {
  NotesReplicaId replica{};
  ASSERT_EQ(NotesGetReplicaId(db_, &replica), 0);
  const std::string database = "__" + corvel::ReplicaText(replica) + ".nsf";
  options_ = std::string(kOptions) +
             " OpenViewString='?OpenView&Count=50' OpenDocumentString='?OpenDocument&Login' "
             "OpenDatabaseString='?Open&Start=1' ";
  const struct {
    std::string href;
    std::string rendered;
    bool noteLink;
  } cases[] = {
      {"/links.nsf/" + kView + "?OpenView", database + "/" + kView + "?OpenView&amp;Count=50", true},
      {"/links.nsf/" + kView + "?OpenView&Count=50", database + "/" + kView + "?OpenView&amp;Count=50", true},
      {"/links.nsf/" + kView + "/" + kNote + "?OpenDocument&login#part",
       database + "/" + kView + "/" + kNote + "?OpenDocument&amp;Login#part", true},
      {"/links.nsf/?OpenDatabase", database + "?Open&amp;Start=1", true},
      {"/links.nsf/" + kView + "?OpenView&Count=5", "/links.nsf/" + kView + "?OpenView&amp;Count=5", false},
      {"/links.nsf/?Open&Start=2", "/links.nsf/?Open&amp;Start=2", false},
  };
  for (const auto &c : cases) ExpectLinkOverThreeSaves(c.href, "the target", c.rendered, c.noteLink);
}

// Names, targets, titles and addresses up to what their records hold are
// kept whole; past it the anchor, the target or the title is left out, or
// the link is not made and its text kept, and the log says why. Never a cut
// value and never part of a link.
TEST_F(HtmlHotspots, ValuesAtTheRecordLimit) {
  const size_t limit = corvel::kMaxRecordLength;
  const std::string name(limit - 10, 'n');
  const std::string target(limit - 12, 't');
  const std::string title(limit - 26, 'i');
  const std::string address = "http://x.org/" + std::string(limit - 26 - 13, 'a');
  const struct {
    const char *name;
    std::string html;
    uint16_t signature;    // the record that holds the value
    size_t valueLength;    // its length there; 0: no such record
    bool link;             // a link is made
    const char *logged;    // a log line that says why (nullptr: none)
  } cases[] = {
      {"longest anchor name", "<a name=\"" + name + "\">word</a>", CDANCHOR, name.size(), false, nullptr},
      {"anchor name past it", "<a name=\"" + name + "n\">word</a>", CDANCHOR, 0, false, "an anchor name"},
      {"longest target", "<a href=\"http://x.org/\" target=\"" + target + "\">word</a>", CDTARGETFRAME,
       target.size(), true, nullptr},
      {"target past it", "<a href=\"http://x.org/\" target=\"" + target + "t\">word</a>", CDTARGETFRAME, 0, true,
       "target frame"},
      {"longest title", "<a href=\"http://x.org/\" title=\"" + title + "\">word</a>", CDIDNAME, title.size(), true,
       nullptr},
      {"title past it", "<a href=\"http://x.org/\" title=\"" + title + "i\">word</a>", CDIDNAME, 0, true, "title"},
      {"longest address", "<a href=\"" + address + "\">word</a>", CDRESOURCE, address.size(), true, nullptr},
      {"address past it", "<a href=\"" + address + "a\">word</a>", CDRESOURCE, 0, false, "address"},
      {"anchor of a link past it", "<a href=\"#" + name + "\">word</a>", CDRESOURCE, 0, false, "anchor name"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    Saved saved;
    saved.records = Append("<p>" + c.html + " after</p>");
    EXPECT_THAT(saved.Text(), HasSubstr("word"));
    EXPECT_THAT(saved.Text(), HasSubstr(" after"));
    size_t found = 0;
    for (const auto &record : saved.records) {
      if (record.first != c.signature) continue;
      const size_t at = record.first == CDANCHOR ? 10 : record.first == CDTARGETFRAME ? 12 : 26;
      found = record.second.size() >= at ? strnlen(record.second.data() + at, record.second.size() - at) : 0;
    }
    EXPECT_EQ(found, c.valueLength);
    // A link is there whole or not at all.
    for (uint16_t part : {CDLINKBEGIN, CDHOTSPOTBEGIN, CDHOTSPOTEND}) EXPECT_EQ(saved.Has(part), c.link) << part;
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
  }
}

}  // namespace

