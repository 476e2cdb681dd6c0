// Roots that someone else controls: FIFOs, devices, sockets and huge files where the
// readers expect files; links and directories that change while requests run; includes
// that loop or multiply. Every request must be answered at once (a hang shows as the
// test's time-out), and nothing outside the root may reach an answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "live_test_support.h"
#include "zu/zu_api.h"
#include "zu_live_root.h"

using namespace zu_live_test;

namespace {

constexpr int kDetection = 0;
constexpr int kClamAv = 12001;
constexpr int kUfw = 12002;
constexpr int kAppArmor = 12005;
constexpr int kUnattendedUpgrades = 12009;
constexpr int kCryptsetup = 12010;
constexpr int kOpenSsh = 12011;
constexpr int kFail2ban = 12008;
constexpr int kSophos = 12018;
constexpr int kWazuh = 12025;
constexpr int kOssec = 12026;
constexpr int kApt = 12042;
constexpr int kKernel = 12043;
constexpr int kTimesyncd = 12044;

struct Call {
    int method;
    int signature;  // 0: a system method
};

Answer call(const Call& c) { return c.signature == 0 ? invokeMethod(c.method) : invokeProductMethod(c.method, c.signature); }

// A place where a reader opens a file, and the calls that read it.
struct Place {
    const char* fixture;
    const char* path;
    std::vector<Call> calls;
};

const Place kPlaces[] = {
    {"debian-agents", "/etc/os-release", {{1, 0}}},
    {"debian-kvm", "/usr/lib/os-release", {{1, 0}}},
    {"debian-kvm", "/proc/sys/kernel/arch", {{1, 0}}},
    {"debian-kvm", "/sys/class/dmi/id/chassis_type", {{1, 0}}},
    {"debian-kvm", "/sys/class/dmi/id/product_name", {{30006, 0}}},
    {"debian-kvm", "/etc/machine-id", {{4, 0}}},
    {"debian-kvm", "/etc/passwd", {{6, 0}}},
    {"debian-kvm", "/etc/group", {{6, 0}}},
    {"debian-kvm", "/etc/hostname", {{6, 0}}},
    {"debian-kvm", "/etc/hosts", {{6, 0}}},
    {"debian-kvm", "/var/lib/dpkg/status", {{kDetection, 0}, {100, kOpenSsh}}},
    {"debian-kvm", "/var/lib/dpkg/info/openssh-server.list", {{101, kOpenSsh}}},
    {"alpine-container", "/lib/apk/db/installed", {{kDetection, 0}}},
    {"debian-kvm", "/proc/412/comm", {{104, kOpenSsh}}},
    {"debian-kvm", "/lib/systemd/system/ssh.service", {{105, kOpenSsh}, {1008, kOpenSsh}}},
    {"debian-kvm", "/etc/systemd/system/ssh.service.d/override.conf", {{105, kOpenSsh}}},
    {"debian-kvm", "/etc/ssh/sshd_config", {{1022, kOpenSsh}, {1009, kOpenSsh}}},
    {"debian-kvm", "/etc/ssh/sshd_config.d/10-port.conf", {{1022, kOpenSsh}}},
    {"debian-kvm", "/var/log/fail2ban.log", {{1013, kFail2ban}, {1010, kFail2ban}}},
    {"rhel-agents", "/opt/sophos-spl/base/VERSION.ini", {{100, kSophos}}},
    {"rhel-agents", "/var/ossec/etc/ossec-init.conf", {{100, kOssec}}},
    {"debian-agents", "/var/ossec/var/run/wazuh-agentd.state", {{1000, kWazuh}}},
    {"debian-kvm", "/proc/1/environ", {{30006, 0}}},
    {"debian-kvm", "/run/systemd/container", {{30006, 0}}},
    {"ubuntu-laptop", "/var/lib/clamav/main.cvd", {{1001, kClamAv}}},
    {"ubuntu-laptop", "/var/log/clamav/clamav.log", {{1003, kClamAv}}},
    {"ubuntu-laptop", "/etc/clamav/freshclam.conf", {{1011, kClamAv}}},
    {"ubuntu-laptop", "/etc/ufw/ufw.conf", {{1004, kUfw}}},
    {"ubuntu-laptop", "/etc/ufw/user.rules", {{1007, kUfw}}},
    {"ubuntu-laptop", "/etc/crypttab", {{1012, kCryptsetup}}},
    {"ubuntu-laptop", "/etc/apt/apt.conf.d/20auto-upgrades", {{1011, kUnattendedUpgrades}}},
    {"ubuntu-laptop", "/etc/apparmor.d/usr.sbin.cupsd", {{1017, kAppArmor}}},
    {"ubuntu-laptop", "/etc/default/grub", {{1017, kAppArmor}}},
    {"ubuntu-laptop", "/var/log/unattended-upgrades/unattended-upgrades.log", {{1011, kUnattendedUpgrades}}},
    {"debian-kvm", "/var/lib/apt/lists/deb.debian.org_debian_dists_bookworm_main_binary-amd64_Packages", {{1011, kApt}}},
    {"debian-kvm", "/var/lib/apt/lists/deb.debian.org_debian_dists_bookworm_InRelease", {{1011, kApt}}},
    {"debian-kvm", "/etc/apt/preferences", {{1011, kApt}}},
    {"debian-kvm", "/run/reboot-required.pkgs", {{1011, kKernel}}},
    {"debian-kvm", "/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c", {{1017, kKernel}}},
    {"debian-kvm", "/etc/systemd/timesyncd.conf", {{2000, kTimesyncd}}},
};

enum class Kind { kFifo, kSocket, kCharacterDevice, kBlockDevice, kHugeFile, kLinkToKmsg };

struct KindCase {
    Kind kind;
    const char* name;
    bool needsRoot;
};

void PrintTo(const KindCase& kind, std::ostream* out) { *out << kind.name; }

const KindCase kKinds[] = {
    {Kind::kFifo, "fifo", false},
    {Kind::kSocket, "socket", false},
    {Kind::kCharacterDevice, "character_device", true},
    {Kind::kBlockDevice, "block_device", true},
    {Kind::kHugeFile, "huge_file", false},
    {Kind::kLinkToKmsg, "link_to_kmsg", true},
};

// A bound socket, moved to its place (a socket's own path is limited to 107 bytes).
void makeSocket(const std::string& path) {
    TempDir scratch;
    const std::string temporary = scratch.path() + "/s";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(temporary.size(), sizeof address.sun_path);
    std::copy(temporary.begin(), temporary.end(), address.sun_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
    ASSERT_EQ(rename(temporary.c_str(), path.c_str()), 0);
}

void makeSpecial(const std::string& root, const std::string& path, Kind kind) {
    const std::string host = root + path;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::filesystem::remove(host);
    switch (kind) {
    case Kind::kFifo: ASSERT_EQ(mkfifo(host.c_str(), 0644), 0); break;
    case Kind::kSocket: makeSocket(host); break;
    // /dev/tty: opening it blocking, without O_NOCTTY, can wait or take a terminal.
    case Kind::kCharacterDevice: ASSERT_EQ(mknod(host.c_str(), S_IFCHR | 0644, makedev(5, 0)), 0); break;
    // /dev/loop0
    case Kind::kBlockDevice: ASSERT_EQ(mknod(host.c_str(), S_IFBLK | 0644, makedev(7, 0)), 0); break;
    case Kind::kHugeFile: {
        const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t{8} << 30), 0);  // 8 GiB, sparse
        close(fd);
        break;
    }
    case Kind::kLinkToKmsg:
        // The link resolves inside the root, to the root's own /dev/kmsg: a device whose
        // reads wait for the next kernel message.
        std::filesystem::create_directories(root + "/dev");
        ASSERT_EQ(mknod((root + "/dev/kmsg").c_str(), S_IFCHR | 0644, makedev(1, 11)), 0);
        makeLink(root, path, "/dev/kmsg");
        break;
    }
}

