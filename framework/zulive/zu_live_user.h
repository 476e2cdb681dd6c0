// Method 6, the user: the effective user's name, the host's DNS domain and whether the
// account is privileged.
//
// - "username": the name of the process's effective uid: below another root the first
//   entry of <root>/etc/passwd with it, where the root has one; else (and on the running
//   system's own root) the user database's (getpwuid_r).
// - "domain": the host's DNS domain without any network query: the part after the first
//   dot of the host name; else, when <root>/etc/hosts has a line naming the host, the
//   part after the first dot of that line's canonical (first) name; else "".
// - "protected": the collecting account can act for the whole system: uid 0, or a member
//   of the group sudo, wheel or admin. The account is the process's on this machine,
//   whatever root it reads: its groups come from the running system's name service
//   (getgrouplist(3) and getgrgid_r), so that groups of a directory (LDAP, sssd) count;
//   for a uid the name service does not know, the groups the process runs with.
//
// Pure functions apart from the file reads and name service queries; any thread may call
// them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zu/zu_json.h"
#include "zu_live_root.h"

namespace zu_live {

struct PasswdEntry {
    std::string name;
    gid_t primaryGroup = 0;
};

// The first passwd(5) entry with the uid.
bool findPasswdEntry(const std::string& passwdText, uid_t uid, PasswdEntry& entry);
// The names of the account's groups on the running system, as `id -Gn NAME` lists them; a
// group without a name is left out.
std::vector<std::string> nameServiceGroups(const PasswdEntry& account);
bool isPrivilegedAccount(uid_t uid, const std::vector<std::string>& groupNames);
// The DNS domain of hostName per the rule above.
std::string dnsDomain(const std::string& hostName, const std::string& hostsText);

// Where the groups of an account of the running system come from; tests stand in for the
// name service.
using HostGroupLookup = std::vector<std::string> (*)(const PasswdEntry& account);
std::int32_t answerUser(const SystemRoot& root, ZuJson& response, HostGroupLookup hostGroups = nameServiceGroups);

}  // namespace zu_live
