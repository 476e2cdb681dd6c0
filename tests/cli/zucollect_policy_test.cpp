// The fleet's policy: the policy file's grammar, the file on the file system, the shipped
// default, and the findings judged by it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "zucollect_facts.h"
#include "zucollect_findings.h"
#include "zucollect_policy.h"
#include "zucollect_report_fixture.h"
#include "zucollect_run_fixture.h"

namespace {

// The policy in short: each finding whose severity differs from its default, "KEY=SEVERITY",
// its products exempt, "KEY-PRODUCT", then the machine-wide settings.
std::vector<std::string> summary(const ZcPolicy& policy) {
    // The baseline is built afresh here, so a section that merely restates its default severity
    // leaves no trace in the summary.
    const ZcPolicy defaults = zcDefaultPolicy();
    std::vector<std::string> said;
    for (const auto& [key, finding] : policy.findings) {
        if (finding.severity != defaults.severity(key)) {
            said.push_back(key + "=" + zcSeverityName(finding.severity));
        }
        // Exemptions are listed whether or not the severity changed, and the default policy has
        // none to list.
        for (const std::string& product : finding.exemptProducts) said.push_back(key + "-" + product);
    }
    // The order is that of the policy's own containers, not of the text: "fail2ban, aide" in the
    // case "everything" comes out as exempt-aide, then exempt-fail2ban.
    for (const std::string& product : policy.exemptProducts) said.push_back("exempt-" + product);
    // The two ages are added unconditionally, so a policy that was read never has an empty
    // summary. That leaves the empty vector free to mark a refused case in the table.
    said.push_back("days=" + std::to_string(policy.maxDefinitionsAgeDays));
    said.push_back("minutes=" + std::to_string(policy.maxReportAgeMinutes));
    return said;
}

// One text and its outcome. The error field selects which half of the test runs: with nullptr the
// summary is compared, otherwise only the refusal and its exact message.
struct PolicyCase {
    const char* name;
    const char* text;
    std::vector<std::string> policy;  // summary(); empty when refused
    const char* error;                // nullptr when read
};

// GoogleTest finds this by the argument's type when it prints a parameter. Without it the struct
// would be dumped as raw bytes, pointers included.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

const PolicyCase kPolicyCases[] = {
    {"empty", "", {"days=7", "minutes=60"}, nullptr},
    {"comments_and_blanks", "# nothing\n\n   \t\n  # indented\n", {"days=7", "minutes=60"}, nullptr},
    {"behind_network_firewalls",
     "[finding firewall_off]\nseverity = off   # the hosts sit behind network firewalls\n",
     {"firewall_off=off", "days=7", "minutes=60"}, nullptr},
    {"everything",
     "exempt_products = fail2ban, aide\nreport_max_age_minutes=30\n"
     "[finding definitions_old]\r\nseverity = critical\r\nmax_age_days = 3\r\n"
     "[finding  not_running ]\nexempt_products = clamav\n",
     {"definitions_old=critical", "not_running-clamav", "exempt-aide", "exempt-fail2ban", "days=3",
      "minutes=30"},
     nullptr},
    // A '#' inside a word is part of it.
    {"hash_in_a_word", "exempt_products = a#b\n", {"exempt-a#b", "days=7", "minutes=60"}, nullptr},
    {"unknown_finding", "[finding firewall_of]\n", {},
     "policy, line 1: unknown finding 'firewall_of'"},
    {"unknown_section", "[findings]\n", {},
     "policy, line 1: '[findings]' is not a section: sections are [finding KEY]"},
    {"unclosed_section", "[finding firewall_off\n", {},
     "policy, line 1: '[finding firewall_off' is not a section: sections are [finding KEY]"},
    {"section_twice", "[finding firewall_off]\n[finding protection_off]\n[finding firewall_off]\n", {},
     "policy, line 3: [finding firewall_off] comes twice"},
    {"setting_twice", "\n[finding firewall_off]\nseverity = off\nseverity = warning\n", {},
     "policy, line 4: 'severity' is set twice in [finding firewall_off]"},
    {"unknown_severity", "[finding firewall_off]\nseverity = high\n", {},
     "policy, line 2: 'severity' is not critical, warning or off: 'high'"},
    {"severity_outside_a_section", "severity = off\n", {},
     "policy, line 1: unknown setting 'severity' (before any [finding KEY] section)"},
    {"age_of_another_finding", "[finding protection_off]\nmax_age_days = 3\n", {},
     "policy, line 2: unknown setting 'max_age_days' in [finding protection_off]"},
    {"age_zero", "[finding definitions_old]\nmax_age_days = 0\n", {},
     "policy, line 2: 'max_age_days' is not a number of days (1 to 36500): '0'"},
    {"age_not_a_number", "[finding definitions_old]\nmax_age_days = 7d\n", {},
     "policy, line 2: 'max_age_days' is not a number of days (1 to 36500): '7d'"},
    {"minutes_too_many", "report_max_age_minutes = 9999999\n", {},
     "policy, line 1: 'report_max_age_minutes' is not a number of minutes (1 to 525600): '9999999'"},
    {"not_a_setting", "firewall_off off\n", {},
     "policy, line 1: 'firewall_off off' is neither a [section] nor NAME = VALUE"},
    {"not_utf8", "exempt_products = \xff\n", {}, "policy is not UTF-8 text"},
};

// Carries no state of its own; it only ties the suite's name to the parameter type.
class ZucollectPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ZucollectPolicyTest, ReadOrRefusedWithTheLine) {
    ZcPolicy policy;
    std::string error;
    const bool read = zcParsePolicy(GetParam().text, "policy", policy, error);
    if (GetParam().error == nullptr) {
        // A fatal check, since after a failed read the summary would compare a policy that means
        // nothing.
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(summary(policy), GetParam().policy);
    } else {
        EXPECT_FALSE(read);
        // The whole message is compared, so rewording an error or changing a limit quoted in it,
        // such as "1 to 36500", means changing the table as well.
        EXPECT_EQ(error, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectPolicyTest, ::testing::ValuesIn(kPolicyCases), CaseName());

// The shipped file spells out the defaults: reading it changes nothing.
TEST(ZucollectPolicyFileTest, TheShippedFileIsTheDefault) {
    const std::string shipped = std::string(ZU_TEST_SOURCE_DIR) + "/../../packaging/policy/policy";
    ZcPolicy policy;
    std::string error;
    // A missing file also loads as the default, so the load and the comparison would pass even
    // with a wrong path. The search for the section names further down is what needs the shipped
    // file's own text.
    ASSERT_TRUE(zcLoadPolicy(shipped, policy, error)) << error;
    EXPECT_EQ(summary(policy), summary(zcDefaultPolicy()));
    // It names every finding, so that none is left for a reader to guess.
    const std::string text = readFile(shipped);
    // Walking the program's list of kinds makes a newly added finding fail here until the file has
    // its section. The search wants "[finding KEY]" with exactly one space, though the parser
    // accepts more.
    for (const ZcFindingKind& kind : zcFindingKinds()) {
        EXPECT_NE(text.find(std::string("[finding ") + kind.key + "]"), std::string::npos) << kind.key;
    }
}

TEST(ZucollectPolicyFileTest, MissingIsTheDefaultAndUnreadableIsRefused) {
    TempDir dir;
    ZcPolicy policy;
    std::string error;
    // Nothing has created "none", so this is the case of an absent file: loading succeeds and
    // yields the default, unlike a file that exists but cannot be used.
    ASSERT_TRUE(zcLoadPolicy(dir.file("none"), policy, error)) << error;
    EXPECT_EQ(summary(policy), summary(zcDefaultPolicy()));

    // Opening a FIFO for reading normally blocks until a writer appears, and this one never gets a
    // writer. The loader therefore has to refuse it without waiting, or the test would hang.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // 64 * 1024 + 1 is 65537 bytes, one over the limit in the message. The text is a single
    // comment, which the grammar accepts, so only its size can cause the refusal.
    writeFile(dir.file("large"), std::string(64 * 1024 + 1, '#'));
    for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
             {"fifo", "not a regular file"},
             {"", "not a regular file"},
             {"large", "larger than 65536 bytes"}}) {
        // The empty name stands for the temporary directory itself, which exists but is no regular
        // file.
        const std::string path = name.empty() ? dir.path() : dir.file(name);
        EXPECT_FALSE(zcLoadPolicy(path, policy, error)) << path;
        EXPECT_EQ(error, "cannot read policy file '" + path + "': " + reason);
    }
    // A readable file with bad contents gets the parser's message, with the path and the line
    // together.
    writeFile(dir.file("bad"), "[finding x]\n");
    EXPECT_FALSE(zcLoadPolicy(dir.file("bad"), policy, error));
    EXPECT_EQ(error, "policy file '" + dir.file("bad") + "', line 1: unknown finding 'x'");
}

