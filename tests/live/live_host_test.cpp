// The live answers on this machine itself, against the system's own tools and files.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host_virtualization.h"
#include "live_test_support.h"
#include "packages/package_database.h"
#include "zu_live_text.h"
#include "zu_live_units.h"
#include "zu_live_user.h"

#ifdef ZU_TEST_HAVE_LIBSYSTEMD
#include <systemd/sd-id128.h>
#endif

using namespace zu_live_test;

namespace {

// Compares the live answers on the running machine with what its own tools, libraries and files
// report, so the expected values are worked out at run time. Where a tool, a file or an account is
// absent the test skips, since there is nothing to compare with. Most tests go through the method
// interface with the root set to "/". The others call the user and package readers directly, one
// of them with replacement group lookups that record whether they were asked.
class HostRoot : public ::testing::Test {
protected:
    RootGuard root_{"/"};
};

TEST_F(HostRoot, DeviceIdentityIsSystemdsApplicationSpecificMachineId) {
#ifndef ZU_TEST_HAVE_LIBSYSTEMD
    GTEST_SKIP() << "built without libsystemd";
#else
    // The derived id depends on both the machine id and this application id, so these bytes must
    // equal the ones the answer is computed with. The macro wants bare hex pairs, without 0x.
    const sd_id128_t application = SD_ID128_MAKE(de, c1, 03, 94, b2, 60, 44, 1e, ad, de, 09, 1c, 15, f0, 1f, fb);
    sd_id128_t expected;
    if (sd_id128_get_machine_app_specific(application, &expected) < 0) GTEST_SKIP() << "no usable /etc/machine-id";
    char text[SD_ID128_STRING_MAX];
    const Answer answer = invokeMethod(4);
    ASSERT_EQ(answer.code, 0) << zu_live::toUtf8(answer.response.toString());
    EXPECT_EQ(textAt(answer.response, "result.device_identity"), sd_id128_to_string(expected, text));
    // The raw machine id is meant to stay confidential, so the answer must be the derived value
    // and not the content of the file.
    EXPECT_NE(textAt(answer.response, "result.device_identity"), zu_live::trim(readText("/etc/machine-id")));
#endif
}

// systemd-detect-virt prints the technology, or "none" when the system is not virtual.
TEST_F(HostRoot, VirtualizationAgreesWithSystemdDetectVirt) {
    if (access("/usr/bin/systemd-detect-virt", X_OK) != 0 && access("/bin/systemd-detect-virt", X_OK) != 0) {
        GTEST_SKIP() << "systemd-detect-virt is not installed";
    }
    std::string output;
    // The exit status is left unchecked because the tool also exits with a failure when it prints
    // "none".
    runCommand("systemd-detect-virt 2>/dev/null", output);
    const std::string technology = zu_live::trim(zu_live::firstLine(output));
    ASSERT_FALSE(technology.empty());
    const Answer answer = invokeMethod(30006);
    ASSERT_EQ(answer.code, 0);
    // The skip needs all three conditions: the tool found something, the answer found nothing, and
    // the helper confirms the special case. Any other disagreement, such as a different
    // technology, still fails below.
    if (technology != "none" && valueAt(answer.response, "result.is_virtual") == ZuJson(false) &&
        zu_test_host::hypervisorVisibleOnlyToHostCpuid()) {
        GTEST_SKIP() << "systemd-detect-virt saw " << technology << " through the host processor's CPUID";
    }
    EXPECT_EQ(valueAt(answer.response, "result.is_virtual"), ZuJson(technology != "none"));
    if (technology != "none") {
        EXPECT_EQ(textAt(answer.response, "result.details.technology"), technology);
    }
}

// Reads /etc/os-release and falls back to the copy in /usr/lib when the first is missing or empty.
// The line VERSION_ID="12" gives the key VERSION_ID and the value 12, without its quotes; a
// repeated key keeps its last value.
std::map<std::string, std::string> osReleaseFields() {
    std::string text = readText("/etc/os-release");
    if (text.empty()) text = readText("/usr/lib/os-release");
    std::map<std::string, std::string> fields;
    for (const auto& line : zu_live::splitLines(text)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'')) value = value.substr(1, value.size() - 2);
        fields[line.substr(0, equals)] = value;
    }
    return fields;
}

TEST_F(HostRoot, OperatingSystemAgreesWithOsReleaseAndUname) {
    auto fields = osReleaseFields();
    if (fields.empty()) GTEST_SKIP() << "no os-release";
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const Answer answer = invokeMethod(1);
    ASSERT_EQ(answer.code, 0) << zu_live::toUtf8(answer.response.toString());
    EXPECT_EQ(textAt(answer.response, "result.name"), fields["NAME"]);
    // Indexing the map yields an empty string for an absent key, so a missing VERSION_ID and an
    // empty one both fall back to VERSION.
    EXPECT_EQ(textAt(answer.response, "result.version"),
              fields["VERSION_ID"].empty() ? fields["VERSION"] : fields["VERSION_ID"]);
    EXPECT_EQ(textAt(answer.response, "result.architecture"), names.machine);
    EXPECT_EQ(textAt(answer.response, "result.os_type"), "linux");
}

