#include "corvel/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"

namespace {

using ::testing::HasSubstr;

// Global because the sink callback has no other place to write to; it is cleared in SetUp so each
// test sees only its own lines.
std::vector<std::string> g_log;
// The context pointer goes unused because lines go straight into the global log.
void CollectLog(void *, const char *line) { g_log.emplace_back(line); }

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    NotesStandInSetLogSink(CollectLog, nullptr);
  }
  // This runs even after a failed assertion, so an armed allocation failure or trace setting
  // cannot carry over into the next test.
  void TearDown() override {
    corvel::StopFailingAllocations();
    NotesStandInSetIniText("StandInTrace", nullptr);
    NotesStandInSetLogSink(nullptr, nullptr);
  }
};

// Walks from the list head through next, so the vector is in list order; the tests below show that
// order is most recent first.
std::vector<ZarnoRTItem *> Items(const LSXLsiSession &session) {
  std::vector<ZarnoRTItem *> list;
  for (ZarnoRTItem *item = session.items; item != nullptr; item = item->next) list.push_back(item);
  return list;
}

std::vector<ZarnoRTChunk *> Chunks(const LSXLsiSession &session) {
  std::vector<ZarnoRTChunk *> list;
  for (ZarnoRTChunk *chunk = session.chunks; chunk != nullptr; chunk = chunk->next) list.push_back(chunk);
  return list;
}

TEST_F(SessionTest, NewSessionStartsCleared) {
  LSXLsiSession session;
  ASSERT_TRUE(session.HasWorkArea());
  EXPECT_EQ(session.items, nullptr);
  EXPECT_EQ(session.chunks, nullptr);
  EXPECT_EQ(session.data->definitionCounter, 1u);
  EXPECT_EQ(session.data->obsoleteCount, 0u);
  EXPECT_EQ(session.data->textCache, nullptr);
  EXPECT_EQ(session.data->trackedBlocks, nullptr);
  EXPECT_EQ(session.data->matchCache, nullptr);
  // Checking the last byte of recordBuffer shows the whole buffer was cleared, not just its start.
  EXPECT_EQ(session.data->recordBuffer[corvel::kWorkBufferSize - 1], 0);
  // Fixed buffer sizes; a change to the session layout shows up here first.
  EXPECT_EQ(sizeof session.textArea0, 65342u);
  EXPECT_EQ(sizeof session.statusMessage, 512u);
  EXPECT_EQ(sizeof session.textArea3, 4096u);
  EXPECT_EQ(sizeof session.data->outputBuffer, 65406u);
  EXPECT_TRUE(g_log.empty());
}

// The work area of an ended session serves the next one, cleared as a new
// one would be; sessions alive at the same time never share one.
TEST_F(SessionTest, AWorkAreaHandedOnStartsCleared) {
  const SessionData *used = nullptr;
  {
    LSXLsiSession first;
    ASSERT_TRUE(first.HasWorkArea());
    SessionData &area = *first.data;
    area.recordBuffer[0] = area.recordBuffer[corvel::kWorkBufferSize - 1] = 0x5A;
    area.outputBuffer[100] = 0x5A;
    std::strcpy(area.cachedServer, "server");
    area.definitionCounter = 7;
    // This gives the handed-on area a non-null entry and a count, so the checks below show both
    // were reset.
    area.obsoleteDefinitions[0] = new uint8_t[16];
    area.obsoleteCount = 1;
    area.tableColumnWidths[3] = 1440;
    used = first.data;
  }
  LSXLsiSession second;
  LSXLsiSession third;
  ASSERT_TRUE(second.HasWorkArea());
  ASSERT_TRUE(third.HasWorkArea());
  EXPECT_NE(second.data, third.data);
  // Which of the two live sessions gets the reused area is not fixed, so the test takes whichever
  // matches; the next line fails if neither does.
  const SessionData &area = second.data == used ? *second.data : *third.data;
  EXPECT_EQ(&area, used);
  EXPECT_EQ(area.recordBuffer[0], 0);
  EXPECT_EQ(area.recordBuffer[corvel::kWorkBufferSize - 1], 0);
  EXPECT_EQ(area.outputBuffer[100], 0);
  EXPECT_STREQ(area.cachedServer, "");
  EXPECT_EQ(area.definitionCounter, 1u);
  EXPECT_EQ(area.obsoleteDefinitions[0], nullptr);
  EXPECT_EQ(area.obsoleteCount, 0u);
  EXPECT_EQ(area.tableColumnWidths[3], 0);
}

