#include "zu_live_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "zu/zu_configurations.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const wchar_t* kSystemRootSetting = L"system_root";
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

// Whether openat2 may be used: on until the kernel (or a seccomp filter) refuses it, or a
// test asks for the component walk.
std::atomic<bool> g_kernelResolution{true};

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    for (auto& part : split(path, '/')) {
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
    }
    return parts;
}

// Whether the path is already in the form relativePath gives, after its leading '/': no
// empty or "." component and no '/' at its end, as readers mostly write their paths.
bool isPlainAbsolute(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/' || path.find("//") != std::string::npos) return false;
    for (std::size_t dot = path.find("/."); dot != std::string::npos; dot = path.find("/.", dot + 1)) {
        if (dot + 2 == path.size() || path[dot + 2] == '/') return false;
    }
    return true;
}

// The path as a key of what a remembering root learnt, and as openat2 takes it: its
// components joined, without the leading '/'; "." for the root itself.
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

// A link in a procfs directory other than procfs's root is a magic link: its target is
// no path, and the kernel would jump to the object itself.
bool isMagicLinkDirectory(int directory) {
    struct statfs system {};
    struct stat info {};
    return fstatfs(directory, &system) == 0 && system.f_type == PROC_SUPER_MAGIC && fstat(directory, &info) == 0 &&
           info.st_ino != kProcRootInode;
}

int openat2With(int root, const std::string& relative, int flags, std::uint64_t resolve) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = resolve;
    for (int attempt = 0;; ++attempt) {
        const long fd = syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EAGAIN && attempt < kRaceRetries) continue;
        if (errno == EINTR) continue;
        return -1;
    }
}

int openat2Below(int root, const std::string& relative, int flags) {
    return openat2With(root, relative, flags, RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS);
}

// Calls visit(name, d_type) for each entry of the open directory but "." and "..", read
// with getdents64 itself: opendir would first ask fstat and fcntl what the open ensured.
// A directory that fails to be read part way gives the entries read until then.
template <typename Visit>
void readEntries(int fd, const Visit& visit) {
    constexpr std::size_t kBufferBytes = 32768;
    const std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
    for (;;) {
        const ssize_t got = getdents64(fd, buffer.get(), kBufferBytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) visit(name, entry->d_type);
        }
    }
}

// Whether the kernel refused openat2 itself (so the component walk takes over).
bool lacksOpenat2(int error) { return error == ENOSYS || error == EPERM; }

