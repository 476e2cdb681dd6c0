#include "products/boot.h"

#include <cctype>

#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kGrubDefaults = "/etc/default/grub";
constexpr const char* kGrubDefaultsDirectory = "/etc/default/grub.d";
constexpr const char* kKernelCommandLine = "/etc/kernel/cmdline";
constexpr const char* kGrubCommandLines[] = {"GRUB_CMDLINE_LINUX", "GRUB_CMDLINE_LINUX_DEFAULT"};

// "$NAME" and "${NAME}" of the two variables replaced by their values so far.
std::string expanded(std::string value, const std::map<std::string, std::string>& values) {
    for (const auto& [name, current] : values) {
        for (const std::string& reference : {"${" + name + "}", "$" + name}) {
            for (std::size_t at = value.find(reference); at != std::string::npos; at = value.find(reference, at)) {
                // "$GRUB_CMDLINE_LINUX" is no reference to it within "$GRUB_CMDLINE_LINUX_DEFAULT".
                const std::size_t after = at + reference.size();
                if (reference[1] != '{' && after < value.size() &&
                    (std::isalnum(static_cast<unsigned char>(value[after])) || value[after] == '_')) {
                    at = after;
                    continue;
                }
                value.replace(at, reference.size(), current);
                at += current.size();
            }
        }
    }
    return value;
}

// The reason a file that is there could not be read; "" when it was read or is missing.
std::string unreadableFile(const SystemRoot& root, const std::string& path) {
    if (!root.exists(path)) return std::string();
    const std::string why = root.readFault(path);
    return root.hostPath(path) + " could not be read" + (why.empty() ? std::string() : ": " + why);
}

void readGrubFile(const SystemRoot& root, const std::string& path, std::map<std::string, std::string>& values,
                  std::vector<std::string>& sources, std::string& fault) {
    std::string text;
    if (!root.readFile(path, text)) {
        if (fault.empty()) fault = unreadableFile(root, path);
        return;
    }
    sources.push_back(path);
    for (const auto& line : splitLines(text)) {
        const auto assignment = parseAssignments(line);
        for (const char* name : kGrubCommandLines) {
            const auto found = assignment.find(name);
            if (found != assignment.end()) values[name] = expanded(found->second, values);
        }
    }
}

void addParameters(const std::string& line, std::map<std::string, std::string>& parameters) {
    for (const auto& word : splitFields(line)) {
        const std::size_t equals = word.find('=');
        parameters[word.substr(0, equals)] = equals == std::string::npos ? std::string() : word.substr(equals + 1);
    }
}

// ---- Secure Boot ----

constexpr const char* kEfiDirectory = "/sys/firmware/efi";
constexpr const char* kEfiVariables = "/sys/firmware/efi/efivars";
// The UEFI global variables (EFI_GLOBAL_VARIABLE's GUID); efivarfs shows each as four
// bytes of attributes, then its value.
constexpr const char* kSecureBootVariable = "SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr const char* kSetupModeVariable = "SetupMode-8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr std::size_t kEfiAttributeBytes = 4;
constexpr const char* kLockdown = "/sys/kernel/security/lockdown";

// A one-byte UEFI variable's value: 1 true, 0 false; null when it is not there to read.
ZuJson efiFlag(const SystemRoot& root, const char* variable) {
    std::string bytes;
    if (!root.readFile(joinPath(kEfiVariables, variable), bytes, 64) || bytes.size() <= kEfiAttributeBytes) return ZuJson();
    return ZuJson(bytes[kEfiAttributeBytes] == 1);
}

// The kernel's lockdown mode, the bracketed word of "none [integrity] confidentiality".
ZuJson lockdownMode(const SystemRoot& root) {
    std::string text;
    if (!root.readFile(kLockdown, text, 256)) return ZuJson();
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']', open);
    return open == std::string::npos || close == std::string::npos ? ZuJson() : jsonText(text.substr(open + 1, close - open - 1));
}

}  // namespace

// The firmware's Secure Boot state: only the running system's own root has this machine's
// firmware. A machine booted without UEFI has no Secure Boot; one booted with it says so
// in its SecureBoot variable (a firmware without the variable has no Secure Boot either),
// where efivarfs shows the variables at all.
std::int32_t readers::kernelBootPolicy(const SystemRoot& root, const Product&, ZuJson& response) {
    ZuJson result;
    if (!root.isHostRoot()) {
        const std::string why = "the firmware is read on the running system's own root only";
        result.put(L"efi", ZuJson());
        result.put(L"secure_boot", ZuJson());
        result.put(key::kUnknown, jsonText(why));
        return answerResult(response, std::move(result));
    }
    const bool efi = root.isDirectory(kEfiDirectory);
    ZuJson secureBoot = efi ? efiFlag(root, kSecureBootVariable) : ZuJson(false);
    std::string unknown;
    if (secureBoot.isType(JSON_NULL_TYPE)) {
        if (!root.list(kEfiVariables).empty() && !root.exists(joinPath(kEfiVariables, kSecureBootVariable))) {
            secureBoot = ZuJson(false);
        } else {
            unknown = "the machine booted with UEFI, and its variables are not in " + root.hostPath(kEfiVariables) +
                      " (efivarfs not mounted, or not readable)";
        }
    }
    result.put(L"efi", ZuJson(efi));
    result.put(L"secure_boot", secureBoot);
    if (!unknown.empty()) result.put(key::kUnknown, jsonText(unknown));
    result.put(L"setup_mode", efi ? efiFlag(root, kSetupModeVariable) : ZuJson());
    result.put(L"lockdown", lockdownMode(root));
    return answerResult(response, std::move(result));
}

std::map<std::string, std::string> bootKernelParameters(const SystemRoot& root, std::vector<std::string>& sources,
                                                        std::string& fault) {
    std::map<std::string, std::string> grub;
    readGrubFile(root, kGrubDefaults, grub, sources, fault);
    for (const auto& path : matchingEntries(root, kGrubDefaultsDirectory, "*.cfg")) {
        readGrubFile(root, path, grub, sources, fault);
    }
    std::map<std::string, std::string> parameters;
    // GRUB puts GRUB_CMDLINE_LINUX before GRUB_CMDLINE_LINUX_DEFAULT on the normal entry.
    for (const char* name : kGrubCommandLines) addParameters(grub[name], parameters);
    std::string text;
    if (root.readFile(kKernelCommandLine, text)) {
        sources.push_back(kKernelCommandLine);
        addParameters(firstLine(text), parameters);
    } else if (fault.empty()) {
        fault = unreadableFile(root, kKernelCommandLine);
    }
    return parameters;
}

}  // namespace zu_live
