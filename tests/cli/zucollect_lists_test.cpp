// The lists (--list-products, --list-methods) from the catalog in the build tree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zu/zu_json.h"
#include "host_virtualization.h"
#include "zucollect_run_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------
// The lists, from the catalog in the build tree.

ZuJson sourceCatalog() {
    return parseUtf8(readFile(std::string(ZU_TEST_SOURCE_DIR) + "/../../data/catalog.json"));
}

// Lists the products as text and as JSON, then holds both against the catalog: the JSON entry by
// entry, the text by the start of each product's line.
TEST_F(ZucollectTest, ProductListHoldsEveryCatalogProduct) {
    const ChildRun text = runZucollect({"--list-products"}, std::nullopt, dir);
    const ChildRun json = runZucollect({"--list-products", "--json"}, std::nullopt, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(json.status, 0) << json.err;
    const ZuJson catalog = sourceCatalog();
    ZuJson products;
    catalog.get(L"products", products);
    ZuJson listed;
    stdoutDocument(json.out).get(L"products", listed);
    // Stops here on a mismatch, because the loop reads both arrays with one index. That index also
    // makes the catalog's order part of what is checked.
    ASSERT_EQ(listed.size(), products.size());
    for (unsigned long index = 0; index < products.size(); ++index) {
        for (const wchar_t* key : {L"signature", L"id", L"sig_name", L"vendor", L"packages"}) {
            EXPECT_EQ(listed[index].get(key), products[index].get(key)) << index;
        }
        // Narrowing character by character keeps ASCII ids intact. Signature 12018 with the id
        // "abc" gives "12018 abc: ", and whatever follows the colon is left open.
        const std::wstring id = products[index].get(L"id").toText();
        const std::string line = std::to_string(products[index].get(L"signature").toInt()) + " " +
                                 std::string(id.begin(), id.end()) + ": ";
        EXPECT_NE(text.out.find(line), std::string::npos) << line;
    }
}

TEST_F(ZucollectTest, MethodListSaysWhenEachMethodRuns) {
    const ChildRun json = runZucollect({"--list-methods", "--json"}, std::nullopt, dir);
    ASSERT_EQ(json.status, 0) << json.err;
    ZuJson methods;
    stdoutDocument(json.out).get(L"methods", methods);
    // Keyed by id, so a method that is listed twice counts once.
    std::map<int, std::pair<std::wstring, std::wstring>> byId;
    for (unsigned long index = 0; index < methods.size(); ++index) {
        byId[methods[index].get(L"id").toInt()] = {methods[index].get(L"name").toText(),
                                                   methods[index].get(L"runs").toText()};
    }
    // 18 + 6 - 1 = 23. The size is checked before the lookups below, since operator[] adds an
    // empty entry for an id that is absent; such an id then fails as a comparison with empty text.
    EXPECT_EQ(byId.size(), 23u) << "18 default ids and 6 optional ids, 1017 in both";
    EXPECT_EQ(byId[100], std::make_pair(std::wstring(L"GetProductVersion"), std::wstring(L"always")));
    EXPECT_EQ(byId[1000].second, L"where listed");
    EXPECT_EQ(byId[1003], std::make_pair(std::wstring(L"GetThreatHistory"),
                                         std::wstring(L"only when included, where listed")));
    EXPECT_EQ(byId[1017].second, L"where listed; can be included back");

    const ChildRun text = runZucollect({"--list-methods"}, std::nullopt, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    // One line more than the 23 methods counted in the JSON list.
    EXPECT_EQ(lines(text.out).size(), 24u) << text.out;
}

}  // namespace
