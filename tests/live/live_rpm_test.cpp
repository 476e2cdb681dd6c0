// The rpm reader against databases that the real rpm tools write at test time: empty
// packages built by rpmbuild from .spec files and registered by rpm --justdb below a
// RHEL-like root (sqlite, rpm 4.18's default). Debian's rpm cannot write a Berkeley DB
// database (its librpm has only the read-only backend), so the Berkeley DB root holds the
// same rpm-written headers in a hash database that Berkeley DB's own db5.3_load builds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "live_test_support.h"
#include "zu/zu_api.h"
#include "zu_live_text.h"

#ifdef ZU_TEST_HAVE_RPM
#include <rpm/rpmlog.h>
#include <rpm/rpmmacro.h>
#include <sqlite3.h>
#endif

namespace fs = std::filesystem;
using namespace zu_live_test;

extern char** environ;

namespace {

constexpr int kProductVersion = 100;
constexpr int kInstallLocation = 101;
constexpr int kOperatingSystem = 1;
constexpr const char* kSqliteFile = "/var/lib/rpm/rpmdb.sqlite";
constexpr const char* kBerkeleyFile = "/var/lib/rpm/Packages";
// What rpm says where it may not change its root.
constexpr const char* kRootChangeRefused = "Unable to change root directory";

std::string show(const Answer& answer) { return zu_live::toUtf8(answer.response.toString()); }

const char* const kOsRelease =
    "NAME=\"Red Hat Enterprise Linux\"\nVERSION=\"9.4 (Plow)\"\nID=\"rhel\"\nID_LIKE=\"fedora\"\nVERSION_ID=\"9.4\"\n";

#ifdef ZU_TEST_HAVE_RPM

// A package and the catalog product it belongs to.
struct RpmPackage : RpmRecipe {
    int signature;
};

// The names RHEL 9 gives these packages; versions of the same shape, one with an epoch.
const RpmPackage kPackages[] = {
    {{"audit", "", "3.1.2", "1.el9", "/usr/sbin/auditd"}, 12007},
    {{"clamd", "", "1.0.7", "1.el9", "/usr/sbin/clamd"}, 12001},
    {{"firewalld", "", "1.3.4", "3.el9", ""}, 12003},
    {{"nftables", "1", "1.0.9", "1.el9", "/usr/sbin/nft"}, 12004},
    {{"selinux-policy", "", "38.1.35", "2.el9_4", ""}, 12006},
    {{"openssh-server", "", "8.7p1", "38.el9", "/usr/sbin/sshd"}, 12011},
};

const std::vector<RpmRecipe> kRecipes(std::begin(kPackages), std::end(kPackages));

// The packages, built once into the build tree and shared by every test process (CTest
// starts one per test), and the roots made from them.
class RpmFixture {
public:
    static RpmFixture& instance() {
        static RpmFixture fixture;
        return fixture;
    }

    // Why the databases could not be made ("" when they were).
    const std::string& missing() const { return missing_; }
    const std::string& work() const { return work_.path(); }

    // A new RHEL-like root whose rpm database holds every package.
    bool makeSqliteRoot(const std::string& root, std::string& log) const {
        writeFile(root, "/etc/os-release", kOsRelease);
        return registerRpmPackages(packages_, root, work(), log) && fs::is_regular_file(root + kSqliteFile);
    }

private:
    RpmFixture() {
        if (!haveRpmTools()) {
            missing_ = "rpmbuild or rpm is missing (Debian's package rpm)";
            return;
        }
        std::string specs;
        for (const auto& recipe : kRecipes) specs += rpmRecipeText(recipe);
        packages_ = std::string(ZU_TEST_BIN_DIR) + "/../test-data/rpm-packages-" +
                    std::to_string(std::hash<std::string>()(specs));
        if (!fs::is_directory(packages_)) build();
        if (missing_.empty() && geteuid() != 0) probeRootChange();
    }

