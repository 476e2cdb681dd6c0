// What zucollect takes from its environment: variables, where an empty value counts as
// unset (as NO_COLOR's convention has it), and the framework's settings file that
// ZU_CONFIG names, checked as the framework first reads it, so that a file that cannot be
// used stops the run instead of leaving it to the built-in defaults.
//
// Plain functions; the main thread, before any framework call but ZuConfigurations'.
#pragma once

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
