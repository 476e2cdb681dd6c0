// apk's database: <root>/lib/apk/db/installed, blank-line separated records of "X:value"
// lines (P: name, V: version, A: architecture), read streaming in one pass. Every package
// listed is installed. A package's files are its record's F: (directory) and R: (file)
// lines, read when they are asked for.
#include "packages/line_stream.h"
#include "packages/package_database.h"
#include "zu_live_bounds.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kApkInstalledPath = "/lib/apk/db/installed";
constexpr const char* kApk = "apk";
constexpr const char* kInstalledFile = "apk database";
// apk's own record of the system's architecture.
constexpr const char* kApkArchitecturePath = "/etc/apk/arch";

// The records one line at a time: a blank line ends a record, and of its "X:value" lines
// those of the name, version and architecture are kept. A P:, V: or A: line too long to be
// kept (LineStream) makes the database unreadable: its package cannot be told.
class InstalledScanner {
public:
    void line(std::string_view line, bool overlong, std::size_t number) {
        if (line.empty()) {
            endRecord();
            return;
        }
        if (line.size() < 2 || line[1] != ':') return;
        std::string* field = line[0] == 'P' ? &current_.name
                             : line[0] == 'V' ? &current_.version
                             : line[0] == 'A' ? &current_.architecture
                                              : nullptr;
        if (field == nullptr) return;
        if (overlong && damage_.empty()) {
            damage_ = "line " + std::to_string(number) + " is longer than " + std::to_string(kMaxLineBytes) + " bytes";
        }
        field->assign(line.substr(2));
    }
    void end() { endRecord(); }

    std::vector<InstalledPackage>& packages() { return packages_; }
    const std::string& damage() const { return damage_; }

private:
    void endRecord() {
        if (!current_.name.empty()) packages_.push_back(current_);
        current_ = InstalledPackage{};
        current_.database = kApk;
    }

    InstalledPackage current_{std::string(), std::string(), std::string(), kApk};
    std::vector<InstalledPackage> packages_;
    std::string damage_;
};

class ApkDatabase final : public PackageDatabaseReader {
public:
    const char* name() const override { return kApk; }

    std::vector<std::string> files() const override { return {kApkInstalledPath}; }

    // Its records are short: every one is read.
    DatabaseState read(const SystemRoot& root, const PackageNames*, std::vector<InstalledPackage>& packages,
                       std::string& fault) const override {
        InstalledScanner scanner;
        return scanDatabase(root, kInstalledFile, kApkInstalledPath, kMaxDatabaseBytes, scanner, packages, fault);
    }

    // The record's "F:" lines name its directories (relative to "/"), each "R:" line after
    // one a file in it.
    bool packageFiles(const SystemRoot& root, const InstalledPackage& package, std::vector<std::string>& files,
                      std::string& fault) const override {
        files.clear();
        std::vector<std::string> entries;
        std::vector<std::string> record;  // the entries of the record so far
        std::string name;
        std::string directory;
        bool overlong = false;
        const auto endRecord = [&]() {
            if (name == package.name) entries.insert(entries.end(), record.begin(), record.end());
            record.clear();
            name.clear();
            directory.clear();
        };
        const DatabaseState state = readDatabaseLines(
            root, kInstalledFile, kApkInstalledPath, kMaxDatabaseBytes,
            [&](std::string_view line, bool cut, std::size_t) {
                if (line.empty()) {
                    endRecord();
                    return;
                }
                if (line.size() < 2 || line[1] != ':') return;
                const std::string_view value = line.substr(2);
                if (line[0] == 'P') {
                    name.assign(value);
                    overlong = overlong || cut;
                } else if (line[0] == 'F') {
                    directory = "/" + std::string(value);
                    record.push_back(directory);
                    overlong = overlong || cut;
                } else if (line[0] == 'R') {
                    record.push_back(joinPath(directory.empty() ? std::string("/") : directory, std::string(value)));
                    overlong = overlong || cut;
                }
            },
            fault);
        endRecord();
        if (state == DatabaseState::kAbsent) {
            fault = "the apk database " + root.hostPath(kApkInstalledPath) + " is gone";
            return false;
        }
        if (state != DatabaseState::kRead) return false;
        if (overlong) {
            fault = databaseFault(root, kInstalledFile, kApkInstalledPath,
                                  "a line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
            return false;
        }
        files = withoutHoldingDirectories(std::move(entries));
        return true;
    }
};

}  // namespace

std::vector<InstalledPackage> parseApkInstalled(const std::string& text) {
    InstalledScanner scanner;
    eachLineOf(text, [&scanner](std::string_view each, bool overlong, std::size_t number) {
        scanner.line(each, overlong, number);
    });
    scanner.end();
    return std::move(scanner.packages());
}

std::string apkArchitecture(const SystemRoot& root) {
    std::string text;
    return root.readFile(kApkArchitecturePath, text, 4096) ? trim(firstLine(text)) : std::string();
}

const PackageDatabaseReader& apkDatabase() {
    static const ApkDatabase database;
    return database;
}

}  // namespace zu_live
