// Self-protection, default parameters and the static method database, with and without
// an API script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zu/diagnose_param_handler.h"
#include "zu/zu_api.h"
#include "zu/zu_call_tree.h"
#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu/zu_self_protection.h"
#include "zu/zu_static_db.h"
#include "zu_test_support.h"
#include "zu_testing/zu_api_testing.h"

namespace {

ZuConfigurations* config() {
    return ZuConfigurations::instance();
}

// A text that does not parse is reported as a non-fatal failure that quotes it, and the value is
// returned anyway, so a test with a mistyped script goes on and usually fails again later; look at
// the first failure.
ZuJson parse(const std::wstring& text) {
    ZuJson value;
    EXPECT_EQ(ZuJsonFactory::create(text.c_str(), value), ZU_JSON_OK) << zu_test::narrow(text);
    return value;
}

// Clears the settings these tests touch, the calling thread's script and the armed handler failure
// both before and after a test. The settings sit in a shared instance, so without this a test's
// result would depend on which ones ran before it.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        for (const wchar_t* key : {L"api_script", L"api_log", L"trail_log", L"security_token"}) {
            config()->setValue(key, ZuJson());
        }
        zuApiClearThreadScript();
        // Disarms a failure that was armed but not used up; otherwise the next handler
        // construction or init, possibly in another test, would throw.
        zuParamHandlerFailNext(ZuParamHandlerFailure::none);
    }
};

// --- Self-protection ---

TEST_F(ServicesTest, TheHostTokenIs128RandomBitsInHexMadeOncePerProcess) {
    const std::wstring token = ZuSelfProtection::hostToken();
    ASSERT_EQ(token.size(), 32u);
    for (wchar_t c : token) {
        EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f')) << zu_test::narrow(token);
    }
    EXPECT_NE(token, std::wstring(32, L'0'));
    std::wstring seenElsewhere;
    // A second thread must get the same token, so it may not be kept per thread. The join comes
    // before the comparison, since the thread writes seenElsewhere without a lock.
    std::thread other([&] { seenElsewhere = ZuSelfProtection::hostToken(); });
    other.join();
    EXPECT_EQ(seenElsewhere, token);
    EXPECT_EQ(ZuSelfProtection::hostToken(), token);
}

TEST_F(ServicesTest, AcceptsTheHostTokenAndTheConfiguredTokenOnly) {
    const std::wstring host = ZuSelfProtection::hostToken();
    std::wstring lastChanged = host;
    // Changes the last digit to another valid one: a token ending in 3 then ends in a, one ending
    // in a then ends in b. Length and alphabet stay right, so only the comparison can refuse it.
    lastChanged.back() = lastChanged.back() == L'a' ? L'b' : L'a';
    // One object serves all cases while the setting changes under it, so isRegistered has to look
    // up "security_token" at each call. A value kept from construction would fail the cases that
    // configure s3cret.
    const ZuSelfProtection protection;
    struct Case {
        const char* what;
        const wchar_t* configured;  // null: no "security_token" setting
        std::wstring token;
        bool accepted;
    };
    const Case cases[] = {
        {"host token", nullptr, host, true},
        {"host token with a configured one", L"s3cret", host, true},
        {"configured token", L"s3cret", L"s3cret", true},
        {"configured token when unset", nullptr, L"s3cret", false},
        {"empty token", nullptr, L"", false},
        {"empty token against an empty setting", L"", L"", false},
        {"host token, last digit changed", nullptr, lastChanged, false},
        {"host token prefix", nullptr, host.substr(0, 31), false},
        {"host token and one more", nullptr, host + L"0", false},
        {"configured token prefix", L"s3cret", L"s3cre", false},
        {"configured token twice", L"s3cret", L"s3crets3cret", false},
        {"upper-case host token", nullptr, [&] {
             // Upper-casing changes letters only. A token that happens to consist of digits alone
             // comes out unchanged and is then the host token itself, so the expected result is
             // worked out from the token instead of being a fixed false.
             std::wstring upper = host;
             for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
             return upper;
         }(), host.find_first_of(L"abcdef") == std::wstring::npos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config()->setValue(L"security_token", c.configured ? ZuJson(c.configured) : ZuJson());
        EXPECT_EQ(protection.isRegistered(c.token), c.accepted);
    }
}

// The return code comes from the thread script's "register" entry; without a script, without that
// entry or without an "rc" in it the code is 0. The registration is counted whatever the code,
// even for -7.
TEST_F(ServicesTest, RegisterModuleCountsAndAnswersTheScriptsRegisterCode) {
    struct Case {
        const wchar_t* script;  // null: no script
        std::int32_t rc;
    };
    const Case cases[] = {
        {nullptr, 0},
        {L"{\"register\": {\"rc\": -7}}", -7},
        {L"{\"register\": {\"rc\": 2}}", 2},
        {L"{\"register\": {}}", 0},
        {L"{\"methods\": []}", 0},
    };
    ZuSelfProtection protection;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script ? zu_test::narrow(c.script) : "no script");
        if (c.script) zuApiSetThreadScript(parse(c.script));
        else zuApiClearThreadScript();
        // The counter runs on through the whole process and is not reset by the fixture, so each
        // case compares it with the value just before its own call.
        const std::uint64_t before = zuSelfProtectionRegistrationCount();
        EXPECT_EQ(protection.registerModule(L"libzucollector.so"), c.rc);
        EXPECT_EQ(zuSelfProtectionRegistrationCount(), before + 1);
    }
}

