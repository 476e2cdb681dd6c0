// The process's configuration: one settings object, replaced whole on every change so
// that a reader works on a consistent snapshot without holding the lock.
#include "zu/zu_configurations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "zu_settings_file.h"
#include "zu_thread_slot.h"
#include "zu_text_file.h"
#include "zu_text_utf8.h"
#include "zu_trusted_path.h"

static_assert(std::string_view(ZU_CONFIG_STRICT_MODES) == zu_text::kStrictModesVariable,
              "the framework's libraries and its hosts name one variable");

namespace {

constexpr const char* kConfigEnvironment = "ZU_CONFIG";
constexpr const wchar_t* kPrettyPrintKey = L"enable_pretty_print";
constexpr const wchar_t* kSecurityTokenKey = L"security_token";
constexpr const wchar_t* kSystemRootKey = L"system_root";
constexpr const wchar_t* kDefaultSystemRoot = L"/";

constexpr std::int32_t kOk = 0;

using Snapshot = std::shared_ptr<const ZuJson>;

ZuJson builtInDefaults() {
    return ZuJson(ZuJson::ObjectConstructor{{kPrettyPrintKey, ZuJson(false)},
                                            {kSystemRootKey, ZuJson(kDefaultSystemRoot)}});
}

// What one reading of the settings file gave: the settings, and the code and fault of a
// file that was not used. The fault never shows the file's content, since it may hold a
// secret.
struct LoadResult {
    ZuJson settings;
    std::int32_t code = kOk;
    std::wstring fault;

    void refuse(std::int32_t refusal, const std::string& why) {
        code = refusal;
        fault = zu_text::utf8ToWideReplacing(why);
    }
};

LoadResult loadSettings() {
    LoadResult result;
    result.settings = builtInDefaults();
    const char* path = std::getenv(kConfigEnvironment);
    if (path == nullptr) return result;

    std::string content;
    std::string fault;
    struct stat info {};
    const zu_text::SettingsRead read = zu_text::readSettingsFile(path, content, info, fault);
    if (read == zu_text::SettingsRead::kUntrustedWay) {
        result.refuse(ZU_CONFIG_E_UNSAFE, "is not safe: " + fault);
        return result;
    }
    if (read != zu_text::SettingsRead::kRead) {
        result.refuse(ZU_CONFIG_E_UNREADABLE, "cannot be read: " + fault);
        return result;
    }
    const std::string unsafe = zu_text::unsafeSettingsFile(info, false);
    if (!unsafe.empty()) {
        result.refuse(ZU_CONFIG_E_UNSAFE, "is not safe: " + unsafe);
        return result;
    }
    ZuJson parsed;
    const int parseCode = ZuJsonFactory::createFromUtf8(content, parsed);
    if (parseCode != ZU_JSON_OK) {
        result.refuse(parseCode, "is not valid UTF-8 JSON (code " + std::to_string(parseCode) + ")");
        return result;
    }
    if (!parsed.isType(JSON_OBJECT_TYPE)) {
        result.refuse(ZU_CONFIG_E_NOT_OBJECT, "is not a JSON object");
        return result;
    }
    const std::string exposed = zu_text::unsafeSettingsFile(info, parsed.contains(kSecurityTokenKey));
    if (!exposed.empty()) {
        result.refuse(ZU_CONFIG_E_UNSAFE, "is not safe: " + exposed);
        return result;
    }
    parsed += result.settings;  // the file's settings win; defaults fill what it lacks
    result.settings = std::move(parsed);
    return result;
}

ZuJson withoutMember(const ZuJson& object, const std::wstring& key) {
    ZuJson copy = ZuJson::emptyObject();
    for (const std::wstring& name : object.keys()) {
        if (name != key) copy.put(name.c_str(), object.get(name.c_str()));
    }
    return copy;
}

}  // namespace

struct __attribute__((visibility("hidden"))) ZuConfigurations::State {
    std::mutex mutex;        // guards the pointer to the current snapshot
    std::mutex writeMutex;   // serialises changes, so that none is lost to another
    Snapshot settings;
    // The code and fault of the last reading of the file; guarded by writeMutex.
    std::int32_t loadCode = kOk;
    std::wstring loadFault;
    // Counts the replacements, so that a thread can tell without the lock whether the
    // snapshot it holds is still the current one.
    std::atomic<std::uint64_t> generation{0};

