// The module's entry points: initialisation and teardown, the request gate of
// zu_collector_invoke, and the release of response buffers.
//
// Module state is the initialised flag, the module lock and the self-protection object;
// nothing else survives a call, and nothing that a request reads is destroyed at exit. Init and teardown hold the lock for their whole run and so
// exclude each other; invoke and free take no lock and may run on any thread at any time,
// invoke reading the flag once at its entry.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <system_error>

#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu/zu_self_protection.h"
#include "zu_col_diagnose.h"
#include "zu_collector.h"
#include "zu_result_codes.h"
#include "zu_trail.h"

namespace {

constexpr const wchar_t* kSourceFile = L"zu_diagnostic.cpp";
constexpr const wchar_t* kModuleFile = L"libzucollector.so";
constexpr std::int32_t kDiagnosticMethod = 60005;

// Trail lines of the entry points.
constexpr std::int32_t kLineInitDone = 69;
constexpr std::int32_t kLineDispatchDone = 113;
constexpr std::int32_t kLineInitFailed = 163;
constexpr std::int32_t kLineNotInitialised = 173;
constexpr std::int32_t kLineTokenRefused = 181;

constexpr std::int32_t kNotInitialised = 0;
constexpr std::int32_t kInitialised = 1;

std::atomic<std::int32_t> initialisedFlag{kNotInitialised};

// Statically initialised, so that it can be taken before any constructor of the module ran.
pthread_mutex_t moduleLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// Built while the module loads and never destroyed: a request may still run on another
// thread while the process exits and destroys the module's static objects, and the object
// holds nothing that needs releasing. Its storage goes when the module is unloaded.
alignas(ZuSelfProtection) unsigned char selfProtectionStorage[sizeof(ZuSelfProtection)];
ZuSelfProtection& selfProtection = *new (selfProtectionStorage) ZuSelfProtection;

// Holds the module lock for one scope. A lock that cannot be taken raises std::system_error.
class ModuleLockHolder {
public:
    ModuleLockHolder() {
        const int rc = pthread_mutex_lock(&moduleLock);
        if (rc != 0) {
            throw std::system_error(rc, std::system_category(), "module lock");
        }
    }
    ~ModuleLockHolder() { pthread_mutex_unlock(&moduleLock); }
    ModuleLockHolder(const ModuleLockHolder&) = delete;
    ModuleLockHolder& operator=(const ModuleLockHolder&) = delete;
};

std::int32_t record(std::int32_t line, const wchar_t* codeText, std::int32_t code) {
    return zuRecordResult(line, kSourceFile, codeText, std::wstring(), code);
}

bool isInitialised() {
    return initialisedFlag.load(std::memory_order_seq_cst) == kInitialised;
}

// Registers the module on the first init after load or after a teardown; a repeated init
// while initialised registers nothing.
std::int32_t registerIfNeeded() {
    if (isInitialised()) {
        return ZU_RC_SUCCESS;
    }
    return selfProtection.registerModule(kModuleFile);
}

// Records the successful init and, when the trail agrees, marks the module initialised.
std::int32_t completeInit() {
    const std::int32_t rc = record(kLineInitDone, ZU_CODE_TEXT_RC, ZU_RC_SUCCESS);
    if (rc >= 0) {
        initialisedFlag.store(kInitialised, std::memory_order_seq_cst);
    }
    return rc;
}

std::wstring readSecurityToken(const ZuJson& request) {
    std::wstring token;
    request.get(L"security_token", token);
    return token;
}

// Runs the requested method into `output`: only method 60005 is served, and a report that
// it produced is wrapped as {"result": report}.
std::int32_t dispatch(const ZuJson& request, ZuJson& output) {
    ZuJson input;
    request.get(L"input", input);
    int method = 0;
    input.get(L"method", method);
    std::int32_t rc = ZU_RC_UNSUPPORTED_METHOD;
    if (method == kDiagnosticMethod) {
        rc = collectDiagnostics(input, output);
        if (rc >= 0) {
            ZuJson wrapped;
            wrapped.put(L"result", std::move(output));
            output = std::move(wrapped);
        }
    }
    return rc;
}

// Serialises the response into a buffer that the caller owns; no value, no buffer.
void storeResponse(const ZuJson& output, wchar_t** out) {
    if (output.isType(JSON_NULL_TYPE)) {
        return;
    }
    ZuConfigurations::instance()->toBuffer(output, out, 0);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t zu_collector_init(const wchar_t* text,
                                                                  wchar_t** out) {
    if (out == nullptr) {
        return ZU_RC_INVALID_ARGUMENT;
    }
    ModuleLockHolder lock;
    *out = nullptr;
    ZuJson initDocument;
    std::int32_t rc = ZuJsonFactory::create(text, initDocument);
    if (rc < 0) {
        return rc;
    }
    rc = registerIfNeeded();
    if (rc >= 0) {
        rc = completeInit();
    }
    if (rc < 0) {
        record(kLineInitFailed, ZU_CODE_TEXT_RC, rc);
    }
    return rc;
}

__attribute__((visibility("default"))) int32_t zu_collector_invoke(const wchar_t* text,
                                                                    wchar_t** out) {
    if (out == nullptr) {
        return ZU_RC_INVALID_ARGUMENT;
    }
    if (!isInitialised()) {
        return record(kLineNotInitialised, ZU_CODE_TEXT_NOT_INITIALISED, ZU_RC_NOT_INITIALISED);
    }
    ZuJson request;
    ZuJsonFactory::create(text, request);  // a text that does not parse is judged by its empty token
    if (!selfProtection.isRegistered(readSecurityToken(request))) {
        return record(kLineTokenRefused, ZU_CODE_TEXT_TOKEN_REFUSED, ZU_RC_TOKEN_REFUSED);
    }
    ZuJson output;
    std::int32_t rc = dispatch(request, output);
    rc = record(kLineDispatchDone, ZU_CODE_TEXT_RC, rc);
    storeResponse(output, out);
    return rc;
}

__attribute__((visibility("default"))) int32_t zu_collector_teardown(void) {
    ModuleLockHolder lock;
    if (!isInitialised()) {
        return ZU_RC_NOT_INITIALISED;
    }
    initialisedFlag.store(kNotInitialised, std::memory_order_seq_cst);
    return ZU_RC_SUCCESS;
}

__attribute__((visibility("default"))) int32_t zu_collector_free(wchar_t* buffer) {
    delete[] buffer;
    return ZU_RC_SUCCESS;
}

}  // extern "C"
