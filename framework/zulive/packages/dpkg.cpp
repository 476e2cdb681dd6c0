// dpkg's database: <root>/var/lib/dpkg/status, deb822 stanzas. A package is installed
// when the state word of its "Status" is "installed", whatever was wanted: "install ok
// installed" and "hold ok installed" both count; "config-files", "half-configured" and
// "unpacked" do not. The files of a package are in info/NAME:ARCH.list or info/NAME.list.
#include <cctype>
#include <string_view>

#include "packages/package_database.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kDpkgStatusPath = "/var/lib/dpkg/status";
constexpr const char* kDpkgInfoDirectory = "/var/lib/dpkg/info";
constexpr const char* kDpkg = "dpkg";
constexpr const char* kInstalledState = "installed";
constexpr std::size_t kMaxStatusBytes = 64u << 20;

// The fields of a status stanza that a package entry needs; dpkg's status file has
// dozens more per package, which the reader passes over.
struct StatusStanza {
    std::string package;
    std::string status;
    std::string version;
    std::string architecture;
};

bool isBlankLine(std::string_view line) { return line.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

std::string trimmed(std::string_view text) { return trim(std::string(text)); }

// Field names are case-insensitive; the name is taken as it stands before the colon.
bool isFieldName(std::string_view name, std::string_view lowerCase) {
    if (name.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != lowerCase[i]) return false;
    }
    return true;
}

std::string* neededField(StatusStanza& stanza, std::string_view name) {
    if (isFieldName(name, "package")) return &stanza.package;
    if (isFieldName(name, "status")) return &stanza.status;
    if (isFieldName(name, "version")) return &stanza.version;
    if (isFieldName(name, "architecture")) return &stanza.architecture;
    return nullptr;
}

// deb822 stanzas, one at a time: a blank line ends a stanza, a line starting with a blank
// or tab continues the field before it, a line without a colon is passed over, and a
// field given twice keeps its last value.
template <typename Visit>
void visitStanzas(const std::string& text, const Visit& visit) {
    StatusStanza stanza;
    std::string* field = nullptr;  // the needed field that continuation lines extend
    bool inField = false;          // a field, needed or not, is open for continuation lines
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (isBlankLine(line)) {
            visit(stanza);
            stanza = StatusStanza{};
            field = nullptr;
            inField = false;
        } else if (line[0] == ' ' || line[0] == '\t') {
            if (inField && field != nullptr) *field += "\n" + trimmed(line);
        } else {
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            field = neededField(stanza, line.substr(0, colon));
            inField = colon > 0;
            if (field != nullptr) *field = trimmed(line.substr(colon + 1));
        }
    }
    visit(stanza);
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
                       std::string& fault) const override {
        std::string text;
        const DatabaseState state = readDatabaseFile(root, "dpkg status file", kDpkgStatusPath, kMaxStatusBytes, text, fault);
        if (state == DatabaseState::kRead) packages = parseDpkgStatus(text);
        return state;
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

// dpkg's own package, whose architecture is dpkg's native one.
constexpr const char* kDpkgPackage = "dpkg";
constexpr const char* kDpkgArchitectureFiles[] = {"/var/lib/dpkg/arch-native", "/var/lib/dpkg/arch"};

}  // namespace

std::string dpkgNativeArchitecture(const SystemRoot& root) {
    for (const char* path : kDpkgArchitectureFiles) {
        std::string text;
        if (root.readFile(path, text, 4096) && !trim(firstLine(text)).empty()) return trim(firstLine(text));
    }
    std::string text;
    if (!root.readFile(kDpkgStatusPath, text, kMaxStatusBytes)) return std::string();
    std::string architecture;
    visitStanzas(text, [&architecture](StatusStanza& stanza) {
        if (stanza.package == kDpkgPackage && isInstalledStatus(stanza.status)) architecture = stanza.architecture;
    });
    return architecture;
}

std::vector<InstalledPackage> parseDpkgStatus(const std::string& text) {
    std::vector<InstalledPackage> packages;
    visitStanzas(text, [&packages](StatusStanza& stanza) {
        if (stanza.package.empty() || !isInstalledStatus(stanza.status)) return;
        packages.push_back({std::move(stanza.package), std::move(stanza.version), std::move(stanza.architecture), kDpkg});
    });
    return packages;
}

const PackageDatabaseReader& dpkgDatabase() {
    static const DpkgDatabase database;
    return database;
}

}  // namespace zu_live
