// The settings file that ZU_CONFIG names: how it is read and when it is safe to use.
//
// The file names the root the live readers read below and the files the framework
// appends to, and it may hold a token: like ssh with its configuration and keys, a file
// that another user could have written, or reached through a directory or link that
// another user could have changed (zu_trusted_path.h), or that shows a token to others,
// is not used. ZU_CONFIG_STRICT_MODES=no turns these checks off.
//
// Plain functions; any thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace zu_text {

// A settings file is small; a larger one (or /dev/zero) is refused rather than read.
inline constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;

enum class SettingsRead {
    kRead,
    kUntrustedWay,  // a directory or link on the way may be changed by others
    kNotOpened,
    kNotRead,
};

// The file's bytes (at most kMaxSettingsFileBytes) and what fstat says of it. The way to it
// is checked first, and it is opened from its directory, following a link at its end by
// the same rules. It is opened without blocking, so that a FIFO without a writer cannot
// hold the process, then read blocking (a pipe from the shell gives its text). On failure,
// the reason is in fault.
SettingsRead readSettingsFile(const char* path, std::string& content, struct stat& info, std::string& fault);

// Why the file may not be used, or "" when it may: it belongs to neither root nor this
// process's user, or its group or others may write it; or it holds a token (holdsToken)
// and its group or others have any access. Always "" when ZU_CONFIG_STRICT_MODES is "no".
std::string unsafeSettingsFile(const struct stat& info, bool holdsToken);

}  // namespace zu_text
