#include "zu_api_script.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zu/zu_configurations.h"
#include "zu_text_file.h"
#include "zu_text_utf8.h"
#include "zu_thread_slot.h"

namespace {

constexpr const wchar_t* kScriptSetting = L"api_script";
constexpr const wchar_t* kEntryMethod = L"method";
constexpr const wchar_t* kEntrySignature = L"signature";
constexpr const wchar_t* kScriptMethods = L"methods";
constexpr const wchar_t* kScriptDefaults = L"defaults";

// What identifies one version of the script file.
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};

    bool operator==(const FileVersion& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

std::wstring widen(const std::string& message) { return zu_text::utf8ToWideReplacing(message); }

ZuApiScript faulty(const std::wstring& path, const std::wstring& reason) {
    ZuApiScript script;
    script.state = ZuApiScript::State::faulty;
    script.fault = L"the API script " + path + L" cannot be read: " + reason;
    return script;
}

ZuApiScript ready(ZuJson document) {
    ZuApiScript script;
    script.state = ZuApiScript::State::ready;
    script.data = std::make_shared<const ZuScriptData>(std::move(document));
    return script;
}

// A content fault comes back as a script too, so the cache stores it like a good one and a broken
// file is not parsed again until its version changes.
ZuApiScript parseScript(const std::wstring& path, const std::string& content) {
    ZuJson document;
    const int code = ZuJsonFactory::createFromUtf8(content, document);
    if (code != ZU_JSON_OK) {
        return faulty(path, L"it is not valid UTF-8 JSON (code " + std::to_wstring(code) + L")");
    }
    if (!document.isType(JSON_OBJECT_TYPE)) return faulty(path, L"it is not a JSON object");
    return ready(std::move(document));
}

FileVersion versionOf(const struct stat& status) {
    FileVersion version;
    version.device = status.st_dev;
    version.inode = status.st_ino;
    version.size = status.st_size;
    version.modified = status.st_mtim;
    return version;
}

// The script read from the file named by "api_script", kept while its version holds.
// Each thread keeps the script it last got with the version it was read from, so that an
// unchanged file costs one stat() and no lock; a changed one is read (open, fstat, read)
// once, under the lock, for every thread.
class FileScriptCache {
public:
    ZuApiScript get(const std::wstring& path) {
        std::string narrowPath;
        if (!zu_text::toUtf8(path, narrowPath)) return faulty(path, L"its name is not valid text");
        static zu_text::ThreadSlot<Seen> seenByThread;
        Seen& seen = seenByThread.get();
        struct stat status {};
        if (seen.cached && seen.path == path && ::stat(narrowPath.c_str(), &status) == 0 &&
            seen.version == versionOf(status)) {
            return seen.script;
        }
        const int fd = ::open(narrowPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return faulty(path, widen(std::strerror(errno)));
        ZuApiScript script = fromOpenFile(path, fd, seen);
        ::close(fd);
        return script;
    }

private:
    // What one thread last got from the cache.
    struct Seen {
        bool cached = false;
        std::wstring path;
        FileVersion version;
        ZuApiScript script;
    };

    ZuApiScript fromOpenFile(const std::wstring& path, int fd, Seen& seen) {
        struct stat status {};
        if (::fstat(fd, &status) != 0) return faulty(path, widen(std::strerror(errno)));
        // The version is taken before the content is read. If the file changes in between, the
        // older version is stored with the newer content, so the next call sees a difference and
        // reads again instead of keeping old content under a new version.
        const FileVersion version = versionOf(status);

        std::lock_guard<std::mutex> lock(mutex_);
        // One file is kept at a time. A thread that waited for the lock while another read the
        // same version finds it here and skips the read.
        if (!cached_ || path_ != path || !(version_ == version)) {
            std::string content;
            std::string fault;
            // A failed read returns before any member changes, so the last parsed script and its
            // version stay paired and the failure itself is not cached.
            if (!zu_text::readOpenFile(fd, content, fault)) return faulty(path, widen(fault));
            script_ = parseScript(path, content);
            path_ = path;
            version_ = version;
            cached_ = true;
        }
        seen.cached = true;
        seen.path = path;
        seen.version = version;
        seen.script = script_;
        return script_;
    }

    std::mutex mutex_;
    bool cached_ = false;
    std::wstring path_;
    FileVersion version_;
    ZuApiScript script_;
};

FileScriptCache& fileScripts() {
    // Never destroyed: API calls may come while the process exits.
    static FileScriptCache* const cache = new FileScriptCache;
    return *cache;
}

}  // namespace

ZuScriptEntryIndex::ZuScriptEntryIndex(const ZuJson& entries) {
    if (!entries.isType(JSON_ARRAY_TYPE)) return;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const ZuJson& entry = entries[index];
        int method = 0;
        if (entry.get(kEntryMethod, method) != ZU_JSON_OK) continue;  // matches nothing
        // A missing signature matches every signature, whereas one that is present but not
        // readable as an int drops the entry; hence contains() before get().
        if (!entry.contains(kEntrySignature)) {
            // emplace() keeps the position already stored for a duplicate key, so the earliest
            // entry wins.
            anySignature_.emplace(method, index);
            continue;
        }
        int signature = 0;
        if (entry.get(kEntrySignature, signature) != ZU_JSON_OK) continue;  // matches nothing
        bySignature_.emplace(key(method, signature), index);
    }
}

