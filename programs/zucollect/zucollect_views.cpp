#include "zucollect_views.h"

#include <ostream>
#include <vector>

#include "zucollect_changes.h"
#include "zucollect_facts.h"
#include "zucollect_file.h"
#include "zucollect_lists.h"
#include "zucollect_metrics.h"
#include "zucollect_run.h"
#include "zucollect_summary.h"
#include "zucollect_text.h"

namespace {

constexpr const char* kProgram = "zucollect: ";
constexpr std::int32_t kResultPartial = 3;
constexpr const char* kMetricsNotWritten = "--metrics: cannot write ";
constexpr const char* kOldReportUnusable = "--changes-since: ";
// The node exporter reads the metrics file as its own user.
constexpr mode_t kMetricsFileMode = 0644;

// The catalog's products; none, with one line on `err`, when it cannot be read.
ZcCatalogIndex catalogIndex(std::ostream& err) {
    const std::string path = zcCatalogPath(zcFrameworkDirectory());
    ZuJson catalog;
    std::string error = "cannot tell where the product catalog is installed";
    if (path.empty() || !zcLoadCatalog(path, catalog, error)) {
        err << kProgram << zcForTerminal(error) << "; products are named by their signatures\n";
        return ZcCatalogIndex();
    }
    return zcCatalogIndex(catalog);
}

bool readsTheReport(const ZcReportOptions& options) {
    return options.view != ZcView::json || options.metricsFile.has_value();
}

// The note of the facts that need root reads the report too; a plugin prints none, nor
// does a run as root.
bool notes(const ZcReportOptions& options) {
    return !options.quiet && options.view != ZcView::check && zcRootNoteApplies();
}

// The result code that the metrics and the findings judge: the init's when it failed.
std::int32_t resultCode(const ZcCollection& collection) {
    return collection.initResult < 0 ? collection.initResult : collection.rc;
}

// A request that gave no report to judge or show: the init or the request failed, or the
// response did not convert.
bool unjudgeable(const ZcCollection& collection) {
    return resultCode(collection) < 0 || !collection.converted;
}

// Whether the request produced a report (result 0 or 3) that stdout may show; a failed
// one's answer is the report only as far as it got.
bool produced(const ZcCollection& collection) {
    return collection.answered && !unjudgeable(collection);
}

int checkStatus(const ZcCollection& collection, const ZcJudged& judged, std::ostream& out) {
    if (unjudgeable(collection)) {
        out << zcCheckUnknownLine(judged.failures.empty() ? "the collection failed"
                                                          : judged.failures.front());
        return static_cast<int>(ZcStatus::unknown);
    }
    const std::vector<ZcFinding> findings = zcFindings(judged);
    out << zcCheckLine(judged, findings);
    return static_cast<int>(zcWorstStatus(findings));
}

// The facts of the earlier report; none, with `error`, when it cannot be used.
std::optional<ZcFacts> earlierFacts(const std::string& path, const ZcCatalogIndex& catalog,
                                    std::string& error) {
    ZuJson report;
    if (!zcLoadOldReport(path, report, error)) {
        return std::nullopt;
    }
    return zcReadFacts(report, catalog);
}

// What stdout shows of the collection, other than the plugin's line.
void printView(ZcView view, const ZcCollection& collection, const ZuJson& report,
               const ZcJudged& judged, const std::optional<ZcFacts>& before,
               const std::string& metrics, std::ostream& out) {
    const bool printable = produced(collection);
    switch (view) {
    case ZcView::json:
        if (printable) out << collection.bytes << '\n';
        break;
    case ZcView::summary:
    case ZcView::colourSummary:
        if (printable) {
            out << zcSummaryText(report, zcFindings(judged), view == ZcView::colourSummary);
        }
        break;
    case ZcView::metrics: out << metrics; break;
    case ZcView::changes:
        if (before && printable) out << zcChangeLines(zcChanges(*before, *judged.facts));
        break;
    case ZcView::check: break;
    }
}

}  // namespace

int zcRunReport(const CollectorModule& module, const ZuJson& request,
                const ZcReportOptions& options, std::ostream& out, std::ostream& err) {
    // A plugin's output is its status line: its stderr stays quiet.
    std::ostream nowhere(nullptr);
    std::ostream& diagnostics = options.view == ZcView::check ? nowhere : err;
    const ZcCatalogIndex catalog =
        readsTheReport(options) ? catalogIndex(diagnostics) : ZcCatalogIndex();

    // The earlier report is read before the request, which may write a new one over it.
    std::string oldReportError;
    const std::optional<ZcFacts> before =
        options.changesSince ? earlierFacts(*options.changesSince, catalog, oldReportError)
                             : std::nullopt;

    const ZcCollection collection = zcCollect(module, request, options.trail, diagnostics);
    const bool partial = collection.rc == kResultPartial;
    // The views, the explanation of result 3 and the note of the facts that need root read
    // the report (of a failed request, its answer as far as it got: only the metrics use
    // it).
    const bool readReport = readsTheReport(options) || partial || notes(options);
    const ZuJson response = readReport ? zcResponseOf(collection) : ZuJson();
    const ZuJson& report = zcReportIn(response);
    const ZcFacts facts = zcReadFacts(report, catalog);
    ZcJudged judged;
    judged.resultCode = resultCode(collection);
    judged.failures = zcCollectionFailures(collection, request, report);
    judged.facts = &facts;
    judged.collectedAt = collection.startedAt;
    judged.duration = collection.duration;
    judged.maxDefinitionsAgeDays = options.maxDefinitionsAgeDays;

    const std::string metrics =
        options.view == ZcView::metrics || options.metricsFile
            ? zcMetricsText(facts, judged.resultCode, collection.startedAt, collection.duration)
            : std::string();
    std::string metricsError;
    const bool metricsWritten =
        !options.metricsFile ||
        zcWriteFileWhole(*options.metricsFile, metrics, kMetricsFileMode, metricsError);

    if (options.view == ZcView::check) {
        if (!metricsWritten) {
            out << zcCheckUnknownLine(kMetricsNotWritten + metricsError);
            return static_cast<int>(ZcStatus::unknown);
        }
        return checkStatus(collection, judged, out);
    }
    printView(options.view, collection, report, judged, before, metrics, out);

    for (const std::string& failure : judged.failures) {
        err << kProgram << zcForTerminal(failure) << '\n';
    }
    int status = zcCollectionStatus(collection);
    if (!metricsWritten) {
        err << kProgram << kMetricsNotWritten << zcForTerminal(metricsError) << '\n';
        status = ZC_EXIT_FAILURE;
    }
    if (options.changesSince && !before) {
        err << kProgram << kOldReportUnusable << zcForTerminal(oldReportError) << '\n';
        if (status != ZC_EXIT_FAILURE) {
            status = ZC_EXIT_USAGE;
        }
    }
    if (notes(options) && produced(collection)) {
        zcPrintRootNote(report, err);
    }
    return status;
}
