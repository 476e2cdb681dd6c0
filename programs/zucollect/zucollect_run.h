// What zucollect does with a loaded module and a built request: init, one request, the
// response printed, free, teardown; the exit status that follows from the module's result
// code, and on stderr why a request failed. Also --version, read from the module file's
// version sections.
//
// All output goes through the streams passed in, so that every step prints exactly one
// thing in a known place. Runs on the calling thread, whose trail the request fills.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "zu/zu_call_tree.h"
#include "zu/zu_json.h"
#include "zucollect_module.h"

// Exit statuses of zucollect.
inline constexpr int ZC_EXIT_SUCCESS = 0;   // result 0
inline constexpr int ZC_EXIT_FAILURE = 1;   // a negative result, the module unusable, output lost
inline constexpr int ZC_EXIT_USAGE = 2;     // the command line or request file unusable
inline constexpr int ZC_EXIT_PARTIAL = 3;   // result 3: report produced, partly failed

// How the response is printed: JSON as the module gave it, or the summary for people
// (with colours for a terminal).
enum class ZcView { json, summary, colourSummary };

// What a run prints besides the response.
struct ZcRunOptions {
    ZcView view = ZcView::json;
    bool trail = false;   // the request's trail records on stderr
    bool quiet = false;   // no notes on stderr (the facts that need root)
};

// The meaning of a module result code, as the module's interface lists it; "framework
// error" for a negative code it does not list.
const char* zcResultMeaning(std::int32_t code);

// The exit status for a module result code.
int zcExitStatus(std::int32_t code);

// Why a request failed with the negative `code`: the message of the request's first failing
// trail record, completed with the operating system's reason for a report file that did
// not open (found from the request's "output_file"); the code's meaning when no record
// says more.
std::string zcFailureReason(std::int32_t code, const std::vector<ZuTrailRecord>& records,
                            const ZuJson& request);

// Which part of a result-3 report failed, one line each: the operating-system method (the
// report's "system_info" lacks "os") and product detection (the framework's error answer
// in "detected_products", with its code and message).
std::vector<std::string> zcPartialFailures(const ZuJson& report);

// Init with "{}", the request, the response on `out` as UTF-8 (JSON followed by a newline,
// or the summary) when the request produced a report (result 0 or 3; nothing for a failed
// one), free, teardown. With `trail`, the request's trail records go to `err` after it; a
// failure gets one or two lines on `err`; without root, unless `quiet`, one line names the
// facts of the report that need root. Returns the exit status.
int zcRunRequest(const CollectorModule& module, const ZuJson& request, const ZcRunOptions& options,
                 std::ostream& out, std::ostream& err);

// zucollect's own version line, "zucollect (zucollector) 4.3.4125.0", then
// "libzucollector.so.4 4.3.4125.0 (file version 4.3.202510070819.0)" from the module file's
// ZU_VERSION and ZU_FILE_VERSION sections. Returns the exit status.
int zcPrintVersion(const std::string& modulePath, std::ostream& out, std::ostream& err);
