// The UTF-8 converter and the report file writer.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "module_test_support.h"
#include "zu_col_diagnose.h"

namespace {

using zutest::ExpectedRecord;
using zutest::parse;
using zutest::readBytes;
using zutest::ScopedSetting;
using zutest::TempDir;

const std::wstring kFile = L"zu_col_diagnose.cpp";

std::wstring units(std::initializer_list<std::uint32_t> values) {
    std::wstring text;
    for (const std::uint32_t value : values) {
        text.push_back(static_cast<wchar_t>(value));
    }
    return text;
}

// ---- converter -------------------------------------------------------------------------

struct ConversionCase {
    const char* name;
    std::wstring text;
    std::string bytes;
};

TEST(Utf8Converter, ConvertsCodePointsAndSurrogatePairs) {
    const std::vector<ConversionCase> cases = {
        {"empty", L"", ""},
        {"ascii", L"abc{}\"", "abc{}\""},
        {"embedded NUL", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {"two bytes", units({0xE9}), "\xC3\xA9"},
        {"three bytes", units({0x20AC}), "\xE2\x82\xAC"},
        {"last before surrogates", units({0xD7FF}), "\xED\x9F\xBF"},
        {"first after surrogates", units({0xE000}), "\xEE\x80\x80"},
        {"one wide character", units({0x1F600}), "\xF0\x9F\x98\x80"},
        {"surrogate pair", units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {"last code point", units({0x10FFFF}), "\xF4\x8F\xBF\xBF"},
        {"last pair", units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        {"mixed", units({'x', 0xD83D, 0xDE00, 0xE9, 'y'}), "x\xF0\x9F\x98\x80\xC3\xA9y"},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "preset";
        EXPECT_TRUE(convertToUtf8(c.text, bytes));
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(Utf8Converter, RefusesBrokenTextAndLeavesTheOutput) {
    const std::vector<std::pair<const char*, std::wstring>> cases = {
        {"high surrogate at the end", units({'a', 0xD83D})},
        {"high surrogate before a letter", units({0xD83D, 'a'})},
        {"two high surrogates", units({0xD83D, 0xD83D, 0xDE00})},
        {"low surrogate alone", units({'a', 0xDE00, 'b'})},
        {"pair in the wrong order", units({0xDE00, 0xD83D})},
        {"above U+10FFFF", units({0x110000})},
        {"negative value", units({0xFFFFFFFFu})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::string bytes = "preset";
        EXPECT_FALSE(convertToUtf8(c.second, bytes));
        EXPECT_EQ(bytes, "preset");
    }
}

// Runs of ASCII are converted in blocks: a character that is not ASCII, or a broken one,
// just before, inside or just after a block is still seen.
TEST(Utf8Converter, AsciiRunsOfEveryLengthAroundOtherCharacters) {
    for (std::size_t run : {15u, 16u, 17u, 31u, 32u, 33u}) {
        for (std::size_t at : {std::size_t(0), run / 2, run - 1}) {
            SCOPED_TRACE("run " + std::to_string(run) + ", at " + std::to_string(at));
            std::wstring text(run, L'a');
            std::string expected(run, 'a');
            text[at] = wchar_t(0xE9);
            expected.replace(at, 1, "\xC3\xA9");
            std::string bytes;
            EXPECT_TRUE(convertToUtf8(text, bytes));
            EXPECT_EQ(bytes, expected);
            text[at] = wchar_t(0xDE00);  // a low surrogate alone
            bytes = "preset";
            EXPECT_FALSE(convertToUtf8(text, bytes));
            EXPECT_EQ(bytes, "preset");
        }
    }
}

// ---- writer ----------------------------------------------------------------------------

class ReportFileTest : public ::testing::Test {
protected:
    void SetUp() override { zutest::clearTrail(); }

    std::wstring pathOf(const std::string& name) const { return (dir / name).wstring(); }

    TempDir dir;
    ScopedSetting compact{L"enable_pretty_print", ZuJson(false)};
    const ZuJson report = parse(
        LR"({"config": {"a": 1}, "system_info": {"username": "r\u00f6ot", "os": {"name": "Linux"}}})");
};

TEST_F(ReportFileTest, RefusesEmptyPathThenFormatWithoutTouchingFiles) {
    struct Case {
        const char* name;
        std::wstring path;
        std::wstring format;
        std::int32_t line;
        std::wstring message;
    };
    const std::vector<Case> cases = {
        {"empty path and bad format", L"", L"xml", 22, L"Output file path is not a valid"},
        {"empty path", L"", L"json", 22, L"Output file path is not a valid"},
        {"upper case format", pathOf("r.json"), L"JSON", 29, L"Unsupported output format"},
        {"trailing blank", pathOf("r.json"), L"json ", 29, L"Unsupported output format"},
        {"empty format", pathOf("r.json"), L"", 29, L"Unsupported output format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::clearTrail();
        EXPECT_EQ(writeReportFile(c.path, c.format, report), -20);
        zutest::expectTrail({{c.line, kFile, L"-20", c.message, -20}});
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST_F(ReportFileTest, WritesCompactOrIndentedTextBySetting) {
    std::string compactBytes;
    std::string prettyBytes;
    ASSERT_TRUE(convertToUtf8(report.toString(), compactBytes));
    ASSERT_TRUE(convertToUtf8(report.toPrettyString(), prettyBytes));
    ASSERT_NE(compactBytes, prettyBytes);

    struct Case {
        const char* name;
        ZuJson setting;
        const std::string& expected;
    };
    const std::vector<Case> cases = {
        {"setting absent", ZuJson(), compactBytes},
        {"setting false", ZuJson(false), compactBytes},
        {"setting true", ZuJson(true), prettyBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSetting pretty(L"enable_pretty_print", c.setting);
        const std::wstring path = pathOf("report.json");
        EXPECT_EQ(writeReportFile(path, L"json", report), 0);
        // Exactly the text: no byte-order mark, no trailing newline.
        EXPECT_EQ(readBytes(path), c.expected);
    }
    EXPECT_TRUE(zutest::trail().empty());
}

TEST_F(ReportFileTest, MissingDirectoryFailsToOpenNamingTheWidePath) {
    const std::wstring path = pathOf("missing") + L"/r\u00e9port.json";
    EXPECT_EQ(writeReportFile(path, L"json", report), -22);
    zutest::expectTrail({{45, kFile, L"-22", L"Failed to open " + path, -22}});
    EXPECT_TRUE(dir.entries().empty());
}

// A NUL inside the path would cut the file name short; the writer opens nothing.
TEST_F(ReportFileTest, PathHoldingANulIsNotOpened) {
    const std::wstring path = pathOf("report.json") + std::wstring(1, L'\0') + L"-tail";
    EXPECT_EQ(writeReportFile(path, L"json", report), -22);
    zutest::expectTrail({{45, kFile, L"-22", L"Failed to open " + path, -22}});
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(ReportFileTest, ShortReportOverLongerFileLeavesExactlyTheNewBytes) {
    const std::wstring path = pathOf("report.json");
    zutest::writeBytes(path, std::string(4096, 'x'));
    EXPECT_EQ(writeReportFile(path, L"json", parse(L"{\"a\": 1}")), 0);
    EXPECT_EQ(readBytes(path), "{\"a\":1}");
}

TEST_F(ReportFileTest, AnyFormOfU1F600BecomesTheSameFourBytes) {
    for (const std::wstring& smiley : {units({0x1F600}), units({0xD83D, 0xDE00})}) {
        ZuJson smileyReport;
        smileyReport.put(L"t", ZuJson(smiley.c_str()));
        const std::wstring path = pathOf("smiley.json");
        EXPECT_EQ(writeReportFile(path, L"json", smileyReport), 0);
        EXPECT_EQ(readBytes(path), "{\"t\":\"\xF0\x9F\x98\x80\"}");
    }
}

TEST_F(ReportFileTest, UnconvertibleTextOrPathFailsBeforeAnyFileIsTouched) {
    const std::wstring existing = pathOf("existing.json");
    zutest::writeBytes(existing, "previous content");

    ZuJson brokenReport;
    brokenReport.put(L"t", ZuJson(units({'a', 0xDE00}).c_str()));
    EXPECT_EQ(writeReportFile(existing, L"json", brokenReport), -23);
    zutest::expectTrail(
        {{37, kFile, L"-23", L"Failed to convert the report text to UTF-8", -23}});
    EXPECT_EQ(readBytes(existing), "previous content");

    zutest::clearTrail();
    const std::wstring brokenPath = pathOf("r") + units({0xD83D}) + L".json";
    EXPECT_EQ(writeReportFile(brokenPath, L"json", report), -23);
    zutest::expectTrail(
        {{39, kFile, L"-23", L"Failed to convert the output file path to UTF-8", -23}});
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"existing.json"});
}

TEST_F(ReportFileTest, NonAsciiPathNamesTheFileByItsUtf8Bytes) {
    const std::wstring name = L"r\u00e9sum\u00e9-" + units({0x1F600}) + L".json";
    EXPECT_EQ(writeReportFile(dir.path().wstring() + L"/" + name, L"json", report), 0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"r\xC3\xA9sum\xC3\xA9-\xF0\x9F\x98\x80.json"});
}

TEST_F(ReportFileTest, NewFileIsPrivateAndExistingFileKeepsItsRights) {
    const mode_t previousMask = umask(022);
    const std::wstring fresh = pathOf("fresh.json");
    const std::wstring existing = pathOf("existing.json");
    zutest::writeBytes(existing, "old");
    ASSERT_EQ(chmod((dir / "existing.json").c_str(), 0640), 0);

    EXPECT_EQ(writeReportFile(fresh, L"json", report), 0);
    EXPECT_EQ(writeReportFile(existing, L"json", report), 0);
    umask(previousMask);

    struct stat info {};
    ASSERT_EQ(stat((dir / "fresh.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((dir / "existing.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readBytes(existing), readBytes(fresh));
}

TEST_F(ReportFileTest, FailedWriteIsRecorded) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    // Larger than the stream's buffer, so that the insertion itself reaches the device.
    ZuJson large;
    large.put(L"t", ZuJson(std::wstring(1 << 20, L'x').c_str()));
    EXPECT_EQ(writeReportFile(L"/dev/full", L"json", large), -1);
    zutest::expectTrail({{50, kFile, L"-1", L"Failed to write to write the output to file.", -1}});
}

}  // namespace