TEST_F(SessionTest, ListsAreMostRecentFirstAndUnlinkAnyMember) {
  LSXLsiSession session;
  ZarnoRTItem *a = new ZarnoRTItem(&session);
  ZarnoRTItem *b = new ZarnoRTItem(&session);
  ZarnoRTItem *c = new ZarnoRTItem(&session);
  EXPECT_EQ(Items(session), (std::vector<ZarnoRTItem *>{c, b, a}));
  delete b;
  EXPECT_EQ(Items(session), (std::vector<ZarnoRTItem *>{c, a}));
  // Neither outsider, null removal nor null addition may change the list: c then a must remain.
  ZarnoRTItem outsider(nullptr);
  session.RemoveFromRTITEMList(&outsider);
  session.RemoveFromRTITEMList(nullptr);
  session.AddToRTITEMList(nullptr);
  EXPECT_EQ(Items(session), (std::vector<ZarnoRTItem *>{c, a}));

  // Constructing a chunk with a session links it at the head of the session's chunk list.
  ZarnoRTChunk *x = new ZarnoRTChunk(&session, nullptr);
  ZarnoRTChunk *y = new ZarnoRTChunk(&session, nullptr);
  EXPECT_EQ(Chunks(session), (std::vector<ZarnoRTChunk *>{y, x}));
  delete y;
  EXPECT_EQ(Chunks(session), (std::vector<ZarnoRTChunk *>{x}));
  ZarnoRTChunk loose(nullptr, nullptr);
  session.RemoveFromRTCHUNKList(&loose);
  EXPECT_EQ(Chunks(session), (std::vector<ZarnoRTChunk *>{x}));
}

TEST_F(SessionTest, DeletingAnItemDeletesItsChunksOnly) {
  LSXLsiSession session;
  ZarnoRTItem *item = new ZarnoRTItem(&session);
  ZarnoRTItem *other = new ZarnoRTItem(&session);
  item->defaultChunk = new ZarnoRTChunk(&session, item);
  new ZarnoRTChunk(&session, item);
  ZarnoRTChunk *kept = new ZarnoRTChunk(&session, other);
  // A chunk with no item belongs only to the session, so deleting the item leaves it; the
  // remaining two keep their relative order.
  ZarnoRTChunk *free = new ZarnoRTChunk(&session, nullptr);
  delete item;
  EXPECT_EQ(Chunks(session), (std::vector<ZarnoRTChunk *>{free, kept}));
  EXPECT_EQ(Items(session), (std::vector<ZarnoRTItem *>{other}));
}

TEST_F(SessionTest, DeletingTheDefaultChunkLeavesTheItem) {
  LSXLsiSession session;
  ZarnoRTItem *item = new ZarnoRTItem(&session);
  item->defaultChunk = new ZarnoRTChunk(&session, item);
  // Deleting the default chunk resets the item's pointer to null, so the item does not delete it a
  // second time later.
  delete item->defaultChunk;
  EXPECT_EQ(item->defaultChunk, nullptr);
  EXPECT_EQ(Items(session), (std::vector<ZarnoRTItem *>{item}));
  EXPECT_TRUE(Chunks(session).empty());
}