TEST_F(HostRoot, UserIsTheEffectiveUser) {
    const passwd* account = getpwuid(geteuid());
    if (account == nullptr) GTEST_SKIP() << "this uid has no account";
    const Answer answer = invokeMethod(6);
    ASSERT_EQ(answer.code, 0);
    EXPECT_EQ(textAt(answer.response, "result.username"), account->pw_name);
    // Only root has a certain outcome here. For other users the answer depends on their groups,
    // which the tests further down cover.
    if (geteuid() == 0) {
        EXPECT_EQ(valueAt(answer.response, "result.protected"), ZuJson(true));
    }
}

// The name service's groups are what id(1) lists for the account, directory groups
// included.
TEST_F(HostRoot, AccountGroupsAreTheNameServicesAsIdListsThem) {
    const passwd* account = getpwuid(geteuid());
    if (account == nullptr) GTEST_SKIP() << "this uid has no account";
    std::string output;
    // Given a name, id looks the groups up in the account databases. Without one it would list
    // those of the running process, which can differ.
    ASSERT_EQ(runCommand(std::string("id -Gn '") + account->pw_name + "'", output), 0) << output;
    std::vector<std::string> expected = zu_live::splitFields(zu_live::trim(output));
    std::vector<std::string> groups = zu_live::nameServiceGroups({account->pw_name, account->pw_gid});
    std::sort(expected.begin(), expected.end());
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, expected);
}

// Holds the account name from each call of the two lookups below. Both append to it, so it has to
// be cleared before a check that counts calls.
std::vector<std::string> gAskedFor;
std::vector<std::string> directoryWheelMember(const zu_live::PasswdEntry& account) {
    gAskedFor.push_back(account.name);
    return {"users", "wheel"};
}
std::vector<std::string> noGroups(const zu_live::PasswdEntry& account) {
    gAskedFor.push_back(account.name);
    return {};
}

// "protected" follows the name service's groups, not /etc/group: the collecting account
// is the process's on this machine, on the real root and below another root alike.
TEST(LiveUserGroups, TheRealRootAsksTheNameService) {
    const passwd* account = getpwuid(geteuid());
    if (account == nullptr) GTEST_SKIP() << "this uid has no account";
    gAskedFor.clear();
    ZuJson response;
    ASSERT_EQ(zu_live::answerUser(zu_live::SystemRoot("/"), response, directoryWheelMember), 0);
    EXPECT_EQ(gAskedFor, std::vector<std::string>{account->pw_name});
    EXPECT_EQ(valueAt(response, "result.protected"), ZuJson(true));
    ASSERT_EQ(zu_live::answerUser(zu_live::SystemRoot("/"), response, noGroups), 0);
    EXPECT_EQ(valueAt(response, "result.protected"), ZuJson(geteuid() == 0));

    gAskedFor.clear();
    const FixtureRoot fixture("debian-kvm");
    ASSERT_EQ(zu_live::answerUser(zu_live::SystemRoot(fixture.path()), response, directoryWheelMember), 0);
    EXPECT_EQ(gAskedFor, std::vector<std::string>{account->pw_name});
    EXPECT_EQ(valueAt(response, "result.protected"), ZuJson(true));
    EXPECT_EQ(textAt(response, "result.username"), fixtureUserName());
}

// Every package of this machine's dpkg database that dpkg itself calls installed, with its
// version, and no other.
TEST(HostPackages, DpkgStatusAgreesWithDpkgQuery) {
    if (!haveProgram("dpkg-query")) GTEST_SKIP() << "dpkg-query is not installed";
    std::string status;
    if (!zu_live::SystemRoot("/").readFile("/var/lib/dpkg/status", status, 64u << 20)) {
        GTEST_SKIP() << "this machine has no dpkg database";
    }
    std::string output;
    // The single quotes keep the shell from expanding the ${...} fields, and the doubled backslash
    // leaves \n for dpkg-query to turn into a line break.
    ASSERT_EQ(runCommand("dpkg-query -W -f '${db:Status-Status} ${Package} ${Version}\\n' 2>/dev/null", output), 0);
    std::vector<std::string> expected;
    for (const auto& line : zu_live::splitLines(output)) {
        const std::vector<std::string> fields = zu_live::splitFields(line);
        // A removed package whose configuration remains is listed as "config-files" and is left
        // out, as is an entry without a version, which has only two fields.
        if (fields.size() == 3 && fields[0] == "installed") expected.push_back(fields[1] + " " + fields[2]);
    }
    std::vector<std::string> read;
    for (const auto& package : zu_live::parseDpkgStatus(status)) read.push_back(package.name + " " + package.version);
    std::sort(expected.begin(), expected.end());
    std::sort(read.begin(), read.end());
    // Two empty lists would compare equal, so a parser that found nothing has to be caught
    // separately.
    EXPECT_FALSE(read.empty());
    EXPECT_EQ(read, expected);
}

}  // namespace
