// Roots that a real machine makes large, or that someone makes hostile, where the readers
// used to see nothing and say nothing, or to fill the memory: each case is answered whole,
// or says which file it could not read and why. Each runs in a child whose address space
// is bounded (a blow-up fails it) and that an alarm ends should it hang; no case is timed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "live_test_support.h"
#include "zu/zu_api.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

// Drives a table of cases, kCases, through one parameterised test. Each case names a function that
// alters a fixture root, a method and signature to call, and the code and texts expected back. The
// test alters the root, puts a RootGuard on it and only then calls boundedCall, because the forked
// child works with whatever state it inherits at that moment. The child sends its answer back
// through a pipe as one string, the code, a space and the JSON, so the test checks the code as a
// prefix and the texts as substrings.
constexpr int kClamAv = 12001;
constexpr int kUnattendedUpgrades = 12009;
constexpr int kUfw = 12002;
constexpr int kDetection = 0;
constexpr int kVersion = 100;
constexpr int kInstallLocation = 101;
constexpr int kEnabledState = 105;
constexpr int kDefinitions = 1001;
constexpr int kUpdateSettings = 1011;
// What a case may take beyond what the test program holds when it starts it.
constexpr rlim_t kSpareAddressSpace = rlim_t{384} << 20;
// Nothing handles SIGALRM here, so its default action kills the child, and boundedCall then
// reports a "died: status ..." text that matches no expected code.
constexpr unsigned kAlarmSeconds = 60;

// Must equal the Version in the fixture's ClamAV stanza: one case expects it in the answer, and
// another searches the status file for it in order to replace it.
constexpr const char* kClamAvVersion = "0.103.11+dfsg-0ubuntu0.22.04.1";
constexpr const char* kStatus = "/var/lib/dpkg/status";

// The size of this process's address space, from /proc/self/statm (pages).
rlim_t addressSpace() {
    // The first field of statm is the total program size in pages, so 1000 pages of 4096 bytes
    // give 4096000 bytes, the same measure that RLIMIT_AS limits.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// The call's code and answer text, from a child bounded in address space and time:
// "died: ..." when it did not end by itself.
std::string boundedCall(int method, int signature) {
    // The signature plays no part when the method is kDetection, which is why those cases pass 0.
    int ends[2];
    if (pipe(ends) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        // Measured in the child after the fork, so that what it inherited from the test program
        // does not eat into the 384 MiB a case may add.
        const rlimit bound{addressSpace() + kSpareAddressSpace, addressSpace() + kSpareAddressSpace};
        setrlimit(RLIMIT_AS, &bound);
        alarm(kAlarmSeconds);
        const Answer answer =
            method == kDetection
                ? invoke(parseJson("{\"method\":0,\"category\":0,\"add_product_methods\":false}"))
                : invokeProductMethod(method, signature);
        const std::string text = std::to_string(answer.code) + " " + zu_live::toUtf8(answer.response.toString());
        // A pipe may take only part of a long answer at once, so the loop goes on from the bytes
        // already written. A failed write exits with 1, which the parent reports as a death and
        // not as a shortened answer.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t wrote = write(ends[1], text.data() + done, text.size() - done);
            if (wrote <= 0) _exit(1);
            done += static_cast<std::size_t>(wrote);
        }
        // _exit skips the exit handlers, static destructors and stdio flushing that the child
        // inherited from the test program and that belong to the parent.
        _exit(0);
    }
    // The parent has to drop its own copy of the write end, or read would never return 0 and the
    // loop below would wait forever after the child ended.
    close(ends[1]);
    std::string text;
    char buffer[65536];
    // Reads to the end before waitpid: an answer larger than the pipe's capacity would otherwise
    // block the child in write while the parent waited for it to exit.
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    int status = 0;
    // A failed fork also comes this way: with no writer left the loop ends at once, and the
    // negative pid gives "died: no child".
    if (child < 0 || waitpid(child, &status, 0) != child) return "died: no child";
    // Catches both a death by signal, such as the alarm or an abort when memory runs out, and an
    // exit code other than 0. The number is the raw wait status, so an exit code of 1 shows as
    // 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "died: status " + std::to_string(status);
    return text;
}

