// Default parameters of the framework's methods: the API script's "defaults" first, then
// the built-in table. Also defines the host's Singleton members for the handler.
#include "zu/diagnose_param_handler.h"

#include "zu_api_request.h"
#include "zu_api_seams.h"

namespace {

constexpr std::int32_t kInitialised = 0;
constexpr std::int32_t kDetectionMethod = 0;
constexpr int kDefaultTimeoutMs = 30000;
constexpr int kDetectionTimeoutMs = 120000;
constexpr const wchar_t* kTimeoutKey = L"timeout_ms";
constexpr const wchar_t* kEntryParams = L"params";

ZuJson builtInParams(std::int32_t method) {
    const int timeout = method == kDetectionMethod ? kDetectionTimeoutMs : kDefaultTimeoutMs;
    // Built from the pairs, so that no key string is made for each call.
    return ZuJson(ZuJson::ObjectConstructor{{kTimeoutKey, ZuJson(timeout)}});
}

}  // namespace

template <>
ZU_FRAMEWORK_API std::atomic<DiagnoseParamHandler*> Singleton<DiagnoseParamHandler>::m_instance{
    nullptr};
template <>
ZU_FRAMEWORK_API std::mutex Singleton<DiagnoseParamHandler>::m_CS{};

DiagnoseParamHandler::DiagnoseParamHandler() {
    zuApiStepBegins(ZuApiStep::constructParamHandler);
}

DiagnoseParamHandler::~DiagnoseParamHandler() = default;

std::int32_t DiagnoseParamHandler::init() {
    zuApiStepBegins(ZuApiStep::initParamHandler);
    return kInitialised;
}

ZuJson DiagnoseParamHandler::getParams(const std::int32_t& method, const std::int32_t& signature) {
    const ZuApiScript& script = zuApiRequestScript();
    if (const ZuJson* entry = script.defaults(method, signature)) return entry->get(kEntryParams);
    return builtInParams(method);
}
