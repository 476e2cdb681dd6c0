// The facts a fleet reads from a report.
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

TEST(ZucollectFactsTest, ReadsWhatTheReportHolds) {
    const ZcFacts facts = zcReadFacts(parseUtf8(kReport), kCatalog);
    ASSERT_TRUE(facts.system);
    EXPECT_EQ(facts.system->privileged, true);
    EXPECT_EQ(facts.system->osName, "Debian GNU/Linux");
    EXPECT_EQ(facts.system->osVersion, "12");  // a number, written in decimal
    EXPECT_EQ(facts.system->virtualization, "kvm");
    ASSERT_EQ(facts.systemFailures.size(), 1u);  // the empty device identity
    EXPECT_EQ(facts.systemFailures[0].method, ZC_METHOD_DEVICE_IDENTITY);
    EXPECT_TRUE(facts.detectionRan);

    // One product per signature: the second ClamAV is left out.
    ASSERT_EQ(facts.products.size(), 3u);
    const ZcProductFacts& clamav = facts.products[0];
    EXPECT_EQ(clamav.key(), "clamav");
    EXPECT_EQ(clamav.category, "antimalware");
    EXPECT_EQ(clamav.version, "1.0.3");
    EXPECT_EQ(clamav.running, false);
    EXPECT_EQ(clamav.enabled, true);
    EXPECT_EQ(clamav.protection, false);
    EXPECT_EQ(clamav.firewall, std::nullopt);
    // The newest definitions: the latest build time, the smallest age.
    EXPECT_EQ(clamav.definitionsBuilt, "2024-05-02T07:26:00Z");
    EXPECT_EQ(clamav.definitionsAgeDays, 2);
    EXPECT_EQ(clamav.definitionsAgeSeconds(1714634760.0 + 90), 90);
    EXPECT_EQ(clamav.lastScanAt, 1714521600);
    EXPECT_EQ(clamav.updatesAutomatic, false);
    ASSERT_EQ(clamav.failures.size(), 1u);
    EXPECT_EQ(clamav.failures[0].method, 1010);
    EXPECT_EQ(clamav.failures[0].code, -204);
    EXPECT_EQ(clamav.failures[0].message, "no log");
    // A failed method's facts could not be read, and the report says why.
    EXPECT_EQ(clamav.unreadable, (std::map<std::int32_t, std::string>{{1010, "no log (code -204)"}}));

    // Watching no process says nothing about running.
    const ZcProductFacts& nftables = facts.products[1];
    EXPECT_EQ(nftables.running, std::nullopt);
    EXPECT_EQ(nftables.firewall, false);

    // Not in the catalog: named by its signature; a flag of another kind is no fact; an
    // age without a build time counts in whole days.
    const ZcProductFacts& unlisted = facts.products[2];
    EXPECT_EQ(unlisted.key(), "7");
    EXPECT_EQ(unlisted.category, "");
    EXPECT_EQ(unlisted.encrypted, std::nullopt);
    EXPECT_EQ(unlisted.definitionsAgeSeconds(0), 3 * 86400);
    // A fact the answer could not tell is no fact, and "unknown" says why.
    EXPECT_EQ(unlisted.protection, std::nullopt);
    EXPECT_EQ(unlisted.unreadable, (std::map<std::int32_t, std::string>{{1000, "no process table"}}));
}

TEST(ZucollectFactsTest, FailedPartsShowAsFailedMethods) {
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
    EXPECT_EQ(methods, (std::vector<std::int32_t>{ZC_METHOD_USER, ZC_METHOD_VIRTUALIZATION,
                                                  ZC_METHOD_OS, ZC_METHOD_DETECTION}));
    EXPECT_EQ(detectionFailed.systemFailures.back().code, -204);
    EXPECT_TRUE(detectionFailed.products.empty());

    // Neither section: nothing at all, not failures.
    const ZcFacts nothing = zcReadFacts(parseUtf8(R"({"config": {}})"), kCatalog);
    EXPECT_FALSE(nothing.system);
    EXPECT_FALSE(nothing.detectionRan);
    EXPECT_TRUE(nothing.systemFailures.empty());
}

}  // namespace
