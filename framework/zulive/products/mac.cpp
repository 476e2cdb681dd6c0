// Mandatory access control: AppArmor and SELinux, each as configured (what its files make
// it at boot) and, on the running system's own root, as the kernel holds it now.
#include <algorithm>
#include <map>

#include "products/boot.h"
#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kModeDisabled = "disabled";
constexpr const char* kJudgedByActive = "active";
constexpr const char* kJudgedByConfigured = "configured";
constexpr const char* kOnlyOnTheRunningRoot = "the loaded policy is read on the running system's own root only";

// What "enforcing", the fact the protection answer reads, follows: the loaded state where it
// could be read, else the configured one.
struct PolicyState {
    ZuJson configured;  // {"mode", ...}, or the empty value
    ZuJson active;
    std::string configuredUnknown;
    std::string activeUnknown;
};

std::string modeOf(const ZuJson& state) {
    const ZuJson* mode = state.member(key::kMode);
    return mode != nullptr && mode->isType(JSON_STRING_TYPE) ? toUtf8(mode->toText()) : std::string();
}

void putPolicyState(ZuJson& result, const PolicyState& state, const char* enforcingMode) {
    const bool loaded = state.active.isType(JSON_OBJECT_TYPE);
    const ZuJson& judged = loaded ? state.active : state.configured;
    const bool known = judged.isType(JSON_OBJECT_TYPE);
    result.put(key::kMode, known ? jsonText(modeOf(judged)) : ZuJson());
    result.put(kPolicyEnforcingKey, known ? ZuJson(modeOf(judged) == enforcingMode) : ZuJson());
    result.put(L"judged_by", jsonText(loaded ? kJudgedByActive : kJudgedByConfigured));
    if (!known) result.put(key::kUnknown, jsonText(state.configuredUnknown));
    result.put(L"configured", state.configured);
    if (!state.configured.isType(JSON_OBJECT_TYPE)) result.put(L"configured_unknown", jsonText(state.configuredUnknown));
    result.put(key::kActive, state.active);
    if (!loaded) result.put(L"active_unknown", jsonText(state.activeUnknown));
}

// ---- AppArmor ----

constexpr const char* kAppArmorEnabled = "/sys/module/apparmor/parameters/enabled";
constexpr const char* kAppArmorProfiles = "/sys/kernel/security/apparmor/profiles";
constexpr const char* kAppArmorUnit = "apparmor.service";
constexpr const char* kAppArmorDirectory = "/etc/apparmor.d";
constexpr const char* kAppArmorDisabled = "/etc/apparmor.d/disable";
constexpr const char* kAppArmorForceComplain = "/etc/apparmor.d/force-complain";
constexpr const char* kEnforce = "enforce";
constexpr const char* kComplain = "complain";
constexpr const char* kUnitNotFound = "not-found";
// The files of /etc/apparmor.d that apparmor.service passes over: package managers' and
// editors' leftovers.
constexpr const char* kSkippedSuffixes[] = {".dpkg-new", ".dpkg-old", ".dpkg-dist", ".dpkg-bak", ".dpkg-remove",
                                            ".pacsave",  ".pacnew",   ".rpmnew",    ".rpmsave",  ".orig",
                                            ".rej",      "~"};
constexpr const char* kProfileModes[] = {"complain", "kill", "unconfined", "prompt", "enforce"};

// The modes of AppArmor's profiles, counted by mode, from the kernel's "name (mode)" lines.
std::map<std::string, std::int64_t> loadedProfileModes(const std::string& text) {
    std::map<std::string, std::int64_t> modes;
    for (const auto& line : splitLines(text)) {
        const std::size_t open = line.rfind(" (");
        if (open != std::string::npos && line.back() == ')') ++modes[line.substr(open + 2, line.size() - open - 3)];
    }
    return modes;
}

