// Gives back what a thread holds in plain thread_local data: when the thread
// ends, and for every thread at once when a host library is unloaded.
//
// Plain data on purpose: a thread_local with a destructor is registered with
// the C library's list of thread-exit calls, and that pins the shared library
// it lives in, so that a host library loaded with dlopen would never be
// unloaded again and its unload callback would never run. Instead the
// thread's ThreadHolding (itself plain thread_local data) is named to the
// thread-end calls that every engine copy shares (process_locks/
// thread_end_calls.h), and `release` gives its value back when the thread
// ends. Those calls live in a library that is never unloaded, and the
// ThreadEndRelease's registration there goes when the library is unloaded
// or the process ends: that waits for a thread already in its thread-end
// work, so that none runs code that is gone, whatever moment it ends at, and
// no thread ending later calls into this copy; the thread doing it releases
// its own value then.
//
// The threads of a server outlive the host libraries it loads and unloads,
// and a thread that used one copy of the engine keeps what it took until it
// ends: every holding is also on a list of its ThreadEndRelease, from which
// ReleaseEveryThread gives every thread's value back at a library's unload.
// A thread whose value was given back that way finds its holding empty
// (Holds) and never uses what its own data still names.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace corvel {

struct ThreadEndCall;

// One thread's hold on one ThreadEndRelease's kind of value. Declare it
// `constinit thread_local`: zero-initialised, with no destructor.
struct ThreadHolding {
  std::atomic<void *> value{nullptr};  // what the thread holds; nullptr once given back
  ThreadHolding *previous = nullptr;  // the owner's list, under its lock
  ThreadHolding *next = nullptr;
  bool listed = false;
  bool ended = false;  // the thread has ended: a later value is given back by the thread-end call alone
};

class ThreadEndRelease {
 public:
  // `release` gives a value back (never called with nullptr) and clears the
  // calling thread's own data when it names that value. It may run on the
  // thread that held the value or, in ReleaseEveryThread, on another one.
  using Release = void (*)(void *value);

  explicit ThreadEndRelease(Release release);
  // Ends the thread-end calls into this instance, once those under way have
  // returned, and gives back the calling thread's value; another thread's
  // stays where it is: at the end of a process it may still be at work.
  ~ThreadEndRelease();
  ThreadEndRelease(const ThreadEndRelease &) = delete;
  ThreadEndRelease &operator=(const ThreadEndRelease &) = delete;

  // The value the calling thread holds from now on (nullptr: none) in its
  // own `holding`.
  void Watch(ThreadHolding &holding, void *value);

  // Whether the calling thread's `holding` still holds `value`: false once
  // ReleaseEveryThread has given it back.
  static bool Holds(const ThreadHolding &holding, const void *value) {
    return holding.value.load(std::memory_order_acquire) == value;
  }

  // Gives back the value of every thread, the calling one's included. No
  // other thread may be using its value meanwhile; a thread that ends at the
  // same time gives its value back once, here or at its end.
  void ReleaseEveryThread();

  // ReleaseEveryThread of every ThreadEndRelease of this copy of the engine.
  static void ReleaseEveryThreadOfAll();

  // A test setting: each thread-end call into this copy of the engine is
  // held for `milliseconds` (at most kMaxTestDelay) before it does its work,
  // as a busy machine may hold it, after logging that it is.
  static constexpr uint32_t kMaxTestDelay = 5000;
  static void SetTestDelay(uint32_t milliseconds);

 private:
  static void ThreadEnded(void *self, void *holding);
  void List(ThreadHolding &holding);
  void Unlist(ThreadHolding &holding);

  Release release_;
  ThreadEndCall *call_ = nullptr;  // this instance's thread-end call
  // Guards the list, `ready_`, `call_` and the holdings' links and flags. Of trivial
  // destruction, as the list head: a thread may still call in while the
  // process ends.
  std::mutex mutex_;
  ThreadHolding *first_ = nullptr;
  bool ready_ = false;
  ThreadEndRelease *nextInstance_ = nullptr;
};

}  // namespace corvel
