// The system information section and the collection driver of method 60005.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "module_test_support.h"
#include "zu_col_diagnose.h"
#include "zu_utf8.h"

namespace {

using zutest::ApiLog;
using zutest::parse;
using zutest::ScopedSetting;
using zutest::TempDir;
using zutest::ThreadScript;

// Runs the two collection functions directly against scripted framework answers and checks four
// things: the report, the result code, the requests sent and the failure records left on the
// trail. A test joins JSON entries into a script, holds it in a ThreadScript for the length of the
// call, then compares the report with a parsed expectation and the requests with what an ApiLog
// wrote into a temporary directory. The script, the setting and the log must therefore be in place
// before the call. The live collection test sets no script; it points the system root at fixture
// trees and counts the reads.
const std::wstring kFile = L"zu_col_diagnose.cpp";

// Answers of the four system information methods when they all succeed.
const std::wstring kIdentityOk =
    LR"({"method": 4, "rc": 0, "response": {"result": {"device_identity": "dev-1", "extra": 1}}})";
// The answer has no "protected_info" member, yet the section built from it carries one as an empty
// text.
const std::wstring kUserOk =
    LR"({"method": 6, "rc": 0, "response": {"result": {"username": "alice", "domain": "corp", "protected": false}}})";
// "details" is carried into the report as the object it is, unlike the details of the operating
// system, which are picked apart.
const std::wstring kVirtualOk =
    LR"({"method": 30006, "rc": 0, "response": {"result": {"is_virtual": true, "details": {"hypervisor": "kvm"}}}})";
// "computer_type" and "os_language" sit under "details" here but directly under "os" in the
// report. "kernel" is there to show that an unlisted detail is dropped.
const std::wstring kOsOk =
    LR"({"method": 1, "rc": 0, "response": {"result": {"name": "Debian", "version": "12", "architecture": "aarch64", "os_type": "linux", "details": {"computer_type": "server", "os_language": "en_US", "kernel": "6.1"}}}})";
// Identity and user members lie at the top level of the section, while virtualization and
// operating system get objects of their own. Neither "extra" from the identity answer nor "kernel"
// may show up, since the tests compare whole values.
const std::wstring kFullSystemInfo =
    LR"({"device_identity": "dev-1", "username": "alice", "domain": "corp", "protected": false,
         "protected_info": "",
         "virtualization": {"is_virtual": true, "details": {"hypervisor": "kvm"}},
         "os": {"name": "Debian", "version": "12", "architecture": "aarch64", "os_type": "linux",
                "computer_type": "server", "os_language": "en_US"}})";

// The code stands both as the call's rc and inside the error answer. The -3 is what the tests look
// for when it should, or should not, reach the caller.
std::wstring failing(int method) {
    return L"{\"method\": " + std::to_wstring(method) +
           LR"(, "rc": -3, "response": {"error": {"code": -3, "message": "failed"}}})";
}

// `more` lands after the closing bracket of "methods" but inside the outer object, so a non-empty
// one must start with a comma, as in `, "setup": {...}`.
std::wstring methodsScript(const std::vector<std::wstring>& entries, const std::wstring& more = L"") {
    std::wstring text = L"{\"methods\": [";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The parentheses matter: + binds tighter than ?:, so without them the first entry would
        // be replaced by an empty text.
        text += (i == 0 ? L"" : L", ") + entries[i];
    }
    return text + L"]" + more + L"}";
}

// ---- system information ------------------------------------------------------------------

TEST(CollectSystemInfo, RunsTheFourMethodsInOrderAsBareIds) {
    // The log writes into this directory, so the directory is declared first and outlives it.
    TempDir dir;
    const ApiLog log(dir);
    const ThreadScript script(methodsScript({kIdentityOk, kUserOk, kVirtualOk, kOsOk}));
    ZuJson report;
    EXPECT_EQ(collectSystemInfo(report), 0);
    // The report starts as a null value and must end as an object with the one member
    // "system_info", so a stray member beside it fails the comparison too.
    EXPECT_EQ(report, ZuJson(L"system_info", parse(kFullSystemInfo)));
    std::vector<ZuJson> sent;
    for (const int method : {4, 6, 30006, 1}) {
        sent.push_back(parse(L"{\"method\": " + std::to_wstring(method) + L", \"timeout_ms\": 30000}"));
    }
    // Comparing whole vectors fixes the order, the number of calls and the members of each
    // request: a fifth call or an added member fails.
    EXPECT_EQ(log.invokedInputs(), sent);
}