    // rpm --root changes its root to record packages; a normal user can do that only in a
    // user namespace of its own, which some machines (and package builders) refuse.
    void probeRootChange() {
        const TempDir root;
        std::string log;
        if (makeSqliteRoot(root.path(), log)) return;
        const std::size_t refused = log.find(kRootChangeRefused);
        if (refused != std::string::npos) {
            missing_ = "rpm --root needs root, or a user namespace, which this machine refuses to a normal user (" +
                       log.substr(refused, log.find('\n', refused) - refused) + ")";
        }
    }

    // Builds into a directory of its own and renames it into place: a process that loses
    // the race to another one uses the winner's packages.
    void build() {
        const std::string built = work() + "/packages";
        std::string log;
        if (!buildRpmPackages(kRecipes, work(), built, log)) {
            missing_ = "rpmbuild failed: " + log;
            return;
        }
        const std::string staged = packages_ + ".new-" + std::to_string(::getpid());
        std::error_code ignored;
        fs::create_directories(fs::path(packages_).parent_path(), ignored);
        fs::copy(built, staged, fs::copy_options::recursive, ignored);
        fs::rename(staged, packages_, ignored);
        fs::remove_all(staged, ignored);
    }

    TempDir work_;
    std::string packages_;
    std::string missing_;
};

#define SKIP_WITHOUT_RPM_TOOLS()                                                              \
    if (!RpmFixture::instance().missing().empty()) GTEST_SKIP() << RpmFixture::instance().missing()

// Each header of the sqlite database as Berkeley DB keeps it: a hash database whose keys
// are record numbers (host byte order), record 0 holding the next number, written as the
// text that db5.3_load -T reads (every byte as \xx).
bool makeBerkeleyRoot(const std::string& sqliteRoot, const std::string& root, std::string& log) {
    sqlite3* database = nullptr;
    const std::string uri = "file:" + sqliteRoot + kSqliteFile + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &database, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        sqlite3_close(database);
        return false;
    }
    const auto escaped = [](const void* data, std::size_t size) {
        static const char kHex[] = "0123456789abcdef";
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<const unsigned char*>(data)[i];
            text += {'\\', kHex[byte >> 4], kHex[byte & 0xF]};
        }
        return text + "\n";
    };
    std::string dump;
    unsigned next = 1;
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(database, "SELECT hnum, blob FROM Packages", -1, &rows, nullptr);
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const auto record = static_cast<unsigned>(sqlite3_column_int64(rows, 0));
        dump += escaped(&record, sizeof record) +
                escaped(sqlite3_column_blob(rows, 1), static_cast<std::size_t>(sqlite3_column_bytes(rows, 1)));
        next = std::max(next, record + 1);
    }
    sqlite3_finalize(rows);
    sqlite3_close(database);
    const unsigned zero = 0;
    dump = escaped(&zero, sizeof zero) + escaped(&next, sizeof next) + dump;
    writeFile(root, "/etc/os-release", kOsRelease);
    writeFile(root, "/var/lib/rpm/dump.txt", dump);
    const bool loaded = runCommand("db5.3_load -T -t hash -f " + root + "/var/lib/rpm/dump.txt " + root +
                                       kBerkeleyFile + " 2>&1",
                                   log) == 0;
    fs::remove(root + "/var/lib/rpm/dump.txt");
    return loaded;
}

enum class Format { kSqlite, kBerkeley };

// A root of the format for one test.
class RpmRoot {
public:
    explicit RpmRoot(Format format) {
        const RpmFixture& fixture = RpmFixture::instance();
        std::string log;
        if (!fixture.makeSqliteRoot(sqlite_.path(), log)) {
            ADD_FAILURE() << "rpm --justdb failed: " << log;
            return;
        }
        if (format == Format::kSqlite) {
            path_ = sqlite_.path();
        } else if (!haveProgram("db5.3_load")) {
            skip_ = "db5.3_load is missing (Debian's package db5.3-util)";
        } else if (makeBerkeleyRoot(sqlite_.path(), berkeley_.path(), log)) {
            path_ = berkeley_.path();
        } else {
            ADD_FAILURE() << "db5.3_load failed: " << log;
        }
    }
    const std::string& path() const { return path_; }
    const std::string& skip() const { return skip_; }

private:
    TempDir sqlite_;
    TempDir berkeley_;
    std::string path_;
    std::string skip_;
};

