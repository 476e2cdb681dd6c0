// The calling thread's request in progress, and the scripts that answer calls.
#include "zu_api_request.h"

#include <memory>

#include "zu/zu_configurations.h"
#include "zu_api_seams.h"

namespace {

thread_local std::unique_ptr<ZuApiRequest> t_request;
// What the last lookup that was not the request's own script gave, so that lookups hand
// out references and touch no counter shared between threads.
thread_local ZuApiScript t_answering;

std::uint64_t settingsGeneration() {
    return ZuConfigurations::instance()->generation();
}

}  // namespace

const ZuApiRequest& ZuApiRequest::begin() {
    t_request.reset();
    std::unique_ptr<ZuApiRequest> request(new ZuApiRequest);
    // The generation is read first: a change that comes while the file is read ends the
    // request at once rather than hiding the change.
    request->settings_ = settingsGeneration();
    request->script_ = zuScriptFromSettings();
    t_request = std::move(request);
    return *t_request;
}

const ZuApiRequest* ZuApiRequest::current() {
    if (t_request && t_request->settings_ != settingsGeneration()) {
        t_request.reset();
    }
    return t_request.get();
}

const ZuApiScript& zuApiRequestScript() {
    if (zuApiThreadScript(t_answering)) return t_answering;
    if (const ZuApiRequest* request = ZuApiRequest::current()) return request->script();
    return t_answering = zuScriptFromSettings();
}

const ZuApiScript& zuApiScriptNow() {
    if (zuApiThreadScript(t_answering)) return t_answering;
    return t_answering = zuScriptFromSettings();
}
