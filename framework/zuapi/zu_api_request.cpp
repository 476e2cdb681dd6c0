// The calling thread's request in progress, and the scripts that answer calls.
#include "zu_api_request.h"

#include <memory>

#include "zu/zu_configurations.h"
#include "zu_api_seams.h"
#include "zu_thread_slot.h"

namespace {

std::unique_ptr<ZuApiRequest>& threadRequest() {
    static zu_text::ThreadSlot<std::unique_ptr<ZuApiRequest>> request;
    return request.get();
}

// What the last lookup that was not the request's own script gave, so that lookups hand
// out references and touch no counter shared between threads.
ZuApiScript& threadAnswering() {
    static zu_text::ThreadSlot<ZuApiScript> answering;
    return answering.get();
}

std::uint64_t settingsGeneration() {
    return ZuConfigurations::instance()->generation();
}

}  // namespace

const ZuApiRequest& ZuApiRequest::begin() {
    std::unique_ptr<ZuApiRequest>& current = threadRequest();
    current.reset();
    std::unique_ptr<ZuApiRequest> request(new ZuApiRequest);
    // The generation is read first: a change that comes while the file is read ends the
    // request at once rather than hiding the change.
    request->settings_ = settingsGeneration();
    request->script_ = zuScriptFromSettings();
    current = std::move(request);
    return *current;
}

const ZuApiRequest* ZuApiRequest::current() {
    std::unique_ptr<ZuApiRequest>& current = threadRequest();
    if (current && current->settings_ != settingsGeneration()) {
        current.reset();
    }
    return current.get();
}

const ZuApiScript& zuApiRequestScript() {
    ZuApiScript& answering = threadAnswering();
    if (zuApiThreadScript(answering)) return answering;
    if (const ZuApiRequest* request = ZuApiRequest::current()) return request->script();
    return answering = zuScriptFromSettings();
}

const ZuApiScript& zuApiScriptNow() {
    ZuApiScript& answering = threadAnswering();
    if (zuApiThreadScript(answering)) return answering;
    return answering = zuScriptFromSettings();
}
