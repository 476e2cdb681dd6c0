// The rpm database: <root>/var/lib/rpm/rpmdb.sqlite (sqlite: RHEL 9, Rocky and Alma 9,
// Fedora) or, when there is none, <root>/var/lib/rpm/Packages (Berkeley DB: RHEL 7 and 8).
//
// Both are read without writing, creating or locking anything:
// - sqlite through libsqlite3, opened read-only and immutable: no lock is taken and no
//   -wal or -shm file is made (librpm's own sqlite backend creates both, even to query).
//   rpm checkpoints its write-ahead log when it closes the database, so the database file
//   alone holds every finished transaction;
// - Berkeley DB through librpm's read-only "bdb_ro" backend, which needs librpm's global
//   macros _dbpath and _db_backend: they are pushed for the read and popped after it, and
//   librpm's log is silenced for that time (its warnings would go to the host's stderr).
// Each package header is decoded by librpm (headerImport); versions are librpm's EVR,
// "[epoch:]version-release", as rpm -q shows them.
//
// librpm is not thread-safe (its macro context, its log, its tag tables), so every use of
// it goes through one lock. A build without librpm (ZU_LIVE_HAVE_RPM unset, as the Arm
// cross build) reports an rpm database it finds as unreadable.
#include "packages/package_database.h"

#ifdef ZU_LIVE_HAVE_RPM
#include <fcntl.h>
#include <rpm/header.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmlog.h>
#include <rpm/rpmmacro.h>
#include <rpm/rpmtag.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>
#include <sqlite3.h>

#include <cstdlib>
#include <mutex>
#endif

#include <functional>

namespace zu_live {

namespace {

constexpr const char* kRpm = "rpm";
constexpr const char* kDatabaseDirectory = "/var/lib/rpm";
constexpr const char* kSqliteDatabase = "/var/lib/rpm/rpmdb.sqlite";
constexpr const char* kBerkeleyDatabase = "/var/lib/rpm/Packages";
constexpr const char* kBerkeleyFileName = "Packages";

std::string unreadableMessage(const SystemRoot& root, const char* path, const std::string& why) {
    return "the rpm database " + root.hostPath(path) + " could not be read: " + why;
}

enum class Format { kNone, kSqlite, kBerkeley };

// The format in use: sqlite wins, as rpm's own detection prefers it.
Format formatOf(const SystemRoot& root) {
    if (root.isRegularFile(kSqliteDatabase)) return Format::kSqlite;
    if (root.isRegularFile(kBerkeleyDatabase)) return Format::kBerkeley;
    return Format::kNone;
}

const char* fileOf(Format format) { return format == Format::kSqlite ? kSqliteDatabase : kBerkeleyDatabase; }

// What a package record of the database gives.
struct RpmRecord {
    InstalledPackage package;
    std::vector<std::string> files;  // only when asked for
};
using RecordVisitor = std::function<void(RpmRecord&& record)>;

#ifdef ZU_LIVE_HAVE_RPM

constexpr const char* kSelectAll = "SELECT hnum, blob FROM Packages ORDER BY hnum";
constexpr const char* kSelectOne = "SELECT hnum, blob FROM Packages WHERE hnum = ?1";
constexpr const char* kBerkeleyBackend = "bdb_ro";
constexpr const char* kDbPathMacro = "_dbpath";
constexpr const char* kBackendMacro = "_db_backend";

// Called for each header with its record number.
using HeaderVisitor = std::function<void(Header header, unsigned record)>;

std::mutex& librpmMutex() {
    // Never destroyed: a thread may still read while the process runs its exit handlers.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::string headerText(Header header, rpmTagVal tag) {
    const char* text = headerGetString(header, tag);
    return text == nullptr ? std::string() : std::string(text);
}

InstalledPackage packageOf(Header header, unsigned record) {
    InstalledPackage package;
    package.name = headerText(header, RPMTAG_NAME);
    char* evr = headerGetAsString(header, RPMTAG_EVR);
    package.version = evr == nullptr ? std::string() : std::string(evr);
    std::free(evr);
    package.architecture = headerText(header, RPMTAG_ARCH);
    package.database = kRpm;
    package.record = record;
    return package;
}

std::vector<std::string> filesOf(Header header) {
    std::vector<std::string> files;
    rpmtd names = rpmtdNew();
    if (headerGet(header, RPMTAG_FILENAMES, names, HEADERGET_EXT) == 1) {
        for (const char* name = rpmtdNextString(names); name != nullptr; name = rpmtdNextString(names)) {
            files.emplace_back(name);
        }
    }
    rpmtdFreeData(names);
    rpmtdFree(names);
    return files;
}

// ---- sqlite ----

// The file as a URI that opens it read-only and immutable; every byte outside the
// unreserved characters is percent-encoded, so '?', '#' and '%' in a path stay a path.
std::string immutableUri(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        }
    }
    return uri + "?immutable=1";
}

