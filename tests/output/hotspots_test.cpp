// labels: links foundation
// sources: output_test_support.cpp
// Hotspots, buttons and links through the record walk: pop-ups, computed
// text, URL links with their attributes, script events, wiki links,
// doclinks and note-link resources, formulas that fail, and the ndl element
// of the XML vocabulary, judged by html5lib and xmllint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvel/rt_item.h"
#include "full_disk.h"
#include "test_env.h"
#include "writer_records.h"

namespace {

using output_test::Output;
using output_test::OutputTest;
using output_test::Compile;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace writer_test;

constexpr uint32_t kFormula = 0x10;
constexpr uint32_t kURLLink = 0x1008;
constexpr uint32_t kComputed = 0x40000;
constexpr uint32_t kEvents = 0x200000;

CDRecordNode *Bytes(uint16_t signature, const std::string &bytes) {
  CDRecordNode *node = Record(signature, static_cast<uint32_t>(bytes.size()));
  std::memcpy(node->data + 4, bytes.data() + 4, bytes.size() - 4);
  return node;
}

std::string Header(size_t length) { return std::string(length, '\0'); }

CDRecordNode *HotspotBegin(uint16_t signature, uint16_t type, uint32_t flags, const std::string &data) {
  std::string bytes = Header(12) + data;
  corvel::WriteU16(bytes.data(), 4, type);
  corvel::WriteU32(bytes.data(), 6, flags);
  corvel::WriteU16(bytes.data(), 10, static_cast<uint16_t>(data.size()));
  return Bytes(signature, bytes);
}

CDRecordNode *Bracket(uint16_t signature, uint16_t named) {
  CDRecordNode *node = Record(signature, 6);
  corvel::WriteU16(node->data, 4, named);
  return node;
}

CDRecordNode *End(uint16_t signature = CDHOTSPOTEND) { return Record(signature, 2); }

CDRecordNode *Target(const std::string &target) {
  std::string bytes = Header(12) + target;
  corvel::WriteU16(bytes.data(), 4, static_cast<uint16_t>(target.size()));
  return Bytes(CDTARGETFRAME, bytes);
}

CDRecordNode *IdName(const std::string &id, const std::string &cls, const std::string &title,
                     const std::string &name = "") {
  std::string bytes = Header(26) + id + cls + title + name;
  corvel::WriteU16(bytes.data(), 4, static_cast<uint16_t>(id.size()));
  corvel::WriteU16(bytes.data(), 6, static_cast<uint16_t>(cls.size()));
  corvel::WriteU16(bytes.data(), 10, static_cast<uint16_t>(title.size()));
  corvel::WriteU16(bytes.data(), 14, static_cast<uint16_t>(name.size()));
  return Bytes(CDIDNAME, bytes);
}

// A GIF picture of 4 x 3 as the editor stores it: graphic record, image
// header and one segment, then `more` records of its stretch.
std::vector<CDRecordNode *> Picture(const std::vector<CDRecordNode *> &more) {
  const std::string gif = "GIF89a\x04\x00\x03\x00\x00\x00\x00;";
  std::string graphic = Header(28);
  graphic[24] = 2;
  std::string header = Header(28);
  corvel::WriteU16(header.data(), 6, 1);
  corvel::WriteU16(header.data(), 8, 4);
  corvel::WriteU16(header.data(), 10, 3);
  corvel::WriteU32(header.data(), 12, static_cast<uint32_t>(gif.size()));
  corvel::WriteU32(header.data(), 16, 1);
  std::string segment = Header(10) + gif + std::string(gif.size() & 1, '\0');
  corvel::WriteU16(segment.data(), 6, static_cast<uint16_t>(gif.size()));
  corvel::WriteU16(segment.data(), 8, static_cast<uint16_t>(segment.size() - 10));
  std::vector<CDRecordNode *> list = {Bytes(CDGRAPHIC, graphic), Bytes(CDIMAGEHEADER, header),
                                      Bytes(CDIMAGESEGMENT, segment)};
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

std::vector<CDRecordNode *> Script(uint16_t eventType, const std::string &script) {
  std::string event = Header(16);
  corvel::WriteU16(event.data(), 8, eventType);
  corvel::WriteU16(event.data(), 10, 4);
  corvel::WriteU32(event.data(), 12, static_cast<uint32_t>(script.size()));
  std::vector<CDRecordNode *> list = {Bytes(CDEVENT, event)};
  // Two parts, so that the scan goes on across them.
  size_t half = script.size() / 2;
  for (const std::string &piece : {script.substr(0, half), script.substr(half)}) {
    std::string part = Header(18) + piece;
    corvel::WriteU16(part.data(), 6, static_cast<uint16_t>(piece.size()));
    list.push_back(Bytes(CDACTIONTEXT, part));
  }
  return list;
}

// A resource record: kind 1 (URL, `data` the URL) or kind 2 (note link).
CDRecordNode *Resource(uint16_t kind, uint32_t flags, const std::string &server, const std::string &file,
                       const std::string &middle, const std::string &trailing) {
  std::string bytes = Header(26) + server + file + middle + trailing;
  corvel::WriteU32(bytes.data(), 4, flags);
  corvel::WriteU16(bytes.data(), 8, kind);
  corvel::WriteU16(bytes.data(), 12, static_cast<uint16_t>(trailing.size()));
  corvel::WriteU16(bytes.data(), 14, static_cast<uint16_t>(server.size()));
  corvel::WriteU16(bytes.data(), 16, static_cast<uint16_t>(file.size()));
  return Bytes(CDRESOURCE, bytes);
}

// A note link: replica 0x11112222:0x33334444, view and note UNIDs (a zero
// note for a view link, zero both for a database link).
std::string NoteLink(bool view, bool note) {
  std::string link(40, '\0');
  corvel::WriteU32(link.data(), 0, 0x33334444);
  corvel::WriteU32(link.data(), 4, 0x11112222);
  if (view) {
    for (int i = 0; i < 4; ++i) corvel::WriteU32(link.data(), 8 + 4 * i, 0xA0A0A0A0 + i);
  }
  if (note) {
    for (int i = 0; i < 4; ++i) corvel::WriteU32(link.data(), 24 + 4 * i, 0xB0B0B0B0 + i);
  }
  return link;
}

CDRecordNode *Doclink(const std::string &link, const std::string &texts) {
  return Bytes(CDDOCLINK, Header(4) + link + texts);
}

CDRecordNode *ListLink(uint16_t index, const std::string &texts) {
  std::string bytes = Header(6) + texts;
  corvel::WriteU16(bytes.data(), 4, index);
  return Bytes(0xFF91, bytes);
}

CDRecordNode *Button(const std::string &label) { return Bytes(CDBUTTON, Header(16) + label); }

class HotspotsTest : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    // The tests of one program share its data directory.
    if (NotesOpenDatabase("hotspots.nsf", &db_) != 0) {
      ASSERT_EQ(NotesStandInCreateDatabase("hotspots.nsf", "Hotspots"), 0);
      ASSERT_EQ(NotesOpenDatabase("hotspots.nsf", &db_), 0);
    }
    ASSERT_EQ(NotesCreateNote(db_, &note_), 0);
    item_ = std::make_unique<ZarnoRTItem>(session);
    item_->noteHandle = note_;
    item_->databaseHandle = db_;
  }
  void TearDown() override {
    output_test::FreeRecords(records_);
    // The note and database are this fixture's: the item must not close them.
    if (item_ != nullptr) item_->noteHandle = item_->databaseHandle = 0;
    item_.reset();
    OutputTest::TearDown();
    if (note_ != 0) NotesCloseNote(note_);
    if (db_ != 0) NotesCloseDatabase(db_);
  }
  // The records through the record walk (no prologue): the output, and the
  // walk's status in *status.
  std::string Render(const char *format, const char *options, const std::vector<CDRecordNode *> &list,
                     ZarnoStatus *status = nullptr) {
    records_.insert(records_.end(), list.begin(), list.end());
    output_test::LinkRecords(list);
    XMLGenerationContext *context = Make(format, options);
    EXPECT_NE(context, nullptr);
    if (context == nullptr) return "";
    context->item = item_.get();
    context->prologueWritten = true;
    context->currentRecord = list.front();
    context->lastRecord = list.back();
    ZarnoStatus walked = ProcessXMLStream(context, 0, 0, 1);
    if (status != nullptr) *status = walked;
    return Output(context);
  }
  void SetLinks(const std::vector<std::string> &links, uint16_t count) {
    std::string value(4, '\0');
    corvel::WriteU16(value.data(), 0, 0x0001);
    corvel::WriteU16(value.data(), 2, count);
    for (const std::string &link : links) value += link;
    ASSERT_EQ(NotesAppendItem(note_, 0, "$Links", 6, 0x0001, value.data() + 2, static_cast<uint32_t>(value.size() - 2)),
              0);
  }
  // A URL hotspot as the generators make it: bracket, link begin, resource,
  // hotspot begin, extra records, text, end.
  std::vector<CDRecordNode *> URLHotspot(const std::string &url, const std::vector<CDRecordNode *> &extra,
                                         const std::string &text = "site") {
    std::vector<CDRecordNode *> list = {Bracket(CDBEGIN, CDHOTSPOTBEGIN), Record(CDLINKBEGIN, 4),
                                        HotspotBegin(CDHOTSPOTBEGIN, 11, kURLLink, url + std::string(1, '\0'))};
    list.insert(list.end(), extra.begin(), extra.end());
    list.push_back(Text(text));
    list.push_back(End());
    list.push_back(Bracket(CDEND, CDHOTSPOTBEGIN));
    list.push_back(Text(" after"));
    return list;
  }

