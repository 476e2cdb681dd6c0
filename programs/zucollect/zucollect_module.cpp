#include "zucollect_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zucollect_json_file.h"
#include "zucollect_signature.h"
#include "zusign_file.h"

namespace {

// A framework library that every host links; the module is installed in its directory.
constexpr const char* kFrameworkLibrary = "libzuapi.so.4";

constexpr const char* kProcessDescriptors = "/proc/self/fd/";
// The trusted keys' directory in the package's data directory.
constexpr const char* kKeysDirectory = "keys/";
constexpr unsigned kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The directory as it stands, with a final '/': the loader names the libraries by the run
// path it found them through (bin/../lib/zucollector), which reads worse in messages.
std::string resolvedDirectory(const std::string& directory) {
    char* resolved = ::realpath(directory.c_str(), nullptr);
    std::string result = resolved != nullptr ? std::string(resolved) : directory;
    std::free(resolved);
    if (result.empty() || result.back() != '/') result += '/';
    return result;
}

std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The module file, opened once (without blocking, so that a FIFO cannot hold zucollect)
// and read whole from that descriptor, which stays open.
bool readModule(const std::string& path, Descriptor& file, std::string& bytes, struct stat& info,
                std::string& fault) {
    file.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        fault = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        fault = "not a regular file";
        return false;
    }
    return zcReadUpTo(file.get(), ZS_MAX_FILE_BYTES, bytes, fault);
}

bool writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The checked bytes in a memory file sealed against every change: what is loaded from it
// is what was checked, whoever may write the module file meanwhile. -1 with `fault` where
// the kernel or a sandbox offers no such file.
int sealedCopy(const std::string& bytes, const std::string& name, std::string& fault) {
    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        fault = std::string("memfd_create: ") + std::strerror(errno);
        return -1;
    }
    if (!writeAll(fd, bytes) || ::fcntl(fd, F_ADD_SEALS, kAllSeals) != 0) {
        fault = std::string("sealing: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the module may be loaded as its signing block stands: where a signature is
// required, only a valid one; otherwise any, with a `note` for a block that does not check
// out.
bool admitted(const ZcSignature& signature, const ZcModuleTrust& trust, const std::string& path,
              std::string& note, std::string& error) {
    if (signature.state == ZcSignatureState::valid) return true;
    if (trust.required) {
        error = "module " + path + " refused: " + signature.reason + ", and " + trust.requiredBy +
                " asks for a valid signature";
        return false;
    }
    if (signature.state == ZcSignatureState::invalid) {
        note = "module " + path + ": " + signature.reason + "; loaded, since no signature is required";
    }
    return true;
}

// The sealed copy of the checked bytes into `copy`. Where none can be made, `copy` stays
// empty and the file's own descriptor is loaded instead: then, where a signature is
// required, only if nobody but root or this user may write the file, so that it stays as
// it was checked.
bool loadableCopy(const std::string& bytes, const struct stat& info, const ZcModuleTrust& trust,
                  const std::string& path, Descriptor& copy, std::string& error) {
    std::string fault;
    copy.reset(sealedCopy(bytes, fileName(path), fault));
    if (copy.get() >= 0 || !trust.required) return true;
    const std::string unsafe = zcUntrustedReason(info);
    if (unsafe.empty()) return true;
    error = "module " + path + " refused: its checked bytes cannot be sealed (" + fault +
            ") and the file cannot be trusted to stay as checked: " + unsafe;
    return false;
}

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

bool CollectorModule::load(const std::string& path, const ZcModuleTrust& trust, std::string& note,
                           std::string& error) {
    Descriptor file;
    std::string bytes;
    struct stat info {};
    std::string fault;
    if (!readModule(path, file, bytes, info, fault)) {
        error = "cannot load module " + path + ": " + fault;
        return false;
    }
    if (!admitted(zcCheckSignature(bytes, trust.keysDirectory), trust, path, note, error)) {
        return false;
    }
    Descriptor copy;
    if (!loadableCopy(bytes, info, trust, path, copy, error)) {
        return false;
    }
    const std::string loaded =
        kProcessDescriptors + std::to_string(copy.get() >= 0 ? copy.get() : file.get());
    handle_ = dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // The loader names the descriptor's path; the person asked for the module's.
        std::string reason = dlerrorText();
        if (reason.rfind(loaded + ": ", 0) == 0) reason.erase(0, loaded.size() + 2);
        error = "cannot load module " + path + ": " + reason;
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

std::string zcDataDirectory(const std::string& frameworkDirectory) {
    if (frameworkDirectory.empty()) {
        return std::string();
    }
    std::string directory = frameworkDirectory;
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    const std::string name = directory.substr(directory.rfind('/') + 1);
    const char* relative =
        name == ZC_INSTALLED_LIBDIR_NAME ? ZC_INSTALLED_DATA_FROM_LIBDIR : ZC_BUILD_DATA_FROM_LIBDIR;
    return resolvedDirectory(directory + "/" + relative);
}

std::string zcDefaultKeysDirectory() {
    const std::string directory = zcDataDirectory(zcFrameworkDirectory());
    return directory.empty() ? std::string() : directory + kKeysDirectory;
}

std::string zcDefaultModulePath() {
    const std::string directory = zcFrameworkDirectory();
    return directory.empty() ? std::string() : resolvedDirectory(directory) + ZC_MODULE_FILE;
}
