// The events of --changes-since as a log pipeline indexes them: one JSON object a line,
//
//   {"time": "2024-05-11T07:26:00Z", "host": "web-1", "action": "added",
//    "severity": "critical", "finding": "protection_off", "product": "clamav",
//    "fact": "protection", "old": true, "new": false, "message": "ClamAV: protection off"}
//
// with the collection's start (RFC 3339, UTC), the host name (uname -n), and the event's
// members (zucollect_changes.h): "finding" and "product" are null where there is none.
// Under systemd the same lines go to the journal instead (zucollect_journal.h), each with a
// MESSAGE_ID of its kind and a PRIORITY, which these functions also give.
//
// Plain functions; one thread.
#pragma once

#include <string>
#include <vector>

#include "zu/zu_json.h"
#include "zucollect_changes.h"

// When and where the events happened.
struct ZcEventSource {
    double time = 0;   // seconds since the Unix epoch
    std::string host;  // the host name
};

// This machine's host name as uname(2) gives it; "unknown" when it cannot be told.
std::string zcHostName();

// A time as RFC 3339 in UTC, to the second: "2024-05-11T07:26:00Z".
std::string zcRfc3339(double secondsSinceEpoch);

// One event's line, without its newline.
std::string zcEventLine(const ZcEvent& event, const ZcEventSource& source);

// The events as lines, UTF-8, each ending in a newline.
std::string zcEventLines(const std::vector<ZcEvent>& events, const ZcEventSource& source);

// The journal's MESSAGE_ID of the event's kind, 32 hexadecimal digits: one each for the
// baseline, a finding raised, a finding cleared, and a fact added, removed or changed.
const char* zcEventMessageId(const ZcEvent& event);

// The journal's PRIORITY (syslog's levels): 2 (crit) for a critical finding raised, 4
// (warning) for a warning raised, 5 (notice) for a finding cleared and the baseline, 6
// (info) for the other facts.
int zcEventPriority(const ZcEvent& event);
