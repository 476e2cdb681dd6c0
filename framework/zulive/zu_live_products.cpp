/*
 * Answers two kinds of request about the system below a root: which catalog products are
 * installed, and one numbered question about one product. Both start from the shared catalog and
 * end with an unavailable error when it cannot be loaded. Detection then weighs package records
 * and executables per product and gives either a full list or an error, never a partial list. A
 * product question goes through the signature lookup and the reader lookup, and that reader writes
 * the answer.
 */
#include "zu_live_products.h"

#include <algorithm>

#include "packages/package_database.h"
#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_catalog.h"
#include "zu_live_keys.h"
#include "zu_live_system.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const wchar_t* kCategoryKey = L"category";
constexpr const wchar_t* kAddProductMethodsKey = L"add_product_methods";
constexpr const wchar_t* kSignatureKey = L"signature";
constexpr const wchar_t* kDetectedProductsKey = L"detected_products";

// For these ids answerProductMethod skips the check against the product's listed methods; a reader
// must still be found.
constexpr std::int32_t kAlwaysRunMethods[] = {method::kProductVersion, method::kInstallLocation,
                                              method::kRunningState, method::kEnabledState,
                                              method::kVendorInfo};
// Being here only makes isProductMethod accept the id. An answer also needs a reader and the id in
// the product's listedMethods, so a new method takes all three.
constexpr std::int32_t kCategoryMethods[] = {
    method::kProtectionState, method::kDefinitionsState, method::kLastScanTime, method::kThreatHistory,
    method::kFirewallState,   method::kQuarantine,       method::kScanSchedule, method::kFirewallRules,
    method::kServiceUnit,     method::kConfigFiles,      method::kLogLocation,  method::kUpdateSettings,
    method::kEncryptionState, method::kBannedHosts,      method::kPolicyMode,   method::kListeningPorts,
    method::kAuditRules,      method::kProductDetails,
};

bool isAlwaysRun(std::int32_t id) {
    return std::find(std::begin(kAlwaysRunMethods), std::end(kAlwaysRunMethods), id) != std::end(kAlwaysRunMethods);
}

std::int32_t catalogUnavailable(ZuJson& response, const std::string& failure) {
    return answerError(response, ZU_API_E_UNAVAILABLE, failure);
}

// ---- detection ----

ZuJson detectedEntry(const Product& product, const std::vector<const InstalledPackage*>& packages,
                     const std::vector<std::string>& executables, const std::vector<std::string>& unknown,
                     bool withMethods) {
    std::vector<std::string> packageNames;
    for (const InstalledPackage* package : packages) packageNames.push_back(package->name);
    ZuJson detectedBy;
    detectedBy.put(key::kPackages, jsonTexts(packageNames));
    // One path that could not be looked at withholds the whole executables list, even if others
    // were found, because a partial list would read as complete. The paths in question then go
    // under the unknown key.
    detectedBy.put(key::kExecutables, unknown.empty() ? jsonTexts(executables) : ZuJson());
    if (!unknown.empty()) detectedBy.put(key::kUnknown, jsonText(join(unknown, "; ")));
    ZuJson entry;
    entry.put(kSignatureKey, ZuJson(static_cast<int>(product.signature)));
    entry.put(key::kSigName, jsonText(product.sigName));
    if (withMethods) entry.put(L"methods", product.methods);
    entry.put(L"detected_by", std::move(detectedBy));
    return entry;
}

}  // namespace

bool isProductMethod(std::int32_t id) {
    return isAlwaysRun(id) ||
           std::find(std::begin(kCategoryMethods), std::end(kCategoryMethods), id) != std::end(kCategoryMethods);
}

std::int32_t answerDetection(const SystemRoot& root, const ZuJson& input, ZuJson& response) {
    std::string failure;
    const std::shared_ptr<const Catalog> catalog = sharedCatalog(root, failure);
    if (catalog == nullptr) return catalogUnavailable(response, failure);
    int category = 0;
    // The result is not checked, unlike that of the signature below: the category is optional, and
    // the 0 set before means no filter.
    input.get(kCategoryKey, category);
    bool withMethods = true;
    input.get(kAddProductMethodsKey, withMethods);
    const std::shared_ptr<const PackageDatabase> database = PackageDatabase::read(root, *catalog);
    // A database that is there but could not be read may hold any product: detection
    // cannot tell what is installed, rather than report what the other evidence shows.
    if (!database->faults().empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "the installed products below " + root.hostPath("/") +
                               " could not be told: " + database->faultText());
    }
    // Starts as an empty array, so a system with no catalog product still answers with a list.
    ZuJson detected = ZuJson::emptyArray();
    // A product without a package whose executables could not all be looked at may be
    // there: then what is installed cannot be told either.
    std::vector<std::string> untold;
    for (const auto& product : catalog->products) {
        // Filtering comes before the evidence is gathered, so an unreadable executable of another
        // category cannot fail this request.
        if (category != 0 && product.category != category) continue;
        const std::vector<const InstalledPackage*> packages = installedPackages(*database, product);
        std::vector<std::string> unknown;
        const std::vector<std::string> executables = findExecutables(root, product.executables, unknown);
        // Either kind of evidence is enough. With one package and one unknown path the product is
        // reported and the path goes into its entry; with no package, no executable found and one
        // unknown path, that path goes to untold and the whole request fails after the loop.
        if (packages.empty() && executables.empty()) {
            untold.insert(untold.end(), unknown.begin(), unknown.end());
            continue;
        }
        detected.add(detectedEntry(product, packages, executables, unknown, withMethods));
    }
    // Tested only after the loop, so the error names the paths of every undecided product at once;
    // the entries gathered so far are dropped.
    if (!untold.empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "the installed products below " + root.hostPath("/") +
                               " could not be told: these could not be looked at: " + join(untold, "; "));
    }
    ZuJson result;
    result.put(kDetectedProductsKey, std::move(detected));
    return answerResult(response, std::move(result));
}

std::int32_t answerProductMethod(const SystemRoot& root, std::int32_t id, const ZuJson& input, ZuJson& response) {
    std::string failure;
    const std::shared_ptr<const Catalog> catalog = sharedCatalog(root, failure);
    if (catalog == nullptr) return catalogUnavailable(response, failure);
    int signature = 0;
    // A missing or non-integer signature stops here, otherwise the initial 0 would be looked up as
    // if it had been asked for.
    if (input.get(kSignatureKey, signature) != ZU_JSON_OK) {
        return answerError(response, ZU_API_E_REQUEST,
                           "method " + std::to_string(id) + " needs an integer \"signature\"");
    }
    const Product* product = catalog->find(signature);
    if (product == nullptr) {
        return answerError(response, ZU_API_E_REQUEST,
                           "no product with signature " + std::to_string(signature) + " in " + catalog->path);
    }
    const ProductReader reader = findReader(id, product->key);
    // A reader alone is not enough: a firewall rules request for a product that does not list that
    // method is unanswered even when findReader returns one. The null test also guards the call
    // below.
    if (reader == nullptr || (!isAlwaysRun(id) && product->listedMethods.count(id) == 0)) {
        return answerError(response, ZU_API_E_UNANSWERED,
                           "method " + std::to_string(id) + " has no answer for " + product->sigName);
    }
    // The reader's return code is passed on unchanged, and the local catalog pointer keeps the
    // catalog alive during the call.
    return reader(root, *product, response);
}

}  // namespace zu_live
