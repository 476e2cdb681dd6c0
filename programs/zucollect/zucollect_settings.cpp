#include "zucollect_settings.h"

#include <cstdlib>

#include "zu/zu_json.h"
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
    ZuJson settings;
    return zcReadInput(path, name, bytes, error) && zcParseJsonObject(bytes, name, settings, error);
}
