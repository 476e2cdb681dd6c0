// The findings: what about a machine's security posture someone should act on. Defined
// here once, in one table (kinds in zucollect_findings.cpp); the policy (zucollect_policy.h)
// says how much each counts. --summary marks them, --check reports them as a monitoring
// plugin, the metrics carry them as zucollector_finding{finding,product,severity} for the
// shipped alerting rules, and the events name them, so that a fleet and one machine are
// judged alike:
//
//   collection_failed      warning   the collection's result is not 0
//   protection_off         critical  a product's protection is off (firewalls: firewall_off)
//   not_running            critical  a protection product (catalog category "antimalware")
//                                    is installed but none of its processes runs
//   definitions_old        warning   a product's newest definitions are older than the limit
//   firewall_off           critical  the machine has firewalls and none of them is on
//   no_antimalware         warning   detection found no product of category "antimalware"
//   updates_not_automatic  warning   a product's automatic updates are off (method 1011)
//   root_login_allowed     warning   sshd lets root log in (PermitRootLogin is not no)
//   password_login_allowed warning   sshd takes passwords (password or keyboard-interactive
//                                    authentication, globally or in a Match block)
//   security_updates_pending warning apt has security updates to install, offered for longer
//                                    than the policy's days (0: at once)
//   reboot_required        warning   a reboot is asked for, or a newer kernel is installed,
//                                    for longer than the policy's days (7)
//   access_control_off     warning   AppArmor or SELinux is installed and neither enforces
//
// Every finding but collection_failed judges the detected products: without detection it
// is not judged, and when detection failed the facts it needs are unknown. A fact that a
// finding needs and that could not be read (its method answered an error, or the fact is
// null with "unknown" beside it) is an unknown: --check says UNKNOWN and names it, the
// metrics carry it as zucollector_unknown{fact,product}. A finding the policy turns off
// needs nothing.
//
// Adding a finding: one row in kFindingKinds (zucollect_findings.cpp) with its key, its
// default severity, the fact it judges and its judge, a function that calls
// `sink.found(...)` for what it finds and `sink.unknown(...)` for a fact it needs but
// cannot read; read new facts in zucollect_facts.*. The policy file, --check, the summary,
// the metrics and the events take it from there (an event of the finding raised or cleared
// alone shows its fact's old and new values where findingFactValue in zucollect_changes.cpp
// knows the fact, null otherwise); add its section to the shipped policy file
// (packaging/policy/policy, whose test wants every finding there) and its row to the
// README's table of findings.
//
// Plain data and functions; one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zucollect_facts.h"
#include "zucollect_policy.h"
#include "zucollect_range.h"

// The findings' keys: the policy's sections, the metrics' label "finding".
inline constexpr const char* ZC_FINDING_COLLECTION_FAILED = "collection_failed";
inline constexpr const char* ZC_FINDING_PROTECTION_OFF = "protection_off";
inline constexpr const char* ZC_FINDING_NOT_RUNNING = "not_running";
inline constexpr const char* ZC_FINDING_DEFINITIONS_OLD = "definitions_old";
inline constexpr const char* ZC_FINDING_FIREWALL_OFF = "firewall_off";
inline constexpr const char* ZC_FINDING_NO_ANTIMALWARE = "no_antimalware";
inline constexpr const char* ZC_FINDING_UPDATES_NOT_AUTOMATIC = "updates_not_automatic";
inline constexpr const char* ZC_FINDING_ROOT_LOGIN_ALLOWED = "root_login_allowed";
inline constexpr const char* ZC_FINDING_PASSWORD_LOGIN_ALLOWED = "password_login_allowed";
inline constexpr const char* ZC_FINDING_SECURITY_UPDATES_PENDING = "security_updates_pending";
inline constexpr const char* ZC_FINDING_REBOOT_REQUIRED = "reboot_required";
inline constexpr const char* ZC_FINDING_ACCESS_CONTROL_OFF = "access_control_off";

// The facts that findings judge: the metrics' label "fact" of an unknown, the events'
// "fact". A product's facts, the machine's ones ("firewall" and "antimalware": whether any
// is on, or installed), the collection's result, and what detection and the catalog tell.
inline constexpr const char* ZC_FACT_PROTECTION = "protection";
inline constexpr const char* ZC_FACT_RUNNING = "running";
inline constexpr const char* ZC_FACT_DEFINITIONS = "definitions";
inline constexpr const char* ZC_FACT_FIREWALL = "firewall";
inline constexpr const char* ZC_FACT_ANTIMALWARE = "antimalware";
inline constexpr const char* ZC_FACT_UPDATES_AUTOMATIC = "updates_automatic";
inline constexpr const char* ZC_FACT_SSHD_SETTINGS = "sshd_settings";
inline constexpr const char* ZC_FACT_SECURITY_UPDATES = "security_updates";
inline constexpr const char* ZC_FACT_RESTART = "restart";
inline constexpr const char* ZC_FACT_ACCESS_CONTROL = "access_control";
inline constexpr const char* ZC_FACT_COLLECTION = "collection";
inline constexpr const char* ZC_FACT_DETECTION = "detection";
inline constexpr const char* ZC_FACT_CATALOG = "catalog";

