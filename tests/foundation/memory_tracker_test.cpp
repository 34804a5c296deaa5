#include "corvel/memory_tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/session.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Globals, because the sinks are plain function pointers; SetUp clears them before each test.
std::vector<std::string> g_log;
std::vector<std::string> g_shown;
void CollectLog(void *, const char *line) { g_log.emplace_back(line); }
NotesStatus CollectShown(const char *text, uint16_t) {
  g_shown.emplace_back(text);
  return 0;
}

class MemoryTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_shown.clear();
    NotesStandInSetLogSink(CollectLog, nullptr);
    NotesStandInSetMessageRoutine(CollectShown);
    session = new LSXLsiSession();
    // Without a work area every request fails quietly, as RequestsFailQuietly shows.
    ASSERT_TRUE(session->HasWorkArea());
  }
  void TearDown() override {
    // The session is deleted before the sinks are unset so its end-of-session report still reaches
    // g_log. Failing allocations are stopped so that a test asking for them cannot spill into
    // later tests.
    delete session;
    corvel::StopFailingAllocations();
    NotesStandInSetMessageRoutine(nullptr);
    NotesStandInSetLogSink(nullptr, nullptr);
  }
  void *Take(uint32_t size, uint32_t zeroFill = 0) { return ZARNO_ALLOCATE(session, size, zeroFill); }
  // Walks the list from its head, giving the order the tracker keeps.
  std::vector<uint32_t> Sizes() const {
    std::vector<uint32_t> sizes;
    for (TrackedBlock *b = session->data->trackedBlocks; b != nullptr; b = b->next) sizes.push_back(b->size);
    return sizes;
  }

  LSXLsiSession *session = nullptr;
};

TEST_F(MemoryTrackerTest, ReleasedBlockServesAnySmallerRequestAtTheSameAddress) {
  void *large = Take(65406);
  ASSERT_NE(large, nullptr);
  // The released block keeps its full size of 65406, so the 10-byte request takes all of it, and
  // the next large request has to make a second block.
  ZarnoDeallocate(session, large);
  void *small = Take(10);
  EXPECT_EQ(small, large) << "the only free block that fits is taken";
  void *second = Take(65406);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, large) << "a held block is never handed out twice";
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{65406, 65406}));
  EXPECT_TRUE(g_log.empty());
}

TEST_F(MemoryTrackerTest, HeadStaysAndTheRestKeepsNonIncreasingSizes) {
  std::vector<void *> held;
  for (uint32_t size : {100u, 300u, 200u, 300u, 50u, 400u}) held.push_back(Take(size));
  // The first block stays at the head. Each later block goes before any smaller one and after any
  // of its own size, so 400 lands ahead of both 300s, and 50 goes at the end.
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{100, 400, 300, 300, 200, 50}));
  // The second 300-byte block follows the first one.
  TrackedBlock *first300 = session->data->trackedBlocks->next->next;
  EXPECT_EQ(first300->data, held[1]);
  EXPECT_EQ(first300->next->data, held[3]);

  for (void *p : held) ZarnoDeallocate(session, p);
  // The smallest free block that fits, the older of two of one size, the head
  // among the others.
  EXPECT_EQ(Take(150), held[2]);
  EXPECT_EQ(Take(150), held[1]);
  EXPECT_EQ(Take(150), held[3]);
  // With every block free, 90 fits the 100-byte head best. The remaining fits are then 400 alone,
  // because 50 is too small.
  EXPECT_EQ(Take(90), held[0]);
  EXPECT_EQ(Take(90), held[5]);
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{100, 400, 300, 300, 200, 50}));
}

TEST_F(MemoryTrackerTest, WorkRepeatedInOneSessionHoldsWhatItUsesAtOnce) {
  // A small buffer taken before a large one, both released, again and again:
  // the small request must not take the large block and leave the large
  // request to make another.
  for (int round = 0; round < 6; ++round) {
    void *tiny = Take(20);
    void *small = Take(4096);
    void *large = Take(2u << 20);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(tiny, nullptr);
    ZarnoDeallocate(session, tiny);
    ZarnoDeallocate(session, large);
    ZarnoDeallocate(session, small);
  }
  // Best fit puts each request back into its own block every round, so six rounds leave exactly
  // three blocks.
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{20, 2u << 20, 4096}));
}

