// Commercial agents and hardening tools: detection by absolute executable paths, their
// versions from package databases or their own version files, and their state files.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "live_test_support.h"
#include "zu/zu_api.h"
#include "zu_live_root.h"
#include "zu_live_system.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

// The tests lay out a root directory, either a prepared fixture or a TempDir filled file by file,
// put a RootGuard on it and compare the product's JSON answers with expected values. Tables drive
// most of them: one for detection and versions, one for single members of state answers, and
// smaller ones inside the tests for version files, connection states and units. Files, links and
// rpm records must be in place before the product is invoked, and a guard is declared after its
// root so that it ends first. Throughout, a fact that cannot be known is expected as null or as an
// error document, never as false or an empty version.
std::string show(const Answer& answer) { return zu_live::toUtf8(answer.response.toString()); }

// One request serves every agent: the answer lists all products detected on the root, and the test
// picks its own by signature.
const char kDetect[] = "{\"method\":0,\"category\":0,\"add_product_methods\":false}";

// Calls the search directly with a SystemRoot of its own, so no RootGuard is needed. The expected
// list keeps the order of the request and gives a bare name as the full path it was found at,
// "vendord" becoming "/usr/sbin/vendord".
TEST(LiveAgentExecutables, AnAbsolutePathCountsWhenItIsAnExecutableFileBelowTheRoot) {
    TempDir root;
    writeFile(root.path(), "/opt/vendor/bin/daemon", "#!/bin/sh\n", 0755);
    writeFile(root.path(), "/opt/vendor/bin/notes", "text\n", 0644);
    // The file is there only to make its directory exist, so that the directory itself can be
    // asked for as an executable.
    writeFile(root.path(), "/opt/vendor/lib/x/.keep", "", 0644);
    makeLink(root.path(), "/usr/bin/vendorctl", "/opt/vendor/bin/daemon");
    makeLink(root.path(), "/usr/bin/dangling", "/opt/vendor/bin/missing");
    // The counterpart of "daemon": both bare names have an executable on this root, but only this
    // one lies in a system path, so "daemon" is expected to find nothing.
    writeFile(root.path(), "/usr/sbin/vendord", "#!/bin/sh\n", 0755);
    const zu_live::SystemRoot system(root.path());
    // A directory has execute bits but is no executable; a link counts by its target
    // below the root; a bare name is still looked for in the system paths only.
    EXPECT_EQ(zu_live::findExecutables(system, {"/opt/vendor/bin/daemon", "/opt/vendor/bin/notes", "/opt/vendor/lib/x",
                                                "/usr/bin/vendorctl", "/usr/bin/dangling", "/opt/vendor/bin/absent",
                                                "vendord", "daemon"}),
              (std::vector<std::string>{"/opt/vendor/bin/daemon", "/usr/bin/vendorctl", "/usr/sbin/vendord"}));
}

// One agent on one fixture. A null version goes with a null source, and the test then expects an
// error and reads neither.
struct AgentCase {
    const char* fixture;
    int signature;
    const char* detectedBy;  // the first executable detection found; "" when only a package
    const char* version;     // nullptr: no version is known on that root
    const char* source;      // the package database or the version file
};

