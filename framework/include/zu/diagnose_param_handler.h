// DiagnoseParamHandler: the default parameters of the framework's methods, and the
// host's Singleton members through which modules share one handler per process.
//
// A module creates the handler itself, by double-checked creation: an acquire load of
// Singleton<DiagnoseParamHandler>::m_instance, and when it is null, under m_CS, a second
// load, `new DiagnoseParamHandler`, `init()`, the result stored in m_initResult, and a
// release store of the address. The handler is never destroyed.
//
// getParams(method, signature) gives the defaults of a method for a product signature:
// the first "defaults" entry of the current API script whose "method" matches and whose
// "signature" matches when the entry gives one, else the built-in table (README).
//
// Threads: getParams may be called from any thread at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "zu/zu_export.h"
#include "zu/zu_json.h"

class ZU_FRAMEWORK_API DiagnoseParamHandler {
public:
    DiagnoseParamHandler();
    virtual ~DiagnoseParamHandler();

    std::int32_t init();
    ZuJson getParams(const std::int32_t& method, const std::int32_t& signature);

    std::int32_t m_initResult = 0;  // receives init()'s result
};

template <typename T>
struct Singleton {
    static std::atomic<T*> m_instance;
    static std::mutex m_CS;
};

template <>
ZU_FRAMEWORK_API std::atomic<DiagnoseParamHandler*> Singleton<DiagnoseParamHandler>::m_instance;
template <>
ZU_FRAMEWORK_API std::mutex Singleton<DiagnoseParamHandler>::m_CS;
