// The diagnostic collection: the handler of method 60005, the method invoker, the system
// information section, product detection and the steps of the report file writer (the
// file's atomic replacement is zureplace's zu_replace_file.cpp, the UTF-8 encoder in
// zu_utf8.cpp).
//
// Everything here runs on the calling thread and lives for one call. Framework texts are
// owned by the module from the moment the framework API hands them back until they go to
// zu_api_free; documents and the report belong to the caller.
#include "zu_col_diagnose.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zu/diagnose_param_handler.h"
#include "zu/zu_api.h"
#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu/zu_static_db.h"
#include "zu_method_sets.h"
#include "zu_replace_file.h"
#include "zu_result_codes.h"
#include "zu_trail.h"
#include "zu_utf8.h"

namespace {

constexpr const wchar_t* kSourceFile = L"zu_col_diagnose.cpp";
constexpr const wchar_t* kPrettyPrintSetting = L"enable_pretty_print";

// Trail lines and messages of the collection and the report file writer.
constexpr std::int32_t kLineExclusionListKind = 352;
constexpr std::int32_t kLineInclusionListKind = 356;
constexpr std::int32_t kLineOutputPathEmpty = 22;
constexpr std::int32_t kLineOutputFormat = 29;
constexpr std::int32_t kLineTextConversion = 37;
constexpr std::int32_t kLinePathConversion = 39;
constexpr std::int32_t kLineOpenFailed = 45;
constexpr std::int32_t kLineWriteFailed = 50;

constexpr const wchar_t* kMessageListKind =
    L"exclusion_list and inclusion_list need to be of JSON_ARRAY_TYPE";
constexpr const wchar_t* kMessageOutputPathEmpty = L"Output file path is not a valid";
constexpr const wchar_t* kMessageOutputFormat = L"Unsupported output format";
constexpr const wchar_t* kMessageTextConversion = L"Failed to convert the report text to UTF-8";
constexpr const wchar_t* kMessagePathConversion =
    L"Failed to convert the output file path to UTF-8";
constexpr const wchar_t* kMessageOpenFailed = L"Failed to open ";
constexpr const wchar_t* kMessageWriteFailed = L"Failed to write to write the output to file.";

constexpr const wchar_t* kReportFileFormat = L"json";

// Framework methods.
constexpr std::int32_t kMethodDetectProducts = 0;
constexpr std::int32_t kMethodOperatingSystem = 1;
constexpr std::int32_t kMethodDeviceIdentity = 4;
constexpr std::int32_t kMethodUser = 6;
constexpr std::int32_t kMethodVirtualization = 30006;

constexpr std::array<const wchar_t*, 3> kCategoryKeys = {L"manageability", L"3rdparty", L"local"};

// Members and paths read or written on every framework call. Constant text rather than
// std::wstring objects, which would be destroyed at exit while a request may still run;
// the paths become the std::wstring that dotGet and dotAdd take at each call.
constexpr const wchar_t* kEnvelopeKey = L"input";
constexpr const wchar_t* kMethodNameKey = L"method_name";
constexpr const wchar_t* kMethodPath = L"method";
constexpr const wchar_t* kSignaturePath = L"signature";
constexpr const wchar_t* kAppendMethodPath = L"methods@-1";  // the end of "methods"

// Method id -> selected for the product at hand, in ascending id order.
using RunMap = std::map<std::int32_t, bool>;

std::int32_t recordFailure(std::int32_t line, const wchar_t* codeText, const std::wstring& message,
                           std::int32_t code) {
    return zuRecordResult(line, kSourceFile, codeText, message, code);
}

std::wstring memberPath(const wchar_t* parent, const wchar_t* member) {
    return std::wstring(parent) + L"." + member;
}

// A text handed back by the framework API. The owner passes it to zu_api_free at the step
// that says so; should an exception leave the step first, the destructor still frees it.
class ApiText {
public:
    ApiText() = default;
    ~ApiText() { release(); }
    ApiText(const ApiText&) = delete;
    ApiText& operator=(const ApiText&) = delete;

