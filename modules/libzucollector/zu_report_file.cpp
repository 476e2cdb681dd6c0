#include "zu_report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

bool isFileName(const std::string& name) {
    return name.find('\0') == std::string::npos;
}

bool inspectTarget(const std::string& name, ReportTarget& target) {
    if (::lstat(name.c_str(), &target.info) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISREG(target.info.st_mode) ||
        ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
        return false;
    }
    target.exists = true;
    return true;
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!name_.empty()) {
        ::unlink(name_.c_str());
    }
}

bool ReplacementFile::create(const std::string& target) {
    std::string name = directoryOf(target) + kReplacementNamePattern;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    fd_ = fd;
    name_ = std::move(name);
    return true;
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

bool ReplacementFile::close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

bool ReplacementFile::replace(const std::string& target) {
    if (::rename(name_.c_str(), target.c_str()) != 0) {
        return false;
    }
    name_.clear();
    return true;
}

std::string ReplacementFile::directoryOf(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

bool ReplacementFile::takeOwner(const struct stat& info) {
    return ::fchown(fd_, info.st_uid, info.st_gid) == 0 || errno == EPERM ||
           errno == EINVAL;
}
