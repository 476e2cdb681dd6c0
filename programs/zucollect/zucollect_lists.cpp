/*
 * Finds and loads the product catalog and turns it, together with the module's method sets and the
 * static method database, into the product and method lists. A caller gets the path from
 * zcCatalogPath, loads it with zcLoadCatalog and passes the result to a list function. Each list
 * is first built as JSON entries, which are then either serialised or rendered as text, so both
 * forms draw on the same data. The list functions rely on the check in zcLoadCatalog that
 * "products" is an array and do not repeat it.
 */
#include "zucollect_lists.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

#include "zu/zu_configurations.h"
#include "zu/zu_static_db.h"
#include "zu_method_sets.h"
#include "zucollect_file.h"
#include "zucollect_module.h"
#include "zucollect_text.h"

namespace {

constexpr const wchar_t* kSettingCatalog = L"product_catalog";
constexpr const char* kCatalogFile = "catalog.json";
// The installed catalog is some 30 KB; a larger file is refused rather than read into
// memory.
constexpr std::size_t kMaxCatalogBytes = std::size_t{16} << 20;

// The catalog's members, and the lists' own.
constexpr const wchar_t* kKeyProducts = L"products";
constexpr const wchar_t* kKeyCategories = L"categories";
constexpr const wchar_t* kKeyCategory = L"category";
constexpr const wchar_t* kKeyMethods = L"methods";
constexpr const wchar_t* kKeySignature = L"signature";
constexpr const wchar_t* kKeyId = L"id";
constexpr const wchar_t* kKeySigName = L"sig_name";
constexpr const wchar_t* kKeyVendor = L"vendor";
constexpr const wchar_t* kKeyName = L"name";
constexpr const wchar_t* kKeyRuns = L"runs";
constexpr const wchar_t* kKeyAlwaysRun = L"always_run";
constexpr const wchar_t* kKeyDefault = L"default";
constexpr const wchar_t* kKeyOptional = L"optional";
// What a listed product shows of its catalog entry, in this order.
constexpr const wchar_t* kProductKeys[] = {kKeySignature, kKeyId, kKeySigName, kKeyVendor};
// What detection looks for.
constexpr const wchar_t* kDetectionKeys[] = {L"packages", L"executables"};

// When a method runs for a detected product.
constexpr const wchar_t* kRunsAlways = L"always";
// These wordings are also the values of "runs" in the JSON output, so rewording one changes what
// programs reading that output see.
constexpr const wchar_t* kRunsListed = L"where listed";
constexpr const wchar_t* kRunsListedOrIncluded = L"where listed; can be included back";
constexpr const wchar_t* kRunsIncluded = L"only when included, where listed";

// A text of the catalog as the text lists show it (zucollect_text.h).
std::string utf8(const std::wstring& text) {
    // Only the text lists pass through here; documentText leaves out the terminal step, so JSON
    // output does not get it.
    return zcForTerminal(zcWideToUtf8Lossy(text));
}

std::string documentText(const ZuJson& document, bool pretty) {
    return zcWideToUtf8Lossy(pretty ? document.toPrettyString() : document.toString()) + "\n";
}

// Going through std::begin and std::end lets this take plain arrays as well as containers. The
// search is linear, so the ids need not be sorted.
template <typename Ids>
bool holds(const Ids& ids, std::int32_t id) {
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

// The words of an array of texts, joined by blanks.
std::string words(const ZuJson& array) {
    std::string text;
    for (unsigned long index = 0; index < array.size(); ++index) {
        text += (index > 0 ? " " : "") + utf8(array[index].toText());
    }
    return text;
}

// Columns padded to their widest cell, two blanks apart; the last column is not padded.
std::string alignedRows(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const std::vector<std::string>& row : rows) {
        // Rows may differ in length. Taking the larger size means that a short row after a long
        // one does not drop the widths already measured.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::string text;
    for (const std::vector<std::string>& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            text += row[column];
            if (column + 1 < row.size()) {
                // The widest cell gets just the two blanks of the gap. In a column whose widest
                // cell is "1200", the heading "ID" is followed by 4 - 2 + 2 = 4 blanks. The
                // subtraction cannot go below zero because the first pass measured this same cell.
                text += std::string(widths[column] - row[column].size() + 2, ' ');
            }
        }
        text += "\n";
    }
    return text;
}

// The entry is the common source of both output forms. The category number is replaced by its name
// here, so productText can print it without needing the catalog.
ZuJson productEntry(const ZuJson& catalog, const ZuJson& product) {
    ZuJson entry = ZuJson::emptyObject();
    for (const wchar_t* key : kProductKeys) {
        entry.put(key, product.get(key));
    }
    entry.put(kKeyCategory, zcCategoryName(catalog, product));
    for (const wchar_t* key : kDetectionKeys) {
        const ZuJson value = product.get(key);
        // A missing or mistyped detection member becomes an empty array, so readers of the JSON
        // find an array under both keys and productText can take the size without checking the
        // type.
        entry.put(key, value.isType(JSON_ARRAY_TYPE) ? value : ZuJson::emptyArray());
    }
    return entry;
}

// Signature 7, id "x", name "X", vendor "V" and category "antimalware" give "7 x: X (V),
// antimalware", followed by an indented line for each detection list that has entries. An empty
// list gets no line here, though the JSON form shows it as an empty array.
std::string productText(const ZuJson& entry) {
    std::string text = std::to_string(entry.get(kKeySignature).toInt()) + " " +
                       utf8(entry.get(kKeyId).toText()) + ": " +
                       utf8(entry.get(kKeySigName).toText()) + " (" +
                       utf8(entry.get(kKeyVendor).toText()) + "), " +
                       utf8(entry.get(kKeyCategory).toText()) + "\n";
    for (const wchar_t* key : kDetectionKeys) {
        const ZuJson values = entry.get(key);
        if (values.size() > 0) {
            text += "    " + utf8(key) + ": " + words(values) + "\n";
        }
    }
    return text;
}

// Whether a product's method lists name `id`.
bool lists(const ZuJson& product, std::int32_t id) {
    // The "methods" member maps a category to an array of ids. The category does not matter here,
    // so the search covers them in turn and ends at the first match.
    const ZuJson categories = product.get(kKeyMethods);
    for (const std::wstring& category : categories.keys()) {
        const ZuJson ids = categories.get(category.c_str());
        for (unsigned long index = 0; index < ids.size(); ++index) {
            // The type is checked before the conversion, so an element that is not an integer
            // cannot match through whatever toInt makes of it.
            if (ids[index].isType(JSON_INT_TYPE) && ids[index].toInt() == id) {
                return true;
            }
        }
    }
    return false;
}

// The always-run set is tested first because it outranks the other two: an id that is also in the
// default or optional set still reads "always". The last answer covers every id outside the
// default set, which fits only because zcMethodList takes its ids from the default and optional
// sets alone.
const wchar_t* whenItRuns(std::int32_t id) {
    if (holds(zu_always_run_method_ids, id)) return kRunsAlways;
    const bool byDefault = holds(zu_default_method_ids, id);
    const bool optional = holds(zu_optional_method_ids, id);
    if (byDefault && optional) return kRunsListedOrIncluded;
    return byDefault ? kRunsListed : kRunsIncluded;
}

ZuJson methodEntry(const ZuJson& products, std::int32_t id) {
    // The result is null for an id that the database does not know. The entry then carries a JSON
    // null as its name, which the text table shows as "-".
    const ZuStaticDb::MethodRecord* record = ZuStaticDb::Method::getMethod(id);
    // The always-run methods run for every product, listed or not.
    const bool always = holds(zu_always_run_method_ids, id);
    // For an always-run method this collects the id of every product in the catalog. The JSON form
    // spells them out, while the text table shortens them to "all".
    ZuJson listedBy = ZuJson::emptyArray();
    for (unsigned long index = 0; index < products.size(); ++index) {
        if (always || lists(products[index], id)) {
            listedBy.add(products[index].get(kKeyId));
        }
    }
    const int methodId = id;
    return ZuJson(ZuJson::ObjectConstructor{
        {kKeyId, ZuJson(methodId)},
        {kKeyName, record != nullptr ? ZuJson(record->name) : ZuJson()},
        {kKeyRuns, ZuJson(whenItRuns(id))},
        {kKeyAlwaysRun, ZuJson(always)},
        {kKeyDefault, ZuJson(holds(zu_default_method_ids, id))},
        {kKeyOptional, ZuJson(holds(zu_optional_method_ids, id))},
        {kKeyProducts, listedBy}});
}

}  // namespace

