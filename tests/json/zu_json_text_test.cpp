// JSON text in and out: parsing wide and UTF-8 text, refusals and their codes, numbers,
// characters and escapes, the compact and indented layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "zu/zu_json.h"
#include "zu_json_test_support.h"

namespace {

using Keys = std::vector<std::wstring>;

// Joins `count` copies of `part`; a count of zero or less gives an empty text. The nesting tests
// use it to build exact depths, the number tests to build runs of hundreds of digits.
std::wstring repeated(const std::wstring& part, int count) {
    std::wstring text;
    for (int i = 0; i < count; ++i) {
        text += part;
    }
    return text;
}

// Each text is already in compact form, so it serves as both input and expected output. The pair
// zeta, alpha shows that members are written in the order they were read, not sorted.
TEST(ZuJsonText, CompactTextRoundTrips) {
    const wchar_t* const texts[] = {
        L"{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}",
        L"{\"zeta\":1,\"alpha\":2}",
        L"{\"\":0}",
        L"[{},[[]],[{}]]",
        L"\"text\"",
        L"-12",
        L"1.5",
        L"null",
        L"true",
    };
    for (const wchar_t* text : texts) {
        SCOPED_TRACE(zuJsonTestAscii(text));
        const ZuJson value = zuJsonParsed(text);
        EXPECT_EQ(value.toString(), text);
        // The indented text differs from the input, so it is parsed again and compared as a value
        // rather than as text.
        EXPECT_EQ(zuJsonParsed(value.toPrettyString().c_str()), value);
    }
}

// Puts blanks before, between and after the tokens and uses all four that JSON allows: space, tab,
// carriage return and line feed.
TEST(ZuJsonText, BlanksBetweenTokensAreDropped) {
    const ZuJson value = zuJsonParsed(L" \t\r\n{ \"a\" :\n[ 1 , 2 ] , \"b\" : { } }\n ");
    EXPECT_EQ(value.toString(), L"{\"a\":[1,2],\"b\":{}}");
}

// Fixes the indented layout: four spaces a level, one space after the colon, empty containers
// closed on the same line and no line break at the end.
TEST(ZuJsonText, IndentedLayout) {
    const ZuJson value =
        zuJsonParsed(L"{\"name\":\"zu\",\"list\":[1,2.5,true,null],\"empty\":{},\"none\":[],"
                     L"\"nested\":{\"k\":\"v\"}}");
    EXPECT_EQ(value.toPrettyString(),
              L"{\n"
              L"    \"name\": \"zu\",\n"
              L"    \"list\": [\n"
              L"        1,\n"
              L"        2.5,\n"
              L"        true,\n"
              L"        null\n"
              L"    ],\n"
              L"    \"empty\": {},\n"
              L"    \"none\": [],\n"
              L"    \"nested\": {\n"
              L"        \"k\": \"v\"\n"
              L"    }\n"
              L"}");
    // A value that is no container has nothing to indent, so its indented text is the same as its
    // compact one.
    EXPECT_EQ(ZuJson(7).toPrettyString(), L"7");
    EXPECT_EQ(ZuJson().toPrettyString(), L"null");
}

TEST(ZuJsonText, RepeatedKeyKeepsFirstPositionAndLastValue) {
    // The second "a" replaces the value 1 but stays in the first place, so "a" is still written
    // before "b".
    const ZuJson small = zuJsonParsed(L"{\"a\":1,\"b\":2,\"a\":{\"c\":3}}");
    EXPECT_EQ(small.toString(), L"{\"a\":{\"c\":3},\"b\":2}");

    // Large enough that the parser looks keys up through an index.
    std::wstring text = L"{";
    // Every round leaves a trailing comma, which the members appended after the loop rely on.
    for (int i = 0; i < 100; ++i) {
        text += L"\"k" + std::to_wstring(i) + L"\":" + std::to_wstring(i) + L",";
    }
    text += L"\"k5\":\"again\",\"k99\":[],\"last\":0}";
    const ZuJson large = zuJsonParsed(text.c_str());
    // The text spells 103 members: k0 to k99, then k5 and k99 again, then "last". The two repeats
    // add nothing, which leaves 101, with "last" at position 100.
    ASSERT_EQ(large.size(), 101u);
    const Keys keys = large.keys();
    EXPECT_EQ(keys[5], L"k5");
    EXPECT_EQ(keys[100], L"last");
    EXPECT_EQ(large.get(L"k5"), ZuJson(L"again"));
    EXPECT_EQ(large.get(L"k99"), ZuJson::emptyArray());
    // k98 is not repeated and must keep its own value, which shows that replacing its neighbour
    // k99 touched only that member.
    EXPECT_EQ(large.get(L"k98"), ZuJson(98));
}

TEST(ZuJsonText, WrittenEscapes) {
    std::wstring text = L"q\"b\\s/\b\f\n\r\t\x01\x1F\x7F";
    text.push_back(L'\0');
    const ZuJson value = ZuJson::fromString(text);
    EXPECT_EQ(value.toString(), L"\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001F\x7F\\u0000\"");
    // Passing c_str() loses nothing here: the value's NUL is written as an escape, so the text
    // itself holds none.
    EXPECT_EQ(zuJsonParsed(value.toString().c_str()), value);

    // Keys go through the same escaping as string values.
    const ZuJson key(L"a\"\n", ZuJson(1));
    EXPECT_EQ(key.toString(), L"{\"a\\\"\\n\":1}");
}

TEST(ZuJsonText, ReadEscapes) {
    const ZuJson value = zuJsonParsed(L"[\"\\u0041\\u00e9\\/\\b\\f\\n\\r\\t\\\"\\\\\",\"\\u0000x\"]");
    EXPECT_EQ(value[0].toText(), L"A\u00E9/\b\f\n\r\t\"\\");
    // The length 2 is needed, as without it the expected string would end at its leading NUL and
    // be empty.
    EXPECT_EQ(value[1].toText(), std::wstring(L"\0x", 2));
}

TEST(ZuJsonText, CharactersBeyondAsciiStandAsTheyAre) {
    // Includes U+0080 and U+2028, which some writers escape, and the highest code point. One wide
    // character holds each of them, so the test relies on a 32-bit wchar_t.
    const std::wstring wide = L"\u00E9\u4E2D\u0080\u2028\U0001F600\U0010FFFF";
    const ZuJson value(L"k", ZuJson::fromString(wide));
    EXPECT_EQ(value.toString(), L"{\"k\":\"" + wide + L"\"}");
    EXPECT_EQ(value.toPrettyString(), L"{\n    \"k\": \"" + wide + L"\"\n}");
    EXPECT_EQ(zuJsonParsed(value.toString().c_str()), value);
}

// A pair written as two raw characters stays two characters, while the same pair written as
// escapes becomes the one character U+1F600. A lone low surrogate is accepted in either form; an
// escaped high one without its partner is among the refused texts of the next test.
TEST(ZuJsonText, SurrogatesAreKept) {
    struct Case {
        const char* what;
        std::wstring text;
        std::wstring parsed;  // the string's characters
        std::wstring written;
    };
    const std::wstring rawPair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    const std::wstring rawLow = {static_cast<wchar_t>(0xDE00)};
    const Case cases[] = {
        {"raw pair", L"\"" + rawPair + L"\"", rawPair, L"\"" + rawPair + L"\""},
        {"raw lone", L"\"" + rawLow + L"\"", rawLow, L"\"" + rawLow + L"\""},
        {"escaped pair", L"\"\\uD83D\\uDE00\"", L"\U0001F600", L"\"\U0001F600\""},
        {"escaped lone low", L"\"\\uDE00\"", rawLow, L"\"" + rawLow + L"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ZuJson value = zuJsonParsed(c.text.c_str());
        EXPECT_EQ(value.toText(), c.parsed);
        EXPECT_EQ(value.toString(), c.written);
    }
}

TEST(ZuJsonParse, MalformedTextsAreRefusedAndClearOut) {
    const wchar_t* const texts[] = {
        L"",
        L"  \n ",
        L"{",
        L"[1,",
        L"[1",
        L"{\"a\"",
        L"{\"a\":",
        L"{\"a\":}",
        L"{\"a\" 1}",
        L"{a:1}",
        L"{'a':1}",
        L"[1 2]",
        L"[1,]",
        L"{\"a\":1,}",
        L"{} x",
        L"1 2",
        L"tru",
        L"nul",
        L"True",
        L"NaN",
        L"Infinity",
        L"01",
        L"1.",
        L".5",
        L"-",
        L"+1",
        L"1e",
        L"0x10",
        L"\"abc",
        L"\"a\nb\"",
        L"\"\\x\"",
        L"\"\\u12\"",
        L"\"\\uD800\"",
        L"\"\\uD800\\u0041\"",
        L"// note\n1",
        L"[1]]",
        L"}",
    };
    for (const wchar_t* text : texts) {
        SCOPED_TRACE(zuJsonTestAscii(text));
        // Starts as an object, so that the null value expected afterwards can only come from the
        // failed call clearing it.
        ZuJson out(L"k", ZuJson(1));
        EXPECT_EQ(ZuJsonFactory::create(text, out), ZU_JSON_E_SYNTAX);
        EXPECT_EQ(out, ZuJson());
    }
}

// A null pointer has a code of its own, apart from the syntax error an empty text gives, and it
// clears the output too.
TEST(ZuJsonParse, NullTextIsRefused) {
    ZuJson out(L"k", ZuJson(1));
    EXPECT_EQ(ZuJsonFactory::create(nullptr, out), ZU_JSON_E_NULL_TEXT);
    EXPECT_EQ(out, ZuJson());
}

TEST(ZuJsonParse, ParsedValueReplacesOut) {
    ZuJson out(L"old", ZuJson(1));
    EXPECT_EQ(ZuJsonFactory::create(L"[2]", out), ZU_JSON_OK);
    EXPECT_EQ(out.toString(), L"[2]");
    // The text "null" leaves the same value as a failed parse does, so only the return code tells
    // the two apart.
    EXPECT_EQ(ZuJsonFactory::create(L"null", out), ZU_JSON_OK);
    EXPECT_TRUE(out.isType(JSON_NULL_TYPE));
}

TEST(ZuJsonParse, TextAfterTheFirstNulIsNotRead) {
    // The array goes on past the NUL, but the call receives only a pointer and so takes the text
    // to end there. The UTF-8 form gets a string with a length and refuses what follows a NUL.
    const wchar_t text[] = L"{\"a\":1}\0garbage";
    EXPECT_EQ(zuJsonParsed(text).toString(), L"{\"a\":1}");
}

TEST(ZuJsonParse, NestingLimit) {
    struct Case {
        const char* what;
        std::wstring text;
        int rc;
    };
    // Depth counts open containers. For objects the innermost {} is one of them, so limit - 1
    // wrappers around it reach the limit exactly and limit wrappers go one beyond. The texts that
    // are never closed must report the depth, not the missing brackets.
    const int limit = ZU_JSON_MAX_DEPTH;
    const Case cases[] = {
        {"arrays at the limit", repeated(L"[", limit) + repeated(L"]", limit), ZU_JSON_OK},
        {"objects at the limit", repeated(L"{\"a\":", limit - 1) + L"{}" + repeated(L"}", limit - 1),
         ZU_JSON_OK},
        {"arrays one deeper", repeated(L"[", limit + 1) + repeated(L"]", limit + 1), ZU_JSON_E_DEPTH},
        {"objects one deeper", repeated(L"{\"a\":", limit) + L"{}" + repeated(L"}", limit),
         ZU_JSON_E_DEPTH},
        {"100000 open arrays", repeated(L"[", 100000), ZU_JSON_E_DEPTH},
        {"100000 open objects", repeated(L"{\"a\":", 100000), ZU_JSON_E_DEPTH},
        {"100000 arrays closed", repeated(L"[", 100000) + repeated(L"]", 100000), ZU_JSON_E_DEPTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZuJson out(1);
        EXPECT_EQ(ZuJsonFactory::create(c.text.c_str(), out), c.rc);
        if (c.rc == ZU_JSON_OK) {
            // The texts at the limit are already compact, so writing them must give them back,
            // which also takes the writer to the full depth.
            EXPECT_EQ(out.toString(), c.text);
        } else {
            EXPECT_EQ(out, ZuJson());
        }
    }
}

TEST(ZuJsonParse, CharactersThatAreNoCodePointAreRefused) {
    // Read as unsigned 32-bit values these are 0xFFFFFFFF, the largest there is, and 0x110000, the
    // first one past the last code point.
    const wchar_t negative = static_cast<wchar_t>(-1);
    const wchar_t beyond = static_cast<wchar_t>(0x110000);
    struct Case {
        const char* what;
        std::wstring text;
    };
    const Case cases[] = {
        {"negative in a string", std::wstring(L"[\"a") + negative + L"\"]"},
        {"0x110000 in a string", std::wstring(L"{\"k\":\"") + beyond + L"\"}"},
        {"0x110000 in a key", std::wstring(L"{\"") + beyond + L"\":1}"},
        {"negative outside strings", std::wstring(L"[1,") + negative + L"]"},
        {"after the value", std::wstring(L"[1] ") + beyond},
        // A number near the top of the range makes the text be read a second time.
        {"beside a number read a second time",
         L"[17976931348623157" + std::wstring(292, L'0') + L",\"" + beyond + L"\"]"},
        // Strings made of them, in a short text and in a long one: the decoded strings'
        // buffer is sized for code points, which never take more than four bytes.
        {"a short text's string of them", L"\"" + std::wstring(200, negative) + L"\""},
        {"a long text's string of them", L"[\"" + std::wstring(4000, beyond) + L"\"]"},
        {"a long text's key of them", L"{\"" + std::wstring(4000, negative) + L"\":1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZuJson out(1);
        // The encoding code is expected even where the character stands outside a string and would
        // break the syntax as well.
        EXPECT_EQ(ZuJsonFactory::create(c.text.c_str(), out), ZU_JSON_E_ENCODING);
        EXPECT_EQ(out, ZuJson());
    }
    // The accepted side of the boundary: 0x10FFFF is one below the refused 0x110000 and must come
    // through unchanged.
    const std::wstring last = std::wstring(L"\"") + static_cast<wchar_t>(0x10FFFF) + L"\"";
    EXPECT_EQ(zuJsonParsed(last.c_str()).toText(), std::wstring(1, static_cast<wchar_t>(0x10FFFF)));
    // The same number as in the refused case, now beside a harmless string. Its 17 digits and 292
    // zeros make 309 digits, that is 1.7976931348623157e308, so the number alone is no reason to
    // refuse the text.
    const std::wstring large = L"[17976931348623157" + std::wstring(292, L'0') + L",\"x\"]";
    EXPECT_EQ(zuJsonParsed(large.c_str())[0].toReal(), 1.7976931348623157e308);
}

// The way a number is spelled decides its kind: a fraction or an exponent makes it real even when
// the value is whole, as 1e2 is. A plain integer turns real only outside the 64-bit range, so
// 9223372036854775807 stays exact and the next one up becomes the real 2^63.
TEST(ZuJsonNumbers, IntegersInInt64AreExactOthersAreReals) {
    struct Case {
        std::wstring text;
        ZuJsonType kind;
        std::int64_t integer;
        double real;
        std::wstring written;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {L"0", JSON_INT_TYPE, 0, 0.0, L"0"},
        {L"-0", JSON_INT_TYPE, 0, 0.0, L"0"},
        {L"2147483648", JSON_INT_TYPE, 2147483648LL, 0.0, L"2147483648"},
        {L"-2147483649", JSON_INT_TYPE, -2147483649LL, 0.0, L"-2147483649"},
        {L"9223372036854775807", JSON_INT_TYPE, max, 0.0, L"9223372036854775807"},
        {L"-9223372036854775808", JSON_INT_TYPE, min, 0.0, L"-9223372036854775808"},
        {L"9223372036854775808", JSON_REAL_TYPE, 0, 9223372036854775808.0, L"9223372036854776000.0"},
        {L"-9223372036854775809", JSON_REAL_TYPE, 0, -9223372036854775808.0, L"-9223372036854776000.0"},
        {L"123456789012345678901234567890", JSON_REAL_TYPE, 0, 1.2345678901234568e29,
         L"1.2345678901234568e29"},
        {L"1.0", JSON_REAL_TYPE, 0, 1.0, L"1.0"},
        {L"-0.0", JSON_REAL_TYPE, 0, -0.0, L"-0.0"},
        {L"1e2", JSON_REAL_TYPE, 0, 100.0, L"100.0"},
        {L"-2.5E-3", JSON_REAL_TYPE, 0, -0.0025, L"-0.0025"},
        {L"1E+2", JSON_REAL_TYPE, 0, 100.0, L"100.0"},
        {L"0.1", JSON_REAL_TYPE, 0, 0.1, L"0.1"},
        {L"2.2250738585072011e-308", JSON_REAL_TYPE, 0, 2.2250738585072011e-308, L"2.225073858507201e-308"},
        {L"1.7976931348623157e308", JSON_REAL_TYPE, 0, 1.7976931348623157e308, L"1.7976931348623157e308"},
        {L"4.9406564584124654e-324", JSON_REAL_TYPE, 0, 4.9406564584124654e-324, L"5e-324"},
        {L"1e-400", JSON_REAL_TYPE, 0, 0.0, L"0.0"},
        // A fraction with hundreds of leading zeros.
        {L"0." + repeated(L"0", 400) + L"1e401", JSON_REAL_TYPE, 0, 1.0, L"1.0"},
        {L"0." + repeated(L"0", 400) + repeated(L"9", 2000) + L"e400", JSON_REAL_TYPE, 0, 1.0, L"1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zuJsonTestAscii(c.text.substr(0, 40)));
        const ZuJson value = zuJsonParsed(c.text.c_str());
        EXPECT_EQ(value.getType(), c.kind);
        if (c.kind == JSON_INT_TYPE) {
            EXPECT_EQ(value.toInt64(), c.integer);
        } else {
            // This comparison takes 0.0 and -0.0 as equal, so the sign of "-0.0" is checked only
            // by the written text below.
            EXPECT_EQ(value.toReal(), c.real);
            // Asking a real for an integer gives 0 and does not truncate: 1e2 yields 0, not 100.
            EXPECT_EQ(value.toInt64(), 0);
        }
        EXPECT_EQ(value.toString(), c.written);
    }
}

// Short reals take a quicker conversion than long ones; on both sides of its limits (15
// significant digits, powers of ten up to 22) the result is the nearest real.
TEST(ZuJsonNumbers, ShortAndLongRealsAreTheNearest) {
    // The texts sit in pairs around the limits, such as 15 and 16 digits or 1e22 and 1e23.
    // 9007199254740993 is 2^53 + 1, halfway between two reals, so it also tests how ties are
    // rounded.
    const std::wstring texts[] = {
        L"0.25", L"-0.5", L"123456789012345.0", L"1234567890123456.0", L"0.123456789012345",
        L"0.1234567890123456", L"9007199254740993.0", L"1e22", L"1e23", L"1.5e-22", L"1.5e-23",
        L"3.14159e+5", L"-7E-3", L"1e0001", L"999999999999999e22", L"999999999999999e-22",
        L"0.000000000000001", L"8.98846567431158e307", L"4.35e-5", L"-0e5"};
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(zuJsonTestAscii(text));
        const ZuJson value = zuJsonParsed(text.c_str());
        EXPECT_TRUE(value.isType(JSON_REAL_TYPE));
        // The C library gives the reference value. It takes the decimal point from the current
        // locale, so the test needs one that uses a dot.
        const double nearest = std::wcstod(text.c_str(), nullptr);
        EXPECT_EQ(value.toReal(), nearest);
        // Needed for "-0e5", whose negative zero would pass the equality check even if the sign
        // were lost.
        EXPECT_EQ(std::signbit(value.toReal()), std::signbit(nearest));
    }
}

TEST(ZuJsonNumbers, BeyondTheRangeOfARealIsRefused) {
    // Covers both signs, a value just above the largest real (about 1.7977e308), one inside an
    // array and an integer of 400 digits. Numbers too small for a real are not refused: 1e-400
    // reads as 0.0 in the test above.
    const std::wstring texts[] = {L"1e400", L"-1e400", L"1.8e308", L"[9e308]", repeated(L"9", 400)};
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(zuJsonTestAscii(text.substr(0, 40)));
        ZuJson out(1);
        EXPECT_EQ(ZuJsonFactory::create(text.c_str(), out), ZU_JSON_E_SYNTAX);
    }
}

TEST(ZuJsonNumbers, RealsRoundTripExactly) {
    // 0.1 + 0.2 is 0.30000000000000004 and needs all 17 digits to come back exactly. 5e-324 and
    // the maximum are the two ends of the positive range.
    const double reals[] = {0.1, 0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0, 1e300, 5e-324, 123456.789, -1e-7,
                            std::numeric_limits<double>::max()};
    for (double real : reals) {
        SCOPED_TRACE(real);
        const ZuJson parsed = zuJsonParsed(ZuJson::fromReal(real).toString().c_str());
        // The written text must still read as a real, so a value must not lose its kind on the way
        // through text.
        EXPECT_TRUE(parsed.isType(JSON_REAL_TYPE));
        EXPECT_EQ(parsed.toReal(), real);
    }
}

// JSON has no spelling for infinities or NaN, so null stands in and the surrounding text stays
// valid JSON.
TEST(ZuJsonNumbers, RealsWithoutJsonTextWriteAsNull) {
    const double reals[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (double real : reals) {
        SCOPED_TRACE(real);
        EXPECT_EQ(ZuJson(L"r", ZuJson::fromReal(real)).toString(), L"{\"r\":null}");
    }
}

TEST(ZuJsonUtf8, ValidTextIsDecoded) {
    ZuJson out;
    // The bytes spell characters of two, three and four bytes, in a value and in a key. Member "e"
    // reaches U+1F600 through an escaped surrogate pair, the same character that "k" holds as raw
    // bytes.
    ASSERT_EQ(ZuJsonFactory::createFromUtf8(
                  "{\"k\":\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\",\"\xC3\xA9\":[1,2.5],\"e\":\"\\uD83D\\uDE00\"}", out),
              ZU_JSON_OK);
    EXPECT_EQ(out.keys(), (Keys{L"k", L"\u00E9", L"e"}));
    EXPECT_EQ(out.get(L"k").toText(), L"\u00E9\u4E2D\U0001F600");
    EXPECT_EQ(out.get(L"\u00E9").toString(), L"[1,2.5]");
    EXPECT_EQ(out.get(L"e").toText(), L"\U0001F600");
}

// UTF-8 text is kept as it stands: the tree equals the one parsed from the same text in
// wide characters, across blocks of ASCII and characters of every length.
TEST(ZuJsonUtf8, ParsesToTheTreeOfTheSameWideText) {
    const std::wstring wide =
        L"{\"plain\":\"abcdefghijklmnopqrstuvwxyz\",\"\u00E9t\u00E9 \u4E2D\":[\"\U0001F600"
        L"abcdefghijklmnopq\u00E9\",\"\\u00e9\\n\\uD83D\\uDE00\",-1.5e3,12,true,null],"
        L"\"abcdefghijklmnopqrstuvwxyz0123456789\":{\"\":\"\"}}";
    std::string utf8;
    for (const wchar_t c : wide) {
        const auto value = static_cast<std::uint32_t>(c);
        if (value < 0x80) {
            utf8 += static_cast<char>(value);
        } else if (value < 0x800) {
            utf8 += {static_cast<char>(0xC0 | (value >> 6)), static_cast<char>(0x80 | (value & 0x3F))};
        } else if (value < 0x10000) {
            // For U+4E2D the top four bits give E4, the middle six B8 and the last six AD.
            utf8 += {static_cast<char>(0xE0 | (value >> 12)), static_cast<char>(0x80 | ((value >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (value & 0x3F))};
        } else {
            // For U+1F600 the four groups of bits are 0, 1F, 18 and 0, which gives F0 9F 98 80.
            utf8 += {static_cast<char>(0xF0 | (value >> 18)), static_cast<char>(0x80 | ((value >> 12) & 0x3F)),
                     static_cast<char>(0x80 | ((value >> 6) & 0x3F)), static_cast<char>(0x80 | (value & 0x3F))};
        }
    }
    ZuJson fromUtf8;
    ASSERT_EQ(ZuJsonFactory::createFromUtf8(utf8, fromUtf8), ZU_JSON_OK);
    const ZuJson fromWide = zuJsonParsed(wide.c_str());
    EXPECT_EQ(fromUtf8, fromWide);
    EXPECT_EQ(fromUtf8.toString(), fromWide.toString());
    EXPECT_EQ(fromUtf8.keys(), fromWide.keys());
}

TEST(ZuJsonUtf8, InvalidTextIsRefused) {
    struct Case {
        const char* what;
        std::string text;
        int rc;
    };
    // C0 AF is a two-byte form of the slash, ED A0 80 spells U+D800 and F4 90 80 80 spells
    // U+110000. Where bytes are cut off at the end, the string is unclosed too, yet the encoding
    // code is the one expected. The NUL case passes its length, 4, so that the bytes after the NUL
    // reach the parser.
    const Case cases[] = {
        {"lone continuation byte", "\"\x80\"", ZU_JSON_E_ENCODING},
        {"truncated at the end", "\"a\xE4\xB8", ZU_JSON_E_ENCODING},
        {"truncated inside", "\"\xE4\xB8\"", ZU_JSON_E_ENCODING},
        {"overlong", "\"\xC0\xAF\"", ZU_JSON_E_ENCODING},
        {"encoded surrogate", "\"\xED\xA0\x80\"", ZU_JSON_E_ENCODING},
        {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\"", ZU_JSON_E_ENCODING},
        {"invalid byte outside strings", "[1,\xFF]", ZU_JSON_E_ENCODING},
        {"NUL then garbage", std::string("{}\0x", 4), ZU_JSON_E_SYNTAX},
        {"malformed", "{\"a\":}", ZU_JSON_E_SYNTAX},
        {"empty", "", ZU_JSON_E_SYNTAX},
        {"too deep", std::string(2000, '['), ZU_JSON_E_DEPTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZuJson out(1);
        EXPECT_EQ(ZuJsonFactory::createFromUtf8(c.text, out), c.rc);
        EXPECT_EQ(out, ZuJson());
    }
}

}  // namespace
