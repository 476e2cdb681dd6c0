// dpkg's database: <root>/var/lib/dpkg/status, deb822 stanzas. A package is installed
// when the state word of its "Status" is "installed", whatever was wanted: "install ok
// installed" and "hold ok installed" both count; "config-files", "half-configured" and
// "unpacked" do not. The files of a package are in info/NAME:ARCH.list or info/NAME.list.
#include <map>

#include "packages/package_database.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kDpkgStatusPath = "/var/lib/dpkg/status";
constexpr const char* kDpkgInfoDirectory = "/var/lib/dpkg/info";
constexpr const char* kDpkg = "dpkg";
constexpr const char* kInstalledState = "installed";
constexpr std::size_t kMaxStatusBytes = 64u << 20;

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

class DpkgDatabase final : public PackageDatabaseReader {
public:
    const char* name() const override { return kDpkg; }

    std::vector<std::string> files() const override { return {kDpkgStatusPath}; }

    DatabaseState read(const SystemRoot& root, std::vector<InstalledPackage>& packages,
                       std::string&) const override {
        // A status file that cannot be read is taken as no dpkg database, as dpkg-query
        // would find nothing either.
        std::string text;
        if (!root.readFile(kDpkgStatusPath, text, kMaxStatusBytes)) return DatabaseState::kAbsent;
        packages = parseDpkgStatus(text);
        return DatabaseState::kRead;
    }

        std::vector<std::string> packageFiles(const SystemRoot& root, const InstalledPackage& package) const override {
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
        return withoutHoldingDirectories(std::move(entries));
    }
};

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

const PackageDatabaseReader& dpkgDatabase() {
    static const DpkgDatabase database;
    return database;
}

}  // namespace zu_live
