#include "zu_live_resolve.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>

#include <atomic>
#include <vector>

#include "zu_live_seams.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

// As the kernel does, give up on a path that goes through this many links.
constexpr int kMaxLinks = 40;
// A link target is at most PATH_MAX - 1 bytes.
constexpr std::size_t kMaxLinkTarget = 4096;
// openat2 answers EAGAIN when a rename or mount raced with its walk; it is asked again
// this many times before the path counts as unreadable.
constexpr int kRaceRetries = 32;
// The process's own root directory, a magic link of procfs.
constexpr const char* kProcessRoot = "/proc/self/root";
// The inode of procfs's own root, where /proc/self and /proc/mounts are plain links.
constexpr ino_t kProcRootInode = 1;

std::atomic<bool> g_kernelResolution{true};

// Whether the path is already in the form relativePath gives, after its leading '/': no
// empty or "." component and no '/' at its end, as readers mostly write their paths.
bool isPlainAbsolute(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/' || path.find("//") != std::string::npos) return false;
    for (std::size_t dot = path.find("/."); dot != std::string::npos; dot = path.find("/.", dot + 1)) {
        if (dot + 2 == path.size() || path[dot + 2] == '/') return false;
    }
    return true;
}

// A link in a procfs directory other than procfs's root is a magic link: its target is
// no path, and the kernel would jump to the object itself.
bool isMagicLinkDirectory(int directory) {
    struct statfs system {};
    struct stat info {};
    return fstatfs(directory, &system) == 0 && system.f_type == PROC_SUPER_MAGIC && fstat(directory, &info) == 0 &&
           info.st_ino != kProcRootInode;
}

int openat2Below(int root, const std::string& relative, int flags) {
    return openat2With(root, relative, flags, RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS);
}

// Where a walk below the root ended: the directory it reached (a descriptor, or the root's
// when none is held), the last component, and on failure the components it did not reach.
struct Walk {
    std::vector<Fd> directories;
    std::vector<std::string> names;  // the components below the root that the directories are
    std::string last;                // empty: the path is the directory reached
    std::deque<std::string> rest;
    int error = 0;

    int directory(int root) const { return directories.empty() ? root : directories.back().get(); }
};

// One component at a time from the root's descriptor: each component is looked at without
// following it, a link's text is spliced into the path (an absolute one restarts at the
// root, ".." never climbs above it), and each directory is opened with O_NOFOLLOW, so a
// component that turns into a link meanwhile fails instead of being followed. With
// followLast a link at the end is resolved too.
Walk walkBelow(int root, const std::string& path, bool followLast) {
    Walk walk;
    std::deque<std::string> pending = components(path);
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == "..") {
            if (!walk.directories.empty()) {
                walk.directories.pop_back();
                walk.names.pop_back();
            }
            continue;
        }
        const int directory = walk.directory(root);
        struct stat info {};
        if (fstatat(directory, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            walk.error = errno;
        } else if (S_ISLNK(info.st_mode) && (followLast || !pending.empty())) {
            std::string target;
            if (++links > kMaxLinks || isMagicLinkDirectory(directory)) {
                walk.error = ELOOP;
            } else if (!readLinkAt(directory, part.c_str(), target)) {
                walk.error = errno;
            } else {
                if (!target.empty() && target[0] == '/') {
                    walk.directories.clear();
                    walk.names.clear();
                }
                std::deque<std::string> spliced = components(target);
                pending.insert(pending.begin(), spliced.begin(), spliced.end());
                continue;
            }
        } else if (pending.empty()) {
            walk.last = std::move(part);
            break;
        } else if (!S_ISDIR(info.st_mode)) {
            walk.error = ENOTDIR;
        } else {
            Fd next(openat(directory, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next) {
                walk.directories.push_back(std::move(next));
                walk.names.push_back(std::move(part));
                continue;
            }
            walk.error = errno;
        }
        walk.last = std::move(part);
        walk.rest = std::move(pending);
        break;
    }
    return walk;
}

int walkOpen(int root, const std::string& path, int flags) {
    const Walk walk = walkBelow(root, path, (flags & O_NOFOLLOW) == 0);
    if (walk.error != 0) {
        errno = walk.error;
        return -1;
    }
    const int directory = walk.directory(root);
    if (walk.last.empty()) return openat(directory, ".", flags | O_CLOEXEC);
    // A last component that became a link since it was looked at fails with ELOOP.
    return openat(directory, walk.last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    for (auto& part : split(path, '/')) {
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
    }
    return parts;
}

std::string relativePath(const std::string& path) {
    if (isPlainAbsolute(path)) return path.substr(1);
    std::string joined;
    for (const auto& part : components(path)) {
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined.empty() ? std::string(".") : joined;
}

bool readLinkAt(int directory, const char* name, std::string& target) {
    char buffer[kMaxLinkTarget];
    const ssize_t length = readlinkat(directory, name, buffer, sizeof buffer);
    if (length < 0) return false;
    target.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

int openat2With(int directory, const std::string& relative, int flags, std::uint64_t resolve) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = resolve;
    for (int attempt = 0;; ++attempt) {
        const long fd = syscall(SYS_openat2, directory, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EAGAIN && attempt < kRaceRetries) continue;
        if (errno == EINTR) continue;
        return -1;
    }
}

Openat2Refusal openat2Refusal(int error) {
    if (error == ENOSYS) return Openat2Refusal::kForGood;
    return error == EPERM ? Openat2Refusal::kThisCall : Openat2Refusal::kNone;
}

// The running system's own root is opened as /proc/self/root where procfs is there: "/"
// itself is what an emulator's path prefix (qemu-user -L) redirects, as it does no path
// that its prefix lacks.
int openRootDirectory(const std::string& path) {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (!path.empty()) return open(path.c_str(), kFlags);
    const int fd = open(kProcessRoot, kFlags);
    return fd >= 0 ? fd : open("/", kFlags);
}

int openBelow(int root, const std::string& path, int flags) {
    if (kernelResolution()) {
        const int fd = openat2Below(root, relativePath(path), flags);
        if (fd >= 0) return fd;
        const Openat2Refusal refusal = openat2Refusal(errno);
        if (refusal == Openat2Refusal::kNone) return fd;
        // No openat2 here: a kernel before Linux 5.6, a seccomp filter that does not know
        // it, or valgrind.
        if (refusal == Openat2Refusal::kForGood) g_kernelResolution.store(false);
    }
    return walkOpen(root, path, flags);
}

std::string resolveBelow(int root, const std::string& rootPath, const std::string& path) {
    const Walk walk = walkBelow(root, path, true);
    // A loop, or a link that cannot be read, resolves to nothing.
    if (walk.error != 0 && walk.error != ENOENT && walk.error != ENOTDIR) return std::string();
    std::string host = rootPath;
    for (const auto& name : walk.names) host += "/" + name;
    if (!walk.last.empty()) host += "/" + walk.last;
    for (const auto& name : walk.rest) host += "/" + name;
    return host.empty() ? std::string("/") : host;
}

bool kernelResolution() { return g_kernelResolution.load(std::memory_order_relaxed) && !walksComponents(); }

void setKernelResolution(bool on) { g_kernelResolution.store(on); }

}  // namespace zu_live
