#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "notes_standin.h"

namespace {

// One family's allocate, lock, unlock and free calls, with member pointers to the stats fields
// that count its live and locked handles, so a test reads either family's counters as stats.*live.
struct Family {
  const char *name;
  NotesStatus (*allocate)(uint16_t, uint32_t, NotesHandle *);
  void *(*lock)(NotesHandle);
  NotesBool (*unlock)(NotesHandle);
  NotesStatus (*release)(NotesHandle);
  uint32_t NotesStandInStats::*live;
  uint32_t NotesStandInStats::*locked;
};

const Family kFamilies[] = {
    {"memory", NotesAllocateMemory, NotesLockMemory, NotesUnlockMemory, NotesFreeMemory, &NotesStandInStats::memory,
     &NotesStandInStats::lockedMemory},
    {"block", NotesAllocateBlock, NotesLockBlock, NotesUnlockBlock, NotesFreeBlock, &NotesStandInStats::blocks,
     &NotesStandInStats::lockedBlocks},
};

NotesStandInStats Stats() {
  NotesStandInStats stats{};
  NotesStandInMemoryStats(&stats);
  return stats;
}

TEST(Memory, LifeCycleOfBothFamilies) {
  for (const Family &f : kFamilies) {
    SCOPED_TRACE(f.name);
    NotesStandInStats before = Stats();
    NotesHandle h = 0;
    ASSERT_EQ(f.allocate(0x8000, 1000, &h), 0);
    ASSERT_NE(h, 0u);
    // An allocation raises the family's live count by exactly one.
    EXPECT_EQ(Stats().*f.live, before.*f.live + 1);

    auto *bytes = static_cast<unsigned char *>(f.lock(h));
    ASSERT_NE(bytes, nullptr);
    // New storage must read as zero before anything is written to it.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(bytes[i], 0) << "not zero-filled at " << i;
    // The 0xAB fill is checked again after a full unlock and relock, to show the bytes survive
    // unlocking.
    std::memset(bytes, 0xAB, 1000);
    EXPECT_EQ(Stats().*f.locked, before.*f.locked + 1);
    // Nested locks give the same address; each needs its unlock.
    EXPECT_EQ(f.lock(h), bytes);
    EXPECT_EQ(f.unlock(h), 1);
    EXPECT_EQ(f.unlock(h), 1);
    EXPECT_EQ(f.unlock(h), 0);  // unlock without lock
    // Once every lock has its unlock, the locked count is back where it started.
    EXPECT_EQ(Stats().*f.locked, before.*f.locked);
    bytes = static_cast<unsigned char *>(f.lock(h));
    EXPECT_EQ(bytes[999], 0xAB);

    // A locked block may be freed; its handle is dead afterwards.
    EXPECT_EQ(f.release(h), 0);
    // Once freed, lock gives null, unlock gives 0 and a second free gives
    // NOTES_ERR_INVALID_HANDLE.
    EXPECT_EQ(f.lock(h), nullptr);
    EXPECT_EQ(f.unlock(h), 0);
    EXPECT_EQ(f.release(h), NOTES_ERR_INVALID_HANDLE);
    NotesStandInStats after = Stats();
    // Freeing while locked also takes the handle out of the locked count.
    EXPECT_EQ(after.*f.live, before.*f.live);
    EXPECT_EQ(after.*f.locked, before.*f.locked);

    // A freed value is not handed out again at once: the next handle comes
    // after it.
    NotesHandle next = 0;
    // A zero-byte allocation is valid and still gives a handle that can be locked.
    ASSERT_EQ(f.allocate(0, 0, &next), 0);
    EXPECT_GT(next, h);
    EXPECT_NE(f.lock(next), nullptr);
    EXPECT_EQ(f.release(next), 0);
  }
}

TEST(Memory, WrongKindAndUnknownHandles) {
  NotesHandle memory = 0, block = 0;
  ASSERT_EQ(NotesAllocateMemory(0, 16, &memory), 0);
  ASSERT_EQ(NotesAllocateBlock(0, 16, &block), 0);
  // Each family's calls refuse the other family's handle without harming it.
  EXPECT_EQ(NotesLockBlock(memory), nullptr);
  EXPECT_EQ(NotesLockMemory(block), nullptr);
  EXPECT_EQ(NotesUnlockBlock(memory), 0);
  EXPECT_EQ(NotesFreeBlock(memory), NOTES_ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesFreeMemory(block), NOTES_ERR_INVALID_HANDLE);
  // Both are still alive after the refused calls.
  EXPECT_NE(NotesLockMemory(memory), nullptr);
  EXPECT_NE(NotesLockBlock(block), nullptr);
  EXPECT_EQ(NotesFreeMemory(memory), 0);
  EXPECT_EQ(NotesFreeBlock(block), 0);

  NotesHandle charset = 0;
  // Charset handles are yet another kind, which the memory calls also refuse.
  ASSERT_EQ(NotesLoadCharsetTable(32, &charset), 0);
  EXPECT_EQ(NotesLockMemory(charset), nullptr);
  EXPECT_EQ(NotesFreeMemory(charset), NOTES_ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesUnloadCharsetTable(charset), 0);

  // 0, all ones and an arbitrary large value are never issued in these tests.
  for (NotesHandle bad : {0u, 0xFFFFFFFFu, 123456789u}) {
    EXPECT_EQ(NotesLockMemory(bad), nullptr);
    EXPECT_EQ(NotesUnlockMemory(bad), 0);
    EXPECT_EQ(NotesFreeMemory(bad), NOTES_ERR_INVALID_HANDLE);
    EXPECT_EQ(NotesFreeBlock(bad), NOTES_ERR_INVALID_HANDLE);
  }
  EXPECT_EQ(NotesAllocateMemory(0, 16, nullptr), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesAllocateBlock(0, 16, nullptr), NOTES_ERR_ARGUMENT);
  // A null stats pointer must be tolerated.
  NotesStandInMemoryStats(nullptr);
}

TEST(Memory, SizeLimits) {
  NotesHandle h = 77;
  // Blocks are limited to 65,535 bytes: 65,536 fails and clears the handle output.
  EXPECT_EQ(NotesAllocateBlock(0, 65536, &h), NOTES_ERR_NO_MEMORY);
  EXPECT_EQ(h, 0u);
  ASSERT_EQ(NotesAllocateBlock(0, 65535, &h), 0);
  EXPECT_EQ(NotesFreeBlock(h), 0);
  // Memory requests above 0x80000000 fail, while 100,000 bytes, more than any block can hold,
  // succeed.
  EXPECT_EQ(NotesAllocateMemory(0, 0x80000001u, &h), NOTES_ERR_NO_MEMORY);
  EXPECT_EQ(h, 0u);
  ASSERT_EQ(NotesAllocateMemory(0, 100000, &h), 0);
  EXPECT_EQ(NotesFreeMemory(h), 0);
}

TEST(Memory, LimitFromSettings) {
  // Under a 100,000-byte limit, 60,000 + 50,000 and 60,000 + 45,000 exceed it, while 60,000 +
  // 30,000 fits.
  NotesStandInSetIniText("StandInMemoryLimit", "100000");
  NotesHandle first = 0, second = 0, block = 0;
  ASSERT_EQ(NotesAllocateMemory(0, 60000, &first), 0);
  EXPECT_EQ(NotesAllocateMemory(0, 50000, &second), NOTES_ERR_NO_MEMORY);
  EXPECT_EQ(second, 0u);
  // Both families draw on the one limit.
  EXPECT_EQ(NotesAllocateBlock(0, 45000, &block), NOTES_ERR_NO_MEMORY);
  ASSERT_EQ(NotesAllocateBlock(0, 30000, &block), 0);
  // Freeing gives the memory back.
  EXPECT_EQ(NotesFreeMemory(first), 0);
  // With the 60,000 freed, 30,000 + 50,000 fits.
  ASSERT_EQ(NotesAllocateMemory(0, 50000, &second), 0);
  // An id table cannot grow past the limit either.
  NotesHandle table = 0;
  ASSERT_EQ(NotesCreateIdTable(0, &table), 0);
  NotesStatus status = 0;
  // Only 20,000 bytes remain under the limit, so the table's growth must hit NOTES_ERR_NO_MEMORY
  // long before the loop's 999,999 inserts run out.
  for (NotesNoteId id = 4; id < 4000000 && status == 0; id += 4) status = NotesInsertId(table, id, nullptr);
  EXPECT_EQ(status, NOTES_ERR_NO_MEMORY);
  EXPECT_EQ(NotesFreeMemory(table), 0);
  EXPECT_EQ(NotesFreeMemory(second), 0);
  EXPECT_EQ(NotesFreeBlock(block), 0);
  NotesStandInSetIniText("StandInMemoryLimit", nullptr);
  // With the setting cleared, 500,000 bytes succeed.
  ASSERT_EQ(NotesAllocateMemory(0, 500000, &first), 0);
  EXPECT_EQ(NotesFreeMemory(first), 0);
}

TEST(Memory, MisuseIsTracedWhenAsked) {
  // The vector is static so the captureless lambda can reach it; only a captureless lambda
  // converts to the sink's function-pointer type.
  static std::vector<std::string> lines;
  lines.clear();
  NotesStandInSetLogSink([](void *, const char *line) { lines.emplace_back(line); }, nullptr);
  NotesStandInSetIniText("StandInTrace", "1");
  // With StandInTrace on, each refused call logs one line; the free after tracing is turned off
  // adds none, so two lines in all.
  EXPECT_EQ(NotesUnlockMemory(987654321u), 0);
  EXPECT_EQ(NotesFreeBlock(987654321u), NOTES_ERR_INVALID_HANDLE);
  NotesStandInSetIniText("StandInTrace", nullptr);
  EXPECT_EQ(NotesFreeBlock(987654321u), NOTES_ERR_INVALID_HANDLE);
  NotesStandInSetLogSink(nullptr, nullptr);
  ASSERT_EQ(lines.size(), 2u);
  // The second line names the refused function and carries the status it returned as a number.
  EXPECT_EQ(lines[1], "standin: NotesFreeBlock: status 3073");
}

}  // namespace
