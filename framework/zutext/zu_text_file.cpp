#include "zu_text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zu_trusted_path.h"

namespace zu_text {
namespace {

// A log holds what the framework received (requests, the trail's messages): readable by
// its owner only.
constexpr mode_t kNewFileMode = 0600;
constexpr std::size_t kMinimumRead = 8192;

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::mutex& appendMutex() {
    // Never destroyed: threads may still log while the process runs its exit handlers.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// The log, opened from its checked directory (or, with the checks off, by its path).
// O_NONBLOCK: a FIFO without a reader fails at once instead of waiting for one.
int openLog(const std::string& path) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!strictModes()) return ::open(path.c_str(), kFlags, kNewFileMode);
    TrustedDirectory directory;
    std::string fault;
    if (!openTrustedDirectory(path, false, directory, fault)) return -1;
    return ::openat(directory.fd(), directory.name().c_str(), kFlags, kNewFileMode);
}

// Why a log with this fstat may get no line, or "": only a regular file is written; with
// the checks on, only the writer's own that nobody else may write, so that lines are never
// added to another user's file nor to one that others could rewrite.
std::string logFault(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return notRegularFault(info.st_mode);
    if (!strictModes()) return std::string();
    if (info.st_uid != ::geteuid()) {
        return "it belongs to uid " + std::to_string(info.st_uid) + ", not to this process's user";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "it may be written by its group or others (mode " + octalMode(info.st_mode) + ")";
    }
    return std::string();
}

bool isOwnLog(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && logFault(info).empty();
}

}  // namespace

bool appendLine(const std::string& path, const std::string& line) {
    std::lock_guard<std::mutex> lock(appendMutex());
    const int fd = openLog(path);
    if (fd < 0) return false;
    if (!isOwnLog(fd)) {
        ::close(fd);
        return false;
    }
    // One write for the line and its newline, so that a line is never split by an append
    // from elsewhere.
    const bool written = writeAll(fd, line + '\n');
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

std::string unusableLog(const std::string& path) {
    TrustedDirectory trusted;
    std::string fault;
    int directory = AT_FDCWD;
    std::string name = path;
    if (strictModes()) {
        if (!openTrustedDirectory(path, false, trusted, fault)) return fault;
        directory = trusted.fd();
        name = trusted.name();
    }
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return std::strerror(errno);
        // To be made: its directory must take it.
        const std::size_t slash = name.rfind('/');
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
        return ::faccessat(directory, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? std::string()
                                                                                   : std::strerror(errno);
    }
    fault = logFault(info);
    if (fault.empty() && ::faccessat(directory, name.c_str(), W_OK, AT_EACCESS) != 0) {
        fault = std::strerror(errno);
    }
    return fault;
}

bool readFile(const std::string& path, std::string& content, std::string& fault) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fault = std::strerror(errno);
        return false;
    }
    const bool read = readOpenFile(fd, content, fault);
    ::close(fd);
    return read;
}

bool readOpenFile(int fd, std::string& content, std::string& fault) {
    return readOpenFileUpTo(fd, std::string().max_size() - 1, content, fault);
}

bool readUpTo(int fd, std::size_t wanted, std::size_t expected, std::string& content) {
    constexpr std::size_t kFirstRead = 512;
    content.resize(std::min(wanted, std::max(expected + 1, kFirstRead)));
    std::size_t length = 0;
    while (length < wanted) {
        if (length == content.size()) content.resize(std::min(wanted, content.size() * 2));
        const ssize_t got = ::read(fd, content.data() + length, content.size() - length);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            content.clear();
            errno = error;
            return false;
        }
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    content.resize(length);
    return true;
}

std::string tooLargeFault(std::size_t limit) { return "it is larger than " + std::to_string(limit) + " bytes"; }

const char* fileKindName(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISREG(mode)) return "a regular file";
    return "not a regular file";
}

std::string notRegularFault(mode_t mode) { return std::string("it is ") + fileKindName(mode) + ", not a regular file"; }

// Sized from what fstat says is left of the file; one byte past limit tells that it is
// larger.
bool readOpenFileUpTo(int fd, std::size_t limit, std::string& content, std::string& fault) {
    struct stat info {};
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    std::size_t expected = kMinimumRead;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && offset >= 0 && info.st_size > offset) {
        expected = std::max(expected, static_cast<std::size_t>(info.st_size - offset));
    }
    if (!readUpTo(fd, limit + 1, expected, content)) {
        fault = std::strerror(errno);
        return false;
    }
    if (content.size() > limit) {
        content.clear();
        fault = tooLargeFault(limit);
        return false;
    }
    return true;
}

}  // namespace zu_text