TEST_F(ServicesTest, TokensAreNeverWrittenToALogOrStderr) {
    zu_test::TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string apiLog = dir.file("api.log");
    const std::string trailLog = dir.file("trail.log");
    config()->setValue(L"api_log", ZuJson(zu_test::wide(apiLog).c_str()));
    config()->setValue(L"trail_log", ZuJson(zu_test::wide(trailLog).c_str()));
    const std::wstring configured = L"configured-token-4711";
    config()->setValue(L"security_token", ZuJson(configured.c_str()));
    const std::wstring host = ZuSelfProtection::hostToken();

    ::testing::internal::CaptureStderr();
    ZuSelfProtection protection;
    protection.registerModule(L"libzucollector.so");
    EXPECT_TRUE(protection.isRegistered(host));
    EXPECT_TRUE(protection.isRegistered(configured));
    // The refused token begins with the whole host token. If a message quoted the input it
    // refused, the search for the host token in the logs and the captured stderr would find it
    // there.
    EXPECT_FALSE(protection.isRegistered(host + L"x"));
    wchar_t* response = nullptr;
    zu_api_setup(L"{ \"config\" : { \"enable_pretty_print\": false }}", &response);
    zu_api_free(response);
    response = nullptr;
    zu_api_invoke(L"{\"input\":{\"method\":4}}", &response);
    zu_api_free(response);
    ZuCallTree::instance(std::this_thread::get_id())->addRecord(181, L"zu_diagnostic.cpp", L"-10", L"");
    ZuCallTree::evaluateResult(-10);
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::string written = zu_test::readFile(apiLog) + zu_test::readFile(trailLog) + err;
    // Both logs must hold something before the searches below mean anything: a token is also
    // absent from a log that was never written.
    EXPECT_FALSE(zu_test::readFile(apiLog).empty());
    EXPECT_FALSE(zu_test::readFile(trailLog).empty());
    EXPECT_EQ(written.find(zu_test::narrow(host)), std::string::npos);
    EXPECT_EQ(written.find(zu_test::narrow(configured)), std::string::npos);
}