// Every agent of the catalog on the root laid out for it. The rpm-only agents on the RHEL
// root are found by their executables; without their rpm database no version is known.
const AgentCase kAgents[] = {
    {"debian-agents", 12015, "/opt/microsoft/mdatp/sbin/wdavdaemon", "101.24052.0002", "dpkg"},
    {"debian-agents", 12016, "/opt/CrowdStrike/falconctl", "7.14.0-16703", "dpkg"},
    {"debian-agents", 12017, "/opt/sentinelone/bin/sentinelctl", "24.1.2.6", "dpkg"},
    {"rhel-agents", 12018, "/opt/sophos-spl/bin/wdctl", "1.2.6.91", "/opt/sophos-spl/base/VERSION.ini"},
    {"debian-agents", 12019, "/opt/eset/efs/sbin/startd", "10.1.15.0", "dpkg"},
    {"rhel-agents", 12020, "/opt/eset/RemoteAdministrator/Agent/ERAAgent", nullptr, nullptr},
    {"debian-agents", 12021, "/opt/ds_agent/dsa_control", "20.0.1-17380", "dpkg"},
    {"debian-agents", 12022, "/opt/isec/ens/threatprevention/bin/isecav", "10.7.17-39", "dpkg"},
    {"rhel-agents", 12023, "/opt/McAfee/agent/bin/cmdagent", nullptr, nullptr},
    {"debian-agents", 12024, "/opt/bitdefender-security-tools/bin/epagngd", "7.0.3-2197", "dpkg"},
    // The package wins over the version file of Wazuh before 4.2.
    {"debian-agents", 12025, "/var/ossec/bin/wazuh-control", "4.7.3-1", "dpkg"},
    {"rhel-agents", 12026, "/var/ossec/bin/ossec-control", "v3.7.0", "/var/ossec/etc/ossec-init.conf"},
    {"debian-agents", 12027, "/opt/osquery/bin/osqueryd", "5.12.1-1.linux", "dpkg"},
    {"debian-agents", 12028, "/opt/Elastic/Agent/elastic-agent", nullptr, nullptr},
    {"debian-agents", 12029, "/usr/local/qualys/cloud-agent/bin/qualys-cloud-agent.sh", "6.1.0-28", "dpkg"},
    {"rhel-agents", 12030, "/opt/nessus_agent/sbin/nessuscli", nullptr, nullptr},
    {"debian-agents", 12031, "/opt/Tanium/TaniumClient/TaniumClient", "7.6.2.1218-debian12", "dpkg"},
    {"rhel-agents", 12032, "/opt/rapid7/ir_agent/ir_agent", nullptr, nullptr},
    {"rhel-agents", 12033, "/opt/cisco/amp/bin/ampcli", nullptr, nullptr},
    {"debian-agents", 12034, "/opt/traps/bin/cytool", "8.4.0.12345", "dpkg"},
    {"debian-agents", 12035, "/opt/kaspersky/kesl/bin/kesl-control", "12.1.0-1297", "dpkg"},
    {"debian-agents", 12036, "/opt/kaspersky/klnagent64/sbin/klnagent", "15.1.0-20748", "dpkg"},
    {"debian-hardened", 12037, "/usr/sbin/tripwire", "2.4.3.7-4+b4", "dpkg"},
    {"debian-hardened", 12038, "/usr/sbin/chkrootkit", "0.57-2+b1", "dpkg"},
    {"debian-hardened", 12039, "/usr/sbin/usbguard-daemon", "1.1.2+ds-3", "dpkg"},
    {"debian-hardened", 12040, "/usr/bin/firejail", "0.9.72-2", "dpkg"},
    {"debian-hardened", 12041, "/usr/sbin/fapolicyd", "1.1.7-1", "dpkg"},
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the same namespace
// as the struct; without it a failing parameter is printed as raw bytes.
void PrintTo(const AgentCase& agent, std::ostream* out) { *out << agent.fixture << " signature " << agent.signature; }

class AgentTest : public ::testing::TestWithParam<AgentCase> {};

// Detection and version are asked for separately on the same root: the agent must first appear
// among the detected products, and only then is method 100 checked. An agent without a known
// version must therefore still be detected.
TEST_P(AgentTest, IsDetectedWithItsVersionAndWhereTheVersionCameFrom) {
    const AgentCase& agent = GetParam();
    FixtureRoot root(agent.fixture);
    RootGuard guard(root.path());
    const Answer detection = invoke(parseJson(kDetect));
    ASSERT_EQ(detection.code, 0) << show(detection);
    const ZuJson products = valueAt(detection.response, "result.detected_products");
    // Stays null when no detected product has the signature, which the assertion after the loop
    // turns into "not detected" before any member of it is read.
    ZuJson entry;
    for (std::size_t i = 0; i < products.size(); ++i) {
        if (valueAt(products[i], "signature") == ZuJson(agent.signature)) entry = products[i];
    }
    ASSERT_FALSE(entry.isType(JSON_NULL_TYPE)) << "not detected: " << show(detection);
    // Only the first executable is compared, so an agent with several is pinned by the one
    // detection lists first.
    EXPECT_EQ(textAt(entry, "detected_by.executables.0"), agent.detectedBy) << zu_live::toUtf8(entry.toString());

    const Answer version = invokeProductMethod(100, agent.signature);
    // No version is an error with its own code and a proper error document, not a success with an
    // empty version. The return keeps the null strings of the case out of the comparisons below.
    if (agent.version == nullptr) {
        EXPECT_EQ(version.code, ZU_API_E_UNAVAILABLE) << show(version);
        EXPECT_TRUE(isErrorDocument(version)) << show(version);
        return;
    }
    ASSERT_EQ(version.code, 0) << show(version);
    EXPECT_EQ(textAt(version.response, "result.version"), agent.version);
    EXPECT_EQ(textAt(version.response, "result.source"), agent.source);
}

INSTANTIATE_TEST_SUITE_P(Agents, AgentTest, ::testing::ValuesIn(kAgents),
                         [](const ::testing::TestParamInfo<AgentCase>& param) {
                             // The signature alone names the test, so each signature may stand
                             // only once in kAgents; a second row for the same agent would give a
                             // duplicate test name.
                             return std::to_string(param.param.signature);
                         });

// Empty packages built by rpmbuild and recorded in the root's rpm database by rpm itself
// (--justdb), as the agents' rpm packages leave them; false when the tools are missing.
bool installRpmPackages(const std::string& root, const std::vector<RpmRecipe>& packages) {
    if (!haveRpmTools()) return false;
    // Holds the build tree and the built packages only until they are registered; what stays in
    // the root is the database record.
    TempDir work;
    const std::string built = work.path() + "/out";
    std::string log;
    // Registration runs only when the build succeeded. Either failure gives false, which the
    // caller answers with a skip and not with a failed test.
    return buildRpmPackages(packages, work.path(), built, log) && registerRpmPackages(built, root, work.path(), log);
}

TEST(LiveAgentVersions, RpmOnlyAgentsTakeTheirVersionsFromTheRpmDatabase) {
#ifndef ZU_TEST_HAVE_RPM
    // GTEST_SKIP returns from the test, so in such a build nothing below it runs.
    GTEST_SKIP() << "this build reads no rpm databases";
#endif
    FixtureRoot root("rhel-agents");
    // The database is written before the RootGuard and the first query, so the product meets it
    // complete. A recipe's version and release are joined by a hyphen in the answer: "10.6.1" and
    // "1.el9" give "10.6.1-1.el9".
    if (!installRpmPackages(root.path(), {{"MFEcma", "", "5.10.0", "1", ""},
                                          {"NessusAgent", "", "10.6.1", "1.el9", ""},
                                          {"rapid7-insight-agent", "", "4.0.13.32", "1", ""},
                                          {"cisco-amp", "", "1.24.0", "1", ""}})) {
        GTEST_SKIP() << "rpmbuild or rpm is missing or failed";
    }
    RootGuard guard(root.path());
    // The same four signatures have no version on this fixture in kAgents, so what is read here
    // can come only from the records just added.
    const struct {
        int signature;
        const char* package;
        const char* version;
    } expected[] = {{12023, "MFEcma", "5.10.0-1"},
                    {12030, "NessusAgent", "10.6.1-1.el9"},
                    {12032, "rapid7-insight-agent", "4.0.13.32-1"},
                    {12033, "cisco-amp", "1.24.0-1"}};
    for (const auto& agent : expected) {
        const Answer answer = invokeProductMethod(100, agent.signature);
        ASSERT_EQ(answer.code, 0) << show(answer);
        EXPECT_EQ(textAt(answer.response, "result.version"), agent.version) << show(answer);
        EXPECT_EQ(textAt(answer.response, "result.source"), "rpm") << show(answer);
        EXPECT_EQ(textAt(answer.response, "result.package"), agent.package) << show(answer);
    }
}

// One member of one answer. The rows with the path "result" compare the whole result, so a member
// added to that answer has to be added to the row as well.
struct StateCase {
    const char* fixture;
    int signature;
    int method;
    // Steps are joined by dots and a number is an index into an array: "result.files.0.exists" is
    // the member "exists" of the first file.
    const char* path;      // in the response
    // Parsed before it is compared, so a string needs its own quotes: "\"file\"" is a text, while
    // "true" is a boolean.
    const char* expected;  // JSON text
};

// Process names are expected as the kernel keeps them, at most 15 characters, so "elastic-endpoin"
// and "sophos_threat_d" are full matches here and not typing errors. A longer name in a row would
// never match.
const StateCase kStates[] = {
    {"debian-agents", 12015, 1000, "result",
     "{\"protected\":true,\"rule\":\"process\",\"running\":[\"wdavdaemon\"],\"onboarded\":true,"
     "\"onboarding_file\":\"/etc/opt/microsoft/mdatp/mdatp_onboard.json\"}"},
    {"debian-agents", 12015, 101, "result",
     "{\"path\":\"/opt/microsoft/mdatp/sbin/wdavdaemon\",\"executables\":[\"/opt/microsoft/mdatp/sbin/wdavdaemon\","
     "\"/opt/microsoft/mdatp/sbin/mdatp_audisp_plugin\"],\"packages\":[{\"name\":\"mdatp\",\"files\":[]}]}"},
    {"debian-agents", 12025, 1000, "result",
     "{\"protected\":true,\"rule\":\"process\",\"running\":[\"wazuh-agentd\"],\"connection\":{\"source\":"
     "\"/var/ossec/var/run/wazuh-agentd.state\",\"readable\":true,\"connected\":true,\"status\":\"connected\","
     "\"last_keepalive\":\"2024-05-02 09:51:21\",\"last_ack\":\"2024-05-02 09:51:11\"}}"},
    // The kernel cuts wazuh-logcollector and sentinelone-agent to 15 characters.
    {"debian-agents", 12025, 104, "result.processes",
     "[{\"name\":\"wazuh-agentd\",\"pid\":1501},{\"name\":\"wazuh-syscheckd\",\"pid\":1502},"
     "{\"name\":\"wazuh-logcollec\",\"pid\":1503}]"},
    {"debian-agents", 12017, 104, "result.processes", "[{\"name\":\"sentinelone-age\",\"pid\":1401}]"},
    {"debian-agents", 12016, 105, "result",
     "{\"enabled\":true,\"units\":[{\"unit\":\"falcon-sensor.service\",\"state\":\"enabled\",\"active\":false,"
     "\"wanted_by\":[\"multi-user.target\"]}]}"},
    {"debian-agents", 12027, 105, "result.units.0.state", "\"disabled\""},
    {"debian-agents", 12028, 1000, "result", "{\"protected\":true,\"rule\":\"process\",\"running\":[\"elastic-endpoin\"]}"},
    {"debian-agents", 12017, 1009, "result.files.0.exists", "true"},
    {"rhel-agents", 12018, 1000, "result", "{\"protected\":true,\"rule\":\"process\",\"running\":[\"sophos_threat_d\"]}"},
    {"rhel-agents", 12018, 105, "result.units",
     "[{\"unit\":\"sophos-spl.service\",\"state\":\"enabled\",\"active\":false,\"wanted_by\":[\"multi-user.target\"]},"
     "{\"unit\":\"sophos-spl-update.service\",\"state\":\"not-found\",\"active\":false,\"wanted_by\":[]}]"},
    {"rhel-agents", 12026, 1000, "result.running", "[\"ossec-agentd\"]"},
    {"rhel-agents", 12033, 1010, "result.files.0.exists", "true"},
    {"debian-hardened", 12038, 1006, "result.timers",
     "[{\"unit\":\"chkrootkit.timer\",\"state\":\"enabled\",\"active\":false,\"wanted_by\":[\"timers.target\"]}]"},
    // Cron jobs from what the packages install: tripwire's and chkrootkit's in
    // /etc/cron.daily, AIDE's shipped in /usr/share/aide for its maintainer script to
    // put in place, and AIDE's timer.
    {"debian-hardened", 12037, 1006, "result.cron.0.path", "\"/etc/cron.daily/tripwire\""},
    {"debian-hardened", 12037, 1006, "result.cron.0.exists", "true"},
    {"debian-hardened", 12038, 1006, "result.cron.0.path", "\"/etc/cron.daily/chkrootkit\""},
    {"debian-hardened", 12013, 1006, "result.cron.0.path", "\"/etc/cron.daily/aide\""},
    {"debian-hardened", 12013, 1006, "result.cron.0.type", "\"file\""},
    {"debian-hardened", 12013, 1006, "result.timers.0.unit", "\"dailyaidecheck.timer\""},
    // Sophos's build date and its plugins' versions; OSSEC's installation type.
    {"rhel-agents", 12018, 100, "result.details", "{\"BUILD_DATE\":\"2024-04-18\"}"},
    {"rhel-agents", 12018, 100, "result.components",
     "[{\"name\":\"av\",\"version\":\"1.1.5.2\",\"source\":\"/opt/sophos-spl/plugins/av/VERSION.ini\"}]"},
    {"rhel-agents", 12026, 100, "result.details", "{\"TYPE\":\"agent\"}"},
    {"debian-hardened", 12037, 1010, "result.files.0.path", "\"/var/lib/tripwire/report/hardened01-20240502-030001.twr\""},
    {"debian-hardened", 12039, 1000, "result.protected", "true"},
    {"debian-hardened", 12041, 1000, "result.protected", "false"},
};

void PrintTo(const StateCase& state, std::ostream* out) {
    *out << state.fixture << " signature " << state.signature << " method " << state.method << " at " << state.path;
}

class AgentStateTest : public ::testing::TestWithParam<StateCase> {};

// Each row gets a fixture root and a guard of its own, also where several rows ask the same
// method, so the rows do not depend on their order.
TEST_P(AgentStateTest, ReadsTheFixture) {
    const StateCase& state = GetParam();
    FixtureRoot root(state.fixture);
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(state.method, state.signature);
    ASSERT_EQ(answer.code, 0) << show(answer);
    // Both sides are compared as JSON values, so spacing in the table's text does not matter; the
    // whole answer is printed on failure because the path shows only a part of it.
    EXPECT_EQ(valueAt(answer.response, state.path), parseJson(state.expected)) << show(answer);
}

INSTANTIATE_TEST_SUITE_P(States, AgentStateTest, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<StateCase>& param) {
                             // Signature and method are not enough, as some rows differ only in
                             // their path (12018 with method 100 stands twice); the index makes
                             // the name unique, the first row being "12015_1000_0".
                             return std::to_string(param.param.signature) + "_" + std::to_string(param.param.method) +
                                    "_" + std::to_string(param.index);
                         });

