#include "zucollect_run.h"

#include <ostream>
#include <thread>
#include <vector>

#include "zu/zu_call_tree.h"
#include "zucollect_elf.h"
#include "zucollect_text.h"

namespace {

constexpr const char* kProgram = "zucollect: ";
constexpr const wchar_t* kInitText = L"{}";

constexpr std::int32_t kResultSuccess = 0;
constexpr std::int32_t kResultPartial = 3;

struct ResultMeaning {
    std::int32_t code;
    const char* meaning;
};

constexpr ResultMeaning kResultMeanings[] = {
    {-1, "writing the report file failed"},
    {-5, "module not initialised"},
    {-10, "security token refused"},
    {-12, "unsupported method"},
    {-20, "invalid argument: a list that is not an array, an empty output path, "
          "an unsupported output format"},
    {-22, "the report file did not open"},
    {-23, "the report text or path could not be converted to UTF-8"},
};
constexpr const char* kFrameworkError = "framework error";
constexpr const char* kUnexpectedResult = "unexpected result";

constexpr const char* kVersionSection = "ZU_VERSION";
constexpr const char* kFileVersionSection = "ZU_FILE_VERSION";

void printResultLine(const char* step, std::int32_t code, std::ostream& err) {
    err << kProgram << step << "result " << code << ": " << zcResultMeaning(code) << '\n';
}

// The trail is cleared before the request, so that what is left afterwards is the
// request's own records.
void clearTrail() {
    ZuCallTree::instance(std::this_thread::get_id())->clear();
}

void printTrail(std::ostream& err) {
    const std::vector<ZuTrailRecord> records =
        ZuCallTree::instance(std::this_thread::get_id())->records();
    for (const ZuTrailRecord& record : records) {
        err << "trail: line " << record.line << ", file " << zcWideToUtf8Lossy(record.file)
            << ", code " << zcWideToUtf8Lossy(record.code) << ", message \""
            << zcWideToUtf8Lossy(record.message) << "\", result " << record.result << '\n';
    }
}

// The response as UTF-8 on `out`. False, with nothing printed, when the response text
// cannot be encoded.
bool printResponse(const wchar_t* response, std::ostream& out) {
    std::string bytes;
    if (!zcWideToUtf8(response, bytes)) {
        return false;
    }
    out << bytes << '\n';
    out.flush();
    return true;
}

// Init, which stores no buffer; one it might store anyway goes back to the module.
std::int32_t initialise(const CollectorModule& module) {
    wchar_t* buffer = nullptr;
    const std::int32_t rc = module.init(kInitText, &buffer);
    module.release(buffer);
    return rc;
}

// Strips the newline that ends a version text.
std::string versionText(std::string section) {
    while (!section.empty() && (section.back() == '\n' || section.back() == '\0')) {
        section.pop_back();
    }
    return section;
}

std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* zcResultMeaning(std::int32_t code) {
    for (const ResultMeaning& entry : kResultMeanings) {
        if (entry.code == code) {
            return entry.meaning;
        }
    }
    return code < 0 ? kFrameworkError : kUnexpectedResult;
}

int zcExitStatus(std::int32_t code) {
    if (code == kResultSuccess) {
        return ZC_EXIT_SUCCESS;
    }
    if (code == kResultPartial) {
        return ZC_EXIT_PARTIAL;
    }
    return ZC_EXIT_FAILURE;
}

int zcRunRequest(const CollectorModule& module, const ZuJson& request, bool trail,
                 std::ostream& out, std::ostream& err) {
    const std::int32_t initResult = initialise(module);
    if (initResult < 0) {
        printResultLine("init: ", initResult, err);
        return ZC_EXIT_FAILURE;
    }
    if (trail) {
        clearTrail();
    }
    const std::wstring text = request.toString();
    wchar_t* response = nullptr;
    const std::int32_t rc = module.invoke(text.c_str(), &response);
    bool printed = true;
    if (response != nullptr) {
        printed = printResponse(response, out);
        module.release(response);
    }
    if (trail) {
        printTrail(err);
    }
    module.teardown();
    if (!printed) {
        err << kProgram << "the response could not be converted to UTF-8\n";
        return ZC_EXIT_FAILURE;
    }
    if (rc != kResultSuccess && rc != kResultPartial) {
        printResultLine("", rc, err);
    }
    return zcExitStatus(rc);
}

int zcPrintVersion(const std::string& modulePath, std::ostream& out, std::ostream& err) {
    std::string version;
    std::string fileVersion;
    std::string error;
    if (!zcReadElfSection(modulePath, kVersionSection, version, error) ||
        !zcReadElfSection(modulePath, kFileVersionSection, fileVersion, error)) {
        err << kProgram << error << '\n';
        return ZC_EXIT_FAILURE;
    }
    out << fileName(modulePath) << ' ' << versionText(version) << " (file version "
        << versionText(fileVersion) << ")\n";
    return ZC_EXIT_SUCCESS;
}