TEST_F(MemoryTrackerTest, SizesAreRoundedToEvenAndSplitBetweenPlatformAndHeap) {
  struct Case {
    uint32_t request;
    uint32_t size;
    uint32_t platform;
  } cases[] = {
      {11, 12, 1}, {65364, 65364, 1}, {65365, 65366, 0}, {65366, 65366, 0}, {100000, 100000, 0},
  };
  for (const Case &c : cases) {
    TrackedBlock *block = ZARNO_ALLOCATE_BLOCK(session, c.request, 0);
    ASSERT_NE(block, nullptr) << c.request;
    EXPECT_EQ(block->size, c.size) << c.request;
    EXPECT_EQ(block->platformMemory, c.platform) << c.request;
    EXPECT_EQ(block->platformMemory != 0, block->memoryHandle != 0) << c.request;
    // Writing the rounded size shows all of it belongs to the caller.
    std::memset(block->data, 0x5A, block->size);   // the whole size is usable
  }
}

TEST_F(MemoryTrackerTest, ZeroFillClearsTheWholeBlockOfAReusedBuffer) {
  uint8_t *first = static_cast<uint8_t *>(Take(64));
  std::memset(first, 0xAB, 64);
  ZarnoDeallocate(session, first);
  uint8_t *kept = static_cast<uint8_t *>(Take(16, 0));
  ASSERT_EQ(kept, first);
  // A reused block keeps the earlier bytes unless zero fill is asked for, and then all 64 bytes
  // are cleared, not just the 16 requested.
  EXPECT_EQ(kept[63], 0xAB) << "without zero fill the old bytes stay";
  ZarnoDeallocate(session, kept);
  uint8_t *cleared = static_cast<uint8_t *>(Take(16, 1));
  ASSERT_EQ(cleared, first);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(cleared[i], 0) << i;
}

TEST_F(MemoryTrackerTest, BlocksRecordTheCallersLineAndFirstNineCharactersOfItsFile) {
  TrackedBlock *block = ZarnoAllocateBlock(session, 0x12345, "abcdefghijk.cpp", 8, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block->fileTag, "abcdefghi");
  // Only the low 16 bits of the line are kept, so 0x12345 becomes 0x2345.
  EXPECT_EQ(block->line, 0x2345);
  EXPECT_EQ(block->session, session);
  TrackedBlock *macro = ZARNO_ALLOCATE_BLOCK(session, 8, 0);
  EXPECT_STREQ(macro->fileTag, "memory_tr") << "the macro passes the file's name, not its folders";
  ZarnoDeallocateBlock(session, block);
  EXPECT_FALSE(block->InUse());
  // Release clears the line and the in-use mark; releasing null does nothing.
  EXPECT_EQ(block->line, 0);
  ZarnoDeallocateBlock(session, nullptr);
  // A missing file name still marks the block as held.
  EXPECT_TRUE(ZarnoAllocateBlock(session, 1, nullptr, 8, 0)->InUse());
}

TEST_F(MemoryTrackerTest, ReleasingUnknownAddressesIsReportedAndHarmless) {
  ZarnoDeallocate(session, nullptr);
  EXPECT_TRUE(g_log.empty());
  EXPECT_TRUE(g_shown.empty());

  TrackedBlock *block = ZarnoAllocateBlock(session, 42, "viewsel.cpp", 64, 0);
  char *inside = static_cast<char *>(block->data) + 10;
  // An address inside a held block frees nothing. It logs the message and then a hint naming the
  // nearest block's address, size, line and nine-character file tag, and shows the message once to
  // the user.
  ZarnoDeallocate(session, inside);
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[0], "Attempted to deallocate a pointer not allocated through system.");
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "1) Might be related to %" PRIxPTR " --> item of size 64 allocated at line 42 in file viewsel.c",
                reinterpret_cast<uintptr_t>(block->data));
  EXPECT_EQ(g_log[1], expected);
  EXPECT_EQ(g_shown, (std::vector<std::string>{"Attempted to deallocate a pointer not allocated through system."}));
  EXPECT_TRUE(block->InUse()) << "nothing is freed";

  g_log.clear();
  int local = 0;
  ZarnoDeallocate(session, &local);
  EXPECT_EQ(g_log.size(), 1u) << "an address far from every block names none";
}

