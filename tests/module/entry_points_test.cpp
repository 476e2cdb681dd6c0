// The module file as a host drives it: loaded with dlopen, initialised, sent requests and
// torn down. Each test loads the module afresh and unloads it again, so that its state
// starts from load every time.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "loaded_module.h"
#include "module_test_support.h"
#include "zu/zu_self_protection.h"
#include "zu_testing/zu_api_testing.h"

namespace {

using zutest::ApiLog;
using zutest::ExpectedRecord;
using zutest::parse;
using zutest::ScopedSetting;
using zutest::TempDir;
using zutest::ThreadScript;

const std::wstring kFile = L"zu_diagnostic.cpp";

// Placed in an out pointer before a call, so that a null afterwards proves the module wrote it. It
// marks a value only and must not be released.
wchar_t* const kSentinel = zutest::sentinel();

using zutest::hostRequest;
using zutest::requestText;

// GoogleTest builds a new fixture object for each test, and with it a new module member. The four
// function pointers are copies taken from that member and are valid only as long as it keeps the
// module loaded.
class EntryPointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Records left on this thread by an earlier test would otherwise count in this one. If
        // loading fails, the assertion below ends SetUp and GoogleTest skips the test body.
        zutest::clearTrail();
        ASSERT_TRUE(module.loaded());
        init = module.init;
        invoke = module.invoke;
        teardown = module.teardown;
        release = module.release;
    }

    // Clears the trail after init, so that a test's expected records cover just its own calls. A
    // failed assertion here leaves this helper only, and the calling test carries on.
    void initialise() {
        wchar_t* out = kSentinel;
        ASSERT_EQ(init(L"{}", &out), 0);
        ASSERT_EQ(out, nullptr);
        zutest::clearTrail();
    }

    // Invokes and hands back the response document; the buffer goes back to the module.
    std::int32_t call(const std::wstring& text, ZuJson& response, bool& stored) {
        const zutest::Response answer = module.call(text);
        stored = answer.stored;
        response = answer.document;
        if (stored) {
            EXPECT_TRUE(answer.parses);
        }
        return answer.rc;
    }

    zutest::LoadedModule module;
    zutest::InitFunction init = nullptr;
    zutest::InvokeFunction invoke = nullptr;
    zutest::TeardownFunction teardown = nullptr;
    zutest::FreeFunction release = nullptr;
    TempDir dir;
};

// For records that carry no message. A record with a message, or from another source file, is
// written out in full where it is expected.
ExpectedRecord record(std::int32_t line, const wchar_t* code, std::int32_t result) {
    return {line, kFile, code, L"", result};
}

const std::wstring kSetupOnlyScript =
    LR"({"setup": {"rc": 0, "response": {"config": {"enable_pretty_print": false}}}})";
// With system information and detection both switched off, the setup answer is all that can reach
// the report.
const std::wstring kConfigOnlyInput =
    LR"({"method": 60005, "collect_system_info": false, "run_detection": false})";

TEST_F(EntryPointsTest, TeardownOnAFreshModuleIsNotInitialised) {
    EXPECT_EQ(teardown(), -5);
    EXPECT_TRUE(zutest::trail().empty());
}

// Init is not counted: the second call succeeds without registering again, and a single teardown
// undoes both. The registration count is compared as a difference because it need not start at
// zero.
TEST_F(EntryPointsTest, RepeatedInitRegistersOnceAndTeardownTwiceFails) {
    const std::uint64_t registrations = zuSelfProtectionRegistrationCount();
    wchar_t* out = kSentinel;
    EXPECT_EQ(init(L"{}", &out), 0);
    EXPECT_EQ(out, nullptr);
    out = kSentinel;
    EXPECT_EQ(init(LR"({"get_current_config": true})", &out), 0);
    EXPECT_EQ(out, nullptr) << "init never returns a buffer";
    EXPECT_EQ(teardown(), 0);
    EXPECT_EQ(teardown(), -5);
    EXPECT_EQ(zuSelfProtectionRegistrationCount() - registrations, 1u);
    zutest::expectTrail({record(69, L"rc", 0), record(69, L"rc", 0)});
}

// Teardown clears the initialised state, so the next init registers a second time. The text "[]"
// shows that init does not insist on an object, and the request at the end shows that the module
// serves again.
TEST_F(EntryPointsTest, InitAfterTeardownRegistersAgain) {
    const std::uint64_t registrations = zuSelfProtectionRegistrationCount();
    wchar_t* out = nullptr;
    EXPECT_EQ(init(L"{}", &out), 0);
    EXPECT_EQ(teardown(), 0);
    EXPECT_EQ(init(L"[]", &out), 0);
    EXPECT_EQ(zuSelfProtectionRegistrationCount() - registrations, 2u);
    ZuJson response;
    bool stored = false;
    const ThreadScript script(kSetupOnlyScript);
    EXPECT_EQ(call(hostRequest(kConfigOnlyInput), response, stored), 0);
}

