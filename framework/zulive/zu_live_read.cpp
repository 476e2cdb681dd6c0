#include "zu_live_read.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace zu_live {

namespace {

// Whether the file's size is its content's: not so in procfs and sysfs.
bool sizeIsContent(int fd) {
    struct statfs system {};
    return fstatfs(fd, &system) == 0 && system.f_type != PROC_SUPER_MAGIC && system.f_type != SYSFS_MAGIC;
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
    if (lseek(fd, size - static_cast<off_t>(limit) - 1, SEEK_SET) < 0 ||
        !zu_text::readUpTo(fd, limit + 1, limit + 1, content)) {
        return false;
    }
    keepWholeLines(content);
    return true;
}

}  // namespace

ReadStatus statusOf(int error) {
    return error == ENOENT || error == ENOTDIR ? ReadStatus::kMissing : ReadStatus::kFailed;
}

// Files under /proc and /sys report no size or a page's, so there only the bytes read
// tell; elsewhere the size does, before anything is read.
ReadStatus readOpenFile(int fd, const struct stat& info, std::size_t limit, bool fromEnd, std::string& content) {
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    const bool pastLimit = size > limit;
    if (pastLimit && !fromEnd && sizeIsContent(fd)) return ReadStatus::kTooLarge;
    const bool fromTheEnd = fromEnd && pastLimit;
    if (fromTheEnd ? !readEnd(fd, info.st_size, limit, content)
                   : !zu_text::readUpTo(fd, limit + 1, std::min(size, limit), content)) {
        return ReadStatus::kFailed;
    }
    if (content.size() > limit) {
        content.clear();
        return ReadStatus::kTooLarge;
    }
    return ReadStatus::kRead;
}

ReadStatus readOpenHead(int fd, const struct stat& info, std::size_t bytes, std::string& content) {
    return zu_text::readUpTo(fd, bytes, static_cast<std::size_t>(info.st_size), content) ? ReadStatus::kRead
                                                                                         : ReadStatus::kFailed;
}

// The buffer is the chunk's size, or the file's when that is smaller, and never filled with
// anything but the file's bytes.
ReadStatus readOpenChunks(int fd, const struct stat& info, std::size_t limit,
                          const std::function<void(std::string_view)>& visit) {
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    if (size > limit && sizeIsContent(fd)) return ReadStatus::kTooLarge;
    constexpr std::size_t kSmallestBuffer = 4096;
    const std::size_t capacity = std::min(kChunkBytes, std::max(size + 1, kSmallestBuffer));
    const std::unique_ptr<char[]> buffer(new char[capacity]);
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), capacity);
        if (got < 0) {
            if (errno == EINTR) continue;
            return ReadStatus::kFailed;
        }
        if (got == 0) return ReadStatus::kRead;
        total += static_cast<std::size_t>(got);
        if (total > limit) return ReadStatus::kTooLarge;
        visit(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    }
}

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

}  // namespace zu_live