std::string formatName(const ::testing::TestParamInfo<Format>& info) {
    return info.param == Format::kSqlite ? "sqlite" : "berkeley_db";
}

class RpmDatabaseTest : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_RPM_TOOLS();
        root_ = std::make_unique<RpmRoot>(GetParam());
        if (!root_->skip().empty()) GTEST_SKIP() << root_->skip();
        ASSERT_FALSE(root_->path().empty());
        guard_ = std::make_unique<RootGuard>(root_->path());
    }

    // What the real rpm prints for each package: NAME -> EVR. rpm -qa goes through the
    // package records alone, which the Berkeley DB root has without rpm's index files (rpm
    // warns about those; the lines asked for start with '=').
    std::map<std::string, std::string> rpmVersions() const {
        std::string output;
        EXPECT_EQ(runCommand(rpmTool(RpmFixture::instance().work(), "rpm") + " --root " + root_->path() +
                                 " --dbpath /var/lib/rpm -qa --qf '=%{NAME} %{EVR}\\n' 2>&1",
                             output),
                  0)
            << output;
        std::map<std::string, std::string> versions;
        for (const auto& line : zu_live::splitLines(output)) {
            const std::size_t blank = line.find(' ');
            if (!line.empty() && line[0] == '=' && blank != std::string::npos) versions[line.substr(1, blank - 1)] = line.substr(blank + 1);
        }
        return versions;
    }

    std::unique_ptr<RpmRoot> root_;
    std::unique_ptr<RootGuard> guard_;
};

TEST_P(RpmDatabaseTest, ProductsAreDetectedByTheirRpmPackages) {
    const Answer answer = invoke(parseJson("{\"method\":0,\"category\":0,\"add_product_methods\":false}"));
    ASSERT_EQ(answer.code, 0) << show(answer);
    std::map<int, std::string> detected;
    const ZuJson products = valueAt(answer.response, "result.detected_products");
    for (unsigned long i = 0; i < products.size(); ++i) {
        detected[valueAt(products[i], "signature").toInt()] =
            zu_live::toUtf8(valueAt(products[i], "detected_by.packages").toString());
    }
    ASSERT_EQ(detected.size(), std::size(kPackages)) << show(answer);
    for (const auto& package : kPackages) {
        EXPECT_EQ(detected[package.signature], std::string("[\"") + package.name + "\"]") << package.name;
    }
}

TEST_P(RpmDatabaseTest, VersionsAreTheEvrThatRpmShows) {
    const std::map<std::string, std::string> shown = rpmVersions();
    ASSERT_EQ(shown.size(), std::size(kPackages));
    for (const auto& package : kPackages) {
        const Answer answer = invokeProductMethod(kProductVersion, package.signature);
        ASSERT_EQ(answer.code, 0) << show(answer);
        EXPECT_EQ(textAt(answer.response, "result.version"), shown.at(package.name)) << package.name;
        EXPECT_EQ(textAt(answer.response, "result.package"), package.name);
        EXPECT_EQ(textAt(answer.response, "result.packages.0.database"), "rpm");
    }
    EXPECT_EQ(textAt(invokeProductMethod(kProductVersion, 12004).response, "result.version"), "1:1.0.9-1.el9");
}

TEST_P(RpmDatabaseTest, InstallLocationListsTheFilesOfThePackage) {
    for (const auto& package : kPackages) {
        const Answer answer = invokeProductMethod(kInstallLocation, package.signature);
        ASSERT_EQ(answer.code, 0) << show(answer);
        const std::string expected = *package.file == '\0' ? "[]" : std::string("[\"") + package.file + "\"]";
        EXPECT_EQ(valueAt(answer.response, "result.packages.0.files"), parseJson(expected)) << show(answer);
    }
}

