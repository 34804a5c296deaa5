// Views, the design collection, searches, summary buffers and directory
// look-ups on small databases made through the stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "notes_standin.h"
#include "test_env.h"

namespace {

// Reads a little-endian 16-bit value at byte offset at, with no alignment needed. U32 joins two
// such halves, low half first.
uint16_t U16(const void *p, size_t at = 0) {
  const auto *b = static_cast<const unsigned char *>(p) + at;
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t U32(const void *p, size_t at = 0) { return U16(p, at) | (static_cast<uint32_t>(U16(p, at + 2)) << 16); }

// Compiles formula source and returns the compiled bytes. The memory handle is locked, copied,
// unlocked and freed, so nothing stays allocated for the ViewDb leak check.
std::string Compile(const std::string &source) {
  NotesHandle handle = 0;
  uint16_t length = 0;
  EXPECT_EQ(NotesCompileFormula(nullptr, 0, source.data(), static_cast<uint16_t>(source.size()), &handle, &length,
                                nullptr, nullptr, nullptr, nullptr, nullptr),
            0)
      << source;
  std::string bytes(static_cast<const char *>(NotesLockMemory(handle)), length);
  NotesUnlockMemory(handle);
  NotesFreeMemory(handle);
  return bytes;
}

// The text of a summary value (a text, or a text list's first entry).
std::string SummaryText(const void *summary, const char *name) {
  const char *value = nullptr;
  uint16_t length = 0, type = 0;
  // A name missing from the summary yields "(absent)".
  if (!NotesFindSummaryValue(summary, name, &value, &length, &type)) return "(absent)";
  if (type == NOTES_TYPE_TEXT) return std::string(value, length);
  if (type == NOTES_TYPE_TEXT_LIST) {
    const char *entry = nullptr;
    uint16_t entryLength = 0;
    // Only entry 0 of a text list is read, and a list that cannot be read gives "(bad list)".
    if (NotesGetListEntry(value, 0, 0, &entry, &entryLength) != 0) return "(bad list)";
    return std::string(entry, entryLength);
  }
  // Any other type comes back as its number, for example "(type 768)" for the number item in the
  // summary-buffer test.
  return "(type " + std::to_string(type) + ")";
}

using Items = std::vector<std::pair<std::string, std::string>>;

class ViewDb : public ::testing::Test {
 protected:
  // Records memory, notes, databases and collections before the test, so that TearDown can require
  // the same figures afterwards. Each test gets a database with a new numbered name, because one
  // counter is shared by every ViewDb test in the process.
  void SetUp() override {
    NotesStandInMemoryStats(&before_);
    static int counter = 0;
    path_ = "views_" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path_.c_str(), "Views"), 0);
    ASSERT_EQ(NotesOpenDatabase(path_.c_str(), &db_), 0);
  }
  void TearDown() override {
    // The database is closed before the figures are taken, so they can match those from before it
    // was opened. Any view, note, memory or database a test leaves open makes one of these checks
    // fail.
    NotesCloseDatabase(db_);
    NotesStandInStats after;
    NotesStandInMemoryStats(&after);
    EXPECT_EQ(after.memory, before_.memory);
    EXPECT_EQ(after.notes, before_.notes);
    EXPECT_EQ(after.databases, before_.databases);
    EXPECT_EQ(after.collections, before_.collections);
  }

  // Creates, saves and closes a note of the given class and returns its id. The name "#Amount"
  // stores a number item called Amount, parsed from the value; every other name stores text. A
  // profile name makes the note a profile, which the searches and the design collection here leave
  // out.
  NotesNoteId Add(const Items &items, uint16_t noteClass = NOTES_CLASS_DOCUMENT, const char *profile = nullptr) {
    NotesHandle note = 0;
    EXPECT_EQ(NotesCreateNote(db_, &note), 0);
    NotesSetNoteInfo(note, NOTES_INFO_CLASS, &noteClass);
    for (const auto &[name, value] : items) {
      if (name == "#Amount") NotesSetNumberItem(note, "Amount", std::stod(value));
      else NotesSetTextItem(note, name.c_str(), value.data(), static_cast<uint16_t>(value.size()));
    }
    if (profile != nullptr) NotesStandInSetProfile(note, profile, "");
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    NotesNoteId id = 0;
    NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
    NotesCloseNote(note);
    return id;
  }

