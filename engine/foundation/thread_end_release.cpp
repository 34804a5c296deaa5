// What threads hold in plain thread_local data, given back at their end or
// all at once (thread_end_release.h), and the engine's call for the latter.
#include "foundation/thread_end_release.h"

#include "foundation/thread_holdings.h"

namespace corvel {

namespace {

// Every ThreadEndRelease of this copy of the engine. Constant-initialised,
// so that the instances that register themselves while the library's
// statics are made find it ready whatever their order.
std::mutex g_instancesLock;
ThreadEndRelease *g_instances = nullptr;

}  // namespace

ThreadEndRelease::ThreadEndRelease(Release release) : release_(release) {
  ready_ = pthread_key_create(&key_, &ThreadEnded) == 0;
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
  void *own = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready_) return;
    auto *holding = static_cast<ThreadHolding *>(pthread_getspecific(key_));
    pthread_key_delete(key_);
    ready_ = false;
    // The other threads' holdings stay listed, and the list is never walked
    // again: a thread that ends from now on leaves its holding there.
    if (holding != nullptr) own = holding->value.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (own != nullptr) release_(own);
}

void ThreadEndRelease::List(ThreadHolding &holding) {
  holding.owner = this;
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
    // A call made by a later thread-exit call of the thread: the key gives
    // it back in its next round; the list is for living threads only.
    holding.owner = this;
    pthread_setspecific(key_, &holding);
    return;
  }
  if (holding.listed) return;
  // Listed only with the key set: a listed holding must leave the list
  // before its thread's storage goes.
  if (pthread_setspecific(key_, &holding) == 0) List(holding);
}

void ThreadEndRelease::ThreadEnded(void *data) {
  auto *holding = static_cast<ThreadHolding *>(data);
  ThreadEndRelease *owner = holding->owner;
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

void ReleaseEveryThreadsHoldings() { ThreadEndRelease::ReleaseEveryThreadOfAll(); }

}  // namespace corvel
