/*
 * Opens the collector module and resolves its entry points into function pointers, which stay
 * usable only while the owning object lives. The default path is derived separately, from where
 * the dynamic linker found the framework library. Failures come back as false with a message, or
 * as an empty string for paths.
 */
#include "zucollect_module.h"

#include <dlfcn.h>
#include <link.h>

namespace {

// A framework library that every host links; the module is installed in its directory.
constexpr const char* kFrameworkLibrary = "libzuapi.so.4";

std::string dlerrorText() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

template <typename Function>
bool lookUp(void* handle, const char* name, Function& function, std::string& error,
            const std::string& path) {
    // Clears any older error, so that the text read after a failed dlsym belongs to this lookup.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        error = "cannot use module " + path + ": " + dlerrorText();
        return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
}

}  // namespace

CollectorModule::~CollectorModule() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

bool CollectorModule::load(const std::string& path, std::string& error) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error = "cannot load module " + path + ": " + dlerrorText();
        return false;
    }
    // Stops at the first missing symbol; the handle stays open until the destructor closes it.
    return lookUp(handle_, "zu_collector_init", init, error, path) &&
           lookUp(handle_, "zu_collector_invoke", invoke, error, path) &&
           lookUp(handle_, "zu_collector_teardown", teardown, error, path) &&
           lookUp(handle_, "zu_collector_free", release, error, path);
}

std::string zcFrameworkDirectory() {
    // RTLD_NOLOAD hands out the already loaded library without loading anything.
    void* framework = dlopen(kFrameworkLibrary, RTLD_LAZY | RTLD_NOLOAD);
    if (framework == nullptr) {
        return std::string();
    }
    link_map* map = nullptr;
    std::string directory;
    if (dlinfo(framework, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
        const std::string file = map->l_name;
        const std::size_t slash = file.rfind('/');
        if (slash != std::string::npos) {
            // Keeps the slash: "/opt/lib/libzuapi.so.4" gives "/opt/lib/".
            directory = file.substr(0, slash + 1);
        }
    }
    // Gives back the reference that RTLD_NOLOAD still took; the directory is already copied out of
    // the link map.
    dlclose(framework);
    return directory;
}

std::string zcDefaultModulePath() {
    const std::string directory = zcFrameworkDirectory();
    // A bare file name would make dlopen search the library paths.
    return directory.empty() ? std::string() : directory + ZC_MODULE_FILE;
}
