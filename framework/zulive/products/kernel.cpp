// The Linux kernel's update state (1011 of the kernel product): the kernel images installed
// in /boot against the one running, and whether the system asks for a reboot.
//
// - "installed": the releases of /boot/vmlinuz-RELEASE (the images the boot loader boots),
//   newest first in Debian's version ordering; "newest" the first.
// - "running": the running kernel's release (uname(2)); only the running system's own root
//   and a container of this machine (which runs this kernel) have one.
// - "reboot_required": /run/reboot-required, which package scripts write when an update
//   needs a reboot (its .pkgs file names those packages); a missing file says "no" only
//   where /run is a running system's (the running system's own root, a container of this
//   machine, a tmpfs mounted for the root), since below an image /run holds nothing.
// - "restart_needed": a reboot is asked for, or an installed image is newer than the one
//   running; "restart_needed_since" the older of the file's and that image's change times.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>

#include "products/deb_version.h"
#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_system.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kBootDirectory = "/boot";
constexpr const char* kImagePrefix = "vmlinuz-";
constexpr const char* kRebootRequired = "/run/reboot-required";
constexpr const char* kRebootRequiredPackages = "/run/reboot-required.pkgs";
constexpr const char* kRunDirectory = "/run";
// statfs(2): the file system type of a tmpfs.
constexpr unsigned long kTmpfsMagic = 0x01021994;

// Whether the root's /run is a running system's.
bool runIsLive(const SystemRoot& root) {
    if (root.isHostRoot() || readProcesses(root)->container) return true;
    const int directory = root.openDirectory(kRunDirectory);
    if (directory < 0) return false;
    struct statfs fileSystem {};
    const bool tmpfs = fstatfs(directory, &fileSystem) == 0 && static_cast<unsigned long>(fileSystem.f_type) == kTmpfsMagic;
    close(directory);
    return tmpfs;
}

std::string runningRelease(const SystemRoot& root) {
    if (!root.isHostRoot() && !readProcesses(root)->container) return std::string();
    utsname names{};
    return uname(&names) == 0 ? std::string(names.release) : std::string();
}

std::int64_t changeTime(const SystemRoot& root, const std::string& path) {
    struct stat info {};
    return root.statFile(path, info) ? static_cast<std::int64_t>(info.st_mtime) : -1;
}

}  // namespace

std::int32_t readers::kernelUpdates(const SystemRoot& root, const Product&, ZuJson& response) {
    std::vector<std::string> releases;
    for (const auto& name : root.list(kBootDirectory)) {
        if (startsWith(name, kImagePrefix) && root.isRegularFile(joinPath(kBootDirectory, name))) {
            releases.push_back(name.substr(std::char_traits<char>::length(kImagePrefix)));
        }
    }
    std::sort(releases.begin(), releases.end(),
              [](const std::string& a, const std::string& b) { return compareDebianVersions(a, b) > 0; });
    const std::string newest = releases.empty() ? std::string() : releases.front();
    const std::string running = runningRelease(root);

    ZuJson result;
    result.put(L"installed", jsonTexts(releases));
    result.put(L"newest", newest.empty() ? ZuJson() : jsonText(newest));
    result.put(L"running", running.empty() ? ZuJson() : jsonText(running));
    if (running.empty()) {
        result.put(L"running_unknown", jsonText("only the running system's own root, or a container of this machine, "
                                                "runs a kernel; " + root.hostPath("/") + " is neither"));
    }
    const bool newerInstalled = !newest.empty() && !running.empty() && compareDebianVersions(newest, running) > 0;
    result.put(L"newer_installed", newest.empty() || running.empty() ? ZuJson() : ZuJson(newerInstalled));

    const bool asked = root.exists(kRebootRequired);
    const bool live = runIsLive(root);
    std::string text;
    std::vector<std::string> packages;
    if (root.readFile(kRebootRequiredPackages, text)) {
        for (const auto& line : splitLines(text)) {
            if (!trim(line).empty() && std::find(packages.begin(), packages.end(), trim(line)) == packages.end()) {
                packages.push_back(trim(line));
            }
        }
    }
    result.put(L"reboot_required", asked || live ? ZuJson(asked) : ZuJson());
    if (!asked && !live) {
        result.put(L"reboot_required_unknown",
                   jsonText(root.hostPath(kRunDirectory) + " is no running system's: below an image it holds nothing"));
    }
    result.put(L"reboot_required_packages", jsonTexts(packages));
    // What needs a restart, and since when it has.
    std::int64_t since = -1;
    if (asked) since = changeTime(root, kRebootRequired);
    if (newerInstalled) {
        const std::int64_t image = changeTime(root, joinPath(kBootDirectory, kImagePrefix + newest));
        if (image >= 0 && (since < 0 || image < since)) since = image;
    }
    const bool knownRestart = asked || newerInstalled || (live && !running.empty() && !newest.empty());
    result.put(L"restart_needed", knownRestart ? ZuJson(asked || newerInstalled) : ZuJson());
    if (!knownRestart) {
        result.put(key::kUnknown, jsonText(live ? std::string("no kernel image in ") + root.hostPath(kBootDirectory) +
                                                      " to compare the running one with"
                                                : root.hostPath("/") + " runs no kernel, and asks for no reboot"));
    }
    result.put(L"restart_needed_since", since >= 0 ? jsonText(isoTimeUtc(since)) : ZuJson());
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