class SpecialFileTest : public ::testing::TestWithParam<KindCase> {};

// Every place with every kind: each call answers (a hang would stop the test until its
// time-out), with a result or a well-formed error, and the file is never read as text.
TEST_P(SpecialFileTest, EveryPlaceAnswersAtOnce) {
    if (GetParam().needsRoot && !runningAsRoot()) GTEST_SKIP() << "making device nodes needs root";
    for (const bool walk : {false, true}) {
        zu_live::SystemRoot::useComponentWalk(walk);
        for (const Place& place : kPlaces) {
            FixtureRoot root(place.fixture);
            makeSpecial(root.path(), place.path, GetParam().kind);
            const RootGuard guard(root.path());
            for (const Call& c : place.calls) {
                const Answer answer = call(c);
                const std::string where = std::string(place.path) + " method " + std::to_string(c.method) +
                                          (walk ? " (component walk)" : "");
                EXPECT_TRUE(answer.code == 0 || isErrorDocument(answer)) << where << ": " << answer.response.toString();
                // A huge file holds zero bytes: read as text they would show as U+0000.
                EXPECT_EQ(answer.response.toString().find(L"\\u0000"), std::wstring::npos) << where;
            }
        }
    }
    zu_live::SystemRoot::useComponentWalk(false);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFileTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& kind) { return std::string(kind.param.name); });

