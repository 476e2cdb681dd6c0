// Path resolution below a root directory: how a path that the system below the root names
// ("/etc/os-release", links in it followed as that system follows them) is opened from the
// root's directory descriptor, never through the kernel's resolution of a path string.
//
// Two ways give the same answers: openat2(2) with RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS
// (Linux 5.6 and later), or, where the kernel has no openat2, one component at a time from
// directory descriptors opened with O_NOFOLLOW, each link's text read and spliced in here
// (an absolute target restarts at the root, ".." never climbs above it, a procfs magic
// link is never followed). SystemRoot (zu_live_root.h) is the one user.
//
// Every function works on the descriptors it is given and may be called from any thread;
// the choice of the way (kernelResolution) is process-wide.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>

namespace zu_live {

// An owned file descriptor, closed with its owner.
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
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The components of a path, without empty and "." ones.
std::deque<std::string> components(const std::string& path);
// The path as openat2 takes it and as the key of what a remembering root learnt: its
// components joined, without the leading '/'; "." for the root itself.
std::string relativePath(const std::string& path);

// The root's directory (O_PATH), opened by its path: the one path the kernel resolves, as
// it is the setting, not a path below the root. "" is the running system's own root.
int openRootDirectory(const std::string& path);

// A descriptor of the path below the root directory `root`, opened with flags (O_NOFOLLOW:
// a link at the end is not followed); -1 with errno set.
int openBelow(int root, const std::string& path, int flags);
// openat2 from `directory` with those RESOLVE_ flags, asked again while a rename or mount
// races with its walk; -1 with errno set.
int openat2With(int directory, const std::string& relative, int flags, std::uint64_t resolve);
// What an error of openat2 tells about openat2 itself. ENOSYS: the kernel (or a seccomp
// filter that does not know it) has none, for every later call too, so the component walk
// answers from then on. EPERM: this call was refused, by a seccomp filter that refuses
// openat2 or by a security module or fanotify listener that refuses this one file; which
// one cannot be told, so the component walk answers this call alone (and finds the file's
// own refusal again, if it is one). Anything else is the file's own answer.
enum class Openat2Refusal { kNone, kThisCall, kForGood };
Openat2Refusal openat2Refusal(int error);

// The host path of the path below the root `rootPath` (whose directory is `root`) with every
// link on the way resolved below it; a missing component ends the resolution and the rest
// is appended as it stands. "" when a loop or an unreadable link stops it.
std::string resolveBelow(int root, const std::string& rootPath, const std::string& path);

// A link's text, read from `directory` ("" names the directory's own descriptor, an O_PATH
// of the link).
bool readLinkAt(int directory, const char* name, std::string& target);

// Whether openat2 answers: on until the kernel shows it lacks it, and unless the test build
// is asked for the component walk (SystemRoot::useComponentWalk, zu_live_seams.h).
bool kernelResolution();
void setKernelResolution(bool on);

// Calls visit(name, d_type) for each entry of the open directory but "." and "..", read
// with getdents64 itself (opendir would first ask fstat and fcntl what the open ensured),
// in the directory's own order, until visit returns false. Returns 0 at the end of the
// directory or where visit stopped, else the errno of the read that failed part way.
template <typename Visit>
int readEntries(int fd, const Visit& visit) {
    constexpr std::size_t kBufferBytes = 32768;
    const std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
    for (;;) {
        const ssize_t got = getdents64(fd, buffer.get(), kBufferBytes);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (!visit(name, entry->d_type)) return 0;
        }
    }
}

}  // namespace zu_live
