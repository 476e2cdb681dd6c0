// Test aids of libzuapi.so.4: the hooks through which tests, benchmarks and fuzzers script
// the framework for one thread and watch the creation of the default-parameter handler and
// the module registrations. Only the test build of the library has them (CMake target
// zuapi_testing: build/lib/testing/libzuapi.so.4, never installed); the shipped library
// has neither these functions nor the state behind them. A program that links the target
// finds the test build first and shares it with a module it loads, whose libzuapi.so.4 is
// then the one already loaded.
//
// Threads: any thread may call any function; a thread script belongs to the calling
// thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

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

// What the live answers of the calling thread's request in progress read so far, each
// input with how many times: "read PATH" (a file opened for reading), "list PATH", "stat
// PATH", "lstat PATH", "readlink PATH", "resolve PATH", "directory PATH" (a directory
// opened as a handle), and the values made from them, "make KEY" ("make processes", "make
// unit ssh.service", "make catalog", the package database). Empty without a request in
// progress, or before its first live call.
ZU_FRAMEWORK_API std::map<std::string, std::uint64_t> zuApiRequestLiveReads();
