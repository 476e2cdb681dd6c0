// The OpenSSH server: the ports sshd listens on, from its configuration and the files it includes.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kSshdConfig = "/etc/ssh/sshd_config";
constexpr const char* kSshDirectory = "/etc/ssh";
constexpr std::int64_t kSshDefaultPort = 22;
constexpr int kMaxIncludeDepth = 8;
// What one answer reads at most through Include lines: a configuration past this is
// refused, so that includes that multiply cannot make the answer take long.
constexpr std::size_t kMaxIncludedFiles = 256;
constexpr std::size_t kMaxIncludedBytes = 8u << 20;

using FileKey = std::pair<dev_t, ino_t>;

struct SshdSettings {
    std::vector<std::string> sources;
    std::vector<std::int64_t> ports;
    std::vector<std::string> listenAddresses;
    // Each file is read once: a file included again adds nothing. One that includes
    // itself, on the way down, is a loop that sshd refuses as well.
    std::set<FileKey> read;
    std::vector<FileKey> including;
    std::size_t bytes = 0;
    std::string fault;
};

void readSshdConfig(const SystemRoot& root, const std::string& path, int depth, SshdSettings& settings);
void readSshdLines(const SystemRoot& root, const std::string& text, int depth, SshdSettings& settings);

void includeSshdConfigs(const SystemRoot& root, const std::string& patterns, int depth, SshdSettings& settings) {
    for (std::string pattern : splitFields(patterns)) {
        if (!settings.fault.empty()) return;
        if (pattern[0] != '/') pattern = joinPath(kSshDirectory, pattern);
        const std::size_t slash = pattern.find_last_of('/');
        const std::string directory = slash == 0 ? std::string("/") : pattern.substr(0, slash);
        for (const auto& path : matchingEntries(root, directory, pattern.substr(slash + 1))) {
            if (!settings.fault.empty()) return;
            readSshdConfig(root, path, depth + 1, settings);
        }
    }
}

// Whether the file may be read: false when it was read already, or with settings.fault
// set when it is a loop or one file too many.
bool admitSshdConfig(const SystemRoot& root, const std::string& path, SshdSettings& settings, FileKey& key) {
    struct stat info {};
    if (!root.statFile(path, info)) return true;  // the read fails and says nothing
    key = {info.st_dev, info.st_ino};
    if (std::find(settings.including.begin(), settings.including.end(), key) != settings.including.end()) {
        settings.fault = root.hostPath(path) + " includes itself";
        return false;
    }
    if (settings.read.count(key) != 0) return false;
    if (settings.read.size() >= kMaxIncludedFiles) {
        settings.fault = "more than " + std::to_string(kMaxIncludedFiles) + " files are included";
        return false;
    }
    settings.read.insert(key);
    return true;
}

void readSshdConfig(const SystemRoot& root, const std::string& path, int depth, SshdSettings& settings) {
    FileKey key{};
    std::string text;
    if (depth > kMaxIncludeDepth || !admitSshdConfig(root, path, settings, key) || !root.readFile(path, text)) return;
    settings.bytes += text.size();
    if (settings.bytes > kMaxIncludedBytes) {
        settings.fault = "the included files hold more than " + std::to_string(kMaxIncludedBytes) + " bytes";
        return;
    }
    settings.sources.push_back(path);
    settings.including.push_back(key);
    readSshdLines(root, text, depth, settings);
    settings.including.pop_back();
}

// Port and ListenAddress may be given many times and all count; Match blocks cannot set
// them, so a Match ends what is read of the file.
void readSshdLines(const SystemRoot& root, const std::string& text, int depth, SshdSettings& settings) {
    for (const auto& entry : parseKeyValueLines(text)) {
        if (!settings.fault.empty()) return;
        const std::string keyword = toLower(entry.first);
        if (keyword == "match") return;
        std::int64_t port = 0;
        if (keyword == "port" && parseInt64(entry.second, port) && port > 0 && port < 65536 &&
            std::find(settings.ports.begin(), settings.ports.end(), port) == settings.ports.end()) {
            settings.ports.push_back(port);
        } else if (keyword == "listenaddress") {
            settings.listenAddresses.push_back(entry.second);
        } else if (keyword == "include") {
            includeSshdConfigs(root, entry.second, depth, settings);
        }
    }
}

}  // namespace

std::int32_t readers::sshdPorts(const SystemRoot& root, const Product&, ZuJson& response) {
    if (!root.isRegularFile(kSshdConfig)) return unreadable(response, root, kSshdConfig);
    SshdSettings settings;
    readSshdConfig(root, kSshdConfig, 0, settings);
    if (!settings.fault.empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE, "sshd's configuration cannot be read: " + settings.fault);
    }
    const bool defaultPort = settings.ports.empty();
    if (defaultPort) settings.ports.push_back(kSshDefaultPort);
    ZuJson ports = ZuJson::emptyArray();
    for (const std::int64_t port : settings.ports) ports.add(jsonInt(port));
    ZuJson result;
    result.put(key::kPorts, std::move(ports));
    result.put(L"default_port", ZuJson(defaultPort));
    result.put(L"listen_addresses", jsonTexts(settings.listenAddresses));
    result.put(key::kSources, jsonTexts(settings.sources));
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