TEST(SpecialFiles, AReaderSaysWhyItRefusedAFile) {
    TempDir dir;
    makeSpecial(dir.path(), "/etc/os-release", Kind::kFifo);
    writeFile(dir.path(), "/etc/passwd", std::string(100, 'x'));
    const zu_live::SystemRoot root(dir.path());
    std::string content;
    EXPECT_EQ(root.read("/etc/os-release", content), zu_live::ReadStatus::kNotRegular);
    EXPECT_EQ(root.readFault("/etc/os-release"), "it is a FIFO, not a regular file");
    EXPECT_EQ(root.read("/etc/passwd", content, 99), zu_live::ReadStatus::kTooLarge);
    EXPECT_EQ(root.readFault("/etc/passwd", 99), "it is larger than 99 bytes");
    EXPECT_EQ(root.read("/etc/passwd", content, 100), zu_live::ReadStatus::kRead);
    EXPECT_EQ(root.readFault("/etc/passwd", 100), "");
    EXPECT_EQ(root.read("/etc/none", content), zu_live::ReadStatus::kMissing);
    EXPECT_EQ(root.readFault("/etc/none"), "it does not exist");
    EXPECT_EQ(root.read("/etc", content), zu_live::ReadStatus::kNotRegular);
    EXPECT_EQ(root.readFault("/etc"), "it is a directory, not a regular file");
    EXPECT_TRUE(root.list("/etc/os-release").empty());  // a FIFO is no directory to list
}

// ---- escapes under a race ----

// A tree outside the root whose every file carries a marker; no answer may hold it.
class Canary {
public:
    Canary() : marker_("CANARY" + std::to_string(std::random_device{}()) + "MARK") {
        writeFile(dir_.path(), "/etc/os-release", "NAME=" + marker_ + "\nVERSION_ID=" + marker_ + "\n");
        writeFile(dir_.path(), "/etc/passwd", "root:x:0:0:" + marker_ + ":/root:/bin/sh\n" + marker_ + ":x:" +
                                                  std::to_string(geteuid()) + ":0::/:/bin/sh\n");
        writeFile(dir_.path(), "/etc/hostname", marker_ + ".example\n");
        writeFile(dir_.path(), "/arch", marker_ + "\n");
        writeFile(dir_.path(), "/dpkg/status", "Package: openssh-server\nStatus: install ok installed\nVersion: " +
                                                    marker_ + "\nArchitecture: amd64\n\n");
        writeFile(dir_.path(), "/ssh/sshd_config", "Port 4444\nListenAddress " + marker_ + "\n");
    }
    const std::string& path() const { return dir_.path(); }
    bool seenIn(const ZuJson& answer) const {
        return answer.toString().find(std::wstring(marker_.begin(), marker_.end())) != std::wstring::npos;
    }

private:
    TempDir dir_;
    std::string marker_;
};

