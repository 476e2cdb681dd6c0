#include "zu_live_catalog.h"

#include <dlfcn.h>

#include <fstream>
#include <sstream>

#include "zu/zu_configurations.h"
#include "zu_live_cache.h"
#include "zu_live_root.h"
#include "zu_live_text.h"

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

bool readHostFile(const std::string& path, std::string& content) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    content = text.str();
    return !file.bad();
}

std::string textMember(const ZuJson& object, const wchar_t* key) {
    std::wstring value;
    object.get(key, value);
    return toUtf8(value);
}

std::vector<std::string> textList(const ZuJson& object, const wchar_t* key) {
    std::vector<std::string> texts;
    const ZuJson list = object.get(key);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].isType(JSON_STRING_TYPE)) texts.push_back(toUtf8(list[i].toText()));
    }
    return texts;
}

bool readMethodLists(const ZuJson& object, Product& product, std::string& failure) {
    const ZuJson methods = object.get(L"methods");
    product.methods = ZuJson::emptyObject();
    for (const wchar_t* category : kMethodCategories) {
        const ZuJson list = methods.get(category);
        ZuJson ids = ZuJson::emptyArray();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].isType(JSON_INT_TYPE)) {
                failure = "a method id of " + product.sigName + " is not an integer";
                return false;
            }
            product.listedMethods.insert(list[i].toInt());
            ids.add(ZuJson(list[i].toInt()));
        }
        product.methods.put(category, std::move(ids));
    }
    return true;
}

void readMethodFacts(const ZuJson& object, Product& product) {
    const ZuJson protection = object.get(L"protection");
    product.protectionRule = textMember(protection, L"rule");
    product.protectionProcesses = textList(protection, L"processes");
    const ZuJson lastScan = object.get(L"last_scan");
    product.lastScanFile = textMember(lastScan, L"file");
    product.lastScanKey = textMember(lastScan, L"key");
    const ZuJson schedule = object.get(L"schedule");
    product.cronJobs = textList(schedule, L"cron");
    product.timers = textList(schedule, L"timers");
    product.scheduleSettings = textMember(schedule, L"settings");
    const ZuJson versionFile = object.get(L"version_file");
    product.versionFile = textMember(versionFile, L"file");
    product.versionKey = textMember(versionFile, L"key");
    product.versionDetails = textList(versionFile, L"details");
    product.componentVersionFiles = textMember(versionFile, L"components");
}

bool readProduct(const ZuJson& object, const ZuJson& categories, Product& product, std::string& failure) {
    int signature = 0;
    if (object.get(L"signature", signature) != ZU_JSON_OK || signature <= 0) {
        failure = "a product has no positive integer \"signature\"";
        return false;
    }
    product.signature = signature;
    product.key = textMember(object, L"id");
    product.sigName = textMember(object, L"sig_name");
    if (product.key.empty() || product.sigName.empty()) {
        failure = "product " + std::to_string(signature) + " lacks \"id\" or \"sig_name\"";
        return false;
    }
    product.vendor = textMember(object, L"vendor");
    product.homepage = textMember(object, L"homepage");
    product.description = textMember(object, L"description");
    int category = 0;
    object.get(L"category", category);
    product.category = category;
    product.categoryName = textMember(categories, toWide(std::to_string(category)).c_str());
    product.packages = textList(object, L"packages");
    product.executables = textList(object, L"executables");
    product.processes = textList(object, L"processes");
    product.processExecutables = textList(object, L"process_executables");
    product.units = textList(object, L"units");
    product.configFiles = textList(object, L"config_files");
    product.logFiles = textList(object, L"log_files");
    readMethodFacts(object, product);
    return readMethodLists(object, product, failure);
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

bool parseCatalog(const ZuJson& document, Catalog& catalog, std::string& failure) {
    const ZuJson products = document.get(L"products");
    if (!products.isType(JSON_ARRAY_TYPE)) {
        failure = "it has no array \"products\"";
        return false;
    }
    const ZuJson categories = document.get(L"categories");
    catalog.products.clear();
    for (std::size_t i = 0; i < products.size(); ++i) {
        Product product;
        if (!readProduct(products[i], categories, product, failure)) return false;
        if (catalog.find(product.signature) != nullptr) {
            failure = "signature " + std::to_string(product.signature) + " appears twice";
            return false;
        }
        catalog.products.push_back(std::move(product));
    }
    return true;
}

bool loadCatalog(const std::string& path, Catalog& catalog, std::string& failure) {
    catalog.path = path;
    std::string content;
    if (!readHostFile(path, content)) {
        failure = "the product catalog " + path + " could not be read";
        return false;
    }
    ZuJson document;
    if (ZuJsonFactory::createFromUtf8(content, document) != ZU_JSON_OK) {
        failure = "the product catalog " + path + " is not valid JSON";
        return false;
    }
    std::string fault;
    if (!parseCatalog(document, catalog, fault)) {
        failure = "the product catalog " + path + " is not usable: " + fault;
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

}  // namespace zu_live
