// zucollect's exit statuses and the lines it writes on stderr for each, and output that
// cannot be written.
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
// Exit statuses and messages.

struct StatusCase {
    // Printed by PrintTo below, so a failing test shows the row by this word instead of by its
    // contents.
    const char* name;
    std::vector<std::string> args;   // {dir}, {lib} and {bin} are filled in
    const char* script;
    // Each row whose args name {dir}/request.json sets this text. The missing_request_file row
    // names another file, which is never written, to get the error of the open itself.
    const char* requestFile;         // written to {dir}/request.json when given
    // With 2 the run also prints the hint to --help. The test takes that line off before it
    // compares stderrLine, so the rows leave it out.
    int status;
    // Placeholders are filled in here as they are in args, because the messages quote paths below
    // the test's own directory.
    const char* stderrLine;          // the one line on stderr; nullptr: stderr stays empty
    // When true, the run's line has to begin with stderrLine and go on after it, so a message that
    // stops before the system's reason fails too.
    bool stderrPrefixOnly;           // the line ends in a text of the system's (dlerror)
    // Searched for anywhere in stdout and used as it stands: unlike args and stderrLine it does
    // not go through substitute(), so a placeholder here would be compared literally.
    const char* stdoutHas;           // nullptr: stdout stays empty
};

// gtest finds this overload through the namespace of StatusCase, so both have to stay in the same
// one. Without it gtest would print the raw bytes of the struct, pointers included.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// Columns count from 1 and in characters, not bytes. The text in unparsable_request_file has 26
// characters, so the missing brace is reported at column 27, one past the end. In
// request_fault_on_a_later_line the stray "x" begins at column 23 only because the two-byte é
// before it counts once. In id_out_of_range, 2147483648 is one more than a signed 32-bit integer
// holds.
const StatusCase kStatusCases[] = {
    {"unknown_option", {"--bogus"}, kScriptAnswering, nullptr, 2,
     "zucollect: unrecognized option '--bogus'", false, nullptr},
    {"unexpected_argument", {"report"}, kScriptAnswering, nullptr, 2,
     "zucollect: unexpected argument 'report'", false, nullptr},
    {"option_without_value", {"--exclude"}, kScriptAnswering, nullptr, 2,
     "zucollect: option '--exclude' requires an argument", false, nullptr},
    {"id_not_a_number", {"--exclude", "100,x"}, kScriptAnswering, nullptr, 2,
     "zucollect: --exclude: 'x' is not a method id", false, nullptr},
    {"id_out_of_range", {"--include", "2147483648"}, kScriptAnswering, nullptr, 2,
     "zucollect: --include: '2147483648' is not a method id", false,
     nullptr},
    {"id_list_with_empty_item", {"--include=1003,"}, kScriptAnswering, nullptr, 2,
     "zucollect: --include: '' is not a method id", false, nullptr},
    {"request_with_request_option",
     {"--request", "{dir}/request.json", "--no-detection"}, kScriptAnswering,
     kDiagnosticRequestWithoutToken, 2,
     "zucollect: --request cannot be combined with --no-detection",
     false, nullptr},
    {"format_without_output", {"--format", "json"}, kScriptAnswering, nullptr, 2,
     "zucollect: --format needs --output", false, nullptr},
    {"missing_request_file", {"--request", "{dir}/missing.json"}, kScriptAnswering, nullptr, 2,
     "zucollect: cannot open request file '{dir}/missing.json': No such file or directory",
     false, nullptr},
    // A request file that does not parse: where, and why.
    {"unparsable_request_file", {"--request", "{dir}/request.json"}, kScriptAnswering,
     R"({"input": {"method": 60005)", 2,
     "zucollect: request file '{dir}/request.json' is not UTF-8 JSON: line 1, column 27: "
     "Missing a comma or '}' after an object member",
     false, nullptr},
    {"request_fault_on_a_later_line", {"--request", "{dir}/request.json"}, kScriptAnswering,
     "{\"input\":\n  {\"method\": 60005,\n   \"output_file\": \"é\" \"x\"}}", 2,
     "zucollect: request file '{dir}/request.json' is not UTF-8 JSON: line 3, column 23: "
     "Missing a comma or '}' after an object member",
     false, nullptr},
    {"request_not_utf8", {"--request", "{dir}/request.json"}, kScriptAnswering,
     "{\"input\": \"\xff\"}", 2,
     "zucollect: request file '{dir}/request.json' is not UTF-8 JSON: line 1, column 12: "
     "Invalid encoding in string",
     false, nullptr},
    {"request_is_a_directory", {"--request", "{dir}"}, kScriptAnswering, nullptr, 2,
     "zucollect: cannot read request file '{dir}': Is a directory", false, nullptr},
    {"request_file_not_an_object", {"--request", "{dir}/request.json"}, kScriptAnswering,
     "[60005]", 2,
     "zucollect: request file '{dir}/request.json' is not a JSON object",
     false, nullptr},
    {"token_refused", {"--token", "not-the-host-token", "--no-system-info", "--no-detection"},
     kScriptAnswering, nullptr, 1, "zucollect: result -10: security token refused", false,
     nullptr},
    {"request_file_token_kept", {"--request", "{dir}/request.json"}, kScriptAnswering,
     R"({"security_token": "someone-else", "input": {"method": 60005}})", 1,
     "zucollect: result -10: security token refused", false, nullptr},
    {"unsupported_method", {"--request", "{dir}/request.json"}, kScriptAnswering,
     R"({"input": {"method": 42}})", 1, "zucollect: result -12: unsupported method", false,
     nullptr},
    // The driver's output comes back unwrapped with a negative result: a failed request
    // prints nothing on stdout.
    {"unsupported_format", {"--request", "{dir}/request.json"}, kScriptAnswering,
     R"({"input": {"method": 60005, "collect_system_info": false, "run_detection": false,)"
     R"( "output_file": "report.xml", "output_file_format": "xml"}})",
     1, "zucollect: result -20: Unsupported output format", false, nullptr},
    // A format the module cannot write is the command line's fault.
    {"format_not_json",
     {"--no-system-info", "--no-detection", "--output", "{dir}/report.xml", "--format", "xml"},
     kScriptAnswering, nullptr, 2,
     "zucollect: --format: 'xml' is not a format of the report file (only json is)", false,
     nullptr},
    // A report file that does not open: the trail record's message and the reason.
    {"output_in_missing_directory",
     {"--no-system-info", "--no-detection", "--output", "{dir}/missing/report.json"},
     kScriptAnswering, nullptr, 1,
     "zucollect: result -22: Failed to open {dir}/missing/report.json: No such file or directory",
     false, nullptr},
    {"output_is_a_directory", {"--no-system-info", "--no-detection", "--output", "{dir}"},
     kScriptAnswering, nullptr, 1, "zucollect: result -22: Failed to open {dir}: Is a directory",
     false, nullptr},
    {"output_is_a_device", {"--no-system-info", "--no-detection", "--output", "/dev/null"},
     kScriptAnswering, nullptr, 1,
     "zucollect: result -22: Failed to open /dev/null: a character device, not a regular file",
     false, nullptr},
    {"output_below_a_file", {"--no-system-info", "--no-detection", "--output", "{dir}/script.json/r"},
     kScriptAnswering, nullptr, 1,
     "zucollect: result -22: Failed to open {dir}/script.json/r: Not a directory", false, nullptr},
    {"registration_refused", {"--no-system-info", "--no-detection"}, kScriptRegisterRefused,
     nullptr, 1, "zucollect: init: result -7: framework error", false, nullptr},
    {"module_missing", {"--module", "{dir}/none.so"}, kScriptAnswering, nullptr, 1,
     "zucollect: cannot load module {dir}/none.so: ", true, nullptr},
    {"library_not_a_module", {"--module", "{lib}/libzuheap.so.4"}, kScriptAnswering, nullptr, 1,
     "zucollect: cannot use module {lib}/libzuheap.so.4: ", true, nullptr},
    {"collected", {"--no-system-info", "--no-detection"}, kScriptAnswering, nullptr, 0, nullptr,
     false, "{\"result\":{\"config\":"},
    {"operating_system_failed", {"--no-detection"}, kScriptOsFailing, nullptr, 3,
     "zucollect: result 3: the operating-system method (1) failed: the report's "
     "\"system_info\" has no \"os\"",
     false, "\"system_info\":"},
    {"detection_failed", {"--no-system-info"}, kScriptDetectionFailing, nullptr, 3,
     "zucollect: result 3: product detection failed: code -204: no package database", false,
     "\"detected_products\":"},
    // getopt_long's conventions: abbreviations, "--", short options.
    {"abbreviations", {"--no-sys", "--no-det"}, kScriptAnswering, nullptr, 0, nullptr, false,
     "{\"result\":{\"config\":"},
    {"ambiguous_abbreviation", {"--no"}, kScriptAnswering, nullptr, 2,
     "zucollect: option '--no' is ambiguous; possibilities: '--no-system-info' '--no-detection'",
     false, nullptr},
    {"flag_with_value", {"--pretty=yes"}, kScriptAnswering, nullptr, 2,
     "zucollect: option '--pretty' doesn't allow an argument", false, nullptr},
    {"unknown_short_option", {"-x"}, kScriptAnswering, nullptr, 2,
     "zucollect: invalid option -- 'x'", false, nullptr},
    {"end_of_options", {"--no-system-info", "--no-detection", "--"}, kScriptAnswering, nullptr,
     0, nullptr, false, "{\"result\":{\"config\":"},
    {"option_after_end_of_options", {"--", "--help"}, kScriptAnswering, nullptr, 2,
     "zucollect: unexpected argument '--help'", false, nullptr},
    // Options that do nothing together are refused alike.
    {"json_without_a_list", {"--json"}, kScriptAnswering, nullptr, 2,
     "zucollect: --json needs --list-products or --list-methods", false, nullptr},
    {"list_with_output", {"--list-products", "--output", "{dir}/x"}, kScriptAnswering, nullptr, 2,
     "zucollect: --list-products cannot be combined with --output", false, nullptr},
    {"summary_with_pretty", {"--summary", "--pretty"}, kScriptAnswering, nullptr, 2,
     "zucollect: --pretty cannot be combined with --summary without --output or --request", false,
     nullptr},
    {"short_help", {"-h"}, kScriptAnswering, nullptr, 0, nullptr, false,
     "Usage: zucollect [OPTION]...\n"},
    {"short_version", {"-V"}, kScriptAnswering, nullptr, 0, nullptr, false, kVersionLine},
    {"help", {"--help"}, kScriptAnswering, nullptr, 0, nullptr, false,
     "Usage: zucollect [OPTION]...\n"},
    {"version", {"--version"}, kScriptAnswering, nullptr, 0, nullptr, false, kVersionLine},
    {"version_of_a_file_without_sections", {"--version", "--module", "{lib}/libzuheap.so.4"},
     kScriptAnswering, nullptr, 1, "zucollect: {lib}/libzuheap.so.4: no section ZU_VERSION",
     false, kOwnVersionLine},
};

