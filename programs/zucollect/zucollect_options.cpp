#include "zucollect_options.h"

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
    "  --no-system-info     leave out \"system_info\" (\"collect_system_info\": false)\n"
    "  --no-detection       leave out product detection (\"run_detection\": false)\n"
    "  --exclude ID,...     method ids not to run for the detected products\n"
    "  --include ID,...     optional method ids to run where a product lists them\n"
    "  --output FILE        also write the report to FILE (\"output_file\")\n"
    "  --format NAME        format of that file (\"output_file_format\", default json)\n"
    "  --request FILE|-     send the request document in FILE (or stdin) as it stands;\n"
    "                       its \"security_token\" is filled in when it has none\n"
    "\n"
    "Other options:\n"
    "  --pretty             indented JSON (the setting \"enable_pretty_print\" for this run)\n"
    "  --trail              print the request's trail records to stderr afterwards\n"
    "  --token TEXT         send TEXT as the security token instead of the host's token\n"
    "  --module PATH        load the module at PATH instead of the one beside zucollect\n"
    "  --version            print the module's version texts and exit\n"
    "  --help               print this text and exit\n"
    "\n"
    "The environment variable ZU_CONFIG names the framework's settings file.\n"
    "\n"
    "Exit status: 0 report produced; 3 report produced, but the operating-system method or\n"
    "product detection failed; 1 the module failed the request or could not be used;\n"
    "2 the command line or the request file is not usable.\n";

enum class OptionId {
    help, version, pretty, trail, noSystemInfo, noDetection,
    exclude, include, output, format, request, token, module,
};

struct OptionRule {
    const char* name;
    OptionId id;
    bool takesValue;
};

constexpr OptionRule kOptionRules[] = {
    {"--help", OptionId::help, false},
    {"--version", OptionId::version, false},
    {"--pretty", OptionId::pretty, false},
    {"--trail", OptionId::trail, false},
    {"--no-system-info", OptionId::noSystemInfo, false},
    {"--no-detection", OptionId::noDetection, false},
    {"--exclude", OptionId::exclude, true},
    {"--include", OptionId::include, true},
    {"--output", OptionId::output, true},
    {"--format", OptionId::format, true},
    {"--request", OptionId::request, true},
    {"--token", OptionId::token, true},
    {"--module", OptionId::module, true},
};

const OptionRule* findOption(const std::string& name) {
    for (const OptionRule& rule : kOptionRules) {
        if (name == rule.name) {
            return &rule;
        }
    }
    return nullptr;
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

bool applyOption(const OptionRule& rule, const std::string& value, CliOptions& options,
                 std::string& error) {
    const std::string name = rule.name;
    switch (rule.id) {
    case OptionId::help: options.help = true; return true;
    case OptionId::version: options.version = true; return true;
    case OptionId::pretty: options.pretty = true; return true;
    case OptionId::trail: options.trail = true; return true;
    case OptionId::noSystemInfo: options.noSystemInfo = true; return true;
    case OptionId::noDetection: options.noDetection = true; return true;
    case OptionId::exclude: return parseIdList(name, value, options.exclusionList, error);
    case OptionId::include: return parseIdList(name, value, options.inclusionList, error);
    case OptionId::output: return wideValue(name, value, true, options.outputFile, error);
    case OptionId::format: return wideValue(name, value, true, options.outputFormat, error);
    case OptionId::token: return wideValue(name, value, false, options.token, error);
    case OptionId::request:
        if (value.empty()) {
            error = name + " needs a file name, or - for stdin";
            return false;
        }
        options.requestPath = value;
        return true;
    case OptionId::module:
        if (value.empty()) {
            error = name + " needs a path";
            return false;
        }
        options.modulePath = value;
        return true;
    }
    return true;
}

// --request sends a whole document: the options that would build one make no sense with it.
bool checkCombinations(const CliOptions& options, std::string& error) {
    if (options.requestPath) {
        const char* clash = nullptr;
        if (options.noSystemInfo) clash = "--no-system-info";
        else if (options.noDetection) clash = "--no-detection";
        else if (options.exclusionList) clash = "--exclude";
        else if (options.inclusionList) clash = "--include";
        else if (options.outputFile) clash = "--output";
        else if (options.outputFormat) clash = "--format";
        if (clash != nullptr) {
            error = std::string("--request cannot be combined with ") + clash;
            return false;
        }
    }
    if (options.outputFormat && !options.outputFile) {
        error = "--format needs --output";
        return false;
    }
    return true;
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, CliOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        const bool inlineValue = argument.rfind("--", 0) == 0 && equals != std::string::npos;
        const std::string name = inlineValue ? argument.substr(0, equals) : argument;
        const OptionRule* rule = findOption(name);
        if (rule == nullptr) {
            error = argument.rfind("-", 0) == 0 ? "unknown option '" + name + "'"
                                                : "unexpected argument '" + argument + "'";
            return false;
        }
        std::string value;
        if (rule->takesValue) {
            if (inlineValue) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                error = name + " needs a value";
                return false;
            }
        } else if (inlineValue) {
            error = name + " takes no value";
            return false;
        }
        if (!applyOption(*rule, value, options, error)) {
            return false;
        }
    }
    return checkCombinations(options, error);
}

const char* usageText() {
    return kUsage;
}