  NotesHandle db_ = 0;
  NotesHandle note_ = 0;
  std::unique_ptr<ZarnoRTItem> item_;
  std::vector<CDRecordNode *> records_;
};

// The output without its markup.
std::string Plain(const std::string &html) {
  std::string text;
  bool tag = false;
  for (char c : html) {
    if (c == '<') tag = true;
    if (!tag) text += c;
    if (c == '>') tag = false;
  }
  return text;
}

// What html5lib makes of a fragment: every a element with its attributes and
// text, one per line.
std::string Anchors(const std::string &html) {
  const char *script =
      "import sys, html5lib\n"
      "doc = html5lib.parse(open(sys.argv[1], encoding='utf-8').read(), namespaceHTMLElements=False)\n"
      "for a in doc.iter('a'):\n"
      "    attrs = ' '.join('%s=%r' % (k, v) for k, v in sorted(a.attrib.items()))\n"
      "    print('A', attrs, '|', ''.join(a.itertext()))\n"
      "print('TEXT', ''.join(doc.find('body').itertext()))\n";
  int status = 0;
  return output_test::RunPython(script, "<body>" + html + "</body>", &status);
}

TEST_F(HotspotsTest, URLLinksKeepTheirURLExactlyWithEncodingOnOrOff) {
  const std::string url = "http://h/a b\\c?x=1&y=\"<z>\"";
  const struct {
    const char *options;
    const char *href;
  } cases[] = {
      {"", "href='http://h/a b\\\\c?x=1&y=\"<z>\"'"},
      {"URLEncodeFilenames=Yes", "href='http://h/a%20b/c?x=1&y=\"<z>\"'"},
  };
  for (const auto &c : cases) {
    std::string html = Render("HTML", c.options, URLHotspot(url, {Target("_blank\"x"), IdName("i1", "", "")}));
    std::string anchors = Anchors(html);
    EXPECT_THAT(anchors, HasSubstr(c.href)) << html;
    EXPECT_THAT(anchors, HasSubstr("target='_blank\"x'")) << html;
    EXPECT_THAT(anchors, HasSubstr("id='i1'")) << html;
    EXPECT_THAT(anchors, HasSubstr("| site\n")) << html;
    EXPECT_THAT(anchors, HasSubstr("TEXT site after")) << html;
  }
  // A backslash in a form of several bytes is a backslash to the encoding.
  for (const std::string &form : vortan_test::AsciiForms('\\', false)) {
    SCOPED_TRACE(::testing::PrintToString(form));
    const std::string anchors = Anchors(Render("HTML", "URLEncodeFilenames=Yes", URLHotspot("http://h/a" + form + "c", {})));
    EXPECT_THAT(anchors, HasSubstr("href='http://h/a/c'")) << anchors;
  }
}