    // The current snapshot, as the calling thread's own reference: reading settings takes
    // no lock and touches no shared counter while they do not change. Valid until the
    // thread's next call.
    const Snapshot& snapshot() {
        struct Held {
            const State* owner = nullptr;
            std::uint64_t generation = 0;
            Snapshot settings;
        };
        static zu_text::ThreadSlot<Held> heldByThread;
        Held& held = heldByThread.get();
        const std::uint64_t current = generation.load(std::memory_order_acquire);
        if (held.owner != this || held.generation != current) {
            std::lock_guard<std::mutex> lock(mutex);
            held.owner = this;
            held.generation = generation.load(std::memory_order_relaxed);
            held.settings = settings;
        }
        return held.settings;
    }
    void replace(ZuJson next) {
        auto fresh = std::make_shared<const ZuJson>(std::move(next));
        std::lock_guard<std::mutex> lock(mutex);
        settings = std::move(fresh);
        generation.fetch_add(1, std::memory_order_release);
    }
};

ZuConfigurations* ZuConfigurations::instance() {
    // Never destroyed: modules and threads may read settings while the process exits.
    static ZuConfigurations* const configurations = new ZuConfigurations();
    return configurations;
}

// The state is held until the settings are read: a constructor that throws runs no
// destructor.
ZuConfigurations::ZuConfigurations() {
    std::unique_ptr<State> state(new State);
    LoadResult loaded = loadSettings();
    state->loadCode = loaded.code;
    state->loadFault = std::move(loaded.fault);
    state->replace(std::move(loaded.settings));
    state_ = state.release();
}

ZuConfigurations::~ZuConfigurations() {
    delete state_;
}

ZuJson ZuConfigurations::getConfigJson(std::int32_t) {
    return withoutMember(*state_->snapshot(), kSecurityTokenKey);
}

std::int32_t ZuConfigurations::getBool(const wchar_t* key, bool& value) {
    if (key == nullptr) return ZU_JSON_E_ARGUMENT;
    return state_->snapshot()->get(key, value);
}

std::int32_t ZuConfigurations::toBuffer(const ZuJson& document, wchar_t** buffer, std::int32_t) {
    if (buffer == nullptr) return ZU_JSON_E_ARGUMENT;
    bool pretty = false;
    state_->snapshot()->get(kPrettyPrintKey, pretty);
    *buffer = document.toTextBuffer(pretty);
    return kOk;
}

std::int32_t ZuConfigurations::getString(const wchar_t* key, std::wstring& value) {
    if (key == nullptr) return ZU_JSON_E_ARGUMENT;
    return state_->snapshot()->get(key, value);
}

ZuJson ZuConfigurations::getValue(const wchar_t* key) {
    if (key == nullptr) return ZuJson();
    return state_->snapshot()->get(key);
}

std::int32_t ZuConfigurations::setValue(const wchar_t* key, const ZuJson& value) {
    if (key == nullptr) return ZU_JSON_E_ARGUMENT;
    std::lock_guard<std::mutex> lock(state_->writeMutex);
    const Snapshot current = state_->snapshot();  // a copy: replace() below changes it
    ZuJson next = value.isType(JSON_NULL_TYPE) ? withoutMember(*current, key) : *current;
    std::int32_t code = kOk;
    if (!value.isType(JSON_NULL_TYPE)) code = next.put(key, value);
    if (code == kOk) state_->replace(std::move(next));
    return code;
}

std::uint64_t ZuConfigurations::generation() const {
    return state_->generation.load(std::memory_order_acquire);
}

std::int32_t ZuConfigurations::reload() {
    std::lock_guard<std::mutex> lock(state_->writeMutex);
    LoadResult loaded = loadSettings();
    state_->loadCode = loaded.code;
    state_->loadFault = std::move(loaded.fault);
    state_->replace(std::move(loaded.settings));
    return loaded.code;
}

bool ZuConfigurations::usableLog(const wchar_t* key, std::wstring& fault) {
    std::wstring path;
    std::string narrowPath;
    fault.clear();
    if (key == nullptr || getString(key, path) != ZU_JSON_OK || path.empty()) return true;
    if (!zu_text::toUtf8(path, narrowPath)) {
        fault = L"its name is not valid text";
        return false;
    }
    fault = zu_text::utf8ToWideReplacing(zu_text::unusableLog(narrowPath));
    return fault.empty();
}

std::int32_t ZuConfigurations::loadFault(std::wstring& fault) const {
    std::lock_guard<std::mutex> lock(state_->writeMutex);
    fault = state_->loadFault;
    return state_->loadCode;
}
