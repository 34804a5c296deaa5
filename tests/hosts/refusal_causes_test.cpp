// Every refusal of a save reports a status the platform gives words to, for
// its cause. Where the engine cannot run at all (its session cannot be
// created, no memory is left for a save's properties), a save it would have
// converted is refused with "Insufficient memory" and nothing of it is
// written, in the web task and in the client alike, and the web task's open
// leaves out an HTML field it cannot render (a post kept under the marker
// "Web", or one no rendering wrote). A rich-text field whose records cannot
// be read (a part of another type, a damaged record) is refused, or left
// unrendered by the open, with that cause, never with "Insufficient memory".
// labels: hosts output
// sources: ../../hosts/server/convert_save.cpp ../../hosts/server/save_plan.cpp ../../hosts/server/host_state.cpp ../../hosts/server/host_document.cpp ../../hosts/server/engine_calls.cpp ../../hosts/server/convert_steps.cpp ../../hosts/server/used_notes.cpp
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/status.h"
#include "log_lines.h"
#include "notes_standin.h"
#include "server/convert.h"
#include "stored_documents.h"
#include "test_env.h"

namespace {

std::string StatusWords(NotesStatus status) {
  char words[256] = {};
  NotesGetStatusText(nullptr, status, words, sizeof words);
  return words;
}

TEST(HostRefusal, EveryStatusAConversionStepGivesHasWordsForItsCause) {
  // The statuses the steps of a save can give: the engine's own (no table
  // has words for them, and the platform's 1028 has words for another
  // cause), the platform's numbers under which the engine reports memory,
  // files, records, rich text and libraries, and none at all.
  const struct {
    ZarnoStatus step;
    NotesStatus refused;
  } cases[] = {
      {corvel::kStatusArgument, NOTES_ERR_ARGUMENT},
      {corvel::kStatusNotFound, NOTES_ERR_ITEM_NOT_FOUND},
      {corvel::kStatusItemExists, NOTES_ERR_ARGUMENT},
      {corvel::kStatusNoMemory, NOTES_ERR_NO_MEMORY},
      {corvel::kStatusFileTime, NOTES_ERR_FILE_IO},
      {corvel::kStatusNothingToSort, NOTES_ERR_ARGUMENT},
      {corvel::kStatusNesting, NOTES_ERR_ARGUMENT},
      {corvel::kStatusBadDefinition, NOTES_ERR_ARGUMENT},
      {corvel::kStatusNothingDone, NOTES_ERR_ARGUMENT},
      {corvel::kStatusMatchLimit, NOTES_ERR_ARGUMENT},
      {corvel::kStatusItemNotFound, NOTES_ERR_ITEM_NOT_FOUND},
      {corvel::kErrorNotConverted, NOTES_ERR_ARGUMENT},
      {corvel::kErrorNotRichText, NOTES_ERR_NOT_RICH_TEXT},
      {corvel::kStatusNotRichText, NOTES_ERR_NOT_RICH_TEXT},
      {corvel::kStatusRecordDamaged, NOTES_ERR_RECORD_DAMAGED},
      {corvel::kStatusFileNotCreated, NOTES_ERR_FILE_OPEN},
      {corvel::kStatusFileWrite, NOTES_ERR_FILE_IO},
      {corvel::kStatusLibrary, NOTES_ERR_LIBRARY},
      {NOTES_ERR_NO_MEMORY, NOTES_ERR_NO_MEMORY},
      {NOTES_ERR_ITEM_TOO_BIG, NOTES_ERR_ITEM_TOO_BIG},
      {0, NOTES_ERR_ARGUMENT},
      {NOTES_EM_CONTINUE, NOTES_ERR_ARGUMENT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.step);
    const NotesStatus refused = vortan_host::RefusalStatus(c.step);
    EXPECT_EQ(refused, c.refused);
    EXPECT_NE(StatusWords(refused), "Status " + std::to_string(refused)) << "no words for " << refused;
  }
}

// A document written with no task started: Body "Old rich text", the marker
// and BodyWeb (text) given.
NotesNoteId StoreDocument(NotesHandle db, const char *marker, const char *html) {
  NotesHandle note = 0;
  if (NotesCreateNote(db, &note) != 0) return 0;
  const std::vector<uint8_t> body = hosts_test::ParagraphRecords("Old rich text");
  NotesNoteId id = 0;
  if (NotesSetTextItem(note, "$Vortan", marker, 0xFFFF) == 0 && NotesSetTextItem(note, "BodyWeb", html, 0xFFFF) == 0 &&
      NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, body.data(), static_cast<uint32_t>(body.size())) == 0 &&
      NotesUpdateNote(note, 0) == 0) {
    NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  }
  NotesCloseNote(note);
  return id;
}

