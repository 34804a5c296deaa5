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
};

// Static initialisation only and no destructors: threads may end while the
// process exits, after every static destructor ran.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_callReturned = PTHREAD_COND_INITIALIZER;
// Every living thread's record (a removal takes its call out of each).
ThreadRecord *g_records = nullptr;
pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
bool g_keyMade = false;

void Unlink(ThreadRecord *record) {
  if (record->previous != nullptr) {
    record->previous->next = record->next;
  } else {
    g_records = record->next;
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
  Unlink(record);
  // Counted under way before the lock goes: a removal from now on waits for
  // them, and one that came first has taken its call out of the record.
  for (size_t i = 0; i < record->count; ++i) ++record->entries[i].call->underWay;
  pthread_mutex_unlock(&g_lock);

  for (size_t i = 0; i < record->count; ++i) {
    const Entry &entry = record->entries[i];
    entry.call->function(entry.call->context, entry.value);
  }

  pthread_mutex_lock(&g_lock);
  bool awaited = false;
  for (size_t i = 0; i < record->count; ++i) {
    ThreadEndCall *call = record->entries[i].call;
    if (--call->underWay == 0 && call->removing) awaited = true;
  }
  if (awaited) pthread_cond_broadcast(&g_callReturned);
  pthread_mutex_unlock(&g_lock);
  FreeRecord(record);
}

void MakeKey() { g_keyMade = pthread_key_create(&g_key, &ThreadEnded) == 0; }

bool KeyMade() {
  pthread_once(&g_keyOnce, &MakeKey);
  return g_keyMade;
}

}  // namespace

ThreadEndCall *AddThreadEndCall(ThreadEndFunction function, void *context) {
  if (function == nullptr || !KeyMade()) return nullptr;
  auto *call = static_cast<ThreadEndCall *>(std::malloc(sizeof(ThreadEndCall)));
  if (call == nullptr) return nullptr;
  *call = ThreadEndCall{function, context, 0, false};
  return call;
}

bool SetThreadEndValue(ThreadEndCall *call, void *value) {
  if (call == nullptr || !KeyMade()) return false;
  auto *record = static_cast<ThreadRecord *>(pthread_getspecific(g_key));
  pthread_mutex_lock(&g_lock);
  bool kept = false;
  if (record == nullptr) {
    record = static_cast<ThreadRecord *>(std::calloc(1, sizeof(ThreadRecord)));
    if (record != nullptr && pthread_setspecific(g_key, record) != 0) {
      std::free(record);
      record = nullptr;
    }
    if (record != nullptr) {
      record->next = g_records;
      if (g_records != nullptr) g_records->previous = record;
      g_records = record;
    }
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
  const ThreadRecord *own = KeyMade() ? static_cast<ThreadRecord *>(pthread_getspecific(g_key)) : nullptr;
  void *ownValue = nullptr;
  pthread_mutex_lock(&g_lock);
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
