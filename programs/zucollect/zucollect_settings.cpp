#include "zucollect_settings.h"

#include <cstdlib>

#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu_settings_file.h"
#include "zucollect_json_file.h"
#include "zucollect_text.h"

namespace {

constexpr const char* kSettingsVariable = "ZU_CONFIG";
constexpr const wchar_t* kSettingModuleKeys = L"module_keys";
constexpr const wchar_t* kSettingRequireSignature = L"require_module_signature";

std::string settingFault(const wchar_t* key, const char* fault) {
    const char* path = zcVariable(kSettingsVariable);
    return "setting \"" + zcWideToUtf8Lossy(key) + "\" of settings file '" + (path != nullptr ? path : "") +
           "' (" + kSettingsVariable + ") " + fault;
}

}  // namespace

const char* zcVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool zcCheckSettingsFile(std::string& error) {
    const char* path = zcVariable(kSettingsVariable);
    if (path == nullptr) {
        ::unsetenv(kSettingsVariable);
        return true;
    }
    const std::string name = "settings file '" + std::string(path) + "' (" + kSettingsVariable + ")";
    std::string bytes;
    std::string fault;
    struct stat info {};
    const zu_text::SettingsRead read = zu_text::readSettingsFile(path, bytes, info, fault);
    if (read != zu_text::SettingsRead::kRead) {
        error = (read == zu_text::SettingsRead::kNotOpened ? "cannot open " : "cannot read ") + name + ": " + fault;
        return false;
    }
    ZuJson settings;
    if (!zcParseJsonObject(bytes, name, settings, error)) return false;
    // The framework refuses an unsafe file and falls back to its defaults; a file named on
    // purpose stops the run instead, like one that cannot be read.
    const std::string unsafe = zu_text::unsafeSettingsFile(info, settings.contains(L"security_token"));
    if (!unsafe.empty()) {
        error = name + " is not safe: " + unsafe + " (" + zu_text::kStrictModesVariable + "=no accepts it)";
        return false;
    }
    return true;
}

bool zcReadModuleSettings(ZcModuleSettings& settings, std::string& error) {
    ZuConfigurations* configuration = ZuConfigurations::instance();
    const ZuJson required = configuration->getValue(kSettingRequireSignature);
    if (required.isType(JSON_BOOL_TYPE)) {
        settings.requireSignature = required.toBool();
    } else if (!required.isType(JSON_NULL_TYPE)) {
        error = settingFault(kSettingRequireSignature, "is not a boolean");
        return false;
    }
    const ZuJson keys = configuration->getValue(kSettingModuleKeys);
    if (keys.isType(JSON_NULL_TYPE)) return true;
    std::wstring text;
    std::string path;
    if (!keys.isType(JSON_STRING_TYPE) || configuration->getString(kSettingModuleKeys, text) != 0 ||
        text.empty() || !zcWideToUtf8(text, path)) {
        error = settingFault(kSettingModuleKeys, "is not the path of a directory");
        return false;
    }
    settings.keysDirectory = path;
    return true;
}