void writeBig(const std::string& path, const std::function<void(std::ofstream&)>& fill) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    fill(out);
}

// The fixture's status with stanzas of other packages before its own, to past 70 MB.
void makeLargeStatus(const std::string& root) {
    // Has to be read before writeBig opens the same path, since opening truncates it.
    const std::string own = readText(root + kStatus);
    writeBig(root + kStatus, [&own](std::ofstream& out) {
        const std::string description(200, 'x');
        // The size is checked before each stanza, so the filler ends at or just past 73400320
        // bytes (70 << 20). The fixture's own stanzas follow, so a reader that stops early misses
        // ClamAV.
        for (int n = 0; out.tellp() < (std::streamoff{70} << 20); ++n) {
            out << "Package: filler" << n << "\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1.0-" << n
                << "\nDescription: filler\n " << description << "\n " << description << "\n\n";
        }
        out << own;
    });
}

// The old file goes first because mkfifo fails on a path that exists. Nothing ever opens the FIFO
// for writing, so a plain blocking open for reading would hang until the alarm.
void replaceWithFifo(const std::string& path) {
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
}

// The entries are only listed, not created on disk. Each run of 1000 shares a directory: with
// 120000 entries the first is d0/file0 and the last d119/file119999, the two that the case looks
// for.
void makeFileList(const std::string& root, std::size_t entries) {
    writeBig(root + "/var/lib/dpkg/info/clamav.list", [entries](std::ofstream& out) {
        out << "/.\n/usr\n/usr/share\n/usr/share/clamav\n";
        for (std::size_t n = 0; n < entries; ++n) out << "/usr/share/clamav/d" << n / 1000 << "/file" << n << "\n";
    });
}

// The name 50case is fixed because the cases include this file by that path and expect it in apt's
// messages, as in "50case:1:".
void makeAptFile(const std::string& root, const std::string& text) {
    writeFile(root, "/etc/apt/apt.conf.d/50case", text);
}

std::string repeated(const std::string& text, std::size_t times) {
    std::string all;
    for (std::size_t n = 0; n < times; ++n) all += text;
    return all;
}

