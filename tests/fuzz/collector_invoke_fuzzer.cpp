// zu_collector_invoke on arbitrary request text, against framework answers that the same
// input chooses. The input is segments of UTF-8 (see fuzz_text.h) separated by a line
// "====":
//   0      the request text handed to the module
//   1..7   the framework's answers to the setup and to methods 4, 6, 30006, 1 and 0 (product
//          detection), then the answer to every other call (the product methods): the
//          result code as a decimal number, and after the first line break the raw text
//          handed back (no line break: no text)
//   8      default parameters of methods 0 and 100, a JSON text (no defaults when it does
//          not parse)
//   9      settings laid over the defaults for this input, a JSON object; only
//          "enable_pretty_print" is taken
// A missing answer is a failure (-202) without text. Every input runs in a private scratch
// directory, emptied after each request, since the request may name an "output_file".
//
// Faults: crashes, sanitizer reports and leaks; a result code the module does not give
// after init; a response stored for a refused request or one that does not parse; a
// report not wrapped as {"result": ...}; a trail whose last record disagrees with the code.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_text.h"
#include "zu/zu_api.h"
#include "zu/zu_call_tree.h"
#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu_collector.h"
#include "zu_result_codes.h"
#include "zu_testing/zu_api_testing.h"

namespace {

constexpr const char* kSeparator = "\n====\n";
constexpr const wchar_t* kFuzzToken = L"fuzz-token";
constexpr std::int32_t kNoAnswer = ZU_API_E_UNANSWERED;
constexpr std::int32_t kMethodDetection = 0;
constexpr std::int32_t kMethodAlwaysRun = 100;

// The calls answered by segments 2 to 6, in order.
constexpr std::int32_t kAnsweredMethods[] = {4, 6, 30006, 1, kMethodDetection};

// The codes zu_collector_invoke gives on an initialised module.
const std::set<std::int32_t> kInvokeCodes = {
    ZU_RC_SUCCESS,       ZU_RC_PARTIAL_FAILURE,    ZU_RC_WRITE_FAILED,
    ZU_RC_TOKEN_REFUSED, ZU_RC_UNSUPPORTED_METHOD, ZU_RC_INVALID_ARGUMENT,
    ZU_RC_OPEN_FAILED,   ZU_RC_CONVERSION_FAILED};

std::filesystem::path scratch;

// What the caller leaves at `out`, to see whether the module stored a response.
wchar_t unwrittenText[] = L"unwritten";
wchar_t* const kUnwritten = unwrittenText;

[[noreturn]] void fault(const char* what, std::int32_t rc) {
    std::fprintf(stderr, "collector invoke: %s (result %d)\n", what, rc);
    std::abort();
}

std::vector<std::string> segments(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = input.find(kSeparator, from)) != std::string::npos;) {
        parts.push_back(input.substr(from, at - from));
        from = at + std::char_traits<char>::length(kSeparator);
    }
    parts.push_back(input.substr(from));
    return parts;
}

const std::string* segment(const std::vector<std::string>& parts, std::size_t index) {
    return index < parts.size() ? &parts[index] : nullptr;
}

// {"rc": N} with "text" when the segment has a line break after the code.
ZuJson answer(const std::string* part) {
    if (part == nullptr) return ZuJson(std::wstring(L"rc"), ZuJson(kNoAnswer));
    const long rc = std::strtol(part->c_str(), nullptr, 10);
    ZuJson entry(std::wstring(L"rc"), ZuJson(static_cast<int>(static_cast<std::int32_t>(rc))));
    const std::size_t lineBreak = part->find('\n');
    if (lineBreak != std::string::npos) {
        entry.put(L"text", ZuJson::fromString(zufuzz::wideText(part->substr(lineBreak + 1))));
    }
    return entry;
}

ZuJson parsedSegment(const std::string* part) {
    ZuJson value;
    if (part != nullptr) ZuJsonFactory::create(zufuzz::wideText(*part).c_str(), value);
    return value;
}

ZuJson defaultsEntry(std::int32_t method, const ZuJson& params) {
    return ZuJson(ZuJson::ObjectConstructor{{L"method", ZuJson(method)}, {L"params", params}});
}

