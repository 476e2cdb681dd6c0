// Reading a whole file that is signed, checked or holds a key: a regular file, opened
// once and read from that descriptor up to a bound (so a FIFO, a device or /dev/zero named
// by mistake is refused, never read without end). Opened without blocking, so that a FIFO
// without a writer cannot hold the program.
//
// Plain functions; any thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

// Far above any module file.
inline constexpr std::size_t ZS_MAX_FILE_BYTES = std::size_t{256} << 20;

// The bytes of the file at `path` (at most `limit`) and what fstat says of it. False with
// the operating system's reason, or "not a regular file", in `fault`; `opened` says whether
// the failure came after the file was opened.
bool zsReadRegularFile(const std::string& path, std::size_t limit, std::string& bytes,
                       struct stat& info, std::string& fault, bool& opened);