constexpr int kSophos = 12018;
constexpr int kWazuh = 12025;
constexpr int kDefender = 12015;

// Exactly one of version and fault is set in a row, and the test tells the two kinds apart by a
// null version.
struct VersionFileCase {
    const char* name;
    const char* content;  // nullptr: no version file
    const char* version;  // nullptr: no version
    const char* fault;    // part of the message when there is none
};

// What the reader must accept: spaces around the equals sign and quotes around the value, both
// dropped from the result. A commented-out key and a key with an empty value both count as no key,
// so neither may give a version.
const VersionFileCase kSophosVersionFiles[] = {
    {"bare", "PRODUCT_VERSION=1.2.6.91\nBUILD_DATE=2024-04-18\n", "1.2.6.91", nullptr},
    {"spaced", "PRODUCT_NAME = Sophos\nPRODUCT_VERSION = 2024.1.0.7\n", "2024.1.0.7", nullptr},
    {"quoted", "PRODUCT_VERSION='1.0'\n", "1.0", nullptr},
    {"without the key", "BUILD_DATE=2024-04-18\n# PRODUCT_VERSION=1.0\n", nullptr, "has no PRODUCT_VERSION"},
    {"empty value", "PRODUCT_VERSION=\n", nullptr, "has no PRODUCT_VERSION"},
    {"missing", nullptr, nullptr, "VERSION.ini could not be read"},
};

