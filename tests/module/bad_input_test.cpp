// Hostile and malformed input driven through the loaded module, as a host would hand it
// over: texts that are null, empty, not JSON, of the wrong kind, nested a million levels
// deep, a hundred megabytes long, or holding NUL characters and values that are no
// characters; a "method" of every kind; lists holding every kind; and every kind of
// "output_file". Each gets its code and its records, and nothing is written where it must
// not be. (Leaks and memory faults show in the sanitizer builds of this suite.)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "loaded_module.h"
#include "module_test_support.h"

namespace {

using zutest::expectRecords;
using zutest::ExpectedRecord;
using zutest::hostRequest;
using zutest::Response;
using zutest::TempDir;

const std::wstring kEntryFile = L"zu_diagnostic.cpp";
const std::wstring kCollectionFile = L"zu_col_diagnose.cpp";
const std::wstring kListMessage =
    L"exclusion_list and inclusion_list need to be of JSON_ARRAY_TYPE";

constexpr std::size_t kDeepLevels = 1000000;
constexpr std::size_t kHugeRequestBytes = 100u * 1000u * 1000u;
// A call that has not returned by then is taken to block for good.
constexpr auto kBlockedAfter = std::chrono::seconds(10);

// The framework's answers: a setup, one product (signature 7) listing 1000 and 1003, and
// an empty result for every other method.
const std::wstring kScript =
    LR"({
    "setup": {"rc": 0, "response": {"api": "scripted"}},
    "methods": [{"method": 0, "rc": 0, "response": {"result": {"detected_products": [
        {"signature": 7, "sig_name": "P", "methods": {"local": [1000, 1003]}}]}}}],
    "unmatched": {"rc": 0, "response": {"result": {}}}})";

const std::wstring kConfigOnly =
    LR"("method": 60005, "collect_system_info": false, "run_detection": false)";

ExpectedRecord entryRecord(std::int32_t line, const wchar_t* code, std::int32_t result) {
    return {line, kEntryFile, code, L"", result};
}
ExpectedRecord notInitialised() { return entryRecord(173, L"-5", -5); }
ExpectedRecord refused() { return entryRecord(181, L"-10", -10); }
ExpectedRecord answered(std::int32_t rc) { return entryRecord(113, L"rc", rc); }

ExpectedRecord collectionRecord(std::int32_t line, std::int32_t rc, const std::wstring& message) {
    return {line, kCollectionFile, std::to_wstring(rc), message, rc};
}

std::wstring deeplyNested() {
    return std::wstring(kDeepLevels, L'[') + std::wstring(kDeepLevels, L']');
}

// An input member whose text is `value`, inside an otherwise served request.
std::wstring servedWith(const std::wstring& member, const std::wstring& value) {
    return hostRequest(L"{" + kConfigOnly + L", \"" + member + L"\": " + value + L"}");
}

// A JSON string holding `characters` as they stand (the writer escapes only controls).
std::wstring jsonString(const std::wstring& characters) {
    return ZuJson::fromString(characters).toString();
}

// One call on a thread of its own, with the script set there, and that thread's trail. A
// call still running after kBlockedAfter is released with `release` (which must make it
// return) and reported as blocked.
struct Outcome {
    Response response;
    std::vector<ZuTrailRecord> trail;
    bool blocked = false;
};

Outcome callOnOwnThread(const zutest::LoadedModule& module, const std::optional<std::wstring>& text,
                        const std::function<void()>& release = {}) {
    std::future<Outcome> pending = std::async(std::launch::async, [&module, &text] {
        const zutest::ThreadScript script(kScript);
        Outcome outcome;
        outcome.response = module.call(text ? text->c_str() : nullptr);
        outcome.trail = zutest::trail();
        return outcome;
    });
    bool blocked = false;
    if (pending.wait_for(kBlockedAfter) == std::future_status::timeout && release) {
        blocked = true;
        release();
    }
    Outcome outcome = pending.get();
    outcome.blocked = blocked;
    return outcome;
}

class BadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.loaded());
        zutest::clearTrail();
    }

    void initialise() {
        wchar_t* out = zutest::sentinel();
        ASSERT_EQ(module.init(L"{}", &out), 0);
        zutest::clearTrail();
    }

    zutest::LoadedModule module;
    TempDir dir;
};

// ---- Request texts -------------------------------------------------------------------

struct TextCase {
    const char* name;
    std::function<std::optional<std::wstring>()> text;  // nullopt: a null text
    std::int32_t rc;
};

std::vector<TextCase> textCases() {
    const std::wstring served = hostRequest(L"{" + kConfigOnly + L"}");
    const std::wstring token = ZuSelfProtection::hostToken();
    return {
        {"null text", [] { return std::nullopt; }, -10},
        {"empty text", [] { return std::wstring(); }, -10},
        {"not JSON", [] { return std::wstring(L"security_token"); }, -10},
        {"cut short", [served] { return served.substr(0, served.size() - 1); }, -10},
        {"top-level array", [served] { return L"[" + served + L"]"; }, -10},
        {"top-level number", [] { return std::wstring(L"60005"); }, -10},
        {"top-level string", [token] { return L"\"" + token + L"\""; }, -10},
        {"10^6 levels of nesting", [] { return deeplyNested(); }, -10},
        {"10^6 levels inside the input", [] { return servedWith(L"deep", deeplyNested()); }, -10},
        {"NUL after the request",
         [served] { return served + std::wstring(1, L'\0') + L"}garbage"; }, 0},
        {"NUL inside the token",
         [token] {
             return zutest::requestText(
                 token.substr(0, 4) + std::wstring(1, L'\0') + token.substr(4), L"{}");
         },
         -10},
        {"negative wchar_t in a member",
         [] { return servedWith(L"note", jsonString(std::wstring(1, static_cast<wchar_t>(-1)))); },
         -10},
        {"a value above U+10FFFF in a member",
         [] {
             return servedWith(L"note",
                               jsonString(std::wstring(1, static_cast<wchar_t>(0x110000))));
         },
         -10},
        {"unpaired surrogates in a member",
         [] {
             return servedWith(L"note", jsonString(std::wstring{static_cast<wchar_t>(0xDC00), L'x',
                                                                static_cast<wchar_t>(0xD800)}));
         },
         0},
        {"unpaired surrogate escape", [] { return servedWith(L"note", L"\"\\ud800\""); }, -10},
    };
}

TEST_F(BadInputTest, RequestTextsGetTheGateCode) {
    initialise();
    for (const TextCase& c : textCases()) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = callOnOwnThread(module, c.text());
        EXPECT_EQ(outcome.response.rc, c.rc);
        if (c.rc < 0) {
            EXPECT_FALSE(outcome.response.stored);
            expectRecords(outcome.trail, {refused()});
        } else {
            EXPECT_TRUE(outcome.response.parses);
            EXPECT_EQ(outcome.response.document.keys(), std::vector<std::wstring>{L"result"});
            expectRecords(outcome.trail, {answered(c.rc)});
        }
    }
}

TEST_F(BadInputTest, HundredMegabyteRequestIsServed) {
    if (std::strlen(ZU_TEST_EMULATOR) != 0) {
        GTEST_SKIP() << "a 100 MB request takes too long under the emulator";
    }
    initialise();
    // Blanks between members: the whole text is read, but the tree stays small.
    const std::wstring padding((kHugeRequestBytes / sizeof(wchar_t)), L' ');
    const std::wstring text = L"{\"input\": {" + kConfigOnly + L"}," + padding +
                              L"\"security_token\": \"" + ZuSelfProtection::hostToken() + L"\"}";
    const Outcome outcome = callOnOwnThread(module, text);
    EXPECT_EQ(outcome.response.rc, 0);
    EXPECT_EQ(outcome.response.document,
              zutest::parse(LR"({"result": {"config": {"api": "scripted"}}})"));
    expectRecords(outcome.trail, {answered(0)});
}

