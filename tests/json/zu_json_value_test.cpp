// ZuJson as a value: kinds, reading with presets, put/dotPut/add/dotAdd, +=, copies and
// equality, and values nested far deeper than the call stack could recurse.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "zu/zu_json.h"
#include "zu_json_test_support.h"

namespace {

using Keys = std::vector<std::wstring>;

// The numbers are pinned for three kinds, so a reordered enum fails here even though code that
// uses the names would still compile.
TEST(ZuJsonKinds, FixedValuesOfTheInterface) {
    EXPECT_EQ(JSON_INT_TYPE, 1);
    EXPECT_EQ(JSON_ARRAY_TYPE, 3);
    EXPECT_EQ(JSON_NULL_TYPE, 5);
}

// A row pairs one way of building a value with its kind and size. Size counts members or elements,
// so scalars and text report 0: ZuJson(L"abc") has size 0, not 3, while the list of two pairs has
// size 2.
TEST(ZuJsonKinds, EachConstructorGivesItsKindAndSize) {
    // The typed variable sends the call to the text constructor. Null text is expected to become
    // the null kind, not an empty string.
    const wchar_t* const noText = nullptr;
    struct Case {
        const char* what;
        ZuJson value;
        ZuJsonType kind;
        std::size_t size;
    };
    const Case cases[] = {
        {"default", ZuJson(), JSON_NULL_TYPE, 0},
        {"bool", ZuJson(true), JSON_BOOL_TYPE, 0},
        {"int", ZuJson(42), JSON_INT_TYPE, 0},
        {"text", ZuJson(L"abc"), JSON_STRING_TYPE, 0},
        {"null text", ZuJson(noText), JSON_NULL_TYPE, 0},
        {"key and value", ZuJson(L"k", ZuJson(1)), JSON_OBJECT_TYPE, 1},
        {"pairs", ZuJson(ZuJson::ObjectConstructor{{L"a", ZuJson(1)}, {L"b", ZuJson(true)}}),
         JSON_OBJECT_TYPE, 2},
        {"int64", ZuJson::fromInt64(std::int64_t{1} << 40), JSON_INT_TYPE, 0},
        {"real", ZuJson::fromReal(0.5), JSON_REAL_TYPE, 0},
        {"string", ZuJson::fromString(L"x"), JSON_STRING_TYPE, 0},
        {"empty object", ZuJson::emptyObject(), JSON_OBJECT_TYPE, 0},
        {"empty array", ZuJson::emptyArray(), JSON_ARRAY_TYPE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.getType(), c.kind);
        EXPECT_TRUE(c.value.isType(c.kind));
        EXPECT_EQ(c.value.size(), c.size);
    }
}

// A default value must answer every question without failing: no members, no keys, and the text
// "null".
TEST(ZuJsonKinds, EmptyValueHoldsNothing) {
    ZuJson empty;
    EXPECT_TRUE(empty.isType(JSON_NULL_TYPE));
    EXPECT_FALSE(empty.isType(JSON_OBJECT_TYPE));
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.keys().empty());
    EXPECT_FALSE(empty.contains(L"a"));
    EXPECT_EQ(empty.toString(), L"null");
    EXPECT_EQ(empty, ZuJson());
    // Both sides have size 0 and still differ, because the kind takes part in equality.
    EXPECT_NE(empty, ZuJson::emptyObject());
}

// A conversion from the wrong kind gives the zero of its result type: 0, 0.0, false or empty text.
// The one widening is from integer to real: -7 reads as -7.0, but the real 5.0 does not read as
// the integer 5, and the text "12" is not parsed as a number.
TEST(ZuJsonScalars, ConversionsTakeOnlyTheirOwnKind) {
    struct Case {
        const char* what;
        ZuJson value;
        int asInt;
        std::int64_t asInt64;
        double asReal;
        bool asBool;
        std::wstring asText;
    };
    // 2^40 is 1099511627776, too large for a 32-bit int, so toInt must give 0 while toInt64 gives
    // the whole number.
    const std::int64_t big = std::int64_t{1} << 40;
    const Case cases[] = {
        {"int", ZuJson(-7), -7, -7, -7.0, false, L""},
        {"int64 beyond 32 bits", ZuJson::fromInt64(big), 0, big, static_cast<double>(big), false, L""},
        {"real", ZuJson::fromReal(5.0), 0, 0, 5.0, false, L""},
        {"true", ZuJson(true), 0, 0, 0.0, true, L""},
        {"string of digits", ZuJson(L"12"), 0, 0, 0.0, false, L"12"},
        {"empty", ZuJson(), 0, 0, 0.0, false, L""},
        {"object", ZuJson(L"a", ZuJson(1)), 0, 0, 0.0, false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.toInt(), c.asInt);
        EXPECT_EQ(c.value.toInt64(), c.asInt64);
        // Comparing doubles exactly is sound here, since the expected values, 2^40 among them, can
        // all be represented exactly in a double.
        EXPECT_EQ(c.value.toReal(), c.asReal);
        EXPECT_EQ(c.value.toBool(), c.asBool);
        EXPECT_EQ(c.value.toText(), c.asText);
    }
}

// Outside the range of int the result is 0, not a wrapped number: 2147483647 is read as it stands,
// 2147483648 reads as 0.
TEST(ZuJsonScalars, Int32Limits) {
    EXPECT_EQ(ZuJson::fromInt64(std::numeric_limits<int>::max()).toInt(), std::numeric_limits<int>::max());
    EXPECT_EQ(ZuJson::fromInt64(std::numeric_limits<int>::min()).toInt(), std::numeric_limits<int>::min());
    // The limit is widened to 64 bits before 1 is added. In plain int the sum would overflow,
    // which is undefined behaviour.
    EXPECT_EQ(ZuJson::fromInt64(std::int64_t{std::numeric_limits<int>::max()} + 1).toInt(), 0);
    EXPECT_EQ(ZuJson::fromInt64(std::int64_t{std::numeric_limits<int>::min()} - 1).toInt(), 0);
}

// A document with one member of each kind, for the reading rules.
class ZuJsonReading : public ::testing::Test {
protected:
    // The key "name" exists at the top ("host") and inside "os" ("linux"), so a path resolved at
    // the wrong level gives a visibly wrong text. "none" is present but null, which lets tests
    // tell a null member from a missing one.
    ZuJsonReading()
        : doc(ZuJson::ObjectConstructor{
              {L"name", ZuJson(L"host")},
              {L"count", ZuJson(5)},
              {L"flag", ZuJson(true)},
              {L"big", ZuJson::fromInt64(std::int64_t{1} << 40)},
              {L"ratio", ZuJson::fromReal(2.0)},
              {L"none", ZuJson()},
              {L"list", ZuJson::emptyArray()},
              {L"os", ZuJson(ZuJson::ObjectConstructor{{L"name", ZuJson(L"linux")},
                                                        {L"bits", ZuJson(64)},
                                                        {L"server", ZuJson(false)}})},
          }) {}

