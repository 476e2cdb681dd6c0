#include "products/boot.h"

#include <cctype>

#include "products/reader_support.h"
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

void readGrubFile(const SystemRoot& root, const std::string& path, std::map<std::string, std::string>& values,
                  std::vector<std::string>& sources) {
    std::string text;
    if (!root.readFile(path, text)) return;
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

}  // namespace

std::map<std::string, std::string> bootKernelParameters(const SystemRoot& root, std::vector<std::string>& sources) {
    std::map<std::string, std::string> grub;
    readGrubFile(root, kGrubDefaults, grub, sources);
    for (const auto& path : matchingEntries(root, kGrubDefaultsDirectory, "*.cfg")) readGrubFile(root, path, grub, sources);
    std::map<std::string, std::string> parameters;
    // GRUB puts GRUB_CMDLINE_LINUX before GRUB_CMDLINE_LINUX_DEFAULT on the normal entry.
    for (const char* name : kGrubCommandLines) addParameters(grub[name], parameters);
    std::string text;
    if (root.readFile(kKernelCommandLine, text)) {
        sources.push_back(kKernelCommandLine);
        addParameters(firstLine(text), parameters);
    }
    return parameters;
}

}  // namespace zu_live
