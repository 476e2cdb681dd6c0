#include "zusign_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// What is left of the open file, at most `limit` bytes: one byte more than that is read to
// tell a longer file (or /dev/zero) from one of exactly the limit.
bool readUpTo(int fd, std::size_t limit, std::string& bytes, std::string& fault) {
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            fault = std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        if (static_cast<std::size_t>(got) > limit - bytes.size()) {
            fault = "it is larger than " + std::to_string(limit) + " bytes";
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

bool zsReadRegularFile(const std::string& path, std::size_t limit, std::string& bytes,
                       struct stat& info, std::string& fault, bool& opened) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    opened = fd >= 0;
    if (!opened) {
        fault = std::strerror(errno);
        return false;
    }
    bool read = false;
    if (::fstat(fd, &info) != 0) {
        fault = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        fault = "not a regular file";
    } else {
        read = readUpTo(fd, limit, bytes, fault);
    }
    ::close(fd);
    return read;
}
