#include "zu_live_system.h"

#include <algorithm>
#include <set>

#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kSystemPaths[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// The kernel keeps TASK_COMM_LEN - 1 characters of a process name.
constexpr std::size_t kProcessNameLength = 15;

constexpr const char* kUnitDirectories[] = {"/etc/systemd/system", "/lib/systemd/system",
                                            "/usr/lib/systemd/system"};
constexpr const char* kLocalUnitDirectory = "/etc/systemd/system";
constexpr const char* kMaskTarget = "/dev/null";
constexpr const char* kInvocationDirectory = "/run/systemd/units";
constexpr const char* kDependencySuffixes[] = {".wants", ".requires"};
constexpr const char* kInstallKeys[] = {"WantedBy", "RequiredBy", "UpheldBy", "Alias", "Also"};

constexpr const char* kEnabled = "enabled";
constexpr const char* kDisabled = "disabled";
constexpr const char* kStatic = "static";
constexpr const char* kMasked = "masked";
constexpr const char* kNotFound = "not-found";

std::string truncatedProcessName(const std::string& name) { return name.substr(0, kProcessNameLength); }

// [Section] -> key -> values of a systemd unit file.
std::map<std::string, std::map<std::string, std::string>> parseUnitFile(const std::string& text) {
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string section;
    for (const auto& raw : splitLines(text)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        sections[section][trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
    }
    return sections;
}

bool isMasked(const SystemRoot& root, const std::string& unit) {
    std::string target;
    return root.readLink(joinPath(kLocalUnitDirectory, unit), target) && target == kMaskTarget;
}

std::vector<std::string> unitsWanting(const SystemRoot& root, const std::string& unit) {
    std::set<std::string> wanting;
    for (const char* directory : kUnitDirectories) {
        for (const auto& entry : root.list(directory)) {
            for (const char* suffix : kDependencySuffixes) {
                if (!endsWith(entry, suffix)) continue;
                const std::string holder = joinPath(joinPath(directory, entry), unit);
                if (root.isSymlink(holder) || root.exists(holder)) {
                    wanting.insert(entry.substr(0, entry.size() - std::char_traits<char>::length(suffix)));
                }
            }
        }
    }
    return std::vector<std::string>(wanting.begin(), wanting.end());
}

bool hasInstallSection(const std::map<std::string, std::map<std::string, std::string>>& sections) {
    const auto install = sections.find("Install");
    if (install == sections.end()) return false;
    for (const char* key : kInstallKeys) {
        const auto value = install->second.find(key);
        if (value != install->second.end() && !value->second.empty()) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> findExecutables(const SystemRoot& root, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& name : names) {
        for (const char* directory : kSystemPaths) {
            const std::string path = joinPath(directory, name);
            if (root.isExecutableFile(path)) {
                found.push_back(path);
                break;
            }
        }
    }
    return found;
}

bool readProcesses(const SystemRoot& root, std::vector<RunningProcess>& processes) {
    processes.clear();
    bool anyProcess = false;
    for (const auto& entry : root.list("/proc")) {
        std::int64_t pid = 0;
        if (!parseInt64(entry, pid) || pid <= 0) continue;
        anyProcess = true;
        std::string comm;
        // A process may end between listing and reading.
        if (!root.readFile("/proc/" + entry + "/comm", comm, 256)) continue;
        processes.push_back({pid, trim(firstLine(comm))});
    }
    std::sort(processes.begin(), processes.end(),
              [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
    return anyProcess;
}

std::vector<RunningProcess> matchProcesses(const std::vector<RunningProcess>& processes,
                                           const std::vector<std::string>& names) {
    std::vector<RunningProcess> matched;
    for (const auto& process : processes) {
        for (const auto& name : names) {
            if (process.name == truncatedProcessName(name)) {
                matched.push_back(process);
                break;
            }
        }
    }
    return matched;
}

bool UnitState::enabled() const { return state == kEnabled; }

// A unit file that is a link to a unit of another name makes the unit an alias of it, as
// systemctl enable links "sshd.service" to "ssh.service".
std::string aliasTarget(const SystemRoot& root, const std::string& unit) {
    for (const char* directory : kUnitDirectories) {
        std::string target;
        const std::string path = joinPath(directory, unit);
        if (!root.readLink(path, target)) continue;
        const std::string name = baseName(target);
        if (name != unit && name.find('.') != std::string::npos && target != kMaskTarget) return name;
    }
    return std::string();
}

UnitState readUnitState(const SystemRoot& root, const std::string& unit) {
    const std::string aliased = aliasTarget(root, unit);
    if (!aliased.empty() && aliasTarget(root, aliased).empty()) {
        UnitState state = readUnitState(root, aliased);
        state.aliasOf = aliased;
        state.unit = unit;
        return state;
    }
    UnitState state;
    state.unit = unit;
    state.active = root.isSymlink(joinPath(kInvocationDirectory, "invocation:" + unit));
    if (isMasked(root, unit)) {
        state.state = kMasked;
        return state;
    }
    std::string text;
    for (const char* directory : kUnitDirectories) {
        const std::string path = joinPath(directory, unit);
        if (root.isRegularFile(path) && root.readFile(path, text)) {
            state.path = path;
            break;
        }
    }
    state.wantedBy = unitsWanting(root, unit);
    const auto sections = parseUnitFile(text);
    const auto unitSection = sections.find("Unit");
    if (unitSection != sections.end()) {
        const auto description = unitSection->second.find("Description");
        if (description != unitSection->second.end()) state.description = description->second;
    }
    if (!state.wantedBy.empty()) state.state = kEnabled;
    else if (state.path.empty()) state.state = kNotFound;
    else state.state = hasInstallSection(sections) ? kDisabled : kStatic;
    return state;
}

}  // namespace zu_live
