#include "zu_live_virt.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_system.h"
#include "zu_live_text.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zu_live {

namespace {

// Also a signal between the sources: detectVirtualMachine takes it as a hypervisor without a known
// name and keeps looking for a better answer.
constexpr const char* kVmOther = "vm-other";
constexpr const char* kContainerOther = "container-other";
constexpr const char* kXen = "xen";

constexpr const wchar_t* kIsVirtualKey = L"is_virtual";
constexpr const wchar_t* kTechnologyKey = L"technology";
constexpr const char* kTypeVm = "vm";
constexpr const char* kTypeContainer = "container";

// Container managers that systemd-detect-virt names as they call themselves.
constexpr const char* kContainerNames[] = {"lxc", "lxc-libvirt", "systemd-nspawn", "docker", "podman",
                                           "rkt", "wsl", "proot", "pouch", "openvz"};

// DMI strings, matched at their start, in systemd-detect-virt's order.
struct DmiVendor {
    // cpuidTechnology uses this type for its signatures too, but compares those whole.
    const char* prefix;
    const char* technology;
};
constexpr DmiVendor kDmiVendors[] = {
    {"KVM", "kvm"},           {"OpenStack", "kvm"},      {"KubeVirt", "kvm"},
    {"Amazon EC2", "amazon"}, {"QEMU", "qemu"},          {"VMware", "vmware"},
    {"VMW", "vmware"},        {"innotek GmbH", "oracle"}, {"VirtualBox", "oracle"},
    {"Xen", "xen"},           {"Bochs", "bochs"},        {"Parallels", "parallels"},
    {"BHYVE", "bhyve"},       {"Hyper-V", "microsoft"},  {"Apple Virtualization", "apple"},
    {"Google Compute Engine", "google"},
};
// The order counts: dmiVendorTechnology tries all prefixes on one file before it opens the next,
// so a product name "KVM" wins over a system vendor "QEMU".
constexpr const char* kDmiFiles[] = {"product_name", "sys_vendor", "board_vendor", "bios_vendor",
                                     "product_version"};
constexpr const char* kDmiDirectory = "/sys/class/dmi/id";
// Hyper-V guests name their maker "Microsoft Corporation" and the product "Virtual
// Machine"; the maker alone is also that of Microsoft's own computers.
constexpr const char* kMicrosoftVendor = "Microsoft Corporation";
constexpr const char* kMicrosoftVirtualProduct = "Virtual Machine";

// DMI technologies that outrank CPUID: these hypervisors run on KVM or pose as Hyper-V.
constexpr const char* kDmiFinal[] = {"oracle", "xen", "amazon", "parallels"};

// The SMBIOS BIOS characteristics extension byte 2 (offset 0x13 of structure type 0)
// has bit 4 set in a virtual machine.
constexpr std::size_t kSmbiosExtensionByte2 = 0x13;
constexpr unsigned char kSmbiosVmBit = 1u << 4;

// XENFEAT_dom0 in /sys/hypervisor/properties/features.
constexpr unsigned long kXenFeatureDom0 = 1ul << 11;

// True means only that the file was read. An empty file gives true and an empty line, so callers
// that need a name test for that as well.
bool readLine(const SystemRoot& root, const std::string& path, std::string& line) {
    std::string text;
    if (!root.readFile(path, text, 4096)) return false;
    // Device-tree strings end in NUL.
    line = trim(firstLine(text.substr(0, text.find('\0'))));
    return true;
}

bool oneOf(const std::string& value, const char* const* names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (value == names[i]) return true;
    }
    return false;
}

Virtualization container(const std::string& technology) {
    return Virtualization{Virtualization::Kind::container, technology, std::string()};
}

Virtualization vm(const std::string& technology) {
    return technology.empty() ? Virtualization{} : Virtualization{Virtualization::Kind::vm, technology, std::string()};
}

// ---- containers, one source per function, in the order they are consulted ----

