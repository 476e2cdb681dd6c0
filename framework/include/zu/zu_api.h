// The framework's public API: setting it up, running a method, releasing an answer.
//
// Texts are NUL-terminated wide JSON texts. A call hands its answer back through
// `response` as a buffer that the caller owns until it passes it to zu_api_free; a call
// that has no answer leaves *response null. Result codes: negative is failure.
//
// A method request is the envelope {"input": {"method": id, ...}}. A failing call answers,
// where it can, with an error document {"error": {"code": N, "message": "..."}}.
//
// Where answers come from: when the setting "api_script" names a script, from the script;
// otherwise live, from the machine. zu_api_setup begins a request of the calling thread,
// which reads the script once; the thread's later calls are answered from what it read,
// until the thread's next zu_api_setup or a change of the settings. A call on a thread
// without a request in progress reads the script as the file is now. Every text received
// is appended to the "api_log" file when that setting is set: {"call": "setup" or
// "invoke", "text": the text as received}.
//
// Threads: any thread may call any function at any time.
#pragma once

#include <cstdint>
#include <wchar.h>

#include "zu/zu_export.h"

#ifdef __cplusplus
extern "C" {
#endif

ZU_FRAMEWORK_API int32_t zu_api_setup(const wchar_t* setup, wchar_t** response);
ZU_FRAMEWORK_API int32_t zu_api_invoke(const wchar_t* request, wchar_t** response);
ZU_FRAMEWORK_API int32_t zu_api_free(wchar_t* response);

#ifdef __cplusplus
}

// Result codes of the framework API.
inline constexpr int32_t ZU_API_E_ARGUMENT = -200;    // null text or response address
inline constexpr int32_t ZU_API_E_REQUEST = -201;     // the text is not a valid request
inline constexpr int32_t ZU_API_E_UNANSWERED = -202;  // nothing answers this method
inline constexpr int32_t ZU_API_E_SCRIPT = -203;      // the script cannot be read
inline constexpr int32_t ZU_API_E_UNAVAILABLE = -204; // the fact cannot be read here
inline constexpr int32_t ZU_API_E_ROOT = -205;        // "system_root" names no readable directory
#endif
