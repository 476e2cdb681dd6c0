// The monitoring plugin's check (--check): its options, the findings, the status line,
// and zucollect run for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "killed_writer.h"
#include "zu/zu_json.h"
#include "zucollect_changes.h"
#include "zucollect_facts.h"
#include "zucollect_file.h"
#include "zucollect_findings.h"
#include "zucollect_metrics.h"
#include "zucollect_options.h"
#include "zucollect_report_fixture.h"
#include "zucollect_run_fixture.h"

namespace {

std::vector<const char*> argvOf(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"zucollect"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return argv;
}

bool parse(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
    const std::vector<const char*> argv = argvOf(args);
    return parseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

// ---------------------------------------------------------------------------------------
// The monitoring options.

TEST(ZucollectMonitoringOptionsTest, ValuesAreTaken) {
    CliOptions options;
    std::string error;
    ASSERT_TRUE(parse({"--metrics=m.prom", "--changes-since", "old.json", "--output", "r.json"},
                      options, error))
        << error;
    EXPECT_FALSE(options.metrics);
    EXPECT_EQ(options.metricsFile, "m.prom");
    EXPECT_EQ(options.changesSince, "old.json");
    ASSERT_TRUE(parse({"--metrics", "--metrics=m.prom"}, options = CliOptions(), error)) << error;
    EXPECT_TRUE(options.metrics);
    EXPECT_EQ(options.metricsFile, "m.prom");
    ASSERT_TRUE(parse({"--che", "--max-def=30"}, options = CliOptions(), error)) << error;
    EXPECT_TRUE(options.check);
    EXPECT_EQ(options.maxDefinitionsAgeDays, 30);
    ASSERT_TRUE(parse({"--summary", "--max-definitions-age", "1"}, options = CliOptions(), error))
        << error;
    EXPECT_EQ(options.maxDefinitionsAgeDays, 1);
    // A metrics file leaves stdout to any view; a report file gives --pretty its JSON.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--summary", "--metrics=m.prom"},
          {"--check", "--metrics=m.prom", "--output", "r.json", "--pretty"},
          {"--changes-since=r.json", "--metrics=m.prom", "--request", "q.json", "--pretty"},
          {"--metrics", "--quiet", "--trail"}}) {
        EXPECT_TRUE(parse(args, options = CliOptions(), error)) << args.front() << ": " << error;
    }
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    const char* error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const RefusedCase kRefusedCases[] = {
    {"metrics_file_empty", {"--metrics="}, "--metrics needs a file name after '='"},
    // The file goes after '=': on its own it is an argument too many.
    {"metrics_file_apart", {"--metrics", "m.prom"}, "unexpected argument 'm.prom'"},
    {"changes_since_empty", {"--changes-since="},
     "--changes-since needs the file name of an earlier report"},
    {"changes_since_missing", {"--changes-since"}, "option '--changes-since' requires an argument"},
    {"days_zero", {"--check", "--max-definitions-age", "0"},
     "--max-definitions-age: '0' is not a number of days (1 to 36500)"},
    {"days_too_many", {"--check", "--max-definitions-age=36501"},
     "--max-definitions-age: '36501' is not a number of days (1 to 36500)"},
    {"days_not_a_number", {"--check", "--max-definitions-age=7d"},
     "--max-definitions-age: '7d' is not a number of days (1 to 36500)"},
    {"days_alone", {"--max-definitions-age", "7"},
     "--max-definitions-age needs --check or --summary"},
    {"days_with_metrics", {"--metrics", "--max-definitions-age", "7"},
     "--max-definitions-age needs --check or --summary"},
    {"summary_and_metrics", {"--summary", "--metrics"}, "--summary cannot be combined with --metrics"},
    {"metrics_and_changes", {"--metrics", "--changes-since", "r.json"},
     "--metrics cannot be combined with --changes-since"},
    {"changes_and_check", {"--check", "--changes-since=r.json"},
     "--changes-since cannot be combined with --check"},
    {"summary_and_check", {"--check", "--summary"}, "--summary cannot be combined with --check"},
    {"metrics_and_check", {"--check", "--metrics"}, "--metrics cannot be combined with --check"},
    // The plugin's stderr is quiet: no trail to print, no note to leave out.
    {"check_with_trail", {"--check", "--trail"}, "--check cannot be combined with --trail"},
    {"check_with_quiet", {"-q", "--check"}, "--check cannot be combined with --quiet"},
    {"check_with_color", {"--check", "--color"}, "--color needs --summary"},
    // No JSON on stdout to indent, and no report file either.
    {"pretty_with_check", {"--check", "--pretty"},
     "--pretty cannot be combined with --check without --output or --request"},
    {"pretty_with_metrics", {"--pretty", "--metrics"},
     "--pretty cannot be combined with --metrics without --output or --request"},
    {"pretty_with_changes", {"--pretty", "--changes-since=r.json"},
     "--pretty cannot be combined with --changes-since without --output or --request"},
    // The monitoring options ask for a collection, not for a list or a version.
    {"check_with_list", {"--check", "--list-products"},
     "--list-products cannot be combined with --check"},
    {"changes_with_list", {"--list-methods", "--changes-since=r.json"},
     "--list-methods cannot be combined with --changes-since"},
    {"metrics_file_with_version", {"--version", "--metrics=m.prom"},
     "--version cannot be combined with --metrics"},
    {"days_with_version", {"--version", "--summary", "--max-definitions-age=3"},
     "--version cannot be combined with --summary"},
    {"check_with_value", {"--check=yes"}, "option '--check' doesn't allow an argument"},
    {"ambiguous_ch", {"--ch"}, "option '--ch' is ambiguous; possibilities: '--changes-since' '--check'"},
};

class ZucollectMonitoringRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ZucollectMonitoringRefusedTest, RefusedWithOneSentence) {
    CliOptions options;
    std::string error;
    EXPECT_FALSE(parse(GetParam().args, options, error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectMonitoringRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         CaseName());

// A plugin answers any command line that asks for --check with UNKNOWN, also one that
// does not parse.
TEST(ZucollectMonitoringOptionsTest, AsksForCheckAlsoWhenTheRestIsBad) {
    const auto asks = [](const std::vector<std::string>& args) {
        const std::vector<const char*> argv = argvOf(args);
        return asksForCheck(static_cast<int>(argv.size()), argv.data());
    };
    EXPECT_TRUE(asks({"--check"}));
    EXPECT_TRUE(asks({"--bogus", "--che"}));
    EXPECT_TRUE(asks({"--check=yes"}));
    EXPECT_FALSE(asks({"--ch"}));  // ambiguous: --changes-since too
    EXPECT_FALSE(asks({"--summary"}));
    EXPECT_FALSE(asks({"--", "--check"}));
    EXPECT_FALSE(asks({"check"}));
}

// ---------------------------------------------------------------------------------------
// The findings.

struct FindingsCase {
    const char* name;
    std::int32_t resultCode;
    std::string products;  // the products of the report
    std::vector<std::string> findings;  // "KEY: TEXT"
};

void PrintTo(const FindingsCase& c, std::ostream* os) { *os << c.name; }

std::string product(std::int32_t signature, const std::string& name, const std::string& methods) {
    return R"({"signature": )" + std::to_string(signature) + R"(, "sig_name": ")" + name +
           R"(", "methods": [)" + methods + "]}";
}