// Statuses as the monitoring-plugins convention numbers them (the exit status of --check).
enum class ZcStatus : int { ok = 0, warning = 1, critical = 2, unknown = 3 };

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char* zcStatusName(ZcStatus status);

// The status of a finding of `severity`: WARNING or CRITICAL (OK for off).
ZcStatus zcSeverityStatus(ZcSeverity severity);

class ZcFindingSink;
struct ZcJudged;

struct ZcFindingKind {
    const char* key;
    ZcSeverity defaultSeverity;
    const char* fact;  // the fact it judges
    void (*judge)(const ZcJudged& judged, ZcFindingSink& sink);
};

// Every finding kind, in the order they are reported.
const std::vector<ZcFindingKind>& zcFindingKinds();

// The kind with `key`; nullptr when there is none.
const ZcFindingKind* zcFindingKind(const std::string& key);

struct ZcFinding {
    const ZcFindingKind* kind;
    ZcSeverity severity;
    std::string product;  // the product's key (catalog id, else signature); empty: the machine
    std::string text;     // what was found, for people: "ClamAV: protection off"
};

// A fact a finding needs that could not be read.
struct ZcUnknown {
    std::string fact;     // ZC_FACT_*
    std::string product;  // the product's key; empty: the machine
    std::string text;     // for people: "ClamAV: definitions could not be read (REASON)"
};

// What was found, in the order of the kinds and then of the report, and what could not be
// seen, each (fact, product) once.
struct ZcJudgement {
    std::vector<ZcFinding> findings;
    std::vector<ZcUnknown> unknowns;
};

// What the findings are judged on: a collection's result code and the failures that
// explain it (zcCollectionFailures), the facts of its report, when it started (seconds
// since the epoch) and how long it took, the policy, and the monitoring plugin's ranges of
// the definitions' age in days (-w, -c), which replace the policy's limit when given.
struct ZcJudged {
    std::int32_t resultCode = 0;
    std::vector<std::string> failures;
    const ZcFacts* facts = nullptr;
    double collectedAt = 0;
    double duration = 0;
    std::optional<double> reportAge;  // --from-report: the report's age, instead of a duration
    const ZcPolicy* policy = nullptr;  // nullptr: the default policy
    std::optional<ZcRange> warningAge;
    std::optional<ZcRange> criticalAge;
};

// Where a judge puts what it finds: the policy decides what is kept (a finding it turns
// off, or of an exempt product, is dropped with what it could not see).
class ZcFindingSink {
public:
    ZcFindingSink(const ZcFindingKind& kind, const ZcPolicy& policy, ZcJudgement& judgement);

    // A finding about `product` (nullptr: the machine), at the policy's severity unless the
    // judge gives one.
    void found(const ZcProductFacts* product, const std::string& text,
               std::optional<ZcSeverity> severity = std::nullopt);
    // A fact that the finding needs and could not read; `what` is for people.
    void unknown(const ZcProductFacts* product, const char* fact, const std::string& what);
    // Whether anything about `product` counts (the finding is on and the product not exempt).
    bool counts(const ZcProductFacts* product) const;

private:
    const ZcFindingKind& kind_;
    const ZcPolicy& policy_;
    ZcJudgement& judgement_;
};

// The findings and unknowns of `judged`.
ZcJudgement zcJudge(const ZcJudged& judged);

// The worst status: CRITICAL over UNKNOWN over WARNING over OK (what could not be seen
// never hides a critical finding, and never passes for OK).
ZcStatus zcWorstStatus(const ZcJudgement& judgement);

// The --check output: one status line, "ZUCOLLECTOR STATUS - UNKNOWNS; FINDINGS | PERFDATA",
// with the count of each finding and of the unknowns, and each product's definitions age
// as performance data.
std::string zcCheckLine(const ZcJudged& judged, const ZcJudgement& judgement);

// The --check line of a collection that could not be judged: "ZUCOLLECTOR UNKNOWN - REASON".
std::string zcCheckUnknownLine(const std::string& reason);
