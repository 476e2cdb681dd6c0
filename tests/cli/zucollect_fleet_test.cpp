// A fleet's views of the report, their parts called directly: the monitoring options, the
// facts read from a report, the metrics text, the changes between two reports, the
// findings and the --check line, the time stamps of the report, and the metrics file
// writer and the earlier report's reader on the file system.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ctime>
#include <filesystem>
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
#include "zucollect_test_support.h"

namespace {

// EXPECT is used since ASSERT needs a function returning void: a text that does not parse fails
// the test with the text in the message, and the caller still gets a document to go on with.
ZuJson parseUtf8(const std::string& text) {
    ZuJson document;
    EXPECT_EQ(ZuJsonFactory::createFromUtf8(text, document), ZU_JSON_OK) << text;
    return document;
}

// Puts the program's name at index 0, where getopt-style parsing expects it. The pointers lead
// into the strings of args, so args must outlive every use of the result, and its size is the argc
// to pass.
std::vector<const char*> argvOf(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"zucollect"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return argv;
}

// The vector is held in a local so that its pointer array lives through the call; options and
// error are filled in place for the caller to check.
bool parse(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
    const std::vector<const char*> argv = argvOf(args);
    return parseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

// ---------------------------------------------------------------------------------------
// The monitoring options.

TEST(ZucollectMonitoringOptionsTest, ValuesAreTaken) {
    CliOptions options;
    std::string error;
    // Covers both ways to give a value: after '=' and as the next argument.
    ASSERT_TRUE(parse({"--metrics=m.prom", "--changes-since", "old.json", "--output", "r.json"},
                      options, error))
        << error;
    // The bare flag and the file are separate settings: '--metrics=m.prom' fills metricsFile and
    // leaves metrics false.
    EXPECT_FALSE(options.metrics);
    EXPECT_EQ(options.metricsFile, "m.prom");
    EXPECT_EQ(options.changesSince, "old.json");
    // The assignment inside the call yields a reference to options itself, so each parse starts
    // from the defaults and nothing set by the one before can make a check pass.
    ASSERT_TRUE(parse({"--metrics", "--metrics=m.prom"}, options = CliOptions(), error)) << error;
    EXPECT_TRUE(options.metrics);
    EXPECT_EQ(options.metricsFile, "m.prom");
    // Long options may be shortened while they stay unambiguous: '--che' fits only '--check', as
    // '--changes-since' parts from it at the fifth character, and '--max-def' fits only
    // '--max-definitions-age'.
    ASSERT_TRUE(parse({"--che", "--max-def=30"}, options = CliOptions(), error)) << error;
    EXPECT_TRUE(options.check);
    EXPECT_EQ(options.maxDefinitionsAgeDays, 30);
    // 1 is the lowest number of days accepted, and --summary allows the limit just as --check
    // does.
    ASSERT_TRUE(parse({"--summary", "--max-definitions-age", "1"}, options = CliOptions(), error))
        << error;
    EXPECT_EQ(options.maxDefinitionsAgeDays, 1);
    // A metrics file leaves stdout to any view; a report file gives --pretty its JSON.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--summary", "--metrics=m.prom"},
          {"--check", "--metrics=m.prom", "--output", "r.json", "--pretty"},
          {"--changes-since=r.json", "--metrics=m.prom", "--request", "q.json", "--pretty"},
          {"--metrics", "--quiet", "--trail"}}) {
        // The first argument of the list names the failing combination in the message, since the
        // loop runs all of them within one test.
        EXPECT_TRUE(parse(args, options = CliOptions(), error)) << args.front() << ": " << error;
    }
}

// One command line that must be refused. The error is the complete sentence expected, compared
// character by character.
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    const char* error;
};

// GoogleTest finds this function through the argument's type and prints the case by its name
// instead of dumping the bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// In the sentences for a bad pair, the order of the names does not follow the command line:
// '--check --summary' is reported as '--summary cannot be combined with --check'. The day limits
// sit one step outside the range at both ends, 0 and 36501. In the last --version case --summary
// is present so that the age limit has the option it needs, and the refusal is then about
// --version.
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

// Adds nothing to the base class; its own name keeps these cases in a suite of their own.
class ZucollectMonitoringRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// What a refused parse leaves in options is not checked, so no caller can lean on this test for
// its content.
TEST_P(ZucollectMonitoringRefusedTest, RefusedWithOneSentence) {
    CliOptions options;
    std::string error;
    EXPECT_FALSE(parse(GetParam().args, options, error));
    // An exact match also rules out a second sentence, or a hint appended to the first.
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectMonitoringRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         CaseName());

// A plugin answers any command line that asks for --check with UNKNOWN, also one that
// does not parse.
TEST(ZucollectMonitoringOptionsTest, AsksForCheckAlsoWhenTheRestIsBad) {
    // Calls the scan without parseOptions, because it has to give an answer for command lines that
    // parseOptions refuses.
    const auto asks = [](const std::vector<std::string>& args) {
        const std::vector<const char*> argv = argvOf(args);
        return asksForCheck(static_cast<int>(argv.size()), argv.data());
    };
    EXPECT_TRUE(asks({"--check"}));
    // An unknown option ahead of it does not stop the search, and a shortened form counts as well.
    EXPECT_TRUE(asks({"--bogus", "--che"}));
    // parseOptions refuses this value, yet the caller plainly meant the plugin and must get a
    // plugin's answer.
    EXPECT_TRUE(asks({"--check=yes"}));
    EXPECT_FALSE(asks({"--ch"}));  // ambiguous: --changes-since too
    EXPECT_FALSE(asks({"--summary"}));
    // After '--' everything is a plain argument, even if it looks like an option.
    EXPECT_FALSE(asks({"--", "--check"}));
    EXPECT_FALSE(asks({"check"}));
}

