// Items: byte-exact round trips, look-ups and walks, limits, the text helpers,
// and the record walks over rich-text values and composite-data files.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "store_fixture.h"

using namespace store_test;

namespace {

// Builds 512 bytes that run through every byte value from 0 to 255 twice in ascending order, so a
// value carries embedded NULs and high bytes.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<char>(i & 0xFF));
  return bytes;
}

// Copies the bit pattern of v and emits its low 32 bits first, then its high 32 bits, each through
// Dword, giving the 8 bytes a number item stores.
std::string Double(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return Dword(static_cast<uint32_t>(bits)) + Dword(static_cast<uint32_t>(bits >> 32));
}

// Lays out a text list as a count word, then one length word per entry, then the entry bytes back
// to back with no separators; {"a", "", "c"} gives Word(3), Word(1), Word(0), Word(1) and then
// "ac".
std::string TextList(const std::vector<std::string> &entries) {
  std::string value = Word(static_cast<uint16_t>(entries.size()));
  for (const std::string &e : entries) value += Word(static_cast<uint16_t>(e.size()));
  for (const std::string &e : entries) value += e;
  return value;
}

// A failed conversion is recorded by EXPECT_EQ, but the zero-initialised time is still returned,
// so the caller goes on with it.
NotesTime Stamp(int year, int month, int day, int hour, int minute, int second) {
  NotesTimeParts parts{};
  parts.year = year;
  parts.month = month;
  parts.day = day;
  parts.hour = hour;
  parts.minute = minute;
  parts.second = second;
  NotesTime time{};
  EXPECT_EQ(NotesTimeFromParts(&parts, &time), 0);
  return time;
}

// Low dword first, then high dword, matching the order the time readers below expect.
std::string TimeBytes(NotesTime t) { return Dword(t.low) + Dword(t.high); }

// The list holds names that repeat in several cases, flags of 0xFFFF, an empty placeholder value,
// a 65533-byte value and a 255-byte name (both one short of the limits refused in
// LimitsAndBadArguments), and every item must come back in this order with the same bytes.
TEST(Items, RoundTripByteExactInOrder) {
  const std::vector<ItemData> items = {
      {"Subject", NOTES_TYPE_TEXT, 4, "Hello \x82t\xE9"},
      {"Body", NOTES_TYPE_COMPOSITE, 0, Word(0x0281) + Word(0) + AllBytes()},
      {"body", NOTES_TYPE_COMPOSITE, 0, Word(0x0281) + Word(1)},  // several items of one name
      {"Binary", 0x1234, 0xFFFF, AllBytes()},
      {"Placeholder", NOTES_TYPE_NONE, NOTES_ITEM_PLACEHOLDER, ""},
      {"MIME", NOTES_TYPE_MIME_PART, 3, std::string(1000, '\0') + "x"},
      {"Largest", NOTES_TYPE_TEXT, 0, std::string(65533, 'L')},
      {std::string(255, 'N'), NOTES_TYPE_NUMBER, 4, Double(-1.5)},
      {"Subject", NOTES_TYPE_TEXT, 0, "second of its name"},
  };
  std::string path = NewDatabase("roundtrip");
  NotesNoteId id = 0;
  {
    Db db(path);
    Note note;
    ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
    for (const ItemData &item : items) ASSERT_EQ(Append(note, item.name, item.type, item.value, item.flags), 0) << item;
    EXPECT_EQ(AllItems(note), items);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    // The id is read only after NotesUpdateNote has stored the note.
    id = NoteId(note);
  }
  Db db(path);
  Note note;
  ASSERT_EQ(NotesOpenNote(db, id, 0, &note.handle), 0);
  EXPECT_EQ(AllItems(note), items);
  // Saved again unchanged, still the same bytes.
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  Note again;
  ASSERT_EQ(NotesOpenNote(db, id, 0, &again.handle), 0);
  EXPECT_EQ(AllItems(again), items);
}

