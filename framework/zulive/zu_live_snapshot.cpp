/*
 * Makes the request's root lazily and reports its reads, both under one mutex.
 */
#include "zu_live_snapshot.h"

namespace zu_live {

const SystemRoot& RequestSnapshot::root() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (root_ == nullptr) root_ = std::make_unique<const SystemRoot>(SystemRoot::fromSettings().remembering());
    return *root_;
}

std::map<std::string, std::uint64_t> RequestSnapshot::reads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Does not make the root, so asking leaves the snapshot unchanged.
    return root_ == nullptr ? std::map<std::string, std::uint64_t>() : root_->reads();
}

}  // namespace zu_live
