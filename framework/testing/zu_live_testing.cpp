// The test build's seams of the live readers (zu_live_seams.h) and the test hooks they
// serve, SystemRoot::reads() and SystemRoot::useComponentWalk (zu_live_root.h): a
// remembering root counts what it asks, and a test may have paths resolved one component at
// a time on any kernel.
#include <atomic>
#include <cstring>

#include "zu_live_memory.h"
#include "zu_live_root.h"
#include "zu_live_seams.h"
#include "zu_live_snapshot.h"

namespace zu_live {
namespace {

std::atomic<bool> g_walkComponents{false};

}  // namespace

// Built in one allocation: a request counts every path it asks about.
void RootMemory::count(const char* what, const std::string& key, bool asPath) {
    std::string name;
    name.reserve(std::strlen(what) + key.size() + 2);
    name.append(what).append(asPath ? " /" : " ");
    if (!asPath || key != ".") name += key;
    const std::lock_guard<std::mutex> lock(mutex_);
    ++reads_[name];
}

std::map<std::string, std::uint64_t> RootMemory::reads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::map<std::string, std::uint64_t>(reads_.begin(), reads_.end());
}

void countQuestion(RootMemory& memory, const char* what, const std::string& key, bool asPath) {
    memory.count(what, key, asPath);
}

bool walksComponents() { return g_walkComponents.load(std::memory_order_relaxed); }

void SystemRoot::useComponentWalk(bool walk) { g_walkComponents.store(walk); }

std::map<std::string, std::uint64_t> SystemRoot::reads() const {
    return memory_ == nullptr ? std::map<std::string, std::uint64_t>() : memory_->reads();
}

std::map<std::string, std::uint64_t> RequestSnapshot::reads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return kept_ && kept_->memory != nullptr ? kept_->memory->reads() : std::map<std::string, std::uint64_t>();
}

}  // namespace zu_live