std::string answer(const char* method, const std::string& result) {
    return R"({"result": )" + result + R"(, "method_name": ")" + method + R"("})";
}

// The collection's time: 2024-05-11T07:26:00Z, nine days after ClamAV's definitions were
// built.
constexpr double kCollectedAt = 1714634760.0 + 9 * 86400;

const ZcCatalogIndex kFindingsCatalog = {{12001, {"clamav", "antimalware"}},
                                         {12002, {"ufw", "firewall"}},
                                         {12004, {"nftables", "firewall"}},
                                         {12008, {"fail2ban", "intrusion prevention"}}};

const std::string kOldDefinitions =
    answer("GetDefinitionsState", R"({"databases": [{"built": "2024-05-02T07:26:00Z"}]})");

const FindingsCase kFindingsCases[] = {
    {"none", 0, product(12002, "ufw", answer("GetFirewallState", R"({"enabled": true})")), {}},
    {"collection_partly_failed", 3, "", {"collection_failed: collection failed: result 3: why"}},
    {"protection_off_but_firewalls_apart", 0,
     product(12001, "ClamAV", answer("GetProtectionState", R"({"protected": false})")) + "," +
         product(12002, "ufw", answer("GetProtectionState", R"({"protected": false})") + "," +
                                   answer("GetFirewallState", R"({"enabled": true})")),
     {"protection_off: ClamAV: protection off"}},
    {"not_running_only_for_protection_products", 0,
     product(12001, "ClamAV", answer("GetRunningState", R"({"running": false, "watched": ["clamd"]})")) +
         "," + product(12008, "Fail2Ban", answer("GetRunningState", R"({"running": false})")),
     {"not_running: ClamAV: not running"}},
    {"definitions_over_the_limit", 0, product(12001, "ClamAV", kOldDefinitions),
     {"definitions_old: ClamAV: definitions 9 days old (limit 7)"}},
    {"every_firewall_off", 0,
     product(12002, "ufw", answer("GetFirewallState", R"({"enabled": false})")) + "," +
         product(12004, "nftables", answer("GetFirewallState", R"({"enabled": false})")),
     {"firewall_off: no firewall on (ufw, nftables)"}},
    {"one_firewall_on_is_enough", 0,
     product(12002, "ufw", answer("GetFirewallState", R"({"enabled": false})")) + "," +
         product(12004, "nftables", answer("GetFirewallState", R"({"enabled": true})")),
     {}},
    // In the order of the kinds, then of the report.
    {"ordered_by_kind", 3,
     product(12001, "ClamAV", answer("GetProtectionState", R"({"protected": false})") + "," +
                                  answer("GetRunningState", R"({"running": false})") + "," +
                                  kOldDefinitions) +
         "," + product(12002, "ufw", answer("GetFirewallState", R"({"enabled": false})")),
     {"collection_failed: collection failed: result 3: why",
      "protection_off: ClamAV: protection off", "not_running: ClamAV: not running",
      "definitions_old: ClamAV: definitions 9 days old (limit 7)",
      "firewall_off: no firewall on (ufw)"}},
};