    wchar_t** address() { return &text_; }
    const wchar_t* get() const { return text_; }
    void release() {
        if (text_ != nullptr) {
            zu_api_free(text_);
            text_ = nullptr;
        }
    }

private:
    wchar_t* text_ = nullptr;
};

// ---- Method invoker ------------------------------------------------------------------

void normaliseRequest(ZuJson& request) {
    if (request.isType(JSON_INT_TYPE)) {
        request = ZuJson(std::wstring(L"method"), request);
    }
}

// The process-wide default-parameter handler, created on first use by double-checked
// creation under the framework's mutex. Nothing is published when construction or init()
// throws, so a later call tries again.
DiagnoseParamHandler* paramHandler() {
    std::atomic<DiagnoseParamHandler*>& instance = Singleton<DiagnoseParamHandler>::m_instance;
    DiagnoseParamHandler* handler = instance.load(std::memory_order_acquire);
    if (handler != nullptr) {
        return handler;
    }
    std::lock_guard<std::mutex> lock(Singleton<DiagnoseParamHandler>::m_CS);
    handler = instance.load(std::memory_order_acquire);
    if (handler == nullptr) {
        std::unique_ptr<DiagnoseParamHandler> created(new DiagnoseParamHandler);
        created->m_initResult = created->init();
        handler = created.release();
        instance.store(handler, std::memory_order_release);
    }
    return handler;
}

void addDefaultParams(ZuJson& request) {
    int method = 0;
    int signature = 0;
    request.dotGet(kMethodPath, method);
    request.dotGet(kSignaturePath, signature);
    request += paramHandler()->getParams(method, signature);
}

// The request is moved into the envelope for its text and back, rather than copied: the
// caller keeps the completed request, and no call pays for a second tree.
std::wstring envelopeText(ZuJson& request) {
    ZuJson envelope;
    envelope.put(kEnvelopeKey, std::move(request));
    std::wstring text = envelope.toString();
    request = std::move(*envelope.member(kEnvelopeKey));
    return text;
}

// ---- Collection driver ---------------------------------------------------------------

bool readPrettyPrintConfig() {
    const ZuJson config = ZuConfigurations::instance()->getConfigJson(0);
    bool pretty = false;
    config.get(kPrettyPrintSetting, pretty);
    return pretty;
}

std::wstring setupText(bool pretty) {
    return std::wstring(L"{ \"config\" : { \"enable_pretty_print\": ") +
           (pretty ? L"true" : L"false") + L" }}";
}

// Sets up the framework API and keeps its answer as "config". A failed setup leaves no
// "config" and does not stop the collection.
void setUpFrameworkApi(const std::wstring& text, ZuJson& report) {
    ApiText answer;
    const std::int32_t rc = zu_api_setup(text.c_str(), answer.address());
    if (rc >= 0) {
        ZuJson config;
        ZuJsonFactory::create(answer.get(), config);
        report.put(L"config", std::move(config));
    }
    answer.release();
}

// Returns whether the operating-system method failed; false when not asked for.
bool collectRequestedSystemInfo(const ZuJson& input, ZuJson& report) {
    bool collect = true;
    input.get(L"collect_system_info", collect);
    if (!collect) {
        return false;
    }
    return collectSystemInfo(report) < 0;
}

// Reads a list of method ids; a member that is present must be an array.
bool readMethodList(const ZuJson& input, const wchar_t* key, ZuJson& list) {
    const int rc = input.get(key, list);
    return rc < 0 || list.getType() == JSON_ARRAY_TYPE;
}

// Runs detection into "detected_products" when asked for; `detectionFailed` tells whether
// detection returned a negative code. Returns -20, recorded, for a list of the wrong kind.
std::int32_t runRequestedDetection(const ZuJson& input, ZuJson& report, bool& detectionFailed) {
    bool run = true;
    input.get(L"run_detection", run);
    if (!run) {
        return ZU_RC_SUCCESS;
    }
    ZuJson exclusion;
    if (!readMethodList(input, L"exclusion_list", exclusion)) {
        return recordFailure(kLineExclusionListKind, ZU_CODE_TEXT_INVALID_ARGUMENT,
                             kMessageListKind, ZU_RC_INVALID_ARGUMENT);
    }
    ZuJson inclusion;
    if (!readMethodList(input, L"inclusion_list", inclusion)) {
        return recordFailure(kLineInclusionListKind, ZU_CODE_TEXT_INVALID_ARGUMENT,
                             kMessageListKind, ZU_RC_INVALID_ARGUMENT);
    }
    ZuJson products;
    detectionFailed = detectProducts(exclusion, inclusion, products) < 0;
    report.put(L"detected_products", std::move(products));
    return ZU_RC_SUCCESS;
}

// Writes the report file when the request names one; the report, not the response.
std::int32_t writeRequestedReportFile(const ZuJson& input, const ZuJson& report) {
    if (!input.contains(L"output_file")) {
        return ZU_RC_SUCCESS;
    }
    std::wstring path;
    input.get(L"output_file", path);
    std::wstring format = kReportFileFormat;
    input.get(L"output_file_format", format);
    return writeReportFile(path, format, report);
}

// ---- System information --------------------------------------------------------------

std::int32_t runBareMethod(std::int32_t method, ZuJson& response) {
    ZuJson request(method);
    return invokeMethod(request, response);
}

void putDeviceIdentity(ZuJson& info) {
    std::wstring identity;
    ZuJson response;
    if (runBareMethod(kMethodDeviceIdentity, response) >= 0) {
        response.dotGet(memberPath(L"result", L"device_identity"), identity);
    }
    info.put(L"device_identity", ZuJson(identity.c_str()));
}

void putUser(ZuJson& info) {
    std::wstring username;
    std::wstring domain;
    std::wstring protectedInfo;
    bool isProtected = false;
    ZuJson response;
    if (runBareMethod(kMethodUser, response) >= 0) {
        response.dotGet(memberPath(L"result", L"username"), username);
        response.dotGet(memberPath(L"result", L"domain"), domain);
        response.dotGet(memberPath(L"result", L"protected"), isProtected);
        response.dotGet(memberPath(L"result", L"protected"), protectedInfo);
    }
    info.put(L"username", ZuJson(username.c_str()));
    info.put(L"domain", ZuJson(domain.c_str()));
    info.put(L"protected", ZuJson(isProtected));
    info.put(L"protected_info", ZuJson(protectedInfo.c_str()));
}

void putVirtualization(ZuJson& info) {
    ZuJson response;
    if (runBareMethod(kMethodVirtualization, response) < 0) {
        return;
    }
    bool isVirtual = false;
    ZuJson details;
    response.dotGet(memberPath(L"result", L"is_virtual"), isVirtual);
    response.dotGet(memberPath(L"result", L"details"), details);
    ZuJson virtualization;
    virtualization.put(L"is_virtual", ZuJson(isVirtual));
    if (details.getType() != JSON_NULL_TYPE) {
        virtualization.put(L"details", std::move(details));
    }
    info.put(L"virtualization", std::move(virtualization));
}

// Returns the operating-system method's code; its members are copied with their own kinds.
std::int32_t putOperatingSystem(ZuJson& info) {
    ZuJson response;
    const std::int32_t rc = runBareMethod(kMethodOperatingSystem, response);
    if (rc < 0) {
        return rc;
    }
    for (const wchar_t* name : {L"name", L"version", L"architecture", L"os_type"}) {
        ZuJson value;
        response.dotGet(memberPath(L"result", name), value);
        info.dotPut(memberPath(L"os", name), value);
    }
    const std::wstring details = memberPath(L"result", L"details");
    ZuJson computerType;
    ZuJson osLanguage;
    response.dotGet(memberPath(details.c_str(), L"computer_type"), computerType);
    response.dotGet(memberPath(details.c_str(), L"os_language"), osLanguage);
    info.dotPut(memberPath(L"os", L"computer_type"), computerType);
    info.dotPut(memberPath(L"os", L"os_language"), osLanguage);
    return rc;
}

// ---- Product detection ---------------------------------------------------------------

// The request is built for the one call and handed over, so that nothing needs a copy.
std::int32_t runDetectionMethod(ZuJson& detection) {
    ZuJson request;
    request.put(L"method", ZuJson(kMethodDetectProducts));
    request.put(L"category", ZuJson(0));
    request.put(L"add_product_methods", ZuJson(true));
    return invokeMethod(request, detection);
}

// The detection answer's products, read where they stand; null when it has none.
const ZuJson* detectedProducts(const ZuJson& detection) {
    const ZuJson* result = detection.member(L"result");
    return result != nullptr ? result->member(L"detected_products") : nullptr;
}

RunMap buildRunMap() {
    RunMap runMap;
    for (const std::int32_t id : zu_default_method_ids) {
        runMap.emplace(id, false);
    }
    return runMap;
}

// Only integer elements remove an id; other kinds change nothing.
void applyExclusion(const ZuJson& exclusion, RunMap& runMap) {
    for (unsigned long i = 0; i < exclusion.size(); ++i) {
        const ZuJson& element = exclusion[i];
        if (element.isType(JSON_INT_TYPE)) {
            runMap.erase(element.toInt());
        }
    }
}

// Only optional ids are added, unselected; inclusion follows exclusion, so an id in both
// sets (1017) comes back.
void applyInclusion(const ZuJson& inclusion, RunMap& runMap) {
    for (unsigned long i = 0; i < inclusion.size(); ++i) {
        const std::int32_t id = inclusion[i].toInt();
        if (std::find(std::begin(zu_optional_method_ids), std::end(zu_optional_method_ids), id) !=
            std::end(zu_optional_method_ids)) {
            runMap.emplace(id, false);
        }
    }
}

void unselectAll(RunMap& runMap) {
    for (auto& entry : runMap) {
        entry.second = false;
    }
}

void selectIfMapped(std::int32_t id, RunMap& runMap) {
    const auto found = runMap.find(id);
    if (found != runMap.end()) {
        found->second = true;
    }
}

// Selects every mapped id that the product's category lists name. The lists are read
// where they stand; the product is not changed meanwhile.
void selectListedMethods(const ZuJson& product, RunMap& runMap) {
    const ZuJson* categories = product.member(L"methods");
    if (categories == nullptr) {
        return;
    }
    for (const wchar_t* key : kCategoryKeys) {
        const ZuJson* list = categories->member(key);
        if (list == nullptr) {
            continue;
        }
        for (unsigned long i = 0; i < list->size(); ++i) {
            selectIfMapped((*list)[i].toInt(), runMap);
        }
    }
}

void selectAlwaysRunMethods(RunMap& runMap) {
    for (const std::int32_t id : zu_always_run_method_ids) {
        selectIfMapped(id, runMap);
    }
}

// Runs one product method; its whole answer is kept, named when the database knows it.
// The request is built for the one call and handed over, so that nothing needs a copy.
ZuJson runProductMethod(std::int32_t id, std::int32_t signature) {
    ZuJson request(ZuJson::ObjectConstructor{{L"method", ZuJson(id)},
                                             {L"signature", ZuJson(signature)}});
    ZuJson output;
    invokeMethod(request, output);  // a failing method still contributes its answer
    const ZuStaticDb::MethodRecord* record = ZuStaticDb::Method::getMethod(id);
    if (record != nullptr) {
        output.put(kMethodNameKey, ZuJson(record->name));
    }
    return output;
}

void runSelectedMethods(std::int32_t signature, const RunMap& runMap, ZuJson& entry) {
    for (const auto& mapped : runMap) {
        if (mapped.second) {
            entry.dotAdd(kAppendMethodPath, runProductMethod(mapped.first, signature));
        }
    }
}

ZuJson productEntry(const ZuJson& product, RunMap& runMap) {
    int signature = 0;
    std::wstring sigName;
    product.get(L"signature", signature);
    product.get(L"sig_name", sigName);
    ZuJson entry(ZuJson::ObjectConstructor{{L"signature", ZuJson(signature)},
                                           {L"sig_name", ZuJson(sigName.c_str())},
                                           {L"methods", ZuJson()}});
    unselectAll(runMap);
    selectListedMethods(product, runMap);
    selectAlwaysRunMethods(runMap);
    runSelectedMethods(signature, runMap, entry);
    return entry;
}

// ---- Report file writer --------------------------------------------------------------

bool readPrettyPrintSetting() {
    bool pretty = false;
    ZuConfigurations::instance()->getBool(kPrettyPrintSetting, pretty);
    return pretty;
}

std::wstring reportText(const ZuJson& report, bool pretty) {
    return pretty ? report.toPrettyString() : report.toString();
}

// The report's UTF-8 bytes. Its wide text is freed as soon as they are made, before the
// file is written.
bool reportBytes(const ZuJson& report, bool pretty, std::string& bytes) {
    return convertToUtf8(reportText(report, pretty), bytes);
}

std::int32_t recordOpenFailed(const std::wstring& path) {
    return recordFailure(kLineOpenFailed, ZU_CODE_TEXT_OPEN_FAILED, kMessageOpenFailed + path,
                         ZU_RC_OPEN_FAILED);
}

// A new report file is private whatever the umask: it holds the device identity and the
// user name.
constexpr mode_t kNewReportFileMode = 0600;

// The report counts as written once all its bytes have reached the file system and it
// stands at the path; until then the target keeps its exact bytes, or stays absent.
std::int32_t writeBytes(const std::string& name, const std::string& bytes,
                        const std::wstring& path) {
    using zu_replace::ReplaceStatus;
    const ReplaceStatus status = zu_replace::replaceFileWhole(name, bytes, kNewReportFileMode).status;
    if (status == ReplaceStatus::replaced) {
        return ZU_RC_SUCCESS;
    }
    if (status == ReplaceStatus::notWritten) {
        return recordFailure(kLineWriteFailed, ZU_CODE_TEXT_WRITE_FAILED, kMessageWriteFailed,
                             ZU_RC_WRITE_FAILED);
    }
    return recordOpenFailed(path);
}

}  // namespace

