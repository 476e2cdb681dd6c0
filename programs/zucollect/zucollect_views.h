// One collection and what zucollect makes of it: the response on stdout as JSON, the
// summary for people (with the findings marked), the metrics (--metrics), the changes
// since an earlier report as events (--changes-since, on stdout or to the journal) or the
// monitoring plugin's status line (--check); the metrics also to a file of their own
// (--metrics=FILE), whatever stdout shows; and the exit status. Also the plugin's check of
// a report read from a file (--check --from-report), without a collection.
//
// Every view judges by the machine's policy (zucollect_policy.h). The product catalog
// names the products in the metrics, changes and findings; when it cannot be read,
// products are named by their signatures, one line on stderr says why, and what needs a
// product's category is unknown. All output goes through the streams passed in. One
// thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "zu/zu_json.h"
#include "zucollect_findings.h"
#include "zucollect_module.h"
#include "zucollect_policy.h"
#include "zucollect_range.h"

// What stdout shows.
enum class ZcView { json, summary, colourSummary, metrics, changes, check };

// Where the changes go: to the journal when stdout is the journal, always, or never.
enum class ZcJournal { automatic, always, never };

struct ZcReportOptions {
    ZcView view = ZcView::json;
    bool trail = false;                       // the request's trail records on stderr
    bool quiet = false;                       // no notes on stderr (the facts that need root)
    std::optional<std::string> metricsFile;   // --metrics=FILE
    std::optional<std::string> changesSince;  // the earlier report of --changes-since
    ZcJournal journal = ZcJournal::automatic;
    ZcPolicy policy = zcDefaultPolicy();
    std::optional<ZcRange> warningAge;        // --check -w, days
    std::optional<ZcRange> criticalAge;       // --check -c, days
    std::string modulePath;                   // for the module's version in the metrics
};

// Runs the request and prints what `options` ask for.
//
// A failed collection (a result other than 0) changes no posture: with an earlier report
// (--changes-since, which the service passes its last good report), its metrics carry that
// report's findings, judged now, and the collection families say that it failed; its only
// events are the findings it raised (collection_failed), so the next good collection lists
// every change since the last good report. A negative result produced no report: stdout
// shows neither its JSON nor a summary (which would pass for the machine's); its metrics
// are still printed or written, with the facts its answer holds as far as the module got
// (every sample a fact it collected); --check says UNKNOWN. Run as another user than root,
// unless `quiet` or --check, one line on stderr names the facts of a produced report that
// need root.
//
// The earlier report of --changes-since is read before the request, which may write a new
// one over it. When there is none (no file at the path), the report is the first: its
// events are the baseline.
//
// Returns the exit status: the request's (zucollect_run.h); failure when the metrics file
// cannot be written; the usage status when the earlier report cannot be used (the
// collection still runs and writes its files, so that the next run has a report to compare
// with); with --check, the plugin's status (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN).
int zcRunReport(const CollectorModule& module, const ZuJson& request,
                const ZcReportOptions& options, std::ostream& out, std::ostream& err);

// --check --from-report FILE: the plugin's line and status for the report in FILE (a
// report file, or a response), judged now by the policy, without loading the module. A
// report whose file is older than the policy's report_max_age_minutes is an unknown; a file
// that cannot be read or is no report is UNKNOWN.
int zcCheckReportFile(const std::string& path, const ZcReportOptions& options, std::ostream& out);
