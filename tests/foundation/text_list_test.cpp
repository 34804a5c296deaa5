/*
 * Joins the entries of a platform text list into one buffer with ExtractTextList, checking the
 * separator placed between entries, the joined length reported back, an empty list, and that a
 * buffer too small for the result is cut without splitting a multibyte character or writing past
 * its capacity.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "corvel/database_helpers.h"

namespace {

// A platform text list with the entries; the caller frees it.
NotesHandle MakeList(std::initializer_list<const char *> entries) {
  NotesHandle list = 0;
  EXPECT_EQ(NotesCreateTextList(&list), 0);
  for (const char *entry : entries) {
    EXPECT_EQ(NotesAddListEntry(list, entry, static_cast<uint16_t>(std::strlen(entry))), 0);
  }
  return list;
}

std::string Join(NotesHandle list, size_t capacity, const char *separator, size_t *length,
                 ZarnoStatus *status = nullptr) {
  // Lists made by the platform start with their data-type word.
  const char *value = static_cast<const char *>(NotesLockMemory(list)) + 2;
  // Eight 'X' guard bytes past the capacity reveal any write beyond it, and the result is read up
  // to the first zero byte.
  std::string out(capacity + 8, 'X');
  ZarnoStatus result = ExtractTextList(value, out.data(), capacity, separator, length);
  NotesUnlockMemory(list);
  if (status != nullptr) *status = result;
  EXPECT_EQ(out[capacity], 'X') << "wrote past the capacity";
  return out.substr(0, out.find('\0'));
}

TEST(TextList, JoinsEntriesWithTheSeparator) {
  NotesHandle list = MakeList({"alpha", "beta", "gamma"});
  size_t length = 0;
  ZarnoStatus status = 99;
  EXPECT_EQ(Join(list, 64, ", ", &length, &status), "alpha, beta, gamma");
  EXPECT_EQ(status, 0);
  // "alpha, beta, gamma" is 5 + 2 + 4 + 2 + 5 = 18 bytes, and the length leaves out the
  // terminating zero.
  EXPECT_EQ(length, 18u);
  EXPECT_EQ(Join(list, 64, "", &length), "alphabetagamma");
  NotesFreeMemory(list);

  NotesHandle empty = MakeList({});
  EXPECT_EQ(Join(empty, 16, ";", &length), "");
  EXPECT_EQ(length, 0u);
  NotesFreeMemory(empty);
}

TEST(TextList, CutsAtTheCapacityOnACharacterBoundary) {
  NotesHandle list = MakeList({"alpha", "b\x01\x80ta"});
  size_t length = 0;
  // The capacity counts the terminator: at 10, the two-byte \x01\x80 after the 8 bytes of "alpha,
  // b" would leave no room for the zero, so it is left out whole; at 11 it fits, and 3 keeps two
  // bytes.
  EXPECT_EQ(Join(list, 10, ", ", &length), "alpha, b");
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(Join(list, 11, ", ", &length), "alpha, b\x01\x80");
  EXPECT_EQ(Join(list, 3, ", ", nullptr), "al");
  NotesFreeMemory(list);
}

}  // namespace