std::int32_t invokeMethod(ZuJson& request, ZuJson& output) {
    normaliseRequest(request);
    addDefaultParams(request);
    const std::wstring text = envelopeText(request);
    ApiText response;
    const std::int32_t rc = zu_api_invoke(text.c_str(), response.address());
    if (response.get() != nullptr) {
        ZuJsonFactory::create(response.get(), output);
    }
    response.release();
    return rc;
}

std::int32_t collectDiagnostics(ZuJson& input, ZuJson& report) {
    const bool pretty = readPrettyPrintConfig();
    setUpFrameworkApi(setupText(pretty), report);
    const bool systemInfoFailed = collectRequestedSystemInfo(input, report);
    bool detectionFailed = false;
    std::int32_t rc = runRequestedDetection(input, report, detectionFailed);
    if (rc < 0) {
        return rc;
    }
    rc = writeRequestedReportFile(input, report);
    if (rc < 0) {
        return rc;
    }
    return systemInfoFailed || detectionFailed ? ZU_RC_PARTIAL_FAILURE : ZU_RC_SUCCESS;
}

std::int32_t collectSystemInfo(ZuJson& report) {
    ZuJson info;
    putDeviceIdentity(info);
    putUser(info);
    putVirtualization(info);
    const std::int32_t rc = putOperatingSystem(info);
    report.put(L"system_info", std::move(info));
    return rc;
}

