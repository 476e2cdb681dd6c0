#include "packages/package_database.h"

#include <algorithm>

#include "zu_live_cache.h"
#include "zu_live_catalog.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

bool isDirectoryEntryOf(const std::string& directory, const std::string& entry) {
    return entry.size() > directory.size() && startsWith(entry, directory) && entry[directory.size()] == '/';
}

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

// The cache key: the root (a path, so without NUL) and the wanted names, which decide
// what was read, each name after its length.
std::string cacheKey(const SystemRoot& root, const PackageNames* wanted) {
    std::string key = root.root() + '\0';
    if (wanted == nullptr) return key + '*';
    for (const auto& name : *wanted) key += std::to_string(name.size()) + ':' + name;
    return key;
}

}  // namespace

std::shared_ptr<const PackageDatabase> PackageDatabase::read(const SystemRoot& root, const PackageNames* wanted) {
    // Never destroyed: a thread may still read while the process runs its exit handlers.
    static auto* cache = new FileCache<PackageDatabase>;
    std::vector<FileIdentity> files;
    for (const PackageDatabaseReader* reader : readers()) {
        for (const auto& path : reader->files()) files.push_back(fileIdentity(root.resolve(path)));
    }
    return cache->get(cacheKey(root, wanted), files, [&root, wanted]() { return readAll(root, wanted); });
}

std::shared_ptr<const PackageDatabase> PackageDatabase::read(const SystemRoot& root) {
    std::string failure;
    const std::shared_ptr<const Catalog> catalog = sharedCatalog(catalogPath(), failure);
    return read(root, catalog == nullptr ? nullptr : &catalog->packageNames);
}

std::shared_ptr<const PackageDatabase> PackageDatabase::readAll(const SystemRoot& root, const PackageNames* wanted) {
    auto database = std::make_shared<PackageDatabase>();
    for (const PackageDatabaseReader* reader : readers()) {
        std::vector<InstalledPackage> packages;
        std::string fault;
        if (reader->read(root, wanted, packages, fault) == DatabaseState::kUnreadable) {
            database->faults_.push_back(fault);
            continue;
        }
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

std::vector<std::string> withoutHoldingDirectories(std::vector<std::string> entries) {
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    // In sorted order a directory's own entries follow it directly.
    std::vector<std::string> files;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 < entries.size() && isDirectoryEntryOf(entries[i], entries[i + 1])) continue;
        files.push_back(entries[i]);
    }
    return files;
}

}  // namespace zu_live