// The returned code is that of method 1 alone: failures of 4, 6 and 30006 still give 0, a failing
// method 1 gives -3, and a positive 4 is passed on with the "os" object still built.
TEST(CollectSystemInfo, BuildsTheSectionFromWhatEachMethodAnswers) {
    struct Case {
        const char* name;
        std::vector<std::wstring> methods;
        std::wstring expected;
        std::int32_t rc;
    };
    // These fragments have no outer braces, so that a case can join them with commas into one
    // object. A failed user call keeps its four members, with empty texts and false, rather than
    // dropping them.
    const std::wstring emptyUser =
        LR"("device_identity": "dev-1", "username": "", "domain": "", "protected": false, "protected_info": "")";
    const std::wstring userAndIdentity =
        LR"("device_identity": "dev-1", "username": "alice", "domain": "corp", "protected": false, "protected_info": "")";
    // A failed virtualization call leaves this whole member out. A successful one without a result
    // still yields it, as {"is_virtual": false}.
    const std::wstring virtualization =
        LR"("virtualization": {"is_virtual": true, "details": {"hypervisor": "kvm"}})";
    // The member is absent when method 1 fails. When it succeeds, all six members are there, with
    // null for what the answer lacked and other kinds, such as an array or a number, copied
    // unchanged.
    const std::wstring os =
        LR"("os": {"name": "Debian", "version": "12", "architecture": "aarch64", "os_type": "linux", "computer_type": "server", "os_language": "en_US"})";
    // In the last row "protected" is the text "yes" instead of a boolean: the report then says
    // false and puts the text in "protected_info", while the username 5 reads as empty.
    const std::vector<Case> cases = {
        {"identity fails", {failing(4), kUserOk, kVirtualOk, kOsOk},
         LR"({"device_identity": "", "username": "alice", "domain": "corp", "protected": false, "protected_info": "", )" +
             virtualization + L", " + os + L"}",
         0},
        {"user fails", {kIdentityOk, failing(6), kVirtualOk, kOsOk},
         L"{" + emptyUser + L", " + virtualization + L", " + os + L"}", 0},
        {"virtualization fails", {kIdentityOk, kUserOk, failing(30006), kOsOk},
         L"{" + userAndIdentity + L", " + os + L"}", 0},
        {"operating system fails", {kIdentityOk, kUserOk, kVirtualOk, failing(1)},
         L"{" + userAndIdentity + L", " + virtualization + L"}", -3},
        {"all fail", {failing(4), failing(6), failing(30006), failing(1)},
         LR"({"device_identity": "", "username": "", "domain": "", "protected": false, "protected_info": ""})",
         -3},
        {"identity without its member",
         {LR"({"method": 4, "rc": 0, "response": {"result": {}}})", kUserOk, kVirtualOk, kOsOk},
         LR"({"device_identity": "", "username": "alice", "domain": "corp", "protected": false, "protected_info": "", )" +
             virtualization + L", " + os + L"}",
         0},
        {"protected true, virtual without details, positive OS code",
         {kIdentityOk,
          LR"({"method": 6, "rc": 0, "response": {"result": {"username": "bob", "protected": true}}})",
          LR"({"method": 30006, "rc": 0, "response": {"result": {"is_virtual": true}}})",
          LR"({"method": 1, "rc": 4, "response": {"result": {"name": "Debian"}}})"},
         LR"({"device_identity": "dev-1", "username": "bob", "domain": "", "protected": true, "protected_info": "",
              "virtualization": {"is_virtual": true},
              "os": {"name": "Debian", "version": null, "architecture": null, "os_type": null,
                     "computer_type": null, "os_language": null}})",
         4},
        {"virtualization without result, OS with only name and language",
         {kIdentityOk, kUserOk, LR"({"method": 30006, "rc": 0, "response": {"status": "ok"}})",
          LR"({"method": 1, "rc": 0, "response": {"result": {"name": "Debian", "details": {"os_language": "de_DE"}}}})"},
         L"{" + userAndIdentity +
             LR"(, "virtualization": {"is_virtual": false},
              "os": {"name": "Debian", "version": null, "architecture": null, "os_type": null,
                     "computer_type": null, "os_language": "de_DE"}})",
         0},
        {"OS members keep their kinds",
         {kIdentityOk, kUserOk, kVirtualOk,
          LR"({"method": 1, "rc": 0, "response": {"result": {"name": ["a"], "version": {"major": 12, "minor": 5}, "architecture": 64, "os_type": false, "details": {"computer_type": {"kind": "vm"}}}}})"},
         L"{" + userAndIdentity + L", " + virtualization +
             LR"(, "os": {"name": ["a"], "version": {"major": 12, "minor": 5}, "architecture": 64, "os_type": false,
                      "computer_type": {"kind": "vm"}, "os_language": null}})",
         0},
        {"user text members of other kinds read as empty",
         {kIdentityOk, LR"({"method": 6, "rc": 0, "response": {"result": {"username": 5, "domain": "corp", "protected": "yes"}}})",
          failing(30006), failing(1)},
         LR"({"device_identity": "dev-1", "username": "", "domain": "corp", "protected": false, "protected_info": "yes"})",
         -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script lives for one turn of the loop, so the answers of one case cannot serve the
        // next.
        const ThreadScript script(methodsScript(c.methods));
        ZuJson report;
        EXPECT_EQ(collectSystemInfo(report), c.rc);
        EXPECT_EQ(report, ZuJson(L"system_info", parse(c.expected)));
    }
}

