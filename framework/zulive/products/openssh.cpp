// The OpenSSH server: its configuration read as sshd reads it, for the ports it listens on
// (1022) and its effective settings (2000).
//
// sshd's rules (sshd_config(5) and its parser): one keyword a line, case-insensitive, its
// arguments after blanks or one '=', a '#' at the start of a word ending the line; for
// most keywords the first value obtained is used, Port and ListenAddress add up. Include
// reads the files its patterns name (a relative one from /etc/ssh), each pattern's in
// sorted order, in place of the line, up to 16 levels deep. A Match block holds the lines
// after it up to the next Match or the end of its file; at start-up (and for `sshd -T`
// without -C) only "Match all" matches, so the lines of other Match blocks set nothing
// global: they are named, not merged. A file that an Include names but that cannot be
// read is an error of sshd, and so of the answers; a file included again adds nothing.
// What sshd does not read (another keyword's arguments) is passed over.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "packages/package_database.h"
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
constexpr const char* kSshdPackage = "openssh-server";
constexpr std::int64_t kSshDefaultPort = 22;
// sshd's own limit of nested includes (SERVCONF_MAX_DEPTH).
constexpr int kMaxIncludeDepth = 16;
// What one answer reads at most through Include lines: a configuration past this is
// refused, so that includes that multiply cannot make the answer take long.
constexpr std::size_t kMaxIncludedFiles = 256;
constexpr std::size_t kMaxIncludedBytes = 8u << 20;

constexpr const char* kPort = "port";
constexpr const char* kListenAddress = "listenaddress";
constexpr const char* kInclude = "include";
constexpr const char* kMatch = "match";

// The settings the answer gives, by sshd -T's names; an old name reads as the new one.
constexpr const char* kPermitRootLogin = "permitrootlogin";
constexpr const char* kPasswordAuthentication = "passwordauthentication";
constexpr const char* kKbdInteractiveAuthentication = "kbdinteractiveauthentication";
constexpr const char* kPubkeyAuthentication = "pubkeyauthentication";
constexpr const char* kX11Forwarding = "x11forwarding";
constexpr const char* kMaxAuthTries = "maxauthtries";
constexpr const char* kSettings[] = {kPermitRootLogin, kPasswordAuthentication, kKbdInteractiveAuthentication,
                                     kPubkeyAuthentication, kX11Forwarding, kMaxAuthTries};
struct Alias {
    const char* old;
    const char* current;
};
// ChallengeResponseAuthentication is the same option since OpenSSH 8.7.
constexpr Alias kAliases[] = {{"challengeresponseauthentication", kKbdInteractiveAuthentication}};

using FileKey = std::pair<dev_t, ino_t>;

struct Setting {
    std::string value;   // as sshd -T prints it
    std::string source;  // FILE:LINE
};

struct MatchBlock {
    std::string criteria;
    std::string source;
    std::map<std::string, Setting> settings;  // the first of each in the block
};

struct SshdConfiguration {
    std::vector<std::string> sources;
    std::vector<std::int64_t> ports;
    std::vector<std::string> listenAddresses;
    std::map<std::string, Setting> settings;  // global, the first value obtained
    std::vector<MatchBlock> matches;
    // Each file is read once: a file included again adds nothing. One that includes
    // itself on the way down is a loop that sshd refuses as well.
    std::set<FileKey> read;
    std::vector<FileKey> including;
    std::size_t bytes = 0;
    std::string fault;
};

// What one file's lines are read in: the global settings, or the Match block (its index)
// they are in.
struct Context {
    long match = -1;
};

// A line's words, as sshd splits them: blanks between, double quotes around a word with
// blanks, a '#' that starts a word ending the line.
std::vector<std::string> sshdWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        if (at >= line.size() || line[at] == '#') break;
        std::string word;
        if (line[at] == '"') {
            const std::size_t close = line.find('"', at + 1);
            word = line.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
            at = close == std::string::npos ? line.size() : close + 1;
        } else {
            const std::size_t end = line.find_first_of(" \t\r", at);
            word = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? line.size() : end;
        }
        words.push_back(word);
    }
    // "Keyword=value" and "Keyword = value".
    if (!words.empty()) {
        const std::size_t equals = words[0].find('=');
        if (equals != std::string::npos) {
            const std::string rest = words[0].substr(equals + 1);
            words[0].resize(equals);
            if (!rest.empty()) words.insert(words.begin() + 1, rest);
        } else if (words.size() > 1 && words[1] == "=") {
            words.erase(words.begin() + 1);
        } else if (words.size() > 1 && words[1][0] == '=') {
            words[1].erase(0, 1);
        }
    }
    return words;
}

