// The package databases of a system below a SystemRoot, behind one interface.
//
// Each kind of database has one reader (packages/dpkg.cpp, apk.cpp, rpm.cpp): where its
// files are, how its installed packages are read and which files a package installed.
// PackageDatabase asks every reader, in the order dpkg, apk, rpm, and keeps the first
// package of each name.
//
// - A database whose files are missing holds no packages: the system does not use it.
// - A database that is there but cannot be read (not a regular file, no right to read it,
//   damaged, past its bound, a failed read) tells nothing: PackageDatabase then keeps one
//   fault line naming it and why ("the rpm database ... could not be read: ..."), and the
//   answers that needed its packages say that they could not be given, never that a
//   package is not installed.
//
// Only the packages that someone asks about need to be read: a database is read for a set
// of wanted names (the catalog's), and a reader may pass over the records of other
// packages without parsing them (dpkg's status file holds a thousand stanzas where the
// catalog names a few of them). Without a set, every package is read.
//
// A PackageDatabase is immutable once read and shared (std::shared_ptr) between the
// callers that read the same root, for the same wanted names, while its database files
// stay unchanged; readers and PackageDatabase may be used on any number of threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zu_live_cache.h"
#include "zu_live_root.h"

namespace zu_live {

struct Catalog;

// Packages that the live readers look up themselves, whatever the catalog names: systemd's,
// whose file list says where the root's systemd finds its units, and dpkg's, built for
// dpkg's native architecture.
inline constexpr const char* kSystemdPackage = "systemd";
inline constexpr const char* kDpkgPackage = "dpkg";

// Package names, also looked up by std::string_view.
using PackageNames = std::set<std::string, std::less<>>;

struct InstalledPackage {
    std::string name;
    std::string version;       // as the database's own tools show it
    std::string architecture;
    std::string database;      // the reader's name: "dpkg", "apk" or "rpm"
    unsigned record = 0;       // the database's own number of the package's record, if any
};

enum class DatabaseState {
    kAbsent,      // none of its files is there
    kRead,
    kUnreadable,  // there, but it could not be read or is damaged
};

// Reads a database file line by line, streaming (SystemRoot::readChunks, LineStream),
// calling visit(line, overlong, number) for each line: kRead; kAbsent when nothing is at
// the path; kUnreadable, with fault "the WHAT PATH could not be read: WHY", when something
// is there that cannot be read whole within limit bytes (what visit saw of it is then to be
// dropped).
using DatabaseLineVisitor = std::function<void(std::string_view line, bool overlong, std::size_t number)>;
DatabaseState readDatabaseLines(const SystemRoot& root, const char* what, const std::string& path, std::size_t limit,
                                const DatabaseLineVisitor& visit, std::string& fault);
// "the WHAT PATH could not be read: WHY".
std::string databaseFault(const SystemRoot& root, const char* what, const char* path, const std::string& why);

class PackageDatabaseReader {
public:
    virtual ~PackageDatabaseReader() = default;
    // The "database" name of its packages.
    virtual const char* name() const = 0;
    // The files it reads (target paths below the root): when none of them changed, the
    // database did not change.
    virtual std::vector<std::string> files() const = 0;
    // The installed packages, at least those of the wanted names (every one when wanted is
    // null); on kUnreadable, fault says why.
    virtual DatabaseState read(const SystemRoot& root, const PackageNames* wanted,
                               std::vector<InstalledPackage>& packages, std::string& fault) const = 0;
    // The files that an installed package of this database put on the system, sorted,
    // without the directories that hold them; false, with fault saying why, when the
    // database cannot tell them (the package's list or record cannot be read).
    virtual bool packageFiles(const SystemRoot& root, const InstalledPackage& package, std::vector<std::string>& files,
                              std::string& fault) const = 0;
    // The system's own architecture as the packages that read() gave say; "" when they do
    // not.
    virtual std::string architecture(const std::vector<InstalledPackage>&) const { return std::string(); }
};

const PackageDatabaseReader& dpkgDatabase();
const PackageDatabaseReader& apkDatabase();
const PackageDatabaseReader& rpmDatabase();

class PackageDatabase {
public:
    // The packages of the wanted names (every package when wanted is null) in every
    // database below root: read anew when one of the databases' files changed since the
    // last call for this root and these names (zu_live_cache.h), else shared.
    static std::shared_ptr<const PackageDatabase> read(const SystemRoot& root, const PackageNames* wanted);
    // The same for the packages that the live answers look up: those of the catalog and
    // those the readers look up themselves (above). A remembering root reads them once
    // (SystemRoot::remembered), whatever the files' times say.
    static std::shared_ptr<const PackageDatabase> read(const SystemRoot& root, const Catalog& catalog);
    // The same for the product catalog in use (zu_live_catalog.h); every package when the
    // catalog cannot be read.
    static std::shared_ptr<const PackageDatabase> read(const SystemRoot& root);

    // The installed package of that name, or null; a name outside the wanted ones may be
    // missing although it is installed.
    const InstalledPackage* find(const std::string& name) const;
    // The files the package installed, as its database says; false, with fault saying why,
    // when it cannot tell.
    bool packageFiles(const SystemRoot& root, const InstalledPackage& package, std::vector<std::string>& files,
                      std::string& fault) const;
    // The same, none where the database cannot tell: for readers that have other evidence.
    std::vector<std::string> packageFiles(const SystemRoot& root, const InstalledPackage& package) const;
    // One line for each database that is there but could not be read; while there is one,
    // no package is known not to be installed.
    const std::vector<std::string>& faults() const { return faults_; }
    // The faults joined with "; ", for messages.
    std::string faultText() const;
    // The system's own architecture as the database of that name says
    // (PackageDatabaseReader::architecture); "" when it does not.
    std::string architecture(const std::string& database) const;

private:
    static std::shared_ptr<const PackageDatabase> readAll(const SystemRoot& root, const PackageNames* wanted);

    std::map<std::string, InstalledPackage> packages_;
    std::vector<std::string> faults_;
    std::map<std::string, std::string> architectures_;  // by database name
};

// The identities of every database's files below root: while they stay the same, so do
// the databases (and what is derived from them).
std::vector<FileIdentity> packageDatabaseFiles(const SystemRoot& root);

// Sorted paths without duplicates and without the directories that hold other entries
// (a package's file list names the directories it creates).
std::vector<std::string> withoutHoldingDirectories(std::vector<std::string> entries);

// The system's own architecture in each database's words, "" when the database does not
// say: dpkg's native architecture (its arch-native file, else the first line of its arch
// file, else the Architecture of the installed package dpkg); the architecture of rpm's
// own package, else the commonest one besides noarch; apk's /etc/apk/arch.
std::string dpkgNativeArchitecture(const SystemRoot& root);
std::string rpmArchitecture(const SystemRoot& root);
std::string apkArchitecture(const SystemRoot& root);

// The parsers of the text databases, for tests. The dpkg status is parsed only for the
// stanzas of the wanted names (every stanza when wanted is null).
std::vector<InstalledPackage> parseDpkgStatus(std::string_view text, const PackageNames* wanted = nullptr);
std::vector<InstalledPackage> parseApkInstalled(const std::string& text);

}  // namespace zu_live
