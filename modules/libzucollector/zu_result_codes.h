// The module's result codes and the code texts that its trail records carry.
//
// The codes are the ones the host sees (include/zu_collector.h lists them); a code text is
// the result code as the recording site writes it: a negative literal, or "rc" when the
// code is held in a variable.
#pragma once

#include <cstdint>

inline constexpr std::int32_t ZU_RC_SUCCESS = 0;
inline constexpr std::int32_t ZU_RC_PARTIAL_FAILURE = 3;      // report made, OS method or detection failed
inline constexpr std::int32_t ZU_RC_WRITE_FAILED = -1;        // writing the report file failed
inline constexpr std::int32_t ZU_RC_NOT_INITIALISED = -5;
inline constexpr std::int32_t ZU_RC_TOKEN_REFUSED = -10;
inline constexpr std::int32_t ZU_RC_UNSUPPORTED_METHOD = -12;
inline constexpr std::int32_t ZU_RC_INVALID_ARGUMENT = -20;
inline constexpr std::int32_t ZU_RC_OPEN_FAILED = -22;        // the report file did not open
inline constexpr std::int32_t ZU_RC_CONVERSION_FAILED = -23;  // report text or path not convertible to UTF-8

inline constexpr const wchar_t* ZU_CODE_TEXT_RC = L"rc";
inline constexpr const wchar_t* ZU_CODE_TEXT_WRITE_FAILED = L"-1";
inline constexpr const wchar_t* ZU_CODE_TEXT_NOT_INITIALISED = L"-5";
inline constexpr const wchar_t* ZU_CODE_TEXT_TOKEN_REFUSED = L"-10";
inline constexpr const wchar_t* ZU_CODE_TEXT_INVALID_ARGUMENT = L"-20";
inline constexpr const wchar_t* ZU_CODE_TEXT_OPEN_FAILED = L"-22";
inline constexpr const wchar_t* ZU_CODE_TEXT_CONVERSION_FAILED = L"-23";
