// ZuApiRequest: one request of a module, as the framework API sees it, and what it holds.
//
// The C API has no request handle: a module's request is its zu_api_setup and the same
// thread's calls that follow (zu_api_invoke, and the DiagnoseParamHandler::getParams and
// ZuStaticDb::Method::getMethod calls made meanwhile), so the calling thread is the only
// channel. zu_api_setup begins a request on its thread (begin()); the request ends when
// that thread begins its next one, when the process's settings change (they chose what
// the request reads), or when the thread ends. At most one request is in progress on a
// thread, and only that thread sees it.
//
// It holds what a request reads once: the API script in effect at its setup, and the
// snapshot of what its live answers read (zu_live_snapshot.h). The calls of the request
// are answered from them, however the files change meanwhile. Between calls it holds
// nothing open below "system_root": each live call opens the root for itself and closes it
// before zu_api_invoke returns. Every other call reads the
// files as they are now: ZuSelfProtection::registerModule, which belongs to no request (a
// module registers at init), and any call on a thread without a request in progress. More
// that a request should read once belongs here as a member of its own, taken in begin()
// (or on first use) and released with the request.
#pragma once

#include <cstdint>

#include "zu_api_script.h"
#include "zu_live_snapshot.h"

class ZuApiRequest {
public:
    // Begins a request on the calling thread, ending the one in progress there (also when
    // the new one cannot be begun: the exception passes out, and no request is then in
    // progress).
    static const ZuApiRequest& begin();
    // The calling thread's request in progress, or null. Valid until the thread's next
    // call of begin() or current().
    static const ZuApiRequest* current();

    // The API script in effect at the request's setup.
    const ZuApiScript& script() const { return script_; }
    // What the request's live answers read, each input once; its root is the one the
    // settings name when the request first asks live.
    const zu_live::RequestSnapshot& live() const { return live_; }

private:
    ZuApiRequest() = default;

    std::uint64_t settings_ = 0;  // the settings' generation at begin()
    ZuApiScript script_;
    zu_live::RequestSnapshot live_;
};

// The script that answers a call on the calling thread: the thread's own script (a seam of
// the test build, zu_api_seams.h), else the script of the thread's request in progress, else the file as it is now.
// Valid until the thread's next call of either function or of ZuApiRequest::begin().
const ZuApiScript& zuApiRequestScript();
// The same for a call that belongs to no request: the thread's own script, else the file
// as it is now.
const ZuApiScript& zuApiScriptNow();
