#include "zu_live_system.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kSystemPaths[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
constexpr const char* kProcDirectory = "/proc";
constexpr const char* kOwnMountNamespace = "/proc/self/ns/mnt";
// The first process of a PID namespace.
constexpr const char* kFirstProcess = "1";
// statfs(2): the file system type of a procfs.
constexpr unsigned long kProcfsMagic = 0x9fa0;

// The kernel keeps TASK_COMM_LEN - 1 characters of a process name.
constexpr std::size_t kProcessNameLength = 15;

// Wanted names are cut as the kernel cuts them, or a long one would never match:
// "systemd-networkd" (16 characters) is compared as "systemd-network".
std::string truncatedProcessName(const std::string& name) { return name.substr(0, kProcessNameLength); }

template <typename Process>
std::vector<Process> matchingNames(const std::vector<Process>& processes, const std::vector<std::string>& names) {
    std::vector<Process> matched;
    for (const auto& process : processes) {
        for (const auto& name : names) {
            if (process.name == truncatedProcessName(name)) {
                matched.push_back(process);
                // A process that matches several names, for instance two with the same first 15
                // characters, is still returned once.
                break;
            }
        }
    }
    return matched;
}

}  // namespace

std::vector<std::string> findExecutables(const SystemRoot& root, const std::vector<std::string>& names) {
    std::vector<std::string> unknown;
    return findExecutables(root, names, unknown);
}

std::vector<std::string> findExecutables(const SystemRoot& root, const std::vector<std::string>& names,
                                         std::vector<std::string>& unknown) {
    std::vector<std::string> found;
    // Whether the path holds an executable; a path that cannot be looked at is said.
    const auto executable = [&root, &unknown](const std::string& path) {
        struct stat info {};
        if (!root.statFile(path, info)) {
            const int error = errno;
            if (error != ENOENT && error != ENOTDIR) unknown.push_back(root.hostPath(path) + ": " + std::strerror(error));
            return false;
        }
        return S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
    };
    for (const auto& name : names) {
        // Agents under /opt and elsewhere are named by their absolute path.
        if (!name.empty() && name[0] == '/') {
            if (executable(name)) found.push_back(name);
            continue;
        }
        for (const char* directory : kSystemPaths) {
            const std::string path = joinPath(directory, name);
            if (executable(path)) {
                found.push_back(path);
                break;
            }
        }
    }
    return found;
}

ProcessOwnership::ProcessOwnership(const SystemRoot& root, bool hostTable)
    : tableRoot_(hostTable ? SystemRoot("/") : root), otherNamespace_(hostTable) {
    procDirectory_ = tableRoot_.openDirectory(kProcDirectory);
    struct statfs fileSystem {};
    filtered_ = procDirectory_ >= 0 && fstatfs(procDirectory_, &fileSystem) == 0 &&
                static_cast<unsigned long>(fileSystem.f_type) == kProcfsMagic;
    if (!filtered_) return;
    struct stat info {};
    rootKnown_ = root.statFile("/", info);
    if (rootKnown_) {
        rootDevice_ = info.st_dev;
        rootInode_ = info.st_ino;
    } else {
        rootFault_ = root.hostPath("/") + ": " + std::strerror(errno);
    }
    // This process's own, from this machine's procfs: a procfs of another PID namespace
    // below the root has no "self" for it.
    if (stat(kOwnMountNamespace, &info) == 0) ownMountNamespace_ = info.st_ino;
}

bool ProcessOwnership::inOtherMountNamespace(const std::string& pid) const {
    struct stat info {};
    return filtered_ && ownMountNamespace_ != 0 && fstatat(procDirectory_, (pid + "/ns/mnt").c_str(), &info, 0) == 0 &&
           info.st_ino != ownMountNamespace_;
}

ProcessOwnership::~ProcessOwnership() {
    if (procDirectory_ >= 0) close(procDirectory_);
}

