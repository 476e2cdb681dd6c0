// What changed since an earlier report (--changes-since=OLD_REPORT): one JSON object per
// line and change, {"change": WHAT, "path": FACT, "old": VALUE, "new": VALUE}, nothing when
// nothing changed. The service prints them to the journal, where log shippers pick them
// up.
//
// WHAT is "installed" or "removed" (path "products.ID", the values {"signature", "name",
// "version"} or null), "changed" (a product's "version", "running", "enabled",
// "protection", "firewall", "encrypted" or the build time of its newest "definitions"),
// "failing" or "recovered" (a method, "methods.ID" for detection (0) and the system's
// methods, "products.ID.methods.ID" for a product's; the values {"code", "message"} as far
// as the report keeps them, or null). ID is a product's catalog id, else its signature.
//
// Only what both reports can tell is compared: products when detection ran and succeeded
// in both, the system's methods when both have "system_info", a product's facts when both
// hold them. So an earlier report taken with other options, or a failed detection, never
// lists every product as installed or removed.
//
// Plain functions; the caller owns everything. One thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zu/zu_json.h"
#include "zucollect_facts.h"

struct ZcChange {
    std::string change;
    std::string path;
    ZuJson before;
    ZuJson after;
};

// The largest earlier report read: some eight times a report of 10 000 products as the
// module writes it (about 17 MB; 55 MB indented).
inline constexpr std::size_t ZC_MAX_OLD_REPORT_BYTES = std::size_t{128} << 20;

// Reads an earlier report: a report file as the module writes it, or a response
// {"result": report} as zucollect prints it. False with a one-sentence `error` when the
// file cannot be read, is not a regular file, is larger than ZC_MAX_OLD_REPORT_BYTES, is
// not UTF-8 JSON (with the fault's line and column) or holds no report.
bool zcLoadOldReport(const std::string& path, ZuJson& report, std::string& error);

// The changes from `before` to `after`, in a fixed order: the collection's methods, then
// the products in `after`'s order, then those removed in `before`'s order.
std::vector<ZcChange> zcChanges(const ZcFacts& before, const ZcFacts& after);

// The changes as JSON lines, UTF-8, each ending in a newline.
std::string zcChangeLines(const std::vector<ZcChange>& changes);
