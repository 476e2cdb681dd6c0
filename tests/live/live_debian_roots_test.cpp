// The live answers on real Debian 12 (bookworm) and Debian 13 (trixie) roots that
// debootstrap made (scripts/make-test-roots), fact by fact against the real tools of the
// same root, run in it by chroot: dpkg-query and dpkg for packages and the architecture,
// systemctl and systemd-analyze for unit states and paths, apt-config for apt's
// configuration. The running states follow real processes: sshd started in the root, a
// process chrooted into it, and decoys of the same names on the host. The roots have an
// empty /proc, so every answer that does not need a process table is checked without one.
// Without the roots, or without root's rights to chroot and mount, the tests are skipped
// and say why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "live_test_support.h"
#include "products/netfilter.h"
#include "products/product_readers.h"
#include "zu_live_apt.h"
#include "zu_live_catalog.h"
#include "zu_live_os.h"
#include "zu_live_root.h"
#include "zu_live_text.h"
#include "zu_live_units.h"

using namespace zu_live_test;

namespace {

constexpr int kOpenSsh = 12011;
constexpr int kUsbGuard = 12039;
constexpr int kNftables = 12004;
constexpr int kUfw = 12002;
constexpr int kAide = 12013;
constexpr int kChkrootkit = 12038;
constexpr int kUnattendedUpgrades = 12009;
constexpr int kAppArmor = 12005;
constexpr int kApt = 12042;

// The units the roots hold beyond the catalog's: the one linked in from /opt.
const char* const kExtraUnits[] = {"zu-agent.service", "apt-daily-upgrade.timer", "dailyaidecheck.timer",
                                   "chkrootkit.timer"};

std::string rootsDirectory() {
    const char* configured = std::getenv("ZU_TEST_ROOTS");
    return configured != nullptr && *configured != '\0' ? configured : ZU_TEST_ROOTS_DIR;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A command of the root's own tools, run in it; stdout only.
std::string inRoot(const std::string& root, const std::string& command, int* status = nullptr) {
    std::string output;
    const int code = runCommand("chroot " + quoted(root) + " " + command + " 2>/dev/null", output);
    if (status != nullptr) *status = code;
    return output;
}

std::string trimmed(const std::string& text) { return zu_live::trim(text); }

std::string show(const Answer& answer) { return zu_live::toUtf8(answer.response.toString()); }

// Debian's architecture names as the kernel names the machine.
std::string machineOf(const std::string& debian) {
    const std::map<std::string, std::string> names = {{"amd64", "x86_64"}, {"arm64", "aarch64"}, {"i386", "i686"},
                                                      {"ppc64el", "ppc64le"}, {"s390x", "s390x"}};
    const auto found = names.find(debian);
    return found == names.end() ? debian : found->second;
}

// systemd-analyze unit-files of the root's own systemd: each unit name and where systemd
// finds it ("ids: NAME → PATH", or → another name for an alias).
std::map<std::string, std::string> unitFiles(const std::string& root) {
    std::map<std::string, std::string> targets;
    for (const auto& line : zu_live::splitLines(inRoot(root, "systemd-analyze unit-files"))) {
        const std::string prefix = "ids: ";
        const std::size_t arrow = line.find(" \u2192 ");
        if (line.rfind(prefix, 0) != 0 || arrow == std::string::npos) continue;
        targets[line.substr(prefix.size(), arrow - prefix.size())] = line.substr(arrow + std::string(" \u2192 ").size());
    }
    std::map<std::string, std::string> paths;
    for (const auto& [unit, target] : targets) {
        if (!target.empty() && target[0] == '/') paths[unit] = target;
        else if (targets.count(target) != 0) paths[unit] = targets[target];
    }
    return paths;
}

// is-enabled's word from the root's own systemctl; a failed lookup of a missing unit is
// "not-found", as systemd after 252 prints it.
std::string isEnabled(const std::string& root, const std::string& unit) {
    std::string output;
    runCommand("chroot " + quoted(root) + " systemctl --root=/ is-enabled " + quoted(unit) + " 2>&1", output);
    for (const auto& line : zu_live::splitLines(output)) {
        if (line.find("No such file or directory") != std::string::npos) return "not-found";
    }
    const auto lines = zu_live::splitLines(output);
    return lines.empty() ? std::string() : trimmed(lines.back());
}

// A program of the host copied to a fresh directory under another name, so that a
// process of it carries that name: a decoy on the host.
class Decoy {
public:
    Decoy(const TempDir& dir, const std::string& name) {
        const std::string path = dir.path() + "/" + name;
        std::filesystem::copy_file("/bin/sleep", path);
        chmod(path.c_str(), 0755);
        pid_ = fork();
        if (pid_ == 0) {
            execl(path.c_str(), name.c_str(), "600", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Decoy() { stop(pid_); }
    Decoy(const Decoy&) = delete;
    Decoy& operator=(const Decoy&) = delete;
    pid_t pid() const { return pid_; }

    static void stop(pid_t pid) {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// The real sshd of the root, in the foreground, in a network namespace of its own so that
// it listens on no address of this machine; with `ownNamespaces` also in a mount and PID
// namespace with a procfs of its own at <root>/proc. pid() is sshd's host pid.
class RootSshd {
public:
    RootSshd(const std::string& root, bool ownNamespaces) {
        mkdir((root + "/run/sshd").c_str(), 0755);
        starter_ = fork();
        if (starter_ == 0) {
            const std::string mountProc = "--mount-proc=" + root + "/proc";
            if (ownNamespaces) {
                execlp("unshare", "unshare", "--net", "--mount", "--pid", "--fork", mountProc.c_str(), "chroot",
                       root.c_str(), "/usr/sbin/sshd", "-D", static_cast<char*>(nullptr));
            } else {
                execlp("unshare", "unshare", "--net", "chroot", root.c_str(), "/usr/sbin/sshd", "-D",
                       static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        pid_ = ownNamespaces ? childOf(starter_) : starter_;
        if (!ownNamespaces) waitForName(pid_, "sshd");
    }
    // unshare --fork reaps its sshd and ends with it.
    ~RootSshd() {
        if (pid_ > 0 && pid_ != starter_) {
            kill(pid_, SIGKILL);
            waitpid(starter_, nullptr, 0);
        } else {
            Decoy::stop(starter_);
        }
    }
    RootSshd(const RootSshd&) = delete;
    RootSshd& operator=(const RootSshd&) = delete;
    pid_t pid() const { return pid_; }

private:
    // unshare --fork's child once it is sshd: the process in the new namespaces.
    static pid_t childOf(pid_t parent) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
            pid_t child = 0;
            if (children >> child && waitForName(child, "sshd")) return child;
            usleep(10000);
        }
        return -1;
    }
    static bool waitForName(pid_t pid, const std::string& name) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (trimmed(readText("/proc/" + std::to_string(pid) + "/comm")) == name) return true;
            usleep(10000);
        }
        return false;
    }

    pid_t starter_ = -1;
    pid_t pid_ = -1;
};

std::vector<int> pidsOf(const ZuJson& processes) {
    std::vector<int> pids;
    for (std::size_t i = 0; i < processes.size(); ++i) pids.push_back(valueAt(processes[i], "pid").toInt());
    return pids;
}

class DebianRoot : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        root_ = rootsDirectory() + "/" + GetParam();
        if (!std::filesystem::exists(root_ + "/.zu-test-root")) {
            GTEST_SKIP() << "no Debian test root at " << root_ << ": scripts/make-test-roots makes it "
                         << "(as root, with debootstrap, from Debian's archive)";
        }
        if (!runningAsRoot()) GTEST_SKIP() << "comparing with the root's own tools needs root to chroot";
        guard_ = std::make_unique<RootGuard>(root_);
    }

    bool bookworm() const { return std::string(GetParam()) == "bookworm"; }

    std::string root_;
    std::unique_ptr<RootGuard> guard_;
};

TEST_P(DebianRoot, VersionsAgreeWithDpkgQuery) {
    std::string failure;
    const auto catalog = zu_live::sharedCatalog(zu_live::catalogPath(), failure);
    ASSERT_NE(catalog, nullptr) << failure;
    const Answer detection = invoke(parseJson("{\"method\":0,\"category\":0,\"add_product_methods\":false}"));
    ASSERT_EQ(detection.code, 0) << show(detection);
    std::set<int> detected;
    const ZuJson products = valueAt(detection.response, "result.detected_products");
    for (std::size_t i = 0; i < products.size(); ++i) detected.insert(valueAt(products[i], "signature").toInt());
    for (const auto& product : catalog->products) {
        std::string firstInstalled;
        for (const auto& name : product.packages) {
            std::string status;
            runCommand("dpkg-query --admindir=" + quoted(root_ + "/var/lib/dpkg") +
                           " -W -f='${db:Status-Status} ${Version}' " + quoted(name) + " 2>/dev/null",
                       status);
            if (status.rfind("installed ", 0) == 0 && firstInstalled.empty()) firstInstalled = status.substr(10);
        }
        EXPECT_EQ(detected.count(product.signature) != 0 && !product.packages.empty(), !firstInstalled.empty())
            << product.sigName;
        if (firstInstalled.empty()) continue;
        EXPECT_EQ(textAt(invokeProductMethod(100, product.signature).response, "result.version"), firstInstalled)
            << product.sigName;
    }
}

TEST_P(DebianRoot, UnitStatesAndPathsAgreeWithTheRootsOwnSystemd) {
    std::string failure;
    const auto catalog = zu_live::sharedCatalog(zu_live::catalogPath(), failure);
    ASSERT_NE(catalog, nullptr) << failure;
    std::set<std::string> units(std::begin(kExtraUnits), std::end(kExtraUnits));
    for (const auto& product : catalog->products) {
        units.insert(product.units.begin(), product.units.end());
        units.insert(product.timers.begin(), product.timers.end());
    }
    const std::map<std::string, std::string> paths = unitFiles(root_);
    ASSERT_FALSE(paths.empty()) << "systemd-analyze unit-files gave nothing below " << root_;
    const zu_live::SystemRoot root = zu_live::SystemRoot(root_).remembering();
    std::set<std::string> states;
    for (const auto& unit : units) {
        const zu_live::UnitState state = zu_live::readUnitState(root, unit);
        const std::string expected = isEnabled(root_, unit);
        EXPECT_EQ(state.state, expected) << unit;
        const auto path = paths.find(unit);
        EXPECT_EQ(state.path, path == paths.end() ? std::string() : path->second) << unit;
        states.insert(expected);
    }
    // The roots hold each kind of state the checks are meant to cover.
    for (const char* word : {"enabled", "disabled", "masked", "alias", "linked", "static", "not-found"}) {
        EXPECT_EQ(states.count(word), 1u) << "no unit of " << root_ << " is " << word;
    }
    // Debian 12's systemd finds vendor units in /lib/systemd/system, Debian 13's in /usr/lib.
    EXPECT_EQ(zu_live::readUnitState(root, "ssh.service").path,
              std::string(bookworm() ? "/lib" : "/usr/lib") + "/systemd/system/ssh.service");
}

TEST_P(DebianRoot, AptConfigurationAgreesWithAptConfig) {
    const zu_live::AptConfiguration apt = zu_live::AptConfiguration::read(zu_live::SystemRoot(root_));
    for (const char* tree : {"APT::Periodic", "Unattended-Upgrade"}) {
        EXPECT_EQ(apt.dump(tree), inRoot(root_, std::string("apt-config dump ") + tree)) << tree;
    }
    const Answer answer = invokeProductMethod(1011, kUnattendedUpgrades);
    ASSERT_EQ(answer.code, 0) << show(answer);
    std::string shell = inRoot(root_, "apt-config shell U APT::Periodic::Unattended-Upgrade");
    EXPECT_EQ(shell, "U='" + textAt(answer.response, "result.unattended_upgrade") + "'\n");
    // Debian 12's root switches them off in 99local after 20auto-upgrades switched them on.
    EXPECT_EQ(valueAt(answer.response, "result.automatic"), ZuJson(!bookworm())) << show(answer);
    if (bookworm()) {
        EXPECT_EQ(textAt(answer.response, "result.source"), "/etc/apt/apt.conf.d/99local");
    }
}

TEST_P(DebianRoot, ArchitectureAndLanguageAreTheRoots) {
    EnvGuard language("LANG", "ja_JP.UTF-8");
    const Answer answer = invokeMethod(1);
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(textAt(answer.response, "result.architecture"), machineOf(trimmed(inRoot(root_, "dpkg --print-architecture"))));
    const std::string lang = trimmed(inRoot(root_, "sh -c '. /etc/default/locale && echo \"$LANG\"'"));
    ASSERT_FALSE(lang.empty());
    EXPECT_EQ(textAt(answer.response, "result.details.os_language"), zu_live::languageTag(lang));
}

// The roots have no process table: only the running states are unknown, and say why.
TEST_P(DebianRoot, WithoutAProcessTableEveryOtherFactStays) {
    const std::string why = "no process table in " + root_ + "/proc";
    const Answer running = invokeProductMethod(104, kOpenSsh);
    EXPECT_EQ(valueAt(running.response, "result.running"), ZuJson()) << show(running);
    EXPECT_EQ(textAt(running.response, "result.unknown"), why);
    EXPECT_EQ(valueAt(invokeProductMethod(1000, kUsbGuard).response, "result.protected"), ZuJson());
    EXPECT_EQ(valueAt(invokeProductMethod(105, kUsbGuard).response, "result.units.0.state"), ZuJson(L"masked"));
    const Answer firewall = invokeProductMethod(1007, kNftables);
    ASSERT_EQ(firewall.code, 0) << show(firewall);
    EXPECT_EQ(textAt(firewall.response, "result.tables.0.chains.0.name"), "input");
    EXPECT_EQ(textAt(firewall.response, "result.tables.0.chains.0.policy"), "drop");
    EXPECT_EQ(invokeProductMethod(1004, kNftables).code, 0);
    // AIDE's job is /etc/cron.daily/aide on Debian 12 and dailyaidecheck on 13, as its
    // maintainer script installs it; chkrootkit's is in its package.
    const Answer aide = invokeProductMethod(1006, kAide);
    EXPECT_EQ(textAt(aide.response, "result.cron.0.path"),
              std::string("/etc/cron.daily/") + (bookworm() ? "aide" : "dailyaidecheck")) << show(aide);
    EXPECT_EQ(valueAt(aide.response, "result.cron.0.exists"), ZuJson(true));
    const Answer chkrootkit = invokeProductMethod(1006, kChkrootkit);
    EXPECT_EQ(textAt(chkrootkit.response, "result.cron.0.path"), "/etc/cron.daily/chkrootkit") << show(chkrootkit);
    EXPECT_EQ(valueAt(chkrootkit.response, "result.cron.0.exists"), ZuJson(true));
}

// A package's files without the directories dpkg lists for them, the egg-info beside ufw/
// among them; every one is there below the root.
TEST_P(DebianRoot, PackageFilesAreTheFilesDpkgListed) {
    const Answer answer = invokeProductMethod(101, kUfw);
    ASSERT_EQ(answer.code, 0) << show(answer);
    const ZuJson files = valueAt(answer.response, "result.packages.0.files");
    std::set<std::string> listed;
    for (std::size_t i = 0; i < files.size(); ++i) listed.insert(zu_live::toUtf8(files[i].toText()));
    std::string dpkgList;
    runCommand("dpkg-query --admindir=" + quoted(root_ + "/var/lib/dpkg") + " -L ufw", dpkgList);
    std::set<std::string> expected;
    for (const auto& path : zu_live::splitLines(dpkgList)) {
        struct stat info {};
        // A link to a directory (/lib on a merged /usr) holds entries as the directory does.
        if (path != "/." && stat((root_ + path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) expected.insert(path);
    }
    // Every file dpkg lists is among them, and no directory that holds one.
    for (const auto& path : expected) EXPECT_EQ(listed.count(path), 1u) << path;
    for (const auto& path : listed) {
        struct stat info {};
        EXPECT_EQ(lstat((root_ + path).c_str(), &info), 0) << path;
        EXPECT_FALSE(S_ISDIR(info.st_mode) && std::any_of(listed.begin(), listed.end(), [&](const std::string& other) {
            return other.rfind(path + "/", 0) == 0;
        })) << path;
    }
    EXPECT_EQ(listed.count("/usr/lib/python3/dist-packages/ufw"), 0u);
}

// Whether the process's root is the directory: the same device and inode.
bool rootIs(int pid, const std::string& directory) {
    struct stat process {};
    struct stat root {};
    return stat(("/proc/" + std::to_string(pid) + "/root").c_str(), &process) == 0 &&
           stat(directory.c_str(), &root) == 0 && process.st_dev == root.st_dev && process.st_ino == root.st_ino;
}

// With the host's procfs below the root, the real sshd started in the root and a process
// chrooted into it are the root's; decoys of the same names on the host are not.
TEST_P(DebianRoot, RunningStatesFollowTheProcessRoot) {
    TempDir decoys;
    const Decoy sshdDecoy(decoys, "sshd");
    const Decoy usbguardDecoy(decoys, "usbguard-daemon");
    const RootSshd sshd(root_, false);
    const NamedProcess usbguard("usbguard-daemon", root_);
    if (!usbguard.failure().empty()) GTEST_SKIP() << usbguard.failure();
    ASSERT_GT(sshd.pid(), 0);
    const std::string root = root_;
    const std::string seen = inRootWithHostProc(root_, 0, [root]() {
        std::string text = "\n";
        for (const int signature : {kOpenSsh, kUsbGuard}) {
            const Answer running = invokeProductMethod(104, signature);
            for (const int pid : pidsOf(valueAt(running.response, "result.processes"))) {
                text += std::to_string(pid) + (rootIs(pid, root) ? " own\n" : " foreign\n");
            }
        }
        const Answer protection = invokeProductMethod(1000, kUsbGuard);
        return text + "protected " + zu_live::toUtf8(valueAt(protection.response, "result.protected").toString());
    });
    if (seen.rfind(kSkipPrefix, 0) == 0) GTEST_SKIP() << seen;
    EXPECT_NE(seen.find("\n" + std::to_string(sshd.pid()) + " own\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\n" + std::to_string(usbguard.pid()) + " own\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(" foreign"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\n" + std::to_string(sshdDecoy.pid()) + " "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\n" + std::to_string(usbguardDecoy.pid()) + " "), std::string::npos) << seen;
    EXPECT_NE(seen.find("protected true"), std::string::npos) << seen;
}

// A root that is /proc/PID/root of sshd in a mount and PID namespace of its own: its
// procfs there shows the namespace, sshd as process 1; the facts of the files are the
// same as below the root's own path.
TEST_P(DebianRoot, TheRootOfAProcessInOtherNamespacesWorks) {
    // unshare makes the mounts of the new namespace private first, which a process whose
    // root is no mount point (a chroot, as some build machines are) cannot do.
    if (std::system("unshare --net --mount --pid --fork true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "this machine cannot make mount and PID namespaces (unshare --mount --pid fails)";
    }
    TempDir decoys;
    const Decoy sshdDecoy(decoys, "sshd");
    const RootSshd sshd(root_, true);
    ASSERT_GT(sshd.pid(), 0) << "sshd did not start in its namespaces";
    const std::string version = textAt(invokeProductMethod(100, kOpenSsh).response, "result.version");
    RootGuard guard("/proc/" + std::to_string(sshd.pid()) + "/root");
    const Answer running = invokeProductMethod(104, kOpenSsh);
    EXPECT_EQ(valueAt(running.response, "result.processes"), parseJson("[{\"name\":\"sshd\",\"pid\":1}]"))
        << show(running);
    EXPECT_EQ(textAt(invokeProductMethod(100, kOpenSsh).response, "result.version"), version);
    EXPECT_EQ(textAt(invokeMethod(1).response, "result.name"), "Debian GNU/Linux");
}

// The firewall as configured below the root, against the root's own systemctl and
// configuration: nftables.service enabled only on Debian 13's root, where its
// configuration drops input; ufw switched off in ufw.conf on both.
TEST_P(DebianRoot, FirewallsAsConfiguredAgreeWithTheRootsOwnFiles) {
    const Answer nftables = invokeProductMethod(1004, kNftables);
    ASSERT_EQ(nftables.code, 0) << show(nftables);
    const bool nftablesAtBoot = isEnabled(root_, "nftables.service") == "enabled";
    EXPECT_EQ(nftablesAtBoot, !bookworm());
    EXPECT_EQ(valueAt(nftables.response, "result.configured"), ZuJson(nftablesAtBoot)) << show(nftables);
    const Answer ufw = invokeProductMethod(1004, kUfw);
    ASSERT_EQ(ufw.code, 0) << show(ufw);
    EXPECT_EQ(trimmed(inRoot(root_, "sh -c '. /etc/ufw/ufw.conf && echo \"$ENABLED\"'")), "no");
    EXPECT_EQ(valueAt(ufw.response, "result.configured"), ZuJson(false)) << show(ufw);
}

// The firewall as loaded, against the root's own tools run on the root as the running
// system's own: in a network namespace of its own, on a writable view of the root, the
// root's ufw enables and disables itself and its nft loads the root's nftables.conf; the
// reader, chrooted into the view, reads the kernel's ruleset and must say what `ufw
// status` says, and find the input chain with policy drop that both roots' nftables.conf
// declare.
TEST_P(DebianRoot, FirewallsAsLoadedAgreeWithUfwStatusAndNft) {
    zu_live::readKernelRuleset();  // libnftables loaded before the reader is chrooted
    const std::string seen = inWritableView(root_, [](const std::string& view) {
        const auto loaded = [](const char* productKey) {
            zu_live::Product product;
            product.key = productKey;
            ZuJson response;
            zu_live::findReader(1004, productKey)(zu_live::SystemRoot("/"), product, response);
            return zu_live::toUtf8(valueAt(response, "result.active").toString());
        };
        const auto status = [&view]() {
            std::string output;
            runCommand("chroot '" + view + "' ufw status 2>&1", output);
            return trimmed(zu_live::firstLine(output));
        };
        std::string text;
        std::string output;
        if (runCommand("chroot '" + view + "' ufw --force enable 2>&1", output) != 0) return "ufw enable failed: " + output;
        text += status() + " ";
        const std::string enabled = inChild([&view, &loaded]() {
            return chroot(view.c_str()) == 0 && chdir("/") == 0 ? loaded("ufw") : std::string("chroot failed");
        });
        text += enabled + "\n";
        runCommand("chroot '" + view + "' ufw disable 2>&1", output);
        text += status() + " ";
        text += inChild([&view, &loaded]() {
            return chroot(view.c_str()) == 0 && chdir("/") == 0 ? loaded("ufw") : std::string("chroot failed");
        }) + "\n";
        if (runCommand("chroot '" + view + "' sh -c 'nft flush ruleset && nft -f /etc/nftables.conf' 2>&1", output) != 0) {
            return text + "nft -f failed: " + output;
        }
        text += "nftables " + inChild([&view, &loaded]() {
            return chroot(view.c_str()) == 0 && chdir("/") == 0 ? loaded("nftables") : std::string("chroot failed");
        });
        return text;
    });
    if (seen.rfind(kSkipPrefix, 0) == 0) GTEST_SKIP() << seen;
    EXPECT_EQ(seen, "Status: active true\nStatus: inactive false\nnftables true");
}

// AppArmor as the root's apparmor.service loads it at boot: every profile that the root's
// own apparmor_parser names in the policy files it loads (children and hats among them),
// each once; and as the kernel holds it, on the root as the running system's own with this
// machine's /sys, what the root's aa-enabled says.
TEST_P(DebianRoot, AppArmorAgreesWithTheRootsApparmorParser) {
    const Answer answer = invokeProductMethod(1017, kAppArmor);
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.configured.enabled"),
              ZuJson(isEnabled(root_, "apparmor.service") == "enabled")) << show(answer);
    const ZuJson counts = valueAt(answer.response, "result.configured.profiles");
    std::int64_t profiles = 0;
    for (const auto& mode : counts.keys()) profiles += counts.member(mode.c_str())->toInt64();
    const std::string names = inRoot(root_, "sh -c 'cd /etc/apparmor.d && for f in *; do [ -f \"$f\" ] && "
                                            "[ ! -e \"disable/$f\" ] && apparmor_parser -N \"$f\"; done | sort -u'");
    EXPECT_EQ(profiles, static_cast<std::int64_t>(zu_live::splitLines(names).size())) << names << show(answer);
    EXPECT_GT(profiles, 0);

    const std::string seen = inWritableView(root_, [](const std::string& view) {
        if (mount("/sys", (view + "/sys").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return std::string(kSkipPrefix) + "mount --bind /sys failed";
        }
        std::string output;
        const bool enabled = runCommand("chroot '" + view + "' aa-enabled --quiet", output) == 0;
        return (enabled ? "true " : "false ") + inChild([&view]() {
                   if (chroot(view.c_str()) != 0 || chdir("/") != 0) return std::string("chroot failed");
                   zu_live::Product product;
                   ZuJson response;
                   zu_live::findReader(1017, "apparmor")(zu_live::SystemRoot("/"), product, response);
                   return zu_live::toUtf8(valueAt(response, "result.active.enabled").toString());
               });
    });
    if (seen.rfind(kSkipPrefix, 0) == 0) GTEST_SKIP() << seen;
    EXPECT_EQ(seen.substr(0, seen.find(' ')), seen.substr(seen.find(' ') + 1)) << seen;
}

// sshd's effective settings against the root's own `sshd -T`, for the root's configuration
// as it stands and with drop-ins, Match blocks, nested and sorted includes, the old name of
// keyboard-interactive and ports added on a writable view of the root; where sshd refuses
// the configuration (includes too deep), the answer says it cannot be read.
struct SshdCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // written into /etc/ssh
    const char* prepend;                                     // put before the root's sshd_config
    bool refused;
};

// The settings the answer gives, as sshd -T prints them: "keyword value" lines, sorted.
std::string sshdLines(const std::string& output) {
    const std::set<std::string> wanted = {"permitrootlogin",       "passwordauthentication", "kbdinteractiveauthentication",
                                          "pubkeyauthentication", "x11forwarding",          "maxauthtries", "port"};
    std::vector<std::string> lines;
    for (const auto& line : zu_live::splitLines(output)) {
        if (wanted.count(line.substr(0, line.find(' '))) != 0) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::string answerLines(const ZuJson& settings) {
    std::vector<std::string> lines;
    for (const auto& key : settings.keys()) {
        const ZuJson& value = *settings.member(key.c_str());
        const std::string name = zu_live::toUtf8(key);
        if (value.isType(JSON_ARRAY_TYPE)) {
            for (std::size_t i = 0; i < value.size(); ++i) lines.push_back(name + " " + std::to_string(value[i].toInt64()));
        } else if (value.isType(JSON_STRING_TYPE)) {
            lines.push_back(name + " " + zu_live::toUtf8(value.toText()));
        } else {
            lines.push_back(name + " " + std::to_string(value.toInt64()));
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Files that include each other down to `depth` (sshd_config is at 0, its drop-in at 1),
// the deepest one setting MaxAuthTries.
std::vector<std::pair<std::string, std::string>> nestedIncludes(int depth) {
    std::vector<std::pair<std::string, std::string>> files = {{"sshd_config.d/50-nest.conf", "Include zu-nest/2.conf\n"}};
    for (int level = 2; level <= depth; ++level) {
        files.push_back({"zu-nest/" + std::to_string(level) + ".conf",
                         level < depth ? "Include zu-nest/" + std::to_string(level + 1) + ".conf\n" : "MaxAuthTries 4\n"});
    }
    return files;
}

TEST_P(DebianRoot, SshdSettingsAgreeWithSshdT) {
    const SshdCase cases[] = {
        {"the root's own configuration", {}, "", false},
        {"a drop-in", {{"sshd_config.d/50-cloud-init.conf", "PasswordAuthentication no\nPermitRootLogin yes\n"}}, "", false},
        {"the main file before its Include wins", {{"sshd_config.d/50-root.conf", "PermitRootLogin yes\n"}},
         "PermitRootLogin no\n", false},
        {"a Match block in a drop-in, a later drop-in",
         {{"sshd_config.d/40-match.conf", "Match User backup\n  PasswordAuthentication no\n  X11Forwarding no\n"},
          {"sshd_config.d/60-tries.conf", "MaxAuthTries 3\n"}},
         "", false},
        {"Match all ends a Match block",
         {{"sshd_config.d/50-all.conf", "Match Group staff\n  PubkeyAuthentication no\nMatch all\nPasswordAuthentication no\n"}},
         "", false},
        {"nested includes in sorted order",
         {{"sshd_config.d/50-nested.conf", "Include zu-extra/*.conf\n"},
          {"zu-extra/9-b.conf", "X11Forwarding yes\n"},
          {"zu-extra/10-a.conf", "X11Forwarding no\n"}},
         "", false},
        {"the old name of keyboard-interactive", {{"sshd_config.d/50-old.conf", "ChallengeResponseAuthentication yes\n"}}, "",
         false},
        {"ports and an explicit prohibit-password",
         {{"sshd_config.d/50-ports.conf", "Port 2222\nPort 2200\nPermitRootLogin prohibit-password\n"}}, "", false},
        {"a file included 16 levels deep", nestedIncludes(16), "", false},
        {"a file included 17 levels deep", nestedIncludes(17), "", true},
    };
    for (const auto& c : cases) {
        const std::string seen = inWritableView(root_, [&c](const std::string& view) {
            for (const auto& [path, text] : c.files) writeFile(view, "/etc/ssh/" + path, text);
            if (*c.prepend != '\0') {
                const std::string main = readText(view + "/etc/ssh/sshd_config");
                writeFile(view, "/etc/ssh/sshd_config", std::string(c.prepend) + main);
            }
            std::string output;
            const int status = runCommand("chroot '" + view + "' /usr/sbin/sshd -T 2>/dev/null", output);
            RootGuard guard(view);
            const Answer answer = invokeProductMethod(2000, kOpenSsh);
            const ZuJson settings = valueAt(answer.response, "result.sshd.settings");
            const std::string ours = settings.isType(JSON_OBJECT_TYPE)
                                         ? answerLines(settings)
                                         : "unknown: " + textAt(answer.response, "result.unknown") + "\n";
            return std::string(status == 0 ? "sshd -T:\n" + sshdLines(output) : "sshd -T refused\n") + "--\n" + ours;
        });
        if (seen.rfind(kSkipPrefix, 0) == 0) GTEST_SKIP() << seen;
        const std::size_t split = seen.find("--\n");
        const std::string sshd = seen.substr(0, split);
        const std::string ours = seen.substr(split + 3);
        if (c.refused) {
            EXPECT_EQ(sshd, "sshd -T refused\n") << c.name;
            EXPECT_NE(ours.find("is included more than 16 levels deep"), std::string::npos) << c.name << ": " << ours;
        } else {
            EXPECT_EQ(sshd, "sshd -T:\n" + ours) << c.name;
        }
    }
}

// The pending updates of the root against its own apt: the root's own lists (made with it,
// so nothing is pending) and, on a writable view, a security archive's list with newer
// versions of three installed packages, one of them pinned back to its installed version:
// what `apt list --upgradable` and `apt-get -s upgrade` of the root say, run in it.
TEST_P(DebianRoot, PendingUpdatesAgreeWithTheRootsApt) {
    const Answer own = invokeProductMethod(1011, kApt);
    ASSERT_EQ(own.code, 0) << show(own);
    EXPECT_EQ(valueAt(own.response, "result.pending"), ZuJson(0)) << show(own);
    EXPECT_EQ(trimmed(inRoot(root_, "sh -c 'apt list --upgradable 2>/dev/null | grep -c upgradable; true'")), "0");

    const std::string suite = std::string(GetParam()) + "-security";
    std::string stanzas;
    std::vector<std::string> expected;
    for (const char* name : {"tzdata", "openssh-server", "ufw"}) {
        const std::string fields = trimmed(inRoot(root_, std::string("dpkg-query -W -f='${Version} ${Architecture}' ") + name));
        const std::string version = fields.substr(0, fields.find(' '));
        const std::string architecture = fields.substr(fields.find(' ') + 1);
        stanzas += "Package: " + std::string(name) + "\nVersion: " + version + "+zu1\nArchitecture: " + architecture +
                   "\nMaintainer: Tests <tests@example.org>\nFilename: pool/" + name + ".deb\nSize: 1\nDescription: x\n\n";
    }
    const std::string release = "Origin: Debian\nLabel: Debian-Security\nSuite: " + suite + "\nCodename: " + suite +
                                "\nDate: Mon, 11 Nov 2024 09:31:52 UTC\nArchitectures: amd64\nComponents: main\n";
    const std::string seen = inWritableView(root_, [&](const std::string& view) {
        const std::string stem = "/var/lib/apt/lists/security.example.org_debian-security_dists_" + suite;
        writeFile(view, stem + "_Release", release);
        writeFile(view, stem + "_main_binary-amd64_Packages", stanzas);
        writeFile(view, "/etc/apt/sources.list.d/zu-security.list",
                  "deb http://security.example.org/debian-security " + suite + " main\n");
        writeFile(view, "/etc/apt/preferences.d/zu-hold-ufw", "Package: ufw\nPin: version *+zu1\nPin-Priority: -1\n");
        RootGuard guard(view);
        const Answer answer = invokeProductMethod(1011, kApt);
        const ZuJson packages = valueAt(answer.response, "result.packages");
        std::string ours = "security " + zu_live::toUtf8(valueAt(answer.response, "result.security_pending").toString()) + "\n";
        for (std::size_t i = 0; i < packages.size(); ++i) {
            ours += textAt(packages[i], "name") + " " + textAt(packages[i], "candidate") + "\n";
        }
        std::string list;
        runCommand("chroot '" + view + "' apt list --upgradable 2>/dev/null", list);
        std::string simulated;
        runCommand("chroot '" + view + "' apt-get -s upgrade 2>/dev/null", simulated);
        // apt-get names each version's release as LABEL:VERSION/SUITE.
        int security = 0;
        for (const auto& line : zu_live::splitLines(simulated)) {
            security += line.rfind("Inst ", 0) == 0 && line.find("(") != std::string::npos &&
                                line.find(" Debian-Security:") != std::string::npos
                            ? 1
                            : 0;
        }
        std::string theirs = "security " + std::to_string(security) + "\n";
        std::vector<std::string> listed;
        for (const auto& line : zu_live::splitLines(list)) {
            const auto words = zu_live::splitFields(line);
            if (words.size() >= 2 && line.find("upgradable from") != std::string::npos) {
                listed.push_back(words[0].substr(0, words[0].find('/')) + " " + words[1]);
            }
        }
        std::sort(listed.begin(), listed.end());
        for (const auto& line : listed) theirs += line + "\n";
        std::string installs;
        for (const auto& line : zu_live::splitLines(simulated)) {
            const auto words = zu_live::splitFields(line);
            if (words.size() >= 4 && words[0] == "Inst") installs += words[1] + " " + words[3].substr(1) + "\n";
        }
        return ours + "==\n" + theirs + "==\n" + installs;
    });
    if (seen.rfind(kSkipPrefix, 0) == 0) GTEST_SKIP() << seen;
    const std::size_t first = seen.find("==\n");
    const std::size_t second = seen.find("==\n", first + 3);
    const std::string ours = seen.substr(0, first);
    const std::string theirs = seen.substr(first + 3, second - first - 3);
    const std::string installs = seen.substr(second + 3);
    EXPECT_EQ(ours, theirs);
    // apt-get upgrade installs what apt list calls upgradable: the same lines, sorted alike.
    EXPECT_EQ(theirs.substr(theirs.find('\n') + 1), installs);
    EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), 3) << ours;
}

INSTANTIATE_TEST_SUITE_P(Roots, DebianRoot, ::testing::Values("bookworm", "trixie"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
