// Helpers for the zucollect tests: a temporary directory that removes itself, file
// reading and writing, and zucollect run as a child process with its own environment,
// stdin and captured stdout and stderr.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zu/zu_json.h"

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

struct ChildRun {
    int status = -1;  // the exit status; -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs build/bin/zucollect (under the build's emulator in a cross build) with `args`.
// The child gets this process's environment without ZU_CONFIG, plus ZU_CONFIG=`config`
// when given; stdin is `stdinPath`, or /dev/null. `scratch` holds the captured streams.
// With `stdoutPath` (such as /dev/full), stdout goes there and is not captured.
ChildRun runZucollect(const std::vector<std::string>& args, const std::optional<std::string>& config,
                      const TempDir& scratch, const std::string& stdinPath = "/dev/null",
                      const std::string& stdoutPath = "");

// The same for another of the project's programs in build/bin (such as zusign).
ChildRun runProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::string>& config, const TempDir& scratch,
                    const std::string& stdinPath = "/dev/null", const std::string& stdoutPath = "");

// Runs a shell command line and gives its stdout and exit status (for the system's own
// tools, which run natively also in a cross build).
ChildRun runCommand(const std::string& commandLine);

// Lines of a text, without their newlines.
std::vector<std::string> lines(const std::string& text);

// Names parameterised cases after their table entry's `name`.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
        return param.param.name;
    }
};

// A JSON document parsed from UTF-8 text; a text that does not parse fails the test.
ZuJson parseUtf8(const std::string& text);