// ---- collection driver -------------------------------------------------------------------

class CollectDiagnosticsTest : public ::testing::Test {
protected:
    // Several tests expect an empty trail after the call, which holds only if records of earlier
    // tests are gone.
    void SetUp() override { zutest::clearTrail(); }

    // `response` is pasted in as raw JSON text and must be valid JSON by itself. The rc is
    // separate from any code inside the response, so a failing answer has to state both.
    static std::wstring detection(int rc, const std::wstring& response) {
        return L"{\"method\": 0, \"rc\": " + std::to_wstring(rc) + L", \"response\": " + response + L"}";
    }

    // All methods answer: the system methods as above, detection with one product that lists
    // nothing, and every product method with {"result": {}}.
    static std::wstring fullScript(const std::vector<std::wstring>& first = {}) {
        // Entries in `first` go ahead of the usual ones because the first entry for a method is
        // the one that answers. With failing(1) in front, kOsOk further down is never reached, and
        // the driver returns 3 instead of 0.
        std::vector<std::wstring> entries = first;
        for (const std::wstring& entry :
             {kIdentityOk, kUserOk, kVirtualOk, kOsOk,
              detection(0, LR"({"result": {"detected_products": [{"signature": 3, "sig_name": "P"}]}})")}) {
            entries.push_back(entry);
        }
        // The "unmatched" answer serves the product methods, which have no entries of their own
        // here.
        return methodsScript(entries, LR"(, "setup": {"rc": 0, "response": {"config": {"ok": true}}},
                                          "unmatched": {"rc": 0, "response": {"result": {}}})");
    }

    // Order counts: the log keeps its file in `dir`, so it is built after the directory and
    // destroyed before it.
    TempDir dir;
    ApiLog log{dir};
    // The setup request carries this setting's value, so it is pinned for the fixture's tests; a
    // test that needs another value sets its own on top.
    ScopedSetting compact{L"enable_pretty_print", ZuJson(false)};
};

