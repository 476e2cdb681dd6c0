// Helpers that several product readers share: the common error answers, "key value"
// configuration lines, directory patterns, process and unit lookups.
//
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "packages/package_database.h"
#include "zu/zu_json.h"
#include "zu_live_catalog.h"
#include "zu_live_root.h"
#include "zu_live_system.h"

namespace zu_live {

// -204 with "<host path> could not be read", and why when the file shows it (": it is a
// FIFO, not a regular file").
std::int32_t unreadable(ZuJson& response, const SystemRoot& root, const std::string& path);
// -204 with "no process table in <host path of /proc>".
std::int32_t noProcessTable(ZuJson& response, const SystemRoot& root);

// "Key value" lines (also "Key = value"), as ClamAV's and sshd's configuration files have
// them, in file order; '#' lines are comments.
using KeyValues = std::vector<std::pair<std::string, std::string>>;
KeyValues parseKeyValueLines(const std::string& text);
// The value of the last line with that key, or "".
std::string lastValue(const KeyValues& values, const std::string& key);
// The values of every line with that key.
std::vector<std::string> allValues(const KeyValues& values, const std::string& key);

std::string valueOr(const std::map<std::string, std::string>& values, const std::string& key,
                    const std::string& otherwise = std::string());

// Paths of the entries of a directory whose names match a shell pattern, sorted.
std::vector<std::string> matchingEntries(const SystemRoot& root, const std::string& directory,
                                         const std::string& pattern);

bool anyProcessRunning(const std::vector<RunningProcess>& processes, const std::string& name);

// The processes of the table with one of the names that are the product's. With the
// catalog's process_executables, a process whose executable (its /proc/PID/exe link) can
// be read is the product's only when that is one of them; a link that cannot be read
// (another user's process, when not run as root) leaves the name to decide.
std::vector<RunningProcess> productProcesses(const SystemRoot& root, const std::vector<RunningProcess>& table,
                                             const Product& product, const std::vector<std::string>& names);

// A unit's state as the answers give it: {"unit", "state", "active", "wanted_by"[,
// "alias_of"]}.
ZuJson unitAnswer(const UnitState& unit);

// The product's packages that the database holds, in the catalog's order.
std::vector<const InstalledPackage*> installedPackages(const PackageDatabase& database, const Product& product);

}  // namespace zu_live
