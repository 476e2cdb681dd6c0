// The firewalls' one rule, configured and loaded: ufw, firewalld and nftables are "on" when
// their configuration makes them drop what comes in at boot (a unit enabled, with a policy
// or rules that drop), and, on the running system's own root, when the kernel's ruleset
// drops it now. The loaded state is checked on real rulesets: nft loads each into a
// network namespace of a child of its own, whose reader then reads the kernel's ruleset,
// and the same text as a configuration must be judged alike. Without the right to make
// network namespaces or the nft program, those tests are skipped and say why.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "live_test_support.h"
#include "products/netfilter.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

constexpr int kUfw = 12002;
constexpr int kFirewalld = 12003;
constexpr int kNftables = 12004;

std::string show(const Answer& answer) { return zu_live::toUtf8(answer.response.toString()); }

// A unit below the root, enabled by systemctl's link or not.
void addUnit(const std::string& root, const std::string& unit, const std::string& target, bool enabled) {
    writeFile(root, "/lib/systemd/system/" + unit, "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=" + target + "\n");
    if (enabled) makeLink(root, "/etc/systemd/system/" + target + ".wants/" + unit, "/lib/systemd/system/" + unit);
}

const char* const kDropInput =
    "table inet filter {\n\tchain input { type filter hook input priority 0; policy drop; }\n}\n";
const char* const kAcceptAll =
    "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority 0; policy accept;\n"
    "\t\ttcp dport 22 accept\n\t}\n}\n";

struct ConfiguredCase {
    const char* name;
    int signature;
    std::vector<std::pair<std::string, std::string>> files;
    const char* unit;  // the product's unit, enabled or not below
    bool unitEnabled;
    const char* configured;  // JSON: true, false or null
};

const ConfiguredCase kConfigured[] = {
    {"ufw enabled, its unit enabled, input dropped", kUfw,
     {{"/etc/ufw/ufw.conf", "ENABLED=yes\n"}, {"/etc/default/ufw", "DEFAULT_INPUT_POLICY=\"DROP\"\n"}},
     "ufw.service", true, "true"},
    // ufw.conf alone does not load the rules at boot: ufw-init runs from its unit.
    {"ufw.conf says yes, its unit disabled", kUfw,
     {{"/etc/ufw/ufw.conf", "ENABLED=yes\n"}, {"/etc/default/ufw", "DEFAULT_INPUT_POLICY=\"DROP\"\n"}},
     "ufw.service", false, "false"},
    {"ufw enabled, everything accepted", kUfw,
     {{"/etc/ufw/ufw.conf", "ENABLED=yes\n"}, {"/etc/default/ufw", "DEFAULT_INPUT_POLICY=\"ACCEPT\"\n"}},
     "ufw.service", true, "false"},
    {"ufw enabled, input accepted but a rule denies", kUfw,
     {{"/etc/ufw/ufw.conf", "ENABLED=yes\n"},
      {"/etc/default/ufw", "DEFAULT_INPUT_POLICY=\"ACCEPT\"\n"},
      {"/etc/ufw/user.rules", "### tuple ### deny tcp 23 0.0.0.0/0 any 0.0.0.0/0 in\n"}},
     "ufw.service", true, "true"},
    {"ufw switched off in ufw.conf", kUfw,
     {{"/etc/ufw/ufw.conf", "ENABLED=no\n"}, {"/etc/default/ufw", "DEFAULT_INPUT_POLICY=\"DROP\"\n"}},
     "ufw.service", true, "false"},
    {"ufw enabled without its defaults file", kUfw, {{"/etc/ufw/ufw.conf", "ENABLED=yes\n"}}, "ufw.service", true,
     "null"},
    // nftables.service loads /etc/nftables.conf at boot.
    {"nftables enabled, an input chain with policy drop", kNftables, {{"/etc/nftables.conf", kDropInput}},
     "nftables.service", true, "true"},
    {"nftables enabled, accepting everything", kNftables, {{"/etc/nftables.conf", kAcceptAll}}, "nftables.service",
     true, "false"},
    {"nftables with policy drop, its unit disabled", kNftables, {{"/etc/nftables.conf", kDropInput}},
     "nftables.service", false, "false"},
    {"nftables enabled, the dropping chain in an included file", kNftables,
     {{"/etc/nftables.conf", "flush ruleset\ninclude \"/etc/nftables.d/*.nft\"\n"},
      {"/etc/nftables.d/10-input.nft", kDropInput}},
     "nftables.service", true, "true"},
    {"nftables enabled, an included file missing", kNftables,
     {{"/etc/nftables.conf", "include \"nftables.d/filter.nft\"\n"}}, "nftables.service", true, "null"},
    {"nftables enabled without a configuration", kNftables, {}, "nftables.service", true, "false"},
    // A zone's target "default" rejects what the zone does not accept.
    {"firewalld enabled, its default zone's target the default", kFirewalld,
     {{"/usr/lib/firewalld/zones/public.xml", "<zone>\n  <service name=\"ssh\"/>\n</zone>\n"}},
     "firewalld.service", true, "true"},
    {"firewalld enabled, the default zone trusted", kFirewalld,
     {{"/etc/firewalld/firewalld.conf", "DefaultZone=trusted\n"},
      {"/usr/lib/firewalld/zones/trusted.xml", "<zone target=\"ACCEPT\">\n</zone>\n"}},
     "firewalld.service", true, "false"},
    {"firewalld enabled, the default zone without a file", kFirewalld, {{"/etc/firewalld/firewalld.conf", "DefaultZone=dmz\n"}},
     "firewalld.service", true, "null"},
    {"firewalld disabled", kFirewalld, {{"/usr/lib/firewalld/zones/public.xml", "<zone/>\n"}}, "firewalld.service",
     false, "false"},
};

