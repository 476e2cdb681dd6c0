// Each source of the virtualization answer on its own, and the order between them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "live_test_support.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

// Gives the virtualization method one small root per table row and compares its entire response
// with the one built from the row's short expectation. A row's files are written into a temporary
// directory, which a RootGuard then covers while the method is invoked. Rows with a single file
// test one source alone; rows with several settle which source wins or which one rules another
// out.
struct VirtCase {
    const char* name;
    // The contents are std::string and not plain C strings because some of them hold NUL
    // characters.
    std::vector<std::pair<const char*, std::string>> files;
    // A third value, "?", marks a root that gives no evidence either way, for which is_virtual
    // must be null instead of false.
    const char* expected;  // "" for none, else "type/technology"
};

// The table is 20 bytes long, byte 1 repeats that length as 0x14, and the tested bit 0x10 sits in
// the very last byte, index 0x13. A shorter table would not reach it.
const std::string kSmbiosWithVmBit = [] {
    std::string table(0x14, '\0');
    table[1] = 0x14;
    table[0x13] = 0x10;
    return table;
}();
// Differs from the table above only in its last byte, so the two rows using them tie the answer to
// that single bit.
const std::string kSmbiosWithoutVmBit = [] {
    std::string table(0x14, '\0');
    table[1] = 0x14;
    return table;
}();

