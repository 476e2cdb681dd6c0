/*
 * Gives read access to the files of a system whose root directory may lie anywhere on the host. A
 * path in that system's terms is split into components and walked from root_, with symbolic links
 * spliced in by hand, because the kernel would start an absolute link at the host's own root. The
 * host path that results goes to open, stat or opendir. An empty one means that the walk gave up,
 * which the reading methods report as a failure or an empty result.
 */
#include "zu_live_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "zu/zu_configurations.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const wchar_t* kSystemRootSetting = L"system_root";
// As the kernel does, give up on a path that goes through this many links.
constexpr int kMaxLinks = 40;

// "etc//./hosts" and "/etc/hosts/" both give etc, hosts. ".." is kept, since its meaning depends
// on the links walked before it.
std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    for (auto& part : split(path, '/')) {
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace

SystemRoot SystemRoot::fromSettings() {
    std::wstring root;
    ZuConfigurations::instance()->getString(kSystemRootSetting, root);
    return SystemRoot(toUtf8(root));
}

// Trailing slashes go because the joins add their own: "/mnt/sys/" becomes "/mnt/sys". A root of
// "/" becomes empty, which is why an empty join is turned back into "/".
SystemRoot::SystemRoot(const std::string& root) : root_(root) {
    while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

std::string SystemRoot::hostPath(const std::string& path) const {
    std::string joined = root_;
    for (const auto& part : components(path)) joined += "/" + part;
    return joined.empty() ? std::string("/") : joined;
}

std::string SystemRoot::resolve(const std::string& path) const {
    return resolveComponents(path, true);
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
        // The last component stays as it is for callers that ask about the link itself; links
        // earlier in the path have been followed by now.
        if (pending.empty() && !followLast) break;
        const std::string candidate = current();
        struct stat info {};
        if (lstat(candidate.c_str(), &info) != 0) {
            for (auto& rest : pending) done.push_back(std::move(rest));
            break;
        }
        if (!S_ISLNK(info.st_mode)) continue;
        // Forty links are followed and the next one ends the walk, so links that point at each
        // other cannot loop forever.
        if (++links > kMaxLinks) return std::string();
        // Some links under /proc report size 0 and get 256 bytes instead. readlink() writes no
        // terminator, so its return value sets the length.
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256), '\0');
        const ssize_t length = readlink(candidate.c_str(), &target[0], target.size());
        if (length < 0) return std::string();
        target.resize(static_cast<std::size_t>(length));
        // A relative target counts from the directory that holds the link, so the link's own name
        // goes first. With root "/mnt/sys", /etc/os-release linking to "../usr/lib/os-release"
        // leaves etc in done; ".." then removes it, and the walk ends at
        // /mnt/sys/usr/lib/os-release.
        done.pop_back();
        if (!target.empty() && target[0] == '/') done.clear();
        std::deque<std::string> spliced = components(target);
        // Pushed in reverse, so the target's parts keep their order and come before what was still
        // pending.
        for (auto it = spliced.rbegin(); it != spliced.rend(); ++it) pending.push_front(*it);
    }
    const std::string joined = current();
    return joined.empty() ? std::string("/") : joined;
}

// Reads at most limit bytes from the start or, with fromEnd, the last whole lines that fit.
// content counts only when the result is true: a failed open leaves the old text in it, a failed
// read a part of the new one.
bool SystemRoot::readFile(const std::string& path, std::string& content, std::size_t limit,
                          bool fromEnd) const {
    const std::string host = resolve(path);
    if (host.empty()) return false;
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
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
    return !host.empty() && stat(host.c_str(), &info) == 0;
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
    const std::string host = resolveComponents(path, false);
    struct stat info {};
    return !host.empty() && lstat(host.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool SystemRoot::readLink(const std::string& path, std::string& target) const {
    const std::string host = resolveComponents(path, false);
    if (host.empty()) return false;
    char buffer[4096];
    const ssize_t length = readlink(host.c_str(), buffer, sizeof buffer);
    if (length < 0) return false;
    target.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

// A directory that cannot be opened gives the same empty list as an empty one. Names are sorted
// because readdir() promises no order.
std::vector<std::string> SystemRoot::list(const std::string& path) const {
    std::vector<std::string> names;
    const std::string host = resolve(path);
    if (host.empty()) return names;
    DIR* directory = opendir(host.c_str());
    if (directory == nullptr) return names;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace zu_live