// What is stored of a document: its sequence and the items the save
// converts, each as its type and value.
std::string Stored(NotesHandle db, NotesNoteId id) {
  NotesHandle note = 0;
  if (NotesStandInOpenNoteQuiet(db, id, &note) != 0) return "(cannot be opened)";
  NotesOid oid{};
  NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
  std::string all = std::to_string(oid.sequence) + "\n";
  for (const char *name : {"$Vortan", "Body", "BodyWeb"}) {
    for (const std::string &value : hosts_test::FieldValues(note, name)) all += std::string(name) + ":" + value + "\n";
  }
  NotesCloseNote(note);
  return all;
}

// The HTML field as the web task's open leaves it in the opened note: its
// text (of a text item or of rich text), or "(absent)".
std::string OpenedHtml(NotesHandle db, NotesNoteId id) {
  NotesHandle note = 0;
  if (NotesOpenNote(db, id, 0, &note) != 0) return "(cannot be opened)";
  std::string html = "(absent)";
  char text[4096] = {};
  if (NotesFindItem(note, "BodyWeb", 7, nullptr, nullptr, nullptr, nullptr) == 0) {
    NotesGetItemAsText(note, "BodyWeb", text, sizeof text, ' ');
    html = text;
  }
  NotesCloseNote(note);
  return html;
}