class ZucollectFindingsTest : public ::testing::TestWithParam<FindingsCase> {};

TEST_P(ZucollectFindingsTest, FindsWhatToActOn) {
    const ZcFacts facts = zcReadFacts(
        parseUtf8(R"({"detected_products": [)" + GetParam().products + "]}"), kFindingsCatalog);
    ZcJudged judged;
    judged.resultCode = GetParam().resultCode;
    judged.failures = {"result 3: why"};
    judged.facts = &facts;
    judged.collectedAt = kCollectedAt;
    std::vector<std::string> found;
    for (const ZcFinding& finding : zcFindings(judged)) {
        found.push_back(std::string(finding.kind->key) + ": " + finding.text);
    }
    EXPECT_EQ(found, GetParam().findings);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectFindingsTest, ::testing::ValuesIn(kFindingsCases),
                         CaseName());

// The limit is in whole days: exactly at it is not past it.
TEST(ZucollectFindingsLimitTest, DefinitionsAtTheLimitAreNoFinding) {
    const ZcFacts facts =
        zcReadFacts(parseUtf8(R"({"detected_products": [)" +
                              product(12001, "ClamAV", kOldDefinitions) + "]}"),
                    kFindingsCatalog);
    ZcJudged judged;
    judged.facts = &facts;
    judged.collectedAt = kCollectedAt;
    judged.maxDefinitionsAgeDays = 9;
    EXPECT_TRUE(zcFindings(judged).empty());
    judged.collectedAt += 1;
    EXPECT_EQ(zcFindings(judged).size(), 1u);
}

TEST(ZucollectCheckLineTest, StatusFindingsAndPerformanceData) {
    const ZcFacts facts = zcReadFacts(
        parseUtf8(R"({"detected_products": [)" +
                  product(12001, "Clam|AV\\n", answer("GetProtectionState", R"({"protected": false})") +
                                                 "," + kOldDefinitions) +
                  "]}"),
        kFindingsCatalog);
    ZcJudged judged;
    judged.facts = &facts;
    judged.collectedAt = kCollectedAt;
    judged.duration = 0.0125;
    const std::vector<ZcFinding> findings = zcFindings(judged);
    EXPECT_EQ(zcWorstStatus(findings), ZcStatus::critical);
    // The product's name can neither end the line nor start the performance data.
    EXPECT_EQ(zcCheckLine(judged, findings),
              "ZUCOLLECTOR CRITICAL - 2 findings: Clam?AV?: protection off; Clam?AV?: definitions "
              "9 days old (limit 7) | collection_failed=0;0;;0 protection_off=1;;0;0 "
              "not_running=0;;0;0 definitions_old=1;0;;0 firewall_off=0;;0;0 products=1;;;0 "
              "definitions_age_clamav=777600s;604800;;0 duration=0.012500s;;;0\n");

    const ZcFacts none;
    judged.facts = &none;
    EXPECT_EQ(zcCheckLine(judged, {}),
              "ZUCOLLECTOR OK - 0 products, no findings | collection_failed=0;0;;0 "
              "protection_off=0;;0;0 not_running=0;;0;0 definitions_old=0;0;;0 firewall_off=0;;0;0 "
              "products=0;;;0 duration=0.012500s;;;0\n");
    EXPECT_EQ(zcCheckUnknownLine("result -10: security token refused"),
              "ZUCOLLECTOR UNKNOWN - result -10: security token refused\n");
}

