// Updates as apt computes them: Debian's version ordering against dpkg --compare-versions,
// and the pending updates of small roots (a dpkg status, package lists with their Release
// files, apt's pinning) against the real `apt list --upgradable` and `apt-get -s upgrade`
// of this machine pointed at the same root. The Debian roots' own lists are compared in
// live_debian_roots_test.cpp. Without apt or dpkg the comparisons are skipped and say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "live_test_support.h"
#include "products/deb_version.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

// Builds small dpkg and apt trees in temporary directories, invokes the product's update method
// under a RootGuard for that tree, and compares the answer with lines fixed in a case table.
// makeAptRoot turns a row of aptCases() into files. Where apt is installed, the same tree goes to
// it through aptCommand, and upgradableLines and installLines bring its output into the form of
// the answer. The files must be in place before the method is invoked. The version ordering is
// tested apart from this, with dpkg deciding each pair.
constexpr int kApt = 12042;

std::string show(const Answer& answer) { return zu_live::toUtf8(answer.response.toString()); }

// ---- Debian's version ordering ----

TEST(DebianVersions, OrderedAsDpkgOrdersThem) {
    // The pairs carry no expected result, because dpkg supplies it. They cover the rules that
    // plain text comparison gets wrong: 2.30-2 is below 2.30-10 since digit runs compare as
    // numbers, 1.0~rc1 is below 1.0 since a tilde sorts before the end of the text, 1.0 equals
    // 1.0-0, and 1:0.1 is above 2.0 since the epoch decides first.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"1.0", "1.0"},          {"1.0", "1.1"},           {"1.0-1", "1.0-2"},       {"1.0", "1.0-0"},
        {"1.0~rc1", "1.0"},      {"1.0~rc1", "1.0~rc2"},   {"1.0~~", "1.0~"},        {"1.0", "1.0+deb12u1"},
        {"1.0a", "1.0"},         {"1.0a", "1.0+"},         {"1:0.1", "2.0"},         {"0:1.0", "1.0"},
        {"2.30-2", "2.30-10"},   {"10.0p1-7", "9.2p1-2"},  {"1.2.3", "1.2.10"},      {"1.01", "1.1"},
        {"3.0.11-1~deb12u2", "3.0.11-1~deb12u1"},          {"6.1.0-18-amd64", "6.1.0-21-amd64"},
        {"1.0-1ubuntu1", "1.0-1"}, {"a", "b"},             {"1.0.", "1.0"},          {"2:1", "10:0"},
        {"1.0-1.1", "1.0-1+b1"}, {"7.88.1-10+deb12u5", "7.88.1-10+deb12u12"},
    };
    if (!haveProgram("dpkg")) GTEST_SKIP() << "dpkg is not installed to compare with";
    for (const auto& [a, b] : pairs) {
        std::string output;
        // dpkg answers through its exit status, 0 when the relation holds. The single quotes keep
        // the shell from touching characters such as the tilde, so a version added to the table
        // must not contain a single quote.
        const auto holds = [&](const char* relation) {
            return runCommand("dpkg --compare-versions '" + a + "' " + relation + " '" + b + "' 2>/dev/null", output) == 0;
        };
        // Only the sign of the result counts. Exactly one of the three relations below can be
        // true, so a dpkg run that fails for all of them breaks one expectation instead of passing
        // unnoticed.
        const int ours = zu_live::compareDebianVersions(a, b);
        EXPECT_EQ(ours < 0, holds("lt")) << a << " " << b;
        EXPECT_EQ(ours == 0, holds("eq")) << a << " " << b;
        EXPECT_EQ(ours > 0, holds("gt")) << a << " " << b;
        // The order must also hold with the arguments swapped: when a is above b, b must come out
        // below a, and for equal versions the swapped call must not be negative.
        EXPECT_EQ(zu_live::compareDebianVersions(b, a) < 0, ours > 0) << a << " " << b;
    }
}

