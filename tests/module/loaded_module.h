// The module file loaded with dlopen, as a host loads it, and its four entry points.
//
// A LoadedModule loads libzucollector.so.4 from the build's lib/ directory when it is
// built and unloads it when it is destroyed, checking that the module really went away, so
// that the next one starts from the module's load-time state. It belongs to the test that
// made it; its entry points may be called from any thread while it lives.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zu/zu_json.h"
#include "zu/zu_self_protection.h"

namespace zutest {

// A request text: {"security_token": token, "input": input}, input given as JSON text.
inline std::wstring requestText(const std::wstring& token, const std::wstring& input) {
    return L"{\"security_token\": \"" + token + L"\", \"input\": " + input + L"}";
}

// A request carrying the host's token, which the module accepts.
inline std::wstring hostRequest(const std::wstring& input) {
    return requestText(ZuSelfProtection::hostToken(), input);
}

using InitFunction = std::int32_t (*)(const wchar_t*, wchar_t**);
using InvokeFunction = std::int32_t (*)(const wchar_t*, wchar_t**);
using TeardownFunction = std::int32_t (*)();
using FreeFunction = std::int32_t (*)(wchar_t*);

// What a caller leaves at `out` to see whether the module wrote there.
inline wchar_t* sentinel() {
    static wchar_t text[] = L"untouched";
    return text;
}

// One invoke as a host sees it: the code, whether a buffer was stored at `out`, and the
// buffer's document (the empty value when none was stored or it does not parse).
struct Response {
    std::int32_t rc = 0;
    bool stored = false;
    bool parses = false;
    ZuJson document;
};

class LoadedModule {
public:
    inline static const std::string kPath = std::string(ZU_TEST_LIB_DIR) + "/libzucollector.so.4";

    LoadedModule() : handle_(dlopen(kPath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            ADD_FAILURE() << dlerror();
            return;
        }
        init = symbol<InitFunction>("zu_collector_init");
        invoke = symbol<InvokeFunction>("zu_collector_invoke");
        teardown = symbol<TeardownFunction>("zu_collector_teardown");
        release = symbol<FreeFunction>("zu_collector_free");
    }

    ~LoadedModule() {
        if (handle_ == nullptr) {
            return;
        }
        EXPECT_EQ(dlclose(handle_), 0);
        void* still = dlopen(kPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << "the module stayed loaded";
        if (still != nullptr) {
            dlclose(still);
        }
    }

    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool loaded() const { return release != nullptr; }

    // Invokes with `text` (null passes a null text) and hands the stored buffer back to
    // the module.
    Response call(const wchar_t* text) const {
        Response response;
        wchar_t* out = sentinel();
        response.rc = invoke(text, &out);
        response.stored = out != sentinel();
        if (response.stored && out != nullptr) {
            response.parses = ZuJsonFactory::create(out, response.document) == ZU_JSON_OK;
            EXPECT_EQ(release(out), 0);
        }
        return response;
    }
    Response call(const std::wstring& text) const { return call(text.c_str()); }

    InitFunction init = nullptr;
    InvokeFunction invoke = nullptr;
    TeardownFunction teardown = nullptr;
    FreeFunction release = nullptr;

private:
    template <typename F>
    F symbol(const char* name) {
        void* address = dlsym(handle_, name);
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<F>(address);
    }

    void* handle_;
};

}  // namespace zutest
