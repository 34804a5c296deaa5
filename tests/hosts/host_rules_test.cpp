// The rules of the host libraries that need no engine conversion: the
// process test, text helpers, markers and skip rules, the host property
// string, field pairs, confinement of a document's own properties, the enabled
// test and the checks of a document's regular expressions.
// sources: ../../hosts/server/host_state.cpp ../../hosts/server/host_document.cpp ../../hosts/server/engine_calls.cpp ../../hosts/server/convert_steps.cpp ../../hosts/server/used_notes.cpp
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "corvel/property_string.h"
#include "notes_standin.h"
#include "server/convert_steps.h"
#include "server/host_document.h"
#include "server/host_state.h"
#include "server/used_notes.h"
#include "corvel/rt_item.h"
#include "test_env.h"

using namespace vortan_host;

namespace {

TEST(HostText, FindTextNoCase) {
  struct Case {
    const char *text;
    const char *pattern;
    int at;  // -1: not found
  } cases[] = {
      {"vortan autoupdate replace", "Replace", 18},
      {"Vortan AutoUpdate", "replace", -1},
      {"abc", "", 0},
      {"", "", -1},
      {"", "a", -1},
      {"ab", "abc", -1},
      {"xxABcab", "abc", 2},
      {"xxabXabc", "abc", 5},
  };
  for (const Case &c : cases) {
    const char *found = FindTextNoCase(c.text, c.pattern);
    if (c.at < 0) {
      EXPECT_EQ(found, nullptr) << c.text << " / " << c.pattern;
    } else {
      ASSERT_NE(found, nullptr) << c.text << " / " << c.pattern;
      EXPECT_EQ(found - c.text, c.at) << c.text << " / " << c.pattern;
    }
  }
  EXPECT_EQ(FindTextNoCase(nullptr, "a"), nullptr);
  EXPECT_EQ(FindTextNoCase("a", nullptr), nullptr);
}

TEST(HostEntry, ProcessTest) {
  struct Case {
    const char *executable;
    const char *tasks;
    const char *label;  // nullptr: not served
    uint32_t web;
  } cases[] = {
      {"HTTP.", "", "HTTP", 1},
      {"SERVER.", "", "SERVER", 0},
      {"NOTES.", "", nullptr, 0},
      {"AMGR.", "", nullptr, 0},
      {"HTTP.", "HTTP,AMGR", "HTTP", 1},
      {"AMGR.", "HTTP,AMGR", "AMGR", 0},
      {"SERVER.", "HTTP,AMGR", nullptr, 0},
      {"NOTES.", "NOTES", "NOTES", 0},
      {"/OPT/HTTPD", "", nullptr, 0},
  };
  for (const Case &c : cases) {
    uint32_t web = 7;
    const char *label = ServedProcessLabel(c.executable, c.tasks, &web);
    if (c.label == nullptr) {
      EXPECT_EQ(label, nullptr) << c.executable << " / " << c.tasks;
    } else {
      ASSERT_NE(label, nullptr) << c.executable << " / " << c.tasks;
      EXPECT_STREQ(label, c.label);
      EXPECT_EQ(web, c.web) << c.executable;
    }
  }
}

TEST(HostEntry, VersionLine) { EXPECT_STREQ(VersionLine(), "Vortan Version 2.1"); }

TEST(HostMarker, SkipRulesOfOpenAndSave) {
  struct Case {
    const char *marker;
    uint32_t web;
    bool openSkips;
    bool saveSkips;
    bool imports;
  } cases[] = {
      {"Notes", 1, false, false, false},
      {"Notes-Client", 1, true, false, false},
      // The browser posts the marker: the web task's save renders the HTML
      // field from the rich text on every marker but the exact "Web".
      {"Web-Server", 1, true, false, false},
      {"Webx", 1, true, false, false},
      // A field the browser saved and no save imported is rendered from
      // the rich text by the web task's open.
      {"Web", 1, false, false, true},
      {"web", 1, false, false, true},
      {"Web-Client", 1, true, false, false},
      {"Web", 0, false, false, true},
      {"WEB", 0, false, false, true},
      {"Web-Server", 0, true, false, false},
      {"Notes-Server", 0, true, true, false},
      {"Notes", 0, true, false, false},
      {"Yes", 0, false, false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(OpenSkipsMarker(c.marker, c.web), c.openSkips) << c.marker << " web " << c.web;
    EXPECT_EQ(SaveSkipsMarker(c.marker, c.web), c.saveSkips) << c.marker << " web " << c.web;
    EXPECT_EQ(MarkerAsksForImport(c.marker, c.web), c.imports) << c.marker << " web " << c.web;
  }
  EXPECT_TRUE(IsImageMarker("image=a.png"));
  EXPECT_TRUE(IsImageMarker("File=report.pdf"));
  EXPECT_FALSE(IsImageMarker("Files"));
}

TEST(HostProperties, BasePathname) {
  char out[257];
  // From the server's root, as the output writes the database's addresses.
  const struct {
    const char *path, *base;
  } cases[] = {{"apps\\my db.nsf", "/apps/my+db.nsf"},
               {"Srv/Org!!apps\\x.nsf", "/apps/x.nsf"},
               {"/data/kb.nsf", "/data/kb.nsf"},
               {"", ""}};
  for (const auto &c : cases) {
    BasePathFromDatabasePath(c.path, out, sizeof out);
    EXPECT_STREQ(out, c.base) << c.path;
  }
}

TEST(HostProperties, KeysThatChooseServerPlacesAreConfined) {
  char text[kOwnPropertiesSize];
  std::strcpy(text,
              "ImageServer='srv!!secret.nsf' ImageFilePath=/etc/passwd Keep='a' AttachedFile=x UseAttachedFile=y "
              "ImageDirectory='../../etc' AttachmentDirectory='files\\att'");
  ConfineDocumentProperties(text, sizeof text);
  const std::string result(text);
  EXPECT_EQ(result.find("secret"), std::string::npos) << result;
  EXPECT_EQ(result.find("/etc"), std::string::npos) << result;
  EXPECT_EQ(result.find("AttachedFile=x"), std::string::npos) << result;
  EXPECT_NE(result.find("UseAttachedFile=y"), std::string::npos) << result;
  EXPECT_NE(result.find("Keep='a'"), std::string::npos) << result;
  char value[kOwnPropertiesSize] = {};
  EXPECT_EQ(ExtractProperty(text, "ImageDirectory=", value), 0) << result;
  ASSERT_NE(ExtractProperty(text, "AttachmentDirectory=", value), 0) << result;
  EXPECT_EQ(std::string(value), vortan_test::DataDir() + "/domino/html/files/att");

  // The folder linked style sheets are read from is the server's to choose.
  for (const char *given : {"ResourceFolder='/'", "ResourceFolder=/etc", "ResourceFolder='css/../../..'"}) {
    std::strcpy(text, given);
    ConfineDocumentProperties(text, sizeof text);
    EXPECT_EQ(ExtractProperty(text, "ResourceFolder=", value), 0) << given << " gives " << text;
  }
  std::strcpy(text, "ResourceFolder='styles'");
  ConfineDocumentProperties(text, sizeof text);
  ASSERT_NE(ExtractProperty(text, "ResourceFolder=", value), 0) << text;
  EXPECT_EQ(std::string(value), vortan_test::DataDir() + "/domino/html/styles");
}

// A database with one document, closed again by the fixture.
class HostDocument : public ::testing::Test {
 protected:
  void Open(const char *path) {
    NotesStandInCreateDatabase(path, "hosts");
    ASSERT_EQ(NotesOpenDatabase(path, &db_), 0);
    ASSERT_EQ(NotesCreateNote(db_, &note_), 0);
  }
  void TearDown() override {
    if (note_ != 0) NotesCloseNote(note_);
    if (db_ != 0) NotesCloseDatabase(db_);
    // The host's state is shared by every test of the program.
    Host().webTask = webTask_;
  }
  void Text(const char *name, const char *value) {
    ASSERT_EQ(NotesSetTextItem(note_, name, value, static_cast<uint16_t>(std::strlen(value))), 0);
  }
  void List(const char *name, std::initializer_list<const char *> entries) {
    NotesDeleteItem(note_, name, static_cast<uint16_t>(std::strlen(name)));
    for (const char *entry : entries) {
      ASSERT_EQ(NotesAppendTextListEntry(note_, name, entry, static_cast<uint16_t>(std::strlen(entry)), 1), 0);
    }
  }
  std::string Properties(Conversion conversion, bool *mime = nullptr) {
    HostProperties properties{};
    ReadOwnProperties(note_, &properties);
    CompleteHostProperties(db_, conversion, &properties);
    if (mime != nullptr) *mime = properties.mimeMode;
    return properties.text;
  }
  NotesHandle db_ = 0;
  NotesHandle note_ = 0;
  const uint32_t webTask_ = Host().webTask;
};

TEST_F(HostDocument, EnabledTest) {
  Open("enabled.nsf");
  char marker[kMarkerSize];
  EXPECT_EQ(NoteIdVortanEnabled(db_, note_, marker), 0);  // no $Vortan
  Text("$Vortan", "Notes");
  EXPECT_EQ(NoteIdVortanEnabled(db_, note_, marker), 1);
  EXPECT_STREQ(marker, "Notes");
  EXPECT_EQ(NoteIdVortanEnabled(0, note_, marker), 0);
  EXPECT_EQ(NoteIdVortanEnabled(db_, 0, marker), 0);
}

TEST_F(HostDocument, DatabaseStartingWithTildeIsNeverEnabled) {
  Open("~scratch.nsf");
  Text("$Vortan", "Notes");
  char marker[kMarkerSize];
  EXPECT_EQ(NoteIdVortanEnabled(db_, note_, marker), 0);
}

TEST_F(HostDocument, DefaultPropertiesOfOpenAndSave) {
  Open("props.nsf");
  bool mime = true;
  const std::string open = Properties(Conversion::kOpen, &mime);
  EXPECT_FALSE(mime);
  EXPECT_EQ(open,
            " VortEditor='FCKeditor' HideAttachments='Yes'  LocalResourcePrefix='/FCKeditor/editor/' "
            "PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' Overwrite='Yes' ForceSave='No' "
            "OutputToEvent='Yes' ImageHandling='In-Place' OutputAllToEvent='Yes' BasePathname='/props.nsf' ");
  const std::string save = Properties(Conversion::kSave);
  EXPECT_EQ(save,
            " VortEditor='FCKeditor' HideAttachments='Yes' CSSBorders='Yes'  LocalResourcePrefix='/FCKeditor/editor/' "
            "PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' Overwrite='Yes' ForceSave='No' "
            "OutputToEvent='Yes' OutputAllToEvent='Yes' BasePathname='/props.nsf' ");
}

// The web task's rendering carries section titles (the browser saves that
// rendering back); a document's own choice stands.
TEST_F(HostDocument, WebTaskRendersSectionTitles) {
  Open("sections.nsf");
  Host().webTask = 1;
  for (Conversion conversion : {Conversion::kOpen, Conversion::kSave}) {
    char value[8] = {};
    ASSERT_NE(ExtractProperty(Properties(conversion).c_str(), "SectionIncludeTitle=", value), 0);
    EXPECT_STREQ(value, "Yes");
  }
  Host().webTask = 0;
  EXPECT_EQ(Properties(Conversion::kOpen).find("SectionIncludeTitle="), std::string::npos);
  Host().webTask = 1;
  Text("$VortProperties", "SectionIncludeTitle='No'");
  char value[8] = {};
  ASSERT_NE(ExtractProperty(Properties(Conversion::kOpen).c_str(), "SectionIncludeTitle=", value), 0);
  EXPECT_STREQ(value, "No");
}

// A database path is quoted with a character it does not hold, so that
// nothing of it is read as a key or an option word, and a key inside it is
// no key of the string.
TEST_F(HostDocument, DatabasePathsAreQuotedWithACharacterTheyDoNotHold) {
  const struct {
    const char *path;
    const char *base;  // as BasePathname= reads
  } cases[] = {
      {"o'brien.nsf", "/o'brien.nsf"},
      {"a'b\"c.nsf", "/a'b\"c.nsf"},
      {"x' xml SectionIncludeTitle='No.nsf", "/x'+xml+SectionIncludeTitle='No.nsf"},
      {"q'|\"~.nsf", ""},  // every quote character: no base path at all
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    Open(c.path);
    Host().webTask = 1;
    for (Conversion conversion : {Conversion::kOpen, Conversion::kSave}) {
      const std::string text = Properties(conversion);
      char value[300] = {};
      ASSERT_NE(ExtractProperty(text.c_str(), "BasePathname=", value), 0) << text;
      EXPECT_STREQ(value, c.base) << text;
      ASSERT_NE(ExtractProperty(text.c_str(), "SectionIncludeTitle=", value), 0) << text;
      EXPECT_STREQ(value, "Yes") << text;
      EXPECT_EQ(ExtractFlag(text.c_str(), "xml"), nullptr) << text;
    }
    TearDown();
    note_ = db_ = 0;
  }
}

TEST_F(HostDocument, DocumentChoosesEditorAndKeepsItsOwnKeys) {
  Open("editor.nsf");
  Text("$VortProperties", "VortEditor='TinyMCE' LocalResourcePrefix='/res/'");
  const std::string text = Properties(Conversion::kOpen);
  EXPECT_EQ(text.find(" VortEditor="), std::string::npos) << text;
  EXPECT_NE(text.find("LocalResourcePrefix='/TinyMCEResourceDB.nsf/'"), std::string::npos) << text;
  char prefix[64] = {};
  ASSERT_NE(ExtractProperty(text.c_str(), "LocalResourcePrefix=", prefix), 0);
  EXPECT_STREQ(prefix, "/res/");
}

TEST_F(HostDocument, MimeModeOfEditors) {
  Open("mime.nsf");
  struct Case {
    const char *editor;
    bool open;
    bool save;
  } cases[] = {
      {"Java", true, true},
      {"best fit for os", true, true},
      {"JavaScriptEditor", false, true},
      {"BestEditor", false, true},
      {"Xinha", false, false},
  };
  for (const Case &c : cases) {
    Text("$VortProperties", (std::string("VortEditor='") + c.editor + "'").c_str());
    bool mime = false;
    Properties(Conversion::kOpen, &mime);
    EXPECT_EQ(mime, c.open) << c.editor;
    Properties(Conversion::kSave, &mime);
    EXPECT_EQ(mime, c.save) << c.editor;
  }
}

TEST_F(HostDocument, NotesIniPropertiesAndEditor) {
  Open("ini.nsf");
  NotesStandInSetIniText("VortanProperies", "WikiView='Pages'");
  NotesStandInSetIniText("VortanEditor", "EditLive");
  const std::string text = Properties(Conversion::kOpen);
  NotesStandInSetIniText("VortanProperies", nullptr);
  NotesStandInSetIniText("VortanEditor", nullptr);
  EXPECT_EQ(text.rfind("WikiView='Pages' VortEditor='EditLive' HideAttachments='Yes' ", 0), 0u) << text;
  EXPECT_NE(text.find("LocalResourcePrefix='/webfolder/'"), std::string::npos) << text;
}

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs NamesOf(const FieldPairs &pairs) {
  Pairs names;
  for (uint16_t i = 0; i < pairs.count(); ++i) {
    char rich[kFieldNameSize];
    char html[kFieldNameSize];
    pairs.Names(i, rich, html);
    names.emplace_back(rich, html);
  }
  return names;
}

// A text list value: count, lengths, texts (without the type word).
std::string ListValue(const std::vector<std::string> &entries) {
  std::string value;
  const auto word = [&value](size_t v) {
    value.push_back(static_cast<char>(v & 0xFF));
    value.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  word(entries.size());
  for (const std::string &entry : entries) word(entry.size());
  for (const std::string &entry : entries) value += entry;
  return value;
}

struct ListItem {
  const char *name;
  uint16_t type;
  std::string value;
};

ListItem ListOf(const char *name, const std::vector<std::string> &entries) {
  return {name, NOTES_TYPE_TEXT_LIST, ListValue(entries)};
}
ListItem TextOf(const char *name, const std::string &text) { return {name, NOTES_TYPE_TEXT, text}; }

}  // namespace

// The field pairs are read once, when they are made: what is written into
// $VortanFlds or $VortanFldsH afterwards changes no pair's names. Each list
// is read in one pass and gives the names the platform's own look-ups give
// entry by entry: lists, single texts and the defaults, an HTML list shorter
// than the rich-text one, empty entries, names cut at 31 bytes before a
// character they would split, damaged lists.
TEST_F(HostDocument, FieldPairs) {
  const std::string name31(31, 'n');
  // 30 ASCII bytes, then a two-byte character that byte 31 would split.
  const std::string split = std::string(30, 's') + "\x02\x41" + "tail";
  std::string damaged = ListValue({"Body", "Other"});
  damaged[0] = 9;  // nine entries claimed, two held
  const struct {
    const char *name;
    std::vector<ListItem> items;
    Pairs expected;
  } cases[] = {
      {"nothing: the default pair", {}, {{"Body", "BodyWeb"}}},
      {"two lists", {ListOf("$VortanFlds", {"A", "B"}), ListOf("$VortanFldsH", {"AWeb", "BWeb"})},
       {{"A", "AWeb"}, {"B", "BWeb"}}},
      {"an HTML list shorter than the rich-text list",
       {ListOf("$VortanFlds", {"Body", "Body2"}), ListOf("$VortanFldsH", {"BodyWeb"})},
       {{"Body", "BodyWeb"}, {"Body2", ""}}},
      {"one HTML text serves every pair", {ListOf("$VortanFlds", {"A", "B"}), TextOf("$VortanFldsH", "Web")},
       {{"A", "Web"}, {"B", "Web"}}},
      {"single texts", {TextOf("$VortanFlds", "X"), TextOf("$VortanFldsH", "XWeb")}, {{"X", "XWeb"}}},
      {"empty entries", {ListOf("$VortanFlds", {"", "B"}), ListOf("$VortanFldsH", {"AWeb", ""})},
       {{"", "AWeb"}, {"B", ""}}},
      {"an empty list and an empty text: the defaults", {ListOf("$VortanFlds", {}), TextOf("$VortanFldsH", "")},
       {{"Body", "BodyWeb"}}},
      {"names cut at 31 bytes, never inside a character",
       {ListOf("$VortanFlds", {name31 + "xyz", split}), ListOf("$VortanFldsH", {name31, "h"})},
       {{name31, name31}, {std::string(30, 's'), "h"}}},
      {"a damaged list counts nothing", {{"$VortanFlds", NOTES_TYPE_TEXT_LIST, damaged}}, {{"Body", "BodyWeb"}}},
  };
  Open("pairs.nsf");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NotesHandle note = 0;
    ASSERT_EQ(NotesCreateNote(db_, &note), 0);
    for (const ListItem &item : c.items) {
      ASSERT_EQ(NotesAppendItem(note, 0, item.name, static_cast<uint16_t>(std::strlen(item.name)), item.type,
                                item.value.data(), static_cast<uint32_t>(item.value.size())),
                0);
    }
    const FieldPairs pairs(note);
    ASSERT_TRUE(pairs.read());
    EXPECT_EQ(NamesOf(pairs), c.expected);
    // The platform's look-ups, entry by entry, give the same names.
    const uint16_t listed = NotesCountTextListItem(note, "$VortanFlds");
    for (uint16_t i = 0; i < listed; ++i) {
      char rich[kFieldNameSize];
      NotesGetTextListItemEntry(note, "$VortanFlds", i, rich, sizeof rich);
      ASSERT_LT(i, c.expected.size());
      EXPECT_EQ(rich, c.expected[i].first) << i;
    }
    // What is written into the lists afterwards changes no pair's names.
    NotesSetTextItem(note, "$VortanFlds", "Later", 5);
    NotesDeleteItem(note, "$VortanFldsH", 12);
    const char rendered[] = "\x81\x02";
    NotesAppendItem(note, 0, "$VortanFldsH", 12, NOTES_TYPE_COMPOSITE, rendered, 2);
    EXPECT_EQ(NamesOf(pairs), c.expected);
    NotesCloseNote(note);
  }
}

// Notes held for a note whose handle was closed without a write (a save
// refused before it) stay where they are and are no longer held once another
// note is written: the writes after it need not take the host lock.
TEST_F(HostDocument, HeldNotesOfAClosedNoteGoAtTheNextWrite) {
  Open("heldnotes.nsf");
  ASSERT_EQ(NotesUpdateNote(note_, 0), 0);
  NotesHandle carrier = 0;
  ASSERT_EQ(NotesCreateNote(db_, &carrier), 0);
  ASSERT_EQ(NotesUpdateNote(carrier, 0), 0);
  NotesNoteId used = 0;
  NotesGetNoteInfo(carrier, NOTES_INFO_ID, &used);
  NotesCloseNote(carrier);
  NotesHandle other = 0;
  ASSERT_EQ(NotesCreateNote(db_, &other), 0);

  ZarnoRTItem item(nullptr);
  ASSERT_NE(item.context, nullptr);
  item.context->usedNotes.push_back(used);
  HoldUsedNotes(note_, &item);
  EXPECT_TRUE(AnyUsedNotesHeld());
  NotesCloseNote(note_);
  note_ = 0;
  ASSERT_EQ(NotesUpdateNote(other, 0), 0);
  NoteWritten(other, 0);
  EXPECT_FALSE(AnyUsedNotesHeld());
  NotesCloseNote(other);
  NotesHandle kept = 0;
  EXPECT_EQ(NotesStandInOpenNoteQuiet(db_, used, &kept), 0) << "another note's write deleted the held note";
  if (kept != 0) NotesCloseNote(kept);
}

TEST(HostRegex, DocumentExpressionsMustCompile) {
  EXPECT_EQ(CheckDocumentRegex("\\b[A-Z]{2,}-\\d+\\b"), 0);
  EXPECT_NE(CheckDocumentRegex("(unclosed"), 0);
  // Catastrophic patterns compile; the engine's match limits stop them.
  EXPECT_EQ(CheckDocumentRegex("^(a+)+$"), 0);
}

TEST(HostLock, ASecondHookOnTheSameThreadDoesNothing) {
  HookLock outer;
  EXPECT_TRUE(outer.acquired());
  HookLock inner;
  EXPECT_FALSE(inner.acquired());
}

}  // namespace