TEST_F(MemoryTrackerTest, StringCopies) {
  char *whole = ZARNO_ALLOCATE_STRING(session, "hello", 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_STREQ(whole, "hello");
  // A length of 0 copies the whole string, and a shorter length copies that many characters. A
  // longer length pads with zeros up to that length plus the terminator, so "hi" with 6 fills 7
  // bytes.
  char *part = ZARNO_ALLOCATE_STRING(session, "hello", 3);
  EXPECT_STREQ(part, "hel");
  char *padded = ZARNO_ALLOCATE_STRING(session, "hi", 6);
  ASSERT_NE(padded, nullptr);
  EXPECT_EQ(std::memcmp(padded, "hi\0\0\0\0\0", 7), 0);
  EXPECT_EQ(ZARNO_ALLOCATE_STRING(session, nullptr, 4), nullptr);
}

TEST_F(MemoryTrackerTest, PropertyCopies) {
  // The value after the key is copied without its quotes; an empty value or a missing key gives
  // null.
  char *value = ZARNO_ALLOCATE_PROPERTY(session, "Width=12 Title='a b'", "Title=");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "a b");
  EXPECT_EQ(ZARNO_ALLOCATE_PROPERTY(session, "Width= Title=x", "Width="), nullptr) << "empty value";
  EXPECT_EQ(ZARNO_ALLOCATE_PROPERTY(session, "Title=x", "Width="), nullptr);
  // Text area 0 may itself hold the property string.
  std::strcpy(session->textArea0, "A=1 B=two");
  char *fromArea = ZARNO_ALLOCATE_PROPERTY(session, session->textArea0, "B=");
  ASSERT_NE(fromArea, nullptr);
  EXPECT_STREQ(fromArea, "two");
}

TEST_F(MemoryTrackerTest, SessionEndReportsOnlyTheBlocksStillHeld) {
  ZarnoAllocateBlock(session, 7, "keeper.cpp", 100, 0);
  void *released = ZarnoAllocate(session, 8, "freed.cpp", 200, 0);
  ZarnoAllocateBlock(session, 9, "heapuser.cpp", 70000, 0);
  ZarnoDeallocate(session, released);
  delete session;
  session = nullptr;
  // One line per held block, with the size and a nine-character file tag ("keeper.cp",
  // "heapuser."); released blocks are not named.
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "ZarnoDeallocate all: Freeing item of size 100 allocated at line 7 in file keeper.cp",
                       "ZarnoDeallocate all: Freeing item of size 70000 allocated at line 9 in file heapuser.",
                   }));
}

TEST_F(MemoryTrackerTest, DeallocateAllWithAFlagKeepsAnIdlePool) {
  void *p = Take(32);
  ZarnoDeallocate(session, p);
  // With flag 1 the free block stays on the list for reuse. With 0 the list is emptied, and the
  // one held block is logged.
  ZarnoDeallocateAll(session, 1);
  EXPECT_EQ(Sizes().size(), 1u);
  Take(32);
  ZarnoDeallocateAll(session, 0);
  EXPECT_TRUE(Sizes().empty());
  EXPECT_EQ(g_log.size(), 1u);
  EXPECT_EQ(Take(16) != nullptr, true) << "the tracker starts again after a full release";
}

TEST_F(MemoryTrackerTest, FailingAllocationsReturnNullAndReportTheCaller) {
  void *before = Take(64);
  ZarnoDeallocate(session, before);
  // Here the first request still succeeds, the next two fail (the named request and the string
  // copy), and later requests succeed again.
  corvel::FailAllocationsAfter(1, 2);
  EXPECT_NE(Take(16), nullptr);
  EXPECT_EQ(ZarnoAllocate(session, 77, "failing.cpp", 16, 0), nullptr) << "even a request a free block could serve";
  EXPECT_EQ(ZARNO_ALLOCATE_STRING(session, "text", 0), nullptr);
  EXPECT_NE(Take(16), nullptr) << "the hook stops after the failures asked for";
  ASSERT_GE(g_log.size(), 2u);
  // The log names the caller's line and file, while the user sees only the short message.
  EXPECT_THAT(g_log[0], StartsWith("Tirrel: Memory allocation error at 77 in failing.cpp"));
  EXPECT_THAT(g_log[0], HasSubstr("263"));
  EXPECT_EQ(g_shown.front(), "Tirrel: Memory allocation error");
}