// A log path may be named by someone else's configuration: the logs are written only to a
// regular file that stands at the path itself, never through a link, never to a FIFO or
// a device, and a new one is open to its owner only.
TEST_F(ServicesTest, LogsAreAppendedOnlyToRegularFilesAndCreatedForTheirOwner) {
    zu_test::TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string victim = dir.file("victim");
    zu_test::writeFile(victim, "secret\n");
    ::chmod(victim.c_str(), 0600);
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("to-victim").c_str()), 0);
    // The target does not exist. A writer that opened this path with creation and followed the
    // link would make the file "nothing", which is why its absence is checked after the logging.
    ASSERT_EQ(::symlink(dir.file("nothing").c_str(), dir.file("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // Names one path for both logs and then makes each writer act: zu_api_setup for the API log,
    // the thread's call tree for the trail. The setup's answer is of no interest here and is just
    // released.
    const auto logBoth = [](const std::string& path) {
        config()->setValue(L"api_log", ZuJson(zu_test::wide(path).c_str()));
        config()->setValue(L"trail_log", ZuJson(zu_test::wide(path).c_str()));
        wchar_t* response = nullptr;
        zu_api_setup(L"{ \"config\" : { \"enable_pretty_print\": false }}", &response);
        zu_api_free(response);
        ZuCallTree::instance(std::this_thread::get_id())->addRecord(113, L"zu_diagnostic.cpp", L"rc", L"");
        ZuCallTree::evaluateResult(0);
        ZuCallTree::instance(std::this_thread::get_id())->finish(0);
    };
    // Under a mask of 022 a file created with mode 0666 ends as 0644, so the 0600 expected below
    // must come from the mode the writer asks for. The mask belongs to the whole process; the
    // former one is kept here and put back once the log exists.
    const mode_t umask = ::umask(022);
    for (const char* name : {"to-victim", "dangling", "fifo"}) logBoth(dir.file(name));  // a FIFO would block
    EXPECT_EQ(zu_test::readFile(victim), "secret\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("nothing")));
    logBoth(dir.file("new.log"));
    ::umask(umask);
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("new.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The API log adds one line for the setup text, and the call tree adds the other. As both
    // settings name this file, a count of 2 also shows that the second writer appended and did not
    // replace the first one's line.
    EXPECT_EQ(zu_test::lines(zu_test::readFile(dir.file("new.log"))).size(), 2u);
}

// Logs hold what the framework received and are written as root: a line goes only to the
// writer's own file that nobody else may write, reached through directories and links that
// only root or the writer can change (a sticky directory counts as closed);
// ZU_CONFIG_STRICT_MODES=no lifts the checks of owners and rights, never those of kind.
TEST_F(ServicesTest, LogsAreWrittenOnlyToTheWritersOwnFileThroughATrustedWay) {
    namespace fs = std::filesystem;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        // Builds the case below its directory; gives the log's path.
        std::function<std::string(const std::string&)> make;
        // The outcome under strict checks. With ZU_CONFIG_STRICT_MODES=no a line is expected in
        // every case, because the cases differ in owners and rights and none of them in the kind
        // of file.
        bool written;
    };
    // The mode is set by chmod after creation because the umask would take bits away from a mode
    // given at creation: 0777 under a mask of 022 would become 0755, and the directory would no
    // longer be open to all.
    const auto directory = [](const std::string& path, mode_t mode) {
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
        return path;
    };
    const auto existing = [](const std::string& path, mode_t mode) {
        zu_test::writeFile(path, "old\n");
        ::chmod(path.c_str(), mode);
        return path;
    };
    const Case cases[] = {
        {"a new log in a directory of its own", false, [&](const std::string& d) { return directory(d + "/own", 0755) + "/a.log"; },
         true},
        {"a new log in a sticky directory open to all", false,
         [&](const std::string& d) { return directory(d + "/sticky", 01777) + "/a.log"; }, true},
        {"its own log", false, [&](const std::string& d) { return existing(d + "/a.log", 0600); }, true},
        {"through a link to a trusted directory", false,
         [&](const std::string& d) {
             directory(d + "/real", 0755);
             fs::create_directory_symlink(d + "/real", d + "/alias");
             return d + "/alias/a.log";
         },
         true},
        {"its own log open to all", false, [&](const std::string& d) { return existing(d + "/a.log", 0666); }, false},
        {"its own log open to its group", false, [&](const std::string& d) { return existing(d + "/a.log", 0620); },
         false},
        {"a directory open to all", false, [&](const std::string& d) { return directory(d + "/open", 0777) + "/a.log"; },
         false},
        {"a link to a directory open to all", false,
         [&](const std::string& d) {
             directory(d + "/open", 0777);
             fs::create_directory_symlink(d + "/open", d + "/alias");
             return d + "/alias/a.log";
         },
         false},
        {"another user's log", true,
         [&](const std::string& d) {
             const std::string path = existing(d + "/a.log", 0600);
             EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
             return path;
         },
         false},
        {"a directory link of another user", true,
         [&](const std::string& d) {
             directory(d + "/real", 0755);
             fs::create_directory_symlink(d + "/real", d + "/alias");
             // lchown changes the owner of the link itself, where chown would follow it. The
             // directory behind the link still belongs to the writer, so the link's owner is the
             // one thing that can cause the refusal.
             EXPECT_EQ(::lchown((d + "/alias").c_str(), 65534, 65534), 0);
             return d + "/alias/a.log";
         },
         false},
    };
    const auto logOnce = [](const std::string& path) {
        config()->setValue(L"api_log", ZuJson(zu_test::wide(path).c_str()));
        wchar_t* response = nullptr;
        zu_api_setup(L"{ \"config\" : { \"enable_pretty_print\": false }}", &response);
        zu_api_free(response);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            std::cout << "skipped without root: " << c.name << "\n";
            continue;
        }
        for (const bool strict : {true, false}) {
            SCOPED_TRACE(strict ? "strict" : "ZU_CONFIG_STRICT_MODES=no");
            zu_test::TempDir dir;
            ASSERT_TRUE(dir.valid());
            fs::create_directory(dir.file("case"));
            const std::string path = c.make(dir.file("case"));
            const std::string before = zu_test::readFile(path);
            // The variable has to be in place for both usableLog and the write that follows, and
            // is removed after them. It is process-wide, so leaving it set would lift the checks
            // for later cases too.
            if (!strict) ::setenv(ZU_CONFIG_STRICT_MODES, "no", 1);
            // What a host is told beforehand is what the writer then does.
            config()->setValue(L"api_log", ZuJson(zu_test::wide(path).c_str()));
            std::wstring fault;
            EXPECT_EQ(config()->usableLog(L"api_log", fault), c.written || !strict) << zu_test::narrow(fault);
            EXPECT_EQ(fault.empty(), c.written || !strict);
            logOnce(path);
            ::unsetenv(ZU_CONFIG_STRICT_MODES);
            const std::string after = zu_test::readFile(path);
            if (c.written || !strict) {
                // Exactly one line is added by the single setup call. An existing log holds the
                // line "old" and must have 2 lines afterwards, which also shows that its content
                // was kept.
                EXPECT_EQ(zu_test::lines(after).size(), zu_test::lines(before).size() + 1) << after;
            } else {
                EXPECT_EQ(after, before);
            }
        }
    }
}

// --- Default parameters ---

TEST_F(ServicesTest, DefaultsComeFromTheFirstMatchingScriptEntryElseTheBuiltInTable) {
    // Entries are tried in order and one without a signature fits any. Method 100 with signature 5
    // takes the first entry, with 6 or 0 the second; the third is never reached. Method 0 with
    // signature 0 does not fit signature 9 and falls back to the built-in 120000. The last entry
    // has no method and fits nothing, so 30006 with signature 5 gets the built-in 30000.
    const std::wstring script = LR"({"defaults": [
        {"method": 100, "signature": 5, "params": {"a": 1}},
        {"method": 100, "params": {"b": 2}},
        {"method": 100, "params": {"c": 3}},
        {"method": 0, "signature": 9, "params": {"category": 1}},
        {"signature": 5, "params": {"no": "method"}}]})";
    struct Case {
        bool scripted;
        std::int32_t method;
        std::int32_t signature;
        const wchar_t* params;
    };
    const Case cases[] = {
        {false, 0, 0, L"{\"timeout_ms\":120000}"},
        {false, 4, 0, L"{\"timeout_ms\":30000}"},
        {false, 100, 5, L"{\"timeout_ms\":30000}"},
        {true, 100, 5, L"{\"a\":1}"},
        {true, 100, 6, L"{\"b\":2}"},
        {true, 100, 0, L"{\"b\":2}"},
        {true, 0, 9, L"{\"category\":1}"},
        {true, 0, 0, L"{\"timeout_ms\":120000}"},
        {true, 30006, 5, L"{\"timeout_ms\":30000}"},
    };
    // The same handler answers with and without the script, so getParams must consult the thread's
    // script at each call and not keep what it saw when it was built.
    DiagnoseParamHandler handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + "/" + std::to_string(c.signature) +
                     (c.scripted ? " scripted" : ""));
        if (c.scripted) zuApiSetThreadScript(parse(script));
        else zuApiClearThreadScript();
        EXPECT_EQ(handler.getParams(c.method, c.signature).toString(), c.params);
    }
}