// ZucollectTest is already a gtest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in ::testing::Test a second time and make the base ambiguous.
class ZucollectStatusTest : public ZucollectTest,
                            public ::testing::WithParamInterface<StatusCase> {};

// One run of the program for each row: the request file is written, the placeholders are filled
// in, and then status, stderr and stdout are compared separately, so that one failure does not
// hide the others unless the stderr lines cannot be indexed.
TEST_P(ZucollectStatusTest, ExitStatusAndMessages) {
    const StatusCase& c = GetParam();
    if (c.requestFile != nullptr) {
        // This has to happen before the run, under the same name that {dir}/request.json stands
        // for in the args.
        writeFile(dir.file("request.json"), c.requestFile);
    }
    const ChildRun run = runZucollect(substitute(c.args), configWith(c.script), dir);

    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.stderrLine == nullptr) {
        // Success has to be silent: a warning on stderr fails the row even when status and stdout
        // are right.
        EXPECT_EQ(run.err, "");
    } else {
        // A usage error ends with the hint to --help.
        std::vector<std::string> errLines = lines(run.err);
        // For example, unknown_short_option prints two lines: the message and the hint. After the
        // hint is popped one line is left, which is what the rows with status 1 or 3 have from the
        // start.
        if (c.status == 2) {
            // Fatal, because back() and pop_back() on an empty vector are undefined.
            ASSERT_FALSE(errLines.empty());
            EXPECT_EQ(errLines.back(), kHelpHint);
            errLines.pop_back();
        }
        // Fatal for the same reason, as errLines[0] is read below. It also holds the program to
        // one message for each failure, with no second line of detail.
        ASSERT_EQ(errLines.size(), 1u) << run.err;
        const std::string expected = substitute(c.stderrLine);
        if (c.stderrPrefixOnly) {
            // rfind with start position 0 can match only at the beginning of the line, so 0 means
            // that the line starts with the expected text.
            EXPECT_EQ(errLines[0].rfind(expected, 0), 0u) << errLines[0];
            // Strictly longer: for module_missing the loader's reason has to follow the colon and
            // the space. Its wording is the system's and is left open.
            EXPECT_GT(errLines[0].size(), expected.size());
        } else {
            EXPECT_EQ(errLines[0], expected);
        }
    }
    if (c.stdoutHas == nullptr) {
        // Rows without stdoutHas demand an empty stdout, so a caller that reads the report from a
        // pipe gets no fragment of it when the run fails.
        EXPECT_EQ(run.out, "");
    } else {
        // Text on both streams is possible. With status 3 a report is still printed beside the
        // message, and version_of_a_file_without_sections prints the program's own version before
        // it fails with 1.
        EXPECT_NE(run.out.find(c.stdoutHas), std::string::npos) << run.out;
    }
}

