/*
 * Exercises the number and text properties of a ZarnoRTItem bound to a fresh note from ItemOnNote,
 * and the sorted table those property names are looked up in. Each fixed test installs
 * CollectShown as the message routine, so a test can count what the item showed when it refused a
 * call. TearDown drops that routine and sets the client preference back to 1, because that
 * preference is process-wide and one test's setting would leak into the next. SetPropertyNumber
 * returns 0 on success, while SetPropertyText returns 1 when something was set.
 */
#include "corvel/item_properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "corvel/rt_item.h"
#include "item_fixture.h"

namespace {

// Shared by every test in the file and cleared in SetUp, so a count taken in one test covers only
// that test's messages.
std::vector<std::string> g_shown;
NotesStatus CollectShown(const char *text, uint16_t) {
  g_shown.emplace_back(text);
  return 0;
}

class ItemProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    g_shown.clear();
    NotesStandInSetMessageRoutine(CollectShown);
  }
  void TearDown() override {
    NotesStandInSetMessageRoutine(nullptr);
    corvel::SetClientPreference(1);
  }
  vortan_test::ItemOnNote fixture{"properties"};
  // Declared after fixture so that fixture.item exists when this reference is bound; swapping the
  // two members would bind to a null pointer.
  ZarnoRTItem &item = *fixture.item;
};

// Rows are read up to the row with a null name; strictly increasing case-insensitive order also
// rules out duplicate names.
TEST(ItemPropertyTable, SortedRowsOfTheirKind) {
  size_t rows = 0;
  for (; ItemPropertyTable[rows].name != nullptr; ++rows) {
    const PropertyTableRow &row = ItemPropertyTable[rows];
    EXPECT_EQ(row.enabled, 1u) << row.name;
    EXPECT_EQ(row.readAction, 0) << row.name;
    EXPECT_EQ(row.writeAction, 0) << row.name;
    EXPECT_GE(row.id, 1801) << row.name;
    EXPECT_LE(row.id, 1834) << row.name;
    EXPECT_EQ(row.stagingGroup, row.dataType == corvel::kPropertyNumber ? 7 : 0) << row.name;
    if (rows > 0) {
      EXPECT_LT(strcasecmp(ItemPropertyTable[rows - 1].name, row.name), 0) << row.name;
    }
  }
  EXPECT_EQ(rows, corvel::kItemPropertyCount);
  EXPECT_EQ(corvel::LookupItemProperty("defaulttablewidth")->id, kItemDefaultTableWidth);
  EXPECT_EQ(corvel::LookupItemProperty("Nonsense"), nullptr);
  EXPECT_EQ(corvel::LookupItemProperty(nullptr), nullptr);
}

TEST_F(ItemProperties, NumbersReadAndSet) {
  struct Case {
    const char *name;
    double value;
    double readBack;
  };
  // Read-backs show how values are coerced: on AutoSave 0.4 reads 0 and -2 reads 1, AutoDecrypt
  // 65536 reads 0, and DefaultTableWidth keeps its fraction.
  const Case cases[] = {
      {"AutoSave", 0.4, 0},        {"AutoSave", -2, 1},          {"autosave", 1, 1},
      {"CacheRecords", 3, 1},      {"ForceToWindow", 1, 1},      {"Modified", 1, 1},
      {"SuppressMessages", 1, 1},  {"PermanentPen", 0, 0},       {"ImportNativeImages", 0, 0},
      {"AutoMergeText", 0, 0},     {"CacheLinkMatching", 0, 0},  {"AutoDecrypt", 65536, 0},
      {"DefaultTableWidth", 7.5, 7.5},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(item.SetPropertyNumber(c.name, c.value), 0) << c.name;
    EXPECT_DOUBLE_EQ(item.GetPropertyNumber(c.name), c.readBack) << c.name << " " << c.value;
  }
  // The width is stored in 1440ths of a unit: 7.5 × 1440 = 10800.
  EXPECT_EQ(item.defaultTableWidth, 10800);
  EXPECT_EQ(item.context->forceToWindow, 1);
  EXPECT_TRUE(g_shown.empty());
}

