#include "zu_live_snapshot.h"

namespace zu_live {

// The root that the settings name at the request's first live call stays its root: a change
// of the settings ends the request (zu_api_request.h).
SystemRoot RequestSnapshot::root() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    SystemRoot root = kept_ ? SystemRoot(*kept_) : SystemRoot::fromSettings().remembering();
    kept_ = root.kept();
    return root;
}

}  // namespace zu_live