    // GoogleTest builds a new fixture object for each test, so a test may overwrite this document
    // without disturbing the others.
    ZuJson doc;
};

// The starting values differ from what is stored, so a read that returned ZU_JSON_OK without
// writing its target would fail.
TEST_F(ZuJsonReading, MembersOfTheTargetKindAreRead) {
    std::wstring text = L"preset";
    int number = -1;
    bool flag = false;
    EXPECT_EQ(doc.get(L"name", text), ZU_JSON_OK);
    EXPECT_EQ(text, L"host");
    EXPECT_EQ(doc.get(L"count", number), ZU_JSON_OK);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(doc.get(L"flag", flag), ZU_JSON_OK);
    EXPECT_TRUE(flag);

    // The variable still holds "host" from the read above, so getting "linux" shows that the path
    // reached the inner member.
    EXPECT_EQ(doc.dotGet(L"os.name", text), ZU_JSON_OK);
    EXPECT_EQ(text, L"linux");
    EXPECT_EQ(doc.dotGet(L"os.bits", number), ZU_JSON_OK);
    EXPECT_EQ(number, 64);
    EXPECT_EQ(doc.dotGet(L"os.server", flag), ZU_JSON_OK);
    EXPECT_FALSE(flag);
}

// A ZuJson target accepts any kind, null included: reading "none" succeeds and replaces the preset
// with a null value.
TEST_F(ZuJsonReading, AnyMemberIsReadIntoAValue) {
    const wchar_t* const keys[] = {L"name", L"count", L"big", L"ratio", L"none", L"list", L"os"};
    for (const wchar_t* key : keys) {
        SCOPED_TRACE(zuJsonTestAscii(key));
        ZuJson out(L"preset");
        EXPECT_EQ(doc.get(key, out), ZU_JSON_OK);
        // The expected value comes from the one-argument get, so the two forms have to agree with
        // each other.
        EXPECT_EQ(out, doc.get(key));
    }
    ZuJson os;
    EXPECT_EQ(doc.dotGet(L"os", os), ZU_JSON_OK);
    // The parentheses around the list are needed: the preprocessor does not treat braces as
    // grouping and would split the macro arguments at the inner commas.
    EXPECT_EQ(os.keys(), (Keys{L"name", L"bits", L"server"}));
}

// Three outcomes are kept apart. A malformed path, such as one with an empty part, is an argument
// error. A step that is missing, or that goes through null, is absent: "none.name". A step through
// text or an array, or a last member of the wrong kind, is a kind error: "name.first", or "big"
// read into an int. In every failing case the target keeps its preset.
TEST_F(ZuJsonReading, PresetsStayOnMissingPathsAndOtherKinds) {
    struct Case {
        const wchar_t* path;
        int textRc;  // reading into a std::wstring
        int intRc;
        int boolRc;
        int valueRc;  // reading into a ZuJson
    };
    const Case cases[] = {
        {L"missing", ZU_JSON_E_ABSENT, ZU_JSON_E_ABSENT, ZU_JSON_E_ABSENT, ZU_JSON_E_ABSENT},
        {L"os.missing", ZU_JSON_E_ABSENT, ZU_JSON_E_ABSENT, ZU_JSON_E_ABSENT, ZU_JSON_E_ABSENT},
        {L"missing.name", ZU_JSON_E_ABSENT, ZU_JSON_E_ABSENT, ZU_JSON_E_ABSENT, ZU_JSON_E_ABSENT},
        {L"none.name", ZU_JSON_E_ABSENT, ZU_JSON_E_ABSENT, ZU_JSON_E_ABSENT, ZU_JSON_E_ABSENT},
        {L"name.first", ZU_JSON_E_KIND, ZU_JSON_E_KIND, ZU_JSON_E_KIND, ZU_JSON_E_KIND},
        {L"list.first", ZU_JSON_E_KIND, ZU_JSON_E_KIND, ZU_JSON_E_KIND, ZU_JSON_E_KIND},
        {L"flag", ZU_JSON_E_KIND, ZU_JSON_E_KIND, ZU_JSON_OK, ZU_JSON_OK},
        {L"count", ZU_JSON_E_KIND, ZU_JSON_OK, ZU_JSON_E_KIND, ZU_JSON_OK},
        {L"name", ZU_JSON_OK, ZU_JSON_E_KIND, ZU_JSON_E_KIND, ZU_JSON_OK},
        {L"big", ZU_JSON_E_KIND, ZU_JSON_E_KIND, ZU_JSON_E_KIND, ZU_JSON_OK},
        {L"ratio", ZU_JSON_E_KIND, ZU_JSON_E_KIND, ZU_JSON_E_KIND, ZU_JSON_OK},
        {L"none", ZU_JSON_E_KIND, ZU_JSON_E_KIND, ZU_JSON_E_KIND, ZU_JSON_OK},
        {L"", ZU_JSON_E_ARGUMENT, ZU_JSON_E_ARGUMENT, ZU_JSON_E_ARGUMENT, ZU_JSON_E_ARGUMENT},
        {L"os.", ZU_JSON_E_ARGUMENT, ZU_JSON_E_ARGUMENT, ZU_JSON_E_ARGUMENT, ZU_JSON_E_ARGUMENT},
        {L".os", ZU_JSON_E_ARGUMENT, ZU_JSON_E_ARGUMENT, ZU_JSON_E_ARGUMENT, ZU_JSON_E_ARGUMENT},
        {L"os..name", ZU_JSON_E_ARGUMENT, ZU_JSON_E_ARGUMENT, ZU_JSON_E_ARGUMENT, ZU_JSON_E_ARGUMENT},
    };
    // The targets are declared inside the loop, so a value read for one path cannot pass for a
    // preset on the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(zuJsonTestAscii(c.path));
        std::wstring text = L"preset";
        int number = -99;
        // Starting from true exposes a failed read that resets the flag to false.
        bool flag = true;
        ZuJson value(L"preset");
        EXPECT_EQ(doc.dotGet(c.path, text), c.textRc);
        EXPECT_EQ(doc.dotGet(c.path, number), c.intRc);
        EXPECT_EQ(doc.dotGet(c.path, flag), c.boolRc);
        EXPECT_EQ(doc.dotGet(c.path, value), c.valueRc);
        // The preset is checked only after a failure, because a successful read overwrites it: for
        // "name" the text is now "host".
        if (c.textRc != ZU_JSON_OK) {
            EXPECT_EQ(text, L"preset");
        }
        if (c.intRc != ZU_JSON_OK) {
            EXPECT_EQ(number, -99);
        }
        if (c.boolRc != ZU_JSON_OK) {
            EXPECT_TRUE(flag);
        }
        if (c.valueRc != ZU_JSON_OK) {
            EXPECT_EQ(value, ZuJson(L"preset"));
        }
    }
}

