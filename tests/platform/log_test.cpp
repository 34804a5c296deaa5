#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes_standin.h"
#include "test_env.h"

namespace {

std::vector<std::string> g_lines;
void Collect(void *, const char *line) { g_lines.emplace_back(line); }

std::vector<std::string> g_messages;
NotesStatus Record(const char *text, uint16_t kind) {
  g_messages.emplace_back(std::string(text) + "|" + std::to_string(kind));
  return 0;
}

TEST(Log, FormatsAndAppendsMaskedStatusText) {
  g_lines.clear();
  NotesStandInSetLogSink(Collect, nullptr);
  NotesLogMessage("CORVEL: %s %u", 0, "item", 7u);
  // The 0x4000 bit is masked off before the text is looked up, so the line still ends with "Note
  // not found".
  NotesLogMessage("CORVEL: open failed", static_cast<NotesStatus>(0x4000 | NOTES_ERR_NOTE_NOT_FOUND));
  NotesStandInSetLogSink(nullptr, nullptr);
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], "CORVEL: item 7");
  EXPECT_EQ(g_lines[1], "CORVEL: open failed: Note not found");
}

TEST(Log, LongLinesAreCut) {
  g_lines.clear();
  NotesStandInSetLogSink(Collect, nullptr);
  const std::string text(5000, 'a');
  // The 5,000-character text is cut to 4,095 characters, and the status text that would follow is
  // cut with it.
  NotesLogMessage("%s", NOTES_ERR_LIBRARY, text.c_str());
  NotesStandInSetLogSink(nullptr, nullptr);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], std::string(4095, 'a'));
}

TEST(Log, WritesToTheLogFileWithATimeStamp) {
  NotesStandInSetIniText("StandInLogFile", "standin.log");
  NotesLogMessage("first %d", 0, 1);
  NotesLogMessage("second", NOTES_ERR_ARGUMENT);
  NotesStandInSetIniText("StandInLogFile", nullptr);
  std::string log = vortan_test::ReadFile(vortan_test::DataDir() + "/standin.log");
  // "YYYY-MM-DD HH:MM:SS text" per line.
  ASSERT_EQ(log.size(), 20 + 7 + 1 + 20 + 24 + 1) << log;
  EXPECT_EQ(log[4], '-');
  EXPECT_EQ(log[10], ' ');
  EXPECT_EQ(log[13], ':');
  EXPECT_EQ(log.substr(20, 8), "first 1\n");
  EXPECT_EQ(log.substr(48), "second: Invalid argument\n");
}

TEST(Log, StatusTextOfUnknownStatusNamesIt) {
  char buffer[64];
  // 12345 is below 16384, so the mask leaves it unchanged; it has no text, and the result is built
  // from its number.
  uint16_t length = NotesGetStatusText(nullptr, 12345 & 0x3FFF, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, length), "Status " + std::to_string(12345 & 0x3FFF));
  // The capacity counts the NUL.
  length = NotesGetStatusText(nullptr, NOTES_ERR_NOTE_NOT_FOUND, buffer, 5);
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(buffer, "Note");
}

TEST(Log, MessageRoutineIsAbsentUntilInstalled) {
  // Only NOTES_MESSAGE_ROUTINE_ID gives the routine; id 2 stays null even after one is installed.
  EXPECT_EQ(NotesGetMessageRoutine(NOTES_MESSAGE_ROUTINE_ID), nullptr);
  NotesStandInSetMessageRoutine(Record);
  NotesMessageRoutine routine = NotesGetMessageRoutine(NOTES_MESSAGE_ROUTINE_ID);
  ASSERT_NE(routine, nullptr);
  EXPECT_EQ(NotesGetMessageRoutine(2), nullptr);
  // The installed routine is Record, which stores the text and the kind joined by '|'; the test
  // expects the kind to arrive as 6.
  routine("Corvel: shown", NOTES_MESSAGE_ROUTINE_KIND);
  NotesStandInSetMessageRoutine(nullptr);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "Corvel: shown|6");
}

}  // namespace
