// The readers that answer for every product: the always-run methods (version, install
// location, running and enabled state, vendor) and the methods answered from the catalog's
// facts about the product (protection rule, last scan, schedule, units, files, details).
#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kRuleProcess = "process";
constexpr const char* kRuleFirewall = "firewall";
constexpr const char* kRulePolicy = "policy";

// A file's facts: where it is, whether it is there, its kind, size and change time, and a
// directory's entries. A path that cannot be looked at, or a directory that cannot be
// listed, gives null there with "unknown" saying why.
ZuJson fileFacts(const SystemRoot& root, const std::string& path) {
    ZuJson facts;
    facts.put(key::kPath, jsonText(path));
    struct stat info {};
    const bool present = root.statFile(path, info);
    const int error = errno;
    if (!present && statusOf(error) != ReadStatus::kMissing) {
        facts.put(L"exists", ZuJson());
        addUnknown(facts, root.hostPath(path) + " could not be looked at: " + std::strerror(error));
        return facts;
    }
    facts.put(L"exists", ZuJson(present));
    if (!present) return facts;
    const bool directory = S_ISDIR(info.st_mode);
    facts.put(key::kType, jsonText(directory ? "directory" : S_ISREG(info.st_mode) ? "file" : "other"));
    facts.put(L"modified", jsonText(isoTimeUtc(static_cast<std::int64_t>(info.st_mtime))));
    if (!directory) {
        facts.put(L"size", jsonInt(static_cast<std::int64_t>(info.st_size)));
        return facts;
    }
    std::vector<std::string> entries;
    std::string why;
    if (root.listing(path, entries, kMaxListedEntries, &why) == ReadStatus::kRead) {
        facts.put(L"entries", jsonTexts(entries));
    } else {
        facts.put(L"entries", ZuJson());
        addUnknown(facts, couldNotList(root, path, why));
    }
    return facts;
}

// The facts of each path; a '*' or '?' in the last component matches entries of its
// directory (a pattern that matches nothing is reported as one missing path, and one whose
// directory cannot be listed as one path whose presence is unknown).
ZuJson filesFacts(const SystemRoot& root, const std::vector<std::string>& paths) {
    ZuJson files = ZuJson::emptyArray();
    for (const auto& path : paths) {
        const std::size_t slash = path.find_last_of('/');
        const std::string name = path.substr(slash + 1);
        if (slash == std::string::npos || name.find_first_of("*?") == std::string::npos) {
            files.add(fileFacts(root, path));
            continue;
        }
        const std::string directory = slash == 0 ? std::string("/") : path.substr(0, slash);
        std::vector<std::string> matches;
        std::string fault;
        const ReadStatus listed = matchingEntries(root, directory, name, matches, fault);
        if (listed != ReadStatus::kRead && listed != ReadStatus::kMissing) {
            ZuJson unknown;
            unknown.put(key::kPath, jsonText(path));
            unknown.put(L"exists", ZuJson());
            addUnknown(unknown, fault);
            files.add(std::move(unknown));
            continue;
        }
        for (const auto& match : matches) files.add(fileFacts(root, match));
        if (matches.empty()) files.add(fileFacts(root, path));
    }
    return files;
}

// The answer of another method of the same product, read back for one boolean.
std::int32_t protectionFromMethod(const SystemRoot& root, const Product& product, std::int32_t source,
                                  const wchar_t* member, ZuJson& response) {
    const ProductReader reader = findReader(source, product.key);
    if (reader == nullptr) {
        return answerError(response, ZU_API_E_UNANSWERED,
                           "the catalog's protection rule of " + product.sigName + " has no reader");
    }
    ZuJson answer;
    const std::int32_t code = reader(root, product, answer);
    if (code < 0) {
        response = std::move(answer);
        return code;
    }
    // The other answer's flag as it stands: true, false, or null where it is not known.
    ZuJson on;
    answer.dotGet(L"result." + std::wstring(member), on);
    ZuJson result;
    result.put(key::kProtected, on.isType(JSON_BOOL_TYPE) ? std::move(on) : ZuJson());
    result.put(key::kRule, jsonText(source == method::kFirewallState ? kRuleFirewall : kRulePolicy));
    ZuJson unknown;
    if (answer.dotGet(L"result." + std::wstring(key::kUnknown), unknown) == ZU_JSON_OK) {
        result.put(key::kUnknown, std::move(unknown));
    }
    return answerResult(response, std::move(result));
}

