#include "zucollect_options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "zucollect_policy.h"
#include "zucollect_text.h"

namespace {

constexpr const char* kUsage =
    "Usage: zucollect [OPTION]...\n"
    "Loads the diagnostic collector module, sends it one diagnostic collection request\n"
    "(method 60005) and prints the report to stdout as UTF-8 JSON.\n"
    "\n"
    "Request options:\n"
    "      --no-system-info  leave out \"system_info\" (\"collect_system_info\": false)\n"
    "      --no-detection    leave out product detection (\"run_detection\": false)\n"
    "      --exclude ID,...  method ids not to run for the detected products\n"
    "      --include ID,...  optional method ids to run where a product lists them\n"
    "      --output FILE     also write the report to FILE (\"output_file\")\n"
    "      --format NAME     format of that file (\"output_file_format\", default json)\n"
    "      --request FILE|-  send the request document in FILE (or stdin) as it stands;\n"
    "                        its \"security_token\" is filled in when it has none\n"
    "\n"
    "Output options:\n"
    "      --summary         print the report as text for people instead of JSON\n"
    "      --color[=WHEN]    colour the summary: auto (on a terminal, the default), always\n"
    "                        (also without WHEN) or never\n"
    "      --pretty          indented JSON (the setting \"enable_pretty_print\" for this run)\n"
    "      --trail           print the request's trail records to stderr afterwards\n"
    "  -q, --quiet           no notes on stderr (such as the facts that need root)\n"
    "\n"
    "Monitoring options:\n"
    "      --metrics[=FILE]  print the report as Prometheus metrics (text format 0.0.4)\n"
    "                        instead of JSON, or write them to FILE, whole, mode 0644\n"
    "      --changes-since OLD_REPORT\n"
    "                        print one JSON line per change since the report OLD_REPORT\n"
    "      --check           print one status line as a monitoring plugin does; exit 0 OK,\n"
    "                        1 WARNING, 2 CRITICAL, 3 UNKNOWN\n"
    "      --max-definitions-age DAYS\n"
    "                        definitions older than DAYS are a finding (default: the\n"
    "                        policy's, 7)\n"
    "      --policy FILE     judge by the policy in FILE instead of\n"
    "                        " ZC_POLICY_FILE "\n"
    "      --journal[=WHEN]  with --changes-since: send the changes to the journal: auto\n"
    "                        (when stdout is the journal, the default), always or never\n"
    "\n"
    "Options of --check:\n"
    "  -w, --warning RANGE   WARNING when the definitions' age in days is outside RANGE\n"
    "  -c, --critical RANGE  CRITICAL likewise (ranges as monitoring plugins take them:\n"
    "                        10, 10:, ~:10, 10:20, @10:20); both replace the age limit\n"
    "  -t, --timeout SECONDS\n"
    "                        UNKNOWN when the check has not ended after SECONDS\n"
    "      --from-report FILE\n"
    "                        judge the report in FILE (such as the service's last\n"
    "                        report) instead of collecting: no module, no root needed\n"
    "\n"
    "Other options:\n"
    "      --list-products   list the products of the catalog and exit\n"
    "      --list-methods    list the product methods the module can run and exit\n"
    "      --json            with --list-products or --list-methods: print JSON\n"
    "      --token TEXT      send TEXT as the security token instead of the host's token\n"
    "      --module PATH     load the module at PATH instead of the one beside zucollect\n"
    "      --require-signature\n"
    "                        load the module only if it is signed by a trusted key (the\n"
    "                        setting \"module_keys\") and unchanged since\n"
    "  -V, --version         print zucollect's and the module's versions and exit\n"
    "  -h, --help            print this text and exit\n"
    "\n"
    "Long options may be abbreviated while the abbreviation is unambiguous. A value follows\n"
    "as the next argument or after '=' (--include=1003). \"--\" ends the options.\n"
    "Options that do nothing together are refused.\n"
    "The environment variable ZU_CONFIG names the framework's settings file; NO_COLOR, when\n"
    "not empty, turns off the colours of --summary on a terminal.\n"
    "\n"
    "Exit status: 0 report produced; 1 the module failed the request or could not be used,\n"
    "or the output could not be written; 2 the command line, the request file, the\n"
    "settings file or the earlier report of --changes-since is not usable; 3 report\n"
    "produced, but the operating-system method or product detection failed. With --check,\n"
    "the plugin's statuses instead (UNKNOWN also for a command line that is not usable).\n";

// Option values that getopt_long hands back: the short letters, and codes above any
// character for the options that are long only.
enum OptionId : int {
    kOptHelp = 'h',
    kOptVersion = 'V',
    kOptPretty = 256,
    kOptTrail,
    kOptNoSystemInfo,
    kOptNoDetection,
    kOptExclude,
    kOptInclude,
    kOptOutput,
    kOptFormat,
    kOptRequest,
    kOptToken,
    kOptModule,
    kOptSummary,
    kOptListProducts,
    kOptListMethods,
    kOptJson,
    kOptColor,
    kOptMetrics,
    kOptChangesSince,
    kOptCheck,
    kOptMaxDefinitionsAge,
    kOptPolicy,
    kOptJournal,
    kOptFromReport,
    kOptRequireSignature,
    kOptQuiet = 'q',
    kOptWarning = 'w',
    kOptCritical = 'c',
    kOptTimeout = 't',
    // Not an option of its own: --metrics without FILE, whose metrics take stdout, as the
    // combinations see it (--metrics=FILE leaves stdout to the report).
    kOptMetricsOnStdout = 1024,
};

// A leading ':' makes a missing value come back as ':' rather than '?'.
constexpr const char* kShortOptions = ":hVqw:c:t:";

const option kLongOptions[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"pretty", no_argument, nullptr, kOptPretty},
    {"trail", no_argument, nullptr, kOptTrail},
    {"no-system-info", no_argument, nullptr, kOptNoSystemInfo},
    {"no-detection", no_argument, nullptr, kOptNoDetection},
    {"exclude", required_argument, nullptr, kOptExclude},
    {"include", required_argument, nullptr, kOptInclude},
    {"output", required_argument, nullptr, kOptOutput},
    {"format", required_argument, nullptr, kOptFormat},
    {"request", required_argument, nullptr, kOptRequest},
    {"token", required_argument, nullptr, kOptToken},
    {"module", required_argument, nullptr, kOptModule},
    {"summary", no_argument, nullptr, kOptSummary},
    {"list-products", no_argument, nullptr, kOptListProducts},
    {"list-methods", no_argument, nullptr, kOptListMethods},
    {"json", no_argument, nullptr, kOptJson},
    {"color", optional_argument, nullptr, kOptColor},
    {"quiet", no_argument, nullptr, kOptQuiet},
    {"metrics", optional_argument, nullptr, kOptMetrics},
    {"changes-since", required_argument, nullptr, kOptChangesSince},
    {"check", no_argument, nullptr, kOptCheck},
    {"max-definitions-age", required_argument, nullptr, kOptMaxDefinitionsAge},
    {"policy", required_argument, nullptr, kOptPolicy},
    {"journal", optional_argument, nullptr, kOptJournal},
    {"warning", required_argument, nullptr, kOptWarning},
    {"critical", required_argument, nullptr, kOptCritical},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"from-report", required_argument, nullptr, kOptFromReport},
    {"require-signature", no_argument, nullptr, kOptRequireSignature},
    {nullptr, 0, nullptr, 0},
};

