#include "zucollect_module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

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
    return lookUp(handle_, "zu_collector_init", init, error, path) &&
           lookUp(handle_, "zu_collector_invoke", invoke, error, path) &&
           lookUp(handle_, "zu_collector_teardown", teardown, error, path) &&
           lookUp(handle_, "zu_collector_free", release, error, path);
}

std::string zcFrameworkDirectory() {
    // The loaded objects are walked rather than the library opened again (dlopen with
    // RTLD_NOLOAD), which allocates: an allocation failure there would read as a framework
    // that is not loaded. Nothing is allocated while the walk runs.
    const char* loaded = nullptr;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            const char* slash = std::strrchr(info->dlpi_name, '/');
            if (slash == nullptr || std::strcmp(slash + 1, kFrameworkLibrary) != 0) {
                return 0;
            }
            *static_cast<const char**>(found) = info->dlpi_name;
            return 1;
        },
        &loaded);
    if (loaded == nullptr) {
        return std::string();
    }
    const std::string file = loaded;
    return file.substr(0, file.rfind('/') + 1);
}

std::string zcDefaultModulePath() {
    const std::string directory = zcFrameworkDirectory();
    return directory.empty() ? std::string() : directory + ZC_MODULE_FILE;
}