std::string zcCatalogPath(const std::string& frameworkDirectory) {
    std::wstring setting;
    std::string path;
    // The setting counts only if it was read, is not empty and converts to UTF-8. If one of these
    // fails, the default location is used instead and no error is reported.
    if (ZuConfigurations::instance()->getString(kSettingCatalog, setting) == 0 && !setting.empty() &&
        zcWideToUtf8(setting, path)) {
        return path;
    }
    const std::string directory = zcDataDirectory(frameworkDirectory);
    // The file name is appended as it is, so the directory has to arrive with its trailing slash.
    return directory.empty() ? std::string() : directory + kCatalogFile;
}

ZuJson zcCategoryName(const ZuJson& catalog, const ZuJson& product) {
    // JSON member names are text, so the number is converted before the lookup. Category 5 is
    // looked up as "5"; if "categories" has no string under that name, the result is the text "5".
    const std::wstring number = std::to_wstring(product.get(kKeyCategory).toInt());
    const ZuJson name = catalog.get(kKeyCategories).get(number.c_str());
    return name.isType(JSON_STRING_TYPE) ? name : ZuJson::fromString(number);
}

bool zcLoadCatalog(const std::string& path, ZuJson& catalog, std::string& error) {
    // Read without iostreams, which take a failed allocation for a file that cannot be
    // opened or read: running out of memory here ends the run as such.
    std::string bytes;
    std::string reason;
    int ignored = 0;
    if (!zcReadRegularFile(path, kMaxCatalogBytes, bytes, reason, ignored)) {
        error = "cannot open the product catalog '" + path + "'";
        return false;
    }
    // The text is parsed straight into the caller's catalog, and its members are looked at only
    // once parsing has succeeded. A document without a "products" array has by then replaced the
    // old value, so catalog must not be used after a false return.
    if (ZuJsonFactory::createFromUtf8(bytes, catalog) != ZU_JSON_OK ||
        !catalog.get(kKeyProducts).isType(JSON_ARRAY_TYPE)) {
        error = "the product catalog '" + path + "' is not a catalog (UTF-8 JSON with \"products\")";
        return false;
    }
    return true;
}

