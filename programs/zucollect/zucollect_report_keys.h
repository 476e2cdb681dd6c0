// The member names of method 60005's response and report that zucollect reads, the paths
// into them, and the product methods whose answers it reads. Constants only.
#pragma once

#include <cstdint>

inline constexpr const wchar_t* kKeyResult = L"result";
inline constexpr const wchar_t* kKeySystemInfo = L"system_info";
inline constexpr const wchar_t* kKeyDetectedProducts = L"detected_products";

// "system_info"
inline constexpr const wchar_t* kKeyDeviceIdentity = L"device_identity";
inline constexpr const wchar_t* kKeyUsername = L"username";
inline constexpr const wchar_t* kKeyDomain = L"domain";
inline constexpr const wchar_t* kKeyProtected = L"protected";
inline constexpr const wchar_t* kKeyVirtualization = L"virtualization";
inline constexpr const wchar_t* kKeyIsVirtual = L"is_virtual";
inline constexpr const wchar_t* kPathVirtualizationType = L"details.type";
inline constexpr const wchar_t* kPathVirtualizationTechnology = L"details.technology";
inline constexpr const wchar_t* kPathVirtualizationUnknown = L"details.unknown";
inline constexpr const wchar_t* kKeyOs = L"os";
inline constexpr const wchar_t* kKeyOsName = L"name";
inline constexpr const wchar_t* kKeyOsVersion = L"version";
inline constexpr const wchar_t* kKeyOsArchitecture = L"architecture";
inline constexpr const wchar_t* kKeyOsType = L"os_type";
inline constexpr const wchar_t* kKeyOsComputerType = L"computer_type";
inline constexpr const wchar_t* kKeyOsLanguage = L"os_language";

// A product entry of "detected_products", and its methods' outputs.
inline constexpr const wchar_t* kKeySignature = L"signature";
inline constexpr const wchar_t* kKeySigName = L"sig_name";
inline constexpr const wchar_t* kKeyMethods = L"methods";
inline constexpr const wchar_t* kKeyMethodName = L"method_name";

// The product methods whose answers zucollect reads (the summary, the facts of the
// metrics, changes and findings), and the members of their results.
inline constexpr std::int32_t kMethodVersion = 100;
inline constexpr std::int32_t kMethodRunning = 104;
inline constexpr std::int32_t kMethodEnabled = 105;
inline constexpr std::int32_t kMethodProtection = 1000;
inline constexpr std::int32_t kMethodDefinitions = 1001;
inline constexpr std::int32_t kMethodLastScan = 1002;
inline constexpr std::int32_t kMethodFirewall = 1004;
inline constexpr std::int32_t kMethodUpdates = 1011;
inline constexpr std::int32_t kMethodEncryption = 1012;
inline constexpr std::int32_t kMethodPolicy = 1017;
inline constexpr std::int32_t kMethodDetails = 2000;

inline constexpr const wchar_t* kKeyVersion = L"version";          // 100
inline constexpr const wchar_t* kKeyRunning = L"running";          // 104
inline constexpr const wchar_t* kKeyWatched = L"watched";          // 104
inline constexpr const wchar_t* kKeyWatchedUnits = L"watched_units";  // 104, by units
inline constexpr const wchar_t* kKeyEnabled = L"enabled";          // 105, 1004
inline constexpr const wchar_t* kKeyProtectedState = L"protected"; // 1000
inline constexpr const wchar_t* kKeyDatabases = L"databases";      // 1001
inline constexpr const wchar_t* kKeyAgeDays = L"age_days";         // 1001
inline constexpr const wchar_t* kKeyBuilt = L"built";              // 1001
inline constexpr const wchar_t* kKeyLastScan = L"last_scan";       // 1002
inline constexpr const wchar_t* kKeyEncrypted = L"encrypted";      // 1012
inline constexpr const wchar_t* kKeyAutomatic = L"automatic";      // 1011
inline constexpr const wchar_t* kKeyLastRun = L"last_run";         // 1011 of unattended-upgrades
inline constexpr const wchar_t* kKeyFailed = L"failed";            //   its "failed"
inline constexpr const wchar_t* kKeyPending = L"pending";          // 1011 of APT
inline constexpr const wchar_t* kKeySecurityPending = L"security_pending";
inline constexpr const wchar_t* kKeyLists = L"lists";              //   its Release files
inline constexpr const wchar_t* kKeySecurity = L"security";        //   one's "security"
inline constexpr const wchar_t* kKeyDate = L"date";                //   one's "date"
inline constexpr const wchar_t* kKeyListsDate = L"lists_date";
inline constexpr const wchar_t* kKeyRestartNeeded = L"restart_needed";  // 1011 of the kernel
inline constexpr const wchar_t* kKeyRestartNeededSince = L"restart_needed_since";
inline constexpr const wchar_t* kKeyEnforcing = L"enforcing";      // 1017 of AppArmor, SELinux
inline constexpr const wchar_t* kKeySecureBoot = L"secure_boot";   // 1017 of the kernel
inline constexpr const wchar_t* kKeySshd = L"sshd";                // 2000 of the OpenSSH server
inline constexpr const wchar_t* kKeySettings = L"settings";        //   its effective settings
inline constexpr const wchar_t* kKeyMatchBlocks = L"match_blocks";  //   its Match blocks
inline constexpr const wchar_t* kKeyTime = L"time";                // 2000 of timesyncd, chrony
inline constexpr const wchar_t* kKeySynchronized = L"synchronized";
// Beside a fact that is null: why the answer could not tell it.
inline constexpr const wchar_t* kKeyUnknown = L"unknown";

// A framework error document, {"error": {"code": N, "message": "..."}}: a method's failed
// answer, or a failed detection's in "detected_products".
inline constexpr const wchar_t* kKeyError = L"error";
inline constexpr const wchar_t* kKeyErrorCode = L"code";
inline constexpr const wchar_t* kKeyErrorMessage = L"message";
inline constexpr const wchar_t* kPathErrorCode = L"error.code";
inline constexpr const wchar_t* kPathErrorMessage = L"error.message";