TEST_F(ServicesTest, FailNextMakesTheNextConstructionOrInitThrowOnce) {
    EXPECT_EQ(Singleton<DiagnoseParamHandler>::m_instance.load(), nullptr);

    // Both counters run through the whole process, and other tests construct handlers as well, so
    // the checks below compare with these starting values and not with fixed numbers.
    const int constructed = zuParamHandlerConstructedCount();
    const int initialised = zuParamHandlerInitialisedCount();

    zuParamHandlerFailNext(ZuParamHandlerFailure::construct);
    EXPECT_THROW(DiagnoseParamHandler(), std::runtime_error);
    // A construction that throws is not counted. It does use up the armed failure, so the handler
    // built next succeeds and raises the count by 1.
    EXPECT_EQ(zuParamHandlerConstructedCount(), constructed);

    DiagnoseParamHandler handler;
    EXPECT_EQ(zuParamHandlerConstructedCount(), constructed + 1);

    zuParamHandlerFailNext(ZuParamHandlerFailure::init);
    EXPECT_THROW(handler.init(), std::runtime_error);
    EXPECT_EQ(zuParamHandlerInitialisedCount(), initialised);
    DiagnoseParamHandler second;  // an armed init failure does not hit a construction
    EXPECT_EQ(zuParamHandlerConstructedCount(), constructed + 2);

    EXPECT_EQ(handler.init(), 0);
    EXPECT_EQ(handler.init(), 0);
    // Two successful calls on the same handler count as 2; the init that threw added nothing.
    EXPECT_EQ(zuParamHandlerInitialisedCount(), initialised + 2);

    zuParamHandlerFailNext(ZuParamHandlerFailure::construct);
    zuParamHandlerFailNext(ZuParamHandlerFailure::none);
    EXPECT_NO_THROW(DiagnoseParamHandler());
}

