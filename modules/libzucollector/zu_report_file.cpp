#include "zu_report_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

bool isFileName(const std::string& name) {
    return name.find('\0') == std::string::npos;
}

namespace {

// Whether temporaries are created under their name at once (tests only).
std::atomic<bool> g_namedReplacementFiles{false};

constexpr const char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomNameLength = 12;

// An unpredictable name for the temporary, as mkstemp makes one.
std::string randomName(const char* prefix) {
    unsigned char random[kRandomNameLength] = {};
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    std::string name = prefix;
    for (const unsigned char byte : random) name += kNameCharacters[byte % (sizeof kNameCharacters - 1)];
    return name;
}

// A file system without O_TMPFILE, or a kernel before it, answers one of these.
bool lacksUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

void useNamedReplacementFiles(bool named) { g_namedReplacementFiles.store(named); }

ReportTarget::~ReportTarget() {
    if (directory >= 0) {
        ::close(directory);
    }
}

bool inspectTarget(const std::string& name, ReportTarget& target) {
    const std::size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0                ? std::string("/")
                                                              : name.substr(0, slash);
    target.name = slash == std::string::npos ? name : name.substr(slash + 1);
    // A trailing '/' names a directory, "." and ".." are ones.
    if (target.name.empty() || target.name == "." || target.name == "..") {
        return false;
    }
    target.directory = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (target.directory < 0) {
        return false;
    }
    if (::fstatat(target.directory, target.name.c_str(), &target.info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISREG(target.info.st_mode) ||
        ::faccessat(target.directory, target.name.c_str(), W_OK, AT_EACCESS) != 0) {
        return false;
    }
    target.exists = true;
    return true;
}

// The name goes before the descriptors: while they are open, the file's lock tells others
// that it is not abandoned.
ReplacementFile::~ReplacementFile() {
    if (!name_.empty()) {
        ::unlinkat(directory_, name_.c_str(), 0);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (linkFd_ >= 0) {
        ::close(linkFd_);
    }
}

bool ReplacementFile::create(const ReportTarget& target) {
    directory_ = target.directory;
    removeAbandoned(directory_);
    if (!g_namedReplacementFiles.load()) {
        fd_ = ::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode);
        if (fd_ < 0 && !lacksUnnamedFiles(errno)) {
            return false;
        }
    }
    if (fd_ < 0) {
        return createNamed(directory_);
    }
    // Held until the file is renamed or removed, and dropped by the kernel when the
    // process dies: a temporary that nobody holds is abandoned.
    return ::flock(fd_, LOCK_EX) == 0;
}

// A writer killed between naming its file and renaming it leaves the file: the next
// writer in the directory removes every temporary whose lock nobody holds.
void ReplacementFile::removeAbandoned(int directory) {
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
    if (entries == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return;
    }
    const std::size_t prefix = std::strlen(kReplacementNamePrefix);
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strncmp(entry->d_name, kReplacementNamePrefix, prefix) != 0 || entry->d_type == DT_DIR) {
            continue;
        }
        const int fd = ::openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held {};
        struct stat named {};
        // Still the file that was locked: the name was not taken by another meanwhile.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(directory, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            ::unlinkat(directory, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(entries);
}

bool ReplacementFile::createNamed(int directory) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = randomName(kReplacementNamePrefix);
        const int fd = ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                kNewFileMode);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
        if (fd < 0) {
            continue;
        }
        // Another writer may take it for abandoned before it is locked; it is then gone.
        struct stat info {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) {
            fd_ = fd;
            name_ = std::move(name);
            return true;
        }
        ::close(fd);
    }
    return false;
}

// An unnamed file is linked in by its descriptor: AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH,
// the descriptor's /proc path does not.
bool ReplacementFile::linkName() {
    const std::string self = "/proc/self/fd/" + std::to_string(linkFd_);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = randomName(kReplacementNamePrefix);
        if (::linkat(linkFd_, "", directory_, name.c_str(), AT_EMPTY_PATH) == 0 ||
            ((errno == ENOENT || errno == EPERM) &&
             ::linkat(AT_FDCWD, self.c_str(), directory_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
            name_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool ReplacementFile::takeRightsOf(const ReportTarget& target) {
    if (target.exists && !takeOwner(target.info)) {
        return false;
    }
    const mode_t mode = target.exists ? (target.info.st_mode & kKeptModeBits) : kNewFileMode;
    return ::fchmod(fd_, mode) == 0;
}

bool ReplacementFile::writeAll(const std::string& bytes) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, next, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReplacementFile::flush() {
    return ::fsync(fd_) == 0 || errno == EINVAL;
}

// The file keeps a descriptor of its own, which holds its lock until it is renamed, and
// with which an unnamed file is linked in just before the rename: only between those two
// calls does a killed process leave it behind.
bool ReplacementFile::close() {
    linkFd_ = ::dup(fd_);
    if (linkFd_ < 0) {
        return false;
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

bool ReplacementFile::replace(const ReportTarget& target) {
    if ((name_.empty() && !linkName()) ||
        ::renameat(directory_, name_.c_str(), directory_, target.name.c_str()) != 0) {
        return false;
    }
    name_.clear();
    return true;
}

bool ReplacementFile::takeOwner(const struct stat& info) {
    return ::fchown(fd_, info.st_uid, info.st_gid) == 0 || errno == EPERM ||
           errno == EINVAL;
}
