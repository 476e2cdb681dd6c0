// The writers against RapidJSON's: generated trees written compact by toString and by
// RapidJSON's Writer, indented by toPrettyString and by its PrettyWriter (both over a
// GenericStringBuffer<UTF32<wchar_t>>, with their default flags), must give the same
// characters. The trees hold what escaping and number writing can get wrong: every
// control character, '"', '\\', '/', U+007F, U+2028 and U+2029, lone surrogates,
// characters beyond the BMP and values that are no character at all, the int64 limits,
// large, tiny and negative-zero reals, empty and nested containers.
//
// Both write lone surrogates and values that are no character as they stand (wide text
// in, wide text out, no validation): the UTF-8 converter at the file boundary is what
// refuses them. Where this writer departs from RapidJSON's, by rule, the rule has a case
// of its own: a real that is NaN or infinite is written as null (RapidJSON's Writer
// refuses it and stops writing), so the text stays JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rapidjson/prettywriter.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "zu/zu_json.h"
#include "zu_json_test_support.h"

namespace {

using WideEncoding = rapidjson::UTF32<wchar_t>;
using WideBuffer = rapidjson::GenericStringBuffer<WideEncoding>;
using CompactWriter = rapidjson::Writer<WideBuffer, WideEncoding, WideEncoding>;
using IndentedWriter = rapidjson::PrettyWriter<WideBuffer, WideEncoding, WideEncoding>;

// A tree in a form of its own, from which both the ZuJson and RapidJSON's events are made.
struct Tree {
    enum Kind { null, boolean, integer, real, string, array, object } kind = null;
    bool flag = false;
    std::int64_t number = 0;
    double fraction = 0;
    std::wstring text;
    std::vector<std::pair<std::wstring, Tree>> members;  // keys unique
    std::vector<Tree> elements;
};

ZuJson toZuJson(const Tree& tree) {
    switch (tree.kind) {
    case Tree::null: return ZuJson();
    case Tree::boolean: return ZuJson(tree.flag);
    case Tree::integer: return ZuJson::fromInt64(tree.number);
    case Tree::real: return ZuJson::fromReal(tree.fraction);
    case Tree::string: return ZuJson::fromString(tree.text);
    case Tree::array: {
        ZuJson array = ZuJson::emptyArray();
        for (const Tree& element : tree.elements) array.add(toZuJson(element));
        return array;
    }
    case Tree::object: {
        ZuJson object = ZuJson::emptyObject();
        for (const auto& [key, value] : tree.members) object.put(key.c_str(), toZuJson(value));
        return object;
    }
    }
    return ZuJson();
}

// RapidJSON's events for the tree; false when its writer refuses a value.
template <typename Writer>
bool emit(const Tree& tree, Writer& writer) {
    switch (tree.kind) {
    case Tree::null: return writer.Null();
    case Tree::boolean: return writer.Bool(tree.flag);
    case Tree::integer: return writer.Int64(tree.number);
    case Tree::real: return writer.Double(tree.fraction);
    case Tree::string:
        return writer.String(tree.text.data(), static_cast<rapidjson::SizeType>(tree.text.size()));
    case Tree::array:
        if (!writer.StartArray()) return false;
        for (const Tree& element : tree.elements) {
            if (!emit(element, writer)) return false;
        }
        return writer.EndArray();
    case Tree::object:
        if (!writer.StartObject()) return false;
        for (const auto& [key, value] : tree.members) {
            if (!writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())) ||
                !emit(value, writer)) {
                return false;
            }
        }
        return writer.EndObject();
    }
    return false;
}

template <typename Writer>
std::wstring rapidJsonText(const Tree& tree, bool& refused) {
    WideBuffer buffer;
    Writer writer(buffer);
    refused = !emit(tree, writer);
    return std::wstring(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t));
}