  // Builds a view note with the given title. A non-empty selection goes into $Formula either
  // compiled or as source text, so tests can cover both forms. An empty selection leaves $Formula
  // out, and such views list every document. A non-empty key becomes the single $KeyColumns entry.
  NotesNoteId AddView(const std::string &title, const std::string &selection, const std::string &key,
                      bool compiled = true) {
    NotesHandle note = 0;
    EXPECT_EQ(NotesCreateNote(db_, &note), 0);
    uint16_t noteClass = NOTES_CLASS_VIEW;
    NotesSetNoteInfo(note, NOTES_INFO_CLASS, &noteClass);
    NotesSetTextItem(note, "$TITLE", title.data(), static_cast<uint16_t>(title.size()));
    NotesSetTextItem(note, "$Flags", "", 0);
    if (!selection.empty()) {
      if (compiled) {
        std::string bytes = Compile(selection);
        NotesAppendItem(note, 0, "$Formula", 8, NOTES_TYPE_FORMULA, bytes.data(), static_cast<uint32_t>(bytes.size()));
      } else {
        NotesSetTextItem(note, "$Formula", selection.data(), static_cast<uint16_t>(selection.size()));
      }
    }
    if (!key.empty()) NotesAppendTextListEntry(note, "$KeyColumns", key.data(), static_cast<uint16_t>(key.size()), 1);
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    NotesNoteId id = 0;
    NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
    NotesCloseNote(note);
    return id;
  }

  // Reads every row from a position with the given mask, batch by batch.
  std::vector<std::string> ReadAll(NotesCollection collection, NotesCollectionPosition position, uint32_t mask,
                                   uint32_t perCall, std::vector<uint32_t> *batches = nullptr) {
    // Reads batch after batch for as long as the signal says rows remain.
    std::vector<std::string> entries;
    while (true) {
      NotesHandle buffer = 0;
      uint16_t length = 0, signal = 0;
      uint32_t count = 0;
      EXPECT_EQ(NotesReadViewEntries(collection, &position, 0, 0, 1, perCall, mask, &buffer, &length, nullptr, &count,
                                     &signal),
                0);
      // A zero buffer means nothing was left to read, and it must come with a count of 0.
      if (buffer == 0) {
        EXPECT_EQ(count, 0u);
        break;
      }
      if (batches != nullptr) batches->push_back(count);
      const char *bytes = static_cast<const char *>(NotesLockMemory(buffer));
      size_t at = 0;
      for (uint32_t i = 0; i < count; ++i) {
        // Each entry holds, in order, what the mask asks for: bit 0x0001 a 4-byte note id, bit
        // 0x0004 a 2-byte class, and bit 0x8000 a summary buffer whose first word is its own
        // length. With mask 0x8005 an entry is 6 bytes plus that length.
        size_t size = (mask & 1 ? 4 : 0) + (mask & 4 ? 2 : 0);
        if (mask & 0x8000) size += U16(bytes, at + size);
        entries.emplace_back(bytes + at, size);
        at += size;
      }
      // The entries must fill the returned buffer exactly.
      EXPECT_EQ(at, length);
      NotesUnlockMemory(buffer);
      NotesFreeMemory(buffer);
      // Signal bit 0x0020 marks that more rows follow; without it the read is complete.
      if ((signal & 0x0020) == 0) break;
    }
    return entries;
  }

  // Lists the note id of every row from position on, asking for all rows in each call.
  std::vector<NotesNoteId> Ids(NotesCollection collection, NotesCollectionPosition position = {0, 0}) {
    std::vector<NotesNoteId> ids;
    for (const std::string &entry : ReadAll(collection, position, 0x0001, 0xFFFFFFFF)) ids.push_back(U32(entry.data()));
    return ids;
  }

  std::string path_;
  NotesHandle db_ = 0;
  NotesStandInStats before_{};
};

// One note as a search callback saw it: its id, whether the selection formula chose it, its
// Subject from the summary, and its class.
struct Reported {
  NotesNoteId id;
  bool selected;
  std::string subject;
  uint16_t noteClass;
};

// Search callback that reads the match record at fixed offsets: the id at byte 16, the class at
// byte 32, and bit 0x01 of byte 50 for selected.
NotesStatus Collect(void *context, const void *match, const void *summary) {
  auto *out = static_cast<std::vector<Reported> *>(context);
  out->push_back(Reported{U32(match, 16), (static_cast<const unsigned char *>(match)[50] & 1) != 0,
                          SummaryText(summary, "Subject"), U16(match, 32)});
  return 0;
}

