// What threads hold in plain thread_local data, given back at their end or
// all at once (thread_end_release.h), and the engine's call for the latter.
#include "foundation/thread_end_release.h"

#include <chrono>
#include <thread>

#include "foundation/thread_holdings.h"
#include "notes_standin.h"
#include "process_locks/thread_end_calls.h"

namespace corvel {

namespace {

// Every ThreadEndRelease of this copy of the engine. Constant-initialised,
// so that the instances that register themselves while the library's
// statics are made find it ready whatever their order.
std::mutex g_instancesLock;
ThreadEndRelease *g_instances = nullptr;

std::atomic<uint32_t> g_testDelay{0};

// Whether this copy of the engine has told that it runs without thread-end
// calls: its instances are made together, at its load.
std::atomic<bool> g_toldNoCall{false};

}  // namespace

ThreadEndRelease::ThreadEndRelease(Release release) : release_(release) {
  call_ = AddThreadEndCall(&ThreadEnded, this);
  ready_ = call_ != nullptr;
  if (!ready_ && !g_toldNoCall.exchange(true, std::memory_order_relaxed)) {
    // Without it a thread's holdings are given back neither at its end nor
    // at the unload: they stay until the process ends. A later load tries
    // again.
    NotesLogMessage("Vortan: no thread-end call could be registered (no thread key or no memory left): what "
                    "threads take of this copy of the engine is kept until the process ends",
                    0);
  }
  std::lock_guard<std::mutex> lock(g_instancesLock);
  nextInstance_ = g_instances;
  g_instances = this;
}

ThreadEndRelease::~ThreadEndRelease() {
  {
    std::lock_guard<std::mutex> lock(g_instancesLock);
    for (ThreadEndRelease **at = &g_instances; *at != nullptr; at = &(*at)->nextInstance_) {
      if (*at == this) {
        *at = nextInstance_;
        break;
      }
    }
  }
  ThreadEndCall *call = nullptr;
  {
    // No holding is named to the call from here on. The other threads'
    // holdings stay listed, and the list is never walked again.
    std::lock_guard<std::mutex> lock(mutex_);
    call = call_;
    call_ = nullptr;
    ready_ = false;
  }
  if (call == nullptr) return;
  // Without the lock, which the calls under way take: once they have
  // returned no thread's end calls into this instance again, and the
  // library may go.
  auto *holding = static_cast<ThreadHolding *>(RemoveThreadEndCall(call));
  void *own = nullptr;
  if (holding != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    own = holding->value.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (own != nullptr) release_(own);
}

void ThreadEndRelease::List(ThreadHolding &holding) {
  holding.previous = nullptr;
  holding.next = first_;
  if (first_ != nullptr) first_->previous = &holding;
  first_ = &holding;
  holding.listed = true;
}

void ThreadEndRelease::Unlist(ThreadHolding &holding) {
  if (!holding.listed) return;
  if (holding.previous != nullptr) {
    holding.previous->next = holding.next;
  } else {
    first_ = holding.next;
  }
  if (holding.next != nullptr) holding.next->previous = holding.previous;
  holding.previous = holding.next = nullptr;
  holding.listed = false;
}

void ThreadEndRelease::Watch(ThreadHolding &holding, void *value) {
  std::lock_guard<std::mutex> lock(mutex_);
  holding.value.store(value, std::memory_order_release);
  if (!ready_ || value == nullptr) return;
  if (holding.ended) {
    // A call made by a later thread-exit call of the thread: the thread-end
    // calls give it back in their next round; the list is for living
    // threads only.
    SetThreadEndValue(call_, &holding);
    return;
  }
  if (holding.listed) return;
  // Listed only once the thread's end calls in: a listed holding must leave
  // the list before its thread's storage goes.
  if (SetThreadEndValue(call_, &holding)) List(holding);
}

void ThreadEndRelease::ThreadEnded(void *self, void *data) {
  if (const uint32_t delay = g_testDelay.load(std::memory_order_relaxed)) {
    NotesLogMessage("Vortan: a thread's end is held for %u ms (VortanTestThreadEndDelay)", 0,
                    static_cast<unsigned>(delay));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  auto *owner = static_cast<ThreadEndRelease *>(self);
  auto *holding = static_cast<ThreadHolding *>(data);
  void *value = nullptr;
  {
    std::lock_guard<std::mutex> lock(owner->mutex_);
    if (owner->ready_) owner->Unlist(*holding);
    holding->ended = true;
    value = holding->value.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (value != nullptr) owner->release_(value);
}

void ThreadEndRelease::ReleaseEveryThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ready_) return;
  while (first_ != nullptr) {
    ThreadHolding &holding = *first_;
    Unlist(holding);
    if (void *value = holding.value.exchange(nullptr, std::memory_order_acq_rel)) release_(value);
  }
}

void ThreadEndRelease::ReleaseEveryThreadOfAll() {
  std::lock_guard<std::mutex> lock(g_instancesLock);
  for (ThreadEndRelease *instance = g_instances; instance != nullptr; instance = instance->nextInstance_) {
    instance->ReleaseEveryThread();
  }
}

void ThreadEndRelease::SetTestDelay(uint32_t milliseconds) {
  g_testDelay.store(milliseconds < kMaxTestDelay ? milliseconds : kMaxTestDelay, std::memory_order_relaxed);
}

void ReleaseEveryThreadsHoldings() { ThreadEndRelease::ReleaseEveryThreadOfAll(); }

void SetThreadEndTestDelay(uint32_t milliseconds) { ThreadEndRelease::SetTestDelay(milliseconds); }

}  // namespace corvel