// get takes its key literally, so "os.name" is looked up as one member with a dot in its name and
// is absent, although dotGet finds it as a path.
TEST_F(ZuJsonReading, GetByKeyFollowsTheSameRules) {
    std::wstring text = L"preset";
    int number = -99;
    EXPECT_EQ(doc.get(L"flag", text), ZU_JSON_E_KIND);  // a boolean is no text
    EXPECT_EQ(doc.get(L"os.name", text), ZU_JSON_E_ABSENT);  // a key is not a path
    EXPECT_EQ(doc.get(nullptr, text), ZU_JSON_E_ARGUMENT);
    EXPECT_EQ(text, L"preset");
    EXPECT_EQ(doc.get(L"big", number), ZU_JSON_E_KIND);
    // A number can have no members, so asking it for one is a kind error. An empty value behaves
    // like an object that lacks the key and reports absence.
    EXPECT_EQ(ZuJson(7).get(L"a", number), ZU_JSON_E_KIND);
    EXPECT_EQ(ZuJson().get(L"a", number), ZU_JSON_E_ABSENT);
    EXPECT_EQ(number, -99);

    // The one-argument form has no return code, so a missing member and a stored null look the
    // same. The contains checks on "none" and "missing" tell them apart.
    EXPECT_EQ(doc.get(L"missing"), ZuJson());
    EXPECT_EQ(doc.get(L"count"), ZuJson(5));
    EXPECT_TRUE(doc.contains(L"none"));
    EXPECT_FALSE(doc.contains(L"missing"));
    EXPECT_FALSE(doc.contains(nullptr));
}

// The output is the very document being read, so the member must be secured before the old content
// is released. After the first call the document is the former "os" object, which is why "name"
// then gives "linux" and not "host".
TEST_F(ZuJsonReading, ReadingAMemberIntoItsOwnDocument) {
    EXPECT_EQ(doc.get(L"os", doc), ZU_JSON_OK);
    EXPECT_EQ(doc.keys(), (Keys{L"name", L"bits", L"server"}));
    EXPECT_EQ(doc.dotGet(L"name", doc), ZU_JSON_OK);
    EXPECT_EQ(doc, ZuJson(L"linux"));
}

// Replacing "b" keeps its second place even though its kind changes from number to text, and the
// new key "d" goes to the end.
TEST(ZuJsonObjects, PutReplacesInPlaceAndAppendsNewKeys) {
    ZuJson doc(ZuJson::ObjectConstructor{{L"a", ZuJson(1)}, {L"b", ZuJson(2)}, {L"c", ZuJson(3)}});
    EXPECT_EQ(doc.put(L"b", ZuJson(L"x")), ZU_JSON_OK);
    EXPECT_EQ(doc.put(L"d", true), ZU_JSON_OK);
    EXPECT_EQ(doc.keys(), (Keys{L"a", L"b", L"c", L"d"}));
    EXPECT_EQ(doc.toString(), L"{\"a\":1,\"b\":\"x\",\"c\":3,\"d\":true}");
}

// A null value becomes an object on the first put. Any other kind refuses and stays as it was, and
// an array without elements counts as an array, not as an empty value.
TEST(ZuJsonObjects, PutTurnsOnlyAnEmptyValueIntoAnObject) {
    ZuJson empty;
    EXPECT_EQ(empty.put(L"k", ZuJson(1)), ZU_JSON_OK);
    EXPECT_EQ(empty.toString(), L"{\"k\":1}");

    ZuJson number(3);
    EXPECT_EQ(number.put(L"k", ZuJson(1)), ZU_JSON_E_KIND);
    EXPECT_EQ(number, ZuJson(3));
    ZuJson list = ZuJson::emptyArray();
    EXPECT_EQ(list.put(L"k", ZuJson(1)), ZU_JSON_E_KIND);
    EXPECT_EQ(list, ZuJson::emptyArray());
    // The value is an object by now, so the refusal can come only from the null key.
    EXPECT_EQ(empty.put(nullptr, ZuJson(2)), ZU_JSON_E_ARGUMENT);
    EXPECT_EQ(empty.toString(), L"{\"k\":1}");
}

// The argument is the object being changed. The new member must hold the state from before the
// call, so the inner object has "a" but no "self" of its own.
TEST(ZuJsonObjects, PutOfTheValueIntoItself) {
    ZuJson doc(L"a", ZuJson(1));
    EXPECT_EQ(doc.put(L"self", doc), ZU_JSON_OK);
    EXPECT_EQ(doc.toString(), L"{\"a\":1,\"self\":{\"a\":1}}");
}

// The keys are given out of alphabetical order, so sorted storage would show. "alpha" comes twice,
// with 2 and then 4.
TEST(ZuJsonObjects, ObjectConstructorKeepsTheGivenOrder) {
    const ZuJson doc(ZuJson::ObjectConstructor{
        {L"zeta", ZuJson(1)}, {L"alpha", ZuJson(2)}, {L"mid", ZuJson(3)}, {L"alpha", ZuJson(4)}});
    // A repeated key keeps its first position and its last value.
    EXPECT_EQ(doc.keys(), (Keys{L"zeta", L"alpha", L"mid"}));
    EXPECT_EQ(doc.get(L"alpha"), ZuJson(4));
}

// The first call creates "os", the second finds it and adds "kernel" behind "name", and the third
// replaces "name" where it stands, so it still comes before "kernel" in the text. The second call
// also passes a std::wstring instead of a wide pointer.
TEST(ZuJsonObjects, DotPutCreatesMissingObjectsOnThePath) {
    ZuJson doc(L"user", ZuJson(L"root"));
    EXPECT_EQ(doc.dotPut(L"os.name", ZuJson(L"linux")), ZU_JSON_OK);
    EXPECT_EQ(doc.dotPut(std::wstring(L"os.kernel.release"), ZuJson(L"6.1")), ZU_JSON_OK);
    EXPECT_EQ(doc.dotPut(L"os.name", ZuJson(L"debian")), ZU_JSON_OK);
    EXPECT_EQ(doc.toString(),
              L"{\"user\":\"root\",\"os\":{\"name\":\"debian\",\"kernel\":{\"release\":\"6.1\"}}}");
    EXPECT_TRUE(doc.get(L"os").isType(JSON_OBJECT_TYPE));
}