TEST(LiveAgentVersions, SophosVersionFromItsVersionFile) {
    for (const VersionFileCase& c : kSophosVersionFiles) {
        TempDir root;
        // The executable is there in every case, so the cases differ in nothing but the version
        // file.
        writeFile(root.path(), "/opt/sophos-spl/bin/wdctl", "#!/bin/sh\n", 0755);
        if (c.content != nullptr) writeFile(root.path(), "/opt/sophos-spl/base/VERSION.ini", c.content);
        RootGuard guard(root.path());
        const Answer answer = invokeProductMethod(100, kSophos);
        if (c.version == nullptr) {
            EXPECT_EQ(answer.code, ZU_API_E_UNAVAILABLE) << c.name;
            EXPECT_TRUE(isErrorDocument(answer)) << c.name << ": " << show(answer);
            // Looked for as a part of the message, so the wording around it is free to change.
            EXPECT_NE(textAt(answer.response, "error.message").find(c.fault), std::string::npos)
                << c.name << ": " << show(answer);
            // Skips the checks of a successful answer, whose expected version is null in this row.
            continue;
        }
        ASSERT_EQ(answer.code, 0) << c.name << ": " << show(answer);
        EXPECT_EQ(textAt(answer.response, "result.version"), c.version) << c.name;
        // The path is given as the system itself would see it, without the temporary directory in
        // front.
        EXPECT_EQ(textAt(answer.response, "result.source"), "/opt/sophos-spl/base/VERSION.ini") << c.name;
        EXPECT_EQ(textAt(answer.response, "result.key"), "PRODUCT_VERSION") << c.name;
    }
}