TEST_P(RpmDatabaseTest, TheOperatingSystemIsTheRhelOfTheRoot) {
    const Answer answer = invokeMethod(kOperatingSystem);
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(textAt(answer.response, "result.name"), "Red Hat Enterprise Linux");
    EXPECT_EQ(textAt(answer.response, "result.version"), "9.4");
}

// Whatever a reader could change of the process or the database: the files of the
// database directory, the umask, the working directory, the environment, the locale, the
// signal dispositions, librpm's macros and log mask.
std::string processAndDatabaseState(const std::string& root) {
    std::string state;
    for (const auto& entry : fs::directory_iterator(root + "/var/lib/rpm")) {
        struct stat info {};
        ::stat(entry.path().c_str(), &info);
        state += entry.path().filename().string() + " " + std::to_string(info.st_size) + " " +
                 std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "\n";
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    state += "umask " + std::to_string(mask) + "\ncwd " + fs::current_path().string() + "\n";
    for (char** variable = environ; *variable != nullptr; ++variable) state += std::string(*variable) + "\n";
    state += std::string("locale ") + std::setlocale(LC_ALL, nullptr) + "\n";
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0) {
            state += "signal " + std::to_string(signal) + " " +
                     std::to_string(reinterpret_cast<std::uintptr_t>(action.sa_handler)) + "\n";
        }
    }
    for (const char* macro : {"%{?_dbpath}", "%{?_db_backend}"}) {
        char* value = rpmExpand(macro, nullptr);
        state += std::string(macro) + "=" + value + "\n";
        std::free(value);
    }
    state += "log mask " + std::to_string(rpmlogSetMask(0)) + "\n";
    return state;
}

TEST_P(RpmDatabaseTest, ReadingLeavesTheDatabaseAndTheProcessAsTheyWere) {
    const std::string before = processAndDatabaseState(root_->path());
    for (const auto& package : kPackages) {
        EXPECT_EQ(invokeProductMethod(kProductVersion, package.signature).code, 0);
        EXPECT_EQ(invokeProductMethod(kInstallLocation, package.signature).code, 0);
    }
    EXPECT_EQ(processAndDatabaseState(root_->path()), before);
}