// ---- the pending updates of small roots ----

// A repository that sources.list names, as apt keeps its lists: "deb http://SITE DIST COMP".
struct Repository {
    const char* site;  // host and path, "deb.debian.org/debian"
    // Goes unchanged into both sources.list and the list file names, so it must not contain a
    // slash; only the site has its slashes replaced.
    const char* dist;
    const char* component;
    const char* release;   // the Release file's fields
    std::string packages;  // the Packages stanzas
};

// Turns "deb.debian.org/debian" into "deb.debian.org_debian", since a slash left in the name would
// create a directory below the lists directory. Nothing but slashes is converted, so sites should
// keep to letters, digits, dots and hyphens.
std::string aptFileName(const std::string& site) {
    std::string name = site;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

struct AptCase {
    const char* name;
    std::string status;  // dpkg's status stanzas
    std::vector<Repository> repositories;
    // Pairs of a path inside the root and the file's text, written after the status, lists and
    // sources.list.
    std::vector<std::pair<std::string, std::string>> files;  // preferences, apt.conf.d
    // Compared as one text, each line ending in a newline, with "" for nothing pending. The
    // answer's packages are not sorted first, so their order is tested too.
    const char* pending;  // "NAME VERSION ARCH INSTALLED SECURITY" lines, sorted
};

// The Status line is what makes the package count as installed. The blank line at the end closes
// the stanza, which lets stanzas be joined with a plain +.
std::string installed(const std::string& name, const std::string& version, const char* architecture = "amd64") {
    return "Package: " + name + "\nStatus: install ok installed\nArchitecture: " + architecture + "\nVersion: " + version +
           "\nMaintainer: Tests <tests@example.org>\nDescription: a package\n\n";
}

// The pool file it names is never created: the apt commands used here only list or simulate, so
// nothing is fetched.
std::string listed(const std::string& name, const std::string& version, const char* architecture = "amd64") {
    return "Package: " + name + "\nVersion: " + version + "\nArchitecture: " + architecture +
           "\nMaintainer: Tests <tests@example.org>\nFilename: pool/" + name + "_" + version +
           ".deb\nSize: 1000\nDescription: a package\n\n";
}

// The versions are chosen against the lists below: curl is behind kMain, openssl and tzdata are
// level with kMain but behind kSecurity, and bash is behind only kUnstable and the backports row.
// Changing one alters the expected lines of several rows.
const std::string kStatus = installed("openssl", "3.0.11-1~deb12u1") + installed("curl", "7.88.1-10+deb12u4") +
                            installed("tzdata", "2024a-0+deb12u1", "all") + installed("bash", "5.2.15-2+b2");
// Only curl is newer here than in kStatus. vim is not installed there, so it must not appear as
// pending unless a row adds it to the status.
const std::string kMain = listed("openssl", "3.0.11-1~deb12u1") + listed("curl", "7.88.1-10+deb12u5") +
                          listed("tzdata", "2024a-0+deb12u1", "all") + listed("bash", "5.2.15-2+b2") +
                          listed("vim", "2:9.0.1378-2");
const std::string kSecurity = listed("openssl", "3.0.11-1~deb12u2") + listed("tzdata", "2024b-0+deb12u1", "all");
const std::string kUnstable = listed("bash", "5.2.37-1") + listed("curl", "8.11.1-1");
const char* const kMainRelease = "Origin: Debian\nLabel: Debian\nSuite: stable\nVersion: 12.8\nCodename: bookworm\n"
                                 "Date: Sat, 09 Nov 2024 10:24:23 UTC\nArchitectures: amd64\nComponents: main\n";
// The label and the "-security" suite are what installLines recognises in apt's output. The date
// is later than that of kMainRelease, which the test of the lists' dates relies on.
const char* const kSecurityRelease = "Origin: Debian\nLabel: Debian-Security\nSuite: stable-security\nVersion: 12\n"
                                     "Codename: bookworm-security\nDate: Mon, 11 Nov 2024 09:31:52 UTC\n"
                                     "Architectures: amd64\nComponents: main\n";
// Suite and codename differ on purpose: one pin selects this release by a=unstable, another by
// n=sid.
const char* const kUnstableRelease = "Origin: Debian\nLabel: Debian\nSuite: unstable\nCodename: sid\n"
                                     "Date: Mon, 11 Nov 2024 08:10:00 UTC\nArchitectures: amd64\nComponents: main\n";
// These two flags together give the archive priority 100 instead of 500: it does not replace a
// version from stable, yet it upgrades a package that already came from it.
const char* const kBackportsRelease = "Origin: Debian Backports\nLabel: Debian Backports\nSuite: stable-backports\n"
                                      "Codename: bookworm-backports\nNotAutomatic: yes\nButAutomaticUpgrades: yes\n"
                                      "Date: Mon, 11 Nov 2024 08:10:00 UTC\nArchitectures: amd64\nComponents: main\n";

// The Packages text stays empty in these constants, and each row fills it in through with().
const Repository kMainRepository{"deb.debian.org/debian", "bookworm", "main", kMainRelease, ""};
const Repository kSecurityRepository{"security.debian.org/debian-security", "bookworm-security", "main", kSecurityRelease,
                                     ""};
const Repository kUnstableRepository{"deb.debian.org/debian", "sid", "main", kUnstableRelease, ""};
const Repository kBackportsRepository{"deb.debian.org/debian", "bookworm-backports", "main", kBackportsRelease, ""};

// Takes the repository by value, so the shared constant keeps its empty Packages text for the
// other rows.
Repository with(Repository repository, const std::string& packages) {
    repository.packages = packages;
    return repository;
}

// In the row with three pins, openssl stays at its installed version through priority 1001. The
// cur* pin names the security origin, which lists no curl, so it matches nothing and 8.11.1-1 wins
// among versions of priority 500. The /^ba/ pin gives sid's bash -1, which rules it out. In the
// backports row vim moves up at priority 100 because stable's version is older than the installed
// one, while bash stays, since stable offers the installed version at 500.
std::vector<AptCase> aptCases() {
    // The main and security row must stay first, with its repositories in this order: the test of
    // the lists' dates takes row 0 and expects list 0 to be the main one and list 1 the security
    // one.
    return {
        {"main and security", kStatus, {with(kMainRepository, kMain), with(kSecurityRepository, kSecurity)}, {},
         "curl 7.88.1-10+deb12u5 amd64 7.88.1-10+deb12u4 false\nopenssl 3.0.11-1~deb12u2 amd64 3.0.11-1~deb12u1 true\n"
         "tzdata 2024b-0+deb12u1 all 2024a-0+deb12u1 true\n"},
        {"unstable beside stable, both at 500", kStatus,
         {with(kMainRepository, kMain), with(kUnstableRepository, kUnstable)}, {},
         "bash 5.2.37-1 amd64 5.2.15-2+b2 false\ncurl 8.11.1-1 amd64 7.88.1-10+deb12u4 false\n"},
        {"unstable pinned below stable", kStatus,
         {with(kMainRepository, kMain), with(kUnstableRepository, kUnstable)},
         {{"/etc/apt/preferences.d/unstable", "Package: *\nPin: release a=unstable\nPin-Priority: 50\n"}},
         "curl 7.88.1-10+deb12u5 amd64 7.88.1-10+deb12u4 false\n"},
        {"the default release", kStatus, {with(kMainRepository, kMain), with(kUnstableRepository, kUnstable)},
         {{"/etc/apt/apt.conf.d/90default", "APT::Default-Release \"bookworm\";\n"}},
         "curl 7.88.1-10+deb12u5 amd64 7.88.1-10+deb12u4 false\n"},
        {"one package pinned to its version, one by origin, one by a glob", kStatus,
         {with(kMainRepository, kMain), with(kSecurityRepository, kSecurity), with(kUnstableRepository, kUnstable)},
         {{"/etc/apt/preferences",
           "Package: openssl\nPin: version 3.0.11-1~deb12u1\nPin-Priority: 1001\n\n"
           "Explanation: curl from wherever security says\nPackage: cur*\nPin: origin \"security.debian.org\"\n"
           "Pin-Priority: 600\n\nPackage: /^ba/\nPin: release n=sid\nPin-Priority: -1\n"}},
         "curl 8.11.1-1 amd64 7.88.1-10+deb12u4 false\ntzdata 2024b-0+deb12u1 all 2024a-0+deb12u1 true\n"},
        {"backports: not automatic, but automatic upgrades", kStatus + installed("vim", "2:9.1.0016-1~bpo12+1"),
         {with(kMainRepository, kMain),
          with(kBackportsRepository, listed("vim", "2:9.1.0496-1~bpo12+1") + listed("bash", "5.2.37-1~bpo12+1"))},
         {},
         "curl 7.88.1-10+deb12u5 amd64 7.88.1-10+deb12u4 false\nvim 2:9.1.0496-1~bpo12+1 amd64 2:9.1.0016-1~bpo12+1 false\n"},
        // apt-get upgrade downgrades it; apt list --upgradable does not list it.
        {"a downgrade by a pin of 1001 is no pending update, a file apt passes over pins nothing", kStatus,
         {with(kMainRepository, kMain + listed("curl", "7.88.1-10+deb12u1"))},
         {{"/etc/apt/preferences.d/old-curl.pref", "Package: curl\nPin: version 7.88.1-10+deb12u1*\nPin-Priority: 1001\n"},
          {"/etc/apt/preferences.d/ignored.bak", "Package: *\nPin: release a=stable\nPin-Priority: -10\n"}},
         ""},
    };
}

// apt of this machine pointed at the root: its own configuration first names the root
// as Dir, so that apt reads the root's apt.conf.d, preferences and lists; no cache file is
// written.
std::string aptCommand(const std::string& root, const std::string& work, const std::string& command) {
    // The architecture is fixed so that a machine of another kind still reads the binary-amd64
    // lists. The file goes into the work directory, which leaves the root with nothing but the
    // row's own files.
    writeFile(work, "/apt.conf",
              "Dir \"" + root + "/\";\nDir::State::status \"" + root + "/var/lib/dpkg/status\";\n"
              "Dir::Cache::pkgcache \"\";\nDir::Cache::srcpkgcache \"\";\nAPT::Architecture \"amd64\";\n"
              "APT::Architectures { \"amd64\"; };\nDebug::NoLocking \"true\";\n");
    return "APT_CONFIG='" + work + "/apt.conf' " + command + " 2>/dev/null";
}

// "NAME VERSION ARCH INSTALLED" of apt list --upgradable's "NAME/SUITES VERSION ARCH
// [upgradable from: INSTALLED]".
std::vector<std::string> upgradableLines(const std::string& output) {
    std::vector<std::string> lines;
    for (const auto& line : zu_live::splitLines(output)) {
        const std::vector<std::string> words = zu_live::splitFields(line);
        // An entry splits into six words, the last being the installed version with its bracket.
        // Headings and other lines lack the bracketed phrase and are passed over.
        if (words.size() < 6 || line.find("[upgradable from: ") == std::string::npos) continue;
        std::string from = words[5];
        if (!from.empty() && from.back() == ']') from.pop_back();
        // "curl/stable 7.88.1-10+deb12u5 amd64 [upgradable from: 7.88.1-10+deb12u4]" becomes "curl
        // 7.88.1-10+deb12u5 amd64 7.88.1-10+deb12u4".
        lines.push_back(words[0].substr(0, words[0].find('/')) + " " + words[1] + " " + words[2] + " " + from);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// "NAME VERSION SECURITY" of apt-get -s upgrade's "Inst NAME [OLD] (NEW LABEL:VERSION/SUITES [ARCH])".
std::vector<std::string> installLines(const std::string& output) {
    std::vector<std::string> lines;
    for (const auto& line : zu_live::splitLines(output)) {
        const std::vector<std::string> words = zu_live::splitFields(line);
        // The simulation also prints Conf lines for the same packages; counting them would list
        // each one twice. Five words are needed because words[4] is read below.
        if (words.size() < 5 || words[0] != "Inst") continue;
        // Only the first word of the release is looked at. A label with a blank, such as "Debian
        // Backports", is cut to "Debian", which still counts as no security release.
        const std::string release = words[4];
        const bool security = release.rfind("Debian-Security:", 0) == 0 ||
                              release.find("-security") != std::string::npos;
        // substr(1) drops the bracket that opens "(NEW".
        lines.push_back(words[1] + " " + words[3].substr(1) + (security ? " true" : " false"));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

void makeAptRoot(const std::string& root, const AptCase& c) {
    writeFile(root, "/var/lib/dpkg/status", c.status);
    std::string sources;
    for (const auto& repository : c.repositories) {
        sources += std::string("deb http://") + repository.site + " " + repository.dist + " " + repository.component + "\n";
        // For the main repository this gives
        // "/var/lib/apt/lists/deb.debian.org_debian_dists_bookworm". The dist keeps stable, sid
        // and backports apart, as they share one site.
        const std::string stem = "/var/lib/apt/lists/" + aptFileName(repository.site) + "_dists_" + repository.dist;
        writeFile(root, stem + "_Release", repository.release);
        writeFile(root, stem + "_" + repository.component + "_binary-amd64_Packages", repository.packages);
    }
    writeFile(root, "/etc/apt/sources.list", sources);
    for (const auto& [path, text] : c.files) writeFile(root, path, text);
}

TEST(AptUpdates, PendingAsAptComputesThem) {
    for (const auto& c : aptCases()) {
        TempDir root;
        makeAptRoot(root.path(), c);
        // Declared after the TempDir, so it is destroyed first, while the directory still exists.
        RootGuard guard(root.path());
        const Answer answer = invokeProductMethod(1011, kApt);
        // A failure here leaves the whole test, not just this row, as nothing below means anything
        // without an answer.
        ASSERT_EQ(answer.code, 0) << c.name << ": " << show(answer);
        const ZuJson packages = valueAt(answer.response, "result.packages");
        // The packages are written in three forms: all five fields for the fixed expectation,
        // without the security flag for apt list, and without architecture and installed version
        // for the simulated upgrade.
        std::string ours;
        std::vector<std::string> upgradable;
        std::vector<std::string> installs;
        std::int64_t security = 0;
        for (std::size_t i = 0; i < packages.size(); ++i) {
            const auto text = [&](const char* name) { return textAt(packages[i], name); };
            // Only a true boolean counts, so a security member of another kind is taken as false.
            const bool isSecurity = valueAt(packages[i], "security") == ZuJson(true);
            security += isSecurity ? 1 : 0;
            ours += text("name") + " " + text("candidate") + " " + text("architecture") + " " + text("installed") +
                    (isSecurity ? " true\n" : " false\n");
            upgradable.push_back(text("name") + " " + text("candidate") + " " + text("architecture") + " " + text("installed"));
            installs.push_back(text("name") + " " + text("candidate") + (isSecurity ? " true" : " false"));
        }
        EXPECT_EQ(ours, c.pending) << c.name << ": " << show(answer);
        // The simulated upgrade also carries out downgrades forced by a pin, so they join installs
        // here, but neither upgradable nor the pending count below.
        const ZuJson downgrades = valueAt(answer.response, "result.downgrades");
        for (std::size_t i = 0; i < downgrades.size(); ++i) {
            installs.push_back(textAt(downgrades[i], "name") + " " + textAt(downgrades[i], "candidate") + " false");
        }
        EXPECT_EQ(valueAt(answer.response, "result.pending"), ZuJson(static_cast<int>(packages.size())));
        EXPECT_EQ(valueAt(answer.response, "result.security_pending").toInt64(), security);
        // Skips only the comparison with apt. The fixed expectations are still checked for every
        // row, which is why the skip itself waits until after the loop.
        if (!haveProgram("apt") || !haveProgram("apt-get")) continue;
        TempDir work;
        std::string output;
        runCommand(aptCommand(root.path(), work.path(), "apt list --upgradable"), output);
        EXPECT_EQ(upgradableLines(output), upgradable) << c.name << ": " << output;
        runCommand(aptCommand(root.path(), work.path(), "apt-get -s upgrade"), output);
        // Downgrades were appended behind the upgrades, while installLines returns sorted lines.
        std::sort(installs.begin(), installs.end());
        EXPECT_EQ(installLines(output), installs) << c.name << ": " << output;
    }
    if (!haveProgram("apt") || !haveProgram("apt-get")) GTEST_SKIP() << "apt is not installed to compare with";
}

// Lists that cannot be read make the pending updates unknown, never none; the rest of the
// answer stays.
TEST(AptUpdates, ListsThatCannotBeReadMakeThePendingUpdatesUnknown) {
    const struct {
        const char* name;
        const char* file;  // written into the lists directory, or nullptr for none at all
        const char* unknown;
    } cases[] = {
        {"no lists at all", nullptr, ": apt has not fetched them (apt-get update)"},
        {"a compressed list", "deb.debian.org_debian_dists_bookworm_main_binary-amd64_Packages.lz4",
         "compressed, which this reader does not read"},
    };
    for (const auto& c : cases) {
        TempDir root;
        writeFile(root.path(), "/var/lib/dpkg/status", kStatus);
        // Creates the lists directory with nothing but its partial subdirectory, so the first case
        // is a directory without lists, not an absent directory.
        writeFile(root.path(), "/var/lib/apt/lists/partial/.keep", "");
        if (c.file != nullptr) writeFile(root.path(), std::string("/var/lib/apt/lists/") + c.file, "\x04\x22\x4d\x18");
        RootGuard guard(root.path());
        const Answer answer = invokeProductMethod(1011, kApt);
        ASSERT_EQ(answer.code, 0) << show(answer);
        EXPECT_EQ(valueAt(answer.response, "result.pending"), ZuJson()) << c.name;
        EXPECT_EQ(valueAt(answer.response, "result.security_pending"), ZuJson()) << c.name;
        EXPECT_NE(textAt(answer.response, "result.unknown").find(c.unknown), std::string::npos) << c.name << show(answer);
    }
}

// The lists' dates and age from their Release files, and apt's own record of its last
// successful update.
TEST(AptUpdates, TheListsDatesAndTheLastUpdate) {
    TempDir root;
    makeAptRoot(root.path(), aptCases()[0]);
    // The stamp is empty, so the time of the last update cannot come from its text.
    writeFile(root.path(), "/var/lib/apt/periodic/update-success-stamp", "");
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(1011, kApt);
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.lists.0.date"), ZuJson(L"2024-11-09T10:24:23Z")) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.lists.0.security"), ZuJson(false));
    EXPECT_EQ(valueAt(answer.response, "result.lists.1.security"), ZuJson(true));
    // The later of the two Release dates, here the security one, and not that of the first list.
    EXPECT_EQ(valueAt(answer.response, "result.lists_date"), ZuJson(L"2024-11-11T09:31:52Z"));
    // The age grows with the machine's clock, so only its lower bound can be fixed.
    EXPECT_GE(valueAt(answer.response, "result.lists_age_days").toInt64(), 0);
    EXPECT_FALSE(textAt(answer.response, "result.last_update").empty());
}

}  // namespace