// A null member on the path counts as something still to be filled in, whereas a number or text in
// the same place blocks the path.
TEST(ZuJsonObjects, DotPutThroughAnEmptyMemberMakesItAnObject) {
    ZuJson doc(L"os", ZuJson());
    EXPECT_EQ(doc.dotPut(L"os.name", ZuJson(L"linux")), ZU_JSON_OK);
    EXPECT_EQ(doc.toString(), L"{\"os\":{\"name\":\"linux\"}}");
}

// A path can fail after part of it has been walked: "os.name.first" passes through "os" and is
// stopped by the text "linux". Every row starts from a fresh copy, so a partial change would show
// in the comparison.
TEST(ZuJsonObjects, DotPutChangesNothingWhenThePathIsBlocked) {
    const ZuJson original(ZuJson::ObjectConstructor{
        {L"os", ZuJson(ZuJson::ObjectConstructor{{L"name", ZuJson(L"linux")}})}, {L"count", ZuJson(2)}});
    struct Case {
        const wchar_t* path;
        int rc;
    };
    const Case cases[] = {
        {L"count.value", ZU_JSON_E_KIND},
        {L"os.name.first", ZU_JSON_E_KIND},
        {L"", ZU_JSON_E_ARGUMENT},
        {L"os..name", ZU_JSON_E_ARGUMENT},
        {L"os.", ZU_JSON_E_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zuJsonTestAscii(c.path));
        ZuJson doc = original;
        EXPECT_EQ(doc.dotPut(c.path, ZuJson(1)), c.rc);
        EXPECT_EQ(doc, original);
    }
    ZuJson number(4);
    // The root can block a path as well: a number is not turned into an object to make room for
    // "a".
    EXPECT_EQ(number.dotPut(L"a.b", ZuJson(1)), ZU_JSON_E_KIND);
    EXPECT_EQ(number, ZuJson(4));
    const wchar_t* const noPath = nullptr;
    ZuJson doc = original;
    EXPECT_EQ(doc.dotPut(noPath, ZuJson(1)), ZU_JSON_E_ARGUMENT);
    EXPECT_EQ(doc, original);
}

// "a" and "b" keep 1 and 2 although the right side offers 10 and 20. "c" and "d" are appended in
// the order of the right side, with the known key "a" between them skipped.
TEST(ZuJsonObjects, PlusEqualsAddsOnlyMissingMembersLeftWins) {
    ZuJson left(ZuJson::ObjectConstructor{{L"a", ZuJson(1)}, {L"b", ZuJson(2)}});
    const ZuJson right(ZuJson::ObjectConstructor{{L"b", ZuJson(20)}, {L"c", ZuJson(30)}, {L"a", ZuJson(10)},
                                                 {L"d", ZuJson(40)}});
    left += right;
    EXPECT_EQ(left.toString(), L"{\"a\":1,\"b\":2,\"c\":30,\"d\":40}");
}

// The right side counts only when it is an object, and the left side must be an object or null. No
// code is returned, so a refused addition can be seen only in the unchanged left value.
TEST(ZuJsonObjects, PlusEqualsWithEmptyAndOtherKinds) {
    const ZuJson object(L"k", ZuJson(1));
    ZuJson empty;
    empty += object;
    EXPECT_EQ(empty, object);

    ZuJson stillEmpty;
    stillEmpty += ZuJson(5);
    EXPECT_EQ(stillEmpty, ZuJson());

    ZuJson number(5);
    number += object;
    EXPECT_EQ(number, ZuJson(5));

    ZuJson unchanged = object;
    unchanged += ZuJson::emptyArray();
    EXPECT_EQ(unchanged, object);

    // Adding an object without members still turns null into an object, so the result differs from
    // a default value.
    ZuJson becomesObject;
    becomesObject += ZuJson::emptyObject();
    EXPECT_EQ(becomesObject, ZuJson::emptyObject());
}

// The members of the value are walked while it is itself the target. All keys are already there,
// so nothing may be added or doubled.
TEST(ZuJsonObjects, PlusEqualsWithItselfOrASibling) {
    ZuJson doc(ZuJson::ObjectConstructor{{L"a", ZuJson(1)}, {L"b", ZuJson(2)}});
    const ZuJson before = doc;
    doc += doc;
    EXPECT_EQ(doc, before);

    ZuJson list = zuJsonParsed(L"[{\"a\":1},{\"a\":2,\"b\":3}]");
    // Both operands lie in the same array. The first element keeps its "a" of 1 and gains "b",
    // while the second must come through unchanged although its neighbour grows.
    list[0] += list[1];
    EXPECT_EQ(list.toString(), L"[{\"a\":1,\"b\":3},{\"a\":2,\"b\":3}]");
}

// Adding the list to itself appends a copy of its state before the call, so the inner array has
// two elements. The nested array counts as one, which makes the size 3.
TEST(ZuJsonArrays, AddAppendsAndTurnsAnEmptyValueIntoAnArray) {
    ZuJson list;
    EXPECT_EQ(list.add(ZuJson(1)), ZU_JSON_OK);
    const ZuJson two(L"two");
    EXPECT_EQ(list.add(two), ZU_JSON_OK);
    EXPECT_EQ(list.add(list), ZU_JSON_OK);
    EXPECT_EQ(list.toString(), L"[1,\"two\",[1,\"two\"]]");
    EXPECT_EQ(list.size(), 3u);

    ZuJson object(L"k", ZuJson(1));
    EXPECT_EQ(object.add(ZuJson(2)), ZU_JSON_E_KIND);
    EXPECT_EQ(object.toString(), L"{\"k\":1}");
}

// The suffix "@-1" asks for the end of the array. The first call turns the null member into an
// array and the later ones extend it.
TEST(ZuJsonArrays, DotAddAppendsInCallOrder) {
    ZuJson doc(L"methods", ZuJson());
    for (int method : {4, 6, 30006}) {
        EXPECT_EQ(doc.dotAdd(L"methods@-1", ZuJson(method)), ZU_JSON_OK);
    }
    const ZuJson methods = doc.get(L"methods");
    // The ASSERT forms stop the test on a wrong kind or size. Otherwise the reads below would add
    // misleading zeros, since an index out of range gives null and null converts to 0.
    ASSERT_TRUE(methods.isType(JSON_ARRAY_TYPE));
    ASSERT_EQ(methods.size(), 3u);
    EXPECT_EQ(methods[0].toInt(), 4);
    EXPECT_EQ(methods[1].toInt(), 6);
    EXPECT_EQ(methods[2].toInt(), 30006);
}

