// zucollect: a host of the diagnostic collector module. It loads the module as the
// framework does, sends it one diagnostic collection request built from the command line
// and prints the report.
//
// Everything meant for stdout is gathered first and written at the end, so that a failed
// write is noticed and reported (zucollect_output.h).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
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
#include "zucollect_text.h"

namespace {

constexpr const wchar_t* kSettingPrettyPrint = L"enable_pretty_print";
constexpr const char* kHelpHint = "Try 'zucollect --help' for more information.\n";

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

ZcRunOptions runOptions(const CliOptions& options) {
    ZcRunOptions run;
    if (options.summary) {
        run.view = colourWanted(options.color) ? ZcView::colourSummary : ZcView::summary;
    }
    run.trail = options.trail;
    run.quiet = options.quiet;
    return run;
}

// The settings matter to everything but --help and --version, which read none.
bool readsSettings(CliAction action) {
    return action != CliAction::help && action != CliAction::version;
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
        return usageError(error);
    }
    if (options.action == CliAction::listProducts || options.action == CliAction::listMethods) {
        return printList(options, out);
    }
    const std::string path = modulePath(options);
    if (path.empty()) {
        return failure("cannot tell where the module is installed; use --module PATH");
    }
    if (options.action == CliAction::version) {
        return zcPrintVersion(path, out, std::cerr);
    }
    ZuJson request;
    if (!zcBuildRequest(options, ZuSelfProtection::hostToken(), request, error)) {
        return usageError(error);
    }
    if (options.pretty) {
        ZuConfigurations::instance()->setValue(kSettingPrettyPrint, ZuJson(true));
    }
    CollectorModule module;
    if (!module.load(path, error)) {
        return failure(error);
    }
    return zcRunRequest(module, request, runOptions(options), out, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    CliOptions options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        return usageError(error);
    }
    std::ostringstream out;
    const int status = run(options, out);
    return zcFinishOutput(stdout, out.str(), status, std::cerr);
}
