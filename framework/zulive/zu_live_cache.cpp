/*
 * Takes a file's identity from stat(2), compares two identities, and judges whether files have
 * been unchanged long enough for a value read from them to be kept.
 */
#include "zu_live_cache.h"

#include <sys/stat.h>

namespace zu_live {

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A time rounded up to whole seconds, so that a file stamped late in a second counts as
// changed in the next one.
std::time_t secondsUp(const timespec& time) { return time.tv_sec + (time.tv_nsec > 0 ? 1 : 0); }

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    return present == other.present && device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

FileIdentity fileIdentity(const std::string& hostPath) {
    struct stat info {};
    // Any failure of stat(2), not only a missing file, gives the identity of an absent file.
    return fileIdentity(::stat(hostPath.c_str(), &info) == 0 ? &info : nullptr);
}

FileIdentity fileIdentity(const struct stat* info) {
    FileIdentity identity;
    if (info == nullptr) return identity;
    identity.present = true;
    identity.device = info->st_dev;
    identity.inode = info->st_ino;
    identity.size = info->st_size;
    identity.modified = info->st_mtim;
    identity.changed = info->st_ctim;
    return identity;
}

bool filesSettled(const std::vector<FileIdentity>& files, std::time_t now) {
    for (const auto& file : files) {
        if (!file.present) continue;
        // A file modified at 100.5 s counts as 101, so it is unsettled at 102 and settled from 103
        // on, if its status change is no later. A time in the future gives a negative difference
        // and is unsettled too.
        if (now - secondsUp(file.modified) < kSettleSeconds || now - secondsUp(file.changed) < kSettleSeconds) {
            return false;
        }
    }
    return true;
}

}  // namespace zu_live
