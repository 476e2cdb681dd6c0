/*
 * Reads a settings file through one descriptor and judges from owner and mode bits whether it may
 * be used; the reader fills the struct stat that the judge takes, so the verdict can concern the
 * very file that was read.
 */
#include "zu_settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zu_text_file.h"

namespace zu_text {

namespace {

constexpr const char* kStrictModesOff = "no";

// The mask drops the file type bits: 0100664 gives "0664".
std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Only the exact value "no" lifts the checks; unset, empty or "NO" keeps them.
bool strictModes() {
    const char* value = std::getenv(kStrictModesVariable);
    return value == nullptr || std::string(value) != kStrictModesOff;
}

}  // namespace

SettingsRead readSettingsFile(const char* path, std::string& content, struct stat& info, std::string& fault) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fault = std::strerror(errno);
        return SettingsRead::kNotOpened;
    }
    if (::fstat(fd, &info) != 0) {
        fault = std::strerror(errno);
        ::close(fd);
        return SettingsRead::kNotRead;
    }
    // With O_NONBLOCK left on, reading an empty pipe whose writer is still open would fail with
    // EAGAIN, which readOpenFileUpTo reports as a fault.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const bool read = readOpenFileUpTo(fd, kMaxSettingsFileBytes, content, fault);
    ::close(fd);
    return read ? SettingsRead::kRead : SettingsRead::kNotRead;
}

std::string unsafeSettingsFile(const struct stat& info, bool holdsToken) {
    if (!strictModes()) return std::string();
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
        return "it belongs to uid " + std::to_string(info.st_uid) + ", neither root nor this process's user";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "it may be written by its group or others (mode " + octalMode(info.st_mode) + ")";
    }
    // Mode 0640 passes without a token and is refused here with one.
    if (holdsToken && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "it holds a \"security_token\" and is open to its group or others (mode " + octalMode(info.st_mode) +
               "); it must be 0600 or narrower";
    }
    return std::string();
}

}  // namespace zu_text
