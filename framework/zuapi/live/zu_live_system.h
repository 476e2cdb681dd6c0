// What a system says about installed software besides its package databases (those are
// in packages/package_database.h): the executables in the system paths, the process table
// and the systemd units, all read below a SystemRoot.
//
// - Executables: regular files with an execute bit in /usr/sbin, /usr/bin, /sbin, /bin.
// - Processes: <root>/proc/PID/comm, the kernel's name of each process (at most 15
//   characters of the executable's name).
// - Units: unit files in /etc/systemd/system, /lib/systemd/system and
//   /usr/lib/systemd/system; a unit is enabled when a *.wants or *.requires directory
//   there holds it, masked when /etc/systemd/system links it to /dev/null, static when
//   its file has no [Install] section, an alias when its unit file links to a unit of
//   another name (it then has that unit's state), and active while systemd publishes its
//   invocation id in /run/systemd/units (as it does for the journal).
//
// Any thread may call these functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zu_live_root.h"

namespace zu_live {

// Target paths of the named executables found in the system paths, in the order of the
// names, each name at its first path.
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

struct UnitState {
    std::string unit;
    std::string state;        // "enabled", "disabled", "static", "masked" or "not-found"
    std::string path;         // the unit file's target path; "" when not found
    std::string description;  // its Description=
    std::vector<std::string> wantedBy;  // units whose .wants/.requires holds it
    std::string aliasOf;      // the unit this name is an alias of; "" for none
    bool active = false;

    bool enabled() const;
};
UnitState readUnitState(const SystemRoot& root, const std::string& unit);

}  // namespace zu_live
