// Method 1, the operating system: {"name", "version", "architecture", "os_type": "linux",
// "details": {"computer_type", "os_language"}}.
//
// - name and version from os-release(5): <root>/etc/os-release, else
//   <root>/usr/lib/os-release; "name" is NAME ("Linux" when the file lacks it, as
//   os-release(5) says), "version" is VERSION_ID, else VERSION, else "".
// - architecture: the machine name uname(2) gives on the running system's own root;
//   below another root what the root says of itself, in the kernel's words: dpkg's
//   native architecture, rpm's own package's, apk's /etc/apk/arch, else the ELF header
//   of its /bin/sh; else the text of <root>/proc/sys/kernel/arch (the kernel's machine,
//   where a procfs is mounted for the root); else "unknown".
// - computer_type: "vm" or "container" when the system is virtual, else the DMI chassis
//   type (<root>/sys/class/dmi/id/chassis_type, SMBIOS) as desktop, laptop, server,
//   tablet, convertible, handset or embedded, else "unknown".
// - os_language: the machine's own locale setting, the first non-empty of LC_ALL,
//   LC_MESSAGES, LANG in <root>/etc/locale.conf (systemd), else in
//   <root>/etc/default/locale (Debian); without one the C locale, on the running system's
//   own root as well (the caller's environment is the caller's, not the system's); as a
//   language tag ("en_US.UTF-8" gives "en-US"); see languageTag.
//
// Any thread may call these functions; they read the environment, not change it.
#pragma once

#include <cstdint>
#include <string>

#include "zu/zu_json.h"
#include "zu_live_root.h"

namespace zu_live {

// The computer type of an SMBIOS chassis type number; "unknown" for the types that name
// no kind of computer (other, unknown, docking station, expansion chassis, ...).
std::string chassisComputerType(std::int64_t chassisType);

// A POSIX locale name as a language tag: the codeset (".UTF-8") and modifier ("@euro")
// dropped, language and territory joined by '-'. The C and POSIX locales, and no locale
// at all (which is the C locale), give "en": programs then speak untranslated English,
// and no region is implied. A name that is no language and territory gives "und"
// (undetermined).
std::string languageTag(const std::string& localeName);
// The machine's locale per the rule above; "" for the C locale.
std::string machineLocaleName(const SystemRoot& root);

std::int32_t answerOperatingSystem(const SystemRoot& root, ZuJson& response);

}  // namespace zu_live