TEST_F(ItemProperties, DefaultsOfANewItem) {
  ZarnoRTItem fresh(&fixture.session);
  // A new item not bound to any note, showing the table width and merge defaults before anything
  // is set.
  EXPECT_DOUBLE_EQ(fresh.GetPropertyNumber("DEFAULTTABLEWIDTH"), 6.0);
  EXPECT_DOUBLE_EQ(fresh.GetPropertyNumber("AutoMergeText"), 1.0);
  EXPECT_DOUBLE_EQ(item.GetPropertyNumber("IsConnected"), 1.0);
  EXPECT_DOUBLE_EQ(item.GetPropertyNumber("Handle"), static_cast<double>(fixture.note));
  EXPECT_DOUBLE_EQ(item.GetPropertyNumber("HighlightFont"), 0.0);  // a text property
  EXPECT_DOUBLE_EQ(item.GetPropertyNumber("Unknown"), 0.0);
}

TEST_F(ItemProperties, TableWidthsThatDoNotFitAreRefused) {
  EXPECT_EQ(item.SetPropertyNumber("DefaultTableWidth", 45.5), 0);
  // 45.5 × 1440 = 65520 still fits 16 bits; 46 × 1440 = 66240 does not, so the next call is
  // refused and the stored width stays 65520.
  EXPECT_EQ(item.defaultTableWidth, 65520);
  EXPECT_NE(item.SetPropertyNumber("DefaultTableWidth", 46), 0);
  EXPECT_NE(item.SetPropertyNumber("DefaultTableWidth", -1), 0);
  EXPECT_EQ(item.defaultTableWidth, 65520);
}

TEST_F(ItemProperties, NothingSetIsAFailure) {
  EXPECT_NE(item.SetPropertyNumber("IsConnected", 0), 0);
  EXPECT_EQ(item.connected, 1);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0], "@Corvel: Unable to set read-only property 'IsConnected'");
  EXPECT_NE(item.SetPropertyNumber("Handle", 5), 0);
  EXPECT_NE(item.SetPropertyNumber("HighlightFont", 1), 0);
  EXPECT_NE(item.SetPropertyNumber("Nonsense", 1), 0);
  // In SetPropertyText a 0 means nothing was set, so each of these calls counts as a refusal.
  EXPECT_EQ(item.SetPropertyText("Server", "elsewhere", 0), 0);
  EXPECT_EQ(item.SetPropertyText("IsConnected", "1", 0), 0);
  // Six refusals so far produce only four messages, so not every refused call shows one.
  EXPECT_EQ(g_shown.size(), 4u);
  EXPECT_EQ(item.SetPropertyText("AutoSave", "1", 0), 0);
  EXPECT_EQ(item.SetPropertyText("Nonsense", "1", 0), 0);
  // Without a message routine nothing is shown, and nothing is set either.
  NotesStandInSetMessageRoutine(nullptr);
  EXPECT_NE(item.SetPropertyNumber("IsConnected", 0), 0);
}

TEST_F(ItemProperties, FontStringsAreOwnedCopies) {
  char value[] = "GREEN +ITALIC";
  // A length of 5 copies just "GREEN"; changing value afterwards leaves the stored copy alone.
  EXPECT_EQ(item.SetPropertyText("HighlightFont", value, 5), 1);
  value[0] = 'X';
  EXPECT_STREQ(item.highlightFont, "GREEN");
  const char *names[] = {"ActionHotspotFont", "HyperlinkFont", "PermanentPenFont", "PopUpFont", "URLFont"};
  char *const *fields[] = {&item.actionHotspotFont, &item.hyperlinkFont, &item.permanentPenFont, &item.popUpFont,
                           &item.urlFont};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(item.SetPropertyText(names[i], "Bold", 0), 1) << names[i];
    EXPECT_STREQ(*fields[i], "Bold") << names[i];
  }
  EXPECT_EQ(item.SetPropertyText("URLFont", "Red", 200), 1);  // a length past the text stops at its end
  EXPECT_STREQ(item.urlFont, "Red");
  EXPECT_EQ(item.SetPropertyText("ImportExportFile", "other.cd", 0), 1);
}

