// The product methods whose facts are particular to one product: how ClamAV's databases,
// ufw's rules or sshd's ports are read. Each reader fills the response like every live
// answer and returns its code; the products' common methods are in zu_live_products.
//
// Any thread may call these functions.
#pragma once

#include <cstdint>
#include <string>

#include "zu/zu_json.h"
#include "zu_live_catalog.h"
#include "zu_live_root.h"
#include "zu_live_system.h"

namespace zu_live {

using ProductReader = std::int32_t (*)(const SystemRoot& root, const Product& product, ZuJson& response);

// The reader of a method for the product with that catalog key, or null when the method
// has no particular reader for it.
ProductReader findParticularReader(std::int32_t method, const std::string& productKey);

// A unit's state as the answers give it: {"unit", "state", "active", "wanted_by"[,
// "alias_of"]}.
ZuJson unitAnswer(const UnitState& unit);

// Members that other methods read back from these answers.
inline constexpr const wchar_t* kFirewallEnabledKey = L"enabled";  // of method 1004
inline constexpr const wchar_t* kPolicyEnforcingKey = L"enforcing";  // of method 1017

// ClamAV's database header (the first 512 bytes of a .cvd or .cld file):
// "ClamAV-VDB:build time:version:signatures:functionality level:md5:signature:builder:
// build time in seconds".
struct ClamAvDatabaseHeader {
    std::string buildTime;
    std::int64_t version = 0;
    std::int64_t signatures = 0;
    std::int64_t functionalityLevel = 0;
    std::string builder;
    std::int64_t builtAt = -1;  // seconds since the epoch; -1 when the header lacks it
};
bool parseClamAvHeader(const std::string& header, ClamAvDatabaseHeader& parsed);

}  // namespace zu_live
