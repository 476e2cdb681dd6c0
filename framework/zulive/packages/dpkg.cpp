// dpkg's database: <root>/var/lib/dpkg/status, deb822 stanzas. A package is installed
// when the state word of its "Status" is "installed", whatever was wanted: "install ok
// installed" and "hold ok installed" both count; "config-files", "half-configured" and
// "unpacked" do not. The files of a package are in info/NAME:ARCH.list or info/NAME.list.
#include <algorithm>
#include <cctype>
#include <cstring>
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

constexpr const char* kBlanks = " \t\n\r\f\v";
constexpr std::string_view kPackageField = "package";

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isBlankLine(std::string_view line) {
    for (const char c : line) {
        if (!isBlank(c)) return false;
    }
    return true;
}

std::string_view trimmedView(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

std::string trimmed(std::string_view text) { return std::string(trimmedView(text)); }

// Field names are case-insensitive; the name is taken as it stands before the colon.
bool isFieldName(std::string_view name, std::string_view lowerCase) {
    if (name.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != lowerCase[i]) return false;
    }
    return true;
}

std::string* neededField(StatusStanza& stanza, std::string_view name) {
    if (isFieldName(name, kPackageField)) return &stanza.package;
    if (isFieldName(name, "status")) return &stanza.status;
    if (isFieldName(name, "version")) return &stanza.version;
    if (isFieldName(name, "architecture")) return &stanza.architecture;
    return nullptr;
}

// The lines of a text, each without its line end and one carriage return before it.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    // The next line and where it starts; false at the end of the text.
    bool next(std::string_view& line, std::size_t& start) {
        if (position_ >= text_.size()) return false;
        start = position_;
        const char* begin = text_.data() + position_;
        const std::size_t rest = text_.size() - position_;
        const void* newline = std::memchr(begin, '\n', rest);
        const std::size_t length = newline == nullptr ? rest : static_cast<std::size_t>(static_cast<const char*>(newline) - begin);
        position_ += length + 1;
        if (length > 0 && begin[length - 1] == '\r') {
            line = std::string_view(begin, length - 1);
        } else {
            line = std::string_view(begin, length);
        }
        return true;
    }
    // Where the line after the last one given starts.
    std::size_t position() const { return std::min(position_, text_.size()); }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

bool isContinuationLine(std::string_view line) { return line[0] == ' ' || line[0] == '\t'; }

// deb822 stanzas, one at a time: a blank line ends a stanza, a line starting with a blank
// or tab continues the field before it, a line without a colon is passed over, and a
// field given twice keeps its last value.
template <typename Visit>
void visitStanzas(std::string_view text, const Visit& visit) {
    StatusStanza stanza;
    std::string* field = nullptr;  // the needed field that continuation lines extend
    bool inField = false;          // a field, needed or not, is open for continuation lines
    Lines lines(text);
    std::string_view line;
    std::size_t start = 0;
    while (lines.next(line, start)) {
        if (isBlankLine(line)) {
            visit(stanza);
            stanza = StatusStanza{};
            field = nullptr;
            inField = false;
        } else if (isContinuationLine(line)) {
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

// Whether a line is a "Package" field, as neededField would take it (a line that starts
// with a blank is none, since "package" has none).
bool isPackageLine(std::string_view line) {
    return (line[0] == 'P' || line[0] == 'p') && line.size() > kPackageField.size() &&
           line[kPackageField.size()] == ':' && isFieldName(line.substr(0, kPackageField.size()), kPackageField);
}

// Visits the text of each stanza that may be the stanza of a wanted package, passing over
// the others with a look at the first character of each line: a stanza is visited when
// one of its "Package" lines names a wanted package, or continues on the next line (the
// name is then longer than that line). The visited text is parsed by visitStanzas, which
// decides the stanza's name as it always does.
template <typename Visit>
void visitWantedStanzas(std::string_view text, const PackageNames& wanted, const Visit& visit) {
    Lines lines(text);
    std::string_view line;
    std::size_t start = 0;
    std::size_t stanzaStart = 0;
    bool candidate = false;
    bool afterPackage = false;  // the last field line was a "Package" line
    const auto endStanza = [&](std::size_t end) {
        if (candidate) visitStanzas(text.substr(stanzaStart, end - stanzaStart), visit);
        candidate = false;
        afterPackage = false;
    };
    while (lines.next(line, start)) {
        // Most lines start with a character that is no blank: one look tells they are
        // neither blank nor continued.
        if (line.empty() || isBlank(line[0])) {
            if (isBlankLine(line)) {
                endStanza(start);
                stanzaStart = lines.position();
                continue;
            }
            if (isContinuationLine(line)) {
                candidate = candidate || afterPackage;
                continue;
            }
        }
        if (isPackageLine(line)) {
            afterPackage = true;
            if (wanted.count(trimmedView(line.substr(kPackageField.size() + 1))) != 0) candidate = true;
        } else if (afterPackage) {
            // A line without a colon is no field: the "Package" field goes on after it.
            afterPackage = line.find(':') == std::string_view::npos;
        }
    }
    endStanza(text.size());
}

bool isInstalledStatus(const std::string& status) {
    const std::vector<std::string> words = splitFields(status);
    return words.size() == 3 && words[2] == kInstalledState;
}

class DpkgDatabase final : public PackageDatabaseReader {
public:
    const char* name() const override { return kDpkg; }

    std::vector<std::string> files() const override { return {kDpkgStatusPath}; }

    DatabaseState read(const SystemRoot& root, const PackageNames* wanted, std::vector<InstalledPackage>& packages,
                       std::string& fault) const override {
        std::string text;
        const DatabaseState state = readDatabaseFile(root, "dpkg status file", kDpkgStatusPath, kMaxStatusBytes, text, fault);
        if (state == DatabaseState::kRead) packages = parseDpkgStatus(text, wanted);
        return state;
    }

    // dpkg's own package is built for dpkg's native architecture.
    std::string architecture(const std::vector<InstalledPackage>& packages) const override {
        std::string architecture;
        for (const auto& package : packages) {
            if (package.name == kDpkgPackage) architecture = package.architecture;
        }
        return architecture;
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

constexpr const char* kDpkgArchitectureFiles[] = {"/var/lib/dpkg/arch-native", "/var/lib/dpkg/arch"};

}  // namespace

std::string dpkgNativeArchitecture(const SystemRoot& root) {
    for (const char* path : kDpkgArchitectureFiles) {
        std::string text;
        if (root.readFile(path, text, 4096) && !trim(firstLine(text)).empty()) return trim(firstLine(text));
    }
    return PackageDatabase::read(root)->architecture(kDpkg);
}

std::vector<InstalledPackage> parseDpkgStatus(std::string_view text, const PackageNames* wanted) {
    std::vector<InstalledPackage> packages;
    const auto keep = [&packages, wanted](StatusStanza& stanza) {
        if (stanza.package.empty() || !isInstalledStatus(stanza.status)) return;
        if (wanted != nullptr && wanted->count(stanza.package) == 0) return;
        packages.push_back({std::move(stanza.package), std::move(stanza.version), std::move(stanza.architecture), kDpkg});
    };
    if (wanted == nullptr) {
        visitStanzas(text, keep);
    } else {
        visitWantedStanzas(text, *wanted, keep);
    }
    return packages;
}

const PackageDatabaseReader& dpkgDatabase() {
    static const DpkgDatabase database;
    return database;
}

}  // namespace zu_live
