// RequestSnapshot: what the live answers of one request read, read once.
//
// A request of the framework API (zu_api_request.h) holds one. Its root is the root that
// the setting "system_root" names when the request first asks live, and it remembers from
// then on what is read below it and what the readers make of it (SystemRoot::remembering,
// SystemRoot::remembered): the calls of the request look at each path, list each
// directory, read each file, scan the process table, look up each unit, parse each
// package database and the catalog once, whatever their files' times say. It takes the
// files not to change while the request runs; across requests the readers' own caches
// keep what is kept (zu_live_cache.h).
//
// Between the calls of its request the snapshot holds nothing below the root open: each call
// gets the root opened for it (root()), whose descriptors close when the call's copies of
// it are gone, and the memory passes from call to call (SystemRoot::Kept) while the root is
// still the directory it was; a root replaced, unmounted or mounted over between two calls
// is read afresh. So a tmpfs or a container's root can be unmounted as soon as a call
// returns.
//
// The snapshot belongs to its request's thread, but any thread may use it: what it keeps
// is handed on under a lock, and a remembering root may be shared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zu_live_root.h"

namespace zu_live {

class RequestSnapshot {
public:
    RequestSnapshot() = default;
    RequestSnapshot(const RequestSnapshot&) = delete;
    RequestSnapshot& operator=(const RequestSnapshot&) = delete;

    // The request's root for one call: opened now, remembering what the request's earlier
    // calls learnt. Drop it (and its copies) when the call ends.
    SystemRoot root() const;
    // What the request read so far (SystemRoot::reads()); empty before its first live call.
    // Test build only (zu_live_seams.h).
    std::map<std::string, std::uint64_t> reads() const;

private:
    mutable std::mutex mutex_;
    mutable std::optional<SystemRoot::Kept> kept_;
};

}  // namespace zu_live
