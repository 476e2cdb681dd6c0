// RootMemory: what a remembering SystemRoot (zu_live_root.h) learnt of the files below its
// root and what the readers made of them, and how often it asked the kernel.
//
// By path below the root (relativePath): whether each path is there and its kind (links
// followed or not), where a link points, a directory's entries, the host path a path
// resolves to, the content of each small file as reading it ended; and the values that
// SystemRoot::remembered() made, by type and key. Entries are only added: what is found
// once stays for the life of the memory, which the remembering root and its copies share.
// What it keeps only saves work; it opens nothing and holds no descriptor.
//
// Every member function takes the memory's lock itself; any thread may call them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zu_live_read.h"

namespace zu_live {

class RootMemory {
public:
    // A path as a look found it.
    struct Kind {
        bool present = false;
        bool complete = false;  // info is the whole stat result, not only the kind
        int error = 0;          // why the path could not be looked at, when not present
        struct stat info {};
    };
    struct Link {
        bool readable = false;
        std::string target;
    };
    // A file as reading it whole ended, and with kRead its text.
    struct Content {
        ReadStatus status = ReadStatus::kFailed;
        std::string text;
    };

    // What a look at the path gave, when it is known well enough: links followed (stat) or
    // not (lstat); with kindOnly the kind that a listing gave is enough. A path below a
    // missing directory or a file is known to be missing (error ENOENT).
    std::optional<Kind> kind(const std::string& key, bool followed, bool kindOnly) const;
    void keepKind(const std::string& key, bool followed, const Kind& kind);
    // Whether a path is known not to be there (see kind()).
    bool missing(const std::string& key, bool followed) const;

    std::optional<Link> link(const std::string& key) const;
    void keepLink(const std::string& key, const Link& link);

    // A directory's listing as reading it ended: kRead with every entry; kTooLarge when
    // more than `bound` came; else why it could not be listed (error: the errno).
    struct Listing {
        ReadStatus status = ReadStatus::kRead;
        int error = 0;
        std::size_t bound = 0;
        std::vector<std::string> names;
    };
    // The listing kept of the path; kMissing for a path known not to be there.
    std::optional<Listing> listing(const std::string& key) const;
    // Keeps a listing, and each entry's kind as the directory gave it (the file type bits
    // of st_mode, by key); a missing directory also tells that nothing is below it.
    void keepListing(const std::string& key, Listing listing, const std::vector<std::pair<std::string, mode_t>>& kinds);

    std::optional<std::string> resolved(const std::string& key) const;
    const std::string& keepResolved(const std::string& key, std::string host);

    std::shared_ptr<const Content> content(const std::string& key) const;
    std::shared_ptr<const Content> keepContent(const std::string& key, std::shared_ptr<const Content> content);

    // The value made for an entry (type name and key), or null; keepValue keeps the first
    // one made and gives it.
    std::shared_ptr<const void> value(const std::string& entry) const;
    std::shared_ptr<const void> keepValue(const std::string& entry, std::shared_ptr<const void> value);

    // Counts one question: "stat PATH", "read PATH", "make KEY" (SystemRoot::reads()).
    // Defined in the test build only, which counts (zu_live_seams.h).
    void count(const char* what, const std::string& key, bool asPath = true);
    std::map<std::string, std::uint64_t> reads() const;

private:
    bool knownMissing(const std::string& key, bool followed) const;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Kind> stats_;   // links followed
    std::unordered_map<std::string, Kind> lstats_;  // a link at the end not followed
    std::unordered_map<std::string, Link> links_;
    std::unordered_map<std::string, Listing> listings_;
    std::unordered_map<std::string, std::string> resolved_;  // key -> host path
    std::unordered_map<std::string, std::shared_ptr<const Content>> contents_;
    std::unordered_map<std::string, std::shared_ptr<const void>> values_;  // by type name and key
    std::unordered_map<std::string, std::uint64_t> reads_;  // the test build's counts
};

}  // namespace zu_live
