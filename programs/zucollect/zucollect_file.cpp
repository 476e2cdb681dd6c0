#include "zucollect_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kReplacementNamePattern = ".zucollector-XXXXXX";
constexpr mode_t kKeptModeBits = 0777;

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The replacement beside the target: removed unless it was renamed into place.
class Replacement {
public:
    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!name_.empty()) {
            ::unlink(name_.c_str());
        }
    }

    bool create(const std::string& target) {
        std::string name = directoryOf(target) + kReplacementNamePattern;
        fd_ = ::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) {
            return false;
        }
        name_ = std::move(name);
        return true;
    }

    // The old file's owner where the process may give the file away (EPERM and EINVAL
    // leave it the process's own), and its rights without set-id and sticky bits.
    bool takeRights(const struct stat* old, mode_t newFileMode) {
        if (old != nullptr && ::fchown(fd_, old->st_uid, old->st_gid) != 0 && errno != EPERM &&
            errno != EINVAL) {
            return false;
        }
        return ::fchmod(fd_, old != nullptr ? (old->st_mode & kKeptModeBits) : newFileMode) == 0;
    }

    bool writeAll(const std::string& bytes) {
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

    // A file system with nothing to synchronise answers EINVAL.
    bool sync() { return ::fsync(fd_) == 0 || errno == EINVAL; }

    bool close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

    bool replace(const std::string& target) {
        if (::rename(name_.c_str(), target.c_str()) != 0) {
            return false;
        }
        name_.clear();
        return true;
    }

private:
    int fd_ = -1;
    std::string name_;
};

bool failed(const std::string& path, const char* reason, std::string& error) {
    error = path + ": " + reason;
    return false;
}

}  // namespace

bool zcWriteFileWhole(const std::string& path, const std::string& bytes, mode_t newFileMode,
                      std::string& error) {
    struct stat old {};
    bool exists = false;
    if (::lstat(path.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            return failed(path, "not a regular file", error);
        }
        // A file the process may not write is refused, as opening it for writing would be.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            return failed(path, std::strerror(errno), error);
        }
        exists = true;
    } else if (errno != ENOENT) {
        return failed(path, std::strerror(errno), error);
    }
    Replacement file;
    if (!file.create(path) || !file.takeRights(exists ? &old : nullptr, newFileMode) ||
        !file.writeAll(bytes) || !file.sync() || !file.close() || !file.replace(path)) {
        return failed(path, std::strerror(errno), error);
    }
    return true;
}
