// zucollect's command line: what each option asks for, parsed from argv.
//
// parseOptions fills a CliOptions from the arguments or says in one sentence what is wrong
// with them; it checks the combinations too (--request stands for the whole request, so it
// excludes the options that build one). Plain data and functions; one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CliOptions {
    bool help = false;
    bool version = false;
    bool pretty = false;           // "enable_pretty_print" on for this run
    bool trail = false;            // the request's trail records on stderr
    bool noSystemInfo = false;     // "collect_system_info": false
    bool noDetection = false;      // "run_detection": false
    std::optional<std::vector<std::int32_t>> exclusionList;
    std::optional<std::vector<std::int32_t>> inclusionList;
    std::optional<std::wstring> outputFile;
    std::optional<std::wstring> outputFormat;
    std::optional<std::string> requestPath;   // a file, or "-" for stdin
    std::optional<std::wstring> token;        // sent instead of the host's token
    std::optional<std::string> modulePath;    // instead of the module beside the program
};

// False with a one-sentence `error` when the arguments are not usable. The error never
// repeats a token.
bool parseOptions(int argc, const char* const* argv, CliOptions& options, std::string& error);

// The --help text.
const char* usageText();