// A picture inside a link keeps its id-name record to itself: its name is the
// img element's, never the a element's as well, with or without the
// picture's brackets; the link's own id-name record, before the picture or
// after it past other records, still names the link, and a target after the
// picture still counts.
TEST_F(HotspotsTest, APictureInALinkKeepsItsNameToItself) {
  auto named = [] { return IdName("", "", "", "pic.gif"); };
  const struct {
    const char *name;
    std::function<std::vector<CDRecordNode *>()> inner;
    const char *link;  // the a element's opening tag
    bool imageNamed = true;  // whether the img element carries the name
  } cases[] = {
      {"picture", [&] { return Picture({named()}); }, "<a href=\"http://x.org/\">"},
      {"picture and target",
       [&] {
         std::vector<CDRecordNode *> list = Picture({named()});
         list.push_back(Target("_top"));
         return list;
       },
       "<a href=\"http://x.org/\" target=\"_top\">"},
      {"picture in brackets",
       [&] {
         std::vector<CDRecordNode *> list = Picture({named()});
         list.insert(list.begin(), Bracket(CDBEGIN, CDGRAPHIC));
         list.push_back(Bracket(CDEND, CDGRAPHIC));
         return list;
       },
       "<a href=\"http://x.org/\">"},
      // A copy of a picture keeps every picture record inside its brackets,
      // this name too, though the img element stops at the text.
      {"name in the picture's brackets past text",
       [&] {
         std::vector<CDRecordNode *> list = Picture({Text("x"), named()});
         list.insert(list.begin(), Bracket(CDBEGIN, CDGRAPHIC));
         list.push_back(Bracket(CDEND, CDGRAPHIC));
         return list;
       },
       "<a href=\"http://x.org/\">", false},
      {"the link's name before the picture",
       [&] {
         std::vector<CDRecordNode *> list = Picture({named()});
         list.insert(list.begin(), IdName("", "", "", "link"));
         return list;
       },
       "<a href=\"http://x.org/\" name=\"link\">"},
      {"the link's name after the picture and text",
       [&] {
         std::vector<CDRecordNode *> list = Picture({named()});
         list.push_back(Text("x"));
         list.push_back(IdName("", "", "", "link"));
         return list;
       },
       "<a href=\"http://x.org/\" name=\"link\">"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CDRecordNode *> list = {Bracket(CDBEGIN, CDHOTSPOTBEGIN), Record(CDLINKBEGIN, 4),
                                        HotspotBegin(CDHOTSPOTBEGIN, 11, kURLLink, std::string("http://x.org/", 14))};
    const std::vector<CDRecordNode *> inner = c.inner();
    list.insert(list.end(), inner.begin(), inner.end());
    list.push_back(End());
    list.push_back(Bracket(CDEND, CDHOTSPOTBEGIN));
    const std::string html = Render("HTML", "", list);
    const size_t open = html.find("<a ");
    ASSERT_NE(open, std::string::npos) << html;
    EXPECT_EQ(html.substr(open, html.find('>', open) + 1 - open), c.link) << html;
    const size_t img = html.find("<img", open);
    ASSERT_NE(img, std::string::npos) << html;
    EXPECT_EQ(html.substr(img, html.find('>', img) + 1 - img).find(" name=\"pic.gif\"") != std::string::npos,
              c.imageNamed)
        << html;
  }
}

TEST_F(HotspotsTest, PopupsAndComputedText) {
  // Pop-up with text: an anchor with the text as title; with empty data the
  // contents are plain; the pop-up text stops at its data's end.
  std::string popup = Render("HTML", "",
                             {HotspotBegin(CDPOPUPHOTSPOTBEGIN, 1, 0, "Say \"hi\" & <go>"), Text("shown"),
                              End(CDPOPUPHOTSPOTEND), HotspotBegin(CDPOPUPHOTSPOTBEGIN, 1, 0, ""), Text(" plain"),
                              End(CDPOPUPHOTSPOTEND)});
  std::string anchors = Anchors(popup);
  EXPECT_THAT(anchors, HasSubstr("title='Say \"hi\" & <go>'")) << popup;
  EXPECT_THAT(anchors, HasSubstr("| shown\n"));
  EXPECT_EQ(std::count(popup.begin(), popup.end(), '<') - std::count(popup.begin(), popup.end(), '>'), 0);
  EXPECT_THAT(anchors, HasSubstr("TEXT shown plain"));
  EXPECT_THAT(popup, Not(HasSubstr("<a onclick=\"return false;\" title=\"\"")));

  // Computed text of every result type; a formula over the evaluator's work
  // limit and bytes that are no formula give nothing, and the rest follows.
  const struct {
    const char *name;
    std::string formula;
    const char *text;
  } cases[] = {
      {"text", Compile("\"A\" + \"&B\""), "[A&amp;B]"},
      {"number", Compile("6 * 7"), "[42]"},
      {"text list", Compile("\"x\" : \"y\" : \"z\""), "[x;y;z]"},
      {"number list", Compile("1.5 : 2"), "[1.5]"},
      {"over the work limit",
       Compile("a := \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\" : \"y\"; "
               "b := a + a + a + a + a + a + a + a; c := b + b + b + b + b + b + b + b; "
               "d := c + c + c + c + c + c + c + c; e := d + d + d + d + d + d + d + d; "
               "f := e + e + e + e + e + e + e + e; g := f + f + f + f + f + f + f + f; g + g + g + g"),
       "[]"},
      {"no formula", std::string("this is not compiled"), "[]"},
  };
  for (const auto &c : cases) {
    ZarnoStatus status = 1;
    std::string html = Render("HTML", "",
                              {Text("["), HotspotBegin(CDPOPUPHOTSPOTBEGIN, 1, kFormula | kComputed, c.formula),
                               End(CDPOPUPHOTSPOTEND), Text("]")},
                              &status);
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(Plain(html), c.text) << c.name << "\n" << html;
  }
  // A time renders as the platform's text of it.
  std::string time = Render("HTML", "",
                            {HotspotBegin(CDPOPUPHOTSPOTBEGIN, 1, kFormula | kComputed, Compile("@Created")),
                             End(CDPOPUPHOTSPOTEND), Text("|")});
  EXPECT_THAT(Plain(time), ::testing::MatchesRegex("[0-9].*[0-9]\\|")) << time;
  // A pop-up whose text is a formula.
  std::string formulaPopup = Render("HTML", "",
                                    {HotspotBegin(CDPOPUPHOTSPOTBEGIN, 1, kFormula, Compile("\"tip\" + \"!\"")),
                                     Text("t"), End(CDPOPUPHOTSPOTEND)});
  EXPECT_THAT(formulaPopup, HasSubstr("title=\"tip!\""));
  // Computed text without a formula hides what lies up to the first
  // hotspot end of any kind, and nothing after it.
  EXPECT_EQ(Plain(Render("HTML", "",
                         {HotspotBegin(CDPOPUPHOTSPOTBEGIN, 1, kComputed, "x"), Text("hidden"), End(CDHOTSPOTEND),
                          Text("kept")})),
            "kept");
}

// A computed number keeps its decimal point whatever the process's locale
// writes.
TEST_F(HotspotsTest, ComputedNumbersInACommaLocale) {
  const std::string comma = vortan_test::CommaLocale();
  if (comma.empty()) GTEST_SKIP() << "no locale with a decimal comma could be made (localedef is needed)";
  const std::string formula = Compile("1.5 : 2");
  vortan_test::ScopedLocale scoped(comma);
  ASSERT_TRUE(scoped.ok);
  const std::string html = Render("HTML", "",
                                  {Text("["), HotspotBegin(CDPOPUPHOTSPOTBEGIN, 1, kFormula | kComputed, formula),
                                   End(CDPOPUPHOTSPOTEND), Text("]")});
  EXPECT_EQ(Plain(html), "[1.5]") << html;
}

TEST_F(HotspotsTest, ScriptEventsKeepTheirLinesAndButtonsTheirLabels) {
  std::vector<CDRecordNode *> list = {HotspotBegin(CDHOTSPOTBEGIN, 2, kEvents, "")};
  for (CDRecordNode *r : Script(1, "alert(\"a\");")) list.push_back(r);
  for (CDRecordNode *r : Script(5, "var x = 1\nx += 2")) list.push_back(r);
  list.push_back(Text("go"));
  list.push_back(End());
  list.push_back(HotspotBegin(CDHOTSPOTBEGIN, 3, kEvents, ""));
  for (CDRecordNode *r : Script(1, "f()")) list.push_back(r);
  list.push_back(Button("Press <me>"));
  list.push_back(End());
  std::string html = Render("HTML", "", list);
  EXPECT_THAT(html, HasSubstr("OnClick=\"alert(&quot;a&quot;);return false;\""));
  EXPECT_THAT(html, HasSubstr("OnMouseOver=\"var x = 1&#10;x += 2; return false;\""));
  std::string anchors = Anchors(html);
  EXPECT_THAT(anchors, HasSubstr("onmouseover='var x = 1\\nx += 2; return false;'")) << anchors;
  EXPECT_THAT(anchors, HasSubstr("| go\n"));
  EXPECT_THAT(anchors, HasSubstr("onclick='f(); return false;' | Press <me>")) << anchors;
}

TEST_F(HotspotsTest, WikiLinksEscapeTheirTitleForEachContext) {
  const std::string title = "Q&A \"x\" #1 \x81\x80";  // a blank, quotes, '&', '#', and a byte outside ASCII
  auto wiki = [&] {
    return std::vector<CDRecordNode *>{HotspotBegin(CDHOTSPOTBEGIN, 2, kFormula, Compile("@Command([Compose])")),
                                       IdName("", "WikiLink", title), Text("w"), End()};
  };
  std::string plain = Render("HTML", "ResolveWikiURL='//wiki/db.nsf'", wiki());
  std::string anchors = Anchors(plain);
  EXPECT_THAT(anchors, HasSubstr("href='http:")) << plain;
  // The title percent-encoded after translation to UTF-8, blanks as '+'.
  EXPECT_THAT(anchors, HasSubstr("&WikiText=Q%26A+%22x%22+%231+%C3%BC%C3%87'")) << anchors;
  EXPECT_THAT(anchors, HasSubstr("class='WikiLink'"));

  std::string script = Render("HTML", "ResolveWikiURL='//wiki/db.nsf' UseJavaScript=Yes", wiki());
  std::string scripted = Anchors(script);
  // The handler, as the browser decodes it: the title stays inside its string.
  EXPECT_THAT(scripted, HasSubstr(".value = \"Q\\\\x26A \\\\x22x\\\\x22 #1 ")) << scripted;
  EXPECT_THAT(scripted, HasSubstr("return false;' | w")) << scripted;
}

// A wiki link's title in which a quote, apostrophe, backslash or angle
// bracket is written in a form of several bytes is escaped in each context
// as the one byte is: the browser decodes the same character from both.
TEST_F(HotspotsTest, WikiLinkTitlesAreEscapedByTheirCharacters) {
  auto wiki = [&](const std::string &title) {
    return std::vector<CDRecordNode *>{HotspotBegin(CDHOTSPOTBEGIN, 2, kFormula, Compile("@Command([Compose])")),
                                       IdName("", "WikiLink", title), Text("w"), End()};
  };
  for (const char *options : {"ResolveWikiURL='//wiki/db.nsf'", "ResolveWikiURL='//wiki/db.nsf' UseJavaScript=Yes"}) {
    for (const char ascii : {'"', '\'', '\\', '<'}) {
      for (const std::string &form : vortan_test::AsciiForms(ascii, false)) {
        SCOPED_TRACE(std::string(options) + " '" + ascii + "' as " + ::testing::PrintToString(form));
        EXPECT_EQ(Render("HTML", options, wiki("Q" + form + ";x=1;//")),
                  Render("HTML", options, wiki(std::string("Q") + ascii + ";x=1;//")));
      }
    }
  }
}

// The script of a wiki link in Chromium: a quote in any form of several
// bytes stays inside the string that fills the new document's subject, and
// the statement behind it never runs. The page stands in for the window the
// script opens and records what it was given.
TEST_F(HotspotsTest, ChromiumRunsNoStatementOfAWikiTitle) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  std::vector<CDRecordNode *> list;
  std::string expected;
  for (const char ascii : {'"', '\\'}) {
    for (const std::string &form : vortan_test::AsciiForms(ascii, false)) {
      const std::string tail = std::string(ascii == '\\' ? "\"" : "") + ";document.body.dataset.injected=1;//";
      for (CDRecordNode *record : {HotspotBegin(CDHOTSPOTBEGIN, 2, kFormula, Compile("@Command([Compose])")),
                                   IdName("", "WikiLink", "Q" + form + tail), Text("w"), End()})
        list.push_back(record);
      expected += "Q" + std::string(1, ascii) + tail + "\n";
    }
  }
  const std::string html = Render("HTML", "ResolveWikiURL='//wiki/db.nsf' UseJavaScript=Yes", list);
  const std::string page =
      "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>" + html +
      "<script>var subjects = [];"
      "window.open = function () { var field = {}; subjects.push(field);"
      "  return {document: {getElementsByName: function () { return [field]; }}}; };"
      "document.addEventListener('click', function (e) { e.preventDefault(); }, true);"
      "window.addEventListener('load', function () {"
      "  Array.prototype.forEach.call(document.querySelectorAll('a'), function (a) { a.click(); });"
      "  document.body.setAttribute('data-subjects', subjects.map(function (f) { return f.value + '\\n'; }).join(''));"
      "});</script></body></html>";
  const std::string folder = vortan_test::MakeTempFolder("wiki-chromium");
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/page.html", page));
  std::string dom;
  ASSERT_EQ(vortan_test::RunCommand("timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu "
                                    "--user-data-dir=" + folder + "/profile --dump-dom file://" + folder +
                                        "/page.html 2>/dev/null",
                                    &dom),
            0)
      << dom;
  const std::string events = output_test::HtmlParserEvents(dom);
  EXPECT_THAT(events, Not(HasSubstr("data-injected"))) << html;
  const std::string key = "S body data-subjects=";
  const size_t at = events.find(key);
  ASSERT_NE(at, std::string::npos) << events;
  EXPECT_EQ(events.substr(at + key.size(), expected.size()), expected) << html;
}