// ---------------------------------------------------------------------------------------
// Time stamps as the report writes them.

struct TimeCase {
    // For a text that must be refused, seconds is 0 as a filler and is not compared.
    const char* name;
    const char* text;
    bool valid;
    std::int64_t seconds;  // since the epoch, in UTC for a text without a zone
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

// All valid texts name the same instant, 2024-05-02T07:26:00Z, which is 1714634760. For example
// 09:26 at +02:00 is 07:26 UTC, and 05:56 at -01:30 is 05:56 plus 1:30, again 07:26. The fraction
// of a quarter second is dropped. The refused texts each break one thing: a missing time of day, a
// field out of range, a half-written offset, or text after a complete time.
const TimeCase kTimeCases[] = {
    {"utc", "2024-05-02T07:26:00Z", true, 1714634760},
    {"fraction", "2024-05-02T07:26:00.250Z", true, 1714634760},
    {"offset_with_colon", "2024-05-02T09:26:00+02:00", true, 1714634760},
    {"offset_without_colon", "2024-05-02T05:56:00-0130", true, 1714634760},
    {"blank_instead_of_t", "2024-05-02 07:26:00Z", true, 1714634760},
    {"no_zone_is_local", "2024-05-02 07:26:00", true, 1714634760},
    {"date_only", "2024-05-02", false, 0},
    {"month_13", "2024-13-02T07:26:00Z", false, 0},
    {"hour_24", "2024-05-02T24:26:00Z", false, 0},
    {"short_offset", "2024-05-02T07:26:00+2", false, 0},
    {"trailing_text", "2024-05-02T07:26:00Zulu", false, 0},
    {"not_a_time", "yesterday at noon", false, 0},
    {"empty", "", false, 0},
};

// TZ belongs to the whole process, so the fixture saves it, sets it for the test and puts it back,
// or later tests in the same run would read local times in another zone.
class ZucollectTimeTest : public ::testing::TestWithParam<TimeCase> {
protected:
    // Local time is UTC here, so that a time without a zone has a known value.
    void SetUp() override {
        // The returned pointer may dangle once setenv changes the variable, hence the copy into a
        // string before the next call.
        const char* zone = std::getenv("TZ");
        saved_ = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
        // The C library takes up a changed TZ for certain only at tzset, so the two calls belong
        // together here, in TearDown and in the test that switches the zone.
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        // A variable that was not set has to be removed again. Setting it to an empty text would
        // not be the same, as an empty TZ means UTC and not the system's zone.
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty text.
    std::optional<std::string> saved_;
};

TEST_P(ZucollectTimeTest, ReadsTheReportsTimes) {
    const std::optional<std::int64_t> seconds = zcParseTime(GetParam().text);
    // Ends the test on a mismatch; the check below then only guards the refused cases, which have
    // no value to dereference.
    ASSERT_EQ(seconds.has_value(), GetParam().valid);
    if (seconds) {
        EXPECT_EQ(*seconds, GetParam().seconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectTimeTest, ::testing::ValuesIn(kTimeCases), CaseName());

// A plain TEST_F on the parameterized fixture, used for its saving and restoring of TZ. GetParam
// must not be called here, as no parameter exists for this test.
TEST_F(ZucollectTimeTest, NoZoneIsTheLocalZone) {
    // The sign in a POSIX TZ text runs against the usual one: 'CET-1' is ahead of UTC, so 08:26
    // local time is 07:26 UTC, the instant of the table above.
    setenv("TZ", "CET-1", 1);  // one hour east of UTC, no daylight saving time
    tzset();
    EXPECT_EQ(zcParseTime("2024-05-02 08:26:00"), 1714634760);
}

// ---------------------------------------------------------------------------------------
// The facts of a report.

// A report as the module gives it: the system, and four products, one of which the
// catalog does not list and one that detection lists twice.
constexpr const char* kReport = R"({
  "config": {},
  "system_info": {"device_identity": "", "username": "root", "domain": "", "protected": true,
    "protected_info": "", "virtualization": {"is_virtual": true,
      "details": {"type": "vm", "technology": "kvm"}},
    "os": {"name": "Debian GNU/Linux", "version": 12, "architecture": "x86_64",
      "os_type": "linux", "computer_type": "vm", "os_language": "en"}},
  "detected_products": [
    {"signature": 12001, "sig_name": "ClamAV", "methods": [
      {"result": {"version": "1.0.3"}, "method_name": "GetProductVersion"},
      {"result": {"running": false, "processes": [], "watched": ["clamd"]},
       "method_name": "GetRunningState"},
      {"result": {"enabled": true}, "method_name": "GetEnabledState"},
      {"result": {"protected": false}, "method_name": "GetProtectionState"},
      {"result": {"databases": [
         {"name": "main", "built": "2021-09-16T08:32:00Z", "age_days": 1000},
         {"name": "daily", "built": "2024-05-02T07:26:00Z", "age_days": 2},
         {"name": "bytecode", "readable": false}]}, "method_name": "GetDefinitionsState"},
      {"result": {"last_scan": "2024-05-01T00:00:00Z"}, "method_name": "GetLastScanTime"},
      {"error": {"code": -204, "message": "no log"}, "method_name": "GetLogLocation"}]},
    {"signature": 12004, "sig_name": "nftables", "methods": [
      {"result": {"running": false, "processes": [], "watched": []},
       "method_name": "GetRunningState"},
      {"result": {"enabled": false}, "method_name": "GetFirewallState"}]},
    {"signature": 7, "sig_name": "Unlisted", "methods": [
      {"result": {"encrypted": "yes"}, "method_name": "GetEncryptionState"},
      {"result": {"age_days": 3}, "method_name": "GetDefinitionsState"}]},
    {"signature": 12001, "sig_name": "ClamAV again", "methods": null}]})";

// Maps a signature to the product's key and category. Signature 7 is left out on purpose, so that
// the report holds one product the index cannot name.
const ZcCatalogIndex kCatalog = {{12001, {"clamav", "antimalware"}},
                                 {12004, {"nftables", "firewall"}}};

TEST(ZucollectFactsTest, ReadsWhatTheReportHolds) {
    // The parsed document is a temporary that is gone after this statement, so the facts must hold
    // their own copies of everything checked below.
    const ZcFacts facts = zcReadFacts(parseUtf8(kReport), kCatalog);
    ASSERT_TRUE(facts.system);
    // Comparing an optional with a plain value also fails when the fact is missing, so these lines
    // check presence and value together.
    EXPECT_EQ(facts.system->privileged, true);
    EXPECT_EQ(facts.system->osName, "Debian GNU/Linux");
    EXPECT_EQ(facts.system->osVersion, "12");  // a number, written in decimal
    // The technology is taken, not the 'type' next to it, which is 'vm' here.
    EXPECT_EQ(facts.system->virtualization, "kvm");
    ASSERT_EQ(facts.systemFailures.size(), 1u);  // the empty device identity
    EXPECT_EQ(facts.systemFailures[0].method, ZC_METHOD_DEVICE_IDENTITY);
    // True as the report has a list of products; it is kept apart from the list's length, so that
    // no products and no detection can be told apart.
    EXPECT_TRUE(facts.detectionRan);

    // One product per signature: the second ClamAV is left out.
    ASSERT_EQ(facts.products.size(), 3u);
    // References into the vector, good only as long as facts.products is not changed.
    const ZcProductFacts& clamav = facts.products[0];
    // A listed product goes by its catalog key, not by the name in the report, 'ClamAV'.
    EXPECT_EQ(clamav.key(), "clamav");
    EXPECT_EQ(clamav.category, "antimalware");
    EXPECT_EQ(clamav.version, "1.0.3");
    // Here false is a real answer: the result names a watched process, 'clamd', and none was
    // found.
    EXPECT_EQ(clamav.running, false);
    EXPECT_EQ(clamav.enabled, true);
    EXPECT_EQ(clamav.protection, false);
    // No method of this product reports on a firewall, so the fact stays unset; false would count
    // as a firewall that is off.
    EXPECT_EQ(clamav.firewall, std::nullopt);
    // The newest definitions: the latest build time, the smallest age.
    EXPECT_EQ(clamav.definitionsBuilt, "2024-05-02T07:26:00Z");
    // Of the ages 1000 and 2 the smaller wins, and the unreadable database adds neither a time nor
    // an age.
    EXPECT_EQ(clamav.definitionsAgeDays, 2);
    // A known build time goes before the reported age: 90 seconds after the build the age is 90,
    // not the 2 days the report states.
    EXPECT_EQ(clamav.definitionsAgeSeconds(1714634760.0 + 90), 90);
    // 2024-05-01T00:00:00Z as seconds since the epoch, which is 31 hours and 26 minutes before the
    // newest build time.
    EXPECT_EQ(clamav.lastScanAt, 1714521600);
    ASSERT_EQ(clamav.failures.size(), 1u);
    // 1010 is the number that GetLogLocation, the one method with an error, gets in the facts.
    EXPECT_EQ(clamav.failures[0].method, 1010);
    EXPECT_EQ(clamav.failures[0].code, -204);
    EXPECT_EQ(clamav.failures[0].message, "no log");

    // Watching no process says nothing about running.
    const ZcProductFacts& nftables = facts.products[1];
    EXPECT_EQ(nftables.running, std::nullopt);
    // A firewall reported as off is kept as a fact, in contrast to the running state just above,
    // which has no value.
    EXPECT_EQ(nftables.firewall, false);

    // Not in the catalog: named by its signature; a flag of another kind is no fact; an
    // age without a build time counts in whole days.
    const ZcProductFacts& unlisted = facts.products[2];
    // The report's own name, 'Unlisted', is not used as a key, because only catalog keys and
    // signatures serve to identify a product.
    EXPECT_EQ(unlisted.key(), "7");
    EXPECT_EQ(unlisted.category, "");
    EXPECT_EQ(unlisted.encrypted, std::nullopt);
    // The time passed in plays no part without a build time, so even 0 gives 3 days, 259200
    // seconds.
    EXPECT_EQ(unlisted.definitionsAgeSeconds(0), 3 * 86400);
}

TEST(ZucollectFactsTest, FailedPartsShowAsFailedMethods) {
    // The user name is empty, and virtualization and the operating system are missing altogether.
    // An empty value and an absent one both count as a failed method, while the identity 'd' is an
    // answer and raises none.
    const ZcFacts detectionFailed = zcReadFacts(
        parseUtf8(R"({"system_info": {"device_identity": "d", "username": "", "protected": false},
                      "detected_products": {"error": {"code": -204, "message": "no database"}}})"),
        kCatalog);
    ASSERT_TRUE(detectionFailed.system);
    EXPECT_EQ(detectionFailed.system->virtualization, std::nullopt);
    EXPECT_EQ(detectionFailed.system->osName, std::nullopt);
    std::vector<std::int32_t> methods;
    for (const ZcMethodFailure& failure : detectionFailed.systemFailures) {
        methods.push_back(failure.method);
    }
    // The order is part of the check: the system's methods first, detection last, which is why
    // back() below is the detection failure.
    EXPECT_EQ(methods, (std::vector<std::int32_t>{ZC_METHOD_USER, ZC_METHOD_VIRTUALIZATION,
                                                  ZC_METHOD_OS, ZC_METHOD_DETECTION}));
    // The code comes from the error object standing in place of the product list.
    EXPECT_EQ(detectionFailed.systemFailures.back().code, -204);
    EXPECT_TRUE(detectionFailed.products.empty());