// Contents with NULs need their length spelled out, or the string would end at the first one: the
// environment of 31 bytes would shrink to "PATH=/bin". The count includes the closing NUL. Rows
// expecting "" guard against false alarms, such as an OpenVZ or Xen host, which has the same files
// as a guest plus a sign that it is the host.
const VirtCase kCases[] = {
    {"nothing", {}, "?"},
    {"systemd_container_file", {{"/run/systemd/container", "systemd-nspawn\n"}}, "container/systemd-nspawn"},
    {"container_manager_file", {{"/run/host/container-manager", "podman\n"}}, "container/podman"},
    {"pid1_environment", {{"/proc/1/environ", std::string("PATH=/bin\0container=lxc\0HOME=/", 31)}}, "container/lxc"},
    {"unknown_manager", {{"/run/systemd/container", "garden\n"}}, "container/container-other"},
    {"oci_with_docker_marker", {{"/run/systemd/container", "oci\n"}, {"/.dockerenv", ""}}, "container/docker"},
    {"oci_alone", {{"/run/systemd/container", "oci\n"}}, "container/container-other"},
    {"podman_marker", {{"/run/.containerenv", ""}, {"/.dockerenv", ""}}, "container/podman"},
    {"docker_marker", {{"/.dockerenv", ""}}, "container/docker"},
    {"openvz", {{"/proc/vz/veinfo", ""}}, "container/openvz"},
    {"openvz_host", {{"/proc/vz/veinfo", ""}, {"/proc/bc/0", ""}}, ""},
    {"wsl", {{"/proc/sys/kernel/osrelease", "5.15.146.1-microsoft-standard-WSL2\n"}}, "container/wsl"},
    {"wsl1", {{"/proc/sys/kernel/osrelease", "4.4.0-19041-Microsoft\n"}}, "container/wsl"},
    // A container marker outranks the hypervisor the container runs on.
    {"container_in_vm", {{"/run/systemd/container", "lxc\n"}, {"/sys/class/dmi/id/sys_vendor", "QEMU\n"}}, "container/lxc"},
    {"dmi_qemu", {{"/sys/class/dmi/id/sys_vendor", "QEMU\n"}}, "vm/qemu"},
    {"dmi_vmware", {{"/sys/class/dmi/id/sys_vendor", "VMware, Inc.\n"}}, "vm/vmware"},
    {"dmi_virtualbox", {{"/sys/class/dmi/id/product_name", "VirtualBox\n"}}, "vm/oracle"},
    {"dmi_innotek", {{"/sys/class/dmi/id/bios_vendor", "innotek GmbH\n"}}, "vm/oracle"},
    {"dmi_amazon", {{"/sys/class/dmi/id/bios_vendor", "Amazon EC2\n"}}, "vm/amazon"},
    {"dmi_google", {{"/sys/class/dmi/id/product_name", "Google Compute Engine\n"}}, "vm/google"},
    {"dmi_parallels", {{"/sys/class/dmi/id/sys_vendor", "Parallels Software International Inc.\n"}}, "vm/parallels"},
    {"dmi_bochs", {{"/sys/class/dmi/id/sys_vendor", "Bochs\n"}}, "vm/bochs"},
    {"dmi_openstack", {{"/sys/class/dmi/id/sys_vendor", "OpenStack Foundation\n"}}, "vm/kvm"},
    {"dmi_hyperv",
     {{"/sys/class/dmi/id/sys_vendor", "Microsoft Corporation\n"}, {"/sys/class/dmi/id/product_name", "Virtual Machine\n"}},
     "vm/microsoft"},
    {"microsoft_laptop",
     {{"/sys/class/dmi/id/sys_vendor", "Microsoft Corporation\n"}, {"/sys/class/dmi/id/product_name", "Surface Laptop 5\n"}},
     ""},
    // The product name is looked at before the maker.
    {"dmi_order", {{"/sys/class/dmi/id/product_name", "KVM\n"}, {"/sys/class/dmi/id/sys_vendor", "QEMU\n"}}, "vm/kvm"},
    {"bare_metal_dmi", {{"/sys/class/dmi/id/sys_vendor", "Dell Inc.\n"}, {"/sys/class/dmi/id/chassis_type", "3\n"}}, ""},
    {"smbios_vm_bit", {{"/sys/firmware/dmi/entries/0-0/raw", kSmbiosWithVmBit}}, "vm/vm-other"},
    {"smbios_no_vm_bit", {{"/sys/firmware/dmi/entries/0-0/raw", kSmbiosWithoutVmBit}}, ""},
    {"user_mode_linux", {{"/proc/cpuinfo", "processor\t: 0\nvendor_id\t: User Mode Linux\n"}}, "vm/uml"},
    {"xen_guest", {{"/proc/xen/capabilities", "\n"}}, "vm/xen"},
    {"xen_dom0", {{"/proc/xen/capabilities", "control_d\n"}}, ""},
    {"xen_dom0_features", {{"/proc/xen/capabilities", "\n"}, {"/sys/hypervisor/properties/features", "00000801\n"}}, ""},
    {"hypervisor_type", {{"/sys/hypervisor/type", "xen\n"}}, "vm/xen"},
    {"device_tree_kvm", {{"/proc/device-tree/hypervisor/compatible", std::string("linux,kvm\0", 10)}}, "vm/kvm"},
    {"device_tree_xen", {{"/proc/device-tree/hypervisor/compatible", std::string("xen,xen-4.17\0xen,xen\0", 21)}}, "vm/xen"},
    {"device_tree_vmware", {{"/proc/device-tree/hypervisor/compatible", std::string("vmware\0", 7)}}, "vm/vmware"},
    {"device_tree_other", {{"/proc/device-tree/hypervisor/compatible", std::string("acme,hv\0", 8)}}, "vm/vm-other"},
    {"device_tree_fw_cfg", {{"/proc/device-tree/fw-cfg@9020000/compatible", std::string("qemu,fw-cfg-mmio\0", 17)}}, "vm/qemu"},
    {"device_tree_board", {{"/proc/device-tree/model", std::string("Raspberry Pi 4 Model B\0", 23)}}, ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VirtCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const VirtCase& source, std::ostream* out) { *out << source.name; }

class VirtualizationSourceTest : public ::testing::TestWithParam<VirtCase> {};

TEST_P(VirtualizationSourceTest, Answer) {
    const VirtCase& c = GetParam();
    TempDir root;
    for (const auto& file : c.files) writeFile(root.path(), file.first, file.second);
    RootGuard guard(root.path());
    const Answer answer = invokeMethod(30006);
    ASSERT_EQ(answer.code, 0);
    const std::string expected = c.expected;
    // The explanation names the root, whose path is new for each run, so this response cannot
    // stand in the table. The same sentence is expected twice, beside is_virtual and inside
    // details.
    if (expected == "?") {
        // An image says nothing of the machine it will run on.
        const std::string why = "nothing below " + root.path() +
                                " says how it runs: neither the kernel's views of a running system (its /proc and "
                                "/sys) nor a container manager's mark are there";
        EXPECT_EQ(answer.response, parseJson("{\"result\":{\"is_virtual\":null,\"unknown\":\"" + why +
                                             "\",\"details\":{\"unknown\":\"" + why + "\"}}}"));
        return;
    }
    // Stands for the "" rows: a definite no, with no details member at all.
    std::string text = "{\"result\":{\"is_virtual\":false}}";
    if (!expected.empty()) {
        // Splits at the first slash: "container/systemd-nspawn" gives type "container" and
        // technology "systemd-nspawn". A row without a slash would get its whole text in both
        // places, as npos + 1 wraps to 0.
        const std::size_t slash = expected.find('/');
        text = "{\"result\":{\"is_virtual\":true,\"details\":{\"type\":\"" + expected.substr(0, slash) +
               "\",\"technology\":\"" + expected.substr(slash + 1) + "\"}}}";
    }
    // Compares whole documents, so a member too many fails the row just as a wrong value does.
    EXPECT_EQ(answer.response, parseJson(text)) << zu_live::toUtf8(answer.response.toString());
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Sources, VirtualizationSourceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VirtCase>& param) { return std::string(param.param.name); });

}  // namespace
