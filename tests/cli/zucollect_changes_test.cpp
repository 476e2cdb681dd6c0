// The changes since an earlier report (--changes-since): the report's time stamps, the
// changes between two reports, the earlier report on the file system, and zucollect run
// for them.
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
#include "zucollect_events.h"
#include "zucollect_text.h"
#include "zucollect_facts.h"
#include "zucollect_file.h"
#include "zucollect_findings.h"
#include "zucollect_metrics.h"
#include "zucollect_options.h"
#include "zucollect_report_fixture.h"
#include "zucollect_run_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------
// Time stamps as the report writes them.

struct TimeCase {
    const char* name;
    const char* text;
    bool valid;
    std::int64_t seconds;  // since the epoch, in UTC for a text without a zone
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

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

class ZucollectTimeTest : public ::testing::TestWithParam<TimeCase> {
protected:
    // Local time is UTC here, so that a time without a zone has a known value.
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        saved_ = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST_P(ZucollectTimeTest, ReadsTheReportsTimes) {
    const std::optional<std::int64_t> seconds = zcParseTime(GetParam().text);
    ASSERT_EQ(seconds.has_value(), GetParam().valid);
    if (seconds) {
        EXPECT_EQ(*seconds, GetParam().seconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectTimeTest, ::testing::ValuesIn(kTimeCases), CaseName());

TEST_F(ZucollectTimeTest, NoZoneIsTheLocalZone) {
    setenv("TZ", "CET-1", 1);  // one hour east of UTC, no daylight saving time
    tzset();
    EXPECT_EQ(zcParseTime("2024-05-02 08:26:00"), 1714634760);
}

// ---------------------------------------------------------------------------------------
// The changes between two reports, as events.

const std::string kSystemInfo =
    R"("system_info": {"device_identity": "", "username": "root", "domain": "",)"
    R"( "protected": true, "protected_info": "",)"
    R"( "virtualization": {"is_virtual": false}, "os": {"name": "Debian", "version": "12",)"
    R"( "architecture": "x86_64", "os_type": "linux", "computer_type": "vm",)"
    R"( "os_language": "en"}})";

// A report of the products given, with the system's facts.
std::string productReport(const std::string& products) {
    return "{" + kSystemInfo + R"(, "detected_products": [)" + products + "]}";
}

std::string clamav(const std::string& version, bool running, const std::string& built,
                   const std::string& extraMethod = "") {
    return R"({"signature": 12001, "sig_name": "ClamAV", "methods": [)"
           R"({"result": {"version": ")" + version + R"("}, "method_name": "GetProductVersion"},)"
           R"({"result": {"running": )" + std::string(running ? "true" : "false") +
           R"(}, "method_name": "GetRunningState"},)"
           R"({"result": {"databases": [{"built": ")" + built +
           R"("}]}, "method_name": "GetDefinitionsState"})" + extraMethod + "]}";
}

std::string ufw(bool on) {
    const std::string state = on ? "true" : "false";
    return R"({"signature": 12002, "sig_name": "ufw", "methods": [)"
           R"({"result": {"protected": )" + state + R"(}, "method_name": "GetProtectionState"},)"
           R"({"result": {"enabled": )" + state + R"(}, "method_name": "GetFirewallState"}]})";
}

constexpr const char* kFailingConfigFiles =
    R"(, {"error": {"code": -204, "message": "unreadable"}, "method_name": "GetConfigFiles"})";

const ZcCatalogIndex kChangesCatalog = {{12001, {"clamav", "antimalware"}},
                                        {12002, {"ufw", "firewall"}}};

// The definitions of kClamav were built then; the reports are judged a day later, unless
// a case says otherwise.
constexpr double kBuilt = 1714521600;  // 2024-05-01T00:00:00Z
constexpr double kJudgedAt = kBuilt + 86400;

const std::string kClamav = clamav("1.0", true, "2024-05-01T00:00:00Z");

// A report as the events compare it, judged by the default policy at `at`.
struct Judged {
    ZcFacts facts;
    ZcJudgement judgement;
    std::int32_t resultCode = 0;

    ZcPosture posture() const { return ZcPosture{&facts, &judgement, resultCode}; }
};