std::string zcProductList(const ZuJson& catalog, bool json, bool pretty) {
    const ZuJson products = catalog.get(kKeyProducts);
    ZuJson entries = ZuJson::emptyArray();
    for (unsigned long index = 0; index < products.size(); ++index) {
        entries.add(productEntry(catalog, products[index]));
    }
    if (json) {
        // Wraps the array in an object with the single member "products", so the output is an
        // object at top level.
        return documentText(ZuJson(kKeyProducts, entries), pretty);
    }
    std::string text;
    for (unsigned long index = 0; index < entries.size(); ++index) {
        text += productText(entries[index]);
    }
    return text;
}

std::string zcMethodList(const ZuJson& catalog, bool json, bool pretty) {
    // The set removes duplicates and fixes the output order: default ids 3 and 1 with optional ids
    // 3 and 2 are listed as 1, 2, 3. The always-run set is not added, so an always-run method is
    // listed only if one of these two sets holds it as well.
    std::set<std::int32_t> ids(std::begin(zu_default_method_ids), std::end(zu_default_method_ids));
    ids.insert(std::begin(zu_optional_method_ids), std::end(zu_optional_method_ids));
    const ZuJson products = catalog.get(kKeyProducts);
    ZuJson entries = ZuJson::emptyArray();
    for (const std::int32_t id : ids) {
        entries.add(methodEntry(products, id));
    }
    if (json) {
        return documentText(ZuJson(kKeyMethods, entries), pretty);
    }
    // The headings are an ordinary first row, so alignedRows counts them in the column widths and
    // a column is at least as wide as its heading.
    std::vector<std::vector<std::string>> rows = {{"ID", "NAME", "RUNS", "PRODUCTS"}};
    for (unsigned long index = 0; index < entries.size(); ++index) {
        const ZuJson& entry = entries[index];
        const ZuJson name = entry.get(kKeyName);
        const ZuJson listedBy = entry.get(kKeyProducts);
        // In the last column "all" is decided by the always-run flag, not by counting products. A
        // method that merely happens to be listed by every product still has them named one by
        // one, and "-" means that no product lists it.
        rows.push_back({std::to_string(entry.get(kKeyId).toInt()),
                        name.isType(JSON_STRING_TYPE) ? utf8(name.toText()) : "-",
                        utf8(entry.get(kKeyRuns).toText()),
                        entry.get(kKeyAlwaysRun).toBool() ? "all"
                        : listedBy.size() > 0             ? words(listedBy)
                                                          : "-"});
    }
    return alignedRows(rows);
}
