#include "zucollect_views.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <vector>

#include "zucollect_changes.h"
#include "zucollect_elf.h"
#include "zucollect_events.h"
#include "zucollect_facts.h"
#include "zucollect_file.h"
#include "zucollect_journal.h"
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
constexpr const char* kFromReport = "--from-report: ";
// The node exporter reads the metrics file as its own user.
constexpr mode_t kMetricsFileMode = 0644;

constexpr const char* kVersionSection = "ZU_VERSION";
constexpr const char* kUnknownVersion = "unknown";
constexpr const char* kFactReport = "report";

// The catalog's products, and whether it could be read; none, with one line on `err`,
// when it cannot.
struct Catalog {
    ZcCatalogIndex index;
    bool read = true;
};

Catalog readCatalog(std::ostream& err) {
    const std::string path = zcCatalogPath(zcFrameworkDirectory());
    ZuJson catalog;
    std::string error = "cannot tell where the product catalog is installed";
    if (path.empty() || !zcLoadCatalog(path, catalog, error)) {
        err << kProgram << zcForTerminal(error) << "; products are named by their signatures\n";
        return Catalog{ZcCatalogIndex(), false};
    }
    return Catalog{zcCatalogIndex(catalog), true};
}

ZcFacts factsOf(const ZuJson& report, const Catalog& catalog) {
    ZcFacts facts = zcReadFacts(report, catalog.index);
    facts.catalogRead = catalog.read;
    return facts;
}

double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// When the file at `path` was last written; `fallback` when that cannot be told.
double modifiedAt(const std::string& path, double fallback) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return fallback;
    }
    return static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9;
}

ZcJudged judgedBy(const ZcReportOptions& options) {
    ZcJudged judged;
    judged.policy = &options.policy;
    judged.warningAge = options.warningAge;
    judged.criticalAge = options.criticalAge;
    return judged;
}

// The failures that a report file's result 3 stands for.
std::vector<std::string> reportFailures(const ZuJson& report) {
    std::vector<std::string> failures;
    if (zcReportResultCode(report) == kResultPartial) {
        for (const std::string& failure : zcPartialFailures(report)) {
            failures.push_back("result 3: " + failure);
        }
    }
    return failures;
}

// A report read back from a file, with what it stands for: its facts, their findings as
// judged when the file was written, and the result code it shows.
struct Earlier {
    ZcFacts facts;
    ZcJudgement judgement;
    std::int32_t resultCode = 0;
};

std::optional<Earlier> earlierReport(const std::string& path, const Catalog& catalog,
                                     const ZcReportOptions& options, std::string& error) {
    ZuJson report;
    if (!zcLoadOldReport(path, report, error)) {
        return std::nullopt;
    }
    Earlier earlier{factsOf(report, catalog), ZcJudgement(), zcReportResultCode(report)};
    ZcJudged judged = judgedBy(options);
    judged.resultCode = earlier.resultCode;
    judged.failures = reportFailures(report);
    judged.facts = &earlier.facts;
    judged.collectedAt = modifiedAt(path, secondsSinceEpoch());
    earlier.judgement = zcJudge(judged);
    return earlier;
}

// Whether nothing stands at `path`: the first report, which has nothing before it.
bool absent(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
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

std::string moduleVersion(const std::string& path) {
    std::string section;
    std::string ignored;
    if (path.empty() || !zcReadElfSection(path, kVersionSection, section, ignored)) {
        return kUnknownVersion;
    }
    while (!section.empty() && (section.back() == '\n' || section.back() == '\0')) {
        section.pop_back();
    }
    return section.empty() ? kUnknownVersion : section;
}

int checkStatus(const ZcCollection& collection, const ZcJudged& judged,
                const ZcJudgement& judgement, std::ostream& out) {
    if (unjudgeable(collection)) {
        out << zcCheckUnknownLine(judged.failures.empty() ? "the collection failed"
                                                          : judged.failures.front());
        return static_cast<int>(ZcStatus::unknown);
    }
    out << zcCheckLine(judged, judgement);
    return static_cast<int>(zcWorstStatus(judgement));
}

// The events on stdout, or in the journal where `journal` says so; events the journal does
// not take are printed instead, with one line on `err`.
void printEvents(const std::vector<ZcEvent>& events, const ZcEventSource& source,
                 ZcJournal journal, std::ostream& out, std::ostream& err) {
    const bool toJournal = journal == ZcJournal::always ||
                           (journal == ZcJournal::automatic && zcStdoutIsJournal());
    std::size_t sent = 0;
    std::string error;
    if (toJournal && !zcSendToJournal(events, source, sent, error)) {
        err << kProgram << "--changes-since: the journal did not take the events ("
            << zcForTerminal(error) << "); they follow on stdout\n";
    }
    if (!toJournal || sent < events.size()) {
        out << zcEventLines(std::vector<ZcEvent>(events.begin() + static_cast<long>(sent), events.end()),
                            source);
    }
}

}  // namespace

