// zucollect's stdout, written once at the end and checked the way coreutils' close_stdout
// checks it: a failed write, flush or close is a failure of the program (exit 1, with
// "zucollect: write error: REASON" on stderr), because the report is lost otherwise.
//
// Everything zucollect prints on stdout is gathered first and handed here in one piece.
// One thread; the stream is closed afterwards.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <sstream>
#include <string>

// Where stdout's text is gathered. A stream sets its bad state, and loses the text, when an
// allocation fails while it grows; this one passes the failure on instead, so that a run
// that runs out of memory prints nothing rather than part of its text.
class ZcGatheredOutput : public std::ostringstream {
public:
    ZcGatheredOutput() { exceptions(std::ios::badbit); }
};

// Writes `bytes` to `stream`, flushes and closes it. Returns `status`, or the failure exit
// status with one line on `err` when any of the three fails.
int zcFinishOutput(std::FILE* stream, const std::string& bytes, int status, std::ostream& err);
