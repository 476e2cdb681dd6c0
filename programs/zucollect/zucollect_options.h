// zucollect's command line: what each option asks for, parsed from argv with glibc's
// getopt_long (so -h, -V, "--" and unambiguous abbreviations of long options work as in
// every GNU tool).
//
// parseOptions fills a CliOptions from the arguments or says in one sentence what is wrong
// with them, in getopt's own words for the option syntax; it checks the combinations too:
// options that do nothing together are refused alike, by one table (--request stands for
// the whole request, so it excludes the options that build one; --format needs --output;
// stdout shows one view: --summary, --metrics without FILE, --changes-since or --check).
// Plain data and functions; one thread (getopt_long keeps global state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zucollect_range.h"

// What zucollect prints instead of the report, when anything.
enum class CliAction { report, help, version, listProducts, listMethods };

// Whether the changes go to the journal (--journal=WHEN): when stdout is the journal,
// always, or never.
enum class CliJournal { automatic, always, never };

// When the summary is coloured (--color=WHEN): on a terminal that wants colours, always,
// or never.
enum class CliColor { automatic, always, never };

struct CliOptions {
    CliAction action = CliAction::report;
    bool summary = false;          // the report as text for people instead of JSON
    bool json = false;             // --list-products and --list-methods as JSON
    bool pretty = false;           // "enable_pretty_print" on for this run
    bool trail = false;            // the request's trail records on stderr
    bool quiet = false;            // no notes on stderr (errors are still said)
    CliColor color = CliColor::automatic;
    bool noSystemInfo = false;     // "collect_system_info": false
    bool noDetection = false;      // "run_detection": false
    std::optional<std::vector<std::int32_t>> exclusionList;
    std::optional<std::vector<std::int32_t>> inclusionList;
    std::optional<std::wstring> outputFile;
    std::optional<std::wstring> outputFormat;
    std::optional<std::string> requestPath;   // a file, or "-" for stdin
    std::optional<std::wstring> token;        // sent instead of the host's token
    std::optional<std::string> modulePath;    // instead of the module beside the program
    bool requireSignature = false;            // only a module signed by a trusted key

    // A fleet's views of the report (zucollect_views.h).
    bool metrics = false;                        // --metrics: the metrics on stdout
    std::optional<std::string> metricsFile;      // --metrics=FILE
    std::optional<std::string> changesSince;     // --changes-since=OLD_REPORT
    bool check = false;                          // --check: the monitoring plugin's line
    std::optional<std::int64_t> maxDefinitionsAgeDays;  // --max-definitions-age DAYS
    std::optional<std::string> policyPath;       // --policy FILE
    CliJournal journal = CliJournal::automatic;  // --journal[=WHEN]
    std::optional<ZcRange> warningAge;           // -w RANGE, the definitions' age in days
    std::optional<ZcRange> criticalAge;          // -c RANGE
    std::optional<int> timeoutSeconds;           // -t SECONDS
    std::optional<std::string> fromReport;       // --from-report FILE
};

// False with a one-sentence `error` when the arguments are not usable. The error never
// repeats an option's value that may be a secret.
bool parseOptions(int argc, const char* const* argv, CliOptions& options, std::string& error);

// Whether the arguments ask for --check (in full or abbreviated), also when they do not
// parse: a monitoring plugin answers a bad command line with its UNKNOWN status.
bool asksForCheck(int argc, const char* const* argv);

// The --help text.
const char* usageText();
