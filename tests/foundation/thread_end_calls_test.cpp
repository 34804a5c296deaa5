// The calls made at the end of a thread for every copy of the engine
// (process_locks/thread_end_calls.h): each thread that set a value for a
// call has it called once with its last value when it ends, also a value it
// sets again from inside that call; a removed call is never called again,
// for threads that end afterwards too, and its removal hands back the
// removing thread's own value instead of calling it.
// labels: process_locks
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "process_locks/thread_end_calls.h"

namespace {

using corvel::ThreadEndCall;

// What one registered call saw.
struct Seen {
  std::mutex mutex;
  std::vector<void *> values;
  ThreadEndCall *self = nullptr;
  int setAgain = 0;  // how many of its calls set a value again from inside
};

void Record(void *context, void *value) {
  auto *seen = static_cast<Seen *>(context);
  bool again = false;
  {
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->values.push_back(value);
    again = seen->setAgain > 0 && value != nullptr && static_cast<int *>(value)[0] >= 0;
    if (again) --seen->setAgain;
  }
  // The value again, marked: the thread's end calls once more with it.
  if (again) {
    static_cast<int *>(value)[0] = -1;
    corvel::SetThreadEndValue(seen->self, value);
  }
}

TEST(ThreadEndCalls, EachThreadIsCalledOnceWithItsLastValueUntilTheCallIsRemoved) {
  constexpr int kThreads = 8;
  Seen first, second;
  first.self = corvel::AddThreadEndCall(&Record, &first);
  second.self = corvel::AddThreadEndCall(&Record, &second);
  ASSERT_NE(first.self, nullptr);
  ASSERT_NE(second.self, nullptr);
  second.setAgain = 2;

  // Each thread names a value to each call, the first one twice: the last
  // counts.
  std::vector<int> earlier(kThreads), last(kThreads), own(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      EXPECT_TRUE(corvel::SetThreadEndValue(first.self, &earlier[t]));
      EXPECT_TRUE(corvel::SetThreadEndValue(first.self, &last[t]));
      EXPECT_TRUE(corvel::SetThreadEndValue(second.self, &own[t]));
    });
  }
  for (std::thread &thread : threads) thread.join();
  {
    std::vector<void *> expected;
    for (int t = 0; t < kThreads; ++t) expected.push_back(&last[t]);
    std::vector<void *> got = first.values;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << "each thread's last value once";
  }
  // Two threads set their value again from inside the call: called twice.
  EXPECT_EQ(second.values.size(), static_cast<size_t>(kThreads + 2));
  EXPECT_EQ(second.setAgain, 0);

  // A thread that set its value before the removal and ends after it: not
  // called. The removing thread gets its own value back, uncalled.
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;
  int waiting = 0;
  std::thread late([&] {
    corvel::SetThreadEndValue(first.self, &waiting);
    std::unique_lock<std::mutex> lock(mutex);
    step = 1;
    changed.notify_all();
    changed.wait(lock, [&] { return step == 2; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return step == 1; });
  }
  int mine = 0;
  ASSERT_TRUE(corvel::SetThreadEndValue(first.self, &mine));
  const size_t calledBefore = first.values.size();
  EXPECT_EQ(corvel::RemoveThreadEndCall(first.self), &mine);
  {
    std::lock_guard<std::mutex> lock(mutex);
    step = 2;
  }
  changed.notify_all();
  late.join();
  EXPECT_EQ(first.values.size(), calledBefore) << "a removed call was called";
  EXPECT_EQ(corvel::RemoveThreadEndCall(second.self), nullptr);
}

}  // namespace
