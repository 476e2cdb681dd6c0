// What zucollect takes from its environment: variables, where an empty value counts as
// unset (as NO_COLOR's convention has it), and the framework's settings file that
// ZU_CONFIG names, checked as the framework first reads it, so that a file that cannot be
// used stops the run instead of leaving it to the built-in defaults; then zucollect's own
// settings in that file, of the module it loads.
//
// Plain functions; the main thread, before any framework call but ZuConfigurations'.
#pragma once

#include <optional>
#include <string>

// The variable's value; nullptr when it is unset or empty.
const char* zcVariable(const char* name);

// An empty ZU_CONFIG is removed from the environment (the framework then reads no file).
// A named file must be readable UTF-8 JSON holding an object (the fault located by line and
// column), and the framework must have used it (not refused it as unsafe: its owner or
// rights, a directory or link on the way, a token open to others), and the logs it names
// ("api_log", "trail_log") must take the framework's lines: false with a one-sentence
// `error` naming the file and the fault otherwise.
bool zcCheckSettingsFile(std::string& error);

// zucollect's settings of the module it loads: "module_keys", the directory of the public
// keys it trusts (absent: the package's), and "require_module_signature", whether only a
// module signed by one of them is loaded (absent: false).
struct ZcModuleSettings {
    std::optional<std::string> keysDirectory;
    bool requireSignature = false;
};

// Reads them from the framework's settings. A setting of another kind (a
// "require_module_signature" that is no boolean, a "module_keys" that is no text naming a
// path) is false with `error` naming it: a signature asked for must never be dropped.
bool zcReadModuleSettings(ZcModuleSettings& settings, std::string& error);
