#include "zu_live_os.h"

#include <sys/utsname.h>

#include <map>

#include "packages/package_database.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"
#include "zu_live_virt.h"

namespace zu_live {

namespace {

// In order of preference. answerOperatingSystem names both entries by index in its error text.
constexpr const char* kOsReleasePaths[] = {"/etc/os-release", "/usr/lib/os-release"};
constexpr const char* kArchitecturePath = "/proc/sys/kernel/arch";
constexpr const char* kShellPath = "/bin/sh";
// The machine's own locale setting: systemd's, then Debian's.
constexpr const char* kLocaleFiles[] = {"/etc/locale.conf", "/etc/default/locale"};
constexpr const char* kChassisTypePath = "/sys/class/dmi/id/chassis_type";
// In order of precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG. The same order
// serves the environment and the locale files.
constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
constexpr const char* kDefaultOsName = "Linux";
constexpr const char* kOsType = "linux";
constexpr const char* kUnknown = "unknown";
constexpr const char* kCLocaleLanguage = "en";
constexpr const char* kUndetermined = "und";

constexpr const wchar_t* kArchitectureKey = L"architecture";
constexpr const wchar_t* kOsTypeKey = L"os_type";
constexpr const wchar_t* kComputerTypeKey = L"computer_type";
constexpr const wchar_t* kOsLanguageKey = L"os_language";

struct ChassisKind {
    int type;
    const char* computerType;
};
// SMBIOS system enclosure types.
constexpr ChassisKind kChassisKinds[] = {
    {3, "desktop"},     {4, "desktop"},     {5, "desktop"},   {6, "desktop"},  {7, "desktop"},
    {8, "laptop"},      {9, "laptop"},      {10, "laptop"},   {11, "handset"}, {13, "desktop"},
    {14, "laptop"},     {15, "desktop"},    {16, "desktop"},  {17, "server"},  {23, "server"},
    {24, "desktop"},    {25, "server"},     {28, "server"},   {29, "server"},  {30, "tablet"},
    {31, "convertible"}, {32, "convertible"}, {33, "embedded"}, {34, "embedded"}, {35, "desktop"},
    {36, "desktop"},
};

// The first readable file wins even if it lacks NAME or a version; the two are not merged.
bool readOsRelease(const SystemRoot& root, std::map<std::string, std::string>& values) {
    for (const char* path : kOsReleasePaths) {
        std::string text;
        if (root.readFile(path, text)) {
            values = parseAssignments(text);
            return true;
        }
    }
    return false;
}

std::string osName(const std::map<std::string, std::string>& values) {
    const auto name = values.find("NAME");
    return name == values.end() || name->second.empty() ? std::string(kDefaultOsName) : name->second;
}

// VERSION_ID comes first because it is the bare number, where VERSION may add a code name. With
// neither, the answer holds an empty version.
std::string osVersion(const std::map<std::string, std::string>& values) {
    for (const char* key : {"VERSION_ID", "VERSION"}) {
        const auto found = values.find(key);
        if (found != values.end() && !found->second.empty()) return found->second;
    }
    return std::string();
}

// Package databases name architectures their own way; the answer uses the kernel's
// machine names, as uname(2) gives them.
struct ArchitectureName {
    const char* database;
    const char* machine;
};
constexpr ArchitectureName kMachineNames[] = {
    {"amd64", "x86_64"},    {"arm64", "aarch64"}, {"i386", "i686"},     {"x86", "i686"},
    {"armhf", "armv7l"},    {"armv7", "armv7l"},  {"armel", "armv5tel"}, {"ppc64el", "ppc64le"},
    {"loong64", "loongarch64"}, {"mips64el", "mips64"},
};

// Names not in the table pass through unchanged, such as "riscv64". An empty name stays empty too,
// which architecture() needs to go on to its next source.
std::string machineName(const std::string& databaseName) {
    for (const auto& name : kMachineNames) {
        if (databaseName == name.database) return name.machine;
    }
    return databaseName;
}

// ELF's e_machine values (elf(5)) of the architectures Linux runs on.
constexpr unsigned kElfX86 = 3, kElfMips = 8, kElfPowerPc = 20, kElfPowerPc64 = 21, kElfS390 = 22, kElfArm = 40,
                   kElfX86_64 = 62, kElfAarch64 = 183, kElfRiscV = 243, kElfLoongArch = 258;
// The first bytes of the header: e_ident (class at 4, byte order at 5), e_type, e_machine.
constexpr std::size_t kElfHeaderBytes = 20;
constexpr std::size_t kElfClass = 4, kElfData = 5, kElfMachine = 18;
constexpr char kElfClass64 = 2, kElfLittleEndian = 1;

// The machine of an ELF executable's header: its class (32 or 64 bits), byte order and
// e_machine. "" for no ELF file or a machine not listed.
std::string elfMachine(const std::string& header) {
    // The size is checked first because bytes up to index 19 are read below. The literal is split
    // since "\x7fE" would be read as one longer hex escape.
    if (header.size() < kElfHeaderBytes || header.compare(0, 4, "\x7f" "ELF") != 0) return std::string();
    const bool wide = header[kElfClass] == kElfClass64;
    const bool little = header[kElfData] == kElfLittleEndian;
    // Without the step through unsigned char, a signed char of 0x80 or more would be
    // sign-extended: AArch64's 0xB7 would become 0xFFFFFFB7 and match no case.
    const auto byte = [&header](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(header[at])); };
    // Bytes B7 00 in a little-endian file give 183, aarch64; bytes 00 16 in a big-endian one give
    // 22, S/390.
    const unsigned machine = little ? byte(kElfMachine) | byte(kElfMachine + 1) << 8
                                    : byte(kElfMachine) << 8 | byte(kElfMachine + 1);
    switch (machine) {
    case kElfX86_64: return "x86_64";
    case kElfX86: return "i686";
    case kElfAarch64: return "aarch64";
    case kElfArm: return "armv7l";
    // 64-bit PowerPC has one machine number for both byte orders, so the order picks the name. The
    // cases that test the class have one number for both widths.
    case kElfPowerPc64: return little ? "ppc64le" : "ppc64";
    case kElfPowerPc: return "ppc";
    case kElfS390: return wide ? "s390x" : "s390";
    case kElfRiscV: return wide ? "riscv64" : "riscv32";
    case kElfLoongArch: return "loongarch64";
    case kElfMips: return wide ? "mips64" : "mips";
    default: return std::string();
    }
}

// Below another root what the root says of itself: its package database, else the
// header of its own shell. The kernel's name (a procfs mounted for the root) comes last:
// it is the host's machine, and an i386 or arm64 root runs on an x86_64 kernel as well.
std::string architecture(const SystemRoot& root) {
    if (root.isHostRoot()) {
        utsname names{};
        return uname(&names) == 0 ? std::string(names.machine) : std::string(kUnknown);
    }
    std::string name;
    for (const auto reader : {dpkgNativeArchitecture, rpmArchitecture, apkArchitecture}) {
        if (name.empty()) name = machineName(reader(root));
    }
    std::string text;
    if (name.empty() && root.readHead(kShellPath, text, kElfHeaderBytes) == ReadStatus::kRead) name = elfMachine(text);
    if (name.empty() && root.readFile(kArchitecturePath, text, 256)) name = trim(firstLine(text));
    return name.empty() ? std::string(kUnknown) : name;
}

std::string computerType(const SystemRoot& root) {
    // Checked before the chassis, because a container can see its host's chassis type and would
    // pass for a desktop or server.
    const Virtualization virtualization = detectVirtualization(root);
    if (virtualization.kind == Virtualization::Kind::vm) return "vm";
    if (virtualization.kind == Virtualization::Kind::container) return "container";
    std::string text;
    std::int64_t type = 0;
    if (!root.readFile(kChassisTypePath, text, 256) || !parseInt64(firstLine(text), type)) return kUnknown;
    return chassisComputerType(type);
}

// ASCII only, whatever the process locale. True for an empty string, so languageTag checks the
// length as well.
bool allLetters(const std::string& text) {
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

bool allDigits(const std::string& text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string toUpper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

// The comparison is made in 64 bits, so a huge number cannot wrap round to a listed type. Unlisted
// numbers, such as 1, give "unknown".
std::string chassisComputerType(std::int64_t chassisType) {
    for (const auto& kind : kChassisKinds) {
        if (kind.type == chassisType) return kind.computerType;
    }
    return kUnknown;
}

// Makes a language tag from a locale name: "de_AT.UTF-8" is cut to "de_AT" and becomes "de-AT",
// "es_419" becomes "es-419", and "C.UTF-8" or an empty name gives "en". A name of another shape,
// such as "english", gives "und", the standard code for an undetermined language.
std::string languageTag(const std::string& localeName) {
    std::string name = localeName.substr(0, localeName.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return kCLocaleLanguage;
    const std::size_t underscore = name.find('_');
    const std::string language = name.substr(0, underscore);
    // Everything after the first underscore, so "zh_Hant_TW" leaves "Hant_TW", which is no region
    // and ends in "und".
    const std::string territory = underscore == std::string::npos ? std::string() : name.substr(underscore + 1);
    if (language.size() < 2 || language.size() > 3 || !allLetters(language)) return kUndetermined;
    if (underscore == std::string::npos) return toLower(language);
    const bool region = (territory.size() == 2 && allLetters(territory)) || (territory.size() == 3 && allDigits(territory));
    if (!region) return kUndetermined;
    return toLower(language) + "-" + toUpper(territory);
}

// A file without a setting (comments only, or missing) leaves the system in the C locale:
// systemd starts its services so, whatever the caller's environment holds.
std::string machineLocaleName(const SystemRoot& root) {
    for (const char* path : kLocaleFiles) {
        std::string text;
        if (!root.readFile(path, text)) continue;
        const std::map<std::string, std::string> settings = parseAssignments(text);
        for (const char* variable : kLocaleVariables) {
            const auto found = settings.find(variable);
            if (found != settings.end() && !found->second.empty()) return found->second;
        }
    }
    return std::string();
}

std::int32_t answerOperatingSystem(const SystemRoot& root, ZuJson& response) {
    std::map<std::string, std::string> release;
    // Checked before the other parts are gathered, so a failure never leaves a partly filled
    // result.
    if (!readOsRelease(root, release)) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "neither " + root.hostPath(kOsReleasePaths[0]) + " nor " +
                               root.hostPath(kOsReleasePaths[1]) + " could be read");
    }
    ZuJson details;
    details.put(kComputerTypeKey, jsonText(computerType(root)));
    details.put(kOsLanguageKey, jsonText(languageTag(machineLocaleName(root))));
    ZuJson result;
    result.put(key::kName, jsonText(osName(release)));
    result.put(key::kVersion, jsonText(osVersion(release)));
    result.put(kArchitectureKey, jsonText(architecture(root)));
    result.put(kOsTypeKey, jsonText(kOsType));
    // details is moved from here, so its members must be put before this line.
    result.put(key::kDetails, std::move(details));
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
