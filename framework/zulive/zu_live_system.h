// What a system says about installed software besides its package databases (those are
// in packages/package_database.h) and its systemd units (zu_live_units.h): the executables
// in the system paths and the process table, all read below a SystemRoot.
//
// - Executables: regular files with an execute bit in /usr/sbin, /usr/bin, /sbin, /bin, or
//   at the absolute path that names them.
// - Processes: <root>/proc/PID/comm, the kernel's name of each process (at most 15
//   characters of the executable's name), of the processes that are the root's own:
//   - where <root>/proc is a procfs (the host's, or one mounted for the root), a process
//     is the root's only when its /proc/PID/root is the root itself (the same device and
//     inode): a chroot's processes are its own, the host's and other containers' are not.
//     A process whose link cannot be followed (another user's, without the right to
//     look) is neither counted nor dropped: it is kept apart as unchecked, with why;
//   - where <root>/proc is a plain directory (a process table captured with the root),
//     every process listed there is the root's;
//   - a root that is itself /proc/PID/root of a process in another mount or PID namespace
//     sees that namespace's procfs at <root>/proc, whose processes are compared alike;
//   - where <root>/proc lists no process at all, the running system's own /proc is
//     looked at: its processes whose root is the root and whose mount namespace is not
//     this process's are a container's, seen from this machine, and are the root's (a
//     container whose own /proc is not mounted, or a container's root named by its path
//     on this machine). A chroot of this process's own mount namespace is not one.
//
// Any thread may call these functions.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zu_live_root.h"
#include "zu_live_units.h"

namespace zu_live {

// Target paths of the named executables, in the order of the names: a name is looked
// for in the system paths and found at its first; an absolute path is looked for there.
std::vector<std::string> findExecutables(const SystemRoot& root, const std::vector<std::string>& names);
// The same, and in unknown why an executable cannot be told: a path on the way of a name
// that could not be looked at (not missing: another error), before the name was found.
std::vector<std::string> findExecutables(const SystemRoot& root, const std::vector<std::string>& names,
                                         std::vector<std::string>& unknown);

struct RunningProcess {
    std::int64_t pid = 0;
    std::string name;
};

// A process that carries a name but whose root could not be compared with the root.
struct UncheckedProcess {
    std::int64_t pid = 0;
    std::string name;
    std::string reason;  // why its /proc/PID/root could not be followed
};

struct ProcessTable {
    bool present = false;                     // a process table lists at least one process
    bool fromHost = false;                    // it is the running system's /proc (see above)
    // The root is a container of this machine: its processes run in a mount namespace of
    // their own (seen from the running system's /proc, or its own procfs shows its first
    // process so).
    bool container = false;
    std::string absence;                      // why not, when not present
    std::vector<RunningProcess> processes;    // the root's own, by pid
    std::vector<UncheckedProcess> unchecked;  // whose root could not be compared, by pid
};

// Whether a process belongs to the root, one step over the process table.
class ProcessOwnership {
public:
    enum class Verdict { kOwn, kForeign, kGone, kUnchecked };

    // Looks at <root>/proc once: a procfs there is filtered by the processes' roots, a
    // plain directory is the root's own table. With `hostTable`, the running system's
    // /proc instead, whose processes are the root's only in a mount namespace of their own.
    explicit ProcessOwnership(const SystemRoot& root, bool hostTable = false);
    ~ProcessOwnership();
    ProcessOwnership(const ProcessOwnership&) = delete;
    ProcessOwnership& operator=(const ProcessOwnership&) = delete;

    // The verdict on the process with that /proc entry name; with kUnchecked, why.
    Verdict of(const std::string& pid, std::string& reason) const;
    // The process's name from its /proc/PID/comm, read below the process table's
    // descriptor; false when it cannot be read (it may have ended since the listing).
    bool nameOf(const std::string& pid, std::string& name) const;
    // The names of the process table's entries, sorted.
    std::vector<std::string> entries() const { return tableRoot_.list(kProcPath); }
    // Whether the process of the table runs in a mount namespace other than this
    // process's; false when that cannot be seen.
    bool inOtherMountNamespace(const std::string& pid) const;

private:
    static constexpr const char* kProcPath = "/proc";

    SystemRoot tableRoot_;  // the root whose /proc is the table
    int procDirectory_ = -1;
    bool filtered_ = false;  // the table is a procfs
    bool otherNamespace_ = false;  // only processes of another mount namespace count
    bool rootKnown_ = false;
    dev_t rootDevice_ = 0;
    ino_t rootInode_ = 0;
    ino_t ownMountNamespace_ = 0;
    std::string rootFault_;  // why the root itself could not be looked at
};

// The root's process table, per the rule above: one scan of <root>/proc for all the
// calls of a request (SystemRoot::remembered).
std::shared_ptr<const ProcessTable> readProcesses(const SystemRoot& root);
// The processes whose name is one of names (compared as the kernel truncates them).
std::vector<RunningProcess> matchProcesses(const std::vector<RunningProcess>& processes,
                                           const std::vector<std::string>& names);
std::vector<UncheckedProcess> matchProcesses(const std::vector<UncheckedProcess>& processes,
                                             const std::vector<std::string>& names);

}  // namespace zu_live