Judged judgedReport(const std::string& text, double at = kJudgedAt) {
    const ZuJson report = parseUtf8(text);
    Judged judged{zcReadFacts(report, kChangesCatalog), ZcJudgement(), zcReportResultCode(report)};
    ZcJudged input;
    input.resultCode = judged.resultCode;
    input.failures = {"result 3: why"};
    input.facts = &judged.facts;
    input.collectedAt = at;
    judged.judgement = zcJudge(input);
    return judged;
}

// The lines without the time and host that every line starts with.
std::string withoutSource(const std::string& lines) {
    const std::string source = R"({"time":"2024-05-02T00:00:00Z","host":"h",)";
    std::string rest;
    for (const std::string& line : ::lines(lines)) {
        EXPECT_EQ(line.rfind(source, 0), 0u) << line;
        rest += "{" + line.substr(source.size()) + "\n";
    }
    return rest;
}

struct ChangesCase {
    const char* name;
    std::string before;
    std::string after;
    const char* lines;  // without "time" and "host"
    double beforeAt = kJudgedAt;
    double afterAt = kJudgedAt;
};

void PrintTo(const ChangesCase& c, std::ostream* os) { *os << c.name; }

const ChangesCase kChangesCases[] = {
    {"nothing_changed", productReport(kClamav + "," + ufw(true)),
     productReport(kClamav + "," + ufw(true)), ""},
    // Installing the only antimalware product clears no_antimalware: its own event, beside
    // the products'.
    {"installed_and_removed", productReport(ufw(true)), productReport(kClamav),
     R"({"action":"added","severity":"info","finding":null,"product":"clamav","fact":"product",)"
     R"("old":null,"new":{"signature":12001,"name":"ClamAV","version":"1.0"},"message":"ClamAV installed"})" "\n"
     R"({"action":"removed","severity":"info","finding":null,"product":"ufw","fact":"product",)"
     R"("old":{"signature":12002,"name":"ufw","version":null},"new":null,"message":"ufw removed"})" "\n"
     R"({"action":"removed","severity":"warning","finding":"no_antimalware","product":null,)"
     R"("fact":"antimalware","old":false,"new":true,"message":"cleared: no antimalware product installed"})" "\n"},
    // A fact whose change raises a finding is one event: the finding's.
    {"facts_changed",
     productReport(kClamav), productReport(clamav("1.1", false, "2024-05-02T00:00:00Z")),
     R"({"action":"changed","severity":"info","finding":null,"product":"clamav","fact":"version",)"
     R"("old":"1.0","new":"1.1","message":"ClamAV: version changed from 1.0 to 1.1"})" "\n"
     R"({"action":"added","severity":"critical","finding":"not_running","product":"clamav",)"
     R"("fact":"running","old":true,"new":false,"message":"ClamAV: not running"})" "\n"
     R"({"action":"changed","severity":"info","finding":null,"product":"clamav","fact":"definitions",)"
     R"("old":"2024-05-01T00:00:00Z","new":"2024-05-02T00:00:00Z",)"
     R"("message":"ClamAV: definitions changed from 2024-05-01T00:00:00Z to 2024-05-02T00:00:00Z"})" "\n"},
    // ufw turned on: its protection and its firewall are one fact, and the firewall finding
    // it clears is the same event.
    {"one_firewall_change_is_one_event",
     productReport(kClamav + "," + ufw(false)), productReport(kClamav + "," + ufw(true)),
     R"({"action":"removed","severity":"critical","finding":"firewall_off","product":"ufw",)"
     R"j("fact":"firewall","old":false,"new":true,"message":"cleared: no firewall on (ufw)"})j" "\n"},
    // Definitions that age past the limit raise a finding without any change of a fact.
    {"definitions_aged", productReport(kClamav), productReport(kClamav),
     R"({"action":"added","severity":"warning","finding":"definitions_old","product":"clamav",)"
     R"("fact":"definitions","old":"2024-05-01T00:00:00Z","new":"2024-05-01T00:00:00Z",)"
     R"j("message":"ClamAV: definitions 8 days old (limit 7)"})j" "\n",
     kJudgedAt, kBuilt + 8 * 86400},
    {"method_failing_and_recovered",
     productReport(kClamav),
     productReport(clamav("1.0", true, "2024-05-01T00:00:00Z", kFailingConfigFiles)),
     R"({"action":"added","severity":"info","finding":null,"product":"clamav","fact":"method",)"
     R"("old":null,"new":{"method":1009,"code":-204,"message":"unreadable"},)"
     R"("message":"ClamAV: method 1009 failing: unreadable"})" "\n"},
    {"method_recovered",
     productReport(clamav("1.0", true, "2024-05-01T00:00:00Z", kFailingConfigFiles)),
     productReport(kClamav),
     R"({"action":"removed","severity":"info","finding":null,"product":"clamav","fact":"method",)"
     R"("old":{"method":1009,"code":-204,"message":"unreadable"},"new":null,)"
     R"("message":"ClamAV: method 1009 recovered"})" "\n"},
    // A fact one side lacks is not compared.
    {"fact_only_on_one_side",
     productReport(R"({"signature": 12001, "sig_name": "ClamAV", "methods": null})"),
     productReport(kClamav), ""},
    // A failed detection is one failing method and the failed collection, never every
    // product removed.
    {"detection_failed",
     productReport(kClamav + "," + ufw(true)),
     "{" + kSystemInfo + R"(, "detected_products": {"error": {"code": -204, "message": "no database"}}})",
     R"({"action":"added","severity":"info","finding":null,"product":null,"fact":"method",)"
     R"("old":null,"new":{"method":0,"code":-204,"message":"no database"},)"
     R"("message":"method 0 failing: no database"})" "\n"
     R"({"action":"added","severity":"warning","finding":"collection_failed","product":null,)"
     R"("fact":"collection","old":0,"new":3,"message":"collection failed: result 3: why"})" "\n"},
    // An earlier report taken without detection compares no product.
    {"earlier_without_detection",
     "{" + kSystemInfo + "}",
     productReport(kClamav), ""},
};