class SqliteDatabase {
public:
    ~SqliteDatabase() {
        sqlite3_finalize(statement_);
        sqlite3_close(database_);
    }

    bool open(const std::string& path, std::string& fault) {
        if (sqlite3_open_v2(immutableUri(path).c_str(), &database_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                            nullptr) != SQLITE_OK) {
            return failed(fault);
        }
        return true;
    }

    // Each header that `sql` selects ({hnum, blob}; ?1 bound to record when given).
    bool visit(const char* sql, const unsigned* record, const HeaderVisitor& visitor, std::string& fault) {
        if (sqlite3_prepare_v2(database_, sql, -1, &statement_, nullptr) != SQLITE_OK) return failed(fault);
        if (record != nullptr) sqlite3_bind_int64(statement_, 1, static_cast<sqlite3_int64>(*record));
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement_)) == SQLITE_ROW) {
            const auto number = static_cast<unsigned>(sqlite3_column_int64(statement_, 0));
            const void* blob = sqlite3_column_blob(statement_, 1);
            const int size = sqlite3_column_bytes(statement_, 1);
            // HEADERIMPORT_COPY copies the blob before it decodes it; sqlite's stays unchanged.
            Header header = size > 0 ? headerImport(const_cast<void*>(blob), static_cast<unsigned>(size),
                                                    HEADERIMPORT_COPY)
                                     : nullptr;
            if (header == nullptr) {
                fault = "the header of record " + std::to_string(number) + " is damaged";
                return false;
            }
            visitor(header, number);
            headerFree(header);
        }
        return step == SQLITE_DONE || failed(fault);
    }

private:
    bool failed(std::string& fault) const {
        fault = database_ == nullptr ? "out of memory" : sqlite3_errmsg(database_);
        return false;
    }

    sqlite3* database_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

bool visitSqlite(const std::string& path, const unsigned* record, const HeaderVisitor& visitor, std::string& fault) {
    SqliteDatabase database;
    return database.open(path, fault) && database.visit(record == nullptr ? kSelectAll : kSelectOne, record,
                                                        visitor, fault);
}

// ---- Berkeley DB ----

// librpm's global state for one read of a Berkeley DB directory, restored at the end of
// the scope; only while librpmMutex() is held.
class BerkeleyScope {
public:
    explicit BerkeleyScope(const std::string& directory)
        : logMask_(rpmlogSetMask(RPMLOG_MASK(RPMLOG_EMERG))) {
        rpmPushMacro(nullptr, kDbPathMacro, nullptr, directory.c_str(), RMIL_CMDLINE);
        rpmPushMacro(nullptr, kBackendMacro, nullptr, kBerkeleyBackend, RMIL_CMDLINE);
    }
    ~BerkeleyScope() {
        rpmPopMacro(nullptr, kBackendMacro);
        rpmPopMacro(nullptr, kDbPathMacro);
        rpmlogSetMask(logMask_);
    }
    BerkeleyScope(const BerkeleyScope&) = delete;
    BerkeleyScope& operator=(const BerkeleyScope&) = delete;

private:
    int logMask_;
};

