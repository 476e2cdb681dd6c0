// The bounds of the live readers: one rule for everything that a root can make arbitrarily
// large. Each bound lies far above what a real machine holds (so that a real machine is
// answered whole), and what goes past it is never cut nor passed over: the answer that
// needed it says that it could not be read and why ("... could not be read: it is larger
// than 4194304 bytes", "... could not be listed: it has more than 65536 entries"). The
// table of docs/live-answers.md states them per reader.
//
// Constants only; every reader may use them.
#pragma once

#include <cstddef>

namespace zu_live {

// A file that a reader takes whole (a configuration file, a unit file, a log's end).
inline constexpr std::size_t kMaxFileBytes = 4u << 20;
// A package database that a reader streams, keeping only what it needs: dpkg's status, apk's
// installed database, rpm's sqlite file. 100 000 packages take about 150 MB in dpkg's status.
inline constexpr std::size_t kMaxDatabaseBytes = std::size_t{1} << 30;
// A package's file list (dpkg's info/NAME.list), answered whole: a million lines take about
// 60 MB.
inline constexpr std::size_t kMaxFileListBytes = 128u << 20;
// A line of a streamed file that a reader needs whole (a field of dpkg's status, a path of a
// file list).
inline constexpr std::size_t kMaxLineBytes = 1u << 20;
// The entries of a directory listing.
inline constexpr std::size_t kMaxListedEntries = 65536;
// A configuration with includes (apt's #include, sshd's Include): the files read, each
// include counting, and the bytes of all of them together.
inline constexpr std::size_t kMaxIncludedFiles = 256;
inline constexpr std::size_t kMaxIncludedBytes = 8u << 20;

}  // namespace zu_live
