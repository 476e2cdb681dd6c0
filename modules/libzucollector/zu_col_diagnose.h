// The diagnostic collection of method 60005 and the operations it is made of.
//
// collectDiagnostics is the handler the request gate calls; it sets up the framework API,
// builds the report's sections through collectSystemInfo and detectProducts, and writes
// the report file through writeReportFile. Every framework method runs through
// invokeMethod. All of them run on the calling thread, take no module lock and keep
// nothing between calls; documents passed in belong to the caller. The only process-wide
// object they touch is the framework's default-parameter handler, which invokeMethod
// creates once under the framework's own mutex.
#pragma once

#include <cstdint>
#include <string>

#include "zu/zu_json.h"

// Handles method 60005: fills `report` (an empty document on entry) from the request's
// "input" object and returns 0, 3 (the operating-system method or detection failed) or a
// negative code. Members put into the report stay there on every path.
std::int32_t collectDiagnostics(ZuJson& input, ZuJson& report);

// Runs one framework method. `request` is a bare method id (an integer) or an object with
// "method" and optionally "signature"; it is completed in place with the method's default
// parameters. The framework's answer is parsed into `output`; its code is returned as is.
std::int32_t invokeMethod(ZuJson& request, ZuJson& output);

// Puts "system_info" into the report from methods 4, 6, 30006 and 1; returns the code of
// the operating-system method (1).
std::int32_t collectSystemInfo(ZuJson& report);

// Detects the installed products and runs each product's selected methods into `output`
// (an empty document on entry). The lists are arrays of method ids or empty documents.
// Returns the detection call's code; on its failure `output` is the detection's answer.
std::int32_t detectProducts(const ZuJson& exclusion, const ZuJson& inclusion, ZuJson& output);

// Writes the report's JSON text as UTF-8 to `path`; `format` must be "json". The file is
// replaced whole (a new file beside it, renamed over it) or left as it was, and only a
// regular file or nothing may stand at the path. Returns 0 or -20, -23, -22, -1, each
// failure recorded in the calling thread's trail.
std::int32_t writeReportFile(const std::wstring& path, const std::wstring& format,
                             const ZuJson& report);
