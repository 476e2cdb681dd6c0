// The kernel product: the images installed against the running kernel, a reboot asked for,
// and the firmware's Secure Boot. What only the running system has (its kernel, its /run,
// its firmware) is read on the running system's own root; a child chrooted into a tree of
// its own has that tree as its running root, which gives these readers a firmware and a
// /boot of the test's making. Below an image those facts are unknown and say why.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "live_test_support.h"
#include "products/product_readers.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

constexpr int kKernel = 12043;

std::string show(const Answer& answer) { return zu_live::toUtf8(answer.response.toString()); }

std::string runningRelease() {
    utsname names{};
    return uname(&names) == 0 ? names.release : "";
}

// What the method answers with the tree as the running system's own root.
std::string asRunningRoot(const std::string& tree, int method) {
    return inChild([&tree, method]() {
        if (chroot(tree.c_str()) != 0 || chdir("/") != 0) return std::string(kSkipPrefix) + "chroot failed";
        zu_live::Product product;
        product.key = "linux-kernel";
        ZuJson response;
        zu_live::findReader(method, "linux-kernel")(zu_live::SystemRoot("/"), product, response);
        return zu_live::toUtf8(response.toString());
    });
}

// Below an image: the installed images, newest first in Debian's order; what runs and
// whether a reboot is asked for are unknown, unless the image holds the file that asks.
TEST(KernelUpdates, BelowAnImageOnlyTheInstalledImagesAreKnown) {
    TempDir root;
    for (const char* release : {"6.1.0-18-amd64", "6.1.0-21-amd64", "6.1.0-9-amd64"}) {
        writeFile(root.path(), std::string("/boot/vmlinuz-") + release, "image");
        writeFile(root.path(), std::string("/boot/config-") + release, "config");
    }
    RootGuard guard(root.path());
    Answer answer = invokeProductMethod(1011, kKernel);
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.installed"),
              parseJson("[\"6.1.0-21-amd64\",\"6.1.0-18-amd64\",\"6.1.0-9-amd64\"]"));
    EXPECT_EQ(textAt(answer.response, "result.newest"), "6.1.0-21-amd64");
    for (const char* fact : {"result.running", "result.newer_installed", "result.reboot_required", "result.restart_needed"}) {
        EXPECT_EQ(valueAt(answer.response, fact), ZuJson()) << fact << ": " << show(answer);
    }
    EXPECT_FALSE(textAt(answer.response, "result.unknown").empty());
    writeFile(root.path(), "/run/reboot-required", "*** System restart required ***\n");
    writeFile(root.path(), "/run/reboot-required.pkgs", "linux-image-6.1.0-21-amd64\nlibc6\nlibc6\n");
    answer = invokeProductMethod(1011, kKernel);
    EXPECT_EQ(valueAt(answer.response, "result.reboot_required"), ZuJson(true)) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.reboot_required_packages"),
              parseJson("[\"linux-image-6.1.0-21-amd64\",\"libc6\"]"));
    EXPECT_EQ(valueAt(answer.response, "result.restart_needed"), ZuJson(true));
    EXPECT_FALSE(textAt(answer.response, "result.restart_needed_since").empty());
}

// On the running root: the running kernel is uname's; an image newer than it needs a
// restart; without /run/reboot-required no reboot is asked for.
TEST(KernelUpdates, OnTheRunningRootTheRunningKernelCounts) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to chroot into a tree that is then the running system's root";
    const std::string running = runningRelease();
    TempDir tree;
    writeFile(tree.path(), "/boot/vmlinuz-" + running, "image");
    writeFile(tree.path(), "/run/.keep", "");
    std::string seen = asRunningRoot(tree.path(), 1011);
    if (seen.rfind(kSkipPrefix, 0) == 0) GTEST_SKIP() << seen;
    ZuJson answer = parseJson(seen);
    EXPECT_EQ(textAt(answer, "result.running"), running) << seen;
    EXPECT_EQ(valueAt(answer, "result.newer_installed"), ZuJson(false)) << seen;
    EXPECT_EQ(valueAt(answer, "result.reboot_required"), ZuJson(false)) << seen;
    EXPECT_EQ(valueAt(answer, "result.restart_needed"), ZuJson(false)) << seen;
    writeFile(tree.path(), "/boot/vmlinuz-999.0.0-1-amd64", "image");
    answer = parseJson(asRunningRoot(tree.path(), 1011));
    EXPECT_EQ(textAt(answer, "result.newest"), "999.0.0-1-amd64");
    EXPECT_EQ(valueAt(answer, "result.newer_installed"), ZuJson(true));
    EXPECT_EQ(valueAt(answer, "result.restart_needed"), ZuJson(true));
}

// Secure Boot from the UEFI variables that efivarfs shows (four bytes of attributes, then
// the value); a machine booted without UEFI has none; the kernel's lockdown mode is the
// bracketed word.
TEST(SecureBoot, FromTheFirmwaresVariables) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to chroot into a tree that is then the running system's root";
    const std::string variable = "/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
    const std::string setup = "/sys/firmware/efi/efivars/SetupMode-8be4df61-93ca-11d2-aa0d-00e098032b8c";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* expected;  // efi, secure_boot, setup_mode, lockdown
    } cases[] = {
        {"booted without UEFI", {{"/sys/kernel/.keep", ""}}, "false false null null"},
        {"Secure Boot on", {{variable, std::string("\x06\0\0\0\x01", 5)}, {setup, std::string("\x06\0\0\0\0", 5)},
                            {"/sys/kernel/security/lockdown", "none [integrity] confidentiality\n"}},
         "true true false \"integrity\""},
        {"Secure Boot off", {{variable, std::string("\x06\0\0\0\0", 5)}}, "true false null null"},
        {"a firmware without the variable", {{"/sys/firmware/efi/efivars/Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c",
                                              std::string("\x07\0\0\0\x01", 5)}},
         "true false null null"},
        {"UEFI without efivarfs", {{"/sys/firmware/efi/efivars/.keep", ""}}, "true null null null"},
    };
    for (const auto& c : cases) {
        TempDir tree;
        for (const auto& [path, content] : c.files) writeFile(tree.path(), path, content);
        if (std::string(c.name) == "UEFI without efivarfs") unlink((tree.path() + "/sys/firmware/efi/efivars/.keep").c_str());
        const std::string seen = asRunningRoot(tree.path(), 1017);
        if (seen.rfind(kSkipPrefix, 0) == 0) GTEST_SKIP() << seen;
        const ZuJson answer = parseJson(seen);
        const auto text = [&answer](const char* path) { return zu_live::toUtf8(valueAt(answer, path).toString()); };
        EXPECT_EQ(text("result.efi") + " " + text("result.secure_boot") + " " + text("result.setup_mode") + " " +
                      text("result.lockdown"),
                  c.expected)
            << c.name << ": " << seen;
        EXPECT_EQ(valueAt(answer, "result.unknown").isType(JSON_STRING_TYPE), text("result.secure_boot") == "null") << c.name;
    }
    // Below another root the firmware is not this machine's to read.
    TempDir image;
    RootGuard guard(image.path());
    const Answer answer = invokeProductMethod(1017, kKernel);
    EXPECT_EQ(valueAt(answer.response, "result.secure_boot"), ZuJson()) << show(answer);
    EXPECT_EQ(textAt(answer.response, "result.unknown"), "the firmware is read on the running system's own root only");
}

}  // namespace
