// The allocation-failure sweep in the manner of SQLite's: a piece of work run again and
// again, each time with one more of its allocations made to fail, until a run meets no
// failure. Each point runs in a child process forked from the caller, so that every point
// starts from the same state (the same allocations in the same order, the same caches)
// and a point that crashes, aborts or hangs is seen as such without taking the sweep
// down; the child gets no core file and a bounded time.
//
// A Subject is the work and its judge. In the child, prepare() runs unarmed, then run()
// with the n-th allocation armed to fail (it may throw std::bad_alloc, nothing else), then
// check() unarmed, which says what is wrong ("" when nothing is). A counting run, made
// first, runs run() unarmed and then record(), which keeps what a whole run gives for the
// checks of the points (in files: the child's memory goes with it). Under AddressSanitizer
// each run also ends with a leak check.
//
// Sweeps run on the calling thread; run() must not start threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zu_oom {

class Subject {
public:
    virtual ~Subject() = default;
    virtual void prepare() {}
    virtual void run() = 0;
    // `threw`: run() ended with std::bad_alloc.
    virtual std::string check(bool threw) = 0;
    virtual std::string record() = 0;
};

// One point's outcome as the parent saw it.
struct PointOutcome {
    enum class Kind { sound, noFailure, fault };
    Kind kind = Kind::sound;
    std::string detail;  // what went wrong: the check's text, the signal, the time-out
};

// The counting run: run() once unarmed in a child, then record(); gives how many
// allocations run() made, or -1 with `fault` set when the child did not finish cleanly.
std::int64_t countAllocations(Subject& subject, std::string& fault);

// Runs point n (1: the first allocation of run() fails); `persistent` keeps every later
// allocation failing too, until run() is over.
PointOutcome runPoint(Subject& subject, std::uint64_t n, bool persistent);

// The faulty points of a sweep over `points`, each "allocation N: what"; the points that
// met no failure are counted in `missed`.
struct SweepResult {
    std::uint64_t points = 0;
    std::uint64_t missed = 0;
    std::vector<std::string> faults;
};
SweepResult sweep(Subject& subject, const std::vector<std::uint64_t>& points, bool persistent);

// Every point from 1 to `count`; `samples` points spread evenly over 1..count (all of
// them when count is smaller).
std::vector<std::uint64_t> everyPoint(std::uint64_t count);
std::vector<std::uint64_t> spreadPoints(std::uint64_t count, std::uint64_t samples);

// A sweep's faults in a few lines for a failure message: how many, and the first ones.
std::string describe(const SweepResult& result);

}  // namespace zu_oom