// With no package database on the root, the version file is what remains; in kAgents the same
// signature takes its version from dpkg. The whole result is compared: the quotes are dropped, the
// leading "v" is kept, and TYPE is not reported, unlike for signature 12026.
TEST(LiveAgentVersions, WazuhBefore42InstalledWithoutAPackageKeepsItsVersionInOssecInitConf) {
    TempDir root;
    writeFile(root.path(), "/var/ossec/bin/wazuh-control", "#!/bin/sh\n", 0755);
    writeFile(root.path(), "/var/ossec/etc/ossec-init.conf",
              "DIRECTORY=\"/var/ossec\"\nNAME=\"Wazuh\"\nVERSION=\"v4.1.1\"\nTYPE=\"agent\"\n");
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(100, kWazuh);
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result"),
              parseJson("{\"version\":\"v4.1.1\",\"source\":\"/var/ossec/etc/ossec-init.conf\",\"key\":\"VERSION\"}"));
}

// Only the status "connected" counts as a connection, so "pending" gives false too. A key that the
// file lacks is answered as "", but without the file there is only "readable":false and no
// "connected" at all, since nothing is known about it.
TEST(LiveAgentStates, WazuhConnectionFollowsItsStateFile) {
    struct Case {
        const char* state;     // nullptr: no state file
        const char* expected;  // the "connection" member
    };
    const Case cases[] = {
        {"status='disconnected'\nlast_keepalive='2024-05-02 09:51:21'\n",
         "{\"source\":\"/var/ossec/var/run/wazuh-agentd.state\",\"readable\":true,\"connected\":false,"
         "\"status\":\"disconnected\",\"last_keepalive\":\"2024-05-02 09:51:21\",\"last_ack\":\"\"}"},
        {"status='pending'\n",
         "{\"source\":\"/var/ossec/var/run/wazuh-agentd.state\",\"readable\":true,\"connected\":false,"
         "\"status\":\"pending\",\"last_keepalive\":\"\",\"last_ack\":\"\"}"},
        {nullptr, "{\"source\":\"/var/ossec/var/run/wazuh-agentd.state\",\"readable\":false}"},
    };
    for (const Case& c : cases) {
        TempDir root;
        // Gives the root a process table in which no Wazuh process runs. Without it "protected"
        // would be null and not the false expected below.
        writeFile(root.path(), "/proc/1/comm", "systemd\n");
        if (c.state != nullptr) writeFile(root.path(), "/var/ossec/var/run/wazuh-agentd.state", c.state);
        RootGuard guard(root.path());
        const Answer answer = invokeProductMethod(1000, kWazuh);
        ASSERT_EQ(answer.code, 0) << show(answer);
        EXPECT_EQ(valueAt(answer.response, "result.protected"), ZuJson(false)) << show(answer);
        EXPECT_EQ(valueAt(answer.response, "result.connection"), parseJson(c.expected)) << show(answer);
    }
}

