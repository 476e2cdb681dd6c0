/*
 * Finds out which packages, executables and processes a system has by reading its files below a
 * SystemRoot; no program of that system is run. Package databases go as text through a parser for
 * each format into one map by name, which find() searches. readProcesses() reads the process
 * table, and matchProcesses() filters that result without touching files. Nothing is kept between
 * calls, and a file that cannot be read counts as nothing found.
 */
#include "zu_live_system.h"

#include <algorithm>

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

// deb822 stanzas as field maps (field names lower case; continuation lines joined).
std::vector<std::map<std::string, std::string>> parseStanzas(const std::string& text) {
    // One empty stanza stands ready so that back() is valid from the first line; if the last stays
    // empty, it is dropped.
    std::vector<std::map<std::string, std::string>> stanzas(1);
    std::string field;
    for (const auto& line : splitLines(text)) {
        // Testing for a blank line first also keeps line[0] below from being taken of an empty
        // line. Clearing field keeps a continuation line after the gap from starting the new
        // stanza under the old field's name.
        if (trim(line).empty()) {
            if (!stanzas.back().empty()) stanzas.emplace_back();
            field.clear();
        } else if (line[0] == ' ' || line[0] == '\t') {
            if (!field.empty()) stanzas.back()[field] += "\n" + trim(line);
        } else {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            field = toLower(line.substr(0, colon));
            // The cut is at the first colon: "Version: 1:2.3" gives "1:2.3". A field given twice
            // keeps its last value.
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

// "deinstall ok config-files" ends in another word, so a removed package with leftover settings
// does not count. A stanza without a status fails the word count.
bool isInstalledStatus(const std::string& status) {
    const std::vector<std::string> words = splitFields(status);
    return words.size() == 3 && words[2] == kInstalledState;
}

// "systemd-networkd" has 16 characters and becomes "systemd-network"; names of up to 15 stay
// whole.
std::string truncatedProcessName(const std::string& name) { return name.substr(0, kProcessNameLength); }

bool isDirectoryEntryOf(const std::string& directory, const std::string& entry) {
    return entry.size() > directory.size() && startsWith(entry, directory) && entry[directory.size()] == '/';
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
    // Stores the record if it has a name and starts an empty one, so no field carries over. It
    // runs before the first line to set database, and after the last because the text need not end
    // with a blank line.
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

// emplace() keeps the first package of a name: dpkg's entry wins over apk's, and of two
// architectures in the dpkg file the earlier one stays. Each file is read up to 64 MiB (64 << 20 =
// 67,108,864 bytes).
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

// The pointer leads into packages_, so it must not outlive the database.
const InstalledPackage* PackageDatabase::find(const std::string& name) const {
    const auto found = packages_.find(name);
    return found == packages_.end() ? nullptr : &found->second;
}

std::vector<std::string> dpkgPackageFiles(const SystemRoot& root, const InstalledPackage& package) {
    std::string text;
    const std::string qualified = package.name + ":" + package.architecture + ".list";
    // For libc6 on amd64 this tries "libc6:amd64.list", then "libc6.list"; when neither can be
    // read the result is empty.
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
        for (const char* directory : kSystemPaths) {
            const std::string path = joinPath(directory, name);
            if (root.isExecutableFile(path)) {
                found.push_back(path);
                // The first hit ends the search for this name. Names not found leave no gap, so
                // results do not line up with names by index.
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
        // Set before comm is read, so a process that ends in between still shows that there is a
        // process table.
        anyProcess = true;
        std::string comm;
        // A process may end between listing and reading.
        if (!root.readFile("/proc/" + entry + "/comm", comm, 256)) continue;
        processes.push_back({pid, trim(firstLine(comm))});
    }
    // list() sorts as text, which puts "10" before "9".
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
                // Several names may agree in their first 15 characters; leaving the loop adds the
                // process once.
                break;
            }
        }
    }
    return matched;
}

}  // namespace zu_live