TEST_F(ViewDb, SearchReportsEveryNoteOfTheClassesWithItsVerdict) {
  NotesNoteId a = Add({{"Subject", "one"}, {"Category", "a"}});
  NotesNoteId b = Add({{"Subject", "two"}, {"Category", "b"}});
  NotesNoteId c = Add({{"Subject", "three"}, {"Category", "a"}, {"#Amount", "3"}});
  // This profile document matches the formula but is not among the reported notes.
  Add({{"Subject", "profile"}, {"Category", "a"}}, NOTES_CLASS_DOCUMENT, "Settings");
  NotesNoteId view = AddView("All", "SELECT @All", "");

  std::string formula = Compile("SELECT Category = \"a\"");
  std::vector<Reported> reported;
  NotesTime until{0, 0};
  // Every document of the class is reported in creation order, and selected tells whether the
  // formula chose it. until receives a nonzero time.
  ASSERT_EQ(NotesSearchDatabase(db_, formula.data(), nullptr, 0, NOTES_CLASS_DOCUMENT, nullptr, Collect, &reported, &until), 0);
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0].id, a);
  EXPECT_TRUE(reported[0].selected);
  EXPECT_EQ(reported[0].subject, "one");
  EXPECT_EQ(reported[0].noteClass, NOTES_CLASS_DOCUMENT);
  EXPECT_EQ(reported[1].id, b);
  EXPECT_FALSE(reported[1].selected);
  EXPECT_EQ(reported[2].id, c);
  EXPECT_TRUE(reported[2].selected);
  EXPECT_NE(until.high, 0u);

  // No formula selects everything; the class mask picks design notes.
  reported.clear();
  ASSERT_EQ(NotesSearchDatabase(db_, nullptr, nullptr, 0, NOTES_CLASS_VIEW, nullptr, Collect, &reported, nullptr), 0);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].id, view);
  EXPECT_TRUE(reported[0].selected);

  // A formula that fails on a note does not select it.
  reported.clear();
  // The first two notes have no Amount, so the comparison fails on them and they are not selected;
  // c, with Amount 3, is selected.
  formula = Compile("SELECT Amount > 1");
  ASSERT_EQ(NotesSearchDatabase(db_, formula.data(), nullptr, 0, 1, nullptr, Collect, &reported, nullptr), 0);
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_FALSE(reported[0].selected);
  EXPECT_TRUE(reported[2].selected);

  // Notes modified after a time in the future: none.
  reported.clear();
  // Day 0xFFFFF0 lies far in the future, so no note is newer. Day 1 lies before every note, so all
  // three are reported.
  NotesTime future{0, 0x00FFFFF0};
  ASSERT_EQ(NotesSearchDatabase(db_, nullptr, nullptr, 0, 1, &future, Collect, &reported, nullptr), 0);
  EXPECT_TRUE(reported.empty());
  NotesTime past{0, 1};
  ASSERT_EQ(NotesSearchDatabase(db_, nullptr, nullptr, 0, 1, &past, Collect, &reported, nullptr), 0);
  EXPECT_EQ(reported.size(), 3u);

  const char garbage[8] = {'x'};
  // Bytes that are not a compiled formula and a zero database handle are both rejected with their
  // own status.
  EXPECT_EQ(NotesSearchDatabase(db_, garbage, nullptr, 0, 1, nullptr, Collect, &reported, nullptr), NOTES_ERR_FORMULA_DATA);
  EXPECT_EQ(NotesSearchDatabase(0, nullptr, nullptr, 0, 1, nullptr, Collect, &reported, nullptr), NOTES_ERR_INVALID_HANDLE);
}

TEST_F(ViewDb, SearchCallbackResultEndsTheSearch) {
  Add({{"Subject", "one"}});
  Add({{"Subject", "two"}});
  int calls = 0;
  auto stop = [](void *context, const void *, const void *) -> NotesStatus {
    ++*static_cast<int *>(context);
    return 4242;
  };
  // The first nonzero callback status ends the search and becomes its result, so the callback ran
  // once although two notes exist.
  EXPECT_EQ(NotesSearchDatabase(db_, nullptr, nullptr, 0, 1, nullptr, stop, &calls, nullptr), 4242);
  EXPECT_EQ(calls, 1);
}

TEST_F(ViewDb, SearchFillsAnIdTableAsViewSelectionDoes) {
  NotesNoteId a = Add({{"Form", "Memo"}});
  Add({{"Form", "Other"}});
  NotesNoteId c = Add({{"Form", "Memo"}});
  NotesHandle table = 0;
  ASSERT_EQ(NotesCreateIdTable(0, &table), 0);
  auto insert = [](void *context, const void *match, const void *) -> NotesStatus {
    // Only selected notes go into the table. NotesInsertId's status is passed back, so a failed
    // insert ends the search.
    if ((static_cast<const unsigned char *>(match)[50] & 0x01) == 0) return 0;
    return NotesInsertId(*static_cast<NotesHandle *>(context), U32(match, 16), nullptr);
  };
  std::string formula = Compile("SELECT Form = \"Memo\"");
  ASSERT_EQ(NotesSearchDatabase(db_, formula.data(), nullptr, 0, 1, nullptr, insert, &table, nullptr), 0);
  std::vector<NotesNoteId> ids;
  NotesNoteId id = 0;
  // The scan starts with first = 1 and then steps with 0 until it returns false.
  for (NotesBool first = 1; NotesScanIdTable(table, first, &id); first = 0) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<NotesNoteId>{a, c}));
  NotesFreeMemory(table);
}

