// Text from elsewhere as zucollect shows it: the one rule (zcForTerminal) on a table of
// hostile texts, and the summary, the metrics labels and stderr of a run whose report and
// paths hold them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zucollect_run_fixture.h"
#include "zucollect_text.h"

namespace {

// ---------------------------------------------------------------------------------------
// The rule.

struct ShownCase {
    const char* name;
    std::string text;
    std::string shown;
};

void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

const ShownCase kShownCases[] = {
    {"plain", "ClamAV 1.0.2", "ClamAV 1.0.2"},
    {"letters_beyond_ascii", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"escape_sequence", "a\x1b[31mred", "a\\x1b[31mred"},
    {"line_breaks", "one\r\ntwo", "one\\x0d\\x0atwo"},
    {"nul_bel_del", std::string("a\0b\x07\x7f", 5), "a\\x00b\\x07\\x7f"},
    {"backslash", "C:\\x1b", "C:\\\\x1b"},
    {"c1_csi_and_next_line", "\xC2\x9B" "2J\xC2\x85", "\\u009b2J\\u0085"},
    {"c1_bounds", "\xC2\x80\xC2\x9F\xC2\xA0", "\\u0080\\u009f\xC2\xA0"},
    {"right_to_left_override", "evil\xE2\x80\xAEgpj.exe", "evil\\u202egpj.exe"},
    {"embeddings_and_pop", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202a\\u202b\\u202c\\u202d"},
    {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
    {"marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200e\\u200f\\u061c"},
    {"neighbours_of_the_controls", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xD8\x9B", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xD8\x9B"},
    {"stray_bytes", "\xFF\x9B" "x\x80", "\\xff\\x9bx\\x80"},
    {"cut_sequence", "a\xE2\x80", "a\\xe2\\x80"},
    {"overlong_escape", "\xC0\x9B", "\\xc0\\x9b"},
    {"surrogate_bytes", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
};

class ZucollectShownTextTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ZucollectShownTextTest, ControlsOverridesAndStrayBytesAreEscaped) {
    EXPECT_EQ(zcForTerminal(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectShownTextTest, ::testing::ValuesIn(kShownCases), CaseName());

// A long text is cut after kZcShownCharacters characters, never inside one, and says how
// many were left out.
TEST(ZucollectShownText, ALongTextIsCutWithAMarker) {
    const std::size_t n = kZcShownCharacters;
    const std::string e = "\xC3\xA9";
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"exactly the length", std::string(n, 'a'), std::string(n, 'a')},
        {"one more", std::string(n + 1, 'a'), std::string(n, 'a') + "...[1 more characters]"},
        {"counted in characters", std::string(n - 1, 'a') + e + e + e,
         std::string(n - 1, 'a') + e + "...[2 more characters]"},
        {"escapes count as the character", std::string(n, '\x1b') + "zz",
         [&] {
             std::string escaped;
             for (std::size_t i = 0; i < n; ++i) escaped += "\\x1b";
             return escaped + "...[2 more characters]";
         }()},
        {"a megabyte", std::string(1u << 20, 'v'), std::string(n, 'v') + "...[1044480 more characters]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zcForTerminal(c.text), c.shown);
    }
}

// ---------------------------------------------------------------------------------------
// Through zucollect.

// Whether UTF-8 `text` holds a character that acts on a terminal or on the order of what
// follows: a C0 control other than the line feed, DEL, a C1 control, a bidirectional
// control, or a byte that is not well-formed UTF-8.
bool holdsActiveCharacter(const std::string& text) {
    std::wstring wide;
    if (!zcUtf8ToWide(text, wide)) return true;
    for (const wchar_t c : wide) {
        const auto v = static_cast<std::uint32_t>(c);
        if ((v < 0x20 && v != '\n') || (v >= 0x7F && v <= 0x9F) || v == 0x061C || v == 0x200E || v == 0x200F ||
            (v >= 0x202A && v <= 0x202E) || (v >= 0x2066 && v <= 0x2069)) {
            return true;
        }
    }
    return false;
}

// The ClamAV script with `name` as the product's name and `version` as its version, both
// JSON string contents.
std::string hostileScript(const std::string& name, const std::string& version) {
    std::string script = replaceAll(clamavScript(false), R"("sig_name": "ClamAV")", "\"sig_name\": \"" + name + "\"");
    return replaceAll(script, R"("version": "1.0")", "\"version\": \"" + version + "\"");
}

// A product's name and version (as JSON string contents) that would drive a terminal, break
// lines and reorder what follows them, and how they are shown.
constexpr const char* kHostileName = R"(Clam\u001b[31m\u009b2J\u0085\u202e\u2066\u200f\r\n\u0007)";
constexpr const char* kHostileNameShown = R"(Clam\x1b[31m\u009b2J\u0085\u202e\u2066\u200f\x0d\x0a\x07)";
constexpr const char* kHostileVersion = R"(1\u0000\u001b]0;title\u0007\u061c\u2069\u0009)";
constexpr const char* kHostileVersionShown = R"(1\x00\x1b]0;title\x07\u061c\u2069\x09)";

TEST_F(ZucollectTest, HostileTextsOfTheReportAreShownEscapedInTheSummaryAndTheLabels) {
    const std::string config = configWith(hostileScript(kHostileName, kHostileVersion));
    const ChildRun summary = runZucollect({"--summary"}, config, dir);
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_FALSE(holdsActiveCharacter(summary.out)) << summary.out;
    // The name in the product's row and in its finding, the version in its row.
    EXPECT_TRUE(holdsLine(summary.out, std::string("CRITICAL  ") + kHostileNameShown + ": protection off"))
        << summary.out;
    EXPECT_NE(summary.out.find(std::string(kHostileNameShown) + "  " + kHostileVersionShown), std::string::npos)
        << summary.out;

    const ChildRun metrics = runZucollect({"--metrics"}, config, dir);
    ASSERT_EQ(metrics.status, 0) << metrics.err;
    EXPECT_FALSE(holdsActiveCharacter(metrics.out)) << metrics.out;
    // The shown text, with its backslashes escaped as the text format wants.
    EXPECT_NE(metrics.out.find("version=\"" + replaceAll(kHostileVersionShown, "\\", "\\\\") + "\""),
              std::string::npos)
        << metrics.out;
}

// A version of a megabyte stays a few kilobytes in the summary and in its label.
TEST_F(ZucollectTest, AMegabyteVersionIsCutInTheSummaryAndTheLabel) {
    const std::string config = configWith(hostileScript("ClamAV", std::string(1u << 20, 'v')));
    const std::string cut = std::string(kZcShownCharacters, 'v') + "...[1044480 more characters]";
    for (const char* view : {"--summary", "--metrics"}) {
        SCOPED_TRACE(view);
        const ChildRun run = runZucollect({view}, config, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_LT(run.out.size(), 4 * kZcShownCharacters) << run.out.size();
        EXPECT_NE(run.out.find(cut), std::string::npos);
    }
}

// A path from the command line in an error line on stderr.
TEST_F(ZucollectTest, AHostilePathIsShownEscapedOnStderr) {
    const std::string path = "/nonexistent/a\xE2\x80\xAE\xC2\x9B\x1b[2Jb";
    const ChildRun run = runZucollect({"--no-detection", "--output", path}, configWith(clamavScript(false)), dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(holdsActiveCharacter(run.err)) << run.err;
    EXPECT_NE(run.err.find("/nonexistent/a\\u202e\\u009b\\x1b[2Jb"), std::string::npos) << run.err;
}

}  // namespace
