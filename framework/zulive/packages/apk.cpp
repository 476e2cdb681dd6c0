// apk's database: <root>/lib/apk/db/installed, blank-line separated records of "X:value"
// lines (P: name, V: version, A: architecture). Every package listed is installed. The
// file lists of the records are not read.
#include "packages/package_database.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kApkInstalledPath = "/lib/apk/db/installed";
constexpr const char* kApk = "apk";
constexpr std::size_t kMaxInstalledBytes = 64u << 20;
// apk's own record of the system's architecture.
constexpr const char* kApkArchitecturePath = "/etc/apk/arch";

class ApkDatabase final : public PackageDatabaseReader {
public:
    const char* name() const override { return kApk; }

    std::vector<std::string> files() const override { return {kApkInstalledPath}; }

    // Its records are short: every one is read.
    DatabaseState read(const SystemRoot& root, const PackageNames*, std::vector<InstalledPackage>& packages,
                       std::string& fault) const override {
        std::string text;
        const DatabaseState state = readDatabaseFile(root, "apk database", kApkInstalledPath, kMaxInstalledBytes, text, fault);
        if (state == DatabaseState::kRead) packages = parseApkInstalled(text);
        return state;
    }

    std::vector<std::string> packageFiles(const SystemRoot&, const InstalledPackage&) const override { return {}; }
};

}  // namespace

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

std::string apkArchitecture(const SystemRoot& root) {
    std::string text;
    return root.readFile(kApkArchitecturePath, text, 4096) ? trim(firstLine(text)) : std::string();
}

const PackageDatabaseReader& apkDatabase() {
    static const ApkDatabase database;
    return database;
}

}  // namespace zu_live
