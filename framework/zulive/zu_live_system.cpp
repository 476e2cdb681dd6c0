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
// statfs(2): the file system type of a procfs.
constexpr unsigned long kProcfsMagic = 0x9fa0;

// The kernel keeps TASK_COMM_LEN - 1 characters of a process name.
constexpr std::size_t kProcessNameLength = 15;

std::string truncatedProcessName(const std::string& name) { return name.substr(0, kProcessNameLength); }

template <typename Process>
std::vector<Process> matchingNames(const std::vector<Process>& processes, const std::vector<std::string>& names) {
    std::vector<Process> matched;
    for (const auto& process : processes) {
        for (const auto& name : names) {
            if (process.name == truncatedProcessName(name)) {
                matched.push_back(process);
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

ProcessOwnership::ProcessOwnership(const SystemRoot& root) {
    procDirectory_ = root.openDirectory(kProcDirectory);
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
    return info.st_dev == rootDevice_ && info.st_ino == rootInode_ ? Verdict::kOwn : Verdict::kForeign;
}

namespace {

constexpr std::size_t kMaxCommBytes = 256;

}  // namespace

bool ProcessOwnership::nameOf(const SystemRoot& root, const std::string& pid, std::string& name) const {
    std::string comm;
    const std::string relative = joinPath(pid, "comm");
    const ReadStatus read = procDirectory_ >= 0 ? root.readListed(procDirectory_, kProcDirectory, relative, filtered_,
                                                                  comm, kMaxCommBytes)
                                                : root.read(joinPath(kProcDirectory, relative), comm, kMaxCommBytes);
    if (read != ReadStatus::kRead) return false;
    name = trim(firstLine(comm));
    return true;
}

namespace {

ProcessTable scanProcesses(const SystemRoot& root) {
    ProcessTable table;
    const ProcessOwnership ownership(root);
    for (const auto& entry : root.list(kProcDirectory)) {
        std::int64_t pid = 0;
        if (!parseInt64(entry, pid) || pid <= 0) continue;
        table.present = true;
        std::string reason;
        const ProcessOwnership::Verdict verdict = ownership.of(entry, reason);
        if (verdict == ProcessOwnership::Verdict::kForeign || verdict == ProcessOwnership::Verdict::kGone) continue;
        std::string name;
        if (!ownership.nameOf(root, entry, name)) continue;
        if (verdict == ProcessOwnership::Verdict::kOwn) table.processes.push_back({pid, name});
        else table.unchecked.push_back({pid, name, reason});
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
