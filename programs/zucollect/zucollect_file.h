// Files that zucollect reads and writes itself. It reads the policy file and earlier
// reports as regular files only, so that a FIFO never blocks it and a device is never
// opened. It writes the metrics file (--metrics=FILE), replaced whole by the rules the
// module keeps for its report file (zu_replace_file.h, which both use): only a regular
// file, or nothing, may stand at the path (never written through a link, over a device or
// into a FIFO); the text goes to a new file beside it, is synced and then renamed over the
// path, then the directory is synced, so that a reader sees the old file or the new one,
// whole, and a killed process leaves no file behind. The file written is zucollect's own:
// it keeps the rights of a file that was its own and that nobody else could write, and
// gets `newFileMode` whatever the umask in place of any other and where nothing stood.
//
// A plain function; any thread, also several for one path at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// The whole regular file at `path`, at most `limit` bytes. False with `reason` ("No such
// file or directory", "not a regular file", "larger than N bytes") and `error` set to the
// errno of a failed open (0 otherwise) when it cannot be read.
bool zcReadRegularFile(const std::string& path, std::size_t limit, std::string& bytes,
                       std::string& reason, int& error);

// Writes `bytes` to `path`. False with `error` ("PATH: REASON") when the path is not a
// regular file or nothing, or any step fails; the path then keeps its old bytes, or stays
// absent.
bool zcWriteFileWhole(const std::string& path, const std::string& bytes, mode_t newFileMode,
                      std::string& error);
