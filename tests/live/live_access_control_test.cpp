// AppArmor and SELinux as configured (what the files make them at boot: the unit that
// loads the profiles, the kernel parameters of the boot loader's configuration, the
// policy files and SELinux's config) and, on the running system's own root, as loaded
// (the kernel's interfaces), judged by one rule: "enforcing" follows the loaded state
// where it can be read, else the configured one.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "live_test_support.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

// Each test builds a small root directory holding the files a boot would read, points the product
// at it through a RootGuard, and checks the answer of method 1017 for one signature. On such roots
// the loaded state must be null and the verdict must follow the configured mode. The last test
// turns to "/" instead and compares the loaded state with what the system's own tools print. The
// files have to be in place before the product is invoked, so each case fills its root first and
// queries it afterwards.
constexpr int kAppArmor = 12005;
constexpr int kSelinux = 12006;

std::string show(const Answer& answer) { return zu_live::toUtf8(answer.response.toString()); }

const char* const kEnforcedProfile = "/usr/bin/man {\n  /usr/share/man/** r,\n}\n";

// One root and the answer expected from it. The files map absolute paths below the root to their
// full text; the unit is kept apart because its state needs a link as well as a file.
struct AppArmorCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* unitState;  // "enabled", "disabled" or nullptr for no unit
    const char* configured;  // the configured mode, or "null"
    // The parameter the answer must name as the one that keeps AppArmor off. It is "" in the other
    // cases, also where apparmor=0 is present but overridden.
    const char* kernelParameter;
};

// The last parameter wins, and GRUB puts GRUB_CMDLINE_LINUX_DEFAULT after GRUB_CMDLINE_LINUX:
// "apparmor=0" in the latter and "apparmor=1" in the former boot as "apparmor=0 apparmor=1", hence
// "enforce". The drop-in case needs the variable expanded over the main file's value, "quiet"
// becoming "quiet apparmor=0".
const AppArmorCase kAppArmorCases[] = {
    {"profiles loaded at boot", {{"/etc/apparmor.d/usr.bin.man", kEnforcedProfile}}, "enabled", "enforce", ""},
    {"only complaining profiles",
     {{"/etc/apparmor.d/usr.bin.man", "/usr/bin/man flags=(attach_disconnected,complain) {\n}\n"}}, "enabled",
     "complain", ""},
    {"a profile forced to complain",
     {{"/etc/apparmor.d/usr.bin.man", kEnforcedProfile}, {"/etc/apparmor.d/force-complain/usr.bin.man", ""}}, "enabled",
     "complain", ""},
    {"the unit that loads them disabled", {{"/etc/apparmor.d/usr.bin.man", kEnforcedProfile}}, "disabled", "disabled",
     ""},
    {"apparmor=0 on the kernel's command line",
     {{"/etc/apparmor.d/usr.bin.man", kEnforcedProfile},
      {"/etc/default/grub", "GRUB_DEFAULT=0\nGRUB_CMDLINE_LINUX_DEFAULT=\"quiet apparmor=0\"\n"}},
     "enabled", "disabled", "apparmor=0"},
    {"apparmor=0 added by a drop-in of GRUB's",
     {{"/etc/apparmor.d/usr.bin.man", kEnforcedProfile},
      {"/etc/default/grub", "GRUB_CMDLINE_LINUX_DEFAULT=\"quiet\"\n"},
      {"/etc/default/grub.d/50-lsm.cfg", "GRUB_CMDLINE_LINUX_DEFAULT=\"$GRUB_CMDLINE_LINUX_DEFAULT apparmor=0\"\n"}},
     "enabled", "disabled", "apparmor=0"},
    {"another security module chosen", {{"/etc/apparmor.d/usr.bin.man", kEnforcedProfile},
                                        {"/etc/kernel/cmdline", "root=/dev/vda1 security=selinux\n"}},
     "enabled", "disabled", "security=selinux"},
    {"a later parameter switches it on again",
     {{"/etc/apparmor.d/usr.bin.man", kEnforcedProfile},
      {"/etc/default/grub", "GRUB_CMDLINE_LINUX=\"apparmor=0\"\nGRUB_CMDLINE_LINUX_DEFAULT=\"apparmor=1\"\n"}},
     "enabled", "enforce", ""},
    {"no unit that loads profiles", {{"/etc/apparmor.d/usr.bin.man", kEnforcedProfile}}, nullptr, "null", ""},
};

