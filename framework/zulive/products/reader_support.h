// Helpers that several product readers share: the common error answers, "key value"
// configuration lines, directory patterns, process and unit lookups.
//
// Pure functions; any thread may call them.
#pragma once

#include <cstddef>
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
// The same words as text: "<host path> could not be read[: why]", the file looked at with
// that bound.
std::string couldNotRead(const SystemRoot& root, const std::string& path, std::size_t limit = kMaxFileBytes);
// "<host path> could not be listed: why".
std::string couldNotList(const SystemRoot& root, const std::string& path, const std::string& why);

// An answer's fact that could not be told (its member null) says why in "unknown" beside
// it; a second reason joins the first with "; ".
void addUnknown(ZuJson& result, const std::string& why);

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

// Paths of the entries of a directory whose names match a shell pattern, sorted; none
// where the directory cannot be listed.
std::vector<std::string> matchingEntries(const SystemRoot& root, const std::string& directory,
                                         const std::string& pattern);
// The same from a listing bounded as SystemRoot::listing bounds it: kRead with the paths
// (none for a missing directory: kMissing), or why the directory could not be listed in
// fault (couldNotList's words).
ReadStatus matchingEntries(const SystemRoot& root, const std::string& directory, const std::string& pattern,
                           std::vector<std::string>& paths, std::string& fault);

// Whether processes of some names run below the root, or why that cannot be known: there
// is no process table, or no process of the root's own has the names while a process
// whose root could not be compared does.
struct ProcessState {
    std::vector<RunningProcess> running;      // the root's processes of those names
    std::vector<UncheckedProcess> unchecked;  // processes of those names whose root is unknown
    std::string unknown;                      // why it cannot be known; "" when it is known

    bool known() const { return unknown.empty(); }
    bool runs() const { return !running.empty(); }
};

// The state of the processes of the table with one of the names. With the product's
// process_executables, a process whose executable (its /proc/PID/exe link) can be read is
// the product's only when that is one of them; a link that cannot be read leaves the name
// to decide.
ProcessState processState(const SystemRoot& root, const ProcessTable& table, const std::vector<std::string>& names,
                          const Product* product = nullptr);

// A fact that may be unknown: the boolean, or null (the empty value) when it is not known.
ZuJson knownFlag(bool known, bool value);
// Puts "unknown": why into result when the state is not known.
void putUnknown(ZuJson& result, const ProcessState& state);
// [{"name", "pid"}] and [{"name", "pid", "reason"}].
ZuJson processesJson(const std::vector<RunningProcess>& processes);
ZuJson processesJson(const std::vector<UncheckedProcess>& processes);

// A unit's state as the answers give it: {"unit", "state", "active", "wanted_by"[,
// "alias_of"]}.
ZuJson unitAnswer(const UnitState& unit);

// The product's packages that the database holds, in the catalog's order.
std::vector<const InstalledPackage*> installedPackages(const PackageDatabase& database, const Product& product);

}  // namespace zu_live