// The mode that a set of profiles gives AppArmor: enforce where one profile enforces,
// else complain where one complains, else merely enabled.
std::string overallMode(const std::map<std::string, std::int64_t>& modes) {
    if (modes.count(kEnforce) != 0) return kEnforce;
    if (modes.count(kComplain) != 0) return kComplain;
    return "enabled";
}

ZuJson countsJson(const std::map<std::string, std::int64_t>& counts) {
    ZuJson json = ZuJson::emptyObject();
    for (const auto& entry : counts) json.put(toWide(entry.first).c_str(), jsonInt(entry.second));
    return json;
}

bool skippedProfileFile(const std::string& name) {
    if (name.empty() || name[0] == '.' || name == "README") return true;
    return std::any_of(std::begin(kSkippedSuffixes), std::end(kSkippedSuffixes),
                       [&](const char* suffix) { return endsWith(name, suffix); });
}

// The mode a profile's flags give it; its own header's, else that of the profile it is in.
std::string flagsMode(const std::string& header, const std::string& inherited) {
    const std::size_t flags = header.find("flags=(");
    if (flags == std::string::npos) return inherited;
    const std::size_t end = header.find(')', flags);
    for (std::string flag : split(header.substr(flags + 7, end == std::string::npos ? std::string::npos : end - flags - 7), ',')) {
        flag = trim(flag);
        if (std::find(std::begin(kProfileModes), std::end(kProfileModes), flag) != std::end(kProfileModes)) return flag;
    }
    return inherited;
}

// A profile's name from its header ("profile NAME ...", "/attachment ...", "^hat", "hat
// NAME"); "" when the line opens no profile.
std::string profileName(const std::string& header, bool nested) {
    const std::vector<std::string> words = splitFields(header);
    if (words.empty()) return std::string();
    if ((words[0] == "profile" || words[0] == "hat") && words.size() > 1) return words[1];
    if (nested && words[0][0] == '^') return words[0].substr(1);
    if (!nested && (words[0][0] == '/' || startsWith(words[0], "@{"))) return words[0];
    return std::string();
}

struct ProfileReading {
    std::map<std::string, std::string> modes;  // by the profile's full name, as the kernel names it
};

// The profiles of one policy file: a line that ends in '{' opens a block, a profile where
// its header names one; a child profile or hat is named PARENT//NAME.
void readProfiles(const std::string& text, const std::string& fileMode, ProfileReading& reading) {
    struct Block {
        std::string profile;  // "" for a block that is no profile
        std::string mode;
    };
    std::vector<Block> blocks;
    for (const auto& raw : splitLines(text)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        const std::size_t comment = line.find(" #");
        if (comment != std::string::npos) line = trim(line.substr(0, comment));
        const std::size_t opens = static_cast<std::size_t>(std::count(line.begin(), line.end(), '{'));
        const std::size_t closes = static_cast<std::size_t>(std::count(line.begin(), line.end(), '}'));
        if (!line.empty() && line.back() == '{' && opens > closes) {
            std::string parent;
            std::string inherited = fileMode;
            for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
                if (!block->profile.empty()) {
                    parent = block->profile;
                    inherited = block->mode;
                    break;
                }
            }
            const std::string name = profileName(line.substr(0, line.size() - 1), !parent.empty());
            Block block;
            if (!name.empty()) {
                block.profile = parent.empty() ? name : parent + "//" + name;
                block.mode = fileMode == kComplain ? fileMode : flagsMode(line, inherited);
                reading.modes[block.profile] = block.mode;
            }
            blocks.push_back(block);
            for (std::size_t i = 1; i + closes < opens; ++i) blocks.push_back(Block{});
        } else {
            for (std::size_t i = opens; i < closes && !blocks.empty(); ++i) blocks.pop_back();
            for (std::size_t i = closes; i < opens; ++i) blocks.push_back(Block{});
        }
    }
}

