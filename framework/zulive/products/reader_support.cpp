#include "products/reader_support.h"

#include <fnmatch.h>

#include <algorithm>

#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

std::int32_t unreadable(ZuJson& response, const SystemRoot& root, const std::string& path) {
    const std::string why = root.readFault(path);
    return answerError(response, ZU_API_E_UNAVAILABLE,
                       root.hostPath(path) + " could not be read" + (why.empty() ? std::string() : ": " + why));
}

std::int32_t noProcessTable(ZuJson& response, const SystemRoot& root) {
    return answerError(response, ZU_API_E_UNAVAILABLE, "no process table in " + root.hostPath("/proc"));
}

KeyValues parseKeyValueLines(const std::string& text) {
    KeyValues values;
    for (const auto& raw : splitLines(text)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        const std::size_t blank = line.find_first_of(" \t=");
        const std::string key = line.substr(0, blank);
        std::string value = blank == std::string::npos ? std::string() : trim(line.substr(blank + 1));
        if (!value.empty() && value[0] == '=') value = trim(value.substr(1));
        values.emplace_back(key, value);
    }
    return values;
}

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

std::string valueOr(const std::map<std::string, std::string>& values, const std::string& key,
                    const std::string& otherwise) {
    const auto found = values.find(key);
    return found == values.end() ? otherwise : found->second;
}

std::vector<std::string> matchingEntries(const SystemRoot& root, const std::string& directory,
                                         const std::string& pattern) {
    std::vector<std::string> paths;
    for (const auto& name : root.list(directory)) {
        if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) paths.push_back(joinPath(directory, name));
    }
    return paths;
}

bool anyProcessRunning(const std::vector<RunningProcess>& processes, const std::string& name) {
    return !matchProcesses(processes, {name}).empty();
}

// proc(5): the link of a program whose file was replaced or removed ends so.
constexpr const char* kDeletedSuffix = " (deleted)";

std::vector<RunningProcess> productProcesses(const SystemRoot& root, const std::vector<RunningProcess>& table,
                                             const Product& product, const std::vector<std::string>& names) {
    std::vector<RunningProcess> matched = matchProcesses(table, names);
    if (product.processExecutables.empty()) return matched;
    std::vector<RunningProcess> own;
    for (auto& process : matched) {
        std::string executable;
        if (root.readLink("/proc/" + std::to_string(process.pid) + "/exe", executable)) {
            if (endsWith(executable, kDeletedSuffix)) {
                executable.resize(executable.size() - std::char_traits<char>::length(kDeletedSuffix));
            }
            if (std::find(product.processExecutables.begin(), product.processExecutables.end(), executable) ==
                product.processExecutables.end()) {
                continue;
            }
        }
        own.push_back(std::move(process));
    }
    return own;
}

ZuJson unitAnswer(const UnitState& unit) {
    ZuJson json;
    json.put(key::kUnit, jsonText(unit.unit));
    json.put(key::kState, jsonText(unit.state));
    json.put(key::kActive, ZuJson(unit.active));
    json.put(L"wanted_by", jsonTexts(unit.wantedBy));
    if (!unit.aliasOf.empty()) json.put(L"alias_of", jsonText(unit.aliasOf));
    return json;
}

std::vector<const InstalledPackage*> installedPackages(const PackageDatabase& database, const Product& product) {
    std::vector<const InstalledPackage*> installed;
    for (const auto& name : product.packages) {
        if (const InstalledPackage* package = database.find(name)) installed.push_back(package);
    }
    return installed;
}

}  // namespace zu_live
