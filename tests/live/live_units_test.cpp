// Unit states against systemd's own answer: trees that the real systemctl set up with
// enable, mask and link, read back with readUnitState and with systemctl --root is-enabled.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "live_test_support.h"
#include "zu_live_text.h"
#include "zu_live_units.h"

using namespace zu_live_test;

namespace {

constexpr const char* kService = "[Service]\nExecStart=/bin/true\n";
constexpr const char* kWanted = "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n";

struct UnitFileSpec {
    const char* path;
    std::string content;
};

const UnitFileSpec kUnitFiles[] = {
    {"/lib/systemd/system/wanted.service", kWanted},
    {"/usr/lib/systemd/system/off.service", kWanted},
    {"/lib/systemd/system/required.service", "[Install]\nRequiredBy=multi-user.target\n"},
    // Alias= as openssh's ssh.service names sshd.service.
    {"/lib/systemd/system/real.service", std::string(kWanted) + "Alias=aka.service\n"},
    {"/lib/systemd/system/static.service", kService},
    {"/lib/systemd/system/self.service", kService},
    {"/lib/systemd/system/also.service", std::string(kService) + "[Install]\nAlso=wanted.service\n"},
    {"/lib/systemd/system/tmpl@.service", std::string(kWanted) + "DefaultInstance=def\n"},
    {"/lib/systemd/system/inst@.service", kWanted},
    {"/lib/systemd/system/masked.service", kWanted},
    {"/lib/systemd/system/rtmask.service", kWanted},
    {"/lib/systemd/system/empty.service", ""},
    {"/lib/systemd/system/dropin.service", kService},
    {"/lib/systemd/system/dropin.service.d/install.conf", "[Install]\nWantedBy=multi-user.target\n"},
    {"/opt/vendor/linked.service", kWanted},
    {"/opt/vendor/linkon.service", kWanted},
    {"/opt/vendor/rtlink.service", kWanted},
    {"/run/systemd/system/runtime.service", kWanted},
    {"/run/systemd/generator/generated.service", kService},
    {"/run/systemd/transient/transient.service", kService},
    // The vendor's own dependency links, as cryptsetup.target's in sysinit.target.wants.
    {"/lib/systemd/system/vendortarget.target", "[Unit]\nDescription=Vendor target\n"},
    {"/lib/systemd/system/vendorwanted.service", kWanted},
    {"/usr/lib/systemd/system/usrvendor.service", kService},
    {"/etc/systemd/system/local.service", kWanted},
};

// What the real systemctl makes of the files above.
const char* const kSystemctlCommands[] = {
    "enable wanted.service",
    "enable required.service",
    "enable real.service",
    "enable also.service",
    "enable tmpl@.service",
    "enable inst@one.service",
    "enable dropin.service",
    "enable local.service",
    "enable off.service",
    "disable off.service",
    "mask masked.service",
    "mask --runtime rtmask.service",
    "link /opt/vendor/linked.service",
    "enable /opt/vendor/linkon.service",
    "link --runtime /opt/vendor/rtlink.service",
    "enable --runtime runtime.service",
};

struct LinkSpec {
    const char* path;
    const char* target;
};

// Links that systemctl does not make: the vendor's, and broken ones.
const LinkSpec kHandMadeLinks[] = {
    {"/lib/systemd/system/sysinit.target.wants/vendortarget.target", "../vendortarget.target"},
    {"/lib/systemd/system/sysinit.target.wants/vendorwanted.service", "../vendorwanted.service"},
    {"/lib/systemd/system/multi-user.target.wants/inst@vendor.service", "../inst@.service"},
    {"/usr/lib/systemd/system/multi-user.target.wants/usrvendor.service", "../usrvendor.service"},
    {"/etc/systemd/system/dangling.service", "/opt/vendor/missing.service"},
    {"/etc/systemd/system/multi-user.target.wants/gone.service", "/lib/systemd/system/gone.service"},
    {"/etc/systemd/system/severed.service", "/lib/systemd/system/nothere.service"},
    {"/etc/systemd/system/self.service", "/lib/systemd/system/self.service"},
    {"/etc/systemd/system/crosstype.socket", "/lib/systemd/system/wanted.service"},
};

// Each unit with the word systemctl is meant to give, so that a change of the tree that
// loses a case shows.
const struct {
    const char* unit;
    const char* state;
} kUnits[] = {
    {"wanted.service", "enabled"},
    {"off.service", "disabled"},
    {"required.service", "enabled"},
    {"real.service", "enabled"},
    {"aka.service", "alias"},
    {"static.service", "static"},
    {"self.service", "bad"},
    {"also.service", "indirect"},
    {"tmpl@.service", "enabled"},
    {"tmpl@def.service", "enabled"},
    {"tmpl@other.service", "disabled"},
    {"inst@.service", "indirect"},
    {"inst@one.service", "enabled"},
    {"inst@two.service", "disabled"},
    {"inst@vendor.service", "static"},
    {"masked.service", "masked"},
    {"rtmask.service", "masked-runtime"},
    {"empty.service", "masked"},
    {"dropin.service", "enabled"},
    {"linked.service", "linked"},
    {"linkon.service", "enabled"},
    {"rtlink.service", "linked-runtime"},
    {"runtime.service", "enabled-runtime"},
    {"generated.service", "generated"},
    {"transient.service", "transient"},
    {"vendortarget.target", "static"},
    {"vendorwanted.service", "disabled"},
    {"usrvendor.service", "static"},
    {"local.service", "enabled"},
    {"dangling.service", "not-found"},
    {"gone.service", "not-found"},
    {"severed.service", "bad"},
    {"crosstype.socket", "bad"},
    {"absent.service", "not-found"},
};

constexpr const char* kLookupFailure = "Failed to get unit file state";
constexpr const char* kNoSuchFile = "No such file or directory";

std::string systemctl(const std::string& root, const std::string& arguments, int& status) {
    std::string output;
    status = runCommand("SYSTEMD_LOG_LEVEL=err systemctl --root='" + root + "' " + arguments + " 2>&1", output);
    return output;
}

// is-enabled's word. systemd 252 prints no word when the lookup fails: a unit file that is
// not there is "not-found" (as later versions print), any other failure "bad".
std::string isEnabled(const std::string& root, const std::string& unit) {
    int status = 0;
    const std::string output = systemctl(root, "is-enabled '" + unit + "'", status);
    for (const auto& line : zu_live::splitLines(output)) {
        if (!zu_live::startsWith(line, kLookupFailure)) continue;
        return zu_live::endsWith(line, kNoSuchFile) ? "not-found" : "bad";
    }
    const auto lines = zu_live::splitLines(output);
    return lines.empty() ? std::string() : zu_live::trim(lines.back());
}

// The tree as a Debian 12 system keeps it (/lib a directory of its own) or merged (/lib
// a link to usr/lib).
class UnitStatesAgreeWithSystemctl : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!haveProgram("systemctl")) GTEST_SKIP() << "systemctl is not installed; unit states not compared";
        if (GetParam()) {
            std::filesystem::create_directories(dir_.path() + "/usr/lib");
            std::filesystem::create_directory_symlink("usr/lib", dir_.path() + "/lib");
        }
        for (const auto& file : kUnitFiles) writeFile(dir_.path(), file.path, file.content);
        for (const auto& link : kHandMadeLinks) makeLink(dir_.path(), link.path, link.target);
        for (const char* command : kSystemctlCommands) {
            int status = 0;
            const std::string output = systemctl(dir_.path(), command, status);
            ASSERT_EQ(status, 0) << "systemctl " << command << ": " << output;
        }
    }

    TempDir dir_;
};

