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
// it goes through one lock. librpm and libsqlite3 are loaded (dlopen) under that lock when
// a root first has an rpm database: most systems have none, and loading librpm with its
// dependencies at every start of the framework costs more than a whole request below a
// small root. They stay loaded. A build without librpm (ZU_LIVE_HAVE_RPM unset, as the Arm
// cross build), or a system where they cannot be loaded, reports an rpm database it finds
// as unreadable.
#include "packages/package_database.h"

#include "zu_live_bounds.h"

#ifdef ZU_LIVE_HAVE_RPM
#include <dlfcn.h>
#include <fcntl.h>
#include <rpm/header.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmlog.h>
#include <rpm/rpmmacro.h>
#include <rpm/rpmtag.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "packages/berkeley_db.h"
#endif

#include <algorithm>
#include <functional>
#include <map>

namespace zu_live {

namespace {

constexpr const char* kRpm = "rpm";
constexpr const char* kNoArchitecture = "noarch";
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

// The functions of librpm (with librpmio, which it loads) and of libsqlite3 that the
// reader calls, each named once.
#define ZU_LIBRPM_FUNCTIONS(X)                                                                           \
    X(headerFree) X(headerGet) X(headerGetAsString) X(headerGetString) X(headerImport) X(rpmPopMacro)    \
    X(rpmPushMacro) X(rpmdbFreeIterator) X(rpmdbGetIteratorOffset) X(rpmdbNextIterator) X(rpmlogSetMask) \
    X(rpmtdFree) X(rpmtdFreeData) X(rpmtdNew) X(rpmtdNextString) X(rpmtsCreate) X(rpmtsFree)             \
    X(rpmtsInitIterator) X(rpmtsOpenDB) X(rpmtsSetRootDir) X(rpmtsSetVSFlags)
#define ZU_SQLITE_FUNCTIONS(X)                                                                           \
    X(sqlite3_bind_int64) X(sqlite3_close) X(sqlite3_column_blob) X(sqlite3_column_bytes)                \
    X(sqlite3_column_int64) X(sqlite3_column_text) X(sqlite3_db_config) X(sqlite3_errmsg) X(sqlite3_exec) \
    X(sqlite3_finalize) X(sqlite3_limit) X(sqlite3_open_v2) X(sqlite3_prepare_v2) X(sqlite3_progress_handler) \
    X(sqlite3_step)

struct RpmLibraries {
#define ZU_RPM_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
    ZU_LIBRPM_FUNCTIONS(ZU_RPM_FUNCTION_POINTER)
    ZU_SQLITE_FUNCTIONS(ZU_RPM_FUNCTION_POINTER)
#undef ZU_RPM_FUNCTION_POINTER
};

// Filled in once by loadRpmLibraries; used only while librpmMutex() is held.
RpmLibraries& rpmApi() {
    static RpmLibraries* libraries = new RpmLibraries;
    return *libraries;
}

template <typename Function>
bool bindFunction(void* library, const char* name, Function& function, std::string& fault) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) fault = std::string("librpm or libsqlite3 has no function ") + name;
    return function != nullptr;
}