// A value as version files write it: bare, or in one pair of single or double quotes.
std::string unquoted(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// A key of a version file: KEY=VALUE or KEY = VALUE lines (an INI file or a shell-style
// one), the last line with the key holding it; "" when the key is missing. How reading the
// file ended is in status.
std::string versionFileValue(const SystemRoot& root, const std::string& file, const std::string& key,
                             ReadStatus& status) {
    std::string text;
    status = root.read(file, text);
    return status == ReadStatus::kRead ? unquoted(lastValue(parseKeyValueLines(text), key)) : std::string();
}

// The catalog's further facts of the product's version file, where it has one: the other
// keys it names ("details") and the versions of the product's components, each from its
// own version file ("components": [{"name", "version", "source"}], the name being the
// component's directory; a component without the file is none). What cannot be read is
// null, with "unknown" saying why.
void putVersionFacts(const SystemRoot& root, const Product& product, ZuJson& result) {
    if (!product.versionDetails.empty()) {
        ZuJson details = ZuJson::emptyObject();
        ReadStatus status = ReadStatus::kRead;
        for (const auto& name : product.versionDetails) {
            details.put(toWide(name).c_str(), jsonText(versionFileValue(root, product.versionFile, name, status)));
        }
        if (status == ReadStatus::kRead) {
            result.put(key::kDetails, std::move(details));
        } else {
            result.put(key::kDetails, ZuJson());
            addUnknown(result, couldNotRead(root, product.versionFile));
        }
    }
    if (product.componentVersionFiles.empty()) return;
    const std::string& pattern = product.componentVersionFiles;
    // The pattern's '*' stands for the component's directory: DIRECTORY/*/FILE.
    const std::size_t star = pattern.find('*');
    ZuJson components = ZuJson::emptyArray();
    if (star != std::string::npos && star > 0 && pattern[star - 1] == '/') {
        const std::string directory = pattern.substr(0, star - 1);
        const std::string rest = pattern.substr(star + 1);
        std::vector<std::string> names;
        std::string why;
        const ReadStatus listed = root.listing(directory, names, kMaxListedEntries, &why);
        if (listed != ReadStatus::kRead && listed != ReadStatus::kMissing) {
            result.put(L"components", ZuJson());
            addUnknown(result, couldNotList(root, directory, why));
            return;
        }
        for (const auto& name : names) {
            const std::string file = joinPath(directory, name) + rest;
            ReadStatus status = ReadStatus::kRead;
            const std::string version = versionFileValue(root, file, product.versionKey, status);
            if (status == ReadStatus::kMissing) continue;
            ZuJson component;
            component.put(key::kName, jsonText(name));
            if (status == ReadStatus::kRead) {
                component.put(key::kVersion, jsonText(version));
            } else {
                component.put(key::kVersion, ZuJson());
                addUnknown(component, couldNotRead(root, file));
            }
            component.put(key::kSource, jsonText(file));
            components.add(std::move(component));
        }
    }
    result.put(L"components", std::move(components));
}

// The version that a product installed without a package keeps in its own file.
std::int32_t versionFromFile(const SystemRoot& root, const Product& product, const std::string& noPackage,
                             ZuJson& response) {
    ReadStatus status = ReadStatus::kRead;
    const std::string version = versionFileValue(root, product.versionFile, product.versionKey, status);
    if (status != ReadStatus::kRead) {
        return answerError(response, ZU_API_E_UNAVAILABLE, noPackage + ", and " + couldNotRead(root, product.versionFile));
    }
    if (version.empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           noPackage + ", and " + root.hostPath(product.versionFile) + " has no " + product.versionKey);
    }
    ZuJson result;
    result.put(key::kVersion, jsonText(version));
    result.put(key::kSource, jsonText(product.versionFile));
    result.put(L"key", jsonText(product.versionKey));
    putVersionFacts(root, product, result);
    return answerResult(response, std::move(result));
}

