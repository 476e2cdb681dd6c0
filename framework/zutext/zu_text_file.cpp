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

// Only a regular file is written; with the checks on, only the writer's own that nobody
// else may write, so that lines are never added to another user's file nor to one that
// others could rewrite.
bool isOwnLog(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return !strictModes() || (info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0);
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

// The file is read straight into content, sized from what fstat says is left of it (and
// one byte more, so that the read at the end finds it there), grown by doubling for a file
// that reports no size or grows while it is read. Room for one byte past limit is enough
// to tell that the file is larger.
bool readOpenFileUpTo(int fd, std::size_t limit, std::string& content, std::string& fault) {
    const std::size_t room = limit + 1;
    struct stat info {};
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    std::size_t expected = kMinimumRead;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && offset >= 0 && info.st_size > offset) {
        expected = std::max(expected, static_cast<std::size_t>(info.st_size - offset) + 1);
    }
    content.resize(std::min(expected, room));
    std::size_t length = 0;
    for (;;) {
        if (length == content.size()) {
            if (length == room) {
                content.clear();
                fault = "it is larger than " + std::to_string(limit) + " bytes";
                return false;
            }
            content.resize(std::min(room, content.size() * 2));
        }
        const ssize_t got = ::read(fd, content.data() + length, content.size() - length);
        if (got < 0) {
            if (errno == EINTR) continue;
            fault = std::strerror(errno);
            content.clear();
            return false;
        }
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    content.resize(length);
    return true;
}

}  // namespace zu_text
