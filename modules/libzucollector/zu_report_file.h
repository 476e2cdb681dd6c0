// The atomic replacement of the report file: what stands at the path is inspected first,
// the new bytes go into a temporary file beside it, which takes the old file's owner and
// rights, reaches the disk and is renamed over the path. The writer's steps and their
// trail records are in zu_col_diagnose.cpp; nothing here records.
//
// Threads: one ReplacementFile per call, on the calling thread; the functions may be
// called from any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// A file name ends at its first NUL for the file system, so a path holding one would name
// another file than the request did: it is not opened at all.
bool isFileName(const std::string& name);

// What stands at the report path before the report replaces it.
struct ReportTarget {
    bool exists = false;
    struct stat info {};
};

// Only a regular file, or nothing, may stand at the path. Anything else that the last
// component names (a symbolic link, dangling or not, a FIFO, a device, a socket, a
// directory) is refused before anything is opened or created, so the report never goes
// through a link, over a device or into a FIFO that would block. A file the process may
// not write is refused as opening it for writing would be.
bool inspectTarget(const std::string& name, ReportTarget& target);

// The new text goes into a file of its own beside the target, on the same file system,
// which then replaces the target in one rename: readers and concurrent writers see the
// old report or a new one, whole, never a mixture. The file is removed unless it was put
// in place. One object per call, on the calling thread.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    // Creates the file with an unpredictable name (O_EXCL, never through a link).
    bool create(const std::string& target);

    // The replacement carries the old file's owner, where the process may give it away,
    // and its access rights; a new report is private whatever the umask, since it holds
    // the device identity and the user name. Set-id and sticky bits are not carried: a
    // report is data.
    bool takeRightsOf(const ReportTarget& target);

    bool writeAll(const std::string& bytes);

    // The bytes reach the disk before the rename, so that a crash leaves the old report
    // or the new one, not an empty file under the target's name. A file system that has
    // nothing to synchronise answers EINVAL.
    bool flush();

    bool close();

    bool replace(const std::string& target);

private:
    static constexpr const char* kReplacementNamePattern = ".zucollector-XXXXXX";
    static constexpr mode_t kNewFileMode = 0600;
    static constexpr mode_t kKeptModeBits = 0777;

    static std::string directoryOf(const std::string& name);

    // Only a privileged process may give a file away (EPERM), and an owner that the
    // process's user namespace does not map cannot be given (EINVAL); the replacement
    // then stays the process's own.
    bool takeOwner(const struct stat& info);

    int fd_ = -1;
    std::string name_;
};
