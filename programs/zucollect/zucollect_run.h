// What zucollect does with a loaded module and a built request: init, one request, free,
// teardown; the exit status that follows from the module's result code, and why a request
// failed. Also --version, read from the module file's version sections. What is printed
// of the response is zucollect_views.h's.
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

// Whether the framework refused the root the report was to be read below (its detection
// answered ZU_API_E_ROOT): every method failed alike, so the report holds no fact at all.
bool zcRootRefused(const ZuJson& report);

// One request as it ran: init with "{}", the request, the response converted to UTF-8,
// free, teardown. `initResult` is negative when init failed (then nothing else ran).
// `startedAt` is the wall-clock time at init in seconds since the Unix epoch, `duration`
// the seconds the whole request took, on a clock that does not jump.
struct ZcCollection {
    std::int32_t initResult = 0;
    std::int32_t rc = 0;
    bool answered = false;          // the module stored a response
    bool converted = true;          // and it converted to UTF-8 (then `bytes` holds it)
    std::string bytes;
    std::vector<ZuTrailRecord> records;
    double startedAt = 0;
    double duration = 0;
};

// Runs the request. With `trail`, the request's trail records go to `err` afterwards.
ZcCollection zcCollect(const CollectorModule& module, const ZuJson& request, bool trail,
                       std::ostream& err);

// A collection's response as a document; the empty value when there is no response or it
// does not parse.
ZuJson zcResponseOf(const ZcCollection& collection);
// The report in a response document, where it stands: under "result" when the request
// succeeded, the response itself (the report as far as it got) otherwise.
const ZuJson& zcReportIn(const ZuJson& response);

// Why the collection failed, one line each: the init's or the request's negative code with
// its reason, the parts of a result-3 report that failed (from `report`), or a response
// that did not convert. Empty for a request that succeeded.
std::vector<std::string> zcCollectionFailures(const ZcCollection& collection,
                                              const ZuJson& request, const ZuJson& report);

// The exit status of a collection: the result code's, or failure for a failed init or a
// response that did not convert.
int zcCollectionStatus(const ZcCollection& collection);

// Whether the note of the facts that need root applies: run as another user than root.
bool zcRootNoteApplies();
// Where it applies, one line on `err` that names the facts of `report` that need root
// (read below the setting "system_root"); nothing when there are none.
void zcPrintRootNote(const ZuJson& report, std::ostream& err);

// zucollect's own version line, "zucollect (zucollector) 4.3.4125.0", then
// "libzucollector.so.4 4.3.4125.0 (file version 4.3.202510070819.0)" from the module file's
// ZU_VERSION and ZU_FILE_VERSION sections, then what its signing block says against the
// keys in `keysDirectory` ("libzucollector.so.4: signed by key ID (FILE)", ": not signed",
// ": signature not valid: REASON"). Returns the exit status.
int zcPrintVersion(const std::string& modulePath, const std::string& keysDirectory, std::ostream& out,
                   std::ostream& err);
