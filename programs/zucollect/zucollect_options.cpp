#include "zucollect_options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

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
    "Other options:\n"
    "      --list-products   list the products of the catalog and exit\n"
    "      --list-methods    list the product methods the module can run and exit\n"
    "      --json            with --list-products or --list-methods: print JSON\n"
    "      --token TEXT      send TEXT as the security token instead of the host's token\n"
    "      --module PATH     load the module at PATH instead of the one beside zucollect\n"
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
    "or the output could not be written; 2 the command line, the request file or the\n"
    "settings file is not usable; 3 report produced, but the operating-system method or\n"
    "product detection failed.\n";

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
    kOptQuiet = 'q',
};

// A leading ':' makes a missing value come back as ':' rather than '?'.
constexpr const char* kShortOptions = ":hVq";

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

bool applyOption(int id, const std::string& value, CliOptions& options, std::string& error) {
    const option* entry = findOption(id);
    const std::string name = entry != nullptr ? longName(*entry) : std::string();
    switch (id) {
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
    case kOptNoSystemInfo: options.noSystemInfo = true; return true;
    case kOptNoDetection: options.noDetection = true; return true;
    case kOptExclude: return parseIdList(name, value, options.exclusionList, error);
    case kOptInclude: return parseIdList(name, value, options.inclusionList, error);
    case kOptOutput: return wideValue(name, value, true, options.outputFile, error);
    case kOptFormat: return wideValue(name, value, true, options.outputFormat, error);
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

// The options that shape the request or how its answer is printed; --version and the
// lists send no request.
const OptionSet kRequestOptions = {kOptNoSystemInfo, kOptNoDetection, kOptExclude, kOptInclude,
                                   kOptOutput,       kOptFormat,      kOptRequest, kOptToken,
                                   kOptTrail,        kOptSummary,     kOptColor,   kOptQuiet};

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
    // Indentation is for JSON: the lists' JSON, the response, the report file.
    {kOptPretty, {kOptListProducts, kOptListMethods}, {kOptJson}},
    {kOptPretty, {kOptSummary}, {kOptOutput, kOptRequest}},
};

const Need kNeeds[] = {
    {kOptFormat, {kOptOutput}},
    {kOptJson, {kOptListProducts, kOptListMethods}},
    {kOptColor, {kOptSummary}},
};

std::string optionName(int id) {
    const option* entry = findOption(id);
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
        if (!applyOption(result, optarg != nullptr ? optarg : "", options, error)) {
            return false;
        }
        if (!given(givenOptions, result)) {
            givenOptions.push_back(result);
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument '") + arguments[static_cast<std::size_t>(optind)] + "'";
        return false;
    }
    // --help helps whatever else the command line asks for.
    return options.action == CliAction::help || checkCombinations(givenOptions, error);
}

const char* usageText() {
    return kUsage;
}
