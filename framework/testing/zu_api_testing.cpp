// The test build's seams of libzuapi.so.4 (zu_api_seams.h) and the hooks that drive them
// (zu_testing/zu_api_testing.h): a script for one thread, one armed failure of the
// default-parameter handler, and counts of what the library made.
#include "zu_testing/zu_api_testing.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include "zu_api_request.h"
#include "zu_api_seams.h"
#include "zu_thread_slot.h"

namespace {

// The calling thread's own script, empty when it has none; in a thread slot, as the
// library's other per-thread values (zu_thread_slot.h), so that the test build too runs
// out of memory as the shipped library does.
zu_text::ThreadSlot<std::shared_ptr<const ZuScriptData>>& threadScripts() {
    static zu_text::ThreadSlot<std::shared_ptr<const ZuScriptData>> scripts;
    return scripts;
}

std::atomic<int> g_failNext{static_cast<int>(ZuParamHandlerFailure::none)};
std::atomic<int> g_constructed{0};
std::atomic<int> g_initialised{0};
std::atomic<std::uint64_t> g_registrations{0};

// Takes the armed failure when it is the one asked about, so that it fires once.
bool takeFailure(ZuParamHandlerFailure failure) {
    int armed = static_cast<int>(failure);
    return g_failNext.compare_exchange_strong(armed, static_cast<int>(ZuParamHandlerFailure::none));
}

}  // namespace

void zuApiStepBegins(ZuApiStep step) {
    switch (step) {
    case ZuApiStep::constructParamHandler:
        if (takeFailure(ZuParamHandlerFailure::construct)) {
            throw std::runtime_error("DiagnoseParamHandler: construction failed as requested");
        }
        g_constructed.fetch_add(1);
        break;
    case ZuApiStep::initParamHandler:
        if (takeFailure(ZuParamHandlerFailure::init)) {
            throw std::runtime_error("DiagnoseParamHandler: init() failed as requested");
        }
        g_initialised.fetch_add(1);
        break;
    case ZuApiStep::registerModule:
        g_registrations.fetch_add(1);
        break;
    }
}

bool zuApiThreadScript(ZuApiScript& script) {
    const std::shared_ptr<const ZuScriptData>* own = threadScripts().find();
    if (own == nullptr || !*own) return false;
    script = ZuApiScript();
    if ((*own)->document.isType(JSON_OBJECT_TYPE)) {
        script.state = ZuApiScript::State::ready;
        script.data = *own;
    } else {
        script.state = ZuApiScript::State::faulty;
        script.fault = L"the API script set for this thread cannot be read: it is not a JSON object";
    }
    return true;
}

void zuApiSetThreadScript(const ZuJson& script) {
    threadScripts().get() = std::make_shared<const ZuScriptData>(script);
}

void zuApiClearThreadScript() {
    if (std::shared_ptr<const ZuScriptData>* own = threadScripts().find()) own->reset();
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

std::uint64_t zuSelfProtectionRegistrationCount() {
    return g_registrations.load();
}

std::map<std::string, std::uint64_t> zuApiRequestLiveReads() {
    const ZuApiRequest* request = ZuApiRequest::current();
    return request == nullptr ? std::map<std::string, std::uint64_t>() : request->live().reads();
}
