// The calls made when a thread ends (thread_end_calls.h).
#include "process_locks/thread_end_calls.h"

#include <pthread.h>

#include <cstddef>
#include <cstdlib>

namespace corvel {

struct ThreadEndCall {
  ThreadEndFunction function;
  void *context;
  size_t underWay;  // calls threads have begun and not yet returned from
  bool removing;    // a removal waits for them
};

namespace {

struct Entry {
  ThreadEndCall *call;
  void *value;
};

// The values one thread set, the key's value for it. Allocated here, never in
// an engine copy's thread storage, which may go with its library.
struct ThreadRecord {
  ThreadRecord *previous;
  ThreadRecord *next;
  Entry *entries;
  size_t count;
  size_t capacity;
  pthread_t ender;  // while on g_ending: the thread whose end calls its entries
};

// Static initialisation only and no destructors: threads may end while the
// process exits, after every static destructor ran.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_callReturned = PTHREAD_COND_INITIALIZER;
// Every living thread's record (a removal takes its call out of each).
ThreadRecord *g_records = nullptr;
// The records whose thread is calling their entries (counted under way), so
// that a child of a fork can take back the counts of threads it has not got.
ThreadRecord *g_ending = nullptr;
// Made under g_lock, at the first call that needs it and again at each later
// one while it could not be: a shortage of keys at one moment (another part
// of the process holding them all) must not leave every engine copy loaded
// afterwards without thread-end calls.
pthread_key_t g_key;
bool g_keyMade = false;

void Link(ThreadRecord **list, ThreadRecord *record) {
  record->previous = nullptr;
  record->next = *list;
  if (*list != nullptr) (*list)->previous = record;
  *list = record;
}

void Unlink(ThreadRecord **list, ThreadRecord *record) {
  if (record->previous != nullptr) {
    record->previous->next = record->next;
  } else {
    *list = record->next;
  }
  if (record->next != nullptr) record->next->previous = record->previous;
  record->previous = record->next = nullptr;
}

void FreeRecord(ThreadRecord *record) {
  std::free(record->entries);
  std::free(record);
}

// The key's destructor: the thread library has cleared the key's value
// before it runs, so a call that sets a value again gets a new record and a
// later round.
void ThreadEnded(void *data) {
  auto *record = static_cast<ThreadRecord *>(data);
  pthread_mutex_lock(&g_lock);
  Unlink(&g_records, record);
  // Counted under way before the lock goes: a removal from now on waits for
  // them, and one that came first has taken its call out of the record.
  for (size_t i = 0; i < record->count; ++i) ++record->entries[i].call->underWay;
  record->ender = pthread_self();
  Link(&g_ending, record);
  pthread_mutex_unlock(&g_lock);

  for (size_t i = 0; i < record->count; ++i) {
    const Entry &entry = record->entries[i];
    entry.call->function(entry.call->context, entry.value);
  }

  pthread_mutex_lock(&g_lock);
  Unlink(&g_ending, record);
  bool awaited = false;
  for (size_t i = 0; i < record->count; ++i) {
    ThreadEndCall *call = record->entries[i].call;
    if (--call->underWay == 0 && call->removing) awaited = true;
  }
  if (awaited) pthread_cond_broadcast(&g_callReturned);
  pthread_mutex_unlock(&g_lock);
  FreeRecord(record);
}

// Under g_lock.
bool KeyMadeLocked() {
  if (!g_keyMade) g_keyMade = pthread_key_create(&g_key, &ThreadEnded) == 0;
  return g_keyMade;
}

// A child of a fork has only the thread that forked: the lock and the
// condition are made anew (a thread the child has not got may have held or
// waited on them), the calls the other threads had under way never return
// there and are no longer counted, and the records of those threads go.
// The forking thread's own record, and its own calls under way if it forked
// from inside one, stay.
void PrepareFork() { pthread_mutex_lock(&g_lock); }

void ParentAfterFork() { pthread_mutex_unlock(&g_lock); }

void ChildAfterFork() {
  const pthread_t self = pthread_self();
  for (ThreadRecord *record = g_ending, *next = nullptr; record != nullptr; record = next) {
    next = record->next;
    if (pthread_equal(record->ender, self)) continue;
    for (size_t i = 0; i < record->count; ++i) --record->entries[i].call->underWay;
    Unlink(&g_ending, record);
    FreeRecord(record);
  }
  const ThreadRecord *own = g_keyMade ? static_cast<ThreadRecord *>(pthread_getspecific(g_key)) : nullptr;
  for (ThreadRecord *record = g_records, *next = nullptr; record != nullptr; record = next) {
    next = record->next;
    if (record == own) continue;
    Unlink(&g_records, record);
    FreeRecord(record);
  }
  pthread_mutex_init(&g_lock, nullptr);
  pthread_cond_init(&g_callReturned, nullptr);
}

// Once, when the library is loaded: it is never unloaded, so the handlers
// stay valid for the life of the process.
__attribute__((constructor)) void HandleForks() { pthread_atfork(&PrepareFork, &ParentAfterFork, &ChildAfterFork); }

}  // namespace

ThreadEndCall *AddThreadEndCall(ThreadEndFunction function, void *context) {
  if (function == nullptr) return nullptr;
  pthread_mutex_lock(&g_lock);
  const bool keyMade = KeyMadeLocked();
  pthread_mutex_unlock(&g_lock);
  if (!keyMade) return nullptr;
  auto *call = static_cast<ThreadEndCall *>(std::malloc(sizeof(ThreadEndCall)));
  if (call == nullptr) return nullptr;
  *call = ThreadEndCall{function, context, 0, false};
  return call;
}

bool SetThreadEndValue(ThreadEndCall *call, void *value) {
  if (call == nullptr) return false;
  pthread_mutex_lock(&g_lock);
  bool kept = false;
  ThreadRecord *record = KeyMadeLocked() ? static_cast<ThreadRecord *>(pthread_getspecific(g_key)) : nullptr;
  if (record == nullptr && g_keyMade) {
    record = static_cast<ThreadRecord *>(std::calloc(1, sizeof(ThreadRecord)));
    if (record != nullptr && pthread_setspecific(g_key, record) != 0) {
      std::free(record);
      record = nullptr;
    }
    if (record != nullptr) Link(&g_records, record);
  }
  if (record != nullptr) {
    for (size_t i = 0; i < record->count && !kept; ++i) {
      if (record->entries[i].call == call) {
        record->entries[i].value = value;
        kept = true;
      }
    }
    if (!kept && record->count == record->capacity) {
      const size_t capacity = record->capacity == 0 ? 4 : record->capacity * 2;
      auto *entries = static_cast<Entry *>(std::realloc(record->entries, capacity * sizeof(Entry)));
      if (entries != nullptr) {
        record->entries = entries;
        record->capacity = capacity;
      }
    }
    if (!kept && record->count < record->capacity) {
      record->entries[record->count++] = Entry{call, value};
      kept = true;
    }
  }
  pthread_mutex_unlock(&g_lock);
  return kept;
}

void *RemoveThreadEndCall(ThreadEndCall *call) {
  if (call == nullptr) return nullptr;
  void *ownValue = nullptr;
  pthread_mutex_lock(&g_lock);
  const ThreadRecord *own = g_keyMade ? static_cast<ThreadRecord *>(pthread_getspecific(g_key)) : nullptr;
  for (ThreadRecord *record = g_records; record != nullptr; record = record->next) {
    for (size_t i = 0; i < record->count;) {
      if (record->entries[i].call != call) {
        ++i;
        continue;
      }
      if (record == own) ownValue = record->entries[i].value;
      record->entries[i] = record->entries[--record->count];
    }
  }
  call->removing = true;
  while (call->underWay != 0) pthread_cond_wait(&g_callReturned, &g_lock);
  pthread_mutex_unlock(&g_lock);
  std::free(call);
  return ownValue;
}

}  // namespace corvel