// Link attributes in other scripts than Latin: target frames, URLs, titles,
// script events and doclink titles hold LMBCS characters of several bytes,
// which come out as whole characters in every attribute, in HTML and in
// XHTML alike.
TEST_F(HotspotsTest, LinkAttributesKeepCharactersOfEveryScript) {
  SetLinks({NoteLink(true, true)}, 1);
  const char *const scripts[] = {"中文ä", "Привет", "Ελληνικά", "café Ñ"};
  const struct {
    const char *name;
    const char *options;
    std::function<std::vector<CDRecordNode *>(const std::string &)> records;
    std::string (*expected)(const std::string &utf8);
  } cases[] = {
      {"target frame", "", [&](const std::string &t) { return URLHotspot("http://x.org/", {Target(t)}); },
       [](const std::string &u) { return "target='" + u + "'"; }},
      {"URL", "", [&](const std::string &t) { return URLHotspot("http://x.org/" + t + "/a", {}); },
       [](const std::string &u) { return "href='http://x.org/" + u + "/a'"; }},
      {"URL with encoded file names", "URLEncodeFilenames=Yes",
       [&](const std::string &t) { return URLHotspot("http://x.org/" + t, {}); },
       [](const std::string &u) {
         std::string encoded;
         for (char c : u) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
         return "href='http://x.org/" + encoded + "'";
       }},
      {"title", "", [&](const std::string &t) { return URLHotspot("http://x.org/", {IdName("", "", t)}); },
       [](const std::string &u) { return "title='" + u + "'"; }},
      {"pop-up", "",
       [&](const std::string &t) {
         return std::vector<CDRecordNode *>{HotspotBegin(CDPOPUPHOTSPOTBEGIN, 1, 0, t), Text("p"),
                                            End(CDPOPUPHOTSPOTEND)};
       },
       [](const std::string &u) { return "title='" + u + "'"; }},
      {"script event", "",
       [&](const std::string &t) {
         std::vector<CDRecordNode *> list = {HotspotBegin(CDHOTSPOTBEGIN, 2, kEvents, "")};
         for (CDRecordNode *r : Script(1, "f(\"" + t + "\");")) list.push_back(r);
         list.push_back(Text("go"));
         list.push_back(End());
         return list;
       },
       [](const std::string &u) { return "onclick='f(\"" + u + "\");return false;'"; }},
      {"doclink title", "WAICompliant=Yes",
       [&](const std::string &t) { return std::vector<CDRecordNode *>{ListLink(0, t + std::string(2, '\0'))}; },
       [](const std::string &u) { return "title='" + u + "'"; }},
  };
  for (const auto &c : cases) {
    for (const char *script : scripts) {
      SCOPED_TRACE(std::string(c.name) + ": " + script);
      const std::string lmbcs = output_test::Lmbcs(script);
      const std::string html = Render("HTML", c.options, c.records(lmbcs));
      EXPECT_THAT(Anchors(html), HasSubstr(c.expected(script))) << html;
      const std::string xhtml = Render("XHTML", c.options, c.records(lmbcs));
      EXPECT_EQ(output_test::XmlErrors("<p>" + xhtml + "</p>"), "") << xhtml;
    }
  }
}

