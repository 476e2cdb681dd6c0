// zucollect: a host of the diagnostic collector module. It loads the module as the
// framework does, sends it one diagnostic collection request built from the command line
// and prints the report.
#include <iostream>
#include <string>

#include "zu/zu_configurations.h"
#include "zu/zu_self_protection.h"
#include "zucollect_module.h"
#include "zucollect_options.h"
#include "zucollect_request.h"
#include "zucollect_run.h"

namespace {

constexpr const wchar_t* kSettingPrettyPrint = L"enable_pretty_print";

int usageError(const std::string& message) {
    std::cerr << "zucollect: " << message << " (see zucollect --help)\n";
    return ZC_EXIT_USAGE;
}

std::string modulePath(const CliOptions& options) {
    return options.modulePath ? *options.modulePath : zcDefaultModulePath();
}

}  // namespace

int main(int argc, char** argv) {
    CliOptions options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        return usageError(error);
    }
    if (options.help) {
        std::cout << usageText();
        return ZC_EXIT_SUCCESS;
    }
    const std::string path = modulePath(options);
    if (path.empty()) {
        std::cerr << "zucollect: cannot tell where the module is installed; use --module PATH\n";
        return ZC_EXIT_FAILURE;
    }
    if (options.version) {
        return zcPrintVersion(path, std::cout, std::cerr);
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
        std::cerr << "zucollect: " << error << '\n';
        return ZC_EXIT_FAILURE;
    }
    return zcRunRequest(module, request, options.trail, std::cout, std::cerr);
}