// Protection and onboarding are judged apart: the running daemon alone makes "protected" true,
// while "onboarded" needs its file.
TEST(LiveAgentStates, DefenderWithoutItsOnboardingFileIsNotOnboarded) {
    TempDir root;
    writeFile(root.path(), "/proc/1201/comm", "wdavdaemon\n");
    // A directory in the onboarding file's place onboards nothing.
    writeFile(root.path(), "/etc/opt/microsoft/mdatp/mdatp_onboard.json/.keep", "");
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(1000, kDefender);
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.protected"), ZuJson(true));
    EXPECT_EQ(valueAt(answer.response, "result.onboarded"), ZuJson(false));
}

// Three processes have the same name and are told apart by their exe links. Pid 10 points to
// another agent's file and is left out; 11 and 12 are counted.
TEST(LiveAgentStates, OsqueryCountsOnlyItsOwnOsqueryd) {
    constexpr int kOsquery = 12027;
    TempDir root;
    writeFile(root.path(), "/opt/osquery/bin/osqueryd", "#!/bin/sh\n", 0755);
    // Another agent's embedded osqueryd, osquery's own (replaced by an upgrade while it
    // runs), and one whose executable cannot be read.
    writeFile(root.path(), "/proc/10/comm", "osqueryd\n");
    makeLink(root.path(), "/proc/10/exe", "/opt/other-agent/bin/osqueryd");
    writeFile(root.path(), "/proc/11/comm", "osqueryd\n");
    // The kernel appends " (deleted)" to the link of a program whose file was removed or replaced
    // while it runs. The suffix has to be disregarded, or osquery would seem stopped after each
    // upgrade.
    makeLink(root.path(), "/proc/11/exe", "/opt/osquery/bin/osqueryd (deleted)");
    // Has no exe link, and is still expected in the answer: a process is left out only when its
    // link shows that it is another's.
    writeFile(root.path(), "/proc/12/comm", "osqueryd\n");
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(104, kOsquery);
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.processes"),
              parseJson("[{\"name\":\"osqueryd\",\"pid\":11},{\"name\":\"osqueryd\",\"pid\":12}]"));
}