TEST_P(UnitStatesAgreeWithSystemctl, ForEveryUnitOfTheTree) {
    const zu_live::SystemRoot root(dir_.path());
    // One remembering root for every unit, as the units of one call share it.
    const zu_live::SystemRoot remembering = root.remembering();
    for (const auto& c : kUnits) {
        const std::string expected = isEnabled(dir_.path(), c.unit);
        EXPECT_EQ(expected, c.state) << c.unit << ": the tree no longer gives this case";
        EXPECT_EQ(zu_live::readUnitState(root, c.unit).state, expected) << c.unit;
        EXPECT_EQ(zu_live::readUnitState(remembering, c.unit).state, expected) << c.unit << ", remembering";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, UnitStatesAgreeWithSystemctl, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& layout) {
                             return std::string(layout.param ? "MergedUsr" : "SplitUsr");
                         });

// The unit files of this machine, each name as systemctl itself answers for it.
TEST(HostUnits, EveryUnitFileAgreesWithSystemctl) {
    if (!haveProgram("systemctl")) GTEST_SKIP() << "systemctl is not installed; unit states not compared";
    const char* const directories[] = {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
                                       "/lib/systemd/system", "/usr/lib/systemd/system"};
    std::set<std::string> units;
    for (const char* directory : directories) {
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(directory, missing)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_directory() && name.find('.') != std::string::npos && name[0] != '.') units.insert(name);
        }
    }
    if (units.empty()) GTEST_SKIP() << "this machine has no unit files";
    const zu_live::SystemRoot root("/");
    const zu_live::SystemRoot remembering = root.remembering();
    for (const auto& unit : units) {
        const std::string expected = isEnabled("/", unit);
        EXPECT_EQ(zu_live::readUnitState(root, unit).state, expected) << unit;
        EXPECT_EQ(zu_live::readUnitState(remembering, unit).state, expected) << unit << ", remembering";
    }
}

