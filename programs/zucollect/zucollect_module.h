// The collector module as zucollect hosts it: loaded with dlopen, its four entry points
// looked up by name, unloaded when the object goes.
//
// zucollect links the framework libraries, not the module; the module finds them already
// loaded (same sonames), so that the module and the host share one configuration, one
// trail per thread and one host token. The object owns the library handle. One thread.
#pragma once

#include <cstdint>
#include <string>

#include <wchar.h>

// The module file's name, as installed beside the framework libraries.
inline constexpr const char* ZC_MODULE_FILE = "libzucollector.so.4";

class CollectorModule {
public:
    using InitFunction = std::int32_t (*)(const wchar_t*, wchar_t**);
    using InvokeFunction = std::int32_t (*)(const wchar_t*, wchar_t**);
    using TeardownFunction = std::int32_t (*)();
    using FreeFunction = std::int32_t (*)(wchar_t*);

    CollectorModule() = default;
    ~CollectorModule();
    CollectorModule(const CollectorModule&) = delete;
    CollectorModule& operator=(const CollectorModule&) = delete;

    // Loads the module at `path` and looks up its entry points. False with `error` naming
    // the path and dlerror()'s text when either fails.
    bool load(const std::string& path, std::string& error);

    InitFunction init = nullptr;
    InvokeFunction invoke = nullptr;
    TeardownFunction teardown = nullptr;
    FreeFunction release = nullptr;  // zu_collector_free

private:
    void* handle_ = nullptr;
};

// The directory, with a final '/', of the framework libraries this process loaded; empty
// when it cannot be told.
std::string zcFrameworkDirectory();

// The module that sits beside the framework libraries this process loaded: build/lib/ for
// a program in build/bin/, <prefix>/lib/zucollector/ for an installed one, the two places
// the program's run path names. Empty when the framework libraries' location cannot be
// told.
std::string zcDefaultModulePath();
