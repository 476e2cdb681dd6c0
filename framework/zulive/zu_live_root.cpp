#include "zu_live_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "zu/zu_configurations.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const wchar_t* kSystemRootSetting = L"system_root";
// As the kernel does, give up on a path that goes through this many links.
constexpr int kMaxLinks = 40;
// A link target is at most PATH_MAX - 1 bytes.
constexpr std::size_t kMaxLinkTarget = 4096;

std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    for (auto& part : split(path, '/')) {
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
    }
    return parts;
}

bool readLinkAt(const std::string& host, std::string& target) {
    char buffer[kMaxLinkTarget];
    const ssize_t length = readlink(host.c_str(), buffer, sizeof buffer);
    if (length < 0) return false;
    target.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

}  // namespace

// What a remembering root learnt, by host path. Entries are only added: a value found once
// stays true for the life of the root.
struct SystemRoot::Memory {
    struct Node {
        bool kindKnown = false;
        bool present = false;
        bool complete = false;  // info is the whole lstat result, not only the kind
        struct stat info {};
        bool linkRead = false;
        bool linkReadable = false;
        std::string target;
    };

    // Whether the host path is known not to be there: it was not, or a directory on its way
    // is not there or is a file. A directory's listing does not tell: procfs lists no
    // thread ids that it finds, an automounter lists no map keys that it mounts. The mutex
    // is held.
    bool knownMissing(const std::string& host) const {
        const auto node = nodes.find(host);
        if (node != nodes.end() && node->second.kindKnown) return !node->second.present;
        const std::size_t slash = host.find_last_of('/');
        if (slash == std::string::npos || slash + 1 == host.size()) return false;
        for (std::size_t end = slash; end != std::string::npos && end > 0; end = host.find_last_of('/', end - 1)) {
            const auto above = nodes.find(host.substr(0, end));
            if (above == nodes.end() || !above->second.kindKnown) continue;
            const mode_t mode = above->second.info.st_mode;
            return !above->second.present || (!S_ISDIR(mode) && !S_ISLNK(mode));
        }
        return false;
    }

    std::mutex mutex;
    std::unordered_map<std::string, Node> nodes;
    std::unordered_map<std::string, std::vector<std::string>> listings;
    std::unordered_map<std::string, std::string> resolved;  // target path -> host path
};

SystemRoot SystemRoot::fromSettings() {
    std::wstring root;
    ZuConfigurations::instance()->getString(kSystemRootSetting, root);
    return SystemRoot(toUtf8(root));
}

SystemRoot::SystemRoot(const std::string& root) : root_(root) {
    while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

SystemRoot SystemRoot::remembering() const {
    SystemRoot copy(*this);
    copy.memory_ = std::make_shared<Memory>();
    return copy;
}

// The kernel is asked outside the lock; two threads asking for the same path at once may
// both ask it, and either answer is kept.
bool SystemRoot::lstatHost(const std::string& host, struct stat& info, bool kindOnly) const {
    if (memory_ != nullptr) {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        if (memory_->knownMissing(host)) {
            info = {};
            return false;
        }
        const auto found = memory_->nodes.find(host);
        if (found != memory_->nodes.end() && found->second.kindKnown && (kindOnly || found->second.complete)) {
            info = found->second.info;
            return true;
        }
    }
    const bool present = lstat(host.c_str(), &info) == 0;
    if (memory_ != nullptr) {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        Memory::Node& node = memory_->nodes[host];
        node.kindKnown = true;
        node.present = present;
        node.complete = true;
        node.info = info;
    }
    return present;
}

bool SystemRoot::readLinkHost(const std::string& host, std::string& target) const {
    if (memory_ == nullptr) return readLinkAt(host, target);
    {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        const auto found = memory_->nodes.find(host);
        if (found != memory_->nodes.end() && found->second.linkRead) {
            target = found->second.target;
            return found->second.linkReadable;
        }
    }
    const bool readable = readLinkAt(host, target);
    const std::lock_guard<std::mutex> lock(memory_->mutex);
    Memory::Node& node = memory_->nodes[host];
    node.linkRead = true;
    node.linkReadable = readable;
    node.target = readable ? target : std::string();
    return readable;
}

// The entries of a host directory, sorted; a remembering root also keeps each entry's kind
// as the directory gives it, so that asking whether an entry is a link costs nothing.
std::vector<std::string> SystemRoot::listHost(const std::string& host) const {
    if (memory_ != nullptr) {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        const auto found = memory_->listings.find(host);
        if (found != memory_->listings.end()) return found->second;
        if (memory_->knownMissing(host)) return {};
    }
    std::vector<std::string> names;
    std::vector<std::pair<std::string, mode_t>> kinds;
    DIR* directory = opendir(host.c_str());
    if (directory == nullptr) return names;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
        if (entry->d_type != DT_UNKNOWN) kinds.emplace_back(joinPath(host, name), DTTOIF(entry->d_type));
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    if (memory_ != nullptr) {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        for (const auto& kind : kinds) {
            Memory::Node& node = memory_->nodes[kind.first];
            if (node.kindKnown) continue;
            node.kindKnown = true;
            node.present = true;
            node.info.st_mode = kind.second;
        }
        memory_->listings.emplace(host, names);
    }
    return names;
}

std::string SystemRoot::hostPath(const std::string& path) const {
    std::string joined = root_;
    for (const auto& part : components(path)) joined += "/" + part;
    return joined.empty() ? std::string("/") : joined;
}

std::string SystemRoot::resolve(const std::string& path) const {
    if (memory_ == nullptr) return resolveComponents(path, true);
    {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        const auto found = memory_->resolved.find(path);
        if (found != memory_->resolved.end()) return found->second;
    }
    std::string host = resolveUnfollowed(path);
    // Following the end differs from not following it only when the end is a link; that
    // rare case takes the whole walk, which also counts the links on the way.
    struct stat info {};
    if (!host.empty() && lstatHost(host, info, true) && S_ISLNK(info.st_mode)) host = resolveComponents(path, true);
    const std::lock_guard<std::mutex> lock(memory_->mutex);
    return memory_->resolved.emplace(path, std::move(host)).first->second;
}

// Up to a last component that is a plain name, resolving the path without following its
// end is resolving its directory: a remembering root has that already for the next entry.
std::string SystemRoot::resolveUnfollowed(const std::string& path) const {
    const std::size_t slash = path.find_last_of('/');
    if (memory_ == nullptr || slash == std::string::npos) return resolveComponents(path, false);
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return resolveComponents(path, false);
    const std::string directory = resolve(slash == 0 ? std::string("/") : path.substr(0, slash));
    return directory.empty() ? directory : joinPath(directory, name);
}

// Walks the path one component at a time below the root, splicing in link targets: an
// absolute target restarts at the root, ".." never climbs above it. A component that does
// not exist ends the walk; the rest is appended as it stands, so that opening fails.
std::string SystemRoot::resolveComponents(const std::string& path, bool followLast) const {
    std::deque<std::string> pending = components(path);
    std::vector<std::string> done;
    int links = 0;
    const auto current = [&]() {
        std::string joined = root_;
        for (const auto& part : done) joined += "/" + part;
        return joined;
    };
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == "..") {
            if (!done.empty()) done.pop_back();
            continue;
        }
        done.push_back(part);
        if (pending.empty() && !followLast) break;
        const std::string candidate = current();
        struct stat info {};
        if (!lstatHost(candidate, info, true)) {
            for (auto& rest : pending) done.push_back(std::move(rest));
            break;
        }
        if (!S_ISLNK(info.st_mode)) continue;
        if (++links > kMaxLinks) return std::string();
        std::string target;
        if (!readLinkHost(candidate, target)) return std::string();
        done.pop_back();
        if (!target.empty() && target[0] == '/') done.clear();
        std::deque<std::string> spliced = components(target);
        for (auto it = spliced.rbegin(); it != spliced.rend(); ++it) pending.push_front(*it);
    }
    const std::string joined = current();
    return joined.empty() ? std::string("/") : joined;
}

