// Gives back what a thread holds in plain thread_local data when the thread
// ends. Plain data on purpose: a thread_local with a destructor is registered
// with the C library's list of thread-exit calls, and that pins the shared
// library it lives in, so that a host library loaded with dlopen would never
// be unloaded again and its unload callback would never run. Instead a key of
// the thread library holds the thread's value, and `release` gives it back
// when the thread ends. The key is deleted when the library is unloaded or
// the process ends, so that no thread ending later calls into code that is
// gone; the thread doing it releases its own value then (`current`), and any
// other thread's stays where it is.
#pragma once

#include <pthread.h>

#include <atomic>

namespace corvel {

class ThreadEndRelease {
 public:
  // `release` gives a thread's value back (never called with nullptr) and
  // clears the thread's own data when it still names that value; `current`
  // is the calling thread's value now.
  using Release = void (*)(void *value);
  using Current = void *(*)();

  ThreadEndRelease(Release release, Current current) : release_(release), current_(current) {
    ready_.store(pthread_key_create(&key_, release) == 0);
  }
  ~ThreadEndRelease() {
    if (ready_.exchange(false)) pthread_key_delete(key_);
    if (void *value = current_()) release_(value);
  }
  ThreadEndRelease(const ThreadEndRelease &) = delete;
  ThreadEndRelease &operator=(const ThreadEndRelease &) = delete;

  // The value the calling thread holds from now on (nullptr: none).
  void Watch(void *value) {
    if (ready_.load()) pthread_setspecific(key_, value);
  }

 private:
  Release release_;
  Current current_;
  pthread_key_t key_{};
  std::atomic<bool> ready_{false};
};

}  // namespace corvel
