// The rpm database: <root>/var/lib/rpm/rpmdb.sqlite (sqlite, RHEL 9 and Fedora) or
// <root>/var/lib/rpm/Packages (Berkeley DB, RHEL 7 and 8).
#include "packages/package_database.h"

namespace zu_live {

namespace {

constexpr const char* kRpm = "rpm";
constexpr const char* kSqliteDatabase = "/var/lib/rpm/rpmdb.sqlite";
constexpr const char* kBerkeleyDatabase = "/var/lib/rpm/Packages";

class RpmDatabase final : public PackageDatabaseReader {
public:
    const char* name() const override { return kRpm; }

    std::vector<std::string> files() const override { return {kSqliteDatabase, kBerkeleyDatabase}; }

    DatabaseState read(const SystemRoot& root, std::vector<InstalledPackage>&, std::string& fault) const override {
        for (const char* path : {kSqliteDatabase, kBerkeleyDatabase}) {
            if (!root.exists(path)) continue;
            fault = "the rpm database " + root.hostPath(path) + " could not be read: this build reads no rpm databases";
            return DatabaseState::kUnreadable;
        }
        return DatabaseState::kAbsent;
    }

    std::vector<std::string> packageFiles(const SystemRoot&, const InstalledPackage&) const override { return {}; }
};

}  // namespace

const PackageDatabaseReader& rpmDatabase() {
    static const RpmDatabase database;
    return database;
}

}  // namespace zu_live
