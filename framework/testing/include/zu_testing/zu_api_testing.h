// Test aids of libzuapi.so.4: the hooks through which tests, benchmarks and fuzzers script
// the framework for one thread and watch the creation of the default-parameter handler and
// the module registrations. The library exports them; no public header of the framework
// declares them, and only programs that link the CMake target zuapi_testing see this one.
//
// Threads: any thread may call any function; a thread script belongs to the calling
// thread only.
#pragma once

#include <cstdint>

#include "zu/zu_export.h"
#include "zu/zu_json.h"

// A script for the calling thread only, taking precedence over the setting "api_script"
// (for programs that run differently scripted requests at once), and its removal.
ZU_FRAMEWORK_API void zuApiSetThreadScript(const ZuJson& script);
ZU_FRAMEWORK_API void zuApiClearThreadScript();

// The next DiagnoseParamHandler construction or init() (as armed) throws, once; `none`
// disarms.
enum class ZuParamHandlerFailure { none, construct, init };
ZU_FRAMEWORK_API void zuParamHandlerFailNext(ZuParamHandlerFailure failure);
// How many DiagnoseParamHandler objects were constructed, and how many init() calls
// succeeded, in this process.
ZU_FRAMEWORK_API int zuParamHandlerConstructedCount();
ZU_FRAMEWORK_API int zuParamHandlerInitialisedCount();

// How many times ZuSelfProtection::registerModule was called in this process.
ZU_FRAMEWORK_API std::uint64_t zuSelfProtectionRegistrationCount();