// An agent none of whose processes is known runs while one of its units is active, where
// systemd's state of its units is there to read; with neither processes nor units known,
// whether it runs cannot be told, and the answer says so rather than "not running".
TEST(LiveAgentStates, AnAgentWithoutKnownProcessesRunsByItsUnits) {
    constexpr int kTrellixAgent = 12023, kCiscoSecureEndpoint = 12033, kCortexXdr = 12034;
    const struct {
        const char* name;
        int signature;
        // May be null only where "active" is false and "unknown" is set, because the link's name
        // and the check of watched_units are both built from it.
        const char* unit;  // its unit, or nullptr
        bool runtime;      // /run/systemd/units is there
        bool active;       // the unit's invocation id is published
        // JSON text and not a bool, so that "null" can stand beside "true" and "false".
        const char* running;
        const char* unknown;  // the start of "unknown", or nullptr
    } cases[] = {
        {"Cortex XDR, its unit active", kCortexXdr, "traps_pmd.service", true, true, "true", nullptr},
        {"Cortex XDR, its unit inactive", kCortexXdr, "traps_pmd.service", true, false, "false", nullptr},
        {"Trellix Agent, its unit active", kTrellixAgent, "cma.service", true, true, "true", nullptr},
        {"Trellix Agent without systemd's state", kTrellixAgent, "cma.service", false, false, "null",
         "no process of Trellix (McAfee) Agent is known, and systemd's state of its units is not in "},
        {"Cisco Secure Endpoint", kCiscoSecureEndpoint, nullptr, true, false, "null",
         "no process or unit of Cisco Secure Endpoint is known to tell whether it runs"},
    };
    for (const auto& c : cases) {
        TempDir root;
        // A process table is present in every case, so a null answer comes from the agent having
        // no known process and not from a missing table.
        writeFile(root.path(), "/proc/1/comm", "systemd\n");
        if (c.unit != nullptr) {
            writeFile(root.path(), std::string("/lib/systemd/system/") + c.unit,
                      "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n");
        }
        // An existing but empty directory means that systemd's state can be read and the unit is
        // inactive, so the answer is false; without the directory it is null.
        if (c.runtime) writeFile(root.path(), "/run/systemd/units/.keep", "");
        // systemd publishes a running unit as a link named "invocation:" and the unit, with the
        // invocation id as its target. The target names no file, so the link dangles and must
        // count by its existence alone.
        if (c.active) makeLink(root.path(), std::string("/run/systemd/units/invocation:") + c.unit, "0123abcd");
        RootGuard guard(root.path());
        const Answer answer = invokeProductMethod(104, c.signature);
        ASSERT_EQ(answer.code, 0) << c.name << ": " << show(answer);
        EXPECT_EQ(zu_live::toUtf8(valueAt(answer.response, "result.running").toString()), c.running) << c.name;
        if (c.unknown == nullptr) {
            EXPECT_EQ(valueAt(answer.response, "result.unknown"), ZuJson()) << c.name;
            EXPECT_EQ(textAt(answer.response, "result.watched_units.0.unit"), c.unit) << c.name;
        } else {
            // rfind from position 0 finds the text only at the very start, so 0 means "begins
            // with". The message goes on after "is not in " with a path that differs from run to
            // run and so cannot stand in the table.
            EXPECT_EQ(textAt(answer.response, "result.unknown").rfind(c.unknown, 0), 0u) << c.name << ": " << show(answer);
        }
    }
}