// ---------------------------------------------------------------------------------------
// The findings as the policy has them.

std::vector<std::string> judgedBy(const std::string& policyText) {
    // Runs the whole chain on the fixture's report: policy text to policy, report to facts, both
    // to a judgement, then one string for each finding and each unknown, in the judgement's order.
    ZcPolicy policy;
    std::string error;
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions work only in functions that
    // return void.
    EXPECT_TRUE(zcParsePolicy(policyText, "policy", policy, error)) << error;
    const ZcFacts facts = zcReadFacts(parseUtf8(kReport), kCatalog);
    ZcJudged judged;
    // The judge's input holds pointers to the local facts and policy, so both must stay alive
    // until zcJudge has returned.
    judged.facts = &facts;
    // 1714634760 is 2024-05-02T07:26:00Z, when the report's "daily" database was built. The age is
    // thus exactly 30 days by that database, although "main" dates from 2021.
    judged.collectedAt = 1714634760.0 + 30 * 86400;  // ClamAV's definitions 30 days old
    judged.policy = &policy;
    const ZcJudgement judgement = zcJudge(judged);
    std::vector<std::string> said;
    for (const ZcFinding& finding : judgement.findings) {
        // A finding about the machine as a whole has an empty product, which gives
        // "firewall_off/=critical".
        said.push_back(std::string(finding.kind->key) + "/" + finding.product + "=" +
                       zcSeverityName(finding.severity));
    }
    for (const ZcUnknown& unknown : judgement.unknowns) {
        // The product that the catalog does not list appears under its signature, as in "unknown
        // protection/7".
        said.push_back("unknown " + unknown.fact + "/" + unknown.product);
    }
    return said;
}

