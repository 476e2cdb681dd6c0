// The monitoring plugin's timeout (--check -t SECONDS): the whole check runs in a child
// process, and the plugin ends UNKNOWN when it has not ended within the time. The module
// runs in-process and may be stuck anywhere (in a read that no signal interrupts, holding
// its locks), so it is never stopped from within: the child is killed (SIGKILL) and the
// parent, which only waits, prints the UNKNOWN line.
//
// One thread; call it before anything starts a thread.
#pragma once

#include <functional>
#include <iosfwd>

// Runs `check` in a child process, which writes its output to the stream it is given and
// returns the exit status. The child's output and status are the result, when it ends
// within `seconds`; otherwise (or when it cannot be started, or it dies of a signal) the
// result is the UNKNOWN line on `out` and status 3. An exception that ends the check in the
// child is raised again here (std::bad_alloc as itself), as if the check had run here.
int zcRunWithin(int seconds, const std::function<int(std::ostream&)>& check, std::ostream& out);
