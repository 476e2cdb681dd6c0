// What zucollect does with a loaded module and a built request: init, one request, the
// response printed to stdout, free, teardown; and the exit status that follows from the
// module's result code. Also --version, read from the module file's version sections.
//
// All output goes through the streams passed in, so that every step prints exactly one
// thing in a known place. Runs on the calling thread, whose trail --trail prints.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "zu/zu_json.h"
#include "zucollect_module.h"

// Exit statuses of zucollect.
inline constexpr int ZC_EXIT_SUCCESS = 0;   // result 0
inline constexpr int ZC_EXIT_FAILURE = 1;   // a negative result, or the module unusable
inline constexpr int ZC_EXIT_USAGE = 2;     // the command line or request file unusable
inline constexpr int ZC_EXIT_PARTIAL = 3;   // result 3: report produced, partly failed

// The meaning of a module result code, as the module's interface lists it; "framework
// error" for a negative code it does not list.
const char* zcResultMeaning(std::int32_t code);

// The exit status for a module result code.
int zcExitStatus(std::int32_t code);

// Init with "{}", the request, the response on `out` as UTF-8 followed by a newline, free,
// teardown. With `trail`, the calling thread's trail records of the request go to `err`
// after it; a failure gets one line on `err`. Returns the exit status.
int zcRunRequest(const CollectorModule& module, const ZuJson& request, bool trail,
                 std::ostream& out, std::ostream& err);

// "libzucollector.so.4 4.3.4125.0 (file version 4.3.202510070819.0)" from the file's
// ZU_VERSION and ZU_FILE_VERSION sections. Returns the exit status.
int zcPrintVersion(const std::string& modulePath, std::ostream& out, std::ostream& err);
