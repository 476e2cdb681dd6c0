/*
 * Gives the readers their common pieces: the wording of failed reads, key and value parsing, file
 * name matching, process checks and small JSON parts. The functions keep no state and work on the
 * root, tables and answers passed in. What cannot be determined is kept apart from a plain no:
 * processState records the reason in its result, and knownFlag, putUnknown and addUnknown carry it
 * into the answer.
 */
#include "products/reader_support.h"

#include <fnmatch.h>

#include <algorithm>

#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

std::int32_t unreadable(ZuJson& response, const SystemRoot& root, const std::string& path) {
    return answerError(response, ZU_API_E_UNAVAILABLE, couldNotRead(root, path));
}

std::string couldNotRead(const SystemRoot& root, const std::string& path, std::size_t limit) {
    const std::string why = root.readFault(path, limit);
    return root.hostPath(path) + " could not be read" + (why.empty() ? std::string() : ": " + why);
}

// The reason is appended even when it is empty, unlike in couldNotRead, so the caller has to
// supply one.
std::string couldNotList(const SystemRoot& root, const std::string& path, const std::string& why) {
    return root.hostPath(path) + " could not be listed: " + why;
}

// Keeps a reason that is already there: "a" followed by "b" reads "a; b". putUnknown does not look
// for an earlier one.
void addUnknown(ZuJson& result, const std::string& why) {
    std::wstring before;
    if (result.get(key::kUnknown, before) == ZU_JSON_OK && !before.empty()) {
        result.put(key::kUnknown, jsonText(join({toUtf8(before), why}, "; ")));
    } else {
        result.put(key::kUnknown, jsonText(why));
    }
}

// Keeps the order of the lines and repeated keys, which lastValue and allValues rely on. Keys keep
// their case, and a '#' after the value stays part of it: "a 1 # x" gives "a" and "1 # x".
KeyValues parseKeyValueLines(const std::string& text) {
    KeyValues values;
    for (const auto& raw : splitLines(text)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        const std::size_t blank = line.find_first_of(" \t=");
        const std::string key = line.substr(0, blank);
        std::string value = blank == std::string::npos ? std::string() : trim(line.substr(blank + 1));
        // For "key = v" the split falls on the blank, which leaves "= v"; the '=' still has to go.
        // "key=v" is split on the '=' itself and arrives here as "v".
        if (!value.empty() && value[0] == '=') value = trim(value.substr(1));
        values.emplace_back(key, value);
    }
    return values;
}

// A missing key and a key whose last value is empty both give an empty string.
std::string lastValue(const KeyValues& values, const std::string& key) {
    std::string found;
    for (const auto& entry : values) {
        if (entry.first == key) found = entry.second;
    }
    return found;
}

std::vector<std::string> allValues(const KeyValues& values, const std::string& key) {
    std::vector<std::string> found;
    for (const auto& entry : values) {
        if (entry.first == key) found.push_back(entry.second);
    }
    return found;
}

// The fallback stands in for a missing key only; a value that is present but empty is returned as
// it is.
std::string valueOr(const std::map<std::string, std::string>& values, const std::string& key,
                    const std::string& otherwise) {
    const auto found = values.find(key);
    return found == values.end() ? otherwise : found->second;
}

// Only the file name is matched as a pattern; the directory is taken literally. With no flags set,
// fnmatch lets '*' match a leading dot too. The result carries no status, so an empty one does not
// tell why; the overload below does.
std::vector<std::string> matchingEntries(const SystemRoot& root, const std::string& directory,
                                         const std::string& pattern) {
    std::vector<std::string> paths;
    for (const auto& name : root.list(directory)) {
        if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) paths.push_back(joinPath(directory, name));
    }
    return paths;
}

ReadStatus matchingEntries(const SystemRoot& root, const std::string& directory, const std::string& pattern,
                           std::vector<std::string>& paths, std::string& fault) {
    paths.clear();
    std::vector<std::string> names;
    std::string why;
    const ReadStatus status = root.listing(directory, names, kMaxListedEntries, &why);
    // A missing directory is no fault: the paths are empty and the fault text stays untouched.
    // Callers must go by the status, since a fault left from an earlier call is not cleared here.
    if (status == ReadStatus::kMissing) return status;
    if (status != ReadStatus::kRead) {
        fault = couldNotList(root, directory, why);
        return status;
    }
    for (const auto& name : names) {
        if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) paths.push_back(joinPath(directory, name));
    }
    return status;
}

