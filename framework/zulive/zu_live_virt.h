// Method 30006, virtualization: whether the system runs in a virtual machine or a
// container, and which technology, from the sources systemd-detect-virt reads and in its
// order, with the names it prints.
//
// Containers are looked for first: /proc/vz without /proc/bc (openvz), "Microsoft" or
// "WSL" in /proc/sys/kernel/osrelease (wsl), a proot tracer of this process (running
// system only), /run/host/container-manager, this process's own $container when it is
// process 1 (running system only), /run/systemd/container, "container=" in
// /proc/1/environ, then /run/.containerenv (podman) and /.dockerenv (docker).
// Then virtual machines: the DMI strings under /sys/class/dmi/id (product_name,
// sys_vendor, board_vendor, bios_vendor, product_version) and the SMBIOS "virtual
// machine" bit, of which oracle, xen, amazon and parallels are final at once; user-mode
// Linux in /proc/cpuinfo; /proc/xen; the CPUID hypervisor leaf (x86, running system
// only: a fixture root is not this processor); the rest of DMI; /sys/hypervisor/type;
// the device tree's hypervisor node or a QEMU fw-cfg node. A Xen answer is dropped for
// the control domain (dom0), which is the host, not a guest.
//
// Below another root these sources are the root's files, and the root may be an image
// that says nothing of the machine it will run on:
// - a container of this machine (its processes run in a mount namespace of their own,
//   zu_live_system.h) is a container: of the kind its own marks or its first process's
//   environment name, else "container-other";
// - a root without any of the files above (no procfs or sysfs mounted or captured for
//   it, no container manager's mark) is unknown, and the answer says why;
// - any other root is judged from its files: a chroot with the kernel's views mounted,
//   or a root captured with them.
//
// Any thread may call these functions.
#pragma once

#include <cstdint>
#include <string>

#include "zu/zu_json.h"
#include "zu_live_root.h"

namespace zu_live {

struct Virtualization {
    enum class Kind { none, vm, container, unknown };
    Kind kind = Kind::none;
    std::string technology;  // systemd-detect-virt's name; empty for none
    std::string unknown;     // why it cannot be known, for Kind::unknown

    bool isVirtual() const { return kind == Kind::vm || kind == Kind::container; }
};

Virtualization detectVirtualization(const SystemRoot& root);
Virtualization detectContainer(const SystemRoot& root);
Virtualization detectVirtualMachine(const SystemRoot& root);

std::int32_t answerVirtualization(const SystemRoot& root, ZuJson& response);

}  // namespace zu_live
