#include "zu_replace_file.h"

#include "zu_replace_seams.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace zu_replace {
namespace {

constexpr const char* kReplacementNamePrefix = ".zucollector-";
constexpr const char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomNameLength = 12;
constexpr int kNameAttempts = 100;
// A temporary is the process's own until it takes its final rights.
constexpr mode_t kCreationMode = 0600;
constexpr mode_t kKeptModeBits = 0777;
constexpr mode_t kWrittenByOthers = S_IWGRP | S_IWOTH;
constexpr mode_t kGroupBits = S_IRWXG;

// A file name ends at its first NUL for the file system, so a path holding one would name
// another file than the caller did: it is not opened at all.
bool isFileName(const std::string& name) {
    return name.find('\0') == std::string::npos;
}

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

// What stands at the path before the new bytes replace it, and the directory that holds
// it (a descriptor open for reading, so that it can also be synced; owned: closed with the
// target).
struct Target {
    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target() {
        if (directory >= 0) {
            ::close(directory);
        }
    }

    int directory = -1;
    std::string name;  // the last component
    bool exists = false;
    struct stat info {};
};

// Only a regular file, or nothing, may stand at the path: `replaced` says that the target
// may be replaced, any other status why not (errno tells the rest). Anything else that the last
// component names is refused before anything is opened or created, so the bytes never go
// through a link, over a device or into a FIFO that would block. A file the process may
// not write is refused as opening it for writing would be. Directories above the last
// component may be links: they are followed here, once.
ReplaceStatus inspectTarget(const std::string& name, Target& target) {
    const std::size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0                ? std::string("/")
                                                              : name.substr(0, slash);
    target.name = slash == std::string::npos ? name : name.substr(slash + 1);
    // A trailing '/' names a directory, "." and ".." are ones.
    if (target.name.empty() || target.name == "." || target.name == "..") {
        return ReplaceStatus::notRegularFile;
    }
    target.directory = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (target.directory < 0) {
        return ReplaceStatus::notOpened;
    }
    if (::fstatat(target.directory, target.name.c_str(), &target.info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? ReplaceStatus::replaced : ReplaceStatus::notOpened;
    }
    if (!S_ISREG(target.info.st_mode)) {
        return ReplaceStatus::notRegularFile;
    }
    if (::faccessat(target.directory, target.name.c_str(), W_OK, AT_EACCESS) != 0) {
        return ReplaceStatus::notOpened;
    }
    target.exists = true;
    return ReplaceStatus::replaced;
}

// The new bytes go into a file of their own beside the target, on the same file system,
// which then replaces the target in one rename. The file is removed unless it was put in
// place. One object per call, on the calling thread.
class ReplacementFile {
public:
    explicit ReplacementFile(mode_t newFileMode) : newFileMode_(newFileMode) {}
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    // Creates the file in the target's directory: without a name, or with an
    // unpredictable one (O_EXCL, never through a link).
    bool create(const Target& target);

    // The replacement is the process's own file. It keeps the access rights and group of
    // an old file that was the process's own too and that neither its group nor others
    // could write; in place of any other (another user's, or one others could write) it is
    // a new file, with the new-file mode whatever the umask, so that what root writes is
    // never left to whoever made the file first. Set-id and sticky bits are not kept.
    bool takeRightsOf(const Target& target);

    bool writeAll(const std::string& bytes);

    // The bytes reach the disk before the rename, so that a crash leaves the old file or
    // the new one, not an empty file under the target's name. A file system that has
    // nothing to synchronise answers EINVAL.
    bool flush();

    bool close();

    // Gives the file its temporary name, if it has none yet, and renames it over the
    // target.
    bool replace(const Target& target);

    // The directory reaches the disk after the rename, so that after a crash the path
    // names the new file, not the old one or none. A file system that has nothing to
    // synchronise answers EINVAL.
    bool syncDirectory() const;

private:
    bool createNamed(int directory);
    bool linkName();
    static void removeAbandoned(int directory);

    // Only a privileged process, or a member of the group, may give the file the old
    // file's group (EPERM), and a group that the process's user namespace does not map
    // cannot be given (EINVAL); the replacement then has the process's own group, and
    // none of the old group's rights.
    bool keepGroup(const struct stat& info, mode_t& mode);

    const mode_t newFileMode_;
    int fd_ = -1;
    int linkFd_ = -1;     // from close() on: holds the lock, links an unnamed file
    int directory_ = -1;  // the target's, not owned
    std::string name_;    // the temporary name, while the directory holds it
};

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

bool ReplacementFile::create(const Target& target) {
    directory_ = target.directory;
    removeAbandoned(directory_);
    if (triesUnnamedFiles()) {
        fd_ = ::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kCreationMode);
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
                                kCreationMode);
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

bool ReplacementFile::takeRightsOf(const Target& target) {
    const bool keep = target.exists && target.info.st_uid == ::geteuid() &&
                      (target.info.st_mode & kWrittenByOthers) == 0;
    mode_t mode = keep ? (target.info.st_mode & kKeptModeBits) : newFileMode_;
    if (keep && !keepGroup(target.info, mode)) {
        return false;
    }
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
            if (written == 0) {
                errno = EIO;
            }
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

bool ReplacementFile::replace(const Target& target) {
    if ((name_.empty() && !linkName()) ||
        ::renameat(directory_, name_.c_str(), directory_, target.name.c_str()) != 0) {
        return false;
    }
    name_.clear();
    return true;
}

bool ReplacementFile::syncDirectory() const {
    return ::fsync(directory_) == 0 || errno == EINVAL;
}

bool ReplacementFile::keepGroup(const struct stat& info, mode_t& mode) {
    // A replacement made with the old file's group already needs no change of group, which
    // a sandbox may refuse (a system call filter without chown) though nothing would change.
    struct stat made {};
    if (::fstat(fd_, &made) == 0 && made.st_gid == info.st_gid) {
        return true;
    }
    if (::fchown(fd_, static_cast<uid_t>(-1), info.st_gid) == 0) {
        return true;
    }
    mode &= ~kGroupBits;
    return errno == EPERM || errno == EINVAL;
}

}  // namespace

// The steps in their order. The errno of a failing step is taken into the result at once:
// removing the temporary and closing the directory come after it.
ReplaceResult replaceFileWhole(const std::string& name, const std::string& bytes, mode_t newFileMode) {
    if (!isFileName(name)) {
        return {ReplaceStatus::notOpened, EINVAL};
    }
    Target target;
    const ReplaceStatus inspected = inspectTarget(name, target);
    if (inspected == ReplaceStatus::notRegularFile) {
        return {inspected, 0};
    }
    if (inspected != ReplaceStatus::replaced) {
        return {inspected, errno};
    }
    ReplacementFile file(newFileMode);
    if (!file.create(target)) {
        return {ReplaceStatus::notOpened, errno};
    }
    if (!file.takeRightsOf(target) || !file.writeAll(bytes) || !file.flush() || !file.close() ||
        !file.replace(target) || !file.syncDirectory()) {
        return {ReplaceStatus::notWritten, errno};
    }
    return {};
}

}  // namespace zu_replace
