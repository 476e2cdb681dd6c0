// A check of a Berkeley DB hash database file (rpm's Packages on RHEL 7 and 8) before
// librpm reads it: librpm's read-only backend passes over pages it cannot make sense of
// and ends the records where the file ends, so a database cut short or with damaged pages
// would read as one with fewer packages, or none.
//
// The check reads every page of the file through the descriptor (pread, so a file that
// shrinks meanwhile fails the read instead of raising SIGBUS) and verifies what the format
// fixes: the metadata page (magic number, version, page size, last page), a file size
// that holds every page, each page's own number and type, the item offsets of each hash
// page and the overflow pages its items point to. It counts the package records the hash
// pages hold, so the caller can tell when librpm gave fewer.
//
// Pure function of the file's bytes; any thread may call it.
#pragma once

#include <cstddef>
#include <string>

namespace zu_live {

// Whether the open file is a sound Berkeley DB hash database; records receives the number
// of its records other than record 0 (rpm's counter of the next record number), fault
// what is wrong with it otherwise.
bool verifyBerkeleyHash(int fd, std::size_t& records, std::string& fault);

}  // namespace zu_live