TEST_F(HotspotsTest, DoclinksAndNoteLinkResources) {
  SetLinks({NoteLink(true, true), NoteLink(true, false)}, 3);
  const std::string texts = std::string("My \"doc\"") + '\0' + "" + '\0' + "part two";
  const struct {
    const char *name;
    std::vector<CDRecordNode *> list;
    const char *options;
    const char *href;
  } cases[] = {
      {"list index inside", {ListLink(0, texts)}, "", "/__1111222233334444.nsf/A0A0A0A1A0A0A0A0A0A0A0A3A0A0A0A2/"
                                                      "B0B0B0B1B0B0B0B0B0B0B0B3B0B0B0B2?OpenDocument#part%20two"},
      {"view link", {ListLink(1, "")}, "", "/__1111222233334444.nsf/A0A0A0A1A0A0A0A0A0A0A0A3A0A0A0A2?OpenView"},
      {"index equal to the count inside the value", {ListLink(2, "")}, "", "/"},
      {"doclink record", {Doclink(NoteLink(false, false), "")}, "", "/__1111222233334444.nsf?OpenDatabase"},
      {"relative", {Doclink(NoteLink(true, true), "")}, "DoclinksRelative=Yes", "__1111222233334444.nsf/"},
      {"server hint", {Doclink(NoteLink(false, false), std::string("c") + '\0' + "srv/one")}, "",
       "/srv/one/__1111222233334444.nsf?OpenDatabase"},
  };
  for (const auto &c : cases) {
    std::vector<CDRecordNode *> list = c.list;
    list.push_back(Text("next"));
    std::string html = Render("HTML", c.options, list);
    std::string anchors = Anchors(html);
    EXPECT_THAT(anchors, HasSubstr(std::string("href='") + c.href)) << c.name << "\n" << html;
    EXPECT_THAT(anchors, HasSubstr("TEXT next")) << c.name;
  }
  // WAI markup: the comment as title, the icon named.
  std::string wai = Render("HTML", "WAICompliant=Yes", {ListLink(0, texts)});
  EXPECT_THAT(Anchors(wai), HasSubstr("title='My \"doc\"'")) << wai;
  EXPECT_THAT(wai, HasSubstr("alt=\"anchor link icon\""));

  // A note-link resource inside a hotspot: the anchor opens, the hotspot's
  // text is the link text.
  std::string resource =
      Render("HTML", "",
             {Bracket(CDBEGIN, CDHOTSPOTBEGIN), Record(CDLINKBEGIN, 4),
              Resource(2, 0x2, "", "comment", NoteLink(true, true), "a b"),
              HotspotBegin(CDHOTSPOTBEGIN, 11, 0, ""), Text("linked"), End(), Bracket(CDEND, CDHOTSPOTBEGIN),
              Text(" tail")});
  EXPECT_THAT(Anchors(resource), HasSubstr("?OpenDocument#a%20b' | linked\n")) << resource;
  EXPECT_THAT(Anchors(resource), HasSubstr("TEXT linked tail"));
}