std::string settingName(const std::string& keyword) {
    for (const auto& alias : kAliases) {
        if (keyword == alias.old) return alias.current;
    }
    return keyword;
}

bool isSetting(const std::string& name) {
    return std::find(std::begin(kSettings), std::end(kSettings), name) != std::end(kSettings);
}

void readSshdConfig(const SystemRoot& root, const std::string& path, int depth, Context context,
                    SshdConfiguration& configuration);

void includeSshdConfigs(const SystemRoot& root, const std::vector<std::string>& patterns, int depth, Context context,
                        SshdConfiguration& configuration) {
    for (std::string pattern : patterns) {
        if (!configuration.fault.empty()) return;
        if (pattern.empty()) continue;
        if (pattern[0] != '/') pattern = joinPath(kSshDirectory, pattern);
        const std::size_t slash = pattern.find_last_of('/');
        const std::string directory = slash == 0 ? std::string("/") : pattern.substr(0, slash);
        // What the pattern matches, as glob(3) sorts it; a pattern that matches nothing is
        // no error of sshd.
        for (const auto& path : matchingEntries(root, directory, pattern.substr(slash + 1))) {
            if (!configuration.fault.empty()) return;
            readSshdConfig(root, path, depth + 1, context, configuration);
        }
    }
}

// Whether the file is to be read: false when it was read already, or with the fault set
// when it is a loop or one file too many.
bool admitSshdConfig(const SystemRoot& root, const std::string& path, SshdConfiguration& configuration,
                     FileKey& key) {
    struct stat info {};
    if (!root.statFile(path, info)) return true;  // the read fails and says why
    key = {info.st_dev, info.st_ino};
    if (std::find(configuration.including.begin(), configuration.including.end(), key) !=
        configuration.including.end()) {
        configuration.fault = root.hostPath(path) + " includes itself";
        return false;
    }
    if (configuration.read.count(key) != 0) return false;
    if (configuration.read.size() >= kMaxIncludedFiles) {
        configuration.fault = "more than " + std::to_string(kMaxIncludedFiles) + " files are included";
        return false;
    }
    configuration.read.insert(key);
    return true;
}

void readSshdLine(const SystemRoot& root, const std::vector<std::string>& words, const std::string& source, int depth,
                  Context& context, SshdConfiguration& configuration) {
    const std::string keyword = toLower(words[0]);
    if (keyword == kMatch) {
        std::string criteria;
        for (std::size_t i = 1; i < words.size(); ++i) criteria += (i > 1 ? " " : "") + words[i];
        // "Match all" matches every connection, start-up's too: what follows is global.
        if (words.size() == 2 && toLower(words[1]) == "all") {
            context.match = -1;
            return;
        }
        configuration.matches.push_back({criteria, source, {}});
        context.match = static_cast<long>(configuration.matches.size()) - 1;
        return;
    }
    if (keyword == kInclude) {
        includeSshdConfigs(root, std::vector<std::string>(words.begin() + 1, words.end()), depth, context, configuration);
        return;
    }
    if (words.size() < 2) return;
    const std::string name = settingName(keyword);
    if (context.match >= 0) {
        if (isSetting(name)) {
            configuration.matches[static_cast<std::size_t>(context.match)].settings.insert({name, {toLower(words[1]), source}});
        }
        return;
    }
    std::int64_t port = 0;
    if (name == kPort && parseInt64(words[1], port) && port > 0 && port < 65536 &&
        std::find(configuration.ports.begin(), configuration.ports.end(), port) == configuration.ports.end()) {
        configuration.ports.push_back(port);
    } else if (name == kListenAddress) {
        configuration.listenAddresses.push_back(words[1]);
    } else if (isSetting(name)) {
        configuration.settings.insert({name, {toLower(words[1]), source}});
    }
}