std::int32_t detectProducts(const ZuJson& exclusion, const ZuJson& inclusion, ZuJson& output) {
    ZuJson detection;
    const std::int32_t rc = runDetectionMethod(detection);
    if (rc < 0) {
        output = std::move(detection);
        return rc;
    }
    const ZuJson* products = detectedProducts(detection);
    if (products == nullptr) {
        return rc;
    }
    RunMap runMap = buildRunMap();
    applyExclusion(exclusion, runMap);
    applyInclusion(inclusion, runMap);
    for (unsigned long i = 0; i < products->size(); ++i) {
        output.add(productEntry((*products)[i], runMap));
    }
    return rc;
}

std::int32_t writeReportFile(const std::wstring& path, const std::wstring& format,
                             const ZuJson& report) {
    if (path.empty()) {
        return recordFailure(kLineOutputPathEmpty, ZU_CODE_TEXT_INVALID_ARGUMENT,
                             kMessageOutputPathEmpty, ZU_RC_INVALID_ARGUMENT);
    }
    if (format != kReportFileFormat) {
        return recordFailure(kLineOutputFormat, ZU_CODE_TEXT_INVALID_ARGUMENT, kMessageOutputFormat,
                             ZU_RC_INVALID_ARGUMENT);
    }
    const bool pretty = readPrettyPrintSetting();
    std::string textBytes;
    if (!reportBytes(report, pretty, textBytes)) {
        return recordFailure(kLineTextConversion, ZU_CODE_TEXT_CONVERSION_FAILED,
                             kMessageTextConversion, ZU_RC_CONVERSION_FAILED);
    }
    std::string name;
    if (!convertToUtf8(path, name)) {
        return recordFailure(kLinePathConversion, ZU_CODE_TEXT_CONVERSION_FAILED,
                             kMessagePathConversion, ZU_RC_CONVERSION_FAILED);
    }
    return writeBytes(name, textBytes, path);
}
