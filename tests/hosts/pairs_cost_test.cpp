// A web save's item look-ups grow with the pairs plus the items of the field
// they name, not with their product: pairs over one rich-text field of many
// items cost what one such pair costs, plus a constant per pair, whether
// they repeat a pair (the same two fields, in any letter case) or name HTML
// fields of their own that nothing posted and nothing renders (an import).
// labels: hosts platform
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes_standin.h"
#include "stored_documents.h"
#include "test_env.h"

namespace {

TEST(PairsCost, RepeatedPairsOverAFieldOfManyItemsCostWhatOnePairCosts) {
  constexpr int kItems = 4000;
  constexpr int kPairs = 400;
  const struct {
    const char *name;
    std::vector<std::string> rich, html;  // one round; repeated kPairs times in all
    const char *marker;
    bool numbered;  // each HTML name gets the pair's number
  } cases[] = {
      {"one pair (the measure)", {"Body"}, {"Body"}, "Notes-Server", false},
      {"one-name pairs, not imported", {"Body"}, {"Body"}, "Notes-Server", false},
      {"one-name pairs in other cases", {"Body", "BODY"}, {"body", "Body"}, "Notes-Server", false},
      {"pairs with no HTML field", {"Body"}, {}, "Notes-Server", false},
      {"two-name pairs, rendered", {"Body"}, {"BodyWeb"}, "Notes-Server", false},
      {"two pairs, taking turns", {"Body", "Body"}, {"H1", "H2"}, "Notes-Server", false},
      {"HTML fields of their own, none posted, imported", {"Body"}, {"H"}, "Web", true},
  };
  ASSERT_EQ(NotesStandInCreateDatabase("pairscost.nsf", "pairs cost"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase("pairscost.nsf", &db), 0);
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  const std::vector<uint8_t> paragraph = hosts_test::ParagraphRecords("x");
  uint64_t measure = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const bool first = &c == &cases[0];
    NotesHandle note = 0;
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
    NotesSetTextItem(note, "$Vortan", c.marker, 0xFFFF);
    for (int i = 0; i < (first ? 1 : kPairs); ++i) {
      const size_t at = static_cast<size_t>(i) % c.rich.size();
      const std::string &rich = c.rich[at];
      NotesAppendTextListEntry(note, "$VortanFlds", rich.c_str(), static_cast<uint16_t>(rich.size()), 1);
      if (c.html.empty()) continue;
      const std::string html = c.html[at] + (c.numbered ? std::to_string(i) : "");
      NotesAppendTextListEntry(note, "$VortanFldsH", html.c_str(), static_cast<uint16_t>(html.size()), 1);
    }
    if (c.html.empty()) NotesAppendTextListEntry(note, "$VortanFldsH", "Other", 5, 1);  // a list, shorter
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesNoteId id = 0;
    NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
    NotesCloseNote(note);

    ASSERT_EQ(NotesStandInStartTask("http"), 0);
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db, id, &note), 0);
    for (int i = 0; i < kItems; ++i) {
      NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, paragraph.data(),
                      static_cast<uint32_t>(paragraph.size()));
    }
    const uint64_t before = NotesStandInItemLookups();
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    const uint64_t lookups = NotesStandInItemLookups() - before;
    NotesCloseNote(note);
    NotesStandInStopTask();
    if (first) {
      measure = lookups;
      continue;
    }
    EXPECT_LE(lookups, 2 * measure + 200u * kPairs) << "one pair: " << measure;
  }
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
  NotesCloseDatabase(db);
}

}  // namespace