// An anchor name is written as a URL fragment once: what a fragment holds as
// it is stays, the rest is percent-encoded (UTF-8), so that the import, which
// decodes the fragment, stores the same name again.
TEST_F(HotspotsTest, AnchorNamesAreWrittenAsFragments) {
  SetLinks({NoteLink(true, true)}, 1);
  const struct {
    const char *anchor;  // LMBCS
    const char *fragment;
  } cases[] = {
      {"s:1/2", "#s:1/2"},
      {"my anchor", "#my%20anchor"},
      {"100%", "#100%25"},
      {"a&b\"c'd<e>", "#a%26b%22c%27d%3Ce%3E"},
      {"caf\x82", "#caf%C3%A9"},
      {"x?y=1;z@w!", "#x?y=1;z@w!"},
      // U+3042 in the Unicode group: LMBCS bytes that are all ASCII.
      {"\x14\x30\x42", "#%E3%81%82"},
  };
  for (const auto &c : cases) {
    const std::string texts = std::string("c") + '\0' + '\0' + c.anchor;
    std::string html = Render("HTML", "", {ListLink(0, texts), Text("next")});
    EXPECT_THAT(html, HasSubstr(std::string("?OpenDocument") + c.fragment + "\"")) << c.anchor << "\n" << html;
  }
}