struct CheckCase {
    const char* name;
    std::vector<std::string> args;  // {dir} is filled in
    bool protectionOn;
    int status;
    const char* linePrefix;  // the status line starts with it
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

const CheckCase kCheckCases[] = {
    {"critical", {"--check"}, false, 2,
     "ZUCOLLECTOR CRITICAL - 3 findings: ClamAV: protection off; ClamAV: not running; ClamAV: "
     "definitions "},
    {"warning", {"--check", "--exclude", "104"}, true, 1,
     "ZUCOLLECTOR WARNING - 1 finding: ClamAV: definitions "},
    {"ok_within_a_longer_limit", {"--check", "--exclude", "104", "--max-definitions-age", "36500"},
     true, 0, "ZUCOLLECTOR OK - 1 product, no findings | collection_failed=0;0;;0 "},
    {"nothing_to_judge", {"--check", "--exclude", "104,1000,1001"}, true, 0,
     "ZUCOLLECTOR OK - 1 product, no findings"},
    {"refused_token", {"--check", "--token", "wrong"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - result -10: security token refused\n"},
    {"bad_command_line", {"--check", "--bogus"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - unrecognized option '--bogus'\n"},
    {"bad_command_line_before_check", {"--exclude", "x", "--che"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - --exclude: 'x' is not a method id\n"},
    {"metrics_not_written", {"--check", "--metrics={dir}/missing/m.prom"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - --metrics: cannot write {dir}/missing/m.prom: No such file or "
     "directory\n"},
    {"no_module", {"--check", "--module", "{dir}/none.so"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - cannot load module {dir}/none.so: "},
};

class ZucollectCheckTest : public ZucollectTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ZucollectCheckTest, OneStatusLineAndThePluginsStatus) {
    const CheckCase& c = GetParam();
    const ChildRun run = runZucollect(substitute(c.args), configWith(clamavScript(c.protectionOn)), dir);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    ASSERT_EQ(lines(run.out).size(), 1u) << run.out;
    EXPECT_EQ(run.out.rfind(substitute(c.linePrefix), 0), 0u) << run.out;
    if (c.status != 3) {
        EXPECT_NE(run.out.find(" | collection_failed="), std::string::npos) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectCheckTest, ::testing::ValuesIn(kCheckCases), CaseName());

// Where --check is asked for, a refused combination is the plugin's UNKNOWN: stdout has its
// line, stderr the refusal naming both options as ever.
TEST_F(ZucollectTest, CheckWithARefusedOptionIsUnknown) {
    const ChildRun run = runZucollect({"--summary", "--check"}, configWith(clamavScript(true)), dir);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "ZUCOLLECTOR UNKNOWN - --summary cannot be combined with --check\n");
    EXPECT_EQ(run.err, "zucollect: --summary cannot be combined with --check\n"
                       "Try 'zucollect --help' for more information.\n");
    // Without --check the same refusal is exit 2, and stdout stays empty.
    const ChildRun plain = runZucollect({"--summary", "--metrics"}, configWith(clamavScript(true)), dir);
    EXPECT_EQ(plain.status, 2);
    EXPECT_EQ(plain.out, "");
}

TEST_F(ZucollectTest, CheckWithAnUnusableSettingsFileIsUnknown) {
    const std::string missing = dir.file("none.json");
    const ChildRun run = runZucollect({"--check"}, missing, dir);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "ZUCOLLECTOR UNKNOWN - cannot open settings file '" + missing +
                           "' (ZU_CONFIG): No such file or directory\n");
}

TEST_F(ZucollectTest, CheckOfAPartialCollectionWarnsQuietly) {
    const ChildRun run = runZucollect({"--check", "--no-detection"}, configWith(kScriptOsFailing), dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("ZUCOLLECTOR WARNING - 1 finding: collection failed: result 3: the "
                            "operating-system method (1) failed: ",
                            0),
              0u)
        << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(ZucollectTest, CheckWhoseLineIsLostIsUnknown) {
    const ChildRun run = runZucollect({"--check"}, configWith(clamavScript(true)), dir,
                                      "/dev/null", "/dev/full");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "zucollect: write error: No space left on device\n");
}

}  // namespace
