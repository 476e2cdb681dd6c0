// zucollect run as a person runs it: exit statuses, the lines on stderr, the report on
// stdout, and what reaches the module and the framework. The framework's answers are
// scripted through a settings file named by ZU_CONFIG, except for the run on the machine
// itself.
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
#include "zucollect_test_support.h"

namespace {

// Every framework method answers with an empty result; the setup answers with a config
// holding text that is not ASCII.
constexpr const char* kScriptAnswering =
    R"({"setup": {"rc": 0, "response": {"config": {"enable_pretty_print": false,)"
    R"( "note": "grüße € 😀"}}},)"
    R"( "unmatched": {"rc": 0, "response": {"result": {}}}})";

// The operating-system method fails; everything else answers.
constexpr const char* kScriptOsFailing =
    R"({"setup": {"rc": 0, "response": {"config": {}}},)"
    R"( "methods": [{"method": 1, "rc": -204,)"
    R"( "response": {"error": {"code": -204, "message": "no os-release"}}}],)"
    R"( "unmatched": {"rc": 0, "response": {"result": {}}}})";

// The self-protection service refuses to register the module.
constexpr const char* kScriptRegisterRefused =
    R"({"register": {"rc": -7}, "unmatched": {"rc": 0, "response": {"result": {}}}})";

// Detection finds one product that lists 1003 and 1001.
constexpr const char* kScriptOneProduct =
    R"({"setup": {"rc": 0, "response": {"config": {}}},)"
    R"( "methods": [{"method": 0, "rc": 0, "response": {"result": {"detected_products":)"
    R"( [{"signature": 7, "sig_name": "Example", "methods": {"local": [1003, 1001]}}]}}}],)"
    R"( "unmatched": {"rc": 0, "response": {"result": {}}}})";

// The request has no "security_token" member, so a run that succeeds with it must have got the
// token from somewhere else. Both "collect_system_info" and "run_detection" are false, so no
// framework method needs to run for it.
constexpr const char* kDiagnosticRequestWithoutToken =
    R"({"input": {"method": 60005, "collect_system_info": false, "run_detection": false}})";

// The closing newline belongs to the expected text: the status cases only search for this line
// inside stdout, and the newline makes that search fail if anything follows the version numbers on
// the line.
constexpr const char* kVersionLine =
    "libzucollector.so.4 4.3.4125.0 (file version 4.3.202510070819.0)\n";

// This line comes before the module's own version line. It is still expected when the file given
// with --module has no version to read, where the run ends with status 1.
constexpr const char* kOwnVersionLine = "zucollect (zucollector) 4.3.4125.0\n";

// Last line on stderr after a command line, request file or settings file that cannot be used. Not
// every status 2 has it: an unusable --changes-since report gives one line without the hint, and
// --check uses status 2 for CRITICAL.
constexpr const char* kHelpHint = "Try 'zucollect --help' for more information.";

// Detection fails; everything else answers.
constexpr const char* kScriptDetectionFailing =
    R"({"setup": {"rc": 0, "response": {"config": {}}},)"
    R"( "methods": [{"method": 0, "rc": -204,)"
    R"( "response": {"error": {"code": -204, "message": "no package database"}}}],)"
    R"( "unmatched": {"rc": 0, "response": {"result": {}}}})";

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not expanded again. With "{dir}/x" and "/tmp/a" the first match is at 0, the text
// becomes "/tmp/a/x" and the next search starts at 6. The searched text must not be empty, as an
// empty one is found at every position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A failed parse is recorded with the offending text and the test goes on with the document as it
// stands. ASSERT_EQ cannot be used here, because GoogleTest's fatal assertions need a function
// that returns void.
ZuJson parseUtf8(const std::string& text) {
    ZuJson document;
    EXPECT_EQ(ZuJsonFactory::createFromUtf8(text, document), ZU_JSON_OK) << text;
    return document;
}

// The report printed on stdout: one JSON document followed by one newline.
ZuJson stdoutDocument(const std::string& out) {
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    // Only the last character is cut off; everything before it must be one valid document, so a
    // stray message printed before the report makes the parse fail.
    return parseUtf8(out.substr(0, out.size() - 1));
}

// GoogleTest builds a new fixture object for each test, and with it a new directory, so scripts,
// settings, reports and API logs do not pass from one test to the next. Within one test they do
// stay: two runs with the same settings file add to the same API log.
class ZucollectTest : public ::testing::Test {
protected:
    // Writes the script and a settings file that names it and an API log; returns the
    // settings file's path.
    std::string configWith(const std::string& script, const std::string& moreSettings = "") {
        // The file names are fixed, so a second call in the same test replaces the script and the
        // settings of the first. A test that needs two scripts has to finish the run with one
        // before it asks for the other.
        writeFile(dir.file("script.json"), script);
        const std::string config = dir.file("config.json");
        // The settings are put together as plain text. Extra settings go right before the closing
        // brace and therefore have to start with a comma, as in ", \"trail_log\": \"...\"". Paths
        // are inserted without JSON escaping, so they must not hold a quote or a backslash.
        writeFile(config, "{\"api_script\": \"" + dir.file("script.json") + "\", \"api_log\": \"" +
                              apiLogPath() + "\"" + moreSettings + "}");
        return config;
    }

    std::string apiLogPath() const { return dir.file("api.log"); }

    // The API log's entries of one kind ("setup" or "invoke"), as parsed documents.
    std::vector<ZuJson> loggedTexts(const std::wstring& call) {
        // Each log line is a JSON object whose "text" is again JSON, stored as a string, so it is
        // parsed twice: first the line, then the text of the entries whose "call" matches. The
        // result keeps the order of the log, which lets tests compare the sequence of calls.
        std::vector<ZuJson> texts;
        for (const std::string& line : lines(readFile(apiLogPath()))) {
            const ZuJson entry = parseUtf8(line);
            // Both strings are declared inside the loop, so an entry that lacks a key is seen with
            // an empty text and not with the value of the line before it.
            std::wstring kind;
            std::wstring text;
            entry.get(L"call", kind);
            entry.get(L"text", text);
            if (kind == call) {
                ZuJson document;
                EXPECT_EQ(ZuJsonFactory::create(text.c_str(), document), ZU_JSON_OK);
                texts.push_back(document);
            }
        }
        return texts;
    }

    // Only the three exact placeholders are replaced; other braces, such as those of JSON text,
    // stay as they are. A text without a placeholder comes back unchanged, so every argument and
    // message of a table can be passed through here.
    std::string substitute(const std::string& text) const {
        std::string result = replaceAll(text, "{dir}", dir.path());
        result = replaceAll(result, "{lib}", ZU_TEST_LIB_DIR);
        return replaceAll(result, "{bin}", ZU_TEST_BIN_DIR);
    }

    // The tables are const and their directory is known only once the test runs, so the filled-in
    // arguments go into a new vector. A placeholder may stand in the middle of an argument, as in
    // "--metrics={dir}/missing/m.prom".
    std::vector<std::string> substitute(const std::vector<std::string>& args) const {
        std::vector<std::string> result;
        for (const std::string& arg : args) {
            result.push_back(substitute(arg));
        }
        return result;
    }

