// What the engine keeps for each thread that used it beyond the call that
// took it: the block of pooled record nodes a thread takes its nodes from,
// and the ids its last collecting selection left (SelectionIds). A thread's
// holdings are given back when it ends; a host library that is unloaded
// while the process's threads go on gives back every thread's at once. Not
// part of the engine's interface: a program that called it while its other
// threads were in the engine would free what they use.
#pragma once

#include <cstdint>

namespace corvel {

// Gives back what this copy of the engine holds for every thread, the
// calling one's included; a thread that uses the engine again afterwards
// takes new holdings. For a host library's unload: no other thread may be
// in this copy's code meanwhile (the host holds its one lock), and a
// selection list read afterwards is empty. A record node still alive keeps
// its block until it is released.
void ReleaseEveryThreadsHoldings();

// A test setting of the host libraries: a thread's end is held for
// `milliseconds` (bounded) in each call into this copy of the engine that
// gives back its holdings, so that a test can stop a task meanwhile.
void SetThreadEndTestDelay(uint32_t milliseconds);

}  // namespace corvel