// cron's directories of jobs.
constexpr const char* kCronDirectories[] = {"cron.d", "cron.hourly", "cron.daily", "cron.weekly", "cron.monthly"};
constexpr const char* kCronBase = "/etc";
constexpr const char* kUnitDirectorySuffix = "/systemd/system";
constexpr const char* kTimerSuffix = ".timer";

void addOnce(std::vector<std::string>& list, const std::string& entry) {
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

// The cron jobs and timers that the product's packages install, from their file lists:
// a file in a directory named as one of cron's (cron.daily, ...) is the job
// /etc/cron.daily/NAME, also where the package ships it elsewhere for its maintainer
// scripts to put in place (AIDE's /usr/share/aide/config/cron.daily/aide); a .timer in a
// systemd unit directory is a timer. Returns why they cannot all be told ("" when they can):
// a package database or a file list could not be read.
std::string addPackageSchedule(const SystemRoot& root, const Product& product, std::vector<std::string>& cron,
                               std::vector<std::string>& timers) {
    const std::shared_ptr<const PackageDatabase> database = PackageDatabase::read(root);
    if (!database->faults().empty()) return database->faultText();
    std::vector<std::string> unknown;
    for (const InstalledPackage* package : installedPackages(*database, product)) {
        std::vector<std::string> files;
        std::string fault;
        if (!database->packageFiles(root, *package, files, fault)) {
            unknown.push_back(fault);
            continue;
        }
        for (const auto& file : files) {
            const std::size_t slash = file.find_last_of('/');
            if (slash == std::string::npos || slash == 0) continue;
            const std::string directory = file.substr(0, slash);
            const std::string name = file.substr(slash + 1);
            const std::string cronDirectory = baseName(directory);
            if (std::find(std::begin(kCronDirectories), std::end(kCronDirectories), cronDirectory) !=
                std::end(kCronDirectories)) {
                addOnce(cron, joinPath(joinPath(kCronBase, cronDirectory), name));
            } else if (endsWith(directory, kUnitDirectorySuffix) && endsWith(name, kTimerSuffix)) {
                addOnce(timers, name);
            }
        }
    }
    return join(unknown, "; ");
}

}  // namespace

// The version of the product's first installed package; without one, the version in
// the product's own version file when the catalog names one. "source" says where the
// version came from: the package database ("dpkg", "apk", "rpm") or the file's path. While
// a package database cannot be read, which package is installed cannot be told, and
// neither can the version.
std::int32_t readers::productVersion(const SystemRoot& root, const Product& product, ZuJson& response) {
    const std::shared_ptr<const PackageDatabase> database = PackageDatabase::read(root);
    if (!database->faults().empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "the version of " + product.sigName + " could not be told: " + database->faultText());
    }
    const std::vector<const InstalledPackage*> installed = installedPackages(*database, product);
    if (installed.empty()) {
        const std::string noPackage = "no package of " + product.sigName +
                                      " is installed per the package database under " + root.hostPath("/");
        if (!product.versionFile.empty()) return versionFromFile(root, product, noPackage, response);
        return answerError(response, ZU_API_E_UNAVAILABLE, noPackage);
    }
    ZuJson packages = ZuJson::emptyArray();
    for (const InstalledPackage* package : installed) {
        ZuJson entry;
        entry.put(key::kName, jsonText(package->name));
        entry.put(key::kVersion, jsonText(package->version));
        entry.put(L"database", jsonText(package->database));
        packages.add(std::move(entry));
    }
    ZuJson result;
    result.put(key::kVersion, jsonText(installed.front()->version));
    result.put(key::kSource, jsonText(installed.front()->database));
    result.put(L"package", jsonText(installed.front()->name));
    result.put(key::kPackages, std::move(packages));
    if (!product.versionFile.empty() && root.isRegularFile(product.versionFile)) putVersionFacts(root, product, result);
    return answerResult(response, std::move(result));
}

