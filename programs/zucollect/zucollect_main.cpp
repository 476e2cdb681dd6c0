// zucollect: a host of the diagnostic collector module. It loads the module as the
// framework does, sends it one diagnostic collection request built from the command line
// and prints the report.
//
// Everything meant for stdout is gathered first and written at the end, so that a failed
// write is noticed and reported (zucollect_output.h), and so that a run that an exception
// ends (out of memory in the module, the framework or here) writes nothing of it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "zu/zu_configurations.h"
#include "zu/zu_self_protection.h"
#include "zucollect_lists.h"
#include "zucollect_module.h"
#include "zucollect_options.h"
#include "zucollect_output.h"
#include "zucollect_request.h"
#include "zucollect_run.h"
#include "zucollect_settings.h"
#include "zucollect_policy.h"
#include "zucollect_text.h"
#include "zucollect_timeout.h"
#include "zucollect_views.h"

namespace {

constexpr const wchar_t* kSettingPrettyPrint = L"enable_pretty_print";
constexpr const char* kHelpHint = "Try 'zucollect --help' for more information.\n";
constexpr const char* kOutOfMemory = "out of memory";
constexpr const char* kUnexpectedException = "the module or the framework failed with an exception";

int usageError(const std::string& message) {
    std::cerr << "zucollect: " << zcForTerminal(message) << '\n' << kHelpHint;
    return ZC_EXIT_USAGE;
}

int failure(const std::string& message) {
    std::cerr << "zucollect: " << zcForTerminal(message) << '\n';
    return ZC_EXIT_FAILURE;
}

std::string modulePath(const CliOptions& options) {
    return options.modulePath ? *options.modulePath : zcDefaultModulePath();
}

constexpr const char* kRequiredByOption = "--require-signature";
constexpr const char* kRequiredBySetting = "the setting \"require_module_signature\"";

// The keys the module must be signed by, and whether it must be.
bool moduleTrust(const CliOptions& options, ZcModuleTrust& trust, std::string& error) {
    ZcModuleSettings settings;
    if (!zcReadModuleSettings(settings, error)) {
        return false;
    }
    trust.keysDirectory = settings.keysDirectory ? *settings.keysDirectory : zcDefaultKeysDirectory();
    trust.required = options.requireSignature || settings.requireSignature;
    trust.requiredBy = options.requireSignature ? kRequiredByOption : kRequiredBySetting;
    return true;
}

// Colours as --color says; by default only for a person at a terminal, and not when
// NO_COLOR is set to anything but the empty text (https://no-color.org) or the terminal
// says it has none. --color=always wins over NO_COLOR, as a per-run choice does.
bool colourWanted(CliColor color) {
    if (color != CliColor::automatic) {
        return color == CliColor::always;
    }
    const char* term = zcVariable("TERM");
    return isatty(STDOUT_FILENO) == 1 && zcVariable("NO_COLOR") == nullptr &&
           (term == nullptr || std::strcmp(term, "dumb") != 0);
}

ZcView view(const CliOptions& options) {
    if (options.metrics) return ZcView::metrics;
    if (options.changesSince) return ZcView::changes;
    if (options.check) return ZcView::check;
    if (!options.summary) {
        return ZcView::json;
    }
    return colourWanted(options.color) ? ZcView::colourSummary : ZcView::summary;
}

// The settings matter to everything but --help and --version, which read none.
bool readsSettings(CliAction action) {
    return action != CliAction::help && action != CliAction::version;
}

ZcJournal journal(CliJournal when) {
    switch (when) {
    case CliJournal::always: return ZcJournal::always;
    case CliJournal::never: return ZcJournal::never;
    default: return ZcJournal::automatic;
    }
}

// Whether the views judge the machine, and so read the policy: all but the plain report.
bool judges(const CliOptions& options) {
    return options.check || options.summary || options.metrics || options.metricsFile ||
           options.changesSince;
}

// The options of the views, with the policy they judge by. False with `error` when the
// policy file cannot be used.
bool reportOptions(const CliOptions& options, const std::string& modulePath,
                   ZcReportOptions& report, std::string& error) {
    report.view = view(options);
    report.trail = options.trail;
    report.quiet = options.quiet;
    report.metricsFile = options.metricsFile;
    report.changesSince = options.changesSince;
    report.journal = journal(options.journal);
    report.warningAge = options.warningAge;
    report.criticalAge = options.criticalAge;
    report.modulePath = modulePath;
    if (judges(options) &&
        !zcLoadPolicy(options.policyPath.value_or(zcPolicyPath()), report.policy, error)) {
        return false;
    }
    if (options.maxDefinitionsAgeDays) {
        report.policy.maxDefinitionsAgeDays = *options.maxDefinitionsAgeDays;
    }
    return true;
}

// With --check, whatever keeps zucollect from judging the machine is the plugin's
// UNKNOWN: its line on stdout, its status.
int checkUnknown(const std::string& message, std::ostream& out) {
    out << zcCheckUnknownLine(message);
    return static_cast<int>(ZcStatus::unknown);
}

int printList(const CliOptions& options, std::ostream& out) {
    const std::string path = zcCatalogPath(zcFrameworkDirectory());
    if (path.empty()) {
        return failure("cannot tell where the product catalog is installed");
    }
    ZuJson catalog;
    std::string error;
    if (!zcLoadCatalog(path, catalog, error)) {
        return failure(error);
    }
    out << (options.action == CliAction::listProducts
                ? zcProductList(catalog, options.json, options.pretty)
                : zcMethodList(catalog, options.json, options.pretty));
    return ZC_EXIT_SUCCESS;
}

int run(const CliOptions& options, std::ostream& out) {
    if (options.action == CliAction::help) {
        out << usageText();
        return ZC_EXIT_SUCCESS;
    }
    std::string error;
    if (readsSettings(options.action) && !zcCheckSettingsFile(error)) {
        return options.check ? checkUnknown(error, out) : usageError(error);
    }
    if (options.action == CliAction::listProducts || options.action == CliAction::listMethods) {
        return printList(options, out);
    }
    ZcReportOptions report;
    if (options.fromReport) {
        // The service's last report, judged without the module.
        if (!reportOptions(options, std::string(), report, error)) {
            return checkUnknown(error, out);
        }
        return zcCheckReportFile(*options.fromReport, report, out);
    }
    const std::string path = modulePath(options);
    const char* noModule = "cannot tell where the module is installed; use --module PATH";
    if (path.empty()) {
        return options.check ? checkUnknown(noModule, out) : failure(noModule);
    }
    ZcModuleTrust trust;
    if (!moduleTrust(options, trust, error)) {
        return options.check ? checkUnknown(error, out) : usageError(error);
    }
    if (options.action == CliAction::version) {
        return zcPrintVersion(path, trust.keysDirectory, out, std::cerr);
    }
    ZuJson request;
    if (!zcBuildRequest(options, ZuSelfProtection::hostToken(), request, error)) {
        return options.check ? checkUnknown(error, out) : usageError(error);
    }
    if (options.pretty) {
        ZuConfigurations::instance()->setValue(kSettingPrettyPrint, ZuJson(true));
    }
    if (!reportOptions(options, path, report, error)) {
        return options.check ? checkUnknown(error, out) : usageError(error);
    }
    CollectorModule module;
    std::string note;
    if (!module.load(path, trust, note, error)) {
        return options.check ? checkUnknown(error, out) : failure(error);
    }
    // A plugin's stderr stays quiet; --quiet leaves the notes out.
    if (!note.empty() && !options.check && !options.quiet) {
        std::cerr << "zucollect: " << zcForTerminal(note) << '\n';
    }
    return zcRunReport(module, request, report, out, std::cerr);
}

// Writes stdout at the end. A lost output fails the program; a plugin whose line is lost
// says UNKNOWN.
int finish(const std::string& bytes, int status, bool check) {
    if (zcFinishOutput(stdout, bytes, ZC_EXIT_SUCCESS, std::cerr) != ZC_EXIT_SUCCESS) {
        return check ? static_cast<int>(ZcStatus::unknown) : ZC_EXIT_FAILURE;
    }
    return status;
}

void writeFully(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t wrote = write(fd, text, length);
        if (wrote <= 0) {
            return;
        }
        text += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
}

// The end of a run that an exception cut short: one line on stderr and exit 1; with
// --check, the plugin's UNKNOWN, its line on stdout when there is memory to make it. The
// stderr line is written without allocating, since memory may still be short.
int endedByException(const char* reason, bool check) {
    static const char kPrefix[] = "zucollect: ";
    writeFully(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
    writeFully(STDERR_FILENO, reason, std::strlen(reason));
    writeFully(STDERR_FILENO, "\n", 1);
    if (!check) {
        return ZC_EXIT_FAILURE;
    }
    try {
        const std::string line = zcCheckUnknownLine(reason);
        writeFully(STDOUT_FILENO, line.data(), line.size());
    } catch (const std::bad_alloc&) {
        // The status alone says UNKNOWN.
    }
    return static_cast<int>(ZcStatus::unknown);
}

// Whether the command line asks for --check, for a run that ended before its options
// were known; no when even that cannot be told.
bool mayAskForCheck(int argc, char** argv) {
    try {
        return asksForCheck(argc, argv);
    } catch (const std::bad_alloc&) {
        return false;
    }
}


int runCommandLine(int argc, char** argv, bool& check) {
    CliOptions options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        const int status = usageError(error);
        if (asksForCheck(argc, argv)) {
            ZcGatheredOutput out;
            const int unknown = checkUnknown(error, out);
            return finish(out.str(), unknown, true);
        }
        return status;
    }
    check = options.check;
    ZcGatheredOutput out;
    // A plugin with a timeout runs its whole check in a child process that it can give up.
    const int status =
        options.check && options.timeoutSeconds
            ? zcRunWithin(*options.timeoutSeconds,
                          [&options](std::ostream& childOut) { return run(options, childOut); }, out)
            : run(options, out);
    return finish(out.str(), status, options.check);
}

}  // namespace

// Whatever leaves the module or the framework (or zucollect's own code) as an exception
// ends the run here rather than in std::terminate.
int main(int argc, char** argv) {
    bool check = false;
    try {
        return runCommandLine(argc, argv, check);
    } catch (const std::bad_alloc&) {
        return endedByException(kOutOfMemory, check || mayAskForCheck(argc, argv));
    } catch (...) {
        return endedByException(kUnexpectedException, check || mayAskForCheck(argc, argv));
    }
}
