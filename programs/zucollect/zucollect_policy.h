// The fleet's own policy: which findings count on this machine and how much, read from
// the policy file (/etc/zucollector/policy, a conffile; --policy FILE names another).
// --check, --summary, the metrics and the events all judge by it, so that the shipped
// alerting rules alert on the findings it yields and nobody edits them.
//
// The file is a small INI-like text, one setting a line:
//
//   # a comment; blank lines do nothing
//   exempt_products = fail2ban        no finding of these products (catalog ids)
//   report_max_age_minutes = 60       --from-report: an older report is UNKNOWN
//   [finding firewall_off]            the settings of one finding (its key)
//   severity = off                    critical, warning or off (not judged at all)
//   exempt_products = ufw             no finding of this kind for these products
//   [finding definitions_old]
//   max_age_days = 7                  the definitions' age limit; also of
//                                     security_updates_pending (0 and more) and
//                                     reboot_required
//
// A value may be followed by a comment ("severity = off  # behind network firewalls").
// Names are lower case; a finding, section or setting it does not know, a setting given
// twice and a value out of range are refused with the file, the line and the reason. A
// missing file is the default policy (every finding at its default severity, nothing
// exempt), which the shipped file spells out.
//
// Plain data and functions; the caller owns the policy. One thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

// How much a finding counts: a CRITICAL or a WARNING of --check, the label "severity" of
// its metric, or not judged at all.
enum class ZcSeverity { off, warning, critical };

// "off", "warning", "critical": the policy file's words and the metrics' labels.
const char* zcSeverityName(ZcSeverity severity);

struct ZcFindingPolicy {
    ZcSeverity severity = ZcSeverity::warning;
    std::set<std::string> exemptProducts;  // product keys (catalog ids, else signatures)
};

// The default limit of the definitions' age, in days.
inline constexpr std::int64_t ZC_DEFAULT_MAX_DEFINITIONS_AGE_DAYS = 7;
// The default days that security updates may be offered, and a restart needed, before
// the finding counts (security_updates_pending, reboot_required).
inline constexpr std::int64_t ZC_DEFAULT_MAX_SECURITY_UPDATES_AGE_DAYS = 0;
inline constexpr std::int64_t ZC_DEFAULT_MAX_REBOOT_REQUIRED_DAYS = 7;
// The age, in minutes, past which --from-report no longer judges a report (the timer
// writes one every 15 minutes; the alerting rules call a collector silent after an hour).
inline constexpr std::int64_t ZC_DEFAULT_MAX_REPORT_AGE_MINUTES = 60;

struct ZcPolicy {
    std::map<std::string, ZcFindingPolicy> findings;  // one per finding kind, by its key
    std::set<std::string> exemptProducts;              // exempt from every finding
    std::int64_t maxDefinitionsAgeDays = ZC_DEFAULT_MAX_DEFINITIONS_AGE_DAYS;
    std::int64_t maxSecurityUpdatesAgeDays = ZC_DEFAULT_MAX_SECURITY_UPDATES_AGE_DAYS;
    std::int64_t maxRebootRequiredDays = ZC_DEFAULT_MAX_REBOOT_REQUIRED_DAYS;
    std::int64_t maxReportAgeMinutes = ZC_DEFAULT_MAX_REPORT_AGE_MINUTES;

    // The severity of the finding `key` (off for a key the policy does not know).
    ZcSeverity severity(const std::string& key) const;
    // Whether the finding `key` is written for the product `product` (empty: the machine).
    bool counts(const std::string& key, const std::string& product) const;
};

// Every finding at its default severity, nothing exempt.
ZcPolicy zcDefaultPolicy();

// The policy in `text` (the file's bytes). False with `error` ("NAME, line N: REASON",
// where `name` says what the text is) when it cannot be used.
bool zcParsePolicy(const std::string& text, const std::string& name, ZcPolicy& policy,
                   std::string& error);

// The policy file at `path`: the default policy when there is none (ENOENT). False with a
// one-sentence `error` naming the file when it cannot be read (not a regular file, larger
// than 64 KiB, permission) or used.
bool zcLoadPolicy(const std::string& path, ZcPolicy& policy, std::string& error);

// The installed policy file: <sysconfdir>/zucollector/policy.
std::string zcPolicyPath();