bool bindLibraries(std::string& fault) {
    void* librpm = dlopen(ZU_LIVE_LIBRPM_SONAME, RTLD_NOW | RTLD_LOCAL);
    void* sqlite = librpm == nullptr ? nullptr : dlopen(ZU_LIVE_SQLITE_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (librpm == nullptr || sqlite == nullptr) {
        const char* why = dlerror();
        fault = std::string("librpm or libsqlite3 could not be loaded: ") + (why == nullptr ? "" : why);
        return false;
    }
    RpmLibraries& api = rpmApi();
#define ZU_RPM_BIND(name) &&bindFunction(librpm, #name, api.name, fault)
#define ZU_SQLITE_BIND(name) &&bindFunction(sqlite, #name, api.name, fault)
    return true ZU_LIBRPM_FUNCTIONS(ZU_RPM_BIND) ZU_SQLITE_FUNCTIONS(ZU_SQLITE_BIND);
#undef ZU_SQLITE_BIND
#undef ZU_RPM_BIND
}

// Loads the libraries until a call succeeds; then they stay loaded. A load that failed is
// tried again by the next call: it may have failed for want of memory, which must not
// leave every rpm database unreadable for the rest of the process. Only while
// librpmMutex() is held.
bool loadRpmLibraries(std::string& fault) {
    static bool loaded = false;
    if (!loaded) loaded = bindLibraries(fault);
    return loaded;
}

std::string headerText(Header header, rpmTagVal tag) {
    const RpmLibraries& api = rpmApi();
    const char* text = api.headerGetString(header, tag);
    return text == nullptr ? std::string() : std::string(text);
}

InstalledPackage packageOf(Header header, unsigned record) {
    const RpmLibraries& api = rpmApi();
    InstalledPackage package;
    package.name = headerText(header, RPMTAG_NAME);
    const std::unique_ptr<char, decltype(&std::free)> evr(api.headerGetAsString(header, RPMTAG_EVR), &std::free);
    package.version = evr == nullptr ? std::string() : std::string(evr.get());
    package.architecture = headerText(header, RPMTAG_ARCH);
    package.database = kRpm;
    package.record = record;
    return package;
}

std::vector<std::string> filesOf(Header header) {
    const RpmLibraries& api = rpmApi();
    std::vector<std::string> files;
    // Freed also when a name cannot be kept for want of memory.
    struct Names {
        const RpmLibraries& api;
        rpmtd data;
        ~Names() {
            api.rpmtdFreeData(data);
            api.rpmtdFree(data);
        }
    } names{api, api.rpmtdNew()};
    if (api.headerGet(header, RPMTAG_FILENAMES, names.data, HEADERGET_EXT) == 1) {
        for (const char* name = api.rpmtdNextString(names.data); name != nullptr; name = api.rpmtdNextString(names.data)) {
            files.emplace_back(name);
        }
    }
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

// What the database file may make sqlite do: it comes from the root, so it is opened
// read-only and immutable, no view, trigger or function of its schema runs (defensive,
// trusted_schema off, views and triggers off), the reader's statements are checked to
// read the table Packages itself (sqlite_master says it is a table), each length that
// sqlite allows is bounded, and a progress handler ends a statement that takes more than
// kMaxSqliteSteps steps of sqlite's machine (a whole database of 100 000 packages takes a
// few million).
constexpr int kProgressInterval = 10000;
constexpr std::uint64_t kMaxSqliteSteps = 500'000'000;
constexpr int kMaxSqliteLength = 256 << 20;  // a header blob; rpm's own bound is 256 MiB
constexpr const char* kPackagesTable = "Packages";
constexpr const char* kSchemaOfPackages = "SELECT type FROM sqlite_master WHERE name = 'Packages' COLLATE NOCASE";

struct SqliteLimit {
    int id;
    int value;
};
constexpr SqliteLimit kSqliteLimits[] = {
    {SQLITE_LIMIT_LENGTH, kMaxSqliteLength},  {SQLITE_LIMIT_SQL_LENGTH, 1 << 20},
    {SQLITE_LIMIT_COLUMN, 200},               {SQLITE_LIMIT_EXPR_DEPTH, 100},
    {SQLITE_LIMIT_COMPOUND_SELECT, 4},        {SQLITE_LIMIT_VDBE_OP, 100000},
    {SQLITE_LIMIT_FUNCTION_ARG, 8},           {SQLITE_LIMIT_ATTACHED, 0},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 100},  {SQLITE_LIMIT_VARIABLE_NUMBER, 4},
    {SQLITE_LIMIT_TRIGGER_DEPTH, 1},          {SQLITE_LIMIT_WORKER_THREADS, 0},
};

class SqliteDatabase {
public:
    ~SqliteDatabase() {
        api_.sqlite3_finalize(statement_);
        api_.sqlite3_close(database_);
    }

    bool open(const std::string& path, std::string& fault) {
        if (api_.sqlite3_open_v2(immutableUri(path).c_str(), &database_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                                 nullptr) != SQLITE_OK) {
            return failed(fault);
        }
        for (const auto& limit : kSqliteLimits) api_.sqlite3_limit(database_, limit.id, limit.value);
        api_.sqlite3_progress_handler(database_, kProgressInterval, &SqliteDatabase::progress, this);
        const int off = 0;
        const int on = 1;
        if (api_.sqlite3_db_config(database_, SQLITE_DBCONFIG_DEFENSIVE, on, nullptr) != SQLITE_OK ||
            api_.sqlite3_db_config(database_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, off, nullptr) != SQLITE_OK ||
            api_.sqlite3_db_config(database_, SQLITE_DBCONFIG_ENABLE_VIEW, off, nullptr) != SQLITE_OK ||
            api_.sqlite3_db_config(database_, SQLITE_DBCONFIG_ENABLE_TRIGGER, off, nullptr) != SQLITE_OK ||
            api_.sqlite3_exec(database_, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return failed(fault);
        }
        return packagesIsATable(fault);
    }

    // Each header that `sql` selects ({hnum, blob}; ?1 bound to record when given).
    bool visit(const char* sql, const unsigned* record, const HeaderVisitor& visitor, std::string& fault) {
        if (!prepare(sql, fault)) return false;
        if (record != nullptr) api_.sqlite3_bind_int64(statement_, 1, static_cast<sqlite3_int64>(*record));
        int step = SQLITE_ROW;
        while ((step = api_.sqlite3_step(statement_)) == SQLITE_ROW) {
            const auto number = static_cast<unsigned>(api_.sqlite3_column_int64(statement_, 0));
            const void* blob = api_.sqlite3_column_blob(statement_, 1);
            const int size = api_.sqlite3_column_bytes(statement_, 1);
            // HEADERIMPORT_COPY copies the blob before it decodes it; sqlite's stays unchanged.
            Header header = size > 0 ? api_.headerImport(const_cast<void*>(blob), static_cast<unsigned>(size),
                                                         HEADERIMPORT_COPY)
                                     : nullptr;
            if (header == nullptr) {
                fault = "the header of record " + std::to_string(number) + " is damaged";
                return false;
            }
            // Freed also when the visitor throws.
            const std::unique_ptr<headerToken_s, decltype(api_.headerFree)> held(header, api_.headerFree);
            visitor(header, number);
        }
        return step == SQLITE_DONE || failed(fault);
    }

private:
    static int progress(void* self) {
        auto* database = static_cast<SqliteDatabase*>(self);
        database->steps_ += kProgressInterval;
        return database->steps_ > kMaxSqliteSteps ? 1 : 0;
    }

    bool prepare(const char* sql, std::string& fault) {
        api_.sqlite3_finalize(statement_);
        statement_ = nullptr;
        return api_.sqlite3_prepare_v2(database_, sql, -1, &statement_, nullptr) == SQLITE_OK || failed(fault);
    }

    // The reader's statements name Packages; a view or anything else of that name would
    // make them run what the file says.
    bool packagesIsATable(std::string& fault) {
        if (!prepare(kSchemaOfPackages, fault)) return false;
        std::vector<std::string> types;
        int step = SQLITE_ROW;
        while ((step = api_.sqlite3_step(statement_)) == SQLITE_ROW) {
            const unsigned char* type = api_.sqlite3_column_text(statement_, 0);
            types.emplace_back(type == nullptr ? "" : reinterpret_cast<const char*>(type));
        }
        if (step != SQLITE_DONE) return failed(fault);
        if (types.size() == 1 && types.front() == "table") return true;
        fault = types.empty() ? std::string("it has no table ") + kPackagesTable
                              : std::string(kPackagesTable) + " is " + (types.size() == 1 ? "a " + types.front() : "named twice") +
                                    ", not a table";
        return false;
    }

    bool failed(std::string& fault) const {
        if (steps_ > kMaxSqliteSteps) {
            fault = "reading it took more than " + std::to_string(kMaxSqliteSteps) + " steps of sqlite";
        } else {
            fault = database_ == nullptr ? "out of memory" : api_.sqlite3_errmsg(database_);
        }
        return false;
    }

    const RpmLibraries& api_ = rpmApi();
    sqlite3* database_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    std::uint64_t steps_ = 0;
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
        : logMask_(api_.rpmlogSetMask(RPMLOG_MASK(RPMLOG_EMERG))) {
        api_.rpmPushMacro(nullptr, kDbPathMacro, nullptr, directory.c_str(), RMIL_CMDLINE);
        api_.rpmPushMacro(nullptr, kBackendMacro, nullptr, kBerkeleyBackend, RMIL_CMDLINE);
    }
    ~BerkeleyScope() {
        api_.rpmPopMacro(nullptr, kBackendMacro);
        api_.rpmPopMacro(nullptr, kDbPathMacro);
        api_.rpmlogSetMask(logMask_);
    }
    BerkeleyScope(const BerkeleyScope&) = delete;
    BerkeleyScope& operator=(const BerkeleyScope&) = delete;

private:
    const RpmLibraries& api_ = rpmApi();
    int logMask_;
};

bool visitBerkeley(const std::string& directory, const unsigned* record, const HeaderVisitor& visitor,
                   std::size_t& visited, std::string& fault) {
    const BerkeleyScope scope(directory);
    const RpmLibraries& api = rpmApi();
    rpmts transaction = api.rpmtsCreate();
    // The directory is a host path of this reader's own (see BerkeleyDirectory).
    api.rpmtsSetRootDir(transaction, "/");
    // Reading the package list needs no signature or digest check, nor the keyring that one
    // would load.
    api.rpmtsSetVSFlags(transaction, _RPMVSF_NOSIGNATURES | _RPMVSF_NODIGESTS | RPMVSF_NOHDRCHK);
    // Both are freed also when the visitor throws, the iterator first.
    const std::unique_ptr<rpmts_s, decltype(api.rpmtsFree)> heldTransaction(transaction, api.rpmtsFree);
    const bool read = api.rpmtsOpenDB(transaction, O_RDONLY) == 0;
    if (read) {
        const std::unique_ptr<rpmdbMatchIterator_s, decltype(api.rpmdbFreeIterator)> iterator(
            api.rpmtsInitIterator(transaction, RPMDBI_PACKAGES, record, record == nullptr ? 0 : sizeof *record),
            api.rpmdbFreeIterator);
        for (Header header = api.rpmdbNextIterator(iterator.get()); header != nullptr;
             header = api.rpmdbNextIterator(iterator.get())) {
            visitor(header, api.rpmdbGetIteratorOffset(iterator.get()));
            ++visited;
        }
    } else {
        fault = "librpm could not open it";
    }
    return read;
}

// ---- either format ----

// librpm and libsqlite3 open files by name; the reader hands them the file it opened below
// the root instead, by /proc/self/fd/N, so that a link or directory swapped below the root
// cannot take them elsewhere.
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// librpm's Berkeley DB backend reads "Packages" in the directory _dbpath names: a private
// directory (mode 0700, below /tmp) whose one entry is a link to the descriptor's path, for
// the time of one read.
class BerkeleyDirectory {
public:
    static constexpr const char* kDirectoryPattern = "/tmp/zu-rpmdb-XXXXXX";

    explicit BerkeleyDirectory(int fd) {
        // Both names are made before anything is created, so that nothing is left behind
        // when making them fails, and the destructor allocates nothing (it may run while
        // std::bad_alloc passes).
        std::string path = kDirectoryPattern;
        std::string link = path + "/" + kBerkeleyFileName;
        const std::string target = descriptorPath(fd);
        if (mkdtemp(path.data()) == nullptr) return;
        link.replace(0, path.size(), path);
        if (symlink(target.c_str(), link.c_str()) != 0) {
            rmdir(path.c_str());
            return;
        }
        path_ = std::move(path);
        link_ = std::move(link);
    }
    ~BerkeleyDirectory() {
        if (path_.empty()) return;
        unlink(link_.c_str());
        rmdir(path_.c_str());
    }
    BerkeleyDirectory(const BerkeleyDirectory&) = delete;
    BerkeleyDirectory& operator=(const BerkeleyDirectory&) = delete;
    // "" when it could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string link_;
};

// The whole database is checked when all its records are read (the read that the answers
// keep): one record's files are looked up in a database that passed.
bool visitBerkeleyFile(int fd, const unsigned* record, const HeaderVisitor& visitor, std::string& fault) {
    std::size_t records = 0;
    if (record == nullptr && !verifyBerkeleyHash(fd, records, fault)) return false;
    const BerkeleyDirectory directory(fd);
    if (directory.path().empty()) {
        fault = std::string("no directory for librpm could be made: ") + std::strerror(errno);
        return false;
    }
    std::size_t visited = 0;
    if (!visitBerkeley(directory.path(), record, visitor, visited, fault)) return false;
    // librpm passes over a record it cannot read without a word.
    if (record == nullptr && visited != records) {
        fault = "librpm read " + std::to_string(visited) + " of its " + std::to_string(records) + " package records";
        return false;
    }
    return true;
}

// Visits the package records of the database in use (all of them, or the one record);
// false, with fault saying why, when the database cannot be read.
bool visitRecords(const SystemRoot& root, Format format, const unsigned* record, bool withFiles,
                  const RecordVisitor& visitor, std::string& fault) {
    const HeaderVisitor toRecord = [&visitor, withFiles](Header header, unsigned number) {
        visitor(RpmRecord{packageOf(header, number), withFiles ? filesOf(header) : std::vector<std::string>()});
    };
    const std::lock_guard<std::mutex> lock(librpmMutex());
    if (!loadRpmLibraries(fault)) return false;
    const int fd = root.openRegular(fileOf(format));
    if (fd < 0) {
        fault = std::string("it cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) > kMaxDatabaseBytes) {
        fault = tooLarge(kMaxDatabaseBytes);
        close(fd);
        return false;
    }
    const bool read = format == Format::kSqlite ? visitSqlite(descriptorPath(fd), record, toRecord, fault)
                                                : visitBerkeleyFile(fd, record, toRecord, fault);
    close(fd);
    return read;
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

    // Every header is decoded to learn its name, so every package is read.
    DatabaseState read(const SystemRoot& root, const PackageNames*, std::vector<InstalledPackage>& packages,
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

    // rpm is built for the system's own architecture; a system may hold packages of a
    // second one (i686 beside x86_64), and most are noarch.
    std::string architecture(const std::vector<InstalledPackage>& packages) const override {
        std::string own;
        std::map<std::string, std::size_t> counts;
        for (const auto& package : packages) {
            if (package.architecture.empty() || package.architecture == kNoArchitecture) continue;
            if (package.name == kRpm) own = package.architecture;
            ++counts[package.architecture];
        }
        if (!own.empty()) return own;
        const auto commonest = std::max_element(counts.begin(), counts.end(),
                                                [](const auto& a, const auto& b) { return a.second < b.second; });
        return commonest == counts.end() ? std::string() : commonest->first;
    }

    bool packageFiles(const SystemRoot& root, const InstalledPackage& package, std::vector<std::string>& files,
                      std::string& fault) const override {
        files.clear();
        const Format format = formatOf(root);
        if (format == Format::kNone) {
            fault = "the rpm database below " + root.hostPath("/") + " is gone";
            return false;
        }
        bool found = false;
        // The record may hold another package by now; only the same name counts.
        const auto collect = [&files, &found, &package](RpmRecord&& record) {
            if (record.package.name != package.name) return;
            files = std::move(record.files);
            found = true;
        };
        std::string why;
        if (!visitRecords(root, format, &package.record, true, collect, why)) {
            fault = unreadableMessage(root, fileOf(format), why);
            return false;
        }
        if (!found) {
            fault = "the rpm database " + root.hostPath(fileOf(format)) + " no longer holds " + package.name +
                    " in record " + std::to_string(package.record);
            return false;
        }
        files = withoutHoldingDirectories(std::move(files));
        return true;
    }
};

}  // namespace

std::string rpmArchitecture(const SystemRoot& root) { return PackageDatabase::read(root)->architecture(kRpm); }

const PackageDatabaseReader& rpmDatabase() {
    static const RpmDatabase database;
    return database;
}

}  // namespace zu_live