// The profiles apparmor.service loads at boot, by mode: the policy files of
// /etc/apparmor.d but those disabled (a same-named entry in disable/), complaining for a
// same-named entry in force-complain/.
std::map<std::string, std::int64_t> configuredProfileModes(const SystemRoot& root, std::int64_t& disabled) {
    ProfileReading reading;
    disabled = 0;
    for (const auto& name : root.list(kAppArmorDirectory)) {
        const std::string path = joinPath(kAppArmorDirectory, name);
        if (skippedProfileFile(name) || !root.isRegularFile(path)) continue;
        if (root.exists(joinPath(kAppArmorDisabled, name))) {
            ++disabled;
            continue;
        }
        std::string text;
        if (!root.readFile(path, text)) continue;
        readProfiles(text, root.exists(joinPath(kAppArmorForceComplain, name)) ? kComplain : kEnforce, reading);
    }
    std::map<std::string, std::int64_t> counts;
    for (const auto& entry : reading.modes) ++counts[entry.second];
    return counts;
}

// The kernel parameter that switches AppArmor off at boot: apparmor=0, or a major
// security module other than AppArmor chosen by security=.
std::string appArmorSwitchedOff(const std::map<std::string, std::string>& parameters) {
    const auto apparmor = parameters.find("apparmor");
    if (apparmor != parameters.end() && apparmor->second == "0") return "apparmor=0";
    const auto security = parameters.find("security");
    if (security != parameters.end() && !security->second.empty() && security->second != "apparmor") {
        return "security=" + security->second;
    }
    return std::string();
}

void configuredAppArmor(const SystemRoot& root, PolicyState& state) {
    const UnitState unit = readUnitState(root, kAppArmorUnit);
    std::vector<std::string> sources;
    std::string unreadableBoot;
    const std::string off = appArmorSwitchedOff(bootKernelParameters(root, sources, unreadableBoot));
    if (!unreadableBoot.empty() && off.empty()) {
        state.configuredUnknown = "the kernel's command line at boot is not known: " + unreadableBoot;
        return;
    }
    if (!unit.known() && off.empty()) {
        state.configuredUnknown = unit.unknown;
        return;
    }
    if (unit.state == kUnitNotFound && off.empty()) {
        state.configuredUnknown = std::string(kAppArmorUnit) + " is no unit below " + root.hostPath("/") +
                                  ": how the system loads the profiles at boot is not read";
        return;
    }
    std::int64_t disabled = 0;
    const std::map<std::string, std::int64_t> modes = configuredProfileModes(root, disabled);
    const bool enabled = off.empty() && unit.enabled();
    ZuJson configured;
    configured.put(L"enabled", ZuJson(enabled));
    configured.put(key::kMode, jsonText(enabled ? overallMode(modes) : kModeDisabled));
    configured.put(L"profiles", countsJson(modes));
    configured.put(L"disabled_profiles", jsonInt(disabled));
    configured.put(key::kUnit, unitAnswer(unit));
    configured.put(L"kernel_parameter", jsonText(off));
    configured.put(key::kSources, jsonTexts(sources));
    state.configured = std::move(configured);
}

void activeAppArmor(const SystemRoot& root, PolicyState& state) {
    if (!root.isHostRoot()) {
        state.activeUnknown = kOnlyOnTheRunningRoot;
        return;
    }
    std::string flag;
    // Without the module's parameter the kernel has no AppArmor.
    const bool enabled = root.readFile(kAppArmorEnabled, flag, 64) && trim(flag) == "Y";
    ZuJson active;
    active.put(L"enabled", ZuJson(enabled));
    if (enabled) {
        std::string text;
        if (!root.readFile(kAppArmorProfiles, text)) {
            state.activeUnknown = "AppArmor is enabled, and " + root.hostPath(kAppArmorProfiles) + " could not be read" +
                                  (root.readFault(kAppArmorProfiles).empty() ? std::string() : ": " + root.readFault(kAppArmorProfiles));
            return;
        }
        const std::map<std::string, std::int64_t> modes = loadedProfileModes(text);
        active.put(key::kMode, jsonText(overallMode(modes)));
        active.put(L"profiles", countsJson(modes));
    } else {
        active.put(key::kMode, jsonText(kModeDisabled));
    }
    state.active = std::move(active);
}

