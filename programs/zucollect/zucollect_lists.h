// --list-products and --list-methods: what zucollect's module and framework know, as text
// for people or as JSON.
//
// Products come from the framework's product catalog, read as data (whatever products it
// holds); method names from the framework's static method database; which methods run when
// from the module's method sets. The caller owns the documents. One thread.
#pragma once

#include <string>

#include "zu/zu_json.h"

// The catalog file the framework reads: the setting "product_catalog" when it is given,
// else catalog.json in the data directory that belongs to the framework libraries' own
// directory `frameworkDirectory`. Empty when neither is known.
std::string zcCatalogPath(const std::string& frameworkDirectory);

// Reads the catalog at `path`. False with a one-sentence `error` when it cannot be read,
// is not UTF-8 JSON or has no "products" array.
bool zcLoadCatalog(const std::string& path, ZuJson& catalog, std::string& error);

// The catalog's category name of a catalog product ("antimalware", ...); the number as
// text when the catalog does not name it.
ZuJson zcCategoryName(const ZuJson& catalog, const ZuJson& product);

// The catalog's products: signature, id, name, vendor, category and what detection looks
// for (packages, executables). Text, or JSON (indented with `pretty`) followed by a newline.
std::string zcProductList(const ZuJson& catalog, bool json, bool pretty);

// The product methods the module can run: id, name, when it runs (always, where a product
// lists it, only when included) and the catalog products that list it.
std::string zcMethodList(const ZuJson& catalog, bool json, bool pretty);