TEST_F(BadInputTest, TextsBeforeInitAreNotInitialised) {
    for (const TextCase& c : textCases()) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = callOnOwnThread(module, c.text());
        EXPECT_EQ(outcome.response.rc, -5);
        EXPECT_FALSE(outcome.response.stored);
        expectRecords(outcome.trail, {notInitialised()});
    }
}

TEST_F(BadInputTest, InitTextsThatDoNotParseGetTheParserCodeAndNoRecord) {
    const struct {
        const char* name;
        std::optional<std::wstring> text;
        int rc;
    } cases[] = {
        {"null text", std::nullopt, ZU_JSON_E_NULL_TEXT},
        {"empty text", std::wstring(), ZU_JSON_E_SYNTAX},
        {"not JSON", std::wstring(L"{init}"), ZU_JSON_E_SYNTAX},
        {"10^6 levels of nesting", deeplyNested(), ZU_JSON_E_DEPTH},
        {"negative wchar_t", L"[\"" + std::wstring(1, static_cast<wchar_t>(-2)) + L"\"]",
         ZU_JSON_E_ENCODING},
        {"a value above U+10FFFF",
         L"\"" + std::wstring(1, static_cast<wchar_t>(0x7FFFFFFF)) + L"\"", ZU_JSON_E_ENCODING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t* out = zutest::sentinel();
        EXPECT_EQ(module.init(c.text ? c.text->c_str() : nullptr, &out), c.rc);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(zutest::trail().empty());
        EXPECT_EQ(module.teardown(), -5) << "the module stayed uninitialised";
    }
}

TEST_F(BadInputTest, InitTextsOfEveryKindThatParseInitialise) {
    for (const wchar_t* text :
         {L"42", L"[]", L"\"text\"", L"null", L"true", L"{\"get_current_config\": 1}"}) {
        SCOPED_TRACE(zutest::narrow(text));
        wchar_t* out = zutest::sentinel();
        EXPECT_EQ(module.init(text, &out), 0);
        EXPECT_EQ(out, nullptr);
        zutest::expectTrail({entryRecord(69, L"rc", 0)});
        zutest::clearTrail();
        EXPECT_EQ(module.teardown(), 0);
    }
}

// ---- "method" and the lists ------------------------------------------------------------

TEST_F(BadInputTest, MethodOfEveryOtherKindIsUnsupported) {
    initialise();
    for (const wchar_t* method :
         {L"null", L"true", L"\"60005\"", L"60005.0", L"6.0005e4", L"[60005]",
          L"{\"method\": 60005}", L"4295027301" /* 60005 + 2^32 */, L"-60005", L"0"}) {
        SCOPED_TRACE(zutest::narrow(method));
        const Outcome outcome =
            callOnOwnThread(module, hostRequest(L"{\"collect_system_info\": false, \"method\": " +
                                                std::wstring(method) + L"}"));
        EXPECT_EQ(outcome.response.rc, -12);
        EXPECT_FALSE(outcome.response.stored);
        expectRecords(outcome.trail, {answered(-12)});
    }
}

TEST_F(BadInputTest, ListsOfAnotherKindAreInvalidArguments) {
    initialise();
    for (const wchar_t* value : {L"null", L"true", L"1003", L"\"[1003]\"", L"{}", L"1.5"}) {
        for (const auto& [member, line] :
             {std::pair{L"exclusion_list", 352}, std::pair{L"inclusion_list", 356}}) {
            SCOPED_TRACE(zutest::narrow(member) + " " + zutest::narrow(value));
            const Outcome outcome = callOnOwnThread(
                module, hostRequest(L"{\"method\": 60005, \"collect_system_info\": false, \"" +
                                    std::wstring(member) + L"\": " + value + L"}"));
            EXPECT_EQ(outcome.response.rc, -20);
            expectRecords(outcome.trail,
                          {collectionRecord(line, -20, kListMessage), answered(-20)});
        }
    }
}

// The product methods that ran for signature 7, in the order they ran.
std::vector<int> productMethodsRun(const zutest::ApiLog& log) {
    std::vector<int> methods;
    for (const ZuJson& input : log.invokedInputs()) {
        int signature = 0;
        int method = 0;
        input.get(L"signature", signature);
        input.get(L"method", method);
        if (signature == 7) methods.push_back(method);
    }
    return methods;
}

TEST_F(BadInputTest, ListsHoldingEveryKindCountOnlyTheirIntegers) {
    initialise();
    // Elements that merely look like 1000 or 1003 (text, real, nested, or the id plus 2^32)
    // neither remove 1000 nor add the optional 1003.
    const std::wstring everyKind = LR"([null, true, "ID", ID.0, [ID], {"id": ID}, TOOBIG])";
    auto list = [&everyKind](const std::wstring& id, const std::wstring& tooBig) {
        std::wstring text = everyKind;
        for (std::size_t at; (at = text.find(L"ID")) != std::wstring::npos;)
            text.replace(at, 2, id);
        return text.replace(text.find(L"TOOBIG"), 6, tooBig);
    };
    const struct {
        const char* name;
        std::wstring exclusion;
        std::wstring inclusion;
        std::vector<int> ran;
    } cases[] = {
        {"every kind",
         list(L"1000", L"4294968296"),
         list(L"1003", L"4294968299"),
         {100, 101, 104, 105, 108, 1000}},
        {"integers", L"[1000]", L"[1003]", {100, 101, 104, 105, 108, 1003}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir logDir;
        const zutest::ApiLog log(logDir);
        const Outcome outcome = callOnOwnThread(
            module,
            hostRequest(
                L"{\"method\": 60005, \"collect_system_info\": false, \"exclusion_list\": " +
                c.exclusion + L", \"inclusion_list\": " + c.inclusion + L"}"));
        EXPECT_EQ(outcome.response.rc, 0);
        expectRecords(outcome.trail, {answered(0)});
        EXPECT_EQ(productMethodsRun(log), c.ran);
    }
}

// ---- "output_file" ---------------------------------------------------------------------

// A place for the report that is not a regular file, made in `dir`; `value` is the
// "output_file" member as JSON text.
struct FileCase {
    const char* name;
    std::function<std::wstring(const TempDir&)> value;
    std::int32_t rc;
    std::function<std::vector<ExpectedRecord>(const TempDir&)> records;
    // Rows that hold once the writer refuses every last component that is not a regular
    // file (links, FIFOs, devices) before opening it.
    bool refusedBeforeOpening = false;
};

std::vector<ExpectedRecord> emptyPath(const TempDir&) {
    return {collectionRecord(22, -20, L"Output file path is not a valid"), answered(-20)};
}

std::function<std::vector<ExpectedRecord>(const TempDir&)> openFailed(
    std::function<std::wstring(const TempDir&)> path) {
    return [path](const TempDir& dir) {
        return std::vector<ExpectedRecord>{
            collectionRecord(45, -22, L"Failed to open " + path(dir)), answered(-22)};
    };
}

std::wstring inDir(const TempDir& dir, const std::string& name) { return (dir / name).wstring(); }

std::vector<FileCase> fileCases() {
    auto named = [](const std::string& name) {
        return [name](const TempDir& dir) { return inDir(dir, name); };
    };
    auto asJson = [](std::function<std::wstring(const TempDir&)> path) {
        return [path](const TempDir& dir) { return jsonString(path(dir)); };
    };
    auto constant = [](const wchar_t* json) {
        return [json](const TempDir&) { return std::wstring(json); };
    };
    const auto withNul = [](const TempDir& dir) {
        return inDir(dir, "a") + std::wstring(1, L'\0') + L"b";
    };
    return {
        {"empty", constant(L"\"\""), -20, emptyPath},
        {"number", constant(L"42"), -20, emptyPath},
        {"null", constant(L"null"), -20, emptyPath},
        {"boolean", constant(L"true"), -20, emptyPath},
        {"array", constant(L"[\"report.json\"]"), -20, emptyPath},
        {"object", constant(L"{\"path\": \"report.json\"}"), -20, emptyPath},
        {"in a missing directory", asJson(named("missing/report.json")), -22,
         openFailed(named("missing/report.json"))},
        {"a directory", asJson(named("directory")), -22, openFailed(named("directory"))},
        {"a path holding NUL", asJson(withNul), -22, openFailed(withNul)},
        {"a path with an unpaired surrogate", asJson([](const TempDir& dir) {
             return inDir(dir, "r") + std::wstring(1, static_cast<wchar_t>(0xD800));
         }),
         -23,
         [](const TempDir&) {
             return std::vector<ExpectedRecord>{
                 collectionRecord(39, -23, L"Failed to convert the output file path to UTF-8"),
                 answered(-23)};
         }},
        {"a socket", asJson(named("socket")), -22, openFailed(named("socket"))},
        {"a link to a file", asJson(named("link")), -22, openFailed(named("link")), true},
        {"a dangling link", asJson(named("dangling")), -22, openFailed(named("dangling")), true},
        {"a FIFO", asJson(named("fifo")), -22, openFailed(named("fifo")), true},
        {"a device", constant(L"\"/dev/null\""), -22,
         openFailed([](const TempDir&) { return std::wstring(L"/dev/null"); }), true},
    };
}

// The directory's places that are not regular files, and a file that one link names.
void makePlaces(const TempDir& dir) {
    ASSERT_TRUE(std::filesystem::create_directory(dir / "directory"));
    zutest::writeBytes(dir / "target", "the target's own bytes");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(listener);  // the socket file stays
}

// A reader of the FIFO, opened only when asked: it lets a writer that waits for one go on,
// and stays open until the call is over, so that the writer's bytes find it.
class FifoReader {
public:
    explicit FifoReader(std::filesystem::path fifo) : fifo_(std::move(fifo)) {}
    ~FifoReader() {
        if (fd_ >= 0) close(fd_);
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    void open() { fd_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK); }

private:
    std::filesystem::path fifo_;
    int fd_ = -1;
};

std::vector<std::string> sortedEntries(const TempDir& dir) {
    std::vector<std::string> entries = dir.entries();
    std::sort(entries.begin(), entries.end());
    return entries;
}

class OutputFileTest : public BadInputTest {
protected:
    // Runs the rows of fileCases() whose refusedBeforeOpening is `refusedBeforeOpening`.
    void runCases(bool refusedBeforeOpening) {
        initialise();
        makePlaces(dir);
        const std::vector<std::string> entriesBefore = sortedEntries(dir);
        for (const FileCase& c : fileCases()) {
            if (c.refusedBeforeOpening != refusedBeforeOpening) continue;
            SCOPED_TRACE(c.name);
            const std::wstring text = servedWith(L"output_file", c.value(dir));
            FifoReader reader(dir / "fifo");
            const Outcome outcome = callOnOwnThread(module, text, [&reader] { reader.open(); });
            EXPECT_FALSE(outcome.blocked) << "the request blocked until the FIFO got a reader";
            EXPECT_EQ(outcome.response.rc, c.rc);
            EXPECT_EQ(outcome.response.document,
                      zutest::parse(LR"({"config": {"api": "scripted"}})"));
            expectRecords(outcome.trail, c.records(dir));
            EXPECT_EQ(sortedEntries(dir), entriesBefore) << "something was created";
            EXPECT_EQ(zutest::readBytes(dir / "target"), "the target's own bytes");
            EXPECT_TRUE(std::filesystem::is_empty(dir / "directory"));
        }
    }
};

TEST_F(OutputFileTest, OfEveryKindIsRefusedAndNothingIsWritten) { runCases(false); }

// Links (dangling or not), FIFOs and devices: refused by a look at the last component
// before anything is opened, so a link's target keeps its bytes, a dangling link creates
// nothing and a FIFO without a reader does not block.
TEST_F(OutputFileTest, ThatIsNoRegularFileIsRefusedBeforeOpening) { runCases(true); }

}  // namespace