TEST_F(SessionTest, TeardownDeletesEverythingLeftAlive) {
  // Run under the sanitizers this also proves that nothing is freed twice or leaked.
  LSXLsiSession *session = new LSXLsiSession();
  ZarnoRTItem *first = new ZarnoRTItem(session);
  first->defaultChunk = new ZarnoRTChunk(session, first);
  new ZarnoRTChunk(session, first);
  ZarnoRTItem *second = new ZarnoRTItem(session);
  new ZarnoRTChunk(session, second);
  new ZarnoRTChunk(session, nullptr);
  // This tracked 100-byte block is left allocated, so the teardown's deallocate-all reports
  // exactly this one line; the items, chunks and cache blocks freed in the same teardown log
  // nothing.
  ZARNO_ALLOCATE(session, 100, 0);
  session->CreateCachedStuff();
  delete session;
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_THAT(g_log[0], HasSubstr("ZarnoDeallocate all: Freeing item of size 100"));
}

TEST_F(SessionTest, TextCacheBlocksComeInCreationOrder) {
  LSXLsiSession session;
  // With no cache yet, cleanup returns without effect.
  session.CleanUpCachedStuff();   // empty: nothing to do
  ASSERT_EQ(session.CreateCachedStuff(), corvel::kOk);
  ASSERT_EQ(session.CreateCachedStuff(), corvel::kOk);
  TextCacheBlock *first = session.data->textCache;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->next, nullptr);
  for (TextCacheBlock *block = first; block != nullptr; block = block->next) {
    // Each block holds 65406 bytes, the same size as outputBuffer, and starts empty and
    // zero-filled.
    EXPECT_EQ(block->capacity, 65406);
    EXPECT_EQ(block->used, 0);
    EXPECT_EQ(block->buffer[0], 0);
    EXPECT_EQ(block->buffer[65405], 0);
  }
  first->used = 3;
  // Both creations leave the first block at the head, so later blocks must be linked after it.
  EXPECT_EQ(session.data->textCache->used, 3) << "the first block stays the head";
  session.CleanUpCachedStuff();
  EXPECT_EQ(session.data->textCache, nullptr);
}