// The expected code is taken from the parser itself, so the test holds whatever negative code each
// text gives. Both rounds use the same loaded module: the first leaves it uninitialised, and the
// second initialises it before trying the bad texts.
TEST_F(EntryPointsTest, InitWithTextThatDoesNotParseReturnsTheParserCode) {
    for (const bool initialisedBefore : {false, true}) {
        SCOPED_TRACE(initialisedBefore ? "initialised" : "fresh");
        if (initialisedBefore) {
            initialise();
        }
        const std::uint64_t registrations = zuSelfProtectionRegistrationCount();
        for (const wchar_t* text : {static_cast<const wchar_t*>(nullptr), L"{\"a\": ", L"", L"{} x"}) {
            ZuJson ignored;
            const int parserCode = ZuJsonFactory::create(text, ignored);
            ASSERT_LT(parserCode, 0);
            wchar_t* out = kSentinel;
            EXPECT_EQ(init(text, &out), parserCode);
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_TRUE(zutest::trail().empty());
        EXPECT_EQ(zuSelfProtectionRegistrationCount(), registrations);
        // The flag kept its value.
        EXPECT_EQ(teardown(), initialisedBefore ? 0 : -5);
    }
}

// The code -7 that the script gives for registration comes back from init unchanged. Teardown then
// answers -5, which shows that the failed init did not mark the module as initialised.
TEST_F(EntryPointsTest, FailedRegistrationIsRecordedAndLeavesTheModuleUninitialised) {
    const std::filesystem::path scriptFile = dir / "register-fails.json";
    zutest::writeBytes(scriptFile, R"({"register": {"rc": -7}})");
    const ScopedSetting script(L"api_script", zutest::pathValue(scriptFile));
    wchar_t* out = kSentinel;
    EXPECT_EQ(init(L"{}", &out), -7);
    EXPECT_EQ(out, nullptr);
    zutest::expectTrail({record(163, L"rc", -7)});
    EXPECT_EQ(teardown(), -5);
}

// The initialised state is checked before any API call is made, so even a well-formed request
// leaves the log empty.
TEST_F(EntryPointsTest, InvokeBeforeInitIsRefused) {
    const ApiLog log(dir);
    ZuJson response;
    bool stored = true;
    EXPECT_EQ(call(hostRequest(kConfigOnlyInput), response, stored), -5);
    EXPECT_FALSE(stored);
    zutest::expectTrail({record(173, L"-5", -5)});
    EXPECT_TRUE(log.calls().empty());
}

// A wrong, empty or absent token and text that does not parse all give -10, so the host cannot
// tell them apart by the code. A correct request followed by trailing text counts as text that
// does not parse.
TEST_F(EntryPointsTest, RefusedTokenNeverReachesTheCollection) {
    initialise();
    const ApiLog log(dir);
    for (const std::wstring& text :
         {requestText(L"wrong", kConfigOnlyInput), requestText(L"", kConfigOnlyInput),
          L"{\"input\": " + kConfigOnlyInput + L"}", hostRequest(kConfigOnlyInput) + L" trailing",
          std::wstring(L"not json")}) {
        SCOPED_TRACE(zutest::narrow(text.substr(0, 40)));
        zutest::clearTrail();
        ZuJson response;
        bool stored = true;
        EXPECT_EQ(call(text, response, stored), -10);
        EXPECT_FALSE(stored);
        zutest::expectTrail({record(181, L"-10", -10)});
    }
    EXPECT_TRUE(log.calls().empty());
}

// These requests all carry the right token, so they get past the -10 refusal and fail on the
// method instead. It must be the integer 60005: the text "60005", a missing method, an input that
// is not an object and a missing input all give -12.
TEST_F(EntryPointsTest, OnlyMethod60005IsServed) {
    initialise();
    const ApiLog log(dir);
    const std::wstring token = ZuSelfProtection::hostToken();
    for (const std::wstring& text :
         {hostRequest(LR"({"method": 42})"), hostRequest(L"{}"), hostRequest(LR"({"method": "60005"})"),
          hostRequest(LR"({"method": 60006})"), hostRequest(L"60005"),
          L"{\"security_token\": \"" + token + L"\"}"}) {
        SCOPED_TRACE(zutest::narrow(text));
        zutest::clearTrail();
        ZuJson response;
        bool stored = true;
        EXPECT_EQ(call(text, response, stored), -12);
        EXPECT_FALSE(stored);
        zutest::expectTrail({record(113, L"rc", -12)});
    }
    EXPECT_TRUE(log.calls().empty());
}

// The setup answer goes under the report's "config" and brings its own "config" member along, and
// the whole is then put under "result". That is why the name appears twice in the expected
// document.
TEST_F(EntryPointsTest, ReportComesBackWrappedInResult) {
    initialise();
    const ThreadScript script(kSetupOnlyScript);
    ZuJson response;
    bool stored = false;
    EXPECT_EQ(call(hostRequest(kConfigOnlyInput), response, stored), 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(response, parse(LR"({"result": {"config": {"config": {"enable_pretty_print": false}}}})"));
    zutest::expectTrail({record(113, L"rc", 0)});
}

// Setup fails and the other parts are off, so the report stays empty. The request still succeeds,
// and a buffer comes back whose "result" is null.
TEST_F(EntryPointsTest, EmptyReportIsStillWrapped) {
    initialise();
    const ThreadScript script(LR"({"setup": {"rc": -1}})");
    ZuJson response;
    bool stored = false;
    EXPECT_EQ(call(hostRequest(kConfigOnlyInput), response, stored), 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(response, ZuJson(L"result", ZuJson()));
}

// The setup answer is already in the report when the list, an object instead of an array, is
// rejected. What was gathered so far is handed back without the "result" wrapper, and the inner
// record comes before the one for the request.
TEST_F(EntryPointsTest, FailingCollectionHandsBackWhatItPutUnwrapped) {
    initialise();
    const std::wstring badList =
        LR"({"method": 60005, "collect_system_info": false, "exclusion_list": {}})";
    const ThreadScript script(kSetupOnlyScript);
    ZuJson response;
    bool stored = false;
    EXPECT_EQ(call(hostRequest(badList), response, stored), -20);
    ASSERT_TRUE(stored);
    EXPECT_EQ(response, parse(LR"({"config": {"config": {"enable_pretty_print": false}}})"));
    zutest::expectTrail(
        {{352, L"zu_col_diagnose.cpp", L"-20",
          L"exclusion_list and inclusion_list need to be of JSON_ARRAY_TYPE", -20},
         record(113, L"rc", -20)});
}

// The same rejection with a failed setup has nothing to hand back, so no buffer is stored. This
// differs from an empty report on success, which is still wrapped.
TEST_F(EntryPointsTest, FailingCollectionWithNothingPutStoresNothing) {
    initialise();
    const ThreadScript script(LR"({"setup": {"rc": -1}})");
    ZuJson response;
    bool stored = true;
    const std::wstring input =
        LR"({"method": 60005, "collect_system_info": false, "inclusion_list": 1})";
    EXPECT_EQ(call(hostRequest(input), response, stored), -20);
    EXPECT_FALSE(stored);
}

// The null check comes before the other checks: invoke answers -20 rather than -5 on an
// uninitialised module. It gives the same code once initialised, and in neither state is a record
// or an API call made.
TEST_F(EntryPointsTest, NullOutIsAnInvalidArgumentWithNoEffect) {
    const ApiLog log(dir);
    EXPECT_EQ(init(L"{}", nullptr), -20);
    EXPECT_EQ(invoke(hostRequest(kConfigOnlyInput).c_str(), nullptr), -20);
    EXPECT_TRUE(zutest::trail().empty());
    EXPECT_EQ(teardown(), -5) << "init with a null out did nothing";
    initialise();
    EXPECT_EQ(invoke(hostRequest(kConfigOnlyInput).c_str(), nullptr), -20);
    EXPECT_TRUE(zutest::trail().empty());
    EXPECT_TRUE(log.calls().empty());
}

TEST_F(EntryPointsTest, FreeAcceptsNull) { EXPECT_EQ(release(nullptr), 0); }

TEST_F(EntryPointsTest, ReportFileHoldsTheDocumentUnderResult) {
    initialise();
    const ThreadScript script(LR"({
        "setup": {"rc": 0, "response": {"config": {}}},
        "methods": [
            {"method": 4, "rc": 0, "response": {"result": {"device_identity": "d\u00e9v"}}},
            {"method": 0, "rc": 0, "response": {"result": {"detected_products": [{"signature": 2, "sig_name": "S"}]}}}
        ],
        "unmatched": {"rc": 0, "response": {"result": {"x": 1}}}
    })");
    // Both rounds write to the same path, so the second also shows that the earlier report is
    // replaced and not appended to.
    for (const bool pretty : {false, true}) {
        SCOPED_TRACE(pretty ? "pretty" : "compact");
        const ScopedSetting setting(L"enable_pretty_print", ZuJson(pretty));
        const std::filesystem::path file = dir / "report.json";
        ZuJson response;
        bool stored = false;
        // The path is pasted into the JSON text without escaping, so it must not contain quotes or
        // backslashes.
        EXPECT_EQ(call(hostRequest(LR"({"method": 60005, "output_file": ")" + file.wstring() + L"\"}"),
                       response, stored),
                  0);
        ASSERT_TRUE(stored);
        // The file holds this inner document, without the "result" wrapper that the response has.
        const ZuJson report = response.get(L"result");
        ASSERT_EQ(report.keys(),
                  (std::vector<std::wstring>{L"config", L"system_info", L"detected_products"}));
        std::string expected;
        for (const wchar_t c : pretty ? report.toPrettyString() : report.toString()) {
            // The report is ASCII apart from U+00E9.
            if (c == 0xE9) {
                // The file is UTF-8, in which U+00E9 takes two bytes: its bits 00011 and 101001
                // become C3 and A9. The other characters are one byte each and can simply be
                // narrowed.
                expected += "\xC3\xA9";
            } else {
                expected.push_back(static_cast<char>(c));
            }
        }
        EXPECT_EQ(zutest::readBytes(file), expected);
    }
}

// Eight threads send five requests each through one initialised module. Each thread has its own
// script and device name, so an answer or record that strayed to another thread would spoil a
// comparison.
TEST_F(EntryPointsTest, ConcurrentRequestsEachGetTheirOwnReportAndTrail) {
    initialise();
    constexpr int kThreads = 8;
    constexpr int kRequestsPerThread = 5;
    // Counts the threads for which every answer and every record was right. A thread adds at most
    // one, so the total must equal the number of threads.
    std::atomic<int> whole{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable is captured by value because it changes while the threads run. The
        // rest may be captured by reference, since the threads are joined before those variables
        // go away.
        threads.emplace_back([&, t] {
            const std::wstring id = L"device-" + std::to_wstring(t);
            const ThreadScript script(
                LR"({"setup": {"rc": 0, "response": {"thread": )" + std::to_wstring(t) +
                LR"(}}, "methods": [{"method": 4, "rc": 0, "response": {"result": {"device_identity": ")" +
                id + LR"("}}}, {"method": 1, "rc": -1}], "unmatched": {"rc": -2}})");
            // Only method 4 gives an answer, so the remaining fields of system_info are expected
            // to be empty or false.
            const ZuJson expected = parse(LR"({"result": {"config": {"thread": )" + std::to_wstring(t) +
                                          LR"(}, "system_info": {"device_identity": ")" + id +
                                          LR"(", "username": "", "domain": "", "protected": false, "protected_info": ""}}})");
            bool allWhole = true;
            for (int i = 0; i < kRequestsPerThread; ++i) {
                wchar_t* out = nullptr;
                const std::int32_t rc = invoke(
                    hostRequest(LR"({"method": 60005, "run_detection": false})").c_str(), &out);
                ZuJson response;
                if (out != nullptr) {
                    // The text is parsed before release, because the buffer belongs to the module
                    // and must not be read afterwards.
                    ZuJsonFactory::create(out, response);
                    release(out);
                }
                allWhole = allWhole && rc == 3 && response == expected;
            }
            // The trail belongs to the thread that made the calls, so it has to be read here,
            // before the thread ends. Five requests should leave five records, one for each.
            const std::vector<ZuTrailRecord> records = zutest::trail();
            bool ownTrail = records.size() == static_cast<std::size_t>(kRequestsPerThread);
            for (const ZuTrailRecord& r : records) {
                ownTrail = ownTrail && r.line == 113 && r.result == 3 && r.file == kFile;
            }
            if (allWhole && ownTrail) {
                ++whole;
            }
        });
    }
    // Joining comes before the count is read and before the fixture goes away, so no thread is
    // still inside the module when it is unloaded.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(whole.load(), kThreads);
    EXPECT_TRUE(zutest::trail().empty()) << "nothing was recorded on the host's thread";
}

// A request that runs on another thread while the process exits is answered as before the
// exit began: nothing that the request reads is destroyed by exit (module_exit_probe).
TEST(ModuleAtExit, ARequestWhileTheProcessExitsIsAnsweredAsBefore) {
    TempDir dir;
    const std::filesystem::path err = dir / "probe.err";
    // In a cross build the probe runs under the emulator that runs this test.
    const std::string command = ZU_TEST_EMULATOR " '" ZU_TEST_BIN_DIR "/module_exit_probe' '" +
                                zutest::LoadedModule::kPath + "' 2>'" + err.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << zutest::readBytes(err);
}

}  // namespace
