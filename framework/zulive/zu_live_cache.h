// Values read from files (a package database, the product catalog), kept while none of
// their files changes, so that the many calls of one request read each file once.
//
// A file changed when its identity differs: present or not, device, inode, size,
// modification and status-change time. The kernel stamps those times from a coarse clock,
// so a file written twice within one tick, at the same size, would look unchanged: a value
// is therefore kept only when its files have not changed for kSettleSeconds, and read
// anew on every call until then.
//
// FileCache is safe on any number of threads; a value is shared (std::shared_ptr to
// const) and stays valid for whoever holds it after the cache dropped it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zu_live {

struct FileIdentity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity& other) const;
};

// The identity of the host file at path (links followed).
FileIdentity fileIdentity(const std::string& hostPath);
// The identity that a stat(2) result gives; nullptr: the file is not there.
FileIdentity fileIdentity(const struct stat* info);

inline constexpr std::time_t kSettleSeconds = 2;

// Whether none of the files changed within kSettleSeconds before now.
bool filesSettled(const std::vector<FileIdentity>& files, std::time_t now);

template <typename Value>
class FileCache {
public:
    using Read = std::function<std::shared_ptr<const Value>()>;

    // The value kept under key if its files still have these identities; otherwise
    // read() (outside the lock), kept when the files have settled and read() gave one.
    std::shared_ptr<const Value> get(const std::string& key, const std::vector<FileIdentity>& files,
                                     const Read& read) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const auto found = entries_.find(key);
            if (found != entries_.end() && found->second.files == files) return found->second.value;
        }
        std::shared_ptr<const Value> value = read();
        if (value == nullptr || !filesSettled(files, std::time(nullptr))) return value;
        const std::lock_guard<std::mutex> lock(mutex_);
        // Few keys are ever in use (one per system root or catalog); a process that
        // goes through many keeps only the latest ones.
        if (entries_.size() >= kMaxEntries && entries_.count(key) == 0) entries_.erase(entries_.begin());
        entries_[key] = Entry{files, value};
        return value;
    }

private:
    static constexpr std::size_t kMaxEntries = 8;

    struct Entry {
        std::vector<FileIdentity> files;
        std::shared_ptr<const Value> value;
    };

    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace zu_live