    // Neither section: nothing at all, not failures.
    const ZcFacts nothing = zcReadFacts(parseUtf8(R"({"config": {}})"), kCatalog);
    // A report without a section was not asked for it, so an absent section must not be read as a
    // section that failed.
    EXPECT_FALSE(nothing.system);
    EXPECT_FALSE(nothing.detectionRan);
    EXPECT_TRUE(nothing.systemFailures.empty());
}

// ---------------------------------------------------------------------------------------
// The metrics text.

TEST(ZucollectMetricsTest, TheReportAsTextFormat) {
    // Not const, as one version is replaced below by a text with the characters that need
    // escaping.
    ZcFacts facts = zcReadFacts(parseUtf8(kReport), kCatalog);
    // Label values are escaped as the format wants.
    facts.products[0].version = "1.0 \"beta\" \\ \nnext";
    // The start lies 90.5 seconds after ClamAV's newest definitions were built, and the age
    // appears below as 90, in whole seconds. The start itself is written with three decimals and
    // the duration with six.
    const std::string text = zcMetricsText(facts, 3, 1714634850.5, 0.25);
    // The complete text is compared, so the order of families and samples counts too. Labels
    // without a value are left out: the unlisted product has only its signature, and nftables has
    // no version. Method 4 is the empty device identity and carries no product labels. Facts that
    // are unset give no sample, which is why nftables is missing under running, while a false fact
    // is written as 0.
    EXPECT_EQ(text,
              "# HELP zucollector_collection_timestamp_seconds When the last collection started, "
              "in seconds since the Unix epoch.\n"
              "# TYPE zucollector_collection_timestamp_seconds gauge\n"
              "zucollector_collection_timestamp_seconds 1714634850.500\n"
              "# HELP zucollector_collection_duration_seconds How long the last collection took.\n"
              "# TYPE zucollector_collection_duration_seconds gauge\n"
              "zucollector_collection_duration_seconds 0.250000\n"
              "# HELP zucollector_collection_result_code The collector module's result code of "
              "the last collection: 0 success, 3 report produced but the operating-system method "
              "or product detection failed, negative failed.\n"
              "# TYPE zucollector_collection_result_code gauge\n"
              "zucollector_collection_result_code 3\n"
              "# HELP zucollector_method_failed 1 for each method of the last collection that "
              "failed: detection is method 0, the system's methods have no product labels.\n"
              "# TYPE zucollector_method_failed gauge\n"
              "zucollector_method_failed{method=\"4\"} 1\n"
              "zucollector_method_failed{method=\"1010\",product=\"clamav\",signature=\"12001\"} 1\n"
              "# HELP zucollector_system_info The system's facts, as labels; always 1.\n"
              "# TYPE zucollector_system_info gauge\n"
              "zucollector_system_info{os_name=\"Debian GNU/Linux\",os_version=\"12\","
              "architecture=\"x86_64\",computer_type=\"vm\",virtualization=\"kvm\"} 1\n"
              "# HELP zucollector_protected Whether the account that collected is privileged (1) "
              "or not (0).\n"
              "# TYPE zucollector_protected gauge\n"
              "zucollector_protected 1\n"
              "# HELP zucollector_product_info A detected product, its version and catalog "
              "category as labels; always 1.\n"
              "# TYPE zucollector_product_info gauge\n"
              "zucollector_product_info{product=\"clamav\",signature=\"12001\","
              "version=\"1.0 \\\"beta\\\" \\\\ \\nnext\",category=\"antimalware\"} 1\n"
              "zucollector_product_info{product=\"nftables\",signature=\"12004\","
              "category=\"firewall\"} 1\n"
              "zucollector_product_info{signature=\"7\"} 1\n"
              "# HELP zucollector_product_running Whether a process of the product runs (1) or "
              "not (0).\n"
              "# TYPE zucollector_product_running gauge\n"
              "zucollector_product_running{product=\"clamav\",signature=\"12001\"} 0\n"
              "# HELP zucollector_product_enabled Whether a unit of the product is enabled (1) "
              "or not (0).\n"
              "# TYPE zucollector_product_enabled gauge\n"
              "zucollector_product_enabled{product=\"clamav\",signature=\"12001\"} 1\n"
              "# HELP zucollector_product_protection_on Whether the product's protection is on "
              "(1) or off (0).\n"
              "# TYPE zucollector_product_protection_on gauge\n"
              "zucollector_product_protection_on{product=\"clamav\",signature=\"12001\"} 0\n"
              "# HELP zucollector_product_firewall_on Whether the product's firewall is on (1) "
              "or off (0).\n"
              "# TYPE zucollector_product_firewall_on gauge\n"
              "zucollector_product_firewall_on{product=\"nftables\",signature=\"12004\"} 0\n"
              "# HELP zucollector_product_definitions_age_seconds Age of the product's newest "
              "definitions when collected.\n"
              "# TYPE zucollector_product_definitions_age_seconds gauge\n"
              "zucollector_product_definitions_age_seconds{product=\"clamav\",signature=\"12001\"} 90\n"
              "zucollector_product_definitions_age_seconds{signature=\"7\"} 259200\n"
              "# HELP zucollector_product_last_scan_timestamp_seconds When the product last "
              "scanned, in seconds since the Unix epoch.\n"
              "# TYPE zucollector_product_last_scan_timestamp_seconds gauge\n"
              "zucollector_product_last_scan_timestamp_seconds{product=\"clamav\","
              "signature=\"12001\"} 1714521600\n");
}

// A failed request still says when it ran and how it ended; what it did not collect is
// absent.
TEST(ZucollectMetricsTest, AFailedCollectionHasOnlyItsOwnFamilies) {
    // Default facts stand for a request that brought back no report at all.
    const std::string text = zcMetricsText(ZcFacts(), -10, 100, 0.5);
    // The line breaks on both sides pin a whole sample line, so that a mention in a HELP or TYPE
    // line cannot satisfy the search.
    EXPECT_NE(text.find("\nzucollector_collection_result_code -10\n"), std::string::npos) << text;
    // 'zucollector_product_' is a prefix shared by the families about products, so one search
    // covers them together.
    for (const char* absent : {"zucollector_system_info", "zucollector_protected",
                               "zucollector_product_", "zucollector_method_failed"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
}

// ---------------------------------------------------------------------------------------
// The changes between two reports.

// A report of one product answering the methods of the changes, from parts given.
std::string productReport(const std::string& products) {
    // Every part of the system section is answered, so a comparison of two such reports shows no
    // system method failing. The argument is spliced in as it is: JSON objects parted by commas,
    // or an empty text for an empty list.
    return R"({"system_info": {"device_identity": "d", "username": "root", "protected": true,)"
           R"( "virtualization": {"is_virtual": false}, "os": {"name": "Debian"}},)"
           R"( "detected_products": [)" + products + "]}";
}

// Builds ClamAV's entry with three answers. The values are spliced in without escaping, and
// extraMethod has to bring its own leading comma, as it goes directly behind the last answer in
// the list.
std::string clamav(const std::string& version, bool running, const std::string& built,
                   const std::string& extraMethod = "") {
    return R"({"signature": 12001, "sig_name": "ClamAV", "methods": [)"
           R"({"result": {"version": ")" + version + R"("}, "method_name": "GetProductVersion"},)"
           R"({"result": {"running": )" + std::string(running ? "true" : "false") +
           R"(}, "method_name": "GetRunningState"},)"
           R"({"result": {"databases": [{"built": ")" + built +
           R"("}]}, "method_name": "GetDefinitionsState"})" + extraMethod + "]}";
}