namespace {

// proc(5): the link of a program whose file was replaced or removed ends so.
constexpr const char* kDeletedSuffix = " (deleted)";

// Whether the process's executable rules it out as the product's.
bool otherExecutable(const SystemRoot& root, const Product& product, std::int64_t pid) {
    std::string executable;
    // An unreadable link proves nothing against the process, so the match by name stands.
    if (!root.readLink("/proc/" + std::to_string(pid) + "/exe", executable)) return false;
    // A program still running after its file was replaced has to compare equal to its listed path:
    // "/usr/sbin/x (deleted)" becomes "/usr/sbin/x".
    if (endsWith(executable, kDeletedSuffix)) {
        executable.resize(executable.size() - std::char_traits<char>::length(kDeletedSuffix));
    }
    return std::find(product.processExecutables.begin(), product.processExecutables.end(), executable) ==
           product.processExecutables.end();
}

// Without a product, or with one that lists no executables, the match by name alone decides. One
// template serves both process types, as only their pid is used.
template <typename Process>
void dropOtherExecutables(const SystemRoot& root, const Product* product, std::vector<Process>& processes) {
    if (product == nullptr || product->processExecutables.empty()) return;
    processes.erase(std::remove_if(processes.begin(), processes.end(),
                                   [&](const Process& process) { return otherExecutable(root, *product, process.pid); }),
                    processes.end());
}

// The list must not be empty, since front() is read. Every process is named, but only the first
// one's reason is given.
std::string uncheckedReason(const SystemRoot& root, const std::vector<UncheckedProcess>& unchecked) {
    std::string text = "no process of these names is known to run below " + root.hostPath("/") +
                       ", and the root of ";
    for (std::size_t i = 0; i < unchecked.size(); ++i) {
        if (i > 0) text += ", ";
        text += "process " + std::to_string(unchecked[i].pid) + " (" + unchecked[i].name + ")";
    }
    return text + " could not be compared with it: " + unchecked.front().reason;
}

}  // namespace

ProcessState processState(const SystemRoot& root, const ProcessTable& table, const std::vector<std::string>& names,
                          const Product* product) {
    ProcessState state;
    state.running = matchProcesses(table.processes, names);
    state.unchecked = matchProcesses(table.unchecked, names);
    // Both lists are filtered before the state is judged, so that another program of the same name
    // neither counts as running nor makes the answer unknown.
    dropOtherExecutables(root, product, state.running);
    dropOtherExecutables(root, product, state.unchecked);
    // One confirmed process settles the question, even if others could not be checked. Otherwise a
    // missing table explains the doubt before any unchecked process does; with neither, no reason
    // is set.
    if (state.runs()) return state;
    if (!table.present) state.unknown = table.absence;
    else if (!state.unchecked.empty()) state.unknown = uncheckedReason(root, state.unchecked);
    return state;
}

ZuJson knownFlag(bool known, bool value) { return known ? ZuJson(value) : ZuJson(); }

void putUnknown(ZuJson& result, const ProcessState& state) {
    if (!state.known()) result.put(key::kUnknown, jsonText(state.unknown));
}

namespace {

ZuJson processEntry(const std::string& name, std::int64_t pid) {
    ZuJson entry;
    entry.put(key::kName, jsonText(name));
    entry.put(key::kPid, jsonInt(pid));
    return entry;
}

}  // namespace

ZuJson processesJson(const std::vector<RunningProcess>& processes) {
    ZuJson list = ZuJson::emptyArray();
    for (const auto& process : processes) list.add(processEntry(process.name, process.pid));
    return list;
}

ZuJson processesJson(const std::vector<UncheckedProcess>& processes) {
    ZuJson list = ZuJson::emptyArray();
    for (const auto& process : processes) {
        ZuJson entry = processEntry(process.name, process.pid);
        entry.put(L"reason", jsonText(process.reason));
        list.add(std::move(entry));
    }
    return list;
}

// An unknown state is written as an empty ZuJson() beside its reason, while the active flag is
// written either way.
ZuJson unitAnswer(const UnitState& unit) {
    ZuJson json;
    json.put(key::kUnit, jsonText(unit.unit));
    json.put(key::kState, unit.known() ? jsonText(unit.state) : ZuJson());
    if (!unit.known()) json.put(key::kUnknown, jsonText(unit.unknown));
    json.put(key::kActive, ZuJson(unit.active));
    json.put(L"wanted_by", jsonTexts(unit.wantedBy));
    if (!unit.aliasOf.empty()) json.put(L"alias_of", jsonText(unit.aliasOf));
    return json;
}

// Follows the order of the product's package names and skips those the database does not find. The
// pointers come from the database, so it has to outlive the result.
std::vector<const InstalledPackage*> installedPackages(const PackageDatabase& database, const Product& product) {
    std::vector<const InstalledPackage*> installed;
    for (const auto& name : product.packages) {
        if (const InstalledPackage* package = database.find(name)) installed.push_back(package);
    }
    return installed;
}

}  // namespace zu_live