// The executables, and each installed package with its files. While a package database
// cannot be read the packages are null, with "unknown" saying why, and so are the path and
// executables while a place where one may be could not be looked at; a package whose file
// list cannot be read has files null and its own "unknown".
std::int32_t readers::installLocation(const SystemRoot& root, const Product& product, ZuJson& response) {
    std::vector<std::string> untold;
    const std::vector<std::string> executables = findExecutables(root, product.executables, untold);
    const std::shared_ptr<const PackageDatabase> database = PackageDatabase::read(root);
    const bool packagesKnown = database->faults().empty();
    const std::vector<const InstalledPackage*> installed = installedPackages(*database, product);
    if (packagesKnown && untold.empty() && executables.empty() && installed.empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "neither a package nor an executable of " + product.sigName + " is under " +
                               root.hostPath("/"));
    }
    ZuJson packages = ZuJson::emptyArray();
    for (const InstalledPackage* package : installed) {
        ZuJson entry;
        entry.put(key::kName, jsonText(package->name));
        std::vector<std::string> files;
        std::string fault;
        if (database->packageFiles(root, *package, files, fault)) {
            entry.put(key::kFiles, jsonTexts(files));
        } else {
            entry.put(key::kFiles, ZuJson());
            addUnknown(entry, fault);
        }
        packages.add(std::move(entry));
    }
    ZuJson result;
    if (untold.empty()) {
        result.put(key::kPath, jsonText(executables.empty() ? std::string() : executables.front()));
        result.put(key::kExecutables, jsonTexts(executables));
    } else {
        result.put(key::kPath, ZuJson());
        result.put(key::kExecutables, ZuJson());
    }
    result.put(key::kPackages, packagesKnown ? std::move(packages) : ZuJson());
    if (!untold.empty()) addUnknown(result, "these could not be looked at: " + join(untold, "; "));
    if (!packagesKnown) addUnknown(result, database->faultText());
    return answerResult(response, std::move(result));
}

namespace {

// systemd publishes the state of its units below /run/systemd/units while it runs.
constexpr const char* kSystemdUnitsRuntime = "/run/systemd/units";

// A product none of whose processes is known runs while one of its units is active, where
// systemd's state of its units can be read; with neither processes nor units known, it
// cannot be told.
std::int32_t runningFromUnits(const SystemRoot& root, const Product& product, ZuJson& response) {
    ZuJson result;
    ZuJson units = ZuJson::emptyArray();
    bool active = false;
    for (const auto& name : product.units) {
        const UnitState unit = readUnitState(root, name);
        active = active || unit.active;
        units.add(unitAnswer(unit));
    }
    std::string unknown;
    if (product.units.empty()) {
        unknown = "no process or unit of " + product.sigName + " is known to tell whether it runs";
    } else if (!root.isDirectory(kSystemdUnitsRuntime)) {
        unknown = "no process of " + product.sigName + " is known, and systemd's state of its units is not in " +
                  root.hostPath(kSystemdUnitsRuntime);
    }
    result.put(key::kRunning, unknown.empty() ? ZuJson(active) : ZuJson());
    if (!unknown.empty()) result.put(key::kUnknown, jsonText(unknown));
    result.put(L"processes", ZuJson::emptyArray());
    result.put(key::kUnchecked, ZuJson::emptyArray());
    result.put(L"watched", ZuJson::emptyArray());
    result.put(L"watched_units", std::move(units));
    return answerResult(response, std::move(result));
}

}  // namespace

