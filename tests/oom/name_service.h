// The name service set up in the process before a sweep arms. glibc's (2.36) crashes or
// fails an assertion when an allocation fails while it sets itself up in a process (its
// database state, /etc/nsswitch.conf, loading a service module such as libnss_files), and
// keeps a service module that failed to load as failed; that is glibc's, not the project's.
// So a sweep first looks up the process's own user and groups, as the user method does and
// as a host has long done before it sends a request, and sweeps what follows.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace zu_oom {

inline void useNameServiceOnce() {
    char buffer[16384];
    passwd record{};
    passwd* found = nullptr;
    getpwuid_r(geteuid(), &record, buffer, sizeof buffer, &found);
    gid_t groups[64];
    int count = 64;
    if (found != nullptr) getgrouplist(found->pw_name, found->pw_gid, groups, &count);
    group groupRecord{};
    group* foundGroup = nullptr;
    getgrgid_r(getegid(), &groupRecord, buffer, sizeof buffer, &foundGroup);
}

}  // namespace zu_oom