class ZucollectChangesTest : public ::testing::TestWithParam<ChangesCase> {};

TEST_P(ZucollectChangesTest, OneEventPerChange) {
    const Judged before = judgedReport(GetParam().before, GetParam().beforeAt);
    const Judged after = judgedReport(GetParam().after, GetParam().afterAt);
    const ZcEventSource source{kJudgedAt, "h"};
    EXPECT_EQ(withoutSource(zcEventLines(zcChanges(before.posture(), after.posture()), source)),
              GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectChangesTest, ::testing::ValuesIn(kChangesCases), CaseName());

// The first report is the baseline: one event of its own, then each finding it holds.
TEST(ZucollectBaselineTest, TheFirstReportIsAnEvent) {
    const Judged first = judgedReport(productReport(clamav("1.0", false, "2024-05-01T00:00:00Z") +
                                                    "," + ufw(true)));
    const ZcEventSource source{kJudgedAt, "h"};
    EXPECT_EQ(withoutSource(zcEventLines(zcBaselineEvents(first.posture()), source)),
              R"({"action":"baseline","severity":"info","finding":null,"product":null,"fact":"report",)"
              R"("old":null,"new":{"products":["clamav","ufw"]},"message":"first report: 2 products, 1 findings"})" "\n"
              R"({"action":"added","severity":"critical","finding":"not_running","product":"clamav",)"
              R"("fact":"running","old":null,"new":false,"message":"ClamAV: not running"})" "\n");
}

struct OldReportCase {
    const char* name;
    const char* content;  // nullptr: no file
    const char* error;    // "{path}" stands for the path; nullptr: read
};

void PrintTo(const OldReportCase& c, std::ostream* os) { *os << c.name; }

const OldReportCase kOldReportCases[] = {
    {"report_file", R"({"config": {}, "detected_products": null})", nullptr},
    {"response", R"({"result": {"config": {"enable_pretty_print": false}}})", nullptr},
    {"missing", nullptr, "cannot read '{path}': No such file or directory"},
    {"not_json", "{\"config\": ", "'{path}' is not UTF-8 JSON: line 1, column 12: Invalid value"},
    {"not_utf8", "{\"config\": \"\xff\"}",
     "'{path}' is not UTF-8 JSON: line 1, column 13: Invalid encoding in string"},
    {"empty", "", "'{path}' is not UTF-8 JSON: line 1, column 1: The document is empty"},
    // Parseable, but no report: refused with where and which rule, never read as facts.
    {"an_array", "[1, 2]", "'{path}' does not match the report's schema: # fails \"type\" of #/$defs/report"},
    {"nothing", "{}", "'{path}' does not match the report's schema: # fails \"minProperties\" of #/$defs/report"},
    {"another_object", R"({"result": 0, "other": true})",
     "'{path}' does not match the report's schema: #/result fails \"type\" of #/$defs/report"},
    {"products_garbage", R"({"config": {}, "detected_products": "garbage"})",
     "'{path}' does not match the report's schema: #/detected_products fails \"anyOf\" of "
     "#/$defs/detected_products"},
    {"product_without_signature",
     R"({"detected_products": [{"sig_name": "ClamAV", "methods": null}]})",
     "'{path}' does not match the report's schema: #/detected_products fails \"anyOf\" of "
     "#/$defs/detected_products"},
    {"system_info_garbage", R"({"result": {"system_info": {"username": "root"}}})",
     "'{path}' does not match the report's schema: #/result/system_info fails \"required\" of "
     "#/$defs/system_info"},
};

class ZucollectOldReportTest : public ::testing::TestWithParam<OldReportCase> {};

TEST_P(ZucollectOldReportTest, ReadOrRefusedInOneSentence) {
    TempDir dir;
    const std::string path = dir.file("old.json");
    if (GetParam().content != nullptr) {
        writeFile(path, GetParam().content);
    }
    ZuJson report;
    std::string error;
    const bool read = zcLoadOldReport(path, report, error);
    if (GetParam().error == nullptr) {
        EXPECT_TRUE(read) << error;
        EXPECT_TRUE(report.contains(L"config"));
    } else {
        EXPECT_FALSE(read);
        std::string expected = GetParam().error;
        expected.replace(expected.find("{path}"), 6, path);
        EXPECT_EQ(error, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectOldReportTest, ::testing::ValuesIn(kOldReportCases),
                         CaseName());

// A FIFO or a directory is refused at once, without waiting for a writer; a file past the
// bound (sparse here) by its size, before anything of it is read.
TEST(ZucollectOldReportFileTest, OnlyARegularFileWithinTheBoundIsRead) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const std::string large = dir.file("large.json");
    writeFile(large, "{");
    ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(ZC_MAX_OLD_REPORT_BYTES) + 1), 0);
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("fifo"), "not a regular file"},
        {dir.path(), "not a regular file"},
        {large, "larger than " + std::to_string(ZC_MAX_OLD_REPORT_BYTES) + " bytes"},
    };
    for (const auto& [path, reason] : cases) {
        ZuJson report;
        std::string error;
        EXPECT_FALSE(zcLoadOldReport(path, report, error));
        EXPECT_EQ(error, "cannot read '" + path + "': " + reason);
    }
}

