// Two save hooks at once: vortanem loaded as the web task's add-in, two
// threads writing one document each. The host lock keeps the conversions
// apart: with each hook's work slowed down (VortanTestHookDelay) the second
// save arrives while the first is at work, and its hook must wait. Both
// documents must come out whole.
// labels: hosts concurrent
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notes_standin.h"
#include "stored_documents.h"
#include "test_env.h"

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

// The log lines of the run, from every thread.
struct LogLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  static void Sink(void *context, const char *line) {
    auto *log = static_cast<LogLines *>(context);
    std::lock_guard<std::mutex> hold(log->mutex);
    log->lines.emplace_back(line);
  }
};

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

TEST(ConcurrentSave, TwoSaveHooksOnTwoThreads) {
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  NotesStandInSetIniText("VortanDebug", "3");
  NotesStandInSetIniText("VortanTestHookDelay", "300");
  // A database of its own for each run of the test in this process.
  static int run = 0;
  const std::string dbName = "threads" + std::to_string(++run) + ".nsf";
  ASSERT_EQ(NotesStandInCreateDatabase(dbName.c_str(), "threads"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase(dbName.c_str(), &db), 0);

  const std::vector<uint8_t> oldRecords = hosts_test::ParagraphRecords("Old rich text");
  NotesNoteId ids[2] = {};
  for (NotesNoteId &id : ids) {
    id = hosts_test::StoreNotesDocument(db, oldRecords);  // no task yet: no hook
    ASSERT_NE(id, 0u);
  }
  const std::vector<uint8_t> storedOld = [&] {
    NotesHandle note = 0;
    EXPECT_EQ(NotesStandInOpenNoteQuiet(db, ids[0], &note), 0);
    std::vector<uint8_t> value = RichValue(note, "Body");
    NotesCloseNote(note);
    return value;
  }();

  LogLines log;
  NotesStandInSetLogSink(&LogLines::Sink, &log);
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  const bool engine = hosts_test::LibraryExports(
      library, {"_ZN11ZarnoRTItem14ConnectBackendEjPKci", "_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t"});
  NotesStatus results[2] = {1, 1};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      NotesHandle note = 0;
      if (NotesStandInOpenNoteQuiet(db, ids[i], &note) != 0) return;
      const std::string html = "<p>Thread " + std::to_string(i) + " <b>bold</b></p>";
      NotesSetTextItem(note, "$Vortan", "Web", 3);
      NotesSetTextItem(note, "BodyWeb", html.c_str(), static_cast<uint16_t>(html.size()));
      results[i] = NotesUpdateNote(note, 0);
      NotesCloseNote(note);
    });
  }
  for (std::thread &thread : threads) thread.join();
  NotesStandInStopTask();
  NotesStandInSetLogSink(nullptr, nullptr);
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
  NotesStandInSetIniText("VortanDebug", nullptr);
  NotesStandInSetIniText("VortanTestHookDelay", nullptr);
  // Each save's hook traced its work, and never beside another hook's.
  EXPECT_EQ(MostHooksAtOnce(log.lines), 1);

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("document " + std::to_string(i));
    EXPECT_EQ(results[i], 0);
    NotesHandle note = 0;
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, ids[i], &note), 0);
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
      EXPECT_EQ(html, "<p>Thread " + std::to_string(i) + " <b>bold</b></p>");
    }
  }
  NotesCloseDatabase(db);
  NotesStandInStats stats{};
  NotesStandInMemoryStats(&stats);
  EXPECT_EQ(stats.notes, 0u);
  if (!engine) GTEST_SKIP() << "the item connection or the HTML import is not in this build; only the hooks ran";
}

}  // namespace