TEST_F(ViewDb, ViewRowsAreSortedByKeyAndFoundByKey) {
  NotesNoteId beta = Add({{"Form", "Doc"}, {"Category", "beta"}});
  NotesNoteId alpha1 = Add({{"Form", "Doc"}, {"Category", "Alpha"}});
  NotesNoteId alpha2 = Add({{"Form", "Doc"}, {"Category", "alpha"}});
  Add({{"Form", "Other"}, {"Category", "alpha"}});
  NotesNoteId numbered = Add({{"Form", "Doc"}, {"#Amount", "5"}, {"Category", ""}});
  // The key is Category when it is set, otherwise the Amount number. Rows sort with the number key
  // first, then by text without regard to case, and equal keys keep creation order: numbered,
  // Alpha, alpha, beta.
  NotesNoteId view = AddView("By Category", "SELECT Form = \"Doc\"", "@If(Category = \"\"; Amount; Category)");

  NotesCollection collection = 0;
  NotesHandle viewNote = 9;
  // The view note handle comes back as 0 here, although it was preset to 9.
  ASSERT_EQ(NotesOpenView(db_, db_, view, 4, 0, &collection, &viewNote, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(viewNote, 0u);
  EXPECT_EQ(Ids(collection), (std::vector<NotesNoteId>{numbered, alpha1, alpha2, beta}));

  NotesCollectionPosition position{};
  uint32_t matches = 0;
  // Flag 2 asks for an exact key match, with case ignored. The two alpha rows run from index 1 up
  // to the exclusive end 3, and a read from that position stops at its end.
  ASSERT_EQ(NotesFindViewKey(collection, "ALPHA", 2, &position, &matches), 0);
  EXPECT_EQ(matches, 2u);
  EXPECT_EQ(position.index, 1u);
  EXPECT_EQ(position.end, 3u);
  EXPECT_EQ(Ids(collection, position), (std::vector<NotesNoteId>{alpha1, alpha2}));
  // A number key is found by its text form.
  ASSERT_EQ(NotesFindViewKey(collection, "5", 2, &position, &matches), 0);
  EXPECT_EQ(Ids(collection, position), (std::vector<NotesNoteId>{numbered}));

  EXPECT_EQ(NotesFindViewKey(collection, "gamma", 2, &position, &matches), NOTES_ERR_NOT_FOUND);
  EXPECT_EQ(matches, 0u);
  // A prefix is not an exact match, but flag 1 accepts it and finds the same two rows.
  EXPECT_EQ(NotesFindViewKey(collection, "alp", 2, &position, &matches), NOTES_ERR_NOT_FOUND);
  ASSERT_EQ(NotesFindViewKey(collection, "alp", 1, &position, &matches), 0);
  EXPECT_EQ(matches, 2u);

  // The snapshot stays until the view is updated.
  NotesNoteId alpha3 = Add({{"Form", "Doc"}, {"Category", "alpha"}});
  // The new note stays out of the rows until NotesUpdateView rebuilds them.
  ASSERT_EQ(NotesFindViewKey(collection, "alpha", 2, &position, &matches), 0);
  EXPECT_EQ(matches, 2u);
  ASSERT_EQ(NotesUpdateView(collection), 0);
  ASSERT_EQ(NotesFindViewKey(collection, "alpha", 2, &position, &matches), 0);
  EXPECT_EQ(matches, 3u);
  EXPECT_EQ(Ids(collection, position), (std::vector<NotesNoteId>{alpha1, alpha2, alpha3}));

  EXPECT_EQ(NotesCloseView(collection), 0);
  // After closing, the collection handle is invalid for every call, including a second close.
  EXPECT_EQ(NotesFindViewKey(collection, "alpha", 2, &position, &matches), NOTES_ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesCloseView(collection), NOTES_ERR_INVALID_HANDLE);
}

TEST_F(ViewDb, ReadingInBatchesSignalsWhatRemains) {
  std::vector<NotesNoteId> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(Add({{"Subject", "n" + std::to_string(i)}}));
  NotesNoteId view = AddView("Everything", "", "");
  NotesCollection collection = 0;
  ASSERT_EQ(NotesOpenView(db_, db_, view, 4, 0, &collection, nullptr, nullptr, nullptr, nullptr), 0);
  std::vector<uint32_t> batches;
  std::vector<std::string> entries = ReadAll(collection, {0, 0}, 0x0001, 2, &batches);
  // Five rows at two per call arrive as 2, 2 and 1, and the last batch lacks the more-rows signal.
  EXPECT_EQ(batches, (std::vector<uint32_t>{2, 2, 1}));
  ASSERT_EQ(entries.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(U32(entries[i].data()), ids[i]);

  // A view without keys cannot be searched by key.
  NotesCollectionPosition position{};
  EXPECT_EQ(NotesFindViewKey(collection, "n1", 2, &position, nullptr), NOTES_ERR_NOT_FOUND);

  // Skipping and the position's end.
  NotesCollectionPosition at{1, 3};
  NotesHandle buffer = 0;
  uint32_t count = 0;
  uint16_t signal = 0;
  // From index 1, skipping one row leaves row 2 as the only one before end 3. So one entry comes
  // back, no more-rows signal is set, and the position moves to 3.
  ASSERT_EQ(NotesReadViewEntries(collection, &at, 1, 1, 1, 10, 1, &buffer, nullptr, nullptr, &count, &signal), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(signal, 0);
  EXPECT_EQ(at.index, 3u);
  EXPECT_EQ(U32(NotesLockMemory(buffer)), ids[2]);
  NotesUnlockMemory(buffer);
  NotesFreeMemory(buffer);
  // At the position's end nothing is read and no buffer is returned.
  ASSERT_EQ(NotesReadViewEntries(collection, &at, 1, 0, 1, 10, 1, &buffer, nullptr, nullptr, &count, &signal), 0);
  EXPECT_EQ(buffer, 0u);
  EXPECT_EQ(count, 0u);
  NotesCloseView(collection);
}

TEST_F(ViewDb, ReadsStopAt65000Bytes) {
  const std::string big(3000, 'x');
  // Thirty summaries of over 3000 bytes each exceed 65,000 bytes, so the rows must span at least
  // two batches.
  for (int i = 0; i < 30; ++i) Add({{"Subject", big}});
  NotesNoteId view = AddView("Big", "", "");
  NotesCollection collection = 0;
  ASSERT_EQ(NotesOpenView(db_, db_, view, 4, 0, &collection, nullptr, nullptr, nullptr, nullptr), 0);
  std::vector<uint32_t> batches;
  std::vector<std::string> entries = ReadAll(collection, {0, 0}, 0x8005, 0xFFFFFFFF, &batches);
  EXPECT_EQ(entries.size(), 30u);
  ASSERT_GE(batches.size(), 2u);
  // Each summary starts after the 4-byte id and the 2-byte class.
  for (const std::string &entry : entries) EXPECT_EQ(SummaryText(entry.data() + 6, "Subject"), big);
  NotesCloseView(collection);
}

TEST_F(ViewDb, DesignCollectionListsDesignNotesWithSummaries) {
  Add({{"Subject", "a document"}});
  NotesNoteId form = Add({{"$TITLE", "Memo|M"}, {"$Comment", "Vortan AutoUpdate"}}, NOTES_CLASS_FORM);
  NotesNoteId view = AddView("Docs", "SELECT @All", "");
  Add({{"$TITLE", "profile"}}, NOTES_CLASS_DOCUMENT, "Prefs");
  NotesCollection collection = 0;
  // The design collection holds design notes only, here the form and the view in creation order.
  // The document and the profile are left out.
  ASSERT_EQ(NotesOpenView(db_, db_, NOTES_ID_DESIGN_COLLECTION, 4, 0, &collection, nullptr, nullptr, nullptr, nullptr), 0);
  // As AutoUpdateFromResourceDB reads it: the whole collection, mask 0x8005.
  std::vector<std::string> entries = ReadAll(collection, {0, 0}, 0x8005, 0xFFFFFFFF);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(U32(entries[0].data()), form);
  EXPECT_EQ(U16(entries[0].data(), 4), NOTES_CLASS_FORM);
  // Summary names are matched without regard to case.
  EXPECT_EQ(SummaryText(entries[0].data() + 6, "$title"), "Memo|M");
  EXPECT_EQ(SummaryText(entries[0].data() + 6, "$Comment"), "Vortan AutoUpdate");
  EXPECT_EQ(U32(entries[1].data()), view);
  EXPECT_EQ(U16(entries[1].data(), 4), NOTES_CLASS_VIEW);
  EXPECT_EQ(SummaryText(entries[1].data() + 6, "$Comment"), "(absent)");
  // The design collection is refreshed as RefreshDesignCollection does it.
  EXPECT_EQ(NotesUpdateView(collection), 0);
  NotesCloseView(collection);
}

TEST_F(ViewDb, BadViewsAreRefused) {
  NotesNoteId document = Add({{"Subject", "x"}});
  NotesCollection collection = 7;
  // An unknown id, or an id that is not a view, fails with NOTES_ERR_NOTE_NOT_FOUND, and the
  // collection output is reset to 0.
  EXPECT_EQ(NotesOpenView(db_, db_, 0x7770, 4, 0, &collection, nullptr, nullptr, nullptr, nullptr), NOTES_ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(collection, 0);
  EXPECT_EQ(NotesOpenView(db_, db_, document, 4, 0, &collection, nullptr, nullptr, nullptr, nullptr), NOTES_ERR_NOTE_NOT_FOUND);
  NotesNoteId broken = AddView("Broken", "SELECT @Nope", "", false);
  // A selection kept as source text is compiled when the view opens, so an unknown function or a
  // syntax error is reported by NotesOpenView.
  EXPECT_EQ(NotesOpenView(db_, db_, broken, 4, 0, &collection, nullptr, nullptr, nullptr, nullptr), NOTES_ERR_FORMULA_FUNCTION);
  NotesNoteId syntax = AddView("Syntax", "SELECT (", "", false);
  EXPECT_EQ(NotesOpenView(db_, db_, syntax, 4, 0, &collection, nullptr, nullptr, nullptr, nullptr), NOTES_ERR_FORMULA_SYNTAX);
  EXPECT_EQ(NotesOpenView(0, db_, syntax, 4, 0, &collection, nullptr, nullptr, nullptr, nullptr), NOTES_ERR_INVALID_HANDLE);
  EXPECT_EQ(collection, 0);
  // A selection kept as source text works like a compiled one.
  NotesNoteId text = AddView("Text", "SELECT Subject = \"x\"", "Subject", false);
  ASSERT_EQ(NotesOpenView(db_, db_, text, 4, 0, &collection, nullptr, nullptr, nullptr, nullptr), 0);
  uint32_t matches = 0;
  // The position may be null when only the match count is wanted.
  EXPECT_EQ(NotesFindViewKey(collection, "X", 2, nullptr, &matches), 0);
  EXPECT_EQ(matches, 1u);
  NotesCloseView(collection);
}

TEST_F(ViewDb, ViewOfOneDatabaseOverTheDocumentsOfAnother) {
  NotesNoteId view = AddView("Memos", "SELECT Form = \"Memo\"", "Subject");
  Add({{"Form", "Memo"}, {"Subject", "in the view database"}});
  std::string other = path_ + ".data.nsf";
  ASSERT_EQ(NotesStandInCreateDatabase(other.c_str(), "Data"), 0);
  NotesHandle data = 0;
  ASSERT_EQ(NotesOpenDatabase(other.c_str(), &data), 0);
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(data, &note), 0);
  NotesSetTextItem(note, "Form", "Memo", 0xFFFF);
  NotesSetTextItem(note, "Subject", "elsewhere", 0xFFFF);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesNoteId id = 0;
  NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  NotesCloseNote(note);
  NotesCollection collection = 0;
  // The view design comes from db_ and the documents from data, so only the data database's memo
  // becomes a row; the memo in db_ does not.
  ASSERT_EQ(NotesOpenView(db_, data, view, 4, 0, &collection, nullptr, nullptr, nullptr, nullptr), 0);
  // The rows stay readable, and can be retaken, after the caller's handles are closed.
  NotesCloseDatabase(data);
  EXPECT_EQ(Ids(collection), (std::vector<NotesNoteId>{id}));
  EXPECT_EQ(NotesUpdateView(collection), 0);
  uint32_t matches = 0;
  EXPECT_EQ(NotesFindViewKey(collection, "Elsewhere", 2, nullptr, &matches), 0);
  EXPECT_EQ(matches, 1u);
  NotesCloseView(collection);
}

TEST_F(ViewDb, SummaryBufferHoldsFirstSummaryItemOfEachName) {
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(db_, &note), 0);
  // Items appended with flag 4 enter the summary, and only the first Subject is kept. Body,
  // appended with flags 0, stays out, while the number and text setters' items do appear.
  NotesAppendItem(note, 4, "Subject", 7, NOTES_TYPE_TEXT, "first", 5);
  NotesAppendItem(note, 4, "Subject", 7, NOTES_TYPE_TEXT, "second", 6);
  NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, "\x85\x10", 2);
  NotesSetNumberItem(note, "Amount", 7);
  // Too big for what is left of the 32,000 bytes: left out, later items still kept.
  const std::string huge(31990, 'h');
  // After the earlier items, 31,990 bytes no longer fit under 32,000. Huge is skipped, while the
  // small Last item after it is still added.
  NotesAppendItem(note, 4, "Huge", 4, NOTES_TYPE_TEXT, huge.data(), static_cast<uint32_t>(huge.size()));
  NotesSetTextItem(note, "Last", "kept", 4);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesCloseNote(note);

  std::string seen;
  auto keep = [](void *context, const void *, const void *summary) -> NotesStatus {
    // The summary's first word is its total length, so the whole buffer is copied.
    static_cast<std::string *>(context)->assign(static_cast<const char *>(summary), U16(summary));
    return 0;
  };
  ASSERT_EQ(NotesSearchDatabase(db_, nullptr, nullptr, 0, 1, nullptr, keep, &seen, nullptr), 0);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_LE(seen.size(), 32000u);
  EXPECT_EQ(SummaryText(seen.data(), "subject"), "first");
  EXPECT_EQ(SummaryText(seen.data(), "Body"), "(absent)");
  EXPECT_EQ(SummaryText(seen.data(), "Amount"), "(type 768)");
  EXPECT_EQ(SummaryText(seen.data(), "Huge"), "(absent)");
  EXPECT_EQ(SummaryText(seen.data(), "Last"), "kept");
  const char *value = nullptr;
  uint16_t length = 0, type = 0;
  ASSERT_TRUE(NotesFindSummaryValue(seen.data(), "AMOUNT", &value, &length, &type));
  double amount = 0;
  ASSERT_EQ(length, 8);
  // The number's 8 bytes hold a double; they are copied out because the value need not be aligned.
  std::memcpy(&amount, value, 8);
  EXPECT_EQ(amount, 7.0);
  // A damaged buffer finds nothing.
  std::string damaged = seen;
  // Overwriting the length word with 10 makes the buffer shorter than its entries, and no value is
  // found.
  damaged[0] = 10;
  damaged[1] = 0;
  EXPECT_FALSE(NotesFindSummaryValue(damaged.data(), "Last", &value, &length, &type));
}

TEST_F(ViewDb, ViewMadeByNotesdbSelectsAndSorts) {
  NotesNoteId b = Add({{"Form", "Doc"}, {"Subject", "banana"}});
  Add({{"Form", "Other"}, {"Subject", "apple"}});
  NotesNoteId a = Add({{"Form", "Doc"}, {"Subject", "Apple"}});
  std::string out;
  // Runs the notesdb tool to create the view; the tool prints the new note id in hexadecimal.
  const std::string command = vortan_test::BinaryDir() + "/notesdb new-view " + path_ +
                              " 'By Subject' --select 'SELECT Form = \"Doc\"' --key '@LowerCase(Subject)'";
  ASSERT_EQ(vortan_test::RunCommand(command, &out), 0) << out;
  NotesNoteId view = static_cast<NotesNoteId>(std::stoul(out, nullptr, 16));
  NotesNoteId found = 0;
  // The view is found by title with the given flags string. Its key lowercases Subject, so Apple
  // sorts before banana and APPLE still finds one row.
  ASSERT_EQ(NotesFindDesignNote(db_, "By Subject", NOTES_CLASS_VIEW, "-G40n^", &found), 0);
  EXPECT_EQ(found, view);
  NotesCollection collection = 0;
  ASSERT_EQ(NotesOpenView(db_, db_, view, 4, 0, &collection, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Ids(collection), (std::vector<NotesNoteId>{a, b}));
  uint32_t matches = 0;
  EXPECT_EQ(NotesFindViewKey(collection, "APPLE", 2, nullptr, &matches), 0);
  EXPECT_EQ(matches, 1u);
  NotesCloseView(collection);
  // A formula that does not compile is refused by the tool.
  EXPECT_NE(vortan_test::RunCommand(vortan_test::BinaryDir() + "/notesdb new-view " + path_ +
                                        " Bad --select '@Nope' 2>&1",
                                    &out),
            0);
}

class Directory : public ::testing::Test {
 protected:
  // The directory database is built once per process behind a static flag, so later tests reuse
  // names.nsf as the first test left it.
  void SetUp() override {
    static bool made = false;
    if (made) return;
    made = true;
    ASSERT_EQ(NotesStandInCreateDatabase("names.nsf", "Directory"), 0);
    NotesHandle db = 0;
    ASSERT_EQ(NotesOpenDatabase("names.nsf", &db), 0);
    auto person = [&](const char *name, const char *address) {
      NotesHandle note = 0;
      NotesCreateNote(db, &note);
      NotesSetTextItem(note, "Form", "Person", 0xFFFF);
      NotesSetTextItem(note, "FullName", name, 0xFFFF);
      if (address != nullptr) NotesSetTextItem(note, "InternetAddress", address, 0xFFFF);
      NotesAppendTextListEntry(note, "Groups", "Staff", 5, 1);
      NotesAppendTextListEntry(note, "Groups", "Sales", 5, 1);
      EXPECT_EQ(NotesUpdateNote(note, 0), 0);
      NotesCloseNote(note);
    };
    person("Ann Example", "ann@example.com");
    person("Bob Sample", nullptr);
    NotesHandle view = 0;
    NotesCreateNote(db, &view);
    uint16_t noteClass = NOTES_CLASS_VIEW;
    NotesSetNoteInfo(view, NOTES_INFO_CLASS, &noteClass);
    // The title holds a name and, after '|', the alias $Users that LookUp's default view list
    // uses. The view is keyed on FullName.
    NotesSetTextItem(view, "$TITLE", "($Users)|$Users", 0xFFFF);
    NotesSetTextItem(view, "$Formula", "SELECT Form = \"Person\"", 0xFFFF);
    NotesAppendTextListEntry(view, "$KeyColumns", "FullName", 8, 1);
    EXPECT_EQ(NotesUpdateNote(view, 0), 0);
    NotesCloseNote(view);
    NotesCloseDatabase(db);
  }

  // Wraps NotesLookupNames for one name in the given views. views and items are runs of
  // NUL-terminated names, so the default view list is "$Users" with its terminator, and items
  // needs one terminator per name.
  static NotesStatus LookUp(const char *name, const std::string &items, uint16_t itemCount, NotesHandle *result,
                            const std::string &views = std::string("$Users\0", 7)) {
    std::string names = std::string(name) + '\0';
    return NotesLookupNames(nullptr, 0, 1, views.data(), 1, names.data(), itemCount, items.data(), result);
  }
};

TEST_F(Directory, FindsTheItemsOfTheFirstMatch) {
  NotesHandle result = 0;
  const std::string items("InternetAddress\0Groups\0Missing\0", 31);
  ASSERT_EQ(LookUp("ann example", items, 3, &result), 0);
  char buffer[256];
  // Each value call returns the length and NUL-terminates the text. The Groups text list is joined
  // with commas into "Staff,Sales".
  EXPECT_EQ(NotesGetLookupValue(result, 0, buffer, sizeof buffer), 15);
  EXPECT_STREQ(buffer, "ann@example.com");
  EXPECT_EQ(NotesGetLookupValue(result, 1, buffer, sizeof buffer), 11);
  EXPECT_STREQ(buffer, "Staff,Sales");
  // A missing item and an index past the requested items both give 0. A 4-byte buffer keeps three
  // characters and the NUL.
  EXPECT_EQ(NotesGetLookupValue(result, 2, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(NotesGetLookupValue(result, 9, buffer, sizeof buffer), 0);
  EXPECT_EQ(NotesGetLookupValue(result, 0, buffer, 4), 3);
  EXPECT_STREQ(buffer, "ann");
  EXPECT_EQ(NotesFreeMemory(result), 0);

  ASSERT_EQ(LookUp("Bob Sample", items, 1, &result), 0);
  // Bob has no InternetAddress, so his entry is found but the value is empty.
  EXPECT_EQ(NotesGetLookupValue(result, 0, buffer, sizeof buffer), 0);
  NotesFreeMemory(result);
}

TEST_F(Directory, FailuresOfTheLookUp) {
  NotesHandle result = 5;
  const std::string item("InternetAddress\0", 16);
  // An unmatched name fails with NOTES_ERR_NAME_NOT_FOUND and clears result, which was preset to
  // 5.
  EXPECT_EQ(LookUp("Nobody", item, 1, &result), NOTES_ERR_NAME_NOT_FOUND);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(LookUp("Ann Example", item, 1, &result, std::string("NoSuchView\0", 11)), NOTES_ERR_NOT_FOUND);
  // StandInNamesDatabase chooses the directory database. Pointing it at a missing file gives
  // NOTES_ERR_DB_NOT_FOUND, and clearing it restores names.nsf.
  NotesStandInSetIniText("StandInNamesDatabase", "missing.nsf");
  EXPECT_EQ(LookUp("Ann Example", item, 1, &result), NOTES_ERR_DB_NOT_FOUND);
  NotesStandInSetIniText("StandInNamesDatabase", nullptr);
  // A lookup over zero views is refused with NOTES_ERR_ARGUMENT.
  EXPECT_EQ(NotesLookupNames(nullptr, 0, 0, nullptr, 1, "x\0", 0, nullptr, &result), NOTES_ERR_ARGUMENT);
  char buffer[8] = "junk";
  // A zero result handle gives length 0.
  EXPECT_EQ(NotesGetLookupValue(0, 0, buffer, sizeof buffer), 0);
}

}  // namespace
