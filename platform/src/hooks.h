// Firing of Extension Manager hooks and client hook-driver routines by the
// stand-in's own note operations. The firing functions and WaitForCallsInto
// must be called without the stand-in's lock held: handlers and driver
// routines run unlocked, so they may call the stand-in and other threads may
// go on meanwhile.
#pragma once

#include "notes_standin.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin {

// After-hooks of an open event (5, 10, 64), notification 1; results ignored.
void FireOpenHooks(uint16_t eventId, NotesStatus status, uintptr_t *args);
// Before-hooks of an update event (47, 102), notification 0: the first result
// other than 0 and 725 is returned (the update is then cancelled), else 0.
// 3109 when a hook that would have handled it belongs to a library a stop is
// unloading: the update is refused whole rather than written past it.
NotesStatus FireUpdateBefore(uint16_t eventId, uintptr_t *args);
// After-hooks of an update event with the write's status; results ignored.
void FireUpdateAfter(uint16_t eventId, NotesStatus status, uintptr_t *args);

// Client drivers of the task "notes": NoteOpen after a successful open
// (results ignored), NoteUpdate before a write (a non-zero result cancels it;
// 3109 while the drivers are being unloaded).
void CallDriversNoteOpen(NotesHandle db, NotesNoteId id, NotesHandle note, uint16_t openFlags);
NotesStatus CallDriversNoteUpdate(NotesHandle db, NotesNoteId id, NotesHandle note, uint16_t *updateFlags);

// The hook-driver vectors of the running task, in load order (tasks.cpp).
// AddDriver takes the vector over; `library` is the load address of the
// driver's shared object. TakeDrivers hands a stop every vector no other
// stop has taken, for it to end and free; the drivers stay listed, refused,
// until EndUnload drops those the stop took.
void AddDriver(NotesHookVector *vector, const void *library);
struct TakenDrivers {
  std::vector<NotesHookVector *> vectors;
  std::vector<uint64_t> serials;
};
TakenDrivers TakeDrivers();

// A stop unloads libraries in three steps. BeginUnload (with the stand-in's
// lock held, in the same hold that takes the libraries off the task) keeps
// any new hook or driver call into them from starting; WaitForCallsInto then
// waits, with the lock released, until the calls into them that other
// threads have in flight have returned (the caller's own are not waited
// for: a stop from inside a handler would wait for itself); EndUnload, once
// they are unloaded, forgets them and the drivers the stop took. A stop that
// has to wait logs so once.
void BeginUnload(const std::vector<const void *> &libraries);
void WaitForCallsInto(const std::vector<const void *> &libraries);
void EndUnload(const std::vector<const void *> &libraries, const std::vector<uint64_t> &drivers);

// Whether the calling thread is inside a hook handler or driver routine the
// stand-in called (a stop may be waiting for it to return); and whether it is
// inside one of the libraries loaded at these addresses.
bool InsideHookOrDriverCall();
bool InsideCallInto(const std::vector<const void *> &libraries);

// The registrations whose handler lies in the shared object loaded at base,
// taken before an add-in is unloaded; DropRegistrations then removes those
// that its unload callback left behind (they would point into unmapped code)
// and returns how many it removed.
std::vector<NotesHandle> RegistrationsOf(const void *base);
size_t DropRegistrations(const std::vector<NotesHandle> &registrations);

// The recursion ids handed to the shared object loaded at base, given back
// once it has been unloaded: no handler of it can run any more, and no
// registration of it is left.
void GiveBackRecursionIds(const void *base);

// The load address of the shared object that holds code at `address`, or
// nullptr. Asks the dynamic loader, which takes its own lock: never call it
// with the stand-in's lock held (an unload callback holds the loader's lock
// and may wait for the stand-in's).
const void *LibraryOf(const void *address);

}  // namespace standin
