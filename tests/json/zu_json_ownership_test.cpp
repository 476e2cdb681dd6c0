// Who owns what in a ZuJson tree, and what happens when memory runs out: every way of
// changing a value, at every place in a parsed tree, frees all it allocated with the tree;
// a move that must copy passes std::bad_alloc out and leaves both values as they were; the
// non-const operator[] never hands two callers the same value.
//
// Blocks are counted by the program's own operator new and delete
// (zu_json_allocations.h), so a leak fails the case in every build, and the sanitizer
// build's leak check sees the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "zu/zu_json.h"
#include "zu_json_allocations.h"
#include "zu_json_test_support.h"

namespace {

// Long enough to need a block of its own, so that every change puts something on the heap.
constexpr const wchar_t* kLonger = L"longer than three characters";

// The value that each way of reaching finds: an object with a long string, an object and
// an array.
#define ZU_REACHED L"{\"s\": \"a parsed string\", \"o\": {\"k\": \"a parsed member\"}," \
                   L" \"l\": [\"a parsed element\", {\"k\": \"an element's member\"}]}"

// A parsed tree holding the reached value at its root, as a member, as an element and as
// a member of a member.
constexpr const wchar_t* kTree =
    L"{\"s\": \"a parsed string\", \"o\": {\"k\": \"a parsed member\"},"
    L" \"l\": [\"a parsed element\", {\"k\": \"an element's member\"}],"
    L" \"m\": " ZU_REACHED L", \"e\": [0, " ZU_REACHED L"], \"mm\": {\"m\": " ZU_REACHED L"}}";

// Two parsed trees (each in an arena of its own) and a tree built by hand that holds a
// copy of the first.
struct Trees {
    ZuJson first = zuJsonParsed(kTree);
    ZuJson second = zuJsonParsed(kTree);
    ZuJson built;
    Trees() { built.put(L"x", first); }
};

// Where a change happens: the reached value in one tree and in the other, and the tree
// with the "." path that names the reached value in it (through which path calls go).
struct Target {
    ZuJson& x;
    ZuJson& y;
    ZuJson& tree;
    std::wstring path;  // ends in "." unless empty
};

struct Reach {
    const char* name;
    Target (*find)(Trees&);
};

ZuJson& memberOf(ZuJson& value, const wchar_t* key) {
    ZuJson* member = value.member(key);
    EXPECT_NE(member, nullptr) << zuJsonTestAscii(key);
    return *member;
}

const Reach kReaches[] = {
    {"root", [](Trees& t) { return Target{t.first, t.second, t.first, L""}; }},
    {"member", [](Trees& t) {
         return Target{memberOf(t.first, L"m"), memberOf(t.second, L"m"), t.first, L"m."};
     }},
    {"element", [](Trees& t) {
         ZuJson& x = memberOf(t.first, L"e")[1];
         return Target{x, memberOf(t.second, L"e")[1], x, L""};
     }},
    {"member of a member", [](Trees& t) {
         return Target{memberOf(memberOf(t.first, L"mm"), L"m"),
                       memberOf(memberOf(t.second, L"mm"), L"m"), t.first, L"mm.m."};
     }},
    {"parsed tree inside a built one", [](Trees& t) {
         return Target{memberOf(t.built, L"x"), t.second, t.built, L"x."};
     }},
    {"member of a parsed tree inside a built one", [](Trees& t) {
         return Target{memberOf(memberOf(t.built, L"x"), L"m"), memberOf(t.second, L"m"),
                       t.built, L"x.m."};
     }},
};

struct Change {
    const char* name;
    void (*apply)(Target&);
};

const Change kChanges[] = {
    {"put a copy", [](Target& t) { t.x.put(L"n", ZuJson(kLonger)); }},
    {"put replacing a member", [](Target& t) { t.x.put(L"o", ZuJson(L"k", ZuJson(kLonger))); }},
    {"put a parsed tree, then change it",
     [](Target& t) {
         t.x.put(L"n", zuJsonParsed(ZU_REACHED));
         memberOf(t.x, L"n").put(L"k", ZuJson(kLonger));
     }},
    {"add", [](Target& t) { memberOf(t.x, L"l").add(ZuJson(kLonger)); }},
    {"+=", [](Target& t) { t.x += ZuJson(L"n", ZuJson(kLonger)); }},
    {"+= with the tree's own member", [](Target& t) { memberOf(t.x, L"o") += t.x; }},
    {"+= with the other tree's value", [](Target& t) { memberOf(t.x, L"o") += t.y; }},
    {"[] assigned", [](Target& t) { memberOf(t.x, L"l")[0] = ZuJson(kLonger); }},
    {"[] beyond the end", [](Target& t) { memberOf(t.x, L"l")[4] = ZuJson(kLonger); }},
    {"[] changed in place", [](Target& t) { memberOf(t.x, L"l")[1].put(L"k", ZuJson(kLonger)); }},
    {"member() assigned", [](Target& t) { memberOf(t.x, L"s") = ZuJson(kLonger); }},
    {"member() changed in place", [](Target& t) { memberOf(t.x, L"o").put(L"b", ZuJson(kLonger)); }},
    {"dotPut", [](Target& t) { t.tree.dotPut(t.path + L"o.p.q", ZuJson(kLonger)); }},
    {"dotPut, then the member replaced",
     [](Target& t) {
         t.tree.dotPut(t.path + L"o.p", ZuJson(kLonger));
         t.tree.dotPut(t.path + L"o", ZuJson());
     }},
    {"dotPut, then the reached value replaced by a path",
     [](Target& t) {
         t.tree.dotPut(t.path + L"o.p.q", ZuJson(kLonger));
         if (t.path.empty()) {
             t.x = ZuJson();
         } else {
             t.tree.dotPut(t.path.substr(0, t.path.size() - 1), ZuJson());
         }
     }},
    {"dotAdd", [](Target& t) { t.tree.dotAdd(t.path + L"l@0", ZuJson(kLonger)); }},
    {"swap within the tree", [](Target& t) { std::swap(memberOf(t.x, L"o"), memberOf(t.x, L"l")); }},
    {"swap across two trees", [](Target& t) { std::swap(memberOf(t.x, L"o"), memberOf(t.y, L"l")); }},
    {"move across two trees", [](Target& t) { memberOf(t.x, L"o") = std::move(memberOf(t.y, L"l")); }},
    {"move out, then change it",
     [](Target& t) {
         ZuJson out = std::move(memberOf(t.x, L"o"));
         out.put(L"k", ZuJson(kLonger));
         t.x.put(L"n", std::move(out));
     }},
    {"copy of the other tree's value", [](Target& t) { memberOf(t.x, L"s") = t.y; }},
    {"assigned into its own member", [](Target& t) { memberOf(t.x, L"o") = t.x; }},
    {"its own member assigned to it", [](Target& t) { t.x = memberOf(t.x, L"o"); }},
    {"its own member moved to it", [](Target& t) { t.x = std::move(memberOf(t.x, L"l")); }},
};

TEST(ZuJsonOwnership, EveryChangeAtEveryPlaceIsFreedWithTheTree) {
    for (const Reach& reach : kReaches) {
        for (const Change& change : kChanges) {
            SCOPED_TRACE(std::string(change.name) + " at the " + reach.name);
            bool changed = false;
            const std::int64_t before = zu_json_test::liveBlocks();
            {
                Trees trees;
                Target target = reach.find(trees);
                const std::wstring unchanged = target.tree.toString() + target.y.toString();
                change.apply(target);
                changed = target.tree.toString() + target.y.toString() != unchanged;
            }
            EXPECT_TRUE(changed);
            EXPECT_EQ(zu_json_test::liveBlocks(), before) << "blocks left behind";
        }
    }
}

// A move of a value that lies in another tree's arena copies it. Each allocation of that
// copy fails in turn: std::bad_alloc passes out, both sides keep their values and nothing
// is left behind.
TEST(ZuJsonOwnership, AMoveThatCannotCopyThrowsAndChangesNothing) {
    const ZuJson reached = zuJsonParsed(ZU_REACHED);
    for (const bool assign : {false, true}) {
        SCOPED_TRACE(assign ? "move assignment" : "move construction");
        bool completed = false;
        for (std::int64_t n = 1; !completed; ++n) {
            SCOPED_TRACE(n);
            const std::int64_t before = zu_json_test::liveBlocks();
            {
                ZuJson tree = zuJsonParsed(kTree);
                ZuJson target(kLonger);
                ZuJson& source = memberOf(tree, L"m");
                zu_json_test::failAllocation(n);
                try {
                    if (assign) {
                        target = std::move(source);
                    } else {
                        target = ZuJson(std::move(source));
                    }
                } catch (const std::bad_alloc&) {
                }
                completed = !zu_json_test::failureCame();
                zu_json_test::failAllocation(0);
                if (completed) {
                    EXPECT_EQ(target, reached);
                    EXPECT_TRUE(memberOf(tree, L"m").isType(JSON_NULL_TYPE));
                } else {
                    EXPECT_EQ(target, ZuJson(kLonger));
                    EXPECT_EQ(memberOf(tree, L"m"), reached);
                }
            }
            EXPECT_EQ(zu_json_test::liveBlocks(), before);
            ASSERT_LT(n, 100) << "the move never completed";
        }
    }
}

// The non-const operator[] beyond the end gives an element of the array itself: two
// callers on one thread never share it, and what they write stays where they wrote it.
TEST(ZuJsonOwnership, ElementsBeyondTheEndAreNeverShared) {
    ZuJson list = zuJsonParsed(L"[10, 20]");
    ZuJson other;
    ZuJson& first = list[3];
    first = ZuJson(kLonger);
    ZuJson& second = other[1];  // another caller, the same thread
    second = ZuJson(7);
    EXPECT_NE(&first, &second);
    EXPECT_EQ(first.toText(), kLonger);
    EXPECT_EQ(list.toString(), std::wstring(L"[10,20,null,\"") + kLonger + L"\"]");
    EXPECT_EQ(other.toString(), L"[null,7]");

    const ZuJson& constList = list;
    EXPECT_EQ(constList[9], ZuJson());
    EXPECT_EQ(list.size(), 4u) << "the const form changes nothing";

    ZuJson object = zuJsonParsed(L"{\"k\": 1}");
    ZuJson number(5);
    EXPECT_THROW(object[0], std::out_of_range);
    EXPECT_THROW(number[0], std::out_of_range);
    EXPECT_THROW(other[~0UL], std::bad_alloc) << "an index beyond any memory";
    EXPECT_EQ(other.size(), 2u);
    EXPECT_EQ(object.toString(), L"{\"k\":1}");
    EXPECT_EQ(number.toInt(), 5);
}

}  // namespace