// Three policies judge the same facts. By default 30 days exceed the limit of 7, so
// definitions_old is reported. With a limit of 60 it disappears, even though the same section
// raises its severity to critical. With a limit of 30 it disappears too: an age equal to the limit
// is not too old. Exempting 7 for the whole machine removes the unknown as well as any finding.
TEST(ZucollectPolicyFindingsTest, ThePolicySaysWhatCountsAndHowMuch) {
    EXPECT_EQ(judgedBy(""),
              (std::vector<std::string>{"protection_off/clamav=critical", "not_running/clamav=critical",
                                        "definitions_old/clamav=warning", "firewall_off/=critical",
                                        "updates_not_automatic/clamav=warning", "unknown protection/7"}));
    // Turned off, exempt, or at another severity and limit.
    EXPECT_EQ(judgedBy("exempt_products = 7\n"
                       "[finding firewall_off]\nseverity = off\n"
                       "[finding not_running]\nexempt_products = clamav\n"
                       "[finding definitions_old]\nseverity = critical\nmax_age_days = 60\n"
                       "[finding updates_not_automatic]\nseverity = critical\n"),
              (std::vector<std::string>{"protection_off/clamav=critical",
                                        "updates_not_automatic/clamav=critical"}));
    // An exempt product's firewall does not count for the machine's.
    EXPECT_EQ(judgedBy("[finding firewall_off]\nexempt_products = nftables\n"
                       "[finding definitions_old]\nmax_age_days = 30\n"),
              (std::vector<std::string>{"protection_off/clamav=critical", "not_running/clamav=critical",
                                        "updates_not_automatic/clamav=warning", "unknown protection/7"}));
}

// zucollect itself: --policy names the file; a policy that cannot be used is the command
// line's fault (exit 2), and the plugin's UNKNOWN.
TEST_F(ZucollectTest, ThePolicyFileOfARun) {
    writeFile(dir.file("policy"), "[finding not_running]\nseverity = warning\n"
                                  "[finding protection_off]\nseverity = off\n");
    const std::string config = configWith(clamavScript(false));
    // The age option on the command line keeps old definitions from adding a second finding, so
    // the output can be expected to start with "1 finding".
    const ChildRun check = runZucollect(
        {"--check", "--policy", dir.file("policy"), "--max-definitions-age", "36500"}, config, dir);
    EXPECT_EQ(check.status, 1) << check.out;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // What follows the bar is left open.
    EXPECT_EQ(check.out.rfind("ZUCOLLECTOR WARNING - 1 finding: ClamAV: not running | ", 0), 0u)
        << check.out;
    // A finding that is off must leave no count behind either, so its name is looked for in the
    // whole output.
    EXPECT_EQ(check.out.find("protection_off="), std::string::npos) << check.out;
    const ChildRun metrics = runZucollect({"--metrics", "--policy", dir.file("policy")}, config, dir);
    // The severity label is the policy's "warning", not the "critical" that not_running has by
    // default.
    EXPECT_TRUE(holdsLine(metrics.out,
                          R"(zucollector_finding{finding="not_running",product="clamav",severity="warning"} 1)"))
        << metrics.out;

    writeFile(dir.file("bad"), "[finding firewall_off]\nseverity = maybe\n");
    const std::string refusal = "policy file '" + dir.file("bad") +
                                "', line 2: 'severity' is not critical, warning or off: 'maybe'";
    // This local hides the function summary() for the rest of the test.
    const ChildRun summary = runZucollect({"--summary", "--policy", dir.file("bad")}, config, dir);
    EXPECT_EQ(summary.status, 2);
    // Standard output stays empty on a refusal, so a caller that reads it gets no half-made
    // summary.
    EXPECT_EQ(summary.out, "");
    EXPECT_EQ(summary.err, "zucollect: " + refusal + "\n" + kHelpHint + "\n");
    const ChildRun unknown = runZucollect({"--check", "--policy", dir.file("bad")}, config, dir);
    EXPECT_EQ(unknown.status, 3);
    // In the check mode the same reason goes to standard output with status 3, where a monitoring
    // system looks for a plugin's result.
    EXPECT_EQ(unknown.out, "ZUCOLLECTOR UNKNOWN - " + refusal + "\n");
}

}  // namespace
