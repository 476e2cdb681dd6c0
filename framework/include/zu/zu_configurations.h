// ZuConfigurations: the one configuration object of the process.
//
// Settings are one JSON object. At first use they are read from the UTF-8 JSON file that
// the environment variable ZU_CONFIG names; without ZU_CONFIG the built-in defaults hold.
// A file that cannot be read, does not parse, is not an object or is not safe to use (see
// the README's "Settings": others could have written it or the directories and links that
// lead to it, or it shows a token to others) is not used, and the defaults hold; the
// framework prints nothing itself: loadFault() tells a host why, for it to say where it
// speaks. Settings the framework and its modules read:
//   "enable_pretty_print"  boolean, default false: indented JSON for responses and files
//   "security_token"       text: a token accepted by the self-protection service
//   "api_script"           path: answers of the framework API from a script file
//   "api_log"              path: every text handed to the framework API, one JSON line each
//   "trail_log"            path: every finished trail record, one JSON line each
//   "system_root"          path, default "/": the root the live readers read below
//   "product_catalog"      path: the catalog of products that detection knows
// Hosts and tests may change a setting in-process with setValue.
//
// Threads: every operation may be called from any thread at any time; each call sees a
// consistent copy of the settings.
#pragma once

#include <cstdint>
#include <string>

#include "zu/zu_export.h"
#include "zu/zu_json.h"

// Codes of a settings file that was not used (reload(), loadFault()); a file that does not
// parse gives the JSON parser's own code.
inline constexpr std::int32_t ZU_CONFIG_E_UNREADABLE = -300;
inline constexpr std::int32_t ZU_CONFIG_E_NOT_OBJECT = -301;
inline constexpr std::int32_t ZU_CONFIG_E_UNSAFE = -302;
// The environment variable whose value "no" accepts a settings file and the logs whatever
// their owners and access rights and those of their directories, as sshd's StrictModes
// does.
inline constexpr const char* ZU_CONFIG_STRICT_MODES = "ZU_CONFIG_STRICT_MODES";

class ZU_FRAMEWORK_API ZuConfigurations {
public:
    static ZuConfigurations* instance();

    // The current settings, without "security_token" (a secret is not handed around).
    virtual ZuJson getConfigJson(std::int32_t selector);
    // The boolean setting key into value; an absent or non-boolean setting leaves value
    // unchanged and returns a negative code.
    virtual std::int32_t getBool(const wchar_t* key, bool& value);
    // The document's JSON text (indented when "enable_pretty_print" is true, else
    // compact) into a NUL-terminated buffer allocated with new[]; the caller releases it
    // with delete[]. A null buffer address returns a negative code.
    virtual std::int32_t toBuffer(const ZuJson& document, wchar_t** buffer, std::int32_t selector);

    // Host side.
    virtual std::int32_t getString(const wchar_t* key, std::wstring& value);
    virtual ZuJson getValue(const wchar_t* key);          // the empty value when absent
    virtual std::int32_t setValue(const wchar_t* key, const ZuJson& value);  // empty removes
    virtual std::int32_t reload();  // reads ZU_CONFIG again, dropping in-process changes
    // What the last reading of the file (at first use, or reload()) gave: 0, or the
    // negative code of a file that was not used, with `fault` saying why, after the file's
    // name would go ("cannot be read: No such file or directory", "is not safe: it may be
    // written by its group or others (mode 0666)"); an empty fault with 0. Never the
    // file's content.
    std::int32_t loadFault(std::wstring& fault) const;
    // Whether the log that the text setting `key` names ("api_log", "trail_log") would
    // take the framework's lines, as far as can be told without writing (the way to it,
    // its kind, owner and rights; see the README's "Files that outside tools read"): true
    // when it would, or when the setting names no file; false with `fault` saying why.
    bool usableLog(const wchar_t* key, std::wstring& fault);
    // Counts the changes of the settings (setValue, reload): a reader that kept something
    // derived from them compares it to tell whether that still holds. Takes no lock.
    std::uint64_t generation() const;

    virtual ~ZuConfigurations();

    struct State;  // private to the configuration component

protected:
    ZuConfigurations();

private:
    State* state_;
};
