// The OpenSSH server: the ports sshd listens on, from its configuration and the files it includes.
#include <algorithm>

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

struct SshdSettings {
    std::vector<std::string> sources;
    std::vector<std::int64_t> ports;
    std::vector<std::string> listenAddresses;
};

void readSshdConfig(const SystemRoot& root, const std::string& path, int depth, SshdSettings& settings);

void includeSshdConfigs(const SystemRoot& root, const std::string& patterns, int depth, SshdSettings& settings) {
    for (std::string pattern : splitFields(patterns)) {
        if (pattern[0] != '/') pattern = joinPath(kSshDirectory, pattern);
        const std::size_t slash = pattern.find_last_of('/');
        const std::string directory = slash == 0 ? std::string("/") : pattern.substr(0, slash);
        for (const auto& path : matchingEntries(root, directory, pattern.substr(slash + 1))) {
            readSshdConfig(root, path, depth + 1, settings);
        }
    }
}

// Port and ListenAddress may be given many times and all count; Match blocks cannot set
// them, so a Match ends what is read of the file.
void readSshdConfig(const SystemRoot& root, const std::string& path, int depth, SshdSettings& settings) {
    std::string text;
    if (depth > kMaxIncludeDepth || !root.readFile(path, text)) return;
    settings.sources.push_back(path);
    for (const auto& entry : parseKeyValueLines(text)) {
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
