/*
 * Calls zu_api_setup, zu_api_invoke and zu_api_free and checks the return codes, response texts,
 * logs and error documents. Answers come from a script set for the calling thread, from the script
 * file named by "api_script", or live from the system below "system_root". The helpers setup() and
 * invoke() pass through call(), which checks how the response is allocated and released. Settings
 * are shared by the process, while a thread script and the request begun by a setup belong to one
 * thread. Tests that change files therefore depend on whether the change falls before or after
 * that thread's setup.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zu/zu_api.h"
#include "zu/zu_call_tree.h"
#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu/zu_self_protection.h"
#include "zu_live.h"
#include "zu_test_support.h"
#include "zu_testing/zu_api_testing.h"

namespace {

// ApiLogHoldsEveryTextExactlyAsReceived spells this text out again, spaces included, so a change
// here must be made there too.
constexpr const wchar_t* kSetupText = L"{ \"config\" : { \"enable_pretty_print\": true }}";

ZuConfigurations* config() {
    return ZuConfigurations::instance();
}

ZuJson parse(const std::wstring& text) {
    ZuJson value;
    EXPECT_EQ(ZuJsonFactory::create(text.c_str(), value), ZU_JSON_OK) << zu_test::narrow(text);
    return value;
}

// What one API call handed back.
struct Reply {
    std::int32_t rc = 0;
    // Empty when the API set the response pointer to null. That is kept apart from an answer whose
    // text has no characters.
    std::optional<std::wstring> text;
};

using ApiCall = int32_t (*)(const wchar_t*, wchar_t**);

// Calls the API with a response pointer preset to a non-null value, so that a call that
// hands back nothing must be seen to clear it, and releases the answer with zu_api_free.
Reply call(ApiCall api, const wchar_t* text) {
    wchar_t preset = L'x';
    wchar_t* response = &preset;
    Reply reply;
    reply.rc = api(text, &response);
    EXPECT_NE(response, &preset) << "the response pointer was left as the caller set it";
    // The check above is non-fatal, so the second condition is needed: without it an API that left
    // the pointer alone would have this function's local variable passed to zu_api_free.
    if (response != nullptr && response != &preset) {
        // The tracking is read directly after each API call because it tells of the latest array
        // allocation or release. The text is copied in between, as the buffer is gone once
        // zu_api_free returns.
        EXPECT_EQ(zu_test::arrayTracking().lastAllocated, response) << "not allocated with new[]";
        reply.text = std::wstring(response);
        EXPECT_EQ(zu_api_free(response), 0);
        EXPECT_EQ(zu_test::arrayTracking().lastReleased, response) << "not released with delete[]";
    }
    return reply;
}

Reply invoke(const std::wstring& text) {
    return call(zu_api_invoke, text.c_str());
}

Reply setup(const std::wstring& text = kSetupText) {
    return call(zu_api_setup, text.c_str());
}

// Leaves the signature out altogether instead of writing a 0, so tests can show that both are
// treated alike: request(101) and request(101, 0) are answered by the same script entry.
std::wstring request(int method) {
    return L"{\"input\":{\"method\":" + std::to_wstring(method) + L"}}";
}

std::wstring request(int method, int signature) {
    return L"{\"input\":{\"method\":" + std::to_wstring(method) + L",\"signature\":" +
           std::to_wstring(signature) + L"}}";
}

// The reply is the error document of the code, with a message that names `mentions`.
void expectError(const Reply& reply, std::int32_t code, const std::wstring& mentions = L"") {
    EXPECT_EQ(reply.rc, code);
    ASSERT_TRUE(reply.text.has_value());
    const ZuJson document = parse(*reply.text);
    EXPECT_EQ(document.keys(), std::vector<std::wstring>{L"error"});
    int documentCode = 0;
    EXPECT_EQ(document.dotGet(L"error.code", documentCode), ZU_JSON_OK);
    EXPECT_EQ(documentCode, code);
    std::wstring message;
    EXPECT_EQ(document.dotGet(L"error.message", message), ZU_JSON_OK);
    EXPECT_FALSE(message.empty());
    // With the default for `mentions` the search succeeds at position 0 in any message, so the
    // separate check above is what demands that there be a message at all.
    EXPECT_NE(message.find(mentions), std::wstring::npos) << zu_test::narrow(message);
}

// Every test starts without scripts, logs or pretty printing, and ends the same way.
class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.valid());
        resetSettings();
    }
    void TearDown() override { resetSettings(); }

    // "system_root" has to be among the keys: a test points it into its own temporary directory,
    // and later live answers would otherwise be looked up there.
    static void resetSettings() {
        for (const wchar_t* key : {L"api_script", L"api_log", L"trail_log", L"security_token",
                                   L"enable_pretty_print", L"system_root"}) {
            config()->setValue(key, ZuJson());
        }
        zuApiClearThreadScript();
    }
    void useThreadScript(const std::wstring& script) { zuApiSetThreadScript(parse(script)); }
    // Setting the value also ends a script that the current request keeps, since any change of
    // settings does, so the new file counts from the next call on even without a setup.
    std::string useScriptFile(const std::string& content, const std::string& name = "script.json") {
        const std::string path = dir.file(name);
        zu_test::writeFile(path, content);
        config()->setValue(L"api_script", ZuJson(zu_test::wide(path).c_str()));
        return path;
    }
    std::string useApiLog() {
        const std::string path = dir.file("api.log");
        config()->setValue(L"api_log", ZuJson(zu_test::wide(path).c_str()));
        return path;
    }

    zu_test::TempDir dir;
};

TEST_F(ApiTest, SetupAnswersFromTheScriptsSetupEntry) {
    struct Case {
        const wchar_t* entry;
        std::int32_t rc;
        std::optional<std::wstring> text;
    };
    // A missing "rc" counts as 0, and an entry with neither "text" nor "response" gives no answer
    // text. "text" wins over "response" when both are there, and is handed out as it stands, even
    // where it is not valid JSON.
    const Case cases[] = {
        {L"{\"rc\": 5, \"response\": {\"config\": {\"x\": 1}}}", 5, L"{\"config\":{\"x\":1}}"},
        {L"{\"response\": {\"config\": {}}}", 0, L"{\"config\":{}}"},
        {L"{\"rc\": -3}", -3, std::nullopt},
        {L"{\"text\": \"{not json\"}", 0, L"{not json"},
        {L"{\"rc\": 1, \"text\": \"raw\", \"response\": {\"a\": 1}}", 1, L"raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zu_test::narrow(c.entry));
        useThreadScript(std::wstring(L"{\"setup\": ") + c.entry + L"}");
        const Reply reply = setup();
        EXPECT_EQ(reply.rc, c.rc);
        EXPECT_EQ(reply.text, c.text);
    }
}

TEST_F(ApiTest, WithoutASetupEntryOrScriptTheSetupIsAnsweredLive) {
    ZuJson live;
    // The live answer depends on the machine, so the expected values are taken from the live
    // function itself and not written down. A null value from it stands for a call that hands back
    // no text.
    const std::int32_t liveRc = zuLiveSetup(parse(kSetupText), live);
    const std::optional<std::wstring> liveText =
        live.isType(JSON_NULL_TYPE) ? std::nullopt : std::optional<std::wstring>(live.toString());

    const Reply unscripted = setup();
    EXPECT_EQ(unscripted.rc, liveRc);
    EXPECT_EQ(unscripted.text, liveText);

    useThreadScript(L"{\"methods\": [], \"register\": {\"rc\": 1}}");
    const Reply scripted = setup();
    EXPECT_EQ(scripted.rc, liveRc);
    EXPECT_EQ(scripted.text, liveText);

    expectError(setup(L"{ \"config\" "), ZU_API_E_REQUEST);
}

TEST_F(ApiTest, MethodsAnswerByTheFirstEntryMatchingMethodAndSignature) {
    // request(100, 7) takes the first entry and 100 with 8 the second; the third is shadowed by
    // it. A request without a signature counts as signature 0, so request(101) fits the fourth
    // entry, while 101 with 3 fits none and gets the -50 of "unmatched". So do a method given as a
    // string and an input without a method: neither is an error here.
    useThreadScript(LR"({"methods": [
        {"method": 100, "signature": 7, "rc": 1, "response": {"result": "sig7"}},
        {"method": 100, "rc": 2, "response": {"result": "any"}},
        {"method": 100, "rc": 3, "response": {"result": "shadowed"}},
        {"method": 101, "signature": 0, "rc": 4, "text": "raw 101"},
        {"method": 102, "rc": -9},
        {"method": 103},
        {"method": 105, "rc": 5},
        {"method": 105, "signature": 7, "rc": 6},
        {"method": 106, "signature": "7", "rc": 7},
        {"method": 106, "rc": 8}],
      "unmatched": {"rc": -50, "response": {"result": "unmatched"}}})");
    struct Case {
        std::wstring request;
        std::int32_t rc;
        std::optional<std::wstring> text;
    };
    const Case cases[] = {
        {request(100, 7), 1, L"{\"result\":\"sig7\"}"},
        {request(100, 8), 2, L"{\"result\":\"any\"}"},
        {request(100), 2, L"{\"result\":\"any\"}"},
        {request(101), 4, L"raw 101"},
        {request(101, 0), 4, L"raw 101"},
        {request(101, 3), -50, L"{\"result\":\"unmatched\"}"},
        {request(102), -9, std::nullopt},
        {request(103), 0, std::nullopt},
        {request(104), -50, L"{\"result\":\"unmatched\"}"},
        {request(105, 7), 5, std::nullopt},  // any signature, listed first, wins
        {request(106, 7), 8, std::nullopt},  // a signature of another kind matches nothing
        {L"{\"input\":{\"method\":\"100\"}}", -50, L"{\"result\":\"unmatched\"}"},
        {L"{\"input\":{}}", -50, L"{\"result\":\"unmatched\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zu_test::narrow(c.request));
        const Reply reply = invoke(c.request);
        EXPECT_EQ(reply.rc, c.rc);
        EXPECT_EQ(reply.text, c.text);
    }
}

TEST_F(ApiTest, ACallNothingAnswersFailsWithAnErrorDocument) {
    // The entry wants signature 2, so request(1) misses it by its signature and request(42, 2) by
    // its method. With a script in force and no "unmatched" entry an invoke fails; it does not
    // turn to the live answers, as a setup without a "setup" entry does.
    useThreadScript(L"{\"methods\": [{\"method\": 1, \"signature\": 2, \"rc\": 0}]}");
    expectError(invoke(request(1)), ZU_API_E_UNANSWERED, L"1");
    expectError(invoke(request(42, 2)), ZU_API_E_UNANSWERED, L"42");
    useThreadScript(L"{}");
    expectError(invoke(request(1)), ZU_API_E_UNANSWERED);
}

TEST_F(ApiTest, WithoutAScriptMethodsAreAnsweredLive) {
    const std::wstring text = L"{\"input\":{\"method\":987654,\"signature\":3}}";
    ZuJson live;
    // The live function takes the "input" object alone, whereas the API is given the whole request
    // around it.
    const std::int32_t liveRc = zuLiveInvoke(parse(text).get(L"input"), live);
    const Reply reply = invoke(text);
    EXPECT_EQ(reply.rc, liveRc);
    const std::optional<std::wstring> liveText =
        live.isType(JSON_NULL_TYPE) ? std::nullopt : std::optional<std::wstring>(live.toString());
    EXPECT_EQ(reply.text, liveText);
}

TEST_F(ApiTest, ARequestWithoutAnObjectInputIsRefused) {
    const wchar_t* requests[] = {L"{\"input\": {\"method\": 4}", L"", L"[]", L"{\"input\": 5}",
                                 L"{\"input\": [1]}", L"{\"method\": 4}"};
    for (bool scripted : {false, true}) {
        // This script would answer any call with 0, so the error code shows that the request is
        // checked before the script is asked.
        if (scripted) useThreadScript(L"{\"unmatched\": {\"rc\": 0}}");
        for (const wchar_t* text : requests) {
            SCOPED_TRACE(zu_test::narrow(text));
            expectError(invoke(text), ZU_API_E_REQUEST);
        }
    }
}

TEST_F(ApiTest, NullArgumentsAreRefused) {
    // Without a response pointer there is nowhere to put an error document, so the code alone
    // tells of the refusal; a null text with a valid pointer gets the document as well.
    EXPECT_EQ(zu_api_invoke(request(1).c_str(), nullptr), ZU_API_E_ARGUMENT);
    EXPECT_EQ(zu_api_setup(kSetupText, nullptr), ZU_API_E_ARGUMENT);
    expectError(call(zu_api_invoke, nullptr), ZU_API_E_ARGUMENT);
    expectError(call(zu_api_setup, nullptr), ZU_API_E_ARGUMENT);
    EXPECT_EQ(zu_api_free(nullptr), 0);
}

TEST_F(ApiTest, DocumentAnswersAreIndentedWhenPrettyPrintIsOn) {
    config()->setValue(L"enable_pretty_print", ZuJson(true));
    useThreadScript(LR"({"methods": [{"method": 1, "response": {"result": {"name": "x"}}},
                                     {"method": 2, "text": "{\"a\":1}"}]})");
    // The expected text comes from toPrettyString, so the test does not fix the indentation. The
    // entry with "text" below must come back unindented, as it is not treated as a document.
    const ZuJson expected = parse(L"{\"result\": {\"name\": \"x\"}}");
    EXPECT_EQ(invoke(request(1)).text, expected.toPrettyString());
    EXPECT_EQ(invoke(request(2)).text, std::wstring(L"{\"a\":1}"));
}

TEST_F(ApiTest, AScriptFileThatCannotBeReadFailsEveryCallNamingTheFile) {
    struct Case {
        const char* name;
        const char* content;  // null: no such file
    };
    // The array is valid JSON but no object, so it cannot serve as a script. In the last file the
    // byte E9 would begin a three-byte UTF-8 sequence but is followed by a quote, which makes the
    // text invalid UTF-8.
    const Case cases[] = {
        {"missing.json", nullptr},
        {"truncated.json", "{\"methods\": ["},
        {"array.json", "[]"},
        {"latin1.json", "{\"method_names\": {\"1\": \"caf\xE9\"}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (c.content != nullptr) zu_test::writeFile(path, c.content);
        config()->setValue(L"api_script", ZuJson(zu_test::wide(path).c_str()));
        expectError(invoke(request(1)), ZU_API_E_SCRIPT, zu_test::wide(path));
        expectError(setup(), ZU_API_E_SCRIPT, zu_test::wide(path));
    }
}

TEST_F(ApiTest, TheScriptFileIsReadAgainWhenItOrTheSettingChanges) {
    const std::string path = useScriptFile("{\"unmatched\": {\"rc\": 1}}");
    EXPECT_EQ(invoke(request(5)).rc, 1);

    zu_test::writeFile(path, "{\"unmatched\": {\"rc\": 22}}");  // a different size
    EXPECT_EQ(invoke(request(5)).rc, 22);

    // Same size, so only the modification time tells.
    const auto modified = std::filesystem::last_write_time(path);
    zu_test::writeFile(path, "{\"unmatched\": {\"rc\": 33}}");
    // Two writes may fall within one tick of the file system's clock, so the time is moved on by
    // 10 seconds; 22 and 33 have the same length and the size gives no hint.
    std::filesystem::last_write_time(path, modified + std::chrono::seconds(10));
    EXPECT_EQ(invoke(request(5)).rc, 33);

    useScriptFile("{\"unmatched\": {\"rc\": 4}}", "other.json");
    EXPECT_EQ(invoke(request(5)).rc, 4);

    std::filesystem::remove(dir.file("other.json"));
    expectError(invoke(request(5)), ZU_API_E_SCRIPT, L"other.json");
}

// A request starts with zu_api_setup, which checks the file once for the calling thread;
// the thread's later calls keep that script until its next setup or a change of settings.
TEST_F(ApiTest, TheScriptFileIsCheckedOncePerRequest) {
    const std::string path = useScriptFile("{\"unmatched\": {\"rc\": 1}}");
    setup();
    zu_test::writeFile(path, "{\"unmatched\": {\"rc\": 22}}");
    EXPECT_EQ(invoke(request(5)).rc, 1) << "within the request the file is not checked again";
    setup();
    EXPECT_EQ(invoke(request(5)).rc, 22) << "the next request sees the change";
    // Each new code in this test is one digit longer than the last, so the size differs too and
    // the result does not hang on the resolution of file times.
    zu_test::writeFile(path, "{\"unmatched\": {\"rc\": 333}}");
    config()->setValue(L"api_log", ZuJson());  // any change of settings ends what was kept
    EXPECT_EQ(invoke(request(5)).rc, 333);
    zu_test::writeFile(path, "{\"unmatched\": {\"rc\": 4444}}");
    EXPECT_EQ(invoke(request(5)).rc, 4444) << "without a setup every call checks the file";
}

// The request that zu_api_setup begins keeps the script it read; registerModule, which
// belongs to no request, and a thread without a request read the file as it is now.
TEST_F(ApiTest, CallsOutsideTheRequestReadTheScriptFileAsItIsNow) {
    const std::string path = useScriptFile("{\"register\": {\"rc\": 0}, \"unmatched\": {\"rc\": 1}}");
    ZuSelfProtection protection;
    setup();
    // A new file renamed over the old one, as an editor or a deployment replaces it.
    const std::string next = dir.file("next.json");
    zu_test::writeFile(next, "{\"register\": {\"rc\": -7}, \"unmatched\": {\"rc\": 2}}");
    // The rename puts the complete file at the path in one step; it is a different file from the
    // one that was read, not the old one with new content.
    std::filesystem::rename(next, path);

    EXPECT_EQ(protection.registerModule(L"libzucollector.so"), -7) << "outside any request";
    EXPECT_EQ(invoke(request(5)).rc, 1) << "the request keeps the script read at its setup";
    std::int32_t otherThread = 0;
    std::thread([&otherThread] { otherThread = invoke(request(5)).rc; }).join();
    EXPECT_EQ(otherThread, 2) << "a thread without a request";
    setup();
    EXPECT_EQ(invoke(request(5)).rc, 2) << "the next request reads the file as it is now";
}

// The member at path of a live answer, as text.
std::wstring answered(const Reply& reply, const wchar_t* path) {
    if (!reply.text.has_value()) return L"(no answer)";
    ZuJson value;
    // The result of dotGet is not checked: when the path is missing, the text of the untouched
    // value is returned and the caller's comparison fails. Strings come back in JSON form with
    // their quotes, which is why expected values read "\"12\"".
    parse(*reply.text).dotGet(path, value);
    return value.toString();
}

// A root with an operating system, OpenSSH's package and one process.
void writeSmallRoot(const std::string& root, const std::string& version, const std::string& process) {
    for (const char* directory : {"/etc", "/var/lib/dpkg", "/proc/412"}) {
        std::filesystem::create_directories(root + directory);
    }
    zu_test::writeFile(root + "/etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"" + version + "\"\n");
    // A version of "12" becomes the package version 1:12p1-2. Calling the function again on the
    // same root overwrites the files under the same process number, so every fact changes in
    // place.
    zu_test::writeFile(root + "/var/lib/dpkg/status", "Package: openssh-server\nStatus: install ok installed\n"
                                                      "Architecture: amd64\nVersion: 1:" + version + "p1-2\n\n");
    zu_test::writeFile(root + "/proc/412/comm", process + "\n");
}

// The facts that the live answers of one request read come from one snapshot: a request
// (from zu_api_setup to the thread's next) reads each file once, and does not see the
// files change meanwhile, whatever their times say; the next request, another thread's
// request and a call of no request read them as they are now.
TEST_F(ApiTest, ARequestAnswersLiveFromOneSnapshotOfTheRoot) {
    constexpr int kOpenSsh = 12011;
    const std::string root = dir.file("root");
    writeSmallRoot(root, "12", "sshd");
    config()->setValue(L"system_root", ZuJson(zu_test::wide(root).c_str()));
    const auto facts = [] {
        return answered(invoke(request(1)), L"result.version") + L" " +
               answered(invoke(request(100, kOpenSsh)), L"result.version") + L" " +
               answered(invoke(request(104, kOpenSsh)), L"result.running");
    };
    const std::wstring before = L"\"12\" \"1:12p1-2\" true";
    const std::wstring after = L"\"13\" \"1:13p1-2\" false";

    setup();
    EXPECT_EQ(facts(), before);
    writeSmallRoot(root, "13", "bash");
    EXPECT_EQ(facts(), before) << "the request keeps what it read";
    // facts() has run twice by now, six calls in all, yet each input must have been read once. A
    // name that is absent counts as 0 below, so that at() cannot throw on it.
    const std::map<std::string, std::uint64_t> reads = zuApiRequestLiveReads();
    for (const char* input : {"read /etc/os-release", "read /var/lib/dpkg/status", "make processes", "list /proc"}) {
        EXPECT_EQ(reads.count(input) == 1 ? reads.at(input) : 0, 1u) << input;
    }

    std::wstring otherRequest;
    std::map<std::string, std::uint64_t> otherReads;
    std::wstring noRequest;
    std::map<std::string, std::uint64_t> noRequestReads;
    std::thread([&] {
        setup();
        otherRequest = facts();
        otherReads = zuApiRequestLiveReads();
    }).join();
    // This thread makes no setup and so has no request: it sees the changed files, and there are
    // no reads of a request to report.
    std::thread([&] {
        noRequest = facts();
        noRequestReads = zuApiRequestLiveReads();
    }).join();
    EXPECT_EQ(otherRequest, after) << "another thread's request";
    EXPECT_EQ(otherReads.count("read /etc/os-release"), 1u);
    EXPECT_EQ(noRequest, after) << "calls of no request";
    EXPECT_TRUE(noRequestReads.empty());

    EXPECT_EQ(facts(), before) << "the other threads' requests are theirs";
    setup();
    EXPECT_EQ(facts(), after) << "the next request";
}

// What a forked child wrote to its pipe until it ended; "child: ..." when it did not end
// with status 0.
std::string inChild(const std::function<std::string()>& body) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // A child that hangs is ended by its own alarm.
        alarm(60);
        const std::string said = body();
        const bool written = write(pipeEnds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        // _exit ends the child without running destructors or exit handlers, which belong to the
        // test process it was copied from. A short write counts as failure, so a cut-off text is
        // not taken for a full one.
        _exit(written ? 0 : 1);
    }
    // The parent has to close its own writing end, or read would never report the end of the pipe.
    // Reading comes before waitpid so that a child with more text than the pipe holds is not left
    // blocked.
    close(pipeEnds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    // When fork failed, child is -1 and nobody holds the writing end any more, so the loop above
    // ended at once and the failure is reported here.
    if (child < 0 || waitpid(child, &status, 0) != child) return "child: did not run";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child: ended with status " + std::to_string(status) + ": " + said;
    return said;
}

// A request holds nothing below "system_root" open between its calls: right after the
// last call a tmpfs root unmounts (no EBUSY), and a call of the same request after that
// reads the directory that is then at the path, not the unmounted tree. Run in a child
// with a mount namespace of its own.
TEST_F(ApiTest, ARootUnmountsRightAfterACallOfTheRequest) {
    const std::string root = dir.file("mnt");
    std::filesystem::create_directories(root);
    const std::string said = inChild([&]() -> std::string {
        // Reasons to skip travel back as text with this prefix, because a skip declared in the
        // child would not reach the parent's test run.
        if (unshare(CLONE_NEWNS) != 0) return std::string("skip: no mount namespace: ") + std::strerror(errno);
        // A new namespace can still share mount events with the one it was copied from. Making the
        // whole tree private first keeps the tmpfs mount below out of the parent's view.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("skip: mounts cannot be made private: ") + std::strerror(errno);
        }
        if (mount("tmpfs", root.c_str(), "tmpfs", 0, "size=1m") != 0) {
            return std::string("skip: no tmpfs can be mounted: ") + std::strerror(errno);
        }
        writeSmallRoot(root, "12", "sshd");
        config()->setValue(L"system_root", ZuJson(zu_test::wide(root).c_str()));
        setup();
        std::string text = zu_test::narrow(answered(invoke(request(1)), L"result.version") + L" " +
                                           answered(invoke(request(100, 12011)), L"result.version"));
        if (umount2(root.c_str(), 0) != 0) {
            // The reason is taken before the second umount2, which may change errno. MNT_DETACH
            // then removes the mount from the tree even while something in it is in use.
            const std::string why = std::strerror(errno);
            umount2(root.c_str(), MNT_DETACH);
            return text + " | umount: " + why;
        }
        // With the tmpfs gone the path is the empty directory made before the fork, so the
        // operating system's version cannot be found and ZU_API_E_UNAVAILABLE is expected.
        text += " | unmounted | " + std::to_string(invoke(request(1)).rc);
        return text;
    });
    if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said, "\"12\" \"1:12p1-2\" | unmounted | " + std::to_string(ZU_API_E_UNAVAILABLE));
}

TEST_F(ApiTest, ConcurrentThreadScriptsTakePrecedenceAndStayWithTheirThread) {
    useScriptFile("{\"unmatched\": {\"rc\": 99, \"text\": \"file\"}}");
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    // Used as a barrier: the workers and the main thread wait until all four scripts are set, so
    // the workers' calls overlap and a script shared between threads would show.
    std::atomic<int> ready{0};
    // Each worker counts in its own element, so no lock is needed, and the counts are read after
    // the joins.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            const std::wstring own = L"thread " + std::to_wstring(t);
            zuApiSetThreadScript(ZuJson(L"unmatched", ZuJson(ZuJson::ObjectConstructor{
                                                          {L"rc", ZuJson(t)},
                                                          {L"text", ZuJson(own.c_str())}})));
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                const Reply reply = invoke(request(round));
                if (reply.rc != t || reply.text != own) ++wrong[t];
            }
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    const Reply meanwhile = invoke(request(1));
    for (std::thread& worker : workers) worker.join();

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << t;
    EXPECT_EQ(meanwhile.rc, 99);
    EXPECT_EQ(meanwhile.text, std::wstring(L"file"));

    useThreadScript(L"{\"unmatched\": {\"rc\": 7}}");
    EXPECT_EQ(invoke(request(1)).rc, 7);
    zuApiClearThreadScript();
    EXPECT_EQ(invoke(request(1)).rc, 99);
}

TEST_F(ApiTest, ApiLogHoldsEveryTextExactlyAsReceived) {
    const std::string log = useApiLog();
    useThreadScript(L"{\"setup\": {\"rc\": 0}, \"unmatched\": {\"rc\": 0}}");
    const std::wstring odd = std::wstring(L"{\"q\": \"\\\\ caf\u00e9 \U0001F600 ") +
                             static_cast<wchar_t>(0xDC00) + static_cast<wchar_t>(0x110000) + L"\"";
    setup();
    invoke(L"{\"input\":{\"method\":4}}");
    invoke(odd);
    call(zu_api_invoke, nullptr);  // no text, nothing to log

    const std::string expected =
        "{\"call\":\"setup\",\"text\":\"{ \\\"config\\\" : { \\\"enable_pretty_print\\\": true }}\"}\n"
        "{\"call\":\"invoke\",\"text\":\"{\\\"input\\\":{\\\"method\\\":4}}\"}\n"
        "{\"call\":\"invoke\",\"text\":\"{\\\"q\\\": \\\"\\\\\\\\ caf\xC3\xA9 \xF0\x9F\x98\x80 "
        "\\udc00\xEF\xBF\xBD\\\"\"}\n";
    EXPECT_EQ(zu_test::readFile(log), expected);
}

TEST_F(ApiTest, ApiLogKeepsATextWithLineBreaksOnOneLine) {
    const std::string log = useApiLog();
    useScriptFile("{\"methods\": 1");  // a faulty script: the text is still logged
    const std::wstring text = L"{\"input\":\n\t{\"method\": 1}}\r\n";
    expectError(invoke(text), ZU_API_E_SCRIPT);

    const std::vector<std::string> lines = zu_test::lines(zu_test::readFile(log));
    ASSERT_EQ(lines.size(), 1u);
    ZuJson line;
    // Reading the line back must give the very text that was sent, so the breaks have to be
    // escaped and may not be dropped or replaced by spaces.
    ASSERT_EQ(ZuJsonFactory::createFromUtf8(lines[0], line), ZU_JSON_OK);
    EXPECT_EQ(line, ZuJson(ZuJson::ObjectConstructor{{L"call", ZuJson(L"invoke")},
                                                     {L"text", ZuJson(text.c_str())}}));
}

}  // namespace
