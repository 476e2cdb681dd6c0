// The request zucollect sends and the report it prints: the report as the module's
// response in UTF-8, the request's sources and options, the trail and secrets.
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
// The report on stdout.

TEST_F(ZucollectTest, ReportIsTheModulesResponseAsUtf8) {
    // Leaving out system information and detection reduces the report to its configuration, so it
    // can be compared whole on any machine.
    const ChildRun run =
        runZucollect({"--no-system-info", "--no-detection"}, configWith(kScriptAnswering), dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines(run.out).size(), 1u) << "compact text is one line";
    EXPECT_NE(run.out.find("grüße € 😀"), std::string::npos) << run.out;
    EXPECT_EQ(stdoutDocument(run.out),
              parseUtf8(R"({"result": {"config": {"config": {"enable_pretty_print": false,)"
                        R"( "note": "grüße € 😀"}}}})"));
}

TEST_F(ZucollectTest, PrettySetsTheSettingForTheRun) {
    // Both runs share one configuration, so --pretty is the only difference between them.
    const std::string config = configWith(kScriptAnswering);
    const ChildRun compact = runZucollect({"--no-system-info", "--no-detection"}, config, dir);
    const ChildRun pretty =
        runZucollect({"--pretty", "--no-system-info", "--no-detection"}, config, dir);
    ASSERT_EQ(compact.status, 0) << compact.err;
    ASSERT_EQ(pretty.status, 0) << pretty.err;

    EXPECT_EQ(lines(compact.out).size(), 1u);
    // A match at position 0 pins the layout from the very first byte, with an indent of four
    // spaces.
    EXPECT_EQ(pretty.out.rfind("{\n    \"result\": {\n", 0), 0u) << pretty.out;
    // Only the white space may differ; the content has to be the same.
    EXPECT_EQ(stdoutDocument(pretty.out), stdoutDocument(compact.out));

    // The module hands the setting to the framework's setup, once per run.
    const std::vector<ZuJson> setups = loggedTexts(L"setup");
    // The log gathers both runs in order, so entry 0 belongs to the compact run and entry 1 to the
    // pretty one. More than two entries would mean that a run did its setup twice.
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0], parseUtf8(R"({"config": {"enable_pretty_print": false}})"));
    EXPECT_EQ(setups[1], parseUtf8(R"({"config": {"enable_pretty_print": true}})"));
}

// ---------------------------------------------------------------------------------------
// The request.

struct RequestSource {
    const char* name;
    // Chooses between a path after --request and "-" with the same file fed to standard input.
    bool fromStdin;
};

void PrintTo(const RequestSource& c, std::ostream* os) { *os << c.name; }

// ZucollectTest already is a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ZucollectRequestFileTest : public ZucollectTest,
                                 public ::testing::WithParamInterface<RequestSource> {};

TEST_P(ZucollectRequestFileTest, RequestWithoutTokenGetsTheHostToken) {
    writeFile(dir.file("request.json"), kDiagnosticRequestWithoutToken);
    const bool fromStdin = GetParam().fromStdin;
    // Standard input is /dev/null when the request comes from a path, so a mistaken read of it
    // would end at once instead of waiting.
    const ChildRun run = runZucollect({"--request", fromStdin ? "-" : dir.file("request.json")},
                                      configWith(kScriptAnswering), dir,
                                      fromStdin ? dir.file("request.json") : "/dev/null");
    ASSERT_EQ(run.status, 0) << run.err;
    ZuJson report;
    // If "result" is absent, the report has no "config" either, and the next check fails.
    stdoutDocument(run.out).get(L"result", report);
    EXPECT_TRUE(report.contains(L"config"));
    EXPECT_FALSE(report.contains(L"system_info")) << "the file's options hold";
    EXPECT_TRUE(loggedTexts(L"invoke").empty()) << "no framework method ran";
}

INSTANTIATE_TEST_SUITE_P(Sources, ZucollectRequestFileTest,
                         ::testing::Values(RequestSource{"file", false},
                                           RequestSource{"stdin", true}),
                         CaseName());

