#include "zu_live_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kPasswdPath = "/etc/passwd";
constexpr const char* kHostsPath = "/etc/hosts";
constexpr const char* kHostnamePath = "/etc/hostname";
constexpr const char* kPrivilegedGroups[] = {"sudo", "wheel", "admin"};
constexpr uid_t kRootUid = 0;

constexpr const wchar_t* kUsernameKey = L"username";
constexpr const wchar_t* kDomainKey = L"domain";
constexpr const wchar_t* kProtectedKey = L"protected";

// Negative numbers are refused along with unparsable text: -1 cast to uid_t or gid_t would turn
// into the largest id.
bool parseId(const std::string& text, std::int64_t& value) {
    return parseInt64(text, value) && value >= 0;
}

// A buffer for the reentrant user and group database calls, of the size sysconf suggests.
std::vector<char> recordBuffer(int sizeLimit) {
    const long size = sysconf(sizeLimit);
    // sysconf gives -1 when it knows no limit, and 16384 bytes then serve as a start. Too small a
    // size is no failure, since the callers double it on ERANGE.
    return std::vector<char>(static_cast<std::size_t>(size > 0 ? size : 16384));
}

// The name service could not answer (its files could not be read, a directory server
// did not answer): the account's facts cannot be told. Running out of memory in it is
// std::bad_alloc, as anywhere else.
class NameServiceFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void nameServiceFailed(const char* call, int error) {
    if (error == ENOMEM) throw std::bad_alloc();
    throw NameServiceFailure(std::string(call) + " failed: " + std::strerror(error));
}

// The running system's entry for uid, from the user database: false when it has none.
bool lookUpHostAccount(uid_t uid, PasswdEntry& entry) {
    std::vector<char> buffer = recordBuffer(_SC_GETPW_R_SIZE_MAX);
    passwd record{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0) nameServiceFailed("getpwuid_r", error);
    if (found == nullptr) return false;
    entry.name = found->pw_name;
    entry.primaryGroup = found->pw_gid;
    return true;
}

// The name of the uid below the root: its own passwd's, where it has an entry for it.
bool lookUpRootName(const SystemRoot& root, uid_t uid, std::string& name) {
    std::string passwdText;
    PasswdEntry entry;
    if (!root.readFile(kPasswdPath, passwdText) || !findPasswdEntry(passwdText, uid, entry)) return false;
    name = entry.name;
    return true;
}