// What enabled() tells callers: the unit is set to start, through an alias as well. An
// alias link that the unit's Alias= does not name leaves that unit "indirect".
TEST(LiveUnits, EnabledFollowsAnAliasAndCountsOnlyEnablement) {
    TempDir dir;
    writeFile(dir.path(), "/lib/systemd/system/ssh.service", kWanted);
    makeLink(dir.path(), "/etc/systemd/system/sshd.service", "/lib/systemd/system/ssh.service");
    writeFile(dir.path(), "/lib/systemd/system/helper.service", kService);
    const zu_live::SystemRoot root(dir.path());
    const zu_live::UnitState disabledAlias = zu_live::readUnitState(root, "sshd.service");
    EXPECT_EQ(disabledAlias.state, "alias");
    EXPECT_EQ(disabledAlias.aliasOf, "ssh.service");
    EXPECT_EQ(disabledAlias.aliasOfState, "indirect");
    EXPECT_EQ(disabledAlias.path, "/lib/systemd/system/ssh.service");
    EXPECT_FALSE(disabledAlias.enabled());
    EXPECT_FALSE(zu_live::readUnitState(root, "helper.service").enabled());  // static

    makeLink(dir.path(), "/etc/systemd/system/multi-user.target.wants/ssh.service", "/lib/systemd/system/ssh.service");
    const zu_live::UnitState enabledAlias = zu_live::readUnitState(root, "sshd.service");
    EXPECT_EQ(enabledAlias.aliasOfState, "enabled");
    EXPECT_EQ(enabledAlias.wantedBy, std::vector<std::string>{"multi-user.target"});
    EXPECT_TRUE(enabledAlias.enabled());
}