int zcRunReport(const CollectorModule& module, const ZuJson& request,
                const ZcReportOptions& options, std::ostream& out, std::ostream& err) {
    // A plugin's output is its status line: its stderr stays quiet.
    std::ostream nowhere(nullptr);
    std::ostream& diagnostics = options.view == ZcView::check ? nowhere : err;
    const Catalog catalog = readsTheReport(options) ? readCatalog(diagnostics) : Catalog();

    // The earlier report is read before the request, which may write a new one over it.
    std::string oldReportError;
    const bool first = options.changesSince && absent(*options.changesSince);
    const std::optional<Earlier> before =
        options.changesSince && !first
            ? earlierReport(*options.changesSince, catalog, options, oldReportError)
            : std::nullopt;

    const ZcCollection collection = zcCollect(module, request, options.trail, diagnostics);
    const bool partial = collection.rc == kResultPartial;
    // The views, the explanation of result 3 and the note of the facts that need root read
    // the report (of a failed request, its answer as far as it got: only the metrics use
    // it).
    const bool readReport = readsTheReport(options) || partial || notes(options);
    const ZuJson response = readReport ? zcResponseOf(collection) : ZuJson();
    const ZuJson& report = zcReportIn(response);
    const ZcFacts facts = factsOf(report, catalog);
    ZcJudged judged = judgedBy(options);
    judged.resultCode = resultCode(collection);
    judged.failures = zcCollectionFailures(collection, request, report);
    judged.facts = &facts;
    judged.collectedAt = collection.startedAt;
    judged.duration = collection.duration;
    const ZcJudgement judgement = zcJudge(judged);

    // A failed collection changes no posture: the last good report's facts stand, judged
    // now and with this collection's failure.
    const bool failed = judged.resultCode != 0;
    ZcJudged standing = judged;
    if (failed && before) {
        standing.facts = &before->facts;
    }
    const ZcJudgement posture = standing.facts == judged.facts ? judgement : zcJudge(standing);

    std::string metrics;
    if (options.view == ZcView::metrics || options.metricsFile) {
        ZcMetricsInput input;
        input.facts = &facts;
        input.resultCode = judged.resultCode;
        input.startedAt = collection.startedAt;
        input.duration = collection.duration;
        input.judgement = &posture;
        input.moduleVersion = moduleVersion(options.modulePath);
        metrics = zcMetricsText(input);
    }
    std::string metricsError;
    const bool metricsWritten =
        !options.metricsFile ||
        zcWriteFileWhole(*options.metricsFile, metrics, kMetricsFileMode, metricsError);

    if (options.view == ZcView::check) {
        if (!metricsWritten) {
            out << zcCheckUnknownLine(kMetricsNotWritten + metricsError);
            return static_cast<int>(ZcStatus::unknown);
        }
        return checkStatus(collection, judged, judgement, out);
    }
    // A refused root gave a report of nothing but its refusal, which the one line on
    // stderr says: no report of empty values is printed.
    const bool printable = produced(collection) && !zcRootRefused(report);
    switch (options.view) {
    case ZcView::json:
        if (printable) out << collection.bytes << '\n';
        break;
    case ZcView::summary:
    case ZcView::colourSummary:
        if (printable) out << zcSummaryText(report, judgement, options.view == ZcView::colourSummary);
        break;
    case ZcView::metrics: out << metrics; break;
    case ZcView::changes: {
        const ZcEventSource source{collection.startedAt, zcHostName()};
        const ZcFacts nothing;
        const ZcJudgement none;
        if (before) {
            printEvents(zcChanges(ZcPosture{&before->facts, &before->judgement, before->resultCode},
                                  ZcPosture{standing.facts, &posture, judged.resultCode}),
                        source, options.journal, out, err);
        } else if (first && !failed) {
            printEvents(zcBaselineEvents(ZcPosture{&facts, &judgement, judged.resultCode}), source,
                        options.journal, out, err);
        } else if (first) {
            // A failed first collection is no baseline: what it found is all it says.
            printEvents(zcChanges(ZcPosture{&nothing, &none, 0},
                                  ZcPosture{&facts, &judgement, judged.resultCode}),
                        source, options.journal, out, err);
        }
        break;
    }
    case ZcView::check: break;
    }

    for (const std::string& failure : judged.failures) {
        err << kProgram << zcForTerminal(failure) << '\n';
    }
    int status = zcCollectionStatus(collection);
    if (!metricsWritten) {
        err << kProgram << kMetricsNotWritten << zcForTerminal(metricsError) << '\n';
        status = ZC_EXIT_FAILURE;
    }
    if (options.changesSince && !first && !before) {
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

int zcCheckReportFile(const std::string& path, const ZcReportOptions& options, std::ostream& out) {
    std::ostream nowhere(nullptr);
    const Catalog catalog = readCatalog(nowhere);
    const double now = secondsSinceEpoch();
    ZuJson report;
    std::string error;
    if (!zcLoadOldReport(path, report, error)) {
        out << zcCheckUnknownLine(kFromReport + error);
        return static_cast<int>(ZcStatus::unknown);
    }
    const ZcFacts facts = factsOf(report, catalog);
    ZcJudged judged = judgedBy(options);
    judged.resultCode = zcReportResultCode(report);
    judged.failures = reportFailures(report);
    judged.facts = &facts;
    judged.collectedAt = now;
    judged.reportAge = now - modifiedAt(path, now);
    ZcJudgement judgement = zcJudge(judged);
    const double limit = static_cast<double>(options.policy.maxReportAgeMinutes) * 60;
    if (*judged.reportAge > limit) {
        judgement.unknowns.insert(
            judgement.unknowns.begin(),
            ZcUnknown{kFactReport, std::string(),
                      "the report '" + path + "' is " +
                          std::to_string(static_cast<long long>(*judged.reportAge / 60)) +
                          " minutes old (limit " + std::to_string(options.policy.maxReportAgeMinutes) +
                          "): the collections since failed or did not run"});
    }
    out << zcCheckLine(judged, judgement);
    return static_cast<int>(zcWorstStatus(judgement));
}