std::int32_t readers::runningState(const SystemRoot& root, const Product& product, ZuJson& response) {
    if (product.processes.empty()) return runningFromUnits(root, product, response);
    const ProcessState state = processState(root, *readProcesses(root), product.processes, &product);
    ZuJson result;
    result.put(key::kRunning, knownFlag(state.known(), state.runs()));
    putUnknown(result, state);
    result.put(L"processes", processesJson(state.running));
    result.put(key::kUnchecked, processesJson(state.unchecked));
    result.put(L"watched", jsonTexts(product.processes));
    return answerResult(response, std::move(result));
}

// Enabled when one of its units is; not enabled only when every unit's state is known.
std::int32_t readers::enabledState(const SystemRoot& root, const Product& product, ZuJson& response) {
    bool enabled = false;
    std::string unknown;
    ZuJson units = ZuJson::emptyArray();
    for (const auto& name : product.units) {
        const UnitState unit = readUnitState(root, name);
        enabled = enabled || unit.enabled();
        if (unknown.empty()) unknown = unit.unknown;
        units.add(unitAnswer(unit));
    }
    ZuJson result;
    result.put(L"enabled", enabled || unknown.empty() ? ZuJson(enabled) : ZuJson());
    if (!enabled && !unknown.empty()) result.put(key::kUnknown, jsonText(unknown));
    result.put(key::kUnits, std::move(units));
    return answerResult(response, std::move(result));
}

std::int32_t readers::vendorInfo(const SystemRoot&, const Product& product, ZuJson& response) {
    ZuJson result;
    result.put(key::kVendor, jsonText(product.vendor));
    result.put(key::kHomepage, jsonText(product.homepage));
    return answerResult(response, std::move(result));
}

// ---- category methods read from the catalog's facts ----

std::int32_t readers::protectionState(const SystemRoot& root, const Product& product, ZuJson& response) {
    if (product.protectionRule == kRuleFirewall) {
        return protectionFromMethod(root, product, method::kFirewallState, kFirewallEnabledKey, response);
    }
    if (product.protectionRule == kRulePolicy) {
        return protectionFromMethod(root, product, method::kPolicyMode, kPolicyEnforcingKey, response);
    }
    if (product.protectionRule != kRuleProcess) {
        return answerError(response, ZU_API_E_UNANSWERED, "the catalog gives " + product.sigName + " no protection rule");
    }
    const ProcessState state = processState(root, *readProcesses(root), product.protectionProcesses, &product);
    std::vector<std::string> running;
    for (const auto& process : state.running) running.push_back(process.name);
    ZuJson result;
    result.put(key::kProtected, knownFlag(state.known(), state.runs()));
    result.put(key::kRule, jsonText(kRuleProcess));
    result.put(key::kRunning, jsonTexts(running));
    putUnknown(result, state);
    return answerResult(response, std::move(result));
}

std::int32_t readers::lastScanTime(const SystemRoot& root, const Product& product, ZuJson& response) {
    const std::string& file = product.lastScanFile;
    if (product.lastScanKey.empty()) {
        struct stat info {};
        if (!root.statFile(file, info)) {
            const int error = errno;
            return answerError(response, ZU_API_E_UNAVAILABLE,
                               statusOf(error) == ReadStatus::kMissing
                                   ? root.hostPath(file) + " does not exist"
                                   : root.hostPath(file) + " could not be looked at: " + std::strerror(error));
        }
        ZuJson result;
        result.put(key::kLastScan, jsonText(isoTimeUtc(static_cast<std::int64_t>(info.st_mtime))));
        result.put(key::kSource, jsonText(file));
        return answerResult(response, std::move(result));
    }
    std::string text;
    if (!root.readFile(file, text)) return unreadable(response, root, file);
    // Report files of this kind hold raw KEY=VALUE lines; the value runs to the line's end.
    const std::string prefix = product.lastScanKey + "=";
    std::string value;
    bool found = false;
    for (const auto& line : splitLines(text)) {
        if (!startsWith(line, prefix)) continue;
        value = trim(line.substr(prefix.size()));
        found = true;
    }
    if (!found) {
        return answerError(response, ZU_API_E_UNAVAILABLE, root.hostPath(file) + " has no " + product.lastScanKey);
    }
    ZuJson result;
    result.put(key::kLastScan, jsonText(value));
    result.put(key::kSource, jsonText(file));
    return answerResult(response, std::move(result));
}