Virtualization containerFiles(const SystemRoot& root) {
    if (root.exists("/run/.containerenv")) return container("podman");
    if (root.exists("/.dockerenv")) return container("docker");
    return Virtualization{};
}

Virtualization translateContainerName(const SystemRoot& root, const std::string& name) {
    // "oci" names a format, not a manager: the manager's own files may tell which.
    if (name == "oci") {
        const Virtualization found = containerFiles(root);
        return found.isVirtual() ? found : container(kContainerOther);
    }
    constexpr std::size_t count = sizeof kContainerNames / sizeof kContainerNames[0];
    // The callers have ruled out an empty name. One outside the list becomes "container-other", so
    // arbitrary text from a file or the environment does not reach the answer.
    return container(oneOf(name, kContainerNames, count) ? name : std::string(kContainerOther));
}

// OpenVZ shows /proc/vz on its host and in its containers but /proc/bc on the host only, so the
// pair tells a container from its host.
bool isOpenVz(const SystemRoot& root) { return root.exists("/proc/vz") && !root.exists("/proc/bc"); }

bool isWsl(const SystemRoot& root) {
    std::string release;
    return readLine(root, "/proc/sys/kernel/osrelease", release) &&
           (release.find("Microsoft") != std::string::npos || release.find("WSL") != std::string::npos);
}

// proot runs its guest under ptrace without a PID namespace: the tracer tells.
bool isTracedByProot(const SystemRoot& root) {
    // /proc/self is the process that reads it, so its tracer says nothing about a system below
    // another root.
    if (!root.isHostRoot()) return false;
    std::string status;
    if (!root.readFile("/proc/self/status", status)) return false;
    for (const auto& line : splitLines(status)) {
        if (!startsWith(line, "TracerPid:")) continue;
        std::int64_t tracer = 0;
        std::string comm;
        // 10 is the length of "TracerPid:". A value of 0 means that nothing traces the process;
        // another tracer, such as a debugger, fails the test of the command name.
        return parseInt64(line.substr(10), tracer) && tracer > 0 &&
               readLine(root, "/proc/" + std::to_string(tracer) + "/comm", comm) && startsWith(comm, "proot");
    }
    return false;
}

std::string environmentValue(const std::string& environ, const std::string& name) {
    // The "=" keeps longer names apart: a search for "container" does not stop at
    // "container_uuid=". An unset variable and an empty one both give "".
    const std::string prefix = name + "=";
    for (const auto& entry : split(environ, '\0')) {
        if (startsWith(entry, prefix)) return entry.substr(prefix.size());
    }
    return std::string();
}

// ---- virtual machines ----

std::string dmiVendorTechnology(const SystemRoot& root) {
    for (const char* file : kDmiFiles) {
        std::string value;
        if (!readLine(root, joinPath(kDmiDirectory, file), value)) continue;
        for (const auto& vendor : kDmiVendors) {
            if (startsWith(value, vendor.prefix)) return vendor.technology;
        }
    }
    std::string vendor;
    std::string product;
    if (readLine(root, joinPath(kDmiDirectory, "sys_vendor"), vendor) &&
        readLine(root, joinPath(kDmiDirectory, "product_name"), product) && vendor == kMicrosoftVendor &&
        startsWith(product, kMicrosoftVirtualProduct)) {
        return "microsoft";
    }
    return std::string();
}

bool smbiosSaysVirtual(const SystemRoot& root) {
    std::string table;
    // Offset 0x13 is 19, so the data must have at least 20 bytes and the length byte must say 20
    // or more; a structure of length 18 says nothing, even if more bytes were read. The bytes are
    // compared as unsigned because a plain char may be negative from 0x80 on.
    if (!root.readFile("/sys/firmware/dmi/entries/0-0/raw", table, 4096)) return false;
    // Byte 1 is the structure's length; a short one has no extension byte 2.
    return table.size() > kSmbiosExtensionByte2 &&
           static_cast<unsigned char>(table[1]) > kSmbiosExtensionByte2 &&
           (static_cast<unsigned char>(table[kSmbiosExtensionByte2]) & kSmbiosVmBit) != 0;
}

