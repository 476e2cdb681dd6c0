#include "zucollect_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zucollect_json_file.h"
#include "zucollect_text.h"

namespace {

constexpr const char* kSettingsVariable = "ZU_CONFIG";
// The settings that name files the framework appends to.
constexpr const wchar_t* kLogSettings[] = {L"api_log", L"trail_log"};
// As much as the framework reads of a settings file.
constexpr std::size_t kMaxSettingsBytes = 1u << 20;

// The file's bytes, opened without blocking as the framework opens it (a FIFO without a
// writer reads as empty), then read blocking.
bool readSettings(const char* path, const std::string& name, std::string& bytes, std::string& error) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string fault;
    const bool read = zcReadUpTo(fd, kMaxSettingsBytes, bytes, fault);
    ::close(fd);
    if (!read) error = "cannot read " + name + ": " + fault;
    return read;
}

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
    ZuJson settings;
    if (!readSettings(path, name, bytes, error) || !zcParseJsonObject(bytes, name, settings, error)) return false;
    // What only the framework decides: whether the file, its directories and the links on
    // the way are safe to use. It refuses an unsafe file and falls back to its defaults; a
    // file named on purpose stops the run instead, like one that cannot be read.
    std::wstring fault;
    const std::int32_t code = ZuConfigurations::instance()->loadFault(fault);
    if (code != 0) {
        error = name + " " + zcWideToUtf8Lossy(fault);
        if (code == ZU_CONFIG_E_UNSAFE) error += std::string(" (") + ZU_CONFIG_STRICT_MODES + "=no accepts it)";
        return false;
    }
    // A log that would get no line loses what was asked for without a word: said now.
    for (const wchar_t* log : kLogSettings) {
        if (!ZuConfigurations::instance()->usableLog(log, fault)) {
            std::wstring logPath;
            ZuConfigurations::instance()->getString(log, logPath);
            error = name + " names a \"" + zcWideToUtf8Lossy(log) + "\" ('" + zcWideToUtf8Lossy(logPath) +
                    "') that would get no line: " + zcWideToUtf8Lossy(fault);
            return false;
        }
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