// An entry without a version, which is why the 'removed' line for ufw below shows only its
// signature and name.
constexpr const char* kUfw =
    R"({"signature": 12002, "sig_name": "ufw", "methods": [)"
    R"({"result": {"enabled": true}, "method_name": "GetFirewallState"}]})";

// Starts with a comma so that it can be passed as clamav's extraMethod. GetConfigFiles appears in
// the change lines as method 1009.
constexpr const char* kFailingConfigFiles =
    R"(, {"error": {"code": -204, "message": "unreadable"}, "method_name": "GetConfigFiles"})";

// The lines are one JSON object each, ended by a line break; an empty text means that no change is
// expected.
struct ChangesCase {
    const char* name;
    std::string before;
    std::string after;
    const char* lines;
};

void PrintTo(const ChangesCase& c, std::ostream* os) { *os << c.name; }

const ZcCatalogIndex kChangesCatalog = {{12001, {"clamav", "antimalware"}},
                                        {12002, {"ufw", "firewall"}}};

// Built when the program starts, in the order of definition in this file, so it has to stand above
// the table that copies it.
const std::string kClamav = clamav("1.0", true, "2024-05-01T00:00:00Z");

// Appearing and vanishing things have null on the side where they are absent. In 'facts_changed'
// one product yields three lines, in the order version, running, definitions. A product present on
// both sides is compared fact by fact, so an answer only one report has gives no line. A failure
// without a code, like the missing 'os', is written with its message alone. In
// 'earlier_without_system_info' the later report has failed system methods, yet they are not
// reported as newly failing, as the earlier one says nothing about them.
const ChangesCase kChangesCases[] = {
    {"nothing_changed", productReport(kClamav + "," + kUfw), productReport(kClamav + "," + kUfw), ""},
    {"installed_and_removed", productReport(kUfw), productReport(kClamav),
     R"({"change":"installed","path":"products.clamav","old":null,)"
     R"("new":{"signature":12001,"name":"ClamAV","version":"1.0"}})" "\n"
     R"({"change":"removed","path":"products.ufw","old":{"signature":12002,"name":"ufw"},"new":null})" "\n"},
    {"facts_changed",
     productReport(kClamav), productReport(clamav("1.1", false, "2024-05-02T00:00:00Z")),
     R"({"change":"changed","path":"products.clamav.version","old":"1.0","new":"1.1"})" "\n"
     R"({"change":"changed","path":"products.clamav.running","old":true,"new":false})" "\n"
     R"({"change":"changed","path":"products.clamav.definitions",)"
     R"("old":"2024-05-01T00:00:00Z","new":"2024-05-02T00:00:00Z"})" "\n"},
    {"method_failing_and_recovered",
     productReport(kClamav),
     productReport(clamav("1.0", true, "2024-05-01T00:00:00Z", kFailingConfigFiles)),
     R"({"change":"failing","path":"products.clamav.methods.1009","old":null,)"
     R"("new":{"code":-204,"message":"unreadable"}})" "\n"},
    {"method_recovered",
     productReport(clamav("1.0", true, "2024-05-01T00:00:00Z", kFailingConfigFiles)),
     productReport(kClamav),
     R"({"change":"recovered","path":"products.clamav.methods.1009",)"
     R"("old":{"code":-204,"message":"unreadable"},"new":null})" "\n"},
    // A fact one side lacks is not compared.
    {"fact_only_on_one_side",
     productReport(R"({"signature": 12001, "sig_name": "ClamAV", "methods": []})"),
     productReport(kClamav), ""},
    // A failed detection is one failing method, never every product removed.
    {"detection_failed",
     productReport(kClamav + "," + kUfw),
     R"({"system_info": {"device_identity": "d", "username": "root", "protected": true,)"
     R"( "virtualization": {"is_virtual": false}, "os": {"name": "Debian"}},)"
     R"( "detected_products": {"error": {"code": -204, "message": "no database"}}})",
     R"({"change":"failing","path":"methods.0","old":null,)"
     R"("new":{"code":-204,"message":"no database"}})" "\n"},
    // An earlier report taken without detection or without system information compares
    // neither.
    {"earlier_without_detection",
     R"({"system_info": {"device_identity": "d", "username": "root", "protected": true,)"
     R"( "virtualization": {"is_virtual": false}, "os": {"name": "Debian"}}})",
     productReport(kClamav), ""},
    {"earlier_without_system_info", R"({"detected_products": [)" + kClamav + "]}",
     R"({"system_info": {"device_identity": "", "username": "root", "protected": true},)"
     R"( "detected_products": [)" + kClamav + "]}",
     ""},
    {"system_method_failing", productReport(kClamav),
     R"({"system_info": {"device_identity": "d", "username": "root", "protected": true,)"
     R"( "virtualization": {"is_virtual": false}}, "detected_products": [)" + kClamav + "]}",
     R"({"change":"failing","path":"methods.1","old":null,)"
     R"("new":{"message":"the report's \"system_info\" has no \"os\""}})" "\n"},
};

class ZucollectChangesTest : public ::testing::TestWithParam<ChangesCase> {};

TEST_P(ZucollectChangesTest, OneLinePerChange) {
    // Both reports are read with the same catalog, since products are matched and named in the
    // paths by what it gives them.
    const ZcFacts before = zcReadFacts(parseUtf8(GetParam().before), kChangesCatalog);
    const ZcFacts after = zcReadFacts(parseUtf8(GetParam().after), kChangesCatalog);
    // Comparing the joined text checks the number of changes, their order and their exact form at
    // once.
    EXPECT_EQ(zcChangeLines(zcChanges(before, after)), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectChangesTest, ::testing::ValuesIn(kChangesCases), CaseName());

// ---------------------------------------------------------------------------------------
// The findings.

struct FindingsCase {
    const char* name;
    std::int32_t resultCode;
    std::string products;  // the products of the report
    std::vector<std::string> findings;  // "KEY: TEXT"
};

void PrintTo(const FindingsCase& c, std::ostream* os) { *os << c.name; }

// The name is placed inside a JSON string as it is, so a caller writes special characters in
// JSON's own escapes. The methods are the comma-separated results of answer().
std::string product(std::int32_t signature, const std::string& name, const std::string& methods) {
    return R"({"signature": )" + std::to_string(signature) + R"(, "sig_name": ")" + name +
           R"(", "methods": [)" + methods + "]}";
}