std::string dmiTechnology(const SystemRoot& root) {
    const std::string vendor = dmiVendorTechnology(root);
    if (!vendor.empty()) return vendor;
    return smbiosSaysVirtual(root) ? kVmOther : std::string();
}

bool isUserModeLinux(const SystemRoot& root) {
    std::string cpuinfo;
    // The first processor's lines say it; a machine with many processors has far more.
    return root.readHead("/proc/cpuinfo", cpuinfo, 65536) == ReadStatus::kRead &&
           cpuinfo.find("vendor_id\t: User Mode Linux") != std::string::npos;
}

std::string cpuidTechnology(const SystemRoot& root) {
#if defined(__x86_64__) || defined(__i386__)
    // CPUID describes the processor this code runs on, not the system whose files lie below
    // another root.
    if (!root.isHostRoot()) return std::string();
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    constexpr unsigned int kHypervisorPresent = 1u << 31;
    // Without this bit the registers of leaf 0x40000000 hold no hypervisor signature and must not
    // be taken for one.
    if ((ecx & kHypervisorPresent) == 0) return std::string();
    __cpuid(0x40000000, eax, ebx, ecx, edx);
    // The signature is 12 bytes in the order EBX, ECX, EDX; the 13th stays NUL to end the string.
    // A shorter one such as "KVMKVMKVM" is padded with NULs and so compares equal too.
    char signature[13] = {};
    std::memcpy(signature, &ebx, 4);
    std::memcpy(signature + 4, &ecx, 4);
    std::memcpy(signature + 8, &edx, 4);
    static const DmiVendor kSignatures[] = {
        {"XenVMMXenVMM", "xen"},      {"KVMKVMKVM", "kvm"},       {"Linux KVM Hv", "kvm"},
        {"TCGTCGTCGTCG", "qemu"},     {"VMwareVMware", "vmware"}, {"Microsoft Hv", "microsoft"},
        {"bhyve bhyve ", "bhyve"},    {"QNXQVMBSQG", "qnx"},      {"ACRNACRNACRN", "acrn"},
        {"SRESRESRESRE", "sre"},      {"Apple VZ", "apple"},
    };
    for (const auto& known : kSignatures) {
        if (std::strcmp(signature, known.prefix) == 0) return known.technology;
    }
    // The processor did report a hypervisor, so an unknown signature still counts as a virtual
    // machine that a later source may name.
    return kVmOther;
#else
    (void)root;
    return std::string();
#endif
}

std::string hypervisorTypeTechnology(const SystemRoot& root) {
    std::string type;
    if (!readLine(root, "/sys/hypervisor/type", type)) return std::string();
    return type == kXen ? kXen : kVmOther;
}

std::string deviceTreeTechnology(const SystemRoot& root) {
    std::string compatible;
    // readLine stops at the first NUL, so only the first string of a compatible list is judged.
    if (readLine(root, "/proc/device-tree/hypervisor/compatible", compatible)) {
        if (compatible == "linux,kvm") return "kvm";
        if (compatible.find("xen") != std::string::npos) return kXen;
        if (compatible.find("vmware") != std::string::npos) return "vmware";
        return kVmOther;
    }
    // The QEMU node must be absent, so that a QEMU guest with the other two nodes goes on to the
    // fw-cfg test below.
    if (root.exists("/proc/device-tree/ibm,partition-name") && root.exists("/proc/device-tree/hmc-managed?") &&
        !root.exists("/proc/device-tree/chosen/qemu,graphic-width")) {
        return "powervm";
    }
    for (const auto& name : root.list("/proc/device-tree")) {
        if (name.find("fw-cfg") != std::string::npos) return "qemu";
    }
    return std::string();
}