// Characters that writers escape, or must leave alone, and a few ordinary ones.
const std::vector<wchar_t> kSpecialCharacters = [] {
    std::vector<wchar_t> chars;
    for (wchar_t c = 0; c < 0x20; ++c) chars.push_back(c);
    for (wchar_t c : {L'"', L'\\', L'/', L'\x7F', L'\x80', L'\xFF', L'\x100', L'\x2028', L'\x2029',
                      L'\xD800', L'\xDBFF', L'\xDC00', L'\xDFFF', L'\xFEFF', L'\xFFFE', L'\xFFFF',
                      L'\x10000', L'\x1F600', L'\x10FFFF', L'a', L'Z', L' ', L'\x00E9', L'\x4E2D'}) {
        chars.push_back(c);
    }
    chars.push_back(static_cast<wchar_t>(0x110000));  // beyond Unicode: no character at all
    chars.push_back(static_cast<wchar_t>(-1));
    return chars;
}();

const std::vector<std::int64_t> kIntegers = {
    0, 1, -1, 9, 10, -10, 2147483647, -2147483647 - 1, 2147483648LL,
    std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
    std::numeric_limits<std::int64_t>::min() + 1, 1000000000000000000LL};

const std::vector<double> kReals = {
    0.0, -0.0, 0.5, -1.5, 0.1, 1.0 / 3.0, 1e300, -1e300, 1e-300, 5e-324, 1e20, 1e21, 123456.789,
    std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
    std::numeric_limits<double>::min(), std::numeric_limits<double>::epsilon(), 2.0, 1e-7};

const std::vector<double> kNotFinite = {std::numeric_limits<double>::quiet_NaN(),
                                        -std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity()};

// Generates trees from a seed: a few levels of arrays and objects, scalars of every kind.
class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    // A tree whose root is an array or object, `depth` levels deep at the most.
    Tree tree(int depth) { return container(depth); }

    // Spoils some reals of the tree: NaN or an infinity in their place; gives how many.
    int spoilReals(Tree& t) {
        int spoilt = 0;
        if (t.kind == Tree::real && pick(2) == 0) {
            t.fraction = kNotFinite[pick(kNotFinite.size())];
            ++spoilt;
        }
        for (Tree& element : t.elements) spoilt += spoilReals(element);
        for (auto& member : t.members) spoilt += spoilReals(member.second);
        return spoilt;
    }

private:
    Tree value(int depth) { return depth > 0 && pick(2) == 0 ? container(depth) : scalar(); }

    Tree container(int depth) {
        Tree t;
        if (pick(2) == 0) {
            t.kind = Tree::array;
            for (std::size_t i = pick(7); i > 0; --i) t.elements.push_back(value(depth - 1));
            return t;
        }
        t.kind = Tree::object;
        for (std::size_t i = pick(7); i > 0; --i) {
            // A key of any characters but NUL (a key is passed as a C string), unique.
            std::wstring key = text();
            for (wchar_t& c : key) {
                if (c == 0) c = L'k';
            }
            key += L'#' + std::to_wstring(i);
            t.members.emplace_back(key, value(depth - 1));
        }
        return t;
    }

    Tree scalar() {
        switch (pick(5)) {
        case 0: return scalar(Tree::null);
        case 1: {
            Tree t = scalar(Tree::boolean);
            t.flag = pick(2) == 1;
            return t;
        }
        case 2: {
            Tree t = scalar(Tree::integer);
            t.number = pick(2) == 0 ? kIntegers[pick(kIntegers.size())]
                                    : static_cast<std::int64_t>(random_());
            return t;
        }
        case 3: {
            Tree t = scalar(Tree::real);
            t.fraction = pick(2) == 0 ? kReals[pick(kReals.size())]
                                      : std::ldexp(static_cast<double>(random_()) - 2147483648.0,
                                                   static_cast<int>(pick(120)) - 60);
            return t;
        }
        default: {
            Tree t = scalar(Tree::string);
            t.text = text();
            return t;
        }
        }
    }

    static Tree scalar(Tree::Kind kind) {
        Tree t;
        t.kind = kind;
        return t;
    }

    std::size_t pick(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
    }

    // Up to 12 characters: the special ones, and any code point below U+110000.
    std::wstring text() {
        std::wstring chars;
        for (std::size_t i = pick(13); i > 0; --i) {
            chars += pick(3) != 0 ? kSpecialCharacters[pick(kSpecialCharacters.size())]
                                  : static_cast<wchar_t>(pick(0x110000));
        }
        return chars;
    }

    std::mt19937 random_;
};