// A directory of the search path past the listing's bound: links are looked at by the
// names a unit installs, and where a link of another name could decide (an instance of a
// template, any link of a directory not listed) the state is unknown and says why.
TEST(LiveUnits, LinksBeyondTheListingBoundAreLookedAtOrTheStateIsUnknown) {
    const auto crowd = [](const std::string& directory) {
        std::filesystem::create_directories(directory);
        for (int n = 0; n <= 65536; ++n) {
            ASSERT_EQ(symlink("/lib/systemd/system/x.service", (directory + "/x" + std::to_string(n) + ".service").c_str()), 0);
        }
    };
    TempDir dir;
    writeFile(dir.path(), "/lib/systemd/system/plain.service", kWanted);
    writeFile(dir.path(), "/lib/systemd/system/off.service", kWanted);
    writeFile(dir.path(), "/lib/systemd/system/inst@.service", kWanted);
    makeLink(dir.path(), "/etc/systemd/system/multi-user.target.wants/plain.service", "/lib/systemd/system/plain.service");
    makeLink(dir.path(), "/etc/systemd/system/multi-user.target.wants/inst@one.service", "/lib/systemd/system/inst@.service");
    crowd(dir.path() + "/etc/systemd/system/multi-user.target.wants");
    if (HasFatalFailure()) return;
    const std::string wants = dir.path() + "/etc/systemd/system/multi-user.target.wants could not be listed: it has more "
                              "than 65536 entries";
    {
        const zu_live::SystemRoot root(dir.path());
        const zu_live::UnitState plain = zu_live::readUnitState(root, "plain.service");
        EXPECT_EQ(plain.state, "enabled");
        EXPECT_EQ(plain.wantedBy, std::vector<std::string>{"multi-user.target"});
        EXPECT_TRUE(plain.known());
        EXPECT_EQ(zu_live::readUnitState(root, "off.service").state, "disabled");
        const zu_live::UnitState instances = zu_live::readUnitState(root, "inst@.service");
        EXPECT_EQ(instances.state, "unknown");
        EXPECT_EQ(instances.unknown, wants);
        EXPECT_FALSE(instances.enabled());
        EXPECT_EQ(zu_live::readUnitState(root, "inst@one.service").state, "enabled");
    }
    // /etc/systemd/system itself past the bound: none of its links is known, so neither
    // is a state they could decide.
    TempDir crowded;
    writeFile(crowded.path(), "/lib/systemd/system/off.service", kWanted);
    writeFile(crowded.path(), "/lib/systemd/system/plain.service", kWanted);
    makeLink(crowded.path(), "/etc/systemd/system/multi-user.target.wants/plain.service",
             "/lib/systemd/system/plain.service");
    for (int n = 0; n <= 65536; ++n) writeFile(crowded.path(), "/etc/systemd/system/f" + std::to_string(n), "");
    const zu_live::SystemRoot crowdedRoot(crowded.path());
    const zu_live::UnitState off = zu_live::readUnitState(crowdedRoot, "off.service");
    EXPECT_EQ(off.state, "unknown");
    EXPECT_EQ(off.unknown, crowded.path() + "/etc/systemd/system could not be listed: it has more than 65536 entries");
    EXPECT_EQ(zu_live::readUnitState(crowdedRoot, "plain.service").state, "unknown");
}

