// The calls made when a thread ends, for every copy of the engine in the
// process.
//
// A thread's end runs the destructor of a key of the thread library in that
// thread, whenever it comes. Were the destructor a function of an engine copy
// inside a host library, a thread already in it when a stop unloads that
// library would go on in code that is gone; and nothing the library does
// while it is unloaded can tell such a thread from one that ends later. So
// the key and its destructor live here, in libvortanlocks.so, which stays
// mapped for the whole process once loaded (it is linked with nodelete): its
// one key is never deleted, and its destructor calls an engine copy's
// function only while that copy is registered. Removing a registration (its
// library's unload) waits for the calls of it that threads have under way,
// and no call of it begins afterwards; a thread that ends later leaves what
// the removed copy named alone.
//
// A call runs with no lock of this library held, so that it may take the
// locks of its engine copy and register again; the removal waits without the
// lock too. Neither the calls nor the removal take the dynamic loader's
// lock, which a removal made by a library's unload runs under.
//
// A child of a fork has only the thread that forked: the calls other threads
// had under way at the fork are not waited for there, so that a stop or the
// exit of the child unloads its libraries at once.
#pragma once

namespace corvel {

// One registered function with its context.
struct ThreadEndCall;

using ThreadEndFunction = void (*)(void *context, void *value);

// Registers `function`: each thread that sets a value for it (SetThreadEndValue)
// has it called with `context` and that value when it ends, once. Null when
// there is no memory for it or no key of the thread library could be made;
// a later call tries to make the key again.
__attribute__((visibility("default"))) ThreadEndCall *AddThreadEndCall(ThreadEndFunction function, void *context);

// The calling thread's value for `call` from now on, in place of the one it
// set before. False when it cannot be kept (no memory, no key): the function
// is then not called for this thread. May be called by a thread that is
// ending (the function of another key, or the call itself): the call then
// comes in a later round of the thread's end.
__attribute__((visibility("default"))) bool SetThreadEndValue(ThreadEndCall *call, void *value);

// Removes `call` and frees it: once this returns, no thread is in its
// function and none calls it again. Returns the calling thread's value
// (null: none), for which the function is not called. Never from inside the
// function itself.
__attribute__((visibility("default"))) void *RemoveThreadEndCall(ThreadEndCall *call);

}  // namespace corvel