// The tree as RapidJSON writes it with every NaN and infinity as null.
Tree withNulls(Tree t) {
    if (t.kind == Tree::real && !std::isfinite(t.fraction)) t.kind = Tree::null;
    for (Tree& element : t.elements) element = withNulls(element);
    for (auto& member : t.members) member.second = withNulls(member.second);
    return t;
}

void expectTexts(const Tree& written, const Tree& expected) {
    const ZuJson built = toZuJson(written);
    const ZuJson copied(built);  // the same tree in an arena of its own
    bool refused = false;
    const std::wstring compact = rapidJsonText<CompactWriter>(expected, refused);
    ASSERT_FALSE(refused);
    const std::wstring indented = rapidJsonText<IndentedWriter>(expected, refused);
    ASSERT_FALSE(refused);
    for (const ZuJson* value : {&built, &copied}) {
        EXPECT_EQ(value->toString(), compact) << zuJsonTestAscii(compact);
        EXPECT_EQ(value->toPrettyString(), indented) << zuJsonTestAscii(indented);
        wchar_t* buffer = value->toTextBuffer(true);
        EXPECT_EQ(std::wstring(buffer), indented);
        delete[] buffer;
    }
}

constexpr unsigned kTrees = 400;
constexpr int kDepth = 4;

TEST(ZuJsonWriterAgainstRapidJson, GeneratedTreesAreWrittenAlike) {
    for (unsigned seed = 1; seed <= kTrees; ++seed) {
        SCOPED_TRACE(seed);
        const Tree tree = Generator(seed).tree(kDepth);
        expectTexts(tree, tree);
        if (::testing::Test::HasFailure()) return;  // one tree's texts say enough
    }
}

// Each special character alone, in a string and as a key, and each number at the root.
TEST(ZuJsonWriterAgainstRapidJson, EachSpecialValueIsWrittenAlike) {
    for (const wchar_t c : kSpecialCharacters) {
        SCOPED_TRACE(static_cast<long>(c));
        Tree string;
        string.kind = Tree::string;
        string.text = std::wstring(L"x") + c + L"y";
        Tree object;
        object.kind = Tree::object;
        if (c != 0) object.members.emplace_back(std::wstring(1, c), string);
        expectTexts(string, string);
        expectTexts(object, object);
    }
    for (const std::int64_t n : kIntegers) {
        Tree t;
        t.kind = Tree::integer;
        t.number = n;
        expectTexts(t, t);
    }
    for (const double d : kReals) {
        Tree t;
        t.kind = Tree::real;
        t.fraction = d;
        expectTexts(t, t);
    }
}

// The rule where the writers differ: a real that is NaN or infinite is written as null.
// RapidJSON's Writer refuses such a value (and stops); its text of the same tree with null
// in those places is what this writer writes.
TEST(ZuJsonWriterAgainstRapidJson, NanAndInfinitiesAreWrittenAsNull) {
    for (const double d : kNotFinite) {
        Tree t;
        t.kind = Tree::real;
        t.fraction = d;
        bool refused = false;
        rapidJsonText<CompactWriter>(t, refused);
        EXPECT_TRUE(refused) << "RapidJSON's Writer writes " << d;
        EXPECT_EQ(toZuJson(t).toString(), L"null");
    }
    unsigned spoilt = 0;
    for (unsigned seed = 1; seed <= kTrees; ++seed) {
        SCOPED_TRACE(seed);
        Generator generator(seed);
        Tree tree = generator.tree(kDepth);
        spoilt += generator.spoilReals(tree);
        expectTexts(tree, withNulls(tree));
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(spoilt, kTrees / 4) << "too few NaNs and infinities to tell";
}

}  // namespace
