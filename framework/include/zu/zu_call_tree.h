// ZuCallTree: the per-thread result trail.
//
// Every thread has its own trail. A recording site calls, on its own thread:
//   ZuCallTree::instance(std::this_thread::get_id())->addRecord(line, file, code, message);
//   ZuCallTree::evaluateResult(rc);
//   return ZuCallTree::instance(std::this_thread::get_id())->finish(0);
// and `finish` hands back the code last given to `evaluateResult` on that thread.
//
// A record keeps the first ZU_TRAIL_MESSAGE_KEEP characters of its message, so that a
// message ending in a value from a request (a path, say) cannot grow the trail without
// bound. A record is finished when `evaluateResult` gives it its result. A finished record
// is kept in the thread's trail (the most recent ZU_TRAIL_KEEP of them) and, when the
// setting "trail_log" names a file, appended to it as one UTF-8 JSON line:
//   {"thread": "...", "line": 113, "file": "zu_diagnostic.cpp", "code": "rc",
//    "message": "", "result": -12}
//
// Threads: any thread may call any operation. `instance` of the calling thread creates
// its trail on first use; the trail is dropped when the thread ends, so a thread id that
// the system reuses starts with an empty trail. `instance` of another thread's id gives
// that thread's trail while it lives, or null. The object stays owned by the framework:
// callers fetch it anew for each operation and keep no pointer.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "zu/zu_export.h"

inline constexpr std::size_t ZU_TRAIL_KEEP = 256;
inline constexpr std::size_t ZU_TRAIL_MESSAGE_KEEP = 4096;  // characters of a message

struct ZuTrailRecord {
    std::int32_t line = 0;
    std::wstring file;
    std::wstring code;     // the result code as written at the site: "-5", or "rc"
    std::wstring message;
    std::int32_t result = 0;   // the code given to evaluateResult
    bool finished = false;     // evaluateResult has been called for it
};

class ZU_FRAMEWORK_API ZuCallTree {
public:
    static ZuCallTree* instance(const std::thread::id& thread);

    // Gives the calling thread's last record its result and finishes it.
    static std::int32_t evaluateResult(std::int32_t code);

    virtual std::int32_t addRecord(std::int32_t line, const std::wstring& file,
                                   const std::wstring& code, const std::wstring& message);
    // The code last given to evaluateResult on this trail's thread (0 before any).
    virtual std::int32_t finish(std::int32_t selector);

    // Host side: the records of this trail, oldest first, and clearing them.
    virtual std::vector<ZuTrailRecord> records() const;
    virtual void clear();

    virtual ~ZuCallTree();

    struct State;  // private to the trail component

protected:
    ZuCallTree();

private:
    State* state_;
};
