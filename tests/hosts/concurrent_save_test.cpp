// Save hooks beside other threads' work: vortanem loaded as the web task's
// add-in, each hook's work slowed down (VortanTestHookDelay). Two threads
// writing one document each: the host lock keeps the conversions apart, the
// second save arrives while the first is at work and its hook must wait. A
// stop of the task while a save's hook is at work: the stop waits for it
// (the hook holds the host lock and calls the platform, whose unloading of
// the add-in must not hold what the hook waits for). Every save must come
// out whole.
// labels: hosts concurrent platform
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "notes_standin.h"
#include "stored_documents.h"
#include "test_env.h"
#include "waiting_log.h"

namespace {

std::string TextItem(NotesHandle note, const char *name) {
  char buffer[4096] = {};
  NotesGetTextItem(note, name, buffer, sizeof buffer);
  return buffer;
}

std::vector<uint8_t> RichValue(NotesHandle note, const char *name) {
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
std::string FieldText(NotesHandle note, const char *name) {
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

// How many hooks were at work at once at most, by the hooks' own trace lines
// (0 when no hook traced its work).
int MostHooksAtOnce(const std::vector<std::string> &lines) {
  int atWork = 0;
  int most = 0;
  for (const std::string &line : lines) {
    if (line.find("): hook ") == std::string::npos) continue;
    if (line.find(" begins") != std::string::npos) most = std::max(most, ++atWork);
    if (line.find(" ends") != std::string::npos) --atWork;
  }
  return most;
}

// The web task's settings with vortanem as its add-in, the hooks tracing
// their work and each taking `delay` milliseconds more; gone at the end of
// the scope.
struct WebTaskSettings {
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  explicit WebTaskSettings(const char *delay) {
    NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
    NotesStandInSetIniText("VortanDebug", "3");
    NotesStandInSetIniText("VortanTestHookDelay", delay);
  }
  ~WebTaskSettings() {
    NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
    NotesStandInSetIniText("VortanDebug", nullptr);
    NotesStandInSetIniText("VortanTestHookDelay", nullptr);
  }
  // Whether the loaded add-in carries the engine's conversions.
  bool Engine() const {
    return hosts_test::LibraryExports(library, {"_ZN11ZarnoRTItem14ConnectBackendEjPKci",
                                                "_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t"});
  }
};

// A database of its own for each use in this process, holding `count`
// documents of old rich text stored with no task started; their ids, and the
// stored value of the first one's rich text.
void StoreOldDocuments(NotesHandle *db, std::vector<NotesNoteId> *ids, size_t count, std::vector<uint8_t> *storedOld) {
  static int run = 0;
  const std::string dbName = "threads" + std::to_string(++run) + ".nsf";
  ASSERT_EQ(NotesStandInCreateDatabase(dbName.c_str(), "threads"), 0);
  ASSERT_EQ(NotesOpenDatabase(dbName.c_str(), db), 0);
  const std::vector<uint8_t> oldRecords = hosts_test::ParagraphRecords("Old rich text");
  for (size_t i = 0; i < count; ++i) {
    ids->push_back(hosts_test::StoreNotesDocument(*db, oldRecords));
    ASSERT_NE(ids->back(), 0u);
  }
  NotesHandle note = 0;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(*db, ids->front(), &note), 0);
  *storedOld = RichValue(note, "Body");
  NotesCloseNote(note);
}

std::string PostedHTML(int i) { return "<p>Thread " + std::to_string(i) + " <b>bold</b></p>"; }

// Saves the document as the browser does, with the HTML of thread i; the
// save's status (1 when the document could not be opened).
NotesStatus SaveFromBrowser(NotesHandle db, NotesNoteId id, int i) {
  NotesHandle note = 0;
  if (NotesStandInOpenNoteQuiet(db, id, &note) != 0) return 1;
  const std::string html = PostedHTML(i);
  NotesSetTextItem(note, "$Vortan", "Web", 3);
  NotesSetTextItem(note, "BodyWeb", html.c_str(), static_cast<uint16_t>(html.size()));
  const NotesStatus status = NotesUpdateNote(note, 0);
  NotesCloseNote(note);
  return status;
}

// What a save of thread i's HTML left stored: with the engine, its rich text
// imported and its HTML rendered again; without it, the document as given.
void ExpectSaveHeld(NotesHandle db, NotesNoteId id, int i, bool engine, const std::vector<uint8_t> &storedOld) {
  NotesHandle note = 0;
  ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
  const std::vector<uint8_t> body = RichValue(note, "Body");
  const std::string marker = TextItem(note, "$Vortan");
  const std::string html = FieldText(note, "BodyWeb");
  NotesCloseNote(note);
  if (engine) {
    EXPECT_EQ(marker, "Web-Server");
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

TEST(ConcurrentSave, TwoSaveHooksOnTwoThreads) {
  WebTaskSettings settings("300");
  NotesHandle db = 0;
  std::vector<NotesNoteId> ids;
  std::vector<uint8_t> storedOld;
  StoreOldDocuments(&db, &ids, 2, &storedOld);
  if (HasFatalFailure()) return;

  std::vector<std::string> lines;
  bool engine = false;
  NotesStatus results[2] = {1, 1};
  {
    vortan_test::WaitingLog log;
    ASSERT_EQ(NotesStandInStartTask("http"), 0);
    engine = settings.Engine();
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&, i] { results[i] = SaveFromBrowser(db, ids[i], i); });
    for (std::thread &thread : threads) thread.join();
    NotesStandInStopTask();
    lines = log.Lines();
  }
  // Each save's hook traced its work, and never beside another hook's.
  EXPECT_EQ(MostHooksAtOnce(lines), 1);

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("document " + std::to_string(i));
    EXPECT_EQ(results[i], 0);
    ExpectSaveHeld(db, ids[i], i, engine, storedOld);
  }
  NotesCloseDatabase(db);
  NotesStandInStats stats{};
  NotesStandInMemoryStats(&stats);
  EXPECT_EQ(stats.notes, 0u);
  if (!engine) GTEST_SKIP() << "the item connection or the HTML import is not in this build; only the hooks ran";
}

// The stop comes from the main thread once the save's hook has begun its
// (half-second) work on another. Before, the stop unloaded the add-in with
// the platform's lock held, the add-in's unload waited for the hook lock,
// and the hook waited for the platform's lock in its next call: both hung.
TEST(ConcurrentSave, AStopDuringASaveHookEndsAfterTheSave) {
  vortan_test::Watchdog watchdog("ConcurrentSave.AStopDuringASaveHookEndsAfterTheSave");
  WebTaskSettings settings("500");
  NotesHandle db = 0;
  std::vector<NotesNoteId> ids;
  std::vector<uint8_t> storedOld;
  StoreOldDocuments(&db, &ids, 1, &storedOld);
  if (HasFatalFailure()) return;

  bool engine = false;
  NotesStatus result = 1;
  long ends = -1;
  long stopped = -1;
  {
    vortan_test::WaitingLog log;
    ASSERT_EQ(NotesStandInStartTask("http"), 0);
    engine = settings.Engine();
    std::thread saver([&] { result = SaveFromBrowser(db, ids[0], 0); });
    log.WaitFor("): hook 47 begins");
    NotesStandInStopTask();
    NotesLogMessage("test: the task has stopped", 0);
    saver.join();
    ends = log.Find("): hook 47 ends");
    stopped = log.Find("test: the task has stopped");
  }
  // The stop waited for the hook at work.
  EXPECT_GE(ends, 0);
  EXPECT_GT(stopped, ends);
  EXPECT_EQ(result, 0);
  ExpectSaveHeld(db, ids[0], 0, engine, storedOld);
  NotesCloseDatabase(db);
  if (!engine) GTEST_SKIP() << "the item connection or the HTML import is not in this build; only the hooks ran";
}

}  // namespace
