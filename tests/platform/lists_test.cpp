#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "notes_standin.h"

namespace {

using corvel::ReadU16;
using corvel::ReadU32;

// Reads entry index from a list at list. When prefix is 1 the pointer is at the type word, and
// when it is 0 it is at the count. A nonzero status fails the test, and a null text pointer gives
// an empty string.
std::string Entry(const void *list, NotesBool prefix, uint16_t index) {
  const char *text = nullptr;
  uint16_t length = 0;
  EXPECT_EQ(NotesGetListEntry(list, prefix, index, &text, &length), 0);
  return text != nullptr ? std::string(text, length) : std::string();
}

TEST(TextList, LayoutAndEntries) {
  NotesHandle list = 0;
  ASSERT_EQ(NotesCreateTextList(&list), 0);
  // The list stays locked for most of the test so its address can be compared after entries are
  // added.
  const char *locked = static_cast<const char *>(NotesLockMemory(list));
  ASSERT_NE(locked, nullptr);
  // A fresh list starts with the NOTES_TYPE_TEXT_LIST word and holds no entries.
  EXPECT_EQ(ReadU16(locked, 0), NOTES_TYPE_TEXT_LIST);
  EXPECT_EQ(NotesCountListValueEntries(locked, 1), 0);

  // Entries are added to the locked list; its address stays.
  const std::vector<std::string> texts = {"alpha", "", "gamma delta", std::string("nul\0inside", 10)};
  for (const std::string &t : texts)
    ASSERT_EQ(NotesAddListEntry(list, t.data(), static_cast<uint16_t>(t.size())), 0);
  // Adding while locked must not move the block: a second lock gives the same pointer, and its
  // unlock returns 1, leaving the first lock held.
  EXPECT_EQ(NotesLockMemory(list), locked);
  EXPECT_EQ(NotesUnlockMemory(list), 1);

  EXPECT_EQ(NotesCountListValueEntries(locked, 1), texts.size());
  for (uint16_t i = 0; i < texts.size(); ++i) EXPECT_EQ(Entry(locked, 1, i), texts[i]);
  // The same list read without its type word.
  EXPECT_EQ(NotesCountListValueEntries(locked + 2, 0), texts.size());
  EXPECT_EQ(Entry(locked + 2, 0, 2), "gamma delta");
  // WORD count, WORD lengths, then the texts back to back.
  EXPECT_EQ(ReadU16(locked, 4), 5);
  EXPECT_EQ(ReadU16(locked, 6), 0);
  EXPECT_EQ(std::string(locked + 12, 5), "alpha");

  const char *text = nullptr;
  uint16_t length = 0;
  // Index 4 is one past the last of the four entries.
  EXPECT_EQ(NotesGetListEntry(locked, 1, 4, &text, &length), NOTES_ERR_LIST_INDEX);
  EXPECT_EQ(NotesGetListEntry(nullptr, 1, 0, &text, &length), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesCountListValueEntries(nullptr, 1), 0);
  // Null outputs are allowed when only the status is wanted.
  EXPECT_EQ(NotesGetListEntry(locked, 1, 0, nullptr, nullptr), 0);

  // An entry taken from the list itself is copied before the texts move.
  ASSERT_EQ(NotesGetListEntry(locked, 1, 0, &text, &length), 0);
  ASSERT_EQ(NotesAddListEntry(list, text, length), 0);
  // The new entry 4 and entry 0 both read "alpha", so growing the lengths table and shifting the
  // texts kept both intact.
  EXPECT_EQ(Entry(locked, 1, 4), "alpha");
  EXPECT_EQ(Entry(locked, 1, 0), "alpha");

  EXPECT_EQ(NotesUnlockMemory(list), 1);
  EXPECT_EQ(NotesFreeMemory(list), 0);
}

TEST(TextList, FullListRefusesFurtherEntries) {
  NotesHandle list = 0;
  ASSERT_EQ(NotesCreateTextList(&list), 0);
  const std::string entry(998, 'x');  // 1,000 bytes with its length word
  int added = 0;
  NotesStatus status = 0;
  while ((status = NotesAddListEntry(list, entry.data(), static_cast<uint16_t>(entry.size()))) == 0) ++added;
  EXPECT_EQ(status, NOTES_ERR_LIST_FULL);
  // 4 bytes of type word and count, then 64 entries of 1,000 bytes fit in 65,000.
  EXPECT_EQ(added, 64);
  // A short entry still fits into what is left.
  EXPECT_EQ(NotesAddListEntry(list, "tail", 4), 0);
  const char *locked = static_cast<const char *>(NotesLockMemory(list));
  EXPECT_EQ(NotesCountListValueEntries(locked, 1), 65);
  EXPECT_EQ(Entry(locked, 1, 64), "tail");
  EXPECT_EQ(Entry(locked, 1, 63), entry);
  NotesUnlockMemory(list);
  // 64,010 bytes used: an entry of 988 bytes fills the list to exactly 65,000.
  EXPECT_EQ(NotesAddListEntry(list, entry.data(), 989), NOTES_ERR_LIST_FULL);
  EXPECT_EQ(NotesAddListEntry(list, entry.data(), 988), 0);
  // Once the list is full, even an empty entry is refused, because its length word alone needs 2
  // bytes.
  EXPECT_EQ(NotesAddListEntry(list, "", 0), NOTES_ERR_LIST_FULL);
  EXPECT_EQ(NotesFreeMemory(list), 0);
}

TEST(TextList, Misuse) {
  EXPECT_EQ(NotesCreateTextList(nullptr), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesAddListEntry(0, "a", 1), NOTES_ERR_INVALID_HANDLE);
  NotesHandle block = 0;
  ASSERT_EQ(NotesAllocateBlock(0, 100, &block), 0);
  // A block handle is the wrong family and counts as an invalid handle, while a memory handle that
  // merely holds no list is an argument error.
  EXPECT_EQ(NotesAddListEntry(block, "a", 1), NOTES_ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesFreeBlock(block), 0);
  // A memory block that does not hold a text list.
  NotesHandle memory = 0;
  ASSERT_EQ(NotesAllocateMemory(0, 100, &memory), 0);
  EXPECT_EQ(NotesAddListEntry(memory, "a", 1), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesFreeMemory(memory), 0);
  NotesHandle list = 0;
  ASSERT_EQ(NotesCreateTextList(&list), 0);
  EXPECT_EQ(NotesAddListEntry(list, nullptr, 3), NOTES_ERR_ARGUMENT);
  // A null text is accepted when the length is 0, since no bytes are read.
  EXPECT_EQ(NotesAddListEntry(list, nullptr, 0), 0);
  EXPECT_EQ(NotesFreeMemory(list), 0);
  // After the free, the handle is dead for list calls too.
  EXPECT_EQ(NotesAddListEntry(list, "a", 1), NOTES_ERR_INVALID_HANDLE);
}

// Collects every id by starting a scan with first = 1 and continuing with 0 until NotesScanIdTable
// returns 0. The restart means it returns the whole table even after a partial scan.
std::vector<NotesNoteId> Scan(NotesHandle table) {
  std::vector<NotesNoteId> ids;
  NotesNoteId id = 0;
  for (NotesBool more = NotesScanIdTable(table, 1, &id); more; more = NotesScanIdTable(table, 0, &id))
    ids.push_back(id);
  return ids;
}

TEST(IdTable, SetInAscendingOrder) {
  NotesHandle table = 0;
  ASSERT_EQ(NotesCreateIdTable(0, &table), 0);
  EXPECT_TRUE(Scan(table).empty());

  std::mt19937 random(7);
  std::set<NotesNoteId> expected;
  for (int i = 0; i < 2000; ++i) {
    // Ids are multiples of 4 from 4 to 20,000, so 2,000 draws repeat some and exercise duplicate
    // inserts. The first draw is replaced by the largest 4-aligned 32-bit id to test the top of
    // the range.
    NotesNoteId id = (random() % 5000) * 4 + 4;
    if (i == 0) id = 0xFFFFFFFCu;
    // 9 is neither 0 nor 1, so the check sees that inserted is written on every call.
    NotesBool inserted = 9;
    ASSERT_EQ(NotesInsertId(table, id, &inserted), 0);
    // inserted must be 1 exactly when std::set also reports the id as new.
    EXPECT_EQ(inserted, expected.insert(id).second ? 1 : 0);
  }
  std::vector<NotesNoteId> scanned = Scan(table);
  EXPECT_EQ(scanned, std::vector<NotesNoteId>(expected.begin(), expected.end()));
  // After the scan has ended, a continue call returns 0 again and accepts a null id pointer.
  EXPECT_EQ(NotesScanIdTable(table, 0, nullptr), 0);  // still at the end

  // Layout when locked: count, scan position, ids ascending.
  const char *locked = static_cast<const char *>(NotesLockMemory(table));
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(ReadU32(locked, 0), expected.size());
  EXPECT_EQ(ReadU32(locked, 8), *expected.begin());
  EXPECT_EQ(ReadU32(locked, 8 + 4 * (expected.size() - 1)), 0xFFFFFFFCu);
  EXPECT_EQ(NotesUnlockMemory(table), 1);
  EXPECT_EQ(NotesFreeMemory(table), 0);
}

TEST(IdTable, InsertDuringScanGivesEveryIdOnce) {
  NotesHandle table = 0;
  ASSERT_EQ(NotesCreateIdTable(0, &table), 0);
  for (NotesNoteId id : {20u, 40u, 60u}) ASSERT_EQ(NotesInsertId(table, id, nullptr), 0);
  NotesNoteId id = 0;
  ASSERT_EQ(NotesScanIdTable(table, 1, &id), 1);
  EXPECT_EQ(id, 20u);
  ASSERT_EQ(NotesScanIdTable(table, 0, &id), 1);
  EXPECT_EQ(id, 40u);
  // 20 and 40 have been returned. 8 sorts before the position and is not returned, while 50 sorts
  // after it and comes next, so the rest of the scan is 50 and 60.
  ASSERT_EQ(NotesInsertId(table, 8, nullptr), 0);   // before the position
  ASSERT_EQ(NotesInsertId(table, 50, nullptr), 0);  // after it
  std::vector<NotesNoteId> rest;
  while (NotesScanIdTable(table, 0, &id)) rest.push_back(id);
  EXPECT_EQ(rest, (std::vector<NotesNoteId>{50, 60}));
  EXPECT_EQ(Scan(table), (std::vector<NotesNoteId>{8, 20, 40, 50, 60}));
  EXPECT_EQ(NotesFreeMemory(table), 0);
}

TEST(IdTable, GrowsOnlyWhileUnlocked) {
  NotesHandle table = 0;
  ASSERT_EQ(NotesCreateIdTable(0, &table), 0);
  // Holding this lock pins the block, so inserts must fail with NOTES_ERR_NO_MEMORY once the first
  // capacity is used, rather than move the table.
  const char *locked = static_cast<const char *>(NotesLockMemory(table));
  NotesStatus status = 0;
  NotesNoteId id = 4;
  // The loop stops with id at the first refused id, or at 40,000.
  for (; id < 40000 && (status = NotesInsertId(table, id, nullptr)) == 0; id += 4) {
  }
  EXPECT_EQ(status, NOTES_ERR_NO_MEMORY);
  EXPECT_EQ(NotesLockMemory(table), locked);
  // Two unlocks match the lock above and the check lock just before.
  NotesUnlockMemory(table);
  NotesUnlockMemory(table);
  // Unlocked, the table can grow and the refused id goes in; ids 4 to id in steps of 4 make id / 4
  // entries.
  EXPECT_EQ(NotesInsertId(table, id, nullptr), 0);
  EXPECT_EQ(Scan(table).size(), id / 4);
  EXPECT_EQ(NotesFreeMemory(table), 0);
}

TEST(IdTable, Misuse) {
  EXPECT_EQ(NotesCreateIdTable(0, nullptr), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesInsertId(0, 4, nullptr), NOTES_ERR_INVALID_HANDLE);
  // Scanning a null handle returns 0, meaning no id.
  EXPECT_EQ(NotesScanIdTable(0, 1, nullptr), 0);
  NotesHandle block = 0;
  ASSERT_EQ(NotesAllocateBlock(0, 64, &block), 0);
  EXPECT_EQ(NotesInsertId(block, 4, nullptr), NOTES_ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesFreeBlock(block), 0);
  // A block too small for the header, and one whose count says more than it holds.
  NotesHandle memory = 0;
  ASSERT_EQ(NotesAllocateMemory(0, 4, &memory), 0);
  // 4 bytes cannot hold the 8-byte header.
  EXPECT_EQ(NotesInsertId(memory, 4, nullptr), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesFreeMemory(memory), 0);
  ASSERT_EQ(NotesAllocateMemory(0, 16, &memory), 0);
  // A count of 1000 in a 16-byte block, which has room for 2 ids, is refused by both insert and
  // scan.
  corvel::WriteU32(NotesLockMemory(memory), 0, 1000);
  NotesUnlockMemory(memory);
  EXPECT_EQ(NotesInsertId(memory, 4, nullptr), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesScanIdTable(memory, 1, nullptr), 0);
  EXPECT_EQ(NotesFreeMemory(memory), 0);
}

}  // namespace
