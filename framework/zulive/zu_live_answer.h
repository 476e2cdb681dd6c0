// The answers of the live readers: the method ids they serve, and the two forms of an
// answer, {"result": {...}} with a non-negative code, or an error document
// {"error": {"code": N, "message": "..."}} with a negative code.
//
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <string>

#include "zu/zu_json.h"

namespace zu_live {

// The framework's public method numbers served here.
namespace method {
inline constexpr std::int32_t kDetectProducts = 0;
inline constexpr std::int32_t kOperatingSystem = 1;
inline constexpr std::int32_t kDeviceIdentity = 4;
inline constexpr std::int32_t kUser = 6;
inline constexpr std::int32_t kVirtualization = 30006;
// Product methods, answered for one product signature.
inline constexpr std::int32_t kProductVersion = 100;
inline constexpr std::int32_t kInstallLocation = 101;
inline constexpr std::int32_t kRunningState = 104;
inline constexpr std::int32_t kEnabledState = 105;
inline constexpr std::int32_t kVendorInfo = 108;
inline constexpr std::int32_t kProtectionState = 1000;
inline constexpr std::int32_t kDefinitionsState = 1001;
inline constexpr std::int32_t kLastScanTime = 1002;
inline constexpr std::int32_t kThreatHistory = 1003;
inline constexpr std::int32_t kFirewallState = 1004;
inline constexpr std::int32_t kQuarantine = 1005;
inline constexpr std::int32_t kScanSchedule = 1006;
inline constexpr std::int32_t kFirewallRules = 1007;
inline constexpr std::int32_t kServiceUnit = 1008;
inline constexpr std::int32_t kConfigFiles = 1009;
inline constexpr std::int32_t kLogLocation = 1010;
inline constexpr std::int32_t kUpdateSettings = 1011;
inline constexpr std::int32_t kEncryptionState = 1012;
inline constexpr std::int32_t kBannedHosts = 1013;
inline constexpr std::int32_t kPolicyMode = 1017;
inline constexpr std::int32_t kListeningPorts = 1022;
inline constexpr std::int32_t kAuditRules = 1023;
inline constexpr std::int32_t kProductDetails = 2000;
}  // namespace method

inline constexpr std::int32_t kAnswered = 0;

// response = {"result": result}; returns kAnswered.
std::int32_t answerResult(ZuJson& response, ZuJson&& result);
// response = {"error": {"code": code, "message": message}}; returns code.
std::int32_t answerError(ZuJson& response, std::int32_t code, const std::string& message);

}  // namespace zu_live