bool visitBerkeley(const std::string& directory, const unsigned* record, const HeaderVisitor& visitor,
                   std::string& fault) {
    const BerkeleyScope scope(directory);
    rpmts transaction = rpmtsCreate();
    // The directory is a host path already resolved below the system root.
    rpmtsSetRootDir(transaction, "/");
    // Reading the package list needs no signature or digest check, nor the keyring that one
    // would load.
    rpmtsSetVSFlags(transaction, _RPMVSF_NOSIGNATURES | _RPMVSF_NODIGESTS | RPMVSF_NOHDRCHK);
    bool read = rpmtsOpenDB(transaction, O_RDONLY) == 0;
    if (read) {
        rpmdbMatchIterator iterator = rpmtsInitIterator(transaction, RPMDBI_PACKAGES, record,
                                                        record == nullptr ? 0 : sizeof *record);
        for (Header header = rpmdbNextIterator(iterator); header != nullptr; header = rpmdbNextIterator(iterator)) {
            visitor(header, rpmdbGetIteratorOffset(iterator));
        }
        rpmdbFreeIterator(iterator);
    } else {
        fault = "librpm could not open it";
    }
    rpmtsFree(transaction);
    return read;
}

// ---- either format ----

// Visits the package records of the database in use (all of them, or the one record);
// false, with fault saying why, when the database cannot be read.
bool visitRecords(const SystemRoot& root, Format format, const unsigned* record, bool withFiles,
                  const RecordVisitor& visitor, std::string& fault) {
    const HeaderVisitor toRecord = [&visitor, withFiles](Header header, unsigned number) {
        visitor(RpmRecord{packageOf(header, number), withFiles ? filesOf(header) : std::vector<std::string>()});
    };
    const std::lock_guard<std::mutex> lock(librpmMutex());
    const std::string path = root.resolve(fileOf(format));
    if (format == Format::kSqlite) return visitSqlite(path, record, toRecord, fault);
    // librpm opens the file by its name in the directory; a link to another name, or out of
    // the directory, would take it elsewhere.
    const std::string directory = root.resolve(kDatabaseDirectory);
    if (path != directory + "/" + kBerkeleyFileName) {
        fault = "it is a link to " + path;
        return false;
    }
    return visitBerkeley(directory, record, toRecord, fault);
}

#else

bool visitRecords(const SystemRoot&, Format, const unsigned*, bool, const RecordVisitor&, std::string& fault) {
    fault = "this build has no rpm database library";
    return false;
}

#endif  // ZU_LIVE_HAVE_RPM

class RpmDatabase final : public PackageDatabaseReader {
public:
    const char* name() const override { return kRpm; }

    std::vector<std::string> files() const override { return {kSqliteDatabase, kBerkeleyDatabase}; }

    DatabaseState read(const SystemRoot& root, std::vector<InstalledPackage>& packages,
                       std::string& fault) const override {
        const Format format = formatOf(root);
        if (format == Format::kNone) return DatabaseState::kAbsent;
        std::string why;
        const auto add = [&packages](RpmRecord&& record) { packages.push_back(std::move(record.package)); };
        if (visitRecords(root, format, nullptr, false, add, why)) return DatabaseState::kRead;
        packages.clear();
        fault = unreadableMessage(root, fileOf(format), why);
        return DatabaseState::kUnreadable;
    }

    std::vector<std::string> packageFiles(const SystemRoot& root, const InstalledPackage& package) const override {
        const Format format = formatOf(root);
        std::vector<std::string> files;
        // The record may hold another package by now; only the same name counts.
        const auto collect = [&files, &package](RpmRecord&& record) {
            if (record.package.name == package.name) files = std::move(record.files);
        };
        std::string ignored;
        if (format != Format::kNone) visitRecords(root, format, &package.record, true, collect, ignored);
        return withoutHoldingDirectories(std::move(files));
    }
};

}  // namespace

const PackageDatabaseReader& rpmDatabase() {
    static const RpmDatabase database;
    return database;
}

}  // namespace zu_live