// --- Static method database ---

TEST_F(ServicesTest, TheStaticDatabaseKnowsTheFrameworksMethods) {
    struct Known {
        std::int32_t id;
        const wchar_t* name;
    };
    const Known known[] = {
        {0, L"DetectProducts"}, {1, L"GetOperatingSystem"}, {4, L"GetDeviceIdentity"},
        {6, L"GetUser"}, {30006, L"GetVirtualization"}, {100, L"GetProductVersion"},
        {101, L"GetInstallLocation"}, {104, L"GetRunningState"}, {105, L"GetEnabledState"},
        {108, L"GetVendorInfo"}, {1000, L"GetProtectionState"}, {1001, L"GetDefinitionsState"},
        {1002, L"GetLastScanTime"}, {1004, L"GetFirewallState"}, {1007, L"GetFirewallRules"},
        {1008, L"GetServiceUnit"}, {1009, L"GetConfigFiles"}, {1010, L"GetLogLocation"},
        {1011, L"GetUpdateSettings"}, {1012, L"GetEncryptionState"}, {1017, L"GetPolicyMode"},
        {1022, L"GetListeningPorts"}, {2000, L"GetProductDetails"}, {1003, L"GetThreatHistory"},
        {1005, L"GetQuarantine"}, {1006, L"GetScanSchedule"}, {1013, L"GetBannedHosts"},
        {1023, L"GetAuditRules"},
    };
    for (const Known& k : known) {
        SCOPED_TRACE(k.id);
        const ZuStaticDb::MethodRecord* record = ZuStaticDb::Method::getMethod(k.id);
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->name, k.name);
        EXPECT_EQ(record->id, k.id);
        ASSERT_NE(record->description, nullptr);
        EXPECT_GT(std::wcslen(record->description), 0u);
        EXPECT_EQ(ZuStaticDb::Method::getMethod(k.id), record);
    }
    // The ids 1014 and 2001 lie right beside known ones (1013 and 2000), so a lookup that took a
    // nearby record instead of an exact match would be noticed.
    for (std::int32_t unknown : {42, -1, 60005, 1014, 2001}) {
        EXPECT_EQ(ZuStaticDb::Method::getMethod(unknown), nullptr) << unknown;
    }
}