// Item names match without regard to case but over their full length, and a walk by name goes
// through matching items in the order they were appended, skipping others.
TEST(Items, FindWalkAndDelete) {
  Db db(NewDatabase("find"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(Append(note, "Body", NOTES_TYPE_COMPOSITE, "a1"), 0);
  ASSERT_EQ(Append(note, "Other", NOTES_TYPE_TEXT, "x"), 0);
  ASSERT_EQ(Append(note, "BODY", NOTES_TYPE_COMPOSITE, "b2"), 0);
  ASSERT_EQ(Append(note, "body", NOTES_TYPE_COMPOSITE, "c3"), 0);

  EXPECT_EQ(NotesFindItem(note, "bOdY", 4, nullptr, nullptr, nullptr, nullptr), 0);
  // "Bod" of length 3 is not a prefix match for "Body", so the look-up fails.
  EXPECT_EQ(NotesFindItem(note, "Bod", 3, nullptr, nullptr, nullptr, nullptr), NOTES_ERR_ITEM_NOT_FOUND);
  NotesBlockRef item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  std::vector<std::string> seen;
  NotesStatus status = NotesFindItem(note, "body", 4, &item, &type, &value, &length);
  NotesBlockRef second{};
  while (status == 0) {
    EXPECT_EQ(type, NOTES_TYPE_COMPOSITE);
    EXPECT_EQ(value.block, 0);
    // The value handed back starts with two bytes ahead of the appended data, hence substr(2).
    seen.push_back(Value(value, length).substr(2));
    // Keeps the reference to "BODY", the second match, so the walk can later resume from the place
    // of an item that has been deleted.
    if (seen.size() == 2) second = item;
    status = NotesFindNextItem(note, item, "body", 4, &item, &type, &value, &length);
  }
  EXPECT_EQ(status, NOTES_ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b2", "c3"}));

  // A value held locked survives the deletion of its item until the note closes.
  ASSERT_EQ(NotesFindItem(note, "body", 4, &item, nullptr, &value, &length), 0);
  // The value lives in a pool owned by the note: freeing it directly is refused with
  // NOTES_ERR_HANDLE_OWNED.
  const char *locked = static_cast<const char *>(NotesLockMemory(value.pool));
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(NotesFreeMemory(value.pool), NOTES_ERR_HANDLE_OWNED);
  // One deletion removes all three items of the name in any case, which is why deleting "Body"
  // again finds nothing.
  ASSERT_EQ(NotesDeleteItem(note, "BoDy", 4), 0);
  // The locked bytes still read "a1" after the deletion; the data starts at offset 2 past the two
  // leading bytes.
  EXPECT_EQ(std::string(locked + 2, 2), "a1");
  EXPECT_TRUE(NotesUnlockMemory(value.pool));
  EXPECT_EQ(NotesDeleteItem(note, "Body", 4), NOTES_ERR_ITEM_NOT_FOUND);
  // The walk goes on after a deleted item's place.
  ASSERT_EQ(Append(note, "Body", NOTES_TYPE_COMPOSITE, "d4"), 0);
  // The note now holds Other and the new Body; resuming after the deleted "BODY" finds the new
  // Body item with d4.
  ASSERT_EQ(NotesFindNextItem(note, second, "body", 4, nullptr, nullptr, &value, &length), 0);
  EXPECT_EQ(Value(value, length).substr(2), "d4");
  EXPECT_EQ(AllItems(note).size(), 2u);
  // So does the walk of every item.
  NotesBlockRef next{};
  char name[16] = {};
  // Walking every item from the deleted place yields the new Body, not Other, because Other came
  // before that place; the walk then ends after it.
  ASSERT_EQ(NotesStandInNextItem(note, second, &next, name, sizeof name, nullptr, nullptr, &value, &length), 0);
  EXPECT_STREQ(name, "Body");
  EXPECT_EQ(Value(value, length).substr(2), "d4");
  EXPECT_EQ(NotesStandInNextItem(note, next, &next, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
            NOTES_ERR_ITEM_NOT_FOUND);
}

// A long sequence of appends, replacements and deletions over a few names
// (in several cases), against a plain list of what the note must hold: the
// walk of every item, the look-ups of each name from the first item and
// from each one found, each item's flags, and the note as stored and opened
// again all agree with it at every step that checks them, while the note
// holds few slots and once it holds many.
TEST(Items, LookupsAndWalksFollowEveryReplacementAndDeletion) {
  // Runs 1500 pseudo-random steps over seven names.
  Db db(NewDatabase("churn"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  const std::vector<std::string> names = {"Body", "BODY", "body", "Other", "$Marker", "X1", "x1"};
  std::vector<ItemData> model;
  // Two names are the same item name when they have equal length and compare equal without regard
  // to case, the rule the look-ups in FindWalkAndDelete follow.
  const auto same = [](const std::string &a, const std::string &b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
  };
  // Checks the full item walk against the model, then for each name checks the chain of
  // NotesFindItem and NotesFindNextItem results, as value plus flags, against the model's
  // same-named items in order.
  const auto check = [&](int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    EXPECT_EQ(AllItems(note), model);
    for (const std::string &name : names) {
      std::vector<std::string> found;
      NotesBlockRef item{}, value{};
      uint16_t flags = 0;
      uint32_t length = 0;
      const auto size = static_cast<uint16_t>(name.size());
      NotesStatus status = NotesFindItem(note, name.c_str(), size, &item, nullptr, &value, &length);
      while (status == 0) {
        EXPECT_EQ(NotesStandInItemFlags(note, item, &flags), 0);
        // Each entry is recorded as value plus its flags, for example "v12/0", so a replaced or
        // appended item with the wrong flags is caught as well as one in the wrong place.
        found.push_back(Value(value, length).substr(2) + "/" + std::to_string(flags));
        status = NotesFindNextItem(note, item, name.c_str(), size, &item, nullptr, &value, &length);
      }
      EXPECT_EQ(status, NOTES_ERR_ITEM_NOT_FOUND);
      std::vector<std::string> expected;
      for (const ItemData &held : model) {
        if (same(held.name, name)) expected.push_back(held.value + "/" + std::to_string(held.flags));
      }
      EXPECT_EQ(found, expected) << name;
    }
  };
  uint32_t seed = 12345;
  // A fixed-seed linear congruential step, so every run performs the same sequence of operations;
  // the result takes bits from 16 up of the new seed, reduced modulo below.
  const auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  for (int step = 0; step < 1500; ++step) {
    const std::string &name = names[next(static_cast<uint32_t>(names.size()))];
    const std::string value = "v" + std::to_string(step);
    // Values 0 and 1 both append, so appends are about half of all steps, against a quarter each
    // for replace and delete.
    switch (next(4)) {
      case 0:
      case 1: {  // append
        // Appended items get either no flags or NOTES_ITEM_SUMMARY, at random.
        const uint16_t flags = static_cast<uint16_t>(next(2) == 0 ? 0 : NOTES_ITEM_SUMMARY);
        ASSERT_EQ(Append(note, name, NOTES_TYPE_TEXT, value, flags), 0);
        model.push_back(ItemData{name, NOTES_TYPE_TEXT, flags, value});
        break;
      }
      case 2:  // replace every item of the name by one at the end
        // NotesSetTextItem removes every item whose name matches in any case and appends one under
        // the name as given, with NOTES_ITEM_SUMMARY; the model mirrors exactly that.
        ASSERT_EQ(NotesSetTextItem(note, name.c_str(), value.c_str(), static_cast<uint16_t>(value.size())), 0);
        std::erase_if(model, [&](const ItemData &held) { return same(held.name, name); });
        model.push_back(ItemData{name, NOTES_TYPE_TEXT, NOTES_ITEM_SUMMARY, value});
        break;
      case 3: {  // delete every item of the name
        // Deleting a name the note does not hold must report NOTES_ERR_ITEM_NOT_FOUND, not
        // success.
        const bool held = std::any_of(model.begin(), model.end(), [&](const ItemData &i) { return same(i.name, name); });
        EXPECT_EQ(NotesDeleteItem(note, name.c_str(), static_cast<uint16_t>(name.size())),
                  held ? 0 : NOTES_ERR_ITEM_NOT_FOUND);
        std::erase_if(model, [&](const ItemData &i) { return same(i.name, name); });
        break;
      }
    }
    // Every step while the note holds few slots (looked for one by one),
    // then now and then (through the index by name).
    if (step < 60 || step % 50 == 0) check(step);
  }
  // A final check after the last step, since step 1500 itself is never reached by the loop's
  // condition.
  check(1500);
  // An item the note no longer holds has no flags; one of another note is
  // no argument here.
  ASSERT_EQ(Append(note, "Other", NOTES_TYPE_TEXT, "o"), 0);
  NotesBlockRef first{};
  ASSERT_EQ(NotesFindItem(note, "Other", 5, &first, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(NotesDeleteItem(note, "Other", 5), 0);
  std::erase_if(model, [&](const ItemData &i) { return same(i.name, "Other"); });
  uint16_t flags = 0;
  EXPECT_EQ(NotesStandInItemFlags(note, first, &flags), NOTES_ERR_ITEM_NOT_FOUND);
  // A reference whose pool is not this note's handle is refused as an argument, not looked up.
  EXPECT_EQ(NotesStandInItemFlags(note, NotesBlockRef{note.handle + 1, first.block}, &flags), NOTES_ERR_ARGUMENT);
  // Stored and opened again: the same items in the same order.
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  const NotesNoteId id = NoteId(note);
  // The note is closed and reopened into the same Note object, so check(1501) runs against the
  // stored copy.
  note.Close();
  ASSERT_EQ(NotesOpenNote(db, id, 0, &note.handle), 0);
  check(1501);
}

// Names up to 255 bytes and values up to 65533 bytes are accepted elsewhere; one more byte in
// either is refused, and no refused call may leave an item behind.
TEST(Items, LimitsAndBadArguments) {
  Db db(NewDatabase("limits"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  EXPECT_EQ(Append(note, std::string(256, 'n'), NOTES_TYPE_TEXT, "x"), NOTES_ERR_NAME_TOO_LONG);
  EXPECT_EQ(Append(note, "", NOTES_TYPE_TEXT, "x"), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(Append(note, "Big", NOTES_TYPE_TEXT, std::string(65534, 'x')), NOTES_ERR_ITEM_TOO_BIG);
  // A null value with a nonzero length is refused rather than read.
  EXPECT_EQ(NotesAppendItem(note, 0, "Null", 4, NOTES_TYPE_TEXT, nullptr, 5), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesSetTextItem(note, std::string(300, 'n').c_str(), "x", 1), NOTES_ERR_NAME_TOO_LONG);
  EXPECT_TRUE(AllItems(note).empty());

  // A value taken over from a block: the block's length must cover it.
  NotesHandle block = 0;
  // The block holds 10 bytes, of which only the first 4 are written.
  ASSERT_EQ(NotesAllocateMemory(0x8000, 10, &block), 0);
  char *data = static_cast<char *>(NotesLockMemory(block));
  std::memcpy(data, "\x01\x00\x81\x02", 4);
  NotesUnlockMemory(block);
  // Length 11 runs past the 10 allocated bytes; a start at offset 2 is refused as well, even
  // though 2 plus 4 fits inside the block.
  EXPECT_EQ(NotesAppendItemFromBlock(note, 0, "Body", 4, NotesBlockRef{block, 0}, 11, nullptr), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesAppendItemFromBlock(note, 0, "Body", 4, NotesBlockRef{block, 2}, 4, nullptr), NOTES_ERR_ARGUMENT);
  NotesBlockRef item{};
  // On success the item reference points into the note's own pool, and the block now belongs to
  // the note: freeing it or handing it over again is refused with NOTES_ERR_HANDLE_OWNED.
  ASSERT_EQ(NotesAppendItemFromBlock(note, 0, "Body", 4, NotesBlockRef{block, 0}, 4, &item), 0);
  EXPECT_EQ(item.pool, note.handle);
  EXPECT_EQ(NotesFreeMemory(block), NOTES_ERR_HANDLE_OWNED);
  EXPECT_EQ(NotesAppendItemFromBlock(note, 0, "Again", 5, NotesBlockRef{block, 0}, 4, nullptr), NOTES_ERR_HANDLE_OWNED);
  std::vector<ItemData> items = AllItems(note);
  ASSERT_EQ(items.size(), 1u);
  // The first two bytes of the block (01 00) are not part of the stored value; only 81 02 remain,
  // matching the two leading bytes seen on values elsewhere.
  EXPECT_EQ(items[0].value, std::string("\x81\x02", 2));
}

// Copying appends after any item of the same name already in the target and keeps the source's
// flags; a copy into the item's own note also appends.
TEST(Items, CopyItemToAnotherNote) {
  Db db(NewDatabase("copyitem"));
  Note a, b;
  ASSERT_EQ(NotesCreateNote(db, &a.handle), 0);
  ASSERT_EQ(NotesCreateNote(db, &b.handle), 0);
  ASSERT_EQ(Append(a, "$Fonts", NOTES_TYPE_COMPOSITE, "fonts", 3), 0);
  ASSERT_EQ(Append(b, "$Fonts", NOTES_TYPE_COMPOSITE, "mine"), 0);
  NotesBlockRef item{};
  ASSERT_EQ(NotesFindItem(a, "$Fonts", 6, &item, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(NotesCopyItemToNote(b, item), 0);
  ASSERT_EQ(NotesCopyItemToNote(a, item), 0);  // into its own note
  std::vector<ItemData> items = AllItems(b);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], (ItemData{"$Fonts", NOTES_TYPE_COMPOSITE, 3, "fonts"}));
  EXPECT_EQ(AllItems(a).size(), 2u);
  // Offset 99 in a's pool is not the start of an item, so the copy reports
  // NOTES_ERR_ITEM_NOT_FOUND.
  EXPECT_EQ(NotesCopyItemToNote(b, NotesBlockRef{a.handle, 99}), NOTES_ERR_ITEM_NOT_FOUND);
}

// One conversion case: a label for failure messages, the item type, its raw value bytes and the
// text NotesGetItemAsText must produce.
struct TextCase {
  const char *what;
  uint16_t type;
  std::string value;
  std::string text;
};

TEST(Items, GetItemAsTextByType) {
  // The expected time texts come from the library's own formatters, so the cases do not depend on
  // a date format.
  NotesTime t1 = Stamp(2024, 3, 1, 10, 20, 30), t2 = Stamp(2024, 3, 2, 0, 0, 0);
  char t1Text[80], t2Text[80], rangeText[163];
  NotesTimeToText(nullptr, nullptr, &t1, t1Text, sizeof t1Text, nullptr);
  NotesTimeToText(nullptr, nullptr, &t2, t2Text, sizeof t2Text, nullptr);
  NotesTimePair pair{t1, t2};
  NotesTimeRangeToText(nullptr, nullptr, &pair, rangeText, sizeof rangeText, nullptr);
  // The expected text is only "1.0", not the header line that follows it in the value.
  std::string rfc822 = Word(14) + Dword(10) + Word(3) + Word(12) + Word(2) + Word(5) + "1.0MIME-Version: 1.0\r\n";
  // Two word-form records whose lengths count header plus text (2+2+4+5 = 13 and 2+2+4+2 = 10),
  // the odd one padded with a NUL and separated by a byte-form 0x0281 record; the conversion joins
  // the texts with a newline.
  std::string rich = Word(0xFF85) + Word(13) + Dword(0) + "Hello" + std::string(1, '\0') + Word(0x0281) +
                     Word(0xFF85) + Word(10) + Dword(0) + "Yo";
  // List entries are joined by the separator passed in ('`'), so an empty entry shows as two
  // separators in a row; the time list with one time and one range gives the time, then the range
  // text.
  const std::vector<TextCase> cases = {
      {"text", NOTES_TYPE_TEXT, "plain", "plain"},
      {"text list", NOTES_TYPE_TEXT_LIST, TextList({"a", "", "c"}), "a``c"},
      {"number", NOTES_TYPE_NUMBER, Double(1e6), "1e+06"},
      {"number 2", NOTES_TYPE_NUMBER, Double(-0.125), "-0.125"},
      {"number list", NOTES_TYPE_NUMBER_LIST, Word(2) + Word(0) + Double(1) + Double(2.5), "1`2.5"},
      {"time", NOTES_TYPE_TIME, TimeBytes(t1), t1Text},
      {"time list", NOTES_TYPE_TIME_LIST, Word(1) + Word(1) + TimeBytes(t2) + TimeBytes(t1) + TimeBytes(t2),
       std::string(t2Text) + "`" + rangeText},
      {"rfc822", NOTES_TYPE_RFC822_TEXT, rfc822, "1.0"},
      {"rich text", NOTES_TYPE_COMPOSITE, rich, "Hello\nYo"},
      {"formula", NOTES_TYPE_FORMULA, "NFv1" + Word(8) + "@Now + 1", "@Now + 1"},
      {"object", NOTES_TYPE_OBJECT, std::string(40, '\0'), ""},
      // Truncated or damaged values give nothing, never bytes past their end.
      {"short text list", NOTES_TYPE_TEXT_LIST, Word(5) + Word(3) + "ab", ""},
      {"short number", NOTES_TYPE_NUMBER, "abcd", ""},
      {"short number list", NOTES_TYPE_NUMBER_LIST, Word(9) + Word(0) + Double(1), ""},
      {"short time list", NOTES_TYPE_TIME_LIST, Word(0) + Word(3) + TimeBytes(t1), ""},
      {"short rfc822", NOTES_TYPE_RFC822_TEXT, Word(14) + Dword(0) + Word(200) + Word(0) + Word(0) + Word(0) + "x", ""},
      {"short formula", NOTES_TYPE_FORMULA, "NFv1" + Word(100) + "@Now", ""},
      {"damaged rich text", NOTES_TYPE_COMPOSITE, Word(0xFF85) + Word(200) + "abc", ""},
  };
  Db db(NewDatabase("astext"));
  for (const TextCase &c : cases) {
    Note note;
    ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
    ASSERT_EQ(Append(note, "Item", c.type, c.value), 0);
    char buffer[512];
    // The lower-case "item" still finds "Item"; the returned length must also equal strlen, so the
    // output is always NUL-terminated.
    uint16_t length = NotesGetItemAsText(note, "item", buffer, sizeof buffer, '`');
    EXPECT_EQ(std::string(buffer, length), c.text) << c.what;
    EXPECT_EQ(std::strlen(buffer), length) << c.what;
  }
}

// Text is cut only at whole characters, and the terminating NUL counts against the capacity.
TEST(Items, TextOutputsRespectCapacityAndCharacters) {
  Db db(NewDatabase("capacity"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  // "ab" then a 2-byte LMBCS character (group 01) then "c".
  ASSERT_EQ(NotesSetTextItem(note, "T", "ab\x01\x07" "c", 5), 0);
  char buffer[8];
  std::memset(buffer, 'Z', sizeof buffer);
  // With capacity 4, "ab" plus the 2-byte character would need 5 bytes with the NUL, so the output
  // stops at "ab" and buffer[3] is never written.
  EXPECT_EQ(NotesGetTextItem(note, "T", buffer, 4), 2);  // the 2-byte character does not fit whole
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(buffer[3], 'Z');
  // Capacity 5 fits the two characters and the NUL, giving length 4.
  EXPECT_EQ(NotesGetItemAsText(note, "T", buffer, 5, ';'), 4);
  EXPECT_EQ(NotesGetItemAsText(note, "T", buffer, 0, ';'), 0);
  // A missing item still leaves an empty, terminated string.
  EXPECT_EQ(NotesGetItemAsText(note, "Missing", buffer, sizeof buffer, ';'), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(Items, TextNumberAndTimeHelpers) {
  Db db(NewDatabase("helpers"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(Append(note, "Form", NOTES_TYPE_TEXT, "old1"), 0);
  ASSERT_EQ(Append(note, "Form", NOTES_TYPE_TEXT, "old2"), 0);
  // A length of 0xFFFF takes the text up to its NUL ("Memo", 4 bytes); both Form items are
  // replaced by one item under the name "form", with NOTES_ITEM_SUMMARY.
  ASSERT_EQ(NotesSetTextItem(note, "form", "Memo", 0xFFFF), 0);
  std::vector<ItemData> items = AllItems(note);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], (ItemData{"form", NOTES_TYPE_TEXT, NOTES_ITEM_SUMMARY, "Memo"}));
  // A null text of length 0 makes an empty item, read back below as length 0.
  ASSERT_EQ(NotesSetTextItem(note, "Empty", nullptr, 0), 0);

  char buffer[32];
  EXPECT_EQ(NotesGetTextItem(note, "Form", buffer, sizeof buffer), 4);
  EXPECT_EQ(NotesGetTextItem(note, "Empty", buffer, sizeof buffer), 0);

  ASSERT_EQ(NotesSetNumberItem(note, "$FileSize", 1234.5), 0);
  // A number item yields 0 from the text reader instead of converted text.
  EXPECT_EQ(NotesGetTextItem(note, "$FileSize", buffer, sizeof buffer), 0);  // not text
  EXPECT_EQ(AllItems(note).back(), (ItemData{"$FileSize", NOTES_TYPE_NUMBER, 4, Double(1234.5)}));

  NotesTime t = Stamp(2020, 2, 29, 23, 59, 59), got{};
  ASSERT_EQ(NotesSetTimeItem(note, "$FileModDT", &t), 0);
  // The time reader returns 1 when it found a time and 0 for an item of another type or a missing
  // one; the look-up ignores case.
  ASSERT_EQ(NotesGetTimeItem(note, "$filemoddt", &got), 1);
  EXPECT_EQ(got.low, t.low);
  EXPECT_EQ(got.high, t.high);
  EXPECT_EQ(NotesGetTimeItem(note, "Form", &got), 0);
  EXPECT_EQ(NotesGetTimeItem(note, "Missing", &got), 0);
  // From a time list the reader takes its first entry.
  ASSERT_EQ(Append(note, "Times", NOTES_TYPE_TIME_LIST, Word(1) + Word(0) + TimeBytes(t)), 0);
  EXPECT_EQ(NotesGetTimeItem(note, "Times", &got), 1);
  EXPECT_EQ(got.high, t.high);
}

TEST(Items, TextListEntries) {
  Db db(NewDatabase("lists"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesAppendTextListEntry(note, "$Fields", "Body", 4, 0), 0);
  ASSERT_EQ(NotesAppendTextListEntry(note, "$Fields", "Subject", 7, 0), 0);
  // With the last argument 0 an entry already in the list is not added again; with 1 it is, so the
  // list ends with three entries.
  ASSERT_EQ(NotesAppendTextListEntry(note, "$Fields", "Body", 4, 0), 0);  // present: not added again
  ASSERT_EQ(NotesAppendTextListEntry(note, "$Fields", "Body", 4, 1), 0);
  EXPECT_EQ(NotesCountTextListItem(note, "$FIELDS"), 3);
  char buffer[32];
  EXPECT_EQ(NotesGetTextListItemEntry(note, "$Fields", 1, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "Subject");
  // Index 3 is past the last entry, so nothing is copied.
  EXPECT_EQ(NotesGetTextListItemEntry(note, "$Fields", 3, buffer, sizeof buffer), 0);
  EXPECT_EQ(AllItems(note)[0], (ItemData{"$Fields", NOTES_TYPE_TEXT_LIST, 4, TextList({"Body", "Subject", "Body"})}));

  // A text item becomes a one-entry list first; other types get a new list item.
  ASSERT_EQ(NotesSetTextItem(note, "Keys", "one", 3), 0);
  // A plain text item counts as no list until an append turns it into one.
  EXPECT_EQ(NotesCountTextListItem(note, "Keys"), 0);
  ASSERT_EQ(NotesAppendTextListEntry(note, "Keys", "two", 3, 1), 0);
  EXPECT_EQ(NotesCountTextListItem(note, "Keys"), 2);
  ASSERT_EQ(NotesSetNumberItem(note, "Num", 1), 0);
  // The number item stays, and a separate text list item of the same name is appended, so the note
  // holds $Fields, Keys, Num and the new list.
  ASSERT_EQ(NotesAppendTextListEntry(note, "Num", "x", 1, 1), 0);
  EXPECT_EQ(AllItems(note).size(), 4u);

  // A list that would pass the value limit refuses the entry and stays as it was.
  std::string big(30000, 'b');
  // Two 30000-byte entries make 2 + 2×2 + 60000 = 60006 bytes, under the limit; a third would
  // reach 90008.
  ASSERT_EQ(NotesAppendTextListEntry(note, "Big", big.data(), 30000, 1), 0);
  ASSERT_EQ(NotesAppendTextListEntry(note, "Big", big.data(), 30000, 1), 0);
  EXPECT_EQ(NotesAppendTextListEntry(note, "Big", big.data(), 30000, 1), NOTES_ERR_ITEM_TOO_BIG);
  EXPECT_EQ(NotesCountTextListItem(note, "Big"), 2);

  // A truncated list value is counted as no list.
  ASSERT_EQ(Append(note, "Short", NOTES_TYPE_TEXT_LIST, Word(4) + Word(10)), 0);
  EXPECT_EQ(NotesCountTextListItem(note, "Short"), 0);
  EXPECT_EQ(NotesGetTextListItemEntry(note, "Short", 0, buffer, sizeof buffer), 0);
  EXPECT_EQ(NotesAppendTextListEntry(note, "Short", "x", 1, 1), NOTES_ERR_ARGUMENT);
}

// ---- Record walks ----

struct Seen {
  // Each record seen, as signature and length.
  std::vector<std::pair<uint16_t, uint32_t>> records;
  // When set, offsets are taken relative to this pointer, the locked start of the value's pool.
  const char *base = nullptr;
  std::vector<size_t> offsets;
  // Zero means never stop; otherwise the callback stops the walk once it has seen this many
  // records.
  size_t stopAfter = 0;
};

NotesStatus Collect(const char *record, uint16_t signature, uint32_t length, void *context) {
  auto *seen = static_cast<Seen *>(context);
  seen->records.emplace_back(signature, length);
  if (seen->base != nullptr) seen->offsets.push_back(static_cast<size_t>(record - seen->base));
  // A nonzero return ends the walk, and NotesEnumerateRecords hands that status back unchanged.
  if (seen->stopAfter != 0 && seen->records.size() == seen->stopAfter) return 1234;
  return 0;
}

// Byte form 0x81 (length 3, padded), word form 0xFF85, long form 0x00A3.
const std::string kRecords = Word(0x0381) + std::string("x") + std::string(1, '\0') + Word(0xFF85) + Word(8) +
                             Dword(0) + Word(0x00A3) + Dword(8) + Word(0);

// The walk hands out pointers into the value itself, checked by their offsets from the locked pool
// start.
TEST(Records, WalksTheThreeHeaderFormsInPlace) {
  Db db(NewDatabase("records"));
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(Append(note, "Body", NOTES_TYPE_COMPOSITE, kRecords), 0);
  NotesBlockRef value{};
  uint32_t length = 0;
  ASSERT_EQ(NotesFindItem(note, "Body", 4, nullptr, nullptr, &value, &length), 0);
  Seen seen;
  seen.base = static_cast<const char *>(NotesLockMemory(value.pool));
  ASSERT_EQ(NotesEnumerateRecords(value, length, Collect, &seen), 0);
  NotesUnlockMemory(value.pool);
  using R = std::pair<uint16_t, uint32_t>;
  // The byte form reports only its low byte (0x81) as signature, with its high byte (3) as length:
  // 2 header bytes plus "x", padded to 4.
  EXPECT_EQ(seen.records, (std::vector<R>{{0x81, 3}, {0xFF85, 8}, {0x00A3, 8}}));
  // Offsets count the value's two leading bytes: the first record starts at 2, the next at 2+4 =
  // 6, the last at 6+8 = 14.
  EXPECT_EQ(seen.offsets, (std::vector<size_t>{2, 6, 14}));

  Seen stopped;
  stopped.stopAfter = 2;
  EXPECT_EQ(NotesEnumerateRecords(value, length, Collect, &stopped), 1234);
  EXPECT_EQ(stopped.records.size(), 2u);

  ASSERT_EQ(Append(note, "Text", NOTES_TYPE_TEXT, "abc"), 0);
  ASSERT_EQ(NotesFindItem(note, "Text", 4, nullptr, nullptr, &value, &length), 0);
  // A text value is refused as not rich text, and a length past the value is refused as an
  // argument.
  EXPECT_EQ(NotesEnumerateRecords(value, length, Collect, &seen), NOTES_ERR_NOT_RICH_TEXT);
  EXPECT_EQ(NotesEnumerateRecords(value, length + 100, Collect, &seen), NOTES_ERR_ARGUMENT);
}

TEST(Records, DamagedRecordsAreErrorsWithTheirOffsetLogged) {
  struct Case {
    const char *what;
    std::string records;
    size_t good;    // records delivered before the damage
    size_t offset;  // logged offset of the damaged header in the value
  };
  // Offsets count the value's two leading bytes: kRecords takes 20 bytes, so the added header sits
  // at 22; after a 2-byte byte-form record the next header sits at 4.
  const std::vector<Case> cases = {
      {"zero length word form", kRecords + Word(0xFF85) + Word(0), 3, 22},
      {"past the end", Word(0x0281) + Word(0xFF85) + Word(100) + Dword(0), 1, 4},
      {"long form past the end", Word(0x00A3) + Dword(0xFFFFFFF0u), 0, 2},
      {"shorter than its header", Word(0xFF85) + Word(2), 0, 2},
      {"one stray byte", Word(0x0281) + std::string(1, 'z'), 1, 4},
      {"zero signature", Word(0x0000) + Dword(6), 0, 2},
  };
  Db db(NewDatabase("damaged"));
  for (const Case &c : cases) {
    Note note;
    ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
    ASSERT_EQ(Append(note, "Body", NOTES_TYPE_COMPOSITE, c.records), 0);
    NotesBlockRef value{};
    uint32_t length = 0;
    ASSERT_EQ(NotesFindItem(note, "Body", 4, nullptr, nullptr, &value, &length), 0);
    Seen seen;
    LogCapture log;
    EXPECT_EQ(NotesEnumerateRecords(value, length, Collect, &seen), NOTES_ERR_RECORD_DAMAGED) << c.what;
    EXPECT_EQ(seen.records.size(), c.good) << c.what;
    // Each damaged case must name the offset of the bad header in the log, after delivering every
    // good record before it.
    EXPECT_TRUE(log.Contains("offset " + std::to_string(c.offset))) << c.what;
  }
}

TEST(Records, CompositeDataFiles) {
  std::string dir = vortan_test::MakeTempFolder("cdfiles");
  // A file starts with a one-word marker, Word(1), followed by the records; Word(2) or a file too
  // short for the marker is a format error.
  vortan_test::WriteFile(dir + "/good.cd", Word(1) + kRecords);
  vortan_test::WriteFile(dir + "/notcd.cd", Word(2) + kRecords);
  vortan_test::WriteFile(dir + "/short.cd", std::string(1, '\x01'));
  vortan_test::WriteFile(dir + "/cut.cd", Word(1) + kRecords.substr(0, kRecords.size() - 3));
  Seen seen;
  ASSERT_EQ(NotesEnumerateFileRecords((dir + "/good.cd").c_str(), Collect, &seen), 0);
  EXPECT_EQ(seen.records.size(), 3u);
  std::string backslashed = dir + "\\good.cd";
  // A path with a backslash separator is opened as well.
  EXPECT_EQ(NotesEnumerateFileRecords(backslashed.c_str(), Collect, &seen), 0);
  EXPECT_EQ(NotesEnumerateFileRecords((dir + "/notcd.cd").c_str(), Collect, &seen), NOTES_ERR_CDFILE_FORMAT);
  EXPECT_EQ(NotesEnumerateFileRecords((dir + "/short.cd").c_str(), Collect, &seen), NOTES_ERR_CDFILE_FORMAT);
  EXPECT_EQ(NotesEnumerateFileRecords((dir + "/missing.cd").c_str(), Collect, &seen), NOTES_ERR_FILE_OPEN);
  LogCapture log;
  Seen cut;
  // Three bytes short, the long-form record at offset 14 (the marker word takes the place of the
  // value's two leading bytes) runs past the end, after the first two records were delivered.
  EXPECT_EQ(NotesEnumerateFileRecords((dir + "/cut.cd").c_str(), Collect, &cut), NOTES_ERR_RECORD_DAMAGED);
  EXPECT_EQ(cut.records.size(), 2u);
  EXPECT_TRUE(log.Contains("offset 14"));
}

}  // namespace
