// Self-protection: the host token, the configured token, and module registrations.
// Tokens are compared in constant time and never written anywhere.
#include "zu/zu_self_protection.h"

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu_api_request.h"
#include "zu_api_seams.h"

namespace {

constexpr std::size_t kHostTokenBytes = 16;  // 128 bits
constexpr const char* kRandomDevice = "/dev/urandom";
constexpr const wchar_t* kSecurityTokenSetting = L"security_token";
constexpr const wchar_t* kScriptRegister = L"register";
constexpr const wchar_t* kEntryRc = L"rc";
constexpr std::int32_t kRegistered = 0;

bool fillFromGetrandom(unsigned char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::getrandom(bytes + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool fillFromDevice(unsigned char* bytes, std::size_t count) {
    const int fd = ::open(kRandomDevice, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return done == count;
}

// The host token's characters. Trivially destructible, so that it is still there for a
// request that runs while the process exits and destroys its static objects.
struct HostToken {
    wchar_t chars[2 * kHostTokenBytes];
};

HostToken makeHostToken() {
    unsigned char bytes[kHostTokenBytes];
    if (!fillFromGetrandom(bytes, sizeof bytes) && !fillFromDevice(bytes, sizeof bytes)) {
        // A guessable token would be worse than none: refuse to make one.
        throw std::system_error(errno, std::generic_category(),
                                "no random bytes for the host token");
    }
    constexpr wchar_t kHex[] = L"0123456789abcdef";
    HostToken token;
    for (std::size_t i = 0; i < kHostTokenBytes; ++i) {
        token.chars[2 * i] = kHex[bytes[i] >> 4];
        token.chars[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
    return token;
}

// Made once per process, on first use (a failure to make it is tried again next time).
std::wstring_view theHostToken() {
    static const HostToken token = makeHostToken();
    return std::wstring_view(token.chars, std::size(token.chars));
}

// Compares in time that depends only on the presented token's length: every character is
// looked at, and a length difference only sets the result, so neither the position of the
// first difference nor the accepted token's content shows in the timing.
bool sameToken(std::wstring_view presented, std::wstring_view accepted) {
    std::uint32_t difference = static_cast<std::uint32_t>(presented.size() != accepted.size());
    const std::size_t acceptedSize = accepted.size();
    for (std::size_t index = 0; index < presented.size(); ++index) {
        difference |= static_cast<std::uint32_t>(presented[index]) ^
                      static_cast<std::uint32_t>(accepted[index % acceptedSize]);
    }
    return difference == 0;
}

}  // namespace

ZuSelfProtection::ZuSelfProtection() = default;

ZuSelfProtection::~ZuSelfProtection() = default;

std::int32_t ZuSelfProtection::registerModule(const std::wstring&) {
    zuApiStepBegins(ZuApiStep::registerModule);
    int rc = kRegistered;
    // A module registers at init, outside any request: the script as the file is now.
    const ZuApiScript& script = zuApiScriptNow();
    if (const ZuJson* entry = script.entry(kScriptRegister)) entry->get(kEntryRc, rc);
    return rc;
}

bool ZuSelfProtection::isRegistered(const std::wstring& token) const {
    if (token.empty()) return false;
    std::wstring configured;
    ZuConfigurations::instance()->getString(kSecurityTokenSetting, configured);
    bool accepted = sameToken(token, theHostToken());
    // Both comparisons always run, so the timing does not show which token matched.
    if (!configured.empty()) accepted = sameToken(token, configured) | accepted;
    return accepted;
}

std::wstring ZuSelfProtection::hostToken() {
    return std::wstring(theHostToken());
}