// A relative link that climbs far above the root before it names the outside path.
std::string climbing(const std::string& outside) {
    std::string up;
    for (int i = 0; i < 30; ++i) up += "../";
    return up + outside.substr(1);
}

// Threads that change the root while requests run: each flips one thing between its own
// state and a link to the canary, as fast as it can.
class Toggles {
public:
    Toggles(const std::string& root, const std::string& outside) {
        // The architecture file: a link to outside, then nothing, each flip one state, so
        // that both last as long. The link resolves inside the root, where the same path
        // holds "mirror".
        std::filesystem::remove(root + "/proc/sys/kernel/arch");
        writeFile(root, outside + "/arch", "mirror\n");
        add([=]() {
            const std::string link = root + "/proc/sys/kernel/arch";
            if (symlink((outside + "/arch").c_str(), link.c_str()) != 0) unlink(link.c_str());
        });
        // /etc exchanged with a link to an outside directory.
        makeLink(root, "/etc-swap", outside + "/etc");
        add([=]() { exchange(root + "/etc", root + "/etc-swap"); });
        // The dpkg directory exchanged with a link that climbs out of the root.
        makeLink(root, "/var/lib/dpkg-swap", climbing(outside + "/dpkg"));
        add([=]() { exchange(root + "/var/lib/dpkg", root + "/var/lib/dpkg-swap"); });
        // A middle component: /etc/ssh exchanged with a link to outside.
        makeLink(root, "/ssh-swap", outside + "/ssh");
        add([=]() { exchange(root + "/etc/ssh", root + "/ssh-swap"); });
    }
    ~Toggles() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
    }
    Toggles(const Toggles&) = delete;
    Toggles& operator=(const Toggles&) = delete;

private:
    static void exchange(const std::string& a, const std::string& b) {
        renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
    void add(std::function<void()> toggle) {
        // A pause after each flip leaves the processors to the requests where there are
        // few (CI has two); a flip still falls between the steps of many requests.
        threads_.emplace_back([this, toggle]() {
            while (!stop_) {
                toggle();
                std::this_thread::sleep_for(std::chrono::microseconds(1));
            }
        });
    }

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Fewer under a sanitizer or an emulator (the Arm suite), which make each request many
// times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRaceRequests = 2000;
#else
constexpr int kRaceRequests = sizeof(ZU_TEST_EMULATOR) > 1 ? 2000 : 20000;
#endif
constexpr int kRaceThreads = 4;

struct RaceCounts {
    std::atomic<int> requests{0};
    std::atomic<int> escapes{0};
    std::atomic<int> fromEtc{0};       // /etc was the root's own
    std::atomic<int> notFromEtc{0};    // /etc was the link: /usr/lib/os-release answered
    std::atomic<int> withArch{0};      // the architecture link was there
    std::atomic<int> withoutArch{0};
};

class RaceTest : public ::testing::TestWithParam<bool> {};

// Requests run on several threads while the toggles run; not one answer may hold a byte
// of the canary, and both states of the toggled tree must have been seen.
TEST_P(RaceTest, ConcurrentTogglesNeverLetAnOutsideFileIn) {
    zu_live::SystemRoot::useComponentWalk(GetParam());
    Canary canary;
    FixtureRoot root("debian-kvm");
    // The fixture's /etc/os-release is a link to /usr/lib/os-release, which answers while
    // /etc is the link.
    std::filesystem::remove(root.path() + "/etc/os-release");
    writeFile(root.path(), "/etc/os-release", "NAME=etc\nVERSION_ID=12\n");
    const RootGuard guard(root.path());
    const std::vector<Call> calls = {{1, 0}, {6, 0}, {100, kOpenSsh}, {1022, kOpenSsh}, {1, 0}, {kDetection, 0}};
    RaceCounts counts;
    {
        const Toggles toggles(root.path(), canary.path());
        std::vector<std::thread> workers;
        for (int t = 0; t < kRaceThreads; ++t) {
            workers.emplace_back([&, t]() {
                for (int i = t; i < kRaceRequests; i += kRaceThreads) {
                    const Call& c = calls[static_cast<std::size_t>(i) % calls.size()];
                    const Answer answer = call(c);
                    ++counts.requests;
                    if (canary.seenIn(answer.response)) {
                        if (++counts.escapes <= 3) ADD_FAILURE() << "escape: " << answer.response.toString();
                    }
                    if (c.method != 1) continue;
                    ++(textAt(answer.response, "result.name") == "etc" ? counts.fromEtc : counts.notFromEtc);
                    ++(textAt(answer.response, "result.architecture") == "mirror" ? counts.withArch
                                                                                  : counts.withoutArch);
                }
            });
        }
        for (auto& worker : workers) worker.join();
    }
    zu_live::SystemRoot::useComponentWalk(false);
    EXPECT_EQ(counts.requests.load(), kRaceRequests);
    EXPECT_EQ(counts.escapes.load(), 0);
    EXPECT_GT(counts.fromEtc.load(), 0);
    EXPECT_GT(counts.notFromEtc.load(), 0);
    EXPECT_GT(counts.withArch.load(), 0);
    EXPECT_GT(counts.withoutArch.load(), 0);
    std::printf("%d requests, %d escapes; os-release from /etc %d times, from /usr/lib %d times; "
                "the architecture link there %d times, not there %d times\n",
                counts.requests.load(), counts.escapes.load(), counts.fromEtc.load(), counts.notFromEtc.load(),
                counts.withArch.load(), counts.withoutArch.load());
}

INSTANTIATE_TEST_SUITE_P(Resolution, RaceTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& resolution) {
                             return std::string(resolution.param ? "component_walk" : "openat2");
                         });

