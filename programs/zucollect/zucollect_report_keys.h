// The member names of method 60005's response and report that zucollect reads, and the
// paths into them. Constants only.
#pragma once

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
inline constexpr const wchar_t* kKeyOs = L"os";
inline constexpr const wchar_t* kKeyOsName = L"name";
inline constexpr const wchar_t* kKeyOsVersion = L"version";
inline constexpr const wchar_t* kKeyOsArchitecture = L"architecture";
inline constexpr const wchar_t* kKeyOsType = L"os_type";
inline constexpr const wchar_t* kKeyOsComputerType = L"computer_type";
inline constexpr const wchar_t* kKeyOsLanguage = L"os_language";

// A product entry of "detected_products", and its methods' outputs.
inline constexpr const wchar_t* kKeySigName = L"sig_name";
inline constexpr const wchar_t* kKeyMethods = L"methods";
inline constexpr const wchar_t* kKeyMethodName = L"method_name";

// A framework error document, {"error": {"code": N, "message": "..."}}.
inline constexpr const wchar_t* kPathErrorCode = L"error.code";
inline constexpr const wchar_t* kPathErrorMessage = L"error.message";