bool SystemRoot::readFile(const std::string& path, std::string& content, std::size_t limit,
                          bool fromEnd) const {
    // Most files are no link: the path up to its last component is resolved and the file
    // opened without following a link there; only a link at the end is resolved in turn.
    const std::string unfollowed = resolveUnfollowed(path);
    if (unfollowed.empty()) return false;
    int fd = open(unfollowed.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        const std::string host = resolve(path);
        if (host.empty()) return false;
        fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return false;
    }
    // Files under /proc and /sys report no size, so the end is where read() stops.
    const bool cut = fromEnd && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) > limit;
    // One byte more is read before the cut: when it ends a line, the cut is at a line start.
    if (cut) lseek(fd, info.st_size - static_cast<off_t>(limit) - 1, SEEK_SET);
    const std::size_t wanted = cut ? limit + 1 : limit;
    content.clear();
    char buffer[8192];
    bool ok = true;
    while (content.size() < wanted) {
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, wanted - content.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    // What comes before the first line end is a line cut at its start (or that one byte).
    if (cut) {
        const std::size_t lineEnd = content.find('\n');
        content.erase(0, lineEnd == std::string::npos ? content.size() : lineEnd + 1);
    }
    return ok;
}

bool SystemRoot::statFile(const std::string& path, struct stat& info) const {
    const std::string host = resolve(path);
    if (host.empty()) return false;
    // Every link on the way is resolved, so lstat is stat there; a remembering root has it.
    if (memory_ != nullptr) return lstatHost(host, info, false) && !S_ISLNK(info.st_mode);
    return stat(host.c_str(), &info) == 0;
}

bool SystemRoot::exists(const std::string& path) const {
    struct stat info {};
    return statFile(path, info);
}

bool SystemRoot::isDirectory(const std::string& path) const {
    struct stat info {};
    return statFile(path, info) && S_ISDIR(info.st_mode);
}

bool SystemRoot::isRegularFile(const std::string& path) const {
    struct stat info {};
    return statFile(path, info) && S_ISREG(info.st_mode);
}

bool SystemRoot::isExecutableFile(const std::string& path) const {
    struct stat info {};
    return statFile(path, info) && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

bool SystemRoot::isSymlink(const std::string& path) const {
    const std::string host = resolveUnfollowed(path);
    struct stat info {};
    return !host.empty() && lstatHost(host, info, true) && S_ISLNK(info.st_mode);
}

bool SystemRoot::readLink(const std::string& path, std::string& target) const {
    const std::string host = resolveUnfollowed(path);
    return !host.empty() && readLinkHost(host, target);
}

std::vector<std::string> SystemRoot::list(const std::string& path) const {
    const std::string host = resolve(path);
    return host.empty() ? std::vector<std::string>() : listHost(host);
}

int SystemRoot::openDirectory(const std::string& path) const {
    const std::string host = resolve(path);
    if (host.empty()) {
        errno = ELOOP;
        return -1;
    }
    return open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Built in one allocation: the unit readers join every entry of the directories they scan.
std::string joinPath(const std::string& directory, const std::string& name) {
    const bool slash = !directory.empty() && directory.back() != '/';
    std::string joined;
    joined.reserve(directory.size() + (slash ? 1 : 0) + name.size());
    joined += directory;
    if (slash) joined += '/';
    joined += name;
    return joined;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace zu_live