ZuJson script(const std::vector<std::string>& parts) {
    ZuJson methods = ZuJson::emptyArray();
    std::size_t index = 2;
    for (const std::int32_t method : kAnsweredMethods) {
        ZuJson entry = answer(segment(parts, index++));
        entry.put(L"method", ZuJson(method));
        methods.add(std::move(entry));
    }
    ZuJson document(ZuJson::ObjectConstructor{{L"setup", answer(segment(parts, 1))},
                                              {L"methods", methods},
                                              {L"unmatched", answer(segment(parts, index++))}});
    const ZuJson params = parsedSegment(segment(parts, index++));
    if (!params.isType(JSON_NULL_TYPE)) {
        ZuJson defaults;
        defaults.add(defaultsEntry(kMethodDetection, params));
        defaults.add(defaultsEntry(kMethodAlwaysRun, params));
        document.put(L"defaults", std::move(defaults));
    }
    return document;
}

void applySettings(const std::string* part) {
    bool pretty = false;
    parsedSegment(part).get(L"enable_pretty_print", pretty);
    ZuConfigurations::instance()->setValue(L"enable_pretty_print", ZuJson(pretty));
}

// A report file may only land in the scratch directory: a request whose "output_file" is
// a text holding '/' is not run, whatever else it holds.
bool staysInScratch(const std::wstring& request) {
    ZuJson parsed;
    ZuJsonFactory::create(request.c_str(), parsed);
    std::wstring path;
    parsed.dotGet(L"input.output_file", path);
    return path.find(L'/') == std::wstring::npos;
}

void emptyScratch() {
    for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
        std::filesystem::remove_all(entry.path());
    }
}

void checkResponse(std::int32_t rc, const wchar_t* out, bool stored) {
    if (kInvokeCodes.count(rc) == 0) fault("a result code the module does not give", rc);
    if (rc == ZU_RC_TOKEN_REFUSED || rc == ZU_RC_UNSUPPORTED_METHOD) {
        if (stored) fault("a response stored for a refused request", rc);
        return;
    }
    if (!stored) {
        if (rc >= 0) fault("no response for a report", rc);
        return;
    }
    ZuJson response;
    if (ZuJsonFactory::create(out, response) != ZU_JSON_OK) {
        fault("the response does not parse", rc);
    }
    const bool wrapped = response.keys() == std::vector<std::wstring>{L"result"};
    if (rc >= 0 && !wrapped) fault("a report not wrapped in \"result\"", rc);
}

void checkTrail(std::int32_t rc) {
    ZuCallTree* trail = ZuCallTree::instance(std::this_thread::get_id());
    const std::vector<ZuTrailRecord> records = trail->records();
    if (records.empty() || records.back().result != rc) {
        fault("the last trail record disagrees", rc);
    }
    trail->clear();
}

// Paths on the command line, made absolute before the scratch directory becomes the working
// directory (libFuzzer reads its arguments after this hook): corpus directories and input
// files, and the values of the flags that name files.
const char* const kPathFlags[] = {"-dict=", "-artifact_prefix=", "-exact_artifact_path="};

void makeInputPathsAbsolute(int argc, char** argv) {
    static std::vector<std::string> absolute;
    absolute.reserve(static_cast<std::size_t>(argc));
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string flag;
        for (const char* pathFlag : kPathFlags) {
            if (argument.rfind(pathFlag, 0) == 0) flag = pathFlag;
        }
        if (argument[0] == '-' && flag.empty()) continue;
        const std::string path = argument.substr(flag.size());
        absolute.push_back(flag + std::filesystem::absolute(path).string());
        argv[i] = absolute.back().data();
    }
}

void enterScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zu-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
        std::perror("collector invoke: scratch directory");
        std::abort();
    }
    scratch = pattern;
    // libFuzzer ends a bounded run with exit(); a crash leaves the directory for a look.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    makeInputPathsAbsolute(*argc, *argv);
    enterScratchDirectory();
    ZuConfigurations* settings = ZuConfigurations::instance();
    for (const wchar_t* key : {L"api_script", L"api_log", L"trail_log"}) {
        settings->setValue(key, ZuJson());
    }
    settings->setValue(L"security_token", ZuJson(kFuzzToken));
    wchar_t* out = nullptr;
    if (zu_collector_init(L"{}", &out) != ZU_RC_SUCCESS) fault("init failed", -1);
    ZuCallTree::instance(std::this_thread::get_id())->clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = segments(data, size);
    const std::wstring request = zufuzz::wideText(parts[0]);
    if (!staysInScratch(request)) return 0;
    zuApiSetThreadScript(script(parts));
    applySettings(segment(parts, 9));
    wchar_t* out = kUnwritten;
    const std::int32_t rc = zu_collector_invoke(request.c_str(), &out);
    const bool stored = out != kUnwritten;
    checkResponse(rc, out, stored);
    if (stored) zu_collector_free(out);
    checkTrail(rc);
    zuApiClearThreadScript();
    emptyScratch();
    return 0;
}