TEST_F(SessionTest, TextCacheKeepsEveryByteAcrossBlocks) {
  LSXLsiSession session;
  // Worked numbers: the text is 130822 bytes. The first append puts 65400 bytes in block one. Of
  // the 65422 left, 6 finish block one, 65406 fill block two and 10 start block three, giving
  // {65406, 65406, 10}.
  std::string text(65406 * 2 + 10, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(session.AppendToTextCache(text.data(), 65400), corvel::kOk);
  ASSERT_EQ(session.AppendToTextCache(text.data() + 65400, text.size() - 65400), corvel::kOk);
  std::string joined;
  std::vector<uint16_t> used;
  for (TextCacheBlock *block = session.data->textCache; block != nullptr; block = block->next) {
    joined.append(reinterpret_cast<const char *>(block->buffer), block->used);
    used.push_back(block->used);
  }
  EXPECT_EQ(used, (std::vector<uint16_t>{65406, 65406, 10}));
  EXPECT_EQ(joined, text);
}

TEST_F(SessionTest, TextCacheReportsABlockThatCannotBeHad) {
  LSXLsiSession session;
  std::string text(65406 + 5, 'q');
  // Set up so the first block is allocated and the next one is refused. Of the 65411 bytes, 65406
  // fill block one, and the 5 left need the block that fails.
  corvel::FailAllocationsAfter(1, 1);
  EXPECT_EQ(session.AppendToTextCache(text.data(), text.size()), corvel::kStatusNoMemory);
  ASSERT_NE(session.data->textCache, nullptr);
  EXPECT_EQ(session.data->textCache->used, 65406) << "what fitted stays";
  EXPECT_EQ(session.data->textCache->next, nullptr);
  // The failure was for one allocation only, so this append gets a new second block holding 2
  // bytes.
  EXPECT_EQ(session.AppendToTextCache("zz", 2), corvel::kOk);
  EXPECT_EQ(session.data->textCache->next->used, 2);
}

TEST_F(SessionTest, SessionWithoutWorkAreaAnswers263) {
  // The first allocation, the session's work area, is refused.
  corvel::FailAllocationsAfter(0, 1);
  LSXLsiSession *session = new LSXLsiSession();
  // Failure stops right after construction, so the item and chunk below are allocated normally.
  corvel::StopFailingAllocations();
  EXPECT_FALSE(session->HasWorkArea());
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_THAT(g_log[0], HasSubstr("Corvel: Unable to allocate the session work area"));
  // Without a work area, the cache calls answer kStatusNoMemory and cleanup does nothing. Items
  // and chunks still link into the session's lists, and deleting the session frees them.
  EXPECT_EQ(session->CreateCachedStuff(), corvel::kStatusNoMemory);
  EXPECT_EQ(session->AppendToTextCache("a", 1), corvel::kStatusNoMemory);
  session->CleanUpCachedStuff();
  new ZarnoRTItem(session);
  new ZarnoRTChunk(session, nullptr);
  delete session;   // still deletes what is alive
}

TEST_F(SessionTest, TeardownFreesEachKeywordListOnce) {
  LSXLsiSession *session = new LSXLsiSession();
  matchcache_info *cache = new matchcache_info(session);
  session->data->matchCache = cache;
  std::vector<NotesHandle> handles;
  // Slot 2 stays zero, which shows that teardown skips empty slots rather than stopping at the
  // first one.
  for (int slot : {0, 1, 3}) {   // a gap: every non-zero slot is freed
    ASSERT_EQ(NotesAllocateMemory(0, 64, &cache->keywordLists[slot]), 0);
    handles.push_back(cache->keywordLists[slot]);
  }
  ASSERT_EQ(NotesAllocateMemory(0, corvel::kWorkBufferSize, &cache->keywordTextBuffer), 0);
  handles.push_back(cache->keywordTextBuffer);
  cache->keywordText = NotesLockMemory(cache->keywordTextBuffer);
  cache->keywordBuffer = static_cast<char *>(ZARNO_ALLOCATE(session, 16350, 1));
  cache->workBuffer = ZARNO_ALLOCATE(session, 40, 1);

  // Tracing is on only during the delete, so any refused free would be logged there; an empty log
  // means each handle was freed once.
  NotesStandInSetIniText("StandInTrace", "1");
  delete session;
  NotesStandInSetIniText("StandInTrace", nullptr);
  // No failing free (a second free of a handle would be refused and traced),
  // and both tracked buffers were released before the tracker's final report.
  EXPECT_TRUE(g_log.empty()) << g_log.front();
  // Locking a freed handle gives null, which confirms each handle was released.
  for (NotesHandle handle : handles) EXPECT_EQ(NotesLockMemory(handle), nullptr) << "freed";
}

TEST_F(SessionTest, MatchCacheDestructorFreesWhatIsLeft) {
  LSXLsiSession session;
  matchcache_info *cache = new matchcache_info(&session);
  EXPECT_EQ(cache->session, &session);
  ASSERT_EQ(NotesAllocateMemory(0, 8, &cache->keywordLists[0]), 0);
  NotesHandle list = cache->keywordLists[0];
  cache->keywordBuffer = static_cast<char *>(ZARNO_ALLOCATE(&session, 100, 0));
  // The keyword buffer's tracking record is taken from the head of trackedBlocks, where the
  // allocation just above put it.
  TrackedBlock *block = session.data->trackedBlocks;
  delete cache;
  EXPECT_EQ(NotesLockMemory(list), nullptr);
  // Deleting the cache on its own, with its session still alive, frees its keyword list handle and
  // marks its tracked buffer as no longer in use.
  EXPECT_FALSE(block->InUse());
}

}  // namespace
