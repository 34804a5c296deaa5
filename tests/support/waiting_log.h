// For tests whose threads meet at events of the platform's log: the log
// lines of every thread, which a test can wait for; and a watchdog that turns
// a hang into a failure of the program instead of a wait for ctest's timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notes_standin.h"

namespace vortan_test {

// Collects the log lines of every thread while it is alive. The threads that
// log must have ended before it goes.
class WaitingLog {
 public:
  WaitingLog() { NotesStandInSetLogSink(&WaitingLog::Sink, this); }
  ~WaitingLog() {
    Release();
    NotesStandInSetLogSink(nullptr, nullptr);
  }
  WaitingLog(const WaitingLog &) = delete;
  WaitingLog &operator=(const WaitingLog &) = delete;

  // Blocks until a line containing `part` is logged at index `from` or
  // later; returns its index.
  size_t WaitFor(const std::string &part, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t found = 0;
    logged_.wait(lock, [&] { return FindLocked(part, from, &found); });
    return found;
  }

  // As WaitFor, for at most `seconds`: whether the line came. For a line
  // that must come, so that a fault fails the test instead of hanging it.
  bool WaitFor(const std::string &part, std::chrono::seconds seconds, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t found = 0;
    return logged_.wait_for(lock, seconds, [&] { return FindLocked(part, from, &found); });
  }

  // The next thread to log a line containing `part` stays in the log call,
  // holding whatever it holds there (a hook at work, its locks), until
  // Release. HeldAt waits until a thread is held.
  void HoldAt(const std::string &part) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdAt_ = part;
  }
  void HeldAt() {
    std::unique_lock<std::mutex> lock(mutex_);
    logged_.wait(lock, [&] { return holding_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holdAt_.clear();
      holding_ = false;
    }
    logged_.notify_all();
  }

  // Index of the first line containing `part` at index `from` or later; -1
  // when there is none.
  long Find(const std::string &part, size_t from = 0) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t found = 0;
    return FindLocked(part, from, &found) ? static_cast<long>(found) : -1;
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Every line, each ended by a line feed: for failure messages.
  std::string All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string &line : lines_) all += line + "\n";
    return all;
  }

 private:
  static void Sink(void *self, const char *line) {
    auto *log = static_cast<WaitingLog *>(self);
    std::unique_lock<std::mutex> lock(log->mutex_);
    log->lines_.emplace_back(line);
    const bool hold = !log->holdAt_.empty() && log->lines_.back().find(log->holdAt_) != std::string::npos;
    if (hold) {
      log->holdAt_.clear();
      log->holding_ = true;
    }
    log->logged_.notify_all();
    if (hold) log->logged_.wait(lock, [&] { return !log->holding_; });
  }

  bool FindLocked(const std::string &part, size_t from, size_t *found) const {
    for (size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].find(part) != std::string::npos) {
        *found = i;
        return true;
      }
    }
    return false;
  }

  mutable std::mutex mutex_;
  std::condition_variable logged_;
  std::vector<std::string> lines_;
  std::string holdAt_;    // the line the next thread to log it is held at
  bool holding_ = false;  // a thread is held
};

// Ends the program with a message naming `what` unless it is destroyed
// within `seconds`. Give it many times what the work should take: it turns a
// deadlock into a failure, it does not measure.
class Watchdog {
 public:
  explicit Watchdog(std::string what, int seconds = 60)
      : what_(std::move(what)), thread_([this, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished_; })) {
            std::fprintf(stderr, "watchdog: %s has not ended after %d seconds; a deadlock?\n", what_.c_str(),
                         seconds);
            std::fflush(stderr);
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;  // last: it starts once the members above are made
};

}  // namespace vortan_test