TEST_F(CollectDiagnosticsTest, InputWithOnlyTheMethodCollectsEverything) {
    for (const bool pretty : {false, true}) {
        SCOPED_TRACE(pretty ? "pretty" : "compact");
        const ScopedSetting setting(L"enable_pretty_print", ZuJson(pretty));
        // A fresh directory and log per pass keep the calls of the compact run out of the pretty
        // run's counts.
        TempDir caseDir;
        const ApiLog caseLog(caseDir);
        const ThreadScript script(fullScript());
        ZuJson input = parse(LR"({"method": 60005})");
        ZuJson report;
        EXPECT_EQ(collectDiagnostics(input, report), 0);

        const std::vector<zutest::ApiCall> calls = caseLog.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].call, L"setup");
        // The setup text is compared character by character, so its odd spacing is part of what is
        // checked.
        EXPECT_EQ(calls[0].text, pretty ? LR"({ "config" : { "enable_pretty_print": true }})"
                                        : LR"({ "config" : { "enable_pretty_print": false }})");
        std::vector<ZuJson> expectedInputs;
        for (const int method : {4, 6, 30006, 1}) {
            expectedInputs.push_back(
                parse(L"{\"method\": " + std::to_wstring(method) + L", \"timeout_ms\": 30000}"));
        }
        // Detection comes after the four system methods and gets 120000 ms, four times the 30000
        // of the other calls.
        expectedInputs.push_back(parse(
            LR"({"method": 0, "category": 0, "add_product_methods": true, "timeout_ms": 120000})"));
        // The detected product lists no methods of its own, so just these five run for its
        // signature 3.
        for (const int method : {100, 101, 104, 105, 108}) {
            expectedInputs.push_back(parse(L"{\"method\": " + std::to_wstring(method) +
                                           L", \"signature\": 3, \"timeout_ms\": 30000}"));
        }
        EXPECT_EQ(caseLog.invokedInputs(), expectedInputs);
        // calls() includes the setup, which invokedInputs() leaves out, hence the one more: 4
        // system methods, 1 detection and 5 product methods make 10 inputs and 11 calls.
        EXPECT_EQ(calls.size(), expectedInputs.size() + 1);

        ASSERT_EQ(report.keys(),
                  (std::vector<std::wstring>{L"config", L"system_info", L"detected_products"}));
        // The setup's whole answer is stored under "config", and that answer has a "config" member
        // itself, so the name appears twice on the way down.
        EXPECT_EQ(report.get(L"config"), parse(LR"({"config": {"ok": true}})"));
        EXPECT_EQ(report.get(L"system_info"), parse(kFullSystemInfo));
        const ZuJson products = report.get(L"detected_products");
        ASSERT_EQ(products.size(), 1u);
        EXPECT_EQ(products[0].get(L"signature"), ZuJson(3));
        EXPECT_EQ(products[0].get(L"methods").size(), 5u);
        EXPECT_TRUE(zutest::trail().empty());
    }
}