const char* kindName(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

ReadStatus statusOf(int error) {
    return error == ENOENT || error == ENOTDIR ? ReadStatus::kMissing : ReadStatus::kFailed;
}

std::string notRegular(mode_t mode) { return std::string("it is ") + kindName(mode) + ", not a regular file"; }

std::string tooLarge(std::size_t limit) { return "it is larger than " + std::to_string(limit) + " bytes"; }

// Whether the file's size is its content's: not so in procfs and sysfs.
bool sizeIsContent(int fd) {
    struct statfs system {};
    return fstatfs(fd, &system) == 0 && system.f_type != PROC_SUPER_MAGIC && system.f_type != SYSFS_MAGIC;
}

// Reads from fd into content (empty) until `wanted` bytes or the end, straight into the
// string: sized first for the `expected` bytes that fstat gave (and one more, so that the
// read at the end finds room), grown by doubling past them. A reader that asks for one
// byte past its bound tells a file that is too large from one that fills it exactly.
bool readUpTo(int fd, std::size_t wanted, std::size_t expected, std::string& content) {
    constexpr std::size_t kFirstRead = 512;
    content.resize(std::min(wanted, std::max(expected + 1, kFirstRead)));
    std::size_t length = 0;
    while (length < wanted) {
        if (length == content.size()) content.resize(std::min(wanted, content.size() * 2));
        const ssize_t got = ::read(fd, content.data() + length, content.size() - length);
        if (got < 0) {
            if (errno == EINTR) continue;
            content.clear();
            return false;
        }
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    content.resize(length);
    return true;
}

// The whole lines among the last limit bytes of a text: one byte more is taken before
// them, and what comes before the first line end is a line cut at its start (or that one
// byte).
void keepWholeLines(std::string& content) {
    const std::size_t lineEnd = content.find('\n');
    content.erase(0, lineEnd == std::string::npos ? content.size() : lineEnd + 1);
}

// The same read from the end of a regular file of that size.
bool readEnd(int fd, off_t size, std::size_t limit, std::string& content) {
    if (lseek(fd, size - static_cast<off_t>(limit) - 1, SEEK_SET) < 0 || !readUpTo(fd, limit + 1, limit + 1, content)) {
        return false;
    }
    keepWholeLines(content);
    return true;
}

// What a read with that bound gives of a file whose whole text is known.
ReadStatus readOfWhole(const std::string& whole, std::size_t limit, bool fromEnd, std::string& content) {
    if (whole.size() <= limit) {
        content = whole;
        return ReadStatus::kRead;
    }
    if (!fromEnd) return ReadStatus::kTooLarge;
    content.assign(whole, whole.size() - limit - 1, std::string::npos);
    keepWholeLines(content);
    return ReadStatus::kRead;
}

// The root's directory, opened once by its path (the one path the kernel resolves: it is
// the setting, not a path below the root). The running system's own root is opened as
// /proc/self/root where procfs is there: "/" itself is what an emulator's path prefix
// (qemu-user -L) redirects, as it does no path that its prefix lacks.
int openRootDirectory(const std::string& path) {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (!path.empty()) return open(path.c_str(), kFlags);
    const int fd = open(kProcessRoot, kFlags);
    return fd >= 0 ? fd : open("/", kFlags);
}

}  // namespace

struct SystemRoot::Directory {
    explicit Directory(const std::string& path) : fd(openRootDirectory(path)), error(fd < 0 ? errno : 0) {}
    ~Directory() {
        if (fd >= 0) close(fd);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    const int fd;
    const int error;
};

// A file as a remembering root keeps it: how reading it ends, and with kRead its whole
// text.
struct SystemRoot::Content {
    ReadStatus status = ReadStatus::kFailed;
    std::string text;
};

// What a remembering root learnt, by path below the root (relativePath). Entries are only
// added: a value found once stays for the life of the root.
struct SystemRoot::Memory {
    struct Kind {
        bool present = false;
        bool complete = false;  // info is the whole stat result, not only the kind
        int error = 0;          // why the path could not be looked at, when not present
        struct stat info {};
    };
    struct Link {
        bool readable = false;
        std::string target;
    };

    // Whether the path is known not to be there: it was not, or a directory on its way is
    // not there or is a file. A directory's listing does not tell: procfs lists no thread
    // ids that it finds, an automounter lists no map keys that it mounts. With followed, a
    // link at the end that leads nowhere counts as missing too. The mutex is held.
    bool knownMissing(const std::string& key, bool followed) const {
        const auto stat = stats.find(key);
        if (followed && stat != stats.end()) return !stat->second.present;
        const auto lstat = lstats.find(key);
        if (lstat != lstats.end() && !lstat->second.present) return true;
        for (std::size_t end = key.find_last_of('/'); end != std::string::npos && end > 0;
             end = key.find_last_of('/', end - 1)) {
            const std::string above = key.substr(0, end);
            const auto throughLinks = stats.find(above);
            if (throughLinks != stats.end()) return !throughLinks->second.present || !S_ISDIR(throughLinks->second.info.st_mode);
            const auto unfollowed = lstats.find(above);
            if (unfollowed == lstats.end()) continue;
            const mode_t mode = unfollowed->second.info.st_mode;
            return !unfollowed->second.present || (!S_ISDIR(mode) && !S_ISLNK(mode));
        }
        return false;
    }

    std::mutex mutex;
    std::unordered_map<std::string, Kind> stats;   // links followed
    std::unordered_map<std::string, Kind> lstats;  // a link at the end not followed
    std::unordered_map<std::string, Link> links;
    std::unordered_map<std::string, std::vector<std::string>> listings;
    std::unordered_map<std::string, std::string> resolved;  // key -> host path
    std::unordered_map<std::string, std::shared_ptr<const Content>> contents;
    std::unordered_map<std::string, std::shared_ptr<const void>> values;  // by type name and key
    std::unordered_map<std::string, std::uint64_t> reads;                 // see SystemRoot::reads()
};

SystemRoot SystemRoot::fromSettings() {
    std::wstring root;
    ZuConfigurations::instance()->getString(kSystemRootSetting, root);
    return SystemRoot(toUtf8(root));
}

SystemRoot::SystemRoot(const std::string& root) : root_(root) {
    while (!root_.empty() && root_.back() == '/') root_.pop_back();
    directory_ = std::make_shared<const Directory>(root_);
}

SystemRoot SystemRoot::remembering() const {
    SystemRoot copy(*this);
    copy.memory_ = std::make_shared<Memory>();
    return copy;
}

void SystemRoot::useComponentWalk(bool walk) { g_kernelResolution.store(!walk); }


// ---- resolution ----

namespace {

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

}  // namespace

int SystemRoot::walkOpen(const std::string& path, int flags) const {
    const Walk walk = walkBelow(directory_->fd, path, (flags & O_NOFOLLOW) == 0);
    if (walk.error != 0) {
        errno = walk.error;
        return -1;
    }
    const int directory = walk.directory(directory_->fd);
    if (walk.last.empty()) return openat(directory, ".", flags | O_CLOEXEC);
    // A last component that became a link since it was looked at fails with ELOOP.
    return openat(directory, walk.last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

int SystemRoot::openBelow(const std::string& path, int flags) const {
    if (directory_->fd < 0) {
        errno = directory_->error;
        return -1;
    }
    if (g_kernelResolution.load(std::memory_order_relaxed)) {
        const int fd = openat2Below(directory_->fd, relativePath(path), flags);
        if (fd >= 0 || !lacksOpenat2(errno)) return fd;
        // No openat2 here: a kernel before Linux 5.6, a seccomp filter that does not know
        // it, or valgrind.
        g_kernelResolution.store(false);
    }
    return walkOpen(path, flags);
}

std::string SystemRoot::resolveWalk(const std::string& path) const {
    if (directory_->fd < 0) return std::string();
    const Walk walk = walkBelow(directory_->fd, path, true);
    // A loop, or a link that cannot be read, resolves to nothing.
    if (walk.error != 0 && walk.error != ENOENT && walk.error != ENOTDIR) return std::string();
    std::string host = root_;
    for (const auto& name : walk.names) host += "/" + name;
    if (!walk.last.empty()) host += "/" + walk.last;
    for (const auto& name : walk.rest) host += "/" + name;
    return host.empty() ? std::string("/") : host;
}

void SystemRoot::count(const char* what, const std::string& key) const {
    if (memory_ == nullptr) return;
    std::string name;
    name.reserve(std::strlen(what) + key.size() + 2);
    name.append(what).append(" /");
    if (key != ".") name += key;
    const std::lock_guard<std::mutex> lock(memory_->mutex);
    ++memory_->reads[name];
}

std::map<std::string, std::uint64_t> SystemRoot::reads() const {
    if (memory_ == nullptr) return {};
    const std::lock_guard<std::mutex> lock(memory_->mutex);
    return std::map<std::string, std::uint64_t>(memory_->reads.begin(), memory_->reads.end());
}

std::shared_ptr<const void> SystemRoot::rememberedValue(const char* type, const std::string& key,
                                                        const std::function<std::shared_ptr<const void>()>& make) const {
    if (memory_ == nullptr) return make();
    const std::string entry = std::string(type) + '\0' + key;
    {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        const auto found = memory_->values.find(entry);
        if (found != memory_->values.end()) return found->second;
        ++memory_->reads["make " + key];
    }
    std::shared_ptr<const void> value = make();
    const std::lock_guard<std::mutex> lock(memory_->mutex);
    return memory_->values.emplace(entry, std::move(value)).first->second;
}

// fstat of the path opened with flags (O_PATH, maybe O_NOFOLLOW): nothing is opened for
// reading, so a FIFO or a device is only looked at.
int SystemRoot::fdStat(const std::string& path, int flags, struct stat& info) const {
    count((flags & O_NOFOLLOW) != 0 ? "lstat" : "stat", relativePath(path));
    const Fd fd(openBelow(path, flags));
    if (!fd || fstat(fd.get(), &info) != 0) {
        info = {};
        return -1;
    }
    return 0;
}

// The kernel is asked outside the lock; two threads asking for the same path at once may
// both ask it, and either answer is kept.
bool SystemRoot::statBelow(const std::string& path, bool followed, bool kindOnly, struct stat& info) const {
    const std::string key = relativePath(path);
    if (memory_ != nullptr) {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        const auto& kinds = followed ? memory_->stats : memory_->lstats;
        const auto found = kinds.find(key);
        if (found != kinds.end() && (kindOnly || found->second.complete || !found->second.present)) {
            info = found->second.info;
            errno = found->second.error;
            return found->second.present;
        }
        if (memory_->knownMissing(key, followed)) {
            info = {};
            errno = ENOENT;
            return false;
        }
    }
    const bool present = fdStat(path, followed ? O_PATH : O_PATH | O_NOFOLLOW, info) == 0;
    const int error = present ? 0 : errno;
    if (memory_ != nullptr) {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        (followed ? memory_->stats : memory_->lstats)[key] = Memory::Kind{present, true, error, info};
    }
    errno = error;
    return present;
}

bool SystemRoot::readLinkBelow(const std::string& path, std::string& target) const {
    const std::string key = relativePath(path);
    if (memory_ != nullptr) {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        const auto found = memory_->links.find(key);
        if (found != memory_->links.end()) {
            target = found->second.target;
            return found->second.readable;
        }
        if (memory_->knownMissing(key, false)) return false;
    }
    count("readlink", key);
    const Fd fd(openBelow(path, O_PATH | O_NOFOLLOW));
    const bool readable = fd && readLinkAt(fd.get(), "", target);
    if (!readable) target.clear();
    if (memory_ != nullptr) {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        memory_->links[key] = Memory::Link{readable, target};
    }
    return readable;
}

// The entries of a directory, sorted; a remembering root also keeps each entry's kind as
// the directory gives it, so that asking whether an entry is a link costs nothing.
std::vector<std::string> SystemRoot::listBelow(const std::string& path) const {
    const std::string key = relativePath(path);
    if (memory_ != nullptr) {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        const auto found = memory_->listings.find(key);
        if (found != memory_->listings.end()) return found->second;
        if (memory_->knownMissing(key, true)) return {};
    }
    std::vector<std::string> names;
    std::vector<std::pair<std::string, mode_t>> kinds;
    count("list", key);
    const Fd fd(openBelow(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK));
    if (!fd) {
        const int error = errno;
        if (memory_ != nullptr) {
            // Nothing to list stays so; a missing directory also tells that nothing is below it.
            const std::lock_guard<std::mutex> lock(memory_->mutex);
            memory_->listings.emplace(key, names);
            if (error == ENOENT) memory_->stats.emplace(key, Memory::Kind{false, true, error, {}});
        }
        return names;
    }
    const std::string prefix = key == "." ? std::string() : key + "/";
    readEntries(fd.get(), [&](const char* name, unsigned char type) {
        names.emplace_back(name);
        if (type != DT_UNKNOWN) kinds.emplace_back(prefix + name, DTTOIF(type));
    });
    std::sort(names.begin(), names.end());
    if (memory_ != nullptr) {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        for (const auto& kind : kinds) {
            Memory::Kind seen{true, false, 0, {}};
            seen.info.st_mode = kind.second;
            memory_->lstats.emplace(kind.first, seen);
        }
        memory_->listings.emplace(key, names);
    }
    return names;
}

std::string SystemRoot::hostPath(const std::string& path) const {
    std::string joined = root_;
    for (const auto& part : components(path)) joined += "/" + part;
    return joined.empty() ? std::string("/") : joined;
}

std::string SystemRoot::resolve(const std::string& path) const {
    if (memory_ == nullptr) return resolveWalk(path);
    const std::string key = relativePath(path);
    {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        const auto found = memory_->resolved.find(key);
        if (found != memory_->resolved.end()) return found->second;
    }
    count("resolve", key);
    std::string host = resolveWalk(path);
    const std::lock_guard<std::mutex> lock(memory_->mutex);
    return memory_->resolved.emplace(key, std::move(host)).first->second;
}

// ---- reading ----

// Looked at first without opening it for reading: opening a device can act on it, and
// opening a FIFO waits for a writer.
ReadStatus SystemRoot::openForReading(const std::string& path, int& fd, struct stat& info) const {
    fd = -1;
    struct stat seen {};
    if (!statBelow(path, true, false, seen)) return statusOf(errno);
    if (!S_ISREG(seen.st_mode)) return ReadStatus::kNotRegular;
    count("read", relativePath(path));
    Fd opened(openBelow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!opened || fstat(opened.get(), &info) != 0) return statusOf(errno);
    // Replaced since it was looked at: read it is not.
    if (!S_ISREG(info.st_mode) || info.st_dev != seen.st_dev || info.st_ino != seen.st_ino) return ReadStatus::kFailed;
    fd = opened.release();
    return ReadStatus::kRead;
}

std::shared_ptr<const SystemRoot::Content> SystemRoot::rememberedContent(const std::string& path) const {
    if (memory_ == nullptr) return nullptr;
    const std::string key = relativePath(path);
    {
        const std::lock_guard<std::mutex> lock(memory_->mutex);
        const auto found = memory_->contents.find(key);
        if (found != memory_->contents.end()) return found->second;
    }
    // Anything but a small regular file is left to the plain read, which remembers the
    // file's kind; a procfs or sysfs file may hold more than its size says.
    struct stat seen {};
    if (!statBelow(path, true, false, seen) || !S_ISREG(seen.st_mode) ||
        static_cast<std::size_t>(seen.st_size) > kMaxRememberedBytes) {
        return nullptr;
    }
    auto content = std::make_shared<Content>();
    int opened = -1;
    struct stat info {};
    content->status = openForReading(path, opened, info);
    if (content->status == ReadStatus::kRead) {
        const Fd fd(opened);
        const std::size_t expected = std::min(static_cast<std::size_t>(info.st_size), kMaxRememberedBytes);
        if (!readUpTo(fd.get(), kMaxRememberedBytes + 1, expected, content->text)) {
            content->status = ReadStatus::kFailed;
        } else if (content->text.size() > kMaxRememberedBytes) {
            // It grew past what is kept while it was read: the plain read takes it.
            return nullptr;
        }
    }
    const std::lock_guard<std::mutex> lock(memory_->mutex);
    return memory_->contents.emplace(key, std::move(content)).first->second;
}

ReadStatus SystemRoot::readHead(const std::string& path, std::string& content, std::size_t bytes) const {
    content.clear();
    if (const auto known = rememberedContent(path)) {
        if (known->status == ReadStatus::kRead) content.assign(known->text, 0, bytes);
        return known->status;
    }
    int opened = -1;
    struct stat info {};
    const ReadStatus status = openForReading(path, opened, info);
    if (status != ReadStatus::kRead) return status;
    const Fd fd(opened);
    if (!readUpTo(fd.get(), bytes, static_cast<std::size_t>(info.st_size), content)) return ReadStatus::kFailed;
    return ReadStatus::kRead;
}

ReadStatus SystemRoot::read(const std::string& path, std::string& content, std::size_t limit, bool fromEnd) const {
    content.clear();
    if (const auto known = rememberedContent(path)) {
        return known->status == ReadStatus::kRead ? readOfWhole(known->text, limit, fromEnd, content) : known->status;
    }
    int opened = -1;
    struct stat info {};
    const ReadStatus status = openForReading(path, opened, info);
    if (status != ReadStatus::kRead) return status;
    const Fd fd(opened);
    // Files under /proc and /sys report no size or a page's, so there only the bytes read
    // tell; elsewhere the size does, before anything is read.
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    const bool pastLimit = size > limit;
    if (pastLimit && !fromEnd && sizeIsContent(fd.get())) return ReadStatus::kTooLarge;
    const bool fromTheEnd = fromEnd && pastLimit;
    if (fromTheEnd ? !readEnd(fd.get(), info.st_size, limit, content)
                   : !readUpTo(fd.get(), limit + 1, std::min(size, limit), content)) {
        return ReadStatus::kFailed;
    }
    if (content.size() > limit) {
        content.clear();
        return ReadStatus::kTooLarge;
    }
    return ReadStatus::kRead;
}

std::string SystemRoot::readFault(const std::string& path, std::size_t limit) const {
    struct stat info {};
    if (!statBelow(path, true, false, info)) return errno == ENOENT ? std::string("it does not exist") : std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return notRegular(info.st_mode);
    if (static_cast<std::size_t>(info.st_size) > limit) return tooLarge(limit);
    const Fd fd(openRegular(path));
    return fd ? std::string() : std::string(std::strerror(errno));
}

ReadStatus SystemRoot::readListed(int directory, const std::string& directoryPath, const std::string& relative,
                                  bool kernelFiles, std::string& content, std::size_t limit) const {
    content.clear();
    const std::string path = joinPath(directoryPath, relative);
    const std::size_t slash = relative.find('/');
    const std::string listed = joinPath(directoryPath, relative.substr(0, slash));
    struct stat kind {};
    if (!g_kernelResolution.load(std::memory_order_relaxed) || slash == std::string::npos ||
        !statBelow(listed, false, true, kind) || !S_ISDIR(kind.st_mode)) {
        return read(path, content, limit);
    }
    // The listing showed no link on the way; should one be put there meanwhile, the look
    // may follow it, but the open that follows never does, and finds another file.
    struct stat seen {};
    if (!kernelFiles) {
        if (fstatat(directory, relative.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return statusOf(errno);
        // A link is followed below the root, as read() follows it.
        if (S_ISLNK(seen.st_mode)) return read(path, content, limit);
        if (!S_ISREG(seen.st_mode)) return ReadStatus::kNotRegular;
    }
    count("read", relativePath(path));
    const Fd fd(openat2With(directory, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW,
                            RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV));
    if (!fd) {
        if (!lacksOpenat2(errno)) return statusOf(errno);
        g_kernelResolution.store(false);
        return read(path, content, limit);
    }
    struct stat info {};
    if (!kernelFiles && (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != seen.st_dev ||
                         info.st_ino != seen.st_ino)) {
        return ReadStatus::kFailed;
    }
    if (!readUpTo(fd.get(), limit + 1, std::min(static_cast<std::size_t>(info.st_size), limit), content)) {
        return ReadStatus::kFailed;
    }
    if (content.size() > limit) {
        content.clear();
        return ReadStatus::kTooLarge;
    }
    return ReadStatus::kRead;
}

int SystemRoot::openRegular(const std::string& path) const {
    struct stat seen {};
    if (!statBelow(path, true, false, seen)) return -1;
    if (!S_ISREG(seen.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    count("read", relativePath(path));
    Fd fd(openBelow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0) return -1;
    if (!S_ISREG(info.st_mode) || info.st_dev != seen.st_dev || info.st_ino != seen.st_ino) {
        errno = EAGAIN;
        return -1;
    }
    return fd.release();
}

int SystemRoot::openDirectory(const std::string& path) const {
    count("directory", relativePath(path));
    return openBelow(path, O_PATH | O_DIRECTORY);
}

bool SystemRoot::statFile(const std::string& path, struct stat& info) const {
    return statBelow(path, true, false, info);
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
    struct stat info {};
    return statBelow(path, false, true, info) && S_ISLNK(info.st_mode);
}

bool SystemRoot::readLink(const std::string& path, std::string& target) const {
    return readLinkBelow(path, target);
}

std::vector<std::string> SystemRoot::list(const std::string& path) const { return listBelow(path); }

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
