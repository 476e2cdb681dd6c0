// A threshold range as monitoring plugins take it (-w, -c), in the monitoring-plugins
// syntax: "[@]START:END", where START defaults to 0 and may be "~" (no lower end), and an
// empty END has no upper end:
//
//   10      alert below 0 or above 10        10:20   alert outside 10 to 20
//   10:     alert below 10                   @10:20  alert from 10 to 20, both included
//   ~:10    alert above 10
//
// Plain data and functions; any thread.
#pragma once

#include <string>

struct ZcRange {
    double start = 0;
    double end = 0;
    bool noStart = false;  // "~"
    bool noEnd = false;    // "START:"
    bool inside = false;   // "@": alert inside rather than outside
    std::string text;      // as given
};

// Parses `text`. False with a one-sentence `error` when it is not a range (not a number,
// START above END).
bool zcParseRange(const std::string& text, ZcRange& range, std::string& error);

// Whether `value` raises the alert of `range`.
bool zcRangeAlerts(const ZcRange& range, double value);

// The range with both ends multiplied by `factor`, written as performance data gives
// thresholds ("@864000:1728000"), for a value shown in another unit.
std::string zcScaledRange(const ZcRange& range, double factor);
