// The atomic replacement of the report file: what stands at the path is inspected first,
// the new bytes go into a temporary file beside it, which takes the old file's owner and
// rights, reaches the disk and is renamed over the path. The writer's steps and their
// trail records are in zu_col_diagnose.cpp; nothing here records.
//
// The directory of the path is opened once, when the target is inspected, and every later
// step (creating, linking, renaming, removing) goes from that descriptor: a link above
// the target that is swapped meanwhile cannot send a step to another directory. The
// temporary file has no name while it is written (O_TMPFILE), so a process killed then
// leaves nothing; it is linked in under a temporary name only for the rename. Where the
// file system has no O_TMPFILE, it is created under its temporary name at once. Each
// temporary is locked (flock) while its writer lives; a writer removes the temporaries in
// its directory that nobody holds, left by a writer killed between naming and renaming.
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

// What stands at the report path before the report replaces it, and the directory that
// holds it (a descriptor, owned: closed with the target).
struct ReportTarget {
    ReportTarget() = default;
    ReportTarget(const ReportTarget&) = delete;
    ReportTarget& operator=(const ReportTarget&) = delete;
    ~ReportTarget();

    int directory = -1;
    std::string name;  // the last component
    bool exists = false;
    struct stat info {};
};

// Only a regular file, or nothing, may stand at the path. Anything else that the last
// component names (a symbolic link, dangling or not, a FIFO, a device, a socket, a
// directory) is refused before anything is opened or created, so the report never goes
// through a link, over a device or into a FIFO that would block. A file the process may
// not write is refused as opening it for writing would be. Directories above the last
// component may be links: they are followed here, once.
bool inspectTarget(const std::string& name, ReportTarget& target);

// Tests only: create the temporary under its name at once, as where the file system lacks
// O_TMPFILE. Process-wide.
void useNamedReplacementFiles(bool named);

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

    // Creates the file in the target's directory: without a name, or with an
    // unpredictable one (O_EXCL, never through a link).
    bool create(const ReportTarget& target);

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

    // Gives the file its temporary name, if it has none yet, and renames it over the
    // target.
    bool replace(const ReportTarget& target);

private:
    static constexpr const char* kReplacementNamePrefix = ".zucollector-";
    static constexpr int kNameAttempts = 100;
    static constexpr mode_t kNewFileMode = 0600;
    static constexpr mode_t kKeptModeBits = 0777;

    bool createNamed(int directory);
    bool linkName();
    static void removeAbandoned(int directory);

    // Only a privileged process may give a file away (EPERM), and an owner that the
    // process's user namespace does not map cannot be given (EINVAL); the replacement
    // then stays the process's own.
    bool takeOwner(const struct stat& info);

    int fd_ = -1;
    int linkFd_ = -1;     // from close() on: holds the lock, links an unnamed file
    int directory_ = -1;  // the target's, not owned
    std::string name_;    // the temporary name, while the directory holds it
};
