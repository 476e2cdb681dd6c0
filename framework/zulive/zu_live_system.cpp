#include "zu_live_system.h"

#include <algorithm>

#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kSystemPaths[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// The kernel keeps TASK_COMM_LEN - 1 characters of a process name.
constexpr std::size_t kProcessNameLength = 15;

std::string truncatedProcessName(const std::string& name) { return name.substr(0, kProcessNameLength); }

}  // namespace

std::vector<std::string> findExecutables(const SystemRoot& root, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& name : names) {
        // Agents under /opt and elsewhere are named by their absolute path.
        if (!name.empty() && name[0] == '/') {
            if (root.isExecutableFile(name)) found.push_back(name);
            continue;
        }
        for (const char* directory : kSystemPaths) {
            const std::string path = joinPath(directory, name);
            if (root.isExecutableFile(path)) {
                found.push_back(path);
                break;
            }
        }
    }
    return found;
}

bool readProcesses(const SystemRoot& root, std::vector<RunningProcess>& processes) {
    processes.clear();
    bool anyProcess = false;
    for (const auto& entry : root.list("/proc")) {
        std::int64_t pid = 0;
        if (!parseInt64(entry, pid) || pid <= 0) continue;
        anyProcess = true;
        std::string comm;
        // A process may end between listing and reading.
        if (!root.readFile("/proc/" + entry + "/comm", comm, 256)) continue;
        processes.push_back({pid, trim(firstLine(comm))});
    }
    std::sort(processes.begin(), processes.end(),
              [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
    return anyProcess;
}

std::vector<RunningProcess> matchProcesses(const std::vector<RunningProcess>& processes,
                                           const std::vector<std::string>& names) {
    std::vector<RunningProcess> matched;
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

}  // namespace zu_live
