// The table of product readers against the catalog: every method that the catalog lists
// for a product has a reader for it, so that no listed method answers "no answer".
#include <gtest/gtest.h>

#include <string>

#include "products/product_readers.h"
#include "zu_live_catalog.h"

namespace {

TEST(LiveReaderTable, EveryMethodTheCatalogListsHasAReader) {
    zu_live::Catalog catalog;
    std::string failure;
    ASSERT_TRUE(zu_live::loadCatalog(zu_live::catalogPath(), catalog, failure)) << failure;
    ASSERT_FALSE(catalog.products.empty());
    for (const auto& product : catalog.products) {
        for (const std::int32_t method : product.listedMethods) {
            EXPECT_NE(zu_live::findReader(method, product.key), nullptr) << product.key << " method " << method;
        }
    }
}

}  // namespace