// The sign of the setup's code decides: zero or positive puts the member in, with null if the
// answer is missing or does not parse; a negative code leaves it out even if an answer came along.
TEST_F(CollectDiagnosticsTest, ConfigHoldsWhatTheSetupHandedBack) {
    struct Case {
        const char* name;
        std::wstring setup;
        bool present;
        ZuJson config;
    };
    const std::vector<Case> cases = {
        {"answer", LR"({"rc": 0, "response": {"config": {"enable_pretty_print": false}}})", true,
         parse(LR"({"config": {"enable_pretty_print": false}})")},
        {"positive code", LR"({"rc": 1, "response": [1, 2]})", true, parse(L"[1, 2]")},
        {"no text", LR"({"rc": 0})", true, ZuJson()},
        {"malformed text", LR"({"rc": 0, "text": "{\"config\": "})", true, ZuJson()},
        {"setup fails with an answer", LR"({"rc": -2, "response": {"error": {"code": -2}}})", false,
         ZuJson()},
        {"setup fails without an answer", LR"({"rc": -2})", false, ZuJson()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ThreadScript script(L"{\"setup\": " + c.setup + L"}");
        ZuJson input = parse(LR"({"method": 60005, "collect_system_info": false, "run_detection": false})");
        ZuJson report;
        EXPECT_EQ(collectDiagnostics(input, report), 0);
        if (c.present) {
            EXPECT_EQ(report, ZuJson(L"config", c.config));
            // Shows that the key itself is there, which matters in the rows where its value is
            // null and could pass for a missing member.
            EXPECT_TRUE(report.contains(L"config"));
        } else {
            // With both collection steps off and the setup failed, the report is still the null
            // value it started as, not an empty object.
            EXPECT_TRUE(report.isType(JSON_NULL_TYPE)) << "nothing was put";
        }
    }
    EXPECT_TRUE(zutest::trail().empty());
    EXPECT_TRUE(log.invokedInputs().empty());
}

// The driver does not pass on the codes of the failing calls: -3 from the operating system and -6
// from detection both come out as 3. Failures of identity, user, virtualization or setup leave the
// result at 0.
TEST_F(CollectDiagnosticsTest, ResultCodeCountsOnlyTheOperatingSystemAndDetection) {
    struct Case {
        const char* name;
        std::wstring script;
        std::int32_t rc;
    };
    const std::vector<Case> cases = {
        {"all succeed", fullScript(), 0},
        {"identity fails", fullScript({failing(4)}), 0},
        {"user fails", fullScript({failing(6)}), 0},
        {"virtualization fails", fullScript({failing(30006)}), 0},
        {"operating system fails", fullScript({failing(1)}), 3},
        {"detection fails", fullScript({detection(-6, LR"({"error": {"code": -6}})")}), 3},
        {"setup fails",
         methodsScript({kIdentityOk, kUserOk, kVirtualOk, kOsOk, detection(0, L"{}")},
                       LR"(, "setup": {"rc": -8}, "unmatched": {"rc": 0, "response": {}})"),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ThreadScript script(c.script);
        ZuJson input = parse(LR"({"method": 60005})");
        ZuJson report;
        EXPECT_EQ(collectDiagnostics(input, report), c.rc);
        EXPECT_TRUE(report.contains(L"system_info"));
        // The section is present after a failed detection too; it then holds the error answer in
        // place of the products.
        EXPECT_TRUE(report.contains(L"detected_products"));
    }
    EXPECT_TRUE(zutest::trail().empty());
}

TEST_F(CollectDiagnosticsTest, ListOfTheWrongKindStopsBeforeDetectionAndFile) {
    struct Case {
        const char* name;
        std::wstring lists;
        // The line in zu_col_diagnose.cpp that the failure record names. Moving that code means
        // changing these numbers. With both lists wrong, 352 is expected alone, because the check
        // stops at the exclusion list.
        std::int32_t line;
    };
    const std::vector<Case> cases = {
        {"exclusion an object", LR"("exclusion_list": {})", 352},
        {"exclusion null", LR"("exclusion_list": null)", 352},
        {"inclusion a number", LR"("exclusion_list": [], "inclusion_list": 5)", 356},
        {"inclusion a text", LR"("inclusion_list": "1003")", 356},
        {"both objects", LR"("exclusion_list": {}, "inclusion_list": {})", 352},
    };
    const std::wstring output = (dir / "report.json").wstring();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::clearTrail();
        // The fixture's log keeps growing over the cases, so each one counts from where the
        // previous stopped.
        const std::size_t sent = log.invokedInputs().size();
        // The operating-system method fails too: the list failure still wins.
        const ThreadScript script(fullScript({failing(1)}));
        ZuJson input = parse(L"{\"method\": 60005, " + c.lists + L", \"output_file\": \"" + output + L"\"}");
        ZuJson report;
        // The failed operating system alone would give 3; the list error replaces it with -20.
        EXPECT_EQ(collectDiagnostics(input, report), -20);
        zutest::expectTrail({{c.line, kFile, L"-20",
                              L"exclusion_list and inclusion_list need to be of JSON_ARRAY_TYPE", -20}});
        // The lists are looked at after the setup and the system information, so those two
        // sections are already in the report when the call gives up.
        EXPECT_EQ(report.keys(), (std::vector<std::wstring>{L"config", L"system_info"}));
        EXPECT_EQ(log.invokedInputs().size(), sent + 4) << "only the system information methods ran";
        EXPECT_TRUE(dir.entries() == std::vector<std::string>{"api.log"}) << "no report file";
    }
}

TEST_F(CollectDiagnosticsTest, DetectionOffNeverReadsTheLists) {
    const ThreadScript script(fullScript());
    ZuJson input = parse(LR"({"method": 60005, "run_detection": false, "collect_system_info": "yes",
                             "exclusion_list": {}, "inclusion_list": 5})");
    ZuJson report;
    EXPECT_EQ(collectDiagnostics(input, report), 0);
    EXPECT_EQ(report.keys(), (std::vector<std::wstring>{L"config", L"system_info"}))
        << "a non-boolean option keeps its default";
    EXPECT_TRUE(zutest::trail().empty());
    // Four calls are the system methods alone: "yes" is no boolean, so collection stays on, and no
    // detection request follows.
    EXPECT_EQ(log.invokedInputs().size(), 4u);
}

