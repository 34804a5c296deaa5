/*
 * Checks NotesCanonicalSize for each record kind, and checks NotesReadCanonical and
 * NotesWriteCanonical. Those two copy a number of items of a kind's canonical size and move the
 * caller's position pointer past them. A kind of size 0 is one the size table does not know, and
 * it converts nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "notes_standin.h"

namespace {

// Each row pairs a kind with its canonical size; the rows with size 0 are kinds the table lacks,
// including 0xFFFF.
TEST(Canonical, SizesOfKinds) {
  struct Case {
    uint16_t kind, size;
  };
  // The kinds outside the record table, a few of the table, its ends, and kinds it lacks.
  const Case cases[] = {{0, 2},     {1, 4},     {15, 8},    {33, 40},  {58, 36},  {120, 34}, {675, 14},
                        {68, 12},   {110, 70},  {113, 8},   {115, 4},  {116, 4},  {117, 43}, {162, 38},
                        {174, 288}, {583, 140}, {620, 270}, {912, 32}, {2, 0},    {14, 0},   {67, 0},
                        {913, 0},   {0xFFFF, 0}};
  for (const Case &c : cases) EXPECT_EQ(NotesCanonicalSize(c.kind), c.size) << "kind " << c.kind;
}

TEST(Canonical, ReadAndWriteCopyAndAdvance) {
  std::vector<char> record(200);
  // Each byte holds its own index, so a memcmp against the record shows exactly how far a copy
  // reached.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i);
  char host[200] = {};
  char *position = record.data();
  // The position advances by size times count: kind 0 (2) takes it to 2, kind 1 (4) to 6, then
  // three items of kind 113 (8 each) to 30.
  NotesReadCanonical(&position, 0, host, 1);
  EXPECT_EQ(position, record.data() + 2);
  NotesReadCanonical(&position, 1, host + 2, 1);
  EXPECT_EQ(position, record.data() + 6);
  NotesReadCanonical(&position, 113, host + 6, 3);
  EXPECT_EQ(position, record.data() + 30);
  EXPECT_EQ(std::memcmp(host, record.data(), 30), 0);

  std::vector<char> out(200, 0);
  position = out.data();
  // Two items of kind 68 at 12 bytes each write 24 bytes, the same bytes the reads took from the
  // record.
  NotesWriteCanonical(&position, 68, host, 2);
  EXPECT_EQ(position, out.data() + 24);
  EXPECT_EQ(std::memcmp(out.data(), record.data(), 24), 0);

  // Converting in place leaves the bytes as they are.
  position = record.data();
  NotesReadCanonical(&position, 110, record.data(), 1);
  EXPECT_EQ(position, record.data() + 70);
  EXPECT_EQ(static_cast<unsigned char>(record[69]), 69);

  // An unknown kind, a count of 0 and missing pointers convert nothing.
  position = out.data();
  // Kind 2 has size 0 and kind 110 is given a count of 0, so neither call moves the position.
  NotesWriteCanonical(&position, 2, host, 5);
  NotesWriteCanonical(&position, 110, host, 0);
  EXPECT_EQ(position, out.data());
  NotesReadCanonical(nullptr, 0, host, 1);
  NotesReadCanonical(&position, 0, nullptr, 1);
  char *none = nullptr;
  NotesWriteCanonical(&none, 0, host, 1);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(position, out.data());
}

}  // namespace
