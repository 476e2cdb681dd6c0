// dpkg's database: <root>/var/lib/dpkg/status, deb822 stanzas. A package is installed
// when the state word of its "Status" is "installed", whatever was wanted: "install ok
// installed" and "hold ok installed" both count; "config-files", "half-configured" and
// "unpacked" do not. The files of a package are in info/NAME:ARCH.list or info/NAME.list.
// Both are read streaming, in chunks, in one pass: memory stays bounded whatever their
// size, up to the bounds of zu_live_bounds.h.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "packages/line_stream.h"
#include "packages/package_database.h"
#include "zu_live_bounds.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kDpkgStatusPath = "/var/lib/dpkg/status";
constexpr const char* kDpkgInfoDirectory = "/var/lib/dpkg/info";
constexpr const char* kDpkg = "dpkg";
constexpr const char* kInstalledState = "installed";
constexpr const char* kStatusFile = "dpkg status file";
constexpr const char* kFileList = "dpkg file list";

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

bool isContinuationLine(std::string_view line) { return line[0] == ' ' || line[0] == '\t'; }

bool isInstalledStatus(const std::string& status) {
    const std::vector<std::string> words = splitFields(status);
    return words.size() == 3 && words[2] == kInstalledState;
}

// deb822 stanzas read line by line, in one pass, keeping of each stanza only the fields a
// package entry needs: a blank line ends a stanza, a line starting with a blank or tab
// continues the field before it, a line without a colon is passed over, and a field given
// twice keeps its last value. A stanza is kept when it names a wanted package (every one
// without a set) that is installed. A needed field whose line is too long to be kept
// (LineStream) makes the database unreadable when its stanza is, or may be, wanted: the
// package cannot be told then, and is never taken as missing.
class StatusScanner {
public:
    explicit StatusScanner(const PackageNames* wanted) : wanted_(wanted) {}

    void line(std::string_view line, bool overlong, std::size_t number) {
        if (line.empty() || (!overlong && isBlankLine(line))) {
            endStanza();
            return;
        }
        if (isContinuationLine(line)) {
            if (!inField_ || field_ == nullptr) return;
            if (overlong) tooLong(number);
            else *field_ += "\n" + trimmed(line);
            return;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        field_ = neededField(stanza_, line.substr(0, colon));
        inField_ = colon > 0;
        if (field_ == nullptr) return;
        if (overlong) tooLong(number);
        else field_->assign(trimmedView(line.substr(colon + 1)));
    }

    // At the end of the file.
    void end() { endStanza(); }

    std::vector<InstalledPackage>& packages() { return packages_; }
    // Why the file cannot be read for the wanted packages; "" when it can.
    const std::string& damage() const { return damage_; }

private:
    void tooLong(std::size_t number) {
        if (overlongLine_ == 0) overlongLine_ = number;
    }

    bool wanted(const std::string& name) const { return wanted_ == nullptr || wanted_->count(name) != 0; }

    void endStanza() {
        if (overlongLine_ != 0 && damage_.empty() && (stanza_.package.empty() || wanted(stanza_.package))) {
            damage_ = "line " + std::to_string(overlongLine_) + " is longer than " + std::to_string(kMaxLineBytes) +
                      " bytes";
        }
        if (overlongLine_ == 0 && !stanza_.package.empty() && wanted(stanza_.package) &&
            isInstalledStatus(stanza_.status)) {
            packages_.push_back({stanza_.package, stanza_.version, stanza_.architecture, kDpkg});
        }
        // Cleared, not replaced: the strings keep their room for the next stanza.
        stanza_.package.clear();
        stanza_.status.clear();
        stanza_.version.clear();
        stanza_.architecture.clear();
        field_ = nullptr;
        inField_ = false;
        overlongLine_ = 0;
    }

    const PackageNames* wanted_;
    StatusStanza stanza_;
    std::string* field_ = nullptr;  // the needed field that continuation lines extend
    bool inField_ = false;          // a field, needed or not, is open for continuation lines
    std::size_t overlongLine_ = 0;  // the first line of the stanza too long to keep, if any
    std::vector<InstalledPackage> packages_;
    std::string damage_;
};

class DpkgDatabase final : public PackageDatabaseReader {
public:
    const char* name() const override { return kDpkg; }

    std::vector<std::string> files() const override { return {kDpkgStatusPath}; }

    DatabaseState read(const SystemRoot& root, const PackageNames* wanted, std::vector<InstalledPackage>& packages,
                       std::string& fault) const override {
        StatusScanner scanner(wanted);
        return scanDatabase(root, kStatusFile, kDpkgStatusPath, kMaxDatabaseBytes, scanner, packages, fault);
    }

    // dpkg's own package is built for dpkg's native architecture.
    std::string architecture(const std::vector<InstalledPackage>& packages) const override {
        std::string architecture;
        for (const auto& package : packages) {
            if (package.name == kDpkgPackage) architecture = package.architecture;
        }
        return architecture;
    }

    // info/NAME:ARCH.list, or info/NAME.list for a package of dpkg's own architecture from
    // before multiarch; dpkg keeps one for every package it unpacked.
    bool packageFiles(const SystemRoot& root, const InstalledPackage& package, std::vector<std::string>& files,
                      std::string& fault) const override {
        files.clear();
        const std::string qualified = joinPath(kDpkgInfoDirectory, package.name + ":" + package.architecture + ".list");
        const std::string plain = joinPath(kDpkgInfoDirectory, package.name + ".list");
        std::vector<std::string> entries;
        bool overlong = false;
        const auto keep = [&entries, &overlong](std::string_view line, bool cut, std::size_t) {
            overlong = overlong || cut;
            if (!line.empty() && line != "/.") entries.emplace_back(line);
        };
        std::string path = qualified;
        DatabaseState state = readDatabaseLines(root, kFileList, qualified, kMaxFileListBytes, keep, fault);
        if (state == DatabaseState::kAbsent) {
            path = plain;
            state = readDatabaseLines(root, kFileList, plain, kMaxFileListBytes, keep, fault);
        }
        if (state == DatabaseState::kAbsent) {
            fault = "dpkg keeps no file list of " + package.name + ": neither " + root.hostPath(qualified) + " nor " +
                    root.hostPath(plain) + " exists";
            return false;
        }
        if (state == DatabaseState::kRead && overlong) {
            fault = databaseFault(root, kFileList, path.c_str(),
                                  "a line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
            return false;
        }
        if (state != DatabaseState::kRead) return false;
        files = withoutHoldingDirectories(std::move(entries));
        return true;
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
    StatusScanner scanner(wanted);
    eachLineOf(text, [&scanner](std::string_view each, bool overlong, std::size_t number) {
        scanner.line(each, overlong, number);
    });
    scanner.end();
    return std::move(scanner.packages());
}

const PackageDatabaseReader& dpkgDatabase() {
    static const DpkgDatabase database;
    return database;
}

}  // namespace zu_live