TEST_F(ZucollectTest, OptionsShapeWhatTheModuleRuns) {
    const std::string reportPath = dir.file("report.json");
    // --exclude is given twice, once with a list, and the ids must add up: 100, 101 and 1001 are
    // all missing from the expected calls. --output must not silence standard output, which is
    // read below.
    const ChildRun run = runZucollect({"--no-system-info", "--exclude", "100,101", "--exclude",
                                       "1001", "--include", "1003", "--output", reportPath,
                                       "--format", "json"},
                                      configWith(kScriptOneProduct), dir);
    ASSERT_EQ(run.status, 0) << run.err;

    // Detection, then the product's methods: the always-run ids less the excluded ones,
    // and 1003 only because it was included.
    std::vector<std::pair<int, int>> calls;
    for (const ZuJson& envelope : loggedTexts(L"invoke")) {
        // Method 0 is detection, so -1 marks an envelope without a method. The signature starts at
        // 0 because detection has no product, which gives the pair {0, 0}.
        int method = -1;
        int signature = 0;
        envelope.dotGet(L"input.method", method);
        envelope.dotGet(L"input.signature", signature);
        calls.emplace_back(method, signature);
    }
    const std::vector<std::pair<int, int>> expected = {
        {0, 0}, {104, 7}, {105, 7}, {108, 7}, {1003, 7}};
    // Comparing vectors checks the order and the number of calls too: detection has to come first,
    // and no method may run twice.
    EXPECT_EQ(calls, expected);

    // The report file holds the report that stdout carries under "result".
    ZuJson report;
    stdoutDocument(run.out).get(L"result", report);
    EXPECT_TRUE(report.contains(L"detected_products"));
    EXPECT_EQ(parseUtf8(readFile(reportPath)), report);
}

// ---------------------------------------------------------------------------------------
// The trail, and secrets.

struct TrailCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // All of standard error, line by line and in order, so one extra line fails the case.
    std::vector<std::string> errLines;
};

void PrintTo(const TrailCase& c, std::ostream* os) { *os << c.name; }

// Records run from the innermost failure outwards, and a failed run ends with the "zucollect:"
// line. The numbers are source lines of the named files, so inserting code above those places
// means updating them here. In the last case the line end becomes \x0a and the escape character
// \x1b, while a backslash is doubled, so that a path which really contains the text "\x0a" still
// looks different from an escaped line end.
const TrailCase kTrailCases[] = {
    {"success", {"--trail", "--no-system-info", "--no-detection"}, 0,
     {"trail: line 113, file zu_diagnostic.cpp, code rc, message \"\", result 0"}},
    {"empty_output_path", {"--trail", "--no-system-info", "--no-detection", "--output", ""}, 1,
     {"trail: line 22, file zu_col_diagnose.cpp, code -20, message \"Output file path is not a "
      "valid\", result -20",
      "trail: line 113, file zu_diagnostic.cpp, code rc, message \"\", result -20",
      "zucollect: result -20: Output file path is not a valid"}},
    // A path with a line end and a terminal's escape codes can neither forge a line nor
    // colour the terminal.
    {"control_characters_escaped",
     {"--trail", "--no-system-info", "--no-detection", "--output", "/nonexistent/a\n\x1b[31mtrail: forged\\"}, 1,
     {"trail: line 45, file zu_col_diagnose.cpp, code -22, message \"Failed to open "
      "/nonexistent/a\\x0a\\x1b[31mtrail: forged\\\\\", result -22",
      "trail: line 113, file zu_diagnostic.cpp, code rc, message \"\", result -22",
      "zucollect: result -22: Failed to open /nonexistent/a\\x0a\\x1b[31mtrail: forged\\\\: No such file or "
      "directory"}},
};

// Joins the run helpers with a parameter, in the same way as the request file's fixture.
class ZucollectTrailTest : public ZucollectTest,
                           public ::testing::WithParamInterface<TrailCase> {};

// Only the request's records are printed: init's record (line 69) comes before it.
TEST_P(ZucollectTrailTest, TrailRecordsOnStderr) {
    const TrailCase& c = GetParam();
    const ChildRun run = runZucollect(c.args, configWith(kScriptAnswering), dir);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(lines(run.err), c.errLines);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectTrailTest, ::testing::ValuesIn(kTrailCases), CaseName());