// ---- SELinux ----

constexpr const char* kSelinuxEnforce = "/sys/fs/selinux/enforce";
constexpr const char* kSelinuxConfig = "/etc/selinux/config";
constexpr const char* kEnforcing = "enforcing";
constexpr const char* kPermissive = "permissive";

// The mode the system boots SELinux in: the config file's, switched off by selinux=0 and
// made permissive or enforcing by enforcing=0 or 1. Without the file, the system loads
// no policy.
std::string bootSelinuxMode(const std::string& configured, const std::map<std::string, std::string>& parameters,
                            bool configExists) {
    std::string mode = configExists ? toLower(configured) : std::string(kModeDisabled);
    const auto selinux = parameters.find("selinux");
    if (selinux != parameters.end() && selinux->second == "0") return kModeDisabled;
    const auto enforcing = parameters.find("enforcing");
    if (mode != kModeDisabled && enforcing != parameters.end()) mode = enforcing->second == "0" ? kPermissive : kEnforcing;
    return mode;
}

}  // namespace

std::int32_t readers::appArmorPolicy(const SystemRoot& root, const Product&, ZuJson& response) {
    PolicyState state;
    configuredAppArmor(root, state);
    activeAppArmor(root, state);
    const ZuJson& judged = state.active.isType(JSON_OBJECT_TYPE) ? state.active : state.configured;
    ZuJson result;
    result.put(L"enabled", judged.isType(JSON_OBJECT_TYPE) ? judged.get(L"enabled") : ZuJson());
    putPolicyState(result, state, kEnforce);
    if (const ZuJson* profiles = judged.member(L"profiles")) result.put(L"profiles", *profiles);
    return answerResult(response, std::move(result));
}

std::int32_t readers::selinuxPolicy(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    const bool configRead = root.readFile(kSelinuxConfig, text);
    const auto config = parseAssignments(text);
    PolicyState state;
    if (!configRead && root.exists(kSelinuxConfig)) {
        state.configuredUnknown = root.hostPath(kSelinuxConfig) + " could not be read" +
                                  (root.readFault(kSelinuxConfig).empty() ? std::string() : ": " + root.readFault(kSelinuxConfig));
    } else {
        std::vector<std::string> sources;
        std::string unreadableBoot;
        const std::map<std::string, std::string> parameters = bootKernelParameters(root, sources, unreadableBoot);
        if (!unreadableBoot.empty()) state.configuredUnknown = "the kernel's command line at boot is not known: " + unreadableBoot;
        ZuJson configured;
        configured.put(key::kMode, jsonText(bootSelinuxMode(valueOr(config, "SELINUX"), parameters, configRead)));
        configured.put(key::kSource, jsonText(configRead ? kSelinuxConfig : ""));
        configured.put(key::kSources, jsonTexts(sources));
        if (unreadableBoot.empty()) state.configured = std::move(configured);
    }
    if (!root.isHostRoot()) {
        state.activeUnknown = kOnlyOnTheRunningRoot;
    } else {
        std::string flag;
        // Without selinuxfs the kernel runs no SELinux policy.
        const std::string mode = !root.readFile(kSelinuxEnforce, flag, 64) ? kModeDisabled
                                 : trim(flag) == "1"                       ? kEnforcing
                                                                          : kPermissive;
        ZuJson active;
        active.put(key::kMode, jsonText(mode));
        state.active = std::move(active);
    }
    ZuJson result;
    putPolicyState(result, state, kEnforcing);
    result.put(L"configured_mode", jsonText(valueOr(config, "SELINUX")));
    result.put(key::kPolicy, jsonText(valueOr(config, "SELINUXTYPE")));
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