// The result is raw JSON, usually an object, while the method is a plain name that gets its quotes
// here.
std::string answer(const char* method, const std::string& result) {
    return R"({"result": )" + result + R"(, "method_name": ")" + method + R"("})";
}

// The collection's time: 2024-05-11T07:26:00Z, nine days after ClamAV's definitions were
// built.
constexpr double kCollectedAt = 1714634760.0 + 9 * 86400;

// The category decides which findings a product can raise, so the index holds a malware scanner,
// two firewalls and one product that is neither.
const ZcCatalogIndex kFindingsCatalog = {{12001, {"clamav", "antimalware"}},
                                         {12002, {"ufw", "firewall"}},
                                         {12004, {"nftables", "firewall"}},
                                         {12008, {"fail2ban", "intrusion prevention"}}};

// Its age at kCollectedAt is exactly 9 days, 777600 seconds: over the default limit of 7 days. It
// must stay above the table below, which is filled from it at program start.
const std::string kOldDefinitions =
    answer("GetDefinitionsState", R"({"databases": [{"built": "2024-05-02T07:26:00Z"}]})");

// Firewalls are judged together: one that is on silences the finding, and if all are off there is
// a single finding that lists them, not one for each. For the same reason ufw's own 'protected:
// false' raises nothing. Fail2Ban not running is no finding either, given its category. An empty
// product text gives an empty list, so the partly failed collection shows its own finding alone.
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
    // A local that outlives judged, which keeps only a pointer to it.
    const ZcFacts facts = zcReadFacts(
        parseUtf8(R"({"detected_products": [)" + GetParam().products + "]}"), kFindingsCatalog);
    ZcJudged judged;
    judged.resultCode = GetParam().resultCode;
    // Set for every case, also those with result code 0: a finding about the collection has to
    // come from the code, and the text merely explains it.
    judged.failures = {"result 3: why"};
    // The age limit is not set here, so its default applies, which is the 7 in the expected texts.
    judged.facts = &facts;
    judged.collectedAt = kCollectedAt;
    std::vector<std::string> found;
    for (const ZcFinding& finding : zcFindings(judged)) {
        // The key tells which kind fired, so a right text under a wrong kind fails as well.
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
    // The definitions are 9 days old to the second at kCollectedAt, so the age equals the limit.
    judged.maxDefinitionsAgeDays = 9;
    EXPECT_TRUE(zcFindings(judged).empty());
    // One second more, 777601 against 777600, is past the limit: the comparison is made in seconds
    // although the limit is given in days.
    judged.collectedAt += 1;
    EXPECT_EQ(zcFindings(judged).size(), 1u);
}