// The URL a record holds goes out whole, however long.
TEST_F(HotspotsTest, LongURLsAreWrittenWhole) {
  const std::string url = "http://x.org/" + std::string(10000, 'p') + "?end=1";
  std::string hotspot = Render("HTML", "", URLHotspot(url, {}));
  EXPECT_THAT(hotspot, HasSubstr("href=\"" + url + "\"")) << hotspot.size();
  std::string resource =
      Render("HTML", "",
             {Bracket(CDBEGIN, CDHOTSPOTBEGIN), Record(CDLINKBEGIN, 4), Resource(1, 0, "", "", "", url),
              HotspotBegin(CDHOTSPOTBEGIN, 11, 0, ""), Text("linked"), End(), Bracket(CDEND, CDHOTSPOTBEGIN)});
  EXPECT_THAT(resource, HasSubstr("href=\"" + url + "\"")) << resource.size();
}

// Hotspots nested deeper than the walk goes (left open, as damaged items
// have them): the deep ones are written as their text without a link, and
// nothing after them is lost.
TEST_F(HotspotsTest, HotspotsPastTheWalksDepthKeepTheirText) {
  const struct {
    const char *name;
    size_t count;
    std::function<std::vector<CDRecordNode *>(size_t)> open;
  } cases[] = {
      {"URL hotspots in their brackets", 200,
       [](size_t i) {
         return std::vector<CDRecordNode *>{Bracket(CDBEGIN, CDHOTSPOTBEGIN), Record(CDLINKBEGIN, 4),
                                            HotspotBegin(CDHOTSPOTBEGIN, 11, kURLLink, "http://x/\0"),
                                            Text("u" + std::to_string(i) + " ")};
       }},
      {"pop-ups", 3000,
       [](size_t i) {
         return std::vector<CDRecordNode *>{HotspotBegin(CDPOPUPHOTSPOTBEGIN, 1, 0, "tip"),
                                            Text("p" + std::to_string(i) + " ")};
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CDRecordNode *> list;
    std::string expected;
    for (size_t i = 0; i < c.count; ++i) {
      for (CDRecordNode *record : c.open(i)) list.push_back(record);
      expected += std::string(c.name[0] == 'U' ? "u" : "p") + std::to_string(i) + " ";
    }
    list.push_back(Record(CDPARAGRAPH, 2));
    list.push_back(Text("after"));
    ZarnoStatus status = 1;
    std::string html = Render("HTML", "", list, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Plain(html), expected + "after");
    size_t links = 0;
    for (size_t at = html.find("<a "); at != std::string::npos; at = html.find("<a ", at + 1)) ++links;
    EXPECT_GT(links, 0u);
    EXPECT_LT(links, c.count);
    EXPECT_EQ(std::count(html.begin(), html.end(), '<') - std::count(html.begin(), html.end(), '>'), 0);
  }
}

TEST_F(HotspotsTest, ABrokenLinkDoesNotEndTheWalk) {
  // No $Links on the note: the link is written as broken, the message shown
  // and the rest of the document follows.
  ZarnoStatus status = 1;
  std::string html = Render("HTML", "", {Text("before "), ListLink(0, ""), Text(" after")}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(html, HasSubstr("<a href=\"/\"><img src=\"/icons/actn116.gif\" border=\"0\"></a>"));
  EXPECT_THAT(html, HasSubstr(" after"));
  EXPECT_THAT(shown, ::testing::Contains("CORVEL: Broken $Links reference"));
}

TEST_F(HotspotsTest, XMLWritesNdlElements) {
  SetLinks({NoteLink(true, true)}, 1);
  std::string xml = Render("DXL", "",
                           {Doclink(NoteLink(true, true), ""), Doclink(NoteLink(false, false), ""), ListLink(5, ""),
                            ListLink(0, "")});
  EXPECT_THAT(xml, HasSubstr("<ndl replica='__1111222233334444.nsf' view='A0A0A0A1A0A0A0A0A0A0A0A3A0A0A0A2' "
                             "note='B0B0B0B1B0B0B0B0B0B0B0B3B0B0B0B2' />"));
  EXPECT_THAT(xml, HasSubstr("<ndl replica='__1111222233334444.nsf' /><ndl />"));
  EXPECT_EQ(output_test::XmlErrors("<corvelchunk>" + xml + "</corvelchunk>"), "");
}

TEST_F(HotspotsTest, BuiltInIconsAreWrittenIntoTheImageFolder) {
  std::string html = Render("HTML", "LocalDominoSymbols=Yes ImageDirectory=linkicons",
                            {Doclink(NoteLink(true, true), ""), Doclink(NoteLink(true, false), ""),
                             Doclink(NoteLink(false, false), ""), Doclink(NoteLink(true, true), "")});
  EXPECT_THAT(html, HasSubstr("<img src=\"doclink.gif\""));
  const struct {
    const char *name;
    size_t size;
  } icons[] = {{"doclink.gif", 149}, {"viewlink.gif", 135}, {"dblink.gif", 185}};
  for (const auto &icon : icons) {
    std::string bytes = vortan_test::ReadFile(vortan_test::DataDir() + "/linkicons/" + icon.name);
    EXPECT_EQ(bytes.size(), icon.size) << icon.name;
    EXPECT_EQ(bytes.substr(0, 6), "GIF89a") << icon.name;
    std::string identified;
    int status = vortan_test::RunCommand("identify -format '%w x %h' " + vortan_test::DataDir() + "/linkicons/" +
                                             icon.name + " 2>&1",
                                         &identified);
    EXPECT_EQ(status, 0) << identified;
    EXPECT_EQ(identified, "12 x 14") << icon.name;
  }
}

// A built-in icon that cannot be written names its fault, logged: the image
// folder or the icon's file cannot be made (a file or a folder in their
// place) 3084, a full disk 3085. The link is written all the same.
TEST_F(HotspotsTest, BuiltInIconsThatCannotBeWrittenNameTheirFault) {
  const std::string data = vortan_test::DataDir();
  ASSERT_TRUE(vortan_test::WriteFile(data + "/icons-file", "not a folder"));
  std::filesystem::create_directories(data + "/icons-taken/doclink.gif");
  std::filesystem::create_directories(data + "/icons-full");
  const struct {
    const char *folder;
    bool full;
    ZarnoStatus status;
  } cases[] = {{"icons-file", false, corvel::kStatusFileNotCreated},
               {"icons-taken", false, corvel::kStatusFileNotCreated},
               {"icons-full", true, corvel::kStatusFileWrite}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.folder);
    log.clear();
    ZarnoStatus status = 0;
    std::string html;
    {
      std::unique_ptr<vortan_test::FullDisk> full;
      if (c.full) {
        full = std::make_unique<vortan_test::FullDisk>();
        ASSERT_TRUE(full->ok());
      }
      html = Render("HTML", ("LocalDominoSymbols=Yes ImageDirectory=" + std::string(c.folder)).c_str(),
                    {Doclink(NoteLink(true, true), "")}, &status);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_THAT(html, HasSubstr("<img src=\"doclink.gif\"")) << html;
    char text[256] = {};
    NotesGetStatusText(nullptr, c.status, text, sizeof text);
    EXPECT_THAT(log, ::testing::Contains(HasSubstr(std::string("could not be written: ") + text)))
        << ::testing::PrintToString(log);
  }
}

// A link inside a hotspot is not complete: its anchor holds the hotspot's
// own text and no <img> names the icon, so its file is not written and an
// image folder that cannot be made does not fail the rendering. The
// complete link beside it still names its fault.
TEST_F(HotspotsTest, AnIconNoPageNamesIsNotWritten) {
  const std::string data = vortan_test::DataDir();
  ASSERT_TRUE(vortan_test::WriteFile(data + "/unlinked-file", "not a folder"));
  std::filesystem::create_directories(data + "/unlinked-icons");
  const auto hotspot = [] {
    return std::vector<CDRecordNode *>{HotspotBegin(CDHOTSPOTBEGIN, 2, 0, ""), Doclink(NoteLink(true, true), ""),
                                       Text("see it"), End(), Text(" after")};
  };
  const struct {
    const char *folder;
    bool complete;  // a complete link follows the hotspot
    ZarnoStatus status;
  } cases[] = {{"unlinked-file", false, 0},
               {"unlinked-icons", false, 0},
               {"unlinked-file", true, corvel::kStatusFileNotCreated}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.folder) + (c.complete ? ", a complete link after" : ""));
    std::vector<CDRecordNode *> list = hotspot();
    if (c.complete) list.push_back(Doclink(NoteLink(true, true), ""));
    ZarnoStatus status = 1;
    const std::string html =
        Render("HTML", ("LocalDominoSymbols=Yes ImageDirectory=" + std::string(c.folder)).c_str(), list, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_THAT(html, HasSubstr("see it</span></a>")) << html;
    EXPECT_EQ(html.find("<img") != std::string::npos, c.complete) << html;
  }
  EXPECT_FALSE(std::filesystem::exists(data + "/unlinked-icons/doclink.gif"));
  EXPECT_EQ(vortan_test::ReadFile(data + "/unlinked-file"), "not a folder");
}

// The icon's file, which every page that shows such a link names, is
// replaced whole: a link in its place is replaced itself, never written
// through, and a write that fails leaves the icon written before.
TEST_F(HotspotsTest, BuiltInIconsReplaceALinkInTheirPlace) {
  const std::string folder = vortan_test::DataDir() + "/icons-linked";
  const std::string outside = vortan_test::MakeTempFolder("icons-outside");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(vortan_test::WriteFile(outside + "/kept.gif", "kept"));
  ASSERT_EQ(symlink((outside + "/kept.gif").c_str(), (folder + "/doclink.gif").c_str()), 0);
  const char *options = "LocalDominoSymbols=Yes ImageDirectory=icons-linked";
  ZarnoStatus status = 1;
  const std::string html = Render("HTML", options, {Doclink(NoteLink(true, true), "")}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(html, HasSubstr("<img src=\"doclink.gif\"")) << html;
  EXPECT_EQ(vortan_test::ReadFile(outside + "/kept.gif"), "kept");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder + "/doclink.gif")));
  const std::string icon = vortan_test::ReadFile(folder + "/doclink.gif");
  EXPECT_EQ(icon.size(), 149u);
  {
    vortan_test::FullDisk full;
    ASSERT_TRUE(full.ok());
    Render("HTML", options, {Doclink(NoteLink(true, true), "")}, &status);
  }
  EXPECT_EQ(status, corvel::kStatusFileWrite);
  EXPECT_TRUE(vortan_test::ReadFile(folder + "/doclink.gif") == icon) << "the icon written before is no longer whole";
}

TEST_F(HotspotsTest, DumpNotelinkIsBounded) {
  const std::string link = NoteLink(true, true);
  char small[12] = "x";
  EXPECT_EQ(DumpNotelink(link.data(), small, sizeof small, corvel::kDumpNoteUnid, kOutputHTML, nullptr), 0);
  EXPECT_STREQ(small, "xB0B0B0B1B0");
  char replica[32] = "";
  DumpNotelink(link.data(), replica, sizeof replica, corvel::kDumpReplicaId, kOutputHTML, nullptr);
  EXPECT_STREQ(replica, "1111222233334444");
}

}  // namespace