// The method fills the high 32 bits, the signature the low 32. Casting through uint32_t stops a
// negative signature from sign-extending over the method: key(1, -1) is 0x00000001FFFFFFFF.
std::uint64_t ZuScriptEntryIndex::key(std::int32_t method, std::int32_t signature) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(method)) << 32) |
           static_cast<std::uint32_t>(signature);
}

// Takes the lower of the exact and the any-signature position, so list order decides, not how
// specific an entry is. With {method 100} at 0 and {method 100, signature 5} at 1, find(100, 5)
// sets first to 1, then to 0.
std::int64_t ZuScriptEntryIndex::find(std::int32_t method, std::int32_t signature) const {
    std::int64_t first = -1;
    const auto exact = bySignature_.find(key(method, signature));
    if (exact != bySignature_.end()) first = static_cast<std::int64_t>(exact->second);
    const auto any = anySignature_.find(method);
    if (any != anySignature_.end() && (first < 0 || static_cast<std::int64_t>(any->second) < first)) {
        first = static_cast<std::int64_t>(any->second);
    }
    return first;
}

// Both indexes are built from document, so it must stay declared before them in the struct:
// members are initialised in declaration order.
ZuScriptData::ZuScriptData(ZuJson script)
    : document(std::move(script)),
      methods(document.get(kScriptMethods)),
      defaults(document.get(kScriptDefaults)) {}

namespace {

const ZuJson* listEntry(const ZuApiScript& script, const wchar_t* list,
                        const ZuScriptEntryIndex& index, std::int32_t method,
                        std::int32_t signature) {
    const std::int64_t position = index.find(method, signature);
    if (position < 0) return nullptr;
    // The position comes from an index built over this same list, so the list exists and is an
    // array. The pointer leads into the document that script.data owns.
    return &(*script.entry(list))[static_cast<unsigned long>(position)];
}

}  // namespace

const ZuJson* ZuApiScript::entry(const wchar_t* key) const {
    if (state != State::ready || !data) return nullptr;
    return data->document.member(key);
}

const ZuJson* ZuApiScript::method(std::optional<std::int32_t> method, std::int32_t signature) const {
    if (!method || state != State::ready || !data) return nullptr;
    return listEntry(*this, kScriptMethods, data->methods, *method, signature);
}

const ZuJson* ZuApiScript::defaults(std::int32_t method, std::int32_t signature) const {
    if (state != State::ready || !data) return nullptr;
    return listEntry(*this, kScriptDefaults, data->defaults, method, signature);
}

ZuApiScript zuScriptFromSettings() {
    std::wstring path;
    ZuConfigurations::instance()->getString(kScriptSetting, path);
    if (path.empty()) return ZuApiScript();
    return fileScripts().get(path);
}

// Applies to one entry the rule that ZuScriptEntryIndex applies to a list, so the two must change
// together. {method 100} matches (100, 7); {method 100, signature 5} does not.
bool zuScriptEntryMatches(const ZuJson& entry, std::optional<std::int32_t> method,
                          std::int32_t signature) {
    int entryMethod = 0;
    if (!method || entry.get(kEntryMethod, entryMethod) != ZU_JSON_OK) return false;
    if (entryMethod != *method) return false;
    if (!entry.contains(kEntrySignature)) return true;
    int entrySignature = 0;
    return entry.get(kEntrySignature, entrySignature) == ZU_JSON_OK && entrySignature == signature;
}