    TempDir dir;
};

// ---------------------------------------------------------------------------------------
// Exit statuses and messages.

struct StatusCase {
    // Written like an identifier, because a GoogleTest name may hold only letters, digits and
    // underscores and has to be unique within its suite.
    const char* name;
    std::vector<std::string> args;   // {dir}, {lib} and {bin} are filled in
    const char* script;
    const char* requestFile;         // written to {dir}/request.json when given
    // In this table 0 stands for a complete report, the help or the version, 1 for a module or
    // request that failed, 2 for a command line or request file that cannot be used, and 3 for a
    // report that was printed although one part of it failed.
    int status;
    // The --help hint that follows a status 2 message is not part of this text; the test checks it
    // separately.
    const char* stderrLine;          // the one line on stderr; nullptr: stderr stays empty
    bool stderrPrefixOnly;           // the line ends in a text of the system's (dlerror)
    // This is searched for anywhere in stdout, so it proves that a piece is there but says nothing
    // about the rest of the output.
    const char* stdoutHas;           // nullptr: stdout stays empty
};

// GoogleTest finds this overload by the type's namespace and uses it to show the parameter.
// Without it a failure would list the bytes of the struct, mostly pointers, instead of the case's
// name.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// The columns count characters from 1. The text {"input": {"method": 60005 has 26 characters, so
// its missing brace is reported at column 27, one past the end. On the third line of the later
// case the second string starts at column 23, which counts "é" as one character although it takes
// two bytes. The refused id 2147483648 is one more than a 32-bit int can hold.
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
    {"unsupported_format",
     {"--no-system-info", "--no-detection", "--output", "{dir}/report.xml", "--format", "xml"},
     kScriptAnswering, nullptr, 1, "zucollect: result -20: Unsupported output format", false,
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

// Joins the temporary directory and helpers of the fixture with GetParam(). Each table has a class
// of its own, because a suite takes parameters of one type and INSTANTIATE_TEST_SUITE_P binds the
// table by the class's name.
class ZucollectStatusTest : public ZucollectTest,
                            public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ZucollectStatusTest, ExitStatusAndMessages) {
    const StatusCase& c = GetParam();
    // The file has to exist before the child starts, since arguments such as "{dir}/request.json"
    // name it. Where the row has no content the file is not created.
    if (c.requestFile != nullptr) {
        writeFile(dir.file("request.json"), c.requestFile);
    }
    // The arguments are evaluated before the call, so configWith has already written script.json
    // and the settings when zucollect starts. One row relies on that: it takes {dir}/script.json
    // as the plain file below which a report path cannot lie.
    const ChildRun run = runZucollect(substitute(c.args), configWith(c.script), dir);

    EXPECT_EQ(run.status, c.status) << run.err;
    // A null line is a strict demand: not one byte may appear on stderr, so a new warning in a
    // successful run fails these cases.
    if (c.stderrLine == nullptr) {
        EXPECT_EQ(run.err, "");
    } else {
        // A usage error ends with the hint to --help.
        std::vector<std::string> errLines = lines(run.err);
        // The hint is checked and then removed, so that what is left can be held to exactly one
        // line for every status. The assertion before it matters because back() and pop_back()
        // need a vector that is not empty.
        if (c.status == 2) {
            ASSERT_FALSE(errLines.empty());
            EXPECT_EQ(errLines.back(), kHelpHint);
            errLines.pop_back();
        }
        // This has to be fatal, as the checks below read the first element. It also catches a run
        // that reports the same trouble twice.
        ASSERT_EQ(errLines.size(), 1u) << run.err;
        const std::string expected = substitute(c.stderrLine);
        if (c.stderrPrefixOnly) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // test for a prefix. The size check after it requires that the system's reason really
            // follows, since a message that stops at the colon would pass the prefix test.
            EXPECT_EQ(errLines[0].rfind(expected, 0), 0u) << errLines[0];
            EXPECT_GT(errLines[0].size(), expected.size());
        } else {
            EXPECT_EQ(errLines[0], expected);
        }
    }
    if (c.stdoutHas == nullptr) {
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_NE(run.out.find(c.stdoutHas), std::string::npos) << run.out;
    }
}

// Every row becomes a test of its own with its own fixture and directory, so a file that one row
// writes cannot be seen by another, and a single row can be run by its name.
INSTANTIATE_TEST_SUITE_P(Cases, ZucollectStatusTest, ::testing::ValuesIn(kStatusCases), CaseName());

// A report path that names something other than a regular file: the module writes nothing
// there, and zucollect says what stands there.
TEST_F(ZucollectTest, ReportPathThatIsNoRegularFileIsNamed) {
    const std::string config = configWith(kScriptAnswering);
    const std::string link = dir.file("link.json");
    const std::string fifo = dir.file("fifo.json");
    // The link points to script.json, which exists. The refusal therefore comes from the link
    // itself and not from a target that is missing.
    ASSERT_EQ(::symlink(dir.file("script.json").c_str(), link.c_str()), 0);
    // An ordinary open for writing waits on a FIFO until somebody reads from it, and nobody does
    // here. The run has to come back with a message instead of hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {{link, "a symbolic link"}, {fifo, "a FIFO"}};
    for (const auto& [path, kind] : cases) {
        const ChildRun run = runZucollect({"--no-system-info", "--no-detection", "--output", path}, config, dir);
        EXPECT_EQ(run.status, 1);
        // The whole of stderr is compared, newline included, so the kind of file has to be named
        // in a single line without any further text.
        EXPECT_EQ(run.err, "zucollect: result -22: Failed to open " + path + ": " + kind +
                               ", not a regular file\n");
        EXPECT_EQ(run.out, "");
    }
}

// ---------------------------------------------------------------------------------------
// The settings file that ZU_CONFIG names: read before the run, and a run with one that
// cannot be used stops there (exit 2, the file and the fault), in zucollect's own words.

struct SettingsCase {
    const char* name;
    // An empty text is passed on as an empty variable, which is a case of its own in the table and
    // differs from naming a file that is missing.
    const char* variable;   // ZU_CONFIG's value; {dir} is filled in
    const char* content;    // written to {dir}/settings.json when given
    // Applied only when the row has content to write; for the other rows the value has no effect.
    mode_t mode;            // the written file's access rights
    int status;
    // The hint to --help is left out here as well; the test adds it as the second expected line.
    const char* stderrLine; // nullptr: stderr stays empty
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// On the second line of the broken settings the slash is the 18th character: two spaces, 13
// characters for the quoted name, a colon, a space, then the slash. The access rows show two
// separate rules. Mode 0666 is refused even for an empty object, while 0644 is refused because of
// the "security_token" inside, and the same content passes with 0600.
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
        // The mode is set by chmod and not left to the file's creation, where the umask would take
        // bits away: under the common umask 022 a file asked for with 0666 ends up as 0644, and
        // the row about other writers would test nothing.
        ASSERT_EQ(::chmod(dir.file("settings.json").c_str(), c.mode), 0);
    }
    // The lists read the settings too (the catalog may be one of them).
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--no-system-info", "--no-detection"},
          std::vector<std::string>{"--list-methods"}}) {
        // Both command lines are held to the same row. A settings file that stops the report
        // therefore has to stop --list-methods with the same status and the same text.
        const ChildRun run = runZucollect(args, substitute(c.variable), dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.stderrLine == nullptr) {
            EXPECT_EQ(run.err, "");
            // Says that the run really got as far as printing something. With the empty variable
            // there is no script, so the content depends on the defaults and is not compared.
            EXPECT_FALSE(run.out.empty());
        } else {
            // Comparing the full list fixes both the order and the number of lines: the message
            // about the file first, the hint second, and nothing else.
            EXPECT_EQ(lines(run.err), (std::vector<std::string>{substitute(c.stderrLine), kHelpHint}));
            EXPECT_EQ(run.out, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectSettingsTest, ::testing::ValuesIn(kSettingsCases), CaseName());

// ---------------------------------------------------------------------------------------
// The report on stdout.

TEST_F(ZucollectTest, ReportIsTheModulesResponseAsUtf8) {
    const ChildRun run =
        runZucollect({"--no-system-info", "--no-detection"}, configWith(kScriptAnswering), dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines(run.out).size(), 1u) << "compact text is one line";
    EXPECT_NE(run.out.find("grüße € 😀"), std::string::npos) << run.out;
    // "config" appears twice on purpose. The scripted setup answers with an object that has a
    // "config" member, and the report stores that whole answer under its own "config".
    EXPECT_EQ(stdoutDocument(run.out),
              parseUtf8(R"({"result": {"config": {"config": {"enable_pretty_print": false,)"
                        R"( "note": "grüße € 😀"}}}})"));
}

TEST_F(ZucollectTest, PrettySetsTheSettingForTheRun) {
    // One settings file serves both runs, so both setups end up in one API log, in the order of
    // the runs. Calling configWith again would make no difference to the log's path.
    const std::string config = configWith(kScriptAnswering);
    const ChildRun compact = runZucollect({"--no-system-info", "--no-detection"}, config, dir);
    const ChildRun pretty =
        runZucollect({"--pretty", "--no-system-info", "--no-detection"}, config, dir);
    ASSERT_EQ(compact.status, 0) << compact.err;
    ASSERT_EQ(pretty.status, 0) << pretty.err;

    EXPECT_EQ(lines(compact.out).size(), 1u);
    // Only the start of the text is compared, which fixes the four-space indentation. The script
    // answers enable_pretty_print with false in both runs, so the layout cannot come from the
    // framework's answer.
    EXPECT_EQ(pretty.out.rfind("{\n    \"result\": {\n", 0), 0u) << pretty.out;
    // Parsed, the two reports have to be equal: the option may change the layout but no value.
    EXPECT_EQ(stdoutDocument(pretty.out), stdoutDocument(compact.out));

    // The module hands the setting to the framework's setup, once per run.
    const std::vector<ZuJson> setups = loggedTexts(L"setup");
    // Fatal, because the next two lines index the list. The number also shows that one run sets
    // the framework up once. The first entry holds an explicit false, so the setting is passed
    // even when the option is not given.
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0], parseUtf8(R"({"config": {"enable_pretty_print": false}})"));
    EXPECT_EQ(setups[1], parseUtf8(R"({"config": {"enable_pretty_print": true}})"));
}

// ---------------------------------------------------------------------------------------
// The request.

struct RequestSource {
    const char* name;
    // When true, the request file is connected to the child's standard input and the argument is
    // "-".
    bool fromStdin;
};

void PrintTo(const RequestSource& c, std::ostream* os) { *os << c.name; }

class ZucollectRequestFileTest : public ZucollectTest,
                                 public ::testing::WithParamInterface<RequestSource> {};

