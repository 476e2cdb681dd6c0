// Which processes are a root's own: only those whose /proc/PID/root is the root. The
// processes are real ones this test starts: a decoy of the same name on the host, one
// chrooted into the root, one in a mount and PID namespace of its own; the host's procfs
// is mounted below the root in a mount namespace of the reader's own. Where this process
// may not chroot, mount or make namespaces, the tests are skipped with the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "live_test_support.h"
#include "zu_live_root.h"
#include "zu_live_system.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

constexpr uid_t kNobody = 65534;

// "PID NAME" of each of the root's own processes, and "?PID NAME" of each unchecked one,
// among those of the names, a line each.
std::string tableOf(const zu_live::SystemRoot& root, const std::vector<std::string>& names) {
    const zu_live::ProcessTable table = *zu_live::readProcesses(root);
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

// A container whose own /proc is not mounted: its processes are seen through this
// machine's procfs, with the host's pids, both below /proc/PID/root and below the root's
// own path; the host's decoy of the same name is not among them.
TEST_F(ProcessRoot, AContainersProcessesWithoutItsOwnProcAreSeenFromTheHost) {
    const NamedProcess decoy("rkhunter");
    const NamedProcess contained("rkhunter", root_.path(), true, false);
    ASSERT_EQ(decoy.failure(), "");
    if (!contained.failure().empty()) GTEST_SKIP() << contained.failure();
    const std::string pid = std::to_string(contained.pid());
    EXPECT_EQ(tableOf(zu_live::SystemRoot("/proc/" + pid + "/root"), {"rkhunter"}), pid + " rkhunter\n");
    EXPECT_EQ(tableOf(zu_live::SystemRoot(root_.path()), {"rkhunter"}), pid + " rkhunter\n");
    EXPECT_TRUE(zu_live::readProcesses(zu_live::SystemRoot(root_.path()))->fromHost);
    RootGuard guard("/proc/" + pid + "/root");
    const Answer running = invokeProductMethod(104, 12012);
    EXPECT_EQ(valueAt(running.response, "result.running"), ZuJson(true)) << zu_live::toUtf8(running.response.toString());
}

// A root whose processes run in a mount namespace of their own is a container of this
// machine, whatever files it holds: of the kind its own mark names, else
// "container-other"; seen through this machine's procfs or through its own.
TEST_F(ProcessRoot, AContainerOfThisMachineIsAContainer) {
    const NamedProcess withoutProc("chkrootkit", root_.path(), true, false);
    if (!withoutProc.failure().empty()) GTEST_SKIP() << withoutProc.failure();
    const auto virtualization = [](const std::string& root) {
        RootGuard guard(root);
        return zu_live::toUtf8(valueAt(invokeMethod(30006).response, "result").toString());
    };
    const std::string other = "{\"is_virtual\":true,\"details\":{\"type\":\"container\",\"technology\":\"container-other\"}}";
    EXPECT_EQ(virtualization(root_.path()), other);
    EXPECT_EQ(virtualization("/proc/" + std::to_string(withoutProc.pid()) + "/root"), other);
    writeFile(root_.path(), "/run/systemd/container", "systemd-nspawn\n");
    EXPECT_EQ(virtualization(root_.path()),
              "{\"is_virtual\":true,\"details\":{\"type\":\"container\",\"technology\":\"systemd-nspawn\"}}");
}

// A root that is /proc/PID/root of the first process of PID and mount namespaces of its
// own, its procfs mounted there, is a container too.
TEST_F(ProcessRoot, TheRootOfANamespacesFirstProcessIsAContainer) {
    const NamedProcess contained("tripwire", root_.path(), true);
    if (!contained.failure().empty()) GTEST_SKIP() << contained.failure();
    RootGuard guard("/proc/" + std::to_string(contained.pid()) + "/root");
    EXPECT_EQ(valueAt(invokeMethod(30006).response, "result.details.technology"), ZuJson(L"container-other"));
}

// A chroot of this process's own mount namespace is no container: without a /proc of its
// own the root has no process table, whatever runs chrooted into it.
TEST_F(ProcessRoot, AChrootWithoutProcHasNoProcessTable) {
    const NamedProcess chrooted("lynis", root_.path());
    if (!chrooted.failure().empty()) GTEST_SKIP() << chrooted.failure();
    const zu_live::ProcessTable table = *zu_live::readProcesses(zu_live::SystemRoot(root_.path()));
    EXPECT_FALSE(table.present);
    EXPECT_EQ(table.absence, "no process table in " + root_.path() + "/proc");
}

}  // namespace