// The kernel follows /proc/PID/root to the process's root directory, wherever it is
// mounted, also when it is no path this process can name.
ProcessOwnership::Verdict ProcessOwnership::of(const std::string& pid, std::string& reason) const {
    if (!filtered_) return Verdict::kOwn;
    if (!rootKnown_) {
        reason = rootFault_;
        return Verdict::kUnchecked;
    }
    struct stat info {};
    if (fstatat(procDirectory_, (pid + "/root").c_str(), &info, 0) != 0) {
        // A process that ended, or a zombie, which has no root any more.
        if (errno == ENOENT || errno == ESRCH) return Verdict::kGone;
        reason = "/proc/" + pid + "/root: " + std::strerror(errno);
        return Verdict::kUnchecked;
    }
    if (info.st_dev != rootDevice_ || info.st_ino != rootInode_) return Verdict::kForeign;
    if (!otherNamespace_) return Verdict::kOwn;
    if (fstatat(procDirectory_, (pid + "/ns/mnt").c_str(), &info, 0) != 0) {
        if (errno == ENOENT || errno == ESRCH) return Verdict::kGone;
        reason = "/proc/" + pid + "/ns/mnt: " + std::strerror(errno);
        return Verdict::kUnchecked;
    }
    return inOtherMountNamespace(pid) ? Verdict::kOwn : Verdict::kForeign;
}

namespace {

constexpr std::size_t kMaxCommBytes = 256;

}  // namespace

bool ProcessOwnership::nameOf(const std::string& pid, std::string& name) const {
    std::string comm;
    const std::string relative = joinPath(pid, "comm");
    const ReadStatus read = procDirectory_ >= 0
                                ? tableRoot_.readListed(procDirectory_, kProcDirectory, relative, filtered_, comm,
                                                        kMaxCommBytes)
                                : tableRoot_.read(joinPath(kProcDirectory, relative), comm, kMaxCommBytes);
    if (read != ReadStatus::kRead) return false;
    name = trim(firstLine(comm));
    return true;
}

namespace {

// The processes of the table that are the root's. `present` says the table listed a
// process at all; with `ownOnly` (the running system's table, where the other processes
// are this machine's and say nothing of the root) only a process of the root's counts.
void scanTable(const ProcessOwnership& ownership, bool ownOnly, ProcessTable& table) {
    for (const auto& entry : ownership.entries()) {
        std::int64_t pid = 0;
        if (!parseInt64(entry, pid) || pid <= 0) continue;
        if (!ownOnly) table.present = true;
        std::string reason;
        const ProcessOwnership::Verdict verdict = ownership.of(entry, reason);
        if (verdict == ProcessOwnership::Verdict::kForeign || verdict == ProcessOwnership::Verdict::kGone) continue;
        std::string name;
        if (!ownership.nameOf(entry, name)) continue;
        if (verdict == ProcessOwnership::Verdict::kOwn) table.processes.push_back({pid, name});
        else table.unchecked.push_back({pid, name, reason});
    }
}

ProcessTable scanProcesses(const SystemRoot& root) {
    ProcessTable table;
    const ProcessOwnership ownership(root);
    scanTable(ownership, false, table);
    // A procfs of the root's own PID namespace shows its first process as 1.
    table.container = !root.isHostRoot() &&
                      std::any_of(table.processes.begin(), table.processes.end(),
                                  [](const RunningProcess& process) { return process.pid == 1; }) &&
                      ownership.inOtherMountNamespace(kFirstProcess);
    if (!table.present && !root.isHostRoot()) {
        ProcessTable seen;
        scanTable(ProcessOwnership(root, true), true, seen);
        if (!seen.processes.empty()) {
            table = std::move(seen);
            table.present = true;
            table.fromHost = true;
            table.container = true;
        }
    }
    if (!table.present) table.absence = "no process table in " + root.hostPath(kProcDirectory);
    std::sort(table.processes.begin(), table.processes.end(),
              [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
    std::sort(table.unchecked.begin(), table.unchecked.end(),
              [](const UncheckedProcess& a, const UncheckedProcess& b) { return a.pid < b.pid; });
    return table;
}

}  // namespace

std::shared_ptr<const ProcessTable> readProcesses(const SystemRoot& root) {
    // Callers sharing a remembering root get the same table, so their answers agree on which
    // processes ran.
    return root.remembered<ProcessTable>("processes",
                                         [&root]() { return std::make_shared<const ProcessTable>(scanProcesses(root)); });
}

std::vector<RunningProcess> matchProcesses(const std::vector<RunningProcess>& processes,
                                           const std::vector<std::string>& names) {
    return matchingNames(processes, names);
}

std::vector<UncheckedProcess> matchProcesses(const std::vector<UncheckedProcess>& processes,
                                             const std::vector<std::string>& names) {
    return matchingNames(processes, names);
}

}  // namespace zu_live
