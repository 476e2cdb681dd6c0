/*
 * Finds the API script that answers calls and returns it as a state with a shared parsed document.
 * A script set for the calling thread wins; otherwise the path is read from the settings on each
 * call and given to one process-wide cache. The cache opens the file every time but parses it
 * again only when the path or the file's version differs. An unreadable script comes back as a
 * faulty result with its reason in text.
 */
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

namespace {

constexpr const wchar_t* kScriptSetting = L"api_script";
constexpr const wchar_t* kEntryMethod = L"method";
constexpr const wchar_t* kEntrySignature = L"signature";

thread_local std::shared_ptr<const ZuJson> t_threadScript;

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
    script.document = std::make_shared<const ZuJson>(std::move(document));
    return script;
}

ZuApiScript parseScript(const std::wstring& path, const std::string& content) {
    ZuJson document;
    const int code = ZuJsonFactory::createFromUtf8(content, document);
    if (code != ZU_JSON_OK) {
        return faulty(path, L"it is not valid UTF-8 JSON (code " + std::to_wstring(code) + L")");
    }
    if (!document.isType(JSON_OBJECT_TYPE)) return faulty(path, L"it is not a JSON object");
    return ready(std::move(document));
}

// The script read from the file named by "api_script", kept while its version holds.
class FileScriptCache {
public:
    ZuApiScript get(const std::wstring& path) {
        std::string narrowPath;
        if (!zu_text::toUtf8(path, narrowPath)) return faulty(path, L"its name is not valid text");
        const int fd = ::open(narrowPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return faulty(path, widen(std::strerror(errno)));
        ZuApiScript script = fromOpenFile(path, fd);
        ::close(fd);
        return script;
    }

private:
    ZuApiScript fromOpenFile(const std::wstring& path, int fd) {
        struct stat status {};
        // The version is taken from the open descriptor, so it belongs to the file that would be
        // read even if the path is replaced meanwhile. It is taken before the read: a write in
        // between leaves the older version stored, and the next call reads again.
        if (::fstat(fd, &status) != 0) return faulty(path, widen(std::strerror(errno)));
        FileVersion version;
        version.device = status.st_dev;
        version.inode = status.st_ino;
        version.size = status.st_size;
        version.modified = status.st_mtim;

        std::lock_guard<std::mutex> lock(mutex_);
        if (cached_ && path_ == path && version_ == version) return script_;
        std::string content;
        std::string fault;
        // A failed read returns before the cache changes, so the next call tries again. A file
        // that was read but does not parse is kept as faulty until its path or version changes.
        if (!zu_text::readOpenFile(fd, content, fault)) return faulty(path, widen(fault));
        script_ = parseScript(path, content);
        path_ = path;
        version_ = version;
        cached_ = true;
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

// A script that is not ready and a missing key both give an empty value.
ZuJson ZuApiScript::entry(const wchar_t* key) const {
    if (state != State::ready || !document) return ZuJson();
    return document->get(key);
}

ZuApiScript zuCurrentApiScript() {
    if (t_threadScript) {
        // A thread script of another kind is a fault; it does not fall back to the file.
        if (!t_threadScript->isType(JSON_OBJECT_TYPE)) {
            return faulty(L"set for this thread", L"it is not a JSON object");
        }
        ZuApiScript script;
        script.state = ZuApiScript::State::ready;
        script.document = t_threadScript;
        return script;
    }
    std::wstring path;
    ZuConfigurations::instance()->getString(kScriptSetting, path);
    if (path.empty()) return ZuApiScript();
    return fileScripts().get(path);
}

void zuSetThreadApiScript(const ZuJson& script) {
    t_threadScript = std::make_shared<const ZuJson>(script);
}

void zuClearThreadApiScript() {
    t_threadScript.reset();
}

// An entry without a signature matches every signature of its method: {"method": 100} answers any
// call of 100, while {"method": 100, "signature": 5} answers only signature 5. A signature that is
// present but not an int matches nothing.
bool zuScriptEntryMatches(const ZuJson& entry, std::optional<std::int32_t> method,
                          std::int32_t signature) {
    int entryMethod = 0;
    if (!method || entry.get(kEntryMethod, entryMethod) != ZU_JSON_OK) return false;
    if (entryMethod != *method) return false;
    if (!entry.contains(kEntrySignature)) return true;
    int entrySignature = 0;
    return entry.get(kEntrySignature, entrySignature) == ZU_JSON_OK && entrySignature == signature;
}
