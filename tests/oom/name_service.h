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

// Why a sweep of live answers is not made: as another user than root, glibc's files
// service takes an allocation that fails while it opens /etc/passwd for an account that is
// not there (getpwuid_r returns 0 and no entry), which no caller can tell from a real one,
// so the user method answers that it found no account. As root the fixture roots' own
// passwd names the account, and the answer is the same either way. Empty where the sweep
// is made.
inline const char* liveSweepSkipReason() {
    return geteuid() == 0 ? ""
                          : "as another user than root, glibc's name service reports a failed allocation as no "
                            "account, which the user method cannot tell from one";
}

}  // namespace zu_oom