// The new element goes in before the given index, and an index equal to the size appends: with
// [1,2], "list@2" gives [1,2,0] and "list@3" is refused. A missing array counts as having size 0,
// so "fresh@0" creates it and "fresh@1" is an error.
TEST(ZuJsonArrays, DotAddIndexesAndPaths) {
    struct Case {
        const wchar_t* path;
        int rc;
        const wchar_t* after;  // the document afterwards
    };
    // Failing rows expect exactly this text again, so a refused call may not leave a half-built
    // path behind, such as an empty "fresh".
    const wchar_t* const start = L"{\"list\":[1,2],\"n\":5}";
    // The row of many nines is beyond 64 bits, so it must be refused rather than wrap round to an
    // index that happens to fit.
    const Case cases[] = {
        {L"list", ZU_JSON_OK, L"{\"list\":[1,2,0],\"n\":5}"},
        {L"list@-1", ZU_JSON_OK, L"{\"list\":[1,2,0],\"n\":5}"},
        {L"list@0", ZU_JSON_OK, L"{\"list\":[0,1,2],\"n\":5}"},
        {L"list@1", ZU_JSON_OK, L"{\"list\":[1,0,2],\"n\":5}"},
        {L"list@2", ZU_JSON_OK, L"{\"list\":[1,2,0],\"n\":5}"},
        {L"fresh@0", ZU_JSON_OK, L"{\"list\":[1,2],\"n\":5,\"fresh\":[0]}"},
        {L"a.b.c@-1", ZU_JSON_OK, L"{\"list\":[1,2],\"n\":5,\"a\":{\"b\":{\"c\":[0]}}}"},
        {L"list@3", ZU_JSON_E_ARGUMENT, start},
        {L"fresh@1", ZU_JSON_E_ARGUMENT, start},
        {L"list@-2", ZU_JSON_E_ARGUMENT, start},
        {L"list@x", ZU_JSON_E_ARGUMENT, start},
        {L"list@", ZU_JSON_E_ARGUMENT, start},
        {L"list@99999999999999999999999", ZU_JSON_E_ARGUMENT, start},
        {L"@0", ZU_JSON_E_ARGUMENT, start},
        {L"", ZU_JSON_E_ARGUMENT, start},
        {L"list.", ZU_JSON_E_ARGUMENT, start},
        {L"n", ZU_JSON_E_KIND, start},
        {L"n.list", ZU_JSON_E_KIND, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zuJsonTestAscii(c.path));
        ZuJson doc = zuJsonParsed(start);
        EXPECT_EQ(doc.dotAdd(c.path, ZuJson(0)), c.rc);
        EXPECT_EQ(doc.toString(), c.after);
    }
}

TEST(ZuJsonArrays, ElementAccessOutOfRange) {
    ZuJson list = zuJsonParsed(L"[10,20]");
    // The const reference selects the const operator[]. Indexing list[2] through the non-const
    // form would add an element and spoil the lengths expected below.
    const ZuJson& constList = list;
    EXPECT_EQ(constList[1].toInt(), 20);
    EXPECT_EQ(constList[2], ZuJson());
    const ZuJson object(L"k", ZuJson(1));
    EXPECT_EQ(object[0], ZuJson());

    list[0] = ZuJson(11);  // the element itself
    EXPECT_EQ(list.toString(), L"[11,20]");

    // Out of range the non-const form extends the array (zu_json_ownership_test.cpp).
    EXPECT_EQ(list[3], ZuJson());
    // The array had two elements, so asking for index 3 filled positions 2 and 3 with null,
    // although the caller did nothing but compare.
    EXPECT_EQ(list.toString(), L"[11,20,null,null]");
}

TEST(ZuJsonValues, CopiesAreIndependent) {
    const ZuJson original = zuJsonParsed(L"{\"a\":{\"b\":[1,{\"c\":true}]}}");
    ZuJson copy = original;
    EXPECT_EQ(copy, original);
    // The change is made in an inner object, so a copy that shared its inner nodes with the
    // original would be found out.
    copy.dotPut(L"a.d", ZuJson(2));
    EXPECT_NE(copy, original);
    EXPECT_EQ(original.toString(), L"{\"a\":{\"b\":[1,{\"c\":true}]}}");

    ZuJson assigned;
    assigned = original;
    ZuJson moved = std::move(assigned);
    EXPECT_EQ(moved, original);
    EXPECT_EQ(assigned, ZuJson());  // a moved-from value is empty and usable
    EXPECT_EQ(assigned.put(L"x", ZuJson(1)), ZU_JSON_OK);

    ZuJson self = original;
    const ZuJson& alias = self;
    // This is a copy from the value to itself through another name. Releasing the old content
    // before copying would destroy the source.
    self = alias;
    EXPECT_EQ(self, original);
    // Moving a value onto itself must leave it unchanged, which is more than the standard library
    // promises for its own containers.
    self = std::move(self);
    EXPECT_EQ(self, original);
}

// The source of each assignment comes out of the value being assigned to, so the old tree must not
// go before its part has been taken over.
TEST(ZuJsonValues, AssigningFromOwnMember) {
    ZuJson doc = zuJsonParsed(L"{\"a\":{\"b\":[1,2]},\"c\":3}");
    doc = doc.get(L"a");
    EXPECT_EQ(doc.toString(), L"{\"b\":[1,2]}");

    ZuJson list = zuJsonParsed(L"[[1,[2]],3]");
    list = list[0];
    EXPECT_EQ(list.toString(), L"[1,[2]]");
    // After the previous step the list is [1,[2]], so element 1 is [2]. It is moved into the very
    // array that contains it.
    list = std::move(list[1]);
    EXPECT_EQ(list.toString(), L"[2]");
}

