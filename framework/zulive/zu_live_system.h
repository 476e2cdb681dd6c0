// What a system says about installed software besides its package databases (those are
// in packages/package_database.h) and its systemd units (zu_live_units.h): the executables
// in the system paths and the process table, all read below a SystemRoot.
//
// - Executables: regular files with an execute bit in /usr/sbin, /usr/bin, /sbin, /bin, or
//   at the absolute path that names them.
// - Processes: <root>/proc/PID/comm, the kernel's name of each process (at most 15
//   characters of the executable's name).
//
// Any thread may call these functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zu_live_root.h"
#include "zu_live_units.h"

namespace zu_live {

// Target paths of the named executables, in the order of the names: a name is looked
// for in the system paths and found at its first; an absolute path is looked for there.
std::vector<std::string> findExecutables(const SystemRoot& root, const std::vector<std::string>& names);

struct RunningProcess {
    std::int64_t pid = 0;
    std::string name;
};
// The process table; false when <root>/proc holds no process at all.
bool readProcesses(const SystemRoot& root, std::vector<RunningProcess>& processes);
// The processes whose name is one of names (compared as the kernel truncates them).
std::vector<RunningProcess> matchProcesses(const std::vector<RunningProcess>& processes,
                                           const std::vector<std::string>& names);

}  // namespace zu_live