TEST_P(RpmDatabaseTest, ManyThreadsGetTheAnswersOfOne) {
    std::vector<ZuJson> expected;
    for (const auto& package : kPackages) {
        for (const int method : {kProductVersion, kInstallLocation}) {
            expected.push_back(invokeProductMethod(method, package.signature).response);
        }
    }
    // A database that has just changed is read anew on every call, so the threads meet in
    // librpm itself.
    const std::string file = root_->path() + (GetParam() == Format::kSqlite ? kSqliteFile : kBerkeleyFile);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0);
    constexpr int kThreads = 8;
    constexpr int kRounds = 10;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            for (int round = 0; round < kRounds; ++round) {
                std::size_t at = 0;
                for (const auto& package : kPackages) {
                    for (const int method : {kProductVersion, kInstallLocation}) {
                        if (!(invokeProductMethod(method, package.signature).response == expected[at++])) {
                            ++mismatches[static_cast<std::size_t>(t)];
                        }
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

INSTANTIATE_TEST_SUITE_P(Formats, RpmDatabaseTest, ::testing::Values(Format::kSqlite, Format::kBerkeley),
                         formatName);

TEST(RpmDatabase, TheDatabaseIsReadAgainOnceItChanged) {
    SKIP_WITHOUT_RPM_TOOLS();
    RpmRoot root(Format::kSqlite);
    const RootGuard guard(root.path());
    std::string log;
    ASSERT_EQ(runCommand(rpmTool(RpmFixture::instance().work(), "rpm") + " --root " + root.path() +
                             " --dbpath /var/lib/rpm -e --justdb --nodeps audit 2>&1",
                         log),
              0)
        << log;
    const Answer answer = invokeProductMethod(kProductVersion, 12007);
    EXPECT_TRUE(isErrorDocument(answer)) << show(answer);
    EXPECT_EQ(invokeProductMethod(kProductVersion, 12011).code, 0);
}

#endif  // ZU_TEST_HAVE_RPM

// A database that is there but cannot be read says so in the answers that need it, in
// every build; detection cannot tell what is installed, however its executables show.
TEST(RpmDatabase, ADamagedDatabaseIsReportedUnreadable) {
    for (const char* file : {kSqliteFile, kBerkeleyFile}) {
        TempDir root;
        writeFile(root.path(), "/etc/os-release", kOsRelease);
        writeFile(root.path(), file, std::string(8192, '\x5a'));
        writeFile(root.path(), "/usr/sbin/sshd", "", 0755);
        const RootGuard guard(root.path());
        const Answer version = invokeProductMethod(kProductVersion, 12011);
        ASSERT_TRUE(isErrorDocument(version)) << show(version);
        EXPECT_EQ(version.code, ZU_API_E_UNAVAILABLE);
        EXPECT_NE(textAt(version.response, "error.message")
                      .find("the rpm database " + root.path() + file + " could not be read: "),
                  std::string::npos)
            << show(version);
        const Answer detection = invoke(parseJson("{\"method\":0,\"category\":0,\"add_product_methods\":false}"));
        ASSERT_TRUE(isErrorDocument(detection)) << show(detection);
        EXPECT_EQ(detection.code, ZU_API_E_UNAVAILABLE);
        EXPECT_NE(textAt(detection.response, "error.message")
                      .find("the rpm database " + root.path() + file + " could not be read: "),
                  std::string::npos)
            << show(detection);
    }
}

#ifdef ZU_TEST_HAVE_RPM
// An rpm sqlite file that someone else wrote runs nothing of its own: a Packages that is a
// view (here one that would join a table with itself a billion times over), a database
// without a Packages table, a Packages whose blob its schema makes a billion bytes long,
// and a file past its bound (sparse) are unreadable with the reason, at once.
TEST(RpmDatabase, AHostileSqliteFileIsRefusedWithItsReason) {
    const char* const kView =
        "CREATE TABLE t(hnum INTEGER PRIMARY KEY, blob BLOB); INSERT INTO t VALUES (1, x'00'), (2, x'00'), (3, x'00');"
        "CREATE VIEW Packages AS SELECT a.hnum AS hnum, a.blob AS blob FROM t a, t b, t c, t d, t e, t f, t g, t h, "
        "t i, t j, t k, t l, t m, t n, t o, t p, t q, t r, t s;";
    const char* const kNoTable = "CREATE TABLE Other(hnum INTEGER PRIMARY KEY, blob BLOB);";
    const char* const kHugeValue =
        "CREATE TABLE Packages(hnum INTEGER PRIMARY KEY, seed INTEGER, blob BLOB GENERATED ALWAYS AS "
        "(zeroblob(seed)) VIRTUAL); INSERT INTO Packages(hnum, seed) VALUES (1, 1000000000);";
    const struct {
        const char* schema;  // nullptr: a sparse file past the bound
        const char* says;
    } cases[] = {
        {kView, "Packages is a view, not a table"},
        {kNoTable, "it has no table Packages"},
        {kHugeValue, "string or blob too big"},
        {nullptr, "it is larger than 1073741824 bytes"},
    };
    for (const auto& testCase : cases) {
        TempDir root;
        writeFile(root.path(), "/etc/os-release", kOsRelease);
        const std::string file = root.path() + kSqliteFile;
        writeFile(root.path(), kSqliteFile, "");
        if (testCase.schema == nullptr) {
            ASSERT_EQ(truncate(file.c_str(), (off_t{1} << 30) + 1), 0);
        } else {
            std::filesystem::remove(file);
            sqlite3* database = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(database, testCase.schema, nullptr, nullptr, nullptr), SQLITE_OK) << testCase.says;
            sqlite3_close(database);
        }
        const RootGuard guard(root.path());
        const Answer detection = invoke(parseJson("{\"method\":0,\"category\":0,\"add_product_methods\":false}"));
        EXPECT_EQ(detection.code, ZU_API_E_UNAVAILABLE) << show(detection);
        EXPECT_NE(textAt(detection.response, "error.message")
                      .find("the rpm database " + file + " could not be read: " + testCase.says),
                  std::string::npos)
            << show(detection);
    }
}

TEST(RpmDatabase, AHeaderThatDoesNotDecodeMakesTheDatabaseUnreadable) {
    SKIP_WITHOUT_RPM_TOOLS();
    RpmRoot root(Format::kSqlite);
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open((root.path() + kSqliteFile).c_str(), &database), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, "UPDATE Packages SET blob = x'0000000800000000' WHERE hnum = 1", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(database);
    const RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(kProductVersion, 12011);
    ASSERT_TRUE(isErrorDocument(answer)) << show(answer);
    EXPECT_NE(textAt(answer.response, "error.message").find("the header of record 1 is damaged"), std::string::npos)
        << show(answer);
}
// A Berkeley DB database that does not verify (cut short, or with bytes changed in its
// pages) is unreadable, never a database without packages.
TEST(RpmDatabase, ADamagedBerkeleyDatabaseIsReportedUnreadable) {
    SKIP_WITHOUT_RPM_TOOLS();
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"cut to half", [](std::string& bytes) { bytes.resize(bytes.size() / 2); }},
        {"cut by one byte", [](std::string& bytes) { bytes.pop_back(); }},
        // db5.3_load writes pages of 4096 bytes: the first after the metadata page is a
        // hash page whose items end the page.
        {"flipped bytes in the page headers",
         [](std::string& bytes) {
             for (std::size_t page = 4096; page + 64 < bytes.size(); page += 4096) {
                 for (std::size_t i = 0; i < 32; ++i) bytes[page + i] = static_cast<char>(~bytes[page + i]);
             }
         }},
        {"flipped bytes in the items of a hash page",
         [](std::string& bytes) {
             for (std::size_t i = 2 * 4096 - 48; i < 2 * 4096; ++i) bytes[i] = static_cast<char>(~bytes[i]);
         }},
        {"an overflow page's length changed",
         [](std::string& bytes) {
             const std::size_t last = bytes.size() - 4096;  // an overflow page: a header's end
             bytes[last + 22] = static_cast<char>(bytes[last + 22] - 1);
         }},
    };
    // Every damage keeps to a database of at least three pages: the metadata page, a hash
    // page and an overflow page.
    constexpr std::size_t kSmallestDamaged = 3 * 4096;
    for (const auto& c : cases) {
        RpmRoot root(Format::kBerkeley);
        if (!root.skip().empty()) GTEST_SKIP() << root.skip();
        // A root that could not be made has no path: the damage would go to the machine's
        // own /var/lib/rpm.
        ASSERT_FALSE(root.path().empty()) << "the Berkeley DB root was not made";
        const std::string file = root.path() + kBerkeleyFile;
        std::string bytes = readText(file);
        ASSERT_GE(bytes.size(), kSmallestDamaged) << file << " is too short to be damaged";
        c.damage(bytes);
        writeFile(root.path(), kBerkeleyFile, bytes);
        const RootGuard guard(root.path());
        const Answer answer = invokeProductMethod(kProductVersion, 12011);
        EXPECT_TRUE(isErrorDocument(answer)) << c.name << ": " << show(answer);
        EXPECT_NE(textAt(answer.response, "error.message").find("the rpm database " + file + " could not be read: "),
                  std::string::npos)
            << c.name << ": " << show(answer);
    }
}
#else
TEST(RpmDatabase, ReadingNeedsLibrpm) {
    GTEST_SKIP() << "this build has no rpm database library (librpm, libsqlite3): its rpm reader reports every "
                    "rpm database unreadable, as the test above checks";
}
#endif

}  // namespace
