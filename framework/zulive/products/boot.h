// How the system boots, as its files below the root set it: the kernel's command line that
// the boot loader's configuration gives (for the access-control answers, which a
// parameter such as apparmor=0 or selinux=0 switches off), and the firmware's Secure Boot
// state, which only the running system's own root has.
//
// Pure functions apart from the file reads; any thread may call them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "zu/zu_json.h"
#include "zu_live_root.h"

namespace zu_live {

// The kernel parameters of the boot loader's configuration, by name ("apparmor" "0"; a
// parameter without a value maps to ""), the last one of a name winning, as the kernel
// takes them: GRUB's GRUB_CMDLINE_LINUX and GRUB_CMDLINE_LINUX_DEFAULT in
// /etc/default/grub and then /etc/default/grub.d/*.cfg (sorted; "$NAME" and "${NAME}"
// stand for the value so far, as the shell that update-grub runs takes them), then
// kernel-install's /etc/kernel/cmdline. `sources` names the files read; `fault` says which
// one is there but could not be read ("" when none), since then the command line is not
// known.
std::map<std::string, std::string> bootKernelParameters(const SystemRoot& root, std::vector<std::string>& sources,
                                                        std::string& fault);

}  // namespace zu_live