// The events of zucollect runs, without their time and host.
std::vector<std::string> eventsOf(const std::string& out) {
    std::vector<std::string> events;
    for (const std::string& line : lines(out)) {
        const ZuJson event = parseUtf8(line);
        std::wstring time;
        std::wstring host;
        EXPECT_EQ(event.get(L"time", time), ZU_JSON_OK);
        EXPECT_EQ(time.size(), 20u) << line;  // 2024-05-02T00:00:00Z
        EXPECT_EQ(event.get(L"host", host), ZU_JSON_OK);
        EXPECT_FALSE(host.empty());
        std::wstring action;
        std::wstring fact;
        event.get(L"action", action);
        event.get(L"fact", fact);
        const ZuJson finding = event.get(L"finding");
        events.push_back(zcWideToUtf8Lossy(action + L" " + fact + L" " +
                                           (finding.isType(JSON_NULL_TYPE) ? L"-" : finding.toText())));
    }
    return events;
}

TEST_F(ZucollectTest, ChangesSinceTheEarlierReport) {
    const std::string report = dir.file("report.json");
    const std::vector<std::string> service = {"--output", report, "--changes-since=" + report};
    // No earlier report: this one is the first, and says so.
    const ChildRun first = runZucollect(service, configWith(clamavScript(false)), dir);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(eventsOf(first.out),
              (std::vector<std::string>{"baseline report -", "added protection protection_off",
                                        "added running not_running", "added definitions definitions_old"}));

    // The earlier report is read before the module writes the new one over it.
    const ChildRun changed = runZucollect(service, configWith(clamavScript(true)), dir);
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(eventsOf(changed.out), std::vector<std::string>{"removed protection protection_off"});
    EXPECT_EQ(changed.err, "");
    const ChildRun unchanged = runZucollect(service, configWith(clamavScript(true)), dir);
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_EQ(unchanged.out, "");
}

