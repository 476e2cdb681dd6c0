/*
 * Drives the one ZuConfigurations object of the process through reloads of files named by
 * ZU_CONFIG, and compares the code, the fault text and the settings that then hold. That object
 * and the environment are shared by the tests, so the fixture unsets ZU_CONFIG and reloads before
 * and after each of its tests. Setting the variable is followed by reload(), mostly through
 * reloadAndTell(), which also catches stderr and asks loadFault() for the same result. First use
 * happens once in a process, so the last two tests start a probe program through the shell and
 * compare what it prints.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu_test_support.h"

namespace {

// Compared as exact text, so the order of the keys counts as well as their values.
constexpr const char* kDefaultsText = "{\"enable_pretty_print\":false,\"system_root\":\"/\"}";
// Written into files as the token, so that a fault text repeating file content is noticed. The
// array.json row and the search in the unsafe-file test spell out its text or its start; change
// them together with this constant.
constexpr const char* kSecret = "hunter2-do-not-show";

ZuConfigurations* config() {
    return ZuConfigurations::instance();
}

std::string compact(const ZuJson& value) {
    return zu_test::narrow(value.toString());
}

// Each test starts and ends with ZU_CONFIG unset and the defaults loaded.
class ConfigurationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes the test framework skip the test body, though TearDown()
        // still runs.
        ASSERT_TRUE(dir.valid());
        ::unsetenv("ZU_CONFIG");
        // The object outlives a single test, so this also drops what an earlier one stored with
        // setValue().
        config()->reload();
    }
    void TearDown() override {
        ::unsetenv("ZU_CONFIG");
        // Runs even when the test body ended early at an ASSERT, and before dir is destroyed.
        // ZU_CONFIG_STRICT_MODES is not reset here: a test that sets it has to unset it itself.
        config()->reload();
    }
    // A file its owner alone may read and write, as one that holds a token must be.
    std::int32_t loadFile(const std::string& name, const std::string& content, mode_t mode = 0600) {
        const std::string path = dir.file(name);
        // The chmod after the write gives the exact mode whatever the umask is. Content and mode
        // must both be final before reload() looks at the file.
        zu_test::writeFile(path, content);
        ::chmod(path.c_str(), mode);
        ::setenv("ZU_CONFIG", path.c_str(), 1);
        return config()->reload();
    }

    // The framework builds a new fixture object for each test, so file names may be reused between
    // tests.
    zu_test::TempDir dir;
};

TEST_F(ConfigurationsTest, WithoutAFileTheDefaultsHold) {
    EXPECT_EQ(compact(config()->getConfigJson(0)), kDefaultsText);
    // Preset to the opposite of the default, so a getBool() that left it untouched would fail the
    // next checks.
    bool pretty = true;
    EXPECT_EQ(config()->getBool(L"enable_pretty_print", pretty), ZU_JSON_OK);
    EXPECT_FALSE(pretty);
}

TEST_F(ConfigurationsTest, ReadsTheFileAndFillsMissingDefaultsButNeverHandsOutTheToken) {
    ::testing::internal::CaptureStderr();
    // The bytes C3 A9 are one character in UTF-8 and must arrive as the single wide character
    // U+00E9. The dot after \xA9 also ends the hex escape; a hex digit there would be taken into
    // it.
    const std::int32_t rc = loadFile("config.json",
        "{\"enable_pretty_print\": true, \"security_token\": \"" + std::string(kSecret) +
        "\", \"api_log\": \"/var/log/caf\xC3\xA9.log\", \"depth\": 3}");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rc, 0);

    const ZuJson settings = config()->getConfigJson(0);
    // The token is left out of the whole-settings copy, yet getString() below still gives it to a
    // caller that asks for it by name.
    EXPECT_FALSE(settings.contains(L"security_token"));
    EXPECT_EQ(settings.get(L"enable_pretty_print"), ZuJson(true));
    EXPECT_EQ(settings.get(L"api_log"), ZuJson(L"/var/log/caf\u00e9.log"));
    // The file does not name this key, so the value comes from the defaults. The depth key is the
    // reverse: it has no default and is kept as the file gives it.
    EXPECT_EQ(settings.get(L"system_root"), ZuJson(L"/"));
    EXPECT_EQ(settings.get(L"depth"), ZuJson(3));

    std::wstring token;
    EXPECT_EQ(config()->getString(L"security_token", token), ZU_JSON_OK);
    EXPECT_EQ(token, zu_test::wide(kSecret));
}

// What reload() and loadFault() tell of a file that was not used, and that the library
// said nothing on stderr itself.
struct Refusal {
    std::int32_t code = 0;
    std::string fault;
    std::string err;
};

// Captures only what reload() itself writes, then checks that loadFault() repeats the code
// reload() returned. The check is an EXPECT because an ASSERT returns without a value, which does
// not compile in a function that returns one.
Refusal reloadAndTell() {
    ::testing::internal::CaptureStderr();
    Refusal refusal;
    refusal.code = config()->reload();
    refusal.err = ::testing::internal::GetCapturedStderr();
    std::wstring fault;
    EXPECT_EQ(config()->loadFault(fault), refusal.code);
    refusal.fault = zu_test::narrow(fault);
    return refusal;
}

// A faulty file: its code and fault go to the caller, never its content, and nothing to
// stderr; the defaults hold, also over settings made in-process before.
TEST_F(ConfigurationsTest, AFaultyFileIsToldToTheCallerAndTheDefaultsHold) {
    struct Case {
        const char* name;
        const char* content;  // null: the file does not exist
        std::int32_t code;
        const char* fault;
    };
    // Ends after the comma, so the object is never closed. The rows below keep bare pointers into
    // this string and badUtf8, so both must live as long as the table.
    const std::string secretText = std::string("{\"security_token\": \"") + kSecret + "\", ";
    // The byte FF cannot occur in UTF-8. The JSON around it is complete, so the encoding is the
    // one thing wrong.
    const std::string badUtf8 = std::string("{\"security_token\": \"") + kSecret + "\xFF\"}";
    // The fault texts carry the codes as digits, -101 for ZU_JSON_E_SYNTAX and -103 for
    // ZU_JSON_E_ENCODING, so a change to those constants must be followed here.
    const Case cases[] = {
        {"missing.json", nullptr, ZU_CONFIG_E_UNREADABLE, "cannot be read: No such file or directory"},
        {"truncated.json", secretText.c_str(), ZU_JSON_E_SYNTAX, "is not valid UTF-8 JSON (code -101)"},
        {"array.json", "[\"hunter2-do-not-show\"]", ZU_CONFIG_E_NOT_OBJECT, "is not a JSON object"},
        {"bad-utf8.json", badUtf8.c_str(), ZU_JSON_E_ENCODING, "is not valid UTF-8 JSON (code -103)"},
        {"empty.json", "", ZU_JSON_E_SYNTAX, "is not valid UTF-8 JSON (code -101)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (c.content != nullptr) zu_test::writeFile(path, c.content);
        // Stored before the failing reload to show that it is dropped too: the exact comparison
        // with the defaults below would fail if api_script survived.
        config()->setValue(L"api_script", ZuJson(L"/somewhere"));
        ::setenv("ZU_CONFIG", path.c_str(), 1);

        const Refusal refusal = reloadAndTell();
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.fault, c.fault);
        EXPECT_EQ(refusal.err, "");
        EXPECT_EQ(compact(config()->getConfigJson(0)), kDefaultsText);
        std::wstring token;
        // For the rows whose text holds a token before the faulty place, this shows that nothing
        // read up to there was kept.
        EXPECT_LT(config()->getString(L"security_token", token), 0);
    }
    // A file read well clears the fault.
    EXPECT_EQ(loadFile("good.json", "{}"), 0);
    // Preset with text to show that loadFault() empties the string when there is no fault, instead
    // of leaving it alone.
    std::wstring fault = L"stale";
    EXPECT_EQ(config()->loadFault(fault), 0);
    EXPECT_EQ(fault, L"");
}

// The rules ssh applies to its own files: a file that others may write is refused (it
// names the root that is read and the files that are written), and so is one that holds a
// token and that others may read; ZU_CONFIG_STRICT_MODES=no accepts them.
TEST_F(ConfigurationsTest, AFileThatOthersMayWriteOrThatExposesTheTokenIsRefused) {
    const std::string token = std::string("{\"security_token\": \"") + kSecret + "\", \"enable_pretty_print\": true}";
    const std::string plain = "{\"enable_pretty_print\": true}";
    // Without a token the write bits for group and others decide: 0644 has neither and passes,
    // 0620 has the group's and is refused. With a token the read bits count as well, so 0640 fails
    // by the group's and 0604 by the others'. The content member is a reference, so token and
    // plain must outlive the table.
    const struct {
        const char* name;
        const std::string& content;
        mode_t mode;
        bool strict;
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
        // Set for this row alone and unset right after the reload, before the checks, so the
        // following rows run under the normal rules.
        if (!c.strict) ::setenv(ZU_CONFIG_STRICT_MODES, "no", 1);
        const std::string path = dir.file("config.json");
        zu_test::writeFile(path, c.content);
        ::chmod(path.c_str(), c.mode);
        ::setenv("ZU_CONFIG", path.c_str(), 1);
        const Refusal refusal = reloadAndTell();
        ::unsetenv(ZU_CONFIG_STRICT_MODES);
        // The default is false and both contents say true, so this value tells whether the file
        // was used.
        bool pretty = false;
        config()->getBool(L"enable_pretty_print", pretty);
        EXPECT_EQ(refusal.err, "");
        if (c.fault == nullptr) {
            EXPECT_EQ(refusal.code, 0);
            EXPECT_TRUE(pretty);
            continue;
        }
        EXPECT_EQ(refusal.code, ZU_CONFIG_E_UNSAFE);
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the fault begins with this text.
        EXPECT_EQ(refusal.fault.rfind("is not safe: ", 0), 0u) << refusal.fault;
        EXPECT_NE(refusal.fault.find(c.fault), std::string::npos) << refusal.fault;
        EXPECT_EQ(refusal.fault.find("hunter2"), std::string::npos) << refusal.fault;
        EXPECT_FALSE(pretty);
    }
}

TEST_F(ConfigurationsTest, AFileOfAnotherUserIsRefused) {
    // As root, the two accepted owners are one and the same, uid 0, and 65534 is foreign to both.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const std::string path = dir.file("config.json");
    zu_test::writeFile(path, "{\"enable_pretty_print\": true}");
    // Without this change of owner the file would be root's and be accepted, so the test stops
    // here if it fails.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ::setenv("ZU_CONFIG", path.c_str(), 1);
    const Refusal refusal = reloadAndTell();
    EXPECT_EQ(refusal.code, ZU_CONFIG_E_UNSAFE);
    EXPECT_EQ(refusal.fault, "is not safe: it belongs to uid 65534, neither root nor this process's user");
}

// The way to the file, checked as ssh checks a key's: every directory from "/" belongs to
// root or this user and is not writable by its group or others unless sticky, and a link
// on the way belongs to root or this user and leads to directories that pass alike. The
// test directory lies in the temporary directory (sticky, as /tmp is), below "/".
TEST_F(ConfigurationsTest, TheDirectoriesAndLinksOnTheWayAreChecked) {
    namespace fs = std::filesystem;
    const bool root = ::geteuid() == 0;
    const std::string plain = "{\"enable_pretty_print\": true}";
    struct Case {
        const char* name;
        bool needsRoot;  // gives a directory or link to another user
        // Builds what the case needs below the test directory; gives the path to name.
        std::function<std::string(const std::string&)> make;
        const char* fault;  // after "is not safe: the ", with {dir} for the test directory
    };
    // The file gets mode 0644 and holds no token, so it passes by itself and a refusal can come
    // only from the way to it. The chmod sets the last directory's mode exactly, whatever the
    // umask; parents made on the way keep the mode they were created with.
    const auto fileIn = [&](const std::string& directory, mode_t mode) {
        fs::create_directories(directory);
        ::chmod(directory.c_str(), mode);
        zu_test::writeFile(directory + "/config.json", plain);
        ::chmod((directory + "/config.json").c_str(), 0644);
        return directory + "/config.json";
    };
    // The functions run later, one at a time, in the loop below. They refer to locals of this
    // test, so the table must not outlive it. A sticky directory passes although all may write to
    // it, because users cannot remove or rename each other's files there.
    const Case cases[] = {
        {"a directory of its own", false, [&](const std::string& d) { return fileIn(d + "/own", 0755); }, nullptr},
        {"a sticky directory open to all", false, [&](const std::string& d) { return fileIn(d + "/sticky", 01777); },
         nullptr},
        {"a directory open to all", false, [&](const std::string& d) { return fileIn(d + "/open", 0777); },
         "directory {dir}/open may be written by its group or others (mode 0777)"},
        {"a directory open to its group", false, [&](const std::string& d) { return fileIn(d + "/group", 0775); },
         "directory {dir}/group may be written by its group or others (mode 0775)"},
        {"a directory above open to all", false,
         [&](const std::string& d) {
             // The lower directory has mode 0755 and passes, so the fault has to name the upper
             // one: checking just the directory that holds the file would miss it.
             const std::string path = fileIn(d + "/above/below", 0755);
             ::chmod((d + "/above").c_str(), 0777);
             return path;
         },
         "directory {dir}/above may be written by its group or others (mode 0777)"},
        {"a directory of another user", true,
         [&](const std::string& d) {
             // Only the directory changes its owner. The file in it stays root's, so the fault
             // must name the directory and not the file.
             const std::string path = fileIn(d + "/theirs", 0755);
             EXPECT_EQ(::chown((d + "/theirs").c_str(), 65534, 65534), 0);
             return path;
         },
         "directory {dir}/theirs belongs to uid 65534, neither root nor this process's user"},
        {"a link to a file of a trusted directory", false,
         [&](const std::string& d) {
             fileIn(d + "/real", 0755);
             fs::create_symlink(d + "/real/config.json", d + "/link.json");
             return d + "/link.json";
         },
         nullptr},
        {"a relative link in a linked directory, and \"..\"", false,
         [&](const std::string& d) {
             // The path resolves step by step: alias leads to real, sub is entered, ".." goes back
             // to real, and config.json is found there.
             fileIn(d + "/real", 0755);
             // The target "real" is relative to the directory that holds the link, not to the
             // working directory of the process.
             fs::create_directory_symlink("real", d + "/alias");
             fs::create_directory(d + "/real/sub");
             return d + "/alias/sub/../config.json";
         },
         nullptr},
        {"a link to a file of a directory open to all", false,
         [&](const std::string& d) {
             // The link itself lies in a directory that passes. The expected fault names the
             // directory of its target, so the way must be checked again after following a link.
             fileIn(d + "/open", 0777);
             fs::create_symlink(d + "/open/config.json", d + "/link.json");
             return d + "/link.json";
         },
         "directory {dir}/open may be written by its group or others (mode 0777)"},
        {"a directory link of another user", true,
         [&](const std::string& d) {
             fileIn(d + "/real", 0755);
             fs::create_directory_symlink(d + "/real", d + "/alias");
             // lchown changes the link itself. chown would follow it and give away the directory
             // real, leaving the link with root, and the fault would then name the wrong thing.
             EXPECT_EQ(::lchown((d + "/alias").c_str(), 65534, 65534), 0);
             return d + "/alias/config.json";
         },
         "link {dir}/alias belongs to uid 65534, neither root nor this process's user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves out just this row; GTEST_SKIP would end the whole test and lose the rows after
        // it.
        if (c.needsRoot && !root) {
            std::cout << "skipped without root: " << c.name << "\n";
            continue;
        }
        // A new directory for each row, because rows reuse names such as real, alias and
        // link.json, and creating a link fails where the name is taken.
        zu_test::TempDir caseDir;
        ASSERT_TRUE(caseDir.valid());
        const std::string base = caseDir.file("case");
        fs::create_directory(base);
        ::setenv("ZU_CONFIG", c.make(base).c_str(), 1);
        const Refusal refusal = reloadAndTell();
        bool pretty = false;
        config()->getBool(L"enable_pretty_print", pretty);
        EXPECT_EQ(refusal.err, "");
        if (c.fault == nullptr) {
            EXPECT_EQ(refusal.code, 0) << refusal.fault;
            EXPECT_TRUE(pretty);
        } else {
            EXPECT_EQ(refusal.code, ZU_CONFIG_E_UNSAFE);
            std::string fault = c.fault;
            // The 5 is the length of "{dir}". Each refused row must contain that marker: without
            // it find() gives npos and replace() throws.
            fault.replace(fault.find("{dir}"), 5, base);
            EXPECT_EQ(refusal.fault, "is not safe: the " + fault);
            EXPECT_FALSE(pretty);
            // The escape hatch takes it.
            ::setenv(ZU_CONFIG_STRICT_MODES, "no", 1);
            EXPECT_EQ(config()->reload(), 0);
            ::unsetenv(ZU_CONFIG_STRICT_MODES);
        }
    }
}

// A pipe from the shell (/dev/stdin, /dev/fd/N) is one of this process's descriptors:
// only the kernel can follow its link, and it is read.
TEST_F(ConfigurationsTest, APipeOfThisProcessIsRead) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const std::string text = "{\"enable_pretty_print\": true}";
    // The text is small enough to fit in the pipe's buffer, so this write does not wait for a
    // reader. The write end is then closed, as a reader sees the end of the data only when no
    // writer is left, and this process would otherwise wait for itself.
    ASSERT_EQ(::write(pipeEnds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(pipeEnds[1]);
    ::setenv("ZU_CONFIG", ("/dev/fd/" + std::to_string(pipeEnds[0])).c_str(), 1);
    // The read end must stay open until this returns, because the path in ZU_CONFIG names that
    // very descriptor.
    const Refusal refusal = reloadAndTell();
    ::close(pipeEnds[0]);
    EXPECT_EQ(refusal.code, 0) << refusal.fault;
    bool pretty = false;
    config()->getBool(L"enable_pretty_print", pretty);
    EXPECT_TRUE(pretty);
}

// Files that never end or never start: each is answered at once, within a bounded read.
TEST_F(ConfigurationsTest, DevZeroAndAFifoAreReadWithinBounds) {
    ::setenv(ZU_CONFIG_STRICT_MODES, "no", 1);  // /dev/zero may be written by anyone
    ::setenv("ZU_CONFIG", "/dev/zero", 1);
    Refusal refusal = reloadAndTell();
    EXPECT_EQ(refusal.code, ZU_CONFIG_E_UNREADABLE);
    // The bound is 1024 * 1024 bytes. A source that never ends is given up as too large and
    // reported as unreadable, not handed to the parser.
    EXPECT_EQ(refusal.fault, "cannot be read: it is larger than 1048576 bytes");
    ::unsetenv(ZU_CONFIG_STRICT_MODES);
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // reader that waited would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("ZU_CONFIG", fifo.c_str(), 1);
    refusal = reloadAndTell();
    EXPECT_EQ(refusal.code, ZU_JSON_E_SYNTAX);  // no writer: empty, no JSON
    EXPECT_EQ(compact(config()->getConfigJson(0)), kDefaultsText);
}

TEST_F(ConfigurationsTest, GetBoolChangesTheValueOnlyForABooleanSetting) {
    config()->setValue(L"flag", ZuJson(true));
    config()->setValue(L"text", ZuJson(L"true"));
    struct Case {
        const wchar_t* key;
        bool preset;
        bool expected;
        bool ok;
    };
    // The absent key appears with both presets, so a getBool() that wrote a fixed value on failure
    // would fail one of the two rows. The text row holds the string "true", which must not be
    // converted to a boolean.
    const Case cases[] = {
        {L"flag", false, true, true},
        {L"absent", false, false, false},
        {L"absent", true, true, false},
        {L"text", false, false, false},
    };
    for (const Case& c : cases) {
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
    EXPECT_EQ(config()->setValue(L"api_log", ZuJson()), 0);
    EXPECT_FALSE(config()->getConfigJson(0).contains(L"api_log"));
    // getValue() gives a null value for a key that is absent, so contains() above is what shows
    // that the entry is gone.
    EXPECT_TRUE(config()->getValue(L"api_log").isType(JSON_NULL_TYPE));
    EXPECT_LT(config()->setValue(nullptr, ZuJson(1)), 0);

    // A copy handed out earlier is not changed by later settings.
    config()->setValue(L"enable_pretty_print", ZuJson(true));
    const ZuJson before = config()->getConfigJson(0);
    config()->setValue(L"enable_pretty_print", ZuJson(false));
    EXPECT_EQ(before.get(L"enable_pretty_print"), ZuJson(true));

    // Changes one default and adds one key without a default, to show that reload() undoes both
    // kinds of change.
    config()->setValue(L"enable_pretty_print", ZuJson(true));
    config()->setValue(L"security_token", ZuJson(L"abc"));
    EXPECT_EQ(config()->reload(), 0);
    EXPECT_EQ(compact(config()->getConfigJson(0)), kDefaultsText);
    // The token has to be asked for by name, since getConfigJson() would not show it even if it
    // had survived the reload.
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
        // The pretty text comes from the library itself, so that round checks which form the
        // setting selects, not the layout. The compact text is written out in full.
        const std::wstring expected = pretty ? document.toPrettyString() : L"{\"a\":1,\"b\":\"caf\u00e9\"}";
        EXPECT_EQ(std::wstring(buffer), expected);
        // Shows that the buffer came from new[], which makes the delete[] below the matching
        // release; the caller owns it. A further array allocation before this check would replace
        // the record.
        EXPECT_EQ(zu_test::arrayTracking().lastAllocated, buffer);
        // The size includes the closing null character: the compact text has 18 characters, so 19
        // * sizeof(wchar_t), or 76 bytes where wchar_t has 4.
        EXPECT_EQ(zu_test::arrayTracking().lastSize, (expected.size() + 1) * sizeof(wchar_t));
        delete[] buffer;
    }
    EXPECT_LT(config()->toBuffer(document, nullptr, 0), 0);
}

// The object reads ZU_CONFIG at first use: run in processes of their own.
struct ProbeRun {
    // Holds what std::system() returns, a wait status and not a plain exit code; 0 means a normal
    // exit with code 0.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the probe through the shell with ZU_CONFIG set for that command alone, so this process's
// environment stays as it is. The paths stand in single quotes and so must not contain one. The
// two ZU_TEST_ macros must be string literals, because they are joined to their neighbours at
// compile time.
ProbeRun runProbe(const zu_test::TempDir& dir, const std::string& configPath) {
    const std::string out = dir.file("probe.out");
    const std::string err = dir.file("probe.err");
    // In a cross build the probe runs under the emulator that runs this test.
    const std::string command = "ZU_CONFIG='" + configPath + "' " ZU_TEST_EMULATOR
                                " '" ZU_TEST_BIN_DIR "/zu_config_probe' >'" + out + "' 2>'" +
                                err + "'";
    ProbeRun run;
    run.status = std::system(command.c_str());
    // std::system() returns after the command has ended, so both output files are complete by now.
    run.out = zu_test::readFile(out);
    run.err = zu_test::readFile(err);
    return run;
}

TEST(ConfigurationsFirstUse, ReadsTheFileNamedByTheEnvironment) {
    zu_test::TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("config.json");
    zu_test::writeFile(path, "{\"system_root\": \"/srv/root\", \"security_token\": \"x\"}");
    ::chmod(path.c_str(), 0600);
    const ProbeRun run = runProbe(dir, path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The file's own keys come first and the missing default is added after them, the reverse of
    // the order in kDefaultsText. The token is left out of the line.
    EXPECT_EQ(run.out, "{\"system_root\":\"/srv/root\",\"enable_pretty_print\":false}\n");
}

// The library prints nothing itself: the probe prints the fault it is told.
TEST(ConfigurationsFirstUse, AnUnparsableFileLeavesTheDefaultsAndItsFaultToTheHost) {
    zu_test::TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("config.json");
    // The token's string is closed but the object is not, which makes this a syntax error.
    zu_test::writeFile(path, std::string("{\"security_token\": \"") + kSecret + "\"");
    const ProbeRun run = runProbe(dir, path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The probe exits with 0 even after a fault, so this text is what tells the two outcomes
    // apart. Being an exact comparison, it also shows that the token is not printed.
    EXPECT_EQ(run.out, std::string(kDefaultsText) + "\nfault -101: is not valid UTF-8 JSON (code -101)\n");
}

}  // namespace
