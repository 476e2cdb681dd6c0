#include "zu_live_system.h"

#include <algorithm>
#include <set>

#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kDpkgStatusPath = "/var/lib/dpkg/status";
constexpr const char* kDpkgInfoDirectory = "/var/lib/dpkg/info";
constexpr const char* kApkInstalledPath = "/lib/apk/db/installed";
constexpr const char* kDpkg = "dpkg";
constexpr const char* kApk = "apk";
constexpr const char* kInstalledState = "installed";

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

// deb822 stanzas as field maps (field names lower case; continuation lines joined).
std::vector<std::map<std::string, std::string>> parseStanzas(const std::string& text) {
    std::vector<std::map<std::string, std::string>> stanzas(1);
    std::string field;
    for (const auto& line : splitLines(text)) {
        if (trim(line).empty()) {
            if (!stanzas.back().empty()) stanzas.emplace_back();
            field.clear();
        } else if (line[0] == ' ' || line[0] == '\t') {
            if (!field.empty()) stanzas.back()[field] += "\n" + trim(line);
        } else {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            field = toLower(line.substr(0, colon));
            stanzas.back()[field] = trim(line.substr(colon + 1));
        }
    }
    if (stanzas.back().empty()) stanzas.pop_back();
    return stanzas;
}

std::string fieldOf(const std::map<std::string, std::string>& stanza, const std::string& name) {
    const auto found = stanza.find(name);
    return found == stanza.end() ? std::string() : found->second;
}

bool isInstalledStatus(const std::string& status) {
    const std::vector<std::string> words = splitFields(status);
    return words.size() == 3 && words[2] == kInstalledState;
}

std::string truncatedProcessName(const std::string& name) { return name.substr(0, kProcessNameLength); }

bool isDirectoryEntryOf(const std::string& directory, const std::string& entry) {
    return entry.size() > directory.size() && startsWith(entry, directory) && entry[directory.size()] == '/';
}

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

std::vector<InstalledPackage> parseDpkgStatus(const std::string& text) {
    std::vector<InstalledPackage> packages;
    for (const auto& stanza : parseStanzas(text)) {
        const std::string name = fieldOf(stanza, "package");
        if (name.empty() || !isInstalledStatus(fieldOf(stanza, "status"))) continue;
        packages.push_back({name, fieldOf(stanza, "version"), fieldOf(stanza, "architecture"), kDpkg});
    }
    return packages;
}

std::vector<InstalledPackage> parseApkInstalled(const std::string& text) {
    std::vector<InstalledPackage> packages;
    InstalledPackage current;
    const auto flush = [&]() {
        if (!current.name.empty()) packages.push_back(current);
        current = InstalledPackage{};
        current.database = kApk;
    };
    flush();
    for (const auto& line : splitLines(text)) {
        if (line.empty()) {
            flush();
        } else if (line.size() >= 2 && line[1] == ':') {
            const std::string value = line.substr(2);
            if (line[0] == 'P') current.name = value;
            else if (line[0] == 'V') current.version = value;
            else if (line[0] == 'A') current.architecture = value;
        }
    }
    flush();
    return packages;
}

PackageDatabase PackageDatabase::read(const SystemRoot& root) {
    PackageDatabase database;
    std::string text;
    if (root.readFile(kDpkgStatusPath, text, 64u << 20)) {
        for (auto& package : parseDpkgStatus(text)) database.packages_.emplace(package.name, package);
    }
    if (root.readFile(kApkInstalledPath, text, 64u << 20)) {
        for (auto& package : parseApkInstalled(text)) database.packages_.emplace(package.name, package);
    }
    return database;
}

const InstalledPackage* PackageDatabase::find(const std::string& name) const {
    const auto found = packages_.find(name);
    return found == packages_.end() ? nullptr : &found->second;
}

std::vector<std::string> dpkgPackageFiles(const SystemRoot& root, const InstalledPackage& package) {
    std::string text;
    const std::string qualified = package.name + ":" + package.architecture + ".list";
    if (!root.readFile(joinPath(kDpkgInfoDirectory, qualified), text) &&
        !root.readFile(joinPath(kDpkgInfoDirectory, package.name + ".list"), text)) {
        return {};
    }
    std::vector<std::string> entries;
    for (const auto& line : splitLines(text)) {
        if (!line.empty() && line != "/.") entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    // In sorted order a directory's own entries follow it directly.
    std::vector<std::string> files;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 < entries.size() && isDirectoryEntryOf(entries[i], entries[i + 1])) continue;
        files.push_back(entries[i]);
    }
    return files;
}

std::vector<std::string> findExecutables(const SystemRoot& root, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& name : names) {
        // Agents under /opt and elsewhere are named by their absolute path.
        if (!name.empty() && name[0] == '/') {
            if (root.isExecutableFile(name)) found.push_back(name);
            continue;
        }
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
