// What the engine keeps for a thread beyond its calls (the block its pooled
// record nodes come from, the ids its last collecting selection left) given
// back for every thread at once, as a host library's unload does, while the
// threads live on: the memory goes, a thread that uses the engine again
// takes new holdings instead of the ones given back, and a thread that ends
// afterwards, or meanwhile, gives back only what it took since.
// labels: concurrent process_locks records
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/cd_records.h"
#include "corvel/database_helpers.h"
#include "corvel/session.h"
#include "foundation/thread_holdings.h"
#include "heap_in_use.h"
#include "notes_standin.h"

namespace {

constexpr size_t kPoolBlock = 64 * 1024;
constexpr size_t kSelectionList = corvel::kSelectionIdLimit * sizeof(uint32_t);
// Room for what the platform's calls leave in their caches meanwhile.
constexpr size_t kSlack = 16 * 1024;

// Makes pooled nodes of small records and frees them again: the thread
// keeps the block they came from. False when a node does not hold its bytes.
bool MakeAndFreeNodes(int count) {
  bool held = true;
  std::vector<CDRecordNode *> nodes;
  for (int i = 0; i < count; ++i) {
    uint8_t record[40];
    std::memset(record, 'a' + i % 26, sizeof record);
    CDRecordNode *node = corvel::MakePooledRecordNode(record, 0xFF85, sizeof record, 0);
    if (node == nullptr) return false;
    nodes.push_back(node);
  }
  for (int i = 0; i < count; ++i) {
    held = held && nodes[i]->length == 40 && nodes[i]->data[0] == 'a' + i % 26 && nodes[i]->data[39] == 'a' + i % 26;
    corvel::FreeRecordNode(nodes[i]);
  }
  return held;
}

// A database of `count` documents, every one of which "SELECT @All" selects.
class SelectionDatabase {
 public:
  explicit SelectionDatabase(int count) {
    static int made = 0;
    const std::string path = "holdings" + std::to_string(++made) + ".nsf";
    if (NotesStandInCreateDatabase(path.c_str(), "Holdings") != 0 || NotesOpenDatabase(path.c_str(), &db) != 0) return;
    for (int i = 0; i < count; ++i) {
      NotesHandle note = 0;
      if (NotesCreateNote(db, &note) != 0) return;
      NotesSetTextItem(note, "Form", "Doc", 0xFFFF);
      NotesUpdateNote(note, 0);
      NotesNoteId id = 0;
      NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
      ids.push_back(id);
      NotesCloseNote(note);
    }
    std::sort(ids.begin(), ids.end());
  }
  ~SelectionDatabase() {
    if (db != 0) NotesCloseDatabase(db);
  }

  // Collects the selection of every document into the calling thread's
  // list: whether it then holds exactly their ids.
  bool Collect(LSXLsiSession *session) const {
    NotesHandle table = 0;
    if (ViewSelection(session, db, "SELECT @All", nullptr, &table, 1) != 0) return false;
    NotesFreeMemory(table);
    const corvel::SelectionIdList &list = corvel::SelectionIds();
    if (list.ids == nullptr) return false;
    std::vector<uint32_t> got(list.ids, list.ids + list.count);
    std::sort(got.begin(), got.end());
    return got == ids;
  }

  NotesHandle db = 0;
  std::vector<uint32_t> ids;
};

// Hands the turn between the test and one thread.
class Turns {
 public:
  void Give(int turn) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      turn_ = turn;
    }
    changed_.notify_all();
  }
  void Await(int turn) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return turn_ == turn; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int turn_ = 0;
};

TEST(ThreadHoldings, GivenBackForEveryThreadWhileTheThreadsLiveOn) {
  SelectionDatabase database(5);
  ASSERT_EQ(database.ids.size(), 5u);
  LSXLsiSession session;
  ASSERT_TRUE(session.HasWorkArea());
  // The session's first selection opens what it keeps for the next ones.
  ASSERT_TRUE(database.Collect(&session));
  corvel::ReleaseSelectionIds();

  Turns turns;
  bool heldBefore = false;
  bool emptyAfter = false;
  bool heldAfter = false;
  size_t newBlock = 0;
  std::thread worker([&] {
    heldBefore = MakeAndFreeNodes(100) && database.Collect(&session);
    turns.Give(1);
    turns.Await(2);
    // The list given back is no longer the thread's.
    const corvel::SelectionIdList &list = corvel::SelectionIds();
    emptyAfter = list.ids == nullptr && list.count == 0;
    // A node made now comes from a block of its own: the one given back is
    // freed.
    const size_t before = vortan_test::HeapInUse();
    heldAfter = MakeAndFreeNodes(1);
    const size_t after = vortan_test::HeapInUse();
    newBlock = after > before ? after - before : 0;
    heldAfter = heldAfter && MakeAndFreeNodes(2000) && database.Collect(&session);
    // The thread ends holding a block and a list again.
  });
  turns.Await(1);
  const size_t holding = vortan_test::HeapInUse();
  corvel::ReleaseEveryThreadsHoldings();
  const size_t released = vortan_test::HeapInUse();
  turns.Give(2);
  worker.join();
  const size_t ended = vortan_test::HeapInUse();

  EXPECT_TRUE(heldBefore);
  EXPECT_GE(holding - std::min(holding, released), kPoolBlock + kSelectionList)
      << "the thread's block and list were not given back: " << holding << " bytes before, " << released << " after";
  EXPECT_TRUE(emptyAfter) << "the thread still reads the list given back";
  EXPECT_TRUE(heldAfter);
  EXPECT_GE(newBlock, kPoolBlock) << "the thread took its next node from the block given back";
  // The thread's end gave back what it took afterwards, and only that.
  EXPECT_LE(ended, released + kSlack) << "what the thread took after the release stayed when it ended";
}

// Threads end while every thread's holdings are given back: each holding
// goes once, at the thread's end or in the release, and none stays.
TEST(ThreadHoldings, ThreadsThatEndMeanwhileGiveBackOnce) {
  SelectionDatabase database(3);
  ASSERT_EQ(database.ids.size(), 3u);
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::vector<LSXLsiSession> sessions(kThreads);
  for (LSXLsiSession &session : sessions) {
    ASSERT_TRUE(session.HasWorkArea());
    ASSERT_TRUE(database.Collect(&session));
  }
  corvel::ReleaseEveryThreadsHoldings();
  // The first round's threads leave what the C library keeps for the
  // threads that come after them.
  size_t before = 0;
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round == 1) before = vortan_test::HeapInUse();
    std::latch ready(kThreads + 1);
    std::vector<char> held(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        held[t] = MakeAndFreeNodes(50 + 10 * t) && database.Collect(&sessions[t]);
        ready.arrive_and_wait();
      });
    }
    ready.arrive_and_wait();
    corvel::ReleaseEveryThreadsHoldings();
    for (std::thread &thread : threads) thread.join();
    failed += static_cast<int>(std::count(held.begin(), held.end(), 0));
  }
  EXPECT_EQ(failed, 0);
  const size_t after = vortan_test::HeapInUse();
  EXPECT_LE(after, before + kSlack) << "holdings stayed: " << before << " bytes before, " << after << " after";
}

}  // namespace
