// Product detection: the run map narrowed and widened by the request's lists, the methods
// run for each product, and the layout of the output.
#include <string>
#include <vector>

#include "module_test_support.h"
#include "zu/zu_static_db.h"
#include "zu_col_diagnose.h"

namespace {

using zutest::ApiLog;
using zutest::parse;
using zutest::TempDir;
using zutest::ThreadScript;

// Every id that a product could run: the default and the optional method ids.
const std::vector<int> kMappableIds = {100,  101,  104,  105,  108,  1000, 1001, 1002,
                                       1004, 1007, 1008, 1009, 1010, 1011, 1012, 1017,
                                       1022, 2000, 1003, 1005, 1006, 1013, 1023};
// Expected even for a product with no "methods" member. Only the request's exclusion list takes
// these ids away, as the cases that exclude 100 or all five show.
const std::vector<int> kAlwaysRun = {100, 101, 104, 105, 108};

ZuJson methodAnswer(int id) { return ZuJson(L"result", ZuJson(L"id", ZuJson(id))); }

ZuJson scriptEntry(int method, int rc, const ZuJson& response) {
    ZuJson entry(ZuJson::ObjectConstructor{{L"method", ZuJson(method)}, {L"rc", ZuJson(rc)}});
    // A null response leaves the member out, so that a script can describe a method that returns a
    // code and no answer.
    if (!response.isType(JSON_NULL_TYPE)) {
        entry.put(L"response", response);
    }
    return entry;
}

// A script whose detection finds `products` and whose product methods each answer with
// their own id; `overrides` come first and so win over those answers.
ZuJson detectionScript(const ZuJson& products, const std::vector<ZuJson>& overrides = {}) {
    ZuJson methods = ZuJson::emptyArray();
    for (const ZuJson& entry : overrides) {
        methods.add(entry);
    }
    methods.add(scriptEntry(0, 0, ZuJson(L"result", ZuJson(L"detected_products", products))));
    for (const int id : kMappableIds) {
        methods.add(scriptEntry(id, 0, methodAnswer(id)));
    }
    return ZuJson(L"methods", methods);
}

// Compared whole with the first logged call, so an added, dropped or changed member in the
// detection request fails nearly every test here.
const ZuJson kDetectionInput =
    parse(LR"({"method": 0, "category": 0, "add_product_methods": true, "timeout_ms": 120000})");

ZuJson productMethodInput(int id, int signature) {
    return ZuJson(ZuJson::ObjectConstructor{{L"method", ZuJson(id)},
                                            {L"signature", ZuJson(signature)},
                                            {L"timeout_ms", ZuJson(30000)}});
}

// A method's answer as it appears in a product entry: named when the database knows it.
ZuJson methodOutput(ZuJson answer, int id) {
    // The name comes from the same database that the code under test uses, so a script that
    // changes names must be in force before this is called.
    const ZuStaticDb::MethodRecord* record = ZuStaticDb::Method::getMethod(id);
    if (record != nullptr) {
        answer.put(L"method_name", ZuJson(record->name));
    }
    return answer;
}

// With no ids, methods keeps its default value rather than becoming an empty array. The case that
// excludes all the always-run ids compares against exactly that.
ZuJson productEntry(int signature, const wchar_t* name, const std::vector<int>& ids) {
    ZuJson methods;
    for (const int id : ids) {
        methods.add(methodOutput(methodAnswer(id), id));
    }
    return ZuJson(ZuJson::ObjectConstructor{
        {L"signature", ZuJson(signature)}, {L"sig_name", ZuJson(name)}, {L"methods", methods}});
}

// Keeps "no list" apart from the list "[]". The run map is expected to treat both alike.
ZuJson listOrEmpty(const std::wstring& text) { return text.empty() ? ZuJson() : parse(text); }

// Appends without sorting. Calls and answers are compared in order, so the added ids must be given
// ascending and above 108 to match the expected ascending run order.
std::vector<int> plus(std::vector<int> ids, std::initializer_list<int> more) {
    ids.insert(ids.end(), more);
    return ids;
}

// One product run under one pair of lists. The expected ids give both the order of the calls sent
// and the order of the answers in the output.
struct RunCase {
    const char* name;
    std::wstring exclusion;   // empty: no list
    std::wstring inclusion;   // empty: no list
    std::wstring methods;     // the product's "methods"; empty: no member
    std::vector<int> expected;
};

// An id beyond the always-run ones needs two things: a place in the run map after the lists are
// applied, and a mention in the product's "methods". With exclusion [100, "100", 1003] and a
// product listing 100 and 1003, integer 100 goes although listed, the text entry changes nothing,
// and 1003 stays out for want of inclusion, which leaves 101, 104, 105 and 108. Inclusion brings
// an excluded 1017 back, but not an excluded 1000.
TEST(DetectProducts, RunMapSelectsTheMethodsEachProductRuns) {
    const std::vector<RunCase> cases = {
        {"no lists, listed ids in ascending order", L"", L"",
         LR"({"local": [2000], "manageability": [1001]})", plus(kAlwaysRun, {1001, 2000})},
        {"no methods member", L"", L"", L"", kAlwaysRun},
        {"empty lists", L"[]", L"[]", LR"({"3rdparty": [1022]})", plus(kAlwaysRun, {1022})},
        {"unknown category ignored", L"", L"", LR"({"other": [1022]})", kAlwaysRun},
        {"exclusion of 100 as integer, not as text; 1003 not a default", LR"([100, "100", 1003])",
         L"", LR"({"local": [100, 1003]})", {101, 104, 105, 108}},
        {"inclusion of 1005 and 42 adds only 1005", L"", L"[1005, 42]",
         LR"({"local": [42, 1005, 1006]})", plus(kAlwaysRun, {1005})},
        {"included id runs only when listed", L"", L"[1005]", LR"({"local": [1001]})",
         plus(kAlwaysRun, {1001})},
        {"1017 excluded", L"[1017]", L"", LR"({"local": [1017]})", kAlwaysRun},
        {"1017 excluded and included", L"[1017]", L"[1017]", LR"({"local": [1017]})",
         plus(kAlwaysRun, {1017})},
        {"1000 listed", L"", L"", LR"({"local": [1000]})", plus(kAlwaysRun, {1000})},
        {"1000 excluded and included", L"[1000]", L"[1000]", LR"({"local": [1000]})", kAlwaysRun},
        {"1003 listed without inclusion", L"", L"", LR"({"manageability": [1003]})", kAlwaysRun},
        {"1003 listed and included", L"", L"[1003]", LR"({"manageability": [1003]})",
         plus(kAlwaysRun, {1003})},
        {"one id in two categories and twice in one", L"", L"",
         LR"({"manageability": [1001, 1001], "3rdparty": [1001], "local": [1001]})",
         plus(kAlwaysRun, {1001})},
        {"always-run ids excluded, only unmapped ids listed", L"[100, 101, 104, 105, 108]",
         L"[42]", LR"({"local": [42, 1003, 7], "3rdparty": ["1001"]})", {}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory and log for each case keep the calls of earlier cases out of the
        // comparison below.
        TempDir dir;
        const ApiLog log(dir);
        ZuJson product = parse(LR"({"signature": 77, "sig_name": "Product A"})");
        // The member is added only when the case has text for it, so "no methods member" tests a
        // product that really lacks it.
        if (!c.methods.empty()) {
            product.put(L"methods", parse(c.methods));
        }
        ZuJson products;
        products.add(product);
        const ThreadScript script(detectionScript(products));

        ZuJson output;
        EXPECT_EQ(detectProducts(listOrEmpty(c.exclusion), listOrEmpty(c.inclusion), output), 0);

        // Detection comes first, then one call for each expected id with the product's signature.
        // Where nothing is expected to run, the detection call stands alone.
        std::vector<ZuJson> sent = {kDetectionInput};
        for (const int id : c.expected) {
            sent.push_back(productMethodInput(id, 77));
        }
        EXPECT_EQ(log.invokedInputs(), sent);
        ZuJson expected;
        expected.add(productEntry(77, L"Product A", c.expected));
        EXPECT_EQ(output, expected);
    }
}

// Products are not merged by signature: the two that share 5 keep separate selections and entries.
// The third has neither signature nor name, and is expected to run with signature 0 and appear
// with an empty name.
TEST(DetectProducts, EachProductRunsItsOwnSelectionInDetectionOrder) {
    TempDir dir;
    const ApiLog log(dir);
    const ThreadScript script(detectionScript(parse(LR"([
        {"signature": 5, "sig_name": "First", "methods": {"local": [1001]}},
        {"signature": 5, "sig_name": "Second", "methods": {"local": [2000]}},
        {"methods": {"local": [1022]}}
    ])")));

    ZuJson output;
    EXPECT_EQ(detectProducts(ZuJson(), ZuJson(), output), 0);

    std::vector<ZuJson> sent = {kDetectionInput};
    // Calls are grouped by product, so the second product starts after the first has run all its
    // methods. Six ids for each of three products plus the detection make 19 calls.
    for (const auto& [ids, signature] : std::vector<std::pair<std::vector<int>, int>>{
             {plus(kAlwaysRun, {1001}), 5}, {plus(kAlwaysRun, {2000}), 5},
             {plus(kAlwaysRun, {1022}), 0}}) {
        for (const int id : ids) {
            sent.push_back(productMethodInput(id, signature));
        }
    }
    EXPECT_EQ(log.invokedInputs(), sent);
    ZuJson expected;
    expected.add(productEntry(5, L"First", plus(kAlwaysRun, {1001})));
    expected.add(productEntry(5, L"Second", plus(kAlwaysRun, {2000})));
    expected.add(productEntry(0, L"", plus(kAlwaysRun, {1022})));
    EXPECT_EQ(output, expected);
}

// The codes -4 and -1 of the product methods do not change the result of detectProducts, which
// stays 0, and the methods after them still run.
TEST(DetectProducts, FailingAndUnnamedMethodsKeepTheirAnswers) {
    TempDir dir;
    const ApiLog log(dir);
    const ZuJson error = parse(LR"({"error": {"code": -4, "message": "unreadable"}})");
    ZuJson script = detectionScript(parse(LR"([{"signature": 9, "sig_name": "P",
                                               "methods": {"local": [1001, 1002, 2000]}}])"),
                                    {scriptEntry(1001, -4, error), scriptEntry(1002, -1, ZuJson())});
    // Takes the name of 1001 out of the database, so that its answer must appear without a
    // method_name.
    script.put(L"method_names", parse(LR"({"1001": null})"));
    const ThreadScript scripted(script);

    ZuJson output;
    EXPECT_EQ(detectProducts(ZuJson(), ZuJson(), output), 0);

    // Checks that the script has taken effect, since the expected entry for 1001 below is written
    // without a name.
    ASSERT_EQ(ZuStaticDb::Method::getMethod(1001), nullptr);
    ZuJson methods;
    for (const int id : kAlwaysRun) {
        methods.add(methodOutput(methodAnswer(id), id));
    }
    methods.add(error);                               // failed, and the database has no name
    methods.add(methodOutput(ZuJson(), 1002));        // no answer at all: only the name
    methods.add(methodOutput(methodAnswer(2000), 2000));
    ZuJson entry(ZuJson::ObjectConstructor{
        {L"signature", ZuJson(9)}, {L"sig_name", ZuJson(L"P")}, {L"methods", methods}});
    ZuJson expected;
    expected.add(entry);
    EXPECT_EQ(output, expected);
    // Index 6 is method 1002: the five always-run ids fill 0 to 4 and 1001 takes 5. With no answer
    // to keep, the name is the sole member.
    EXPECT_EQ(output[0].get(L"methods")[6].keys(), std::vector<std::wstring>{L"method_name"});
}

// A negative detection code ends the run. The code and the answer come back unchanged, whether the
// answer is an error document or nothing.
TEST(DetectProducts, FailedDetectionHandsBackItsAnswerAndRunsNothingElse) {
    const ZuJson error = parse(LR"({"error": {"code": -9, "message": "catalog missing"}})");
    for (const ZuJson& answer : {error, ZuJson()}) {
        SCOPED_TRACE(zutest::narrow(answer.toString()));
        TempDir dir;
        const ApiLog log(dir);
        const ThreadScript script(ZuJson(L"methods", [&] {
            ZuJson methods;
            methods.add(scriptEntry(0, -9, answer));
            // Gives method 100 a good answer, so that if a product method were run after all, the
            // log comparison would show it.
            methods.add(scriptEntry(100, 0, methodAnswer(100)));
            return methods;
        }()));
        ZuJson output;
        EXPECT_EQ(detectProducts(ZuJson(), ZuJson(), output), -9);
        EXPECT_EQ(output, answer);
        EXPECT_EQ(log.invokedInputs(), std::vector<ZuJson>{kDetectionInput});
    }
}

// The code 2 is positive and so not a failure: it is passed on, but unlike after a failed
// detection the answer is not handed back. A missing result, a missing product list and an empty
// list all end the same way.
TEST(DetectProducts, NoProductsLeaveTheOutputEmptyWithTheDetectionCode) {
    for (const std::wstring& response :
         {std::wstring(LR"({"result": {}})"), std::wstring(LR"({"result": {"detected_products": []}})"),
          std::wstring(LR"({})")}) {
        SCOPED_TRACE(zutest::narrow(response));
        TempDir dir;
        const ApiLog log(dir);
        ZuJson methods;
        methods.add(scriptEntry(0, 2, parse(response)));
        const ThreadScript script(ZuJson(L"methods", methods));
        ZuJson output;
        EXPECT_EQ(detectProducts(ZuJson(), ZuJson(), output), 2);
        EXPECT_TRUE(output.isType(JSON_NULL_TYPE));
        EXPECT_EQ(log.invokedInputs().size(), 1u);
    }
}

}  // namespace