TEST(EngineCannotRun, ASaveItWouldConvertIsRefusedInWordsInEveryTask) {
  ASSERT_EQ(NotesStandInCreateDatabase("cannotrun.nsf", "cannot run"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("cannotrun.nsf", &db), 0);
  const std::string post = "<p>Posted</p><img src=x onerror=alert(1)>";
  enum class Fault { kSession, kProperties };
  const struct {
    const char *name;
    const char *task;
    const char *setting;
    const char *library;
    Fault fault;
    const char *marker;  // posted with the post
    bool refused;
  } cases[] = {
      {"web: no session, import asked", "http", "EXTMGR_ADDINS", "libvortanem.so", Fault::kSession, "Web", true},
      {"web: no session, a rendering marker", "http", "EXTMGR_ADDINS", "libvortanem.so", Fault::kSession,
       "Web-Server", true},
      {"web: no memory for the properties", "http", "EXTMGR_ADDINS", "libvortanem.so", Fault::kProperties,
       "Notes-Server", true},
      {"client: no memory for the properties", "notes", "NOTE_HOOK_DRIVERS", "libvortanapi.so", Fault::kProperties,
       "Web", true},
      {"client: no memory for the properties, a rendering marker", "notes", "NOTE_HOOK_DRIVERS", "libvortanapi.so",
       Fault::kProperties, "Web-Server", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const NotesNoteId id = StoreDocument(db, "Notes-Server", "<p>Old rich text</p>");
    ASSERT_NE(id, 0u);
    const std::string library = vortan_test::BinaryDir() + "/" + c.library;
    NotesStandInSetIniText(c.setting, library.c_str());
    ASSERT_EQ(NotesStandInStartTask(c.task), 0);
    const hosts_test::FailureHook hook(library);
    ASSERT_NE(hook.failAfter, nullptr);
    ASSERT_NE(hook.stop, nullptr);
    NotesHandle note = 0;
    if (c.fault == Fault::kProperties) {
      // A save that converts: the session exists afterwards.
      ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
      ASSERT_EQ(NotesUpdateNote(note, 0), 0);
      NotesCloseNote(note);
    }
    const std::string before = Stored(db, id);
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
    NotesSetTextItem(note, "$Vortan", c.marker, 0xFFFF);
    NotesSetTextItem(note, "BodyWeb", post.c_str(), 0xFFFF);
    NotesStatus status = 0;
    {
      vortan_test::LogLines log;
      // The next tracked allocation fails: the session's own, or, with the
      // session there, the save's properties.
      hook.failAfter(0, 1);
      status = NotesUpdateNote(note, 0);
      hook.stop();
      if (c.refused) {
        EXPECT_EQ(status, NOTES_ERR_NO_MEMORY) << log.All();
        EXPECT_EQ(Stored(db, id), before) << "the refused save was written";
        const std::string end = "; the save is refused and the stored document stays as it was: Insufficient memory";
        EXPECT_TRUE(log.Contains(c.fault == Fault::kSession ? "the engine cannot run (its session cannot be created)"
                                                            : "the engine cannot run (no memory for its properties)"))
            << log.All();
        EXPECT_TRUE(log.Contains(end)) << log.All();
      } else {
        EXPECT_EQ(status, 0) << log.All();
        EXPECT_NE(Stored(db, id), before) << "the client's save was not written";
      }
    }
    NotesCloseNote(note);
    NotesStandInStopTask();
    NotesStandInSetIniText(c.setting, nullptr);

    // What readers of the web task get: never the post.
    const std::string server = vortan_test::BinaryDir() + "/libvortanem.so";
    NotesStandInSetIniText("EXTMGR_ADDINS", server.c_str());
    ASSERT_EQ(NotesStandInStartTask("http"), 0);
    const std::string served = OpenedHtml(db, id);
    EXPECT_EQ(served.find("onerror"), std::string::npos) << served;
    NotesStandInStopTask();
    NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
  }
  NotesCloseDatabase(db);
}

// The client's driver started while the engine's session cannot be made:
// the start fills its hooks all the same, each save the engine would convert
// is refused in words while the session cannot be made, and saves are
// converted once it can. Before, the driver filled no hook and its start
// reported success: every client save, scripts included, was stored as it
// came.
TEST(EngineCannotRun, AClientStartedWithoutASessionRefusesWhatItWouldConvert) {
  ASSERT_EQ(NotesStandInCreateDatabase("cannotstart.nsf", "cannot start"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("cannotstart.nsf", &db), 0);
  const NotesNoteId id = StoreDocument(db, "Notes-Server", "<p>Old rich text</p>");
  ASSERT_NE(id, 0u);
  const std::string library = vortan_test::BinaryDir() + "/libvortanapi.so";
  // Held by the test too, so that the engine's failure hook can be set
  // before the driver's entry point runs.
  void *held = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(held, nullptr) << dlerror();
  const hosts_test::FailureHook hook(library);
  ASSERT_NE(hook.failAfter, nullptr);
  ASSERT_NE(hook.stop, nullptr);
  NotesStandInSetIniText("NOTE_HOOK_DRIVERS", library.c_str());
  {
    vortan_test::LogLines log;
    // The next tracked allocation fails: the session's, at the entry point.
    hook.failAfter(0, 1);
    EXPECT_EQ(NotesStandInStartTask("notes"), 0) << log.All();
    hook.stop();
    EXPECT_TRUE(log.Contains("the engine cannot run yet in 'Notes' process; the saves it would convert are refused "
                             "until it can: Insufficient memory"))
        << log.All();
  }
  const std::string post = "<p>Posted</p><img src=x onerror=alert(1)>";
  const std::string before = Stored(db, id);
  for (const bool sessionFails : {true, false}) {
    SCOPED_TRACE(sessionFails ? "the session still cannot be made" : "the session can be made");
    NotesHandle note = 0;
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
    NotesSetTextItem(note, "$Vortan", "Web", 0xFFFF);
    NotesSetTextItem(note, "BodyWeb", post.c_str(), 0xFFFF);
    vortan_test::LogLines log;
    if (sessionFails) hook.failAfter(0, 1);
    const NotesStatus status = NotesUpdateNote(note, 0);
    hook.stop();
    NotesCloseNote(note);
    if (sessionFails) {
      EXPECT_EQ(status, NOTES_ERR_NO_MEMORY) << log.All();
      EXPECT_EQ(Stored(db, id), before) << "the refused save was written";
      EXPECT_TRUE(log.Contains("the engine cannot run (its session cannot be created); the save is refused and the "
                               "stored document stays as it was: Insufficient memory"))
          << log.All();
    } else {
      EXPECT_EQ(status, 0) << log.All();
      ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
      char marker[64] = {};
      NotesGetTextItem(note, "$Vortan", marker, sizeof marker);
      EXPECT_STREQ(marker, "Web-Client") << "the save was not converted";
      NotesCloseNote(note);
      EXPECT_EQ(Stored(db, id).find("onerror"), std::string::npos) << Stored(db, id);
    }
  }
  NotesStandInStopTask();
  NotesStandInSetIniText("NOTE_HOOK_DRIVERS", nullptr);
  dlclose(held);
  NotesCloseDatabase(db);
}

TEST(EngineCannotRun, TheWebOpenLeavesOutAFieldItCannotRender) {
  ASSERT_EQ(NotesStandInCreateDatabase("cannotopen.nsf", "cannot open"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("cannotopen.nsf", &db), 0);
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  // A post kept under the marker "Web"; a field no rendering wrote under a
  // marker the open passes over.
  for (const char *marker : {"Web", "Web-Server"}) {
    SCOPED_TRACE(marker);
    const NotesNoteId id = StoreDocument(db, marker, "<p>Posted</p><img src=x onerror=alert(1)>");
    ASSERT_NE(id, 0u);
    const std::string before = Stored(db, id);
    ASSERT_EQ(NotesStandInStartTask("http"), 0);
    const hosts_test::FailureHook hook(library);
    ASSERT_NE(hook.failAfter, nullptr);
    vortan_test::LogLines log;
    hook.failAfter(0, 1);
    const std::string served = OpenedHtml(db, id);
    hook.stop();
    EXPECT_EQ(served, "(absent)") << log.All();
    EXPECT_TRUE(log.Contains("the engine session cannot be created; 'BodyWeb' ")) << log.All();
    NotesStandInStopTask();
    EXPECT_EQ(Stored(db, id), before) << "the open wrote the document";
  }
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
  NotesCloseDatabase(db);
}

// Records of Body that no rendering can read: the post's paragraph, then a
// text item of the same name, or a text record that runs past its value.
enum class Unreadable { kTextPart, kDamagedRecord };

void PostUnreadableBody(NotesHandle note, Unreadable form) {
  std::vector<uint8_t> records = hosts_test::ParagraphRecords("New rich text");
  NotesDeleteItem(note, "Body", 4);
  if (form == Unreadable::kDamagedRecord) records.insert(records.end(), {0x85, 0xFF, 0x40, 0x00});
  NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, records.data(), static_cast<uint32_t>(records.size()));
  if (form == Unreadable::kTextPart) {
    const std::string text = "<img src=x onerror=alert(1)>";
    NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_TEXT, text.data(), static_cast<uint32_t>(text.size()));
  }
}

TEST(HostRefusal, RichTextThatCannotBeReadIsRefusedForItsCause) {
  ASSERT_EQ(NotesStandInCreateDatabase("unreadable.nsf", "unreadable"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("unreadable.nsf", &db), 0);
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  const struct {
    const char *name;
    Unreadable form;
    bool save;             // a save of the web task posts Body; else its open renders Body as stored
    const char *editor;    // the document's own VortEditor=, or null
    const char *line;      // how the log line that gives the status starts
    NotesStatus status;
  } cases[] = {
      {"save: a text part", Unreadable::kTextPart, true, nullptr, "'Body' could not be rendered into 'BodyWeb'",
       NOTES_ERR_NOT_RICH_TEXT},
      {"save: a damaged record", Unreadable::kDamagedRecord, true, nullptr,
       "'Body' could not be rendered into 'BodyWeb'", NOTES_ERR_RECORD_DAMAGED},
      {"open: a text part", Unreadable::kTextPart, false, nullptr, "'Body' could not be rendered into 'BodyWeb'",
       NOTES_ERR_NOT_RICH_TEXT},
      {"open for a MIME editor: a damaged record", Unreadable::kDamagedRecord, false, "Java",
       "'Body' could not be rendered as MIME", NOTES_ERR_RECORD_DAMAGED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const NotesNoteId id = StoreDocument(db, "Notes-Server", "<p>Old rich text</p>");
    ASSERT_NE(id, 0u);
    NotesHandle note = 0;
    if (!c.save || c.editor != nullptr) {
      // Stored as another program leaves it: no hook sees it.
      ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
      if (!c.save) PostUnreadableBody(note, c.form);
      NotesSetTextItem(note, "$Vortan", "Notes", 0xFFFF);
      if (c.editor != nullptr) {
        const std::string properties = std::string("VortEditor='") + c.editor + "'";
        NotesSetTextItem(note, "$VortProperties", properties.c_str(), 0xFFFF);
      }
      ASSERT_EQ(NotesUpdateNote(note, 0), 0);
      NotesCloseNote(note);
    }
    const std::string before = Stored(db, id);
    ASSERT_EQ(NotesStandInStartTask("http"), 0);
    {
      vortan_test::LogLines log;
      if (c.save) {
        ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
        NotesSetTextItem(note, "$Vortan", "Web-Server", 0xFFFF);
        PostUnreadableBody(note, c.form);
        EXPECT_EQ(NotesUpdateNote(note, 0), c.status) << log.All();
        NotesCloseNote(note);
      } else {
        EXPECT_EQ(OpenedHtml(db, id).find("onerror"), std::string::npos);
      }
      std::string line;
      for (const std::string &logged : log.lines) {
        if (logged.find(c.line) != std::string::npos) line = logged;
      }
      const std::string words = ": " + StatusWords(c.status);
      EXPECT_TRUE(line.size() > words.size() && line.compare(line.size() - words.size(), words.size(), words) == 0)
          << "the line does not end with the cause's words" << words << "\n" << log.All();
    }
    NotesStandInStopTask();
    EXPECT_EQ(Stored(db, id), before) << "the document was written";
  }
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
  NotesCloseDatabase(db);
}

}  // namespace