TEST(ZucollectCheckLineTest, StatusFindingsAndPerformanceData) {
    // The name carries a pipe and, by way of the JSON escape, a line break. In the plugin format a
    // pipe starts the performance data and a line break ends the first line.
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
    // Two findings of different weight: the protection that is off is critical and the old
    // definitions are a warning, and the worse of them sets the status.
    EXPECT_EQ(zcWorstStatus(findings), ZcStatus::critical);
    // The product's name can neither end the line nor start the performance data.
    EXPECT_EQ(zcCheckLine(judged, findings),
              "ZUCOLLECTOR CRITICAL - 2 findings: Clam?AV?: protection off; Clam?AV?: definitions "
              "9 days old (limit 7) | collection_failed=0;0;;0 protection_off=1;;0;0 "
              "not_running=0;;0;0 definitions_old=1;0;;0 firewall_off=0;;0;0 products=1;;;0 "
              "definitions_age_clamav=777600s;604800;;0 duration=0.012500s;;;0\n");

    const ZcFacts none;
    // Only the facts are swapped; the duration stays and appears again. Without a product the age
    // entry is gone, while the counters of the kinds remain with 0, so a graph keeps its series.
    judged.facts = &none;
    EXPECT_EQ(zcCheckLine(judged, {}),
              "ZUCOLLECTOR OK - 0 products, no findings | collection_failed=0;0;;0 "
              "protection_off=0;;0;0 not_running=0;;0;0 definitions_old=0;0;;0 firewall_off=0;;0;0 "
              "products=0;;;0 duration=0.012500s;;;0\n");
    // With no result to judge, the line carries the reason alone, without performance data.
    EXPECT_EQ(zcCheckUnknownLine("result -10: security token refused"),
              "ZUCOLLECTOR UNKNOWN - result -10: security token refused\n");
}