TEST_P(ZucollectRequestFileTest, RequestWithoutTokenGetsTheHostToken) {
    writeFile(dir.file("request.json"), kDiagnosticRequestWithoutToken);
    const bool fromStdin = GetParam().fromStdin;
    // In the file case standard input is /dev/null, so a program that read the wrong source would
    // get an empty request and fail. Success in both cases means that each source was really used.
    const ChildRun run = runZucollect({"--request", fromStdin ? "-" : dir.file("request.json")},
                                      configWith(kScriptAnswering), dir,
                                      fromStdin ? dir.file("request.json") : "/dev/null");
    ASSERT_EQ(run.status, 0) << run.err;
    ZuJson report;
    // The options under test live in the request file alone, since the command line has only
    // --request. A report without "system_info" thus shows that the file's flags were followed and
    // not replaced by defaults.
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
    const ChildRun run = runZucollect({"--no-system-info", "--exclude", "100,101", "--exclude",
                                       "1001", "--include", "1003", "--output", reportPath,
                                       "--format", "json"},
                                      configWith(kScriptOneProduct), dir);
    ASSERT_EQ(run.status, 0) << run.err;

    // Detection, then the product's methods: the always-run ids less the excluded ones,
    // and 1003 only because it was included.
    std::vector<std::pair<int, int>> calls;
    // The log is taken from the scripted framework, so this sees what was really asked for and not
    // what the report claims. Setup calls are left out because they are logged under another kind.
    for (const ZuJson& envelope : loggedTexts(L"invoke")) {
        // Detection has method id 0, so 0 would be a poor start value: an envelope without a
        // method would look like detection. The value -1 matches no expected call.
        int method = -1;
        int signature = 0;
        envelope.dotGet(L"input.method", method);
        envelope.dotGet(L"input.signature", signature);
        calls.emplace_back(method, signature);
    }
    // Detection returns signature 7 with the listed ids 1003 and 1001. Of the always-run ids, 100
    // and 101 are excluded by the first --exclude, which leaves 104, 105 and 108. The listed 1001
    // falls to the second --exclude, so the two lists add up and the later one does not replace
    // the earlier. The listed 1003 runs because of --include. The order of the calls is compared
    // too.
    const std::vector<std::pair<int, int>> expected = {
        {0, 0}, {104, 7}, {105, 7}, {108, 7}, {1003, 7}};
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
    // The complete stderr in order, which means that a row also fails when an extra record turns
    // up.
    std::vector<std::string> errLines;
};

void PrintTo(const TrailCase& c, std::ostream* os) { *os << c.name; }

// The records come in the order they were made, the inner failure first and the caller's result
// after it, and zucollect's own message closes the output. The expected texts contain source names
// and line values, so a change to those in a record has to be made here as well. In the escaped
// path the newline becomes \x0a and the escape character \x1b, while the final backslash is
// doubled, which keeps a real backslash distinct from an escape.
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

class ZucollectTrailTest : public ZucollectTest,
                           public ::testing::WithParamInterface<TrailCase> {};

// Only the request's records are printed: init's record (line 69) comes before it.
TEST_P(ZucollectTrailTest, TrailRecordsOnStderr) {
    const TrailCase& c = GetParam();
    // The arguments are passed as they stand, without filling in placeholders; the paths in this
    // table are either empty or below a directory that is expected not to exist.
    const ChildRun run = runZucollect(c.args, configWith(kScriptAnswering), dir);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(lines(run.err), c.errLines);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectTrailTest, ::testing::ValuesIn(kTrailCases), CaseName());

// Inputs that never end are refused within a bounded read; a NUL in a request's path is
// printed escaped.
TEST_F(ZucollectTest, HostileRequestsAreBoundedAndPrintedEscaped) {
    // /dev/zero delivers bytes without end, so the size has to be checked while reading. The limit
    // in the message, 16777216, is 16 times 1024 times 1024 bytes.
    const ChildRun zero = runZucollect({"--request", "/dev/zero"}, configWith(kScriptAnswering), dir);
    EXPECT_EQ(zero.status, 2);
    EXPECT_EQ(lines(zero.err).front(),
              "zucollect: cannot read request file '/dev/zero': it is larger than 16777216 bytes");
    // The last argument connects the endless device to standard input. A stream has no size that
    // could be asked for beforehand, so the same limit must hold there by counting.
    const ChildRun stdinZero = runZucollect({"--request", "-"}, configWith(kScriptAnswering), dir, "/dev/zero");
    EXPECT_EQ(stdinZero.status, 2);
    EXPECT_EQ(lines(stdinZero.err).front(),
              "zucollect: cannot read the request on stdin: it is larger than 16777216 bytes");
    // The doubled backslashes leave JSON escapes in the file, and parsing the request turns them
    // into real characters. A NUL would end a C string right after "/nonexistent/", and U+009B is
    // the one-character form of the sequence that starts a terminal command, here followed by
    // "2J". The expected line shows both as visible escapes with the rest of the path kept.
    writeFile(dir.file("request.json"), "{\"input\": {\"method\": 60005, \"collect_system_info\": false, "
                                        "\"run_detection\": false, \"output_file\": \"/nonexistent/\\u0000\\u009b2J\"}}");
    const ChildRun nul = runZucollect({"--request", dir.file("request.json")}, configWith(kScriptAnswering), dir);
    EXPECT_EQ(nul.status, 1);
    EXPECT_EQ(lines(nul.err), std::vector<std::string>{"zucollect: result -22: Failed to open /nonexistent/\\x00\\u009b2J: No such file or directory"})
        << nul.err;
}

TEST_F(ZucollectTest, TokenIsNeverPrinted) {
    // The trail log is switched on as well, because it is a third place besides stdout and stderr
    // where the token could turn up.
    const std::string config = configWith(kScriptAnswering, ", \"trail_log\": \"" +
                                                                dir.file("trail.log") + "\"");
    // Three ways for a token to reach a message: a well-formed token that is refused with the
    // trail printed, a token whose byte 0xff is not valid UTF-8, and a misspelt option whose
    // argument contains the value, where quoting the whole argument would reveal it.
    const std::vector<std::vector<std::string>> runs = {
        {"--token", "secret-7731", "--trail", "--no-system-info", "--no-detection"},
        {"--token", "secret-\xff-7731"},
        {"--token=secret-7731", "--tokn=secret-7731"},
    };
    for (const std::vector<std::string>& args : runs) {
        const ChildRun run = runZucollect(args, config, dir);
        EXPECT_NE(run.status, 0);
        // Without this a run that printed nothing would pass the search below. There has to be a
        // message before its content can mean anything.
        EXPECT_FALSE(run.err.empty());
        // The search is for the first word of the token only, so a message that shows the value
        // cut short is caught too.
        EXPECT_EQ((run.out + run.err).find("secret"), std::string::npos) << run.out << run.err;
    }
    // Checked once after the loop, as the runs share one settings file and therefore one log.
    EXPECT_EQ(readFile(dir.file("trail.log")).find("secret"), std::string::npos);
}

TEST_F(ZucollectTest, VersionNamesTheFileItRead) {
    // The copy has a name that differs from the library's own. The expected line starts with the
    // copy's name, so the name must come from the path given to --module, while the version
    // numbers come from the file's content.
    const std::string copy = dir.file("collector-copy.so");
    writeFile(copy, readFile(std::string(ZU_TEST_LIB_DIR) + "/libzucollector.so.4"));
    const ChildRun run = runZucollect({"--version", "--module", copy}, std::nullopt, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(kOwnVersionLine) +
                           "collector-copy.so 4.3.4125.0 (file version 4.3.202510070819.0)\n");
}

// ---------------------------------------------------------------------------------------
// The machine itself, with the framework's live answers.

std::string firstLine(const std::string& text) {
    // Drops the newline that a command's output ends with. Output without any line gives an empty
    // text, so callers can compare the result without first checking the list's size.
    const std::vector<std::string> all = lines(text);
    return all.empty() ? std::string() : all[0];
}

