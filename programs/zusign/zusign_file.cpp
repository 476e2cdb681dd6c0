#include "zusign_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zu_text_file.h"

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
        read = zu_text::readOpenFileUpTo(fd, limit, bytes, fault);
    }
    ::close(fd);
    return read;
}
