// Files that zucollect writes itself (--metrics=FILE), by the rules the module keeps for
// its report file: only a regular file, or nothing, may stand at the path (never written
// through a link, over a device or into a FIFO); the text goes to a new file beside it
// (".zucollector-" and six random characters, created exclusively), is synced and then
// renamed over the path, so that a reader sees the old file or the new one, whole. A
// replaced file keeps its access rights and, where the process may give it away, its
// owner; a new one gets `newFileMode` whatever the umask.
//
// A plain function; any thread, one call per path at a time.
#pragma once

#include <sys/types.h>

#include <string>

// Writes `bytes` to `path`. False with `error` ("PATH: REASON") when the path is not a
// regular file or nothing, or any step fails; the path then keeps its old bytes, or stays
// absent.
bool zcWriteFileWhole(const std::string& path, const std::string& bytes, mode_t newFileMode,
                      std::string& error);