TEST_F(ServicesTest, ScriptMethodNamesOverrideAndRemoveAndTheirRecordsStay) {
    // Covers the four kinds of entry: "100" renames a built-in method, "42" adds an unknown one,
    // null hides 101, and the number given for 104 is no name, so its built-in record stays. The
    // keys are method ids written as strings, as JSON member names must be.
    zuApiSetThreadScript(parse(
        LR"({"method_names": {"100": "Renamed", "42": "Answer", "101": null, "104": 5}})"));
    const ZuStaticDb::MethodRecord* renamed = ZuStaticDb::Method::getMethod(100);
    ASSERT_NE(renamed, nullptr);
    EXPECT_STREQ(renamed->name, L"Renamed");
    EXPECT_EQ(renamed->id, 100);
    const ZuStaticDb::MethodRecord* added = ZuStaticDb::Method::getMethod(42);
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->name, L"Answer");
    EXPECT_EQ(added->id, 42);
    EXPECT_EQ(ZuStaticDb::Method::getMethod(101), nullptr);
    ASSERT_NE(ZuStaticDb::Method::getMethod(104), nullptr);  // not a name: no override
    EXPECT_STREQ(ZuStaticDb::Method::getMethod(104)->name, L"GetRunningState");
    EXPECT_EQ(ZuStaticDb::Method::getMethod(renamed->id), renamed);

    // Other threads and later calls without the script see the built-in records, and the
    // records handed out before stay valid.
    const ZuStaticDb::MethodRecord* elsewhere = nullptr;
    // The script was set for the test's thread alone, so a thread without one must get the
    // built-in name. The join makes its result visible here.
    std::thread other([&] { elsewhere = ZuStaticDb::Method::getMethod(100); });
    other.join();
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_STREQ(elsewhere->name, L"GetProductVersion");
    // With the script gone, 42 is unknown again and 101 is back. The pointers taken earlier are
    // still read below, so the records made from a script must outlive it; freeing them together
    // with the script would leave renamed and added dangling.
    zuApiClearThreadScript();
    EXPECT_EQ(ZuStaticDb::Method::getMethod(42), nullptr);
    EXPECT_STREQ(ZuStaticDb::Method::getMethod(101)->name, L"GetInstallLocation");
    EXPECT_STREQ(renamed->name, L"Renamed");
    EXPECT_STREQ(added->name, L"Answer");
}

}  // namespace