void readSshdConfig(const SystemRoot& root, const std::string& path, int depth, Context context,
                    SshdConfiguration& configuration) {
    if (depth > kMaxIncludeDepth) {
        configuration.fault = root.hostPath(path) + " is included more than " + std::to_string(kMaxIncludeDepth) +
                              " levels deep";
        return;
    }
    FileKey key{};
    if (!admitSshdConfig(root, path, configuration, key)) return;
    std::string text;
    if (!root.readFile(path, text)) {
        const std::string why = root.readFault(path);
        configuration.fault = root.hostPath(path) + " could not be read" + (why.empty() ? std::string() : ": " + why);
        return;
    }
    configuration.bytes += text.size();
    if (configuration.bytes > kMaxIncludedBytes) {
        configuration.fault = "the included files hold more than " + std::to_string(kMaxIncludedBytes) + " bytes";
        return;
    }
    configuration.sources.push_back(path);
    configuration.including.push_back(key);
    // A Match block ends with its file: the including file goes on where it was.
    int number = 0;
    for (const auto& line : splitLines(text)) {
        ++number;
        if (!configuration.fault.empty()) break;
        const std::vector<std::string> words = sshdWords(line);
        if (!words.empty()) readSshdLine(root, words, path + ":" + std::to_string(number), depth, context, configuration);
    }
    configuration.including.pop_back();
}

// sshd's configuration below the root; false with the fault when sshd could not read it.
bool readSshdConfiguration(const SystemRoot& root, SshdConfiguration& configuration) {
    readSshdConfig(root, kSshdConfig, 0, Context{}, configuration);
    return configuration.fault.empty();
}

// ---- defaults of the installed OpenSSH ----

// The upstream version of a package version ("1:9.2p1-2+deb12u3", "8.7p1-38.el9",
// "9.6_p1-r0") as major and minor numbers; false when it is none.
bool upstreamVersion(const std::string& packageVersion, int& major, int& minor) {
    std::string version = packageVersion.substr(packageVersion.find(':') == std::string::npos ? 0 : packageVersion.find(':') + 1);
    const std::size_t dot = version.find('.');
    if (dot == std::string::npos) return false;
    std::int64_t high = 0;
    std::int64_t low = 0;
    std::size_t end = dot + 1;
    while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
    if (!parseInt64(version.substr(0, dot), high) || !parseInt64(version.substr(dot + 1, end - dot - 1), low)) return false;
    major = static_cast<int>(high);
    minor = static_cast<int>(low);
    return true;
}

// sshd's built-in value of a setting in the words sshd -T prints, as OpenSSH of that
// version has it: root may log in with a key but not a password since 7.0 (before, with
// either), and the rest has not changed since.
std::string sshdDefault(const std::string& name, int major) {
    if (name == kPermitRootLogin) return major >= 7 ? "without-password" : "yes";
    if (name == kPasswordAuthentication || name == kKbdInteractiveAuthentication || name == kPubkeyAuthentication) {
        return "yes";
    }
    if (name == kX11Forwarding) return "no";
    if (name == kMaxAuthTries) return "6";
    return std::string();
}

// sshd -T prints "without-password" for both names of that value.
std::string shownValue(const std::string& name, const std::string& value) {
    return name == kPermitRootLogin && value == "prohibit-password" ? std::string("without-password") : value;
}

ZuJson settingJson(const std::string& name, const std::string& value) {
    std::int64_t number = 0;
    if (name == kMaxAuthTries && parseInt64(value, number)) return jsonInt(number);
    return jsonText(shownValue(name, value));
}

