// unattended-upgrades: whether apt upgrades the system on its own, from apt's whole
// configuration (zu_live_apt.h) as apt.systemd.daily reads it with apt-config.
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
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