bool isXenControlDomain(const SystemRoot& root) {
    std::string features;
    if (readLine(root, "/sys/hypervisor/properties/features", features)) {
        char* end = nullptr;
        const unsigned long bits = std::strtoul(features.c_str(), &end, 16);
        // A line that is wholly a hexadecimal number decides alone: "00000a00" has 0x800 set and
        // means the control domain, "00000400" does not, and the capabilities file is not
        // consulted. Empty or partly parsed text falls through to that file.
        if (end != features.c_str() && *end == '\0') return (bits & kXenFeatureDom0) != 0;
    }
    std::string capabilities;
    if (!readLine(root, "/proc/xen/capabilities", capabilities)) return false;
    for (const auto& capability : split(capabilities, ',')) {
        if (trim(capability) == "control_d") return true;
    }
    return false;
}

// The end of virtual machine detection: the control domain is the host; a source that
// saw some hypervisor without naming it leaves "vm-other".
Virtualization finishVm(const SystemRoot& root, const std::string& technology, bool other) {
    // A control domain shows Xen traces just as a guest does, so every Xen finding has to pass
    // through here before it is reported.
    if (technology == kXen && isXenControlDomain(root)) return Virtualization{};
    if (technology.empty() && other) return vm(kVmOther);
    return vm(technology);
}

}  // namespace

Virtualization detectContainer(const SystemRoot& root) {
    if (isOpenVz(root)) return container("openvz");
    if (isWsl(root)) return container("wsl");
    if (isTracedByProot(root)) return container("proot");
    std::string manager;
    if (readLine(root, "/run/host/container-manager", manager) && !manager.empty()) {
        return translateContainerName(root, manager);
    }
    if (root.isHostRoot() && getpid() == 1) {
        // Process 1's own environment is authoritative.
        const char* value = std::getenv("container");
        // This ends the search before the marker files: a process 1 without the variable is taken
        // to run in no container.
        if (value == nullptr || *value == '\0') return Virtualization{};
        return translateContainerName(root, value);
    }
    if (readLine(root, "/run/systemd/container", manager) && !manager.empty()) {
        return translateContainerName(root, manager);
    }
    std::string environ;
    // Reading this file may need privileges. A failed read, like a missing variable, leaves the
    // marker files as the last resort.
    if (root.readFile("/proc/1/environ", environ)) {
        manager = environmentValue(environ, "container");
        if (!manager.empty()) return translateContainerName(root, manager);
    }
    return containerFiles(root);
}

Virtualization detectVirtualMachine(const SystemRoot& root) {
    const std::string dmi = dmiTechnology(root);
    constexpr std::size_t finalCount = sizeof kDmiFinal / sizeof kDmiFinal[0];
    // DMI is read before everything else for this test: "amazon" ends the search here even where
    // CPUID would say "kvm", while a DMI answer of "kvm" waits until CPUID has been asked.
    if (oneOf(dmi, kDmiFinal, finalCount)) return finishVm(root, dmi, false);
    bool other = false;
    if (isUserModeLinux(root)) return finishVm(root, "uml", other);
    if (root.exists("/proc/xen")) return finishVm(root, kXen, other);
    const std::string cpuid = cpuidTechnology(root);
    // An unnamed hypervisor is only remembered. If CPUID gives "vm-other" and DMI "vmware", the
    // result is "vmware"; if the later sources all stay empty, the flag makes finishVm return
    // "vm-other".
    if (cpuid == kVmOther) other = true;
    else if (!cpuid.empty()) return finishVm(root, cpuid, other);
    if (dmi == kVmOther) other = true;
    else if (!dmi.empty()) return finishVm(root, dmi, other);
    const std::string hypervisor = hypervisorTypeTechnology(root);
    if (hypervisor == kVmOther) other = true;
    else if (!hypervisor.empty()) return finishVm(root, hypervisor, other);
    const std::string deviceTree = deviceTreeTechnology(root);
    if (deviceTree == kVmOther) other = true;
    else if (!deviceTree.empty()) return finishVm(root, deviceTree, other);
    return finishVm(root, std::string(), other);
}