TEST_F(MemoryTrackerTest, BlockWhoseMemoryCannotBeHadStaysHeldWithSizeZero) {
  // This limit keeps memory from being had; it is cleared right after, so later requests in the
  // test can succeed.
  NotesStandInSetIniText("StandInMemoryLimit", "1");
  void *p = ZarnoAllocate(session, 5, "starved.cpp", 100, 0);
  NotesStandInSetIniText("StandInMemoryLimit", nullptr);
  EXPECT_EQ(p, nullptr);
  ASSERT_FALSE(g_log.empty());
  EXPECT_THAT(g_log[0], StartsWith("Tirrel: Unable to allocate 100 bytes of memory: "));
  EXPECT_EQ(g_shown.front(), "Tirrel: Memory allocation error");
  TrackedBlock *failed = session->data->trackedBlocks;
  ASSERT_NE(failed, nullptr);
  // The failed block stays at the head with size 0 and marked held, so no later request can take
  // it, and the session end still reports it.
  EXPECT_EQ(failed->size, 0u);
  EXPECT_TRUE(failed->InUse()) << "never handed out again";
  EXPECT_STREQ(failed->fileTag, "starved.c");
  void *other = Take(8);
  EXPECT_NE(other, nullptr) << "other requests go on";
  ZarnoDeallocate(session, other);
  g_log.clear();
  delete session;
  session = nullptr;
  ASSERT_EQ(g_log.size(), 1u) << "reported at the end of the session";
  EXPECT_EQ(g_log[0], "ZarnoDeallocate all: Freeing item of size 0 allocated at line 5 in file starved.c");
}

TEST(MemoryTrackerWithoutWorkArea, RequestsFailQuietly) {
  // Failing the first allocation makes the session's own work area fail, which leaves it without
  // one; every call after that returns null or does nothing.
  corvel::FailAllocationsAfter(0, 1);
  LSXLsiSession session;
  corvel::StopFailingAllocations();
  ASSERT_FALSE(session.HasWorkArea());
  EXPECT_EQ(ZarnoAllocate(&session, 1, "x.cpp", 8, 0), nullptr);
  ZarnoDeallocate(&session, &session);
  ZarnoDeallocateAll(&session, 0);
  EXPECT_EQ(ZarnoAllocateProperty(&session, 1, "x.cpp", "A=1", "A="), nullptr);
}

TEST_F(MemoryTrackerTest, ManyBlocksReleasedOutOfOrderAreReusedAsAWalkOfTheListFindsTheBestFit) {
  // Sizes with repeats, so that blocks of one size are told apart by age.
  std::vector<void *> held;
  // Sizes run from 8 to 128 in steps of 10 and repeat; for example i = 1 gives 37 % 13 = 11, so
  // 118.
  for (uint32_t i = 0; i < 400; ++i) held.push_back(Take(8 + (i * 37) % 13 * 10));
  auto bestFitByWalk = [&](uint32_t size) -> void * {
    TrackedBlock *best = nullptr;
    for (TrackedBlock *b = session->data->trackedBlocks; b != nullptr; b = b->next) {
      // The strict < keeps the first of equal sizes met on the walk, which is the older one, given
      // how blocks of one size are inserted.
      if (!b->InUse() && b->size >= size && (best == nullptr || b->size < best->size)) best = b;
    }
    return best != nullptr ? best->data : nullptr;
  };
  uint32_t state = 12345;
  // A linear congruential step; bits 16 and up, taken mod 400, choose a slot.
  auto next = [&state]() { return state = state * 1103515245u + 12345u, (state >> 16) % 400; };
  for (int round = 0; round < 2000; ++round) {
    uint32_t at = next();
    // A held slot is released. An empty one is filled with a request of 2 to 141 bytes, which must
    // match the walk's pick whenever some free block fits.
    if (held[at] != nullptr) {
      ZarnoDeallocate(session, held[at]);
      held[at] = nullptr;
      continue;
    }
    uint32_t size = 2 + next() % 140;
    void *expected = bestFitByWalk(size);
    held[at] = Take(size);
    ASSERT_NE(held[at], nullptr) << round;
    if (expected != nullptr) {
      ASSERT_EQ(held[at], expected) << "round " << round << ", size " << size;
    }
  }
  EXPECT_TRUE(g_log.empty());
  std::vector<uint32_t> sizes = Sizes();
  // Below the head the sizes stay non-increasing after all the reuse.
  EXPECT_TRUE(std::is_sorted(sizes.begin() + 1, sizes.end(), std::greater<uint32_t>()));
}

}  // namespace
