/*
 * Checks how NotesGetIniText and NotesGetIniNumber read settings: from the file that NOTES_INI
 * names, read again on every call, with overlay values from NotesStandInSetIniText taking
 * precedence. Each test rewrites that file through the test_env helpers. TearDown puts back a bare
 * [Notes] file and resets NOTES_INI, so a test that points the variable elsewhere cannot affect
 * the next test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "notes_standin.h"
#include "test_env.h"

namespace {

// Reads a setting into a 256-byte buffer, allowing size bytes including the NUL. It checks that
// the terminator sits just after the returned length, then returns the text. size must stay at
// most 256.
std::string Ini(const char *name, uint16_t size = 256) {
  char buffer[256];
  uint16_t length = NotesGetIniText(name, buffer, size);
  EXPECT_EQ(buffer[length], '\0');
  return std::string(buffer, length);
}

class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    vortan_test::WriteFile(vortan_test::IniPath(), "[Notes]\n");
    setenv("NOTES_INI", vortan_test::IniPath().c_str(), 1);
  }
};

TEST_F(SettingsTest, ReadsNotesIni) {
  ASSERT_TRUE(vortan_test::WriteFile(vortan_test::IniPath(),
                                     "[Notes]\r\n"
                                     "; VortanDebug=9\r\n"
                                     "VortanDebug=3\r\n"
                                     "vortandebug=7\r\n"
                                     "MailServer=CN=Mail/O=Org\r\n"
                                     "Quoted=\"a b\" \r\n"
                                     "  Spaced = value\n"
                                     "Negative=  -42xyz\n"
                                     "NotNumber=abc\n"
                                     "Huge=99999999999\n"
                                     "NoValue=\n"
                                     "line without equals sign\n"));
  // Names match regardless of case and the first live line wins, so the commented 9 and the later
  // lower-case 7 are both ignored.
  EXPECT_EQ(Ini("VortanDebug"), "3");
  EXPECT_EQ(Ini("VORTANDEBUG"), "3");
  EXPECT_EQ(NotesGetIniNumber("vortandebug"), 3);
  // Only the first '=' splits name from value, so the value keeps its own '=' signs.
  EXPECT_EQ(Ini("MailServer"), "CN=Mail/O=Org");
  // Quotes and trailing spaces stay part of the value.
  EXPECT_EQ(Ini("Quoted"), "\"a b\" ");
  // Spaces around the name are dropped, but the space after '=' stays in the value.
  EXPECT_EQ(Ini("Spaced"), " value");
  // Numbers skip leading blanks and stop at the first non-digit. Text that is not a number gives
  // 0, and values past the int32 range clamp to 2147483647.
  EXPECT_EQ(NotesGetIniNumber("Negative"), -42);
  EXPECT_EQ(NotesGetIniNumber("NotNumber"), 0);
  EXPECT_EQ(NotesGetIniNumber("Huge"), 2147483647);
  EXPECT_EQ(Ini("NoValue"), "");
  EXPECT_EQ(Ini("Absent"), "");
  EXPECT_EQ(NotesGetIniNumber("Absent"), 0);
  EXPECT_EQ(Ini("line without equals sign"), "");
  EXPECT_EQ(Ini(nullptr), "");
  EXPECT_EQ(NotesGetIniNumber(nullptr), 0);
  // The size counts the NUL.
  EXPECT_EQ(Ini("MailServer", 8), "CN=Mail");
  // A null buffer yields length 0.
  EXPECT_EQ(NotesGetIniText("MailServer", nullptr, 10), 0);
}

TEST_F(SettingsTest, ChangesAndOverlay) {
  ASSERT_TRUE(vortan_test::WriteFile(vortan_test::IniPath(), "EDITIMP1=first\n"));
  // The file is read anew on each call, so rewriting it shows at once.
  EXPECT_EQ(Ini("EDITIMP1"), "first");
  ASSERT_TRUE(vortan_test::WriteFile(vortan_test::IniPath(), "EDITIMP1=second value\n"));
  EXPECT_EQ(Ini("EDITIMP1"), "second value");

  // An overlay value wins over the file, is matched without regard to case, and can supply a
  // setting the file lacks.
  NotesStandInSetIniText("EDITIMP1", "overlay");
  EXPECT_EQ(Ini("editimp1"), "overlay");
  NotesStandInSetIniText("OnlyOverlay", "12");
  EXPECT_EQ(NotesGetIniNumber("OnlyOverlay"), 12);
  // A null value removes the overlay and uncovers the file's value again. A null name is ignored.
  NotesStandInSetIniText("EDITIMP1", nullptr);
  NotesStandInSetIniText("OnlyOverlay", nullptr);
  EXPECT_EQ(Ini("EDITIMP1"), "second value");
  EXPECT_EQ(Ini("OnlyOverlay"), "");
  NotesStandInSetIniText(nullptr, "x");
}

TEST_F(SettingsTest, MissingIniFile) {
  ASSERT_TRUE(vortan_test::WriteFile(vortan_test::IniPath(), "VortanDebug=5\n"));
  EXPECT_EQ(NotesGetIniNumber("VortanDebug"), 5);
  std::string missing = vortan_test::DataDir() + "/no-such-folder/notes.ini";
  // With NOTES_INI naming a file that cannot exist, every setting reads as 0 or empty until the
  // variable points back.
  setenv("NOTES_INI", missing.c_str(), 1);
  EXPECT_EQ(NotesGetIniNumber("VortanDebug"), 0);
  EXPECT_EQ(Ini("VortanDebug"), "");
  setenv("NOTES_INI", vortan_test::IniPath().c_str(), 1);
  EXPECT_EQ(NotesGetIniNumber("VortanDebug"), 5);
}

TEST_F(SettingsTest, DataDirectory) {
  char buffer[256];
  // The data directory comes back NUL-terminated and without a trailing slash. A null buffer
  // yields length 0.
  uint16_t length = NotesGetDataDirectory(buffer);
  EXPECT_EQ(std::string(buffer, length), vortan_test::DataDir());
  EXPECT_EQ(buffer[length], '\0');
  EXPECT_NE(buffer[length - 1], '/');
  EXPECT_EQ(NotesGetDataDirectory(nullptr), 0);
}

}  // namespace