// A failed collection changes no posture. The service keeps its last good report: clamd's
// protection on, then a run that fails, then protection off gives the event of protection
// going off; the failed run's metrics carry the last good report's findings, and its one
// event is the failed collection.
TEST_F(ZucollectTest, AFailedRunLosesNoChange) {
    const std::string good = dir.file("good.json");
    const std::string metrics = dir.file("m.prom");
    const std::vector<std::string> since = {"--changes-since=" + good, "--metrics=" + metrics};
    ASSERT_EQ(runZucollect({"--output", good}, configWith(clamavScript(true)), dir).status, 0);

    std::vector<std::string> failing = since;
    failing.insert(failing.end(), {"--output", dir.file("missing/r.json")});
    const ChildRun failed = runZucollect(failing, configWith(clamavScript(false)), dir);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(eventsOf(failed.out), std::vector<std::string>{"added collection collection_failed"});
    const std::string failedMetrics = readFile(metrics);
    EXPECT_TRUE(holdsLine(failedMetrics, "zucollector_collection_result_code -22")) << failedMetrics;
    EXPECT_TRUE(holdsLine(failedMetrics,
                          R"(zucollector_finding{finding="not_running",product="clamav",severity="critical"} 1)"))
        << failedMetrics;
    EXPECT_TRUE(holdsLine(failedMetrics,
                          R"(zucollector_finding{finding="collection_failed",product="",severity="warning"} 1)"));
    // The facts of the failed run (its protection off) are no finding yet.
    EXPECT_EQ(failedMetrics.find(R"(finding="protection_off")"), std::string::npos) << failedMetrics;

    std::vector<std::string> recovering = since;
    recovering.insert(recovering.end(), {"--output", dir.file("r.json")});
    const ChildRun recovered = runZucollect(recovering, configWith(clamavScript(false)), dir);
    EXPECT_EQ(recovered.status, 0) << recovered.err;
    EXPECT_EQ(eventsOf(recovered.out), std::vector<std::string>{"added protection protection_off"});
    EXPECT_TRUE(holdsLine(readFile(metrics),
                          R"(zucollector_finding{finding="protection_off",product="clamav",severity="critical"} 1)"));
}

// An earlier report that cannot be used is one line and status 2, no change listed; the
// collection still writes its files, so that the next run can compare.
TEST_F(ZucollectTest, ChangesSinceAnUnusableReport) {
    const std::string report = dir.file("report.json");
    for (const auto& [content, error] : std::vector<std::pair<std::string, std::string>>{
             {"{\"truncated\": ", "is not UTF-8 JSON: line 1, column 15: Invalid value"},
             {R"({"config": {}, "detected_products": "garbage"})",
              "does not match the report's schema: #/detected_products fails \"anyOf\" of "
              "#/$defs/detected_products"}}) {
        writeFile(report, content);
        const ChildRun run = runZucollect(
            {"--output", report, "--changes-since=" + report, "--metrics=" + dir.file("m.prom")},
            configWith(clamavScript(false)), dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "zucollect: --changes-since: '" + report + "' " + error + "\n");
        EXPECT_TRUE(parseUtf8(readFile(report)).contains(L"detected_products"));
        EXPECT_TRUE(holdsLine(readFile(dir.file("m.prom")), kProtectionOffSample));
    }

    // A path that something else stands at is no first report.
    const ChildRun directory =
        runZucollect({"--changes-since", dir.path()}, configWith(clamavScript(false)), dir);
    EXPECT_EQ(directory.status, 2);
    EXPECT_EQ(directory.out, "");
    EXPECT_EQ(directory.err, "zucollect: --changes-since: cannot read '" + dir.path() +
                                 "': not a regular file\n");

    // A report past the bound is one such line too (the file is sparse).
    const std::string large = dir.file("large.json");
    writeFile(large, "{");
    ASSERT_EQ(::truncate(large.c_str(), 300 << 20), 0);
    const ChildRun tooLarge = runZucollect({"--changes-since", large}, configWith(clamavScript(false)), dir);
    EXPECT_EQ(tooLarge.status, 2);
    EXPECT_EQ(tooLarge.out, "");
    EXPECT_EQ(tooLarge.err, "zucollect: --changes-since: cannot read '" + large + "': larger than " +
                                std::to_string(ZC_MAX_OLD_REPORT_BYTES) + " bytes\n");
}

}  // namespace
