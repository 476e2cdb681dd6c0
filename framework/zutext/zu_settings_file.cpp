#include "zu_settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zu_text_file.h"
#include "zu_trusted_path.h"

namespace zu_text {

namespace {

// Without blocking: a FIFO without a writer opens at once.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The file, opened from its checked directory; or, with the checks off, by its path.
SettingsRead openSettingsFile(const char* path, int& fd, std::string& fault) {
    if (!strictModes()) {
        fd = ::open(path, kOpenFlags);
    } else {
        TrustedDirectory directory;
        if (!openTrustedDirectory(path, true, directory, fault)) return SettingsRead::kUntrustedWay;
        fd = ::openat(directory.fd(), directory.name().c_str(),
                      kOpenFlags | (directory.descriptorLink() ? 0 : O_NOFOLLOW));
    }
    if (fd < 0) {
        fault = std::strerror(errno);
        return SettingsRead::kNotOpened;
    }
    return SettingsRead::kRead;
}

}  // namespace

SettingsRead readSettingsFile(const char* path, std::string& content, struct stat& info, std::string& fault) {
    int fd = -1;
    const SettingsRead opened = openSettingsFile(path, fd, fault);
    if (opened != SettingsRead::kRead) return opened;
    if (::fstat(fd, &info) != 0) {
        fault = std::strerror(errno);
        ::close(fd);
        return SettingsRead::kNotRead;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const bool read = readOpenFileUpTo(fd, kMaxSettingsFileBytes, content, fault);
    ::close(fd);
    return read ? SettingsRead::kRead : SettingsRead::kNotRead;
}

std::string unsafeSettingsFile(const struct stat& info, bool holdsToken) {
    if (!strictModes()) return std::string();
    if (!trustedOwner(info.st_uid)) {
        return "it belongs to uid " + std::to_string(info.st_uid) + ", neither root nor this process's user";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "it may be written by its group or others (mode " + octalMode(info.st_mode) + ")";
    }
    if (holdsToken && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "it holds a \"security_token\" and is open to its group or others (mode " + octalMode(info.st_mode) +
               "); it must be 0600 or narrower";
    }
    return std::string();
}

}  // namespace zu_text