// Without a process table the protection cannot be known, and the answer says why; the
// agent's own state, read from its files, is still answered.
TEST(LiveAgentStates, WithoutAProcessTableOnlyTheProtectionIsUnknown) {
    // Nothing is written below /proc, which is the point of the test; the two files are the
    // agents' own state, one for each product asked.
    TempDir root;
    writeFile(root.path(), "/var/ossec/var/run/wazuh-agentd.state", "status='connected'\n");
    writeFile(root.path(), "/etc/opt/microsoft/mdatp/mdatp_onboard.json", "{}\n");
    RootGuard guard(root.path());
    // The quotes belong to the expected value because it is compared with the member's JSON text.
    // The message names the directory with the root in front, so it is built from the path of this
    // run.
    const std::string why = "\"no process table in " + root.path() + "/proc\"";
    // Pairs each product with the member that its own state file must still make true while
    // "protected" is null.
    for (const auto& [signature, fact] : std::vector<std::pair<int, const char*>>{{kWazuh, "result.connection.connected"},
                                                                                 {kDefender, "result.onboarded"}}) {
        const Answer answer = invokeProductMethod(1000, signature);
        EXPECT_EQ(answer.code, 0) << show(answer);
        EXPECT_EQ(valueAt(answer.response, "result.protected"), ZuJson()) << show(answer);
        EXPECT_EQ(zu_live::toUtf8(valueAt(answer.response, "result.unknown").toString()), why);
        EXPECT_EQ(valueAt(answer.response, fact), ZuJson(true)) << show(answer);
    }
}

}  // namespace