// CaseName() supplies the last part of each test's name. gtest takes only letters, digits and
// underscores there and refuses duplicates, which matters when a row is added.
INSTANTIATE_TEST_SUITE_P(Cases, ZucollectStatusTest, ::testing::ValuesIn(kStatusCases), CaseName());

// A report path that names something other than a regular file: the module writes nothing
// there, and zucollect says what stands there.
TEST_F(ZucollectTest, ReportPathThatIsNoRegularFileIsNamed) {
    // One configuration serves both runs, since only the report path differs between them.
    const std::string config = configWith(kScriptAnswering);
    const std::string link = dir.file("link.json");
    const std::string fifo = dir.file("fifo.json");
    // The link leads to script.json, which output_below_a_file in the table also relies on as a
    // regular file. What is refused is therefore the link itself, not what it points to.
    ASSERT_EQ(::symlink(dir.file("script.json").c_str(), link.c_str()), 0);
    // Nobody reads from this FIFO. A plain blocking open for writing would wait for a reader and
    // hang the test, so the run also shows that the refusal comes without such a wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {{link, "a symbolic link"}, {fifo, "a FIFO"}};
    for (const auto& [path, kind] : cases) {
        const ChildRun run = runZucollect({"--no-system-info", "--no-detection", "--output", path}, config, dir);
        EXPECT_EQ(run.status, 1);
        // The same form as the output_is_a_device row, with the kind exchanged: the path, a colon,
        // "a FIFO", and the fixed ending. Comparing the whole text with its newline also rules out
        // a second line.
        EXPECT_EQ(run.err, "zucollect: result -22: Failed to open " + path + ": " + kind +
                               ", not a regular file\n");
        // The report must not fall back to stdout when its file is refused.
        EXPECT_EQ(run.out, "");
    }
}

