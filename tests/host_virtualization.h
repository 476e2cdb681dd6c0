// What the tests that compare the virtualization answer with systemd-detect-virt on the
// machine itself need to know about that machine. Header only; any thread.
#pragma once

#include <unistd.h>

namespace zu_test_host {

// systemd-detect-virt may have found the hypervisor through the x86 CPUID instruction
// alone, when the machine offers no DMI, no /sys/hypervisor and no device tree (a chroot
// without /sys, say). The readers ask CPUID only when they run on x86 themselves, so a
// build for another processor, run under a user-mode emulator, cannot see that hypervisor.
inline bool hypervisorVisibleOnlyToHostCpuid() {
#if defined(__x86_64__) || defined(__i386__)
    return false;
#else
    return ::access("/sys/class/dmi/id", F_OK) != 0 && ::access("/sys/hypervisor/type", F_OK) != 0 &&
           ::access("/proc/device-tree", F_OK) != 0;
#endif
}

}  // namespace zu_test_host
