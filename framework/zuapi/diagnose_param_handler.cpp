// Default parameters of the framework's methods: the API script's "defaults" first, then
// the built-in table. Also defines the host's Singleton members for the handler.
#include "zu/diagnose_param_handler.h"

#include <stdexcept>

#include "zu_api_request.h"
#include "zu_testing/zu_api_testing.h"

namespace {

constexpr std::int32_t kInitialised = 0;
constexpr std::int32_t kDetectionMethod = 0;
constexpr int kDefaultTimeoutMs = 30000;
constexpr int kDetectionTimeoutMs = 120000;
constexpr const wchar_t* kTimeoutKey = L"timeout_ms";
constexpr const wchar_t* kEntryParams = L"params";

std::atomic<int> g_failNext{static_cast<int>(ZuParamHandlerFailure::none)};
std::atomic<int> g_constructed{0};
std::atomic<int> g_initialised{0};

// Takes the armed failure when it is the one asked about, so that it fires once.
bool takeFailure(ZuParamHandlerFailure failure) {
    int armed = static_cast<int>(failure);
    return g_failNext.compare_exchange_strong(
        armed, static_cast<int>(ZuParamHandlerFailure::none));
}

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
    if (takeFailure(ZuParamHandlerFailure::construct)) {
        throw std::runtime_error("DiagnoseParamHandler: construction failed as requested");
    }
    g_constructed.fetch_add(1);
}

DiagnoseParamHandler::~DiagnoseParamHandler() = default;

std::int32_t DiagnoseParamHandler::init() {
    if (takeFailure(ZuParamHandlerFailure::init)) {
        throw std::runtime_error("DiagnoseParamHandler: init() failed as requested");
    }
    g_initialised.fetch_add(1);
    return kInitialised;
}

ZuJson DiagnoseParamHandler::getParams(const std::int32_t& method, const std::int32_t& signature) {
    const ZuApiScript& script = zuApiRequestScript();
    if (const ZuJson* entry = script.defaults(method, signature)) return entry->get(kEntryParams);
    return builtInParams(method);
}

void zuParamHandlerFailNext(ZuParamHandlerFailure failure) {
    g_failNext.store(static_cast<int>(failure));
}

int zuParamHandlerConstructedCount() {
    return g_constructed.load();
}

int zuParamHandlerInitialisedCount() {
    return g_initialised.load();
}