// Inputs that never end are refused within a bounded read; a NUL in a request's path is
// printed escaped.
TEST_F(ZucollectTest, HostileRequestsAreBoundedAndPrintedEscaped) {
    // /dev/zero never reaches an end, so the run finishes only because reading stops once the
    // input exceeds 16777216 bytes, which is 16 * 1024 * 1024.
    const ChildRun zero = runZucollect({"--request", "/dev/zero"}, configWith(kScriptAnswering), dir);
    EXPECT_EQ(zero.status, 2);
    // Only the first line is compared, which leaves open whatever follows the reason.
    EXPECT_EQ(lines(zero.err).front(),
              "zucollect: cannot read request file '/dev/zero': it is larger than 16777216 bytes");
    // The same limit has to hold for standard input, where the message has no path to name.
    const ChildRun stdinZero = runZucollect({"--request", "-"}, configWith(kScriptAnswering), dir, "/dev/zero");
    EXPECT_EQ(stdinZero.status, 2);
    EXPECT_EQ(lines(stdinZero.err).front(),
              "zucollect: cannot read the request on stdin: it is larger than 16777216 bytes");
    // The doubled backslashes put JSON escapes into the file, and the program's JSON parser turns
    // them into a real NUL and U+009B. On terminals that honour it, U+009B alone opens a control
    // sequence, and with "2J" it clears the screen.
    writeFile(dir.file("request.json"), "{\"input\": {\"method\": 60005, \"collect_system_info\": false, "
                                        "\"run_detection\": false, \"output_file\": \"/nonexistent/\\u0000\\u009b2J\"}}");
    const ChildRun nul = runZucollect({"--request", dir.file("request.json")}, configWith(kScriptAnswering), dir);
    // Status 1, not 2: the request itself could be read, and it was the run that failed.
    EXPECT_EQ(nul.status, 1);
    // The text after the NUL has to appear as well, so the message must not be cut off there as a
    // C string would be.
    EXPECT_EQ(lines(nul.err), std::vector<std::string>{"zucollect: result -22: Failed to open /nonexistent/\\x00\\u009b2J: No such file or directory"})
        << nul.err;
}

TEST_F(ZucollectTest, TokenIsNeverPrinted) {
    // With a trail log configured, the file is a third place besides the two output streams where
    // the token could turn up.
    const std::string config = configWith(kScriptAnswering, ", \"trail_log\": \"" +
                                                                dir.file("trail.log") + "\"");
    // The token comes as a separate word, as a value that is not UTF-8, and joined to its option
    // by "=". The misspelled --tokn carries it inside the unknown option's own word, so a message
    // that quoted the whole word would reveal it. The \xff escape ends at the hyphen, which is no
    // hexadecimal digit.
    const std::vector<std::vector<std::string>> runs = {
        {"--token", "secret-7731", "--trail", "--no-system-info", "--no-detection"},
        {"--token", "secret-\xff-7731"},
        {"--token=secret-7731", "--tokn=secret-7731"},
    };
    for (const std::vector<std::string>& args : runs) {
        const ChildRun run = runZucollect(args, config, dir);
        // Each run has to fail and say something; otherwise the search for "secret" could succeed
        // merely because nothing was printed.
        EXPECT_NE(run.status, 0);
        EXPECT_FALSE(run.err.empty());
        EXPECT_EQ((run.out + run.err).find("secret"), std::string::npos) << run.out << run.err;
    }
    // Read after the loop, so it covers whatever the runs left in the log.
    EXPECT_EQ(readFile(dir.file("trail.log")).find("secret"), std::string::npos);
}

// The output is cut at "collector-copy.so: ", with the colon. The version line has a space after
// the name instead, so it stays in the part compared.
TEST_F(ZucollectTest, VersionNamesTheFileItRead) {
    // The copy's name differs from the library's, so finding it in the output shows that the file
    // given by --module was used.
    const std::string copy = dir.file("collector-copy.so");
    writeFile(copy, readFile(std::string(ZU_TEST_LIB_DIR) + "/libzucollector.so.4"));
    // No configuration is passed, so asking for the version has to work without one.
    const ChildRun run = runZucollect({"--version", "--module", copy}, std::nullopt, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    // The third line, whether the file is signed, is the signature tests'.
    EXPECT_EQ(run.out.substr(0, run.out.find("collector-copy.so: ")),
              std::string(kOwnVersionLine) + "collector-copy.so 4.3.4125.0 (file version 4.3.202510070819.0)\n");
}

}  // namespace
