// The UTF-8 converter and the report file writer.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "module_test_support.h"
#include "zu_col_diagnose.h"
#include "zu_utf8.h"

namespace {

using zutest::ExpectedRecord;
using zutest::parse;
using zutest::readBytes;
using zutest::ScopedSetting;
using zutest::TempDir;

// Checks two functions in turn: convertToUtf8, which turns wide text into UTF-8 or refuses it
// whole, and writeReportFile, which puts a JSON report into a file. The converter tests run tables
// of good and broken text, then sweep characters across the places where its vectors, blocks and
// chunks meet. The writer tests share a fixture with a temporary directory, a setting and a
// report, and compare the return code, the trail of error records and the bytes or names left on
// disk. Since the fixture builds its expected bytes with convertToUtf8, a fault in the converter
// can show up in the writer tests too. The write failure is provoked in a forked child, which
// reports back through its exit status.
const std::wstring kFile = L"zu_col_diagnose.cpp";

// Builds text one wide character per value, so a test can hold units that a literal may not spell,
// such as half a surrogate pair or a value above U+10FFFF. It relies on a 32-bit wchar_t: 0x1F600
// has to fit in one unit, and 0xFFFFFFFF becomes a negative one where the type is signed.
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
    // Expected bytes can be worked out by hand. 0xE9 gives 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 |
    // (0xE9 & 0x3F) = 0xA9. The pair 0xD83D, 0xDE00 stands for 0x10000 + 0x3D * 0x400 + 0x200 =
    // 0x1F600, so it must give the same four bytes as the single unit. The NUL row passes its
    // length, 3, because a plain literal would end at the NUL.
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
        // Starting from a non-empty string shows that success replaces the output instead of
        // appending to it; the empty text must leave it empty.
        std::string bytes = "preset";
        EXPECT_TRUE(convertToUtf8(c.text, bytes));
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(Utf8Converter, RefusesBrokenTextAndLeavesTheOutput) {
    // One bad unit refuses the whole text, wherever it stands. In the row with two high surrogates
    // the second does form a valid pair with 0xDE00, yet the first, left alone, is enough to fail.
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
    // Lengths one below, at and one above 16 and 32 make a run end just short of a block, fill it,
    // or spill one character over. With run 17, for example, the last position, 16, is the first
    // unit after a full block.
    for (std::size_t run : {15u, 16u, 17u, 31u, 32u, 33u}) {
        for (std::size_t at : {std::size_t(0), run / 2, run - 1}) {
            SCOPED_TRACE("run " + std::to_string(run) + ", at " + std::to_string(at));
            std::wstring text(run, L'a');
            std::string expected(run, 'a');
            text[at] = wchar_t(0xE9);
            // Everything before the character is ASCII, so its byte index equals its unit index;
            // the expected text grows to run + 1 bytes.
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

// The converter takes vectors of four units, blocks of sixteen and chunks of 4096, and
// keeps a surrogate pair in one chunk: one character of each kind, good or broken, at every
// place in the first blocks and around the first chunk's end, among fillers that take the
// converter down each of its paths, converts as alone or breaks the whole text.
TEST(Utf8Converter, EveryCharacterAtEveryPlaceAcrossVectorsBlocksAndChunks) {
    struct Filler {
        const char* name;
        // Each filler is a single unit, even the four-byte one, so lengths and places count the
        // same units whichever filler is used.
        std::uint32_t unit;
        const char* bytes;
    };
    const Filler fillers[] = {
        {"ascii", 'a', "a"},
        {"two bytes", 0xE9, "\xC3\xA9"},
        {"three bytes", 0x4E2D, "\xE4\xB8\xAD"},
        {"four bytes", 0x1F600, "\xF0\x9F\x98\x80"},
    };
    struct Special {
        const char* name;
        // One or two units long; the code below takes the size from here and not from the number
        // of bytes.
        std::wstring text;
        const char* bytes;  // nullptr: the text does not convert
    };
    const Special specials[] = {
        {"two bytes", units({0xE9}), "\xC3\xA9"},
        {"three bytes", units({0xFFFF}), "\xEF\xBF\xBF"},
        {"last code point", units({0x10FFFF}), "\xF4\x8F\xBF\xBF"},
        {"surrogate pair", units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {"high surrogate alone", units({0xD83D}), nullptr},
        {"low surrogate alone", units({0xDE00}), nullptr},
        {"two high surrogates", units({0xDBFF, 0xDBFF}), nullptr},
        {"pair reversed", units({0xDC00, 0xD800}), nullptr},
        {"above U+10FFFF", units({0x110000}), nullptr},
        {"negative value", units({0x80000000u}), nullptr},
    };
    // Index of the first unit of the second chunk; the first chunk holds units 0 to 4095.
    constexpr std::size_t kChunkEnd = 4096;
    struct Place {
        std::size_t length;
        std::size_t at;
    };
    std::vector<Place> places;
    // The text ends just after the first chunk, or well after it.
    for (const std::size_t length : {kChunkEnd + 1, kChunkEnd + 24}) {
        // Forty places cover the first two blocks of sixteen and half of the third.
        for (std::size_t at = 0; at < 40; ++at) places.push_back({length, at});
        // Stopping at length - 2 leaves room for a special of two units. For length 4097 the last
        // place is 4095, where a pair takes units 4095 and 4096 and so lies across the chunk's
        // end.
        for (std::size_t at = kChunkEnd - 20; at <= length - 2; ++at) {
            places.push_back({length, at});
        }
    }
    for (const Filler& filler : fillers) {
        for (const Special& special : specials) {
            for (const auto [length, at] : places) {
                SCOPED_TRACE(std::string(filler.name) + " filler, " + special.name + " at " +
                             std::to_string(at) + " of " + std::to_string(length));
                std::wstring text(length, wchar_t(filler.unit));
                // Overwrites as many units as the special has, so the text keeps its length and
                // the special starts exactly at the chosen place.
                text.replace(at, special.text.size(), special.text);
                std::string bytes = "preset";
                const bool converted = convertToUtf8(text, bytes);
                if (special.bytes == nullptr) {
                    EXPECT_FALSE(converted);
                    EXPECT_EQ(bytes, "preset");
                    continue;
                }
                std::string expected;
                // Walks the fillers that are left, length - special.text.size() of them, and puts
                // the special in front of the one at its place.
                for (std::size_t i = 0; i < length - special.text.size(); ++i) {
                    if (i == at) expected += special.bytes;
                    expected += filler.bytes;
                }
                // A special that ends the text has no filler after it, so the loop never reaches
                // it. With length 4097 and a pair at 4095 there are 4095 fillers, and i stops at
                // 4094.
                if (at == length - special.text.size()) expected += special.bytes;
                EXPECT_TRUE(converted);
                EXPECT_EQ(bytes, expected);
            }
        }
    }
}

// ---- writer ----------------------------------------------------------------------------

class ReportFileTest : public ::testing::Test {
protected:
    // Records left on this thread by an earlier test would otherwise be counted by the exact trail
    // comparisons below.
    void SetUp() override { zutest::clearTrail(); }

    std::wstring pathOf(const std::string& name) const { return (dir / name).wstring(); }

    // The bytes the writer should produce while the pretty-print setting is off. A failed
    // conversion is reported here but does not stop the calling test.
    std::string compactText() const {
        std::string bytes;
        EXPECT_TRUE(convertToUtf8(report.toString(), bytes));
        return bytes;
    }

    TempDir dir;
    // Fixes the setting for the whole test, so that comparisons with compact text do not depend on
    // a value set elsewhere. A test that needs another value puts its own ScopedSetting over this
    // one.
    ScopedSetting compact{L"enable_pretty_print", ZuJson(false)};
    // The user name holds a character outside ASCII, so a writer that merely narrowed the wide
    // text would give different bytes.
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
        // The paths in the format rows are usable ones, so an empty directory shows that the
        // refusal came before any file was created.
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST_F(ReportFileTest, WritesCompactOrIndentedTextBySetting) {
    std::string compactBytes;
    std::string prettyBytes;
    ASSERT_TRUE(convertToUtf8(report.toString(), compactBytes));
    ASSERT_TRUE(convertToUtf8(report.toPrettyString(), prettyBytes));
    // Were the two forms equal, the rows below could not tell whether the setting had any effect.
    ASSERT_NE(compactBytes, prettyBytes);

    struct Case {
        const char* name;
        ZuJson setting;
        // A reference, so both byte strings must be filled before the table is used and must
        // outlive it.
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
        // The path is the same in every pass, so the second and third also replace a report that
        // is already there.
        const std::wstring path = pathOf("report.json");
        EXPECT_EQ(writeReportFile(path, L"json", report), 0);
        // Exactly the text: no byte-order mark, no trailing newline.
        EXPECT_EQ(readBytes(path), c.expected);
    }
    EXPECT_TRUE(zutest::trail().empty());
}

TEST_F(ReportFileTest, MissingDirectoryFailsToOpenNamingTheWidePath) {
    // The parent directory is never created. The accented letter lets the record show that the
    // path is kept as wide text, not as converted bytes.
    const std::wstring path = pathOf("missing") + L"/r\u00e9port.json";
    EXPECT_EQ(writeReportFile(path, L"json", report), -22);
    zutest::expectTrail({{45, kFile, L"-22", L"Failed to open " + path, -22}});
    EXPECT_TRUE(dir.entries().empty());
}

// A NUL inside the path would cut the file name short; the writer opens nothing.
TEST_F(ReportFileTest, PathHoldingANulIsNotOpened) {
    // The NUL is added by count because a literal would stop at it. Cut there, the name would be
    // report.json, a file that could be created; the empty directory rules that out. The record
    // still carries the whole path, tail included.
    const std::wstring path = pathOf("report.json") + std::wstring(1, L'\0') + L"-tail";
    EXPECT_EQ(writeReportFile(path, L"json", report), -22);
    zutest::expectTrail({{45, kFile, L"-22", L"Failed to open " + path, -22}});
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(ReportFileTest, ShortReportOverLongerFileLeavesExactlyTheNewBytes) {
    const std::wstring path = pathOf("report.json");
    zutest::writeBytes(path, std::string(4096, 'x'));
    EXPECT_EQ(writeReportFile(path, L"json", parse(L"{\"a\": 1}")), 0);
    // Seven bytes replace 4096; any x left behind would mean the old length had survived.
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
    // The text is converted before the file is opened, so a lone low surrogate in a value costs
    // the existing report nothing.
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
    // Joined to the directory as wide text, so it is the writer that turns the name into the bytes
    // found on disk.
    const std::wstring name = L"r\u00e9sum\u00e9-" + units({0x1F600}) + L".json";
    EXPECT_EQ(writeReportFile(dir.path().wstring() + L"/" + name, L"json", report), 0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"r\xC3\xA9sum\xC3\xA9-\xF0\x9F\x98\x80.json"});
}

// ---- how the replacement's outcome reaches the trail ----------------------------------
// (The replacement itself, its rights, failures, concurrent and killed writers, is tested
// in tests/common.)

// A new report is private whatever the umask: it holds the device identity and the user
// name.
TEST_F(ReportFileTest, NewReportFileIsPrivateWhateverTheUmask) {
    const std::filesystem::path file = dir / "report.json";
    // Mask 0 would expose a file created with wider rights, while 0277 would cut 0600 down to 0400
    // if the umask had the last word. The trace prints masks in decimal: 022 shows as 18 and 0277
    // as 191.
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        // Each pass needs a path without a file, since the rule under test is about new reports.
        std::filesystem::remove(file);
        const mode_t previousMask = umask(mask);
        EXPECT_EQ(writeReportFile(file.wstring(), L"json", report), 0);
        // The umask belongs to the whole process, so it is put back before an assertion can leave
        // the test.
        umask(previousMask);
        struct stat info {};
        ASSERT_EQ(lstat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(readBytes(file), compactText());
    }
    EXPECT_TRUE(zutest::trail().empty());
}

// A report that another user made first, open to all, in a sticky directory open to all
// (as /tmp is): root's report replaces it as root's own, private file; the other user can
// neither read it nor rewrite it (and so forge the next run's baseline).
TEST_F(ReportFileTest, AReportThatAnotherUserMadeFirstEndsTheWritersOwnAndPrivate) {
    if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
    constexpr uid_t kNobody = 65534;
    const std::filesystem::path shared = dir / "shared";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::filesystem::path file = shared / "report.json";
    zutest::writeBytes(file, "planted");
    ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);

    EXPECT_EQ(writeReportFile(file.wstring(), L"json", report), 0);
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(readBytes(file), compactText());
    EXPECT_TRUE(zutest::trail().empty());
}

// Whatever is not a regular file at the path gets -22 and the record of line 45, and
// nothing beside it or where it points is touched.
TEST_F(ReportFileTest, ATargetThatIsNotARegularFileFailsToOpen) {
    const std::filesystem::path victim = dir / "victim.txt";
    zutest::writeBytes(victim, "someone else's file");
    std::filesystem::create_directory(dir / "subdir");
    std::filesystem::create_symlink(victim, dir / "link");
    std::filesystem::create_symlink(dir / "absent.json", dir / "dangling");
    // Taken once the links and the directory exist. Comparing with it after each case also catches
    // absent.json being created through the dangling link, or a leftover temporary file.
    const std::vector<std::string> before = dir.entries();

    const std::vector<std::pair<const char*, std::filesystem::path>> cases = {
        {"link to another's file", dir / "link"},
        {"dangling link", dir / "dangling"},
        {"directory with a trailing slash", dir / "subdir/"},
        {"null device", "/dev/null"},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        zutest::clearTrail();
        EXPECT_EQ(writeReportFile(path.wstring(), L"json", report), -22);
        zutest::expectTrail({{45, kFile, L"-22", L"Failed to open " + path.wstring(), -22}});
        EXPECT_EQ(dir.entries(), before);
        EXPECT_EQ(readBytes(victim), "someone else's file");
    }
}

const std::wstring kWriteFailedMessage = L"Failed to write to write the output to file.";
// The child's verdict travels as an exit status, because an expectation that fails in the forked
// copy is not counted by the parent's test run.
constexpr int kChildWrongCode = 1;
constexpr int kChildWrongTrail = 2;

// Runs the writer in a child process whose files may grow to `limit` bytes. SIGXFSZ is
// ignored there, so a write beyond the limit fails (EFBIG) as on a full disk. Gives the
// child's exit status: 0 when the writer returned -1 with exactly the line-50 record.
int writeUnderSizeLimit(const std::filesystem::path& path, const ZuJson& report, rlim_t limit) {
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both lowered, which an ordinary process cannot undo; the child
        // takes the limit with it when it ends.
        const rlimit sizeLimit{limit, limit};
        setrlimit(RLIMIT_FSIZE, &sizeLimit);
        zutest::clearTrail();
        const std::int32_t rc = writeReportFile(path.wstring(), L"json", report);
        const std::vector<ZuTrailRecord> records = zutest::trail();
        const bool recorded = records.size() == 1 && records[0].line == 50 &&
                              records[0].file == kFile && records[0].code == L"-1" &&
                              records[0].message == kWriteFailedMessage &&
                              records[0].result == -1 && records[0].finished;
        // Ends the child here, without the exit handlers and stream flushing that belong to the
        // parent; returning would run the rest of the test twice. A wrong code is reported ahead
        // of a wrong trail.
        _exit(rc != -1 ? kChildWrongCode : !recorded ? kChildWrongTrail : 0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    // Death by a signal gives 128 plus its number, 137 for SIGKILL, so it cannot pass for success
    // or for either of the child's own codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A report that does not reach the file system whole gets -1 and the record of line 50;
// the existing file keeps its bytes, a new path gets no file.
TEST_F(ReportFileTest, FailedWriteGivesMinusOneAndKeepsTheTarget) {
    ZuJson large;
    // The report comes to 100008 bytes, far beyond the 4096 allowed below, so it cannot be written
    // whole.
    large.put(L"t", ZuJson(std::wstring(100000, L'x').c_str()));
    const std::filesystem::path file = dir / "report.json";
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing file" : "new path");
        std::filesystem::remove(file);
        if (existing) {
            zutest::writeBytes(file, "previous report");
        }
        EXPECT_EQ(writeUnderSizeLimit(file, large, 4096), 0)
            << kChildWrongCode << ": the code was not -1; " << kChildWrongTrail
            << ": the trail was not the line-50 record";
        // Comparing the full listing also shows that no partly written file stays beside the
        // target.
        EXPECT_EQ(dir.entries(), existing ? std::vector<std::string>{"report.json"} : std::vector<std::string>{});
        if (existing) {
            EXPECT_EQ(readBytes(file), "previous report");
        }
    }
}

// ---- bounds ----------------------------------------------------------------------------

TEST_F(ReportFileTest, AMillionCharacterPathKeepsABoundedRecord) {
    // A single name of a million characters is far beyond what common file systems accept, so the
    // open fails.
    const std::wstring path = dir.path().wstring() + L"/" + std::wstring(1000000, L'a');
    EXPECT_EQ(writeReportFile(path, L"json", report), -22);
    // The limit applies to the finished message, so the 15 characters of the opening words count
    // towards it and the path gets what remains.
    const std::wstring message = (L"Failed to open " + path).substr(0, ZU_TRAIL_MESSAGE_KEEP);
    zutest::expectTrail({{45, kFile, L"-22", message, -22}});
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
