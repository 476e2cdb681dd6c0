#include "zu_trusted_path.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace zu_text {
namespace {

// As the kernel's own limit on the links of one path (MAXSYMLINKS).
constexpr int kMostLinks = 40;
constexpr mode_t kWrittenByOthers = S_IWGRP | S_IWOTH;
constexpr const char* kStrictModesOff = "no";

// One directory on the way, open, with its path for messages. Owns the descriptor.
struct Step {
    int fd = -1;
    std::string path;
};

// The directories walked so far, "/" first; ".." goes back one.
class Way {
public:
    Way() = default;
    Way(const Way&) = delete;
    Way& operator=(const Way&) = delete;
    ~Way() { clear(); }

    void clear() {
        for (const Step& step : steps_) ::close(step.fd);
        steps_.clear();
    }
    void push(int fd, std::string path) { steps_.push_back({fd, std::move(path)}); }
    void back() {
        if (steps_.size() > 1) {
            ::close(steps_.back().fd);
            steps_.pop_back();
        }
    }
    const Step& here() const { return steps_.back(); }
    std::string below(const std::string& name) const {
        return here().path == "/" ? "/" + name : here().path + "/" + name;
    }
    // Hands over the descriptor of the directory reached.
    int take() {
        const int fd = steps_.back().fd;
        steps_.pop_back();
        return fd;
    }

private:
    std::vector<Step> steps_;
};

void appendComponents(const std::string& path, std::deque<std::string>& to, bool atFront) {
    std::deque<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) components.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (atFront) {
        to.insert(to.begin(), components.begin(), components.end());
    } else {
        to.insert(to.end(), components.begin(), components.end());
    }
}

// A path names a directory when it ends in '/', "." or "..".
bool namesDirectory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.empty() || last == "." || last == "..";
}

std::string ownerFault(const char* what, const std::string& path, uid_t owner) {
    return std::string("the ") + what + " " + path + " belongs to uid " + std::to_string(owner) +
           ", neither root nor this process's user";
}

// A link of /proc/self/fd names an open file by a text that is no path ("pipe:[1234]"): only
// the kernel follows it, to a file of this very process.
bool isDescriptorLink(int directory, const std::string& target) {
    struct statfs fileSystem {};
    return !target.empty() && target[0] != '/' && ::fstatfs(directory, &fileSystem) == 0 &&
           fileSystem.f_type == PROC_SUPER_MAGIC;
}

// Why a directory on the way may not be trusted, or "".
std::string directoryFault(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return path + " cannot be looked at: " + std::strerror(errno);
    if (!trustedOwner(info.st_uid)) return ownerFault("directory", path, info.st_uid);
    if ((info.st_mode & kWrittenByOthers) != 0 && (info.st_mode & S_ISVTX) == 0) {
        return "the directory " + path + " may be written by its group or others (mode " + octalMode(info.st_mode) + ")";
    }
    return std::string();
}

// "/" is opened as /proc/self/root where procfs is there: "/" itself is what an
// emulator's path prefix (qemu-user -L) redirects, as it does no path that its prefix
// lacks.
int openRoot() {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    const int fd = ::open("/proc/self/root", kFlags);
    return fd >= 0 ? fd : ::open("/", kFlags);
}

bool startingPoint(const std::string& path, std::deque<std::string>& pending, Way& way, std::string& fault) {
    if (path[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) {
            fault = std::string("the working directory cannot be named: ") + std::strerror(errno);
            return false;
        }
        appendComponents(cwd, pending, false);
        std::free(cwd);
    }
    appendComponents(path, pending, false);
    const int root = openRoot();
    if (root < 0) {
        fault = std::string("/ cannot be opened: ") + std::strerror(errno);
        return false;
    }
    way.push(root, "/");
    fault = directoryFault(root, "/");
    return fault.empty();
}

}  // namespace

TrustedDirectory::~TrustedDirectory() {
    if (fd_ >= 0) ::close(fd_);
}

bool trustedOwner(unsigned owner) { return owner == 0 || owner == ::geteuid(); }

bool strictModes() {
    const char* value = std::getenv(kStrictModesVariable);
    return value == nullptr || std::string(value) != kStrictModesOff;
}

std::string octalMode(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// The steps in their order: the starting point, then each component, a link's target
// taking the link's place among the components still to walk.
bool openTrustedDirectory(const std::string& path, bool followLastLink, TrustedDirectory& directory,
                          std::string& fault) {
    if (path.empty() || namesDirectory(path)) {
        fault = path.empty() ? "it is empty" : "it names a directory";
        return false;
    }
    std::deque<std::string> pending;
    Way way;
    if (!startingPoint(path, pending, way, fault)) return false;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            way.back();
            continue;
        }
        const bool last = pending.empty();
        const std::string named = way.below(name);
        struct stat info {};
        if (::fstatat(way.here().fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (last && errno == ENOENT) {
                directory.fd_ = way.take();
                directory.name_ = name;
                return true;  // a file still to be made
            }
            fault = named + " cannot be looked at: " + std::strerror(errno);
            return false;
        }
        if (S_ISLNK(info.st_mode) && (!last || followLastLink)) {
            if (!trustedOwner(info.st_uid)) {
                fault = ownerFault("link", named, info.st_uid);
                return false;
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(way.here().fd, name.c_str(), target.data(), target.size());
            if (length < 0 || ++links > kMostLinks) {
                fault = named + " cannot be followed: " + std::strerror(length < 0 ? errno : ELOOP);
                return false;
            }
            target.resize(static_cast<std::size_t>(length));
            if (last && isDescriptorLink(way.here().fd, target)) {
                directory.descriptorLink_ = true;
                directory.fd_ = way.take();
                directory.name_ = name;
                return true;
            }
            if (!target.empty() && target[0] == '/') {
                while (way.here().path != "/") way.back();
            }
            appendComponents(target, pending, true);
            if (namesDirectory(target) && last) {
                fault = named + " names a directory";
                return false;
            }
            continue;
        }
        if (last) {
            directory.fd_ = way.take();
            directory.name_ = name;
            return true;
        }
        if (!S_ISDIR(info.st_mode)) {
            fault = named + " is not a directory";
            return false;
        }
        const int fd = ::openat(way.here().fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            fault = named + " cannot be opened: " + std::strerror(errno);
            return false;
        }
        way.push(fd, named);
        fault = directoryFault(fd, named);
        if (!fault.empty()) return false;
    }
    fault = "it names a directory";
    return false;
}

}  // namespace zu_text