class FirewallConfiguredTest : public ::testing::TestWithParam<ConfiguredCase> {};

// Below an image only the configured state is known: "enabled" follows it, and the loaded
// one is null and says why.
TEST_P(FirewallConfiguredTest, TheConfigurationJudgedByTheOneRule) {
    const ConfiguredCase& c = GetParam();
    TempDir root;
    for (const auto& [path, text] : c.files) writeFile(root.path(), path, text);
    addUnit(root.path(), c.unit, "multi-user.target", c.unitEnabled);
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(1004, c.signature);
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.configured"), parseJson(c.configured)) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.enabled"), parseJson(c.configured));
    EXPECT_EQ(textAt(answer.response, "result.judged_by"), "configured");
    EXPECT_EQ(valueAt(answer.response, "result.active"), ZuJson());
    EXPECT_EQ(textAt(answer.response, "result.active_unknown"), "the loaded ruleset is read on the running system's own root only");
    if (std::string(c.configured) == "null") {
        EXPECT_FALSE(textAt(answer.response, "result.unknown").empty()) << show(answer);
        EXPECT_EQ(textAt(answer.response, "result.unknown"), textAt(answer.response, "result.configured_unknown"));
    }
    // The protection answer reads the same state.
    EXPECT_EQ(valueAt(invokeProductMethod(1000, c.signature).response, "result.protected"), parseJson(c.configured));
}

