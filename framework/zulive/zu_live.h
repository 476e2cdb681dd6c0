// Live answers of the framework API: the facts of the machine the framework runs on.
//
// Used by the framework API when no script is in effect. Every reader takes the
// file-system root from the setting "system_root" (default "/"), so that tests can point
// it at a fixture tree. Each function fills `response` with {"result": {...}} and returns
// a non-negative code, or returns a negative code with an error document
// {"error": {"code": N, "message": "..."}} saying what could not be read.
//
// Threads: both functions may run on any number of threads at once.
#pragma once

#include <cstdint>

#include "zu/zu_json.h"

namespace zu_live {
class RequestSnapshot;
}

// The setup call: `setup` is the parsed setup text; the answer is its "config" object,
// the configuration the API runs with from then on.
std::int32_t zuLiveSetup(const ZuJson& setup, ZuJson& response);
// One method: `input` is the envelope's "input" object ({"method": id, ...}). A call of a
// request reads through the request's snapshot (zu_live_snapshot.h); a call of no request
// (null) reads the files as they are now, each once within the call.
std::int32_t zuLiveInvoke(const ZuJson& input, ZuJson& response, const zu_live::RequestSnapshot* snapshot = nullptr);
