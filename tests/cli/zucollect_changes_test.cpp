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
// The changes between two reports.

// A report of one product answering the methods of the changes, from parts given.
std::string productReport(const std::string& products) {
    return R"({"system_info": {"device_identity": "d", "username": "root", "protected": true,)"
           R"( "virtualization": {"is_virtual": false}, "os": {"name": "Debian"}},)"
           R"( "detected_products": [)" + products + "]}";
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

constexpr const char* kUfw =
    R"({"signature": 12002, "sig_name": "ufw", "methods": [)"
    R"({"result": {"enabled": true}, "method_name": "GetFirewallState"}]})";

constexpr const char* kFailingConfigFiles =
    R"(, {"error": {"code": -204, "message": "unreadable"}, "method_name": "GetConfigFiles"})";

struct ChangesCase {
    const char* name;
    std::string before;
    std::string after;
    const char* lines;
};

void PrintTo(const ChangesCase& c, std::ostream* os) { *os << c.name; }

const ZcCatalogIndex kChangesCatalog = {{12001, {"clamav", "antimalware"}},
                                        {12002, {"ufw", "firewall"}}};

const std::string kClamav = clamav("1.0", true, "2024-05-01T00:00:00Z");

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
    const ZcFacts before = zcReadFacts(parseUtf8(GetParam().before), kChangesCatalog);
    const ZcFacts after = zcReadFacts(parseUtf8(GetParam().after), kChangesCatalog);
    EXPECT_EQ(zcChangeLines(zcChanges(before, after)), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectChangesTest, ::testing::ValuesIn(kChangesCases), CaseName());

struct OldReportCase {
    const char* name;
    const char* content;  // nullptr: no file
    const char* error;    // "{path}" stands for the path; nullptr: read
};

void PrintTo(const OldReportCase& c, std::ostream* os) { *os << c.name; }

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
    if (GetParam().content != nullptr) {
        writeFile(path, GetParam().content);
    }
    ZuJson report;
    std::string error;
    const bool read = zcLoadOldReport(path, report, error);
    if (GetParam().error == nullptr) {
        EXPECT_TRUE(read) << error;
        EXPECT_TRUE(report.contains(L"config") || report.contains(L"system_info"));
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
        {dir.file("fifo"), "it is a FIFO, not a regular file"},
        {dir.path(), "it is a directory, not a regular file"},
        {large, "it is larger than " + std::to_string(ZC_MAX_OLD_REPORT_BYTES) + " bytes"},
    };
    for (const auto& [path, reason] : cases) {
        ZuJson report;
        std::string error;
        EXPECT_FALSE(zcLoadOldReport(path, report, error));
        EXPECT_EQ(error, "cannot read '" + path + "': " + reason);
    }
}

TEST_F(ZucollectTest, ChangesSinceTheEarlierReport) {
    const std::string report = dir.file("report.json");
    const std::vector<std::string> service = {"--output", report, "--changes-since=" + report};
    const ChildRun first = runZucollect({"--output", report}, configWith(clamavScript(false)), dir);
    ASSERT_EQ(first.status, 0) << first.err;

    // The earlier report is read before the module writes the new one over it.
    const ChildRun changed = runZucollect(service, configWith(clamavScript(true)), dir);
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(changed.out,
              "{\"change\":\"changed\",\"path\":\"products.clamav.protection\",\"old\":false,"
              "\"new\":true}\n");
    EXPECT_EQ(changed.err, "");
    const ChildRun unchanged = runZucollect(service, configWith(clamavScript(true)), dir);
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_EQ(unchanged.out, "");
}

// A failed request lists no change: its answer is no report to compare, and the earlier
// report stays the one the next run compares with.
TEST_F(ZucollectTest, ChangesOfAFailedRequestAreNone) {
    const std::string report = dir.file("report.json");
    ASSERT_EQ(runZucollect({"--output", report}, configWith(clamavScript(false)), dir).status, 0);
    const ChildRun run = runZucollect({"--changes-since=" + report, "--output", dir.file("missing/r.json")},
                                      configWith(clamavScript(true)), dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zucollect: result -22: Failed to open " + dir.file("missing/r.json") +
                           ": No such file or directory\n");
}

// An earlier report that cannot be used is one line and status 2, no change listed; the
// collection still writes its files, so that the next run can compare.
TEST_F(ZucollectTest, ChangesSinceAnUnusableReport) {
    const std::string report = dir.file("report.json");
    writeFile(report, "{\"truncated\": ");
    const ChildRun run = runZucollect(
        {"--output", report, "--changes-since=" + report, "--metrics=" + dir.file("m.prom")},
        configWith(clamavScript(false)), dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zucollect: --changes-since: '" + report + "' is not UTF-8 JSON: line 1, column 15: Invalid value\n");
    EXPECT_TRUE(parseUtf8(readFile(report)).contains(L"detected_products"));
    EXPECT_TRUE(holdsLine(readFile(dir.file("m.prom")), kProtectionOffSample));

    const ChildRun missing =
        runZucollect({"--changes-since", dir.file("none.json")}, configWith(clamavScript(false)), dir);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "zucollect: --changes-since: cannot read '" + dir.file("none.json") +
                               "': No such file or directory\n");

    // A report past the bound is one such line too (the file is sparse).
    const std::string large = dir.file("large.json");
    writeFile(large, "{");
    ASSERT_EQ(::truncate(large.c_str(), 300 << 20), 0);
    const ChildRun tooLarge = runZucollect({"--changes-since", large}, configWith(clamavScript(false)), dir);
    EXPECT_EQ(tooLarge.status, 2);
    EXPECT_EQ(tooLarge.out, "");
    EXPECT_EQ(tooLarge.err, "zucollect: --changes-since: cannot read '" + large + "': it is larger than " +
                                std::to_string(ZC_MAX_OLD_REPORT_BYTES) + " bytes\n");
}

}  // namespace