class AppArmorConfiguredTest : public ::testing::TestWithParam<AppArmorCase> {};

TEST_P(AppArmorConfiguredTest, TheBootLoadsWhatTheFilesSay) {
    const AppArmorCase& c = GetParam();
    TempDir root;
    for (const auto& [path, text] : c.files) writeFile(root.path(), path, text);
    // Three states come from two steps: no unit file at all, the unit file alone (disabled), or
    // the unit file with a link in sysinit.target.wants (enabled). The link's directory must match
    // the WantedBy line of the unit.
    if (c.unitState != nullptr) {
        writeFile(root.path(), "/lib/systemd/system/apparmor.service", "[Service]\nType=oneshot\n[Install]\nWantedBy=sysinit.target\n");
        // Compared as a std::string because == on two const char pointers would compare addresses,
        // not text.
        if (std::string(c.unitState) == "enabled") {
            makeLink(root.path(), "/etc/systemd/system/sysinit.target.wants/apparmor.service",
                     "/lib/systemd/system/apparmor.service");
        }
    }
    // Declared after the TempDir, so it is destroyed first and the directory is still there while
    // the guard ends.
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(1017, kAppArmor);
    ASSERT_EQ(answer.code, 0) << show(answer);
    const std::string configured = c.configured;
    if (configured == "null") {
        // Without the unit nothing tells whether the profiles get loaded, so the mode and the
        // verdict are both null, not "disabled" and false, and the answer gives the reason.
        EXPECT_EQ(valueAt(answer.response, "result.configured"), ZuJson()) << show(answer);
        EXPECT_EQ(valueAt(answer.response, "result.enforcing"), ZuJson());
        EXPECT_EQ(textAt(answer.response, "result.unknown"),
                  "apparmor.service is no unit below " + root.path() + ": how the system loads the profiles at boot is not read");
    } else {
        EXPECT_EQ(textAt(answer.response, "result.configured.mode"), configured) << c.name << ": " << show(answer);
        EXPECT_EQ(textAt(answer.response, "result.configured.kernel_parameter"), c.kernelParameter) << c.name;
        // Only "enforce" counts as enforcing; "complain" gives false just as "disabled" does.
        EXPECT_EQ(valueAt(answer.response, "result.enforcing"), ZuJson(configured == "enforce")) << c.name;
    }
    EXPECT_EQ(textAt(answer.response, "result.judged_by"), "configured");
    EXPECT_EQ(valueAt(answer.response, "result.active"), ZuJson());
    // Method 1000 must reach the same verdict as method 1017, including null where the configured
    // mode is not known.
    EXPECT_EQ(valueAt(invokeProductMethod(1000, kAppArmor).response, "result.protected"),
              configured == "null" ? ZuJson() : ZuJson(configured == "enforce"));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppArmorConfiguredTest, ::testing::ValuesIn(kAppArmorCases),
                         [](const ::testing::TestParamInfo<AppArmorCase>& param) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so the descriptive case names cannot serve; the index gives
                             // "case0", "case1" and so on, and the failure messages carry c.name.
                             return "case" + std::to_string(param.index);
                         });