// Excluding 100 and 108 leaves 101, 104 and 105 of the five usual methods. Including 1003 adds
// nothing, since the detected product does not list that method.
TEST_F(CollectDiagnosticsTest, ListsReachDetection) {
    const ThreadScript script(fullScript());
    ZuJson input = parse(LR"({"method": 60005, "collect_system_info": false,
                             "exclusion_list": [100, 108], "inclusion_list": [1003]})");
    ZuJson report;
    EXPECT_EQ(collectDiagnostics(input, report), 0);
    std::vector<int> ran;
    for (const ZuJson& sent : log.invokedInputs()) {
        // Starts at -1 because 0 is a real method, detection, and a request without the member
        // must not look like it.
        int method = -1;
        sent.get(L"method", method);
        ran.push_back(method);
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 101, 104, 105}));
}

// A failed detection does not end the collection as a bad list does: the file is written, error
// answer included, and the caller still gets 3.
TEST_F(CollectDiagnosticsTest, FailedDetectionStillWritesTheReportFile) {
    const ThreadScript script(fullScript({detection(-6, LR"({"error": {"code": -6}})")}));
    const std::filesystem::path file = dir / "report.json";
    // The path is pasted into the JSON text unescaped, which works as long as the temporary
    // directory's name has no quote or backslash.
    ZuJson input = parse(LR"({"method": 60005, "collect_system_info": false, "output_file": ")" +
                         file.wstring() + L"\"}");
    ZuJson report;
    EXPECT_EQ(collectDiagnostics(input, report), 3);
    EXPECT_EQ(report.get(L"detected_products"), parse(LR"({"error": {"code": -6}})"));
    ZuJson written;
    EXPECT_EQ(ZuJsonFactory::createFromUtf8(zutest::readBytes(file), written), ZU_JSON_OK);
    // Parsing the file back compares values, so its layout does not matter here.
    EXPECT_EQ(written, report);
}