// ---------------------------------------------------------------------------------------
// Output that cannot be written is a failure, whatever was being printed.

struct LostOutputCase {
    const char* name;
    // Passed to the program unchanged: these rows have no placeholders, and the test does not call
    // substitute() for them.
    std::vector<std::string> args;
};

// A separate overload is needed because the one for StatusCase does not accept this type.
void PrintTo(const LostOutputCase& c, std::ostream* os) { *os << c.name; }

// Each row sends a different kind of text to stdout, from the collected report to the plain help,
// and all of them are held to the same status and message.
const LostOutputCase kLostOutputCases[] = {
    {"report", {"--no-system-info", "--no-detection"}},
    {"summary", {"--summary", "--no-detection"}},
    {"help", {"--help"}},
    {"version", {"--version"}},
    {"product_list", {"--list-products"}},
};

class ZucollectLostOutputTest : public ZucollectTest,
                                public ::testing::WithParamInterface<LostOutputCase> {};

// On Linux /dev/full opens like any device, but each write to it fails with ENOSPC. The program
// starts normally and meets the error only when its output is written or flushed.
TEST_P(ZucollectLostOutputTest, FullDeviceIsAWriteError) {
    // Since a path for stdout is given, runProgram does not read the output back and run.out stays
    // empty. Only status and stderr can be checked here.
    const ChildRun run =
        runZucollect(GetParam().args, configWith(kScriptAnswering), dir, "/dev/null", "/dev/full");
    // The status is 1 even for --help and --version, which otherwise end with 0. A caller that
    // redirects to a full disk can tell that the text is incomplete.
    EXPECT_EQ(run.status, 1);
    // The error is reported once, however many writes or flushes fail, and without the hint to
    // --help, which belongs to status 2.
    EXPECT_EQ(run.err, "zucollect: write error: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectLostOutputTest, ::testing::ValuesIn(kLostOutputCases),
                         CaseName());

}  // namespace
