// zucollect's parts called directly: the command line turned into the request, the text
// conversions at its edges, and the ELF section reader on files built here byte by byte.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "zu/zu_json.h"
#include "zucollect_elf.h"
#include "zucollect_options.h"
#include "zucollect_request.h"
#include "zucollect_test_support.h"
#include "zucollect_text.h"

namespace {

// Runs the parser as main would, with the program name at index 0 so that the real arguments start
// at 1. The pointers borrow the strings of args and are good only as long as args is.
bool parse(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
    std::vector<const char*> argv = {"zucollect"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return parseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

// ---------------------------------------------------------------------------------------
// Command line to request.

struct InputCase {
    // One row of the table: the arguments to parse and the input object they must produce. The
    // name also marks the row in the test output.
    const char* name;
    std::vector<std::string> args;
    const char* input;  // the "input" object expected, as UTF-8 JSON
};

// GoogleTest finds this overload by the argument's type and prints the name when a case fails;
// without it the raw bytes of the structure would be shown. The other case structures below have
// one for the same reason.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

// A setting left at its default adds no field, so the two sections appear only when switched off.
// Repeated lists are appended in the order given: "100,1017" and then "5" make [100, 1017, 5]. The
// largest accepted id shown is 2147483647, the top of a signed 32-bit integer. An empty output
// file name is kept as an empty string and is not treated as if the option were absent.
const InputCase kInputCases[] = {
    {"defaults", {}, R"({"method": 60005})"},
    {"sections_off", {"--no-detection", "--no-system-info"},
     R"({"method": 60005, "collect_system_info": false, "run_detection": false})"},
    {"lists_in_order_and_added_up", {"--exclude", "100,1017", "--include=1003", "--exclude", "5"},
     R"({"method": 60005, "exclusion_list": [100, 1017, 5], "inclusion_list": [1003]})"},
    {"largest_id", {"--include", "2147483647"},
     R"({"method": 60005, "inclusion_list": [2147483647]})"},
    {"output_file", {"--output", "out/r.json", "--format", "json"},
     R"({"method": 60005, "output_file": "out/r.json", "output_file_format": "json"})"},
    {"output_file_utf8", {"--output=Übersicht €.json"},
     R"({"method": 60005, "output_file": "Übersicht €.json"})"},
    {"empty_output_file", {"--output", ""}, R"({"method": 60005, "output_file": ""})"},
    {"flags_outside_the_input", {"--pretty", "--trail", "--module", "/m.so", "--token", "t"},
     R"({"method": 60005})"},
};

class ZucollectInputTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(ZucollectInputTest, OptionsBecomeTheInput) {
    CliOptions options;
    std::string error;
    ASSERT_TRUE(parse(GetParam().args, options, error)) << error;
    // The whole objects are compared, so an option that belongs outside the input, such as --token
    // or --pretty, fails its case if it leaks a field into it.
    EXPECT_EQ(zcBuildInput(options), parseUtf8(GetParam().input));
}

// A TEST_P body runs only for the rows handed to it here; CaseName supplies the names of the
// single cases.
INSTANTIATE_TEST_SUITE_P(Cases, ZucollectInputTest, ::testing::ValuesIn(kInputCases), CaseName());

// One command line that must be refused, with the exact sentence expected as the reason.
struct BadArgsCase {
    const char* name;
    std::vector<std::string> args;
    const char* error;
};

void PrintTo(const BadArgsCase& c, std::ostream* os) { *os << c.name; }

// An abbreviated or short option is reported by its full name: --exc as --exclude, -V as
// --version. For two options that exclude each other the order in the sentence is fixed and does
// not follow the command line: "--list-methods --version" is reported with --version first. Ids
// are bare digits, so a sign, a blank or an empty item is refused, and twenty nines exceed even 64
// bits. A bad file name is repeated in the message, but a bad token is not.
const BadArgsCase kBadArgsCases[] = {
    {"flag_with_value", {"--pretty=yes"}, "option '--pretty' doesn't allow an argument"},
    {"abbreviated_flag_with_value", {"--pre=yes"}, "option '--pretty' doesn't allow an argument"},
    // Only the option's name is repeated, never what follows '=' (a token, perhaps).
    {"unknown_with_value", {"--tokn=secret"}, "unrecognized option '--tokn'"},
    {"ambiguous_with_value", {"--t=secret"},
     "option '--t' is ambiguous; possibilities: '--trail' '--token' '--timeout'"},
    {"missing_value_abbreviated", {"--exc"}, "option '--exclude' requires an argument"},
    {"unknown_in_short_group", {"-hx"}, "invalid option -- 'x'"},
    {"operand", {"--pretty", "report.json"}, "unexpected argument 'report.json'"},
    // Options that do nothing together: refused alike, naming both, by the table.
    {"two_lists", {"--list-products", "--list-methods"},
     "--list-products cannot be combined with --list-methods"},
    {"version_and_list", {"--list-methods", "--version"},
     "--version cannot be combined with --list-methods"},
    {"version_with_request_option", {"--version", "--trail"},
     "--version cannot be combined with --trail"},
    {"version_with_pretty", {"-V", "--pretty"}, "--version cannot be combined with --pretty"},
    {"list_with_summary", {"--summary", "--list-products"},
     "--list-products cannot be combined with --summary"},
    {"list_with_module", {"--list-methods", "--module", "m.so"},
     "--list-methods cannot be combined with --module"},
    {"list_with_quiet", {"--list-methods", "-q"}, "--list-methods cannot be combined with --quiet"},
    {"list_pretty_without_json", {"--list-methods", "--pretty"},
     "--pretty cannot be combined with --list-methods without --json"},
    {"lists_without_detection", {"--include", "1003", "--no-detection"},
     "--no-detection cannot be combined with --include"},
    {"color_without_summary", {"--color=never"}, "--color needs --summary"},
    {"color_of_another_kind", {"--summary", "--color=blue"},
     "--color: 'blue' is not auto, always or never"},
    // An optional value only follows '=': the next argument is an operand.
    {"color_value_apart", {"--summary", "--color", "never"}, "unexpected argument 'never'"},
    {"negative_id", {"--exclude", "-5"}, "--exclude: '-5' is not a method id"},
    {"signed_id", {"--exclude", "+5"}, "--exclude: '+5' is not a method id"},
    {"blank_in_list", {"--exclude", "100, 101"}, "--exclude: ' 101' is not a method id"},
    {"huge_id", {"--exclude", "99999999999999999999"},
     "--exclude: '99999999999999999999' is not a method id"},
    {"empty_list", {"--include", ""}, "--include: '' is not a method id"},
    {"output_not_utf8", {"--output", "r\xC3.json"}, "--output: 'r\xC3.json' is not valid UTF-8"},
    {"format_in_capitals", {"--output", "r.json", "--format", "JSON"},
     "--format: 'JSON' is not a format of the report file (only json is)"},
    {"token_not_utf8", {"--token", "ab\xFFsecret"}, "--token: the value is not valid UTF-8"},
    {"empty_request", {"--request="}, "--request needs a file name, or - for stdin"},
    {"empty_module", {"--module", ""}, "--module needs a path"},
    {"request_with_output", {"--output", "r.json", "--request", "q.json"},
     "--request cannot be combined with --output"},
    {"request_with_lists", {"--request", "-", "--include", "1003"},
     "--request cannot be combined with --include"},
};

class ZucollectArgsTest : public ::testing::TestWithParam<BadArgsCase> {};

TEST_P(ZucollectArgsTest, RefusedWithOneSentence) {
    CliOptions options;
    std::string error;
    // Both the refusal and the full sentence count, since the sentence is what tells the user
    // which option to change.
    EXPECT_FALSE(parse(GetParam().args, options, error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectArgsTest, ::testing::ValuesIn(kBadArgsCases), CaseName());

// What the command line asks zucollect to print.
struct ActionCase {
    // The action is one choice, while summary and json are flags beside it, so a row fixes all
    // three: a summary is still the action report, and a list may be text or JSON.
    const char* name;
    std::vector<std::string> args;
    CliAction action;
    bool summary;
    bool json;
};

void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

// Long options may be shortened as far as they stay unique, so --list-p and --list-m are enough to
// separate the two lists. In the group -Vh help wins over version, and in help_wins it also
// overrides two lists that would otherwise be refused together.
const ActionCase kActionCases[] = {
    {"report", {}, CliAction::report, false, false},
    {"summary_abbreviated", {"--sum"}, CliAction::report, true, false},
    {"short_version", {"-V"}, CliAction::version, false, false},
    {"version_abbreviated", {"--vers"}, CliAction::version, false, false},
    {"short_options_grouped", {"-Vh"}, CliAction::help, false, false},
    {"products_as_json", {"--list-p", "--json"}, CliAction::listProducts, false, true},
    {"methods", {"--list-m"}, CliAction::listMethods, false, false},
    // --help helps whatever else is asked, also what would be refused without it.
    {"help_wins", {"--list-products", "--help", "--list-methods", "--request", "-", "--no-det"},
     CliAction::help, false, false},
    {"options_end_at_double_dash", {"--summary", "--"}, CliAction::report, true, false},
    // Combinations in which each option does something.
    {"summary_pretty_file", {"--summary", "--pretty", "--output", "r.json"}, CliAction::report,
     true, false},
    {"pretty_json_list", {"--list-products", "--json", "--pretty"}, CliAction::listProducts,
     false, true},
    {"version_of_another_module", {"--version", "--module", "m.so"}, CliAction::version, false,
     false},
    {"request_and_its_token", {"--request", "-", "--token", "t", "--trail", "-q"},
     CliAction::report, false, false},
};

class ZucollectActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ZucollectActionTest, CommandLineChoosesWhatToPrint) {
    CliOptions options;
    std::string error;
    // The parse must succeed before the fields mean anything, so a refusal ends the case here and
    // shows the parser's sentence.
    ASSERT_TRUE(parse(GetParam().args, options, error)) << error;
    EXPECT_EQ(options.action, GetParam().action);
    EXPECT_EQ(options.summary, GetParam().summary);
    EXPECT_EQ(options.json, GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectActionTest, ::testing::ValuesIn(kActionCases), CaseName());

// One way of giving --color and the setting it must result in.
struct ColorCase {
    const char* name;
    std::vector<std::string> args;
    CliColor color;
};

void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.name; }

// Every row has --summary because --color is refused without it. The option without a value means
// always, which differs from leaving it out, where the setting is automatic. When it is given
// twice the last one counts: never followed by auto ends as automatic.
const ColorCase kColorCases[] = {
    {"default", {"--summary"}, CliColor::automatic},
    {"without_when", {"--summary", "--color"}, CliColor::always},
    {"always", {"--summary", "--color=always"}, CliColor::always},
    {"never", {"--summary", "--color=never"}, CliColor::never},
    {"auto_after_never", {"--summary", "--color=never", "--col=auto"}, CliColor::automatic},
};

class ZucollectColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ZucollectColorTest, ColorOptionSaysWhen) {
    CliOptions options;
    std::string error;
    ASSERT_TRUE(parse(GetParam().args, options, error)) << error;
    EXPECT_EQ(options.color, GetParam().color);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectColorTest, ::testing::ValuesIn(kColorCases), CaseName());

// One combination of the places a token can come from, and the token that must win.
struct TokenCase {
    const char* name;
    const char* requestFile;  // nullptr: the request is built from the options
    std::vector<std::string> args;
    const wchar_t* token;     // the token the request carries
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

// The rows give the order of precedence: --token beats the token in the request file, and that
// beats the host's token, which is used when neither is there. In file_token_replaced the file
// says "own", the option says "given", and the request must carry "given".
const TokenCase kTokenCases[] = {
    {"built_host", nullptr, {}, L"host-token"},
    {"built_given", nullptr, {"--token", "given"}, L"given"},
    {"file_without_token", R"({"input": {"method": 60005}})", {}, L"host-token"},
    {"file_with_token", R"({"security_token": "own", "input": {"method": 60005}})", {}, L"own"},
    {"file_token_replaced", R"({"security_token": "own", "input": {"method": 60005}})",
     {"--token", "given"}, L"given"},
};

class ZucollectTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ZucollectTokenTest, RequestCarriesTheRightToken) {
    const TokenCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> args = c.args;
    // The same input is expected in every row, since the rows differ only in where the request and
    // its token come from.
    ZuJson expectedInput = parseUtf8(R"({"method": 60005})");
    if (c.requestFile != nullptr) {
        writeFile(dir.file("request.json"), c.requestFile);
        // The file lives in this case's temporary directory, so its path is known only now and
        // cannot stand in the table.
        args.push_back("--request");
        args.push_back(dir.file("request.json"));
    }
    CliOptions options;
    std::string error;
    ASSERT_TRUE(parse(args, options, error)) << error;
    ZuJson request;
    // The host's token is handed in as the fallback on every call; whether it is used depends on
    // the options and the file.
    ASSERT_TRUE(zcBuildRequest(options, L"host-token", request, error)) << error;

    std::wstring token;
    ZuJson input;
    EXPECT_EQ(request.get(L"security_token", token), ZU_JSON_OK);
    EXPECT_EQ(token, c.token);
    request.get(L"input", input);
    EXPECT_EQ(input, expectedInput);
    // Exactly the token and the input: a token taken from the option must replace the one from the
    // file and not be added as a further field.
    EXPECT_EQ(request.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectTokenTest, ::testing::ValuesIn(kTokenCases), CaseName());

// Loading alone changes nothing: fields that zucollect itself does not write, a null and a nested
// array come back as they were, and so does the file's own token. The choice between tokens
// belongs to zcBuildRequest.
TEST(ZucollectRequestLoadTest, RequestFileIsSentAsItStands) {
    TempDir dir;
    const char* text = R"({"input": {"method": 60005, "output_file": "é.json", "extra": [1, {}]},)"
                       R"( "other": null, "security_token": "own"})";
    writeFile(dir.file("request.json"), text);
    ZuJson request;
    std::string error;
    ASSERT_TRUE(zcLoadRequestFile(dir.file("request.json"), request, error)) << error;
    EXPECT_EQ(request, parseUtf8(text));
}

// ---------------------------------------------------------------------------------------
// Text conversions.

struct Utf8Case {
    // One byte sequence and whether it is valid UTF-8. The text is compared only for valid rows,
    // so the invalid ones leave it empty.
    const char* name;
    std::string bytes;
    bool valid;
    std::wstring text;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

// The invalid rows lie close to valid ones. C0 AF and E0 80 AF would both decode to 2F, a slash,
// in more bytes than needed. ED A0 80 would be the surrogate D800. F4 8F BF BF is the last code
// point, 10FFFF, and F4 90 80 80 would be 110000, one past it. In C3 28 the second byte lacks the
// leading bits 10 of a continuation byte.
const Utf8Case kUtf8Cases[] = {
    {"ascii", "plain", true, L"plain"},
    {"two_three_four_bytes", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", true, L"\u00FC\u20AC\U0001F600"},
    {"largest", "\xF4\x8F\xBF\xBF", true, L"\U0010FFFF"},
    {"overlong_slash", "\xC0\xAF", false, L""},
    {"overlong_three_bytes", "\xE0\x80\xAF", false, L""},
    {"surrogate", "\xED\xA0\x80", false, L""},
    {"above_unicode", "\xF4\x90\x80\x80", false, L""},
    {"cut_short", "\xE2\x82", false, L""},
    {"lone_continuation", "\x80", false, L""},
    {"bad_continuation", "\xC3\x28", false, L""},
};

class ZucollectUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ZucollectUtf8Test, DecodesOnlyValidUtf8) {
    std::wstring text;
    EXPECT_EQ(zcUtf8ToWide(GetParam().bytes, text), GetParam().valid);
    // What is left in the text after a refusal is not checked, so callers should not count on it.
    // For valid bytes the way back must give the same bytes again.
    if (GetParam().valid) {
        EXPECT_EQ(text, GetParam().text);
        std::string back;
        ASSERT_TRUE(zcWideToUtf8(text, back));
        EXPECT_EQ(back, GetParam().bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectUtf8Test, ::testing::ValuesIn(kUtf8Cases), CaseName());

// One wide text, whether it can be encoded exactly, and its lossy encoding.
struct WideCase {
    const char* name;
    std::wstring text;
    bool valid;
    std::string lossy;  // the lossy form; for valid text also the exact one
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

// wchar_t has 32 bits here, so a character above FFFF can arrive as one unit or as a surrogate
// pair, and both must give the same four bytes: D83D DE00 is 10000 + F400 + 200 = 1F600 in
// hexadecimal. Each unit that cannot be encoded becomes one EF BF BD, the replacement character
// U+FFFD. With 15 letters in front, the pair has its first half at index 15 and its second at 16,
// on the two sides of a block of sixteen.
const WideCase kWideCases[] = {
    {"one_wide_character", L"a\U0001F600", true, "a\xF0\x9F\x98\x80"},
    {"surrogate_pair", std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00)}, true,
     "a\xF0\x9F\x98\x80"},
    {"lone_high", std::wstring{wchar_t(0xD83D), L'x'}, false, "\xEF\xBF\xBDx"},
    {"lone_low", std::wstring{L'x', wchar_t(0xDE00)}, false, "x\xEF\xBF\xBD"},
    {"high_at_end", std::wstring{L'x', wchar_t(0xD83D)}, false, "x\xEF\xBF\xBD"},
    {"above_unicode", std::wstring{wchar_t(0x110000)}, false, "\xEF\xBF\xBD"},
    {"negative", std::wstring{wchar_t(-1)}, false, "\xEF\xBF\xBD"},
    // Runs of sixteen ASCII characters go at once: text on both sides of such runs.
    {"ascii_runs", std::wstring(40, L'a'), true, std::string(40, 'a')},
    {"pair_across_a_runs_end",
     std::wstring(15, L'a') + wchar_t(0xD83D) + wchar_t(0xDE00) + std::wstring(17, L'b'), true,
     std::string(15, 'a') + "\xF0\x9F\x98\x80" + std::string(17, 'b')},
    {"lone_high_after_a_run", std::wstring(16, L'a') + wchar_t(0xD83D) + std::wstring(16, L'b'), false,
     std::string(16, 'a') + "\xEF\xBF\xBD" + std::string(16, 'b')},
    {"negative_inside_a_run", std::wstring(7, L'a') + wchar_t(-1) + std::wstring(20, L'b'), false,
     std::string(7, 'a') + "\xEF\xBF\xBD" + std::string(20, 'b')},
};

class ZucollectWideTest : public ::testing::TestWithParam<WideCase> {};

TEST_P(ZucollectWideTest, EncodesAsTheModulesFileWriterDoes) {
    std::string bytes;
    // The exact conversion reports a text it cannot encode; its output is then not looked at.
    EXPECT_EQ(zcWideToUtf8(GetParam().text, bytes), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(bytes, GetParam().lossy);
    }
    // The lossy conversion has no failure to report, so it is compared for every row. For valid
    // text it must agree with the exact one.
    EXPECT_EQ(zcWideToUtf8Lossy(GetParam().text), GetParam().lossy);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectWideTest, ::testing::ValuesIn(kWideCases), CaseName());

// ---------------------------------------------------------------------------------------
// ELF sections.

// A minimal ELF64 file: header, the contents of ZU_VERSION, the section name table, and
// the section header table (null section, ZU_VERSION, .bss-like NOBITS, .shstrtab).
struct ElfImage {
    // Decides both the byte order mark in the header and the order in which put writes every
    // number, so the two cannot disagree. The fields are set by position in the case table, so
    // their order matters.
    bool bigEndian = false;
    bool extendedNumbering = false;  // count and name table index kept in section 0
    // The line feed is part of the contents, and the reader is expected to return it with the
    // rest.
    std::string version = "4.3.4125.0\n";

    // Name offsets: ZU_VERSION 1, .shstrtab 12, EMPTY 22.
    static std::string names() { return std::string("\0ZU_VERSION\0.shstrtab\0EMPTY\0", 28); }

    // The section header table comes last, behind the header, the contents and the names: 64 + 11
    // + 28 = 103 with the default version. That is no multiple of 8, so the headers in the file
    // are not aligned.
    std::uint64_t tableOffset() const { return sizeof(Elf64_Ehdr) + version.size() + names().size(); }

    // Lays the parts out one after another and returns the finished bytes. With the default
    // version the image has 103 + 4 * 64 = 359 bytes, and its end is also the end of the section
    // header table.
    std::vector<unsigned char> build() const {
        const std::uint64_t versionOffset = sizeof(Elf64_Ehdr);
        const std::uint64_t namesOffset = versionOffset + version.size();
        // The literal has NUL bytes inside, which is why names passes its length of 28: one NUL,
        // then 11, 10 and 6 bytes for the three names with their ends. Measured as a C string it
        // would be empty.
        const std::string names = ElfImage::names();
        constexpr std::uint16_t kSections = 4;
        constexpr std::uint16_t kNamesIndex = 3;

        // Zero-filled, so fields not written below are 0 and the first table entry is already a
        // valid null section header.
        std::vector<unsigned char> image(tableOffset() + kSections * sizeof(Elf64_Shdr), 0);
        unsigned char* p = image.data();
        std::memcpy(p, ELFMAG, SELFMAG);
        p[EI_CLASS] = ELFCLASS64;
        p[EI_DATA] = bigEndian ? ELFDATA2MSB : ELFDATA2LSB;
        p[EI_VERSION] = EV_CURRENT;
        put(p + offsetof(Elf64_Ehdr, e_shoff), tableOffset());
        // The type of the value decides how many bytes put writes, so the casts to 16 bits are
        // needed: a wider type would overwrite the header fields that follow.
        put(p + offsetof(Elf64_Ehdr, e_shentsize), std::uint16_t(sizeof(Elf64_Shdr)));
        // In extended numbering a count of 0 sends the reader to the size field of section 0, and
        // SHN_XINDEX as the name table index sends it to that section's link field.
        put(p + offsetof(Elf64_Ehdr, e_shnum), extendedNumbering ? std::uint16_t(0) : kSections);
        put(p + offsetof(Elf64_Ehdr, e_shstrndx),
            extendedNumbering ? std::uint16_t(SHN_XINDEX) : kNamesIndex);
        std::memcpy(p + versionOffset, version.data(), version.size());
        std::memcpy(p + namesOffset, names.data(), names.size());

        unsigned char* table = p + tableOffset();
        if (extendedNumbering) {
            // Carries the real numbers for that case: 4 sections in the size field and name table
            // index 3 in the link field.
            section(table, 0, 0, SHT_NULL, 0, kSections, kNamesIndex);
        }
        section(table, 1, 1, SHT_PROGBITS, versionOffset, version.size(), 0);
        // Claims 64 bytes but has none in the file, as such a section only takes memory when
        // loaded. The reader must refuse it and not return bytes from offset 0.
        section(table, 2, 22, SHT_NOBITS, 0, 64, 0);
        section(table, 3, 12, SHT_STRTAB, namesOffset, names.size(), 0);
        return image;
    }

    template <typename T>
    void put(unsigned char* at, T value) const {
        // Writes byte by byte, so neither the host's byte order nor the alignment of the target
        // matters. For the 16-bit value 0x0102, big-endian shifts by 8 and then 0 and stores 01
        // 02; little-endian shifts by 0 and then 8 and stores 02 01.
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const std::size_t shift = 8 * (bigEndian ? sizeof(T) - 1 - i : i);
            at[i] = static_cast<unsigned char>((static_cast<std::uint64_t>(value) >> shift) & 0xFF);
        }
    }

    void section(unsigned char* table, std::size_t index, std::uint32_t name, std::uint32_t type,
                 std::uint64_t offset, std::uint64_t size, std::uint32_t link) const {
        // The table starts at entry 0, so the index is simply the number of headers to skip. The
        // header fields not set here keep the zeros of the fresh image.
        unsigned char* s = table + index * sizeof(Elf64_Shdr);
        put(s + offsetof(Elf64_Shdr, sh_name), name);
        put(s + offsetof(Elf64_Shdr, sh_type), type);
        put(s + offsetof(Elf64_Shdr, sh_offset), offset);
        put(s + offsetof(Elf64_Shdr, sh_size), size);
        put(s + offsetof(Elf64_Shdr, sh_link), link);
    }
};

using ImageChange = std::function<void(std::vector<unsigned char>&)>;

// One image, the damage done to it after it is built, the section to ask for and the expected
// outcome.
struct ElfCase {
    const char* name;
    ElfImage image;
    ImageChange change;
    const char* section;
    const char* error;  // nullptr: the read succeeds with the image's version text
};

void PrintTo(const ElfCase& c, std::ostream* os) { *os << c.name; }

// Lets the test call the change of every row without a check; calling an empty std::function would
// throw.
void noChange(std::vector<unsigned char>&) {}

// Overwrites the 64-bit little-endian field at `offset`.
ImageChange setField64(std::size_t offset, std::uint64_t value) {
    // Offset and value are captured by copy because the function object is run long after this
    // call has returned. The eight bytes from the offset on must lie inside the image, since
    // nothing here checks that.
    return [offset, value](std::vector<unsigned char>& image) {
        for (std::size_t i = 0; i < 8; ++i) {
            image[offset + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
}

ImageChange truncateTo(std::size_t size) {
    // Meant for sizes below the image's own; a larger one would append zero bytes instead of
    // cutting.
    return [size](std::vector<unsigned char>& image) { image.resize(size); };
}

ImageChange dropLastByte() {
    // The table is the last thing in the image, so a single missing byte already leaves its last
    // header incomplete.
    return [](std::vector<unsigned char>& image) { image.pop_back(); };
}

// The section header of ZU_VERSION in the little-endian image: second entry of the table.
const std::size_t kVersionSectionHeader = ElfImage{}.tableOffset() + sizeof(Elf64_Shdr);

// kVersionSectionHeader must be defined above this table, which uses it during initialization. It
// is 103 + 64 = 167 and holds only for an image with the default version text. In
// table_offset_wraps the offset is 2^64 - 9; adding the table's 256 bytes wraps round to 247,
// which is less than the file's 359, so a bounds check on the plain sum would accept it. The cuts
// to 10 and 40 bytes fall inside the 16 identification bytes and inside the 64-byte header.
const ElfCase kElfCases[] = {
    {"little_endian", ElfImage{}, noChange, "ZU_VERSION", nullptr},
    {"big_endian", ElfImage{true, false}, noChange, "ZU_VERSION", nullptr},
    {"extended_numbering", ElfImage{false, true}, noChange, "ZU_VERSION", nullptr},
    {"no_such_section", ElfImage{}, noChange, "ZU_FILE_VERSION", "no section ZU_FILE_VERSION"},
    {"prefix_of_a_name", ElfImage{}, noChange, "ZU_VERS", "no section ZU_VERS"},
    {"nobits_section", ElfImage{}, noChange, "EMPTY", "section EMPTY has no contents in the file"},
    {"not_elf", ElfImage{}, [](std::vector<unsigned char>& image) { image[1] = 'X'; },
     "ZU_VERSION", "not an ELF file"},
    {"elf32", ElfImage{}, [](std::vector<unsigned char>& image) { image[EI_CLASS] = ELFCLASS32; },
     "ZU_VERSION", "not a 64-bit ELF file"},
    {"shorter_than_ident", ElfImage{}, truncateTo(10), "ZU_VERSION", "not an ELF file"},
    {"shorter_than_header", ElfImage{}, truncateTo(40), "ZU_VERSION", "truncated ELF header"},
    {"table_cut_short", ElfImage{}, dropLastByte(), "ZU_VERSION",
     "section header table outside the file"},
    {"table_beyond_the_end", ElfImage{}, setField64(offsetof(Elf64_Ehdr, e_shoff), 1u << 30),
     "ZU_VERSION", "section header table outside the file"},
    {"table_offset_wraps", ElfImage{},
     setField64(offsetof(Elf64_Ehdr, e_shoff), ~std::uint64_t(0) - 8), "ZU_VERSION",
     "section header table outside the file"},
    {"names_index_too_large", ElfImage{},
     [](std::vector<unsigned char>& image) { image[offsetof(Elf64_Ehdr, e_shstrndx)] = 9; },
     "ZU_VERSION", "bad section name table index"},
    {"contents_beyond_the_end", ElfImage{},
     setField64(kVersionSectionHeader + offsetof(Elf64_Shdr, sh_offset), 1u << 20), "ZU_VERSION",
     "section contents outside the file"},
    {"contents_claim_huge_size", ElfImage{},
     setField64(kVersionSectionHeader + offsetof(Elf64_Shdr, sh_size), ~std::uint64_t(0)),
     "ZU_VERSION", "section too large"},
};

class ZucollectElfTest : public ::testing::TestWithParam<ElfCase> {};

TEST_P(ZucollectElfTest, ReadsSectionsOfWellFormedFilesOnly) {
    const ElfCase& c = GetParam();
    std::vector<unsigned char> image = c.image.build();
    // The change works on a built copy, so the row itself stays as it is and still holds the
    // expected version text.
    c.change(image);
    TempDir dir;
    const std::string path = dir.file("image.so");
    // Made from a pair of iterators so that the NUL bytes in the image are kept.
    writeFile(path, std::string(image.begin(), image.end()));

    std::string contents;
    std::string error;
    const bool read = zcReadElfSection(path, c.section, contents, error);
    if (c.error == nullptr) {
        ASSERT_TRUE(read) << error;
        // The rows without an error all ask for ZU_VERSION, so the contents must be the image's
        // version text, whatever the byte order or numbering.
        EXPECT_EQ(contents, c.image.version);
    } else {
        EXPECT_FALSE(read);
        // Each error starts with the path, so the caller can print it without adding which file it
        // is about.
        EXPECT_EQ(error, path + ": " + c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectElfTest, ::testing::ValuesIn(kElfCases), CaseName());

TEST(ZucollectElfFileTest, ReadsTheBuiltModulesVersionSections) {
    // Here the reader meets a library made by the real toolchain, not a hand-built image. It is
    // only read as a file and is not loaded.
    const std::string module = std::string(ZU_TEST_LIB_DIR) + "/libzucollector.so.4";
    std::string version;
    std::string fileVersion;
    std::string error;
    ASSERT_TRUE(zcReadElfSection(module, "ZU_VERSION", version, error)) << error;
    ASSERT_TRUE(zcReadElfSection(module, "ZU_FILE_VERSION", fileVersion, error)) << error;
    EXPECT_EQ(version, "4.3.4125.0\n");
    EXPECT_EQ(fileVersion, "4.3.202510070819.0\n");
}

TEST(ZucollectElfFileTest, MissingFileNamesTheCause) {
    std::string contents;
    std::string error;
    // When the file cannot be opened, the system's reason follows the words "cannot open", which
    // sets this apart from a file that opens but is not well formed.
    EXPECT_FALSE(zcReadElfSection("/nonexistent/zucollector.so", "ZU_VERSION", contents, error));
    EXPECT_EQ(error, "/nonexistent/zucollector.so: cannot open: No such file or directory");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// The option documentation: every long option of the usage text is in the manual page,
// the bash completion and the README, so that none of them falls behind.

// The options of the usage text's option lines ("  -V, --version  ...", "      --json ...").
std::vector<std::string> longOptionsOfUsage() {
    // Collects the options from the usage text itself, so an option added there is covered by the
    // tests below without a second list to maintain.
    std::vector<std::string> options;
    // The line must start with blanks, which leaves out headings and running text. The short
    // option is an optional group, so the long name is always group 2, and it ends at the first
    // character that is neither a small letter nor a hyphen, such as '=' or a blank.
    const std::regex optionLine(R"(^ +(-[a-zA-Z], )?(--[a-z-]+))");
    for (const std::string& line : lines(usageText())) {
        std::smatch match;
        if (std::regex_search(line, match, optionLine)) {
            options.push_back(match[2]);
        }
    }
    return options;
}

// Whether `text` names `option` as a whole word (not only as the start of a longer one).
bool names(const std::string& text, const std::string& option) {
    // Continues one character after each hit, because an early hit may be the start of a longer
    // option while a later one is the option itself.
    for (std::size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const std::size_t end = at + option.size();
        // A hit counts at the end of the text or before a character that cannot continue an option
        // name: "--json," names --json, "--json-x" does not. The set must match the letters that
        // longOptionsOfUsage accepts. What stands before the hit is not looked at.
        if (end == text.size() || std::string("abcdefghijklmnopqrstuvwxyz-").find(text[end]) ==
                                      std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string sourceFile(const std::string& relative) {
    // The files are addressed from the top of the source tree, two levels above the directory of
    // these tests.
    return readFile(std::string(ZU_TEST_SOURCE_DIR) + "/../../" + relative);
}

TEST(ZucollectDocumentationTest, EveryOptionIsDocumented) {
    const std::vector<std::string> options = longOptionsOfUsage();
    // Guards the loop below: if the expression stopped matching the usage text, the list would be
    // empty and every check would pass without testing anything.
    ASSERT_GE(options.size(), 17u);
    // roff writes each '-' as "\-".
    std::string manual = sourceFile("docs/zucollect.1");
    // Erasing the backslash moves the hyphen to the same position, so the search goes on from
    // there. The manual's \-\-json becomes --json this way and can be found like in the other two
    // files.
    for (std::size_t at = manual.find("\\-"); at != std::string::npos; at = manual.find("\\-", at)) {
        manual.erase(at, 1);
    }
    const std::string completion = sourceFile("programs/zucollect/zucollect.bash-completion");
    const std::string readme = sourceFile("README.md");
    for (const std::string& option : options) {
        EXPECT_TRUE(names(manual, option)) << option << " in the manual";
        EXPECT_TRUE(names(completion, option)) << option << " in the completion";
        // In the README the option must directly follow a backquote, so a mention outside code
        // formatting does not count.
        EXPECT_TRUE(names(readme, "`" + option)) << option << " in the README";
    }
}

// Each option of the usage text is one the parser accepts.
TEST(ZucollectDocumentationTest, EveryDocumentedOptionParses) {
    const std::vector<std::string> options = longOptionsOfUsage();
    for (const std::string& option : options) {
        // An option that takes no value and needs no other one is tried alone. The branches below
        // add what the rest require: a value of the right form, such as a method id for the lists,
        // or a partner option, such as --summary for --color or --check for --policy.
        std::vector<std::string> args = {option};
        if (option == "--exclude" || option == "--include") args.push_back("1003");
        else if (option == "--format") args = {"--output", "r.json", option, "json"};
        else if (option == "--json") args = {"--list-methods", option};
        else if (option == "--color") args = {"--summary", option};
        else if (option == "--max-definitions-age") args = {"--check", option, "30"};
        else if (option == "--changes-since") args.push_back("report.json");
        else if (option == "--policy") args = {"--check", option, "policy"};
        else if (option == "--journal") args = {"--changes-since", "report.json", option};
        else if (option == "--warning" || option == "--critical" || option == "--timeout")
            args = {"--check", option, "10"};
        else if (option == "--from-report") args = {"--check", option, "report.json"};
        else if (option == "--output" || option == "--request" || option == "--token" ||
                 option == "--module") args.push_back("x");
        CliOptions parsed;
        std::string error;
        // Only acceptance is checked, not what the options do. An option that is new in the usage
        // text and needs a value or a partner fails here until a branch above supplies it.
        EXPECT_TRUE(parse(args, parsed, error)) << option << ": " << error;
    }
}

}  // namespace