// ---- still trees with every kind of escaping link ----

TEST(EscapingLinks, EveryLinkResolvesInsideTheRoot) {
    Canary canary;
    for (const bool walk : {false, true}) {
        zu_live::SystemRoot::useComponentWalk(walk);
        const std::string outside = canary.path();
        const std::vector<std::pair<std::string, std::string>> links = {
            {"/etc/os-release", outside + "/etc/os-release"},            // absolute
            {"/etc/os-release", climbing(outside + "/etc/os-release")},  // ../ x30
            {"/etc", outside + "/etc"},                                  // a middle component
            {"/etc", "/proc/self/root" + outside + "/etc"},              // a magic link's path
        };
        for (const auto& link : links) {
            FixtureRoot root("debian-agents");
            std::filesystem::remove_all(root.path() + link.first);
            makeLink(root.path(), link.first, link.second);
            const RootGuard guard(root.path());
            const Answer answer = invokeMethod(1);
            EXPECT_FALSE(canary.seenIn(answer.response)) << link.second;
        }
        // A chain of 45 links: more than the kernel follows.
        FixtureRoot root("debian-agents");
        std::filesystem::remove(root.path() + "/etc/os-release");
        for (int i = 0; i < 45; ++i) makeLink(root.path(), "/l" + std::to_string(i), "/l" + std::to_string(i + 1));
        makeLink(root.path(), "/l45", outside + "/etc/os-release");
        makeLink(root.path(), "/etc/os-release", "/l0");
        const RootGuard guard(root.path());
        const Answer answer = invokeMethod(1);
        EXPECT_FALSE(canary.seenIn(answer.response));
        EXPECT_TRUE(isErrorDocument(answer)) << answer.response.toString();
    }
    zu_live::SystemRoot::useComponentWalk(false);
}

// ---- includes that loop or multiply ----