INSTANTIATE_TEST_SUITE_P(Cases, FirewallConfiguredTest, ::testing::ValuesIn(kConfigured),
                         [](const ::testing::TestParamInfo<ConfiguredCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

struct RulesetCase {
    const char* name;
    const char* ruleset;  // nft's syntax
    bool on;
};

const RulesetCase kRulesets[] = {
    {"policy drop on input", kDropInput, true},
    {"accepting everything", kAcceptAll, false},
    {"a jump to a chain that rejects",
     "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority 0; policy accept;\n"
     "\t\ttcp dport 22 accept\n\t\tjump refuse\n\t}\n\tchain refuse {\n\t\treject with icmpx type admin-prohibited\n\t}\n}\n",
     true},
    {"a verdict map that drops a port",
     "table ip filter {\n\tchain input {\n\t\ttype filter hook input priority 0;\n"
     "\t\ttcp dport vmap { 22 : accept, 23 : drop }\n\t}\n}\n",
     true},
    {"dropping only what goes out",
     "table inet filter {\n\tchain output { type filter hook output priority 0; policy drop; }\n}\n", false},
    {"a regular chain that drops, never jumped to",
     "table inet filter {\n\tchain input { type filter hook input priority 0; accept; }\n"
     "\tchain unused { drop; }\n}\n",
     false},
    {"an IPv6 input chain that drops invalid packets",
     "table ip6 filter {\n\tchain input {\n\t\ttype filter hook input priority 0;\n\t\tct state invalid drop\n\t}\n}\n", true},
    {"a log prefix that says drop",
     "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority 0;\n"
     "\t\tlog prefix \"drop \" accept\n\t}\n}\n",
     false},
};

class KernelRulesetTest : public ::testing::TestWithParam<RulesetCase> {};

// What a build without libnftables (the Arm cross build) says of the kernel's ruleset.
constexpr const char* kNoNftablesLibrary = "this build has no nftables library";

// The ruleset as nftables.service would load it: judged as a configuration below a root,
// and judged again as the kernel holds it once nft has loaded it, on this machine's own
// root in a network namespace of a child of its own.
TEST_P(KernelRulesetTest, TheKernelsRulesetIsJudgedAsItsConfiguration) {
    const RulesetCase& c = GetParam();
    TempDir root;
    writeFile(root.path(), "/etc/nftables.conf", c.ruleset);
    addUnit(root.path(), "nftables.service", "sysinit.target", true);
    {
        RootGuard guard(root.path());
        const Answer configured = invokeProductMethod(1004, kNftables);
        EXPECT_EQ(valueAt(configured.response, "result.configured"), ZuJson(c.on)) << c.name << ": " << show(configured);
    }
    if (!runningAsRoot()) GTEST_SKIP() << "loading a ruleset into a network namespace needs root";
    if (!haveProgram("nft")) GTEST_SKIP() << "nft is not installed";
    const std::string file = root.path() + "/etc/nftables.conf";
    const std::string seen = inChild([&file]() {
        if (unshare(CLONE_NEWNET) != 0) return std::string(kSkipPrefix) + "unshare(CLONE_NEWNET) failed";
        std::string output;
        if (runCommand("nft -f '" + file + "' 2>&1", output) != 0) return "nft refused the ruleset: " + output;
        RootGuard guard("/");
        const Answer loaded = invokeProductMethod(1004, kNftables);
        const std::string unknown = textAt(loaded.response, "result.active_unknown");
        if (unknown.find(kNoNftablesLibrary) != std::string::npos) return std::string(kSkipPrefix) + unknown;
        return zu_live::toUtf8(valueAt(loaded.response, "result.active").toString()) + " " +
               textAt(loaded.response, "result.judged_by") + " " +
               zu_live::toUtf8(valueAt(loaded.response, "result.enabled").toString());
    });
    if (seen.rfind(kSkipPrefix, 0) == 0) GTEST_SKIP() << seen;
    const std::string on = c.on ? "true" : "false";
    EXPECT_EQ(seen, on + " active " + on) << c.name;
}

// A process that may open no socket, as under the service's RestrictAddressFamilies=AF_UNIX
// with a netlink socket refused: libnftables would end the process, so the reader says why
// the kernel's ruleset is not read and judges by the configuration.
TEST(KernelRuleset, ARefusedNetlinkSocketIsSaidAndTheProcessLivesOn) {
    if (std::string(ZU_TEST_EMULATOR).size() > 0) {
        GTEST_SKIP() << "a system call filter of the emulated program would judge the emulator's own calls";
    }
    const std::string seen = inChild([]() {
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
            return std::string(kSkipPrefix) + "no system call filter could be set";
        }
        RootGuard guard("/");
        const Answer loaded = invokeProductMethod(1004, kNftables);
        return zu_live::toUtf8(valueAt(loaded.response, "result.active").toString()) + " " +
               textAt(loaded.response, "result.judged_by") + " " + textAt(loaded.response, "result.active_unknown");
    });
    if (seen.rfind(kSkipPrefix, 0) == 0) GTEST_SKIP() << seen;
    if (seen.find(kNoNftablesLibrary) != std::string::npos) GTEST_SKIP() << seen;
    EXPECT_EQ(seen, "null configured the kernel's ruleset could not be read: no netfilter netlink socket: "
                    "Address family not supported by protocol");
}

INSTANTIATE_TEST_SUITE_P(Rulesets, KernelRulesetTest, ::testing::ValuesIn(kRulesets),
                         [](const ::testing::TestParamInfo<RulesetCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

// The kernel's JSON is judged by the verdicts wherever they stand, and a text that is no
// ruleset is said to be none.
TEST(KernelRulesetJson, VerdictsAreFoundWhereverTheyStand) {
    std::vector<zu_live::NftTable> tables;
    std::string fault;
    ASSERT_TRUE(zu_live::parseRulesetJson(
        "{\"nftables\":[{\"table\":{\"family\":\"ip\",\"name\":\"filter\"}},"
        "{\"chain\":{\"family\":\"ip\",\"table\":\"filter\",\"name\":\"INPUT\",\"type\":\"filter\",\"hook\":\"input\","
        "\"prio\":0,\"policy\":\"accept\"}},"
        "{\"chain\":{\"family\":\"ip\",\"table\":\"filter\",\"name\":\"ufw-user-input\"}},"
        "{\"rule\":{\"family\":\"ip\",\"table\":\"filter\",\"chain\":\"INPUT\",\"expr\":[{\"jump\":{\"target\":"
        "\"ufw-user-input\"}}]}},"
        "{\"rule\":{\"family\":\"ip\",\"table\":\"filter\",\"chain\":\"ufw-user-input\",\"expr\":[{\"match\":{}},"
        "{\"vmap\":{\"key\":{},\"data\":{\"set\":[[22,{\"accept\":null}],[23,{\"drop\":null}]]}}}]}}]}",
        tables, fault))
        << fault;
    EXPECT_TRUE(zu_live::dropsIncoming(tables));
    EXPECT_TRUE(zu_live::hasChain(tables, "ufw-user-input"));
    EXPECT_FALSE(zu_live::hasTable(tables, "firewalld"));
    EXPECT_FALSE(zu_live::parseRulesetJson("{\"tables\": []}", tables, fault));
    EXPECT_EQ(fault, "the ruleset has no \"nftables\" list");
    EXPECT_FALSE(zu_live::parseRulesetJson("nft: command not found", tables, fault));
}

}  // namespace