TEST_F(ItemProperties, ClientPreferenceSelectsTheColourNames) {
  // Names are matched without regard to case, and "Website" sets 1 as a whole word; with length 3
  // only "Web" is read, which selects 0.
  EXPECT_EQ(item.SetPropertyText("ClientPreference", "wEB", 0), 1);
  EXPECT_EQ(item.context->clientPreference, 0u);
  EXPECT_EQ(corvel::ClientPreference(), 0u);
  EXPECT_EQ(item.SetPropertyText("ClientPreference", "Website", 0), 1);
  EXPECT_EQ(item.context->clientPreference, 1u);
  EXPECT_EQ(item.SetPropertyText("ClientPreference", "Website", 3), 1);
  EXPECT_EQ(item.context->clientPreference, 0u);
  EXPECT_EQ(item.SetPropertyText("ClientPreference", "Notes", 0), 1);
  EXPECT_EQ(corvel::ClientPreference(), 1u);
}

TEST_F(ItemProperties, TextsReadBackEmpty) {
  char buffer[32];
  std::strcpy(buffer, "untouched");
  EXPECT_EQ(item.GetPropertyText("Server", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  std::strcpy(buffer, "untouched");
  EXPECT_EQ(item.GetPropertyText("Nonsense", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  // A null buffer of size zero still returns 0 and writes nothing.
  EXPECT_EQ(item.GetPropertyText("HighlightFont", nullptr, 0), 0);
}

TEST_F(ItemProperties, PropertyStringSetsTheTextPropertiesItNames) {
  // A name containing "=" is parsed as a list of settings; the quoted value keeps its space, and
  // the call returns 1 even though Server is not set.
  EXPECT_EQ(item.SetPropertyText("HighlightFont='BLUE +BOLD' ClientPreference=Web Server=x", nullptr, 0), 1);
  EXPECT_STREQ(item.highlightFont, "BLUE +BOLD");
  EXPECT_EQ(item.context->clientPreference, 0u);
  EXPECT_EQ(item.SetPropertyText("Width=3 Server=x", nullptr, 0), 0);
  EXPECT_EQ(item.SetPropertyText("HighlightFont", nullptr, 0), 0);  // no "=": no property string
}

TEST_F(ItemProperties, FormulaItems) {
  // The formula is stored on the note as a formula-typed item named "$WindowTitle" (12 characters,
  // the length passed to NotesFindItem).
  int set = item.SetPropertyText("WindowTitle", "\"Title\"", 0);
  NotesBlockRef ref;
  uint16_t type = 0;
  EXPECT_EQ(set, 1);
  ASSERT_EQ(NotesFindItem(fixture.note, "$WindowTitle", 12, &ref, &type, nullptr, nullptr), 0);
  EXPECT_EQ(type, NOTES_TYPE_FORMULA);
  // A formula that does not compile is not set.
  EXPECT_EQ(item.SetPropertyText("WebQueryOpen", "@If(", 0), 0);
  // WebQueryOpen is stored under the 13-character name "$WEBQueryOpen", which must be absent after
  // the failed compile.
  EXPECT_NE(NotesFindItem(fixture.note, "$WEBQueryOpen", 13, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(item.SetPropertyText("HTMLHeadContent", "\"<meta>\"", 0), 1);
  EXPECT_EQ(NotesFindItem(fixture.note, "$HTMLHeadTag", 12, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
