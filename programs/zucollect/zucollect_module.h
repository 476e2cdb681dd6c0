// The collector module as zucollect hosts it: its file read once and its signing block
// checked (zucollect_signature.h), the very bytes checked loaded with dlopen from a sealed
// memory file, its four entry points looked up by name, unloaded when the object goes.
//
// zucollect links the framework libraries, not the module; the module finds them already
// loaded (same sonames), so that the module and the host share one configuration, one
// trail per thread and one host token. The object owns the library handle. One thread.
#pragma once

#include <cstdint>
#include <string>

#include <wchar.h>

// What the module's signing block must show before the module is loaded.
struct ZcModuleTrust {
    std::string keysDirectory;    // the trusted public keys ("module_keys")
    bool required = false;        // only a module signed by one of them is loaded
    std::string requiredBy;       // what asks for it, for the refusal
};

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

    // Reads the module at `path`, checks its signing block against `trust`, loads the bytes
    // it checked and looks up the entry points. False with `error` naming the path and the
    // fault (the block's, or dlerror()'s text) when any step fails; a module whose
    // signature is required and not valid is not loaded at all. `note` says why a block
    // did not check out where no signature is required (empty otherwise).
    bool load(const std::string& path, const ZcModuleTrust& trust, std::string& note,
              std::string& error);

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

// The package's data directory (the catalog's, the trusted keys'), with a final '/', as
// seen from that library directory: an installed lib/zucollector has the installed
// share/zucollector beside it, the build tree's lib/ the build tree's share/zucollector.
// Empty when `frameworkDirectory` is.
std::string zcDataDirectory(const std::string& frameworkDirectory);

// The package's trusted keys: the data directory's keys/, with a final '/'; empty when
// the framework libraries' location cannot be told.
std::string zcDefaultKeysDirectory();

// The module that sits beside the framework libraries this process loaded: build/lib/ for
// a program in build/bin/, <prefix>/lib/zucollector/ for an installed one, the two places
// the program's run path names. Empty when the framework libraries' location cannot be
// told.
std::string zcDefaultModulePath();
