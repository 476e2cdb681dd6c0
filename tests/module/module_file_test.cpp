// The built module file as the framework finds it: its soname and run path, the symbols
// it exports, its two version sections and its target machine, read with readelf.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string kModulePath = std::string(ZU_TEST_LIB_DIR) + "/libzucollector.so.4";

std::string run(const std::string& arguments) {
    const std::string command = "LC_ALL=C readelf " + arguments + " '" + kModulePath + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    EXPECT_EQ(pclose(pipe), 0) << command << "\n" << output;
    return output;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        result.push_back(line);
    }
    return result;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> result;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        result.push_back(word);
    }
    return result;
}

// The bracketed value of the dynamic entry of `tag`, e.g. "(SONAME)  Library soname: [x]".
std::vector<std::string> dynamicValues(const std::string& dynamic, const std::string& tag) {
    std::vector<std::string> values;
    for (const std::string& line : lines(dynamic)) {
        if (line.find("(" + tag + ")") == std::string::npos) {
            continue;
        }
        const auto open = line.find('[');
        const auto close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open) {
            values.push_back(line.substr(open + 1, close - open - 1));
        }
    }
    return values;
}

// The bytes of a section, from readelf's hex dump: "  0x00000000 342e332e 34313235 ... ascii".
std::string sectionBytes(const std::string& section) {
    std::string bytes;
    for (const std::string& line : lines(run("-x " + section))) {
        const std::vector<std::string> fields = words(line);
        if (fields.empty() || fields[0].rfind("0x", 0) != 0) {
            continue;
        }
        // Four columns of eight hex digits follow the address and its blank (36 characters
        // with their blanks); the ASCII column comes after them.
        const std::string hex = line.substr(line.find(fields[0]) + 11, 36);
        std::string digits;
        for (const char c : hex) {
            if (c != ' ') {
                digits.push_back(c);
            }
        }
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        }
    }
    return bytes;
}

// The flags column of a section in `readelf -S -W`, or "?" when the section is missing.
std::string sectionFlags(const std::string& name) {
    for (const std::string& line : lines(run("-S -W"))) {
        const auto close = line.find(']');
        if (line.find('[') == std::string::npos || close == std::string::npos) {
            continue;
        }
        // Name Type Address Off Size ES [Flg] Lk Inf Al
        const std::vector<std::string> fields = words(line.substr(close + 1));
        if (fields.empty() || fields[0] != name) {
            continue;
        }
        return fields.size() == 10 ? fields[6] : std::string();
    }
    return "?";
}

TEST(ModuleFile, SonameAndRunPath) {
    const std::string dynamic = run("-d -W");
    EXPECT_EQ(dynamicValues(dynamic, "SONAME"), std::vector<std::string>{"libzucollector.so.4"});
    std::vector<std::string> runPaths = dynamicValues(dynamic, "RUNPATH");
    const std::vector<std::string> rpaths = dynamicValues(dynamic, "RPATH");
    runPaths.insert(runPaths.end(), rpaths.begin(), rpaths.end());
    EXPECT_EQ(runPaths, std::vector<std::string>{"$ORIGIN"});
    for (const char* library : {"libzuapi.so.4", "libzuutils.so.4", "libzuheap.so.4"}) {
        const std::vector<std::string> needed = dynamicValues(dynamic, "NEEDED");
        EXPECT_NE(std::find(needed.begin(), needed.end(), library), needed.end()) << library;
    }
}

TEST(ModuleFile, ExportsExactlyTheFourEntryPoints) {
    std::vector<std::string> defined;
    for (const std::string& line : lines(run("--dyn-syms -W"))) {
        // Num: Value Size Type Bind Vis Ndx Name
        const std::vector<std::string> fields = words(line);
        if (fields.size() < 7 || fields[0].empty() || fields[0].back() != ':' ||
            fields[0] == "Num:") {
            continue;
        }
        // A local entry binds nothing outside the file: the Arm linker keeps section
        // symbols (.init, .data) of that kind in the dynamic symbol table.
        if (fields[6] == "UND" || (fields[3] == "SECTION" && fields[4] == "LOCAL")) {
            continue;
        }
        const std::string name = fields.size() > 7 ? fields[7] : std::string();
        defined.push_back(name);
        SCOPED_TRACE(line);
        EXPECT_EQ(fields[3], "FUNC");
        EXPECT_EQ(fields[4], "GLOBAL") << "neither weak nor unique";
        EXPECT_EQ(fields[5], "DEFAULT");
    }
    std::sort(defined.begin(), defined.end());
    EXPECT_EQ(defined, (std::vector<std::string>{"zu_collector_free", "zu_collector_init",
                                                 "zu_collector_invoke", "zu_collector_teardown"}));
}

TEST(ModuleFile, VersionSectionsAreNotLoaded) {
    EXPECT_EQ(sectionBytes("ZU_VERSION"), "4.3.4125.0\n");
    EXPECT_EQ(sectionBytes("ZU_FILE_VERSION"), "4.3.202510070819.0\n");
    for (const char* section : {"ZU_VERSION", "ZU_FILE_VERSION"}) {
        const std::string flags = sectionFlags(section);
        EXPECT_NE(flags, "?") << section << " is missing";
        EXPECT_EQ(flags.find('A'), std::string::npos) << section << " flags " << flags;
    }
}

TEST(ModuleFile, BuiltForTheTargetMachine) {
    const std::string expected = ZU_EXPECTED_MACHINE;
    if (expected.empty()) {
        GTEST_SKIP() << "no expected machine name known for this target processor";
    }
    std::string machine;
    for (const std::string& line : lines(run("-h"))) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && line.substr(0, colon).find("Machine") != std::string::npos) {
            machine = words(line.substr(colon + 1)).empty() ? "" : line.substr(colon + 1);
            machine.erase(0, machine.find_first_not_of(' '));
        }
    }
    EXPECT_EQ(machine, expected);
}

}  // namespace
