// Which processes are a root's own: only those whose /proc/PID/root is the root. The
// processes are real ones this test starts: a decoy of the same name on the host, one
// chrooted into the root, one in a mount and PID namespace of its own; the host's procfs
// is mounted below the root in a mount namespace of the reader's own. Where this process
// may not chroot, mount or make namespaces, the tests are skipped with the reason.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "live_test_support.h"
#include "zu_live_root.h"
#include "zu_live_system.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

constexpr const char* kSkipPrefix = "skip: ";
constexpr uid_t kNobody = 65534;

std::string lastError(const std::string& what) { return what + ": " + std::strerror(errno); }

void writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// A process named `name` (its /proc/PID/comm) that waits until it is killed; with a
// directory, chrooted there first; with `ownNamespaces`, in a mount and PID namespace of
// its own with a procfs of that namespace at <directory>/proc. Its pid is the host's.
class NamedProcess {
public:
    NamedProcess(const std::string& name, const std::string& directory = std::string(), bool ownNamespaces = false) {
        int ready[2];
        if (pipe(ready) != 0) {
            failure_ = lastError("pipe");
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            if (ownNamespaces) runInNamespaces(name, directory, ready[1]);
            becomeProcess(name, directory, ready[1]);
        }
        close(ready[1]);
        const std::string answer = readAll(ready[0]);
        close(ready[0]);
        if (pid_ < 0) {
            failure_ = lastError("fork");
            return;
        }
        child_ = pid_;
        if (answer.rfind("ready ", 0) == 0) pid_ = std::stoi(answer.substr(6));
        else failure_ = answer.empty() ? "the process did not start" : answer;
    }
    // The process in namespaces is reaped by the child that made them, which then ends.
    ~NamedProcess() {
        if (child_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Why it did not start; "" when it runs.
    const std::string& failure() const { return failure_; }

private:
    // In the child: chroot, take the name, say "ready PID" and wait.
    [[noreturn]] static void becomeProcess(const std::string& name, const std::string& directory, int ready) {
        if (!directory.empty() && (chroot(directory.c_str()) != 0 || chdir("/") != 0)) {
            writeAll(ready, kSkipPrefix + lastError("chroot " + directory));
            _exit(1);
        }
        prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
        writeAll(ready, "ready " + std::to_string(getpid()));
        close(ready);
        for (;;) pause();
    }

    // In the child: new namespaces; the first process of the new PID namespace mounts its
    // procfs and becomes the named process, and the child passes on its host pid.
    [[noreturn]] static void runInNamespaces(const std::string& name, const std::string& directory, int ready) {
        if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            writeAll(ready, kSkipPrefix + lastError("unshare"));
            _exit(1);
        }
        int inner[2];
        if (pipe(inner) != 0) _exit(1);
        const pid_t first = fork();
        if (first == 0) {
            close(inner[0]);
            close(ready);
            if (mount("proc", (directory + "/proc").c_str(), "proc", 0, nullptr) != 0) {
                writeAll(inner[1], kSkipPrefix + lastError("mount proc"));
                _exit(1);
            }
            becomeProcess(name, directory, inner[1]);
        }
        close(inner[1]);
        const std::string answer = readAll(inner[0]);
        writeAll(ready, answer.rfind("ready ", 0) == 0 ? "ready " + std::to_string(first) : answer);
        close(ready);
        waitpid(first, nullptr, 0);
        _exit(0);
    }

    pid_t pid_ = -1;
    pid_t child_ = -1;  // the child this process forked: pid_, or the one that made the namespaces
    std::string failure_;
};

// Runs body in a child with a mount namespace of its own, in which <root>/proc is the
// host's procfs; as the account `uid` when it is not 0. What body returns comes back.
std::string inRootWithHostProc(const std::string& root, uid_t uid, const std::function<std::string()>& body) {
    int result[2];
    if (pipe(result) != 0) return kSkipPrefix + lastError("pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        std::string text;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            text = kSkipPrefix + lastError("unshare");
        } else if (mount("/proc", (root + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            text = kSkipPrefix + lastError("mount --bind /proc");
        } else if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) {
            text = kSkipPrefix + lastError("setuid");
        } else {
            text = body();
        }
        writeAll(result[1], text);
        _exit(0);
    }
    close(result[1]);
    const std::string text = readAll(result[0]);
    close(result[0]);
    waitpid(child, nullptr, 0);
    return text;
}

// "PID NAME" of each of the root's own processes, and "?PID NAME" of each unchecked one,
// among those of the names, a line each.
std::string tableOf(const zu_live::SystemRoot& root, const std::vector<std::string>& names) {
    const zu_live::ProcessTable table = zu_live::readProcesses(root);
    std::string text;
    for (const auto& process : zu_live::matchProcesses(table.processes, names)) {
        text += std::to_string(process.pid) + " " + process.name + "\n";
    }
    for (const auto& process : zu_live::matchProcesses(table.unchecked, names)) {
        text += "?" + std::to_string(process.pid) + " " + process.name + "\n";
    }
    return text;
}

// A root with a /proc to mount on, searchable by anyone (the unchecked case reads it as
// another account).
class ProcessRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!runningAsRoot()) GTEST_SKIP() << "needs root to chroot and mount";
        writeFile(root_.path(), "/proc/.keep", "");
        unlink((root_.path() + "/proc/.keep").c_str());
        chmod(root_.path().c_str(), 0755);
    }
    TempDir root_;
};