// One more entry than a listing's bound in ClamAV's database directory; apt.conf.d is a
// link to it, so that both readers meet it.
void makeCrowdedDirectory(const std::string& root) {
    const std::string directory = root + "/var/lib/clamav";
    std::filesystem::create_directories(directory);
    // Counting from 0 through 65536 makes 65537 files, one past the bound. Each descriptor is
    // closed at once, so the loop does not run into the limit on open files.
    for (int n = 0; n <= 65536; ++n) {
        const int fd = open((directory + "/f" + std::to_string(n) + ".cvd").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        close(fd);
    }
    // The directory has to be gone before a link can take its name. The link's target is relative,
    // so from etc/apt it leads to var/lib/clamav of the same root and not to the host's.
    std::filesystem::remove_all(root + "/etc/apt/apt.conf.d");
    makeLink(root, "/etc/apt/apt.conf.d", "../../var/lib/clamav");
}

// multi-user.target.wants past the listing's bound: the fixture's own links stay (ufw's,
// which enables it), among links to units no one asks about.
void makeCrowdedWants(const std::string& root) {
    const std::string directory = root + "/etc/systemd/system/multi-user.target.wants";
    std::filesystem::create_directories(directory);
    for (int n = 0; n <= 65536; ++n) {
        // symlink does not ask for its target to exist, so all 65537 links can name one unit; only
        // their own names have to differ.
        ASSERT_EQ(symlink("/lib/systemd/system/x.service", (directory + "/x" + std::to_string(n) + ".service").c_str()), 0)
            << std::strerror(errno);
    }
}

struct BlindCase {
    const char* name;
    std::function<void(const std::string& root)> make;
    int method;
    int signature;
    int code;
    std::vector<std::string> says;  // texts the answer holds; ROOT stands for the root
};

// googletest finds this by argument-dependent lookup, so it has to stay in BlindCase's namespace;
// without it a failure would show the struct's raw bytes.
void PrintTo(const BlindCase& testCase, std::ostream* out) { *out << testCase.name; }

// Code 0 with a text about what went wrong means the call succeeded and reports the trouble inside
// its answer; ZU_API_E_UNAVAILABLE means the call as a whole could not tell.
const BlindCase kCases[] = {
    {"a 70 MB status, ClamAV's stanza last: detection finds it",
     makeLargeStatus, kDetection, 0, 0, {"\"sig_name\":\"ClamAV\"", "\"packages\":[\"clamav\",\"clamav-freshclam\"]"}},
    {"a 70 MB status, ClamAV's stanza last: its version", makeLargeStatus, kVersion, kClamAv, 0,
     {std::string("\"version\":\"") + kClamAvVersion + "\""}},
    {"the status a FIFO: detection cannot tell",
     [](const std::string& root) { replaceWithFifo(root + kStatus); }, kDetection, 0, ZU_API_E_UNAVAILABLE,
     {"the dpkg status file ROOT/var/lib/dpkg/status could not be read: it is a FIFO, not a regular file"}},
    {"the status a FIFO: nor can the version",
     [](const std::string& root) { replaceWithFifo(root + kStatus); }, kVersion, kClamAv, ZU_API_E_UNAVAILABLE,
     {"the version of ClamAV could not be told: the dpkg status file ROOT/var/lib/dpkg/status could not be read: "
      "it is a FIFO"}},
    {"the status a directory",
     [](const std::string& root) {
         std::filesystem::remove(root + kStatus);
         std::filesystem::create_directory(root + kStatus);
     },
     kDetection, 0, ZU_API_E_UNAVAILABLE, {"could not be read: it is a directory, not a regular file"}},
    {"a wanted package's Version line too long to keep: never taken as missing",
     [](const std::string& root) {
         std::string status = readText(root + kStatus);
         const std::string version = std::string("Version: ") + kClamAvVersion;
         // 2u << 20 is 2097152 digits, twice the 1048576 bytes named in the expected message. That
         // message is split in two below so that the line number between the parts is left open.
         status.replace(status.find(version), version.size(), "Version: " + std::string(2u << 20, '1'));
         writeFile(root, kStatus, status);
     },
     kDetection, 0, ZU_API_E_UNAVAILABLE,
     {"the dpkg status file ROOT/var/lib/dpkg/status could not be read: line ", " is longer than 1048576 bytes"}},
    {"no status at all: no dpkg packages, ClamAV found by its executables",
     [](const std::string& root) { std::filesystem::remove(root + kStatus); }, kVersion, kClamAv, ZU_API_E_UNAVAILABLE,
     {"no package of ClamAV is installed per the package database under ROOT\""}},
    {"a file list of 5 MiB, answered whole", [](const std::string& root) { makeFileList(root, 120000); },
     kInstallLocation, kClamAv, 0, {"\"/usr/share/clamav/d0/file0\"", "\"/usr/share/clamav/d119/file119999\""}},
    {"a file list that is a FIFO: that package's files cannot be told",
     [](const std::string& root) { replaceWithFifo(root + "/var/lib/dpkg/info/clamav.list"); }, kInstallLocation,
     kClamAv, 0,
     {"{\"name\":\"clamav\",\"files\":null,\"unknown\":\"the dpkg file list ROOT/var/lib/dpkg/info/clamav.list could "
      "not be read: it is a FIFO, not a regular file\"}"}},
    {"apt: a file that includes itself four times ends as apt ends",
     [](const std::string& root) { makeAptFile(root, repeated("#include etc/apt/apt.conf.d/50case;\n", 4)); },
     kUpdateSettings, kUnattendedUpgrades, 0,
     {"\"automatic\":false", "50case:1: too many nested includes", "50case:1: included from here"}},
    {"apt: the same eight times",
     [](const std::string& root) { makeAptFile(root, repeated("#include etc/apt/apt.conf.d/50case;\n", 8)); },
     kUpdateSettings, kUnattendedUpgrades, 0, {"\"automatic\":false", "50case:1: too many nested includes"}},
    {"apt: 16 000 nested blocks",
     [](const std::string& root) { makeAptFile(root, repeated("a{", 16000) + "x \"1\";" + repeated("};", 16000) + "\n"); },
     kUpdateSettings, kUnattendedUpgrades, ZU_API_E_UNAVAILABLE,
     {"apt's configuration below ROOT could not be read: /etc/apt/apt.conf.d/50case:1: blocks are nested more than "
      "1024 deep"}},
    {"apt: a 400 KB quoted value full of comment marks",
     [](const std::string& root) { makeAptFile(root, "Zu::Quote \"" + std::string(400000, '#') + "\";\n"); },
     kUpdateSettings, kUnattendedUpgrades, 0, {"\"automatic\":true"}},
    {"a listing past its bound: ClamAV's databases", makeCrowdedDirectory, kDefinitions, kClamAv,
     ZU_API_E_UNAVAILABLE, {"ROOT/var/lib/clamav could not be listed: it has more than 65536 entries"}},
    {"a listing past its bound: apt.conf.d", makeCrowdedDirectory, kUpdateSettings, kUnattendedUpgrades,
     ZU_API_E_UNAVAILABLE,
     {"apt's configuration below ROOT could not be read: ROOT/etc/apt/apt.conf.d could not be listed: it has more "
      "than 65536 entries"}},
    // A unit's links in a directory past the bound are looked at by the names it installs.
    {"a listing past its bound: a .wants directory holding a unit's link", makeCrowdedWants, kEnabledState, kUfw, 0,
     {"\"enabled\":true", "\"state\":\"enabled\""}},
    {"a listing past its bound: a .wants directory without a unit's link", makeCrowdedWants, kEnabledState, kClamAv,
     0, {"\"enabled\":false", "\"unit\":\"clamav-freshclam.service\",\"state\":\"disabled\""}},
};

std::string withRoot(std::string text, const std::string& root) {
    // The search resumes after the inserted path, so a root whose own path contains "ROOT" is not
    // replaced again without end. With the root /tmp/a, "ROOT/var" becomes "/tmp/a/var".
    for (std::size_t at = text.find("ROOT"); at != std::string::npos; at = text.find("ROOT", at + root.size())) {
        text.replace(at, 4, root);
    }
    return text;
}

class BlindTest : public ::testing::TestWithParam<BlindCase> {};

TEST_P(BlindTest, IsAnsweredWholeOrSaid) {
    const BlindCase& testCase = GetParam();
    FixtureRoot fixture("ubuntu-laptop");
    testCase.make(fixture.path());
    // An ASSERT inside a make function returns only from that function, so without this check the
    // call would run on a half-made root.
    if (HasFatalFailure()) return;
    const RootGuard guard(fixture.path());
    const std::string answer = boundedCall(testCase.method, testCase.signature);
    // rfind with position 0 tests only the start of the string. The space after the code keeps an
    // expected 1 from matching 12, and a "died: ..." text fails here too. The message is cut to
    // 2000 characters because an answer can run to megabytes.
    ASSERT_EQ(answer.rfind(std::to_string(testCase.code) + " ", 0), 0u) << answer.substr(0, 2000);
    for (const auto& text : testCase.says) {
        EXPECT_NE(answer.find(withRoot(text, fixture.path())), std::string::npos)
            << withRoot(text, fixture.path()) << "\nin " << answer.substr(0, 2000);
    }
}

// Test names may hold only letters, digits and underscores, so the sentences in name cannot serve.
// The index follows the order of kCases, so a case inserted in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(Cases, BlindTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BlindCase>& param) { return "case" + std::to_string(param.index); });

}  // namespace