// The jobs and timers that the catalog names and the product's packages install, and the
// product's schedule settings. Where the packages' files cannot be told, the jobs and
// timers are null, with "unknown" saying why.
std::int32_t readers::scanSchedule(const SystemRoot& root, const Product& product, ZuJson& response) {
    std::vector<std::string> cron = product.cronJobs;
    std::vector<std::string> timers = product.timers;
    const std::string unknownJobs = addPackageSchedule(root, product, cron, timers);
    ZuJson result;
    if (unknownJobs.empty()) {
        ZuJson timerAnswers = ZuJson::emptyArray();
        for (const auto& name : timers) timerAnswers.add(unitAnswer(readUnitState(root, name)));
        result.put(L"cron", filesFacts(root, cron));
        result.put(L"timers", std::move(timerAnswers));
    } else {
        result.put(L"cron", ZuJson());
        result.put(L"timers", ZuJson());
        addUnknown(result, unknownJobs);
    }
    result.put(L"settings_source", jsonText(product.scheduleSettings));
    if (product.scheduleSettings.empty()) {
        result.put(key::kSettings, ZuJson::emptyObject());
        return answerResult(response, std::move(result));
    }
    std::string text;
    const ReadStatus read = root.read(product.scheduleSettings, text);
    if (read == ReadStatus::kRead || read == ReadStatus::kMissing) {
        ZuJson settings = ZuJson::emptyObject();
        for (const auto& entry : parseAssignments(text)) settings.put(toWide(entry.first).c_str(), jsonText(entry.second));
        result.put(key::kSettings, std::move(settings));
    } else {
        result.put(key::kSettings, ZuJson());
        addUnknown(result, couldNotRead(root, product.scheduleSettings));
    }
    return answerResult(response, std::move(result));
}

std::int32_t readers::serviceUnit(const SystemRoot& root, const Product& product, ZuJson& response) {
    ZuJson units = ZuJson::emptyArray();
    for (const auto& name : product.units) {
        const UnitState unit = readUnitState(root, name);
        ZuJson entry = unitAnswer(unit);
        entry.put(key::kPath, jsonText(unit.path));
        entry.put(key::kDescription, jsonText(unit.description));
        units.add(std::move(entry));
    }
    ZuJson result;
    result.put(key::kUnits, std::move(units));
    return answerResult(response, std::move(result));
}

std::int32_t readers::configFiles(const SystemRoot& root, const Product& product, ZuJson& response) {
    ZuJson result;
    result.put(key::kFiles, filesFacts(root, product.configFiles));
    return answerResult(response, std::move(result));
}

std::int32_t readers::logLocation(const SystemRoot& root, const Product& product, ZuJson& response) {
    ZuJson result;
    result.put(key::kFiles, filesFacts(root, product.logFiles));
    // Units also log to the journal.
    result.put(L"journal_units", jsonTexts(product.units));
    return answerResult(response, std::move(result));
}

std::int32_t readers::productDetails(const SystemRoot&, const Product& product, ZuJson& response) {
    ZuJson result;
    result.put(key::kSigName, jsonText(product.sigName));
    result.put(key::kDescription, jsonText(product.description));
    result.put(key::kVendor, jsonText(product.vendor));
    result.put(key::kHomepage, jsonText(product.homepage));
    result.put(key::kCategory, jsonText(product.categoryName));
    result.put(key::kPackages, jsonTexts(product.packages));
    result.put(key::kExecutables, jsonTexts(product.executables));
    result.put(key::kUnits, jsonTexts(product.units));
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
