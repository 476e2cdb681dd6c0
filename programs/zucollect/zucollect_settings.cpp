#include "zucollect_settings.h"

#include <cstdlib>

#include "zu/zu_json.h"
#include "zu_settings_file.h"
#include "zucollect_json_file.h"

namespace {

constexpr const char* kSettingsVariable = "ZU_CONFIG";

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
