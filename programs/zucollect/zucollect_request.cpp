/*
 * Turns the parsed options into the JSON document that is sent as the request. zcBuildRequest
 * takes one of two paths: with a request path it loads that document and settles only its token,
 * otherwise it puts the token beside the object from zcBuildInput. On the first path the options
 * that shape the input are not looked at. Loading reads the bytes under a size cap and then parses
 * them, with one display name for the errors of both steps.
 */
#include "zucollect_request.h"

#include "zucollect_json_file.h"

namespace {

constexpr std::int32_t kDiagnosticMethod = 60005;
constexpr const char* kStdinPath = "-";
// A request is a few options; a larger file (or /dev/zero) is refused rather than read
// into memory.
constexpr std::size_t kMaxRequestBytes = 16u << 20;

constexpr const wchar_t* kKeySecurityToken = L"security_token";
constexpr const wchar_t* kKeyInput = L"input";
constexpr const wchar_t* kKeyMethod = L"method";
constexpr const wchar_t* kKeyCollectSystemInfo = L"collect_system_info";
constexpr const wchar_t* kKeyRunDetection = L"run_detection";
constexpr const wchar_t* kKeyExclusionList = L"exclusion_list";
constexpr const wchar_t* kKeyInclusionList = L"inclusion_list";
constexpr const wchar_t* kKeyOutputFile = L"output_file";
constexpr const wchar_t* kKeyOutputFileFormat = L"output_file_format";

// An empty list gives an empty array, not a missing member.
ZuJson idArray(const std::vector<std::int32_t>& ids) {
    ZuJson array = ZuJson::emptyArray();
    for (const std::int32_t id : ids) {
        const int value = id;
        array.add(ZuJson(value));
    }
    return array;
}

std::string requestName(const std::string& path) {
    return path == kStdinPath ? std::string("the request on stdin")
                              : "request file '" + path + "'";
}

}  // namespace

// An option that was not given leaves its member out instead of sending a default: with
// noDetection alone the object is {"method": 60005, "run_detection": false}.
ZuJson zcBuildInput(const CliOptions& options) {
    ZuJson input;
    const int method = kDiagnosticMethod;
    input.put(kKeyMethod, ZuJson(method));
    if (options.noSystemInfo) {
        input.put(kKeyCollectSystemInfo, ZuJson(false));
    }
    if (options.noDetection) {
        input.put(kKeyRunDetection, ZuJson(false));
    }
    if (options.exclusionList) {
        input.put(kKeyExclusionList, idArray(*options.exclusionList));
    }
    if (options.inclusionList) {
        input.put(kKeyInclusionList, idArray(*options.inclusionList));
    }
    if (options.outputFile) {
        input.put(kKeyOutputFile, ZuJson::fromString(*options.outputFile));
    }
    if (options.outputFormat) {
        input.put(kKeyOutputFileFormat, ZuJson::fromString(*options.outputFormat));
    }
    return input;
}

bool zcLoadRequestFile(const std::string& path, ZuJson& request, std::string& error) {
    const std::string name = requestName(path);
    std::string bytes;
    // Standard input is passed on as an empty path. A failed read stops before the parse, so error
    // keeps the reason of the read.
    return zcReadInput(path == kStdinPath ? std::string() : path, name, kMaxRequestBytes, bytes, error) &&
           zcParseJsonObject(bytes, name, request, error);
}

bool zcBuildRequest(const CliOptions& options, const std::wstring& hostToken,
                    ZuJson& request, std::string& error) {
    if (options.requestPath) {
        if (!zcLoadRequestFile(*options.requestPath, request, error)) {
            return false;
        }
        if (options.token) {
            request.put(kKeySecurityToken, ZuJson::fromString(*options.token));
        } else if (!request.contains(kKeySecurityToken)) {
            request.put(kKeySecurityToken, ZuJson::fromString(hostToken));
        }
        return true;
    }
    // Starts from a fresh document, so nothing the caller's object held before gets into the
    // request.
    request = ZuJson();
    request.put(kKeySecurityToken, ZuJson::fromString(options.token ? *options.token : hostToken));
    request.put(kKeyInput, zcBuildInput(options));
    return true;
}