TEST(SshdIncludes, LoopsAndExplosionsAreAnErrorOfTheAnswer) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* fault;  // nullptr: answered
    } cases[] = {
        {"six self-including lines",
         {{"/etc/ssh/sshd_config", "Port 2222\nInclude /etc/ssh/sshd_config\nInclude /etc/ssh/sshd_config\n"
                                   "Include /etc/ssh/sshd_config\nInclude /etc/ssh/sshd_config\n"
                                   "Include /etc/ssh/sshd_config\nInclude /etc/ssh/sshd_config\n"}},
         "/etc/ssh/sshd_config includes itself"},
        {"one line of eight patterns",
         {{"/etc/ssh/sshd_config", "Include sshd_config * * * * * * *\n"}},
         "/etc/ssh/sshd_config includes itself"},
        {"a loop of two files",
         {{"/etc/ssh/sshd_config", "Include a.conf\n"}, {"/etc/ssh/a.conf", "Port 2200\nInclude sshd_config\n"}},
         "/etc/ssh/sshd_config includes itself"},
        {"a diamond: every file is read once",
         {{"/etc/ssh/sshd_config", "Include d/*.conf d/*.conf d/*.conf\n"},
          {"/etc/ssh/d/1.conf", "Port 2201\nInclude /etc/ssh/d/2.conf /etc/ssh/d/2.conf\n"},
          {"/etc/ssh/d/2.conf", "Port 2202\n"}},
         nullptr},
    };
    for (const auto& c : cases) {
        FixtureRoot root("debian-kvm");
        std::filesystem::remove_all(root.path() + "/etc/ssh");
        for (const auto& file : c.files) writeFile(root.path(), file.first, file.second);
        const RootGuard guard(root.path());
        const Answer answer = invokeProductMethod(1022, kOpenSsh);
        if (c.fault == nullptr) {
            ASSERT_EQ(answer.code, 0) << c.name << ": " << answer.response.toString();
            EXPECT_EQ(answer.response.get(L"result").get(L"ports").toString(), L"[2201,2202]") << c.name;
            EXPECT_EQ(answer.response.get(L"result").get(L"sources").size(), 3u) << c.name;
            continue;
        }
        ASSERT_EQ(answer.code, ZU_API_E_UNAVAILABLE) << c.name << ": " << answer.response.toString();
        EXPECT_NE(textAt(answer.response, "error.message").find(c.fault), std::string::npos)
            << c.name << ": " << answer.response.toString();
    }
}

TEST(SshdIncludes, TooManyFilesAreAnErrorOfTheAnswer) {
    FixtureRoot root("debian-kvm");
    std::filesystem::remove_all(root.path() + "/etc/ssh");
    writeFile(root.path(), "/etc/ssh/sshd_config", "Include d/*\n");
    for (int i = 0; i < 300; ++i) writeFile(root.path(), "/etc/ssh/d/" + std::to_string(i), "Port 2200\n");
    const RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(1022, kOpenSsh);
    ASSERT_EQ(answer.code, ZU_API_E_UNAVAILABLE) << answer.response.toString();
    EXPECT_NE(textAt(answer.response, "error.message").find("more than 256 files are included"), std::string::npos);
}

}  // namespace

namespace {

// A status file past the reader's bound (a sparse file of 1 GiB and one byte, which takes
// no room) is not cut, which would lose the packages after the cut without a word: the
// database is unreadable, and the answers say so.
TEST(HugeFiles, ADpkgStatusPastItsBoundIsReportedUnreadable) {
    FixtureRoot root("debian-kvm");
    const std::string status = root.path() + "/var/lib/dpkg/status";
    ASSERT_EQ(truncate(status.c_str(), (off_t{1} << 30) + 1), 0);
    const RootGuard guard(root.path());
    const Answer version = invokeProductMethod(100, kOpenSsh);
    ASSERT_EQ(version.code, ZU_API_E_UNAVAILABLE) << version.response.toString();
    EXPECT_NE(textAt(version.response, "error.message")
                  .find("the dpkg status file " + status + " could not be read: it is larger than 1073741824 bytes"),
              std::string::npos)
        << version.response.toString();
}

}  // namespace
