// The events sent to the systemd journal (sd_journal_sendv from libsystemd; zucollect
// links it, the module never does), each a record of its own whose MESSAGE is the event's
// JSON line (zucollect_events.h), with structured fields a log pipeline selects by:
//
//   MESSAGE_ID             the event's kind (zcEventMessageId)
//   PRIORITY               syslog's level (zcEventPriority)
//   SYSLOG_IDENTIFIER      zucollector
//   ZUCOLLECTOR_ACTION     added, removed, changed or baseline
//   ZUCOLLECTOR_SEVERITY   critical, warning or info
//   ZUCOLLECTOR_FINDING    the finding's key (only where the event has one)
//   ZUCOLLECTOR_PRODUCT    the product's key (only where the event has one)
//   ZUCOLLECTOR_FACT       the fact
//   ZUCOLLECTOR_OLD, ZUCOLLECTOR_NEW   the values as JSON text
//   ZUCOLLECTOR_TIME       the collection's start, RFC 3339
//
// One thread.
#pragma once

#include <string>
#include <vector>

#include "zucollect_changes.h"
#include "zucollect_events.h"

// Whether stdout is a stream to the journal, as systemd hands a service's stdout over: the
// environment variable JOURNAL_STREAM names the device and inode of the stream
// ("DEVICE:INODE"), and stdout is that file (systemd.exec(5)).
bool zcStdoutIsJournal();

// Sends the events, in order. False with `error` (the journal's reason) at the first that
// the journal does not take; the ones before it were sent.
bool zcSendToJournal(const std::vector<ZcEvent>& events, const ZcEventSource& source,
                     std::size_t& sent, std::string& error);
