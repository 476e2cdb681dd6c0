/*
 * Checks how ZuConfigurations loads the JSON file named by ZU_CONFIG, which files it refuses, and
 * how settings are read, changed and written to a buffer. The object is one per process, so the
 * fixture resets it: each test sets the environment or single values, calls reload, and compares
 * the return code, the text on stderr and the settings that result. A failed load must leave the
 * defaults in force, print one line and not show the token. Loading at first use can't be repeated
 * in a process that has already used the object, so the last tests start the probe program
 * instead.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu_test_support.h"

namespace {

// Compared as text, so the order of the keys counts as well as their values.
constexpr const char* kDefaultsText = "{\"enable_pretty_print\":false,\"system_root\":\"/\"}";
// Put into files as the token; tests then search stderr for its beginning, "hunter2", which also
// catches a message that quotes only a part of the content.
constexpr const char* kSecret = "hunter2-do-not-show";

ZuConfigurations* config() {
    return ZuConfigurations::instance();
}

// Keeps only the low byte of each character, so it suits settings whose text is ASCII.
std::string compact(const ZuJson& value) {
    return zu_test::narrow(value.toString());
}

// Each test starts and ends with ZU_CONFIG unset and the defaults loaded.
class ConfigurationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test writes to a path
        // without a directory.
        ASSERT_TRUE(dir.valid());
        ::unsetenv("ZU_CONFIG");
        // Also drops values that setValue left in the shared object, as it reads everything anew.
        config()->reload();
    }
    void TearDown() override {
        ::unsetenv("ZU_CONFIG");
        config()->reload();
    }
    // A file its owner alone may read and write, as one that holds a token must be.
    std::int32_t loadFile(const std::string& name, const std::string& content, mode_t mode = 0600) {
        const std::string path = dir.file(name);
        // The mode is set after writing: a new file gets its mode through the umask, and one like
        // 0400 would not let an ordinary owner open it for writing.
        zu_test::writeFile(path, content);
        ::chmod(path.c_str(), mode);
        ::setenv("ZU_CONFIG", path.c_str(), 1);
        return config()->reload();
    }

    // Each test has a fixture object of its own and so a fresh directory, which is removed after
    // TearDown has run.
    zu_test::TempDir dir;
};

TEST_F(ConfigurationsTest, WithoutAFileTheDefaultsHold) {
    EXPECT_EQ(compact(config()->getConfigJson(0)), kDefaultsText);
    // Preset to the opposite of the default, so the check below shows that getBool really wrote
    // false.
    bool pretty = true;
    EXPECT_EQ(config()->getBool(L"enable_pretty_print", pretty), ZU_JSON_OK);
    EXPECT_FALSE(pretty);
}

TEST_F(ConfigurationsTest, ReadsTheFileAndFillsMissingDefaultsButNeverHandsOutTheToken) {
    ::testing::internal::CaptureStderr();
    // The file leaves out system_root, which must come from the defaults, and has depth, a key
    // without a default, which must be kept.
    const std::int32_t rc = loadFile("config.json",
        "{\"enable_pretty_print\": true, \"security_token\": \"" + std::string(kSecret) +
        "\", \"api_log\": \"/var/log/caf\xC3\xA9.log\", \"depth\": 3}");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rc, 0);

    const ZuJson settings = config()->getConfigJson(0);
    EXPECT_FALSE(settings.contains(L"security_token"));
    EXPECT_EQ(settings.get(L"enable_pretty_print"), ZuJson(true));
    EXPECT_EQ(settings.get(L"api_log"), ZuJson(L"/var/log/caf\u00e9.log"));
    EXPECT_EQ(settings.get(L"system_root"), ZuJson(L"/"));
    EXPECT_EQ(settings.get(L"depth"), ZuJson(3));

    std::wstring token;
    // Asking for the token by its key still works; only the copy of all settings leaves it out.
    EXPECT_EQ(config()->getString(L"security_token", token), ZU_JSON_OK);
    EXPECT_EQ(token, zu_test::wide(kSecret));
}

// A faulty file: one stderr line naming the file, never its content; the defaults hold,
// also over settings made in-process before.
TEST_F(ConfigurationsTest, AFaultyFileGivesOneLineOnStderrAndTheDefaults) {
    struct Case {
        const char* name;
        const char* content;  // null: the file does not exist
    };
    // Ends after a comma, so the token has been read by the time parsing fails. The cases point
    // into this string and the next one, so both must outlive the array.
    const std::string secretText = std::string("{\"security_token\": \"") + kSecret + "\", ";
    // The byte FF can't occur in UTF-8 at all, so this file fails although its JSON structure is
    // complete.
    const std::string badUtf8 = std::string("{\"security_token\": \"") + kSecret + "\xFF\"}";
    const Case cases[] = {
        {"missing.json", nullptr},
        {"truncated.json", secretText.c_str()},
        {"array.json", "[\"hunter2-do-not-show\"]"},
        {"bad-utf8.json", badUtf8.c_str()},
        {"empty.json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (c.content != nullptr) zu_test::writeFile(path, c.content);
        // A setting made in-process before each load: if a failed reload kept it, the comparison
        // with the defaults below would fail.
        config()->setValue(L"api_script", ZuJson(L"/somewhere"));
        ::setenv("ZU_CONFIG", path.c_str(), 1);

        ::testing::internal::CaptureStderr();
        const std::int32_t rc = config()->reload();
        const std::string err = ::testing::internal::GetCapturedStderr();

        EXPECT_LT(rc, 0);
        EXPECT_EQ(zu_test::lines(err).size(), 1u) << err;
        // Checked apart from the count, because lines() gives the same result whether or not the
        // last line ends in a newline.
        EXPECT_EQ(err.back(), '\n');
        EXPECT_NE(err.find(path), std::string::npos) << err;
        EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
        EXPECT_EQ(compact(config()->getConfigJson(0)), kDefaultsText);
        std::wstring token;
        EXPECT_LT(config()->getString(L"security_token", token), 0);
    }
}

// The rules ssh applies to its own files: a file that others may write is refused (it
// names the root that is read and the files that are written), and so is one that holds a
// token and that others may read; ZU_CONFIG_STRICT_MODES=no accepts them.
TEST_F(ConfigurationsTest, AFileThatOthersMayWriteOrThatExposesTheTokenIsRefused) {
    const std::string token = std::string("{\"security_token\": \"") + kSecret + "\", \"enable_pretty_print\": true}";
    const std::string plain = "{\"enable_pretty_print\": true}";
    const struct {
        const char* name;
        // A reference to one of the two strings above, which outlive the array.
        const std::string& content;
        mode_t mode;
        bool strict;
        // The mode is weighed together with the content: 0644 gives others no right to write, so
        // it passes without a token and fails with one, while 0620 lets the group write and fails
        // even without a token.
        const char* fault;  // nullptr: accepted
    } cases[] = {
        {"token, 0600", token, 0600, true, nullptr},
        {"token, 0400", token, 0400, true, nullptr},
        {"token, 0644", token, 0644, true, "is open to its group or others (mode 0644)"},
        {"token, 0640", token, 0640, true, "is open to its group or others (mode 0640)"},
        {"token, 0604", token, 0604, true, "is open to its group or others (mode 0604)"},
        {"no token, 0644", plain, 0644, true, nullptr},
        {"no token, 0666", plain, 0666, true, "may be written by its group or others (mode 0666)"},
        {"no token, 0620", plain, 0620, true, "may be written by its group or others (mode 0620)"},
        {"token, 0666, not strict", token, 0666, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for this case alone and removed right after the load, before any check, so that the
        // next case is strict again.
        if (!c.strict) ::setenv("ZU_CONFIG_STRICT_MODES", "no", 1);
        ::testing::internal::CaptureStderr();
        const std::int32_t rc = loadFile("config.json", c.content, c.mode);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ::unsetenv("ZU_CONFIG_STRICT_MODES");
        // The file says true and the default is false, so this value tells whether the file was
        // taken or ignored.
        bool pretty = false;
        config()->getBool(L"enable_pretty_print", pretty);
        if (c.fault == nullptr) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(err, "");
            EXPECT_TRUE(pretty);
            continue;
        }
        // The code for a file that was found but refused; one that can't be read gives -300 in the
        // tests below.
        EXPECT_EQ(rc, -302);
        EXPECT_EQ(zu_test::lines(err).size(), 1u) << err;
        EXPECT_NE(err.find(dir.file("config.json") + "\" ignored: is not safe: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.fault), std::string::npos) << err;
        EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
        EXPECT_FALSE(pretty);
    }
}

TEST_F(ConfigurationsTest, AFileOfAnotherUserIsRefused) {
    // Only root may give a file away, so under an ordinary user the test is reported as skipped,
    // not as passed.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const std::string path = dir.file("config.json");
    zu_test::writeFile(path, "{\"enable_pretty_print\": true}");
    // The id only has to differ from root's and from that of the process; no account with it needs
    // to exist.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ::setenv("ZU_CONFIG", path.c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(config()->reload(), -302);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("it belongs to uid 65534, neither root nor this "
                                                            "process's user"),
              std::string::npos);
}

// Files that never end or never start: each is answered at once, within a bounded read.
TEST_F(ConfigurationsTest, DevZeroAndAFifoAreReadWithinBounds) {
    ::setenv("ZU_CONFIG_STRICT_MODES", "no", 1);  // /dev/zero may be written by anyone
    ::setenv("ZU_CONFIG", "/dev/zero", 1);
    ::testing::internal::CaptureStderr();
    // The device has no end, so only a limit on the bytes read, here 1048576, lets reload return.
    EXPECT_EQ(config()->reload(), -300);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot be read: it is larger than 1048576 bytes"),
              std::string::npos);
    ::unsetenv("ZU_CONFIG_STRICT_MODES");
    const std::string fifo = dir.file("fifo");
    // Opening a fifo for reading normally blocks until a writer comes, and none does here. If
    // reload waited for one, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("ZU_CONFIG", fifo.c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_LT(config()->reload(), 0);  // no writer: empty, no JSON
    EXPECT_EQ(zu_test::lines(::testing::internal::GetCapturedStderr()).size(), 1u);
    EXPECT_EQ(compact(config()->getConfigJson(0)), kDefaultsText);
}

// A path is printed with its control characters escaped: it cannot forge a line or drive
// a terminal.
TEST_F(ConfigurationsTest, TheFileIsNamedWithItsControlCharactersEscaped) {
    ::setenv("ZU_CONFIG", dir.file("x\n\x1b[31mzu: forged\x7f").c_str(), 1);
    ::testing::internal::CaptureStderr();
    // The file does not exist; the load fails just to have its path printed.
    EXPECT_EQ(config()->reload(), -300);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(zu_test::lines(err).size(), 1u) << err;
    // Newline, escape and delete appear as \x0a, \x1b and \x7f, while the printable "[31m" stays
    // as it is. A raw newline would also have made the count above two.
    EXPECT_NE(err.find("/x\\x0a\\x1b[31mzu: forged\\x7f\""), std::string::npos) << err;
}

TEST_F(ConfigurationsTest, GetBoolChangesTheValueOnlyForABooleanSetting) {
    // One real boolean and one string that only reads "true", which must not be converted.
    config()->setValue(L"flag", ZuJson(true));
    config()->setValue(L"text", ZuJson(L"true"));
    struct Case {
        const wchar_t* key;
        bool preset;
        bool expected;
        bool ok;
    };
    const Case cases[] = {
        {L"flag", false, true, true},
        {L"absent", false, false, false},
        {L"absent", true, true, false},
        {L"text", false, false, false},
    };
    for (const Case& c : cases) {
        // The absent key is tried with both presets, so a getBool that wrote a fixed value on
        // failure would be caught by one of them.
        bool value = c.preset;
        const std::int32_t rc = config()->getBool(c.key, value);
        EXPECT_EQ(rc == ZU_JSON_OK, c.ok) << zu_test::narrow(c.key);
        EXPECT_EQ(value, c.expected) << zu_test::narrow(c.key);
    }
    bool value = false;
    EXPECT_LT(config()->getBool(nullptr, value), 0);
    config()->setValue(L"flag", ZuJson());
    config()->setValue(L"text", ZuJson());
}

TEST_F(ConfigurationsTest, SetValueAddsReplacesAndRemovesUntilReload) {
    EXPECT_EQ(config()->setValue(L"api_log", ZuJson(L"/tmp/a.log")), 0);
    EXPECT_EQ(config()->getValue(L"api_log"), ZuJson(L"/tmp/a.log"));
    EXPECT_EQ(config()->setValue(L"api_log", ZuJson(7)), 0);
    EXPECT_EQ(config()->getValue(L"api_log"), ZuJson(7));
    // Setting null removes the key instead of storing a null: the copy of the settings no longer
    // contains it, and getValue answers with a null value.
    EXPECT_EQ(config()->setValue(L"api_log", ZuJson()), 0);
    EXPECT_FALSE(config()->getConfigJson(0).contains(L"api_log"));
    EXPECT_TRUE(config()->getValue(L"api_log").isType(JSON_NULL_TYPE));
    EXPECT_LT(config()->setValue(nullptr, ZuJson(1)), 0);

    // A copy handed out earlier is not changed by later settings.
    config()->setValue(L"enable_pretty_print", ZuJson(true));
    // Taken while the setting is true; the change to false in the next step must not reach it.
    const ZuJson before = config()->getConfigJson(0);
    config()->setValue(L"enable_pretty_print", ZuJson(false));
    EXPECT_EQ(before.get(L"enable_pretty_print"), ZuJson(true));

    // Gives reload something to undo: a changed default and an added token, neither of which may
    // survive it.
    config()->setValue(L"enable_pretty_print", ZuJson(true));
    config()->setValue(L"security_token", ZuJson(L"abc"));
    EXPECT_EQ(config()->reload(), 0);
    EXPECT_EQ(compact(config()->getConfigJson(0)), kDefaultsText);
    std::wstring token;
    EXPECT_LT(config()->getString(L"security_token", token), 0);
}

TEST_F(ConfigurationsTest, ToBufferWritesTheTextInANewArrayAsTheSettingSays) {
    const ZuJson document(ZuJson::ObjectConstructor{{L"a", ZuJson(1)},
                                                    {L"b", ZuJson(L"caf\u00e9")}});
    for (bool pretty : {false, true}) {
        SCOPED_TRACE(pretty);
        config()->setValue(L"enable_pretty_print", ZuJson(pretty));
        wchar_t* buffer = nullptr;
        EXPECT_EQ(config()->toBuffer(document, &buffer, 0), 0);
        ASSERT_NE(buffer, nullptr);
        // The compact form is spelled out, while the pretty one is taken from toPrettyString, so
        // that case checks only which form was chosen and not its layout.
        const std::wstring expected = pretty ? document.toPrettyString() : L"{\"a\":1,\"b\":\"caf\u00e9\"}";
        EXPECT_EQ(std::wstring(buffer), expected);
        // The tracker holds this thread's latest new[] block, so equal pointers show that the
        // buffer came from new[] and that delete[] is the right way to free it.
        EXPECT_EQ(zu_test::arrayTracking().lastAllocated, buffer);
        // The size includes the terminator: the compact text has 18 characters, so 19 wide
        // characters are allocated, 76 bytes where wchar_t has four.
        EXPECT_EQ(zu_test::arrayTracking().lastSize, (expected.size() + 1) * sizeof(wchar_t));
        // The caller owns the buffer, so each pass frees its own.
        delete[] buffer;
    }
    EXPECT_LT(config()->toBuffer(document, nullptr, 0), 0);
}

// The object reads ZU_CONFIG at first use: run in processes of their own.
struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the probe through the shell with ZU_CONFIG set for that command alone, so this process's
// environment stays as it was. The paths stand in single quotes and so must not contain one.
ProbeRun runProbe(const zu_test::TempDir& dir, const std::string& configPath) {
    const std::string out = dir.file("probe.out");
    const std::string err = dir.file("probe.err");
    // In a cross build the probe runs under the emulator that runs this test.
    const std::string command = "ZU_CONFIG='" + configPath + "' " ZU_TEST_EMULATOR
                                " '" ZU_TEST_BIN_DIR "/zu_config_probe' >'" + out + "' 2>'" +
                                err + "'";
    ProbeRun run;
    // Returns only after the command has ended, so both output files are complete when read. A
    // status of 0 means a normal exit with code 0.
    run.status = std::system(command.c_str());
    run.out = zu_test::readFile(out);
    run.err = zu_test::readFile(err);
    return run;
}

TEST(ConfigurationsFirstUse, ReadsTheFileNamedByTheEnvironment) {
    zu_test::TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("config.json");
    // The file holds a token, so it is made private to its owner before the probe runs; with wider
    // rights it would be refused.
    zu_test::writeFile(path, "{\"system_root\": \"/srv/root\", \"security_token\": \"x\"}");
    ::chmod(path.c_str(), 0600);
    const ProbeRun run = runProbe(dir, path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The key from the file comes first and the default filled in follows, the reverse of the
    // order in kDefaultsText. The token is left out here too.
    EXPECT_EQ(run.out, "{\"system_root\":\"/srv/root\",\"enable_pretty_print\":false}\n");
}

TEST(ConfigurationsFirstUse, AnUnparsableFileGivesOneStderrLineAndTheDefaults) {
    zu_test::TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("config.json");
    // The closing brace is missing, so the text can't be parsed.
    zu_test::writeFile(path, std::string("{\"security_token\": \"") + kSecret + "\"");
    const ProbeRun run = runProbe(dir, path);
    // A faulty file does not stop the process: it carries on with the defaults and exits normally.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(zu_test::lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("hunter2"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, std::string(kDefaultsText) + "\n");
}

}  // namespace