TEST_F(ProcessRoot, TheHostsProcfsBelowTheRootCountsOnlyTheRootsOwn) {
    const NamedProcess decoy("usbguard-daemon");
    const NamedProcess own("usbguard-daemon", root_.path());
    const NamedProcess hostOnly("sshd");
    ASSERT_EQ(decoy.failure(), "");
    if (!own.failure().empty()) GTEST_SKIP() << own.failure();
    const std::string seen = inRootWithHostProc(root_.path(), 0, [this]() {
        RootGuard guard(root_.path());
        const Answer usbguard = invokeProductMethod(104, 12039);
        const Answer openssh = invokeProductMethod(104, 12011);
        return tableOf(zu_live::SystemRoot(root_.path()), {"usbguard-daemon", "sshd"}) +
               "usbguard " + zu_live::toUtf8(valueAt(usbguard.response, "result.running").toString()) + "\n" +
               "sshd " + zu_live::toUtf8(valueAt(openssh.response, "result.running").toString()) + "\n";
    });
    if (seen.rfind(kSkipPrefix, 0) == 0) GTEST_SKIP() << seen;
    EXPECT_EQ(seen, std::to_string(own.pid()) + " usbguard-daemon\nusbguard true\nsshd false\n");
}

// Another account may not follow the root links of root's processes: such a process is
// neither counted nor dropped, and the running state says it cannot be known and why.
// Each test names its processes after another product, since the tests of this program run
// at the same time and see each other's processes.
TEST_F(ProcessRoot, ARootLinkThatCannotBeFollowedIsUncheckedNotCounted) {
    const NamedProcess own("fapolicyd", root_.path());
    if (!own.failure().empty()) GTEST_SKIP() << own.failure();
    const std::string seen = inRootWithHostProc(root_.path(), kNobody, [this]() {
        RootGuard guard(root_.path());
        const Answer fapolicyd = invokeProductMethod(104, 12041);
        return tableOf(zu_live::SystemRoot(root_.path()), {"fapolicyd"}) + "running " +
               zu_live::toUtf8(valueAt(fapolicyd.response, "result.running").toString()) + "\n" +
               textAt(fapolicyd.response, "result.unknown");
    });
    if (seen.rfind(kSkipPrefix, 0) == 0) GTEST_SKIP() << seen;
    const std::string pid = std::to_string(own.pid());
    EXPECT_NE(seen.find("?" + pid + " fapolicyd\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\n" + pid + " "), std::string::npos) << seen;
    EXPECT_NE(seen.find("running null\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("process " + pid + " (fapolicyd)"), std::string::npos) << seen;
    EXPECT_NE(seen.find("could not be compared with it: /proc/"), std::string::npos) << seen;
    EXPECT_NE(seen.find("/root: Permission denied"), std::string::npos) << seen;
}

// A root that is /proc/PID/root of a process in other namespaces shows that namespace's
// procfs at <root>/proc: its processes are the root's, with the namespace's pids, and the
// host's decoy of the same name is not among them.
TEST_F(ProcessRoot, TheRootOfAProcessInOtherNamespacesWorks) {
    const NamedProcess decoy("firejail");
    const NamedProcess contained("firejail", root_.path(), true);
    ASSERT_EQ(decoy.failure(), "");
    if (!contained.failure().empty()) GTEST_SKIP() << contained.failure();
    const std::string root = "/proc/" + std::to_string(contained.pid()) + "/root";
    EXPECT_EQ(tableOf(zu_live::SystemRoot(root), {"firejail"}), "1 firejail\n");
    RootGuard guard(root);
    EXPECT_EQ(valueAt(invokeProductMethod(104, 12040).response, "result.running"), ZuJson(true));
}

}  // namespace
