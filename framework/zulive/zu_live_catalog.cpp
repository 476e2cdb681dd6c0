#include "zu_live_catalog.h"

#include <dlfcn.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

// RapidJSON checks its invariants with RAPIDJSON_ASSERT, which by default aborts the
// process; here a failed check throws ahead of the step it guards, and the catalog is
// reported as not valid JSON: no catalog may take the host process down.
namespace zu_live {
struct CatalogCheckFailed {};
}  // namespace zu_live
#define RAPIDJSON_ASSERT(condition) ((condition) ? static_cast<void>(0) : throw ::zu_live::CatalogCheckFailed())
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include "zu_c_locale.h"
#include "zu_rapidjson_allocator.h"

#include "zu/zu_configurations.h"
#include "zu_live_cache.h"
#include "zu_live_root.h"
#include "zu_live_text.h"
#include "zu_text_file.h"

#ifndef ZU_LIVE_INSTALLED_LIBDIR_NAME
#error "ZU_LIVE_INSTALLED_LIBDIR_NAME must name the installed library directory"
#endif
#ifndef ZU_LIVE_INSTALLED_DATA_FROM_LIBDIR
#error "ZU_LIVE_INSTALLED_DATA_FROM_LIBDIR must give the data directory relative to it"
#endif
#ifndef ZU_LIVE_BUILD_DATA_FROM_LIBDIR
#error "ZU_LIVE_BUILD_DATA_FROM_LIBDIR must give the build tree's data directory"
#endif

