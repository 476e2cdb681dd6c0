// Mandatory access control: AppArmor's and SELinux's kernel state and configuration.
#include <map>

#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kAppArmorEnabled = "/sys/module/apparmor/parameters/enabled";
constexpr const char* kAppArmorProfiles = "/sys/kernel/security/apparmor/profiles";
constexpr const char* kSelinuxEnforce = "/sys/fs/selinux/enforce";
constexpr const char* kSelinuxConfig = "/etc/selinux/config";
constexpr const char* kModeDisabled = "disabled";

}  // namespace

// Takes the kernel's flag first, then counts the loaded profiles by mode, and draws one overall
// mode from those counts.
std::int32_t readers::appArmorPolicy(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string flag;
    const bool enabled = root.readFile(kAppArmorEnabled, flag, 64) && trim(flag) == "Y";
    std::string text;
    // With the flag off the list is not opened, so text stays empty and no mode is counted.
    const bool profilesReadable = enabled && root.readFile(kAppArmorProfiles, text);
    // Each line is "name (mode)".
    std::map<std::string, std::int64_t> modes;
    for (const auto& line : splitLines(text)) {
        const std::size_t open = line.rfind(" (");
        // Searching from the right keeps a profile name that itself holds " (" from being cut
        // early. For "cupsd (enforce)", open is 5 and the size 15, so the 7 characters from index
        // 7 give "enforce".
        if (open != std::string::npos && line.back() == ')') ++modes[line.substr(open + 2, line.size() - open - 3)];
    }
    std::string mode = kModeDisabled;
    // One enforcing profile is enough for "enforce", however many others only complain. "enabled"
    // remains when neither mode was counted.
    if (enabled) mode = modes.count("enforce") ? "enforce" : modes.count("complain") ? "complain" : "enabled";
    ZuJson result;
    result.put(L"enabled", ZuJson(enabled));
    result.put(key::kMode, jsonText(mode));
    result.put(kPolicyEnforcingKey, ZuJson(mode == "enforce"));
    // Left out when the list was not read, so that an empty object can only mean a list without
    // counted profiles.
    if (profilesReadable) {
        ZuJson counts = ZuJson::emptyObject();
        for (const auto& entry : modes) counts.put(toWide(entry.first).c_str(), jsonInt(entry.second));
        result.put(L"profiles", std::move(counts));
    }
    return answerResult(response, std::move(result));
}

std::int32_t readers::selinuxPolicy(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string flag;
    std::string mode = kModeDisabled;
    // A failed read leaves "disabled"; once the file is read, any value but "1" counts as
    // permissive.
    if (root.readFile(kSelinuxEnforce, flag, 64)) mode = trim(flag) == "1" ? "enforcing" : "permissive";
    std::string text;
    root.readFile(kSelinuxConfig, text);
    const auto config = parseAssignments(text);
    ZuJson result;
    result.put(key::kMode, jsonText(mode));
    result.put(kPolicyEnforcingKey, ZuJson(mode == "enforcing"));
    // The configured mode takes effect at boot while mode is the kernel's current one, so the two
    // may differ, as after setenforce.
    result.put(L"configured_mode", jsonText(valueOr(config, "SELINUX")));
    result.put(key::kPolicy, jsonText(valueOr(config, "SELINUXTYPE")));
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