// Member order counts, so {"a":1,"b":2} and {"b":2,"a":1} are unequal. So does the kind: 1 is an
// integer and 1.0 a real. The nested rows differ in a single inner key or value, so the comparison
// has to go all the way down.
TEST(ZuJsonValues, EqualityIsDeepAndOrdered) {
    struct Case {
        const wchar_t* left;
        const wchar_t* right;
        bool equal;
    };
    const Case cases[] = {
        {L"{\"a\":[1,{\"b\":null}]}", L"{\"a\":[1,{\"b\":null}]}", true},
        {L"{\"a\":1,\"b\":2}", L"{\"b\":2,\"a\":1}", false},
        {L"{\"a\":[1,{\"b\":null}]}", L"{\"a\":[1,{\"b\":0}]}", false},
        {L"{\"a\":[1,{\"b\":null}]}", L"{\"a\":[1,{\"c\":null}]}", false},
        {L"[1,2]", L"[1,2,3]", false},
        {L"1", L"1.0", false},
        {L"1.5", L"1.5", true},
        {L"\"a\"", L"\"b\"", false},
        {L"true", L"false", false},
        {L"{}", L"[]", false},
        {L"{}", L"null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zuJsonTestAscii(c.left) + " vs " + zuJsonTestAscii(c.right));
        const ZuJson left = zuJsonParsed(c.left);
        const ZuJson right = zuJsonParsed(c.right);
        EXPECT_EQ(left == right, c.equal);
        // Using != with the operands swapped checks that the two operators agree and that the
        // order of the operands does not matter.
        EXPECT_EQ(right != left, !c.equal);
    }
}

// A chain {"a": {"a": ... 1 ...}} built by hand, far deeper than parsing allows. Each level
// moves the chain into its parent: ZuJson(key, value) would copy the whole chain at every
// level.
class ZuJsonDeepValue : public ::testing::Test {
protected:
    // One stack frame per level would be too much: even at 64 bytes a frame, 200000 levels need
    // 12.8 MB, more than the usual 8 MB main stack on Linux.
    static constexpr int kDepth = 200000;

    // The leaf ends up innermost, inside kDepth objects with one member each. The moved-from value
    // is refilled at the end of every pass, so the next one starts from the whole chain.
    static ZuJson chain(int leaf) {
        ZuJson value(leaf);
        for (int i = 0; i < kDepth; ++i) {
            ZuJson parent;
            parent.put(L"a", std::move(value));
            value = std::move(parent);
        }
        return value;
    }
};

TEST_F(ZuJsonDeepValue, IsCopiedComparedWrittenAndDestroyed) {
    ZuJson deep = chain(1);
    {
        const ZuJson copy = deep;
        EXPECT_TRUE(copy == deep);
        // The second chain differs in its leaf alone, so the comparison must reach the bottom to
        // find it. The temporary is destroyed at the end of the statement, which exercises deep
        // destruction too.
        EXPECT_FALSE(copy == chain(2));
    }
    const std::wstring text = deep.toString();
    const std::wstring opening = L"{\"a\":";
    // A level writes five opening characters and one closing brace, and the leaf is one digit:
    // 200000 * 6 + 1 = 1200001.
    ASSERT_EQ(text.size(), kDepth * (opening.size() + 1) + 1);
    EXPECT_EQ(text.substr(0, 2 * opening.size()), opening + opening);
    // The offset is 200000 * 5 - 1 = 999999, the colon of the innermost level. The leaf and the
    // first two closing braces follow it.
    EXPECT_EQ(text.substr(kDepth * opening.size() - 1, 4), L":1}}");

    std::wstring path = L"a";
    // With the one name before the loop, the path has 1000 steps. The object found there is still
    // far from the leaf, so it has its single member.
    for (int i = 1; i < 1000; ++i) {
        path += L".a";
    }
    ZuJson inner;
    EXPECT_EQ(deep.dotGet(path, inner), ZU_JSON_OK);
    EXPECT_EQ(inner.size(), 1u);

    deep = ZuJson();  // destroys the chain
    EXPECT_EQ(deep.toString(), L"null");
}

TEST_F(ZuJsonDeepValue, DeepArrayInArrays) {
    ZuJson deep = ZuJson::emptyArray();
    for (int i = 0; i < kDepth; ++i) {
        ZuJson outer;
        outer.add(std::move(deep));
        deep = std::move(outer);
    }
    ZuJson copy(deep);
    EXPECT_EQ(copy, deep);
    // The added element makes the outermost arrays differ in length, and the original must not see
    // it.
    copy.add(ZuJson(1));
    EXPECT_NE(copy, deep);
    // The loop puts kDepth arrays around the first empty one, which makes 200001 arrays of two
    // brackets each, 400002 characters in all.
    EXPECT_EQ(deep.toString().size(), 2u * (kDepth + 1));
}

// Strings of up to twelve bytes of UTF-8 sit inside the value, longer ones in a block of
// their own: both sides of the boundary, in ASCII and in two-byte characters, are copied,
// moved, compared, read and written alike.
TEST(ZuJsonValues, StringsOnBothSidesOfTheInlineBoundary) {
    // For "k" the boundary lies between lengths 12 and 13. The accented letter takes two bytes, so
    // there it lies between 6 characters (12 bytes) and 7 (14 bytes). Lengths 0 to 14 cover both.
    for (const wchar_t character : {L'k', L'\u00E9'}) {
        for (std::size_t length = 0; length <= 14; ++length) {
            SCOPED_TRACE(length);
            const std::wstring text(length, character);
            ZuJson value = ZuJson::fromString(text);
            ZuJson copy(value);
            ZuJson moved(std::move(value));
            EXPECT_EQ(copy, moved);
            EXPECT_EQ(moved.toText(), text);
            EXPECT_EQ(moved.toString(), L"\"" + text + L"\"");
            ZuJson object;
            // At length 0 the key is "e" instead, while the stored value stays the empty text.
            object.put(text.empty() ? L"e" : text.c_str(), ZuJson(text.c_str()));
            std::wstring read;
            EXPECT_EQ(object.get(text.empty() ? L"e" : text.c_str(), read), ZU_JSON_OK);
            EXPECT_EQ(read, text);
        }
    }
    // The two texts share their first twelve characters. One is stored inside the value and the
    // other in a block, and they must still compare as different.
    EXPECT_NE(ZuJson(L"abcdefghijkl"), ZuJson(L"abcdefghijklm"));
}

// The tree keeps text as UTF-8 inside; every wide character a caller hands in comes back
// out as it went in, through every way in and out: values, keys, paths, copies, text.
TEST(ZuJsonValues, EveryWideCharacterIsReadBackAsItWentIn) {
    struct Case {
        const char* what;
        std::wstring text;
        bool parses;  // a text holding it parses (only code points do)
    };
    // This needs a wchar_t of 32 bits, as on Linux. In 16 bits the cast would leave 0, which ends
    // a key instead of testing a character out of range.
    const wchar_t beyond = static_cast<wchar_t>(0x110000);
    const wchar_t negative = static_cast<wchar_t>(-1);
    const std::wstring ascii = L"abcdefghijklmnopqrstuvwxyz0123456789";
    // The lengths sit around blocks of sixteen: 17 is one block and one, 33 is two blocks and one,
    // and seven letters before the accented one put its two bytes at offsets 7 and 8. The pair of
    // surrogate units must come back as two characters and not be joined into one.
    const Case cases[] = {
        {"ASCII, a block of sixteen and one", ascii.substr(0, 17), true},
        {"ASCII, two blocks and one", ascii.substr(0, 33), true},
        {"two-byte character inside a block", ascii.substr(0, 7) + L"\u00E9" + ascii.substr(0, 20), true},
        {"three and four bytes", L"\u4E2D\u2028\U0001F600\U0010FFFF" + ascii, true},
        {"unpaired surrogates", std::wstring(ascii.substr(0, 15)) + wchar_t(0xDE00) + wchar_t(0xD83D), true},
        {"a pair of surrogate units", std::wstring(1, wchar_t(0xD83D)) + wchar_t(0xDE00), true},
        {"NUL inside", std::wstring(L"a\0b", 3) + ascii, true},
        {"beyond U+10FFFF", ascii.substr(0, 20) + beyond + L"x", false},
        {"negative", std::wstring(1, negative) + ascii.substr(0, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ZuJson value = ZuJson::fromString(c.text);
        EXPECT_EQ(value.toText(), c.text);
        EXPECT_EQ(ZuJson(value).toText(), c.text);

        ZuJson object;
        ASSERT_EQ(object.put(c.text.c_str(), value), ZU_JSON_OK);
        // A NUL ends the key that a const wchar_t* names.
        const std::wstring key(c.text.c_str());
        EXPECT_TRUE(object.contains(key.c_str()));
        // In the row with the NUL the key is just "a", while the value read below still has the
        // NUL and everything after it.
        EXPECT_EQ(object.keys(), std::vector<std::wstring>{key});
        std::wstring read;
        EXPECT_EQ(object.get(key.c_str(), read), ZU_JSON_OK);
        EXPECT_EQ(read, c.text);

        ZuJson nested;
        // None of the texts contains a dot, so the key stays a single step of the path. A dot
        // would split it in two.
        ASSERT_EQ(nested.dotPut(L"outer." + key, value), ZU_JSON_OK);
        // Cleared so that the text left by get cannot pass for the result of dotGet.
        read.clear();
        EXPECT_EQ(nested.dotGet(L"outer." + key, read), ZU_JSON_OK);
        EXPECT_EQ(read, c.text);
        EXPECT_EQ(nested, ZuJson(nested));
        // The two trees have the same shape and the same value and differ only in the inner key,
        // so keys must take part in the comparison.
        EXPECT_NE(nested, ZuJson(L"outer", ZuJson(L"x", value)));

        const std::wstring written = object.toString();
        // The values that are no code points are written without being parsed back. For the
        // others, text and tree must round-trip, in the pretty form as well.
        if (c.parses) {
            ZuJson parsed;
            ASSERT_EQ(ZuJsonFactory::create(written.c_str(), parsed), ZU_JSON_OK);
            EXPECT_EQ(parsed, object);
            EXPECT_EQ(parsed.toPrettyString(), object.toPrettyString());
        }
    }
}

// A parsed tree's root grows in the room its arena keeps after it, then into a block of
// its own; an inner object grows into a block at once. Each member put stays, in order,
// and a copy taken before is not touched.
TEST(ZuJsonValues, MembersPutIntoAParsedTreeStay) {
    ZuJson answer = zuJsonParsed(L"{\"result\":{\"value\":\"a parsed string\",\"state\":1}}");
    const ZuJson before(answer);
    // The closing brace is left off so that the loop can append members, and it is added again for
    // each comparison. After the first pass the text ends in ,"name_1":1 and the brace.
    std::wstring expected = L"{\"result\":{\"value\":\"a parsed string\",\"state\":1}";
    for (int i = 1; i <= 4; ++i) {
        const std::wstring key = L"name_" + std::to_wstring(i);
        ASSERT_EQ(answer.put(key.c_str(), ZuJson(i)), ZU_JSON_OK);
        expected += L",\"" + key + L"\":" + std::to_wstring(i);
        EXPECT_EQ(answer.toString(), expected + L"}");
    }
    // member returns a pointer into the tree, so this put changes the answer itself, as the next
    // line confirms through get.
    answer.member(L"result")->put(L"ok", ZuJson(true));
    EXPECT_EQ(answer.get(L"result").toString(), L"{\"value\":\"a parsed string\",\"state\":1,\"ok\":true}");
    EXPECT_EQ(before.toString(), L"{\"result\":{\"value\":\"a parsed string\",\"state\":1}}");
    const ZuJson copy(answer);
    EXPECT_EQ(copy, answer);
    EXPECT_EQ(zuJsonParsed(answer.toString().c_str()), answer);
}

// Arrays and objects grow by moving their items to a larger block: every item survives,
// in order, and a copy taken between the steps stays as it was.
TEST(ZuJsonValues, GrowingArraysAndObjectsKeepTheirItems) {
    ZuJson array;
    ZuJson object;
    ZuJson early;
    for (int i = 0; i < 100; ++i) {
        const std::wstring key = L"member " + std::to_wstring(i);
        array.add(ZuJson::fromString(key));
        object.put(key.c_str(), ZuJson(i));
        // At this point five items are in, 0 to 4. The 95 added later must not show up in the
        // copy.
        if (i == 4) {
            early = array;
        }
    }
    ASSERT_EQ(array.size(), 100u);
    ASSERT_EQ(object.size(), 100u);
    EXPECT_EQ(early.size(), 5u);
    EXPECT_EQ(array[99].toText(), L"member 99");
    int value = -1;
    EXPECT_EQ(object.get(L"member 63", value), ZU_JSON_OK);
    EXPECT_EQ(value, 63);
    EXPECT_EQ(object.keys().front(), L"member 0");
    EXPECT_EQ(object.keys().back(), L"member 99");
}

// A member copied or moved into another document lives on when its first document goes.
TEST(ZuJsonValues, MembersOutliveTheDocumentTheyCameFrom) {
    // Declared outside the block, so the source is already destroyed when the target is written
    // out below.
    ZuJson target;
    {
        ZuJson source = zuJsonParsed(
            L"{\"list\": [\"a long string\", {\"k\": \"another long one\"}], \"n\": 5}");
        target.put(L"copied", source.get(L"list"));
        ZuJson taken;
        source.get(L"list", taken);
        // The same list goes in once straight from get and once through a variable that is moved,
        // so both ways in are covered.
        target.put(L"moved", std::move(taken));
    }
    EXPECT_EQ(target.toString(),
              L"{\"copied\":[\"a long string\",{\"k\":\"another long one\"}],"
              L"\"moved\":[\"a long string\",{\"k\":\"another long one\"}]}");
}

// A parsed (or copied) tree lives in an arena that its root owns. Values moved out of it
// (plain members, members whose block grew, whole trees placed inside other trees) must
// outlive the document they came from, and leave it consistent.
TEST(ZuJsonValues, ValuesMovedOutOfAParsedTreeOutliveIt) {
    // The strings have 13 and 16 bytes, more than the twelve that fit inside a value, so they
    // depend on storage outside it. That storage has to survive the parsed tree.
    const wchar_t* const text = L"[[\"a long string\", {\"k\": \"another long one\"}], 7]";
    ZuJson root;
    ZuJson member;
    ZuJson grown;
    ZuJson owner;
    ZuJson holder;
    {
        ZuJson first = zuJsonParsed(text);
        root = std::move(first);  // the root: its arena goes along
        ZuJson second = zuJsonParsed(text);
        member = std::move(second[0]);  // copied out of the arena, emptied in place
        // Moving an element out leaves null in its place. The array keeps its length and the
        // second element its index.
        EXPECT_EQ(second.toString(), L"[null,7]");
        ZuJson third = zuJsonParsed(text);
        third[0].add(ZuJson(L"beyond the parsed block"));  // the member's block grows
        grown = std::move(third[0]);
        ZuJson fourth = zuJsonParsed(text);
        holder.add(std::move(fourth));  // a root that owns its arena, as an element
        ZuJson fifth = zuJsonParsed(text);
        fifth[0].add(std::move(holder[0]));  // ... moved on into another parsed tree
        // The inner array had two elements, so the tree added on the line before is at index 2.
        owner = std::move(fifth[0][2]);
        // Emptied before the checks, so that nothing moved out of it can still lean on it.
        holder = ZuJson();
    }
    // Parsed only after the five sources are gone, and then compared with what was moved out of
    // them.
    const ZuJson expected = zuJsonParsed(text);
    EXPECT_EQ(root, expected);
    EXPECT_EQ(member, expected[0]);
    EXPECT_EQ(owner, expected);
    ASSERT_EQ(grown.size(), 3u);
    EXPECT_EQ(grown[2].toText(), L"beyond the parsed block");
    EXPECT_EQ(ZuJson(zuJsonParsed(L"\"a parsed string of some length\"")).toText(),
              L"a parsed string of some length");
}

// A member reached through the non-const member() is changed, or moved out, in place: a
// value moved into an object and back out again is whole, whether it is a parsed root or
// a tree built by hand, and the object keeps an empty member.
TEST(ZuJsonValues, MemberIsChangedAndMovedOutInPlace) {
    const wchar_t* const text = L"{\"method\": 100, \"scope\": \"a long string value\"}";
    for (const bool parsed : {true, false}) {
        SCOPED_TRACE(parsed ? "parsed root" : "built by hand");
        const ZuJson expected = zuJsonParsed(text);
        // The hand-built object lists its members in the same order as the text, because equality
        // depends on the order.
        ZuJson value = parsed ? zuJsonParsed(text) : ZuJson(ZuJson::ObjectConstructor{
                                                         {L"method", ZuJson(100)},
                                                         {L"scope", ZuJson(L"a long string value")}});
        ZuJson envelope;
        envelope.put(L"input", std::move(value));
        EXPECT_EQ(envelope.toString(), L"{\"input\":" + expected.toString() + L"}");
        // The move goes through the pointer and so empties the member where it lies. The key
        // "input" stays, with null as its value.
        value = std::move(*envelope.member(L"input"));
        EXPECT_EQ(value, expected);
        EXPECT_EQ(envelope.toString(), L"{\"input\":null}");
        // The null member left by the move becomes an object on put, just as an empty root does.
        envelope.member(L"input")->put(L"k", ZuJson(L"changed in place"));
        EXPECT_EQ(envelope.toString(), L"{\"input\":{\"k\":\"changed in place\"}}");
    }
    ZuJson object = zuJsonParsed(text);
    // A missing key and a value that is not an object both give a null pointer, so a caller who is
    // not sure of the member must check before using it.
    EXPECT_EQ(object.member(L"absent"), nullptr);
    ZuJson array = zuJsonParsed(L"[1]");
    EXPECT_EQ(array.member(L"method"), nullptr);
}

}  // namespace

namespace {

// A parsed or copied tree that nothing changed is freed with its arena, unwalked; one
// changed through any call must still free what the change put on the heap (the sanitizer
// and valgrind builds report what this leaks).
TEST(ZuJsonValues, ChangesInsideParsedAndCopiedTreesAreFreedWithThem) {
    const wchar_t* const text = L"{\"list\": [\"a long string\", {\"k\": \"another long one\"}], \"n\": 5}";
    // At 30 characters this is well beyond the twelve bytes kept inside a value, so storing it
    // needs memory of its own.
    const std::wstring longer = L"a string that lies on the heap";
    using Change = void (*)(ZuJson&, const std::wstring&);
    // The lambdas capture nothing and therefore convert to plain function pointers, so the text is
    // passed in as an argument. Every entry must leave that text somewhere in the tree, because
    // the loop below searches for it.
    const std::pair<const char*, Change> changes[] = {
        {"put", [](ZuJson& tree, const std::wstring& s) { tree.put(L"n", ZuJson::fromString(s)); }},
        {"dotPut", [](ZuJson& tree, const std::wstring& s) { tree.dotPut(L"a.b", ZuJson::fromString(s)); }},
        {"dotAdd", [](ZuJson& tree, const std::wstring& s) { tree.dotAdd(L"list@0", ZuJson::fromString(s)); }},
        {"plus", [](ZuJson& tree, const std::wstring& s) { tree += ZuJson(L"m", ZuJson::fromString(s)); }},
        {"element", [](ZuJson& tree, const std::wstring& s) {
             ZuJson list = tree.get(L"list");  // a copy: a tree of its own, dropped here
             list[0] = ZuJson::fromString(s);
             tree.put(L"n", list[0]);
         }},
        {"inner", [](ZuJson& tree, const std::wstring& s) {
             ZuJson list;
             tree.get(L"list", list);
             ZuJson array = zuJsonParsed(L"[[\"a long string\"]]");
             // The inner array grows beyond what was parsed, and then its first, parsed string is
             // replaced. Afterwards the whole tree is moved in over the old "list", so the target
             // has to free all of it.
             array[0].add(ZuJson::fromString(s));
             array[0][0] = ZuJson::fromString(s);
             tree.put(L"list", std::move(array));
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        ZuJson parsed = zuJsonParsed(text);
        // The copy is taken before the change, so the same change runs once in a parsed tree and
        // once in a copied one, and the results must match.
        ZuJson copied(parsed);
        change(parsed, longer);
        change(copied, longer);
        EXPECT_EQ(parsed, copied);
        // Two trees that nobody changed would be equal too, so the search makes sure that the
        // change really arrived.
        EXPECT_NE(parsed.toString().find(longer), std::wstring::npos);
    }
}

}  // namespace