// The gids of the account's groups, its primary group among them; none when the name
// service fails.
std::vector<gid_t> nameServiceGroupIds(const PasswdEntry& account) {
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    // Too short a list fails and reports the count needed; a failure that reports no more
    // than the list holds is the name service's own (its memory ran out).
    while (getgrouplist(account.name.c_str(), account.primaryGroup, groups.data(), &count) < 0) {
        if (count <= 0 || static_cast<std::size_t>(count) <= groups.size()) nameServiceFailed("getgrouplist", errno);
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

bool lookUpGroupName(gid_t gid, std::string& name) {
    std::vector<char> buffer = recordBuffer(_SC_GETGR_R_SIZE_MAX);
    group record{};
    group* found = nullptr;
    int error = 0;
    while ((error = getgrgid_r(gid, &record, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0) nameServiceFailed("getgrgid_r", error);
    if (found == nullptr) return false;
    name = found->gr_name;
    return true;
}

// The names of the groups this process runs with, for an account the name service does
// not know.
std::vector<std::string> processGroups() {
    std::vector<gid_t> gids(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
    const int count = getgroups(static_cast<int>(gids.size()) - 1, gids.data() + 1);
    gids.resize(count < 0 ? 1 : static_cast<std::size_t>(count) + 1);
    gids[0] = getegid();
    std::vector<std::string> names;
    for (const gid_t gid : gids) {
        std::string name;
        if (lookUpGroupName(gid, name) && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

std::string hostName(const SystemRoot& root) {
    if (root.isHostRoot()) {
        utsname names{};
        return uname(&names) == 0 ? std::string(names.nodename) : std::string();
    }
    std::string text;
    return root.readFile(kHostnamePath, text) ? trim(firstLine(text)) : std::string();
}

// Trailing dots go first, as a fully qualified name may end in one: "web.example.org." gives
// "example.org", while "web." gives "".
std::string afterFirstDot(std::string name) {
    while (!name.empty() && name.back() == '.') name.pop_back();
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The canonical name of the first hosts(5) line that names hostName.
std::string canonicalName(const std::string& hostName, const std::string& hostsText) {
    const std::string wanted = toLower(hostName);
    for (const auto& line : splitLines(hostsText)) {
        const std::vector<std::string> fields = splitFields(stripComment(line));
        // Field 0 is the address, so names start at 1. A match on an alias still gives the first
        // name: with the names "web.example.org web", the host "web" yields "web.example.org".
        for (std::size_t i = 1; i < fields.size(); ++i) {
            if (toLower(fields[i]) == wanted) return fields[1];
        }
    }
    return std::string();
}

}  // namespace

bool findPasswdEntry(const std::string& passwdText, uid_t uid, PasswdEntry& entry) {
    for (const auto& line : splitLines(passwdText)) {
        const std::vector<std::string> fields = split(line, ':');
        std::int64_t lineUid = 0;
        std::int64_t lineGid = 0;
        // Short, nameless or malformed lines are passed over like those of other accounts, so one
        // bad line does not end the search. entry is written only on a match.
        if (fields.size() < 4 || fields[0].empty() || !parseId(fields[2], lineUid) ||
            !parseId(fields[3], lineGid) || lineUid != static_cast<std::int64_t>(uid)) {
            continue;
        }
        entry.name = fields[0];
        entry.primaryGroup = static_cast<gid_t>(lineGid);
        return true;
    }
    return false;
}

std::vector<std::string> nameServiceGroups(const PasswdEntry& account) {
    std::vector<std::string> names;
    for (const gid_t gid : nameServiceGroupIds(account)) {
        std::string name;
        if (lookUpGroupName(gid, name) && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

bool isPrivilegedAccount(uid_t uid, const std::vector<std::string>& groupNames) {
    if (uid == kRootUid) return true;
    return std::any_of(std::begin(kPrivilegedGroups), std::end(kPrivilegedGroups), [&](const char* privileged) {
        return std::find(groupNames.begin(), groupNames.end(), privileged) != groupNames.end();
    });
}

std::string dnsDomain(const std::string& hostName, const std::string& hostsText) {
    const std::string fromName = afterFirstDot(hostName);
    // A domain in the host name itself wins over the hosts file, and an empty host name ends here
    // with "".
    if (!fromName.empty() || hostName.empty()) return fromName;
    return afterFirstDot(canonicalName(hostName, hostsText));
}

namespace {

std::int32_t answerUserFromNameService(const SystemRoot& root, ZuJson& response, HostGroupLookup hostGroups) {
    const uid_t uid = geteuid();
    PasswdEntry account;
    const bool hostAccount = lookUpHostAccount(uid, account);
    std::string name = hostAccount ? account.name : std::string();
    if (!root.isHostRoot()) lookUpRootName(root, uid, name);
    if (name.empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "no account with uid " + std::to_string(uid) + " in the user database" +
                               (root.isHostRoot() ? std::string() : " or in " + root.hostPath(kPasswdPath)));
    }
    std::string hostsText;
    root.readFile(kHostsPath, hostsText);

    ZuJson result;
    result.put(kUsernameKey, jsonText(name));
    result.put(kDomainKey, jsonText(dnsDomain(hostName(root), hostsText)));
    result.put(kProtectedKey, ZuJson(isPrivilegedAccount(uid, hostAccount ? hostGroups(account) : processGroups())));
    return answerResult(response, std::move(result));
}

}  // namespace

// The collecting process acts on this machine whatever root it reads: its privilege is
// its own, from the running system's name service (or, for an account the name service
// does not know, the groups it runs with); only its name may be the root's own.
std::int32_t answerUser(const SystemRoot& root, ZuJson& response, HostGroupLookup hostGroups) {
    try {
        return answerUserFromNameService(root, response, hostGroups);
    } catch (const NameServiceFailure& failure) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           std::string("the running system's user database could not be read: ") + failure.what());
    }
}

}  // namespace zu_live