namespace {

// The files that may tell how a root runs: the kernel's views of a running system
// (mounted for the root, or captured with it) and the container managers' marks.
constexpr const char* kEvidence[] = {
    "/sys/class/dmi/id", "/sys/firmware/dmi", "/sys/hypervisor",  "/proc/cpuinfo",
    "/proc/device-tree", "/proc/xen",         "/proc/vz",         "/proc/sys/kernel/osrelease",
    "/proc/1/environ",   "/run/host/container-manager",           "/run/systemd/container",
    "/run/.containerenv", "/.dockerenv",
};

bool hasEvidence(const SystemRoot& root) {
    for (const char* path : kEvidence) {
        if (root.exists(path)) return true;
    }
    return false;
}

// The innermost pid of a process of this machine, from its status's NSpid line.
std::string innermostPid(const std::string& status) {
    for (const auto& line : splitLines(status)) {
        if (!startsWith(line, "NSpid:")) continue;
        const std::vector<std::string> pids = splitFields(line.substr(6));
        return pids.empty() ? std::string() : pids.back();
    }
    return std::string();
}

// The container manager that the first process of a container of this machine names in
// its environment, read through this machine's procfs; "" when none is seen.
std::string firstProcessManager(const ProcessTable& table) {
    const SystemRoot host("/");
    for (const auto& process : table.processes) {
        const std::string directory = "/proc/" + std::to_string(process.pid);
        std::string status;
        if (!host.readFile(directory + "/status", status) || innermostPid(status) != "1") continue;
        std::string environ;
        return host.readFile(directory + "/environ", environ) ? environmentValue(environ, "container") : std::string();
    }
    return std::string();
}

Virtualization namespaceContainer(const SystemRoot& root, const ProcessTable& table) {
    const Virtualization marked = detectContainer(root);
    if (marked.isVirtual()) return marked;
    const std::string manager = table.fromHost ? firstProcessManager(table) : std::string();
    return manager.empty() ? container(kContainerOther) : translateContainerName(root, manager);
}

}  // namespace

Virtualization detectVirtualization(const SystemRoot& root) {
    if (!root.isHostRoot()) {
        const std::shared_ptr<const ProcessTable> table = readProcesses(root);
        if (table->container) return namespaceContainer(root, *table);
        if (!hasEvidence(root)) {
            return Virtualization{Virtualization::Kind::unknown, std::string(),
                                  "nothing below " + root.hostPath("/") +
                                      " says how it runs: neither the kernel's views of a running system (its /proc "
                                      "and /sys) nor a container manager's mark are there"};
        }
    }
    const Virtualization inContainer = detectContainer(root);
    if (inContainer.isVirtual()) return inContainer;
    return detectVirtualMachine(root);
}

std::int32_t answerVirtualization(const SystemRoot& root, ZuJson& response) {
    const Virtualization found = detectVirtualization(root);
    ZuJson result;
    if (found.kind == Virtualization::Kind::unknown) {
        // The report keeps only "is_virtual" and "details" of this answer, so the reason
        // stands in "details" as well.
        ZuJson details;
        details.put(key::kUnknown, jsonText(found.unknown));
        result.put(kIsVirtualKey, ZuJson());
        result.put(key::kUnknown, jsonText(found.unknown));
        result.put(key::kDetails, std::move(details));
        return answerResult(response, std::move(result));
    }
    result.put(kIsVirtualKey, ZuJson(found.isVirtual()));
    if (found.isVirtual()) {
        ZuJson details;
        details.put(key::kType, jsonText(found.kind == Virtualization::Kind::vm ? kTypeVm : kTypeContainer));
        details.put(kTechnologyKey, jsonText(found.technology));
        result.put(key::kDetails, std::move(details));
    }
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
