#include "zu_live_memory.h"

#include <cerrno>

namespace zu_live {

// A path is known not to be there when it was not, or a directory on its way is not there
// or is a file. A directory's listing does not tell: procfs lists no thread ids that it
// finds, an automounter lists no map keys that it mounts. With followed, a link at the end
// that leads nowhere counts as missing too. The lock is held.
bool RootMemory::knownMissing(const std::string& key, bool followed) const {
    const auto stat = stats_.find(key);
    if (followed && stat != stats_.end()) return !stat->second.present;
    const auto lstat = lstats_.find(key);
    if (lstat != lstats_.end() && !lstat->second.present) return true;
    for (std::size_t end = key.find_last_of('/'); end != std::string::npos && end > 0;
         end = key.find_last_of('/', end - 1)) {
        const std::string above = key.substr(0, end);
        const auto throughLinks = stats_.find(above);
        if (throughLinks != stats_.end()) return !throughLinks->second.present || !S_ISDIR(throughLinks->second.info.st_mode);
        const auto unfollowed = lstats_.find(above);
        if (unfollowed == lstats_.end()) continue;
        const mode_t mode = unfollowed->second.info.st_mode;
        return !unfollowed->second.present || (!S_ISDIR(mode) && !S_ISLNK(mode));
    }
    return false;
}

std::optional<RootMemory::Kind> RootMemory::kind(const std::string& key, bool followed, bool kindOnly) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto& kinds = followed ? stats_ : lstats_;
    const auto found = kinds.find(key);
    if (found != kinds.end() && (kindOnly || found->second.complete || !found->second.present)) return found->second;
    if (knownMissing(key, followed)) return Kind{false, true, ENOENT, {}};
    return std::nullopt;
}

void RootMemory::keepKind(const std::string& key, bool followed, const Kind& kind) {
    const std::lock_guard<std::mutex> lock(mutex_);
    (followed ? stats_ : lstats_)[key] = kind;
}

bool RootMemory::missing(const std::string& key, bool followed) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return knownMissing(key, followed);
}

std::optional<RootMemory::Link> RootMemory::link(const std::string& key) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = links_.find(key);
    if (found != links_.end()) return found->second;
    if (knownMissing(key, false)) return Link{};
    return std::nullopt;
}

void RootMemory::keepLink(const std::string& key, const Link& link) {
    const std::lock_guard<std::mutex> lock(mutex_);
    links_[key] = link;
}

std::optional<RootMemory::Listing> RootMemory::listing(const std::string& key) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = listings_.find(key);
    if (found != listings_.end()) return found->second;
    if (knownMissing(key, true)) return Listing{ReadStatus::kMissing, ENOENT, 0, {}};
    return std::nullopt;
}

// Each entry's kind is kept too, so that asking whether an entry is a link costs nothing.
void RootMemory::keepListing(const std::string& key, Listing listing,
                             const std::vector<std::pair<std::string, mode_t>>& kinds) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& kind : kinds) {
        Kind seen{true, false, 0, {}};
        seen.info.st_mode = kind.second;
        lstats_.emplace(kind.first, seen);
    }
    if (listing.status == ReadStatus::kMissing && listing.error == ENOENT) {
        stats_.emplace(key, Kind{false, true, ENOENT, {}});
    }
    listings_[key] = std::move(listing);
}

std::optional<std::string> RootMemory::resolved(const std::string& key) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = resolved_.find(key);
    if (found == resolved_.end()) return std::nullopt;
    return found->second;
}

const std::string& RootMemory::keepResolved(const std::string& key, std::string host) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return resolved_.emplace(key, std::move(host)).first->second;
}

std::shared_ptr<const RootMemory::Content> RootMemory::content(const std::string& key) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = contents_.find(key);
    return found == contents_.end() ? nullptr : found->second;
}

std::shared_ptr<const RootMemory::Content> RootMemory::keepContent(const std::string& key,
                                                                   std::shared_ptr<const Content> content) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return contents_.emplace(key, std::move(content)).first->second;
}

std::shared_ptr<const void> RootMemory::value(const std::string& entry) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = values_.find(entry);
    return found == values_.end() ? nullptr : found->second;
}

std::shared_ptr<const void> RootMemory::keepValue(const std::string& entry, std::shared_ptr<const void> value) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return values_.emplace(entry, std::move(value)).first->second;
}

}  // namespace zu_live