namespace zu_live {

namespace {

constexpr const wchar_t* kCatalogSetting = L"product_catalog";
constexpr const char* kCatalogFileName = "catalog.json";

// Any object of this library: its address tells dladdr which file holds the library.
const char kLibraryAnchor = 0;

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The data directory beside the library: an installed library sits in the directory named
// ZU_LIVE_INSTALLED_LIBDIR_NAME, a library of the build tree in its lib/.
std::string defaultCatalogPath() {
    Dl_info info{};
    if (dladdr(&kLibraryAnchor, &info) == 0 || info.dli_fname == nullptr) return kCatalogFileName;
    const std::string libraryDirectory = directoryOf(info.dli_fname);
    const bool installed = baseName(libraryDirectory) == ZU_LIVE_INSTALLED_LIBDIR_NAME;
    const std::string dataDirectory =
        joinPath(libraryDirectory, installed ? ZU_LIVE_INSTALLED_DATA_FROM_LIBDIR : ZU_LIVE_BUILD_DATA_FROM_LIBDIR);
    return joinPath(dataDirectory, kCatalogFileName);
}

// ---- The catalog's JSON text ----
//
// The catalog is read by the rules of the framework's own JSON values (ZuJson), so that it
// means what the same text means to any other reader of the framework: strict UTF-8
// without NUL, at most ZU_JSON_MAX_DEPTH levels, integers as 64-bit values and other
// numbers as finite reals, and a key given twice in an object standing for its last value.

// Memory comes from an allocator that throws when it runs out, where RapidJSON's own
// would let the reader and the pool write through a null.
using JsonAllocator = zu_text::RapidJsonAllocator;
using JsonDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<JsonAllocator>, JsonAllocator>;
using Json = JsonDocument::ValueType;

// Numbers are handed over as their text, and converted as ZuJson converts them (RapidJSON's
// own conversion refuses some long finite reals that ZuJson reads).
constexpr unsigned kCatalogParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag |
                                        rapidjson::kParseNumbersAsStringsFlag |
                                        rapidjson::kParseValidateEncodingFlag;
// RapidJSON's UTF-8 check reads the rest of a sequence before it judges it: NULs after
// the text keep it inside the buffer at a text that ends within one.
constexpr std::size_t kReadAheadPadding = 4;

bool toInt64(std::string_view digits, std::int64_t& value) {
    const bool negative = !digits.empty() && digits[0] == '-';
    // Accumulated as a negative number, whose range reaches one further.
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t result = 0;
    for (std::size_t i = negative ? 1 : 0; i < digits.size(); ++i) {
        const int digit = digits[i] - '0';
        if (result < (kLowest + digit) / 10) return false;
        result = result * 10 - digit;
    }
    if (!negative && result == kLowest) return false;
    value = negative ? result : -result;
    return true;
}

bool isFiniteReal(std::string_view text) {
    const std::string digits(text);
    return !std::isinf(strtod_l(digits.c_str(), nullptr, zu_text::cLocale()));
}

// Hands the reader's events to the document, refusing texts nested too deep and numbers
// beyond the range of a real, and giving each number its value.
class CatalogHandler {
public:
    explicit CatalogHandler(JsonDocument& document) : document_(document) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool value) { return document_.Bool(value); }
    bool Int(int value) { return document_.Int(value); }
    bool Uint(unsigned value) { return document_.Uint(value); }
    bool Int64(std::int64_t value) { return document_.Int64(value); }
    bool Uint64(std::uint64_t value) { return document_.Uint64(value); }
    bool Double(double value) { return document_.Double(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view number(text, length);
        std::int64_t integer = 0;
        if (number.find_first_of(".eE") == std::string_view::npos && toInt64(number, integer)) {
            return document_.Int64(integer);
        }
        // Only integers are read from the catalog: a real's value does not matter.
        return isFiniteReal(number) && document_.Double(0.0);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return document_.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
    bool StartObject() { return open() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType members) { return close() && document_.EndObject(members); }
    bool StartArray() { return open() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return close() && document_.EndArray(elements); }

private:
    bool open() { return depth_ < ZU_JSON_MAX_DEPTH && ++depth_ > 0; }
    bool close() { return --depth_ >= 0; }

    JsonDocument& document_;
    int depth_ = 0;
};

// Parses the text (in place: the text is changed) into document.
bool parseJson(std::string& text, JsonDocument& document) {
    if (text.find('\0') != std::string::npos) return false;  // a NUL ends the reader's text early
    const std::size_t length = text.size();
    text.append(kReadAheadPadding, '\0');
    rapidjson::InsituStringStream stream(text.data());
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator> reader;
    bool parsed = false;
    const auto generate = [&](JsonDocument& handler) {
        CatalogHandler limited(handler);
        try {
            parsed = !reader.Parse<kCatalogParseFlags>(stream, limited).IsError();
        } catch (const CatalogCheckFailed&) {
            parsed = false;
        }
        return parsed;
    };
    document.Populate(generate);
    text.resize(length);
    return parsed;
}

// The last member of that name, or null when there is none or value is no object.
const Json* member(const Json* value, std::string_view key) {
    if (value == nullptr || !value->IsObject()) return nullptr;
    const Json* found = nullptr;
    for (const auto& entry : value->GetObject()) {
        if (std::string_view(entry.name.GetString(), entry.name.GetStringLength()) == key) found = &entry.value;
    }
    return found;
}

std::string textOf(const Json* value) {
    if (value == nullptr || !value->IsString()) return std::string();
    return std::string(value->GetString(), value->GetStringLength());
}

// The strings of an array; nothing for any other value.
std::vector<std::string> textsOf(const Json* value) {
    std::vector<std::string> texts;
    if (value == nullptr || !value->IsArray()) return texts;
    for (const auto& element : value->GetArray()) {
        if (element.IsString()) texts.push_back(textOf(&element));
    }
    return texts;
}

bool isInt32(const Json* value) {
    return value != nullptr && value->IsInt64() && value->GetInt64() >= std::numeric_limits<std::int32_t>::min() &&
           value->GetInt64() <= std::numeric_limits<std::int32_t>::max();
}

// An integer outside the 32-bit range counts as 0, as ZuJson::toInt gives it.
std::int32_t int32Of(const Json* value) { return isInt32(value) ? static_cast<std::int32_t>(value->GetInt64()) : 0; }

// ---- The catalog's products ----

// The members of a product object that the catalog reads, each its last value.
struct ProductMembers {
    const Json* signature = nullptr;
    const Json* id = nullptr;
    const Json* sigName = nullptr;
    const Json* vendor = nullptr;
    const Json* homepage = nullptr;
    const Json* description = nullptr;
    const Json* category = nullptr;
    const Json* packages = nullptr;
    const Json* executables = nullptr;
    const Json* processes = nullptr;
    const Json* processExecutables = nullptr;
    const Json* units = nullptr;
    const Json* configFiles = nullptr;
    const Json* logFiles = nullptr;
    const Json* methods = nullptr;
    const Json* protection = nullptr;
    const Json* lastScan = nullptr;
    const Json* schedule = nullptr;
    const Json* versionFile = nullptr;
};

// The product's members, taken in one pass over its object.
ProductMembers productMembers(const Json& object) {
    ProductMembers members;
    if (!object.IsObject()) return members;
    const std::pair<std::string_view, const Json* ProductMembers::*> names[] = {
        {"signature", &ProductMembers::signature},
        {"id", &ProductMembers::id},
        {"sig_name", &ProductMembers::sigName},
        {"vendor", &ProductMembers::vendor},
        {"homepage", &ProductMembers::homepage},
        {"description", &ProductMembers::description},
        {"category", &ProductMembers::category},
        {"packages", &ProductMembers::packages},
        {"executables", &ProductMembers::executables},
        {"processes", &ProductMembers::processes},
        {"process_executables", &ProductMembers::processExecutables},
        {"units", &ProductMembers::units},
        {"config_files", &ProductMembers::configFiles},
        {"log_files", &ProductMembers::logFiles},
        {"methods", &ProductMembers::methods},
        {"protection", &ProductMembers::protection},
        {"last_scan", &ProductMembers::lastScan},
        {"schedule", &ProductMembers::schedule},
        {"version_file", &ProductMembers::versionFile},
    };
    for (const auto& entry : object.GetObject()) {
        const std::string_view key(entry.name.GetString(), entry.name.GetStringLength());
        for (const auto& [name, field] : names) {
            if (key == name) {
                members.*field = &entry.value;
                break;
            }
        }
    }
    return members;
}

// A method list: an array of integers. Any other value holds no method, except an object
// with members, whose members are no integers.
bool readMethodList(const Json* list, Product& product, ZuJson& ids, std::string& failure) {
    const bool array = list != nullptr && list->IsArray();
    const bool nonEmptyObject = list != nullptr && list->IsObject() && list->MemberCount() > 0;
    if (nonEmptyObject || (array && std::any_of(list->Begin(), list->End(), [](const Json& id) { return !id.IsInt64(); }))) {
        failure = "a method id of " + product.sigName + " is not an integer";
        return false;
    }
    if (!array) return true;
    for (const auto& element : list->GetArray()) {
        const std::int32_t id = int32Of(&element);
        product.listedMethods.insert(id);
        ids.add(ZuJson(static_cast<int>(id)));
    }
    return true;
}

bool readMethodLists(const Json* methods, Product& product, std::string& failure) {
    product.methods = ZuJson::emptyObject();
    for (const wchar_t* category : kMethodCategories) {
        const std::string key = toUtf8(category);
        ZuJson ids = ZuJson::emptyArray();
        if (!readMethodList(member(methods, key), product, ids, failure)) return false;
        product.methods.put(category, std::move(ids));
    }
    return true;
}

void readMethodFacts(const ProductMembers& members, Product& product) {
    product.protectionRule = textOf(member(members.protection, "rule"));
    product.protectionProcesses = textsOf(member(members.protection, "processes"));
    product.lastScanFile = textOf(member(members.lastScan, "file"));
    product.lastScanKey = textOf(member(members.lastScan, "key"));
    product.cronJobs = textsOf(member(members.schedule, "cron"));
    product.timers = textsOf(member(members.schedule, "timers"));
    product.scheduleSettings = textOf(member(members.schedule, "settings"));
    product.versionFile = textOf(member(members.versionFile, "file"));
    product.versionKey = textOf(member(members.versionFile, "key"));
    product.versionDetails = textsOf(member(members.versionFile, "details"));
    product.componentVersionFiles = textOf(member(members.versionFile, "components"));
}

bool readProduct(const Json& object, const Json* categories, Product& product, std::string& failure) {
    const ProductMembers members = productMembers(object);
    if (!isInt32(members.signature) || members.signature->GetInt64() <= 0) {
        failure = "a product has no positive integer \"signature\"";
        return false;
    }
    product.signature = int32Of(members.signature);
    product.key = textOf(members.id);
    product.sigName = textOf(members.sigName);
    if (product.key.empty() || product.sigName.empty()) {
        failure = "product " + std::to_string(product.signature) + " lacks \"id\" or \"sig_name\"";
        return false;
    }
    product.vendor = textOf(members.vendor);
    product.homepage = textOf(members.homepage);
    product.description = textOf(members.description);
    product.category = int32Of(members.category);
    product.categoryName = textOf(member(categories, std::to_string(product.category)));
    product.packages = textsOf(members.packages);
    product.executables = textsOf(members.executables);
    product.processes = textsOf(members.processes);
    product.processExecutables = textsOf(members.processExecutables);
    product.units = textsOf(members.units);
    product.configFiles = textsOf(members.configFiles);
    product.logFiles = textsOf(members.logFiles);
    readMethodFacts(members, product);
    return readMethodLists(members.methods, product, failure);
}

bool readProducts(const JsonDocument& document, Catalog& catalog, std::string& failure) {
    const Json* products = member(&document, "products");
    if (products == nullptr || !products->IsArray()) {
        failure = "it has no array \"products\"";
        return false;
    }
    const Json* categories = member(&document, "categories");
    catalog.products.clear();
    catalog.packageNames.clear();
    // Room for all at once: a Product, whose ZuJson member may throw when moved, is copied
    // when the vector grows.
    catalog.products.reserve(products->Size());
    for (const auto& object : products->GetArray()) {
        Product product;
        if (!readProduct(object, categories, product, failure)) return false;
        if (catalog.find(product.signature) != nullptr) {
            failure = "signature " + std::to_string(product.signature) + " appears twice";
            return false;
        }
        catalog.packageNames.insert(product.packages.begin(), product.packages.end());
        catalog.products.push_back(std::move(product));
    }
    return true;
}

}  // namespace

const Product* Catalog::find(std::int32_t signature) const {
    for (const auto& product : products) {
        if (product.signature == signature) return &product;
    }
    return nullptr;
}

std::string catalogPath() {
    std::wstring configured;
    ZuConfigurations::instance()->getString(kCatalogSetting, configured);
    return configured.empty() ? defaultCatalogPath() : toUtf8(configured);
}

bool parseCatalog(std::string text, Catalog& catalog, std::string& fault) {
    JsonDocument document;
    if (!parseJson(text, document)) {
        fault = "is not valid JSON";
        return false;
    }
    std::string why;
    if (!readProducts(document, catalog, why)) {
        fault = "is not usable: " + why;
        return false;
    }
    return true;
}

bool loadCatalog(const std::string& path, Catalog& catalog, std::string& failure) {
    catalog.path = path;
    std::string content;
    std::string readFault;
    if (!zu_text::readFile(path, content, readFault)) {
        failure = "the product catalog " + path + " could not be read";
        return false;
    }
    std::string fault;
    if (!parseCatalog(std::move(content), catalog, fault)) {
        failure = "the product catalog " + path + " " + fault;
        return false;
    }
    return true;
}

std::shared_ptr<const Catalog> sharedCatalog(const std::string& path, std::string& failure) {
    // Never destroyed: a thread may still read while the process runs its exit handlers.
    static auto* cache = new FileCache<Catalog>;
    return cache->get(path, {fileIdentity(path)}, [&path, &failure]() -> std::shared_ptr<const Catalog> {
        auto catalog = std::make_shared<Catalog>();
        if (!loadCatalog(path, *catalog, failure)) return nullptr;
        return catalog;
    });
}

namespace {

struct CatalogRead {
    std::shared_ptr<const Catalog> catalog;
    std::string failure;
};

}  // namespace

std::shared_ptr<const Catalog> sharedCatalog(const SystemRoot& root, std::string& failure) {
    const std::shared_ptr<const CatalogRead> read = root.remembered<CatalogRead>("catalog", []() {
        auto made = std::make_shared<CatalogRead>();
        made->catalog = sharedCatalog(catalogPath(), made->failure);
        return made;
    });
    failure = read->failure;
    return read->catalog;
}

}  // namespace zu_live
