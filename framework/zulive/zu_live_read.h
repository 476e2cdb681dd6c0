// Bounded reading of a file that SystemRoot (zu_live_root.h) opened below its root: how a
// read ends, the whole content up to a bound, a file's head, its end in whole lines, and
// the words that say why a file was not read.
//
// The contract is zu_text::readUpTo's (zu_text_file.h): a read with a bound of N bytes asks
// for N + 1, so that "too large" is told from a file that fills the bound exactly, and a
// file past its bound is not given at all, never cut; the reason is tooLarge(N). Where the
// size that fstat gives is the content's (not in procfs or sysfs), a file past its bound is
// known so before anything is read.
//
// Pure functions of the descriptor they are given; any thread may call them.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "zu_text_file.h"

namespace zu_live {

// How a read ended.
enum class ReadStatus { kRead, kMissing, kNotRegular, kTooLarge, kFailed };

// The status of an open or look that failed with error: missing for ENOENT and ENOTDIR.
ReadStatus statusOf(int error);

// The whole content of the opened regular file (info its fstat) of at most limit bytes;
// with fromEnd the whole lines among its last limit bytes, a longer file being no error.
ReadStatus readOpenFile(int fd, const struct stat& info, std::size_t limit, bool fromEnd, std::string& content);
// Its first `bytes` bytes, all of a shorter file.
ReadStatus readOpenHead(int fd, const struct stat& info, std::size_t bytes, std::string& content);
// The opened regular file in chunks of at most kChunkBytes, each handed to visit in order:
// kTooLarge past limit bytes (by its size before reading where the size is the content's),
// kFailed with errno set when a read fails.
inline constexpr std::size_t kChunkBytes = 1u << 20;
ReadStatus readOpenChunks(int fd, const struct stat& info, std::size_t limit,
                          const std::function<void(std::string_view)>& visit);
// What a read with that bound gives of a file whose whole text is known.
ReadStatus readOfWhole(const std::string& whole, std::size_t limit, bool fromEnd, std::string& content);

// "it is a FIFO, not a regular file", "it is larger than N bytes".
inline std::string notRegular(mode_t mode) { return zu_text::notRegularFault(mode); }
inline std::string tooLarge(std::size_t limit) { return zu_text::tooLargeFault(limit); }

}  // namespace zu_live
