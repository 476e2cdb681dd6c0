// What a system says about installed software: the package databases, the executables
// in the system paths and the process table, all read below a SystemRoot. The systemd
// units' states are in zu_live_units.h.
//
// - Packages: dpkg's <root>/var/lib/dpkg/status (a package is installed when the state
//   word of its "Status" is "installed", whatever was wanted: "install ok installed" and
//   "hold ok installed" both count) and apk's <root>/lib/apk/db/installed. RPM databases
//   are not read: they need a database library.
// - Executables: regular files with an execute bit in /usr/sbin, /usr/bin, /sbin, /bin.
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

struct InstalledPackage {
    std::string name;
    std::string version;
    std::string architecture;
    std::string database;  // "dpkg" or "apk"
};

std::vector<InstalledPackage> parseDpkgStatus(const std::string& text);
std::vector<InstalledPackage> parseApkInstalled(const std::string& text);

class PackageDatabase {
public:
    static PackageDatabase read(const SystemRoot& root);
    // The installed package of that name, or null.
    const InstalledPackage* find(const std::string& name) const;

private:
    std::map<std::string, InstalledPackage> packages_;
};

// The files a dpkg package installed (its info/NAME.list or NAME:ARCH.list), without the
// directories it lists.
std::vector<std::string> dpkgPackageFiles(const SystemRoot& root, const InstalledPackage& package);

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

}  // namespace zu_live
