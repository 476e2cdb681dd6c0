// A process's allocations counted, and one of them made to fail, for the allocation-failure
// sweeps: every allocation of the C library (malloc, calloc, realloc and the aligned forms)
// and of C++ (every operator new) goes through one counter, so that a test can fail the
// n-th allocation from now and see what the code under test does when memory runs out.
// A failing C allocation returns null, a failing operator new throws std::bad_alloc (the
// nothrow forms return null), as they do when memory is really exhausted.
//
// Linked into a test program (target zu_failing_allocator), it replaces the allocation
// functions of the whole process, the libraries that the program loads included; the
// sweep arms it through these functions. Built as a library to preload
// (zu_failing_allocator_preload), it is armed by the environment of the process instead
// (see failing_allocator_preload.cpp). Counters are process-wide; arm and read them from
// one thread while no other allocates.
#pragma once

#include <cstdint>

namespace zu_oom {

// Allocations made since the process started (failed ones included).
std::uint64_t allocationCount();

// Blocks handed out and not yet freed.
std::int64_t liveBlocks();

// The n-th allocation from now (1: the next) fails; with `persistent`, every one after it
// fails too, as when memory stays exhausted. 0 disarms. Whether a failure came since the
// last arming is told by failureCame().
void failAllocation(std::uint64_t n, bool persistent = false);
bool failureCame();

}  // namespace zu_oom
