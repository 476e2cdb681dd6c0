// Time synchronization (2000 of systemd-timesyncd and chrony): the product's details with
// "time", whether the daemon starts at boot, the servers it is configured with and, on the
// running system's own root, whether the kernel's clock is synchronized now.
//
// - "enabled_at_boot": one of the product's units is enabled; null when none is a unit
//   below the root.
// - "servers": timesyncd's NTP= (FallbackNTP= while NTP= names none) of the [Time] section
//   of /etc/systemd/timesyncd.conf and then its drop-ins /etc/systemd/timesyncd.conf.d/
//   *.conf (sorted; a later assignment wins, an empty one resets); chrony's server, pool
//   and peer lines of /etc/chrony/chrony.conf (else /etc/chrony.conf) and of the *.conf
//   files of its confdir and the *.sources files of its sourcedir directories.
// - "synchronized": the kernel's clock is synchronized when its maximum error is below 16
//   seconds, as systemd judges it (timedatectl's NTPSynchronized), from adjtimex(2)
//   without changing anything; only the running system's own root has this clock.
#include <sys/timex.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kTimesyncdKey = "systemd-timesyncd";
constexpr const char* kTimesyncdConf = "/etc/systemd/timesyncd.conf";
constexpr const char* kTimesyncdDropIns = "/etc/systemd/timesyncd.conf.d";
constexpr const char* kChronyConfs[] = {"/etc/chrony/chrony.conf", "/etc/chrony.conf"};
constexpr const char* kChronySourceKeywords[] = {"server", "pool", "peer"};
// systemd's ntp_synced(): a maximum error below 16 s (in microseconds).
constexpr long kMaxSynchronizedError = 16000000;
constexpr const char* kUnitNotFound = "not-found";

// The [Time] section's NTP= and FallbackNTP= of one file, applied over what came before.
void readTimesyncdFile(const std::string& text, std::vector<std::string>& ntp, std::vector<std::string>& fallback,
                       bool& ntpSet, bool& fallbackSet) {
    bool inTime = false;
    for (const auto& raw : splitLines(text)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            inTime = line == "[Time]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inTime || equals == std::string::npos) continue;
        const std::string name = trim(line.substr(0, equals));
        const std::vector<std::string> values = splitFields(line.substr(equals + 1));
        if (name == "NTP") {
            ntp = values;
            ntpSet = true;
        } else if (name == "FallbackNTP") {
            fallback = values;
            fallbackSet = true;
        }
    }
}

std::vector<std::string> timesyncdServers(const SystemRoot& root, std::vector<std::string>& sources,
                                          std::vector<std::string>& unreadableFiles) {
    std::vector<std::string> ntp, fallback;
    bool ntpSet = false, fallbackSet = false;
    std::vector<std::string> files = {kTimesyncdConf};
    for (const auto& path : matchingEntries(root, kTimesyncdDropIns, "*.conf")) files.push_back(path);
    for (const auto& path : files) {
        std::string text;
        if (!root.readFile(path, text)) {
            if (root.exists(path)) unreadableFiles.push_back(path);
            continue;
        }
        sources.push_back(path);
        readTimesyncdFile(text, ntp, fallback, ntpSet, fallbackSet);
    }
    return !ntp.empty() ? ntp : fallback;
}

void readChronyFile(const SystemRoot& root, const std::string& path, std::vector<std::string>& servers,
                    std::vector<std::string>& sources, std::vector<std::string>& unreadableFiles, bool main) {
    std::string text;
    if (!root.readFile(path, text)) {
        if (root.exists(path)) unreadableFiles.push_back(path);
        return;
    }
    sources.push_back(path);
    for (const auto& line : splitLines(text)) {
        const std::vector<std::string> words = splitFields(stripComment(line));
        if (words.size() < 2) continue;
        if (std::find(std::begin(kChronySourceKeywords), std::end(kChronySourceKeywords), words[0]) !=
            std::end(kChronySourceKeywords)) {
            servers.push_back(words[1]);
        } else if (main && (words[0] == "confdir" || words[0] == "sourcedir")) {
            const char* pattern = words[0] == "confdir" ? "*.conf" : "*.sources";
            for (std::size_t i = 1; i < words.size(); ++i) {
                for (const auto& file : matchingEntries(root, words[i], pattern)) {
                    readChronyFile(root, file, servers, sources, unreadableFiles, false);
                }
            }
        }
    }
}

std::vector<std::string> chronyServers(const SystemRoot& root, std::vector<std::string>& sources,
                                       std::vector<std::string>& unreadableFiles) {
    std::vector<std::string> servers;
    for (const char* path : kChronyConfs) {
        if (!root.exists(path)) continue;
        readChronyFile(root, path, servers, sources, unreadableFiles, true);
        break;
    }
    return servers;
}

}  // namespace

std::int32_t readers::timeSyncDetails(const SystemRoot& root, const Product& product, ZuJson& response) {
    const std::int32_t code = productDetails(root, product, response);
    ZuJson* result = response.member(L"result");
    if (code < 0 || result == nullptr) return code;
    bool anyUnit = false;
    bool enabled = false;
    bool allKnown = true;
    ZuJson units = ZuJson::emptyArray();
    for (const auto& name : product.units) {
        const UnitState unit = readUnitState(root, name);
        anyUnit = anyUnit || unit.state != kUnitNotFound;
        enabled = enabled || unit.enabled();
        allKnown = allKnown && unit.known();
        units.add(unitAnswer(unit));
    }
    std::vector<std::string> sources;
    std::vector<std::string> unreadableFiles;
    const std::vector<std::string> servers = product.key == kTimesyncdKey
                                                 ? timesyncdServers(root, sources, unreadableFiles)
                                                 : chronyServers(root, sources, unreadableFiles);
    ZuJson time;
    // A unit whose state is unknown says why in its own answer.
    time.put(L"enabled_at_boot", anyUnit && (enabled || allKnown) ? ZuJson(enabled) : ZuJson());
    time.put(key::kUnits, std::move(units));
    // A file of the configuration that could not be read may name other servers.
    time.put(L"servers", unreadableFiles.empty() ? jsonTexts(servers) : ZuJson());
    if (!unreadableFiles.empty()) {
        time.put(L"servers_unknown", jsonText(root.hostPath(unreadableFiles.front()) + " could not be read" +
                                              (root.readFault(unreadableFiles.front()).empty()
                                                   ? std::string()
                                                   : ": " + root.readFault(unreadableFiles.front()))));
    }
    time.put(key::kSources, jsonTexts(sources));
    if (!root.isHostRoot()) {
        time.put(L"synchronized", ZuJson());
        time.put(L"synchronized_unknown", jsonText("the clock is read on the running system's own root only"));
    } else {
        timex clock{};
        if (adjtimex(&clock) < 0) {
            time.put(L"synchronized", ZuJson());
            time.put(L"synchronized_unknown", jsonText(std::string("adjtimex(2) failed: ") + std::strerror(errno)));
        } else {
            time.put(L"synchronized", ZuJson(clock.maxerror < kMaxSynchronizedError));
            time.put(L"maximum_error_microseconds", jsonInt(static_cast<std::int64_t>(clock.maxerror)));
        }
    }
    result->put(L"time", std::move(time));
    return code;
}

}  // namespace zu_live
