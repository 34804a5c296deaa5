// Firing of Extension Manager hooks and client hook-driver routines by the
// stand-in's own note operations. Every function here must be called without
// the stand-in's lock held: handlers and driver routines run unlocked, so
// they may call the stand-in and other threads may go on meanwhile.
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
NotesStatus FireUpdateBefore(uint16_t eventId, uintptr_t *args);
// After-hooks of an update event with the write's status; results ignored.
void FireUpdateAfter(uint16_t eventId, NotesStatus status, uintptr_t *args);

// Client drivers of the task "notes": NoteOpen after a successful open
// (results ignored), NoteUpdate before a write (a non-zero result cancels it).
void CallDriversNoteOpen(NotesHandle db, NotesNoteId id, NotesHandle note, uint16_t openFlags);
NotesStatus CallDriversNoteUpdate(NotesHandle db, NotesNoteId id, NotesHandle note, uint16_t *updateFlags);

// The hook-driver vectors of the running task, in load order (tasks.cpp).
// AddDriver takes the vector over; TakeDrivers empties the list.
void AddDriver(NotesHookVector *vector);
std::vector<NotesHookVector *> TakeDrivers();

// The registrations whose handler lies in the shared object loaded at base,
// taken before an add-in is unloaded; DropRegistrations then removes those
// that its unload callback left behind (they would point into unmapped code)
// and returns how many it removed.
std::vector<NotesHandle> RegistrationsOf(const void *base);
size_t DropRegistrations(const std::vector<NotesHandle> &registrations);

}  // namespace standin