// Where systemd finds a unit, named as systemd-analyze unit-files names it on real Debian
// 12 and 13 roots: by the search path's own name of the directory. systemd 252 as Debian
// 12 builds it (for a split /usr, its own units in /lib/systemd/system) searches
// /lib/systemd/system before /usr/lib/systemd/system, so on a merged root a vendor unit
// is /lib/systemd/system/X; Debian 13's systemd searches only /usr/lib/systemd/system. A
// mask is named by the mask link, a linked unit by its link in the search path.
TEST(LiveUnits, PathsAreNamedAsTheRootsSystemdNamesThem) {
    const struct {
        const char* layout;
        const char* systemdList;  // the systemd package's file list, or nullptr for none
        bool mergedUsr;
        const char* vendorName;   // the directory the vendor unit is reported in
    } layouts[] = {
        {"Debian 12", "/.\n/lib\n/lib/systemd\n/lib/systemd/system\n/lib/systemd/system/systemd-journald.service\n",
         true, "/lib/systemd/system"},
        {"Debian 13",
         "/.\n/usr\n/usr/lib\n/usr/lib/systemd/system\n/usr/lib/systemd/system/systemd-journald.service\n", true,
         "/usr/lib/systemd/system"},
        {"merged, without systemd", nullptr, true, "/usr/lib/systemd/system"},
        {"split, without systemd", nullptr, false, "/lib/systemd/system"},
    };
    for (const auto& layout : layouts) {
        TempDir dir;
        if (layout.mergedUsr) {
            std::filesystem::create_directories(dir.path() + "/usr/lib");
            std::filesystem::create_directory_symlink("usr/lib", dir.path() + "/lib");
        }
        const std::string vendor = layout.mergedUsr ? "/usr/lib/systemd/system" : "/lib/systemd/system";
        writeFile(dir.path(), vendor + "/ssh.service", std::string(kWanted) + "Alias=sshd.service\n");
        writeFile(dir.path(), vendor + "/usbguard.service", kWanted);
        makeLink(dir.path(), "/etc/systemd/system/sshd.service", vendor + "/ssh.service");
        makeLink(dir.path(), "/etc/systemd/system/usbguard.service", "/dev/null");
        writeFile(dir.path(), "/opt/vendor/agent.service", kWanted);
        makeLink(dir.path(), "/etc/systemd/system/agent.service", "/opt/vendor/agent.service");
        if (layout.systemdList != nullptr) {
            writeFile(dir.path(), "/var/lib/dpkg/status",
                      "Package: systemd\nStatus: install ok installed\nArchitecture: amd64\nVersion: 252.39-1\n\n");
            writeFile(dir.path(), "/var/lib/dpkg/info/systemd.list", layout.systemdList);
        }
        const zu_live::SystemRoot root(dir.path());
        const std::string name = layout.vendorName;
        EXPECT_EQ(zu_live::readUnitState(root, "ssh.service").path, name + "/ssh.service") << layout.layout;
        EXPECT_EQ(zu_live::readUnitState(root, "sshd.service").path, name + "/ssh.service") << layout.layout;
        EXPECT_EQ(zu_live::readUnitState(root, "usbguard.service").path, "/etc/systemd/system/usbguard.service")
            << layout.layout;
        EXPECT_EQ(zu_live::readUnitState(root, "agent.service").path, "/etc/systemd/system/agent.service")
            << layout.layout;
        EXPECT_EQ(zu_live::readUnitState(root, "absent.service").path, "") << layout.layout;
    }
}

// The readers of one call may run on several threads with the same remembering root; each
// answers as a plain root does.
TEST(LiveUnits, ConcurrentReadersShareOneRememberingRoot) {
    TempDir dir;
    writeFile(dir.path(), "/lib/systemd/system/ssh.service", std::string(kWanted) + "Alias=sshd.service\n");
    makeLink(dir.path(), "/etc/systemd/system/sshd.service", "/lib/systemd/system/ssh.service");
    makeLink(dir.path(), "/etc/systemd/system/multi-user.target.wants/ssh.service", "/lib/systemd/system/ssh.service");
    writeFile(dir.path(), "/lib/systemd/system/helper.service", kService);
    writeFile(dir.path(), "/lib/systemd/system/drop.service", kService);
    writeFile(dir.path(), "/etc/systemd/system/drop.service.d/on.conf", "[Install]\nWantedBy=multi-user.target\n");
    makeLink(dir.path(), "/etc/systemd/system/gone.service", "/dev/null");
    const std::vector<std::string> units = {"ssh.service", "sshd.service", "helper.service", "drop.service",
                                            "gone.service", "absent.service"};
    const zu_live::SystemRoot plain(dir.path());
    std::vector<std::string> expected;
    for (const auto& unit : units) expected.push_back(zu_live::readUnitState(plain, unit).state);
    ASSERT_EQ(expected, (std::vector<std::string>{"enabled", "alias", "static", "disabled", "masked", "not-found"}));

    const zu_live::SystemRoot remembering = plain.remembering();
    constexpr int kThreads = 8;
    std::vector<std::vector<std::string>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            for (const auto& unit : units) seen[t].push_back(zu_live::readUnitState(remembering, unit).state);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& states : seen) EXPECT_EQ(states, expected);
}

}  // namespace
