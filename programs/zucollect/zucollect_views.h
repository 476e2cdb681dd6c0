// One collection and what zucollect makes of it: the response on stdout as JSON, the
// summary for people (with the findings marked), the metrics (--metrics), the changes
// since an earlier report (--changes-since) or the monitoring plugin's status line
// (--check); the metrics also to a file of their own (--metrics=FILE), whatever stdout
// shows; and the exit status.
//
// The product catalog names the products in the metrics, changes and findings; when it
// cannot be read, products are named by their signatures and one line on stderr says why.
// All output goes through the streams passed in. One thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "zu/zu_json.h"
#include "zucollect_findings.h"
#include "zucollect_module.h"

// What stdout shows.
enum class ZcView { json, summary, colourSummary, metrics, changes, check };

struct ZcReportOptions {
    ZcView view = ZcView::json;
    bool trail = false;                       // the request's trail records on stderr
    bool quiet = false;                       // no notes on stderr (the facts that need root)
    std::optional<std::string> metricsFile;   // --metrics=FILE
    std::optional<std::string> changesSince;  // the earlier report of --changes-since
    std::int64_t maxDefinitionsAgeDays = ZC_DEFAULT_MAX_DEFINITIONS_AGE_DAYS;
};

// Runs the request and prints what `options` ask for. A failed request (a negative result)
// produced no report: stdout shows neither its JSON, a summary nor changes (which would
// pass for the machine's; the next run compares with the last report written). Its
// metrics are still printed or written, their result code saying that it failed, with the
// facts its answer holds as far as the module got (every sample a fact it collected), so
// that an alert on a product does not resolve only because the report file could not be
// written; --check says UNKNOWN. Run as another user than root, unless `quiet` or --check,
// one line on stderr names the facts of a produced report that need root.
//
// Returns the exit status: the request's (zucollect_run.h); failure when the metrics file
// cannot be written; the usage status when the earlier report cannot be used (the
// collection still runs and writes its files, so that the next run has a report to compare
// with); with --check, the plugin's status (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN).
int zcRunReport(const CollectorModule& module, const ZuJson& request,
                const ZcReportOptions& options, std::ostream& out, std::ostream& err);
