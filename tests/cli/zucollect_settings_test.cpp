// The settings file that ZU_CONFIG names, as zucollect reads it before a run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zu/zu_json.h"
#include "host_virtualization.h"
#include "zucollect_run_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------
// The settings file that ZU_CONFIG names: read before the run, and a run with one that
// cannot be used stops there (exit 2, the file and the fault), in zucollect's own words.

struct SettingsCase {
    const char* name;
    const char* variable;   // ZU_CONFIG's value; {dir} is filled in
    const char* content;    // written to {dir}/settings.json when given
    mode_t mode;            // the written file's access rights
    int status;
    const char* stderrLine; // nullptr: stderr stays empty
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

const SettingsCase kSettingsCases[] = {
    // An empty variable is an unset one: the built-in defaults, no file, no message.
    {"empty_variable", "", nullptr, 0600, 0, nullptr},
    {"missing_file", "{dir}/none.json", nullptr, 0600, 2,
     "zucollect: cannot open settings file '{dir}/none.json' (ZU_CONFIG): No such file or directory"},
    {"a_directory", "{dir}", nullptr, 0600, 2,
     "zucollect: cannot read settings file '{dir}' (ZU_CONFIG): Is a directory"},
    {"not_json", "{dir}/settings.json", "{\n  \"system_root\": /\n}", 0600, 2,
     "zucollect: settings file '{dir}/settings.json' (ZU_CONFIG) is not UTF-8 JSON: line 2, "
     "column 18: Invalid value"},
    {"not_an_object", "{dir}/settings.json", "[]", 0600, 2,
     "zucollect: settings file '{dir}/settings.json' (ZU_CONFIG) is not a JSON object"},
    // Files the framework would refuse as unsafe stop the run as well.
    {"written_by_others", "{dir}/settings.json", "{}", 0666, 2,
     "zucollect: settings file '{dir}/settings.json' (ZU_CONFIG) is not safe: it may be written by "
     "its group or others (mode 0666) (ZU_CONFIG_STRICT_MODES=no accepts it)"},
    {"token_shown_to_others", "{dir}/settings.json", "{\"security_token\": \"t\"}", 0644, 2,
     "zucollect: settings file '{dir}/settings.json' (ZU_CONFIG) is not safe: it holds a "
     "\"security_token\" and is open to its group or others (mode 0644); it must be 0600 or narrower "
     "(ZU_CONFIG_STRICT_MODES=no accepts it)"},
    {"token_private", "{dir}/settings.json", "{\"security_token\": \"t\"}", 0600, 0, nullptr},
};

class ZucollectSettingsTest : public ZucollectTest,
                              public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(ZucollectSettingsTest, SettingsFileIsUsableOrTheRunStops) {
    const SettingsCase& c = GetParam();
    if (c.content != nullptr) {
        writeFile(dir.file("settings.json"), c.content);
        ASSERT_EQ(::chmod(dir.file("settings.json").c_str(), c.mode), 0);
    }
    // The lists read the settings too (the catalog may be one of them).
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--no-system-info", "--no-detection"},
          std::vector<std::string>{"--list-methods"}}) {
        const ChildRun run = runZucollect(args, substitute(c.variable), dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.stderrLine == nullptr) {
            EXPECT_EQ(run.err, "");
            EXPECT_FALSE(run.out.empty());
        } else {
            EXPECT_EQ(lines(run.err), (std::vector<std::string>{substitute(c.stderrLine), kHelpHint}));
            EXPECT_EQ(run.out, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectSettingsTest, ::testing::ValuesIn(kSettingsCases), CaseName());

// The framework's verdict on the way to the file (a directory that others may change) stops
// the run as well, in the framework's words; the escape hatch takes it.
TEST_F(ZucollectTest, SettingsReachedThroughADirectoryOthersMayChangeStopTheRun) {
    const std::string open = dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    writeFile(open + "/settings.json", "{}");
    const ChildRun refused = runZucollect({"--no-system-info", "--no-detection"}, open + "/settings.json", dir);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(lines(refused.err),
              (std::vector<std::string>{"zucollect: settings file '" + open + "/settings.json' (ZU_CONFIG) is not safe: "
                                        "the directory " + open + " may be written by its group or others (mode "
                                        "0777) (ZU_CONFIG_STRICT_MODES=no accepts it)",
                                        kHelpHint}));
    ::setenv("ZU_CONFIG_STRICT_MODES", "no", 1);
    const ChildRun accepted = runZucollect({"--no-system-info", "--no-detection"}, open + "/settings.json", dir);
    ::unsetenv("ZU_CONFIG_STRICT_MODES");
    EXPECT_EQ(accepted.status, 0) << accepted.err;
}

// A log that the settings name and that would get no line stops the run, naming it.
TEST_F(ZucollectTest, ALogThatWouldGetNoLineStopsTheRun) {
    const std::string open = dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        const char* setting;
        std::string path;
        std::string fault;
    } cases[] = {
        {"api_log", open + "/api.log",
         "the directory " + open + " may be written by its group or others (mode 0777)"},
        {"trail_log", dir.file("fifo"), "it is a FIFO, not a regular file"},
        {"trail_log", dir.file("missing/trail.log"),
         dir.file("missing") + " cannot be looked at: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string config = dir.file("settings.json");
        writeFile(config, std::string("{\"") + c.setting + "\": \"" + c.path + "\"}");
        const ChildRun run = runZucollect({"--no-system-info", "--no-detection"}, config, dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(lines(run.err), (std::vector<std::string>{"zucollect: settings file '" + config +
                                                            "' (ZU_CONFIG) names a \"" + c.setting + "\" ('" +
                                                            c.path + "') that would get no line: " + c.fault,
                                                            kHelpHint}));
    }
}

}  // namespace