// ---------------------------------------------------------------------------------------
// The metrics file and the earlier report, on the file system.

mode_t modeOf(const std::string& path) {
    // lstat does not follow links, so a symbolic link put in the file's place would be seen as
    // itself and not as its target.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // Keeps the permission bits together with the set-id and sticky bits and drops the file type,
    // so a set-id bit left over shows in a comparison.
    return info.st_mode & 07777;
}

// Nothing but the expected entries is left in the directory (no replacement file).
std::vector<std::string> entries(const TempDir& dir) {
    // The iterator skips '.' and '..' but gives the rest in no particular order, hence the sort
    // before the names are compared.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ZucollectMetricsFileTest, NewFileIsReadableByAllWhateverTheUmask) {
    TempDir dir;
    // Under this mask a file created with 0644 would end up as 0600, so the writer has to set the
    // mode itself.
    const mode_t old = ::umask(077);
    std::string error;
    // The result is kept in a variable because the mask belongs to the whole process and has to be
    // restored before a failing ASSERT can leave the test.
    const bool written = zcWriteFileWhole(dir.file("m.prom"), "a 1\n", 0644, error);
    ::umask(old);
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(readFile(dir.file("m.prom")), "a 1\n");
    EXPECT_EQ(modeOf(dir.file("m.prom")), 0644u);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"m.prom"});
}

TEST(ZucollectMetricsFileTest, ReplacedFileKeepsItsRightsWithoutSetIdBits) {
    TempDir dir;
    writeFile(dir.file("m.prom"), "old\n");
    // 04640 is the set-user-id bit on top of 0640, rights that differ from the 0644 passed below,
    // so it shows which of the two wins.
    ASSERT_EQ(::chmod(dir.file("m.prom").c_str(), 04640), 0);
    std::string error;
    ASSERT_TRUE(zcWriteFileWhole(dir.file("m.prom"), "new\n", 0644, error)) << error;
    EXPECT_EQ(readFile(dir.file("m.prom")), "new\n");
    // The existing file's 0640 goes before the mode argument, which therefore counts for new files
    // only, and the 04000 bit is gone.
    EXPECT_EQ(modeOf(dir.file("m.prom")), 0640u);
}

// The writer has to look at the name itself: a link to a regular file is refused just like a link
// that leads nowhere.
TEST(ZucollectMetricsFileTest, OnlyARegularFileOrNothingIsWritten) {
    TempDir dir;
    writeFile(dir.file("target"), "kept\n");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("directory").c_str(), 0700), 0);
    // The error string is new for each name, so a message from the round before cannot pass for
    // this one.
    for (const char* name : {"link", "dangling", "fifo", "directory"}) {
        std::string error;
        EXPECT_FALSE(zcWriteFileWhole(dir.file(name), "new\n", 0644, error)) << name;
        EXPECT_EQ(error, dir.file(name) + ": not a regular file");
    }
    // Checks that the refusals had no effect: nothing was written through the first link, and
    // nothing was created at the end of the dangling one.
    EXPECT_EQ(readFile(dir.file("target")), "kept\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
    std::string error;
    // A missing directory is reported with the system's own message and is not created.
    EXPECT_FALSE(zcWriteFileWhole(dir.file("missing/m.prom"), "new\n", 0644, error));
    EXPECT_EQ(error, dir.file("missing/m.prom") + ": No such file or directory");
    // The same five names as before the attempts, in sorted order, so no refused write left a
    // temporary behind.
    EXPECT_EQ(entries(dir),
              (std::vector<std::string>{"dangling", "directory", "fifo", "link", "target"}));
}

