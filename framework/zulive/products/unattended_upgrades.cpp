// unattended-upgrades: whether apt upgrades the system on its own, from apt's whole
// configuration (zu_live_apt.h) as apt.systemd.daily reads it with apt-config, and how its
// last run went, from its log.
#include <algorithm>

#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_apt.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kPeriodic = "APT::Periodic";
constexpr const char* kEnableKey = "APT::Periodic::Enable";
constexpr const char* kUpdateListsKey = "APT::Periodic::Update-Package-Lists";
constexpr const char* kUnattendedUpgradeKey = "APT::Periodic::Unattended-Upgrade";
constexpr const char* kLog = "/var/log/unattended-upgrades/unattended-upgrades.log";
// The line that starts a run; Python's logging writes "DATE TIME,MS LEVEL MESSAGE".
constexpr const char* kRunStarts = "Starting unattended upgrades script";
constexpr const char* kRunFailedLevels[] = {"ERROR", "CRITICAL"};
constexpr const char* kUpgradedPrefix = "Packages that will be upgraded: ";

struct LogLine {
    std::string time;  // as written, the machine's local time without its zone
    std::string level;
    std::string message;
};

bool parseLogLine(const std::string& line, LogLine& parsed) {
    // "2024-01-31 06:25:12,345 INFO message"
    const std::vector<std::string> words = splitFields(line);
    if (words.size() < 3 || words[0].size() != 10 || words[1].size() < 8) return false;
    parsed.time = words[0] + "T" + words[1].substr(0, 8);
    parsed.level = words[2];
    const std::size_t at = line.find(words[2], words[0].size() + words[1].size());
    parsed.message = trim(line.substr(at + words[2].size()));
    return true;
}

// The last run the log holds: when it started and ended, whether it logged an error, and
// what it upgraded.
ZuJson lastRun(const SystemRoot& root, std::string& unknown) {
    std::string text;
    if (!root.readFile(kLog, text, kMaxFileBytes, true)) {
        const std::string why = root.readFault(kLog);
        unknown = root.hostPath(kLog) + " could not be read" + (why.empty() ? std::string() : ": " + why);
        return ZuJson();
    }
    std::vector<LogLine> run;
    for (const auto& line : splitLines(text)) {
        LogLine parsed;
        if (!parseLogLine(line, parsed)) continue;
        if (parsed.message == kRunStarts) run.clear();
        if (!run.empty() || parsed.message == kRunStarts) run.push_back(parsed);
    }
    if (run.empty()) {
        unknown = "no run of unattended-upgrades in " + root.hostPath(kLog);
        return ZuJson();
    }
    std::vector<std::string> errors;
    std::vector<std::string> upgraded;
    for (const auto& line : run) {
        if (std::find(std::begin(kRunFailedLevels), std::end(kRunFailedLevels), line.level) != std::end(kRunFailedLevels)) {
            errors.push_back(line.message);
        }
        if (startsWith(line.message, kUpgradedPrefix)) {
            for (const auto& name : splitFields(line.message.substr(std::char_traits<char>::length(kUpgradedPrefix)))) {
                upgraded.push_back(name);
            }
        }
    }
    ZuJson last;
    last.put(key::kSource, jsonText(kLog));
    last.put(L"started", jsonText(run.front().time));
    last.put(L"last_line", jsonText(run.back().time));
    last.put(L"failed", ZuJson(!errors.empty()));
    last.put(L"errors", jsonTexts(errors));
    last.put(L"upgraded", jsonTexts(upgraded));
    return last;
}

// apt.systemd.daily's default for APT::Periodic::Enable.
constexpr const char* kEnabledByDefault = "1";
constexpr const char* kOff = "0";

}  // namespace

std::int32_t readers::unattendedUpgradeSettings(const SystemRoot& root, const Product&, ZuJson& response) {
    const AptConfiguration apt = AptConfiguration::read(root);
    if (!apt.unknown().empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "apt's configuration below " + root.hostPath("/") + " could not be read: " + apt.unknown());
    }
    const std::string enable = apt.find(kEnableKey);
    const std::string upgrade = apt.find(kUnattendedUpgradeKey);
    ZuJson settings = ZuJson::emptyObject();
    for (const auto& entry : apt.values(kPeriodic)) settings.put(toWide(entry.first).c_str(), jsonText(entry.second));
    // apt.systemd.daily does nothing while APT::Periodic::Enable is "0"; the upgrade value
    // is an interval in days, "0" or nothing switches the upgrades off. apt refuses a
    // configuration with a syntax error, and then the daily run reads nothing.
    const bool periodic = (enable.empty() ? std::string(kEnabledByDefault) : enable) != kOff;
    const bool automatic = apt.faults().empty() && periodic && !upgrade.empty() && upgrade != kOff;
    ZuJson result;
    result.put(key::kSource, jsonText(apt.sourceOf(kUnattendedUpgradeKey)));
    result.put(key::kAutomatic, ZuJson(automatic));
    result.put(L"periodic_enable", jsonText(enable));
    result.put(L"update_package_lists", jsonText(apt.find(kUpdateListsKey)));
    result.put(L"unattended_upgrade", jsonText(upgrade));
    result.put(key::kSettings, std::move(settings));
    result.put(key::kFiles, jsonTexts(apt.files()));
    result.put(L"faults", jsonTexts(apt.faults()));
    std::string unknown;
    result.put(L"last_run", lastRun(root, unknown));
    if (!unknown.empty()) result.put(L"last_run_unknown", jsonText(unknown));
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
