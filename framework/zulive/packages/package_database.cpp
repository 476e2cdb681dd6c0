/*
 * Merges what the dpkg, apk and rpm readers find below a root into one lookup by package name, and
 * holds the line-reading and path-list helpers used for it. The read overloads narrow down to one:
 * from the catalog in use to a set of wanted names, then to a process-wide cache that runs readAll
 * when it has no current result. readAll fills the object before it is shared as const, so find
 * and architecture need no lock. File lists are not kept there: packageFiles goes back to the
 * reader named in the package, which reads the root again.
 */
#include "packages/package_database.h"

#include <algorithm>

#include "packages/line_stream.h"
#include "zu_live_cache.h"
#include "zu_live_catalog.h"
#include "zu_live_text.h"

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

// The packages that the live readers look up themselves, besides the catalog's.
constexpr const char* kReaderPackages[] = {kSystemdPackage, kDpkgPackage};

// The cache key: the root (a path, so without NUL) and the wanted names, which decide
// what was read, each name after its length.
std::string cacheKey(const SystemRoot& root, const PackageNames* wanted) {
    // The names come out of an ordered set, so equal sets give equal keys: {dpkg, systemd} appends
    // "4:dpkg7:systemd". The '*' for every package cannot be mistaken for a set, since a length
    // starts with a digit.
    std::string key = root.root() + '\0';
    if (wanted == nullptr) return key + '*';
    for (const auto& name : *wanted) key += std::to_string(name.size()) + ':' + name;
    return key;
}

}  // namespace

std::shared_ptr<const PackageDatabase> PackageDatabase::read(const SystemRoot& root, const PackageNames* wanted) {
    // Never destroyed: a thread may still read while the process runs its exit handlers.
    static auto* cache = new FileCache<PackageDatabase>;
    // The identities are taken before the read can start, so a file that changes during the read
    // no longer matches them afterwards.
    return cache->get(cacheKey(root, wanted), packageDatabaseFiles(root),
                      [&root, wanted]() { return readAll(root, wanted); });
}

std::vector<FileIdentity> packageDatabaseFiles(const SystemRoot& root) {
    std::vector<FileIdentity> files;
    for (const PackageDatabaseReader* reader : readers()) {
        for (const auto& path : reader->files()) {
            struct stat info {};
            // A missing file still takes its place in the list, so a database that appears or
            // vanishes changes the result too.
            files.push_back(fileIdentity(root.statFile(path, info) ? &info : nullptr));
        }
    }
    return files;
}

std::shared_ptr<const PackageDatabase> PackageDatabase::read(const SystemRoot& root, const Catalog& catalog) {
    return root.remembered<PackageDatabase>("package database for " + catalog.path, [&root, &catalog]() {
        PackageNames wanted = catalog.packageNames;
        // With these added, find() can answer for them even when the catalog names neither.
        wanted.insert(std::begin(kReaderPackages), std::end(kReaderPackages));
        return read(root, &wanted);
    });
}

std::shared_ptr<const PackageDatabase> PackageDatabase::read(const SystemRoot& root) {
    std::string failure;
    const std::shared_ptr<const Catalog> catalog = sharedCatalog(root, failure);
    return catalog == nullptr ? read(root, nullptr) : read(root, *catalog);
}

std::shared_ptr<const PackageDatabase> PackageDatabase::readAll(const SystemRoot& root, const PackageNames* wanted) {
    auto database = std::make_shared<PackageDatabase>();
    for (const PackageDatabaseReader* reader : readers()) {
        std::vector<InstalledPackage> packages;
        std::string fault;
        // Packages gathered before the failure are dropped with the local vector, and the other
        // readers still get their turn. An absent database is no fault and passes on with an empty
        // vector.
        if (reader->read(root, wanted, packages, fault) == DatabaseState::kUnreadable) {
            database->faults_.push_back(fault);
            continue;
        }
        // Must come before the loop below, which moves the packages out.
        database->architectures_[reader->name()] = reader->architecture(packages);
        // emplace leaves an existing entry alone, so a name that dpkg gave is not replaced by apk
        // or rpm.
        for (auto& package : packages) database->packages_.emplace(package.name, std::move(package));
    }
    return database;
}