// SELinux's config gives the mode the system boots in; the kernel's command line can switch
// it off or choose the mode, and without a config no policy is loaded. A kernel's enforce
// file below an image says nothing of how the image will run.
TEST(SelinuxConfigured, TheModeTheSystemBootsIn) {
    const struct {
        const char* config;  // nullptr: none
        // The full text of /etc/default/grub, not just the parameters; "" leaves that file empty.
        const char* commandLine;
        const char* mode;
    } cases[] = {
        {"SELINUX=enforcing\nSELINUXTYPE=targeted\n", "", "enforcing"},
        {"SELINUX=permissive\nSELINUXTYPE=targeted\n", "", "permissive"},
        {"SELINUX=enforcing\nSELINUXTYPE=targeted\n", "GRUB_CMDLINE_LINUX=\"selinux=0\"\n", "disabled"},
        {"SELINUX=enforcing\nSELINUXTYPE=targeted\n", "GRUB_CMDLINE_LINUX=\"enforcing=0\"\n", "permissive"},
        {"SELINUX=disabled\n", "GRUB_CMDLINE_LINUX=\"enforcing=1\"\n", "disabled"},
        {nullptr, "", "disabled"},
    };
    // A new root for each case, so that no config or command line of one case is left for the
    // next. SELINUX=disabled stays "disabled" even with enforcing=1, since that parameter chooses
    // a mode but does not switch SELinux on.
    for (const auto& c : cases) {
        TempDir root;
        if (c.config != nullptr) writeFile(root.path(), "/etc/selinux/config", c.config);
        writeFile(root.path(), "/etc/default/grub", c.commandLine);
        // It says enforcing in every case, also in those that expect "permissive" or "disabled",
        // so an answer that took it for the loaded state would fail here.
        writeFile(root.path(), "/sys/fs/selinux/enforce", "1\n");
        RootGuard guard(root.path());
        const Answer answer = invokeProductMethod(1017, kSelinux);
        ASSERT_EQ(answer.code, 0) << show(answer);
        EXPECT_EQ(textAt(answer.response, "result.configured.mode"), c.mode) << show(answer);
        EXPECT_EQ(textAt(answer.response, "result.mode"), c.mode);
        EXPECT_EQ(valueAt(answer.response, "result.enforcing"), ZuJson(std::string(c.mode) == "enforcing"));
        EXPECT_EQ(valueAt(answer.response, "result.active"), ZuJson());
    }
}

// On this machine the loaded state is the kernel's, as the system's own tools report it.
TEST(AccessControlLoaded, TheRunningSystemsStateIsTheKernels) {
    RootGuard guard("/");
    const Answer apparmor = invokeProductMethod(1017, kAppArmor);
    ASSERT_EQ(apparmor.code, 0) << show(apparmor);
    const Answer selinux = invokeProductMethod(1017, kSelinux);
    ASSERT_EQ(selinux.code, 0) << show(selinux);
    // The skip comes after both queries, so a machine with neither tool still proves that both
    // methods answer with code 0 on the real root.
    if (!haveProgram("aa-enabled") && !haveProgram("getenforce")) {
        GTEST_SKIP() << "neither aa-enabled (apparmor) nor getenforce (selinux-utils) is installed to compare with";
    }
    std::string output;
    if (haveProgram("aa-enabled")) {
        // aa-enabled tells its result by its exit status, 0 meaning enabled; the output is not
        // needed.
        const bool enabled = runCommand("aa-enabled --quiet", output) == 0;
        EXPECT_EQ(valueAt(apparmor.response, "result.active.enabled"), ZuJson(enabled)) << show(apparmor);
        EXPECT_EQ(textAt(apparmor.response, "result.judged_by"), "active");
    }
    if (haveProgram("getenforce")) {
        runCommand("getenforce", output);
        // getenforce prints a capitalized word and a newline, so "Enforcing\n" is trimmed and
        // lowered to "enforcing" before it is compared.
        EXPECT_EQ(textAt(selinux.response, "result.active.mode"), zu_live::toLower(zu_live::trim(output))) << show(selinux);
    }
}

}  // namespace
