// The findings: what about a machine's security posture someone should act on. Defined
// here once; --summary marks them, --check reports them as a monitoring plugin, and the
// shipped Prometheus alerting rules hold one alert for each (its label "finding" is the
// finding's key, its "severity" the finding's status), so that a fleet and one machine
// are judged alike:
//
//   collection_failed  WARNING   the collection's result is not 0
//   protection_off     CRITICAL  a product's protection is off (firewalls: firewall_off)
//   not_running        CRITICAL  a protection product (catalog category "antimalware")
//                                is installed but none of its processes runs
//   definitions_old    WARNING   a product's newest definitions are older than the limit
//   firewall_off       CRITICAL  the machine has firewalls and none of them is on
//
// Plain data and functions; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zucollect_facts.h"

// Statuses as the monitoring-plugins convention numbers them (the exit status of --check).
enum class ZcStatus : int { ok = 0, warning = 1, critical = 2, unknown = 3 };

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char* zcStatusName(ZcStatus status);

struct ZcFindingKind {
    const char* key;
    ZcStatus status;
};

// Every finding, in the order they are reported.
extern const ZcFindingKind kZcFindingKinds[5];

// The default limit of the definitions' age, in days (--max-definitions-age).
inline constexpr std::int64_t ZC_DEFAULT_MAX_DEFINITIONS_AGE_DAYS = 7;

struct ZcFinding {
    const ZcFindingKind* kind;
    std::string text;  // what was found, for people: "ClamAV: protection off"
};

// What the findings are judged on: a collection's result code and the failures that
// explain it (zcCollectionFailures), the facts of its report, when it started (seconds
// since the epoch) and how long it took, and the definitions' age limit in days.
struct ZcJudged {
    std::int32_t resultCode = 0;
    std::vector<std::string> failures;
    const ZcFacts* facts = nullptr;
    double collectedAt = 0;
    double duration = 0;
    std::int64_t maxDefinitionsAgeDays = ZC_DEFAULT_MAX_DEFINITIONS_AGE_DAYS;
};

// The findings, by kind in the order of kZcFindingKinds, then in the report's order.
std::vector<ZcFinding> zcFindings(const ZcJudged& judged);

// The worst status among the findings; OK when there are none.
ZcStatus zcWorstStatus(const std::vector<ZcFinding>& findings);

// The --check output: one status line, "ZUCOLLECTOR CRITICAL - FINDING; FINDING | PERFDATA",
// with the count of each finding and each product's definitions age as performance data.
std::string zcCheckLine(const ZcJudged& judged, const std::vector<ZcFinding>& findings);

// The --check line of a collection that could not be judged: "ZUCOLLECTOR UNKNOWN - REASON".
std::string zcCheckUnknownLine(const std::string& reason);