// A zucollect killed at any moment while it replaces the metrics file leaves the old file
// whole; a temporary it leaves (killed between naming and renaming it) is gone after the
// next write.
TEST(ZucollectMetricsFileTest, KilledWritersLeaveNoTemporaryAfterTheNextWrite) {
    // The moment of a kill is random, so a single round would show little; many rounds spread the
    // kills over the steps of the write.
    constexpr int kKills = 30;
    TempDir dir;
    const std::string file = dir.file("m.prom");
    // 1 MiB of a single letter: large enough for a write to take some time, and a file cut short
    // differs in length.
    const std::string metrics(1u << 20, 'm');
    // Seeded anew in each run, so the moments differ between runs and a failure may not come back
    // at once when the test is repeated.
    std::mt19937 random(std::random_device{}());
    for (int kill = 0; kill < kKills; ++kill) {
        // Starts each round without the file, so the content found after the kill was written in
        // this round. Removing a file that does not exist is no error, which the first round
        // relies on.
        std::filesystem::remove(file);
        // The write's result is ignored, as the file on disk is what gets judged after the kill.
        const int status = zu_test_writer::killWhileWriting(file, random, [&]() {
            std::string ignored;
            zcWriteFileWhole(file, metrics, 0644, ignored);
        });
        // -1 is not a wait status, so it is ruled out before WIFSIGNALED takes the value apart.
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFSIGNALED(status));
        // Old and new content are the same bytes, so the check holds whether or not the last
        // rename took place; half a file would fail it.
        EXPECT_EQ(readFile(file), metrics);
    }
    std::string error;
    // This write is allowed to finish. It has to remove what the killed ones left as well as
    // replace the file, which the single remaining entry shows.
    ASSERT_TRUE(zcWriteFileWhole(file, "a 1\n", 0644, error)) << error;
    EXPECT_EQ(readFile(file), "a 1\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"m.prom"});
}

// An empty content is a file of no bytes, unlike nullptr, for which no file is made. The path
// changes with each temporary directory, so the expected text has a placeholder for it.
struct OldReportCase {
    const char* name;
    const char* content;  // nullptr: no file
    const char* error;    // "{path}" stands for the path; nullptr: read
};

void PrintTo(const OldReportCase& c, std::ostream* os) { *os << c.name; }

// The columns count from 1: '{"config": ' has 11 characters, so the value is missed at column 12,
// and the bad byte in the next case follows 12 characters, at column 13. A null product list is
// still a report. An object whose 'result' is not itself a report is refused, so the key alone is
// not enough.
const OldReportCase kOldReportCases[] = {
    {"report_file", R"({"config": {}, "detected_products": null})", nullptr},
    {"response", R"({"result": {"system_info": {"username": "root"}}})", nullptr},
    {"missing", nullptr, "cannot read '{path}': No such file or directory"},
    {"not_json", "{\"config\": ", "'{path}' is not UTF-8 JSON: line 1, column 12: Invalid value"},
    {"not_utf8", "{\"config\": \"\xff\"}",
     "'{path}' is not UTF-8 JSON: line 1, column 13: Invalid encoding in string"},
    {"an_array", "[1, 2]", "'{path}' holds no report"},
    {"another_object", R"({"result": 0, "other": true})", "'{path}' holds no report"},
    {"empty", "", "'{path}' is not UTF-8 JSON: line 1, column 1: The document is empty"},
};

class ZucollectOldReportTest : public ::testing::TestWithParam<OldReportCase> {};

TEST_P(ZucollectOldReportTest, ReadOrRefusedInOneSentence) {
    TempDir dir;
    const std::string path = dir.file("old.json");
    // For the case without content the path stays unused, so the read meets a missing file.
    if (GetParam().content != nullptr) {
        writeFile(path, GetParam().content);
    }
    ZuJson report;
    std::string error;
    const bool read = zcLoadOldReport(path, report, error);
    if (GetParam().error == nullptr) {
        EXPECT_TRUE(read) << error;
        // Both keys are looked up at the top level. For the 'response' case this shows that the
        // report was taken out of its 'result' wrapper.
        EXPECT_TRUE(report.contains(L"config") || report.contains(L"system_info"));
    } else {
        EXPECT_FALSE(read);
        std::string expected = GetParam().error;
        // 6 is the length of '{path}'. Every error in the table has to contain it, as replace
        // throws when find comes back with npos.
        expected.replace(expected.find("{path}"), 6, path);
        EXPECT_EQ(error, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectOldReportTest, ::testing::ValuesIn(kOldReportCases),
                         CaseName());

// A FIFO or a directory is refused at once, without waiting for a writer.
TEST(ZucollectOldReportFileTest, OnlyARegularFileIsRead) {
    TempDir dir;
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here, so a reader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& path : {dir.file("fifo"), dir.path()}) {
        ZuJson report;
        std::string error;
        EXPECT_FALSE(zcLoadOldReport(path, report, error));
        // The same sentence for both kinds, in the form the missing file has: the path in quotes,
        // then the reason.
        EXPECT_EQ(error, "cannot read '" + path + "': not a regular file");
    }
}

}  // namespace