std::string PackageDatabase::architecture(const std::string& database) const {
    const auto found = architectures_.find(database);
    return found == architectures_.end() ? std::string() : found->second;
}

const InstalledPackage* PackageDatabase::find(const std::string& name) const {
    const auto found = packages_.find(name);
    // The pointer lies within this object's map: a caller must hold the shared database for as
    // long as it uses the package.
    return found == packages_.end() ? nullptr : &found->second;
}

bool PackageDatabase::packageFiles(const SystemRoot& root, const InstalledPackage& package,
                                   std::vector<std::string>& files, std::string& fault) const {
    const PackageDatabaseReader* reader = readerNamed(package.database);
    if (reader == nullptr) {
        files.clear();
        fault = "no reader knows the database " + package.database;
        return false;
    }
    return reader->packageFiles(root, package, files, fault);
}

std::vector<std::string> PackageDatabase::packageFiles(const SystemRoot& root, const InstalledPackage& package) const {
    std::vector<std::string> files;
    std::string ignored;
    // With the fault dropped, a caller cannot tell a failure from a package without files.
    packageFiles(root, package, files, ignored);
    return files;
}

std::string PackageDatabase::faultText() const { return join(faults_, "; "); }

std::string databaseFault(const SystemRoot& root, const char* what, const char* path, const std::string& why) {
    return std::string("the ") + what + " " + root.hostPath(path) + " could not be read: " + why;
}

DatabaseState readDatabaseLines(const SystemRoot& root, const char* what, const std::string& path, std::size_t limit,
                                const DatabaseLineVisitor& visit, std::string& fault) {
    LineStream lines;
    // LineStream counts a line before handing it on, so lineNumber() is already the number of this
    // one.
    const auto line = [&visit, &lines](std::string_view text, bool overlong) { visit(text, overlong, lines.lineNumber()); };
    std::string why;
    const ReadStatus status =
        root.readChunks(path, limit, [&lines, &line](std::string_view chunk) { lines.feed(chunk, line); }, &why);
    if (status == ReadStatus::kMissing) return DatabaseState::kAbsent;
    if (status != ReadStatus::kRead) {
        fault = databaseFault(root, what, path.c_str(), why);
        return DatabaseState::kUnreadable;
    }
    // Reached only after a complete read, so the cut tail of a failed one is not passed off as a
    // last line.
    lines.finish(line);
    return DatabaseState::kRead;
}

// Sorted, a directory that holds an entry is found by a binary search for its name and a
// '/': every entry below it sorts there or after, the first of them where the search ends
// ("ufw-0.36.2.egg-info" sorts between "ufw" and "ufw/__init__.py", since '-' comes
// before '/').
std::vector<std::string> withoutHoldingDirectories(std::vector<std::string> entries) {
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    // Marked first and moved out in a second pass: moving entries during the search would leave
    // emptied strings in the sorted range and break lower_bound.
    std::vector<bool> holding(entries.size(), false);
    std::string below;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        below.assign(entries[i]).push_back('/');
        const auto next = std::lower_bound(entries.begin() + static_cast<std::ptrdiff_t>(i) + 1, entries.end(), below);
        // For "a", "a-b", "a/c" the search for "a/" from "a" skips "a-b" and lands on "a/c", so
        // "a" is dropped. A directory with nothing listed below it stays in the result.
        holding[i] = next != entries.end() && next->compare(0, below.size(), below) == 0;
    }
    std::vector<std::string> files;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!holding[i]) files.push_back(std::move(entries[i]));
    }
    return files;
}

}  // namespace zu_live