const option* findOption(int id) {
    for (const option* entry = kLongOptions; entry->name != nullptr; ++entry) {
        if (entry->val == id) {
            return entry;
        }
    }
    return nullptr;
}

std::string longName(const option& entry) {
    return std::string("--") + entry.name;
}

// One method id: decimal digits only, within the signed 32-bit range.
bool parseMethodId(const std::string& text, std::int32_t& id) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    id = static_cast<std::int32_t>(value);
    return true;
}

// A comma-separated list of method ids; further uses of the option add to the list.
bool parseIdList(const std::string& option, const std::string& text,
                 std::optional<std::vector<std::int32_t>>& list, std::string& error) {
    if (!list) {
        list.emplace();
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::int32_t id = 0;
        if (!parseMethodId(item, id)) {
            error = option + ": '" + item + "' is not a method id";
            return false;
        }
        list->push_back(id);
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

// The one format of the report file that the module writes: exactly this, case and all.
constexpr const char* kReportFileFormat = "json";

// --format's NAME: a format the module cannot write is the command line's fault, refused
// before anything runs, rather than a failed request.
bool parseFormat(const std::string& option, const std::string& value,
                 std::optional<std::wstring>& format, std::string& error) {
    if (value != kReportFileFormat) {
        error = option + ": '" + value + "' is not a format of the report file (only " +
                kReportFileFormat + " is)";
        return false;
    }
    format = std::wstring(value.begin(), value.end());
    return true;
}

// An argument as wide text. `quote` is false for secrets, which no message repeats.
bool wideValue(const std::string& option, const std::string& value, bool quote,
               std::optional<std::wstring>& target, std::string& error) {
    std::wstring wide;
    if (!zcUtf8ToWide(value, wide)) {
        error = option + ": " + (quote ? "'" + value + "' is" : "the value is") +
                " not valid UTF-8";
        return false;
    }
    target = wide;
    return true;
}

// ---------------------------------------------------------------------------------------
// The monitoring options.

constexpr std::int64_t kMostDefinitionsAgeDays = 36500;

bool parseDays(const std::string& option, const std::string& text,
               std::optional<std::int64_t>& days, std::string& error) {
    std::int32_t value = 0;
    if (!parseMethodId(text, value) || value < 1 || value > kMostDefinitionsAgeDays) {
        error = option + ": '" + text + "' is not a number of days (1 to " +
                std::to_string(kMostDefinitionsAgeDays) + ")";
        return false;
    }
    days = value;
    return true;
}

constexpr std::int64_t kMostTimeoutSeconds = 86400;

bool parseTimeout(const std::string& option, const std::string& text, std::optional<int>& seconds,
                  std::string& error) {
    std::int32_t value = 0;
    if (!parseMethodId(text, value) || value < 1 || value > kMostTimeoutSeconds) {
        error = option + ": '" + text + "' is not a number of seconds (1 to " +
                std::to_string(kMostTimeoutSeconds) + ")";
        return false;
    }
    seconds = value;
    return true;
}

bool parseRange(const std::string& option, const std::string& text, std::optional<ZcRange>& range,
                std::string& error) {
    ZcRange parsed;
    if (!zcParseRange(text, parsed, error)) {
        error = option + ": " + error;
        return false;
    }
    range = parsed;
    return true;
}

// --journal's WHEN, as --color's.
bool parseJournal(const std::string& option, const char* value, CliJournal& journal,
                  std::string& error) {
    const std::string when = value != nullptr ? value : "always";
    if (when == "always") {
        journal = CliJournal::always;
    } else if (when == "auto") {
        journal = CliJournal::automatic;
    } else if (when == "never") {
        journal = CliJournal::never;
    } else {
        error = option + ": '" + when + "' is not auto, always or never";
        return false;
    }
    return true;
}

bool nonEmptyPath(const std::string& name, const char* value, const char* what,
                  std::optional<std::string>& target, std::string& error) {
    if (*value == '\0') {
        error = name + " needs " + what;
        return false;
    }
    target = value;
    return true;
}

bool applyMonitoringOption(int id, const std::string& name, const char* value,
                           CliOptions& options, std::string& error) {
    switch (id) {
    case kOptPolicy: return nonEmptyPath(name, value, "a file name", options.policyPath, error);
    case kOptFromReport:
        return nonEmptyPath(name, value, "the file name of a report", options.fromReport, error);
    case kOptJournal: return parseJournal(name, value, options.journal, error);
    case kOptWarning: return parseRange(name, value, options.warningAge, error);
    case kOptCritical: return parseRange(name, value, options.criticalAge, error);
    case kOptTimeout: return parseTimeout(name, value, options.timeoutSeconds, error);
    case kOptMetrics:
        if (value == nullptr) {
            options.metrics = true;
        } else if (*value == '\0') {
            error = name + " needs a file name after '='";
            return false;
        } else {
            options.metricsFile = value;
        }
        return true;
    case kOptChangesSince:
        if (*value == '\0') {
            error = name + " needs the file name of an earlier report";
            return false;
        }
        options.changesSince = value;
        return true;
    case kOptCheck: options.check = true; return true;
    case kOptMaxDefinitionsAge: return parseDays(name, value, options.maxDefinitionsAgeDays, error);
    default:
        error = "unhandled option";
        return false;
    }
}

// --help wins over everything, as in GNU tools, so that it always helps; two other actions
// are refused by the combination table.
bool setAction(CliAction action, CliOptions& options) {
    if (options.action != CliAction::help) {
        options.action = action;
    }
    return true;
}

// --color's WHEN; the option without one means always, as in GNU tools.
bool parseColor(const std::string& option, const std::string& value, CliColor& color,
                std::string& error) {
    if (value.empty() || value == "always") {
        color = CliColor::always;
    } else if (value == "auto") {
        color = CliColor::automatic;
    } else if (value == "never") {
        color = CliColor::never;
    } else {
        error = option + ": '" + value + "' is not auto, always or never";
        return false;
    }
    return true;
}

bool applyOption(int id, const char* argument, CliOptions& options, std::string& error) {
    const option* entry = findOption(id);
    const std::string name = entry != nullptr ? longName(*entry) : std::string();
    const std::string value = argument != nullptr ? argument : "";
    switch (id) {
    case kOptMetrics:
    case kOptChangesSince:
    case kOptCheck:
    case kOptMaxDefinitionsAge:
    case kOptPolicy:
    case kOptJournal:
    case kOptWarning:
    case kOptCritical:
    case kOptTimeout:
    case kOptFromReport:
        return applyMonitoringOption(id, name, argument, options, error);
    case kOptHelp: return setAction(CliAction::help, options);
    case kOptVersion: return setAction(CliAction::version, options);
    case kOptListProducts: return setAction(CliAction::listProducts, options);
    case kOptListMethods: return setAction(CliAction::listMethods, options);
    case kOptSummary: options.summary = true; return true;
    case kOptColor: return parseColor(name, value, options.color, error);
    case kOptQuiet: options.quiet = true; return true;
    case kOptJson: options.json = true; return true;
    case kOptPretty: options.pretty = true; return true;
    case kOptTrail: options.trail = true; return true;
    case kOptRequireSignature: options.requireSignature = true; return true;
    case kOptNoSystemInfo: options.noSystemInfo = true; return true;
    case kOptNoDetection: options.noDetection = true; return true;
    case kOptExclude: return parseIdList(name, value, options.exclusionList, error);
    case kOptInclude: return parseIdList(name, value, options.inclusionList, error);
    case kOptOutput: return wideValue(name, value, true, options.outputFile, error);
    case kOptFormat: return parseFormat(name, value, options.outputFormat, error);
    case kOptToken: return wideValue(name, value, false, options.token, error);
    case kOptRequest:
        if (value.empty()) {
            error = name + " needs a file name, or - for stdin";
            return false;
        }
        options.requestPath = value;
        return true;
    case kOptModule:
        if (value.empty()) {
            error = name + " needs a path";
            return false;
        }
        options.modulePath = value;
        return true;
    default:
        error = "unhandled option";
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Combinations. An option that does nothing beside another is refused, whichever it is, in
// one way: exit 2, naming both. A new option joins by a row in one of the two tables.

using OptionSet = std::vector<int>;

// `option` cannot be combined with any of `others`, unless one of `unless` is given too.
struct Clash {
    int option;
    OptionSet others;
    OptionSet unless;
};

// `option` does something only beside one of `needs`.
struct Need {
    int option;
    OptionSet needs;
};

// The options that shape the request, how its answer is printed or how the module that
// answers it is loaded; --version and the lists send no request.
const OptionSet kRequestOptions = {
    kOptNoSystemInfo, kOptNoDetection, kOptExclude, kOptInclude,      kOptOutput,
    kOptFormat,       kOptRequest,     kOptToken,   kOptTrail,        kOptSummary,
    kOptColor,        kOptQuiet,       kOptMetrics, kOptChangesSince, kOptCheck,
    kOptMaxDefinitionsAge, kOptPolicy, kOptJournal, kOptWarning, kOptCritical, kOptTimeout,
    kOptFromReport, kOptRequireSignature};

OptionSet joined(OptionSet first, const OptionSet& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const Clash kClashes[] = {
    {kOptVersion, {kOptListProducts, kOptListMethods}, {}},
    {kOptListProducts, {kOptListMethods}, {}},
    {kOptVersion, joined(kRequestOptions, {kOptPretty}), {}},
    {kOptListProducts, joined(kRequestOptions, {kOptModule}), {}},
    {kOptListMethods, joined(kRequestOptions, {kOptModule}), {}},
    // --request sends a whole document: the options that would build one make no sense
    // with it.
    {kOptRequest, {kOptNoSystemInfo, kOptNoDetection, kOptExclude, kOptInclude, kOptOutput,
                   kOptFormat}, {}},
    // The method lists only act where detection runs.
    {kOptNoDetection, {kOptExclude, kOptInclude}, {}},
    // stdout shows one thing: the report, its summary, its metrics, its changes or the
    // monitoring plugin's line.
    {kOptSummary, {kOptMetricsOnStdout, kOptChangesSince, kOptCheck}, {}},
    {kOptMetricsOnStdout, {kOptChangesSince, kOptCheck}, {}},
    {kOptChangesSince, {kOptCheck}, {}},
    // A plugin's output is its status line: its stderr has no trail and no notes to leave
    // out.
    {kOptCheck, {kOptTrail, kOptQuiet}, {}},
    // A report read from a file asks the module for nothing and writes no files.
    {kOptFromReport, {kOptNoSystemInfo, kOptNoDetection, kOptExclude, kOptInclude, kOptOutput,
                      kOptFormat, kOptRequest, kOptToken, kOptModule, kOptRequireSignature,
                      kOptMetrics}, {}},
    // The plugin's ranges replace the age limit.
    {kOptMaxDefinitionsAge, {kOptWarning, kOptCritical}, {}},
    // Indentation is for JSON: the lists' JSON, the response, the report file (the change
    // lines are one compact object each).
    {kOptPretty, {kOptListProducts, kOptListMethods}, {kOptJson}},
    {kOptPretty, {kOptSummary, kOptMetricsOnStdout, kOptChangesSince, kOptCheck},
     {kOptOutput, kOptRequest}},
};

const Need kNeeds[] = {
    {kOptFormat, {kOptOutput}},
    {kOptJson, {kOptListProducts, kOptListMethods}},
    {kOptColor, {kOptSummary}},
    {kOptMaxDefinitionsAge, {kOptCheck, kOptSummary, kOptMetrics, kOptChangesSince}},
    {kOptPolicy, {kOptCheck, kOptSummary, kOptMetrics, kOptChangesSince}},
    {kOptJournal, {kOptChangesSince}},
    {kOptWarning, {kOptCheck}},
    {kOptCritical, {kOptCheck}},
    {kOptTimeout, {kOptCheck}},
    {kOptFromReport, {kOptCheck}},
};

std::string optionName(int id) {
    const option* entry = findOption(id == kOptMetricsOnStdout ? kOptMetrics : id);
    return entry != nullptr ? longName(*entry) : std::string();
}

bool given(const OptionSet& options, int id) {
    return std::find(options.begin(), options.end(), id) != options.end();
}

bool anyGiven(const OptionSet& options, const OptionSet& ids) {
    return std::any_of(ids.begin(), ids.end(), [&](int id) { return given(options, id); });
}

// "--a or --b" (or "--a, --b or --c").
std::string alternatives(const OptionSet& ids) {
    std::string text;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        if (index > 0) {
            text += index + 1 == ids.size() ? " or " : ", ";
        }
        text += optionName(ids[index]);
    }
    return text;
}

// The options given (each once) checked against both tables, clashes first.
bool checkCombinations(const OptionSet& options, std::string& error) {
    for (const Clash& clash : kClashes) {
        if (!given(options, clash.option) || anyGiven(options, clash.unless)) {
            continue;
        }
        for (const int other : clash.others) {
            if (given(options, other)) {
                error = optionName(clash.option) + " cannot be combined with " + optionName(other);
                if (!clash.unless.empty()) {
                    error += " without " + alternatives(clash.unless);
                }
                return false;
            }
        }
    }
    for (const Need& need : kNeeds) {
        if (given(options, need.option) && !anyGiven(options, need.needs)) {
            error = optionName(need.option) + " needs " + alternatives(need.needs);
            return false;
        }
    }
    return true;
}

// The long options that an abbreviation may stand for.
std::vector<std::string> candidates(const std::string& abbreviation) {
    std::vector<std::string> names;
    for (const option* entry = kLongOptions; entry->name != nullptr; ++entry) {
        if (std::string(entry->name).rfind(abbreviation, 0) == 0) {
            names.push_back(longName(*entry));
        }
    }
    return names;
}

// getopt_long's refusal of argument `argument` in getopt's words. Only the option's name
// is repeated, never a value given after '=' (it may be a token).
std::string syntaxError(int result, int badOption, const std::string& argument) {
    const bool longForm = argument.rfind("--", 0) == 0;
    const option* entry = findOption(badOption);
    if (result == ':') {
        if (entry != nullptr && (longForm || badOption > 255)) {
            return "option '" + longName(*entry) + "' requires an argument";
        }
        return std::string("option requires an argument -- '") + static_cast<char>(badOption) + "'";
    }
    if (badOption != 0) {
        if (entry != nullptr && longForm) {
            return "option '" + longName(*entry) + "' doesn't allow an argument";
        }
        return std::string("invalid option -- '") + static_cast<char>(badOption) + "'";
    }
    const std::string name = argument.substr(0, argument.find('='));
    const std::vector<std::string> names = candidates(name.substr(2));
    if (names.size() > 1) {
        std::string text = "option '" + name + "' is ambiguous; possibilities:";
        for (const std::string& candidate : names) {
            text += " '" + candidate + "'";
        }
        return text;
    }
    return "unrecognized option '" + name + "'";
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, CliOptions& options, std::string& error) {
    // getopt_long reorders the pointers it is given; it gets a copy.
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(const_cast<char*>(argv[i]));
    }
    arguments.push_back(nullptr);
    optind = 0;  // glibc: start afresh, also on a second call
    opterr = 0;  // the messages are made here, without values
    std::vector<int> givenOptions;
    while (true) {
        const int result = getopt_long(argc, arguments.data(), kShortOptions, kLongOptions, nullptr);
        if (result == -1) {
            break;
        }
        if (result == '?' || result == ':') {
            const int at = optind - 1 < argc && optind > 0 ? optind - 1 : 0;
            error = syntaxError(result, optopt, arguments[static_cast<std::size_t>(at)]);
            return false;
        }
        if (!applyOption(result, optarg, options, error)) {
            return false;
        }
        const int id = result == kOptMetrics && optarg == nullptr ? kOptMetricsOnStdout : result;
        for (const int each : {result, id}) {
            if (!given(givenOptions, each)) {
                givenOptions.push_back(each);
            }
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument '") + arguments[static_cast<std::size_t>(optind)] + "'";
        return false;
    }
    // --help helps whatever else the command line asks for.
    return options.action == CliAction::help || checkCombinations(givenOptions, error);
}

bool asksForCheck(int argc, const char* const* argv) {
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--") {
            break;
        }
        if (argument.rfind("--", 0) != 0) {
            continue;
        }
        const std::vector<std::string> names = candidates(argument.substr(2, argument.find('=') - 2));
        if (names.size() == 1 && names.front() == "--check") {
            return true;
        }
    }
    return false;
}

const char* usageText() {
    return kUsage;
}
