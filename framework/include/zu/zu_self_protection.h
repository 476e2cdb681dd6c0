// ZuSelfProtection: the framework's self-protection service as a module sees it.
//
// A module builds one object at load time, registers itself on initialisation and asks
// for every request whether the caller's security token is accepted. Accepted tokens:
// the host token that the framework issues to its host process (hostToken(), 128 random
// bits from the operating system, made once per process on first request), and the
// setting "security_token" when it is set and not empty. The empty token is never
// accepted. Tokens are compared in constant time and never written anywhere.
//
// When the setting "api_script" names a script with a "register" entry, registerModule
// returns its "rc" (default 0).
//
// Threads: every operation may be called from any thread; isRegistered may overlap a
// registerModule on another thread.
#pragma once

#include <cstdint>
#include <string>

#include "zu/zu_export.h"

class ZU_FRAMEWORK_API ZuSelfProtection {
public:
    ZuSelfProtection();
    virtual ~ZuSelfProtection();

    virtual std::int32_t registerModule(const std::wstring& moduleFile);
    virtual bool isRegistered(const std::wstring& token) const;

    // Host side: the token of this host process (32 lowercase hex digits).
    static std::wstring hostToken();
};
