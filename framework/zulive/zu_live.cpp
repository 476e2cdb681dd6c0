// The live answers: each method id goes to its reader, all of them reading below the root
// that the setting "system_root" names.
#include "zu_live.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_identity.h"
#include "zu_live_os.h"
#include "zu_live_products.h"
#include "zu_live_root.h"
#include "zu_live_snapshot.h"
#include "zu_live_user.h"
#include "zu_live_virt.h"

namespace {

constexpr const wchar_t* kConfigKey = L"config";
constexpr const wchar_t* kMethodKey = L"method";

// Why the root cannot be read below at all; "" when it can. Every method is refused then,
// rather than each answering as if the system had none of its files.
std::string readRootFault(const zu_live::SystemRoot& root) {
    const std::string named = "\"system_root\" " + root.root();
    const int directory = root.openDirectory("/");
    if (directory < 0) {
        if (errno == ENOENT) return named + " does not exist";
        if (errno == ENOTDIR) return named + " is not a directory";
        return named + " cannot be read: " + std::strerror(errno);
    }
    const bool readable = faccessat(directory, ".", R_OK | X_OK, 0) == 0;
    const int fault = errno;
    close(directory);
    return readable ? std::string() : named + " cannot be read: " + std::strerror(fault);
}

std::string rootFault(const zu_live::SystemRoot& root) {
    if (root.isHostRoot()) return std::string();
    return *root.remembered<std::string>("root", [&root]() { return std::make_shared<const std::string>(readRootFault(root)); });
}

}  // namespace

std::int32_t zuLiveSetup(const ZuJson& setup, ZuJson& response) {
    const ZuJson config = setup.get(kConfigKey);
    if (!config.isType(JSON_OBJECT_TYPE)) {
        return zu_live::answerError(response, ZU_API_E_REQUEST, "the setup has no object \"config\"");
    }
    // The answer is the configuration the API now runs with; the module keeps it as the
    // report's "config".
    response = config;
    return zu_live::kAnswered;
}

std::int32_t zuLiveInvoke(const ZuJson& input, ZuJson& response, const zu_live::RequestSnapshot* snapshot) {
    using namespace zu_live;
    int id = 0;
    if (input.get(kMethodKey, id) != ZU_JSON_OK) {
        return answerError(response, ZU_API_E_REQUEST, "the request has no integer \"method\"");
    }
    // A call of no request takes the files as they are when it starts.
    const SystemRoot root = snapshot != nullptr ? snapshot->root() : SystemRoot::fromSettings().remembering();
    if (const std::string fault = rootFault(root); !fault.empty()) return answerError(response, ZU_API_E_ROOT, fault);
    switch (id) {
    case method::kDetectProducts: return answerDetection(root, input, response);
    case method::kOperatingSystem: return answerOperatingSystem(root, response);
    case method::kDeviceIdentity: return answerDeviceIdentity(root, response);
    case method::kUser: return answerUser(root, response);
    case method::kVirtualization: return answerVirtualization(root, response);
    default: break;
    }
    if (isProductMethod(id)) return answerProductMethod(root, id, input, response);
    return answerError(response, ZU_API_E_UNANSWERED, "no live answer for method " + std::to_string(id));
}
