// File helpers shared by the framework's libraries (linked into each of them, hidden):
// one-line appends to log files, the one bounded read loop, reading a whole file, and the
// words that say why a file was not read. Text conversions are in zu_text_utf8.h.
//
// Threads: every function may be called from any thread; appendLine serialises the
// appends made through it within one library.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace zu_text {

// Appends line and a newline to the file at path, opening it in append mode for this one
// write. A log path may be named by anyone's configuration, and logs are written as root:
// the way to the file is checked (zu_trusted_path.h) and the file opened from its
// directory, without following a link at its end (so never through a dangling link, nor
// into another user's file a link points to); only a regular file that belongs to this
// process's user and that neither its group nor others may write is written (never a
// FIFO, a device or a directory), and a missing one is created with mode 0600.
// ZU_CONFIG_STRICT_MODES=no turns off the checks of the way and of the owner and rights.
// Returns false when the file cannot be opened or written, or may not be.
bool appendLine(const std::string& path, const std::string& line);

// Why appendLine would add no line to the file at path, as far as can be told without
// writing: the way is not trusted, the file is no regular file, not this process's user's
// or open to others' writes, or may not be written; or its directory may not be written
// when it is still to be made. "" when a line would be written.
std::string unusableLog(const std::string& path);

// Reads fd from its offset into content until `wanted` bytes or the end of the file,
// straight into the string: sized first for `expected` bytes (and one more, so that the
// read at the end finds room), grown by doubling past them, never past `wanted`. On a
// failed read returns false with errno set and content empty. Every bounded read of the
// framework goes through this loop, with one contract: a reader whose bound is N bytes
// asks for N + 1, so that a file that is too large (more than N came) is told from one
// that fills its bound exactly, and says so with tooLargeFault(N).
bool readUpTo(int fd, std::size_t wanted, std::size_t expected, std::string& content);

// Why a file was not read, in the words every reader uses: "it is larger than N bytes",
// "it is a FIFO, not a regular file" (fileKindName: "a directory", "a FIFO", "a socket",
// "a character device", "a block device", "a symbolic link", "a regular file").
std::string tooLargeFault(std::size_t limit);
const char* fileKindName(mode_t mode);
std::string notRegularFault(mode_t mode);

// Reads the whole file at path into content. On failure returns false and puts the
// operating system's description of the fault into fault.
bool readFile(const std::string& path, std::string& content, std::string& fault);

// The same for a file already open for reading, from its current offset to its end.
bool readOpenFile(int fd, std::string& content, std::string& fault);

// The same, reading at most limit bytes: a file with more (or /dev/zero) fails with fault
// tooLargeFault(limit) instead of filling the memory.
bool readOpenFileUpTo(int fd, std::size_t limit, std::string& content, std::string& fault);

}  // namespace zu_text