TEST_F(CollectDiagnosticsTest, ReportFileOptions) {
    struct Case {
        const char* name;
        std::wstring options;  // placed after "output_file": the path
        std::wstring path;
        std::int32_t rc;
        std::vector<zutest::ExpectedRecord> records;
    };
    const std::wstring file = (dir / "out.json").wstring();
    const std::vector<Case> cases = {
        {"format absent writes JSON", L"", file, 0, {}},
        {"format json", LR"(, "output_file_format": "json")", file, 0, {}},
        {"format of another kind keeps json", LR"(, "output_file_format": 7)", file, 0, {}},
        {"format refused", LR"(, "output_file_format": "xml")", file, -20,
         {{29, kFile, L"-20", L"Unsupported output format", -20}}},
        {"empty path", L"", L"", -20, {{22, kFile, L"-20", L"Output file path is not a valid", -20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::clearTrail();
        // Without this, the file written by an earlier row would still be there when "format
        // refused" checks that none exists.
        std::filesystem::remove(file);
        const ThreadScript script(fullScript());
        // The options follow the path's closing quote, so a non-empty one must begin with a comma.
        ZuJson input = parse(LR"({"method": 60005, "run_detection": false, "output_file": ")" + c.path +
                             L"\"" + c.options + L"}");
        ZuJson report;
        EXPECT_EQ(collectDiagnostics(input, report), c.rc);
        zutest::expectTrail(c.records);
        // The file exists exactly when the call returned 0; a refused format or path leaves none
        // behind.
        EXPECT_EQ(std::filesystem::exists(file), c.rc == 0);
        EXPECT_EQ(report.keys(), (std::vector<std::wstring>{L"config", L"system_info"}));
        if (c.rc == 0) {
            std::string bytes;
            ASSERT_TRUE(convertToUtf8(report.toString(), bytes));
            // The file must hold the report's text as UTF-8 and nothing more, not even a final
            // newline of its own.
            EXPECT_EQ(zutest::readBytes(file), bytes);
        }
    }
}

// A whole collection answered live is one request of the framework API: however many of
// its calls ask, it looks at each path, lists each directory, reads each file, scans the
// process table, looks up each unit and reads the package database and the catalog once.
TEST_F(CollectDiagnosticsTest, ALiveCollectionReadsEachInputOnce) {
    const std::filesystem::path fixtures = std::filesystem::path(ZU_TEST_SOURCE_DIR) / ".." / "live" / "fixtures";
    // The roots with products that run processes and have units.
    for (const char* fixture : {"debian-agents", "debian-hardened", "debian-kvm", "rhel-agents", "ubuntu-laptop"}) {
        SCOPED_TRACE(fixture);
        const ScopedSetting root(L"system_root", zutest::pathValue(fixtures / fixture));
        ZuJson input = parse(LR"({"method": 60005})");
        ZuJson report;
        const std::int32_t rc = collectDiagnostics(input, report);
        // Either code will do, because the test is about how often inputs are read, not about
        // whether each step succeeds on every root.
        EXPECT_TRUE(rc == 0 || rc == 3) << rc;
        // A root without products would leave the per-product reads untested.
        ASSERT_GT(report.get(L"detected_products").size(), 0u);

        // Maps a description of each read to the number of times it was done, taken after the call
        // for the request just finished.
        const std::map<std::string, std::uint64_t> reads = zuApiRequestLiveReads();
        for (const auto& [read, times] : reads) EXPECT_EQ(times, 1u) << read;
        // The loop above checks only reads that are in the map, so one that never happened would
        // go unnoticed; these four must be present.
        for (const char* made : {"make catalog", "make processes", "list /proc", "make unit search path"}) {
            EXPECT_EQ(reads.count(made), 1u) << made;
        }
        std::size_t units = 0;
        std::size_t databases = 0;
        for (const auto& entry : reads) {
            // rfind with position 0 can match only at the start, so this is a prefix test. "make
            // unit search path" has the same prefix and counts as one, which is why the total must
            // exceed 1 to show that a unit was looked up.
            units += entry.first.rfind("make unit ", 0) == 0 ? 1 : 0;
            databases += entry.first.rfind("make package database", 0) == 0 ? 1 : 0;
        }
        EXPECT_GT(units, 1u) << "each product's units";
        // Counts distinct entries with that prefix, so a second package database under another
        // name would fail even if each was read once.
        EXPECT_EQ(databases, 1u);
    }
}

// A member of the wrong kind is not treated as absent: 5 reads as an empty path and fails with
// -20, instead of the file being skipped.
TEST_F(CollectDiagnosticsTest, OutputFileOfAnotherKindIsAnEmptyPath) {
    const ThreadScript script(fullScript());
    ZuJson input = parse(LR"({"method": 60005, "run_detection": false, "output_file": 5})");
    ZuJson report;
    EXPECT_EQ(collectDiagnostics(input, report), -20);
    zutest::expectTrail({{22, kFile, L"-20", L"Output file path is not a valid", -20}});
}

}  // namespace