// The effective global settings: the first value obtained, else the installed OpenSSH's
// own; where the version cannot be read, that of OpenSSH 7.0 and later.
ZuJson effectiveSettings(const SystemRoot& root, const SshdConfiguration& configuration) {
    const std::shared_ptr<const PackageDatabase> database = PackageDatabase::read(root);
    const InstalledPackage* package = database->find(kSshdPackage);
    int major = 0;
    int minor = 0;
    const bool versionKnown = package != nullptr && upstreamVersion(package->version, major, minor);
    ZuJson settings;
    ZuJson from;
    for (const char* name : kSettings) {
        const auto found = configuration.settings.find(name);
        const bool configured = found != configuration.settings.end();
        settings.put(toWide(name).c_str(), settingJson(name, configured ? found->second.value
                                                                        : sshdDefault(name, versionKnown ? major : 7)));
        from.put(toWide(name).c_str(), jsonText(configured ? found->second.source : std::string("default")));
    }
    ZuJson ports = ZuJson::emptyArray();
    for (const std::int64_t port : configuration.ports) ports.add(jsonInt(port));
    if (configuration.ports.empty()) ports.add(jsonInt(kSshDefaultPort));
    settings.put(toWide(kPort).c_str(), std::move(ports));
    ZuJson matches = ZuJson::emptyArray();
    for (const auto& match : configuration.matches) {
        ZuJson block;
        ZuJson blockSettings = ZuJson::emptyObject();
        for (const auto& [name, setting] : match.settings) {
            blockSettings.put(toWide(name).c_str(), settingJson(name, setting.value));
        }
        block.put(L"criteria", jsonText(match.criteria));
        block.put(key::kSource, jsonText(match.source));
        block.put(key::kSettings, std::move(blockSettings));
        matches.add(std::move(block));
    }
    ZuJson sshd;
    sshd.put(key::kSettings, std::move(settings));
    sshd.put(L"from", std::move(from));
    sshd.put(L"match_blocks", std::move(matches));
    sshd.put(L"openssh_version", versionKnown ? jsonText(package->version) : ZuJson());
    if (!versionKnown) {
        sshd.put(L"version_unknown", jsonText("no " + std::string(kSshdPackage) + " package says which OpenSSH is installed: "
                                              "the defaults are those of OpenSSH 7.0 and later"));
    }
    sshd.put(key::kSources, jsonTexts(configuration.sources));
    return sshd;
}

std::string sshdFault(const SystemRoot& root, const SshdConfiguration& configuration) {
    if (!root.isRegularFile(kSshdConfig)) {
        const std::string why = root.readFault(kSshdConfig);
        return root.hostPath(kSshdConfig) + " could not be read" + (why.empty() ? std::string() : ": " + why);
    }
    return "sshd's configuration cannot be read: " + configuration.fault;
}

}  // namespace

std::int32_t readers::sshdPorts(const SystemRoot& root, const Product&, ZuJson& response) {
    if (!root.isRegularFile(kSshdConfig)) return unreadable(response, root, kSshdConfig);
    SshdConfiguration configuration;
    if (!readSshdConfiguration(root, configuration)) {
        return answerError(response, ZU_API_E_UNAVAILABLE, sshdFault(root, configuration));
    }
    const bool defaultPort = configuration.ports.empty();
    if (defaultPort) configuration.ports.push_back(kSshDefaultPort);
    ZuJson ports = ZuJson::emptyArray();
    for (const std::int64_t port : configuration.ports) ports.add(jsonInt(port));
    ZuJson result;
    result.put(key::kPorts, std::move(ports));
    result.put(L"default_port", ZuJson(defaultPort));
    result.put(L"listen_addresses", jsonTexts(configuration.listenAddresses));
    result.put(key::kSources, jsonTexts(configuration.sources));
    return answerResult(response, std::move(result));
}

std::int32_t readers::sshdDetails(const SystemRoot& root, const Product& product, ZuJson& response) {
    const std::int32_t code = productDetails(root, product, response);
    ZuJson* result = response.member(L"result");
    if (code < 0 || result == nullptr) return code;
    SshdConfiguration configuration;
    if (!root.isRegularFile(kSshdConfig) || !readSshdConfiguration(root, configuration)) {
        result->put(L"sshd", ZuJson());
        result->put(key::kUnknown, jsonText(sshdFault(root, configuration)));
        return code;
    }
    result->put(L"sshd", effectiveSettings(root, configuration));
    return code;
}

}  // namespace zu_live