// KEY=value or KEY="value" from /etc/os-release.
std::string osReleaseValue(const std::string& key) {
    for (const std::string& line : lines(readFile("/etc/os-release"))) {
        // The equals sign is part of the prefix, so asking for "VERSION" does not match the line
        // that starts with "VERSION_ID=". The first matching line decides.
        if (line.rfind(key + "=", 0) == 0) {
            std::string value = line.substr(key.size() + 1);
            // Quotes are removed only as a pair: VERSION_ID="12" gives 12, while a value that is a
            // single quote character, or has different ones at its ends, stays untouched. Escapes
            // inside the quotes are not decoded.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    // A key that is absent gives an empty text. Not every distribution has a VERSION_ID, and the
    // test then expects an empty version in the report too.
    return std::string();
}

// Each byte becomes one wide character, which is right for ASCII only. A letter that takes two
// bytes in UTF-8 would turn into two characters and the comparison would fail.
std::wstring wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

TEST_F(ZucollectTest, SystemInfoAgreesWithTheMachine) {
    // With no settings file given, nothing is scripted and the answers come from this machine.
    // Detection is left out, so the installed products have no influence on the status.
    const ChildRun run = runZucollect({"--no-detection"}, std::nullopt, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    ZuJson systemInfo;
    stdoutDocument(run.out).dotGet(L"result.system_info", systemInfo);

    std::wstring name;
    std::wstring version;
    std::wstring architecture;
    std::wstring user;
    systemInfo.dotGet(L"os.name", name);
    systemInfo.dotGet(L"os.version", version);
    systemInfo.dotGet(L"os.architecture", architecture);
    systemInfo.dotGet(L"username", user);
    EXPECT_EQ(name, wide(osReleaseValue("NAME")));
    EXPECT_EQ(version, wide(osReleaseValue("VERSION_ID")));
    utsname machine{};
    // The architecture is compared with uname called in this process, so the test program and
    // zucollect must see the same machine name.
    ASSERT_EQ(uname(&machine), 0);
    EXPECT_EQ(architecture, wide(machine.machine));
    const ChildRun id = runCommand("id -un");
    ASSERT_EQ(id.status, 0);
    EXPECT_EQ(user, wide(firstLine(id.out)));

    // The tool prints "none" and returns a nonzero status when it finds no virtualization, so the
    // text is evaluated and not the status. Empty output is left to mean that the tool is not
    // there.
    const ChildRun virt =
        runCommand("command -v systemd-detect-virt >/dev/null && systemd-detect-virt");
    // The name, version, architecture and user have been checked by now; only the part about
    // virtualization is skipped.
    if (virt.out.empty()) {
        GTEST_SKIP() << "systemd-detect-virt is not installed";
    }
    const std::string technology = firstLine(virt.out);
    // If the report lacks the key, the start value stays in place and the comparison below fails.
    // A fixed start value such as false would let a missing key pass on a machine that is not
    // virtual.
    bool isVirtual = technology == "none";  // the opposite of what must be read
    systemInfo.dotGet(L"virtualization.is_virtual", isVirtual);
    // This one disagreement is accepted only in one direction: the tool saw a technology, the
    // report says there is none, and the helper confirms that the hint is visible only to the
    // host's CPUID. A report of virtualization where the tool says "none" still fails.
    if (technology != "none" && !isVirtual && zu_test_host::hypervisorVisibleOnlyToHostCpuid()) {
        GTEST_SKIP() << "systemd-detect-virt saw " << technology << " through the host processor's CPUID";
    }
    EXPECT_EQ(isVirtual, technology != "none");
    if (technology != "none") {
        std::wstring reported;
        systemInfo.dotGet(L"virtualization.details.technology", reported);
        EXPECT_EQ(reported, wide(technology));
    }
}


// The catalog's products whose packages the package database reports installed.
std::vector<std::wstring> installedCatalogProducts() {
    ZuJson catalog = parseUtf8(readFile(std::string(ZU_TEST_SOURCE_DIR) + "/../../data/catalog.json"));
    ZuJson products;
    catalog.get(L"products", products);
    std::vector<std::wstring> installed;
    for (unsigned long index = 0; index < products.size(); ++index) {
        std::wstring name;
        ZuJson packages;
        products[index].get(L"sig_name", name);
        products[index].get(L"packages", packages);
        for (unsigned long p = 0; p < packages.size(); ++p) {
            const std::wstring package = packages[p].toText();
            // The single quotes keep the shell from expanding ${db:Status-Status} itself. That
            // format prints the status word without a newline, so it can be compared exactly. A
            // package that was removed but left its configuration reports "config-files" and does
            // not count.
            const ChildRun status = runCommand("dpkg-query -W -f='${db:Status-Status}' '" +
                                               std::string(package.begin(), package.end()) +
                                               "' 2>/dev/null");
            if (status.out == "installed") {
                installed.push_back(name);
                // One installed package is enough. Without the break a product with several
                // packages would be entered once for each of them.
                break;
            }
        }
    }
    return installed;
}

TEST_F(ZucollectTest, InstalledProductsAreDetectedWithTheirMethods) {
    const std::vector<std::wstring> installed = installedCatalogProducts();
    if (installed.empty()) {
        GTEST_SKIP() << "no product of the catalog is installed on this machine";
    }
    const ChildRun run = runZucollect({"--no-system-info"}, std::nullopt, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    ZuJson detected;
    stdoutDocument(run.out).dotGet(L"result.detected_products", detected);
    ASSERT_TRUE(detected.isType(JSON_ARRAY_TYPE)) << detected.toString();
    for (const std::wstring& name : installed) {
        bool found = false;
        for (unsigned long index = 0; index < detected.size(); ++index) {
            std::wstring detectedName;
            detected[index].get(L"sig_name", detectedName);
            // Products are matched by name, and the loop goes on after a match, so every entry
            // with that name is checked and not just the first.
            if (detectedName != name) continue;
            found = true;
            // The always-run methods come first, each output named after its method.
            ZuJson methods;
            detected[index].get(L"methods", methods);
            // Fatal, because the loop below reads the first five outputs and the version check
            // reads the first one.
            ASSERT_GE(methods.size(), 5u) << methods.toString();
            const wchar_t* alwaysRun[] = {L"GetProductVersion", L"GetInstallLocation",
                                          L"GetRunningState", L"GetEnabledState", L"GetVendorInfo"};
            for (unsigned long m = 0; m < 5; ++m) {
                std::wstring methodName;
                methods[m].get(L"method_name", methodName);
                EXPECT_EQ(methodName, alwaysRun[m]);
            }
            ZuJson version;
            // Only the presence of a version is demanded, as its value depends on the package
            // installed on the machine.
            EXPECT_EQ(methods[0].dotGet(L"result.version", version), ZU_JSON_OK)
                << methods[0].toString();
        }
        // Stands after the inner loop, where a product that was not detected would otherwise go
        // unnoticed: none of the checks inside run for it.
        EXPECT_TRUE(found) << std::string(name.begin(), name.end()) << " is installed but not detected";
    }
}

// ---------------------------------------------------------------------------------------
// Agents on fixture roots, answered live: what their methods read reaches the report.

struct AgentReportCase {
    const char* name;
    const char* fixture;     // below tests/live/fixtures
    int signature;
    const wchar_t* methodName;
    // Dots separate the levels. "result" compares the complete answer, so an additional member
    // breaks the case; a longer path such as "result.protected" picks one value and ignores the
    // rest.
    const wchar_t* path;     // in that method's output
    // Parsed before the comparison, so a string needs its JSON quotes inside the C++ ones:
    // "connected" with quotes is a JSON string, while true without them is a boolean.
    const char* expected;    // JSON text
};

void PrintTo(const AgentReportCase& c, std::ostream* os) { *os << c.name; }

// One fixture holds several agents, so the same root appears with different signatures. The
// expected sources are paths like /opt/sophos-spl/base/VERSION.ini, without the fixture's
// directory in front: the report names files as seen from "system_root".
const AgentReportCase kAgentReportCases[] = {
    {"sophos_version_file", "rhel-agents", 12018, L"GetProductVersion", L"result",
     R"({"version": "1.2.6.91", "source": "/opt/sophos-spl/base/VERSION.ini", "key": "PRODUCT_VERSION",)"
     R"( "details": {"BUILD_DATE": "2024-04-18"}, "components": [{"name": "av", "version": "1.1.5.2",)"
     R"( "source": "/opt/sophos-spl/plugins/av/VERSION.ini"}]})"},
    {"sophos_protection", "rhel-agents", 12018, L"GetProtectionState", L"result.protected", "true"},
    {"defender_onboarded", "debian-agents", 12015, L"GetProtectionState", L"result.onboarded", "true"},
    {"wazuh_connection", "debian-agents", 12025, L"GetProtectionState", L"result.connection.status",
     R"("connected")"},
    {"wazuh_package_version", "debian-agents", 12025, L"GetProductVersion", L"result.source", R"("dpkg")"},
};

class ZucollectAgentTest : public ZucollectTest, public ::testing::WithParamInterface<AgentReportCase> {};

TEST_P(ZucollectAgentTest, TheReportHoldsTheAgentsAnswer) {
    const AgentReportCase& c = GetParam();
    const std::string config = dir.file("config.json");
    // The file is written here and not by configWith, because that would name a script and the
    // answers would no longer be live. Setting only "system_root" lets the real readers work on
    // the fixture's files.
    writeFile(config, "{\"system_root\": \"" + std::string(ZU_TEST_SOURCE_DIR) + "/../live/fixtures/" + c.fixture +
                          "\"}");
    const ChildRun run = runZucollect({"--no-system-info"}, config, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    ZuJson detected;
    stdoutDocument(run.out).dotGet(L"result.detected_products", detected);
    for (unsigned long index = 0; index < detected.size(); ++index) {
        int signature = 0;
        detected[index].get(L"signature", signature);
        if (signature != c.signature) continue;
        ZuJson methods;
        detected[index].get(L"methods", methods);
        for (unsigned long m = 0; m < methods.size(); ++m) {
            std::wstring methodName;
            methods[m].get(L"method_name", methodName);
            if (methodName != c.methodName) continue;
            ZuJson actual;
            methods[m].dotGet(c.path, actual);
            EXPECT_EQ(actual, parseUtf8(c.expected)) << methods[m].toString();
            // Ends the test at the first matching output. The two failures below are therefore
            // reached only when nothing was compared, and they tell the cases apart: the product
            // is there without the method, or the product is not in the report.
            return;
        }
        FAIL() << "no output of the method: " << methods.toString();
    }
    FAIL() << "product " << c.signature << " not in the report: " << run.out;
}

INSTANTIATE_TEST_SUITE_P(Agents, ZucollectAgentTest, ::testing::ValuesIn(kAgentReportCases), CaseName());

// A "system_root" that is no directory is refused by every method alike, and zucollect
// says why in one line instead of one per failed part.
TEST_F(ZucollectTest, ARootThatIsNoDirectoryIsOneLine) {
    writeFile(dir.file("plain"), "not a directory\n");
    // Two ways of not being a directory: "missing" is not created by this test, while "plain" is
    // an ordinary file. The settings file is written anew for each of them.
    for (const std::string& root : {dir.file("missing"), dir.file("plain")}) {
        const std::string config = dir.file("config.json");
        writeFile(config, "{\"system_root\": \"" + root + "\"}");
        // No options at all, so both system information and detection run and both meet the bad
        // root. That is what makes the single line on stderr worth checking.
        const ChildRun run = runZucollect({}, config, dir);
        EXPECT_EQ(run.status, 3) << run.err;
        const std::string why = root == dir.file("missing") ? " does not exist" : " is not a directory";
        EXPECT_EQ(run.err, "zucollect: result 3: \"system_root\" " + root + why + "\n");
        // The report is still printed with status 3, and the reason is found there as a code. The
        // search text has no space after the colon because compact JSON is expected.
        EXPECT_NE(run.out.find("\"code\":-205"), std::string::npos) << run.out;
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Output that cannot be written is a failure, whatever was being printed.

struct LostOutputCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const LostOutputCase& c, std::ostream* os) { *os << c.name; }

// The rows cover different kinds of output, from a whole report to a few lines of version text,
// because each of them has to notice the lost write by itself.
const LostOutputCase kLostOutputCases[] = {
    {"report", {"--no-system-info", "--no-detection"}},
    {"summary", {"--summary", "--no-detection"}},
    {"help", {"--help"}},
    {"version", {"--version"}},
    {"product_list", {"--list-products"}},
};

class ZucollectLostOutputTest : public ZucollectTest,
                                public ::testing::WithParamInterface<LostOutputCase> {};

TEST_P(ZucollectLostOutputTest, FullDeviceIsAWriteError) {
    // /dev/full accepts being opened but fails every write with "No space left on device". Short
    // output may sit in a buffer until it is flushed at the end, so the error has to be looked for
    // there as well and not only after each print.
    const ChildRun run =
        runZucollect(GetParam().args, configWith(kScriptAnswering), dir, "/dev/null", "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zucollect: write error: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectLostOutputTest, ::testing::ValuesIn(kLostOutputCases),
                         CaseName());

// ---------------------------------------------------------------------------------------
// The summary, from scripted answers: a product with every protective state, one whose
// methods failed or did not run, one whose name holds an escape sequence, and one with no
// process of its own to run (not applicable rather than not running).

constexpr const char* kScriptTwoProducts =
    R"({"setup": {"rc": 0, "response": {"config": {}}},)"
    R"( "methods": [)"
    R"({"method": 4, "response": {"result": {"device_identity": "d-1"}}},)"
    R"({"method": 6, "response": {"result": {"username": "ana", "domain": "", "protected": false}}},)"
    R"({"method": 30006, "response": {"result": {"is_virtual": true,)"
    R"( "details": {"type": "vm", "technology": "kvm"}}}},)"
    R"({"method": 1, "response": {"result": {"name": "Debian GNU/Linux", "version": "12",)"
    R"( "architecture": "x86_64", "os_type": "linux",)"
    R"( "details": {"computer_type": "vm", "os_language": "en"}}}},)"
    R"({"method": 0, "response": {"result": {"detected_products": [)"
    R"({"signature": 7, "sig_name": "Guard", "methods": {"manageability": [1000, 1001, 1004, 1012]}},)"
    R"({"signature": 8, "sig_name": "Quiet"}, {"signature": 9, "sig_name": "Odd\u001b[2J"},)"
    R"( {"signature": 10, "sig_name": "Wall", "methods": {"manageability": [1004]}}]}}},)"
    R"({"method": 104, "signature": 10, "response": {"result": {"running": false,)"
    R"( "processes": [], "watched": []}}},)"
    R"({"method": 105, "signature": 10, "response": {"result": {"enabled": true}}},)"
    R"({"method": 1004, "signature": 10, "response": {"result": {"enabled": true}}},)"
    R"({"method": 100, "signature": 7, "response": {"result": {"version": "2.1"}}},)"
    R"({"method": 104, "signature": 7, "response": {"result": {"running": true}}},)"
    R"({"method": 105, "signature": 7, "response": {"result": {"enabled": false}}},)"
    R"({"method": 1000, "signature": 7, "response": {"result": {"protected": true}}},)"
    R"({"method": 1001, "signature": 7, "response": {"result": {"databases": [)"
    R"({"age_days": 12}, {"age_days": 3}, {"name": "unreadable"}]}}},)"
    R"({"method": 1004, "signature": 7, "response": {"result": {"enabled": false}}},)"
    R"({"method": 1012, "signature": 7, "response": {"result": {"encrypted": true}}},)"
    R"({"method": 100, "signature": 8, "rc": -202,)"
    R"( "response": {"error": {"code": -202, "message": "not listed"}}}],)"
    R"( "unmatched": {"rc": 0, "response": {"result": {}}}})";

// The cells follow from the script. An empty domain and a missing version become "-". Guard has
// databases of 12 and 3 days and one without an age, and the youngest counts, hence "3 days old".
// The escape character in Odd's name is shown as "?", which also keeps the columns aligned. Wall
// is not running, but it lists neither processes nor watched names, so it gets "n/a" and not "no".
constexpr const char* kTwoProductsSummary =
    " Device identity: d-1\n"
    "            User: ana\n"
    "          Domain: -\n"
    "       Protected: no\n"
    "  Virtualization: vm (kvm)\n"
    "Operating system: Debian GNU/Linux 12\n"
    "         OS type: linux\n"
    "    Architecture: x86_64\n"
    "   Computer type: vm\n"
    "        Language: en\n"
    "\n"
    "PRODUCT  VERSION  RUNNING  ENABLED  STATE\n"
    "Guard    2.1      yes      no       protection on, firewall off, definitions 3 days old, "
    "encrypted\n"
    "Quiet    -        -        -        -\n"
    "Odd?[2J  -        -        -        -\n"
    "Wall     -        n/a      yes      firewall on\n"
    "\n"
    "No findings.\n";  // Wall's firewall is on

TEST_F(ZucollectTest, SummaryShowsFactsAndOneLinePerProduct) {
    const ChildRun run = runZucollect({"--summary"}, configWith(kScriptTwoProducts), dir);
    // The version method of "Quiet" fails with -202, yet the status stays 0: a single product
    // method that fails leaves a dash in its cell and does not count as a failed part of the
    // collection.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kTwoProductsSummary);
}

// The standard stream is a file here, never a terminal: no colour codes.
TEST_F(ZucollectTest, SummaryOfFailedPartsSaysSo) {
    const ChildRun osFailed = runZucollect({"--summary", "--no-detection"},
                                           configWith(kScriptOsFailing), dir);
    EXPECT_EQ(osFailed.status, 3);
    // The failed part keeps its row and says "unknown", so a reader can tell a failure from a fact
    // that was not asked for.
    EXPECT_NE(osFailed.out.find("Operating system: unknown\n"), std::string::npos) << osFailed.out;
    EXPECT_EQ(osFailed.out.find('\033'), std::string::npos);

    const ChildRun detectionFailed = runZucollect({"--summary", "--no-system-info"},
                                                  configWith(kScriptDetectionFailing), dir);
    EXPECT_EQ(detectionFailed.status, 3);
    // The complete output is compared. With --no-system-info there is no block of facts, and the
    // failure appears twice: as the reason in place of the product table and as a finding.
    EXPECT_EQ(detectionFailed.out,
              "Product detection failed: no package database (code -204)\n"
              "\n"
              "STATUS   FINDING\n"
              "WARNING  collection failed: result 3: product detection failed: code -204: "
              "no package database\n");
}

// A chroot or container without /dev/pts has no pseudo-terminals to give.
bool canOpenPseudoTerminal() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process,
    // which could then receive its signals.
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    // The order is the one pseudo-terminals need: access is granted and the lock released before
    // the other side can be opened. Its name is then checked to be a visible file, which is what
    // fails without /dev/pts. The null check has to come before the name is used.
    const bool usable = ::grantpt(fd) == 0 && ::unlockpt(fd) == 0 && ::ptsname(fd) != nullptr &&
                        ::access(::ptsname(fd), F_OK) == 0;
    ::close(fd);
    return usable;
}

// On a terminal (a pseudo-terminal that script(1) gives zucollect) the states are
// coloured, unless NO_COLOR is set to a text that is not empty or --color says never.
TEST_F(ZucollectTest, SummaryIsColouredOnlyOnATerminalWithoutNoColor) {
    if (runCommand("command -v script >/dev/null").status != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    if (!canOpenPseudoTerminal()) {
        GTEST_SKIP() << "no pseudo-terminal can be opened here (is /dev/pts mounted?)";
    }
    const std::string program = std::string(ZU_TEST_EMULATOR) + " " + ZU_TEST_BIN_DIR + "/zucollect";
    const std::string config = configWith(kScriptTwoProducts);
    // For script, -q leaves out its own messages, -e passes on the command's exit status so that
    // it can be checked, and -c names the command; the record goes to /dev/null. NO_COLOR is set
    // or removed with env in every case, so a value in the tester's own environment does not
    // matter.
    const auto onTerminal = [&](const std::string& environment, const std::string& args) {
        return runCommand("env " + environment + " ZU_CONFIG='" + config + "' TERM=xterm script -qec '" +
                          program + " --summary" + args + "' /dev/null");
    };
    struct Case {
        const char* environment;
        // Appended directly to " --summary", so a text that is not empty has to begin with a
        // space.
        const char* args;
        bool coloured;
    };
    const Case cases[] = {
        {"-u NO_COLOR", "", true},
        {"NO_COLOR=", "", true},  // an empty NO_COLOR is an unset one
        {"NO_COLOR=1", "", false},
        {"-u NO_COLOR", " --color=never", false},
        {"NO_COLOR=1", " --color=always", true},  // the run's own choice wins
    };
    for (const Case& c : cases) {
        const ChildRun run = onTerminal(c.environment, c.args);
        ASSERT_EQ(run.status, 0) << run.out;
        // Only pieces within a line are searched for, not the whole summary: a terminal usually
        // turns each newline into a carriage return and a newline, and an exact comparison would
        // fail on that.
        if (c.coloured) {
            // The code 32 selects green, 31 red, and 0 goes back to normal. The reset directly
            // after the words shows that the colour does not run on into the next state.
            EXPECT_NE(run.out.find("\033[32mprotection on\033[0m"), std::string::npos) << c.environment << c.args;
            EXPECT_NE(run.out.find("\033[31mfirewall off\033[0m"), std::string::npos) << c.environment << c.args;
        } else {
            EXPECT_EQ(run.out.find('\033'), std::string::npos) << c.environment << c.args;
            // No escape character would also be found in empty output, so the uncoloured cases
            // must show the same words without codes.
            EXPECT_NE(run.out.find("protection on, firewall off"), std::string::npos) << run.out;
        }
    }
}

// In a pipe or a file the summary has no colours unless --color=always asks for them.
TEST_F(ZucollectTest, SummaryInAFileIsColouredOnlyWhenAskedFor) {
    const std::string config = configWith(kScriptTwoProducts);
    const ChildRun plain = runZucollect({"--summary", "--color=auto"}, config, dir);
    // The option without a value acts like --color=always: stdout is no terminal here and the
    // codes are still expected.
    const ChildRun coloured = runZucollect({"--summary", "--color"}, config, dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(coloured.status, 0) << coloured.err;
    // The same text as in a run without any --color option, so "auto" and the default agree when
    // stdout is not a terminal.
    EXPECT_EQ(plain.out, kTwoProductsSummary);
    EXPECT_NE(coloured.out.find("\033[32mprotection on\033[0m"), std::string::npos) << coloured.out;
    EXPECT_NE(coloured.out.find("\033[1mPRODUCT\033[0m"), std::string::npos) << coloured.out;
}

// ---------------------------------------------------------------------------------------
// Without root, one line on stderr names the facts whose files only root may read.

TEST_F(ZucollectTest, WithoutRootOneLineNamesTheFactsThatNeedRoot) {
    // A fixture root in which two files the readers need exist but only root may read them,
    // and one is missing, which is no missing privilege's fault.
    namespace fs = std::filesystem;
    const std::string root = dir.file("root");
    // Access rights are changed below, so the test works on a copy and leaves the fixture in the
    // source tree alone. Links are copied as links and do not turn into the files they point to.
    fs::copy(std::string(ZU_TEST_SOURCE_DIR) + "/../live/fixtures/ubuntu-laptop", root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The absent file is the counter-example: it must not show up in the expected line, since
    // running as root would not bring it back.
    fs::remove(root + "/etc/ufw/ufw.conf");
    // The user nobody has to pass through the temporary directory as well as the copied root;
    // without rights on both, every file would look closed.
    for (const std::string& entry : {root, dir.path()}) {
        fs::permissions(entry, fs::perms::all, fs::perm_options::add);
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // Changing permissions follows a link by default, so it would act on the target, which may
        // lie outside the copy or not exist at all.
        if (!entry.is_symlink()) {
            fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::add);
        }
    }
    // These two changes have to come after the loop, which would otherwise open the files to
    // others again. With no rights at all even the owner is refused, so the test also works when
    // an ordinary user runs it and owns the copies.
    fs::permissions(root + "/etc/crypttab", fs::perms::none);
    fs::permissions(root + "/var/lib/clamav/daily.cld", fs::perms::none);
    const std::string config = dir.file("settings.json");
    writeFile(config, "{\"system_root\": \"" + root + "\"}");
    // zucollect runs as another user and must read its settings. Only read access is added,
    // because settings that others may write are refused.
    fs::permissions(config, fs::perms::others_read, fs::perm_options::add);

    // Root reads every file; it runs zucollect as nobody to see what a user sees.
    const std::string program = std::string(ZU_TEST_EMULATOR) + " " + ZU_TEST_BIN_DIR + "/zucollect";
    // Stays empty for an ordinary user, whose commands then run as they are. For root it becomes a
    // prefix that switches user and group and drops the additional groups.
    std::string user;
    if (geteuid() == 0) {
        user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // The build directory may lie below a home directory that is closed to others. The test is
        // then skipped, because the program could not even be started.
        if (runCommand(user + "test -x " + ZU_TEST_BIN_DIR + "/zucollect").status != 0) {
            GTEST_SKIP() << "the user nobody cannot run " << ZU_TEST_BIN_DIR << "/zucollect";
        }
    }
    const auto stderrOf = [&](const std::string& prefix, const std::string& args) {
        // The order of the redirections matters: stderr is first sent to where stdout goes, which
        // is the captured output, and only then is stdout thrown away. The other way round both
        // would be lost.
        const ChildRun run = runCommand("env ZU_CONFIG='" + config + "' " + prefix + program + " " +
                                        args + " 2>&1 >/dev/null");
        // Facts that need root do not make the run fail. The check is not fatal, as the lambda
        // returns a text and fatal assertions need a void function.
        EXPECT_EQ(run.status, 0) << run.out;
        return run.out;
    };
    EXPECT_EQ(stderrOf(user, "--no-system-info"),
              "zucollect: not run as root; these facts need root and are missing: ClamAV "
              "GetDefinitionsState (" + root + "/var/lib/clamav/daily.cld), cryptsetup (LUKS) "
              "GetEncryptionState (" + root + "/etc/crypttab)\n");
    EXPECT_EQ(stderrOf(user, "--no-system-info --quiet"), "");
    EXPECT_EQ(stderrOf(user, "--no-system-info --summary -q"), "");
    // A monitoring plugin's stderr stays quiet without being asked (ClamAV's protection is
    // off in this root: CRITICAL).
    const ChildRun check = runCommand("env ZU_CONFIG='" + config + "' " + user + program +
                                      " --no-system-info --check 2>&1 >/dev/null");
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.out, "");
    if (geteuid() == 0) {
        // The counterpart without the user prefix: root may open files that have no access rights,
        // so the same root directory gives no missing facts and no line.
        EXPECT_EQ(stderrOf("", "--no-system-info"), "") << "root reads them all";
    }
}

// ---------------------------------------------------------------------------------------
// The lists, from the catalog in the build tree.

ZuJson sourceCatalog() {
    return parseUtf8(readFile(std::string(ZU_TEST_SOURCE_DIR) + "/../../data/catalog.json"));
}

TEST_F(ZucollectTest, ProductListHoldsEveryCatalogProduct) {
    const ChildRun text = runZucollect({"--list-products"}, std::nullopt, dir);
    const ChildRun json = runZucollect({"--list-products", "--json"}, std::nullopt, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(json.status, 0) << json.err;
    const ZuJson catalog = sourceCatalog();
    ZuJson products;
    catalog.get(L"products", products);
    ZuJson listed;
    stdoutDocument(json.out).get(L"products", listed);
    // Fatal, as the loop uses one index for both lists. Equal sizes together with the comparison
    // at each index also fix the order of the products.
    ASSERT_EQ(listed.size(), products.size());
    for (unsigned long index = 0; index < products.size(); ++index) {
        for (const wchar_t* key : {L"signature", L"id", L"sig_name", L"vendor", L"packages"}) {
            EXPECT_EQ(listed[index].get(key), products[index].get(key)) << index;
        }
        const std::wstring id = products[index].get(L"id").toText();
        // The text list is searched for the start of each product's line. Signature 12001 with the
        // id "clamav", for example, gives "12001 clamav: ".
        const std::string line = std::to_string(products[index].get(L"signature").toInt()) + " " +
                                 std::string(id.begin(), id.end()) + ": ";
        EXPECT_NE(text.out.find(line), std::string::npos) << line;
    }
}

TEST_F(ZucollectTest, MethodListSaysWhenEachMethodRuns) {
    const ChildRun json = runZucollect({"--list-methods", "--json"}, std::nullopt, dir);
    ASSERT_EQ(json.status, 0) << json.err;
    ZuJson methods;
    stdoutDocument(json.out).get(L"methods", methods);
    // Indexed by id, so the checks do not depend on the order of the list. An id that is missing
    // gives a pair of empty texts on access, which fails the comparison and does not end the test.
    std::map<int, std::pair<std::wstring, std::wstring>> byId;
    for (unsigned long index = 0; index < methods.size(); ++index) {
        byId[methods[index].get(L"id").toInt()] = {methods[index].get(L"name").toText(),
                                                   methods[index].get(L"runs").toText()};
    }
    // 18 and 6 make 24, less the one id counted in both groups. A new method in the list changes
    // this number and the line count at the end of the test.
    EXPECT_EQ(byId.size(), 23u) << "18 default ids and 6 optional ids, 1017 in both";
    EXPECT_EQ(byId[100], std::make_pair(std::wstring(L"GetProductVersion"), std::wstring(L"always")));
    EXPECT_EQ(byId[1000].second, L"where listed");
    EXPECT_EQ(byId[1003], std::make_pair(std::wstring(L"GetThreatHistory"),
                                         std::wstring(L"only when included, where listed")));
    EXPECT_EQ(byId[1017].second, L"where listed; can be included back");

    const ChildRun text = runZucollect({"--list-methods"}, std::nullopt, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    // One line more than the 23 ids. Unlike the map above, this count would also notice an id that
    // is listed twice.
    EXPECT_EQ(lines(text.out).size(), 24u) << text.out;
}

// ---------------------------------------------------------------------------------------
// A fleet's views: the metrics, the monitoring plugin's check and the changes.

// ClamAV (its catalog signature, so that it has its id and category) installed, not
// running, its protection off and its definitions built on 2024-05-02; with
// "{protected}" filled in.
constexpr const char* kScriptClamav =
    R"({"setup": {"rc": 0, "response": {"config": {}}},)"
    R"( "methods": [)"
    R"({"method": 4, "response": {"result": {"device_identity": "d-1"}}},)"
    R"({"method": 6, "response": {"result": {"username": "root", "domain": "", "protected": true}}},)"
    R"({"method": 30006, "response": {"result": {"is_virtual": false}}},)"
    R"({"method": 1, "response": {"result": {"name": "Debian GNU/Linux", "version": "12",)"
    R"( "architecture": "x86_64", "os_type": "linux",)"
    R"( "details": {"computer_type": "server", "os_language": "en"}}}},)"
    R"({"method": 0, "response": {"result": {"detected_products": [)"
    R"({"signature": 12001, "sig_name": "ClamAV", "methods": {"manageability": [1000, 1001]}}]}}},)"
    R"({"method": 100, "signature": 12001, "response": {"result": {"version": "1.0"}}},)"
    R"({"method": 104, "signature": 12001, "response": {"result": {"running": false,)"
    R"( "watched": ["clamd"]}}},)"
    R"({"method": 105, "signature": 12001, "response": {"result": {"enabled": true}}},)"
    R"({"method": 1000, "signature": 12001, "response": {"result": {"protected": {protected}}}},)"
    R"({"method": 1001, "signature": 12001, "response": {"result": {"databases": [)"
    R"({"built": "2024-05-02T07:26:00Z"}]}}}],)"
    R"( "unmatched": {"rc": 0, "response": {"result": {}}}})";

std::string clamavScript(bool protectionOn) {
    // The value goes in without quotes, because it has to be a JSON boolean. The searched text has
    // its braces directly around the word, so the quoted "protected" keys are left alone,
    // including the user's own "protected": true.
    return replaceAll(kScriptClamav, "{protected}", protectionOn ? "true" : "false");
}

// Compares complete lines, so a sample with another label or a longer value does not pass as the
// expected one, which a plain search in the text could allow.
bool holdsLine(const std::string& text, const std::string& line) {
    const std::vector<std::string> all = lines(text);
    return std::find(all.begin(), all.end(), line) != all.end();
}

// One sample in the Prometheus text format: the metric's name, its labels in braces and the value,
// where 0 means that protection is off.
constexpr const char* kProtectionOffSample =
    R"(zucollector_product_protection_on{product="clamav",signature="12001"} 0)";

TEST_F(ZucollectTest, MetricsOnStdoutOrInTheirOwnFile) {
    const std::string config = configWith(clamavScript(false));
    const ChildRun printed = runZucollect({"--metrics"}, config, dir);
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.err, "");
    EXPECT_TRUE(holdsLine(printed.out, kProtectionOffSample)) << printed.out;
    EXPECT_TRUE(holdsLine(printed.out, "zucollector_collection_result_code 0"));
    // Shows that no JSON report was printed along with the metrics. If "result" is not in the
    // text, the inner search gives npos, and the outer search starting there finds nothing either.
    // A printed report would have a brace after that key.
    EXPECT_EQ(printed.out.find('{', printed.out.find("\"result\"")), std::string::npos);

    // With a file, stdout is the report as ever, and the file the same metrics.
    const ChildRun filed = runZucollect({"--metrics=" + dir.file("m.prom")}, config, dir);
    ASSERT_EQ(filed.status, 0) << filed.err;
    EXPECT_TRUE(stdoutDocument(filed.out).contains(L"result"));
    const std::string file = readFile(dir.file("m.prom"));
    EXPECT_TRUE(holdsLine(file, kProtectionOffSample)) << file;
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("m.prom").c_str(), &info), 0);
    // The mask cuts off the bits for the file's type, which st_mode holds together with the access
    // rights.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(ZucollectTest, SummaryMarksTheFindings) {
    const std::string config = configWith(clamavScript(false));
    // The high limit keeps the definitions of 2024-05-02 from becoming a finding. Its text
    // contains an age that grows from day to day, and the exact comparison below could not hold.
    const ChildRun plain = runZucollect({"--summary", "--max-definitions-age=36500"}, config, dir);
    // The findings are critical and the status is still 0: a summary only shows them, and it is
    // --check that turns them into an exit status.
    EXPECT_EQ(plain.status, 0) << plain.err;
    // Takes everything after the last blank line, which is the block of findings, so the facts and
    // the product table do not have to be repeated here.
    const std::string findings = plain.out.substr(plain.out.rfind("\n\n") + 2);
    EXPECT_EQ(findings, "STATUS    FINDING\n"
                        "CRITICAL  ClamAV: protection off\n"
                        "CRITICAL  ClamAV: not running\n") << plain.out;
    const ChildRun coloured = runZucollect({"--summary", "--color=always"}, config, dir);
    EXPECT_NE(coloured.out.find("\033[31mCRITICAL\033[0m  ClamAV: protection off\n"),
              std::string::npos) << coloured.out;
    // Stops before the age, which changes with the date. The padding stands outside the colour
    // codes: three spaces after the 7 letters of WARNING and two after the 8 of CRITICAL, so the
    // columns line up on screen.
    EXPECT_NE(coloured.out.find("\033[33mWARNING\033[0m   ClamAV: definitions "),
              std::string::npos) << coloured.out;
}

TEST_F(ZucollectTest, MetricsOfAFailedRequestSayItFailed) {
    const ChildRun run = runZucollect({"--metrics", "--output", dir.file("missing/r.json")},
                                      configWith(clamavScript(false)), dir);
    EXPECT_EQ(run.status, 1);
    // The metric carries the module's own result and not the exit status, which is 1 here. A
    // reader of the metrics can see which failure it was.
    EXPECT_TRUE(holdsLine(run.out, "zucollector_collection_result_code -22")) << run.out;
    // The report was complete: its facts are there.
    EXPECT_TRUE(holdsLine(run.out, kProtectionOffSample)) << run.out;
    EXPECT_EQ(lines(run.err),
              std::vector<std::string>{"zucollect: result -22: Failed to open " +
                                       dir.file("missing/r.json") + ": No such file or directory"});
}

TEST_F(ZucollectTest, MetricsFileNeverGoesThroughALink) {
    writeFile(dir.file("target"), "kept\n");
    // The link stands where the metrics file should go, and its target exists and could be
    // written. Only a check of the link itself can keep the target unchanged.
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("m.prom").c_str()), 0);
    const ChildRun run =
        runZucollect({"--metrics=" + dir.file("m.prom")}, configWith(clamavScript(false)), dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zucollect: --metrics: cannot write " + dir.file("m.prom") +
                           ": not a regular file\n");
    // The report is printed although the metrics could not be written; the failure shows in the
    // status and on stderr and does not cost the collected data.
    EXPECT_TRUE(stdoutDocument(run.out).contains(L"result"));
    EXPECT_EQ(readFile(dir.file("target")), "kept\n");
}

// Without a catalog, products are named by their signatures, and one line says why.
TEST_F(ZucollectTest, MetricsWithoutACatalogNameProductsBySignature) {
    const std::string missing = dir.file("none.json");
    const ChildRun run = runZucollect(
        {"--metrics"}, configWith(clamavScript(false), ", \"product_catalog\": \"" + missing + "\""),
        dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "zucollect: cannot open the product catalog '" + missing +
                           "'; products are named by their signatures\n");
    // With a catalog the samples carry a product label as well. Without one that label is left out
    // altogether and is not filled with an empty or invented id.
    EXPECT_TRUE(holdsLine(run.out, R"(zucollector_product_info{signature="12001",version="1.0"} 1)"))
        << run.out;
}

struct CheckCase {
    const char* name;
    std::vector<std::string> args;  // {dir} is filled in
    bool protectionOn;
    // The convention of monitoring plugins applies: 0 is OK, 1 WARNING, 2 CRITICAL and 3 UNKNOWN.
    // The same numbers mean something else in the runs without --check.
    int status;
    const char* linePrefix;  // the status line starts with it
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Method 104 answers that ClamAV is not running, so excluding it removes that finding. With
// protection on as well, only the old definitions are left: 1 finding and WARNING. Excluding 1000
// and 1001 too leaves nothing to judge, which is OK. In one row the bad option comes before an
// abbreviated --check, and the plugin's form of answer is expected all the same. Prefixes end
// before the age of the definitions, as that changes daily.
const CheckCase kCheckCases[] = {
    {"critical", {"--check"}, false, 2,
     "ZUCOLLECTOR CRITICAL - 3 findings: ClamAV: protection off; ClamAV: not running; ClamAV: "
     "definitions "},
    {"warning", {"--check", "--exclude", "104"}, true, 1,
     "ZUCOLLECTOR WARNING - 1 finding: ClamAV: definitions "},
    {"ok_within_a_longer_limit", {"--check", "--exclude", "104", "--max-definitions-age", "36500"},
     true, 0, "ZUCOLLECTOR OK - 1 product, no findings | collection_failed=0;0;;0 "},
    {"nothing_to_judge", {"--check", "--exclude", "104,1000,1001"}, true, 0,
     "ZUCOLLECTOR OK - 1 product, no findings"},
    {"refused_token", {"--check", "--token", "wrong"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - result -10: security token refused\n"},
    {"bad_command_line", {"--check", "--bogus"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - unrecognized option '--bogus'\n"},
    {"bad_command_line_before_check", {"--exclude", "x", "--che"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - --exclude: 'x' is not a method id\n"},
    {"metrics_not_written", {"--check", "--metrics={dir}/missing/m.prom"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - --metrics: cannot write {dir}/missing/m.prom: No such file or "
     "directory\n"},
    {"no_module", {"--check", "--module", "{dir}/none.so"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - cannot load module {dir}/none.so: "},
};

class ZucollectCheckTest : public ZucollectTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ZucollectCheckTest, OneStatusLineAndThePluginsStatus) {
    const CheckCase& c = GetParam();
    const ChildRun run = runZucollect(substitute(c.args), configWith(clamavScript(c.protectionOn)), dir);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // A monitoring system takes the first line as the result, so the whole answer has to fit in
    // one. This also holds where the command line was refused.
    ASSERT_EQ(lines(run.out).size(), 1u) << run.out;
    EXPECT_EQ(run.out.rfind(substitute(c.linePrefix), 0), 0u) << run.out;
    // The part after the bar holds the measured values. An UNKNOWN result has no collection to
    // take them from, so the check is left out there.
    if (c.status != 3) {
        EXPECT_NE(run.out.find(" | collection_failed="), std::string::npos) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectCheckTest, ::testing::ValuesIn(kCheckCases), CaseName());

// Where --check is asked for, a refused combination is the plugin's UNKNOWN: stdout has its
// line, stderr the refusal naming both options as ever.
TEST_F(ZucollectTest, CheckWithARefusedOptionIsUnknown) {
    const ChildRun run = runZucollect({"--summary", "--check"}, configWith(clamavScript(true)), dir);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "ZUCOLLECTOR UNKNOWN - --summary cannot be combined with --check\n");
    EXPECT_EQ(run.err, "zucollect: --summary cannot be combined with --check\n"
                       "Try 'zucollect --help' for more information.\n");
    // Without --check the same refusal is exit 2, and stdout stays empty.
    const ChildRun plain = runZucollect({"--summary", "--metrics"}, configWith(clamavScript(true)), dir);
    EXPECT_EQ(plain.status, 2);
    EXPECT_EQ(plain.out, "");
}

TEST_F(ZucollectTest, CheckWithAnUnusableSettingsFileIsUnknown) {
    const std::string missing = dir.file("none.json");
    // The path is passed as ZU_CONFIG and nothing exists there. Without --check the same mistake
    // ends with status 2, which a monitoring system would take for CRITICAL.
    const ChildRun run = runZucollect({"--check"}, missing, dir);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "ZUCOLLECTOR UNKNOWN - cannot open settings file '" + missing +
                           "' (ZU_CONFIG): No such file or directory\n");
}

TEST_F(ZucollectTest, CheckOfAPartialCollectionWarnsQuietly) {
    // Without --check this collection ends with status 3. That number would mean UNKNOWN here, so
    // the failed part becomes a finding and the result a WARNING with status 1.
    const ChildRun run = runZucollect({"--check", "--no-detection"}, configWith(kScriptOsFailing), dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("ZUCOLLECTOR WARNING - 1 finding: collection failed: result 3: the "
                            "operating-system method (1) failed: ",
                            0),
              0u)
        << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(ZucollectTest, CheckWhoseLineIsLostIsUnknown) {
    const ChildRun run = runZucollect({"--check"}, configWith(clamavScript(true)), dir,
                                      "/dev/null", "/dev/full");
    // An ordinary run reports a lost write with status 1. Here that would read as a WARNING with
    // no line to explain it, so the status is 3.
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "zucollect: write error: No space left on device\n");
}

TEST_F(ZucollectTest, ChangesSinceTheEarlierReport) {
    const std::string report = dir.file("report.json");
    // The same path is both the new report and the one to compare with, as in a service that runs
    // again and again: each run leaves the starting point for the next.
    const std::vector<std::string> service = {"--output", report, "--changes-since=" + report};
    const ChildRun first = runZucollect({"--output", report}, configWith(clamavScript(false)), dir);
    ASSERT_EQ(first.status, 0) << first.err;

    // The earlier report is read before the module writes the new one over it.
    const ChildRun changed = runZucollect(service, configWith(clamavScript(true)), dir);
    EXPECT_EQ(changed.status, 0) << changed.err;
    // The first run stored protection as false and the second reads true, which gives this one
    // line. It is also the complete stdout: with --changes-since the report itself goes only to
    // the file.
    EXPECT_EQ(changed.out,
              "{\"change\":\"changed\",\"path\":\"products.clamav.protection\",\"old\":false,"
              "\"new\":true}\n");
    EXPECT_EQ(changed.err, "");
    const ChildRun unchanged = runZucollect(service, configWith(clamavScript(true)), dir);
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    // The second run replaced the stored report, so the third compares true with true. Had the
    // file kept its first content, the same change would be listed again.
    EXPECT_EQ(unchanged.out, "");
}

// A failed request lists no change: its answer is no report to compare, and the earlier
// report stays the one the next run compares with.
TEST_F(ZucollectTest, ChangesOfAFailedRequestAreNone) {
    const std::string report = dir.file("report.json");
    ASSERT_EQ(runZucollect({"--output", report}, configWith(clamavScript(false)), dir).status, 0);
    // Protection is off in the stored report and on in this run, so there is a difference that a
    // comparison would list. The empty stdout therefore comes from the failed request and not from
    // equal reports.
    const ChildRun run = runZucollect({"--changes-since=" + report, "--output", dir.file("missing/r.json")},
                                      configWith(clamavScript(true)), dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zucollect: result -22: Failed to open " + dir.file("missing/r.json") +
                           ": No such file or directory\n");
}

// An earlier report that cannot be used is one line and status 2, no change listed; the
// collection still writes its files, so that the next run can compare.
TEST_F(ZucollectTest, ChangesSinceAnUnusableReport) {
    const std::string report = dir.file("report.json");
    // The text breaks off after the colon and a space, which makes 14 characters. The expected
    // message therefore names column 15, where a value should have begun.
    writeFile(report, "{\"truncated\": ");
    const ChildRun run = runZucollect(
        {"--output", report, "--changes-since=" + report, "--metrics=" + dir.file("m.prom")},
        configWith(clamavScript(false)), dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zucollect: --changes-since: '" + report + "' is not UTF-8 JSON: line 1, column 15: Invalid value\n");
    // The broken file has been replaced by the new report. Its top level has "detected_products"
    // directly, without the "result" around it that stdout has.
    EXPECT_TRUE(parseUtf8(readFile(report)).contains(L"detected_products"));
    EXPECT_TRUE(holdsLine(readFile(dir.file("m.prom")), kProtectionOffSample));

    const ChildRun missing =
        runZucollect({"--changes-since", dir.file("none.json")}, configWith(clamavScript(false)), dir);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "zucollect: --changes-since: cannot read '" + dir.file("none.json") +
                               "': No such file or directory\n");
}

}  // namespace
