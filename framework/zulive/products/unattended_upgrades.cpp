// unattended-upgrades: whether apt upgrades the system on its own.
#include <map>

#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kAutoUpgrades = "/etc/apt/apt.conf.d/20auto-upgrades";
constexpr const char* kUpdateListsKey = "APT::Periodic::Update-Package-Lists";
constexpr const char* kUnattendedUpgradeKey = "APT::Periodic::Unattended-Upgrade";

// apt.conf(5) in its one-line form: Name "value"; (nested blocks are not read).
std::map<std::string, std::string> parseAptConfig(const std::string& text) {
    std::map<std::string, std::string> values;
    for (const auto& raw : splitLines(text)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || startsWith(line, "//")) continue;
        const std::size_t quote = line.find('"');
        const std::size_t quoteEnd = quote == std::string::npos ? quote : line.find('"', quote + 1);
        if (quoteEnd == std::string::npos) continue;
        values[trim(line.substr(0, quote))] = line.substr(quote + 1, quoteEnd - quote - 1);
    }
    return values;
}

}  // namespace

std::int32_t readers::unattendedUpgradeSettings(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kAutoUpgrades, text)) return unreadable(response, root, kAutoUpgrades);
    const auto settings = parseAptConfig(text);
    const std::string upgrade = valueOr(settings, kUnattendedUpgradeKey);
    ZuJson all = ZuJson::emptyObject();
    for (const auto& entry : settings) all.put(toWide(entry.first).c_str(), jsonText(entry.second));
    ZuJson result;
    result.put(key::kSource, jsonText(kAutoUpgrades));
    // The value is an interval in days; "0" or nothing switches the upgrades off.
    result.put(key::kAutomatic, ZuJson(!upgrade.empty() && upgrade != "0"));
    result.put(L"update_package_lists", jsonText(valueOr(settings, kUpdateListsKey)));
    result.put(L"unattended_upgrade", jsonText(upgrade));
    result.put(key::kSettings, std::move(all));
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
