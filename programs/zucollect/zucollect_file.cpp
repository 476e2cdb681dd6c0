/*
 * Reads a whole regular file into memory under a size limit, and replaces one whole through
 * zu_replace. A read opens the path, checks type and size on the open descriptor, then copies
 * until end of file. Both functions answer false with a text for people, and keep no state between
 * calls.
 */
#include "zucollect_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zu_replace_file.h"

namespace {

constexpr const char* kNotRegularFile = "not a regular file";

// Closes the descriptor whichever way the read ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor number a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool zcReadRegularFile(const std::string& path, std::size_t limit, std::string& bytes,
                       std::string& reason, int& error) {
    error = 0;
    // Not blocking on a FIFO, not becoming a terminal's controlling process: only a regular
    // file is read.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        error = errno;
        reason = std::strerror(error);
        return false;
    }
    struct stat info {};
    // Asked of the open descriptor, not the path, so a rename in between cannot swap the file that
    // was checked.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = kNotRegularFile;
        return false;
    }
    const auto tooLarge = [&]() {
        reason = "larger than " + std::to_string(limit) + " bytes";
        return false;
    };
    if (static_cast<unsigned long long>(info.st_size) > limit) {
        return tooLarge();
    }
    // Earlier failures leave `bytes` as it came; a failure from here on leaves what was read so
    // far.
    bytes.clear();
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            reason = std::strerror(errno);
            return false;
        }
        if (got == 0) {
            return true;
        }
        // A file that grows while it is read is held to the same bound.
        if (bytes.size() + static_cast<std::size_t>(got) > limit) {
            // Checked before appending: with a limit of 100000, 65536 bytes held and 40000 more
            // make 105536, so nothing over the limit is kept.
            return tooLarge();
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

bool zcWriteFileWhole(const std::string& path, const std::string& bytes, mode_t newFileMode,
                      std::string& error) {
    const zu_replace::ReplaceResult result = zu_replace::replaceFileWhole(path, bytes, newFileMode);
    if (result.status == zu_replace::ReplaceStatus::replaced) {
        return true;
    }
    error = path + ": " +
            (result.status == zu_replace::ReplaceStatus::notRegularFile ? kNotRegularFile
                                                                        : std::strerror(result.error));
    return false;
}
