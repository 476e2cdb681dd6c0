/*
 * Merges the packages that the dpkg, apk and rpm databases below one system root list into a
 * single set indexed by name. read() asks the readers in turn and, when one is unreadable, keeps
 * its fault and goes on. find() looks a name up in the merged set, and packageFiles() goes back to
 * the reader that the package's database field names.
 */
#include "packages/package_database.h"

namespace zu_live {

namespace {

// In the order their packages win over another database's package of the same name.
const std::vector<const PackageDatabaseReader*>& readers() {
    static const std::vector<const PackageDatabaseReader*> all = {&dpkgDatabase(), &apkDatabase(), &rpmDatabase()};
    return all;
}

const PackageDatabaseReader* readerNamed(const std::string& name) {
    for (const PackageDatabaseReader* reader : readers()) {
        if (name == reader->name()) return reader;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<const PackageDatabase> PackageDatabase::read(const SystemRoot& root) {
    auto database = std::make_shared<PackageDatabase>();
    for (const PackageDatabaseReader* reader : readers()) {
        std::vector<InstalledPackage> packages;
        std::string fault;
        if (reader->read(root, packages, fault) == DatabaseState::kUnreadable) {
            database->faults_.push_back(fault);
            continue;
        }
        // emplace leaves an existing entry alone, so the first reader to give a name keeps it:
        // dpkg's bash stays when rpm lists one too.
        for (auto& package : packages) database->packages_.emplace(package.name, std::move(package));
    }
    return database;
}

const InstalledPackage* PackageDatabase::find(const std::string& name) const {
    const auto found = packages_.find(name);
    return found == packages_.end() ? nullptr : &found->second;
}

std::vector<std::string> PackageDatabase::packageFiles(const SystemRoot& root, const InstalledPackage& package) const {
    const PackageDatabaseReader* reader = readerNamed(package.database);
    return reader == nullptr ? std::vector<std::string>() : reader->packageFiles(root, package);
}

}  // namespace zu_live
