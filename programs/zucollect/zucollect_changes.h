// What changed since an earlier report (--changes-since=OLD_REPORT), as events: one per
// change, each about one fact of a product, of the machine or of the collection, and the
// finding it raises or clears, if any. The first report is an event too ("baseline").
// zucollect_events.h writes them as JSON lines or to the journal.
//
// An event's action is "added" or "removed" (a finding raised or cleared; a product
// installed or removed; a method that started failing or recovered), "changed" (a fact
// without a finding) or "baseline". Its fact, and the shape of its old and new values
// (null where that side does not hold the fact):
//
//   product                  {"signature": N, "name": S, "version": S or null}
//   version, definitions     a string (the definitions: the newest build time, RFC 3339)
//   running, enabled, protection, firewall, encrypted, updates_automatic
//                            a boolean (a firewall's protection is its firewall fact)
//   method                   {"method": ID, "code": N or null, "message": S}
//   firewall, antimalware    (the machine) a boolean: whether any firewall is on, whether
//                            any antimalware product is installed
//   collection               the collection's result code
//   report                   (baseline) {"products": [keys]}
//
// A finding raised or cleared with a change of its fact is one event: the fact's change
// with the finding's action and severity (ufw turned on is one "firewall" event that
// clears firewall_off). A finding raised or cleared alone (definitions that aged past the
// limit) is an event of its own. Facts are compared only where both reports tell them:
// products when detection ran and succeeded in both, the system's methods when both have
// "system_info", a product's fact when both hold it.
//
// Plain functions; the caller owns everything. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zu/zu_json.h"
#include "zucollect_facts.h"
#include "zucollect_findings.h"

inline constexpr const char* ZC_ACTION_ADDED = "added";
inline constexpr const char* ZC_ACTION_REMOVED = "removed";
inline constexpr const char* ZC_ACTION_CHANGED = "changed";
inline constexpr const char* ZC_ACTION_BASELINE = "baseline";

// The severity of an event without a finding.
inline constexpr const char* ZC_SEVERITY_INFO = "info";

// The event facts that are no finding's (ZC_FACT_* in zucollect_findings.h are the others).
inline constexpr const char* ZC_FACT_PRODUCT = "product";
inline constexpr const char* ZC_FACT_VERSION = "version";
inline constexpr const char* ZC_FACT_ENABLED = "enabled";
inline constexpr const char* ZC_FACT_ENCRYPTED = "encrypted";
inline constexpr const char* ZC_FACT_METHOD = "method";
inline constexpr const char* ZC_FACT_REPORT = "report";

struct ZcEvent {
    const char* action = ZC_ACTION_CHANGED;
    const ZcFindingKind* finding = nullptr;  // the finding raised or cleared, if any
    std::string severity = ZC_SEVERITY_INFO;  // the finding's, else "info"
    std::string product;                      // the product's key; empty: none
    std::string fact;
    ZuJson before;  // "old"
    ZuJson after;   // "new"
    std::string message;  // for people: "ClamAV: protection off"
};

// A report as the events compare it: its facts, the findings and unknowns judged on them,
// and the collection's result code.
struct ZcPosture {
    const ZcFacts* facts = nullptr;
    const ZcJudgement* judgement = nullptr;
    std::int32_t resultCode = 0;
};

// The largest earlier report read: some eight times a report of 10 000 products as the
// module writes it (about 17 MB; 55 MB indented). A larger file is refused by its size.
inline constexpr std::size_t ZC_MAX_OLD_REPORT_BYTES = std::size_t{128} << 20;

// Reads an earlier report: a report file as the module writes it, or a response
// {"result": report} as zucollect prints it. False with a one-sentence `error` when the
// file cannot be read, is not a regular file, is larger than ZC_MAX_OLD_REPORT_BYTES, is
// not UTF-8 JSON (with the fault's line and
// column) or does not match the report's JSON Schema (docs/report.schema.json: where and
// which rule), so that a damaged report is never read as facts.
bool zcLoadOldReport(const std::string& path, ZuJson& report, std::string& error);

// The result code a report file stands for, as far as the report shows it: 3 when its
// detection failed or its "system_info" has no "os", else 0.
std::int32_t zcReportResultCode(const ZuJson& report);

// The events from `before` to `after`: the fact changes in a fixed order (the collection's
// methods, then the products in `after`'s order, then those removed in `before`'s order),
// each with the finding it raises or clears, then the findings raised or cleared alone.
std::vector<ZcEvent> zcChanges(const ZcPosture& before, const ZcPosture& after);

// The events of a first report: "baseline", then one "added" per finding.
std::vector<ZcEvent> zcBaselineEvents(const ZcPosture& first);
