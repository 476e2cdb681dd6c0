// Member names of the live answers that more than one reader writes.
//
// Constants only; any thread may use them.
#pragma once

namespace zu_live {
namespace key {

// The literals are wide because these names are passed to ZuJson's put, as zu_live_os.cpp does
// with kName, kVersion and kDetails. Being inline, each constant is one object however many
// sources include the header. Changing a value renames the member in every answer written with it.
inline constexpr const wchar_t* kActive = L"active";
inline constexpr const wchar_t* kAutomatic = L"automatic";
inline constexpr const wchar_t* kCategory = L"category";
inline constexpr const wchar_t* kDefaultZone = L"default_zone";
inline constexpr const wchar_t* kDescription = L"description";
inline constexpr const wchar_t* kDetails = L"details";
inline constexpr const wchar_t* kExecutables = L"executables";
inline constexpr const wchar_t* kFiles = L"files";
inline constexpr const wchar_t* kHomepage = L"homepage";
inline constexpr const wchar_t* kLastScan = L"last_scan";
inline constexpr const wchar_t* kMode = L"mode";
inline constexpr const wchar_t* kName = L"name";
inline constexpr const wchar_t* kPackages = L"packages";
inline constexpr const wchar_t* kPath = L"path";
inline constexpr const wchar_t* kPid = L"pid";
inline constexpr const wchar_t* kPolicy = L"policy";
inline constexpr const wchar_t* kPorts = L"ports";
inline constexpr const wchar_t* kProtected = L"protected";
// Differs from kRules by one letter, as kSource and kUnit do from their plurals. All have the same
// type, so the compiler accepts the wrong one and the answer just carries another member.
inline constexpr const wchar_t* kRule = L"rule";
inline constexpr const wchar_t* kRules = L"rules";
inline constexpr const wchar_t* kRunning = L"running";
inline constexpr const wchar_t* kSettings = L"settings";
inline constexpr const wchar_t* kSigName = L"sig_name";
inline constexpr const wchar_t* kSource = L"source";
inline constexpr const wchar_t* kSources = L"sources";
inline constexpr const wchar_t* kState = L"state";
inline constexpr const wchar_t* kType = L"type";
inline constexpr const wchar_t* kUnchecked = L"unchecked";
inline constexpr const wchar_t* kUnit = L"unit";
inline constexpr const wchar_t* kUnits = L"units";
// The namespace key keeps this apart from the narrow kUnknown of zu_live_os.cpp, whose unqualified
// uses would otherwise be ambiguous.
inline constexpr const wchar_t* kUnknown = L"unknown";
inline constexpr const wchar_t* kVendor = L"vendor";
inline constexpr const wchar_t* kVersion = L"version";

}  // namespace key
}  // namespace zu_live
