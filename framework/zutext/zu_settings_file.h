// The settings file that ZU_CONFIG names: how it is read and when it is safe to use. The
// framework's configuration service and zucollect (which checks the file before the
// framework reads it) apply the same rules.
//
// The file names the root the live readers read below and the files the framework
// appends to, and it may hold a token: like ssh with its configuration and keys, a file
// that another user could have written, or that shows a token to others, is not used.
//
// Plain functions; any thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace zu_text {

// A settings file is small; a larger one (or /dev/zero) is refused rather than read.
inline constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;
// The environment variable whose value "no" accepts a settings file whatever its owner
// and access rights, as sshd's StrictModes does. It is no setting of the file itself: a
// file that others may write cannot vouch for itself.
inline constexpr const char* kStrictModesVariable = "ZU_CONFIG_STRICT_MODES";

enum class SettingsRead { kRead, kNotOpened, kNotRead };

// The file's bytes (at most kMaxSettingsFileBytes) and what fstat says of it. It is opened
// without blocking, so that a FIFO without a writer cannot hold the process, then read
// blocking (a pipe from the shell gives its text). On failure, the reason is in fault.
SettingsRead readSettingsFile(const char* path, std::string& content, struct stat& info, std::string& fault);

// Why the file may not be used, or "" when it may: it belongs to neither root nor this
// process's user, or its group or others may write it; or it holds a token (holdsToken)
// and its group or others have any access. Always "" when ZU_CONFIG_STRICT_MODES is "no".
std::string unsafeSettingsFile(const struct stat& info, bool holdsToken);

}  // namespace zu_text
